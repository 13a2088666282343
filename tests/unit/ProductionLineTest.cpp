// SPDX-License-Identifier: GPL-3.0-or-later
// The production line on a played port and clock: which keypads it writes, refuses and records,
// when it ends, and the exit status of a line.
#include <ProductionLine.h>
#include <Sha256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tastra::link;
using namespace tastra::link::line;
namespace protocol = tastra::protocol;

const protocol::KeypadIdentity kFileIdentity{"58-keys", "01.0A"};

// What the port holds over time: each step is a keypad (its identity and what its job gives)
// attached for a number of identifications, or no keypad for a number of them.
struct Step {
    std::optional<protocol::KeypadIdentity> identity; // none: no keypad attached
    int polls = 1;
    JobReport job{Result::kPassed, "", false, 0};
};

class FakeClock final : public LineClock {
public:
    std::int64_t NowMillis() const override { return now; }
    void SleepMillis(int millis) override { now += millis; }
    std::string UtcStamp() const override { return "2024-01-01T00:00:00Z"; }
    std::int64_t now = 0;
};

class FakeStation final : public LinePort {
public:
    FakeStation(std::vector<Step> steps, FakeClock& clock)
        : steps_(steps.begin(), steps.end()), clock_(clock) {}

    std::optional<protocol::KeypadIdentity> Identify() override {
        identifyTimes.push_back(clock_.now);
        clock_.now += 500;
        while (!steps_.empty() && steps_.front().polls == 0)
            steps_.pop_front();
        if (steps_.empty()) {
            signal = signalAtEnd; // nothing more will come: the operator stops the line
            return std::nullopt;
        }
        --steps_.front().polls;
        current_ = steps_.front();
        return current_.identity;
    }
    JobReport WriteAndVerify() override {
        ++writes;
        clock_.now += 10'000;
        if (current_.job.stoppedBySignal != 0)
            signal = current_.job.stoppedBySignal;
        return current_.job;
    }
    int StopSignal() const override { return signal; }

    int writes = 0;
    int signal = 0;
    int signalAtEnd = 2;
    std::vector<std::int64_t> identifyTimes;

private:
    std::deque<Step> steps_;
    Step current_;
    FakeClock& clock_;
};

class RecordingReport final : public LineReport {
public:
    void KeypadFound(int sequence, const std::string&) override { found.push_back(sequence); }
    bool KeypadDone(const KeypadRecord& record) override {
        records.push_back(record);
        return keep;
    }
    void Waiting(bool) override {}
    void ServiceRestarting() override { ++restarting; }
    std::vector<KeypadRecord> records;
    std::vector<int> found; // the keypads said to be written
    int restarting = 0;
    bool keep = true;
};

struct LineRun {
    LineSummary summary;
    std::vector<KeypadRecord> records;
    int writes = 0;
    std::vector<std::int64_t> identifyTimes;
    std::vector<int> found;
};

LineRun RunSteps(std::vector<Step> steps, std::optional<int> count = std::nullopt) {
    FakeClock clock;
    FakeStation station(std::move(steps), clock);
    RecordingReport report;
    LineSettings settings{kFileIdentity, "ab12", count, 2000};
    LineRun run;
    run.summary = RunLine(station, clock, report, settings);
    run.records = report.records;
    run.writes = station.writes;
    run.identifyTimes = station.identifyTimes;
    run.found = report.found;
    return run;
}

const Step kNone{std::nullopt, 1};

