// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <SerioDevices.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tastra::harness {

namespace fs = std::filesystem;

// A sysfs of our own, laid out as the kernel lays out serio ports and their serio_raw devices,
// with pseudo-terminals standing in for the devices' nodes.
class FakeSysfs {
public:
    explicit FakeSysfs(const fs::path& root) : root_(root) {
        fs::create_directories(root_ / "bus" / "serio" / "devices");
        fs::create_directories(root_ / "dev" / "char");
    }
    const fs::path& Root() const { return root_; }

    // A port of the keyboard controller, "01" untranslated or "06" translated.
    void AddPort(const std::string& port, const char* type = "01") {
        fs::create_directories(Dir(port) / "id");
        std::ofstream(Dir(port) / "id" / "type") << type << "\n";
        fs::create_directory_symlink(Dir(port), root_ / "bus" / "serio" / "devices" / port);
    }
    // The port given to a driver, or to none; a port leaving serio_raw loses its device.
    void Bind(const std::string& port, const std::string& driver) {
        fs::remove(Dir(port) / "driver");
        for (const auto& entry : Entries(Dir(port) / "misc"))
            fs::remove(root_ / "dev" / "char" / FirstLine(entry / "dev"));
        fs::remove_all(Dir(port) / "misc");
        if (!driver.empty())
            fs::create_directory_symlink(root_ / "bus" / "serio" / "drivers" / driver,
                                         Dir(port) / "driver");
    }
    // The port bound to serio_raw, whose device is named `devName` below /dev and has the
    // numbers `numbers`.
    void BindRaw(const std::string& port, const std::string& devName, dev_t numbers) {
        Bind(port, "serio_raw");
        const std::string miscName = fs::path(devName).filename().string();
        const fs::path misc = Dir(port) / "misc" / miscName;
        fs::create_directories(misc);
        const std::string text = portgate::NumbersText(numbers);
        std::ofstream(misc / "dev") << text << "\n";
        std::ofstream(misc / "uevent") << "MAJOR=" << major(numbers) << "\nMINOR=" << minor(numbers)
                                       << "\nDEVNAME=" << devName << "\n";
        fs::create_directory_symlink(Dir(port), misc / "device");
        fs::create_directory_symlink(misc, root_ / "dev" / "char" / text);
    }
    // A pseudo-terminal's device as serio_raw's.
    void BindRaw(const std::string& port, const std::string& terminalPath) {
        struct stat info {};
        ASSERT_EQ(::stat(terminalPath.c_str(), &info), 0);
        BindRaw(port, fs::path(terminalPath).lexically_relative("/dev").string(), info.st_rdev);
    }

private:
    fs::path Dir(const std::string& port) const {
        return root_ / "devices" / "platform" / "i8042" / port;
    }
    static std::vector<fs::path> Entries(const fs::path& dir) {
        std::vector<fs::path> entries;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            entries.push_back(entry.path());
        return entries;
    }
    static std::string FirstLine(const fs::path& file) {
        std::string line;
        std::getline(std::ifstream(file), line);
        return line;
    }
    fs::path root_;
};

} // namespace tastra::harness
