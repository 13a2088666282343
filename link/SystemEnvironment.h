// The parts of the link's environment that are not the windows toolkit: real sleeping, the
// station for messages, starting Padlink with posix_spawn, the clock. The windows programs and
// the `tastra` client derive from it and add the user side (boxes, beeps, cursor, dialogs,
// progress bar); a windows program also replaces ProcessMessages with its event loop's.
#pragma once

#include "LinkEnvironment.h"

#include <Station.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace tastra::link {

// Full path of the running program file (from /proc/self/exe).
std::string RunningProgramFile();

class SystemEnvironment : public LinkEnvironment {
public:
    // `station` must outlive the environment; the program's own window that forwards the
    // control message to the link lives in it.
    SystemEnvironment(station::Station& station, std::string programFile);
    ~SystemEnvironment() override;

    void Sleep(int milliseconds) override;
    // Serves the station's waiting messages.
    void ProcessMessages() override;
    std::string CurrentTimeAndDate() override;

    std::string ProgramFile() override { return programFile_; }
    // Starts the program in its own session, with `workingFolder` as its working folder and
    // this program's environment; its standard input is /dev/null.
    std::uint32_t StartProgram(const std::string& file, const std::string& workingFolder) override;

    MessageId RegisterMessage(std::string_view name) override;
    std::optional<std::string> FindWindow(std::string_view title) override;
    void Broadcast(MessageId message, WParam wParam, LParam lParam) override;
    void SendClose(const std::string& window) override;

protected:
    station::Station& station_;

private:
    void ReapStarted();

    std::string programFile_;
    std::vector<pid_t> started_;
};

} // namespace tastra::link
