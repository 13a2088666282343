// The rules of the copy windows that need no window: the model check before a write and the
// text of the About box. Standard library only, so that they are tested on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tastra::copy {

// Whether data read from (or opened for) a keypad of identity `source` may be written into the
// keypad of identity `destination` ("58-keys, rev 01.0A"): both must name a model, that is
// contain ", rev", and the model names before it must be equal (exactly, case included). The
// revisions are not compared. A model without a name (an identity that begins with ", rev") is
// no wildcard: data of one model must never reach a keypad of another.
bool ModelCheckPasses(std::string_view source, std::string_view destination);

struct SupportContact {
    std::string WebAddress;
    std::string Telephone;
};

// The About box's text: caption, program file, the version line when the program file has a
// version block ("2.0.1.0"), the build date in the compiler's date-stamp form, and support.
std::string AboutText(std::string_view caption, std::string_view programFile,
                      const std::optional<std::string>& productVersion,
                      std::string_view buildDate, const SupportContact& support);

} // namespace tastra::copy
