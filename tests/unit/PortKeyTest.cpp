// SPDX-License-Identifier: GPL-3.0-or-later
// The names of a port: its identity, the key of its own folders, and the value that selects it.
#include <FakeSysfs.h>
#include <TempFolder.h>

#include <PortKey.h>
#include <PortSetting.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <pty.h>
#include <unistd.h>

namespace tastra {
namespace {

namespace fs = std::filesystem;
using portgate::PortSetting;

PortSetting Parsed(const std::string& value) {
    return portgate::ParsePortSetting(value.c_str(), nullptr, "/home/nobody");
}

std::string KeyOf(const std::string& value, const fs::path& sysRoot = "/sys") {
    return portgate::PortKey(portgate::PortIdentity(Parsed(value), sysRoot));
}

// Every way of writing one port gives one key; different ports give different keys.
TEST(PortKey, IsTheSameForEachNameOfAPortAndDiffersBetweenPorts) {
    harness::TempFolder temp("port-key");
    const fs::path a = temp / "line-a";
    fs::create_directory(a);
    fs::create_directory_symlink(a, temp / "link-to-a");
    const std::string folder = a.string();
    const std::vector<std::vector<std::string>> samePorts = {
        {folder, folder + "/", (temp / "x" / ".." / "line-a").string(),
         (temp / "link-to-a").string()},
        {"serial:/dev/ttyUSB0", "serial:/dev/ttyUSB0@9600", "serial:/dev/../dev/ttyUSB0"},
        {"serio:serio0"},
        {"serio:/dev/tastra-no-such-node"},
        {(temp / "line-b").string()}, // not made yet: a port folder is made on first use
    };
    std::set<std::string> keys;
    for (const auto& names : samePorts) {
        SCOPED_TRACE(names.front());
        const std::string key = KeyOf(names.front());
        for (const std::string& name : names)
            EXPECT_EQ(KeyOf(name), key) << name;
        EXPECT_EQ(KeyOf(names.front()), key) << "asked again";
        // Readable, short, and nothing in it that cannot be a file's name.
        EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9._-]{1,32}-[0-9a-f]{8}"))) << key;
        EXPECT_TRUE(keys.insert(key).second) << "another port has the key " << key;
    }
    EXPECT_EQ(KeyOf("serial:/dev/ttyUSB0").rfind("serial-dev-ttyUSB0-", 0), 0u);
    EXPECT_EQ(KeyOf("serio:serio0").rfind("serio-serio0-", 0), 0u);
    EXPECT_NE(KeyOf(folder).find("line-a-"), std::string::npos);
}

// A serio device is the port it belongs to, whatever the kernel named its node.
TEST(PortKey, NamesASerioDeviceByItsPort) {
    harness::TempFolder temp("port-key");
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    harness::FakeSysfs sys(temp / "sys");
    sys.AddPort("serio0");
    sys.BindRaw("serio0", name);
    EXPECT_EQ(KeyOf(std::string("serio:") + name, sys.Root()), KeyOf("serio:serio0"));
    EXPECT_NE(KeyOf(std::string("serio:") + name), KeyOf("serio:serio0"))
        << "without the port in sysfs, the device is a port of its own";
    ::close(master);
    ::close(slave);
}

TEST(PortValue, SelectsTheSamePortAgain) {
    for (const std::string value : {"/srv/line-a", "serio:serio1", "serio:/dev/serio_raw0",
                                    "serial:/dev/ttyUSB0", "serial:/dev/ttyACM0@9600"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(portgate::PortValue(Parsed(value)), value);
    }
    EXPECT_EQ(portgate::PortValue(Parsed("serial:/dev/ttyUSB0@115200")), "serial:/dev/ttyUSB0");
}

} // namespace
} // namespace tastra
