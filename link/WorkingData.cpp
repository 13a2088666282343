// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkingData.h"

#include "DataFiles.h"

#include <Protocol.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tastra::link {

namespace protocol = tastra::protocol;

// The text is the file's path and the number, separated by ", ".
std::string NotWritableText(const std::string& path, int err) {
    return "Error making file writeable, " + path + ", " + std::to_string(err);
}

// Negative values are refusals and are worded by RefusalText after a space. Positive values are
// errno values and follow a colon, so ENOENT on "a.TSP" gives "a.TSP: No such file or directory".
std::string FileErrorText(const std::string& path, int err) {
    return err < 0 ? path + " " + RefusalText(err) : path + ": " + std::strerror(err);
}

namespace {

// The error_code overload makes a failed status lookup read as "not there" instead of throwing. A
// symlink that points to a regular file is followed and counts as existing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::string WorkingData::DataFile() const {
    return File(protocol::kDataFile);
}

// When the file cannot be read, the fingerprint is cleared, so ReadOwn then compares nothing and
// accepts whatever content is there.
void WorkingData::Remember() {
    std::string content;
    if (ReadDataFile(DataFile(), content) == 0)
        fingerprint_ = ContentFingerprint(content);
    else
        fingerprint_.reset();
}

void WorkingData::Remember(std::string_view content) {
    fingerprint_ = ContentFingerprint(content);
}

// The content is compared only while a fingerprint is held. After Forget, or after a Remember that
// could not read the file, any readable content passes.
bool WorkingData::ReadOwn(std::string& content) {
    const std::string path = DataFile();
    if (const int err = ReadDataFile(path, content); err != 0) {
        NoteFailure("Cannot read the working data file " + FileErrorText(path, err));
        return false;
    }
    if (fingerprint_ && *fingerprint_ != ContentFingerprint(content)) {
        NoteFailure(kDataChangedText);
        return false;
    }
    return true;
}

// Only ENOSPC and EDQUOT add the folder's name; any other err returns the text unchanged.
std::string WorkingData::FullFolderNamed(std::string text, int err) const {
    if (err != ENOSPC && err != EDQUOT)
        return text;
    return text + ": the working folder " + folder_ + " is full (" + std::strerror(err) + ")";
}

bool WorkingData::Open(const std::string& path, bool writableCopy, std::string& fileName) {
    // If the working file cannot be made writable, the failure is only noted and the open goes on;
    // a later write failure is reported on its own.
    const std::string dataFile = DataFile();
    if (const int err = MakeWritable(dataFile); err != 0)
        NoteFailure(NotWritableText(dataFile, err));
    // A file whose line ends Padlink would replay otherwise than the comparison and the listing
    // read it would be written into the keypad as something else than it shows.
    std::string content;
    const int err = ReadDataFile(path, content);
    // The line-end check runs only on a successful read, so `fault` stays empty when err is set
    // and the read error is reported below. A faulty file is refused before the working copy is
    // touched.
    if (const std::string fault = err == 0 ? LineEndFault(content) : ""; !fault.empty()) {
        NoteFailure("Error opening file. " + path + ": " + fault);
        return false;
    }
    if (err != 0) {
        // A negative err is a refusal worded by RefusalText. A positive one is shown as the system
        // error code from SystemErrorFromErrno with its strerror text.
        NoteFailure(err < 0
                        ? "Error opening file. " + path + " " + RefusalText(err)
                        : "Error opening file. Code: " + std::to_string(SystemErrorFromErrno(err)) +
                              " (" + std::strerror(err) + ")");
        return false;
    }
    // The file was read; what fails now is its copy in the working folder, not the file.
    if (const int copyErr = WriteFileReplacing(dataFile, content); copyErr != 0) {
        NoteFailure(copyErr == ENOSPC || copyErr == EDQUOT
                        ? "The working folder " + folder_ +
                              " is full: the data file cannot be copied into it (" +
                              std::strerror(copyErr) + ")"
                        : "The data file cannot be copied into the working folder " + folder_ +
                              " (" + std::strerror(copyErr) + ")");
        return false;
    }
    // The factory floor writes the opened file into keypad after keypad; whatever the source
    // file's mode, the working copy must stay writable for the next open or read.
    if (writableCopy)
        (void)MakeWritable(dataFile);
    // The fingerprint is taken from the working file as written, so later ReadOwn and
    // KeepCompareCopy calls accept it as this link's own.
    Remember();
    // An example is "./a/../b.TSP" opened from /home/u, which is reported as "/home/u/b.TSP".
    fileName = std::filesystem::absolute(path).lexically_normal().string();
    return true;
}

