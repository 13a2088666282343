// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed file-information block that each program carries in its own file, and the search
// for it. The block is compiled into the program (see TASTRA_VERSION_BLOCK) and found again by
// scanning the program file, as the About box needs its product version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tastra::ui {

inline constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kFixedInfoStructVersion = 0x00010000;

// Thirteen little-endian 32-bit words, in the order the block has always had.
struct FixedFileInfo {
    std::uint32_t Signature;
    std::uint32_t StrucVersion;
    std::uint32_t FileVersionMS;
    std::uint32_t FileVersionLS;
    std::uint32_t ProductVersionMS;
    std::uint32_t ProductVersionLS;
    std::uint32_t FileFlagsMask;
    std::uint32_t FileFlags;
    std::uint32_t FileOS;
    std::uint32_t FileType;
    std::uint32_t FileSubtype;
    std::uint32_t FileDateMS;
    std::uint32_t FileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);

// A block for version a.b.c.d (file and product version alike), for a program's own file.
constexpr FixedFileInfo MakeFixedFileInfo(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                          std::uint16_t d) {
    const std::uint32_t ms = (std::uint32_t{a} << 16) | b;
    const std::uint32_t ls = (std::uint32_t{c} << 16) | d;
    return {
        kFixedInfoSignature, kFixedInfoStructVersion, ms, ls, ms, ls, 0x3F, 0, 0x4, 0x1, 0, 0, 0};
}

// The first block in `bytes`, searched from offset 0 one byte at a time. A block is the
// signature followed by the structure version 1.0: machine code that merely compares against
// the signature (as this search does) is not mistaken for a block.
std::optional<FixedFileInfo> FindFixedFileInfo(std::string_view bytes);
// The block of the program file `file`; nothing when the file cannot be read or has none.
std::optional<FixedFileInfo> ReadVersionRecord(const std::filesystem::path& file);

// The product version as four decimal numbers joined by ".".
std::string ProductVersionText(const FixedFileInfo& info);

} // namespace tastra::ui

// Places `info` in the program file, kept there although nothing refers to it.
#define TASTRA_VERSION_BLOCK(name, a, b, c, d)                                                     \
    extern "C" [[gnu::used]] const ::tastra::ui::FixedFileInfo name =                              \
        ::tastra::ui::MakeFixedFileInfo(a, b, c, d)
