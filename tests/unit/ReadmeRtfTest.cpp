// SPDX-License-Identifier: GPL-3.0-or-later
// The instructions file is real RTF: a word processor opens it only when its groups are
// balanced, it starts with the RTF header and it holds nothing but 7-bit text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ReadmeRtf, IsOneBalancedRtfGroupOfPlainAscii) {
    std::ifstream in(README_RTF, std::ios::binary);
    ASSERT_TRUE(in) << README_RTF;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text.rfind("{\\rtf1\\ansi", 0), 0u);
    int depth = 0;
    std::size_t closedAt = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "byte " << i;
        if (c == '\\' && i + 1 < text.size() &&
            std::string("{}\\").find(text[i + 1]) != std::string::npos) {
            ++i; // an escaped brace or backslash
            continue;
        }
        if (c == '{')
            ++depth;
        if (c == '}' && --depth == 0 && closedAt == std::string::npos)
            closedAt = i;
        ASSERT_GE(depth, 0) << "byte " << i;
    }
    EXPECT_EQ(depth, 0);
    // Nothing but line breaks after the outer group.
    EXPECT_EQ(text.find_first_not_of("\r\n", closedAt + 1), std::string::npos);
    for (const char* topic : {"Read Source Tastra", "Open Source File", "Write Destination Tastra",
                              "Keyboard Protect", "Device Not Found", "Cannot identify Tastra",
                              "No Device Found", "Cannot overwrite existing macro"})
        EXPECT_NE(text.find(topic), std::string::npos) << topic;
}

} // namespace
