// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadListing.h"

#include "ByteText.h"
#include "DataFileLines.h"
#include "KeyNames.h"
#include "KeypadModels.h"
#include "Protocol.h"
#include "ScriptRules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace tastra::protocol {

namespace {

// ---- the key events of a macro ------------------------------------------------------------

struct ScanEvent {
    // Down and Up are the make and the break of a key. Byte is a prefix byte that begins no whole
    // event, kept as it stood.
    enum Kind { Down, Up, Byte } Type;
    std::uint16_t Code; // the key's code, or the byte of a Byte event
    bool operator==(const ScanEvent&) const = default;
};

// Splits macro bytes into key events. A prefix that does not lead to a whole event (a lone F0 or
// E0, E1, a break of nothing) is a Byte of its own, so that the events give back every byte.
std::vector<ScanEvent> DecodeEvents(const std::vector<std::uint8_t>& bytes) {
    std::vector<ScanEvent> events;
    const std::size_t n = bytes.size();
    // A code byte must be present and must not itself be a prefix, so "F0 E0" and an "E0 F0" at
    // the end of the bytes are no events.
    const auto codeAt = [&](std::size_t i) { return i < n && !IsScanPrefix(bytes[i]); };
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = bytes[i];
        // The cases are tried in this order: E0 code (an extended down), E0 F0 code (an extended
        // up), F0 code (an up), a leftover prefix, and any other byte as a one-byte down. For
        // example, 14 E0 F0 11 gives Down 0x14, then Up 0xE011.
        if (b == kExtendedPrefix && codeAt(i + 1)) {
            events.push_back({ScanEvent::Down, static_cast<std::uint16_t>(0xE000 | bytes[i + 1])});
            i += 2;
        } else if (b == kExtendedPrefix && i + 1 < n && bytes[i + 1] == kBreakPrefix &&
                   codeAt(i + 2)) {
            events.push_back({ScanEvent::Up, static_cast<std::uint16_t>(0xE000 | bytes[i + 2])});
            i += 3;
        } else if (b == kBreakPrefix && codeAt(i + 1)) {
            events.push_back({ScanEvent::Up, bytes[i + 1]});
            i += 2;
        } else if (IsScanPrefix(b)) {
            // A prefix that fits none of the cases above becomes a Byte event, so AppendEvent over
            // the events gives back the input byte for byte.
            events.push_back({ScanEvent::Byte, b});
            i += 1;
        } else {
            events.push_back({ScanEvent::Down, b});
            i += 1;
        }
    }
    return events;
}

void AppendEvent(std::vector<std::uint8_t>& bytes, const ScanEvent& event) {
    if (event.Type == ScanEvent::Byte) {
        bytes.push_back(static_cast<std::uint8_t>(event.Code));
        return;
    }
    // Codes above 0xFF are the extended ones. E0 comes before F0, as DecodeEvents expects: an
    // extended up is E0 F0 and then the low byte.
    if (event.Code > 0xFF)
        bytes.push_back(kExtendedPrefix);
    if (event.Type == ScanEvent::Up)
        bytes.push_back(kBreakPrefix);
    bytes.push_back(static_cast<std::uint8_t>(event.Code & 0xFF));
}

std::string Hex2(std::uint8_t value) {
    // Upper-case digits after "0x", the way the notation writes bytes ("0xF0"), unlike the lower
    // case of LongForm.
    return "0x" + UpperForm(value);
}

bool IsTapAt(const std::vector<ScanEvent>& events, std::size_t i) {
    // A tap is a down directly followed by the up of the same code.
    return i + 1 < events.size() && events[i].Type == ScanEvent::Down &&
           events[i + 1].Type == ScanEvent::Up && events[i].Code == events[i + 1].Code;
}

// The number of modifiers of a chord that starts at i (modifier downs, a tap of another key, the
// modifier ups in reverse order), or 0.
std::size_t ChordAt(const std::vector<ScanEvent>& events, std::size_t i) {
    std::size_t most = 0;
    std::vector<std::uint16_t> held;
    // `most` counts the leading modifier downs and stops at the first repeat, so "LCtrl down,
    // LCtrl down" holds only one.
    while (i + most < events.size() && events[i + most].Type == ScanEvent::Down &&
           IsModifier(events[i + most].Code) &&
           std::find(held.begin(), held.end(), events[i + most].Code) == held.end()) {
        held.push_back(events[i + most].Code);
        ++most;
    }
    // With the most modifiers first: the tapped key may itself be a modifier.
    for (std::size_t m = most; m >= 1; --m) {
        // For LCtrl down, LShift down, LShift up, LCtrl up: most is 2, but m = 2 finds no tap at
        // the third event, while m = 1 finds the LShift tap and then the LCtrl up, so the chord
        // prints as "Ctrl+Shift".
        const std::size_t tap = i + m;
        // The tapped key must not be one of the m modifiers that are held.
        if (!IsTapAt(events, tap) ||
            std::find(held.begin(), held.begin() + m, events[tap].Code) != held.begin() + m)
            continue;
        // After the tap's two events there must be m more, the ups of the held modifiers with the
        // last one held released first.
        bool ups = tap + 2 + m <= events.size();
        for (std::size_t k = 0; ups && k < m; ++k)
            ups = events[tap + 2 + k] == ScanEvent{ScanEvent::Up, held[m - 1 - k]};
        if (ups)
            return m;
    }
    return 0;
}

