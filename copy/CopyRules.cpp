#include "CopyRules.h"

namespace tastra::copy {

namespace {

constexpr std::string_view kRevisionMark = ", rev";

} // namespace

bool ModelCheckPasses(std::string_view source, std::string_view destination) {
    const auto destinationMark = destination.find(kRevisionMark);
    const auto sourceMark = source.find(kRevisionMark);
    if (destinationMark == std::string_view::npos || sourceMark == std::string_view::npos)
        return false;
    return source.substr(0, sourceMark) == destination.substr(0, destinationMark);
}

std::string AboutText(std::string_view caption, std::string_view programFile,
                      const std::optional<std::string>& productVersion,
                      std::string_view buildDate, const SupportContact& support) {
    std::string text(caption);
    text += "\n\n(";
    text += programFile;
    text += ")\n\n";
    if (productVersion) {
        text += "Version: ";
        text += *productVersion;
        text += "\n\n";
    }
    text += "Date: ";
    text += buildDate;
    text += "\n\n";
    text += "Tech Support:\n";
    text += support.WebAddress;
    text += "\n";
    text += support.Telephone;
    return text;
}

} // namespace tastra::copy
