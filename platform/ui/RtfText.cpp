// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfText.h"

#include <ByteText.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace tastra::ui {

namespace {

// The characters 0x80 to 0x9F of the Windows code page 1252; the others are Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Encodes c as one to four UTF-8 bytes. Zero, values past 0x10FFFF and surrogate halves become
// U+FFFD first, so no NUL or invalid sequence reaches the title or the HTML. Example: 0xE9 gives
// 0xC3 then 0xA9.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes 0x80 to 0x9F go through kCp1252High; any other byte is the code point of the same number,
// so 0xE9 stays U+00E9.
std::uint32_t FromCp1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

// The first four fields are what a span shows; the other three only steer the reader, and all of
// them are saved and restored with the groups.
struct Format {
    bool Bold = false;
    bool Italic = false;
    bool Mono = false;
    int HalfPoints = 0;     // 0: the default size
    bool Skip = false;      // inside a destination that is not text
    bool Title = false;     // inside \title
    bool FontTable = false; // inside \fonttbl
};

// Only the shown fields count, so entering a skipped destination or the title does not by itself
// close and reopen a span.
bool operator==(const Format& a, const Format& b) {
    return a.Bold == b.Bold && a.Italic == b.Italic && a.Mono == b.Mono &&
           a.HalfPoints == b.HalfPoints;
}

// Groups nest no deeper than this; a deeper file is read as if its inner groups were flat.
constexpr std::size_t kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view rtf) : in_(rtf) {}

    RtfDocument Read() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                if (stack_.size() < kMaxDepth)
                    stack_.push_back(format_);
                // Only a control symbol read right after the brace sees this as true, which is
                // what lets \* mark its own group as skipped.
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                if (!stack_.empty()) {
                    format_ = stack_.back();
                    stack_.pop_back();
                }
                groupStart_ = false;
                continue;
            }
            if (c == '\\') {
                ControlWord();
                groupStart_ = false;
                continue;
            }
            groupStart_ = false;
            // Raw line ends are not text; paragraphs come only from \par, \sect or a backslash
            // before a line end.
            if (c == '\r' || c == '\n')
                continue;
            Text(static_cast<unsigned char>(c));
        }
        // Closes a paragraph still open at the end, so the HTML ends with its tags closed even
        // without a final \par.
        EndParagraph();
        return {title_, html_};
    }