std::string SequenceText(const std::vector<std::uint8_t>& bytes) {
    const std::vector<ScanEvent> events = DecodeEvents(bytes);
    // An empty sequence prints as "nothing", the word ReadSequence takes for it.
    if (events.empty())
        return "nothing";
    std::string text;
    for (std::size_t i = 0; i < events.size();) {
        if (!text.empty())
            text += ", ";
        std::string run;
        std::size_t j = i;
        // Gathers the consecutive taps of keys that type a character.
        for (; IsTapAt(events, j) && TypedCharacter(events[j].Code); j += 2)
            run += *TypedCharacter(events[j].Code);
        // Only two or more typed taps become quoted text, so 1C F0 1C 32 F0 32 prints as "ab" with
        // the quotes, while a single tap is left to the cases below and prints as A. A backslash
        // is doubled, as ReadText needs; no key types a quote, so a quote never needs escaping.
        if (run.size() >= 2) {
            text += '"';
            for (char c : run)
                text += c == '\\' ? std::string("\\\\") : std::string(1, c);
            text += '"';
            i = j;
        } else if (const std::size_t m = ChordAt(events, i); m > 0) {
            for (std::size_t k = 0; k <= m; ++k)
                text += ComboName(events[i + k].Code) + (k < m ? "+" : "");
            i += 2 * m + 2;
        } else if (IsTapAt(events, i)) {
            text += SingleName(events[i].Code);
            i += 2;
        } else if (events[i].Type == ScanEvent::Byte) {
            text += "byte " + Hex2(static_cast<std::uint8_t>(events[i].Code));
            ++i;
        } else {
            // A down or an up without its partner prints with " down" or " up", which ReadSequence
            // reads back.
            text +=
                SingleName(events[i].Code) + (events[i].Type == ScanEvent::Down ? " down" : " up");
            ++i;
        }
    }
    return text;
}

// The keys a hold form holds: the press part is only downs of distinct keys and the release part
// their ups in reverse order. Empty when the macro is not a hold.
std::vector<std::uint16_t> HeldKeys(const KeyRecord& record) {
    const std::vector<ScanEvent> press = DecodeEvents(record.Press);
    const std::vector<ScanEvent> release = DecodeEvents(record.Release);
    // A hold has as many ups on release as downs on press, one of each per held key.
    if (press.empty() || press.size() != release.size())
        return {};
    std::vector<std::uint16_t> held;
    for (std::size_t i = 0; i < press.size(); ++i) {
        // The i-th down pairs with the i-th up from the end: LCtrl down, A down needs A up, LCtrl
        // up. Any other event, or a key pressed twice, makes it no hold.
        if (press[i].Type != ScanEvent::Down ||
            std::find(held.begin(), held.end(), press[i].Code) != held.end() ||
            release[press.size() - 1 - i] != ScanEvent{ScanEvent::Up, press[i].Code})
            return {};
        held.push_back(press[i].Code);
    }
    return held;
}

// ---- data files -----------------------------------------------------------------------------

bool Printable(std::string_view line) {
    // Bytes below 32 and 127 are not printable; bytes from 128 up pass because the comparison is
    // unsigned.
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 32 && c != 127; });
}

[[noreturn]] void FileFault(std::size_t line, const std::string& what) {
    // Column 0: a fault in a data file is named by its line alone.
    throw ListingError(static_cast<int>(line), 0, "line " + std::to_string(line) + ": " + what);
}

// The values after a line's command: a blank and two hexadecimal digits each, nothing else.
std::vector<std::uint8_t> RecordValues(const CommandLine& line, std::size_t number) {
    // The Exact form makes any stray text after the values a fault that names the line's command.
    LineValues read = ValuesOf(line, ValueForm::Exact);
    if (read.Fault)
        FileFault(number, std::string(line.Command) +
                              " values must be a blank and two hexadecimal digits each");
    return std::move(read.Values);
}

// `v` is: the key, FlagK, then either kNoMacro alone, or two bytes of press count, one byte of
// release count, the press bytes, the release bytes and the end byte.
KeyRecord KeyFromValues(const std::vector<std::uint8_t>& v, int layer, std::size_t line) {
    if (v.size() < 3)
        FileFault(line, "SetKey has " + std::to_string(v.size()) + " values, at least 3 needed");
    KeyRecord record;
    record.Key = v[0];
    record.Layer = layer;
    record.FlagK = v[1];
    // kNoMacro in the third place means no macro, and then no value may follow it.
    if (v[2] == kNoMacro) {
        if (v.size() != 3)
            FileFault(line, "SetKey of a key without macro (b9) has " + std::to_string(v.size()) +
                                " values, not 3");
        record.HasMacro = false;
        return record;
    }
    if (v.size() < 6)
        FileFault(line, "SetKey has " + std::to_string(v.size()) + " values, at least 6 needed");
    // The press count is two bytes with the high one first, and the release count is one byte:
    // counts 00 02 01 need 2 + 1 + 6 = 9 values in all.
    const std::size_t press = v[2] * 256u + v[3];
    const std::size_t total = press + v[4];
    if (v.size() != total + 6)
        FileFault(line, "SetKey has " + std::to_string(v.size()) + " values; its counts need " +
                            std::to_string(total + 6));
    // The press bytes start after the five leading values, and the release bytes run up to the
    // last value, which is the end byte.
    record.Press.assign(v.begin() + 5, v.begin() + 5 + static_cast<std::ptrdiff_t>(press));
    record.Release.assign(v.begin() + 5 + static_cast<std::ptrdiff_t>(press), v.end() - 1);
    record.End = v.back();
    return record;
}

// ---- the notation ---------------------------------------------------------------------------

std::string ModelText(std::uint8_t model) {
    const std::string_view name = ModelName(model);
    // The code, and after it the model's name in parentheses only when ModelName knows one for the
    // code.
    return std::to_string(model) + (name.empty() ? "" : " (" + std::string(name) + ")");
}

