// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadCommands.h"

#include <ByteText.h>
#include <DataFiles.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
#include <KeypadServer.h>
#include <PortFolder.h>
#include <SimulatedKeypad.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <poll.h>

namespace tastra::tools {

namespace {

using portgate::DataFileError;
using portgate::FaultKind;
using portgate::ImageError;
using portgate::KeypadImage;
using portgate::PortFolder;

// Prints the message after "tastra: " on standard error, then throws CLI::RuntimeError(1) so the
// command ends with exit code 1. It never returns, so callers can use it where a value would
// otherwise be needed.
[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "tastra: " << message << "\n";
    throw CLI::RuntimeError(1);
}

// Runs a command's body; errors of the port folder, images and data files end it with exit 1.
template <typename Body> std::function<void()> Guarded(Body body) {
    // The body is copied into the returned callback. Only ImageError and DataFileError are turned
    // into Fail here, so any other exception passes through to CLI11 unchanged, including the
    // RuntimeError that Fail itself throws.
    return [body] {
        try {
            body();
        } catch (const ImageError& e) {
            Fail(e.what());
        } catch (const DataFileError& e) {
            Fail(e.what());
        }
    };
}

std::optional<int> ParseNumber(const std::string& text, int high) {
    // ParseTypedNumber accepts decimal or 0x.. text up to `high`. The result is narrowed to int,
    // which can hold every bound used in this file (255 and 1 << 30). Text that is out of range or
    // is not a number gives nullopt.
    const auto value = protocol::ParseTypedNumber(text, static_cast<std::uint64_t>(high));
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

std::string CheckByte(const std::string& text) {
    // CLI11 validators report success with an empty string and failure with a message, so both
    // checks return "" when the text passes.
    return ParseNumber(text, 255) ? "" : "a number 0 to 255 (decimal or 0x..) is needed";
}

std::string CheckName(const std::string& text) {
    return PortFolder::ValidName(text) ? "" : "a keypad name is letters, digits, '-' and '_'";
}

PortFolder ReadyFolder(const std::function<std::filesystem::path()>& folder) {
    // The folder callback is called only here, when a command runs, so the port setting is read
    // after the command line has been parsed. EnsureReady is applied before any image is looked
    // at.
    PortFolder port(folder());
    port.EnsureReady();
    return port;
}

KeypadImage LoadNamed(const PortFolder& port, const std::string& name) {
    // A missing image is reported with its path, and the command ends before LoadImage is tried.
    // An image that exists but cannot be read still throws ImageError from LoadImage, and Guarded
    // turns that into exit 1.
    if (!port.Exists(name))
        Fail(port.ImagePath(name).string() + ": no keypad \"" + name + "\" in the port folder");
    return portgate::LoadImage(port.ImagePath(name));
}

std::string FaultsText(const KeypadImage& image) {
    std::string text;
    // Each fault becomes its name, followed by a space and its argument only when the kind has an
    // argument name. Entries are joined with ", ", so a fault with argument 50 and one without
    // give "<name> 50, <name>".
    for (const auto& [kind, arg] : image.faults) {
        const auto& info = portgate::InfoOf(kind);
        text += text.empty() ? "" : ", ";
        text += info.name;
        if (info.argName)
            text += " " + std::to_string(arg);
    }
    return text;
}

// The data file a keypad is made from, read as every data file is: a FIFO or a device put in
// its place is refused instead of holding the command.
std::string ReadWholeFile(const std::filesystem::path& file) {
    std::string content;
    // ReadDataFile returns 0 on success. A negative code is a refusal, worded by RefusalText; a
    // positive code is an errno value, worded by strerror.
    if (const int err = link::ReadDataFile(file.string(), content); err != 0)
        Fail(file.string() + ": cannot open the data file: " +
             (err < 0 ? "it " + link::RefusalText(err) : std::string(std::strerror(err))));
    return content;
}

struct CreateArgs {
    std::string name;
    std::string model;
    std::optional<std::string> rev;
    std::optional<std::string> id;
    std::optional<std::string> from;
};

void Create(const std::function<std::filesystem::path()>& folder, const CreateArgs& args) {
    PortFolder port = ReadyFolder(folder);
    // An existing image is never overwritten, because this check comes before anything is parsed
    // or saved.
    if (port.Exists(args.name))
        Fail(port.ImagePath(args.name).string() + ": a keypad of that name exists");
    // The CheckByte validator on --model has already accepted this text, so the parse yields a
    // value from 0 to 255 and the dereference holds; for example, "0x1F" gives 31.
    const auto model = static_cast<std::uint8_t>(*ParseNumber(args.model, 255));
    KeypadImage blank = portgate::BlankImage(model);
    if (args.rev) {
        // The --rev validator has already accepted this text, so ParseRevision yields a pair: its
        // first part becomes revH and its second becomes revL.
        auto rev = protocol::ParseRevision(*args.rev);
        blank.revH = rev->first;
        blank.revL = rev->second;
    }
    // Without --from, the blank image is what gets saved, with any --rev already applied to it.
    KeypadImage image = blank;
    if (args.from) {
        portgate::KeypadModel keypad(blank);
        // The file's records are replayed onto a model built from the blank image, and the
        // resulting image is taken back from that model. `general`, when present, holds the values
        // of the file's SetGen line: index 2 is its model, and indices 4 and 5 are its revision.
        auto general = portgate::ReplayDataFile(keypad, ReadWholeFile(*args.from), *args.from);
        image = keypad.Image();
        // A file written for a different model ends the command before SaveImage, so no image is
        // written for it.
        if (general && (*general)[2] != model)
            Fail(*args.from + ": its SetGen line is for model " + std::to_string((*general)[2]) +
                 ", not model " + std::to_string(model));
        // The revision is the hardware's: take the file's unless the command names one.
        if (general && general->size() >= 6 && !args.rev) {
            // Reached only when the SetGen line has at least six values and no --rev was given, so
            // a revision on the command line always wins over the file's.
            image.revH = (*general)[4];
            image.revL = (*general)[5];
        }
    }
    if (args.id)
        image.downId = static_cast<std::uint8_t>(*ParseNumber(*args.id, 255));
    portgate::SaveImage(port.ImagePath(args.name), image);
    std::cout << "created " << port.ImagePath(args.name).string() << "\n";
}

// The keypads as text lines, or with `json` as one JSON array of objects (name, plugged, and
// model, revision, key records and faults, or the error that made the image unreadable).
void List(const std::function<std::filesystem::path()>& folder, bool json) {
    PortFolder port = ReadyFolder(folder);
    // `plugged` is an optional. Comparing it with a name is false when nothing is plugged in, so
    // no entry is marked in that case.
    auto plugged = port.Plugged();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& name : port.Names()) {
        // Every entry starts with its name and plugged state, so an unreadable image still keeps
        // both in the JSON beside its error.
        nlohmann::ordered_json entry{{"name", name}, {"plugged", plugged == name}};
        if (!json)
            std::cout << (plugged == name ? "* " : "  ") << name;
        try {
            KeypadImage image = portgate::LoadImage(port.ImagePath(name));
            const std::string rev = protocol::RevisionText(image.revH, image.revL);
            // The count covers the records of both layers.
            const std::size_t records = image.layers[0].size() + image.layers[1].size();
            entry["model"] = image.model;
            entry["rev"] = rev;
            entry["keyRecords"] = records;
            nlohmann::ordered_json faults = nlohmann::ordered_json::object();
            for (const auto& [kind, arg] : image.faults) {
                const auto& info = portgate::InfoOf(kind);
                // A fault with an argument name maps to its argument; a fault without one maps to
                // JSON null.
                faults[info.name] = info.argName ? nlohmann::ordered_json(arg) : nullptr;
            }
            entry["faults"] = faults;
            if (!json) {
                std::cout << "\tmodel " << int{image.model} << "\trev " << rev << "\t" << records
                          << " key records";
                if (!image.faults.empty())
                    std::cout << "\tfaults: " << FaultsText(image);
                std::cout << "\n";
            }
        } catch (const ImageError& e) {
            entry["error"] = e.what();
            if (!json)
                std::cout << "\tunreadable\n";
            std::cerr << "tastra: " << e.what() << "\n";
        }
        list.push_back(entry);
    }
    // A plugged name whose image file is gone is not among Names, so it gets its own entry at the
    // end, marked plugged and carrying an error.
    if (plugged && !port.Exists(*plugged)) {
        list.push_back({{"name", *plugged},
                        {"plugged", true},
                        {"error", "plugged in, but its image file is missing"}});
        if (!json)
            std::cout << "* " << *plugged << "\tplugged in, but its image file is missing\n";
    }
    if (json)
        std::cout << list.dump(2) << std::endl;
}

struct FaultArgs {
    std::string name;
    std::string kind;
    std::optional<std::string> arg;
};

void SetFault(const std::function<std::filesystem::path()>& folder, const FaultArgs& args) {
    std::optional<FaultKind> kind;
    int arg = 0;
    // KIND and ARG are checked before the port folder is touched, so a CLI::ValidationError leaves
    // every image as it was.
    if (args.kind != "clear") {
        kind = portgate::FaultFromName(args.kind);
        if (!kind) {
            std::string kinds = "clear";
            for (const auto& info : portgate::FaultTable())
                kinds += std::string(", ") + info.name;
            // The message lists "clear" first, then each name in FaultTable, in table order.
            throw CLI::ValidationError("KIND", "\"" + args.kind + "\" is not one of " + kinds);
        }
        const auto& info = portgate::InfoOf(*kind);
        if (!info.argName && args.arg)
            throw CLI::ValidationError("ARG", std::string(info.name) + " takes no argument");
        // A kind that takes an argument may omit ARG only when it has a default; otherwise a
        // missing ARG is a usage error.
        if (info.argName && !args.arg && !info.defaultArg)
            throw CLI::ValidationError("ARG", std::string(info.name) + " needs " + info.argName);
        if (args.arg) {
            // ARG is accepted from 0 to 1 << 30 (1073741824), in decimal or 0x.. form; anything
            // else is reported as not a count.
            auto value = ParseNumber(*args.arg, 1 << 30);
            if (!value)
                throw CLI::ValidationError("ARG", "\"" + *args.arg + "\" is not a count");
            arg = *value;
        } else if (info.defaultArg) {
            arg = *info.defaultArg;
        }
    } else if (args.arg) {
        throw CLI::ValidationError("ARG", "clear takes no argument");
    }
    PortFolder port = ReadyFolder(folder);
    KeypadImage image = LoadNamed(port, args.name);
    if (kind)
        image.faults[*kind] = arg;
    else
        image.faults.clear();
    portgate::SaveImage(port.ImagePath(args.name), image);
    // The report shows the image's whole fault set after the change, not only the fault just set.
    std::cout << args.name << ": "
              << (image.faults.empty() ? std::string("no faults") : FaultsText(image)) << "\n";
}

// Written only by EndServing, from a signal handler. Being volatile and of type sig_atomic_t keeps
// that write and the serve loop's read well defined across the handler.
volatile std::sig_atomic_t gServeEnded = 0;

void EndServing(int) {
    gServeEnded = 1;
}

// Answers as keypad NAME on a new pseudo-terminal, whose path is the first line of standard
// output, until SIGTERM, SIGINT or SIGHUP. The terminal's paced answers need no more than
// waking when the host writes and when an answer is due.
// Serves keypad `name`, or with `plugged` whichever keypad the port folder has plugged in, as it
// is plugged in and out.
void Serve(const std::function<std::filesystem::path()>& folder, const std::string& name,
           bool plugged) {
    PortFolder port = ReadyFolder(folder);
    // Only a named keypad is checked up front: a missing or unreadable image ends the command
    // before the terminal exists. With --plugged, the image is found later through the port
    // folder.
    if (!plugged)
        LoadNamed(port, name); // refuse an image the keypad could not answer from
    const std::filesystem::path image = port.ImagePath(name);
    portgate::SteadyClock clock;
    // The callback is asked for the image path each time it is needed. With --plugged it returns
    // PluggedImage() from its copy of the folder; otherwise it always returns the named image's
    // path.
    portgate::SimulatedKeypad keypad(
        [image, port, plugged] { return plugged ? port.PluggedImage() : std::optional(image); },
        clock);
    if (plugged)
        keypad.FollowPlug([port] { return port.PlugMark(); });
    keypad.PowerUp();
    // Longer than the host needs to hand one frame to the terminal, shorter than the keypad's
    // own pause before it answers.
    constexpr std::int64_t kQuietMicros = 2000;
    // Held in an optional so that a TerminalError thrown by the constructor can be caught and
    // turned into Fail, while the server still lives past the try block.
    std::optional<portgate::KeypadServer> terminal;
    try {
        terminal.emplace(keypad, clock, kQuietMicros);
    } catch (const portgate::TerminalError& e) {
        Fail(e.what());
    }

    // The end signals are blocked except while waiting, so none is lost between the check of
    // the flag and the wait.
    sigset_t ends, waiting;
    sigemptyset(&ends);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ends, signal);
        // sa_flags stay zero, so SA_RESTART is not set. An end signal therefore interrupts ppoll
        // with EINTR instead of restarting the wait.
        struct sigaction action {};
        action.sa_handler = EndServing;
        sigaction(signal, &action, nullptr);
    }
    // The previous mask is saved into `waiting`. With the three end signals then removed from it,
    // `waiting` becomes the mask ppoll uses, which lets them through only during the wait.
    sigprocmask(SIG_BLOCK, &ends, &waiting);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigdelset(&waiting, signal);

