/*
 * Runs a MacDeviceController against a fake channel and checks what it sends and what its
 * listeners hear. Both go into one log, so a test can compare the order of messages and callbacks
 * as well as their content. The table tests describe rows as arrange, act and expected log, and
 * run() plays each row on a fresh Host. Phones are imitated by pushing numbered messages into the
 * channel: 101 settings, 102 video, 103 state, 104 application lists. Tests that look at stored
 * states, samples, counters or payloads hold a Host of their own. The last test starts this same
 * program as a child process, to see processApp with a real parent.
 */
#include "shared/link/devices/mac_device_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/devices/testing/fake_peer_channel.h"
#include "shared/records/record_json.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar {
namespace {

using testing::EventLog;
using testing::FakePeerChannel;
using testing::RecordingListener;

// One process's controller on a fake channel, with a listener writing into the same log, and an
// application identity that counts how often it is asked for.
struct Host {
    // The members are complete before this body runs. Clearing the log afterwards makes a test
    // start empty, whatever setting up wrote into it.
    Host() {
        controller->addListener(listener);
        log->clear();
    }

    // With no active device this gives the word "none", so a table can state either outcome as a
    // plain string. No phone in a test may use that word as its id.
    std::string activeId() const {
        return controller->active() ? controller->active()->id() : "none";
    }
    // Plays a phone reporting its own state. The log holds what the controller sends and what
    // listeners hear, so the incoming message adds no line of its own.
    void state(const std::string& id, bool active, bool video) {
        channel->receive(103, encodeJSON(Device::State{active, video}), id);
    }
    // Plays a phone sending its settings. The name given here is what selectDeviceNamed matches
    // afterwards; a phone that has sent none goes by "iOS" in the expected lines.
    void settings(const std::string& id, const std::string& name, double fps = 30.0) {
        Settings settings;
        settings.name = name;
        settings.activeFPS = fps;
        channel->receive(101, encodeJSON(settings), id);
    }
    // Reads the controller's stored copy of the phone's state. The device is dereferenced
    // unchecked, so the id must belong to a phone that has connected.
    Device::State stateOf(const std::string& id) const { return controller->device(id)->state; }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The channel needs the log, and the controller works on a reference to the channel,
    // so each must be declared after what it uses.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<FakePeerChannel> channel = std::make_shared<FakePeerChannel>(log);
    int appQueries = 0;
    // The lambda keeps this Host's address to count the queries, so a Host must stay where it was
    // built; a copy's controller would go on counting in the original.
    std::shared_ptr<MacDeviceController> controller = MacDeviceController::create(*channel, [this] {
        ++appQueries;
        return ActiveApp{"Host App", ""};
    });
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>(log);
};

// One table row. What arrange causes is not compared; the row judges the log written during act
// and the device that is active at the end.
struct Scenario {
    const char* name;
    std::function<void(Host&)> arrange;
    std::function<void(Host&)> act;
    // What the phones are sent and the listeners hear during act, in order.
    EventLog expected;
    const char* active;  // the active device's id afterwards, or "none"
};

// Each row gets a new Host, so rows can be reordered or removed freely. The whole log is compared
// in order, which makes an extra message fail a row just as an absent one does.
void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    Host host;
    s.arrange(host);
    host.log->clear();
    s.act(host);
    EXPECT_EQ(*host.log, s.expected);
    EXPECT_EQ(host.activeId(), s.active);
}

// For rows that begin with no phone and no completed handshake.
const auto nothing = [](Host&) {};

