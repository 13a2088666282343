// SPDX-License-Identifier: GPL-3.0-or-later
// What the copy windows show that needs no window: the text of the About box. Standard library
// only, so that it is tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tastra::copy {

struct SupportContact {
    std::string WebAddress;
    std::string Telephone;
};

// The suite's licence, in the extra lines at the foot of the About box.
inline constexpr std::string_view kAboutLicence =
    "Free software under the GNU General Public License, version 3 or later.\n"
    "There is NO WARRANTY, to the extent permitted by law.";

// The About box's text: caption, program file, the version line when the program file has a
// version block ("2.0.1.0"), the build date in the compiler's date-stamp form, support, and the
// licence.
std::string AboutText(std::string_view caption, std::string_view programFile,
                      const std::optional<std::string>& productVersion, std::string_view buildDate,
                      const SupportContact& support);

} // namespace tastra::copy
