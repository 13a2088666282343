// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra identify | read | write | compare`: the copy program's jobs from a shell, for batches
// of keypads and for machines without a display. Each command binds to Padlink (starting it from
// the program folder in the working folder), loads the port driver, identifies the keypad and runs
// the job through the service link exactly as Mirrorpad does, with file names from the command
// line. A command holds the link's job lock from binding to closing, so that no other program's job
// comes between its jobs, and prints the message boxes of a Padlink it started itself.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Exit statuses of the client commands.
enum ClientExit {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitMismatch = 3, // a comparison ran and the keypad did not match the file
    kExitPartial = 4,  // read --partial saved a read that could not read every key
};

// Each command takes --port; `ports` gives the port's station and working folder, and what the
// Padlink it starts must be told. A working folder that cannot be used ends the command (with
// folders::WorkingFolderError) before it does anything.
void AddClientCommands(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