std::string ProtectionText(std::uint8_t flagG) {
    // Both protection bits set read "on" and neither "off"; one alone shows as its value in hex.
    // Any other bits of FlagG are for the "flags" line.
    const std::uint8_t bits = flagG & kProtectBits;
    return bits == kProtectBits ? "on" : bits == 0 ? "off" : Hex2(bits);
}

// One line of the notation being read, with the position of what comes next.
class LineCursor {
public:
    // `number_` is the line's number from 1 and goes into every ListingError; a column is pos_ +
    // 1.
    LineCursor(std::string_view line, int number) : line_(line), number_(number) {}

    void SkipBlanks() {
        // Only space and tab are blanks here, unlike TrimBlanks.
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= line_.size();
    }
    int Column() {
        // Blanks are skipped first, so a message points at the start of the next item and not at
        // the blank before it.
        SkipBlanks();
        return RawColumn();
    }
    int RawColumn() const { return static_cast<int>(pos_) + 1; }
    // A run of letters and digits, without taking it.
    std::string_view PeekWord() {
        SkipBlanks();
        std::size_t end = pos_;
        // A word stops at any character that is not a letter or a digit, so "0x0F" is one word
        // while "01.0A" reads only as "01"; the revision line uses Token for that.
        while (end < line_.size() && std::isalnum(static_cast<unsigned char>(line_[end])))
            ++end;
        return line_.substr(pos_, end - pos_);
    }
    std::string_view Word() {
        const std::string_view word = PeekWord();
        pos_ += word.size();
        return word;
    }
    // Everything up to the next blank.
    std::string_view Token() {
        SkipBlanks();
        std::size_t end = pos_;
        while (end < line_.size() && line_[end] != ' ' && line_[end] != '\t')
            ++end;
        const std::string_view token = line_.substr(pos_, end - pos_);
        pos_ = end;
        return token;
    }
    bool TakeWord(std::string_view word) {
        // The whole word is compared, so "layered" does not match "layer".
        if (!EqualIgnoringCase(PeekWord(), word))
            return false;
        Word();
        return true;
    }
    bool TakeChar(char c) {
        // AtEnd skips blanks first, so a character may stand after blanks.
        if (AtEnd() || line_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }
    char Next() { return AtEnd() ? '\0' : line_[pos_]; }
    // TakeRaw and RawAtEnd skip no blanks, so a quoted text can be read character by character,
    // blanks included.
    char TakeRaw() { return pos_ < line_.size() ? line_[pos_++] : '\0'; }
    bool RawAtEnd() const { return pos_ >= line_.size(); }

    // What stands at the cursor, for a message: the word, or the one character.
    std::string Found() {
        if (AtEnd())
            return "the end of the line";
        const std::string_view word = PeekWord();
        // A character that begins no word, such as ',' or '-', is shown on its own.
        return "\"" + std::string(word.empty() ? line_.substr(pos_, 1) : word) + "\"";
    }
    [[noreturn]] void Expected(const std::string& what) {
        // The column is taken first, so the message points where the unexpected item begins;
        // Expected always throws.
        const int column = Column();
        throw ListingError(number_, column, "expected " + what + ", found " + Found());
    }
    [[noreturn]] void Fault(int column, const std::string& what) const {
        throw ListingError(number_, column, what);
    }
    void ExpectWord(std::string_view word) {
        if (!TakeWord(word))
            Expected("\"" + std::string(word) + "\"");
    }
    void ExpectChar(char c, const std::string& what) {
        if (!TakeChar(c))
            Expected(what);
    }
    void ExpectEnd(const std::string& what = "the end of the line") {
        if (!AtEnd())
            Expected(what);
    }
    unsigned Number(unsigned high, const std::string& what) {
        const int column = Column();
        const std::string_view word = PeekWord();
        // Only a word of letters and digits is read, so "-1" gives an empty word and is refused
        // with the '-' named.
        const auto value = ParseTypedNumber(word, high);
        if (!value)
            Fault(column, "expected " + what + ", found " + Found());
        Word();
        return static_cast<unsigned>(*value);
    }
    int Line() const { return number_; }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
    int number_;
};

// A key by name or by its code in hexadecimal ("0x0F", "0xE00F").
std::optional<std::uint16_t> KeyOfWord(std::string_view word) {
    // A word that begins with "0x" is always read as a code, never as a name.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        const auto value = ParseTypedNumber(word, 0xFFFF);
        // The length sets the form: four characters for a one-byte code, six for an extended one,
        // so "0xF" and "0x00F" are refused.
        if (!value || (word.size() != 4 && word.size() != 6))
            return std::nullopt;
        const auto low = static_cast<std::uint8_t>(*value & 0xFF);
        const auto high = *value >> 8;
        // Six characters must begin with E0, and the low byte may not be a prefix, so each code
        // accepted here encodes to bytes that DecodeEvents reads back as a single key event.
        if ((word.size() == 6 && high != kExtendedPrefix) || IsScanPrefix(low))
            return std::nullopt;
        return static_cast<std::uint16_t>(*value);
    }
    return KeyCode(word);
}

std::uint16_t ExpectKey(LineCursor& cursor, const std::string& what) {
    // Peeking first leaves the cursor on the word, so the fault's message can name it.
    const auto code = KeyOfWord(cursor.PeekWord());
    if (!code)
        cursor.Expected(what);
    cursor.Word();
    return *code;
}

constexpr const char* kKeyWhat = "a key name or a code such as 0x0F";