// The rows fix the order of a connection: the choice of an active phone, if one is due, then
// clientApp, then 103 to phones that are out of step about video, and connectionDidChange last. A
// departure likewise settles the hand-over before listeners hear that the phone is gone.
TEST(MacDeviceController, ConnectionChanges) {
    const Scenario scenarios[] = {
        {"the first phone after the handshake becomes active",
         [](Host& h) { h.channel->completeHandshake(); },
         [](Host& h) { h.channel->connectPhone("A"); },
         {"A <- state(active=true, video=false)", "settingsDidChange(A, iOS, changed=false)",
          "A <- clientApp(Host App, icon=)", "connectionDidChange(true, A)"},
         "A"},
        {"the first phone while this process wants video is told so after the app",
         [](Host& h) {
             // With no phone connected, both calls send nothing and the wish for video is just
             // stored. A then gets two 103 messages: the choice announces active=true with video
             // still false, and the later comparison with the stored wish sends video=true.
             h.channel->completeHandshake();
             h.controller->setIsTransmittingVideo(true);
         },
         [](Host& h) { h.channel->connectPhone("A"); },
         {"A <- state(active=true, video=false)", "settingsDidChange(A, iOS, changed=false)",
          "A <- clientApp(Host App, icon=)", "A <- state(active=true, video=true)",
          "connectionDidChange(true, A)"},
         "A"},
        {"a second phone is not made active",
         [](Host& h) {
             // A connects after the handshake while no device is active, so it takes the role; B
             // then finds the role filled and gets clientApp without a 103.
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
         },
         [](Host& h) { h.channel->connectPhone("B"); },
         {"B <- clientApp(Host App, icon=)", "connectionDidChange(true, B)"},
         "A"},
        {"the active phone leaving hands over to the first one left",
         [](Host& h) {
             // A is active when it leaves. Its deactivation is still sent first, then B is chosen
             // and its settings announced, all before connectionDidChange(false, A).
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
         },
         [](Host& h) { h.channel->disconnectPhone("A"); },
         // The gone phone's message is dropped by the channel.
         {"A <- state(active=false, video=false)", "B <- state(active=true, video=false)",
          "settingsDidChange(B, iOS, changed=false)", "connectionDidChange(false, A)"},
         "B"},
        {"the last phone leaving leaves none active",
         [](Host& h) {
             // The same deactivation as in a hand-over, but with no phone left to choose there is
             // no second 103 and no settings line.
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
         },
         [](Host& h) { h.channel->disconnectPhone("A"); },
         {"A <- state(active=false, video=false)", "connectionDidChange(false, A)"},
         "none"},
        {"another phone leaving changes no choice",
         [](Host& h) {
             // B was never active, so its departure touches neither the choice nor A's state.
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
         },
         [](Host& h) { h.channel->disconnectPhone("B"); },
         {"connectionDidChange(false, B)"},
         "A"},
        {"phones before the handshake are not made active",
         nothing,
         [](Host& h) {
             // Choosing waits for the handshake, but naming the served application does not: both
             // phones get clientApp at once, and neither gets a 103.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
         },
         {"A <- clientApp(Host App, icon=)", "connectionDidChange(true, A)",
          "B <- clientApp(Host App, icon=)", "connectionDidChange(true, B)"},
         "none"},
        {"before the handshake a phone is still told this process wants video",
         [](Host& h) { h.controller->setIsTransmittingVideo(true); },
         [](Host& h) { h.channel->connectPhone("A"); },
         {"A <- clientApp(Host App, icon=)", "A <- state(active=false, video=true)",
          "connectionDidChange(true, A)"},
         "none"},
        {"an active phone removed before the handshake stays active",
         [](Host& h) {
             // A choice by name works before the handshake, once the phone has sent settings with
             // that name. The departure then makes no new choice and sends no 103, because the
             // hand-over too waits for the handshake.
             h.channel->connectPhone("A");
             h.settings("A", "Cam");
             h.controller->selectDeviceNamed("Cam");
         },
         [](Host& h) { h.channel->disconnectPhone("A"); },
         {"connectionDidChange(false, A)"},
         "A"},
        {"a known phone connecting again is sent the app again",
         [](Host& h) {
             // The second connection comes without a disconnect between. A is still active and its
             // stored state already agrees, so clientApp is repeated and 103 is not.
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
         },
         [](Host& h) { h.channel->connectPhone("A"); },
         {"A <- clientApp(Host App, icon=)", "connectionDidChange(true, A)"},
         "A"},
    };
    for (const Scenario& s : scenarios) {
        run(s);
    }
}

