// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the link and of the windows' commands (Qt-free, in English) as the copy windows
// show them: in the user's language where the translation knows them.
#pragma once

#include <QString>

#include <string_view>

namespace tastra::copy {

// The translation context of those texts.
inline constexpr const char* kLinkContext = "link";

// `text` in the user's language: whole, or its fixed start ("Loaded at ", "Incomplete read: ")
// with the rest kept; unchanged when the translation does not know it.
QString LinkText(std::string_view text);

} // namespace tastra::copy
