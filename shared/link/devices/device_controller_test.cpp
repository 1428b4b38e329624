/*
 * Checks the device registry from the outside: connections, messages and the handshake go in
 * through a fake peer channel, and the results are read from the device list, the stored records
 * and an event log. The channel and the recording listeners write to the same log, so one
 * comparison covers what was sent, who was told and in which order. A Registry sets these parts up
 * for a test and starts it with an empty log. RegistryController overrides nothing, so the
 * callbacks run as DeviceController itself defines them.
 */
#include "shared/link/devices/device_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/status_line.h"
#include "platform/system/system_log.h"
#include "shared/link/devices/testing/fake_peer_channel.h"

namespace lumivar {
namespace {

using testing::EventLog;
using testing::FakePeerChannel;
using testing::RecordingListener;

// The registry on its own, without the active-device choice built on it.
class RegistryController : public DeviceController {
  public:
    // The inherited constructor stays protected, so std::make_shared could not call it; new inside
    // a member can. start has to wait until the shared_ptr owns the object.
    static std::shared_ptr<RegistryController> make(PeerChannel& channel) {
        std::shared_ptr<RegistryController> controller(new RegistryController(channel));
        controller->start();
        return controller;
    }

  private:
    using DeviceController::DeviceController;
};

// The default rate of 30 is the one a new device starts with, so a payload that varies just the
// name counts as unchanged, while one with 60.0 counts as changed.
std::string settingsJSON(const std::string& name, double fps = 30.0) {
    Settings settings;
    settings.name = name;
    settings.activeFPS = fps;
    return encodeJSON(settings);
}

struct Registry {
    Registry() {
        controller->addListener(listener);
        // Start-up has already logged setDelegate and connect; clearing them lets a test compare
        // the whole log with its own events alone.
        log->clear();
    }

    std::vector<std::string> deviceIds() const {
        std::vector<std::string> ids;
        for (const auto& device : controller->devices()) {
            ids.push_back(device->id());
        }
        return ids;
    }
    // Renames by way of a settings message (101), so listeners hear of it. The whole record is
    // replaced, which puts the frame rate back to 30. The id need not belong to a connected phone.
    void name(const std::string& id, const std::string& name) {
        channel->receive(101, settingsJSON(name), id);
    }