// When the handshake completes, a phone that already reported itself active is adopted without any
// message. If there is none, the first device is selected in the ordinary way, with 103 and a
// settings callback.
TEST(MacDeviceController, Handshake) {
    const Scenario scenarios[] = {
        {"selects the first device when none said it is active",
         [](Host& h) {
             // Neither phone has sent a state, so nobody claims the role and the first device gets
             // it.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
         },
         [](Host& h) { h.channel->completeHandshake(); },
         {"A <- state(active=true, video=false)", "settingsDidChange(A, iOS, changed=false)"},
         "A"},
        {"takes the first phone whose last state said active, silently",
         [](Host& h) {
             // A claims the role and withdraws it, so its last word is no. C claims it before B
             // does, yet B wins: the devices are searched in their own order, not in the order
             // their messages came.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
             h.channel->connectPhone("C");
             h.state("A", true, false);
             h.state("A", false, false);
             h.state("C", true, false);
             h.state("B", true, false);
         },
         [](Host& h) { h.channel->completeHandshake(); },
         {},
         "B"},
        {"replaces a choice made before it",
         [](Host& h) {
             // A is chosen by hand, then reports itself inactive while B reports itself active.
             // Before the handshake these reports leave the choice at A; completing it moves the
             // choice to B, and as both phones already know their state nothing is sent.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
             h.settings("A", "Cam");
             h.controller->selectDeviceNamed("Cam");
             h.state("A", false, false);
             h.state("B", true, false);
         },
         [](Host& h) { h.channel->completeHandshake(); },
         {},
         "B"},
        {"with no phone chooses nothing",
         nothing,
         [](Host& h) { h.channel->completeHandshake(); },
         {},
         "none"},
    };
    for (const Scenario& s : scenarios) {
        run(s);
    }
}

// A change of choice tells the old phone, then the new one, then the listeners. Sent in the other
// order, two phones could for a moment both believe they are active.
TEST(MacDeviceController, Selection) {
    // Leaves A active under the default name "iOS" and B idle as "Zed" at 60 frames per second, so
    // the two can be told apart by name as well as by id.
    const auto twoPhones = [](Host& h) {
        h.channel->completeHandshake();
        h.channel->connectPhone("A");
        h.channel->connectPhone("B");
        h.settings("B", "Zed", 60.0);
    };
    const Scenario scenarios[] = {
        {"by name: the old phone is told first, then the new one",
         twoPhones,
         [](Host& h) { h.controller->selectDeviceNamed("Zed"); },
         {"A <- state(active=false, video=false)", "B <- state(active=true, video=false)",
          "settingsDidChange(B, Zed, changed=false)"},
         "B"},
        {"by name of the active device: nothing",
         twoPhones,
         [](Host& h) { h.controller->selectDeviceNamed("iOS"); },
         {},
         "A"},
        {"by a name no device has: nothing",
         twoPhones,
         [](Host& h) { h.controller->selectDeviceNamed("Nobody"); },
         {},
         "A"},
        {"by id",
         twoPhones,
         [](Host& h) { h.controller->selectDevice("B"); },
         {"A <- state(active=false, video=false)", "B <- state(active=true, video=false)",
          "settingsDidChange(B, Zed, changed=false)"},
         "B"},
        {"by the active id: nothing",
         twoPhones,
         [](Host& h) { h.controller->selectDevice("A"); },
         {},
         "A"},
        {"none: the active phone is told it no longer is",
         twoPhones,
         [](Host& h) { h.controller->selectDevice(std::nullopt); },
         {"A <- state(active=false, video=false)"},
         "none"},
        {"an unknown id: the old phone is told, but stays the active one",
         twoPhones,
         [](Host& h) { h.controller->selectDevice("Z"); },
         {"A <- state(active=false, video=false)"},
         "A"},
        {"a phone that already thinks it is active is not told again",
         [](Host& h) {
             // Without a handshake B's claim is stored but not acted on, so no device is active
             // yet. Selecting B then finds its state already saying active and skips the 103,
             // while listeners still hear its settings.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
             h.state("B", true, false);
         },
         [](Host& h) { h.controller->selectDevice("B"); },
         {"settingsDidChange(B, iOS, changed=false)"},
         "B"},
    };
    for (const Scenario& s : scenarios) {
        run(s);
    }
}

