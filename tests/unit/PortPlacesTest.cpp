// SPDX-License-Identifier: GPL-3.0-or-later
// The places a port gets: TASTRA_PORT's port keeps the station and working folder of the
// environment, any other port gets its own below them, and a Padlink started for it is told
// where they are.
#include <Places.h>
#include <PortKey.h>
#include <PortPlaces.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tastra;

// Fixture that lays out a program folder and working and station folders inside a temporary
// folder. Both of the last two get their permissions replaced by owner-only access. The keypads
// path chosen as the port is named but never created.
class PortPlacesTest : public ::testing::Test {
protected:
    PortPlacesTest() {
        fs::create_directories(temp_ / "program");
        fs::create_directories(temp_ / "working");
        fs::permissions(temp_ / "working", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(temp_ / "station");
        fs::permissions(temp_ / "station", fs::perms::owner_all, fs::perm_options::replace);
        working_ = (temp_ / "working").string();
        station_ = (temp_ / "station").string();
        selectedPort_ = (temp_ / "keypads").string();
    }

    // Each field of the environment points into one of the fixture's strings, so those strings
    // must stay unchanged while the environment is in use. The program folder is passed with a
    // trailing slash.
    link::PortPlaces Places() {
        places::PortEnvironment environment;
        environment.Port = selectedPort_.c_str();
        environment.Station = station_.c_str();
        environment.Working.TastraHome = working_.c_str();
        return link::PortPlaces(environment, (temp_ / "program").string() + "/");
    }

    harness::TempFolder temp_{"port-places"};
    std::string working_;
    std::string station_;
    std::string selectedPort_;
};

// Without Choose, the places are those of the environment as given. Only the working folder
// changes, gaining a trailing slash.
TEST_F(PortPlacesTest, TastraPortsPortKeepsThePlacesOfTheEnvironment) {
    link::PortPlaces places = Places();
    EXPECT_FALSE(places.OwnPlaces());
    EXPECT_EQ(places.StationFolder(), fs::path(station_));
    EXPECT_EQ(places.WorkingFolder(), working_ + "/");
    EXPECT_TRUE(places.PadlinkVariables().empty()) << "its Padlink inherits the environment";

    // The same port chosen by name is still TASTRA_PORT's: only the port is passed on.
    places.Choose(selectedPort_);
    // Choosing by name the path the environment already holds keeps the environment's places
    // rather than making new ones.
    EXPECT_FALSE(places.OwnPlaces());
    EXPECT_EQ(places.StationFolder(), fs::path(station_));
    const auto variables = places.PadlinkVariables();
    // The single variable is TASTRA_PORT, so the started Padlink still takes its station and
    // working folder from the environment it inherits.
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables[0].first, "TASTRA_PORT");
}

// A different folder gets its own places. The key comes from the port identity of the chosen
// setting, and both folders nest under ports/<key>. The working folder already exists on disk by
// the time it is checked.
TEST_F(PortPlacesTest, AnotherPortGetsPlacesOfItsOwnThatItsPadlinkIsToldOf) {
    link::PortPlaces places = Places();
    places.Choose((temp_ / "other").string());
    ASSERT_TRUE(places.OwnPlaces());
    const std::string key = places.Key();
    EXPECT_EQ(key, portgate::PortKey(portgate::PortIdentity(places.Setting())));
    EXPECT_EQ(places.StationFolder(), fs::path(station_) / "ports" / key);
    EXPECT_EQ(places.WorkingFolder(), working_ + "/ports/" + key + "/");
    EXPECT_TRUE(fs::is_directory(working_ + "/ports/" + key));

    const auto variables = places.PadlinkVariables();
    // Looks up a variable by name. It returns "(unset)" when the name is missing, so a missing
    // variable fails the comparison with a readable value instead of an empty one.
    const auto value = [&](const std::string& name) {
        const auto found = std::find_if(variables.begin(), variables.end(),
                                        [&](const auto& v) { return v.first == name; });
        return found == variables.end() ? std::string("(unset)") : found->second;
    };
    EXPECT_EQ(value("TASTRA_PORT"), (temp_ / "other").string());
    EXPECT_EQ(value("TASTRA_STATION"), places.StationFolder().string());
    // TASTRA_HOME carries the working folder with its trailing slash, exactly as WorkingFolder
    // returns it.
    EXPECT_EQ(value("TASTRA_HOME"), places.WorkingFolder());
}

