// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra identify | read | write | compare`: the copy program's jobs from a shell, for batches
// of keypads and for machines without a display. Each command binds to Padlink (starting it from
// the program folder in the working folder), loads the port driver, identifies the keypad and runs
// the job through the service link exactly as Mirrorpad does, with file names from the command
// line. A command holds the link's job lock from binding to closing, so that no other program's job
// comes between its jobs, and prints the message boxes of a Padlink it started itself.
#pragma once

#include "ClientExit.h"
#include "PortChoice.h"

#include <ProductionLine.h>

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace tastra::tools {

namespace line = link::line;

// A client session that serves a production line (LineCommands): it binds to Padlink and holds
// the job lock once, for the whole line.
class PadlinkLinePort : public line::LinePort {
public:
    // Binds to Padlink, loads the driver and opens `file` as the data to write, checked as a
    // write checks it; false when any of that failed (LastError says why).
    virtual bool Open(const std::string& file) = 0;
    // The data file's keypad, as its general record gives it.
    virtual const std::optional<protocol::KeypadIdentity>& SourceIdentity() const = 0;
    // What failed last, with the link's reason.
    virtual std::string LastError() const = 0;
};

// Runs `run` on one session of the port's station, whose Padlink works in the port's working
// folder, and returns what `run` returns; termination signals are noted for the session's waits
// meanwhile (LinePort::StopSignal), and a signal that broke off a wait closes Padlink as a
// stopped command does. A working folder that cannot be used throws
// folders::WorkingFolderError before anything is started. With `quick` each keypad is read back
// quickly (CommandRun::WriteVerified's `quick`).
int RunLineOnPadlink(const PortChoice& ports, bool protect, bool quick,
                     const std::function<int(PadlinkLinePort&)>& run);

// Each command takes --port; `ports` gives the port's station and working folder, and what the
// Padlink it starts must be told. A working folder that cannot be used ends the command (with
// folders::WorkingFolderError) before it does anything.
void AddClientCommands(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