// After the handshake a phone's claim to be active moves the choice by itself. That is silent for
// the phones and for the listeners, unlike a selection made on this side.
TEST(MacDeviceController, StateFromThePhone) {
    const auto twoPhones = [](Host& h) {
        h.channel->completeHandshake();
        h.channel->connectPhone("A");
        h.channel->connectPhone("B");
    };
    const Scenario scenarios[] = {
        {"another phone saying it is active takes over without a message",
         twoPhones,
         [](Host& h) { h.state("B", true, false); },
         {},
         "B"},
        {"an unknown id saying it is active leaves no device active",
         twoPhones,
         [](Host& h) { h.state("Z", true, false); },
         {},
         "none"},
        {"the active phone saying it is not keeps the choice",
         twoPhones,
         [](Host& h) { h.state("A", false, false); },
         {},
         "A"},
        {"before the handshake a state is only stored",
         [](Host& h) {
             // No handshake here, so the choice stays empty. The stored claim is what the end of
             // the handshake looks at, as the Handshake rows show.
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
         },
         [](Host& h) { h.state("B", true, false); },
         {},
         "none"},
    };
    for (const Scenario& s : scenarios) {
        run(s);
    }

    // The rows see the log and the active id but not the stored states, so those are read here.
    // When B reports {true, true}, A's copy goes from {true, false} to {false, false} although A
    // is sent nothing.
    Host h;
    twoPhones(h);
    h.state("B", true, true);
    EXPECT_EQ(h.stateOf("A"), (Device::State{false, false}));
    EXPECT_EQ(h.stateOf("B"), (Device::State{true, true}));
    // A claim from an id with no device clears the flag on every known phone, which agrees with no
    // device being active.
    h.state("Z", true, false);
    EXPECT_FALSE(h.stateOf("A").isActive);
    EXPECT_FALSE(h.stateOf("B").isActive);
}

// A 103 carries both flags, so a change of the video wish repeats each phone's own active flag: A
// is told active=true and B active=false in the same round.
TEST(MacDeviceController, TransmittingVideo) {
    const auto twoPhones = [](Host& h) {
        h.channel->completeHandshake();
        h.channel->connectPhone("A");
        h.channel->connectPhone("B");
    };
    const Scenario scenarios[] = {
        {"true twice tells every phone once",
         twoPhones,
         [](Host& h) {
             // Sending a state also updates the stored copy. After the first call both copies say
             // video=true, so the second call finds no difference and sends nothing.
             h.controller->setIsTransmittingVideo(true);
             h.controller->setIsTransmittingVideo(true);
         },
         {"A <- state(active=true, video=true)", "B <- state(active=false, video=true)"},
         "A"},
        {"false when it is false tells no one",
         twoPhones,
         [](Host& h) { h.controller->setIsTransmittingVideo(false); },
         {},
         "A"},
        {"on and off",
         twoPhones,
         [](Host& h) {
             // Each call changes the wish and finds both phones out of step, which gives two
             // messages a call and four in all.
             h.controller->setIsTransmittingVideo(true);
             h.controller->setIsTransmittingVideo(false);
         },
         {"A <- state(active=true, video=true)", "B <- state(active=false, video=true)",
          "A <- state(active=true, video=false)", "B <- state(active=false, video=false)"},
         "A"},
        {"only phones whose state differs are told",
         [](Host& h) {
             h.channel->completeHandshake();
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
             // B reports video=true by itself, so when the wish becomes true only A's copy differs
             // and only A is told.
             h.state("B", false, true);
         },
         [](Host& h) { h.controller->setIsTransmittingVideo(true); },
         {"A <- state(active=true, video=true)"},
         "A"},
        {"a connection change tells phones whose state the phone itself changed",
         [](Host& h) {
             h.channel->completeHandshake();
             h.controller->setIsTransmittingVideo(true);
             h.channel->connectPhone("A");
             h.channel->connectPhone("B");
             // B's report puts its copy at odds with the wish, and receiving it does not send a
             // correction. C's connection compares every phone: A agrees and is skipped, B is
             // corrected, and C hears the wish for the first time.
             h.state("B", false, false);
         },
         [](Host& h) { h.channel->connectPhone("C"); },
         {"C <- clientApp(Host App, icon=)", "B <- state(active=false, video=true)",
          "C <- state(active=false, video=true)", "connectionDidChange(true, C)"},
         "A"},
    };
    for (const Scenario& s : scenarios) {
        run(s);
    }
}

// Settings from any id reach the listeners, but the decoder's rate follows the active phone alone.
// A's 60 is taken at once; B's 24 and the 25 from an id with no device leave it at 60.
TEST(MacDeviceController, SettingsSetTheDecodersFrameRateOnlyForTheActivePhone) {
    Host h;
    h.channel->completeHandshake();
    h.channel->connectPhone("A");
    h.channel->connectPhone("B");
    h.log->clear();
    h.settings("A", "iOS", 60.0);
    EXPECT_EQ(h.controller->h264Decoder().frameRate, 60.0);
    h.settings("B", "iOS", 24.0);
    EXPECT_EQ(h.controller->h264Decoder().frameRate, 60.0);
    h.settings("ghost", "Ghost", 25.0);
    EXPECT_EQ(h.controller->h264Decoder().frameRate, 60.0);
    EXPECT_EQ(*h.log, (EventLog{"settingsDidChange(A, iOS, changed=true)",
                                "settingsDidChange(B, iOS, changed=true)",
                                "settingsDidChange(ghost, Ghost, changed=true)"}));
    // Choosing a phone takes its rate at once.
    h.controller->selectDevice("B");
    // B sent its 24 while it was inactive. The rate was kept with B's settings, so the selection
    // can apply it without a new settings message.
    EXPECT_EQ(h.controller->h264Decoder().frameRate, 24.0);
}

