// SPDX-License-Identifier: GPL-3.0-or-later
// What a program shows its user outside its own windows: message boxes, yes/no questions, the
// warning beep, file dialogs, the busy cursor and opening a document with the desktop.
//
// How they reach the user is the notifier's mode, chosen once in each program's main from what the
// program runs on. With a display they are shown and wait for the user. With a log file
// (TASTRA_UI_LOG) nothing is shown: each box is appended as `box|<caption>|<text>|<answer>` and
// answered with its default button, each beep as `beep`, one line each, so tests and headless runs
// see what a user would have seen; file dialogs are logged as `dialog|<title>|<chosen file or
// Cancel>` and documents as `open|<path>`. Without a display nobody could answer a modal box, so
// none is run: each box and beep goes to standard error as `<program>: <caption>: <text>` (and to
// the log when one is set) and takes its default answer at once: OK, No, Cancel.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QString;
class QWidget;

namespace tastra::ui {

// The log file named by the value of TASTRA_UI_LOG; nothing when it is unset or empty.
std::optional<std::filesystem::path> UiLogFile(const char* uiLogEnv);

// A dialog filter of description and pattern pairs ("Text (*.txt)|*.txt|All files (*.*)|*.*")
// as Qt's name filters; "*.*" means every file, with or without a dot in its name.
QStringList NameFilters(std::string_view filter);

enum class BoxIcon { None, Warning };

enum class NotifierMode {
    Windows,   // shown, waiting for the user
    LogOnly,   // appended to the log file, answered with the default
    NoDisplay, // written to standard error and the log file if any, answered with the default
};

// The mode of a program on the Qt platform `platformName` (as the application reports it once it
// exists), with or without a log file. The offscreen and minimal platforms have no display.
NotifierMode ChooseNotifierMode(std::string_view platformName, bool hasLogFile);

class Notifier {
public:
    // `program` starts the standard error lines; `logFile` is used except in Windows mode.
    explicit Notifier(NotifierMode mode,
                      std::optional<std::filesystem::path> logFile = std::nullopt,
                      std::string program = {});

    NotifierMode Mode() const { return mode_; }

    // The application's title (its task bar text): the caption of a shown box that was given
    // none.
    void SetApplicationTitle(QString title) { applicationTitle_ = std::move(title); }

    // The user is gone (the session is ending): the boxes and dialogs open now take their
    // default answer, and later ones are answered at once as without a display, so that no
    // handler waits for an answer that cannot come.
    void EndInteraction();

    // An application-modal box on top of other windows, OK button only. Returns when it is
    // dismissed; the event loop keeps running meanwhile.
    void MessageBox(const QString& caption, const QString& text, BoxIcon icon = BoxIcon::None);
    void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon = BoxIcon::None);
    // An application-modal Yes/No box whose default (and Escape) button is No; true for Yes.
    bool AskYesNo(std::string_view caption, std::string_view text);
    // The warning beep.
    void Beep();

    // Qt's own (non-native) file dialogs. `filter` as for NameFilters; `initialName` is "" (the
    // current folder) or a wildcard name such as "./Macros/*.*" (that folder, every filter
    // offered, the one of that pattern chosen). The save dialog replaces an existing file
    // without a question. The busy cursor is back to the arrow before either opens. Nothing
    // when the user cancels.
    std::optional<std::string> ChooseOpenFile(QWidget* owner, std::string_view title,
                                              std::string_view filter,
                                              std::string_view initialName);
    std::optional<std::string> ChooseSaveFile(QWidget* owner, std::string_view title,
                                              std::string_view filter,
                                              std::string_view initialName);

    // Opens `file` (relative names from the current folder) with the desktop's program for its
    // type; when the desktop has none for it (no word processor for rich text, say), a rich text
    // file is shown in the program's own viewer, a window beside the others. False when the file
    // does not exist or nothing could show it.
    bool OpenDocument(const std::string& file);
    // Whether the desktop opened `path` with a program of its own: by default, when one is
    // registered for the file's type and could be started. Tests replace it.
    using DesktopOpener = std::function<bool(const std::string& path)>;
    void SetDesktopOpener(DesktopOpener opener) { desktopOpener_ = std::move(opener); }

    // Answers for the next questions and file dialogs, taken in order before any is shown (tests
    // and scripted runs). An empty file answer is a cancelled dialog.
    void QueueAnswer(bool yes) { answers_.push_back(yes); }
    void QueueFile(std::optional<std::string> file) { files_.push_back(std::move(file)); }

private:
    struct OpenDialog {
        QPointer<QDialog> Dialog;
        int DefaultResult = 0;
    };

    bool Shows() const { return mode_ == NotifierMode::Windows; }
    QString ShownCaption(const QString& caption) const {
        return caption.isEmpty() ? applicationTitle_ : caption;
    }
    bool Logs() const { return mode_ != NotifierMode::Windows && logFile_.has_value(); }
    void AppendLine(const std::string& line);
    // The line `<program>: <what>: <text>` on standard error, in NoDisplay mode only.
    void TellStderr(std::string_view what, std::string_view text);
    void TellStderrLine(std::string_view body);
    // Runs the dialog modally; EndInteraction ends it with `defaultResult`.
    int RunModal(QDialog& dialog, int defaultResult);
    std::optional<std::string> ChooseFile(bool save, QWidget* owner, std::string_view title,
                                          std::string_view filter, std::string_view initialName);

    NotifierMode mode_;
    std::optional<std::filesystem::path> logFile_;
    std::string program_;
    QString applicationTitle_;
    std::deque<bool> answers_;
    DesktopOpener desktopOpener_;
    std::deque<std::optional<std::string>> files_;
    std::vector<OpenDialog> open_;
};

// Hourglass (true) or the arrow again (false). Repeated calls with the same value change
// nothing, so the cursor never stays busy after one call with false.
void SetBusyCursor(bool busy);
bool BusyCursorShown();

} // namespace tastra::ui
