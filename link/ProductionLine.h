// SPDX-License-Identifier: GPL-3.0-or-later
// The production line: one data file written into keypad after keypad on one port. The line
// waits for a keypad, identifies it, refuses one of another model than the file's, writes and
// verifies the others, records each keypad, and waits until that keypad is taken away before it
// waits for the next, so that no keypad is written twice in a row. It reaches the keypads, the
// clock and the record through small interfaces, so that it runs on fakes in tests.
#pragma once

#include <KeypadIdentity.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tastra::link::line {

// What a line does with one keypad.
enum class Result { kPassed, kFailed, kRefused };

const char* ResultName(Result result); // "passed", "failed", "refused"

// One keypad's job as the station ran it.
struct JobReport {
    Result result = Result::kFailed;
    // Why it did not pass: the first difference of a verify that did not match, the error of a
    // write or read that failed, the reason of a refusal.
    std::string detail;
    bool mismatch = false;   // the keypad was written and read back, and did not match
    int stoppedBySignal = 0; // a signal gave the job up part-way
    // The pace its read back kept ("quick" or "paced"; empty when it was not read back) and,
    // when its quick reads could not be trusted and it was read at the keypad's pace, why.
    std::string mode{};
    std::string fellBack{};
};

// The port the line works on. One session serves the whole line.
class LinePort {
public:
    virtual ~LinePort() = default;
    // The attached keypad's identity ("58-keys, rev 01.0A"); nothing when no keypad answers.
    virtual std::optional<protocol::KeypadIdentity> Identify() = 0;
    // Writes the line's file into the keypad just identified and reads it back to verify.
    virtual JobReport WriteAndVerify() = 0;
    // The signal that stops the line, 0 while none came.
    virtual int StopSignal() const = 0;
    // How many keypads have announced themselves on the port (a keypad plugged into a live port
    // powers up and says so) since it was opened; nothing when the port cannot tell. Cheap: the
    // line asks it between identifications.
    virtual std::optional<long> Announcements() { return std::nullopt; }
    // Whether the service through which the station reaches the port has gone (it ended, or
    // was killed): no job can run, and no keypad is heard, until it is started again.
    virtual bool ServiceGone() { return false; }
    // Starts that service again and readies it for the line's jobs; false, with the reason in
    // `error`, when it cannot be.
    virtual bool RestartService(std::string& error) {
        error = "the service cannot be started again";
        return false;
    }
};

class LineClock {
public:
    virtual ~LineClock() = default;
    virtual std::int64_t NowMillis() const = 0; // monotonic
    virtual void SleepMillis(int millis) = 0;   // may end early when a signal comes
    virtual std::string UtcStamp() const = 0;   // ISO 8601 UTC, e.g. 2024-05-01T12:00:00Z
};

// The clocks of a line on the real port: the steady clock, the thread's sleep, the UTC time.
class SteadyLineClock final : public LineClock {
public:
    std::int64_t NowMillis() const override;
    void SleepMillis(int millis) override;
    std::string UtcStamp() const override;
};

// One keypad's record.
struct KeypadRecord {
    std::string time; // when the keypad was found
    int sequence = 0; // 1 for the line's first keypad
    std::string model;
    std::string revision;
    std::string sha256; // of the data file
    Result result = Result::kFailed;
    std::string detail;
    double seconds = 0;
    bool mismatch = false;
    std::string mode;     // as JobReport's
    std::string fellBack; // as JobReport's
};

// Where the records and the line's state go (the log file, the terminal).
class LineReport {
public:
    virtual ~LineReport() = default;
    // A keypad of the file's model was found and its write starts (a keypad refused is only
    // done).
    virtual void KeypadFound(int sequence, const std::string& identity) = 0;
    // Its job ended; false when the record could not be kept, which stops the line.
    virtual bool KeypadDone(const KeypadRecord& record) = 0;
    // The line waits for the keypad just done to be taken away (true) or for the next (false).
    virtual void Waiting(bool forRemoval) = 0;
    // The station's service had gone and is being started again.
    virtual void ServiceRestarting() {}
};

struct LineSettings {
    // The data file's keypad, as its general record gives it; a file without one is of no model.
    std::optional<protocol::KeypadIdentity> fileIdentity;
    std::string sha256;
    std::optional<int> count;     // end after this many keypads
    int pollMillis = 2000;        // identifications start at least this far apart
    int announcementMillis = 250; // between them, the port is asked for announcements this often
    int fallbackMillis = 10000;   // the same, when the port tells of keypads plugged in
    int serviceRestarts = 3;      // times in a row the service is started again, at most
};

struct LineSummary {
    int passed = 0;
    int failed = 0;
    int refused = 0;
    int mismatched = 0;      // of the failed: written, and the read back did not match
    int signal = 0;          // the signal that ended the line, 0 for none
    bool jobStopped = false; // that signal gave a keypad's job up
    bool recordLost = false; // a record could not be kept, and the line stopped there
    // The line stopped without its service: it went more than `serviceRestarts` times in a
    // row, or it could not be started again (`serviceError` says why).
    bool serviceLost = false;
    std::string serviceError{};
    int Attached() const { return passed + failed + refused; }
};

// Runs the line until `settings.count` keypads were attached, a signal stops it, a record
// cannot be kept, or its service cannot be had. A keypad is new when it announces itself on the
// port (then it is identified at once, and the keypad done before it counts as taken away, even
// if no identification saw the port empty), or when an identification answers after one that
// found no keypad. With a port that tells of keypads plugged in, nothing is identified while the
// keypad done is attached, and keypads are looked for only every `fallbackMillis` besides.
// Nothing tells a keypad put in the place of one whose job failed during that job (the job's
// exchange with the port takes its announcement for data), nor one plugged in while the service
// was gone: so after a failed job, and after the service was started again, the keypad done
// counts as taken away after `fallbackMillis` all the same, and one that answers then is written.
// A service that has gone is started again, at most `serviceRestarts` times in a row (without a
// keypad's job that it saw to the end in between); then, or when it cannot be, the line stops.
LineSummary RunLine(LinePort& station, LineClock& clock, LineReport& report,
                    const LineSettings& settings);

// The exit status of a line: 0 only when every keypad attached passed (and, with a count, that
// many were attached); 128 + the signal when a signal gave a job up, cut a counted line short or
// came before any keypad; else 1 when a keypad failed or was refused, a record was lost or the
// service could not be had, 3 when every failure was a verify that did not match.
int LineExitStatus(const LineSummary& summary, std::optional<int> count);

} // namespace tastra::link::line