TEST(MacDeviceController, ActiveAppsAreKeptAsASetAndToldToListeners) {
    Host h;
    // There is no handshake in this test: a phone's application list is accepted as soon as the
    // phone is connected.
    h.channel->connectPhone("A");
    h.log->clear();
    // Three entries come in, and the two Meet entries agree in both name and iconPath, so they
    // collapse into one and the set holds two applications.
    h.channel->receive(104,
                       std::string(R"([{"name":"Meet","iconPath":"/m.png"},)"
                                   R"({"name":"Call","iconPath":""},)"
                                   R"({"name":"Meet","iconPath":"/m.png"}])"),
                       "A");
    EXPECT_EQ(*h.log, EventLog{"activeAppsDidChange(A, [Call, Meet])"});
    EXPECT_EQ(h.controller->activeApps(),
              (std::unordered_set<ActiveApp>{{"Meet", "/m.png"}, {"Call", ""}}));

    // From an id with no device, nothing is kept (no disconnect would ever forget it); a payload
    // that does not read changes nothing.
    h.log->clear();
    h.channel->receive(104, std::string(R"([{"name":"Ghost","iconPath":""}])"), "ghost");
    // This entry has no iconPath, so the payload is rejected as a whole and A's Meet and Call
    // stay.
    h.channel->receive(104, std::string(R"([{"name":"Half"}])"), "A");
    EXPECT_EQ(*h.log, EventLog{});
    // An empty list is a valid report, unlike the rejected one before it: it replaces A's two
    // applications with none, and listeners are told.
    h.channel->receive(104, std::string("[]"), "A");
    EXPECT_EQ(*h.log, EventLog{"activeAppsDidChange(A, [])"});
    EXPECT_TRUE(h.controller->activeApps().empty());
}

// Each process picks its own active phone, so the applications are those of every connected
// phone; a phone's go with it.
TEST(MacDeviceController, ActiveAppsAreEveryConnectedPhonesAndLeaveWithTheirPhone) {
    Host h;
    h.channel->completeHandshake();
    h.channel->connectPhone("A");
    h.channel->connectPhone("B");
    // A reports Meet, B reports Meet and Call. The union holds Meet once, but it is backed by two
    // phones, which is what the first step below depends on.
    h.channel->receive(104, std::string(R"([{"name":"Meet","iconPath":""}])"), "A");
    h.channel->receive(
        104, std::string(R"([{"name":"Meet","iconPath":""},{"name":"Call","iconPath":""}])"), "B");
    EXPECT_EQ(h.controller->activeApps(),
              (std::unordered_set<ActiveApp>{{"Meet", ""}, {"Call", ""}}));

    struct Step {
        const char* name;
        const char* leaves;
        std::vector<std::string> heard;  // listener lines about the apps, after the disconnect's
        std::unordered_set<ActiveApp> left;
    };
    const Step steps[] = {
        {"B leaves: its Call goes, A's Meet stays",
         "B",
         {"activeAppsDidChange(B, [Meet])"},
         {{"Meet", ""}}},
        {"the last phone leaves: nothing is in use", "A", {"activeAppsDidChange(A, [])"}, {}},
    };
    // The steps share one Host and must run in this order. B's departure removes Call while A's
    // report still holds Meet; A's departure then removes the last holder of Meet.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        h.log->clear();
        h.channel->disconnectPhone(step.leaves);
        std::vector<std::string> heard;
        // A departure may also log states, settings and the connection change, so the lines about
        // applications are picked out before comparing.
        for (const auto& line : *h.log) {
            if (line.find("activeAppsDidChange") != std::string::npos) {
                heard.push_back(line);
            }
        }
        EXPECT_EQ(heard, step.heard);
        // After the connection change, as listeners hear of the phone first.
        ASSERT_FALSE(h.log->empty());
        // The check above guards back(), which must not be called on an empty log. The application
        // line has to be the last one of the departure.
        EXPECT_NE(h.log->back().find("activeAppsDidChange"), std::string::npos);
        EXPECT_EQ(h.controller->activeApps(), step.left);
    }

    // A phone that reported nothing leaves without a word about applications.
    h.channel->connectPhone("C");
    h.log->clear();
    h.channel->disconnectPhone("C");
    for (const auto& line : *h.log) {
        EXPECT_EQ(line.find("activeAppsDidChange"), std::string::npos) << line;
    }
}

