// SPDX-License-Identifier: GPL-3.0-or-later
// tastra: the suite's command-line tool.
#include "BridgeCommands.h"
#include "CheckedOutput.h"
#include "ClientCommands.h"
#include "KeypadCommands.h"
#include "LineCommands.h"
#include "MacroCommands.h"
#include "PortCommands.h"
#include "StationCommands.h"
#include "SuiteVersion.h"

#include <Folders.h>
#include <PortSetting.h>
#include <Station.h>
#include <SystemEnvironment.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The options of the job commands that users also put before the command's name
// ("tastra -q identify", "tastra --port serial:/dev/ttyUSB0 write x.TSP"): they are moved behind
// the command's words, where the command takes them. --port takes a value.
constexpr std::string_view kCommandFlags[] = {"-q", "--quiet", "-v", "--verbose"};
constexpr std::string_view kPortOption = "--port";

// How many arguments from `i` on are one of those options: 0 for none.
std::size_t CommandOptionAt(const std::vector<std::string>& args, std::size_t i) {
    const std::string& arg = args[i];
    if (std::find(std::begin(kCommandFlags), std::end(kCommandFlags), arg) !=
        std::end(kCommandFlags))
        return 1;
    if (arg.starts_with(std::string(kPortOption) + "="))
        return 1;
    if (arg == kPortOption)
        return i + 1 < args.size() ? 2 : 1;
    return 0;
}

std::vector<std::string> WithCommandFlagsAfterCommand(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> moved;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (const std::size_t count = CommandOptionAt(args, i); count > 0) {
            const auto first = args.begin() + static_cast<std::ptrdiff_t>(i);
            const auto last = first + static_cast<std::ptrdiff_t>(count);
            moved.insert(moved.end(), first, last);
            args.erase(first, last);
            --i;
        } else if (args[i].empty() || args[i][0] != '-') {
            // Behind the command's words: "port check", "keypad plug".
            const CLI::App* command = &app;
            for (bool deeper = true; deeper && i < args.size();) {
                deeper = false;
                for (const CLI::App* sub :
                     command->get_subcommands([](const CLI::App*) { return true; }))
                    if (sub->check_name(args[i])) {
                        command = sub;
                        deeper = true;
                        ++i;
                        break;
                    }
            }
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), moved.begin(), moved.end());
            return args;
        }
    }
    // No command follows: the flags go back where they were, for the parser to refuse.
    return std::vector<std::string>(argv, argv + argc);
}

// A usage error before any command was recognised: names the word that is not one, and lists
// the commands there are.
void TellUnknownCommand(const CLI::App& app, int argc, char** argv) {
    std::string commands;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    const std::vector<std::string> args(argv, argv + argc);
    std::string_view word;
    for (std::size_t i = 1; i < args.size() && word.empty(); ++i) {
        if (const std::size_t count = CommandOptionAt(args, i); count > 0)
            i += count - 1;
        else
            word = args[i];
    }
    std::cerr << "tastra: ";
    if (word.empty())
        std::cerr << "a command is required";
    else if (word[0] == '-')
        std::cerr << "unknown option '" << word << "'";
    else
        std::cerr << "unknown command '" << word << "'";
    std::cerr << "\nThe commands are: " << commands
              << ".\nRun 'tastra --help' or 'tastra COMMAND --help' for more information.\n";
}

// Where `port check` and `port list` read the system (/sys, /dev, /etc/group, the udev rules,
// the kernel's command line): "/". The tests give them a system of their own with
// TASTRA_TEST_SETUP_ROOT, which only a test build knows and only its program in the build folder
// honours: an installed tastra, even one installed from that build, always reads the real system.
std::filesystem::path SystemRoot() {
#ifdef TASTRA_TEST_PROGRAM_DIR
    const char* testRoot = std::getenv("TASTRA_TEST_SETUP_ROOT");
    std::error_code ec;
    if (testRoot && *testRoot &&
        std::filesystem::equivalent(
            tastra::folders::ProgramFolderOf(tastra::link::RunningProgramFile()),
            TASTRA_TEST_PROGRAM_DIR, ec))
        return testRoot;
#endif
    return "/";
}

