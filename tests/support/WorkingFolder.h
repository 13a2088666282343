// SPDX-License-Identifier: GPL-3.0-or-later
// A temporary folder that is also the current working folder while it lives, as the program
// folder is for Padlink: scripts are opened by bare name there and the result files are written
// there. Restores the previous working folder at the end.
#pragma once

#include "TempFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tastra::harness {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& prefix = "tastra-work")
        : temp_(prefix), previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(temp_.Path());
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::filesystem::path& Path() const { return temp_.Path(); }
    // The folder as Padlink's ExeFolder: with a trailing "/".
    std::string Folder() const { return temp_.Path().string() + "/"; }
    std::filesystem::path operator/(const std::string& name) const { return temp_ / name; }

    void Write(const std::string& name, const std::string& text) const {
        std::ofstream out(temp_ / name, std::ios::binary | std::ios::trunc);
        out << text;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(temp_ / name); }
    // The file's bytes; empty when it does not exist.
    std::string Read(const std::string& name) const {
        std::ifstream in(temp_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TempFolder temp_;
    std::filesystem::path previous_;
};

} // namespace tastra::harness
