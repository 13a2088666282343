// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra line FILE`: writes FILE into keypad after keypad on one port, verifies each and keeps
// a record of each (ProductionLine), through one Padlink for the whole line.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// The line takes --port, so that lines on several ports run side by side.
void AddLineCommand(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
