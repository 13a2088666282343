// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a script: the reader must stay inside its text, return words of at most 19
// bytes, and reach the end of the script in a bounded number of steps.
#include <ScriptReader.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tastra::protocol::ScriptReader;
    int lastProgress = -1;
    ScriptReader reader(
        [&](int percent) {
            if (percent < 0 || percent > 100)
                __builtin_trap();
            lastProgress = percent;
        },
        [](const std::string&) {});
    reader.OpenText(std::string(reinterpret_cast<const char*>(data), size));
    // Alternate accepted words with value reads, as the interpreter does for record lines.
    for (std::size_t step = 0; step < 4 * size + 8; ++step) {
        const std::string word = reader.NextWord();
        if (word.size() > ScriptReader::kMaxWordLength)
            __builtin_trap();
        if (word == ScriptReader::kEndWord)
            break;
        if (step % 3 == 1) {
            const std::int32_t value = reader.NextValue();
            (void)value;
        }
        reader.AcceptWord();
        if (reader.Cursor < 0 || reader.Cursor > reader.Length)
            __builtin_trap();
    }
    while (reader.NextValue() != ScriptReader::kNoValue)
        if (reader.Cursor > reader.Length)
            __builtin_trap();
    (void)lastProgress;
    return 0;
}
