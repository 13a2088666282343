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

// The About box's text: caption, program file, the version line when the program file has a
// version block ("2.0.1.0"), the build date in the compiler's date-stamp form, and support.
std::string AboutText(std::string_view caption, std::string_view programFile,
                      const std::optional<std::string>& productVersion, std::string_view buildDate,
                      const SupportContact& support);

} // namespace tastra::copy
