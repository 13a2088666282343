// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a data file and as text for make. A data file that reads must come back byte for
// byte through show's text and make, unless make refuses it for a limit a keypad has (a key
// beyond the model's keys, a macro too long for a key record); text that make takes must give
// a data file that reads back to the same listing. Everything else is a ListingError.
#include <KeypadListing.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tastra::protocol;

bool IsKeypadLimit(const ListingError& e) {
    const std::string what = e.what();
    return what.find(" is beyond the keys of model ") != std::string::npos ||
           what.find(" macro bytes; a key holds at most ") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    try {
        const KeypadListing listing = ParseDataFile(input);
        const std::string bytes = FormatDataFile(listing);
        try {
            if (FormatDataFile(ParseNotation(FormatNotation(listing), std::nullopt)) != bytes)
                __builtin_trap();
        } catch (const ListingError& e) {
            if (!IsKeypadLimit(e))
                __builtin_trap();
        }
    } catch (const ListingError&) {
    }

    try {
        const KeypadListing made = ParseNotation(input, std::uint8_t(size % 8));
        const std::string bytes = FormatDataFile(made);
        if (FormatDataFile(ParseDataFile(bytes)) != bytes)
            __builtin_trap();
        if (FormatDataFile(ParseNotation(FormatNotation(made), std::nullopt)) != bytes)
            __builtin_trap();
    } catch (const ListingError&) {
    }
    return 0;
}