bool WorkingData::Save(const std::string& path, std::string& fileName) {
    const std::string target = WithDataFileExtension(path);
    const std::string dataFile = DataFile();
    if (const int err = MakeWritable(dataFile); err != 0)
        NoteFailure(NotWritableText(dataFile, err));
    std::string content;
    // The data is read through ReadOwn, so a working file replaced by another program is refused
    // with kDataChangedText rather than saved.
    if (!ReadOwn(content))
        return false;
    if (const int err = WriteFileReplacing(target, content, FileUse::User); err != 0) {
        std::uint32_t code = SystemErrorFromErrno(err);
        std::error_code ec;
        const auto folder = std::filesystem::path(target).parent_path();
        // A bare file name has an empty parent and never takes this branch.
        if (err == ENOENT && !folder.empty() && !std::filesystem::is_directory(folder, ec))
            code = 3;
        NoteFailure("Error saving file. " + SaveErrorText(code));
        return false;
    }
    fileName = target;
    return true;
}

WorkingData::CopyResult WorkingData::KeepCompareCopy() {
    const std::string data = DataFile();
    const std::string copy = File(protocol::kCompareCopyFile);
    if (const int err = MakeWritable(copy); err != 0)
        NoteFailure(NotWritableText(copy, err));
    // The flag is cleared before anything can fail, so no early return leaves an older copy open
    // to RestoreFromCompareCopy.
    compareCopyKept_ = false;
    std::string content;
    int err = ReadDataFile(data, content);
    if (err == 0 && fingerprint_ && ContentFingerprint(content) != *fingerprint_) {
        // Kept and restored, another program's data would pass as this program's source.
        NoteFailure(kDataChangedText);
        return CopyResult::Replaced;
    }
    if (err == 0)
        err = WriteFileReplacing(copy, content);
    // Both a read error and a write error end up here for CopyError().
    copyError_ = err;
    if (err != 0)
        return CopyResult::Failed;
    compareCopyKept_ = true;
    return CopyResult::Kept;
}

bool WorkingData::CanCompare() {
    if (!FileExists(DataFile()) || !FileExists(File(protocol::kCompareCopyFile))) {
        NoteFailure("Data file has been deleted, cannot compare");
        return false;
    }
    return true;
}

// Only CannotOpen gives nothing; any result other than Match gives false.
std::optional<bool> WorkingData::CompareWithCopy() const {
    const CompareResult result = CompareDataFiles(File(protocol::kCompareCopyFile), DataFile());
    if (result == CompareResult::CannotOpen)
        return std::nullopt;
    return result == CompareResult::Match;
}

bool WorkingData::RestoreFromCompareCopy() {
    if (!compareCopyKept_)
        return false;
    if (CopyFileReplacing(File(protocol::kCompareCopyFile), DataFile()) != 0)
        return false;
    // The restored content becomes this link's own, so a later ReadOwn does not take the restore
    // for another program's change.
    Remember();
    return true;
}

bool WorkingData::SetProtectFlags(const std::string& fileName, bool protect) {
    int writableError = 0;
    const ProtectResult result = RewriteProtectFlags(fileName, protect, writableError);
    // A failure to make the file writable is noted even when the rewrite itself then succeeds.
    if (writableError != 0)
        NoteFailure(NotWritableText(fileName, writableError));
    return result == ProtectResult::Done;
}

bool WorkingData::Protect(bool protect) {
    if (!SetProtectFlags(DataFile(), protect))
        return false;
    // Rewriting the bits changes the content. Without a new fingerprint, the next ReadOwn would
    // refuse this link's own file as changed.
    Remember();
    return true;
}

std::optional<protocol::KeypadIdentity> WorkingData::DecodeIdentity(const std::string& fileName,
                                                                    bool fromCapture) {
    std::vector<std::uint8_t> values;
    // The tag read depends on `fromCapture`. IdentityFromValues gets whatever values were
    // collected and alone decides whether an identity results.
    ReadHexValues(fileName, fromCapture ? "GetGen" : "SetGen", values, 255);
    auto identity = IdentityFromValues(values, fromCapture);
    if (!identity)
        NoteFailure("Error Reading Data");
    return identity;
}

} // namespace tastra::link
