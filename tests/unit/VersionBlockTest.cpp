// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the fixed file-information block in a program file's bytes.
#include <VersionBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace tastra::ui;

// Copies the struct's raw in-memory bytes, so each case can place a real block inside arbitrary
// file contents exactly as FindFixedFileInfo will scan them.
std::string Bytes(const FixedFileInfo& info) {
    std::string bytes(sizeof info, '\0');
    std::memcpy(bytes.data(), &info, sizeof info);
    return bytes;
}

// The search must accept a block at an odd offset, skip a bare signature with no valid block after
// it, return the first of two blocks, and find nothing in a block one byte short or in empty
// bytes.
TEST(VersionBlock, FoundAtAnyOffsetAfterWhatOnlyLooksLikeIt) {
    const std::string block = Bytes(MakeFixedFileInfo(2, 0, 1, 0));
    // Machine code that compares with the signature holds its four bytes, but no block follows.
    const std::string signatureOnly = std::string("\xBD\x04\xEF\xFE", 4) + "\x01\x02\x03\x04";
    struct Case {
        const char* name;
        std::string bytes;
        // nullptr means no block is expected.
        const char* version; // nullptr: no block
    };
    const Case cases[] = {
        {"block alone", block, "2.0.1.0"},
        {"odd offset", std::string(7, 'x') + block, "2.0.1.0"},
        {"signature alone first", signatureOnly + "yy" + block, "2.0.1.0"},
        {"first of two", Bytes(MakeFixedFileInfo(1, 0, 0, 0)) + block, "1.0.0.0"},
        {"cut short", block.substr(0, block.size() - 1), nullptr},
        {"signature alone", signatureOnly + std::string(60, '\0'), nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = FindFixedFileInfo(c.bytes);
        ASSERT_EQ(found.has_value(), c.version != nullptr);
        if (found) {
            EXPECT_EQ(ProductVersionText(*found), c.version);
        }
    }
}

// Each 32-bit word gives two fields, high half first: 0x0002000A gives 2 and 10, and 0xFFFF0003
// gives 65535 and 3.
TEST(VersionBlock, ProductVersionTakesHighAndLowHalvesOfBothWords) {
    FixedFileInfo info = MakeFixedFileInfo(0, 0, 0, 0);
    info.ProductVersionMS = 0x0002000A;
    info.ProductVersionLS = 0xFFFF0003;
    EXPECT_EQ(ProductVersionText(info), "2.10.65535.3");
}

// A file that cannot be read yields no record.
TEST(VersionBlock, MissingProgramFileHasNone) {
    EXPECT_FALSE(ReadVersionRecord("/nonexistent/Mirrorpad"));
}

} // namespace
