// SPDX-License-Identifier: GPL-3.0-or-later
// The UI log's lines: the one writer Padlink's boxes and port reasons go through, and the one
// reader tastra takes them back with.
#include <UiLogLine.h>

#include <gtest/gtest.h>

namespace {

using namespace tastra::protocol;

TEST(UiLogLine, BoxLineWritesLineBreaksAsBackslashN) {
    struct Case {
        const char* text;
        const char* line;
    };
    for (const Case& c :
         {Case{"Unload VxD Failed ", "box|DirAZ|Unload VxD Failed |OK"},
          Case{"a\r\nb", "box|DirAZ|a\\nb|OK"}, Case{"a\nb\n", "box|DirAZ|a\\nb\\n|OK"},
          Case{"a\rb", "box|DirAZ|a\\nb|OK"}, Case{"", "box|DirAZ||OK"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BoxLogLine("DirAZ", c.text, "OK"), c.line);
    }
}

// What the writers write, the reader gives back: the caption and the text of a box, whatever "|"
// the text holds, and the reason of the program's own port.
TEST(UiLogLine, WhatIsWrittenReadsBack) {
    struct Case {
        std::string line;
        UiLogEntry::Kind kind;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {BoxLogLine("DirAZ", "Read failed", "OK"), UiLogEntry::Kind::Box, "DirAZ", "Read failed"},
        {BoxLogLine("DirAZ", "a|b||c", "No"), UiLogEntry::Kind::Box, "DirAZ", "a|b||c"},
        {BoxLogLine("DirAZ", "two\nlines", "Yes"), UiLogEntry::Kind::Box, "DirAZ", "two\\nlines"},
        {BoxLogLine("", "", "OK"), UiLogEntry::Kind::Box, "", ""},
        {PortReasonLine("Padlink", "/dev/serio_raw0: Permission denied"),
         UiLogEntry::Kind::PortReason, "", "/dev/serio_raw0: Permission denied"},
        {PortReasonLine("Padlink", ""), UiLogEntry::Kind::PortReason, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = ReadUiLogLine(c.line, "Padlink");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->What, c.kind);
        EXPECT_EQ(entry->Caption, c.caption);
        EXPECT_EQ(entry->Text, c.text);
    }
}

// The lines that are neither: beeps, dialogs, another program's port, a box cut short.
TEST(UiLogLine, OtherLinesAreNotRead) {
    for (const std::string& line :
         {std::string(kBeepLogLine), DialogLogLine("Open", "Cancel"), OpenLogLine("/tmp/x.rtf"),
          PortReasonLine("Mirrorpad", "gone"), std::string("box|DirAZ|no answer"),
          std::string("box|"), std::string("Padlink: port"), std::string("box DirAZ|a|OK"),
          std::string()}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ReadUiLogLine(line, "Padlink"));
    }
}

} // namespace