TEST(ProductionLine, WritesEachKeypadOnceAndRefusesAnotherModelAndGoesOn) {
    const LineRun run = RunSteps({
        kNone,
        {kFileIdentity, 3}, // stays attached for three polls: written once
        kNone,
        {protocol::KeypadIdentity{"72-keys", "01.0A"}, 2}, // another model: refused, never written
        kNone,
        {protocol::KeypadIdentity{"58-keys", "01.0B"},
         1,
         {Result::kFailed,
          "Write failed: The keypad did not take all "
          "of the data",
          false, 0}},
        kNone,
        {kFileIdentity, 1, {Result::kFailed, "Key C0R1 layer 1 differs", true, 0}},
        kNone,
    });
    ASSERT_EQ(run.records.size(), 4u);
    EXPECT_EQ(run.writes, 3);
    const std::vector<std::pair<Result, std::string>> expected = {
        {Result::kPassed, ""},
        {Result::kRefused,
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {Result::kFailed, "Write failed: The keypad did not take all of the data"},
        {Result::kFailed, "Key C0R1 layer 1 differs"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.records[i].sequence, static_cast<int>(i) + 1);
        EXPECT_EQ(run.records[i].result, expected[i].first);
        EXPECT_EQ(run.records[i].detail, expected[i].second);
        EXPECT_EQ(run.records[i].sha256, "ab12");
    }
    EXPECT_EQ(run.records[1].model, "72-keys");
    EXPECT_EQ(run.records[2].revision, "01.0B");
    EXPECT_FALSE(run.records[2].mismatch);
    EXPECT_TRUE(run.records[3].mismatch);
    EXPECT_EQ(run.summary.passed, 1);
    EXPECT_EQ(run.summary.failed, 2);
    EXPECT_EQ(run.summary.refused, 1);
    EXPECT_EQ(run.summary.signal, 2);
    // The identifications that look for keypads start at least the poll apart.
    for (std::size_t i = 1; i < run.identifyTimes.size(); ++i)
        EXPECT_GE(run.identifyTimes[i] - run.identifyTimes[i - 1], 2000) << i;
}

TEST(ProductionLine, AKeypadOfAnotherModelIsRefusedWithoutSayingItIsWritten) {
    const LineRun run = RunSteps({{kFileIdentity, 1},
                                  kNone,
                                  {protocol::KeypadIdentity{"72-keys", "01.0A"}, 1},
                                  kNone,
                                  {kFileIdentity, 1}});
    ASSERT_EQ(run.records.size(), 3u);
    EXPECT_EQ(run.records[1].result, Result::kRefused);
    EXPECT_EQ(run.found, (std::vector<int>{1, 3}));
}

TEST(ProductionLine, AKeypadNeverTakenAwayIsNotWrittenAgain) {
    const LineRun run = RunSteps({{kFileIdentity, 20}});
    EXPECT_EQ(run.writes, 1);
    EXPECT_EQ(run.records.size(), 1u);
}

// A port that hears keypads announce themselves: keypads attached over spans of time, each
// announcing itself when plugged in (when `announces`).
class AnnouncingStation final : public LinePort {
public:
    struct Span {
        std::int64_t from, to; // attached in [from, to)
        bool announces = true;
        bool fails = false; // its job fails though it stays attached
    };
    AnnouncingStation(std::vector<Span> spans, FakeClock& clock, bool portTells)
        : spans_(std::move(spans)), clock_(clock), portTells_(portTells) {}

    std::optional<protocol::KeypadIdentity> Identify() override {
        clock_.now += 500;
        ++identifications;
        for (const Span& span : spans_)
            if (span.from <= clock_.now && clock_.now < span.to)
                return kFileIdentity;
        return std::nullopt;
    }
    // The job fails when its keypad is pulled out before its end (or `fails`), or when the
    // service goes during it.
    JobReport WriteAndVerify() override {
        ++writes;
        const std::int64_t start = clock_.now;
        clock_.now += 10'000;
        jobs_.push_back({start, clock_.now});
        extra += heardDuringJob; // noise during the job, or a reset's answer
        if (ServiceGone())
            return {Result::kFailed, "Padlink ended during the write (closed or killed)", false, 0};
        for (const Span& span : spans_)
            if (span.from <= start && start < span.to && (span.to < clock_.now || span.fails))
                return {Result::kFailed, "Write failed: The keypad did not take all of the data",
                        false, 0};
        return {Result::kPassed, "", false, 0};
    }
    // The operator stops the line a while after the last keypad.
    int StopSignal() const override { return clock_.now > spans_.back().to + 30'000 ? 2 : 0; }
    // The keypads plugged in since the service started, except those whose announcement came
    // during a job: the job's exchange with the port took it for its own data.
    std::optional<long> Announcements() override {
        if (!portTells_ || ServiceGone())
            return std::nullopt;
        long count = extra;
        for (const Span& span : spans_) {
            const bool duringJob = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) {
                return job.first <= span.from && span.from < job.second;
            });
            count +=
                span.announces && !duringJob && serviceStart_ < span.from && span.from <= clock_.now
                    ? 1
                    : 0;
        }
        return count;
    }
    bool ServiceGone() override {
        return (!restartLasts && restarts > 0) ||
               std::any_of(serviceEnds.begin(), serviceEnds.end(), [&](std::int64_t end) {
                   return serviceStart_ < end && end <= clock_.now;
               });
    }
    bool RestartService(std::string& error) override {
        ++restarts;
        clock_.now += 2'000;
        serviceStart_ = clock_.now;
        if (!restartWorks)
            error = "Device Not Found";
        return restartWorks;
    }

    int writes = 0;
    int identifications = 0;
    long heardDuringJob = 0;
    std::vector<std::int64_t> serviceEnds; // when the service goes (is killed)
    bool restartWorks = true;
    bool restartLasts = true; // false: a service started again has gone again at once
    int restarts = 0;

    const std::vector<std::pair<std::int64_t, std::int64_t>>& Jobs() const { return jobs_; }

private:
    std::vector<Span> spans_;
    FakeClock& clock_;
    bool portTells_;
    long extra = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> jobs_; // [start, end) of each job
    std::int64_t serviceStart_ = -1;
};

