// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFiles.h"

#include <AtomicFile.h>
#include <ByteText.h>
#include <DataFileLines.h>
#include <KeypadListing.h>
#include <KeypadModels.h>
#include <KeypadProtocol.h>
#include <Protocol.h>
#include <ScriptReplay.h>
#include <ScriptRules.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <span>

#include <sys/stat.h>
#include <unistd.h>

namespace tastra::link {

namespace {

// The protection rewrite copies in parts of 255 characters.
constexpr std::size_t kRewritePart = 255;

// A file of the user's that the link replaces keeps its permissions; a new one gets the usual
// permissions less the umask, as any program's saved file would.
constexpr mode_t kNewFileMode = 0666;
// A working file holds a keypad's whole programming: it is the user's alone, whatever mode an
// older copy had (its owner's read-only bit is kept).
constexpr mode_t kWorkingFileMode = 0600;

// A target that exists but may not be written keeps its protection against replacement.
int CheckReplaceable(const std::string& to) {
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;
    return 0;
}

} // namespace

int ReadDataFile(const std::string& path, std::string& content) {
    files::FileContent file = files::ReadRegularFile(path, protocol::kMaxScriptBytes);
    content = std::move(file.Content);
    return file.Error;
}

std::string RefusalText(int error) {
    switch (error) {
    case kNotRegularFile:
        return "is not a regular file";
    case kTooLarge:
        return "is larger than any keypad's data (over " +
               std::to_string(protocol::kMaxScriptBytes) + " bytes)";
    default:
        return "";
    }
}

std::uint64_t ContentFingerprint(std::string_view content) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : content) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::int32_t ReadHexValues(const std::string& fileName, std::string_view key,
                           std::vector<std::uint8_t>& values, std::int32_t max) {
    values.clear();
    std::string content;
    if (ReadDataFile(fileName, content) != 0)
        return 0;
    values = protocol::FirstRecordValues(content, key, static_cast<std::size_t>(std::max(max, 0)));
    return static_cast<std::int32_t>(values.size());
}

std::string TypeName(std::uint8_t model) {
    return std::string(protocol::ModelName(model));
}

std::optional<protocol::KeypadIdentity> IdentityFromValues(const std::vector<std::uint8_t>& values,
                                                           bool fromCapture) {
    // A capture holds the answer byte 0xB8 before the record, a data file the record alone.
    std::size_t first = 0;
    if (fromCapture) {
        if (values.size() != 8 || values[0] != protocol::kGenRecordMark ||
            values[7] != protocol::kGenRecordMark)
            return std::nullopt;
        first = 1;
    } else if (values.size() != 7) {
        return std::nullopt;
    }
    const std::uint8_t model = values[first + 2];
    return protocol::KeypadIdentity{TypeName(model),
                                    protocol::RevisionText(values[first + 4], values[first + 5])};
}

std::uint32_t SystemErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case ENOMEM:
        return 8;
    case EROFS:
        return 19;
    case ENXIO:
    case ENODEV:
        return 21;
    case EIO:
        return 31;
    case EBUSY:
    case ETXTBSY:
        return 32;
    case ENOLCK:
        return 33;
    case ENOSPC:
    case EDQUOT:
        return 112;
    case kNotRegularFile:
    case kTooLarge:
        return 5; // refused as a system refuses access to what is not a plain file
    default:
        return 10000 + static_cast<std::uint32_t>(err);
    }
}

std::string SaveErrorText(std::uint32_t systemError) {
    if (systemError == 112)
        systemError = 39;
    switch (systemError) {
    case 2:
        return "File Not Found.";
    case 3:
        return "Path Not Found.";
    case 4:
        return "Too Many Open Files.";
    case 5:
        return "File Access Denied";
    case 8:
        return "Not Enough Memory.";
    case 14:
        return "Out of Memory.";
    case 15:
        return "Invalid Drive.";
    case 19:
        return "Write Protected.";
    case 21:
        return "Device Not Ready.";
    case 25:
    case 26:
    case 27:
        return "Disk Error.";
    case 31:
        return "Device Failure.";
    case 32:
        return "Access Violation.";
    case 33:
        return "Lock Violation.";
    case 34:
        return "Wrong Disk.";
    case 39:
        return "Disk Full.";
    default:
        return "";
    }
}