void AppendTap(std::vector<std::uint8_t>& bytes, std::uint16_t code) {
    // An extended key's tap is E0 xx E0 F0 xx.
    AppendEvent(bytes, {ScanEvent::Down, code});
    AppendEvent(bytes, {ScanEvent::Up, code});
}

void ReadText(LineCursor& cursor, std::vector<std::uint8_t>& bytes) {
    // The column of the opening quote, where the faults of an unclosed and of an empty text point.
    const int start = cursor.Column();
    // ReadSequence comes here only when a '"' is next, so this always takes the quote.
    cursor.TakeChar('"');
    std::size_t count = 0;
    while (true) {
        if (cursor.RawAtEnd())
            cursor.Fault(start, "expected a closing quote for the text");
        const int column = cursor.RawColumn();
        const char c = cursor.TakeRaw();
        if (c == '"')
            break;
        // Only "\\" is an escape; c stays '\\', and so the Backslash key is tapped below.
        if (c == '\\' && cursor.TakeRaw() != '\\')
            cursor.Fault(column, "expected \\\\ for a backslash in the text");
        // Capitals are refused with a hint, because text holds only keys typed without Shift.
        if (c >= 'A' && c <= 'Z')
            cursor.Fault(column, std::string("expected text without capitals: write Shift+") + c +
                                     " for \"" + c + "\"");
        const auto code = KeyTyping(c);
        if (!code)
            cursor.Fault(column, std::string("expected a character typed without Shift, found \"") +
                                     c + "\"");
        AppendTap(bytes, *code);
        ++count;
    }
    // "" is refused, since the empty sequence is written "nothing".
    if (count == 0)
        cursor.Fault(start, "expected text inside the quotes");
}

// SEQ: "nothing", or items joined with commas.
std::vector<std::uint8_t> ReadSequence(LineCursor& cursor, const std::string& after) {
    std::vector<std::uint8_t> bytes;
    // "nothing" counts only as the whole sequence; as an item after a comma it is read as a key
    // name and refused.
    if (cursor.TakeWord("nothing"))
        return bytes;
    do {
        if (cursor.Next() == '"') {
            ReadText(cursor, bytes);
        } else if (cursor.TakeWord("byte")) {
            // The byte goes in unchanged, which is how a Byte event, a prefix standing alone,
            // prints back.
            bytes.push_back(static_cast<std::uint8_t>(cursor.Number(255, "a byte such as 0xF0")));
        } else {
            const int column = cursor.Column();
            std::vector<std::uint16_t> keys{
                ExpectKey(cursor, "a key name, text in quotes, \"byte\" or \"nothing\"")};
            while (cursor.TakeChar('+'))
                keys.push_back(ExpectKey(cursor, kKeyWhat));
            // Every key before the last must be a modifier, each one once: "Ctrl+Shift+A" appends
            // Ctrl down, Shift down, the A tap, Shift up, Ctrl up, the shape ChordAt finds.
            if (keys.size() > 1) {
                for (std::size_t k = 0; k + 1 < keys.size(); ++k)
                    if (!IsModifier(keys[k]) ||
                        std::find(keys.begin(), keys.begin() + k, keys[k]) != keys.begin() + k)
                        cursor.Fault(column, "expected a chord of different modifiers (Ctrl, "
                                             "Shift, Alt, Gui) before the last key");
                for (std::size_t k = 0; k + 1 < keys.size(); ++k)
                    AppendEvent(bytes, {ScanEvent::Down, keys[k]});
                AppendTap(bytes, keys.back());
                // `k-- > 0` runs k from keys.size() - 2 down to 0, so the modifiers are released
                // in reverse order.
                for (std::size_t k = keys.size() - 1; k-- > 0;)
                    AppendEvent(bytes, {ScanEvent::Up, keys[k]});
            } else if (cursor.TakeWord("down")) {
                AppendEvent(bytes, {ScanEvent::Down, keys[0]});
            } else if (cursor.TakeWord("up")) {
                AppendEvent(bytes, {ScanEvent::Up, keys[0]});
            } else {
                AppendTap(bytes, keys[0]);
            }
        }
    } while (cursor.TakeChar(','));
    // After the press sequence only ';' may follow; after the release sequence `after` is empty,
    // and ReadAction's ExpectEnd checks the rest.
    if (!after.empty() && cursor.Next() != ';')
        cursor.Expected("\",\" or " + after);
    return bytes;
}

void ReadAction(LineCursor& cursor, KeyRecord& record) {
    // Names what could have gone on when stray text follows the action.
    std::string ending = "the end of the line";
    if (cursor.TakeWord("no")) {
        cursor.ExpectWord("macro");
        record.HasMacro = false;
    } else if (cursor.TakeWord("press")) {
        record.Press = ReadSequence(cursor, "\"; release\"");
        cursor.ExpectChar(';', "\";\"");
        cursor.ExpectWord("release");
        record.Release = ReadSequence(cursor, "");
        ending = "\",\" or the end of the line";
    } else {
        const int column = cursor.Column();
        // A hold: each key is pressed in the order given and released in reverse, the shape
        // HeldKeys finds, so ActionText writes it back as the same "+" list.
        std::vector<std::uint16_t> held{ExpectKey(cursor, "a key name, \"press\" or \"no macro\"")};
        while (cursor.TakeChar('+'))
            held.push_back(ExpectKey(cursor, kKeyWhat));
        for (std::size_t k = 0; k < held.size(); ++k) {
            if (std::find(held.begin(), held.begin() + k, held[k]) != held.begin() + k)
                cursor.Fault(column, "expected each key once in " + ComboName(held[k]) + "+...");
            AppendEvent(record.Press, {ScanEvent::Down, held[k]});
        }
        for (std::size_t k = held.size(); k-- > 0;)
            AppendEvent(record.Release, {ScanEvent::Up, held[k]});
        ending = "\"+\" or the end of the line";
    }
    cursor.ExpectEnd(ending);
}

