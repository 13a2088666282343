// SPDX-License-Identifier: GPL-3.0-or-later
// The termination signals routed to a program's close: the close runs on the event loop, a
// nested one included, only once however many signals follow, and the handlers go back as they
// were.
#include <SignalCloser.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using tastra::ui::SignalCloser;

class SignalCloserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "signal_closer_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
};

sighandler_t CurrentHandler(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST_F(SignalCloserTest, FirstSignalClosesOnceInsideANestedLoopAndLaterOnesChangeNothing) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int closes = 0;
        QEventLoop nested; // a message box's or a wait's loop, running when the signal comes
        {
            SignalCloser closer([&] {
                ++closes;
                // A further signal while the close is under way: the process must live on.
                ::raise(SIGTERM);
                ::raise(SIGHUP);
                QCoreApplication::processEvents();
                nested.quit();
            });
            QTimer::singleShot(0, [signal] { ::raise(signal); });
            QTimer::singleShot(5000, &nested, [&] { nested.exit(1); });
            EXPECT_EQ(nested.exec(), 0) << "the close ran inside the nested loop";
            QCoreApplication::processEvents();
            EXPECT_EQ(closes, 1);
            EXPECT_EQ(closer.Received(), signal);
            EXPECT_THROW(SignalCloser([] {}), std::logic_error);
        }
        EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
        EXPECT_EQ(CurrentHandler(SIGHUP), SIG_DFL);
    }
}

} // namespace
