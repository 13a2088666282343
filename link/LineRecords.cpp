// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineRecords.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tastra::link::line {

namespace {

// Why a record file that is no regular file is refused.
std::string NotRegularText(mode_t mode) {
    // The mode comes from stat or fstat of the path; the kinds are tested in this order and any
    // mode none of them matches is worded as "of another kind".
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "of another kind";
    return std::string("not a regular file: it is ") + kind;
}

} // namespace

std::string RecordLine(const KeypadRecord& record) {
    // An ordered_json keeps keys in insertion order, so every line lists its fields in the same
    // order: time, sequence, model, revision, sha256, result, then the optional ones.
    nlohmann::ordered_json line;
    line["time"] = record.time;
    line["sequence"] = record.sequence;
    line["model"] = record.model;
    line["revision"] = record.revision;
    line["sha256"] = record.sha256;
    line["result"] = ResultName(record.result);
    // Only one detail key is written: a mismatch gives "difference", else a refused record gives
    // "reason", else "error"; a refused record with a detail thus carries "reason".
    if (!record.detail.empty())
        line[record.mismatch                     ? "difference"
             : record.result == Result::kRefused ? "reason"
                                                 : "error"] = record.detail;
    line["seconds"] = record.seconds;
    if (!record.mode.empty())
        line["mode"] = record.mode;
    if (!record.fellBack.empty())
        line["fellBack"] = record.fellBack;
    // dump() without indent writes no line breaks and escapes any in the strings, so the record
    // stays one line and the added "\n" ends it.
    return line.dump() + "\n";
}

LineRecordFile::~LineRecordFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LineRecordFile::Open(const std::string& path, std::string& error) {
    // O_APPEND puts each write at the current end even with other writers; O_NONBLOCK makes a FIFO
    // with no reader fail with ENXIO instead of blocking; O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0644);
    struct stat info {};
    if (fd_ < 0) {
        // A FIFO that nobody reads cannot be opened without waiting: say what it is.
        const int err = errno;
        error = err == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)
                    ? NotRegularText(info.st_mode)
                    : std::strerror(err);
        return false;
    }
    // fstat checks the file actually opened, not the path again, which could since name something
    // else.
    const bool known = ::fstat(fd_, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        error = known ? NotRegularText(info.st_mode) : std::strerror(errno);
        ::close(fd_);
        // Reset so IsOpen reports false and the destructor does not close the descriptor again.
        fd_ = -1;
        return false;
    }
    // The appending writes are plain blocking writes, as to any file.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool LineRecordFile::Append(const KeypadRecord& record, std::string& error) {
    const std::string text = RecordLine(record);
    // The whole line goes out in one write; a short count is treated as failure.
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
        error = written < 0 ? std::strerror(errno) : "the line was cut short";
        return false;
    }
    // EINVAL from fdatasync means the file does not support synchronisation; the line is written,
    // so it is not reported as failure.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tastra::link::line