TEST(MacDeviceController, AppIsAskedForOnceOnTheFirstConnectionAndSentToEveryPhone) {
    Host h;
    h.channel->completeHandshake();
    // Creating the controller and completing the handshake with no phone do not ask for the
    // application; the first connection does.
    EXPECT_EQ(h.appQueries, 0);
    h.channel->connectPhone("A");
    h.channel->disconnectPhone("A");
    h.channel->connectPhone("B");
    EXPECT_EQ(h.appQueries, 1);
    // Five messages: 103 and clientApp when A connects, 103 when A leaves, and 103 and clientApp
    // when B connects. The one addressed to A after it left is counted too.
    ASSERT_EQ(h.channel->payloads.size(), 5u);
    std::vector<std::string> clientApps;
    for (const auto& line : *h.log) {
        if (line.find("clientApp") != std::string::npos) {
            clientApps.push_back(line);
        }
    }
    EXPECT_EQ(clientApps, (std::vector<std::string>{"A <- clientApp(Host App, icon=)",
                                                    "B <- clientApp(Host App, icon=)"}));
}

// A host that says whom the process serves (the camera service: its camera's consumers) replaces
// the process's own application: each change reaches every phone, nothing goes while nobody is
// served, and a phone that connects later hears the current list.
TEST(MacDeviceController, ServedAppsReplaceTheProcessAppAndReachThePhonesAsTheyChange) {
    Host h;
    h.channel->completeHandshake();
    h.channel->connectPhone("A");
    // Returns the clientApp lines since the last call and empties the log, so each step sees its
    // own messages. Lines of other kinds are discarded with it.
    const auto clientApps = [&h] {
        std::vector<std::string> sent;
        for (const auto& line : *h.log) {
            if (line.find("clientApp") != std::string::npos) {
                sent.push_back(line);
            }
        }
        h.log->clear();
        return sent;
    };
    using Sent = std::vector<std::string>;
    EXPECT_EQ(clientApps(), Sent{"A <- clientApp(Host App, icon=)"});

    const ActiveApp chromium{"chromium", ""};
    const ActiveApp gstreamer{"gst-launch-1.0", ""};
    // The steps build on one another: a repeated list is silent because it equals the one before,
    // and the phones reached later are those that connected in earlier steps.
    const struct {
        const char* name;
        std::function<void()> act;
        Sent sent;
    } steps[] = {
        {"one consumer",
         [&] { h.controller->setServedApps({chromium}); },
         {"A <- clientApp(chromium, icon=)"}},
        {"the same again", [&] { h.controller->setServedApps({chromium}); }, {}},
        {"two consumers",
         [&] {
             // Both consumers travel in one message: the first is named as the application, and
             // the full list follows it.
             h.controller->setServedApps({chromium, gstreamer});
         },
         {"A <- clientApp(chromium, icon=) of "
          R"([{"iconPath":"","name":"chromium"},{"iconPath":"","name":"gst-launch-1.0"}])"}},
        {"the last leaves", [&] { h.controller->setServedApps({}); }, {}},
        {"a phone connects while nobody is served", [&] { h.channel->connectPhone("B"); }, {}},
        {"a consumer again, to every phone",
         [&] { h.controller->setServedApps({gstreamer}); },
         {"A <- clientApp(gst-launch-1.0, icon=)", "B <- clientApp(gst-launch-1.0, icon=)"}},
        {"a phone connects while it streams",
         [&] { h.channel->connectPhone("C"); },
         {"C <- clientApp(gst-launch-1.0, icon=)"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(clientApps(), step.sent);
    }
    // The one query comes from A's connection, before any list was set. Its result is kept, so
    // later connections cannot raise the count.
    EXPECT_EQ(h.appQueries, 1);
}

// One access unit as the phone sends it: SPS, PPS and an IDR slice, made by libx264. Empty when
// the encoder gave no single unit.
std::vector<uint8_t> oneAccessUnit() {
    // One small frame is enough. 64 by 48 is a whole number of 16 by 16 macroblocks, 4 across and
    // 3 down, so the picture needs no cropping.
    testing::EncoderSettings encoder;
    encoder.width = 64;
    encoder.height = 48;
    encoder.frames = 1;
    const auto clip = testing::encodeH264Clip(encoder);
    // Anything but exactly one unit becomes an empty vector, which the callers' ASSERT turns into
    // a clear failure before the bytes are used.
    return clip.size() == 1 ? clip[0] : std::vector<uint8_t>{};
}

// Two phones' pictures interleaved in one stream would be neither camera: only the active phone's
// video is decoded and handed on, and what the others send is counted and dropped.
TEST(MacDeviceController, OnlyTheActivePhonesVideoBecomesSamplesForEveryListener) {
    Host h;
    // The second listener writes into the same log with a prefix, so a single comparison shows
    // that both were called, and in which order.
    auto second = std::make_shared<RecordingListener>(h.log, "second.");
    h.controller->addListener(second);
    h.channel->completeHandshake();
    h.channel->connectPhone("A");
    h.channel->connectPhone("B");
    h.log->clear();

    const std::vector<uint8_t> unit = oneAccessUnit();
    ASSERT_FALSE(unit.empty());
    h.channel->receive(102, std::span<const uint8_t>(unit), "A");
    h.channel->receive(102, std::span<const uint8_t>(unit), "B");  // not the active phone
    const uint8_t noSlice[] = {0, 0, 0, 1, 0x09, 0xf0};            // an access unit delimiter
    // A is active, so this message passes the check for the active phone and does not count as
    // dropped. With no slice in it there is no sample and no callback.
    h.channel->receive(102, std::span<const uint8_t>(noSlice), "A");
    EXPECT_EQ(*h.log, (EventLog{"onBufferReceive(A)", "second.onBufferReceive(A)"}));
    EXPECT_EQ(h.controller->inactiveVideoDropped(), 1u);
    ASSERT_EQ(h.listener->samples.size(), 1u);
    // The pointers are equal: one sample is made for a message and shared by the listeners, so a
    // listener that altered it would alter it for the others.
    EXPECT_EQ(h.listener->samples[0].get(), second->samples[0].get());
    EXPECT_EQ(CMSampleBufferGetNumSamples(h.listener->samples[0].get()), 1);
    EXPECT_NE(CMSampleBufferGetFormatDescription(h.listener->samples[0].get()), nullptr);

    // The phone makes B the active one: from then on B's video is handed on and A's is not.
    h.state("B", true, false);
    h.log->clear();
    h.channel->receive(102, std::span<const uint8_t>(unit), "A");
    h.channel->receive(102, std::span<const uint8_t>(unit), "B");
    EXPECT_EQ(*h.log, (EventLog{"onBufferReceive(B)", "second.onBufferReceive(B)"}));
    EXPECT_EQ(h.controller->inactiveVideoDropped(), 2u);
}

// The buffer a video message was read into becomes its sample's block: the slice is not copied.
TEST(MacDeviceController, TheVideoMessageBufferBecomesTheSampleBlock) {
    Host h;
    h.channel->completeHandshake();
    h.channel->connectPhone("A");
    const std::vector<uint8_t> unit = oneAccessUnit();
    ASSERT_FALSE(unit.empty());
    FramePayload body{std::span<const uint8_t>(unit)};
    // The end address is taken before the move, since body may not be relied on afterwards. The
    // address itself stays good only if the storage is handed over instead of copied, which is
    // what this test establishes.
    const uint8_t* const bodyEnd = body.data() + body.size();
    h.channel->receive(102, std::move(body), "A");

    ASSERT_EQ(h.listener->samples.size(), 1u);
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(h.listener->samples[0].get());
    char* data = nullptr;
    size_t length = 0;
    // The null argument is the length of the first contiguous run; length receives the total.
    // Adding the total to data gives the true end only when the block is one contiguous piece.
    ASSERT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, &length, &data), noErr);
    // The slice is the message's last unit, so the sample's data end where the body ends.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(data) + length, bodyEnd);
}

