// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortChoice.h"

#include <string>

namespace tastra::tools {

// Registers `--port` on `command`: CLI11 runs the `Refusal` check with `kinds` before the option's
// function, so only an accepted value reaches `Choose`. With `kFolderOnly` the help text and the
// type name shown ("FOLDER" rather than "SETTING") speak of a folder alone.
void PortChoice::AddOption(CLI::App& command, PortKinds kinds) {
    const bool folderOnly = kinds == PortKinds::kFolderOnly;
    command
        .add_option_function<std::string>(
            "--port", [this](const std::string& value) { Choose(value); },
            folderOnly ? "the folder of simulated keypads to work on (default: TASTRA_PORT's)"
                       : "the port to work on, as TASTRA_PORT gives it: a folder of simulated "
                         "keypads, serio:PATH, serio:PORT or serial:PATH[@BAUD] (default: "
                         "TASTRA_PORT's)")
        ->type_name(folderOnly ? "FOLDER" : "SETTING")
        ->check([this, kinds](const std::string& value) { return Refusal(value, kinds); });
}

} // namespace tastra::tools
