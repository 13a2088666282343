// SPDX-License-Identifier: GPL-3.0-or-later
// What a command's progress looks like on a terminal and anywhere else, on a clock the test
// moves.
#include <StepProgress.h>

#include <gtest/gtest.h>

#include <algorithm>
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

auto Begin(const char* step, std::vector<int> runs = {}) {
    return [step, runs](StepProgress& p) { p.Begin(step, runs); };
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
    {0, Begin("read", {15, 85})},
    {100, At(85)},
    {200, At(94)},
    {300, At(0)},
    {900, At(50)},
    {1500, At(100)},
    {1600, At(97)},
    {2500, End(true)},
};

TEST(StepProgress, ATerminalGetsOneLineRewrittenElseOneLinePerStepAtItsEnd) {
    // On a terminal the line is drawn again for each percent of the whole step (the script's
    // share, then the full read's, never back by a little), then blanked and ended.
    EXPECT_EQ(Shown(true, false, kRead), "\rread 0.0 s"
                                         "\rread 12% 0.1 s"
                                         "\rread 14% 0.2 s"
                                         "\rread 15% 0.3 s"
                                         "\rread 57% 0.9 s"
                                         "\rread 100% 1.5 s"
                                         "\r               \r"
                                         "read done, 2.5 s\n");
    // Elsewhere: no percent, no carriage return, one line when the step ends.
    EXPECT_EQ(Shown(false, false, kRead), "read done, 2.5 s\n");
    // Errors only: nothing at all.
    EXPECT_EQ(Shown(true, true, kRead), "");
    EXPECT_EQ(Shown(false, true, kRead), "");
}

// The percents a step shows for the runs Padlink reports, whatever it reports.
TEST(StepProgress, AStepShowsOneProgressThatNeverGoesBack) {
    struct Case {
        const char* what;
        std::vector<int> runs;
        std::vector<int> reported;
        std::vector<int> shown;
    };
    const std::vector<Case> cases = {
        {"a comparison: script, full read, Padlink's comparison",
         {15, 80, 5},
         {0, 85, 94, 0, 50, 100, 0, 100},
         {0, 12, 14, 15, 55, 95, 100}},
        {"two reads, each a script and a full read",
         {15, 85, 15, 85},
         {0, 94, 0, 100, 0, 94, 0, 100},
         {0, 7, 50, 57, 100}},
        {"one run more than the step expects stays at the end",
         {15, 85},
         {0, 90, 0, 100, 0, 40},
         {0, 13, 15, 100}},
        {"a step of one run does not start again", {}, {10, 60, 0, 30, 100}, {10, 60, 100}},
        {"percents out of range are held to 0..100", {50, 50}, {20, 150, -7, 100}, {10, 50, 100}},
    };
    for (const Case& c : cases) {
        std::vector<Call> calls = {{0, Begin("step", c.runs)}};
        for (int percent : c.reported)
            calls.push_back({0, At(percent)});
        std::string expected = "\rstep 0.0 s";
        std::size_t longest = expected.size() - 1;
        for (int percent : c.shown) {
            std::string line = "step " + std::to_string(percent) + "% 0.0 s";
            const std::size_t width = line.size();
            if (longest > width)
                line += std::string(longest - width, ' ');
            longest = std::max(longest, line.size());
            expected += "\r" + line;
        }
        EXPECT_EQ(Shown(true, false, calls), expected) << c.what;
    }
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
