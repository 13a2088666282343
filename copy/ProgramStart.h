// SPDX-License-Identifier: GPL-3.0-or-later
// What a window program settles before it has windows: its options (parsed with Qt's
// command-line parser, so that --help, --version and an unknown option need no display), whether
// it can show windows at all (a program that cannot says so on its standard error and ends with
// status 1, instead of being aborted by the toolkit), and how the desktop recognises them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tastra::copy {

// What a program takes besides --help, --version and the toolkit's options.
enum class ProgramArguments : std::uint8_t {
    None,
    WorkingFolderOption, // Factorypad's --in-working-folder, given by its desktop entry
    DataFile,            // Mirrorpad's one data file to open, as the desktop opens a .TSP file
};

struct ProgramOptions {
    bool InWorkingFolder = false;    // Factorypad's --in-working-folder
    std::optional<std::string> File; // Mirrorpad's data file, as given
};

// The options of `argv`, or the exit status when the program ends here: 0 after --help or
// --version (printed on standard output), 2 after an unknown option or a stray argument (the
// error and a hint on standard error). The toolkit's own options (-platform, -display, -session
// ...) pass.
std::optional<int> ParseProgramOptions(int argc, char** argv, const char* programName,
                                       const char* description, ProgramArguments arguments,
                                       ProgramOptions& options);

// Makes sure the windows can be shown, before the application object is made. Without a display
// (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the program ends at once with status 1 and a
// line that says so and names `tastra`; a display that cannot be opened ends it the same way
// when the toolkit gives up on it.
void RequireDisplay(const char* programName);

// The name of the desktop entry of `programName` without ".desktop": the reverse-DNS name that
// the software centres know the program by (org.tastra.Mirrorpad).
std::string DesktopEntryName(const char* programName);

// What the desktop knows the program's windows by, once the application exists: the suite's icon
// on every window and box, and the desktop entry DesktopEntryName(`programName`) that they
// belong to (on X11 both parts of the windows' class hint are the program's name, the entry's
// StartupWMClass; on Wayland the entry's name is the windows' application id).
void SetDesktopIdentity(const char* programName);

} // namespace tastra::copy