    // std::endl flushes, so a process reading standard output gets the path at once, before any
    // serving starts.
    std::cout << terminal->DevicePath() << std::endl;
    while (!gServeEnded) {
        pollfd host{terminal->Fd(),
                    static_cast<short>(POLLIN | (terminal->Blocked() ? POLLOUT : 0)), 0};
        timespec wait{};
        auto due = terminal->NextDueMicros();
        if (plugged) {
            // Looks at the port folder now and then for a keypad plugged in or out.
            constexpr std::int64_t kPlugLookMicros = 20'000;
            keypad.CheckPlug();
            // With --plugged the wait never exceeds 20 ms. An answer due in 500 ms still gives a
            // 20 ms wait, and so does having no answer due.
            due = std::min(due.value_or(INT64_MAX), clock.NowMicros() + kPlugLookMicros);
        }
        if (due) {
            // A due time already past is clamped to 0, so ppoll returns at once. For example,
            // 1,500,000 µs gives tv_sec 1 and tv_nsec 500,000,000.
            const std::int64_t micros = std::max<std::int64_t>(0, *due - clock.NowMicros());
            wait.tv_sec = micros / 1'000'000;
            wait.tv_nsec = (micros % 1'000'000) * 1000;
        }
        // Without a due time there is no timeout, and the wait ends only on host activity,
        // writability or an end signal. EINTR is the expected result of such a signal, not a
        // failure.
        if (::ppoll(&host, 1, due ? &wait : nullptr, &waiting) < 0 && errno != EINTR)
            Fail(std::string("keypad ") + name + ": waiting on the terminal failed (" +
                 std::strerror(errno) + ")");
        // Pump runs after every wake, including timeouts and signals. A false result means the
        // host side hung up, and the command ends with exit 1.
        if (!terminal->Pump())
            Fail("keypad " + name + ": the terminal " + terminal->DevicePath() + " hung up");
    }
}

} // namespace

