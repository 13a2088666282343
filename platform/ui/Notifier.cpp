// SPDX-License-Identifier: GPL-3.0-or-later
#include "Notifier.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "RtfText.h"

#include <UiLogLine.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::ui {

namespace {

// A program registered with the desktop for the file's type; asking the registry first keeps a
// desktop without one from starting an opener that fails where nobody sees it.
bool DesktopHasProgramFor(const QString& path) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QMimeDatabase().mimeTypeForFile(path).name()});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}

bool OpenOnDesktop(const std::filesystem::path& path) {
    const QString file = QString::fromStdString(path.string());
    return DesktopHasProgramFor(file) && QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

// The largest document the viewer reads; the instructions are a few kilobytes.
constexpr std::uintmax_t kViewerLimit = 4 * 1024 * 1024;

// The document in a window of the program's own, beside its other windows: rich text as its
// formatting gives it, any other file as plain text.
bool ShowInOwnViewer(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > kViewerLimit || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof())
        return false;
    const std::string text = content.str();
    auto* viewer = new QDialog(QApplication::activeWindow());
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setObjectName(QStringLiteral("DocumentViewer"));
    auto* browser = new QTextBrowser(viewer);
    std::string title = path.filename().string();
    if (text.starts_with("{\\rtf")) {
        const RtfDocument document = RtfToHtml(text);
        if (!document.Title.empty())
            title = document.Title;
        browser->setHtml(QString::fromStdString(document.Html));
    } else {
        browser->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    viewer->setWindowTitle(QString::fromStdString(title));
    // A screen reader names the document after its title, as the title bar shows it.
    browser->setAccessibleName(viewer->windowTitle());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
    QObject::connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::reject);
    auto* layout = new QVBoxLayout(viewer);
    layout->addWidget(browser);
    layout->addWidget(buttons);
    viewer->resize(640, 560);
    viewer->show();
    return true;
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool busyShown = false;

} // namespace

std::optional<std::filesystem::path> UiLogFile(const char* uiLogEnv) {
    if (!uiLogEnv || !*uiLogEnv)
        return std::nullopt;
    return std::filesystem::path(uiLogEnv);
}

namespace {

// Qt takes the patterns from the last parentheses of a filter; "*.*" would leave out the files
// whose names have no dot.
QString WildcardPattern(const QString& pattern) {
    return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
}

} // namespace

QStringList NameFilters(std::string_view filter) {
    const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const QString pattern = parts[i + 1];
        const QString qtPattern = WildcardPattern(pattern);
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        if (description.endsWith(shown))
            description.chop(shown.size());
        else
            description += QLatin1Char(' ');
        filters << description + QLatin1Char('(') + qtPattern + QLatin1Char(')');
    }
    return filters;
}

NotifierMode ChooseNotifierMode(std::string_view platformName, bool hasLogFile) {
    if (platformName == "offscreen" || platformName == "minimal")
        return NotifierMode::NoDisplay;
    return hasLogFile ? NotifierMode::LogOnly : NotifierMode::Windows;
}

Notifier::Notifier(NotifierMode mode, std::optional<std::filesystem::path> logFile,
                   std::string program)
    : mode_(mode), logFile_(std::move(logFile)), program_(std::move(program)) {}

void Notifier::EndInteraction() {
    if (mode_ == NotifierMode::Windows)
        mode_ = NotifierMode::NoDisplay;
    for (const OpenDialog& open : open_)
        if (open.Dialog)
            open.Dialog->done(open.DefaultResult);
}

int Notifier::RunModal(QDialog& dialog, int defaultResult) {
    open_.push_back({&dialog, defaultResult});
    const int result = dialog.exec();
    open_.pop_back();
    return result;
}

void Notifier::TellStderr(std::string_view what, std::string_view text) {
    // Windows line breaks become the terminal's.
    TellStderrLine(std::string(what) + ": " + protocol::WithLineBreaks(text, "\n"));
}

