// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tastra::files {

namespace {

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The permission bits of `file` when it is a regular file of this user's own. The name itself is
// looked at, never what a link there points to: in a folder others can write, someone may have
// put a link to a file of theirs (mode 0666) in the place of the file, and a new file that took
// that mode would be open to them.
std::optional<mode_t> OwnModeOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return st.st_mode & 07777;
}

int OpenFixedTemp(const std::filesystem::path& tempPath, mode_t mode) {
    ::unlink(tempPath.c_str());
    return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

} // namespace

int CreateTempBeside(const std::filesystem::path& file, mode_t mode, std::string& tempPath) {
    static std::atomic<unsigned> counter = 0;
    const std::string prefix = (FolderOf(file) / ("." + file.filename().string() + ".~")).string() +
                               std::to_string(::getpid()) + "-";
    // A name can only be taken by a file left behind by an earlier process with the same pid.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix + std::to_string(++counter);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int WriteFileAtomically(const std::filesystem::path& file, std::string_view content, mode_t mode,
                        ExistingMode existing, const std::filesystem::path& fixedTempPath) {
    std::string tempPath = fixedTempPath.string();
    const int fd =
        tempPath.empty() ? CreateTempBeside(file, mode, tempPath) : OpenFixedTemp(tempPath, mode);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, content) ? 0 : errno;
    const mode_t kept = existing == ExistingMode::KeepOwner ? 0700 : 07777;
    if (err == 0 && existing != ExistingMode::Ignore) {
        if (const auto old = OwnModeOf(file); old && ::fchmod(fd, *old & kept) != 0)
            err = errno;
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), file.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(tempPath.c_str());
    return err;
}

} // namespace tastra::files