int CopyFileReplacing(const std::string& from, const std::string& to, FileUse use) {
    std::string content;
    if (const int err = ReadDataFile(from, content); err != 0)
        return err;
    return WriteFileReplacing(to, content, use);
}

int WriteFileReplacing(const std::string& path, std::string_view content, FileUse use) {
    if (const int err = CheckReplaceable(path); err != 0)
        return err;
    if (use == FileUse::Working)
        return files::WriteFileAtomically(path, content, kWorkingFileMode,
                                          files::ExistingMode::KeepOwner);
    return files::WriteFileAtomically(path, content, kNewFileMode, files::ExistingMode::Keep);
}

int CheckSavable(const std::string& path) {
    if (const int err = CheckReplaceable(path); err != 0)
        return err;
    // The save writes a temporary file beside the file and renames it: a file made there and
    // removed at once meets every condition of the folder and the name the save will meet.
    std::string tempPath;
    const int fd = files::CreateTempBeside(path, 0600, tempPath);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    return 0;
}

std::string SaveFailureText(int err, const std::string& path) {
    std::uint32_t code = SystemErrorFromErrno(err);
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    if (err == ENOENT && !folder.empty() && !std::filesystem::is_directory(folder, ec))
        code = 3;
    const std::string text = SaveErrorText(code);
    return "Error saving file. " + (text.empty() ? std::string(std::strerror(err)) : text);
}

int MakeWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return errno;
    return 0;
}

std::string WithDataFileExtension(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const auto fileName = slash == std::string::npos ? name : name.substr(slash + 1);
    return fileName.find('.') == std::string::npos ? name + ".TSP" : name;
}

namespace {

// Record lines whose rest is hexadecimal values, which Padlink reads in either case.
bool IsRecordKeyword(std::string_view keyword) {
    return keyword == "SetGen" || keyword == "SetKey" || keyword == "SetLayer";
}

} // namespace

bool SameDataLine(std::string_view a, std::string_view b) {
    const std::string_view keyword = protocol::SplitCommand(a, protocol::ValueForm::Exact).Command;
    if (protocol::SplitCommand(b, protocol::ValueForm::Exact).Command != keyword)
        return false;
    const std::string_view restA = a.substr(keyword.size());
    const std::string_view restB = b.substr(keyword.size());
    return IsRecordKeyword(keyword) ? protocol::EqualIgnoringCase(restA, restB) : restA == restB;
}

std::string ComparableText(std::string_view content) {
    if (auto replayed = protocol::ReplayedDataFile(content))
        return std::move(*replayed);
    return std::string(content);
}

CompareResult CompareDataFiles(const std::string& copyFile, const std::string& dataFile) {
    std::string copyText;
    std::string dataText;
    if (ReadDataFile(copyFile, copyText) != 0 || ReadDataFile(dataFile, dataText) != 0)
        return CompareResult::CannotOpen;
    copyText = ComparableText(copyText);
    dataText = ComparableText(dataText);
    const auto significant = [](std::string_view text) {
        std::vector<std::string_view> lines;
        for (std::string_view line : protocol::DataFileLines(text))
            if (!line.empty() && !line.starts_with("SetLayer"))
                lines.push_back(line);
        return lines;
    };
    const std::vector<std::string_view> copy = significant(copyText);
    const std::vector<std::string_view> data = significant(dataText);
    if (copy.size() != data.size())
        return CompareResult::Mismatch;
    for (std::size_t i = 0; i < copy.size(); ++i)
        if (!SameDataLine(copy[i], data[i]))
            return CompareResult::Mismatch;
    return CompareResult::Match;
}

std::string LineEndFault(std::string_view content) {
    const std::size_t line = protocol::StrayCarriageReturnLine(content);
    return line == 0 ? ""
                     : "line " + std::to_string(line) + " holds " + protocol::kStrayCarriageReturn;
}

std::string ProtectTempName(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return fileName + ".~TS";
    return fileName.substr(0, dot + 1) + "~TS";
}

