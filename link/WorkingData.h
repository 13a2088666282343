// SPDX-License-Identifier: GPL-3.0-or-later
// The working data file and its comparison copy in the working folder, as one link keeps them:
// which content this link made (so that a file another program put there is noticed), a data
// file opened into it, the working data saved as a data file, the copy of the source set aside
// for a comparison, and the keyboard protection bits. It asks and shows nothing, and knows
// nothing of Padlink: what fails it notes through the sink it was given, and the link decides
// when it may run and what the user is shown.
#pragma once

#include <KeypadIdentity.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tastra::link {

inline constexpr const char* kDataChangedText =
    "The working data file was changed by another program; read or open the source again";

class WorkingData {
public:
    using FailureSink = std::function<void(std::string)>;
    explicit WorkingData(FailureSink noteFailure) : noteFailure_(std::move(noteFailure)) {}

    // The folder of the working files, with a trailing "/".
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    const std::string& Folder() const { return folder_; }
    std::string File(const char* name) const { return folder_ + name; }
    // The working data file.
    std::string DataFile() const;

    // --- What this link made ----------------------------------------------------------------
    // The working data file as it is now is this link's own.
    void Remember();
    void Remember(std::string_view content);
    // The working data file is nobody's until this link makes it again.
    void Forget() { fingerprint_.reset(); }
    // The working data file's content for a write, save or compare copy; false, with the reason
    // noted, when it cannot be read or another program replaced it.
    bool ReadOwn(std::string& content);

    // --- Data files -------------------------------------------------------------------------
    // Copies the data file `path` into the working data file, which is then this link's own;
    // `fileName` is then its full path. With `writableCopy` the copy is made writable whatever
    // the source file's mode.
    bool Open(const std::string& path, bool writableCopy, std::string& fileName);
    // Saves the working data file as `path` (".TSP" added when the file name has no extension),
    // which is then `fileName`; refused with kDataChangedText when another program replaced it.
    bool Save(const std::string& path, std::string& fileName);

    // --- The comparison copy ----------------------------------------------------------------
    enum class CopyResult {
        Kept,
        Replaced, // another program replaced the working data file (kDataChangedText noted)
        Failed,   // the copy could not be made; CopyError() says why
    };
    // Sets the working data file aside as the comparison copy. Until that succeeds, an older
    // copy is neither compared with nor restored.
    CopyResult KeepCompareCopy();
    bool CompareCopyKept() const { return compareCopyKept_; }
    // The system error number of the last copy that failed.
    int CopyError() const { return copyError_; }
    // Both files are there to be compared; the failure noted when one has gone.
    bool CanCompare();
    // Whether the working data file holds the comparison copy's programming; nothing when one
    // of them cannot be read.
    std::optional<bool> CompareWithCopy() const;
    // Puts the comparison copy back into the working data file; false, the file left alone,
    // when no copy was kept or the copy failed.
    bool RestoreFromCompareCopy();

    // --- Keyboard protection ----------------------------------------------------------------
    // Rewrites the protection bits of every "SetGen" line of `fileName`; the file is replaced
    // with one rename, so on failure it is left as it was.
    bool SetProtectFlags(const std::string& fileName, bool protect);
    // The same on the working data file, which stays this link's own data.
    bool Protect(bool protect);

    // --- Identity ---------------------------------------------------------------------------
    // The identity from a status file's "GetGen" line (fromCapture) or a data file's "SetGen"
    // line; nothing, with "Error Reading Data" noted, when the line gives none.
    std::optional<protocol::KeypadIdentity> DecodeIdentity(const std::string& fileName,
                                                           bool fromCapture);

    // `text`, and when a working file could not be written because the working folder is full
    // (`err`), that cause: a user who sees only the file's name looks in the wrong place.
    std::string FullFolderNamed(std::string text, int err) const;

private:
    void NoteFailure(std::string text) { noteFailure_(std::move(text)); }

    FailureSink noteFailure_;
    std::string folder_;
    std::optional<std::uint64_t> fingerprint_;
    bool compareCopyKept_ = false;
    int copyError_ = 0;
};

// What follows a working file's name in a failure: "Error making file writeable, PATH, ERR".
std::string NotWritableText(const std::string& path, int err);
// A failure of ReadDataFile or of a system call on `path`, for the error text.
std::string FileErrorText(const std::string& path, int err);

} // namespace tastra::link
