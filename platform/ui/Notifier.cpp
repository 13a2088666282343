#include "Notifier.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::ui {

namespace {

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

std::string BoxLogLine(std::string_view caption, std::string_view text, std::string_view answer) {
    std::string line = "box|";
    line += caption;
    line += '|';
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            line += "\\n";
        } else if (text[i] == '\n') {
            line += "\\n";
        } else {
            line += text[i];
        }
    }
    line += '|';
    line += answer;
    return line;
}

QStringList NameFilters(std::string_view filter) {
    const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const QString pattern = parts[i + 1];
        // Qt takes the patterns from the last parentheses of the entry; "*.*" would leave out
        // the files whose names have no dot.
        const QString qtPattern = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        if (description.endsWith(shown))
            description.chop(shown.size());
        else
            description += QLatin1Char(' ');
        filters << description + QLatin1Char('(') + qtPattern + QLatin1Char(')');
    }
    return filters;
}

Notifier::Notifier(std::optional<std::filesystem::path> logFile) : logFile_(std::move(logFile)) {}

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
    if (Logging()) {
        AppendLine(BoxLogLine(caption.toStdString(), text.toStdString(), "OK"));
        return;
    }
    QMessageBox box(icon == BoxIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void Notifier::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
    MessageBox(FromUtf8(caption), FromUtf8(text), icon);
}

bool Notifier::AskYesNo(std::string_view caption, std::string_view text) {
    bool yes = true;
    if (!answers_.empty()) {
        yes = answers_.front();
        answers_.pop_front();
    } else if (!Logging()) {
        QMessageBox box(QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        yes = box.exec() != QMessageBox::No;
    }
    if (Logging())
        AppendLine(BoxLogLine(caption, text, yes ? "Yes" : "No"));
    return yes;
}

void Notifier::Beep() {
    if (Logging()) {
        AppendLine("beep");
        return;
    }
    QApplication::beep();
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
    std::optional<std::string> chosen;
    if (!files_.empty()) {
        chosen = files_.front();
        files_.pop_front();
    } else if (!Logging()) {
        QFileDialog dialog(owner, FromUtf8(title));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        const QStringList filters = NameFilters(filter);
        dialog.setNameFilters(filters);
        const std::filesystem::path initial(initialName);
        if (!initialName.empty()) {
            const auto folder = std::filesystem::absolute(initial).parent_path();
            dialog.setDirectory(QString::fromStdString(folder.string()));
            const QString pattern = QString::fromStdString(initial.filename().string());
            if (pattern.contains(QLatin1Char('*')))
                dialog.setNameFilter(pattern == QLatin1String("*.*") ? QStringLiteral("*")
                                                                     : pattern);
            else
                dialog.selectFile(pattern);
        } else {
            dialog.setDirectory(QDir::currentPath());
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst().toStdString();
    }
    if (Logging())
        AppendLine("dialog|" + std::string(title) + "|" + chosen.value_or("Cancel"));
    return chosen;
}

bool Notifier::OpenDocument(const std::string& file) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(file, ec);
    const bool exists = !ec && std::filesystem::is_regular_file(path, ec);
    if (Logging()) {
        AppendLine("open|" + path.string());
        return exists;
    }
    return exists && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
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