void AddKeypadCommands(CLI::App& app, PortChoice& ports) {
    CLI::App* cmd = app.add_subcommand("keypad", "the simulated keypads in the port folder");
    // Exactly one keypad subcommand must be given.
    cmd->require_subcommand(1);
    // Captures `ports` by reference and reads its setting only when called, by which time --port
    // and TASTRA_PORT have been parsed.
    const std::function<std::filesystem::path()> folder = [&ports] {
        return ports.Setting().Folder;
    };

    // Option values live in shared_ptrs that the callbacks copy, because CLI11 binds each option
    // to its object and the callback runs after this function has returned.
    auto listJson = std::make_shared<bool>(false);
    CLI::App* list =
        cmd->add_subcommand("list", "keypad images in the port folder; * marks the plugged one");
    list->add_flag("--json", *listJson, "print the keypads as one JSON array");
    list->callback(Guarded([folder, listJson] { List(folder, *listJson); }));

    auto create = std::make_shared<CreateArgs>();
    CLI::App* createCmd = cmd->add_subcommand(
        "create", "a new keypad: blank, or programmed with the records of a data file");
    createCmd->add_option("NAME", create->name)->required()->check(CheckName);
    createCmd->add_option("--model", create->model, "model code")->required()->check(CheckByte);
    createCmd->add_option("--rev", create->rev, "revision HH.LL (default 01.0A, or the file's)")
        ->check([](const std::string& text) {
            return protocol::ParseRevision(text) ? "" : "the revision is HH.LL in hex";
        });
    createCmd->add_option("--id", create->id, "device identifier (default 0, or the file's)")
        ->check(CheckByte);
    createCmd->add_option("--from", create->from, "keypad data file (.TSP, CfgTSbb.txt)");
    createCmd->callback(Guarded([folder, create] { Create(folder, *create); }));

    auto plugName = std::make_shared<std::string>();
    CLI::App* plug = cmd->add_subcommand("plug", "plug keypad NAME in (the one plugged is out)");
    plug->add_option("NAME", *plugName)->required()->check(CheckName);
    plug->callback(Guarded([folder, plugName] {
        PortFolder port = ReadyFolder(folder);
        // An image that is missing or unreadable is refused, so the folder never marks such a
        // keypad as plugged in.
        LoadNamed(port, *plugName); // refuse an image the port could not use
        port.Plug(*plugName);
        std::cout << *plugName << " plugged in\n";
    }));

    CLI::App* unplug = cmd->add_subcommand("unplug", "unplug the keypad; the port then has none");
    unplug->callback(Guarded([folder] { ReadyFolder(folder).Unplug(); }));

    auto showName = std::make_shared<std::string>();
    CLI::App* show =
        cmd->add_subcommand("show", "the record lines a full read of keypad NAME produces");
    show->add_option("NAME", *showName)->required()->check(CheckName);
    show->callback(Guarded([folder, showName] {
        KeypadImage image = LoadNamed(ReadyFolder(folder), *showName);
        image.faults.clear(); // what the keypad holds, not what a faulty wire would deliver
        portgate::KeypadModel keypad(std::move(image));
        for (const auto& line : portgate::FullReadLines(keypad))
            std::cout << line << "\n";
    }));

    auto serveName = std::make_shared<std::string>();
    auto servePlugged = std::make_shared<bool>(false);
    CLI::App* serve = cmd->add_subcommand(
        "serve", "answer as keypad NAME on a new pseudo-terminal (its path is printed first) "
                 "until ended; TASTRA_PORT=serio:PATH reaches it");
    // NAME is not required because --plugged excludes it; the callback enforces that one of the
    // two is given.
    auto* serveNameOption = serve->add_option("NAME", *serveName)->check(CheckName);
    serve
        ->add_flag("--plugged", *servePlugged,
                   "answer as whichever keypad the port folder has plugged in, following `plug` "
                   "and `unplug`: a keypad plugged in sends 0xAA, one unplugged goes silent")
        ->excludes(serveNameOption);
    serve->callback(Guarded([folder, serveName, servePlugged] {
        // The rule "NAME or --plugged" is enforced here, before the port folder is touched.
        if (!*servePlugged && serveName->empty())
            Fail("keypad serve: NAME or --plugged is required");
        Serve(folder, *serveName, *servePlugged);
    }));

    auto fault = std::make_shared<FaultArgs>();
    CLI::App* faultCmd =
        cmd->add_subcommand("fault", "set a fault of keypad NAME, or clear all its faults");
    faultCmd->add_option("NAME", fault->name)->required()->check(CheckName);
    faultCmd
        ->add_option("KIND", fault->kind,
                     "clear, absent, open-fails, unplug-after N, dead-key KEY, corrupt N, "
                     "slow MS, fetch-fails [N], noise N")
        ->required();
    faultCmd->add_option("ARG", fault->arg);
    faultCmd->callback(Guarded([folder, fault] { SetFault(folder, *fault); }));

    // Every keypad subcommand takes the port option in its folder-only form, since each one works
    // on the port folder.
    for (CLI::App* leaf : {list, createCmd, plug, unplug, show, serve, faultCmd})
        ports.AddOption(*leaf, PortKinds::kFolderOnly);
}

} // namespace tastra::tools
