// SPDX-License-Identifier: GPL-3.0-or-later
// The instructions file as the programs' own viewer shows it: rich text (RTF) read into HTML for
// a text browser. It reads what a word processor writes for plain documents: paragraphs, bold,
// italic, a monospaced font, font sizes, tabs, dashes and quotes, escaped bytes of the Windows
// code page and Unicode characters. Tables, pictures and the other destinations are left out,
// and nothing in the file can reach anything but the text. Standard library only.
#pragma once

#include <string>
#include <string_view>

namespace tastra::ui {

struct RtfDocument {
    std::string Title; // the document's \title, or ""
    std::string Html;  // one <p> per paragraph, UTF-8
};

RtfDocument RtfToHtml(std::string_view rtf);

} // namespace tastra::ui
