// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra line FILE`: writes FILE into keypad after keypad on one port, verifies each and keeps
// a record of each (ProductionLine), through one Padlink for the whole line.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace tastra::tools {

void AddLineCommand(CLI::App& app, std::function<std::filesystem::path()> stationFolder,
                    std::function<std::string()> workingFolder);

} // namespace tastra::tools
