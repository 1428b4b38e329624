/*
 * Checks how Application turns requests and Qt's events into delegate calls, and when it ends the
 * event loop. A recording delegate keeps the callbacks in order and a counter stands in for the
 * loop's end, so a granted termination shows up as a number and the test program keeps running.
 * Some tests call Application directly; others emit qApp's signals by hand, which reach it through
 * the connections its constructor made.
 */
#include "companion/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <string>
#include <vector>

#include "companion/testing/test_main_window_controller.h"

namespace lumivar {
namespace {

using testing::TestMainWindowController;

// Records each callback by name and answers as the test says.
class RecordingDelegate : public ApplicationDelegate {
  public:
    void applicationDidFinishLaunching() override { calls.push_back("didFinishLaunching"); }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        calls.push_back(hasVisibleWindows ? "reopen(visible)" : "reopen(none visible)");
        return true;
    }
    bool applicationShouldTerminateAfterLastWindowClosed() override {
        calls.push_back("afterLastWindowClosed");
        return quitAfterLastWindow;
    }
    TerminateReply applicationShouldTerminate() override {
        calls.push_back("shouldTerminate");
        // A delegate that closes windows while it decides: the request comes back.
        if (application) {
            // terminating_ is still set here, so the nested call returns before it asks again.
            // Without that guard the two functions would call each other without end; with it,
            // each outer request records "shouldTerminate" once.
            application->terminate(nullptr);
        }
        return reply;
    }
    void applicationWillTerminate() override { calls.push_back("willTerminate"); }
    void applicationDidResignActive() override { calls.push_back("didResignActive"); }
    void applicationSessionWillEnd() override { calls.push_back("sessionWillEnd"); }

    std::vector<std::string> calls;
    TerminateReply reply = TerminateReply::terminateNow;
    bool quitAfterLastWindow = false;
    // Borrowed. While it is null, as in the fixture, applicationShouldTerminate answers without
    // calling back.
    Application* application = nullptr;
};

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override { application_.setDelegate(&delegate_); }
    // Application only borrows the delegate, so the pointer is cleared before the members go.
    void TearDown() override { application_.setDelegate(nullptr); }

    RecordingDelegate delegate_;
    int loopEnds_ = 0;
    // Declared after delegate_ and loopEnds_, so it is built last and destroyed first: the counter
    // its callback increments exists for as long as it does.
    Application application_{[this] { ++loopEnds_; }};
};

TEST_F(ApplicationTest, KeepsRunningWhenItsLastWindowCloses) {
    // The fixture's Application has already switched this application-wide Qt setting off in its
    // constructor.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST_F(ApplicationTest, TerminationEndsTheLoopOnlyWhenTheDelegateGrantsIt) {
    struct Case {
        const char* name;
        TerminateReply reply;
        std::vector<std::string> calls;
        int loopEnds;
    };
    const Case cases[] = {
        {"cancelled: the app goes on", TerminateReply::terminateCancel, {"shouldTerminate"}, 0},
        {"granted: told, then the loop ends",
         TerminateReply::terminateNow,
         {"shouldTerminate", "willTerminate"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        delegate.reply = c.reply;
        int ends = 0;
        // Lives beside the fixture's application_, but has its own delegate and counter, so
        // neither disturbs the other's results.
        Application application([&ends] { ++ends; });
        delegate.application = &application;
        application.setDelegate(&delegate);

        application.terminate(nullptr);
        application.terminate(nullptr);  // after a grant: nothing more

        // A grant sets terminated_, so the second terminate returns at once and the delegate is
        // asked once. A cancel leaves the flag clear, so both requests ask and the expected list
        // is "shouldTerminate" twice.
        const size_t asked = c.reply == TerminateReply::terminateNow ? 1 : 2;
        std::vector<std::string> expected;
        for (size_t i = 0; i < asked; ++i) {
            expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        }
        EXPECT_EQ(delegate.calls, expected);
        EXPECT_EQ(ends, c.loopEnds);
        EXPECT_EQ(application.isTerminated(), c.loopEnds == 1);
        application.setDelegate(nullptr);
    }
}

TEST_F(ApplicationTest, QtsApplicationEventsReachTheDelegate) {
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    delegate_.quitAfterLastWindow = false;
    emit qApp->lastWindowClosed();
    // The delegate was asked and declined, so terminate was not called.
    EXPECT_EQ(loopEnds_, 0);

    delegate_.quitAfterLastWindow = true;
    emit qApp->lastWindowClosed();

    // Becoming active records nothing and becoming inactive gives one call. The declined close
    // adds one more, and the accepted close adds three: the question, the request to terminate and
    // the notice.
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"didResignActive", "afterLastWindowClosed",
                                                         "afterLastWindowClosed", "shouldTerminate",
                                                         "willTerminate"}));
    EXPECT_EQ(loopEnds_, 1);
    // Once terminated, nothing more is asked.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qApp->lastWindowClosed();
    EXPECT_EQ(delegate_.calls.size(), 5u);
}

TEST_F(ApplicationTest, TheSessionsEndGoesToTheDelegateOrEndsTheAppWithoutOne) {
    // With a delegate the call is only passed on. This delegate does not terminate the app, so
    // terminated_ stays false and the second call below still has an effect.
    application_.sessionWillEnd();
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"sessionWillEnd"});

    application_.setDelegate(nullptr);
    // With no delegate to ask, terminate takes terminateNow as the reply.
    application_.sessionWillEnd();
    EXPECT_TRUE(application_.isTerminated());
    EXPECT_EQ(loopEnds_, 1);
}

TEST_F(ApplicationTest, TheSessionsRequestForDataSavesAndTheAppGoesOn) {
    application_.commitData();

    // Saving uses the same callback as quitting but leaves terminated_ clear, so a delegate can
    // receive applicationWillTerminate again when the app really ends.
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"willTerminate"});
    EXPECT_FALSE(application_.isTerminated());
    EXPECT_EQ(loopEnds_, 0);
}

TEST_F(ApplicationTest, TheMainWindowIsTheFirstMainWindowControllerWithAWindow) {
    // Has a window but is not a MainWindowController, so the main window search has to pass over
    // it although it is added first.
    class PlainWindow : public WindowController {
      public:
        [[nodiscard]] QWidget* window() const override { return window_.get(); }
        void showWindow() override { window_->show(); }
        void close() override {}
        std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
    };
    auto plain = std::make_shared<PlainWindow>();
    auto first = std::make_shared<TestMainWindowController>();
    auto second = std::make_shared<TestMainWindowController>();
    application_.addWindowController(plain);
    application_.addWindowController(first);
    application_.addWindowController(second);
    // A null controller is dropped, which keeps the list at three and lets the searches use each
    // entry unchecked.
    application_.addWindowController(nullptr);

    EXPECT_EQ(application_.windowControllers().size(), 3u);
    EXPECT_EQ(application_.mainWindowController(), first);
    EXPECT_FALSE(application_.hasVisibleWindows());
    application_.reopen();

    // A visible window of any controller counts, not just the main one.
    plain->window_->show();
    EXPECT_TRUE(application_.hasVisibleWindows());
    application_.reopen();

    // Removal compares addresses and drops only the list's share; the test still holds the
    // controller.
    application_.removeWindowController(first.get());
    EXPECT_EQ(application_.mainWindowController(), second);
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"reopen(none visible)", "reopen(visible)"}));
}

}  // namespace
}  // namespace lumivar
