// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing files whole: the content, the permissions the new file gets, and what a failure
// leaves behind.
#include <AtomicFile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tastra::files;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tastra-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }

    fs::path File(const std::string& name) const { return folder / name; }

    static void Write(const fs::path& file, const std::string& text, mode_t mode = 0644) {
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
    }
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static mode_t Mode(const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder;
};

TEST_F(AtomicFile, ReplacesTheContentWithTheModeAskedFor) {
    const mode_t umask = ::umask(022);
    struct Case {
        const char* name;
        std::optional<mode_t> old; // nothing: no file before
        mode_t mode;
        ExistingMode existing;
        mode_t expect;
    };
    const Case cases[] = {
        {"new file, umask applies", {}, 0666, ExistingMode::Ignore, 0644},
        {"new file with Keep", {}, 0600, ExistingMode::Keep, 0600},
        {"old mode ignored", 0644, 0600, ExistingMode::Ignore, 0600},
        {"old mode kept", 0640, 0666, ExistingMode::Keep, 0640},
        {"read-only file kept read-only", 0444, 0666, ExistingMode::Keep, 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = File("data.txt");
        fs::remove(file);
        if (c.old)
            Write(file, "the old content, longer than the new", *c.old);
        EXPECT_EQ(WriteFileAtomically(file, "new\r\ncontent", c.mode, c.existing), 0);
        EXPECT_EQ(Read(file), "new\r\ncontent");
        EXPECT_EQ(Mode(file), c.expect);
        EXPECT_EQ(Names(), std::set<std::string>{"data.txt"}) << "nothing else is left";
    }
    ::umask(umask);
}

// In a folder everyone may write (sticky, as /tmp), another user can put a link to a file of
// theirs in the place of the file, or a file of theirs. The new file is this user's, with the
// mode given: it never takes the mode of what another user left there, nor of a link's target.
TEST_F(AtomicFile, OnlyARegularFileOfOursPassesItsModeOn) {
    constexpr uid_t kOther = 65534; // nobody
    const fs::path shared = File("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path file = shared / "m.TSP";
    const fs::path target = shared / "target";
    struct Case {
        const char* name;
        bool link;      // the file's name is a link to `target`
        bool theirs;    // what is there belongs to another user (needs root to set up)
        mode_t oldMode; // of the file, or of the link's target
    };
    const Case cases[] = {
        {"our own file keeps its mode", false, false, 0640},
        {"our own read-only file stays read-only", false, false, 0444},
        {"our own link to our own open file", true, false, 0666},
        {"another user's link to their open file", true, true, 0666},
        {"another user's link to their private file", true, true, 0600},
        {"another user's open file", false, true, 0666},
    };
    const mode_t umask = ::umask(022);
    for (const Case& c : cases) {
        if (c.theirs && ::geteuid() != 0)
            continue; // only the superuser can give files away
        for (ExistingMode existing : {ExistingMode::Keep, ExistingMode::KeepOwner}) {
            SCOPED_TRACE(std::string(c.name) +
                         (existing == ExistingMode::Keep ? ", Keep" : ", KeepOwner"));
            fs::remove(file);
            fs::remove(target);
            const fs::path old = c.link ? target : file;
            Write(old, "theirs", c.oldMode);
            if (c.link)
                fs::create_symlink(target, file);
            if (c.theirs) {
                ASSERT_EQ(::chown(old.c_str(), kOther, kOther), 0);
                ASSERT_EQ(::lchown(file.c_str(), kOther, kOther), 0);
            }

            EXPECT_EQ(WriteFileAtomically(file, "new", 0666, existing), 0);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
            EXPECT_EQ(st.st_uid, ::geteuid());
            // Our own regular file passes its mode on (KeepOwner: its owner's bits); anything
            // else leaves the new file the mode given, less the umask.
            const mode_t kept = existing == ExistingMode::Keep ? 07777 : 0700;
            EXPECT_EQ(st.st_mode & 07777, c.link || c.theirs ? 0644 : c.oldMode & kept);
            EXPECT_EQ(Read(file), "new");
            if (c.link) {
                EXPECT_EQ(Read(target), "theirs") << "the link's target is left alone";
                EXPECT_EQ(Mode(target), c.oldMode);
            }
        }
    }
    ::umask(umask);
}

TEST_F(AtomicFile, AFailureLeavesTheFileAsItWasAndNothingBehind) {
    // A folder in the file's place cannot be replaced by a file.
    fs::create_directory(File("taken"));
    Write(File("taken") / "inside", "kept");
    EXPECT_EQ(WriteFileAtomically(File("taken"), "new", 0644), EISDIR);
    EXPECT_EQ(Read(File("taken") / "inside"), "kept");
    EXPECT_EQ(Names(), std::set<std::string>{"taken"});

    EXPECT_EQ(WriteFileAtomically(File("missing") / "data.txt", "new", 0644), ENOENT);

    if (::geteuid() != 0) { // the superuser writes in any folder
        Write(File("data.txt"), "old");
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(WriteFileAtomically(File("data.txt"), "new", 0644), EACCES);
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(Read(File("data.txt")), "old");
        EXPECT_EQ(Names(), (std::set<std::string>{"data.txt", "taken"}));
    }
}

TEST_F(AtomicFile, AFixedTemporaryNameReplacesALeftoverAndIsGoneAfterwards) {
    Write(File("data.txt"), "old");
    Write(File("data.~TS"), "left over from an earlier failure");
    EXPECT_EQ(
        WriteFileAtomically(File("data.txt"), "new", 0644, ExistingMode::Keep, File("data.~TS")),
        0);
    EXPECT_EQ(Read(File("data.txt")), "new");
    EXPECT_EQ(Names(), std::set<std::string>{"data.txt"});

    // A temporary name that cannot be taken fails the write, and takes nothing away.
    fs::create_directory(File("data.~TS"));
    EXPECT_NE(
        WriteFileAtomically(File("data.txt"), "newer", 0644, ExistingMode::Keep, File("data.~TS")),
        0);
    EXPECT_EQ(Read(File("data.txt")), "new");
    EXPECT_TRUE(fs::is_directory(File("data.~TS")));
}

TEST_F(AtomicFile, TemporaryFilesAreHiddenBesideTheFileAndNeverShared) {
    std::string first;
    std::string second;
    const int a = CreateTempBeside(File("data.txt"), 0600, first);
    const int b = CreateTempBeside(File("data.txt"), 0600, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ::close(a);
    ::close(b);
    EXPECT_NE(first, second);
    for (const fs::path temp : {first, second}) {
        EXPECT_EQ(temp.parent_path(), folder);
        EXPECT_TRUE(temp.filename().string().starts_with(".data.txt.~")) << temp;
        EXPECT_EQ(Mode(temp), 0600u);
    }
}

} // namespace
