// SPDX-License-Identifier: GPL-3.0-or-later
// The production line's record file: one JSON line per keypad (time, sequence, model, revision,
// the data file's sha256, result, the difference, reason or error, seconds), appended with one
// write each, so that a crash loses at most the line in progress and two lines (of two lines
// writing one file) never interleave.
#pragma once

#include "ProductionLine.h"

#include <string>

namespace tastra::link::line {

// A keypad's record as its line in the file, with its line end.
std::string RecordLine(const KeypadRecord& record);

class LineRecordFile {
public:
    LineRecordFile() = default;
    ~LineRecordFile();
    LineRecordFile(const LineRecordFile&) = delete;
    LineRecordFile& operator=(const LineRecordFile&) = delete;

    // Opens `path` for appending, creating it; false with the reason in `error`. Only a regular
    // file is a record file: the open does not wait (a FIFO without a reader, a terminal line),
    // and whatever else the path names is refused.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends the record's line and waits until it is on the disk; false with the reason in
    // `error` when it could not be written whole.
    bool Append(const KeypadRecord& record, std::string& error);

private:
    int fd_ = -1;
};

} // namespace tastra::link::line
