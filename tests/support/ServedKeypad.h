// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra keypad serve NAME` (or another tastra command that serves a keypad on a terminal, such
// as `tastra bridge simulate NAME`) as a process of its own, the way a user starts it: its keypad
// from a given port folder, its terminal's path read from the first line it prints; ended with
// SIGTERM at the latest when the object goes.
#pragma once

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tastra::harness {

class ServedKeypad {
public:
    ServedKeypad(const std::filesystem::path& tastra, const std::filesystem::path& portFolder,
                 const std::string& name)
        : ServedKeypad(tastra, portFolder, {"keypad", "serve", name}) {}

    // `tastra ARGS...`; the first line it prints is the terminal's path.
    ServedKeypad(const std::filesystem::path& tastra, const std::filesystem::path& portFolder,
                 std::vector<std::string> args) {
        // Made before the fork: the child only calls what is safe after one.
        std::vector<char*> argv{const_cast<char*>("tastra")};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("TASTRA_PORT", portFolder.c_str(), 1);
            ::execv(tastra.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        // The first line is the terminal's path; it comes at once or not at all.
        for (char c; path_.empty() || path_.back() != '\n';) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || ::read(out_, &c, 1) != 1)
                break;
            path_ += c;
        }
        if (path_.empty() || path_.back() != '\n') {
            End();
            std::string command = "tastra";
            for (const std::string& arg : args)
                command += " " + arg;
            throw std::runtime_error(command + " printed no terminal");
        }
        path_.pop_back();
    }
    ~ServedKeypad() { End(); }
    ServedKeypad(const ServedKeypad&) = delete;
    ServedKeypad& operator=(const ServedKeypad&) = delete;

    const std::string& Path() const { return path_; }
    pid_t Pid() const { return pid_; }

    // Ends it with SIGTERM; its wait status (-1 when it had ended before).
    int End() {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        ::close(out_);
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string path_;
};

} // namespace tastra::harness