    // Declaration order is construction order: the log comes before the channel and listener that
    // write to it, and the channel before the controller that borrows it. Destruction runs in
    // reverse, so the controller goes while its channel still exists.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<FakePeerChannel> channel = std::make_shared<FakePeerChannel>(log);
    std::shared_ptr<RegistryController> controller = RegistryController::make(*channel);
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>(log);
};

// Builds its own parts because Registry clears these two events. The delegate is set before
// connecting, so nothing the connection brings can come too early to be handed over.
TEST(DeviceController, BecomesTheChannelsDelegateAndConnectsOnItsPort) {
    auto log = std::make_shared<EventLog>();
    auto channel = std::make_shared<FakePeerChannel>(log);
    auto controller = RegistryController::make(*channel);
    EXPECT_EQ(*log, (EventLog{"setDelegate", "connect 47630"}));
    EXPECT_TRUE(channel->hasDelegate());
    EXPECT_FALSE(controller->handshakeComplete());
}

// A new phone is named "iOS" until its settings arrive, and the list is sorted just when a phone
// is added; the expected orders follow from these two rules.
TEST(DeviceController, DeviceListOrder) {
    struct Case {
        const char* name;
        std::function<void(Registry&)> steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"phones named alike stay in connection order",
         [](Registry& r) {
             r.channel->connectPhone("b");
             // Both are still named "iOS", so the sort must be stable to leave b ahead of a.
             r.channel->connectPhone("a");
         },
         {"b", "a"}},
        {"a new phone goes after B and C, capitals sorting first",
         [](Registry& r) {
             r.channel->connectPhone("c");
             r.name("c", "C");
             r.channel->connectPhone("b");
             r.name("b", "B");
             r.channel->connectPhone("new");
         },
         {"b", "c", "new"}},
        {"a new phone goes before j and k",
         [](Registry& r) {
             r.channel->connectPhone("k");
             r.name("k", "k");
             r.channel->connectPhone("j");
             r.name("j", "j");
             // At this point the names are "k", "j" and "iOS"; i comes before j and j before k, so
             // the new phone leads although it connected last.
             r.channel->connectPhone("new");
         },
         {"new", "j", "k"}},
        {"a rename reorders nothing until the next phone comes",
         [](Registry& r) {
             r.channel->connectPhone("x");
             r.channel->connectPhone("y");
             r.name("x", "zz");
         },
         {"x", "y"}},
        {"a second connect for a known id adds nothing",
         [](Registry& r) {
             r.channel->connectPhone("x");
             r.channel->connectPhone("x");
         },
         {"x"}},
        {"a disconnect removes that phone, the others keep their order",
         [](Registry& r) {
             r.channel->connectPhone("x");
             r.channel->connectPhone("y");
             r.channel->connectPhone("z");
             r.channel->disconnectPhone("y");
         },
         {"x", "z"}},
        {"a disconnect for an unknown id changes nothing",
         [](Registry& r) {
             r.channel->connectPhone("x");
             r.channel->disconnectPhone("nobody");
         },
         {"x"}},
        {"ids are compared exactly",
         [](Registry& r) {
             r.channel->connectPhone("x");
             r.channel->connectPhone("X");
             r.channel->disconnectPhone("x ");
         },
         {"x", "X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry registry;
        c.steps(registry);
        EXPECT_EQ(registry.deviceIds(), c.expected);
    }
}

// Telling listeners of connections is left to subclasses: MacDeviceController does it in its own
// didChangeConnection after calling this one. The shared log being empty rules out sends as well.
TEST(DeviceController, ConnectionChangesTellNoListenerAndSendNothing) {
    Registry r;
    r.channel->connectPhone("x");
    r.channel->disconnectPhone("x");
    EXPECT_EQ(*r.log, EventLog{});
}

// The delegate is what a device's own edits travel back through, so it must be this very
// controller. An unknown id gives null, not a new device.
TEST(DeviceController, NewDeviceHasNewRecordSettingsStateAndThisControllerAsDelegate) {
    Registry r;
    r.channel->connectPhone("x");
    const auto device = r.controller->device("x");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->settings->name, "iOS");
    EXPECT_EQ(*device->settings, Settings{});
    EXPECT_EQ(device->state, Device::State{});
    EXPECT_EQ(device->activeApp, std::nullopt);
    EXPECT_EQ(device->delegate(), std::static_pointer_cast<DeviceControllerProtocol>(r.controller));
    EXPECT_EQ(r.controller->device("y"), nullptr);
}

// Name and state are first moved away from their defaults; if the second connect made a new
// record, "iOS" and the default state would show up here.
TEST(DeviceController, KnownIdReconnectingKeepsItsSettingsAndState) {
    Registry r;
    r.channel->connectPhone("x");
    r.name("x", "Kept");
    r.channel->receive(103, std::string(R"({"isActive":true,"isTransmittingVideo":true})"), "x");
    r.channel->connectPhone("x");
    const auto device = r.controller->device("x");
    EXPECT_EQ(device->settings->name, "Kept");
    EXPECT_EQ(device->state, (Device::State{true, true}));
}

TEST(DeviceController, ReceivedSettings) {
    struct Case {
        const char* name;
        const char* id;
        std::string payload;
        const char* expectedEvent;  // nullptr: listeners hear nothing
        const char* storedName;     // the name the device "x" holds afterwards
    };
    const Case cases[] = {
        {"differing only in name: stored, unchanged", "x", settingsJSON("Renamed"),
         "settingsDidChange(x, Renamed, changed=false)", "Renamed"},
        {"a different frame rate: stored, changed", "x", settingsJSON("iOS", 60.0),
         "settingsDidChange(x, iOS, changed=true)", "iOS"},
        {"for an id with no device: changed, stored nowhere", "ghost", settingsJSON("Ghost"),
         "settingsDidChange(ghost, Ghost, changed=true)", "iOS"},
        {"text that is not JSON: nothing", "x", "{not json", nullptr, "iOS"},
        {"a missing key: nothing", "x", R"({"name":"Half"})", nullptr, "iOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry r;
        r.channel->connectPhone("x");
        // Holding the old record keeps its address from being reused, so the pointer comparisons
        // below tell truly whether it was replaced.
        const auto before = r.controller->device("x")->settings;
        r.channel->receive(101, c.payload, c.id);
        EXPECT_EQ(*r.log, c.expectedEvent ? EventLog{c.expectedEvent} : EventLog{});
        const auto stored = r.controller->device("x")->settings;
        EXPECT_EQ(stored->name, c.storedName);
        if (c.expectedEvent && std::string(c.id) == "x") {
            // The very object the listener was handed, replacing the old one even when equal.
            EXPECT_EQ(stored, r.listener->lastSettings);
        } else {
            EXPECT_EQ(stored, before);
        }
    }
}

TEST(DeviceController, ReceivedStateIsStoredAndToldToNoOne) {
    Registry r;
    r.channel->connectPhone("x");
    r.channel->receive(103, std::string(R"({"isActive":true,"isTransmittingVideo":false})"), "x");
    r.channel->receive(103, std::string(R"({"isActive":false})"), "x");  // dropped: missing key
    r.channel->receive(103, std::string(R"({"isActive":false,"isTransmittingVideo":true})"), "y");
    // The first message alone counts. Had the incomplete second one been applied in part, or the
    // third, meant for y, reached x, isActive would be false.
    EXPECT_EQ(r.controller->device("x")->state, (Device::State{true, false}));
    EXPECT_EQ(*r.log, EventLog{});
}

TEST(DeviceController, OtherMessagesReachNoListenerInTheRegistry) {
    Registry r;
    r.channel->connectPhone("x");
    // Types 100 and 106 carry valid settings under other names, so the final check for "iOS" shows
    // that neither is taken for a 101.
    const struct {
        uint32_t type;
        std::string payload;
    } messages[] = {
        {100, settingsJSON("Low")},
        {106, settingsJSON("High")},
        {102, std::string("\x00\x00\x00\x01\x65", 5)},
        {104, R"([{"name":"App","iconPath":""}])"},
        {105, R"({"name":"App","iconPath":""})"},
    };
    for (const auto& message : messages) {
        r.channel->receive(message.type, message.payload, "x");
    }
    EXPECT_EQ(*r.log, EventLog{});
    EXPECT_EQ(r.controller->device("x")->settings->name, "iOS");
}

TEST(DeviceController, AcceptsDataOfEveryType) {
    Registry r;
    for (const uint32_t type : {0u, 101u, 102u, 105u, 106u, 0xffffffffu}) {
        EXPECT_TRUE(r.channel->acceptsData(type)) << type;
    }
}

TEST(DeviceController, ListenersAreKeptOnceByIdentityInTheOrderAdded) {
    Registry r;
    auto second = std::make_shared<RecordingListener>(r.log, "second.");
    // Shares its prefix with second, so their log lines read the same and just the number of lines
    // tells two objects from one.
    auto twin = std::make_shared<RecordingListener>(r.log, "second.");
    r.controller->addListener(second);
    r.controller->addListener(r.listener);  // already there
    r.controller->addListener(second);      // already there
    r.controller->addListener(twin);        // an equal but other object
    // No phone is connected as x, so the event says changed=true. Three lines come out for the
    // three distinct objects, though five adds were made.
    r.name("x", "One");
    EXPECT_EQ(*r.log, (EventLog{"settingsDidChange(x, One, changed=true)",
                                "second.settingsDidChange(x, One, changed=true)",
                                "second.settingsDidChange(x, One, changed=true)"}));

    r.log->clear();
    r.controller->removeListener(r.listener);
    r.controller->removeListener(twin);
    r.controller->removeListener(std::make_shared<RecordingListener>(r.log));  // never added
    r.name("x", "Two");
    EXPECT_EQ(*r.log, EventLog{"second.settingsDidChange(x, Two, changed=true)"});
}

// Removes itself (and another listener) while being told; the others are still told this once.
class LeavingListener : public RecordingListener {
  public:
    using RecordingListener::RecordingListener;
    // Records the event before leaving, so the log shows that it was told. Both removals happen
    // inside the controller's own loop over its listeners.
    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool changed) override {
        RecordingListener::settingsDidChange(settings, deviceId, changed);
        if (auto controller = registry.lock()) {
            controller->removeListener(self.lock());
            controller->removeListener(other);
        }
    }
    // Weak, because the controller owns its listeners: a strong pointer back, or one to itself,
    // would form a cycle and keep the objects from being freed.
    std::weak_ptr<DeviceController> registry;
    std::weak_ptr<DeviceProtocol> self;
    std::shared_ptr<DeviceProtocol> other;
};

TEST(DeviceController, ListenerMayRemoveListenersWhileBeingTold) {
    Registry r;
    auto leaving = std::make_shared<LeavingListener>(r.log, "leaving.");
    leaving->registry = r.controller;
    leaving->self = leaving;
    leaving->other = r.listener;
    // Taken out and added again to place it after leaving. Told first, it would have heard the
    // event before its own removal, and the test would show nothing about the loop.
    r.controller->removeListener(r.listener);
    r.controller->addListener(leaving);
    r.controller->addListener(r.listener);
    r.name("x", "One");
    r.name("x", "Two");
    EXPECT_EQ(*r.log, (EventLog{"leaving.settingsDidChange(x, One, changed=true)",
                                "settingsDidChange(x, One, changed=true)"}));
}

TEST(DeviceController, UpdateSendsTheSettingsBeforeListenersHearOfThem) {
    Registry r;
    r.channel->connectPhone("x");
    const auto device = r.controller->device("x");
    // Edits the stored record in place. update then stores that same object again, which is why
    // listeners get changed=false despite the new rate.
    device->settings->name = "Edited";
    device->settings->activeFPS = 24.0;
    const auto settings = device->settings;
    r.controller->update(device);
    EXPECT_EQ(*r.log, (EventLog{"x <- settings(Edited, fps=24.0)",
                                "settingsDidChange(x, Edited, changed=false)"}));
    EXPECT_EQ(device->settings, settings);
    ASSERT_EQ(r.channel->payloads.size(), 1u);
    const auto sent = decodeSettings(r.channel->payloads[0]);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(*sent, *settings);
}

TEST(DeviceController, DeviceEditsReachThePhoneThroughTheController) {
    Registry r;
    r.channel->connectPhone("x");
    const auto device = r.controller->device("x");
    Camera lens;
    lens.name = "Back";
    lens.position = Camera::positionBack;
    lens.availableFormats = {Camera::Format{1.0, 1.0, {1.0, 60.0}, {1920, 1080}}};
    device->setLens(lens, true);
    EXPECT_EQ(*r.log, (EventLog{"x <- settings(iOS, fps=30.0)",
                                "settingsDidChange(x, iOS, changed=false)"}));
}

TEST(DeviceController, PrintsOneLinePerConnectionChangeAndTheHandshake) {
    Registry r;
    const StatusLineCapture printed;
    r.channel->connectPhone("phone-1");
    r.channel->disconnectPhone("phone-1");
    // The newline and the escape byte are each printed as "?", which keeps to one printed line per
    // change even for such an id.
    r.channel->connectPhone("two\nlines\x1b[2J");
    r.channel->completeHandshake();
    EXPECT_EQ(printed.lines(),
              (std::vector<std::string>{"Connected phone-1: true", "Connected phone-1: false",
                                        "Connected two?lines?[2J: true", "handshake completed"}));
    EXPECT_TRUE(r.controller->handshakeComplete());
    // The id itself is kept as the channel gave it.
    EXPECT_NE(r.controller->device("two\nlines\x1b[2J"), nullptr);
}

class ThrowingListener : public DeviceProtocol {
  public:
    void settingsDidChange(std::shared_ptr<Settings>, const std::string&, bool) override {
        throw std::runtime_error("listener broke");
    }
};

TEST(DeviceController, ExceptionFromAListenerEndsAtTheCallbackWithOneLogLine) {
    Registry r;
    std::vector<std::string> lines;
    setSystemLogCapture(
        [&lines](LogLevel, std::string_view, std::string_view category, std::string_view message) {
            lines.push_back(std::string(category) + ": " + std::string(message));
        });
    r.controller->addListener(std::make_shared<ThrowingListener>());
    r.channel->connectPhone("x");
    // The exception crosses the whole dispatch of the settings message and stops at the guard in
    // channelDidReceiveData, whose name and the exception's text make up the log line.
    EXPECT_NO_THROW(r.name("x", "Boom"));
    // Ends the capture while lines still exists, as the lambda holds a reference to it.
    setSystemLogCapture({});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"link: channelDidReceiveData failed: listener broke"}));
    // The record was stored before the listeners were told, and the registry still works.
    EXPECT_EQ(r.controller->device("x")->settings->name, "Boom");
    r.channel->connectPhone("y");
    EXPECT_NE(r.controller->device("y"), nullptr);
}

TEST(DeviceController, IsFreedWhenItsLastOwnerLetsGo) {
    // Declared outside the block, so the channel outlives the controller that borrows it; that the
    // weak pointer expires also shows that the channel does not own its delegate.
    auto channel = std::make_shared<FakePeerChannel>();
    std::weak_ptr<RegistryController> weak;
    {
        auto controller = RegistryController::make(*channel);
        channel->connectPhone("x");
        weak = controller;
    }
    // Devices hold their controller weakly, so there is no cycle to keep it.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace lumivar
