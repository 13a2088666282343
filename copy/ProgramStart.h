// SPDX-License-Identifier: GPL-3.0-or-later
// What a window program settles before it has windows: its options (parsed with Qt's
// command-line parser, so that --help, --version and an unknown option need no display), whether
// it can show windows at all (a program that cannot says so on its standard error and ends with
// status 1, instead of being aborted by the toolkit), and how the desktop recognises them.
#pragma once

#include <optional>

namespace tastra::copy {

struct ProgramOptions {
    bool InWorkingFolder = false; // Factorypad's --in-working-folder
};

// The options of `argv`, or the exit status when the program ends here: 0 after --help or
// --version (printed on standard output), 2 after an unknown option or a stray argument (the
// error and a hint on standard error). `takesWorkingFolderOption`: the program knows
// --in-working-folder. The toolkit's own options (-platform, -display, -session ...) pass.
std::optional<int> ParseProgramOptions(int argc, char** argv, const char* programName,
                                       const char* description, bool takesWorkingFolderOption,
                                       ProgramOptions& options);

// Makes sure the windows can be shown, before the application object is made. Without a display
// (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the program ends at once with status 1 and a
// line that says so and names `tastra`; a display that cannot be opened ends it the same way
// when the toolkit gives up on it.
void RequireDisplay(const char* programName);

// What the desktop knows the program's windows by, once the application exists: the suite's icon
// on every window and box, and the desktop entry `programName`.desktop that they belong to (on
// X11 both parts of the windows' class hint are the program's name, the entry's StartupWMClass).
void SetDesktopIdentity(const char* programName);

} // namespace tastra::copy
