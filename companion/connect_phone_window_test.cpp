// The "Connect a Phone" window against a fake of the service's control socket: opening it opens
// pairing and closing it ends pairing; the pairing file's URL becomes a code that a QR reader
// (zbarimg) reads back, shown only while the service pairs and the file can be trusted; the paired
// phones are listed and one can be forgotten (or the service's refusal is shown); a service that
// answers garbage, too much, never or not at all is shown as such without blocking the window;
// a service that is not running is started, once by itself and again with "Start".
#include "companion/connect_phone_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <fstream>

#include "companion/testing/fake_web_phone_service.h"
#include "companion/testing/run_events_until.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivar::testing::FakeWebPhoneService;
using lumivar::testing::RecordingLauncher;
using lumivar::testing::runEventsUntil;
using webphone::ControlRequestKind;
using Clock = ConnectPhoneWindow::Clock;
using Service = ConnectPhoneWindow::Service;

// Each window gets its clock from the test, so whether an offer has expired depends on this fixed
// value and the offsets added to it, not on when the test runs.
const Clock::time_point kNow{std::chrono::seconds(1'800'000'000)};
// An upper limit, not a pause. It has to span several refreshes, because many of the waits below
// end only when the window asks again, once every kRefreshInterval (1 s).
constexpr auto kWait = 5s;

// Joins 32 pairs with colons and puts none before the first: '7' gives "77:77:...:77", 32 * 2
// digits + 31 colons = 95 characters.
std::string fingerprint(char digit) {
    std::string text;
    for (int pair = 0; pair < 32; ++pair) {
        text += (pair == 0 ? "" : ":") + std::string(2, digit);
    }
    return text;
}

// Offers made with different letters differ only in the token inside the URL, so a test can tell
// them apart by url alone. They expire five minutes after kNow: a window whose clock is at kNow
// still accepts one, a window at kNow + 6 min does not.
webphone::PairingOffer offer(char tokenLetter) {
    return {"https://192.168.1.20:47640/#token=" + std::string(43, tokenLetter), fingerprint('7'),
            kNow + std::chrono::minutes(5)};
}

// The number sets both the id and the pairing time: phone 1 is "phone-1", paired at second
// 1,799,000,001, and phone 2 one second later. Both lie before kNow.
webphone::PairedPhone phone(int number, const std::string& name, bool connected) {
    return {"phone-" + std::to_string(number), name,
            Clock::time_point(std::chrono::seconds(1'799'000'000 + number)), connected};
}

// Answers each confirmation with the button it is told, counting them.
class ScriptedAlerts : public AlertPresenter {
  public:
    // Returns at once instead of opening an event loop, so a click on "Forget" has been confirmed
    // or cancelled by the time click() returns.
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        return choice;
    }
    // The index of the button to press, in the order of the alert's buttons; the forget test uses
    // 0 for "Forget" and 1 for "Cancel".
    int choice = 0;
    std::vector<Alert> shown;
};

// One fake service outlives the windows made in a test. Its request counts keep growing from case
// to case, so tests that loop take a count before each case and compare against that.
class ConnectPhoneWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One phone is connected and one is not, so the lists compared below cover both status
        // texts.
        service_.state.phones = {phone(1, "Pixel 7 (Chrome)", true),
                                 phone(2, "iPhone (Safari)", false)};
        // The service writes its file when pairing opens, as lumivar-web-phone does.
        service_.onPair = [this] { ASSERT_TRUE(webphone::writePairingOffer(file_, offer('A'))); };
        // A launcher that finds nothing to start: the window only says the service is missing.
        launcher_->detached = Unexpected("not here");
    }

    // Reads launcher_ at the moment of the call, so a test that wants another launcher, or none,
    // must replace the member first. The time is captured by value and stands still for the life
    // of the window.
    std::unique_ptr<ConnectPhoneWindow> makeWindow(Clock::time_point now = kNow) {
        ConnectPhoneWindow::Services services;
        services.pairingFile = file_;
        services.controlSocket = socket_;
        services.launcher = launcher_;
        services.alerts = alerts_;
        services.now = [now] { return now; };
        // Shortened so that a service that never answers is given up well within kWait. The
        // unusable-service test expects this very value in the text, as "0.5 s".
        services.replyTimeout = 500ms;
        return std::make_unique<ConnectPhoneWindow>(std::move(services));
    }

    // Flattens the rows to "name: status" in the order shown, so that one comparison checks the
    // number of phones, their order and their status.
    static std::vector<std::string> names(const ConnectPhoneWindow& window) {
        std::vector<std::string> shown;
        for (const auto& row : window.phoneRows()) {
            shown.push_back(row.name.toStdString() + ": " + row.status.toStdString());
        }
        return shown;
    }

    // Members are built in the order declared: the paths need folder_ and service_ needs socket_.
    // In the other direction, service_ is destroyed before the folder that holds its socket.
    const lumivar::testing::TemporaryFolder folder_{"lumivar-connect-phone"};
    const fs::path file_ = folder_ / "lumivar" / "web-phone.pairing";
    const fs::path socket_ = folder_ / "lumivar" / "web-phone.control";
    // Building the fake does not open the socket. Until a test calls listen(), a window finds
    // nobody there.
    FakeWebPhoneService service_{socket_};
    // Shared with the window, so the test can read the recorded commands while the window is using
    // the launcher.
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    std::shared_ptr<ScriptedAlerts> alerts_ = std::make_shared<ScriptedAlerts>();
};

TEST_F(ConnectPhoneWindowTest, OpeningPairsShowsTheCodeAndThePhonesAndClosingEndsPairing) {
    // Must come before show(): with nothing listening, the window would turn to its launcher
    // instead of pairing.
    ASSERT_TRUE(service_.listen());
    const auto window = makeWindow();
    window->show();
    // An offer needs both the service's answer and the file that onPair writes, so once it is
    // there the whole opening exchange is done and the checks below need no further waits.
    ASSERT_TRUE(runEventsUntil([&] { return window->offer().has_value(); }, kWait));
    ASSERT_FALSE(service_.requests().empty());
    EXPECT_EQ(service_.requests().front().kind, ControlRequestKind::pair);
    EXPECT_EQ(window->service(), Service::running);
    EXPECT_EQ(*window->offer(), offer('A'));
    EXPECT_FALSE(window->code().isNull());
    EXPECT_EQ(window->text(),
              QString::fromStdString(offer('A').url + "\n" + offer('A').fingerprint));
    EXPECT_EQ(names(*window), (std::vector<std::string>{"Pixel 7 (Chrome): connected",
                                                        "iPhone (Safari): not connected"}));
    EXPECT_TRUE(window->allowNetworkBox()->isChecked());
    // The service answered, so the window had no reason to start one.
    EXPECT_TRUE(launcher_->commands.empty());

    // The list follows the service while the window is open.
    service_.state.phones[1].connected = true;
    EXPECT_TRUE(runEventsUntil(
        [&] { return names(*window).back() == "iPhone (Safari): connected"; }, kWait));

    // Closing only hides the window, and the object lives on. The request to end pairing travels
    // through the event loop, so it has to be waited for.
    window->close();
    EXPECT_TRUE(
        runEventsUntil([&] { return service_.count(ControlRequestKind::endPairing) == 1; }, kWait));
    EXPECT_FALSE(service_.state.pairing);
    // Counted over the whole showing: the refreshes in between did not send "pair" again while
    // pairing was open.
    EXPECT_EQ(service_.count(ControlRequestKind::pair), 1U);
}

// A service may serve one request a connection: the window makes a new one each time, and the
// service never looks absent or unusable meanwhile.
TEST_F(ConnectPhoneWindowTest, AServiceThatClosesEachConnectionAfterItsReplyStaysShown) {
    service_.behaviour = FakeWebPhoneService::Behaviour::answerAndClose;
    ASSERT_TRUE(service_.listen());
    const auto window = makeWindow();
    window->show();
    ASSERT_TRUE(runEventsUntil([&] { return window->offer().has_value(); }, kWait));
    bool alwaysShown = true;
    const size_t asked = service_.requests().size();
    ASSERT_TRUE(runEventsUntil(
        [&] {
            // Evaluated each time the predicate runs, and once false it stays false, so a brief
            // lapse between two connections is remembered even if the window has recovered by the
            // end.
            alwaysShown = alwaysShown && window->service() == Service::running &&
                          window->phoneRows().size() == 2 && window->offer();
            // Three more requests mean three more connections, since this fake hangs up after each
            // reply.
            return service_.requests().size() >= asked + 3;
        },
        kWait));
    EXPECT_TRUE(alwaysShown);
    window->close();
    EXPECT_TRUE(
        runEventsUntil([&] { return service_.count(ControlRequestKind::endPairing) == 1; }, kWait));
}

TEST_F(ConnectPhoneWindowTest, OpenWindowFollowsANewTokenAndOpensPairingAgainWhenItEnded) {
    ASSERT_TRUE(service_.listen());
    const auto window = makeWindow();
    window->show();
    ASSERT_TRUE(runEventsUntil([&] { return window->offer().has_value(); }, kWait));
    // Written behind the service's back, with no request involved: the window can learn of token B
    // only by reading the file again on a refresh.
    ASSERT_TRUE(webphone::writePairingOffer(file_, offer('B')));
    EXPECT_TRUE(runEventsUntil(
        [&] { return window->offer() && window->offer()->url == offer('B').url; }, kWait));

    // The token expired (or a phone used it): the service ends pairing, the window asks again.
    service_.state.pairing = false;
    // With file B gone, an offer can come back only through onPair, which writes offer A when the
    // second "pair" arrives.
    fs::remove(file_);
    EXPECT_TRUE(runEventsUntil(
        [&] { return service_.count(ControlRequestKind::pair) == 2 && window->offer(); }, kWait));
    // A and not B, so the code comes from the newly written file and is not the old offer still on
    // show.
    EXPECT_EQ(window->offer()->url, offer('A').url);
}

TEST_F(ConnectPhoneWindowTest, CodeIsShownOnlyFromAFileThatCanBeTrustedWhileThePairingIsOpen) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Clock::time_point now;
        bool servicePairs;
    };
    // The assertion returns from this lambda only. A failed write marks the test as failed, but
    // the case still runs on.
    const auto valid = [](const fs::path& path) {
        ASSERT_TRUE(webphone::writePairingOffer(path, offer('A')));
    };
    // The file is there before the window opens; the service writes none.
    const Case cases[] = {
        {"no file", [](const fs::path&) {}, kNow, true},
        {"readable by others",
         [valid](const fs::path& path) {
             // The content stays a valid offer, so the file's mode is the only reason left to turn
             // it down.
             valid(path);
             fs::permissions(path, fs::perms::others_read, fs::perm_options::add);
         },
         kNow, true},
        {"garbage",
         [valid](const fs::path& path) {
             // Opening the stream empties the existing file but keeps its permissions, so here the
             // content alone is at fault.
             valid(path);
             std::ofstream(path, std::ios::binary) << "url javascript:alert(1)\n";
         },
         kNow, true},
        {"expired", valid, kNow + std::chrono::minutes(6), true},
        {"a valid file left over while the service does not pair", valid, kNow, false},
    };
    ASSERT_TRUE(service_.listen());
    // Otherwise the first "pair" would overwrite the prepared file with a good offer.
    service_.onPair = nullptr;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(file_);
        test.make(file_);
        // Each case starts with pairing closed, so the value checked after the refreshes shows
        // what this window's own request did.
        service_.state.pairing = false;
        service_.refusePair = test.servicePairs ? "" : "pairing is off";
        const size_t pairsBefore = service_.count(ControlRequestKind::pair);
        const auto window = makeWindow(test.now);
        window->show();
        ASSERT_TRUE(runEventsUntil(
            [&] {
                // Waits for the phone list, because in these cases no offer will ever appear to
                // wait for.
                return window->service() == Service::running && window->phoneRows().size() == 2;
            },
            kWait));
        // A few refreshes more, so that the file was read again.
        const size_t asked = service_.requests().size();
        ASSERT_TRUE(runEventsUntil([&] { return service_.requests().size() >= asked + 2; }, kWait));
        EXPECT_EQ(service_.state.pairing, test.servicePairs);
        EXPECT_FALSE(window->offer());
        EXPECT_TRUE(window->code().isNull());
        EXPECT_TRUE(window->text().isEmpty());
        if (!test.servicePairs) {
            EXPECT_TRUE(window->problemText().contains(QStringLiteral("pairing is off")))
                << window->problemText().toStdString();
            // A refusal is not asked again and again.
            EXPECT_EQ(service_.count(ControlRequestKind::pair), pairsBefore + 1);
        }
        // Closed inside the loop so that this window stops asking before the next case takes its
        // counts.
        window->close();
    }
}

