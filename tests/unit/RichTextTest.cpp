// SPDX-License-Identifier: GPL-3.0-or-later
// The instructions as the programs' own viewer reads them: rich text into HTML.
#include <RtfText.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using tastra::ui::RtfToHtml;

TEST(RichText, ReadsTheFormattingOfPlainDocuments) {
    struct Case {
        const char* name;
        const char* rtf;
        const char* html;
    };
    // \fs counts half points, so 32 gives 16pt and 21 gives 10.5pt, and the \fmodern entry of the
    // font table makes \f1 monospace. \'hh bytes come out as UTF-8 characters, and markup
    // characters in the text are escaped as HTML entities.
    const Case cases[] = {
        {"paragraphs", "{\\rtf1 one\\par two\\par}", "<p>one</p><p>two</p>"},
        {"an empty paragraph", "{\\rtf1 a\\par\\par b}", "<p>a</p><p></p><p>b</p>"},
        {"bold and italic in groups", "{\\rtf1 {\\b B}{\\i I}\\b0 x}",
         "<p><span style=\"font-weight:bold;\">B</span><span "
         "style=\"font-style:italic;\">I</span>x</p>"},
        {"\\b0 ends bold", "{\\rtf1\\b on\\b0  off}",
         "<p><span style=\"font-weight:bold;\">on</span> off</p>"},
        {"the font table's modern font is monospaced",
         "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}\\f0 a {\\f1 b}}",
         "<p>a <span style=\"font-family:monospace;\">b</span></p>"},
        {"half points", "{\\rtf1{\\fs32 T}{\\fs21 s}}",
         "<p><span style=\"font-size:16pt;\">T</span><span "
         "style=\"font-size:10.5pt;\">s</span></p>"},
        {"symbols",
         "{\\rtf1 a\\endash b\\emdash c\\bullet\\lquote q\\rquote\\ldblquote d\\rdblquote}",
         "<p>a\xE2\x80\x93"
         "b\xE2\x80\x94"
         "c\xE2\x80\xA2\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x9C"
         "d\xE2\x80\x9D</p>"},
        {"escapes", "{\\rtf1 \\{x\\} \\\\ caf\\'e9 \\'93q\\'94}",
         "<p>{x} \\ caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D</p>"},
        {"unicode with its fallback", "{\\rtf1 \\u8364?x\\u-10179\\'3fy}",
         "<p>\xE2\x82\xAC"
         "x\xEF\xBF\xBDy</p>"},
        {"markup in the text is text", "{\\rtf1 <b>&amp;\"</b>}",
         "<p>&lt;b&gt;&amp;amp;&quot;&lt;/b&gt;</p>"},
        {"destinations left out", "{\\rtf1{\\colortbl;\\red0;}{\\*\\generator W;}{\\pict 0a0b}t}",
         "<p>t</p>"},
        {"line breaks in the file are no text", "{\\rtf1 a\r\nb\\line c\\tab d}",
         "<p>ab<br>c d</p>"},
        {"unbalanced braces", "}}{\\rtf1 {{{x", "<p>x</p>"},
        {"a cut control word", "{\\rtf1 x\\", "<p>x</p>"},
    };
    // Raw line breaks are dropped, \line becomes <br> and \tab a space. Closing braces before the
    // document starts, groups left open and a trailing backslash are all tolerated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtfToHtml(c.rtf).Html, c.html);
    }
}

TEST(RichText, TheInstructionsReadWhole) {
    std::ifstream in(README_RTF, std::ios::binary);
    std::ostringstream rtf;
    rtf << in.rdbuf();
    // The real instructions file must yield its title and put .TSP in a 10pt monospace span. No
    // backslash and no font table name may leak into the HTML.
    const auto document = RtfToHtml(rtf.str());
    EXPECT_EQ(document.Title, "Tastra Copy Program: Instructions");
    EXPECT_NE(document.Html.find("Tastra Copy Program for PS/2"), std::string::npos);
    EXPECT_NE(document.Html.find("font-family:monospace;font-size:10pt;\">.TSP</span>"),
              std::string::npos)
        << document.Html;
    EXPECT_EQ(document.Html.find('\\'), std::string::npos) << "a control word shows as text";
    EXPECT_EQ(document.Html.find("Arial"), std::string::npos) << "the font table shows";
}

TEST(RichText, DeepNestingIsReadWithoutGrowingWithoutBound) {
    // 100000 nested groups around one character must still give a single paragraph holding x.
    const std::string rtf = "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}');
    EXPECT_EQ(RtfToHtml(rtf).Html, "<p>x</p>");
}

} // namespace
