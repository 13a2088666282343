// SPDX-License-Identifier: GPL-3.0-or-later
// The real Padlink process driven by a client that answers every reply at once: the floor that
// Padlink's own timers and the keypad's pace set for a job, with none of a client's waits added.
// The benchmarks compare their jobs with it.
#pragma once

#include <Station.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tastra::bench {

// A benchmark's folders below `root`: `bin` with copies of `programs` and the read script,
// `port` with the demo keypad plugged in, and a private station folder `station`.
void PrepareFolders(const std::filesystem::path& root,
                    const std::vector<std::filesystem::path>& programs);

// Sets, in a child about to start a program of the suite, what makes it use the folders of
// `root`: station, port, runtime folder, the offscreen platform and, when `uiLog` is true, a UI
// log in `root` that answers every box.
void ExportFolders(const std::filesystem::path& root, bool uiLog);

// User plus system time of a process so far, in milliseconds; negative when it is gone.
double CpuMs(pid_t pid);

// Waits until `pid` has ended, killing it after `graceMs`.
void Reap(pid_t pid, int graceMs);

class FastClient {
public:
    // A client window on the station of `root` (PrepareFolders made it).
    explicit FastClient(const std::filesystem::path& root);
    ~FastClient();
    FastClient(const FastClient&) = delete;
    FastClient& operator=(const FastClient&) = delete;

    // Starts `root`/bin/Padlink (with a UI log) and waits until its window takes messages,
    // looking every millisecond. False when it did not within 20 s.
    bool StartPadlink();
    // Broadcasts `request` and serves the replies until the completion; the milliseconds from
    // the broadcast to the completion, or a negative value when none came within 600 s.
    double Job(std::uint64_t request);
    // Writes the identification script and empties the status file, as a client does before
    // it asks Padlink to run the script.
    void PrepareIdentifyScript() const;
    // The close message; returns once Padlink has handled it.
    void SendClose();
    // The close message, then waits until the process has ended.
    void ClosePadlink();

    pid_t PadlinkPid() const { return pid_; }

private:
    std::filesystem::path root_;
    station::Station station_;
    station::MessageId message_;
    bool finished_ = false;
    pid_t pid_ = -1;
    std::optional<std::string> window_;
};

} // namespace tastra::bench
