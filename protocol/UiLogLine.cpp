// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiLogLine.h"

namespace tastra::protocol {

namespace {

// Shared by BoxLogLine, which writes it, and ReadUiLogLine, which requires it, so both ends agree
// on the box line's start.
constexpr std::string_view kBoxPrefix = "box|";
constexpr std::string_view kPortInfix = ": port: ";

} // namespace

std::string WithLineBreaks(std::string_view text, std::string_view lineBreak) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR directly followed by LF is one break: the LF is skipped so that "a\r\nb" gives
            // one `lineBreak`, not two.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += lineBreak;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string BoxLogLine(std::string_view caption, std::string_view text, std::string_view answer) {
    std::string line(kBoxPrefix);
    line += caption;
    line += '|';
    // Line breaks in the text become the two characters "\n", so the whole box stays on one log
    // line.
    line += WithLineBreaks(text, "\\n");
    line += '|';
    line += answer;
    return line;
}

std::string DialogLogLine(std::string_view title, std::string_view chosen) {
    std::string line = "dialog|";
    line += title;
    line += '|';
    line += chosen;
    return line;
}

std::string OpenLogLine(std::string_view path) {
    std::string line = "open|";
    line += path;
    return line;
}

std::string PortReasonLine(std::string_view program, std::string_view reason) {
    std::string line(program);
    line += kPortInfix;
    line += reason;
    return line;
}

std::optional<UiLogEntry> ReadUiLogLine(std::string_view line, std::string_view program) {
    // A port line is recognised by the program's name and the infix, before any search for "|" in
    // it.
    if (line.starts_with(program) && line.substr(program.size()).starts_with(kPortInfix))
        return UiLogEntry{UiLogEntry::Kind::PortReason,
                          {},
                          std::string(line.substr(program.size() + kPortInfix.size()))};
    // The caption ends at the first "|" after the prefix and the answer begins after the last:
    // what lies between is the text, whatever it holds.
    const auto caption = line.find('|');
    const auto text = line.find('|', caption + 1);
    // The last "|" starts the answer. For "box|Cap|a|b|Yes", caption is at 3, text at 7 and answer
    // at 11, so the text is "a|b".
    const auto answer = line.rfind('|');
    // With only two "|", answer equals text, and the line counts as cut short.
    if (!line.starts_with(kBoxPrefix) || text == std::string_view::npos || answer <= text)
        return std::nullopt;
    return UiLogEntry{UiLogEntry::Kind::Box,
                      std::string(line.substr(caption + 1, text - caption - 1)),
                      std::string(line.substr(text + 1, answer - text - 1))};
}

} // namespace tastra::protocol
