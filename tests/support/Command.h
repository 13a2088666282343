// SPDX-License-Identifier: GPL-3.0-or-later
// Running a program of the suite as a user runs it from a shell, for tests of whole programs.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace tastra::harness {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, without their CR LF or LF.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The record lines of a data file: every line after its four header lines.
inline std::vector<std::string> RecordLines(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(4, lines.size()));
    return lines;
}

// Runs `command` through the shell; its standard error goes through `errFile`.
inline Outcome Run(const std::string& command, const std::filesystem::path& errFile) {
    Outcome run;
    FILE* pipe = popen((command + " 2>" + Quoted(errFile.string())).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    return run;
}

} // namespace tastra::harness
