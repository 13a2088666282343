// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a whole regular file of bounded size, and what it says of everything else.
#include <RegularFile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tastra::files;

TEST(RegularFile, ReadsOnlyARegularFileWithinTheLimit) {
    // The temporary directory holds one entry per case: a FIFO, a symbolic link to /dev/null, a
    // folder, and files of 0, 4 and 5 bytes, checked against a limit of 4.
    char pattern[] = "/tmp/tastra-regular-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "device");
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "empty");
    std::ofstream(dir / "limit") << "1234";
    std::ofstream(dir / "over") << "12345";

    constexpr std::int64_t kLimit = 4;
    struct Case {
        const char* name;
        int error;
        bool opened;
        const char* content;
    };
    // Entries that are not regular files report not opened, with ENOENT, EISDIR or
    // kNotRegularFile; the link to a device counts among them. A file over the limit is opened but
    // keeps empty content with kTooLarge, while a file exactly at the limit is read whole.
    const Case cases[] = {
        {"missing", ENOENT, false, ""},
        {"folder", EISDIR, false, ""},
        {"fifo", kNotRegularFile, false, ""},
        {"device", kNotRegularFile, false, ""},
        {"over", kTooLarge, true, ""},
        {"limit", 0, true, "1234"},
        {"empty", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileContent file = ReadRegularFile(dir / c.name, kLimit);
        EXPECT_EQ(file.Error, c.error);
        EXPECT_EQ(file.Opened, c.opened);
        EXPECT_EQ(file.Content, c.content);
    }
    // This cleanup runs only when no ASSERT above has stopped the test.
    fs::remove_all(dir);
}

} // namespace
