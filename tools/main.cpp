// tastra: the suite's command-line tool.
#include "ClientCommands.h"
#include "KeypadCommands.h"
#include "PortCommands.h"
#include "StationCommands.h"

#include <PortSetting.h>
#include <Station.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"tastra: command-line tool of the Tastra suite"};
    app.require_subcommand(1);
    const auto stationFolder = [] {
        return tastra::station::DefaultFolder(std::getenv("TASTRA_STATION"),
                                              std::getenv("XDG_RUNTIME_DIR"));
    };
    tastra::tools::AddStationCommands(app, stationFolder);
    tastra::tools::AddClientCommands(app, stationFolder);
    const auto port = tastra::portgate::ParsePortSetting(
        std::getenv("TASTRA_PORT"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    tastra::tools::AddKeypadCommands(app, [folder = port.Folder] { return folder; });
    tastra::tools::AddPortCommands(app, port);
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code(); // a command's own failure, already reported
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2; // usage errors
    } catch (const tastra::station::StationError& e) {
        std::cerr << "tastra: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
