// SPDX-License-Identifier: GPL-3.0-or-later
// The line's record file: each record one JSON line with its fields in a fixed order and its
// detail under the name that says what it is, appended after what the file holds; a path that
// is not a regular file refused at once, a FIFO without a reader among them.
#include <LineRecords.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace tastra::link::line {
namespace {

namespace fs = std::filesystem;

// Fills every field with fixed values, so the cases differ only in result, detail and mismatch,
// and all their expected lines share one head.
KeypadRecord Record(Result result, std::string detail, bool mismatch = false) {
    KeypadRecord record;
    record.time = "2026-05-01T12:00:00Z";
    record.sequence = 2;
    record.model = "58-keys";
    record.revision = "01.0A";
    record.sha256 = "ab12";
    record.result = result;
    record.detail = std::move(detail);
    record.seconds = 7.5;
    record.mismatch = mismatch;
    return record;
}

// Reads the whole file in binary mode, so line breaks are compared exactly as written.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LineRecords, ARecordIsOneLineWhoseDetailIsNamedByWhatItIs) {
    const std::string head = R"({"time":"2026-05-01T12:00:00Z","sequence":2,"model":"58-keys",)"
                             R"("revision":"01.0A","sha256":"ab12",)";
    struct Case {
        KeypadRecord record;
        std::string line;
    };
    // The detail goes under "difference" for a failure with mismatch set, under "error" for other
    // failures and under "reason" for a refusal. A passed record with an empty detail has no
    // detail field at all. mode and fellBack come after seconds, and quotes and line breaks in
    // text are escaped.
    const Case cases[] = {
        {Record(Result::kPassed, ""), head + R"("result":"passed","seconds":7.5})"},
        {Record(Result::kFailed, "key 3 differs", true),
         head + R"("result":"failed","difference":"key 3 differs","seconds":7.5})"},
        {Record(Result::kFailed, "Write failed"),
         head + R"("result":"failed","error":"Write failed","seconds":7.5})"},
        {Record(Result::kRefused, "another model"),
         head + R"("result":"refused","reason":"another model","seconds":7.5})"},
        {[] {
             KeypadRecord record = Record(Result::kPassed, "");
             record.mode = "paced";
             record.fellBack = "the two quick reads differ";
             return record;
         }(),
         head + R"("result":"passed","seconds":7.5,"mode":"paced",)"
                R"("fellBack":"the two quick reads differ"})"},
        {Record(Result::kFailed, "a \"quoted\"\nline"),
         head + R"("result":"failed","error":"a \"quoted\"\nline","seconds":7.5})"},
    };
    // Each record is exactly one line ending in a single line feed.
    for (const Case& c : cases)
        EXPECT_EQ(RecordLine(c.record), c.line + "\n");
}

TEST(LineRecords, RecordsAreAppendedAfterWhatTheFileHolds) {
    harness::TempFolder temp("line-records");
    const fs::path path = temp.Path() / "line.log";
    // The file already holds a line, so the test shows that opening does not truncate it.
    std::ofstream(path) << "earlier\n";
    LineRecordFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path.string(), error)) << error;
    const KeypadRecord first = Record(Result::kPassed, "");
    const KeypadRecord second = Record(Result::kRefused, "another model");
    ASSERT_TRUE(file.Append(first, error)) << error;
    ASSERT_TRUE(file.Append(second, error)) << error;
    // Both records follow the earlier text in the order they were appended, each exactly as
    // RecordLine makes it.
    EXPECT_EQ(Slurp(path), "earlier\n" + RecordLine(first) + RecordLine(second));
}

TEST(LineRecords, APathThatIsNoRegularFileIsRefusedAtOnce) {
    harness::TempFolder temp("line-records");
    const fs::path fifo = temp.Path() / "fifo";
    // A FIFO with no reader: a plain open for writing would block here, so the refusal has to come
    // before any such open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {fifo, "not a regular file: it is a FIFO"}, // nobody reads it: the open must not wait
        {temp.Path(), "Is a directory"},
        {temp.Path() / "missing" / "line.log", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // A fresh file object per case, to check that a failed Open leaves it closed and puts the
        // reason in error.
        LineRecordFile file;
        std::string error;
        EXPECT_FALSE(file.Open(c.path.string(), error)) << c.path;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error, c.error) << c.path;
    }
}

} // namespace
} // namespace tastra::link::line