TEST(MacDeviceController, ChoosesTheParentApplicationUnlessItIsTheLaunchProcess) {
    // Process 1 is listed as a running application on purpose: the row with parent 1 shows that it
    // is passed over for its id, not because the list lacks it. 77 appears nowhere in the list.
    const std::vector<RunningApplication> running = {
        {1, "Launcher", "/sbin/init"},
        {40, "Browser", "/usr/bin/browser"},
        {41, std::nullopt, "/usr/bin/nameless"},
    };
    const RunningApplication self{50, "Client", "/usr/bin/client"};
    const RunningApplication selfWithoutName{50, std::nullopt, "/usr/bin/client"};
    // current is a reference, so the applications it refers to must outlive the table, as the two
    // locals above do.
    struct Case {
        const char* name;
        std::optional<uint32_t> parent;
        const RunningApplication& current;
        const char* expected;
    };
    // A name that is absent becomes an empty string and does not cause a second choice: parent 41
    // is running but nameless, so the result is "" and not the process's own "Client".
    const Case cases[] = {
        {"started by a running application", 40, self, "Browser"},
        {"started by the launch process", 1, self, "Client"},
        {"started by something that is no application", 77, self, "Client"},
        {"the parent could not be read", std::nullopt, self, "Client"},
        {"a parent application without a name", 41, self, ""},
        {"an own application without a name", 77, selfWithoutName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacDeviceController::chooseApp(c.parent, running, c.current),
                  (ActiveApp{c.expected, ""}));
    }
}

