// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortCommands.h"

#include "BridgeWiring.h"

#include <BridgeCodec.h>
#include <BridgePort.h>
#include <BridgeProtocol.h>
#include <KeypadProtocol.h>
#include <PortDiscovery.h>
#include <PortKey.h>
#include <SimulatedDiscovery.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tastra::tools {

namespace {

namespace fs = std::filesystem;

// The set-up that a PS/2 port needs once (README, "One-time set-up of a PS/2 port"): the udev
// rule that binds the port to serio_raw and gives its device to the group, the group, the user
// in it, and the kernel parameters. The package installs the rule and creates the group.
constexpr const char* kRule = "70-tastra.rules";
// Where udev reads rules, below the root.
constexpr const char* kRuleFolders[] = {"etc/udev/rules.d", "usr/lib/udev/rules.d",
                                        "usr/local/lib/udev/rules.d", "lib/udev/rules.d"};
constexpr const char* kGroup = "tastra";
// Translation off, and the keyboard port given to the keypad (the rule's condition, which any
// value meets, as udev imports it).
struct KernelParameter {
    const char* Name;
    bool Switch; // on: the name alone, 1, y, Y or on; else any value
    const char* Shown;
};
constexpr KernelParameter kKernelParameters[] = {{"i8042.direct", true, "i8042.direct=1"},
                                                 {"tastra.keypad", false, "tastra.keypad"}};

struct GroupEntry {
    gid_t Id = 0;
    std::vector<std::string> Members; // those the group's own entry lists
};

GroupEntry EntryOf(const group& entry) {
    GroupEntry found{entry.gr_gid, {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        found.Members.emplace_back(*member);
    return found;
}

// The group `name` in the group file of a test's own system, read with the C library's reader of
// that file's format.
std::optional<GroupEntry> FindGroupInFile(const fs::path& file, const std::string& name) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "re"), &std::fclose);
    if (!in)
        return std::nullopt;
    while (const group* entry = ::fgetgrent(in.get()))
        if (entry->gr_name == name)
            return EntryOf(*entry);
    return std::nullopt;
}

// Where the group and its members come from: the system's group database through the C library
// (so that groups from LDAP, sssd or any other source NSS is given count as /etc/group's do),
// and, below the tests' own root, that root's etc/group, since its users are this machine's.
class Groups {
public:
    explicit Groups(fs::path root) : root_(std::move(root)) {}

    std::optional<GroupEntry> Find(const std::string& name) const {
        if (root_ != "/")
            return FindGroupInFile(root_ / "etc" / "group", name);
        const group* entry = ::getgrnam(name.c_str());
        if (!entry)
            return std::nullopt;
        return EntryOf(*entry);
    }

    // Whether the user `login` (`user` when the password database knows it) is in `group` in
    // the database, as its primary group or a supplementary one, whether or not this session
    // holds it yet: listed in the group's entry, or (some sources keep memberships apart from
    // the group) among the groups the C library gives a login session of the user.
    bool Member(const std::string& login, const passwd* user, const GroupEntry& group) const {
        if (user && user->pw_gid == group.Id)
            return true;
        if (std::find(group.Members.begin(), group.Members.end(), login) != group.Members.end())
            return true;
        if (root_ != "/" || !user)
            return false;
        int count = 16;
        std::vector<gid_t> groups;
        for (;;) {
            groups.resize(static_cast<std::size_t>(count));
            const int before = count;
            if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) >= 0)
                break;
            // Too small: count now says how many there are (grown, should it not).
            count = std::max(count, 2 * before);
        }
        groups.resize(static_cast<std::size_t>(count));
        return std::find(groups.begin(), groups.end(), group.Id) != groups.end();
    }

private:
    fs::path root_;
};