// What was printed must have reached standard output: a result that was lost (a full disk, a
// closed pipe) is a failure, not a success.
int WithOutputWritten(int status, tastra::tools::CheckedOutput& output) {
    std::cout.flush();
    if (output.Error() == 0)
        return status;
    std::cerr << "tastra: cannot write to standard output: " << std::strerror(output.Error())
              << "\n";
    return status == 0 ? 1 : status;
}

int Run(int argc, char** argv) {
    // The usage line names the program as users type it, not by the path it was started from.
    CLI::App app{"tastra: command-line tool of the Tastra suite", "tastra"};
    // A usage error carries the tool's name, as its other errors do. Set before the commands are
    // added: each takes it over from here.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return "tastra: " + CLI::FailureMessage::simple(failed, e);
    });
    app.set_version_flag("--version",
                         std::string("tastra ") + tastra::tools::kSuiteVersion + "\n" +
                             tastra::tools::kLicenceLines,
                         "print the suite's version and exit");
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done, 1 the job failed, 2 usage error or text that make cannot read, "
        "3 a comparison ran and the keypad did not match the file, 4 read --partial saved a read "
        "that could not read every key, 128 + the signal's number "
        "when an interrupt, termination, hang-up or broken pipe stopped a job.\n"
        "Environment: TASTRA_PORT (the port: a folder of simulated keypads, serio:PATH, "
        "serio:PORT or serial:PATH[@BAUD]; --port chooses another for one command), "
        "TASTRA_STATION (the station folder), TASTRA_HOME (the working folder), "
        "XDG_RUNTIME_DIR, XDG_STATE_HOME, XDG_DATA_HOME. A port other than TASTRA_PORT's has a "
        "station and working folder of its own, below those two in ports/.");
    // The environment is read here, once; the commands are given what they need of it.
    tastra::tools::PortChoice ports(
        tastra::places::ReadPortEnvironment(),
        tastra::folders::ProgramFolderOf(tastra::link::RunningProgramFile()));
    tastra::tools::AddStationCommands(app, ports);
    tastra::tools::AddClientCommands(app, ports);
    tastra::tools::AddLineCommand(app, ports);
    tastra::tools::AddKeypadCommands(app, ports);
    tastra::tools::AddMacroCommands(app, ports);
    tastra::tools::AddPortCommands(app, ports, SystemRoot());
    tastra::tools::AddBridgeCommands(app, ports);
    std::vector<std::string> arguments = WithCommandFlagsAfterCommand(app, argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code(); // a command's own failure, already reported
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0 && app.get_subcommands().empty()) {
            TellUnknownCommand(app, argc, argv);
            return 2;
        }
        // An argument the command does not know is named before what it lacks: "read --force
        // x.TSP" is better told that --force is unknown than that FILE is missing.
        const CLI::App* command = &app;
        while (!command->get_subcommands().empty())
            command = command->get_subcommands().front();
        if (e.get_exit_code() != 0 && !command->remaining().empty())
            return app.exit(CLI::ExtrasError(command->remaining())) == 0 ? 0 : 2;
        return app.exit(e) == 0 ? 0 : 2; // usage errors
    } catch (const tastra::station::StationError& e) {
        std::cerr << "tastra: " << e.what() << "\n";
        return 1;
    } catch (const tastra::folders::WorkingFolderError& e) {
        std::cerr << "tastra: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tastra::tools::CheckedOutput output(STDOUT_FILENO);
    std::streambuf* const standard = std::cout.rdbuf(&output);
    const int status = WithOutputWritten(Run(argc, argv), output);
    std::cout.rdbuf(standard);
    return status;
}
