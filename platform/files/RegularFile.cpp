// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegularFile.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tastra::files {

FileContent ReadRegularFile(const std::filesystem::path& path, std::int64_t limit) {
    FileContent file;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and the type check
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.Error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        file.Error = errno;
    else if (S_ISDIR(st.st_mode))
        file.Error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        file.Error = kNotRegularFile;
    // Opened stays true when the size check or a read fails afterwards.
    file.Opened = file.Error == 0;
    // With limit 100 and a 150-byte file, kTooLarge is set here and the loop never reads.
    if (file.Opened && st.st_size > limit)
        file.Error = kTooLarge;
    // The size is held to the limit while reading too: the file may grow after it was measured.
    std::array<char, 65536> buffer;
    while (file.Error == 0) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file.Error = errno;
        else if (n == 0)
            break;
        else if (static_cast<std::int64_t>(file.Content.size()) + n > limit)
            file.Error = kTooLarge;
        else
            file.Content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // A close failure is kept only when nothing failed before it.
    if (::close(fd) != 0 && file.Error == 0)
        file.Error = errno;
    // Clearing on any error means a caller never gets a partial file.
    if (file.Error != 0)
        file.Content.clear();
    return file;
}

} // namespace tastra::files