// Whether this process holds the group now: the session's groups, as `id -Gn` shows them.
bool SessionHolds(gid_t group) {
    if (::getegid() == group)
        return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

// Whether the kernel was started with `parameter`, as the kernel reads a switch.
bool StartedWith(const std::string& commandLine, const KernelParameter& parameter) {
    std::istringstream words(commandLine);
    const std::string name = parameter.Name;
    for (std::string word; words >> word;) {
        if (word == name)
            return true;
        if (!word.starts_with(name + "="))
            continue;
        const std::string value = word.substr(name.size() + 1);
        if (!parameter.Switch || value == "1" || value == "y" || value == "Y" || value == "on")
            return true;
    }
    return false;
}

// What the set-up below `root` lacks, in the order it is done, each with what to do.
std::vector<std::string> MissingSetUp(const fs::path& root) {
    std::vector<std::string> missing;
    bool ruled = false;
    for (const char* folder : kRuleFolders)
        ruled = ruled || fs::exists(root / folder / kRule);
    if (!ruled)
        missing.push_back(std::string("the udev rule ") + kRule +
                          " is not installed (in /usr/lib/udev/rules.d or /etc/udev/rules.d); "
                          "install the tastra package, or copy the suite's dist/" +
                          kRule + " into /etc/udev/rules.d");

    const Groups groups(root);
    const std::optional<GroupEntry> group = groups.Find(kGroup);
    const std::string name(kGroup);
    if (!group) {
        missing.push_back("the group " + name +
                          " does not exist; install the tastra package, or create it with sudo "
                          "groupadd --system " +
                          name);
    } else if (::getuid() != 0) { // root needs no group
        const passwd* user = ::getpwuid(::getuid());
        const std::string login = user ? user->pw_name : std::to_string(::getuid());
        const bool member = groups.Member(login, user, *group);
        if (!member)
            missing.push_back("you (" + login + ") are not in the group " + name +
                              "; sudo usermod -aG " + name + " " + login + ", then log in again");
        else if (!SessionHolds(group->Id))
            missing.push_back("you (" + login + ") are in the group " + name +
                              ", but this session began before you joined it; log in again");
    }

    std::ifstream cmdline(root / "proc" / "cmdline");
    const std::string commandLine((std::istreambuf_iterator<char>(cmdline)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::string> absent;
    for (const KernelParameter& parameter : kKernelParameters)
        if (!StartedWith(commandLine, parameter))
            absent.push_back(parameter.Shown);
    if (!absent.empty()) {
        std::string list;
        for (const std::string& parameter : absent)
            list += (list.empty() ? "" : " ") + parameter;
        const bool one = absent.size() == 1;
        missing.push_back(std::string("Linux was started without the kernel parameter") +
                          (one ? " " : "s ") + list + "; add " + (one ? "it" : "them") +
                          " to GRUB_CMDLINE_LINUX_DEFAULT in /etc/default/grub, run sudo "
                          "update-grub and reboot");
    }
    return missing;
}

const char* KindName(portgate::PortKind kind) {
    switch (kind) {
    case portgate::PortKind::kSimulated:
        return "simulated";
    case portgate::PortKind::kSerio:
        return "serio";
    case portgate::PortKind::kSerial:
        return "serial";
    }
    return "";
}

void ListPorts(const PortChoice& ports, const fs::path& root, bool json, bool verbose) {
    const fs::path sysRoot = root / "sys";
    const portgate::PortSetting& selected = ports.Selected();
    std::vector<portgate::FoundPort> found =
        portgate::FindSimulatedPorts(ports.DefaultFolder(), selected);
    for (auto& port : portgate::FindPorts(sysRoot, root / "dev"))
        found.push_back(std::move(port));

    const std::string chosen = portgate::PortIdentity(selected, sysRoot);
    const auto isSelected = [&](const portgate::FoundPort& port) {
        return portgate::PortIdentity(
                   portgate::ParsePortSetting(port.Value.c_str(), nullptr, nullptr), sysRoot) ==
               chosen;
    };
    const bool selectedFound = std::any_of(found.begin(), found.end(), isSelected);
    if (!selectedFound)
        found.push_back({portgate::PortValue(selected), selected.Kind,
                         portgate::Describe(selected) + ": not found (tastra port check says why)",
                         false});

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::size_t width = 0;
    std::vector<std::pair<const portgate::FoundPort*, bool>> shown;
    for (const portgate::FoundPort& port : found) {
        const bool mark = selectedFound ? isSelected(port) : &port == &found.back();
        // A tty on which no bridge answered is no port; -v shows what each one said.
        if (!port.Answers && !verbose && !mark)
            continue;
        shown.emplace_back(&port, mark);
        width = std::max(width, port.Value.size());
        list.push_back({{"port", port.Value},
                        {"kind", KindName(port.Kind)},
                        {"description", port.Description},
                        {"answers", port.Answers},
                        {"selected", mark}});
    }
    if (json) {
        std::cout << list.dump(2) << std::endl;
        return;
    }
    for (const auto& [port, mark] : shown)
        std::cout << (mark ? "* " : "  ") << port->Value
                  << std::string(width - port->Value.size() + 2, ' ') << port->Description << "\n";
}

} // namespace

void AddPortCommands(CLI::App& app, PortChoice& ports, fs::path systemRoot) {
    CLI::App* cmd = app.add_subcommand("port", "the keypad ports");
    cmd->require_subcommand(1);
    CLI::App* check = cmd->add_subcommand(
        "check", "say whether the port can run; exit 1 with the reasons if not");
    ports.AddOption(*check);
    check->callback([&ports, systemRoot] {
        const portgate::PortSetting& chosen = ports.Setting();
        // A bridge also names its firmware and says whether a keypad answers.
        portgate::BridgeCheck check;
        std::filesystem::path device;
        if (chosen.Kind == portgate::PortKind::kSerial && chosen.Error.empty())
            check = portgate::CheckBridge(chosen);
        else
            check.Reasons = portgate::CheckPort(chosen, "/sys", &device);
        const auto& reasons = check.Reasons;
        std::cout << portgate::Describe(chosen) << ": "
                  << (reasons.empty() ? "ready" : "cannot run");
        // The device a port name or a renamed device led to.
        if (reasons.empty() && chosen.Kind == portgate::PortKind::kSerio && device != chosen.Device)
            std::cout << " (" << device.string() << ")";
        std::cout << "\n";
        for (const std::string& detail : check.Details)
            std::cout << "  " << detail << "\n";
        // A PS/2 port that cannot run: first what its one-time set-up lacks.
        if (!reasons.empty() && chosen.Kind == portgate::PortKind::kSerio && chosen.Error.empty())
            for (const std::string& missing : MissingSetUp(systemRoot))
                std::cout << "  " << missing << "\n";
        for (const std::string& reason : reasons)
            std::cout << "  " << reason << "\n";
        // A bridge that greeted: what its wire shows, for whoever wired it.
        if (check.Greeting) {
            const WireLines lines{check.Greeting->ClockHigh, check.Greeting->DataHigh};
            for (const std::string& found :
                 DiagnoseWiring(lines, check.KeypadAnswered ? ResetAnswer::kAnswered
                                       : check.KeypadSilent ? ResetAnswer::kSilent
                                                            : ResetAnswer::kNotTried))
                std::cout << "  " << found << "\n";
        }
        if (!reasons.empty())
            throw CLI::RuntimeError(1);
    });

    auto json = std::make_shared<bool>(false);
    auto verbose = std::make_shared<bool>(false);
    CLI::App* list = cmd->add_subcommand(
        "list", "the ports there are, one a line: the value --port and TASTRA_PORT take, and what "
                "it is; * marks the one TASTRA_PORT selects");
    list->add_flag("--json", *json, "print the ports as one JSON array");
    list->add_flag("-v,--verbose", *verbose,
                   "also the serial devices on which no bridge answers, and why");
    list->callback(
        [&ports, systemRoot, json, verbose] { ListPorts(ports, systemRoot, *json, *verbose); });
}

} // namespace tastra::tools