TEST_F(ConnectPhoneWindowTest, ForgetAsksFirstAndThePhoneLeavesOrTheRefusalIsShown) {
    struct Case {
        const char* name;
        int choice;  // 0: Forget, 1: Cancel
        std::string refusal;
        // Whether the service should see a "forget" request at all; a cancelled confirmation must
        // send none.
        bool forgetSent;
        std::vector<std::string> phonesAfter;
        QString problem;
    };
    const Case cases[] = {
        {"confirmed", 0, "", true, {"iPhone (Safari): not connected"}, {}},
        {"cancelled",
         1,
         "",
         false,
         {"Pixel 7 (Chrome): connected", "iPhone (Safari): not connected"},
         {}},
        {"refused",
         0,
         "the token store cannot be written",
         true,
         {"Pixel 7 (Chrome): connected", "iPhone (Safari): not connected"},
         QStringLiteral("Could not forget Pixel 7 (Chrome): the token store cannot be written")},
    };
    ASSERT_TRUE(service_.listen());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The confirmed case removes phone-1 from the fake's own list, so both phones are put back
        // for the next one.
        service_.state.phones = {phone(1, "Pixel 7 (Chrome)", true),
                                 phone(2, "iPhone (Safari)", false)};
        service_.refuseForget = test.refusal;
        alerts_->choice = test.choice;
        alerts_->shown.clear();
        const size_t forgetsBefore = service_.count(ControlRequestKind::forget);
        const auto window = makeWindow();
        window->show();
        ASSERT_TRUE(runEventsUntil([&] { return window->phoneRows().size() == 2; }, kWait));

        // phoneRows() returns a copy of the rows, but the pointer in it is the real button. The
        // alert is answered inside click(), so it can be checked on the next line without waiting.
        window->phoneRows().front().forget->click();
        ASSERT_EQ(alerts_->shown.size(), 1U);
        EXPECT_TRUE(
            alerts_->shown.front().messageText.contains(QStringLiteral("Pixel 7 (Chrome)")));
        if (test.forgetSent) {
            ASSERT_TRUE(runEventsUntil(
                [&] { return service_.count(ControlRequestKind::forget) == forgetsBefore + 1; },
                kWait));
            // The request carries the id, not the name that the row and the alert show.
            EXPECT_EQ(service_.requests().back().phone, "phone-1");
        }
        // For the cancelled and refused cases this already holds before anything happens, which is
        // why the list is compared again after two more requests.
        EXPECT_TRUE(runEventsUntil([&] { return names(*window) == test.phonesAfter; }, kWait));
        EXPECT_TRUE(runEventsUntil([&] { return window->problemText() == test.problem; }, kWait))
            << window->problemText().toStdString();
        // A few more refreshes: nothing else was forgotten.
        const size_t asked = service_.requests().size();
        ASSERT_TRUE(runEventsUntil([&] { return service_.requests().size() >= asked + 2; }, kWait));
        EXPECT_EQ(service_.count(ControlRequestKind::forget),
                  forgetsBefore + (test.forgetSent ? 1 : 0));
        EXPECT_EQ(names(*window), test.phonesAfter);
        window->close();
    }
}

