// `tastra keypad serve NAME` as a process of its own, the way a user starts it: its keypad from a
// given port folder, its terminal's path read from the first line it prints; ended with SIGTERM
// at the latest when the object goes.
#pragma once

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tastra::harness {

class ServedKeypad {
public:
    ServedKeypad(const std::filesystem::path& tastra, const std::filesystem::path& portFolder,
                 const std::string& name) {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("TASTRA_PORT", portFolder.c_str(), 1);
            ::execl(tastra.c_str(), "tastra", "keypad", "serve", name.c_str(),
                    static_cast<char*>(nullptr));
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
            throw std::runtime_error("tastra keypad serve " + name + " printed no terminal");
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