ProtectResult RewriteProtectFlags(const std::string& fileName, bool protect, int& writableError) {
    writableError = 0;
    std::string content;
    if (ReadDataFile(fileName, content) != 0)
        return ProtectResult::CannotOpen;
    protocol::LineParts parts(content, kRewritePart);
    std::string part;
    std::string_view rawPart;
    std::string rewritten;
    while (parts.Next(part, &rawPart)) {
        std::string raw(rawPart);
        if (part.size() >= 6 && (part[0] | 0x20) == 's' && (part[1] | 0x20) == 'e' &&
            (part[2] | 0x20) == 't' && (part[3] | 0x20) == 'g' && (part[4] | 0x20) == 'e' &&
            (part[5] | 0x20) == 'n') {
            // Only a line break can make the raw bytes differ from the part, and it ends the
            // part, so the 8th and 9th characters are the same in both.
            const int hi = part.size() > 8 ? protocol::HexDigitValue(part[7]) : -1;
            const int lo = part.size() > 8 ? protocol::HexDigitValue(part[8]) : -1;
            if (hi < 0 || lo < 0)
                return ProtectResult::BadFlagValue;
            const int flagG = hi * 16 + lo;
            const int changed =
                protect ? (flagG | protocol::kProtectBits) : (flagG & ~protocol::kProtectBits);
            raw.replace(7, 2, protocol::UpperForm(static_cast<std::uint8_t>(changed)));
        }
        rewritten += raw;
    }
    // The new file takes the data file's permissions as they are once it is writable.
    writableError = MakeWritable(fileName);
    const int err =
        files::WriteFileAtomically(fileName, rewritten, kWorkingFileMode,
                                   files::ExistingMode::KeepOwner, ProtectTempName(fileName));
    return err == 0 ? ProtectResult::Done : ProtectResult::CannotWrite;
}

namespace {

std::string KeyText(const protocol::KeyRecord& record) {
    return "key " + std::to_string(record.Key) + ", layer " + std::to_string(record.Layer);
}

} // namespace

std::string FullReadFault(const protocol::KeypadListing& listing) {
    using protocol::KeyRecord;
    using protocol::LayerSelect;
    // A model without a known count is read over the keys any keypad can have.
    constexpr int kKeyIndices = 128;
    const int limit = protocol::KeyLimitForModel(listing.General.Model).value_or(kKeyIndices);
    // Where the read stands after each line: nothing read after the general record, layer 1
    // selected (or a layer-1 record read), a layer-1 record that announced its layer-2 record,
    // layer 2 selected for that key, or the layer-2 record read.
    enum class At { Start, Layer1, Announced, Layer2, Key2 } at = At::Start;
    int previous = -1;
    for (const auto& entry : listing.Entries) {
        if (const auto* select = std::get_if<LayerSelect>(&entry)) {
            if (select->Layer == 2 && at != At::Announced)
                return "SetLayer 02 where no key announced a layer-2 record";
            if (select->Layer == 1 && at != At::Start && at != At::Layer2 && at != At::Key2)
                return "SetLayer 01 where layer 1 was selected already";
            at = select->Layer == 2 ? At::Layer2 : At::Layer1;
            continue;
        }
        const auto& key = std::get<KeyRecord>(entry);
        if (at == At::Announced)
            return "key " + std::to_string(previous) +
                   " announced a layer-2 record, but layer 2 was not selected after it";
        if (key.Layer == 2) {
            if (at != At::Layer2 || key.Key != previous)
                return KeyText(key) + " does not follow the layer-1 record of its key";
            at = At::Key2;
            continue;
        }
        if (key.Key <= previous)
            return KeyText(key) + " comes after key " + std::to_string(previous) +
                   ", not in ascending order";
        if (key.Key >= limit)
            return KeyText(key) + " is beyond the " + std::to_string(limit) + " keys of model " +
                   std::to_string(listing.General.Model);
        if (!key.HasMacro && key.FlagK == protocol::kKeyUnprogrammed)
            return KeyText(key) + " is unprogrammed (flags 0xff), which a read leaves out";
        previous = key.Key;
        const bool announces =
            (key.FlagK & protocol::kKeyHasLayer2) != 0 && key.FlagK != protocol::kKeyUnprogrammed;
        at = announces ? At::Announced : At::Layer1;
    }
    if (at == At::Announced)
        return "key " + std::to_string(previous) +
               " announced a layer-2 record, but layer 2 was not selected after it";
    return "";
}