TEST_F(ConnectPhoneWindowTest, TheNetworkBoxSendsTheUsersChoiceAndFollowsTheService) {
    ASSERT_TRUE(service_.listen());
    const auto window = makeWindow();
    window->show();
    ASSERT_TRUE(runEventsUntil([&] { return window->service() == Service::running; }, kWait));
    ASSERT_TRUE(window->allowNetworkBox()->isChecked());

    // The box was checked, so the click clears it and the request must carry allow = false.
    window->allowNetworkBox()->click();
    ASSERT_TRUE(runEventsUntil(
        [&] { return service_.count(ControlRequestKind::allowNetwork) == 1; }, kWait));
    EXPECT_FALSE(service_.requests().back().allow);
    EXPECT_FALSE(service_.state.allowNetwork);
    EXPECT_FALSE(window->allowNetworkBox()->isChecked());

    // Changed by someone else: the box shows the service's word.
    service_.state.allowNetwork = true;
    // Here nothing is clicked: the box changes because the next refresh brings the service's
    // state.
    EXPECT_TRUE(runEventsUntil([&] { return window->allowNetworkBox()->isChecked(); }, kWait));
}

// Nothing a service says that cannot be read is shown, and a service that never answers does not
// hold the window up: its event loop goes on turning while it waits.
TEST_F(ConnectPhoneWindowTest, AServiceThatAnswersWronglyOrNotAtAllIsShownAsUnusable) {
    const struct {
        FakeWebPhoneService::Behaviour behaviour;
        const char* problem;
    } cases[] = {
        {FakeWebPhoneService::Behaviour::garbage, "cannot be read"},
        {FakeWebPhoneService::Behaviour::badName, "cannot be read"},
        {FakeWebPhoneService::Behaviour::endless, "longer than"},
        {FakeWebPhoneService::Behaviour::silent, "did not answer within 0.5 s"},
        {FakeWebPhoneService::Behaviour::hangUp, "closed the connection"},
    };
    ASSERT_TRUE(service_.listen());
    // A good offer lies ready, so if no code is shown that is due to the service's answer and not
    // to a missing file.
    ASSERT_TRUE(webphone::writePairingOffer(file_, offer('A')));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.problem);
        service_.behaviour = test.behaviour;
        const auto window = makeWindow();
        int turns = 0;
        QTimer ticking;
        // A tick every 10 ms comes to about 50 during the 500 ms reply timeout if the event loop
        // keeps turning; a blocking wait would leave next to none.
        ticking.setInterval(10ms);
        QObject::connect(&ticking, &QTimer::timeout, [&turns] { ++turns; });
        ticking.start();
        window->show();
        ASSERT_TRUE(runEventsUntil([&] { return window->service() == Service::unusable; }, kWait));
        EXPECT_TRUE(window->serviceText().contains(QString::fromLatin1(test.problem)))
            << window->serviceText().toStdString();
        EXPECT_TRUE(window->phoneRows().empty());
        EXPECT_FALSE(window->offer());
        EXPECT_FALSE(window->state());
        // Something does answer on the socket, so starting another service is not offered.
        EXPECT_FALSE(window->startButton()->isVisible());
        // Only this case is sure to wait out the whole timeout; the others may fail before five
        // ticks have passed. Asking for 5 of about 50 leaves room for a slow machine.
        if (test.behaviour == FakeWebPhoneService::Behaviour::silent) {
            EXPECT_GE(turns, 5) << "the window waited for the service on the UI thread";
        }
        // It is not taken as absent: nothing is started.
        EXPECT_TRUE(launcher_->commands.empty());
        window->close();
    }

    // The same service, mended, is shown again.
    service_.behaviour = FakeWebPhoneService::Behaviour::answer;
    const auto window = makeWindow();
    window->show();
    EXPECT_TRUE(runEventsUntil([&] { return window->service() == Service::running; }, kWait));
}

