// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's form on a scripted port, for the console's GUI test and its screenshot: a station
// and a message-box log of their own in a temporary folder.
#pragma once

#include <CfgTSfrm.h>
#include <Command.h>
#include <ScriptedPort.h>
#include <TempFolder.h>

#include <Notifier.h>
#include <Station.h>

#include <string>
#include <vector>

namespace tastra::harness {

struct ConsoleRig {
    TempFolder folder{"tastra-console"};
    station::Station station{folder / "station"};
    ScriptedPort port;
    ui::Notifier notifier{ui::NotifierMode::LogOnly, folder / "ui.log"};
    service::TForm1 form{port, station, notifier, (folder.Path() / "").string(), [] {}};

    // The boxes the form has shown, as `box|caption|text|answer` lines.
    std::vector<std::string> Logged() const { return Lines(ReadFile(folder / "ui.log")); }
};

} // namespace tastra::harness