void Notifier::TellStderrLine(std::string_view body) {
    if (mode_ != NotifierMode::NoDisplay)
        return;
    std::string line = program_.empty() ? std::string() : program_ + ": ";
    line += body;
    line += '\n';
    // One write: lines of several programs sharing the terminal never interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void Notifier::AppendLine(const std::string& line) {
    // One write with O_APPEND: several programs may log to the same file, and a line is never
    // split or interleaved with another.
    const int fd = ::open(logFile_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string withBreak = line + "\n";
    (void)!::write(fd, withBreak.data(), withBreak.size());
    ::close(fd);
}

void Notifier::MessageBox(const QString& caption, const QString& text, BoxIcon icon) {
    if (!Shows()) {
        TellStderr(caption.toStdString(), text.toStdString());
        if (Logs())
            AppendLine(protocol::BoxLogLine(caption.toStdString(), text.toStdString(), "OK"));
        return;
    }
    QMessageBox box(icon == BoxIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    ShownCaption(caption), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    RunModal(box, QMessageBox::Ok);
}

void Notifier::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
    MessageBox(FromUtf8(caption), FromUtf8(text), icon);
}

bool Notifier::AskYesNo(std::string_view caption, std::string_view text) {
    // Every question the programs ask goes ahead with something that cannot be undone on Yes
    // (a write without the asked-for protection, a source given up): a question nobody answers,
    // or answered by Enter or Escape alone, is No.
    bool yes = false;
    if (!answers_.empty()) {
        yes = answers_.front();
        answers_.pop_front();
    } else if (Shows()) {
        QMessageBox box(QMessageBox::NoIcon, ShownCaption(FromUtf8(caption)), FromUtf8(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        yes = RunModal(box, QMessageBox::No) == QMessageBox::Yes;
    } else {
        TellStderr(caption, text);
    }
    if (Logs())
        AppendLine(protocol::BoxLogLine(caption, text, yes ? "Yes" : "No"));
    return yes;
}

void Notifier::Beep() {
    if (Shows()) {
        QApplication::beep();
        return;
    }
    TellStderrLine("beep");
    if (Logs())
        AppendLine(std::string(protocol::kBeepLogLine));
}

std::optional<std::string> Notifier::ChooseOpenFile(QWidget* owner, std::string_view title,
                                                    std::string_view filter,
                                                    std::string_view initialName) {
    return ChooseFile(false, owner, title, filter, initialName);
}

std::optional<std::string> Notifier::ChooseSaveFile(QWidget* owner, std::string_view title,
                                                    std::string_view filter,
                                                    std::string_view initialName) {
    return ChooseFile(true, owner, title, filter, initialName);
}

std::optional<std::string> Notifier::ChooseFile(bool save, QWidget* owner, std::string_view title,
                                                std::string_view filter,
                                                std::string_view initialName) {
    // The hourglass of a bind or job before the dialog would stay over it until it closes.
    SetBusyCursor(false);
    std::optional<std::string> chosen;
    if (!files_.empty()) {
        chosen = files_.front();
        files_.pop_front();
    } else if (Shows()) {
        QFileDialog dialog(owner, FromUtf8(title));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // A chosen name that exists is replaced without a question.
        if (save)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        QStringList filters = NameFilters(filter);
        const std::filesystem::path initial(initialName);
        if (!initialName.empty()) {
            const auto folder = std::filesystem::absolute(initial).parent_path();
            dialog.setDirectory(QString::fromStdString(folder.string()));
            const QString pattern = QString::fromStdString(initial.filename().string());
            if (pattern.contains(QLatin1Char('*'))) {
                // A wildcard name shows the files it matches; the dialog still offers every
                // filter, with the one of that pattern chosen.
                const QString shown =
                    QLatin1Char('(') + WildcardPattern(pattern) + QLatin1Char(')');
                qsizetype at = 0;
                while (at < filters.size() && !filters[at].endsWith(shown))
                    ++at;
                if (at == filters.size())
                    filters << pattern + QLatin1Char(' ') + shown;
                dialog.setNameFilters(filters);
                dialog.selectNameFilter(filters[at]);
            } else {
                dialog.setNameFilters(filters);
                dialog.selectFile(pattern);
            }
        } else {
            dialog.setNameFilters(filters);
            dialog.setDirectory(QDir::currentPath());
        }
        if (RunModal(dialog, QDialog::Rejected) == QDialog::Accepted &&
            !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst().toStdString();
    } else {
        TellStderr(title, "Cancel");
    }
    if (Logs())
        AppendLine(protocol::DialogLogLine(title, chosen.value_or("Cancel")));
    return chosen;
}

bool Notifier::OpenDocument(const std::string& file) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(file, ec);
    const bool exists = !ec && std::filesystem::is_regular_file(path, ec);
    // Without a display there is nothing to show a document on.
    if (!Shows()) {
        if (Logs())
            AppendLine(protocol::OpenLogLine(path.string()));
        return exists;
    }
    if (!exists)
        return false;
    const bool opened = desktopOpener_ ? desktopOpener_(path.string()) : OpenOnDesktop(path);
    return opened || ShowInOwnViewer(path);
}

void SetBusyCursor(bool busy) {
    if (busy == busyShown || !qApp)
        return;
    busyShown = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool BusyCursorShown() {
    return busyShown;
}

} // namespace tastra::ui
