// SPDX-License-Identifier: GPL-3.0-or-later
// What a command's progress looks like on a terminal and anywhere else, on a clock the test
// moves.
#include <StepProgress.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tastra::tools::StepProgress;
using namespace std::chrono_literals;

// One call on the progress at a time on the test's clock (milliseconds).
struct Call {
    int atMs;
    std::function<void(StepProgress&)> call;
};

std::string Shown(bool terminal, bool silent, const std::vector<Call>& calls) {
    std::ostringstream out;
    std::chrono::steady_clock::time_point now{};
    StepProgress progress(out, terminal, silent, [&now] { return now; });
    for (const Call& c : calls) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(c.atMs);
        c.call(progress);
    }
    return out.str();
}

auto Begin(const char* step) {
    return [step](StepProgress& p) { p.Begin(step); };
}
auto At(int percent) {
    return [percent](StepProgress& p) { p.Position(percent); };
}
auto Tick() {
    return [](StepProgress& p) { p.Tick(); };
}
auto End(bool ok) {
    return [ok](StepProgress& p) { p.End(ok); };
}
auto Clear() {
    return [](StepProgress& p) { p.Clear(); };
}

// A read as Padlink reports it: its script's position, the full read from 0 to 100, the end of
// its script, then the end of the step.
const std::vector<Call> kRead = {
    {0, Begin("read")}, {100, At(85)},   {200, At(94)},  {300, At(0)},
    {900, At(50)},      {1500, At(100)}, {1600, At(97)}, {2500, End(true)},
};

TEST(StepProgress, ATerminalGetsOneLineRewrittenElseOneLinePerStepAtItsEnd) {
    // On a terminal the line is drawn again for each percent (never back by a little), then
    // blanked and ended; the drop to 0 is the full read starting.
    EXPECT_EQ(Shown(true, false, kRead), "\rread 0.0 s"
                                         "\rread 85% 0.1 s"
                                         "\rread 94% 0.2 s"
                                         "\rread 0% 0.3 s "
                                         "\rread 50% 0.9 s"
                                         "\rread 100% 1.5 s"
                                         "\r               \r"
                                         "read done, 2.5 s\n");
    // Elsewhere: no percent, no carriage return, one line when the step ends.
    EXPECT_EQ(Shown(false, false, kRead), "read done, 2.5 s\n");
    // Errors only: nothing at all.
    EXPECT_EQ(Shown(true, true, kRead), "");
    EXPECT_EQ(Shown(false, true, kRead), "");
}

TEST(StepProgress, WaitingStepsKeepTheirSecondsMovingAndFailuresSaySo) {
    const std::vector<Call> identify = {
        {0, Begin("identify")}, {100, Tick()}, {300, Tick()}, {400, Tick()}, {10000, End(false)},
    };
    // A tick redraws at most four times a second.
    EXPECT_EQ(Shown(true, false, identify), "\ridentify 0.0 s"
                                            "\ridentify 0.3 s"
                                            "\r              \r"
                                            "identify failed, 10.0 s\n");
    EXPECT_EQ(Shown(false, false, identify), "identify failed, 10.0 s\n");
}

TEST(StepProgress, OtherOutputFindsTheTerminalLineCleared) {
    const std::vector<Call> calls = {
        {0, Begin("write")}, {100, At(5)}, {200, Clear()},
        {300, Clear()},      {400, At(6)}, {500, End(true)},
    };
    EXPECT_EQ(Shown(true, false, calls), "\rwrite 0.0 s"
                                         "\rwrite 5% 0.1 s"
                                         "\r" +
                                             std::string(14, ' ') +
                                             "\r" // once; the line is gone
                                             "\rwrite 6% 0.4 s"
                                             "\r              \r"
                                             "write done, 0.5 s\n");
}

} // namespace