TEST_F(ConnectPhoneWindowTest, AServiceThatIsNotRunningIsStartedOnceAndThenOnStart) {
    // text is the whole line the window shows, start failure included. withLauncher false stands
    // for an app that has nothing to start the service with.
    struct Case {
        const char* name;
        bool withLauncher;
        bool starts;
        Service shown;
        QString text;
    };
    const Case cases[] = {
        {"started, it comes up", true, true, Service::running, {}},
        {"cannot be started", true, false, Service::notRunning,
         QStringLiteral("The browser phone service is not running.\nIt could not be started: "
                        "/opt/lumivar/bin/lumivar-web-phone did not start: no such file")},
        {"nothing to start it with", false, false, Service::notRunning,
         QStringLiteral("The browser phone service is not running: start lumivar-web-phone.")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The first case leaves the fake listening; the next ones need a socket that nobody
        // answers on.
        service_.close();
        // A fresh launcher starts with no recorded commands, so the counts below are for this case
        // alone. It also replaces the one from SetUp that refuses to start anything.
        launcher_ = std::make_shared<RecordingLauncher>();
        launcher_->programs = {{QStringLiteral("lumivar-web-phone"),
                                QStringLiteral("/opt/lumivar/bin/lumivar-web-phone")}};
        if (test.starts) {
            // The fake begins to listen only as a result of the launch, so reaching running shows
            // that the window started the service and then tried the socket again.
            launcher_->whenDetached = [this] { ASSERT_TRUE(service_.listen()); };
        } else {
            launcher_->detached = Unexpected("no such file");
        }
        if (!test.withLauncher) {
            // Done last, since the lines above still use the pointer. The branch further down
            // leaves the case before launcher_ is used again.
            launcher_ = nullptr;
        }
        const auto window = makeWindow();
        window->show();
        ASSERT_TRUE(runEventsUntil(
            [&] { return window->service() == test.shown && window->serviceText() == test.text; },
            kWait))
            << window->serviceText().toStdString();
        if (!test.withLauncher) {
            EXPECT_FALSE(window->startButton()->isVisible());
            continue;
        }
        // Comparing the whole list also shows that there was just one launch. The service is told
        // not to pair by itself; the window asks for that over the socket.
        EXPECT_EQ(
            launcher_->commands,
            std::vector<std::string>{"detached /opt/lumivar/bin/lumivar-web-phone --no-pairing"});
        if (test.starts) {
            // Pairing is opened on the service that came up.
            EXPECT_TRUE(runEventsUntil([&] { return window->offer().has_value(); }, kWait));
            continue;
        }
        // Not again by itself over the next refreshes: the window offers Start, which tries once
        // more.
        (void)runEventsUntil([] { return false; }, 2 * ConnectPhoneWindow::kRefreshInterval);
        EXPECT_EQ(launcher_->commands.size(), 1U);
        ASSERT_TRUE(window->startButton()->isVisible());
        ASSERT_TRUE(window->startButton()->isEnabled());
        // The launch happens within click(), so the second command can be counted at once.
        window->startButton()->click();
        EXPECT_EQ(launcher_->commands.size(), 2U);
        EXPECT_TRUE(runEventsUntil([&] { return window->serviceText() == test.text; }, kWait));
        window->close();
    }
}

// Uses 5 pixels a module instead of the window's 6, so the drawing must follow its argument.
TEST(QrCodeImage, IsCrispBlackOnWhiteWithAQuietZone) {
    const QImage code = qrCodeImage("https://127.0.0.1:47640/#token=abc", 5);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(code.width() % 5, 0);
    // Four modules of 5 pixels make a border of 20: columns 0 to 19 are quiet and the code starts
    // at column 20, likewise on the other sides.
    const int quiet = 4 * 5;
    for (int y = 0; y < code.height(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            const int gray = qGray(code.pixel(x, y));
            // Smoothing would leave grays between 0 and 255 at the edges of modules. ASSERT stops
            // at the first bad pixel instead of reporting thousands.
            ASSERT_TRUE(gray == 0 || gray == 255) << x << "," << y;
            const bool inQuietZone =
                x < quiet || y < quiet || x >= code.width() - quiet || y >= code.height() - quiet;
            if (inQuietZone) {
                ASSERT_EQ(gray, 255) << x << "," << y;
            }
        }
    }
    // The top-left finder pattern's corner module is dark.
    EXPECT_EQ(qGray(code.pixel(quiet, quiet)), 0);
}

// zbarimg (Debian zbar-tools) is the reader: what it decodes is what a phone's camera would.
TEST(QrCodeImage, AReaderDecodesItBackToTheUrl) {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        GTEST_SKIP() << "zbarimg is missing (Debian zbar-tools; make deps installs it)";
    }
    const lumivar::testing::TemporaryFolder folder("lumivar-qr");
    // An IPv4 and a bracketed IPv6 address, each with a 43-character token. Lower-case letters,
    // '#', '=' and '_' are outside QR's alphanumeric set, so the text has to survive as bytes.
    const std::string urls[] = {
        offer('A').url,
        "https://[fe80::1234:5678:9abc:def0]:47640/#token=" + std::string(43, '_'),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const fs::path png = folder / "code.png";
        // Drawn at the window's own module size, so the reader gets the same image the user sees.
        // PNG is lossless and keeps the edges sharp.
        ASSERT_TRUE(qrCodeImage(QByteArray::fromStdString(url), ConnectPhoneWindow::kModuleSize)
                        .save(QString::fromStdString(png.string())));
        // --raw prints the text without the symbol type in front, and -q drops the statistics. All
        // symbologies are switched off and QR alone is switched on again, so nothing can be read
        // as a bar code of another kind.
        lumivar::testing::ChildProcess reader(
            zbarimg.toStdString(), {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", png.string()});
        ASSERT_TRUE(reader.started());
        // The reader ends each decoded symbol with a newline. An exact match therefore also rules
        // out a second symbol or extra output.
        EXPECT_EQ(reader.readAll(std::chrono::seconds(20)), url + "\n");
        // Waited for only after the output has been read to its end, so the reader cannot hang on
        // a full pipe. It exits with 0 when it found a code.
        EXPECT_EQ(reader.wait(std::chrono::seconds(5)), 0);
    }
}

}  // namespace
}  // namespace lumivar
