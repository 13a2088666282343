// tastra: the suite's command-line tool.
#include "BridgeCommands.h"
#include "ClientCommands.h"
#include "KeypadCommands.h"
#include "MacroCommands.h"
#include "PortCommands.h"
#include "StationCommands.h"
#include "SuiteVersion.h"

#include <Folders.h>
#include <PortSetting.h>
#include <Station.h>
#include <SystemEnvironment.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    // The usage line names the program as users type it, not by the path it was started from.
    CLI::App app{"tastra: command-line tool of the Tastra suite", "tastra"};
    app.set_version_flag("--version", std::string("tastra ") + tastra::tools::kSuiteVersion,
                         "print the suite's version and exit");
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done, 1 the job failed, 2 usage error or text that make cannot read, "
        "3 a comparison ran and the keypad did not match the file, 128 + the signal's number "
        "when an interrupt, termination, hang-up or broken pipe stopped a job.\n"
        "Environment: TASTRA_PORT (the port: a folder of simulated keypads, serio:PATH or "
        "serial:PATH[@BAUD]), TASTRA_STATION (the station folder), TASTRA_HOME (the "
        "working folder), XDG_RUNTIME_DIR, XDG_STATE_HOME, XDG_DATA_HOME.");
    const auto stationFolder = [] {
        return tastra::station::DefaultFolder(std::getenv("TASTRA_STATION"),
                                              std::getenv("XDG_RUNTIME_DIR"));
    };
    tastra::tools::AddStationCommands(app, stationFolder);
    const tastra::folders::WorkingFolderSettings folderSettings{
        std::getenv("TASTRA_HOME"), std::getenv("XDG_STATE_HOME"), std::getenv("HOME")};
    tastra::tools::AddClientCommands(app, stationFolder, [folderSettings] {
        return tastra::folders::PrepareWorkingFolder(
            tastra::folders::ProgramFolderOf(tastra::link::RunningProgramFile()), folderSettings);
    });
    const auto port = tastra::portgate::ParsePortSetting(
        std::getenv("TASTRA_PORT"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    tastra::tools::AddKeypadCommands(app, [folder = port.Folder] { return folder; });
    tastra::tools::AddMacroCommands(app, [folder = port.Folder] { return folder; });
    tastra::tools::AddPortCommands(app, port);
    tastra::tools::AddBridgeCommands(app, port);
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code(); // a command's own failure, already reported
    } catch (const CLI::ParseError& e) {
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
