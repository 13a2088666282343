// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a job script, run by Padlink's core against the simulated demo keypad in virtual
// time. Each input gets at most a minute of virtual time; whatever the script says, the run must
// stay inside its buffers (the sanitizers watch), leave the port lock free between ticks, and,
// once it reports its end, have stopped the interpreter. The keypad is reset to the demo's
// programming before every input, so each input runs alone.
#include <PadlinkHarness.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tastra;

constexpr std::int64_t kVirtualLimitMs = 60000;

struct Setting {
    std::filesystem::path folder;
    portgate::KeypadImage demo;
};

const Setting& Prepare() {
    static const Setting setting = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "interpreter-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        Setting s{pattern, {}};
        // Scripts are opened by bare name in the working folder, as in the program folder.
        std::filesystem::current_path(s.folder);
        portgate::PortFolder ports(s.folder / "port");
        ports.EnsureReady();
        s.demo = portgate::LoadImage(ports.ImagePath("demo"));
        return s;
    }();
    return setting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Setting& setting = Prepare();
    portgate::PortFolder ports(setting.folder / "port");
    portgate::SaveImage(ports.ImagePath("demo"), setting.demo);
    ports.Plug("demo");
    {
        std::ofstream script(setting.folder / protocol::kJobScriptFile,
                             std::ios::binary | std::ios::trunc);
        script.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    portgate::VirtualClock clock;
    portgate::SimulatedPort port(setting.folder / "port", clock);
    harness::PadlinkHarness h(port, clock, setting.folder.string() + "/");
    h.Request(protocol::kLoadVxd);
    h.Replies.clear();
    h.Request(protocol::kRunScript);

    bool finished = false;
    h.OnReply = [&](const harness::ReplyRecord& r) {
        if (r.Code == protocol::kFinished)
            finished = true;
    };
    const std::int64_t end = h.NowMs() + kVirtualLimitMs;
    while (!finished && h.NowMs() < end) {
        h.RunFor(10);
        if (h.State().PortBusyMask != 0)
            __builtin_trap();
    }
    if (finished && !h.Replies.empty() && h.Replies.back().Code == protocol::kFinished &&
        h.Replies.back().Value == 0 && h.IsEnabled(service::TimerId::RunStep))
        __builtin_trap();
    // The close message still ends the service, after the close sequence if one is owed.
    h.Close();
    h.RunFor(3000);
    if (!h.Closed())
        __builtin_trap();
    return 0;
}