// The probe a child process runs: writes the application it serves into $LUMIVAR_PROBE_OUT.
TEST(ProcessAppProbe, DISABLED_WriteProcessApp) {
    const char* out = std::getenv("LUMIVAR_PROBE_OUT");
    ASSERT_NE(out, nullptr);
    const ActiveApp app = MacDeviceController::processApp();
    // Name and iconPath share one line with a bar between them. As iconPath is empty, a result
    // ends in the bar, for example "Probe App|".
    std::ofstream(out) << app.name << '|' << app.iconPath;
}

// Runs this test program as the probe, started by /bin/sh, which forks it (the "; true" keeps
// the shell from replacing itself), so the probe's parent is the shell.
std::string probeStartedByShell(const std::filesystem::path& out) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The quotes keep a path with spaces in one piece. The probe's output is discarded, and the
    // closing true hides its exit status, so the file it writes is the one sign of its result.
    const std::string command = "'" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=ProcessAppProbe.DISABLED_WriteProcessApp "
                                ">/dev/null 2>&1; true";
    testing::ChildProcess shell("/bin/sh", {"-c", command}, {"LUMIVAR_PROBE_OUT=" + out.string()});
    // Failures come back as text without the bar, so they cannot equal an expected result and the
    // failed comparison shows the cause.
    if (!shell.started()) {
        return "spawn failed";
    }
    if (!shell.wait(std::chrono::seconds(30))) {
        return "the probe did not end";
    }
    // If the probe wrote no file, reading fails quietly and the result is an empty string, which
    // matches no expectation either.
    std::ifstream in(out);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(MacDeviceController, ProcessAppNamesTheParentApplicationOrElseItsOwn) {
    namespace fs = std::filesystem;
    const testing::TemporaryFolder folder("lumivar-probe");
    const fs::path& root = folder.path();
    fs::create_directories(root / "applications");
    // Application lookup is pointed at this folder alone: XDG_DATA_HOME names a subfolder that is
    // not created, so entries installed on the machine cannot affect the result. LC_ALL fixes the
    // language in which names are looked up.
    const testing::ScopedEnvironment environment{
        {"XDG_DATA_DIRS", root}, {"XDG_DATA_HOME", root / "none"}, {"LC_ALL", "C"}};
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The stream is a temporary, destroyed at the end of this statement, so the entry is written
    // out and closed before the probe starts. Its Exec is this test program, which gives the probe
    // an application of its own.
    std::ofstream(root / "applications/probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe App\nExec=" << self << "\n";

    EXPECT_EQ(probeStartedByShell(root / "a.txt"), "Probe App|")
        << "a shell is no application: the probe names its own";

    // This entry is the one difference between the two launches: it makes the same shell count as
    // an application. The second launch writes to another file, so it cannot pick up the first
    // one's answer.
    std::ofstream(root / "applications/shell.desktop")
        << "[Desktop Entry]\nType=Application\nName=Shell App\nExec=/bin/sh\n";
    EXPECT_EQ(probeStartedByShell(root / "b.txt"), "Shell App|")
        << "started by a running application: the probe names that one";
}

}  // namespace
}  // namespace lumivar
