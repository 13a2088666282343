// SPDX-License-Identifier: GPL-3.0-or-later
// The factory flavour of the link: the same operations without the protection step and without
// save, with the open dialog starting in the Macros folder. The played service gives the write's
// completion at a chosen moment; the factory write into a real keypad is in LinkCoreTest.
#include <FakeLinkEnvironment.h>
#include <LinkSeam.h>

#include <Protocol.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace tastra::link {
namespace {

using testing::BoundLink;
using testing::kReadData;
using testing::LinkSeam;
using testing::ReadWhole;
using testing::WriteWhole;

// Whatever the protect switch says, the factory flavour changes no protection bits.
TEST(FactoryLinkTest, WritesTheDataFileUnchanged) {
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protect" : "unprotect");
        BoundLink b(kFactoryFlavour);
        ASSERT_TRUE(b.Bound);
        const std::string data = "PS2\r\nSetGen 0a 05 04 00 01 0a b8";
        WriteWhole(b.File(protocol::kDataFile), data);
        std::string atRequest;
        b.Env.OnRequest = [&](WParam request) {
            ASSERT_EQ(request, protocol::kCopy);
            atRequest = ReadWhole(b.File(protocol::kDataFile));
            b.Env.ReplyAt(3000, 10, 0);
        };
        ASSERT_TRUE(b.Link.WriteKeypad(protect));
        EXPECT_EQ(atRequest, data);
        EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), data);
        EXPECT_TRUE(b.Env.Questions.empty());
        EXPECT_EQ(LinkSeam::ProgressTicks(b.Link), 30);
    }
}

TEST(FactoryLinkTest, MissingDataFileStopsTheWriteWithoutAQuestion) {
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protect" : "unprotect");
        BoundLink b(kFactoryFlavour);
        ASSERT_TRUE(b.Bound);
        EXPECT_FALSE(b.Link.WriteKeypad(protect));
        EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot save");
        EXPECT_TRUE(b.Env.Questions.empty());
        EXPECT_TRUE(b.Env.Requests.empty());
    }
}

// The factory windows offer no save; a caller that asks all the same is refused before the user
// is asked for a name, and no file is written.
TEST(FactoryLinkTest, SaveIsRefused) {
    BoundLink b(kFactoryFlavour);
    ASSERT_TRUE(b.Bound);
    WriteWhole(b.File(protocol::kDataFile), kReadData);
    LinkSeam::SetReady(b.Link, true);
    std::string fileName;
    EXPECT_FALSE(b.Link.MaySave()) << "the user is not asked for a name";
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("saved.TSP").string(), fileName));
    EXPECT_TRUE(fileName.empty());
    EXPECT_FALSE(std::filesystem::exists(b.File("saved.TSP")));
}

TEST(FactoryLinkTest, AFilePadlinkWouldStopPartWayIsRefused) {
    BoundLink b(kFactoryFlavour);
    ASSERT_TRUE(b.Bound);
    WriteWhole(b.File(protocol::kDataFile), kReadData + "\r\nT2500");
    EXPECT_FALSE(b.Link.WriteKeypad(true));
    EXPECT_EQ(b.Link.Status().LastFailure, "Line 8: \"T2500\" expects more than 2000 values");
    EXPECT_TRUE(b.Env.Requests.empty());
}

TEST(FactoryLinkTest, OpensAFileAndDecodesItsIdentity) {
    BoundLink b(kFactoryFlavour);
    WriteWhole(b.File("factory.TSP"), "PS2\r\nSetGen 00 05 04 00 01 0a b8");
    std::string fileName;
    ASSERT_TRUE(b.Link.OpenDataFile(b.File("factory.TSP").string(), fileName));
    EXPECT_STREQ(b.Link.Flavour().OpenStart, "./Macros/*.*") << "where the window's dialog starts";
    std::optional<tastra::protocol::KeypadIdentity> identity;
    EXPECT_TRUE(b.Link.DecodeIdentity(identity, fileName, false));
    EXPECT_EQ(tastra::protocol::IdentityText(identity), "58-keys, rev 01.0A");
}

TEST(FactoryLinkTest, OpeningAReadOnlyFileLeavesAWritableWorkingFile) {
    BoundLink b(kFactoryFlavour);
    const std::string data = "PS2\r\nSetGen 00 05 04 00 01 0a b8";
    WriteWhole(b.File("factory.TSP"), data);
    ::chmod(b.File("factory.TSP").c_str(), 0444);
    // A working file left read-only by an earlier run is replaced all the same.
    WriteWhole(b.File(protocol::kDataFile), "old");
    ::chmod(b.File(protocol::kDataFile).c_str(), 0444);
    std::string fileName;
    ASSERT_TRUE(b.Link.OpenDataFile(b.File("factory.TSP").string(), fileName));
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), data);
    struct stat st {};
    ASSERT_EQ(::stat(b.File(protocol::kDataFile).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

} // namespace
} // namespace tastra::link