struct ReadKey {
    KeyRecord Record;
    std::optional<std::uint8_t> FlagK; // given on the line; else derived once all lines are read
};

ReadKey ReadKeyLine(LineCursor& cursor, int selected) {
    ReadKey read;
    // The line reads "key N (column C, row R), layer L, flags F, end E: ACTION", where the
    // parenthesis, the flags and the end are optional.
    const unsigned key = cursor.Number(255, "a key index 0 to 255");
    read.Record.Key = static_cast<std::uint8_t>(key);
    if (cursor.Next() == '(') {
        const int column = cursor.Column();
        cursor.TakeChar('(');
        cursor.ExpectWord("column");
        const unsigned col = cursor.Number(255, "a column number");
        cursor.ExpectChar(',', "\",\"");
        cursor.ExpectWord("row");
        const unsigned row = cursor.Number(255, "a row number");
        cursor.ExpectChar(')', "\")\"");
        // The key must be column * 8 + row with a row of 0 to 7: key 13 is (column 1, row 5), as
        // KeyHead writes it.
        if (col * 8 + row != key || row > 7)
            cursor.Fault(column, "expected (column " + std::to_string(key / 8) + ", row " +
                                     std::to_string(key % 8) + ") for key " + std::to_string(key) +
                                     ", found (column " + std::to_string(col) + ", row " +
                                     std::to_string(row) + ")");
    }
    cursor.ExpectChar(',', "\", layer\"");
    cursor.ExpectWord("layer");
    const int column = cursor.Column();
    const std::string_view layerWord = cursor.PeekWord();
    // The raw word is compared, so only "1" or "2" passes, not "01" or "0x1".
    if (layerWord != "1" && layerWord != "2")
        cursor.Expected("layer 1 or 2");
    cursor.Word();
    read.Record.Layer = layerWord[0] - '0';
    // The layer must be the one of the last "select layer", so the entries keep the order that the
    // SetLayer lines give in the data file.
    if (read.Record.Layer != selected)
        cursor.Fault(column, "key " + std::to_string(key) + " is on layer " +
                                 std::string(layerWord) + " but layer " + std::to_string(selected) +
                                 " is selected here: a line \"select "
                                 "layer " +
                                 std::string(layerWord) + "\" is missing before it");
    bool endGiven = false;
    // Flags and end may each come once, in either order; a repeat falls through to Expected.
    while (cursor.TakeChar(',')) {
        if (!read.FlagK && cursor.TakeWord("flags")) {
            read.FlagK = static_cast<std::uint8_t>(cursor.Number(255, "flags such as 0x08"));
        } else if (!endGiven && cursor.TakeWord("end")) {
            read.Record.End = static_cast<std::uint8_t>(cursor.Number(255, "an end byte"));
            endGiven = true;
        } else {
            cursor.Expected("\"flags\" or \"end\"");
        }
    }
    cursor.ExpectChar(':', "\":\"");
    ReadAction(cursor, read.Record);
    if (!read.Record.HasMacro && endGiven)
        cursor.Fault(0, "key " + std::to_string(key) + " has no macro, so no end byte");
    return read;
}

} // namespace

std::string KeyHead(std::uint8_t key, int layer) {
    // Key 13 on layer 2 gives "key 13 (column 1, row 5), layer 2".
    return "key " + std::to_string(key) + " (column " + std::to_string(key / 8) + ", row " +
           std::to_string(key % 8) + "), layer " + std::to_string(layer);
}

// ---- public ---------------------------------------------------------------------------------

KeypadListing ParseDataFile(std::string_view text) {
    const std::vector<std::string_view> lines = DataFileLines(text);
    // This is checked before anything else, so a stray carriage return is named at its line rather
    // than as a wrong header or value.
    if (const std::size_t stray = StrayCarriageReturnLine(text); stray != 0)
        FileFault(stray, kStrayCarriageReturn);
    // The header is split by the same line rule as the text, so its line breaks compare alike
    // whatever their form.
    const std::vector<std::string_view> header = DataFileLines(kDataFileHeader);
    // A comment line (";" first, as Padlink's replay reads it) says nothing to the listing,
    // wherever it stands; the mark of a key that a read could not read is no comment here.
    const auto comment = [](std::string_view line) {
        // The mark of an unread key also begins with ';'; it is kept out of the comments so that
        // such a line reaches its own fault below.
        return line.starts_with(';') && !line.starts_with(kUnreadKeyMark);
    };
    std::size_t i = 0;
    // The header lines must come in order, with only comments between them; `i` ends at the first
    // line after the header.
    for (std::size_t h = 0; h < header.size(); ++h, ++i) {
        while (i < lines.size() && comment(lines[i]))
            ++i;
        if (i >= lines.size() || lines[i] != header[h])
            FileFault(i + 1, "expected the header line \"" + std::string(header[h]) + "\"");
    }
    KeypadListing listing;
    bool general = false;
    int layer = 1;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t number = i + 1;
        if (comment(line))
            continue;
        const CommandLine split = SplitCommand(line, ValueForm::Exact);
        const std::string_view keyword = split.Command;
        if (keyword == "SetGen") {
            // Exactly one SetGen is allowed, and it must come before any SetLayer or SetKey.
            if (general)
                FileFault(number, "a second SetGen line");
            const auto v = RecordValues(split, number);
            if (v.size() != 7)
                FileFault(number, "SetGen has " + std::to_string(v.size()) + " values, not 7");
            // The seven values go in the order in which FormatDataFile writes the fields.
            listing.General = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
            general = true;
            continue;
        }
        if (!general && (keyword == "SetLayer" || keyword == "SetKey"))
            FileFault(number, "a record line before the SetGen line");
        if (keyword == "SetLayer") {
            const auto v = RecordValues(split, number);
            if (v.size() != 1 || (v[0] != 1 && v[0] != 2))
                FileFault(number, "SetLayer needs 01 or 02");
            // The layer holds for the SetKey lines after it, and the select stays as an entry so
            // that FormatDataFile writes it back.
            layer = v[0];
            listing.Entries.emplace_back(LayerSelect{layer});
        } else if (keyword == "SetKey") {
            listing.Entries.emplace_back(KeyFromValues(RecordValues(split, number), layer, number));
        } else if (line.starts_with(kUnreadKeyMark)) {
            FileFault(number, "a key could not be read (\";Error reading key\")");
        } else if (Printable(line) && line.size() <= 60) {
            FileFault(number, "unknown line \"" + std::string(line) + "\"");
        } else {
            FileFault(number, "not a line of keypad data");
        }
    }
    if (!general)
        FileFault(lines.size() + 1, "expected a SetGen line with 7 values");
    return listing;
}

