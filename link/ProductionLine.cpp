// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductionLine.h"

#include <Jobs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include <time.h>

namespace tastra::link::line {

namespace {

// The exit statuses of the client commands: a job failed; a comparison ran and did not match.
constexpr int kExitFailed = 1;
constexpr int kExitMismatch = 3;

// Waits until `until`, a signal, the service's going, or a keypad announcing itself on the port
// after `heard` announcements (true; `heard` is then the new count).
bool WaitForNext(LineClock& clock, LinePort& station, std::int64_t until, int sliceMillis,
                 std::optional<long>& heard) {
    for (std::int64_t now = clock.NowMillis();
         now < until && station.StopSignal() == 0 && !station.ServiceGone();
         now = clock.NowMillis()) {
        clock.SleepMillis(static_cast<int>(std::min<std::int64_t>(until - now, sliceMillis)));
        if (!heard || station.StopSignal() != 0 || station.ServiceGone())
            continue;
        if (const std::optional<long> now = station.Announcements(); now && *now != *heard) {
            heard = now;
            return true;
        }
    }
    return false;
}

// The job of one keypad that answered with `identity`.
KeypadRecord RunKeypad(LinePort& station, LineClock& clock, LineReport& report,
                       const LineSettings& settings, const protocol::KeypadIdentity& identity,
                       int sequence) {
    KeypadRecord record;
    const std::int64_t start = clock.NowMillis();
    record.time = clock.UtcStamp();
    record.sequence = sequence;
    record.model = identity.Model;
    record.revision = identity.Revision;
    record.sha256 = settings.sha256;
    if (!settings.fileIdentity || !settings.fileIdentity->SameModel(identity)) {
        record.result = Result::kRefused;
        record.detail = link::kOtherModelText;
    } else {
        report.KeypadFound(sequence, identity.Text());
        JobReport job = station.WriteAndVerify();
        record.result = job.result;
        record.detail = std::move(job.detail);
        record.mismatch = job.result == Result::kFailed && job.mismatch;
        record.mode = std::move(job.mode);
        record.fellBack = std::move(job.fellBack);
    }
    record.seconds = std::round(double(clock.NowMillis() - start) / 100.0) / 10.0;
    return record;
}

} // namespace

const char* ResultName(Result result) {
    switch (result) {
    case Result::kPassed:
        return "passed";
    case Result::kRefused:
        return "refused";
    case Result::kFailed:
        break;
    }
    return "failed";
}

LineSummary RunLine(LinePort& station, LineClock& clock, LineReport& report,
                    const LineSettings& settings) {
    LineSummary summary;
    // The keypad last done is still attached: it must answer no identification (be taken away)
    // before an answer counts as a new keypad.
    bool awaitingRemoval = false;
    // When the keypad done counts as taken away though nothing told so: after a job that failed
    // or a start of the service, which may have missed the next keypad's announcement.
    std::int64_t removalDeadline = std::numeric_limits<std::int64_t>::max();
    int restarts = 0; // starts of the service since the last keypad it saw to the end
    std::optional<long> heard = station.Announcements();
    report.Waiting(false);
    while (!settings.count || summary.Attached() < *settings.count) {
        if (station.ServiceGone()) {
            if (++restarts > settings.serviceRestarts) {
                summary.serviceLost = true;
                break;
            }
            report.ServiceRestarting();
            std::string error;
            const bool restarted = station.RestartService(error);
            if ((summary.signal = station.StopSignal()) != 0)
                break;
            if (!restarted) {
                summary.serviceLost = true;
                summary.serviceError = error;
                break;
            }
            heard = station.Announcements();
            removalDeadline = clock.NowMillis() + settings.fallbackMillis;
        }
        if (awaitingRemoval && clock.NowMillis() >= removalDeadline) {
            awaitingRemoval = false;
            report.Waiting(false);
        }
        const std::int64_t pollStart = clock.NowMillis();
        // A port that tells of keypads plugged in is left alone while the keypad done is still
        // there: an identification keeps Padlink busy, and an announcement that comes meanwhile
        // is taken for the job's own data. Only an announcement tells the next keypad then.
        const bool listenOnly = awaitingRemoval && heard.has_value();
        if (!listenOnly) {
            const std::optional<protocol::KeypadIdentity> identity = station.Identify();
            if ((summary.signal = station.StopSignal()) != 0)
                break;
            if (!identity) {
                if (awaitingRemoval)
                    report.Waiting(false);
                awaitingRemoval = false;
            } else if (!awaitingRemoval) {
                const int sequence = summary.Attached() + 1;
                KeypadRecord record =
                    RunKeypad(station, clock, report, settings, *identity, sequence);
                summary.signal = station.StopSignal();
                if (summary.signal != 0 && record.result != Result::kRefused) {
                    // A job the signal broke off did not finish, whatever it got as far as.
                    summary.jobStopped = true;
                    record.result = Result::kFailed;
                    record.mismatch = false;
                    if (record.detail.empty())
                        record.detail = "stopped by signal " + std::to_string(summary.signal);
                }
                (record.result == Result::kPassed    ? summary.passed
                 : record.result == Result::kRefused ? summary.refused
                                                     : summary.failed)++;
                summary.mismatched += record.mismatch ? 1 : 0;
                if (!report.KeypadDone(record)) {
                    summary.recordLost = true;
                    break;
                }
                if (summary.signal != 0)
                    break;
                // What the port heard during the job (the keypad's own answers to resets are not
                // announcements) does not make a new keypad.
                if (heard)
                    if (const std::optional<long> now = station.Announcements())
                        heard = now;
                awaitingRemoval = true;
                // A keypad pulled out during its job fails it, and the next one put in its
                // place meanwhile announced itself to a port that took the byte for the job's.
                removalDeadline = record.result == Result::kFailed
                                      ? clock.NowMillis() + settings.fallbackMillis
                                      : std::numeric_limits<std::int64_t>::max();
                if (!station.ServiceGone())
                    restarts = 0;
                if (!settings.count || summary.Attached() < *settings.count)
                    report.Waiting(true);
            }
        }
        // With a port that tells, identifications are only a fallback for an announcement lost.
        std::int64_t until = pollStart + (heard ? settings.fallbackMillis : settings.pollMillis);
        if (awaitingRemoval)
            until = std::min(until, removalDeadline);
        if (WaitForNext(clock, station, until, settings.announcementMillis, heard) &&
            awaitingRemoval) {
            // A keypad was plugged in: the one done was taken away, whether or not an
            // identification saw the port empty between the two.
            awaitingRemoval = false;
            report.Waiting(false);
        }
        if ((summary.signal = station.StopSignal()) != 0)
            break;
    }
    return summary;
}

int LineExitStatus(const LineSummary& summary, std::optional<int> count) {
    const bool cutShort = count && summary.Attached() < *count;
    if (summary.signal != 0 && (summary.jobStopped || cutShort || summary.Attached() == 0))
        return 128 + summary.signal;
    if (summary.recordLost || summary.serviceLost || summary.refused > 0 ||
        summary.failed > summary.mismatched || cutShort)
        return kExitFailed;
    if (summary.mismatched > 0)
        return kExitMismatch;
    return 0;
}

std::int64_t SteadyLineClock::NowMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyLineClock::SleepMillis(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

std::string SteadyLineClock::UtcStamp() const {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace tastra::link::line