TEST(ProductionLine, AKeypadThatAnnouncesItselfIsNewEvenWhenNoPollSawThePortEmpty) {
    // The second keypad takes the first's place within one poll's gap: no identification finds
    // the port empty. Only its announcement tells it from the first.
    const std::vector<AnnouncingStation::Span> swap = {{0, 20'000}, {20'000, 40'000}};
    struct Case {
        const char* name;
        bool portTells;
        long heardDuringJob;
        int writes;
    };
    for (const Case& c : {Case{"the port tells", true, 0, 2},
                          Case{"the port cannot tell: the first stays done", false, 0, 1},
                          Case{"what is heard during a job is no new keypad", true, 1, 2}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        AnnouncingStation station(swap, clock, c.portTells);
        station.heardDuringJob = c.heardDuringJob;
        RecordingReport report;
        RunLine(station, clock, report, LineSettings{kFileIdentity, "ab12", std::nullopt, 2000});
        EXPECT_EQ(station.writes, c.writes);
    }
    // A keypad that stays attached is written once, announcements or not; while it is there a
    // port that tells is left alone (no identification could hear the next keypad come).
    FakeClock clock;
    AnnouncingStation station({{0, 60'000}}, clock, true);
    station.heardDuringJob = 1;
    RecordingReport report;
    RunLine(station, clock, report, LineSettings{kFileIdentity, "ab12", std::nullopt, 2000});
    EXPECT_EQ(station.writes, 1);
    EXPECT_EQ(station.identifications, 1);
}

// A keypad pulled out in the middle of its job, and another put in its place: the next one is
// written, whenever it came and whether or not the port tells.
TEST(ProductionLine, AKeypadPutInThePlaceOfOneThatFailedIsWritten) {
    using Span = AnnouncingStation::Span;
    struct Case {
        const char* name;
        std::vector<Span> spans;
        bool portTells;
    };
    // The first keypad's job runs from 500 to 10'500.
    const Case cases[] = {
        {"plugged 0.2 s after the pull, during the job", {{0, 5'000}, {5'200, 60'000}}, true},
        {"the same on a port that cannot tell", {{0, 5'000}, {5'200, 60'000}}, false},
        {"plugged after the failed job ended", {{0, 5'000}, {11'000, 60'000}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        AnnouncingStation station(c.spans, clock, c.portTells);
        RecordingReport report;
        const LineSummary summary = RunLine(
            station, clock, report, LineSettings{kFileIdentity, "ab12", std::nullopt, 2000});
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(summary.passed, 1);
        EXPECT_EQ(station.writes, 2);
    }
    // A keypad that failed and is left attached cannot be told from one put in its place during
    // the job: it is written again, once the operator had the fallback's time to take it away.
    FakeClock clock;
    AnnouncingStation station({{0, 60'000, true, true}}, clock, true);
    RecordingReport report;
    const LineSettings settings{kFileIdentity, "ab12", std::nullopt, 2000};
    RunLine(station, clock, report, settings);
    ASSERT_GE(station.Jobs().size(), 2u);
    EXPECT_GE(station.Jobs()[1].first - station.Jobs()[0].second, settings.fallbackMillis);
}

// The service the station reaches the port through goes (is killed) in the middle of a job: the
// line starts it again and goes on, or stops when that does not help.
TEST(ProductionLine, AServiceThatWentIsStartedAgainOrTheLineStops) {
    struct Case {
        const char* name;
        bool restartWorks;
        bool restartLasts;
        int restarts;
        bool lost;
    };
    const LineSettings settings{kFileIdentity, "ab12", std::nullopt, 2000};
    for (const Case& c : {Case{"started again", true, true, 1, false},
                          Case{"it cannot be started", false, true, 1, true},
                          Case{"it goes each time", true, false, settings.serviceRestarts, true}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        // The keypad stays attached through the failed job, as it does when the service is
        // killed.
        AnnouncingStation station({{0, 60'000}}, clock, true);
        station.serviceEnds = {5'000};
        station.restartWorks = c.restartWorks;
        station.restartLasts = c.restartLasts;
        RecordingReport report;
        const LineSummary summary = RunLine(station, clock, report, settings);
        EXPECT_EQ(station.restarts, c.restarts);
        EXPECT_EQ(report.restarting, c.restarts);
        EXPECT_EQ(summary.serviceLost, c.lost);
        EXPECT_EQ(summary.failed, 1);
        if (c.lost) {
            EXPECT_EQ(summary.passed, 0);
            EXPECT_EQ(summary.serviceError, c.restartWorks ? "" : "Device Not Found");
            EXPECT_EQ(LineExitStatus(summary, std::nullopt), 1);
        } else {
            // The keypad the job left half written is written again, by the new service.
            EXPECT_EQ(summary.passed, 1);
            EXPECT_EQ(station.writes, 2);
        }
    }
}

TEST(ProductionLine, EndsAfterTheCountWithoutWaitingForMore) {
    const LineRun run = RunSteps({{kFileIdentity, 1},
                                  kNone,
                                  {protocol::KeypadIdentity{"72-keys", "01.0A"}, 1},
                                  kNone,
                                  {kFileIdentity, 1}},
                                 2);
    EXPECT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.writes, 1);
    EXPECT_EQ(run.summary.signal, 0);
    EXPECT_EQ(LineExitStatus(run.summary, 2), 1);
}

TEST(ProductionLine, AJobASignalGaveUpCountsAsFailedAndEndsTheLine) {
    const LineRun run =
        RunSteps({{kFileIdentity, 1, {Result::kFailed, "", false, 15}}, kNone, {kFileIdentity, 1}});
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].result, Result::kFailed);
    EXPECT_EQ(run.records[0].detail, "stopped by signal 15");
    EXPECT_TRUE(run.summary.jobStopped);
    EXPECT_EQ(LineExitStatus(run.summary, std::nullopt), 128 + 15);
}

TEST(ProductionLine, ARecordThatCannotBeKeptStopsTheLine) {
    FakeClock clock;
    FakeStation station({{kFileIdentity, 1}, kNone, {kFileIdentity, 1}}, clock);
    RecordingReport report;
    report.keep = false;
    const LineSummary summary =
        RunLine(station, clock, report, LineSettings{kFileIdentity, "", std::nullopt, 2000});
    EXPECT_EQ(report.records.size(), 1u);
    EXPECT_TRUE(summary.recordLost);
    EXPECT_EQ(LineExitStatus(summary, std::nullopt), 1);
}

TEST(ProductionLine, ExitStatus) {
    struct Case {
        const char* name;
        LineSummary summary;
        std::optional<int> count;
        int status;
    };
    const Case cases[] = {
        {"all passed, count reached", {3, 0, 0, 0, 0, false, false}, 3, 0},
        {"all passed, ended by an interrupt while waiting",
         {3, 0, 0, 0, 2, false, false},
         std::nullopt,
         0},
        {"interrupt before any keypad", {0, 0, 0, 0, 2, false, false}, std::nullopt, 130},
        {"count cut short by a termination", {2, 0, 0, 0, 15, false, false}, 3, 143},
        {"a job given up by an interrupt", {2, 1, 0, 0, 2, true, false}, std::nullopt, 130},
        {"a failed write", {2, 1, 0, 0, 0, false, false}, 3, 1},
        {"a refusal", {2, 0, 1, 0, 0, false, false}, 3, 1},
        {"only verifies that did not match", {2, 1, 0, 1, 2, false, false}, std::nullopt, 3},
        {"a mismatch and a failed write", {1, 2, 0, 1, 0, false, false}, 3, 1},
        {"a record lost", {1, 0, 0, 0, 0, false, true}, std::nullopt, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineExitStatus(c.summary, c.count), c.status) << c.name;
}

TEST(Sha256, FipsVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(Sha256Hex(input), digest) << input.size() << " bytes";
}

} // namespace
