// SPDX-License-Identifier: GPL-3.0-or-later
#include "Translations.h"

#include <Folders.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tastra::ui {

namespace {

// Loads the translation `name`_<language>.qm for the locale's languages from `folder` and
// installs it; the application owns it from then on.
QString Install(const QString& name, const QString& folder) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(), name, QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return {};
    }
    return translator->filePath();
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString InstallTranslations(const std::string& programFolder) {
    // Qt's own first: the suite's, installed later, is searched first.
    Install(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return Install(
        QString::fromLatin1(kTranslationsName),
        QString::fromStdString(folders::CompanionPath(programFolder, kTranslationsFolder)));
}

QString TranslatedCoreText(const char* context, std::string_view text,
                           std::span<const char* const> sources) {
    for (const char* source : sources)
        if (text == source)
            return QCoreApplication::translate(context, source);
    for (const char* source : sources) {
        const std::string_view start(source);
        if (!start.empty() && (start.back() == ' ' || start.back() == ':') &&
            text.starts_with(start))
            return QCoreApplication::translate(context, source) +
                   FromUtf8(text.substr(start.size()));
    }
    return FromUtf8(text);
}

} // namespace tastra::ui
