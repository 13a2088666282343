#include "DataFiles.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tastra::link {

namespace {

// Record lines are read in parts of 254 characters wherever the suite reads them.
constexpr std::size_t kReadPart = 254;
// The protection rewrite copies in parts of 255 characters.
constexpr std::size_t kRewritePart = 255;

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A group is at most three characters, so it cannot overflow.
std::uint8_t ParseHexGroup(std::string_view group) {
    unsigned value = 0;
    for (char c : group) {
        const int d = HexDigit(c);
        if (d < 0)
            return 0;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::string FolderOf(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A fresh temporary file in `folder`, created with the default permissions (umask applied).
int CreateTemp(const std::string& folder, const std::string& baseName, std::string& tempPath) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder + "/." + baseName + ".~" + std::to_string(::getpid()) + "-" +
                   std::to_string(++counter);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Fills an open temporary file through `fill`, gives it `to`'s permissions when `to` exists,
// and renames it over `to`. The temporary file is removed on any failure.
template <typename Fill>
int ReplaceThroughTemp(int fd, const std::string& tempPath, const std::string& to, Fill fill) {
    int err = fill(fd) ? 0 : errno;
    struct stat old {};
    if (err == 0 && ::stat(to.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), to.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(tempPath.c_str());
    return err;
}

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

LinePartReader::LinePartReader(std::istream& in, std::size_t maxChars)
    : in_(in), maxChars_(maxChars == 0 ? 1 : maxChars) {}

bool LinePartReader::Next(std::string& part, std::string* raw) {
    part.clear();
    if (raw)
        raw->clear();
    std::streambuf* buf = in_.rdbuf();
    if (!buf)
        return false;
    constexpr auto kEnd = std::char_traits<char>::eof();
    while (part.size() < maxChars_) {
        auto c = buf->sbumpc();
        if (c == kEnd)
            break;
        if (raw)
            raw->push_back(static_cast<char>(c));
        if (c == '\r' && buf->sgetc() == '\n') {
            buf->sbumpc();
            if (raw)
                raw->push_back('\n');
            c = '\n';
        }
        part.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !part.empty();
}

std::int32_t ReadHexValues(const std::string& fileName, std::string_view key,
                           std::vector<std::uint8_t>& values, std::int32_t max) {
    values.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return 0;
    return ReadHexValues(in, key, values, max);
}

std::int32_t ReadHexValues(std::istream& in, std::string_view key,
                           std::vector<std::uint8_t>& values, std::int32_t max) {
    values.clear();
    LinePartReader reader(in, kReadPart);
    std::string part;
    while (reader.Next(part)) {
        if (part.compare(0, key.size(), key) != 0 || part.size() < key.size())
            continue;
        std::string_view rest(part);
        rest.remove_prefix(std::min(rest.size(), key.size() + 1));
        rest = Trim(rest);
        while (!rest.empty() && static_cast<std::int32_t>(values.size()) < max) {
            values.push_back(ParseHexGroup(Trim(rest.substr(0, 3))));
            rest.remove_prefix(std::min<std::size_t>(rest.size(), 3));
            rest = Trim(rest);
        }
        break;
    }
    return static_cast<std::int32_t>(values.size());
}

std::string TypeName(std::uint8_t model) {
    static const std::array<const char*, 7> kNames = {
        "unknown", "footpedal", "20-keys", "unknown", "58-keys", "development board", "re1 (nu)"};
    return model < kNames.size() ? kNames[model] : "";
}

std::optional<std::string> IdentityFromValues(const std::vector<std::uint8_t>& values,
                                              bool fromCapture) {
    // A capture holds the answer byte 0xB8 before the record, a data file the record alone.
    std::size_t first = 0;
    if (fromCapture) {
        if (values.size() != 8 || values[0] != 0xB8 || values[7] != 0xB8)
            return std::nullopt;
        first = 1;
    } else if (values.size() != 7) {
        return std::nullopt;
    }
    const std::uint8_t model = values[first + 2];
    char revision[16];
    std::snprintf(revision, sizeof revision, "%02X.%02X", values[first + 4], values[first + 5]);
    return TypeName(model) + ", rev " + revision;
}

bool SameKeypadModel(std::string_view source, std::string_view destination) {
    constexpr std::string_view kRev = ", rev";
    const auto inSource = source.find(kRev);
    const auto inDestination = destination.find(kRev);
    if (inSource == std::string_view::npos || inDestination == std::string_view::npos)
        return false;
    return source.substr(0, inSource) == destination.substr(0, inDestination);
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

int CopyFileReplacing(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        return err;
    }
    if (const int err = CheckReplaceable(to); err != 0) {
        ::close(in);
        return err;
    }
    std::string tempPath;
    const int fd =
        CreateTemp(FolderOf(to), std::filesystem::path(to).filename().string(), tempPath);
    if (fd < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    const int err = ReplaceThroughTemp(fd, tempPath, to, [in](int out) {
        std::array<char, 65536> buffer;
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))
                return false;
        }
    });
    ::close(in);
    return err;
}

int WriteFileReplacing(const std::string& path, std::string_view content) {
    if (const int err = CheckReplaceable(path); err != 0)
        return err;
    std::string tempPath;
    const int fd =
        CreateTemp(FolderOf(path), std::filesystem::path(path).filename().string(), tempPath);
    if (fd < 0)
        return errno;
    return ReplaceThroughTemp(fd, tempPath, path, [content](int out) {
        return WriteAll(out, content.data(), content.size());
    });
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

CompareResult CompareDataFiles(const std::string& copyFile, const std::string& dataFile) {
    std::ifstream copy(copyFile, std::ios::binary);
    std::ifstream data(dataFile, std::ios::binary);
    if (!copy || !data)
        return CompareResult::CannotOpen;
    LinePartReader copyReader(copy, kReadPart);
    LinePartReader dataReader(data, kReadPart);
    const auto nextSignificant = [](LinePartReader& reader, std::string& part) {
        while (reader.Next(part)) {
            if (part.front() == '\r' || part.front() == '\n' || part.starts_with("SetLayer"))
                continue;
            if (part.back() == '\n')
                part.pop_back();
            return true;
        }
        return false;
    };
    std::string a;
    std::string b;
    for (;;) {
        const bool haveA = nextSignificant(copyReader, a);
        const bool haveB = nextSignificant(dataReader, b);
        if (!haveA || !haveB)
            return haveA == haveB ? CompareResult::Match : CompareResult::Mismatch;
        if (a != b)
            return CompareResult::Mismatch;
    }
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
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return ProtectResult::CannotOpen;
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return ProtectResult::CannotOpen;

    const std::string tempName = ProtectTempName(fileName);
    ::unlink(tempName.c_str()); // a leftover of an earlier run is replaced
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return ProtectResult::CannotWrite;

    bool badValue = false;
    LinePartReader reader(in, kRewritePart);
    std::string part;
    std::string raw;
    const int err = ReplaceThroughTemp(fd, tempName, fileName, [&](int out) {
        while (reader.Next(part, &raw)) {
            if (part.size() >= 6 && (part[0] | 0x20) == 's' && (part[1] | 0x20) == 'e' &&
                (part[2] | 0x20) == 't' && (part[3] | 0x20) == 'g' && (part[4] | 0x20) == 'e' &&
                (part[5] | 0x20) == 'n') {
                // Only a line break can make the raw bytes differ from the part, and it ends
                // the part, so the 8th and 9th characters are the same in both.
                const int hi = part.size() > 8 ? HexDigit(part[7]) : -1;
                const int lo = part.size() > 8 ? HexDigit(part[8]) : -1;
                if (hi < 0 || lo < 0) {
                    badValue = true;
                    errno = EINVAL;
                    return false;
                }
                unsigned v = static_cast<unsigned>(hi * 16 + lo);
                v = protect ? (v | 0x60) : (v & 0x9F);
                static const char kDigits[] = "0123456789ABCDEF";
                raw[7] = kDigits[v >> 4];
                raw[8] = kDigits[v & 0xF];
            }
            if (!WriteAll(out, raw.data(), raw.size()))
                return false;
        }
        if (in.bad())
            return false;
        // The rename below gives the new file the data file's permissions as they are then.
        writableError = MakeWritable(fileName);
        return true;
    });
    if (err == 0)
        return ProtectResult::Done;
    return badValue ? ProtectResult::BadFlagValue : ProtectResult::CannotWrite;
}

} // namespace tastra::link
