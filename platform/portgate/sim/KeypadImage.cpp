// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadImage.h"

#include <AtomicFile.h>
#include <ByteText.h>
#include <KeypadModels.h>
#include <KeypadProtocol.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tastra::portgate {

namespace {

using nlohmann::json;

// Written as "tastraKeypad" and compared on reading; an image with any other value is refused.
constexpr int kImageFormat = 1;

// Joins each byte's ShortForm with single blanks and none at either end. An empty macro gives an
// empty string.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t b : bytes)
        text += (text.empty() ? "" : " ") + protocol::ShortForm(b);
    return text;
}

// Any run of whitespace separates words, and empty text gives no bytes. The first word
// ParseHexByte rejects stops the read and is named in the error.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text, const std::string& source) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const auto value = protocol::ParseHexByte(word);
        if (!value)
            throw ImageError(source + ": macro byte \"" + word + "\" is not two hex digits");
        bytes.push_back(*value);
    }
    return bytes;
}

// A missing field returns `fallback` or throws. A non-integer JSON number, such as 1.5, is
// refused. The range is inclusive, and the value is read as long long so an oversized number is
// reported rather than wrapped.
int IntField(const json& object, const char* name, int low, int high, const std::string& source,
             std::optional<int> fallback = std::nullopt) {
    auto it = object.find(name);
    if (it == object.end()) {
        if (fallback)
            return *fallback;
        throw ImageError(source + ": \"" + name + "\" is missing");
    }
    if (!it->is_number_integer())
        throw ImageError(source + ": \"" + name + "\" is not a whole number");
    auto value = it->get<long long>();
    if (value < low || value > high)
        throw ImageError(source + ": \"" + name + "\" is out of range (" + std::to_string(value) +
                         ")");
    return static_cast<int>(value);
}

// Written in a fixed, readable order; read back in any order.
using ordered = nlohmann::ordered_json;

// A key without a macro is written as just its index and flags. ImageFromJson treats the presence
// of any macro field as a macro key, so these fields appear only together.
ordered KeyToJson(std::uint8_t index, const KeyRecord& key) {
    ordered k = {{"key", index}, {"flags", key.flags}};
    if (key.hasMacro) {
        k["make"] = key.makeCount;
        k["break"] = key.breakCount;
        k["macro"] = HexBytes(key.macro);
    }
    return k;
}

std::pair<std::uint8_t, KeyRecord> KeyFromJson(const json& k, std::uint8_t model,
                                               const std::string& source) {
    if (!k.is_object())
        throw ImageError(source + ": a key record is not an object");
    KeyRecord key;
    // The index must be below AcceptedKeys(model): for a model with no known limit, 0 to 127.
    auto index = static_cast<std::uint8_t>(IntField(k, "key", 0, AcceptedKeys(model) - 1, source));
    key.flags = static_cast<std::uint8_t>(IntField(k, "flags", 0, 255, source));
    // Any one of the three fields makes this a macro key, and then make, break and macro text are
    // all required.
    key.hasMacro = k.contains("make") || k.contains("break") || k.contains("macro");
    if (key.hasMacro) {
        // A load carries no more, and a MakeH of 0xB9 would read back as "no macro".
        key.makeCount =
            static_cast<std::uint16_t>(IntField(k, "make", 0, protocol::kMaxMakeCount, source));
        key.breakCount = static_cast<std::uint8_t>(IntField(k, "break", 0, 255, source));
        auto macro = k.find("macro");
        if (macro == k.end() || !macro->is_string())
            throw ImageError(source + ": key " + std::to_string(index) + " has no macro text");
        key.macro = ParseHexBytes(macro->get<std::string>(), source);
        // The macro must hold exactly make plus break bytes. For example, make 3 with break 2
        // needs five macro bytes.
        if (key.macro.size() != std::size_t{key.makeCount} + key.breakCount)
            throw ImageError(source + ": key " + std::to_string(index) + " has " +
                             std::to_string(key.macro.size()) + " macro bytes, its counts say " +
                             std::to_string(key.makeCount + key.breakCount));
    }
    return {index, std::move(key)};
}

} // namespace

// InfoOf indexes this table by a kind's numeric value, so the rows must stay in FaultKind order. A
// null argName marks a fault that is just on or off.
const std::vector<FaultInfo>& FaultTable() {
    static const std::vector<FaultInfo> table = {
        {FaultKind::kAbsent, "absent", nullptr, std::nullopt},
        {FaultKind::kOpenFails, "open-fails", nullptr, std::nullopt},
        {FaultKind::kUnplugAfter, "unplug-after", "N", std::nullopt},
        {FaultKind::kDeadKey, "dead-key", "KEY", std::nullopt},
        {FaultKind::kCorrupt, "corrupt", "N", std::nullopt},
        {FaultKind::kSlow, "slow", "MS", std::nullopt},
        {FaultKind::kFetchFails, "fetch-fails", "N", 1},
        {FaultKind::kNoise, "noise", "N", std::nullopt},
        {FaultKind::kTrailing, "trailing", "KEY", std::nullopt},
    };
    return table;
}

std::optional<FaultKind> FaultFromName(std::string_view name) {
    for (const auto& info : FaultTable())
        if (name == info.name)
            return info.kind;
    return std::nullopt;
}

// at throws std::out_of_range for a kind beyond the table.
const FaultInfo& InfoOf(FaultKind kind) {
    return FaultTable().at(static_cast<std::size_t>(kind));
}

// nullopt when the fault is not set; a set fault without an argument holds 0.
std::optional<int> KeypadImage::Fault(FaultKind kind) const {
    auto it = faults.find(kind);
    if (it == faults.end())
        return std::nullopt;
    return it->second;
}

