// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a data file: whenever the check before a write takes it, Padlink's core, replaying
// it into the simulated keypad in virtual time as a write does, must carry it out to its end. The
// check and the interpreter share one grammar; this holds them to it. A replay may still end early
// because the keypad stopped taking records (raw bytes sent with "S" can reset it): that is the
// keypad's answer, not the grammar's, and is reported as a failed write.
#include <PadlinkHarness.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <ScriptReplay.h>
#include <SimulatedPort.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tastra;

// Longer than the longest replay of a 4 KB input against the keypad's pace.
constexpr std::int64_t kVirtualLimitMs = 600000;

struct Setting {
    std::filesystem::path folder;
    portgate::KeypadImage blank;
};

const Setting& Prepare() {
    static const Setting setting = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "replay-check-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        Setting s{pattern, portgate::BlankImage(4)};
        portgate::PortFolder(s.folder / "port").EnsureReady();
        return s;
    }();
    return setting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!protocol::CheckReplay(text).empty())
        return 0;
    const Setting& setting = Prepare();
    portgate::PortFolder ports(setting.folder / "port");
    portgate::SaveImage(ports.ImagePath("blank"), setting.blank);
    ports.Plug("blank");
    std::ofstream(setting.folder / protocol::kDataFile, std::ios::binary | std::ios::trunc) << text;

    portgate::VirtualClock clock;
    portgate::SimulatedPort port(setting.folder / "port", clock);
    harness::PadlinkHarness h(port, clock, setting.folder.string() + "/");
    h.Request(protocol::kLoadVxd);
    h.Replies.clear();
    h.Request(protocol::kCopy);
    const bool finished = h.RunUntil(
        [&] {
            return std::any_of(h.Replies.begin(), h.Replies.end(),
                               [](const auto& r) { return r.Code == protocol::kFinished; });
        },
        kVirtualLimitMs);
    if (!finished)
        __builtin_trap(); // the replay never ended
    for (const auto& r : h.Replies)
        if (r.Code == protocol::kFinished && r.Value != 0)
            __builtin_trap(); // refused (a USB file)
    const auto boxes = h.BoxTexts();
    for (const std::string& box : boxes)
        if (box.starts_with("Invalid script command"))
            __builtin_trap(); // a word the interpreter could not carry out
    const bool keypadStopped =
        std::find(boxes.begin(), boxes.end(), "Failed loading keypad data") != boxes.end();
    // The words the interpreter read: the last is the end of the text, or "End" at its end.
    const std::string& words = h.Console().ScriptWords;
    if (!keypadStopped && !words.ends_with(" -1") && !words.ends_with(" End"))
        __builtin_trap(); // the replay stopped before the end
    return 0;
}
