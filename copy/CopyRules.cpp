// SPDX-License-Identifier: GPL-3.0-or-later
#include "CopyRules.h"

namespace tastra::copy {

std::string AboutText(std::string_view caption, std::string_view programFile,
                      const std::optional<std::string>& productVersion, std::string_view buildDate,
                      const SupportContact& support) {
    std::string text(caption);
    text += "\n\n(";
    text += programFile;
    text += ")\n\n";
    // Without a version block the version line and its blank line are both left out, so "Date:"
    // follows the program path directly.
    if (productVersion) {
        text += "Version: ";
        text += *productVersion;
        text += "\n\n";
    }
    text += "Date: ";
    text += buildDate;
    text += "\n\n";
    // The web address and telephone share one block, separated by a single newline, before the
    // licence's closing lines.
    text += "Tech Support:\n";
    text += support.WebAddress;
    text += "\n";
    text += support.Telephone;
    text += "\n\n";
    text += kAboutLicence;
    return text;
}

} // namespace tastra::copy