std::string FormatDataFile(const KeypadListing& listing) {
    // Every record line is written after CR LF, with no line break after the last, which
    // DataFileLines reads back as the same lines.
    std::string text = kDataFileHeader;
    const GeneralRecord& g = listing.General;
    text += "\r\nSetGen";
    for (const std::uint8_t v : {g.FlagG, g.Delay, g.Model, g.DownId, g.RevH, g.RevL, g.End})
        text += ByteText(v);
    for (const auto& entry : listing.Entries) {
        if (const auto* select = std::get_if<LayerSelect>(&entry)) {
            text += "\r\nSetLayer" + ByteText(static_cast<std::uint8_t>(select->Layer));
            continue;
        }
        const auto& key = std::get<KeyRecord>(entry);
        text += "\r\nSetKey" + ByteText(key.Key) + ByteText(key.FlagK);
        if (!key.HasMacro) {
            text += ByteText(kNoMacro);
            continue;
        }
        const std::size_t press = key.Press.size();
        // The press count goes out as two bytes: 300 press bytes give " 01 2c". The release count
        // has one byte, which is why ParseNotation refuses a release of more than 255 bytes.
        text += ByteText(static_cast<std::uint8_t>(press >> 8)) +
                ByteText(static_cast<std::uint8_t>(press & 0xFF)) +
                ByteText(static_cast<std::uint8_t>(key.Release.size()));
        for (const std::uint8_t b : key.Press)
            text += ByteText(b);
        for (const std::uint8_t b : key.Release)
            text += ByteText(b);
        text += ByteText(key.End);
    }
    return text;
}

std::uint8_t DerivedFlagK(const KeypadListing& listing, const KeyRecord& record) {
    // Only a layer-1 record whose key also has a layer-2 record anywhere in the listing gets
    // kKeyHasLayer2; every other record gets 0.
    if (record.Layer != 1)
        return 0;
    for (const auto& entry : listing.Entries)
        if (const auto* other = std::get_if<KeyRecord>(&entry))
            if (other->Layer == 2 && other->Key == record.Key)
                return kKeyHasLayer2;
    return 0;
}

std::string ActionText(const KeyRecord& record) {
    if (!record.HasMacro)
        return "no macro";
    const std::vector<std::uint16_t> held = HeldKeys(record);
    // A hold of one key prints as that key's name, and of several as the keys joined with "+", for
    // example "Ctrl+A"; ReadAction reads both back as holds.
    if (held.size() == 1)
        return SingleName(held[0]);
    if (!held.empty()) {
        std::string text;
        for (const std::uint16_t code : held)
            text += (text.empty() ? "" : "+") + ComboName(code);
        return text;
    }
    // Any macro that is not a hold is written in full as its press and release sequences.
    return "press " + SequenceText(record.Press) + "; release " + SequenceText(record.Release);
}

std::string FormatNotation(const KeypadListing& listing) {
    const GeneralRecord& g = listing.General;
    std::string text = "model " + ModelText(g.Model) + "\n";
    text += "revision " + RevisionText(g.RevH, g.RevL) + "\n";
    text += "device id " + Hex2(g.DownId) + "\n";
    text += "delay " + std::to_string(g.Delay) + "\n";
    text += "protection " + ProtectionText(g.FlagG) + "\n";
    // The flags line is written only when FlagG has bits besides the protection bits.
    if ((g.FlagG & ~kProtectBits) != 0)
        text += "flags " + Hex2(g.FlagG & ~kProtectBits & 0xFF) + "\n";
    // The general end is written only when it differs from kGenRecordMark.
    if (g.End != kGenRecordMark)
        text += "general end " + Hex2(g.End) + "\n";
    for (const auto& entry : listing.Entries) {
        if (const auto* select = std::get_if<LayerSelect>(&entry)) {
            text += "select layer " + std::to_string(select->Layer) + "\n";
            continue;
        }
        const auto& key = std::get<KeyRecord>(entry);
        text += KeyHead(key.Key, key.Layer);
        // Flags are omitted when they equal the derived value, which ParseNotation derives again
        // when a line gives none, so the value comes back the same.
        if (key.FlagK != DerivedFlagK(listing, key))
            text += ", flags " + Hex2(key.FlagK);
        // An end byte is shown only for a key with a macro whose End is not kCmdEnd.
        if (key.HasMacro && key.End != kCmdEnd)
            text += ", end " + Hex2(key.End);
        text += ": " + ActionText(key) + "\n";
    }
    return text;
}

