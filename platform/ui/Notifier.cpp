#include "Notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::ui {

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

void Notifier::MessageBox(const QString& caption, const QString& text) {
    if (Logging()) {
        AppendLine(BoxLogLine(caption.toStdString(), text.toStdString(), "OK"));
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void Notifier::MessageBox(std::string_view caption, std::string_view text) {
    MessageBox(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void Notifier::Beep() {
    if (Logging()) {
        AppendLine("beep");
        return;
    }
    QApplication::beep();
}

} // namespace tastra::ui
