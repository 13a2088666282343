// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a data file or a status file: the line reader must hand out parts of bounded
// length that put the input back together, the value reader and the identity decoder must stay
// within their limits, and the checks of a read's result and of a file before a write must give
// their answers in their own form.
#include <DataFileLines.h>
#include <DataFiles.h>
#include <ScriptReplay.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tastra::link;
    const std::string input(reinterpret_cast<const char*>(data), size);

    tastra::protocol::LineParts parts(input, tastra::protocol::kRecordPartChars);
    std::string part;
    std::string_view raw;
    std::string joined;
    while (parts.Next(part, &raw)) {
        if (part.size() > 254 || raw.size() < part.size() || raw.size() > part.size() + 1)
            __builtin_trap();
        joined += raw;
    }
    if (joined != input)
        __builtin_trap();

    for (const char* key : {"SetGen", "GetGen"}) {
        const std::size_t max = size % 300;
        const std::vector<std::uint8_t> values =
            tastra::protocol::FirstRecordValues(input, key, max);
        if (values.size() > max)
            __builtin_trap();
        const auto identity = IdentityFromValues(values, key[0] == 'G');
        if (identity && (identity->Revision.size() != 5 ||
                         identity->Text() != identity->Model + ", rev " + identity->Revision))
            __builtin_trap();
    }

    const std::string fault = tastra::protocol::CheckReplay(input);
    if (!fault.empty() && !fault.starts_with("Line "))
        __builtin_trap();
    const std::string missing = MissingFromRead(input);
    if (!missing.empty() && !missing.starts_with("the general record") &&
        missing.find("could not be read") == std::string::npos &&
        !missing.starts_with("the data read is damaged: "))
        __builtin_trap();
    return 0;
}
