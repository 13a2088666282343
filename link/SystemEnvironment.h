// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the link's environment that are not the windows toolkit: sleeping on the station,
// the station for messages, the job lock's file, starting Padlink with posix_spawn, the clock. The
// windows programs and the `tastra` client derive from it and add the user side (boxes, beeps,
// cursor, dialogs, progress bar); a windows program also replaces ProcessMessages with its event
// loop's.
#pragma once

#include "LinkEnvironment.h"

#include <Station.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tastra::link {

// Full path of the running program file (from /proc/self/exe).
std::string RunningProgramFile();

// The lock file `path` as the system has it: an open file whose flock is the lock. Nothing, with
// the system error number in `error`, when it cannot be opened.
std::unique_ptr<LockFile> OpenSystemLockFile(const std::string& path, int& error);

class SystemEnvironment : public LinkEnvironment {
public:
    // `station` must outlive the environment; the program's own window that forwards the
    // control message to the link lives in it.
    SystemEnvironment(station::Station& station, std::string programFile);
    ~SystemEnvironment() override;

    // Waits the whole time and serves the messages that reach the program's windows meanwhile,
    // as they arrive.
    void Sleep(int milliseconds) override;
    // Serves the station's waiting messages.
    void ProcessMessages() override;
    std::string CurrentTimeAndDate() override;

    std::string ProgramFile() override { return programFile_; }
    std::string WorkingFolder() override { return workingFolder_; }
    // The working folder that `main` prepared (with a trailing "/"); empty, the program folder.
    void SetWorkingFolder(std::string folder) { workingFolder_ = std::move(folder); }
    // Starts the program in its own session, with `workingFolder` as its working folder and
    // this program's environment changed by SetStartVariable; its standard input is /dev/null,
    // its standard output /dev/null and its standard error this program's, unless
    // SetOutputFile named a file for both.
    std::uint32_t StartProgram(const std::string& file, const std::string& workingFolder) override;
    // Sends the standard output and error of the programs started from now on into `file`,
    // made new (mode 0600) at each start.
    void SetOutputFile(std::string file) { outputFile_ = std::move(file); }
    // Gives the programs that StartProgram starts from now on `name`=`value` in place of this
    // program's own value; this program's environment stays as it is.
    void SetStartVariable(const std::string& name, const std::string& value);

    // In the station folder: programs with different working folders share one Padlink there.
    std::string JobLockFile() override;
    std::unique_ptr<LockFile> OpenLockFile(const std::string& path, int& error) override {
        return OpenSystemLockFile(path, error);
    }
    MessageId RegisterMessage(std::string_view name) override;
    std::optional<std::string> FindWindow(std::string_view title) override;
    // Read from /proc: a window's id starts with its process id.
    std::optional<std::string> WindowFolder(const std::string& window) override;
    void Broadcast(MessageId message, WParam wParam, LParam lParam) override;
    void SendClose(const std::string& window) override;
    // The mark is a window of this program titled kServiceUserTitle, which answers nothing.
    void MarkServiceUser(bool on) override;
    bool OtherServiceUsers() override;

protected:
    station::Station& station_;

private:
    void ReapStarted();

    std::string programFile_;
    std::string workingFolder_;
    std::string outputFile_;
    std::string userMark_; // the mark's window while this program uses Padlink
    std::vector<pid_t> started_;
    std::vector<std::pair<std::string, std::string>> startVariables_;
};

} // namespace tastra::link
