// SPDX-License-Identifier: GPL-3.0-or-later
// The message-box log of platform/ui and its modes: what a headless run records instead of
// showing boxes, and what a program without a display writes to standard error.
#include <Notifier.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace tastra;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UiNotifier, LogFileComesFromTheEnvironmentValueOnlyWhenSet) {
    EXPECT_FALSE(ui::UiLogFile(nullptr));
    EXPECT_FALSE(ui::UiLogFile(""));
    EXPECT_EQ(ui::UiLogFile("/tmp/x.log"), std::filesystem::path("/tmp/x.log"));
}

TEST(UiNotifier, LoggingNotifierAppendsBoxesAndBeepsWithoutShowingThem) {
    harness::TempFolder temp("ui-log");
    const auto log = temp / "ui.log";
    {
        std::ofstream earlier(log);
        earlier << "box|Other|kept|OK\n";
    }
    ui::Notifier notifier(ui::NotifierMode::LogOnly, log, "Padlink");
    // No QApplication exists here: a box that tried to show itself would abort the test.
    notifier.MessageBox(std::string_view("DirAZ"), std::string_view("Can't load Portgate.VXD"));
    notifier.Beep();
    ui::Notifier(ui::NotifierMode::LogOnly, log)
        .MessageBox(std::string_view("DirAZ"), std::string_view("two\r\nlines"));
    EXPECT_EQ(ReadAll(log), "box|Other|kept|OK\n"
                            "box|DirAZ|Can't load Portgate.VXD|OK\n"
                            "beep\n"
                            "box|DirAZ|two\\nlines|OK\n");
}

TEST(UiNotifier, ModeFollowsThePlatformAndTheLog) {
    struct Case {
        const char* platform;
        bool log;
        ui::NotifierMode mode;
    };
    for (const Case& c : {Case{"xcb", false, ui::NotifierMode::Windows},
                          Case{"wayland", false, ui::NotifierMode::Windows},
                          Case{"xcb", true, ui::NotifierMode::LogOnly},
                          Case{"offscreen", false, ui::NotifierMode::NoDisplay},
                          Case{"offscreen", true, ui::NotifierMode::NoDisplay},
                          Case{"minimal", false, ui::NotifierMode::NoDisplay}}) {
        SCOPED_TRACE(std::string(c.platform) + (c.log ? " with log" : ""));
        EXPECT_EQ(ui::ChooseNotifierMode(c.platform, c.log), c.mode);
    }
}

// Without a display nobody could answer a box: each box, question, dialog and beep is told on
// standard error and in the log when there is one, and takes its default answer at once. No
// QApplication exists here, so a box that tried to show itself would abort the test.
TEST(UiNotifier, WithoutADisplayEverythingGoesToStandardErrorAndIsAnsweredAtOnce) {
    for (bool withLog : {false, true}) {
        SCOPED_TRACE(withLog ? "with a log" : "without a log");
        harness::TempFolder temp("ui-nodisplay");
        const auto log = temp / "ui.log";
        ui::Notifier notifier(ui::NotifierMode::NoDisplay,
                              withLog ? std::optional(log) : std::nullopt, "Padlink");
        ::testing::internal::CaptureStderr();
        notifier.MessageBox(std::string_view("DirAZ"), std::string_view("Can't load Portgate.VXD"));
        notifier.Beep();
        const bool yes = notifier.AskYesNo("DEZiri", "continue?\r\nreally");
        const auto file = notifier.ChooseOpenFile(nullptr, "Select a keyboard data file", "", "");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(yes);
        EXPECT_EQ(file, std::nullopt);
        EXPECT_EQ(err, "Padlink: DirAZ: Can't load Portgate.VXD\n"
                       "Padlink: beep\n"
                       "Padlink: DEZiri: continue?\nreally\n"
                       "Padlink: Select a keyboard data file: Cancel\n");
        EXPECT_EQ(ReadAll(log), withLog ? "box|DirAZ|Can't load Portgate.VXD|OK\n"
                                          "beep\n"
                                          "box|DEZiri|continue?\\nreally|No\n"
                                          "dialog|Select a keyboard data file|Cancel\n"
                                        : "");
    }
}

// With a log and a display, nothing reaches standard error: the log is what the tests read.
TEST(UiNotifier, LogOnlyModeWritesNothingToStandardError) {
    harness::TempFolder temp("ui-logonly");
    ui::Notifier notifier(ui::NotifierMode::LogOnly, temp / "ui.log", "Mirrorpad");
    ::testing::internal::CaptureStderr();
    notifier.MessageBox(std::string_view("About"), std::string_view("text"));
    notifier.Beep();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(temp / "ui.log"), "box|About|text|OK\nbeep\n");
}

} // namespace
