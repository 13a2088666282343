// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole: the new content goes to a temporary file in the same folder, reaches
// the disk, and is renamed over the file in one step, so that a reader (another program, or this
// one after a crash) finds the old file or the whole new one, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tastra::files {

// What a file that exists passes on to the one that replaces it. Only a regular file of this
// user's own passes anything on: a link (to whatever file) or another user's file in its place is
// replaced by a new file with the mode given.
enum class ExistingMode {
    Ignore,    // the new file gets the mode given
    Keep,      // the new file gets the permission bits of the old one, as they are when it goes
    KeepOwner, // the new file gets the owner's bits of the old one and none for anyone else
};

// Replaces `file` with `content`. A new file gets `mode` less the umask. `tempPath` names a
// temporary file of a fixed name in the file's folder, for a name that others know (one left over
// by an earlier failure is replaced); empty, a unique name is used. Returns 0, or the errno of
// the step that failed; then `file` is as it was and no temporary file is left.
int WriteFileAtomically(const std::filesystem::path& file, std::string_view content, mode_t mode,
                        ExistingMode existing = ExistingMode::Ignore,
                        const std::filesystem::path& tempPath = {});

// Creates a new file beside `file` under a name no other file has (hidden: "." + the file name +
// ".~" + a tag), open for writing, with `mode` less the umask. Returns its descriptor and sets
// `tempPath`, or returns -1 with errno set.
int CreateTempBeside(const std::filesystem::path& file, mode_t mode, std::string& tempPath);

// Writes all of `data`, going on after interruptions. False, with errno set, on failure.
bool WriteAll(int fd, std::string_view data);

} // namespace tastra::files