namespace {

// The marks of the keys a read could not read: the keys they name, each once (a key whose
// request and record both went unanswered has two), and how many name none. Padlink names the
// keys of its marks apart from the file (`reported`, one for each mark it names, in the file's
// order); a mark with the key's index after it names its key itself.
struct UnreadMarks {
    std::vector<UnreadKey> Named;
    int Unnamed = 0;

    UnreadMarks(std::string_view content, const std::vector<UnreadKey>& reported) {
        const auto name = [this](const UnreadKey& unread) {
            if (std::find(Named.begin(), Named.end(), unread) == Named.end())
                Named.push_back(unread);
        };
        for (const UnreadKey& unread : reported)
            name(unread);
        int layer = 1;
        for (const std::string_view line : protocol::DataFileLines(content)) {
            if (line.starts_with("SetLayer")) {
                layer = line.ends_with("02") ? 2 : 1;
                continue;
            }
            if (!line.starts_with(protocol::kUnreadKeyMark))
                continue;
            const std::string_view index = protocol::TrimBlanks(
                line.substr(std::string_view(protocol::kUnreadKeyMark).size()));
            unsigned key = 0;
            const auto [end, error] =
                std::from_chars(index.data(), index.data() + index.size(), key, 16);
            if (index.size() != 2 || error != std::errc() || end != index.data() + index.size()) {
                ++Unnamed;
                continue;
            }
            name(UnreadKey{static_cast<std::uint8_t>(key), layer});
        }
        // The reported keys account for as many of the marks that name none.
        Unnamed = std::max(0, Unnamed - static_cast<int>(reported.size()));
    }
    int Count() const { return static_cast<int>(Named.size()) + Unnamed; }

    // "1 key could not be read" and the keys, the first `named` of them by name.
    std::string Text(std::size_t named) const {
        const int unread = Count();
        std::string text =
            std::to_string(unread) + (unread == 1 ? " key" : " keys") + " could not be read";
        return Named.empty() ? text : text + ": " + UnreadKeysText(Named, named);
    }
};

// How many unread keys a failure's text names; the outcome of the read lists them all.
constexpr std::size_t kUnreadKeysNamed = 3;

} // namespace

std::vector<UnreadKey> UnreadKeys(std::string_view content,
                                  const std::vector<UnreadKey>& reported) {
    return UnreadMarks(content, reported).Named;
}

std::string UnreadKeysText(const std::vector<UnreadKey>& keys, std::size_t named) {
    std::string text;
    for (std::size_t i = 0; i < std::min(named, keys.size()); ++i)
        text += (i == 0 ? "" : "; ") + protocol::KeyHead(keys[i].Key, keys[i].Layer);
    if (keys.size() > named)
        text += "; and " + std::to_string(keys.size() - named) + " more";
    return text;
}

std::string MissingFromRead(std::string_view content, const std::vector<UnreadKey>& reported) {
    const std::vector<std::uint8_t> values = protocol::FirstRecordValues(content, "SetGen", 255);
    const bool general = values.size() == 7 && values[6] == protocol::kGenRecordMark;

    std::string missing = general ? "" : "the general record is missing";
    if (const UnreadMarks unread(content, reported); unread.Count() > 0) {
        missing += missing.empty() ? "" : ", ";
        missing += unread.Text(kUnreadKeysNamed);
    }
    if (!missing.empty())
        return missing;
    // Every record arrived whole by its own counts; a byte changed on the way may still show in
    // the file's structure or in the order a full read keeps.
    std::string damage;
    try {
        damage = FullReadFault(protocol::ParseDataFile(content));
    } catch (const protocol::ListingError& e) {
        damage = e.what();
    }
    return damage.empty() ? "" : "the data read is damaged: " + damage;
}

std::optional<std::string> PartialReadText(std::string_view content,
                                           const std::vector<UnreadKey>& reported) {
    const UnreadMarks unread(content, reported);
    if (unread.Named.empty() || unread.Unnamed > 0)
        return std::nullopt;
    std::string rest;
    for (const std::string_view line : protocol::DataFileLines(content))
        if (!line.starts_with(protocol::kUnreadKeyMark))
            rest += (rest.empty() ? "" : "\r\n") + std::string(line);
    if (!MissingFromRead(rest).empty())
        return std::nullopt;
    return "; Partial read: " + unread.Text(unread.Named.size()) + "\r\n" + rest;
}

} // namespace tastra::link