KeypadListing ParseNotation(std::string_view text, std::optional<std::uint8_t> model) {
    KeypadListing listing;
    // Beside each entry: the line it came from and the FlagK that line gave.
    std::vector<int> entryLines;
    // Parallel to listing.Entries: nothing for a select, or for a key line without flags.
    std::vector<std::optional<std::uint8_t>> entryFlags;
    // Keyed by the lower-cased first word, so each general line may come once and a repeat names
    // the line of the first.
    std::map<std::string, int> given; // general line -> the line that gave it
    std::optional<std::uint8_t> textModel;
    int modelLine = 0;
    std::optional<std::uint8_t> protection, flags;
    int selected = 1;
    const std::vector<std::string_view> lines = DataFileLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineCursor cursor(lines[i], static_cast<int>(i + 1));
        // Blank lines and lines whose first character after blanks is '#' are skipped.
        if (cursor.AtEnd() || cursor.Next() == '#')
            continue;
        const int start = cursor.Column();
        std::string word(cursor.PeekWord());
        // Lower-cased so that keywords match in any case and the keys of `given` are all lower
        // case.
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (word == "key") {
            cursor.Word();
            ReadKey read = ReadKeyLine(cursor, selected);
            listing.Entries.emplace_back(std::move(read.Record));
            entryLines.push_back(cursor.Line());
            entryFlags.push_back(read.FlagK);
            continue;
        }
        if (word == "select") {
            cursor.Word();
            cursor.ExpectWord("layer");
            const std::string_view layer = cursor.PeekWord();
            if (layer != "1" && layer != "2")
                cursor.Expected("layer 1 or 2");
            cursor.Word();
            cursor.ExpectEnd();
            selected = layer[0] - '0';
            listing.Entries.emplace_back(LayerSelect{selected});
            entryLines.push_back(cursor.Line());
            entryFlags.emplace_back();
            continue;
        }
        const bool known = word == "model" || word == "revision" || word == "device" ||
                           word == "delay" || word == "protection" || word == "flags" ||
                           word == "general";
        if (!known)
            cursor.Expected("\"key\", \"select layer\" or a general line (model, revision, "
                            "device id, delay, protection, flags, general end)");
        if (const auto first = given.find(word); first != given.end())
            cursor.Fault(start, word + " is given twice (first on line " +
                                    std::to_string(first->second) + ")");
        given[word] = cursor.Line();
        cursor.Word();
        GeneralRecord& g = listing.General;
        if (word == "model") {
            textModel = static_cast<std::uint8_t>(cursor.Number(255, "a model code 0 to 255"));
            modelLine = cursor.Line();
            const std::string_view name = ModelName(*textModel);
            // The name in parentheses is optional and is checked only when ModelName knows one;
            // for a code without a name, a parenthesis fails at ExpectEnd.
            if (!name.empty() && cursor.Next() == '(') {
                const int column = cursor.Column();
                // column - 1 is the byte index of the '('.
                const std::string_view rest = lines[i].substr(static_cast<std::size_t>(column - 1));
                const std::string wanted = "(" + std::string(name) + ")";
                if (!EqualIgnoringCase(rest.substr(0, wanted.size()), wanted))
                    cursor.Fault(column, "expected \"" + wanted + "\" for model " +
                                             std::to_string(*textModel) + ", found \"" +
                                             std::string(rest) + "\"");
                // Passes over exactly the characters just matched, case aside.
                for (std::size_t k = 0; k < wanted.size(); ++k)
                    cursor.TakeRaw();
            }
        } else if (word == "revision") {
            const int column = cursor.Column();
            // Token and not Word, since a word would stop at the revision's dot.
            const std::string_view token = cursor.Token();
            const auto revision = ParseRevision(token);
            if (!revision)
                cursor.Fault(column, "expected a revision such as 01.0A, found \"" +
                                         std::string(token) + "\"");
            g.RevH = revision->first;
            g.RevL = revision->second;
        } else if (word == "device") {
            cursor.ExpectWord("id");
            g.DownId = static_cast<std::uint8_t>(cursor.Number(255, "a device id 0 to 255"));
        } else if (word == "delay") {
            g.Delay = static_cast<std::uint8_t>(cursor.Number(255, "a delay 0 to 255"));
        } else if (word == "protection") {
            if (cursor.TakeWord("on")) {
                protection = kProtectBits;
            } else if (cursor.TakeWord("off")) {
                protection = 0;
            } else {
                const int column = cursor.Column();
                const auto value = ParseTypedNumber(cursor.PeekWord(), 255);
                // A number for protection may set no bits but the protection bits.
                if (!value || (*value & ~kProtectBits) != 0)
                    cursor.Fault(column,
                                 "expected \"on\", \"off\", 0x20 or 0x40, found " + cursor.Found());
                cursor.Word();
                protection = static_cast<std::uint8_t>(*value);
            }
        } else if (word == "flags") {
            const int column = cursor.Column();
            flags = static_cast<std::uint8_t>(cursor.Number(255, "flags such as 0x01"));
            // Flags may not set the protection bits; the two lines are joined into FlagG after all
            // lines are read.
            if ((*flags & kProtectBits) != 0)
                cursor.Fault(column, "expected flags without the protection bits 0x60 (give "
                                     "those on the protection line)");
        } else {
            cursor.ExpectWord("end");
            g.End = static_cast<std::uint8_t>(cursor.Number(255, "an end byte"));
        }
        cursor.ExpectEnd();
    }

    // Once every line is read, a model in the text and --model must agree when both are given.
    if (textModel && model && *textModel != *model)
        throw ListingError(modelLine, 0,
                           "the text gives model " + std::to_string(*textModel) +
                               ", --model gives " + std::to_string(*model));
    if (!textModel && !model)
        throw ListingError(0, 0, "no model: give a line \"model N\" or --model");
    listing.General.Model = textModel ? *textModel : *model;
    // A missing flags or protection line counts as 0.
    listing.General.FlagG = static_cast<std::uint8_t>(flags.value_or(0) | protection.value_or(0));

    const auto limit = KeyLimitForModel(listing.General.Model);
    // This pass follows the reading of every line, because a layer-2 record later in the text
    // changes the DerivedFlagK of an earlier layer-1 key.
    for (std::size_t e = 0; e < listing.Entries.size(); ++e) {
        auto* record = std::get_if<KeyRecord>(&listing.Entries[e]);
        if (!record)
            continue;
        const int line = entryLines[e];
        const std::string name = "key " + std::to_string(record->Key);
        // No bound is checked when KeyLimitForModel gives none.
        if (limit && record->Key >= *limit)
            throw ListingError(line, 0,
                               name + " is beyond the keys of model " +
                                   std::to_string(listing.General.Model) + ", 0 to " +
                                   std::to_string(*limit - 1));
        const std::size_t bytes = record->Press.size() + record->Release.size();
        // kMaxMacroBytes bounds press and release together; the release alone is bounded by 255
        // below because its count is one byte in SetKey.
        if (bytes > static_cast<std::size_t>(kMaxMacroBytes))
            throw ListingError(line, 0,
                               name + " has " + std::to_string(bytes) +
                                   " macro bytes; a key holds at most " +
                                   std::to_string(kMaxMacroBytes));
        if (record->Release.size() > 255)
            throw ListingError(line, 0,
                               name + " has " + std::to_string(record->Release.size()) +
                                   " bytes on release; a key holds at most 255 there");
        // Flags given on the key's line win over the derived value.
        record->FlagK = entryFlags[e] ? *entryFlags[e] : DerivedFlagK(listing, *record);
    }
    return listing;
}

