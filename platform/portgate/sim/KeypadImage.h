// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated keypad's memory and hardware identity, and its image file (JSON) in the port
// folder. The image holds what the keypad's memory holds: macro bytes as the keypad received
// them (0xB0 where the host meant 0xF0), the make count as MakeH * 256 + MakeL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::portgate {

// Thrown for image files that are missing, unreadable or not a keypad image; the text names the
// file.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Faults a keypad can be given for tests and demonstrations. Byte counts run from the opening of
// the port.
enum class FaultKind {
    kAbsent,      // plugged in but dead: sends vanish, nothing answers
    kOpenFails,   // the driver refuses to open while this keypad is plugged in
    kUnplugAfter, // arg N: the keypad is pulled out after sending N bytes
    kDeadKey,     // arg K: key K never answers a read or a load
    kCorrupt,     // arg N: the N-th byte the keypad sends has bit 0 flipped
    kSlow,        // arg MS: every answer starts MS milliseconds late
    kFetchFails,  // arg N (default 1): the N-th fetch and every later one fails
    kNoise,       // arg N: a stray 0x00 follows every N-th byte the keypad sends
    kTrailing,    // arg K: each record of key K is followed, a moment later, by its last byte again
};

struct FaultInfo {
    FaultKind kind;
    const char* name;    // as written in the image and on the command line
    const char* argName; // nullptr: takes no argument
    std::optional<int> defaultArg;
};

// Every fault kind, in the order above.
const std::vector<FaultInfo>& FaultTable();
std::optional<FaultKind> FaultFromName(std::string_view name);
const FaultInfo& InfoOf(FaultKind kind);

struct KeyRecord {
    std::uint8_t flags = 0;
    bool hasMacro = false;           // false: the record is index, flags, 0xB9
    std::uint16_t makeCount = 0;     // MakeH * 256 + MakeL
    std::uint8_t breakCount = 0;     // Break
    std::vector<std::uint8_t> macro; // makeCount + breakCount bytes, as stored

    bool operator==(const KeyRecord&) const = default;
};

struct KeypadImage {
    // Hardware: never changed by what the keypad receives.
    std::uint8_t model = 4;
    std::uint8_t revH = 0x01;
    std::uint8_t revL = 0x0A;
    // Programming.
    std::uint8_t flags = 0; // FlagG
    std::uint8_t delay = 0;
    std::uint8_t downId = 0;
    std::map<std::uint8_t, KeyRecord> layers[2]; // key index -> record, layer 1 and layer 2
    std::map<FaultKind, int> faults;

    std::optional<int> Fault(FaultKind kind) const;
    bool operator==(const KeypadImage&) const = default;
};

// Key indices a keypad accepts: those below its key limit, or the full 16 x 8 matrix for an
// unknown model.
int AcceptedKeys(std::uint8_t model);

std::string ImageToJson(const KeypadImage& image);
// Throws ImageError naming `source` when the text is not a consistent keypad image.
KeypadImage ImageFromJson(std::string_view text, const std::string& source);

// Throws ImageError naming the file when it is missing, empty, truncated or not an image.
KeypadImage LoadImage(const std::filesystem::path& file);
// Replaces the image file whole, so that readers see the old image or the new one, never a part.
// Throws ImageError naming the file on failure.
void SaveImage(const std::filesystem::path& file, const KeypadImage& image);

// Replaces a file of the port folder whole, readable by its owner alone. Throws ImageError naming
// the file on failure.
void SavePortFile(const std::filesystem::path& file, std::string_view text);

} // namespace tastra::portgate