// Sets environment variables for one test and puts the old values back.
class ScopedVariables {
public:
    // Saves each variable's old value, or nullopt when it was absent, before overwriting it with
    // setenv.
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Puts each saved value back, and unsets any name that was absent before the constructor set
    // it.
    ~ScopedVariables() {
        for (const auto& [name, old] : saved_)
            old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The client chooses a port's places; the Padlink it starts reads its own environment, with
// the variables the client gave it on top, and must land on the same port, station and working
// folder, or the two never meet.
TEST_F(PortPlacesTest, APadlinkStartedForThePortServesThePlacesTheClientChose) {
    // Stands for the environment the client itself was started in, holding all three variables.
    const ScopedVariables inherited(
        {{"TASTRA_PORT", selectedPort_}, {"TASTRA_STATION", station_}, {"TASTRA_HOME", working_}});
    // The three cases are: no choice, so the port stays TASTRA_PORT's; the same port chosen by
    // name; and another folder, which gets places of its own.
    for (const std::optional<std::string> chosen :
         {std::optional<std::string>(), std::optional(selectedPort_),
          std::optional((temp_ / "other").string())}) {
        SCOPED_TRACE(chosen.value_or("(TASTRA_PORT's)"));
        link::PortPlaces client(places::ReadPortEnvironment(), (temp_ / "program").string() + "/");
        if (chosen)
            client.Choose(*chosen);
        // Layers the client's variables over the inherited ones, as a started Padlink would see
        // them. In the first case the list is empty, so nothing changes. The destructor runs at
        // the end of each pass, so every pass starts from the inherited values again.
        const ScopedVariables started(client.PadlinkVariables());
        const places::EnvironmentPlaces padlink(places::ReadPortEnvironment(),
                                                (temp_ / "program").string() + "/");
        // Compares port identities rather than raw strings, since the client's setting and the
        // Padlink's port may spell the same port differently.
        EXPECT_EQ(portgate::PortIdentity(padlink.Port()), portgate::PortIdentity(client.Setting()));
        EXPECT_EQ(padlink.StationFolder(), client.StationFolder());
        EXPECT_EQ(padlink.WorkingFolder(), client.WorkingFolder());
    }
}

// Padlink runs in the working folder: relative folders in the client's environment must mean
// for it what they meant in the folder the client was started from.
TEST_F(PortPlacesTest, RelativeFoldersInTheEnvironmentMeetAPadlinkThatRunsElsewhere) {
    const fs::path before = fs::current_path();
    fs::create_directories(temp_ / "started" / "here");
    fs::create_directories(temp_ / "padlink");
    // Each case holds a port and station value as put in the environment, and the full forms
    // expected after reading.
    struct Case {
        std::string port, station;
        std::string fullPort, fullStation; // what the environment holds after it was read
    };
    const std::string started = (temp_ / "started" / "here").string();
    // Relative paths are resolved against started/here. "keypads" becomes started/here/keypads,
    // and "../station" becomes started/station. Absolute folders and device names stay as given,
    // and an empty station stays empty. The relative station "st" becomes started/here/st even
    // when the port is a serial device.
    const Case cases[] = {
        {"keypads", "../station", started + "/keypads", (temp_ / "started" / "station").string()},
        {"/abs/keypads", "/abs/station", "/abs/keypads", "/abs/station"},
        {"serio:serio0", "", "serio:serio0", ""},
        {"serial:ttyUSB0@9600", "st", "serial:ttyUSB0@9600", started + "/st"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + " " + c.station);
        const ScopedVariables inherited(
            {{"TASTRA_PORT", c.port}, {"TASTRA_STATION", c.station}, {"TASTRA_HOME", working_}});
        fs::current_path(temp_ / "started" / "here");
        const places::EnvironmentPlaces client(places::ReadPortEnvironment(),
                                               (temp_ / "program").string() + "/");
        // Reading the environment writes the full forms back into the process environment. Because
        // of this, the Padlink that inherits it no longer depends on the folder it runs in.
        EXPECT_EQ(std::string(std::getenv("TASTRA_PORT")), c.fullPort);
        EXPECT_EQ(std::string(std::getenv("TASTRA_STATION")), c.fullStation);
        // Padlink inherits the environment and reads it in its own folder.
        fs::current_path(temp_ / "padlink");
        const places::EnvironmentPlaces padlink(places::ReadPortEnvironment(),
                                                (temp_ / "program").string() + "/");
        // Puts the current folder back before checking, so a failed expectation does not leave the
        // test in the padlink folder.
        fs::current_path(before);
        EXPECT_EQ(portgate::PortIdentity(padlink.Port()), portgate::PortIdentity(client.Port()));
        EXPECT_EQ(padlink.StationFolder(), client.StationFolder());
    }
}

// A relative path given to Choose resolves against the current folder at the time of the call. The
// folder is captured from the setting before the current folder is restored.
TEST_F(PortPlacesTest, ARelativeFolderIsMadeFullForAPadlinkThatRunsElsewhere) {
    const fs::path before = fs::current_path();
    fs::current_path(temp_.Path());
    link::PortPlaces places = Places();
    places.Choose("relative/keypads");
    const fs::path folder = places.Setting().Folder;
    fs::current_path(before);
    EXPECT_EQ(folder, temp_ / "relative" / "keypads");
}

// Refusal returns an empty string for an accepted value, and it can be called on a const
// PortPlaces. An unknown prefix is quoted in its refusal. A device passes with kAny but is refused
// with kFolderOnly.
TEST_F(PortPlacesTest, RefusesWhatNamesNoPortAndADeviceWhereAFolderIsWanted) {
    const link::PortPlaces places = Places();
    struct Case {
        std::string value;
        link::PortKinds kinds;
        std::string refusal; // empty: accepted
    };
    // The list of accepted forms ends every refusal of a value that names no port.
    const std::string forms =
        "give a folder of simulated keypads, serio:PATH, serio:PORT or serial:PATH[@BAUD]";
    const Case cases[] = {
        {"", link::PortKinds::kAny, "an empty value names no port; " + forms},
        {"seria:/dev/ttyUSB0", link::PortKinds::kAny,
         "\"seria:/dev/ttyUSB0\" is no port; " + forms},
        {(temp_ / "keypads").string(), link::PortKinds::kFolderOnly, ""},
        {"serial:/dev/ttyUSB0", link::PortKinds::kAny, ""},
        {"serial:/dev/ttyUSB0", link::PortKinds::kFolderOnly,
         "serial:/dev/ttyUSB0 is a device; this command works on a folder of simulated keypads"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(places.Refusal(c.value, c.kinds), c.refusal) << c.value;
}

} // namespace
