// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' texts in the user's language. The suite's translations (tastra_<language>.qm) are
// companions of the programs, in translations/ beside them in the build tree and under
// share/tastra/translations of an install prefix; Qt's own (qtbase_<language>.qm, the buttons of
// the boxes and the file dialogs) come from Qt's translations folder. A locale without a
// translation leaves every text as it is written in the source.
#pragma once

#include <QString>

#include <span>
#include <string>
#include <string_view>

namespace tastra::ui {

// The companion folder of the suite's translations.
inline constexpr const char* kTranslationsFolder = "translations";
// The start of the suite's translation files' names: tastra_de.qm.
inline constexpr const char* kTranslationsName = "tastra";

// Installs into the application, which must exist, the suite's and Qt's translations for the
// languages of the default locale (QLocale(): LANGUAGE, LC_ALL, LC_MESSAGES, LANG), found from
// the program folder `programFolder`. Returns the file of the suite's translation that was
// loaded, "" when the locale has none.
QString InstallTranslations(const std::string& programFolder);

// A text of a Qt-free layer, shown in a window, in the user's language. `sources` are the texts
// of `context` that the translation knows (listed for lupdate with QT_TRANSLATE_NOOP): `text`
// is translated whole when it is one of them; else a source that ends in a blank or a colon
// and starts `text` ("Loaded at ", "Incomplete read: ") is translated and the rest of `text`
// (a time, a file name, a reason) kept as it is. Any other text is returned unchanged.
QString TranslatedCoreText(const char* context, std::string_view text,
                           std::span<const char* const> sources);

} // namespace tastra::ui
