// Message boxes and the warning beep of one program. With a log file (TASTRA_UI_LOG, read by
// main) nothing is shown: each box is appended as `box|<caption>|<text>|<answer>` and answered
// with its default button, each beep as `beep`, one line each, so tests and headless runs see
// what a user would have seen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QString;

namespace tastra::ui {

// The log file named by the value of TASTRA_UI_LOG; nothing when it is unset or empty.
std::optional<std::filesystem::path> UiLogFile(const char* uiLogEnv);

// One log line, without its line break: line breaks in the text are written as "\n".
std::string BoxLogLine(std::string_view caption, std::string_view text, std::string_view answer);

class Notifier {
public:
    explicit Notifier(std::optional<std::filesystem::path> logFile = std::nullopt);

    bool Logging() const { return logFile_.has_value(); }

    // An application-modal box on top of other windows, OK button only, no icon. Returns when
    // it is dismissed; the event loop keeps running meanwhile.
    void MessageBox(const QString& caption, const QString& text);
    void MessageBox(std::string_view caption, std::string_view text);
    // The warning beep.
    void Beep();

private:
    void AppendLine(const std::string& line);

    std::optional<std::filesystem::path> logFile_;
};

} // namespace tastra::ui
