// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of the UI log (TASTRA_UI_LOG): what a program that shows no boxes records instead, so
// that a test or the command line that started Padlink learns what it would have shown. Padlink
// writes them, tastra reads them back; both ends use this one definition of their format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tastra::protocol {

// `text` with each of its line breaks (CR LF, CR or LF) written as `lineBreak`: "\\n" in a log
// line, a plain line feed on a terminal.
std::string WithLineBreaks(std::string_view text, std::string_view lineBreak);

// "box|<caption>|<text>|<answer>": a message box and the button that answered it. Line breaks in
// the text are written as "\n"; the text may hold "|" itself, the caption and answer never do.
std::string BoxLogLine(std::string_view caption, std::string_view text, std::string_view answer);

// A beep.
inline constexpr std::string_view kBeepLogLine = "beep";

// "dialog|<title>|<chosen>": a file dialog and the name it answered with ("Cancel" for none).
std::string DialogLogLine(std::string_view title, std::string_view chosen);

// "open|<path>": a document opened with the desktop's program for it.
std::string OpenLogLine(std::string_view path);

// "<program>: port: <reason>": why the port could not be used or went away. The same line goes to
// standard error.
std::string PortReasonLine(std::string_view program, std::string_view reason);

// One line read back: a box (its caption and text as logged) or a port's reason (Caption empty).
struct UiLogEntry {
    enum class Kind { Box, PortReason };
    Kind What = Kind::Box;
    std::string Caption;
    std::string Text;
};

// The box or the port reason of `program` that `line` (without its line break) records; nothing
// for any other line, or for one cut short.
std::optional<UiLogEntry> ReadUiLogLine(std::string_view line, std::string_view program);

} // namespace tastra::protocol