std::vector<std::string> ListingDifferences(const KeypadListing& file, const KeypadListing& keypad,
                                            std::string_view fileSide,
                                            std::string_view keypadSide) {
    std::vector<std::string> out;
    // With sides "the file" and "the keypad", a difference reads "delay: the file has 10, the
    // keypad has 20".
    const std::string has = ": " + std::string(fileSide) + " has ";
    const std::string otherHas = ", " + std::string(keypadSide) + " has ";
    const auto differ = [&](const std::string& what, const std::string& a, const std::string& b) {
        if (a != b)
            out.push_back(what + has + a + otherHas + b);
    };
    const GeneralRecord& f = file.General;
    const GeneralRecord& k = keypad.General;
    differ("model", ModelText(f.Model), ModelText(k.Model));
    differ("revision", RevisionText(f.RevH, f.RevL), RevisionText(k.RevH, k.RevL));
    differ("device id", Hex2(f.DownId), Hex2(k.DownId));
    differ("delay", std::to_string(f.Delay), std::to_string(k.Delay));
    differ("protection", ProtectionText(f.FlagG), ProtectionText(k.FlagG));
    // Only the bits besides protection are compared here; the protection line above covers the
    // rest.
    differ("flags", Hex2(f.FlagG & ~kProtectBits & 0xFF), Hex2(k.FlagG & ~kProtectBits & 0xFF));
    differ("general end", Hex2(f.End), Hex2(k.End));

    // Records by key and layer; a key read twice on one layer pairs its occurrences in order.
    using Slot = std::pair<std::pair<int, int>, int>;
    // A slot is ((key, layer), occurrence); the map's order sorts the output by key, then layer,
    // then occurrence.
    std::map<Slot, std::pair<const KeyRecord*, const KeyRecord*>> slots;
    const auto collect = [&slots](const KeypadListing& listing, bool fromFile) {
        std::map<std::pair<int, int>, int> seen;
        for (const auto& entry : listing.Entries)
            if (const auto* record = std::get_if<KeyRecord>(&entry)) {
                const std::pair<int, int> at{record->Key, record->Layer};
                // `seen` counts per listing, so the second record of key 5 on layer 1 in the file
                // pairs with the second one from the keypad; a record on one side only leaves the
                // other pointer null.
                auto& slot = slots[{at, seen[at]++}];
                (fromFile ? slot.first : slot.second) = record;
            }
    };
    collect(file, true);
    collect(keypad, false);
    for (const auto& [slot, pair] : slots) {
        const auto [a, b] = pair;
        // A pair whose records compare equal gives no line.
        if (a && b && *a == *b)
            continue;
        // Flags and end are added only where they differ from the other side, since ActionText
        // shows neither.
        const auto describe = [](const KeyRecord* r, const KeyRecord* other) {
            if (!r)
                return std::string("no record");
            std::string text = ActionText(*r);
            if (other && other->FlagK != r->FlagK)
                text += " with flags " + Hex2(r->FlagK);
            if (other && r->HasMacro && other->HasMacro && other->End != r->End)
                text += " with end " + Hex2(r->End);
            return text;
        };
        out.push_back(KeyHead(static_cast<std::uint8_t>(slot.first.first), slot.first.second) +
                      has + describe(a, b) + otherHas + describe(b, a));
    }
    return out;
}

} // namespace tastra::protocol