private:
    void ControlWord() {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // A non-letter after the backslash is a control symbol of one character; it is consumed
        // here and never takes a parameter.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\\':
            case '{':
            case '}':
                Text(static_cast<unsigned char>(c));
                break;
            case '~':
                Char(0xA0);
                break;
            case '_':
                Char(0x2011);
                break;
            case '\'':
                // \'hh gives one code-page byte: \'e9 is 14 * 16 + 9 = 233, shown as U+00E9. With
                // fewer than two characters left, or a negative digit value, nothing is shown and
                // what follows is read as ordinary input.
                if (pos_ + 2 <= in_.size()) {
                    const int hi = protocol::HexDigitValue(in_[pos_]);
                    const int lo = protocol::HexDigitValue(in_[pos_ + 1]);
                    if (hi >= 0 && lo >= 0) {
                        Char(FromCp1252(static_cast<unsigned char>(hi * 16 + lo)));
                        pos_ += 2;
                    }
                }
                break;
            case '*': // an optional destination this reader does not know
                if (groupStart_)
                    format_.Skip = true;
                break;
            case '\r':
            case '\n':
                Paragraph();
                break;
            default: // \- (optional hyphen) and the rest show nothing
                break;
            }
            return;
        }
        // Up to 32 letters form the word, then an optional minus and digits the parameter: \fs24
        // gives "fs" with 24, \b0 gives "b" with 0.
        std::string word;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) &&
               word.size() < 32)
            word += in_[pos_++];
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            // The value stops growing once it reaches 1000000 while further digits are still
            // consumed, so a long digit run cannot overflow.
            if (param < 1000000)
                param = param * 10 + (in_[pos_] - '0');
            hasParam = true;
            ++pos_;
        }
        if (negative)
            param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the word
        Apply(word, hasParam, param);
    }

    void Apply(const std::string& word, bool hasParam, long param) {
        static const std::vector<std::string> kDestinations = {
            "fonttbl", "colortbl", "stylesheet", "info",      "pict",     "object",
            "header",  "footer",   "footnote",   "listtable", "xmlnstbl", "themedata"};
        // \title only marks the group; Char collects its text even though the surrounding \info
        // group is skipped.
        if (word == "title") {
            format_.Title = true;
            return;
        }
        // The font table is hidden but still read: inside it \fN records the font being defined
        // and \fmodern marks that font monospaced; every other word there is ignored.
        if (word == "fonttbl") {
            format_.FontTable = format_.Skip = true;
            return;
        }
        if (format_.FontTable) { // which fonts are monospaced
            if (word == "f")
                fontDefined_ = hasParam ? param : -1;
            else if (word == "fmodern")
                monoFonts_.push_back(fontDefined_);
            return;
        }
        for (const std::string& d : kDestinations)
            if (word == d) {
                format_.Skip = true;
                return;
            }
        // A word without parameter or with a nonzero one switches on, so \b starts bold and \b0
        // ends it.
        const bool on = !hasParam || param != 0;
        if (word == "par" || word == "sect")
            Paragraph();
        else if (word == "line")
            Break();
        else if (word == "tab")
            Text(' ');
        else if (word == "b")
            format_.Bold = on;
        else if (word == "i")
            format_.Italic = on;
        else if (word == "f")
            format_.Mono = hasParam && std::find(monoFonts_.begin(), monoFonts_.end(), param) !=
                                           monoFonts_.end();
        else if (word == "fs")
            format_.HalfPoints = hasParam && param > 0 && param < 200 ? static_cast<int>(param) : 0;
        else if (word == "plain")
            format_ = Format{
                .Skip = format_.Skip, .Title = format_.Title, .FontTable = format_.FontTable};
        else if (word == "endash")
            Char(0x2013);
        else if (word == "emdash")
            Char(0x2014);
        else if (word == "bullet")
            Char(0x2022);
        else if (word == "lquote")
            Char(0x2018);
        else if (word == "rquote")
            Char(0x2019);
        else if (word == "ldblquote")
            Char(0x201C);
        else if (word == "rdblquote")
            Char(0x201D);
        else if (word == "u" && hasParam) {
            Char(static_cast<std::uint32_t>(param < 0 ? param + 65536 : param));
            SkipFallback();
        }
    }

    // After \uN the next character is the fallback for readers without Unicode.
    void SkipFallback() {
        if (pos_ >= in_.size())
            return;
        if (in_[pos_] == '\\' && pos_ + 4 <= in_.size() && in_[pos_ + 1] == '\'')
            pos_ += 4;
        else if (in_[pos_] != '\\' && in_[pos_] != '{' && in_[pos_] != '}')
            ++pos_;
    }

    void Text(unsigned char c) { Char(FromCp1252(c)); }

    void Char(std::uint32_t c) {
        if (format_.Title) { // \title lies inside \info, which is skipped otherwise
            AppendUtf8(title_, c);
            return;
        }
        if (format_.Skip)
            return;
        // A paragraph or span starts only when the shown format changed or no paragraph is open.
        // "a{\b b}c" gives <p>a<span style="font-weight:bold;">b</span>c</p>: the default format
        // writes no span, bold does, and the restore at the brace closes it before c.
        if (!(format_ == shown_) || !inParagraph_) {
            if (!inParagraph_) {
                html_ += "<p>";
                inParagraph_ = true;
            } else {
                CloseSpan();
            }
            OpenSpan();
        }
        // Characters with a meaning in HTML are escaped; everything else goes out as UTF-8.
        switch (c) {
        case '<':
            html_ += "&lt;";
            break;
        case '>':
            html_ += "&gt;";
            break;
        case '&':
            html_ += "&amp;";
            break;
        case '"':
            html_ += "&quot;";
            break;
        default:
            AppendUtf8(html_, c);
        }
    }

    void OpenSpan() {
        shown_ = format_;
        std::string style;
        if (format_.Bold)
            style += "font-weight:bold;";
        if (format_.Italic)
            style += "font-style:italic;";
        if (format_.Mono)
            style += "font-family:monospace;";
        // Half points become points: 24 gives 12pt, 21 gives 10.5pt.
        if (format_.HalfPoints > 0)
            style += "font-size:" + std::to_string(format_.HalfPoints / 2) +
                     (format_.HalfPoints % 2 ? ".5" : "") + "pt;";
        // A default format writes no tag, and CloseSpan then writes no closing tag either.
        spanOpen_ = !style.empty();
        if (spanOpen_)
            html_ += "<span style=\"" + style + "\">";
    }

    void CloseSpan() {
        if (spanOpen_)
            html_ += "</span>";
        spanOpen_ = false;
    }

    void Break() {
        // A \line before any text of a paragraph writes nothing, since no paragraph is open yet.
        if (!format_.Skip && !format_.Title && inParagraph_)
            html_ += "<br>";
    }

    void Paragraph() {
        if (format_.Skip || format_.Title)
            return;
        // \par with no open paragraph writes an empty one, so blank lines of the document stay
        // blank lines in the HTML.
        if (!inParagraph_)
            html_ += "<p></p>";
        EndParagraph();
    }

    void EndParagraph() {
        if (!inParagraph_)
            return;
        CloseSpan();
        html_ += "</p>";
        inParagraph_ = false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Format> stack_;
    Format format_;
    // The format of the span now open in the HTML, compared with format_ before each character.
    Format shown_;
    bool groupStart_ = false;
    bool inParagraph_ = false;
    bool spanOpen_ = false;
    std::vector<long> monoFonts_; // the font table's \fmodern fonts
    // The font number of the font-table entry being read, -1 when \f came without a number.
    long fontDefined_ = -1;
    std::string title_;
    std::string html_;
};

} // namespace

// The Reader is built and read in one expression, so its view of rtf is used only during this
// call.
RtfDocument RtfToHtml(std::string_view rtf) {
    return Reader(rtf).Read();
}

} // namespace tastra::ui
