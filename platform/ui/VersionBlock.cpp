// SPDX-License-Identifier: GPL-3.0-or-later
#include "VersionBlock.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tastra::ui {

namespace {

// Reads four bytes at offset as a little-endian word whatever the host byte order: bytes 01 02 03
// 04 give 0x04030201. The caller keeps offset + 4 within bytes.
std::uint32_t WordAt(std::string_view bytes, std::size_t offset) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return word;
}

} // namespace

std::optional<FixedFileInfo> FindFixedFileInfo(std::string_view bytes) {
    // Built at run time: a constant pattern of signature and structure version would itself be
    // a block in the program's code.
    volatile std::uint32_t structVersion = kFixedInfoStructVersion;
    const std::uint32_t expectedVersion = structVersion;
    // Steps one byte at a time, so a block at any alignment is found, and stops once fewer than 52
    // bytes remain.
    for (std::size_t offset = 0; offset + sizeof(FixedFileInfo) <= bytes.size(); ++offset) {
        if (WordAt(bytes, offset) != kFixedInfoSignature ||
            WordAt(bytes, offset + 4) != expectedVersion)
            continue;
        FixedFileInfo info{};
        std::uint32_t words[13];
        // Each of the thirteen words is decoded on its own before being copied into the struct,
        // whose size the header asserts to be 52.
        for (std::size_t i = 0; i < 13; ++i)
            words[i] = WordAt(bytes, offset + 4 * i);
        std::memcpy(&info, words, sizeof info);
        return info;
    }
    return std::nullopt;
}

std::optional<FixedFileInfo> ReadVersionRecord(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return FindFixedFileInfo(bytes);
}

std::string ProductVersionText(const FixedFileInfo& info) {
    return std::to_string(info.ProductVersionMS >> 16) + "." +
           std::to_string(info.ProductVersionMS & 0xFFFF) + "." +
           std::to_string(info.ProductVersionLS >> 16) + "." +
           std::to_string(info.ProductVersionLS & 0xFFFF);
}

} // namespace tastra::ui
