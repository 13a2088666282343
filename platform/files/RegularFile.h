// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a whole file that the user or another program may have put anything in place of: only
// a regular file of a bounded size is read, and nothing put in its place (a FIFO, a device) can
// hold the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tastra::files {

// Refusals of ReadRegularFile beside the errno values, which are positive.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kTooLarge = -2;

struct FileContent {
    // 0, the errno of the step that failed (a folder gives EISDIR), or one of the refusals.
    int Error = 0;
    // Whether the file was opened and is a regular file: a failure after that is kTooLarge or a
    // failed read.
    bool Opened = false;
    // The whole file; empty after a failure.
    std::string Content;
};

// Reads the file at `path` whole. It is opened without blocking and read only when it is a
// regular file of at most `limit` bytes; one that grows past the limit while it is read is
// refused as well. A failure to close it counts as a failed read.
FileContent ReadRegularFile(const std::filesystem::path& path, std::int64_t limit);

} // namespace tastra::files