// 128 keys when the model has no known limit.
int AcceptedKeys(std::uint8_t model) {
    return protocol::KeyLimitForModel(model).value_or(128);
}

// Fields are written in a fixed order through ordered_json. The layers are written as two lists in
// image.layers order, with keys in each layer's iteration order. A fault with an argument writes
// its number, any other writes true, and unset faults are left out. The output is indented by two
// and ends with a newline.
std::string ImageToJson(const KeypadImage& image) {
    ordered j;
    j["tastraKeypad"] = kImageFormat;
    j["model"] = image.model;
    j["revision"] = protocol::RevisionText(image.revH, image.revL);
    j["flags"] = image.flags;
    j["delay"] = image.delay;
    j["downId"] = image.downId;
    ordered layers = ordered::array();
    for (const auto& layer : image.layers) {
        ordered keys = ordered::array();
        for (const auto& [index, key] : layer)
            keys.push_back(KeyToJson(index, key));
        layers.push_back(std::move(keys));
    }
    j["layers"] = std::move(layers);
    ordered faults = ordered::object();
    for (const auto& [kind, arg] : image.faults) {
        const auto& info = InfoOf(kind);
        faults[info.name] = info.argName ? ordered(arg) : ordered(true);
    }
    j["faults"] = std::move(faults);
    return j.dump(2) + "\n";
}

KeypadImage ImageFromJson(std::string_view text, const std::string& source) {
    if (text.empty())
        throw ImageError(source + ": the file is empty");
    // Parses with exceptions turned off, so malformed or truncated text yields a discarded value
    // instead of throwing.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        throw ImageError(source + ": not a keypad image (not JSON, or cut short)");
    if (!j.is_object() || !j.contains("tastraKeypad"))
        throw ImageError(source + ": not a keypad image");
    // The wide range only lets the value be read as an int; format 1 is the only one accepted.
    if (IntField(j, "tastraKeypad", 0, 1 << 30, source) != kImageFormat)
        throw ImageError(source + ": keypad image of an unknown format version");

    KeypadImage image;
    image.model = static_cast<std::uint8_t>(IntField(j, "model", 0, 255, source));
    auto rev = j.find("revision");
    std::optional<std::pair<std::uint8_t, std::uint8_t>> parsedRev;
    // A missing revision, a non-string one and one ParseRevision rejects all give the same error.
    if (rev != j.end() && rev->is_string())
        parsedRev = protocol::ParseRevision(rev->get<std::string>());
    if (!parsedRev)
        throw ImageError(source + ": \"revision\" is not of the form HH.LL");
    image.revH = parsedRev->first;
    image.revL = parsedRev->second;
    image.flags = static_cast<std::uint8_t>(IntField(j, "flags", 0, 255, source));
    image.delay = static_cast<std::uint8_t>(IntField(j, "delay", 0, 255, source));
    image.downId = static_cast<std::uint8_t>(IntField(j, "downId", 0, 255, source));

    auto layers = j.find("layers");
    // Exactly two layers are required, even when one of them is empty.
    if (layers == j.end() || !layers->is_array() || layers->size() != 2)
        throw ImageError(source + ": \"layers\" must hold two lists of keys");
    for (int layer = 0; layer < 2; ++layer) {
        const json& keys = (*layers)[layer];
        if (!keys.is_array())
            throw ImageError(source + ": layer " + std::to_string(layer + 1) + " is not a list");
        for (const json& k : keys) {
            auto [index, key] = KeyFromJson(k, image.model, source);
            // The same index twice in one layer is refused; the same index in both layers is
            // allowed.
            if (!image.layers[layer].emplace(index, std::move(key)).second)
                throw ImageError(source + ": key " + std::to_string(index) + " appears twice");
        }
    }

    // The faults object is optional; without it the image has no faults.
    if (auto faults = j.find("faults"); faults != j.end()) {
        if (!faults->is_object())
            throw ImageError(source + ": \"faults\" is not an object");
        for (const auto& [name, arg] : faults->items()) {
            auto kind = FaultFromName(name);
            if (!kind)
                throw ImageError(source + ": unknown fault \"" + name + "\"");
            // A fault with an argument needs a whole number from 0 to 2^30. A flag fault needs a
            // boolean: true sets it with 0, and false leaves it unset.
            if (InfoOf(*kind).argName) {
                if (!arg.is_number_integer() || arg.get<long long>() < 0 ||
                    arg.get<long long>() > (1 << 30))
                    throw ImageError(source + ": fault \"" + name + "\" needs a count");
                image.faults[*kind] = arg.get<int>();
            } else if (!arg.is_boolean()) {
                throw ImageError(source + ": fault \"" + name + "\" is true or false");
            } else if (arg.get<bool>()) {
                image.faults[*kind] = 0;
            }
        }
    }
    return image;
}

// Reads the whole file in binary mode. When opening fails, the error carries strerror(errno).
KeypadImage LoadImage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ImageError(file.string() + ": cannot open the keypad image (" + std::strerror(errno) +
                         ")");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw ImageError(file.string() + ": cannot read the keypad image");
    return ImageFromJson(text.str(), file.string());
}

void SaveImage(const std::filesystem::path& file, const KeypadImage& image) {
    SavePortFile(file, ImageToJson(image));
}

// Writes through WriteFileAtomically with mode 0600. A nonzero result is treated as an errno value
// and reported with strerror.
void SavePortFile(const std::filesystem::path& file, std::string_view text) {
    if (const int err = files::WriteFileAtomically(file, text, 0600); err != 0)
        throw ImageError(file.string() + ": cannot write (" + std::strerror(err) + ")");
}

} // namespace tastra::portgate
