// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated backend's ports in the port list: each folder says what is plugged into it, a
// folder that is not there yet is not made by looking, and the selected folder is listed once.
#include <PortFolder.h>
#include <SimulatedDiscovery.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tastra::portgate {
namespace {

namespace fs = std::filesystem;

TEST(SimulatedDiscovery, EachFolderSaysWhatIsPluggedInAndNoneIsMadeByLooking) {
    harness::TempFolder temp("simulated-discovery");
    const fs::path missing = temp.Path() / "missing";
    const PortFolder ready(temp.Path() / "ready");
    ready.EnsureReady(); // demo plugged in
    const PortFolder empty(temp.Path() / "empty");
    empty.EnsureReady();
    empty.Unplug();
    struct Case {
        fs::path folder;
        std::string description;
    };
    const Case cases[] = {
        {missing, "simulated keypads, made with demo plugged in on first use"},
        {ready.Path(), "simulated keypads, demo plugged in"},
        {empty.Path(), "simulated keypads, none plugged in"},
    };
    for (const Case& c : cases) {
        const FoundPort port = SimulatedFolderPort(c.folder);
        EXPECT_EQ(port.Value, c.folder.string());
        EXPECT_EQ(port.Kind, PortKind::kSimulated);
        EXPECT_EQ(port.Description, c.description);
        EXPECT_TRUE(port.Answers);
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST(SimulatedDiscovery, TheSelectedFolderFollowsTheDefaultOneUnlessItIsThatOne) {
    harness::TempFolder temp("simulated-discovery");
    const fs::path defaultFolder = temp.Path() / "default";
    const auto values = [&](const PortSetting& selected) {
        std::vector<std::string> found;
        for (const FoundPort& port : FindSimulatedPorts(defaultFolder, selected))
            found.push_back(port.Value);
        return found;
    };
    PortSetting selected;
    selected.Folder = temp.Path() / "other";
    EXPECT_EQ(values(selected),
              (std::vector<std::string>{defaultFolder.string(), selected.Folder.string()}));
    selected.Folder = defaultFolder;
    EXPECT_EQ(values(selected), std::vector<std::string>{defaultFolder.string()});
    selected.Kind = PortKind::kSerio;
    selected.Folder = temp.Path() / "other"; // a device's setting still names the keypads' folder
    selected.Device = "/dev/serio_raw0";
    EXPECT_EQ(values(selected), std::vector<std::string>{defaultFolder.string()});
}

} // namespace
} // namespace tastra::portgate
