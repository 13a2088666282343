// The message-box log of platform/ui: what a headless run records instead of showing boxes.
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

TEST(UiNotifier, LogLineWritesLineBreaksAsBackslashN) {
    struct Case {
        const char* text;
        const char* line;
    };
    for (const Case& c :
         {Case{"Unload VxD Failed ", "box|DirAZ|Unload VxD Failed |OK"},
          Case{"a\r\nb", "box|DirAZ|a\\nb|OK"}, Case{"a\nb\n", "box|DirAZ|a\\nb\\n|OK"},
          Case{"a\rb", "box|DirAZ|a\\nb|OK"}, Case{"", "box|DirAZ||OK"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui::BoxLogLine("DirAZ", c.text, "OK"), c.line);
    }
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
    ui::Notifier notifier(log);
    ASSERT_TRUE(notifier.Logging());
    // No QApplication exists here: a box that tried to show itself would abort the test.
    notifier.MessageBox(std::string_view("DirAZ"), std::string_view("Can't load Portgate.VXD"));
    notifier.Beep();
    ui::Notifier(log).MessageBox(std::string_view("DirAZ"), std::string_view("two\r\nlines"));
    EXPECT_EQ(ReadAll(log), "box|Other|kept|OK\n"
                            "box|DirAZ|Can't load Portgate.VXD|OK\n"
                            "beep\n"
                            "box|DirAZ|two\\nlines|OK\n");
}

} // namespace
