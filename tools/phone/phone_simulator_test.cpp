/*
 * Runs a whole simulator inside the test process and talks to it through clients on loopback TCP,
 * checking what each connection is sent. The fixture starts a fresh simulator per test, and its
 * connect() reads the two greeting messages, so a test begins at the first message it caused
 * itself. Many checks rest on messages of one connection being handled in order: a settings
 * message sent last comes back as an echo, and by then whatever that connection sent before it has
 * been dealt with. The replay test stands apart, with its own configuration, and compares the
 * payloads and logged send times with a clip it encoded itself.
 */
#include "tools/phone/phone_simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/video/annex_b.h"
#include "shared/video/nal_unit_type.h"
#include "tools/phone/frame_source.h"
#include "tools/phone/testing/frame_client.h"

namespace lumivar::phone {
namespace {

using testing::FrameClient;
using testing::payloadText;

// Plain integers, since a received frame's type is compared as a number and a test can also send a
// bare one such as 999.
constexpr uint32_t settingsType = rawValue(MessageType::settings);
constexpr uint32_t videoType = rawValue(MessageType::video);
constexpr uint32_t stateType = rawValue(MessageType::state);
constexpr uint32_t activeAppsType = rawValue(MessageType::activeApps);
constexpr uint32_t clientAppType = rawValue(MessageType::clientApp);

// Both flags must be true for a normal phone to stream. noVideo differs only in
// isTransmittingVideo, so a test that switches between the two changes one condition and stays
// active.
const std::string wantVideo = R"({"isActive": true, "isTransmittingVideo": true})";
const std::string noVideo = R"({"isActive": true, "isTransmittingVideo": false})";

class PhoneSimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override { startSimulator(false); }

    // Replaces the running simulator, if any, with a new one.
    void startSimulator(bool alwaysSendVideo) {
        // The old simulator has to be gone before the new one starts, because both are given the
        // same messages.jsonl.
        simulator.reset();
        SimulatorConfig config;
        // Port 0 takes any free port, so parallel test runs do not collide; clients ask tcpPort()
        // for the real one. With udids left empty there is a single phone, which carries
        // defaultUdid.
        config.tcpPort = 0;
        config.logFile = (directory_ / "messages.jsonl").string();
        // Small pictures keep the encoder light on a busy machine.
        config.maxResolution = {320, 180};
        config.alwaysSendVideo = alwaysSendVideo;
        auto started = PhoneSimulator::start(config);
        ASSERT_TRUE(started.has_value()) << started.error();
        simulator = std::move(started).value();
        ASSERT_NE(simulator, nullptr);
    }

    // Members are destroyed in reverse order, so directory_ would go before simulator. Resetting
    // here ends the simulator while the folder holding its log still exists.
    void TearDown() override { simulator.reset(); }

    // A connected client that has read what every connection gets first: settings, then the
    // applications using the camera.
    std::unique_ptr<FrameClient> connect() {
        auto client =
            std::make_unique<FrameClient>(testing::connectLoopbackSocket(simulator->tcpPort()));
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. The checks below test the optional first, so a missing message is a
        // failure and not a crash.
        EXPECT_TRUE(client->isConnected());
        const auto settings = client->receive();
        EXPECT_TRUE(settings && settings->type == settingsType);
        const auto apps = client->receive();
        EXPECT_TRUE(apps && apps->type == activeAppsType);
        return client;
    }

    // The phone's current settings, as a fresh connection is told them.
    std::shared_ptr<Settings> currentSettings() {
        // Learns the settings by connecting anew, as they are the first message on a connection.
        // The probe never says it wants video, so it does not alter the set of active
        // applications. The result is null when nothing arrives.
        FrameClient probe(testing::connectLoopbackSocket(simulator->tcpPort()));
        const auto first = probe.receive();
        return first ? decodeSettings(first->payload) : nullptr;
    }

    // Can be called while the simulator is running, so call it only after an echo shows that the
    // messages of interest were handled. A file that cannot be opened gives an empty list, and a
    // line that is not complete JSON makes parse throw, which fails the test.
    std::vector<nlohmann::json> logLines() const {
        std::ifstream file(directory_ / "messages.jsonl");
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    std::unique_ptr<PhoneSimulator> simulator;

  private:
    const lumivar::testing::TemporaryFolder directory_{"lumivar-phone-test"};
};

TEST_F(PhoneSimulatorTest, NewConnectionGetsSettingsWithThreeLensesThenActiveApps) {
    // Connects by hand, because connect() would consume the two messages under test.
    FrameClient client(testing::connectLoopbackSocket(simulator->tcpPort()));
    const auto first = client.receive();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->type, settingsType);
    const auto settings = decodeSettings(first->payload);
    ASSERT_NE(settings, nullptr) << payloadText(*first);
    EXPECT_EQ(settings->name, "Lumivar Test Phone");
    EXPECT_EQ(settings->availableCameras.size(), 3u);
    EXPECT_TRUE(settings->isCameraEnabled);
    const auto second = client.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, activeAppsType);
    // The decoded value is an optional, so this demands a readable message with an empty set; a
    // payload that fails to decode does not compare equal.
    EXPECT_EQ(decodeActiveApps(second->payload), std::unordered_set<ActiveApp>{});
}

TEST_F(PhoneSimulatorTest, ReceivedSettingsAreAppliedAndSentToEveryConnection) {
    auto editor = connect();
    auto viewer = connect();
    auto requested = currentSettings();
    ASSERT_NE(requested, nullptr);
    // The last camera in the list is the one the echo must name as "Front Camera".
    requested->setActiveLens(requested->availableCameras.back());
    // Larger than the fixture's maxResolution of 320x180, yet expected back unchanged: that cap
    // does not clamp the resolution stated in the settings.
    requested->setActiveResolution({1280, 720});
    requested->activeFPS = 60;
    requested->isMirrored = true;
    requested->zoomLevel = 2;
    // The name and the camera list belong to the phone. Both are sent with wrong values here, and
    // the echo must still carry the phone's own name and its three cameras.
    requested->name = "the computer's name for it";
    requested->availableCameras.clear();
    ASSERT_TRUE(editor->send(settingsType, encodeJSON(*requested)));

    // The sender gets the echo too, so an editor learns what was really applied in the same way as
    // any other connection.
    for (FrameClient* client : {editor.get(), viewer.get()}) {
        const auto echoed = client->receiveType(settingsType);
        ASSERT_TRUE(echoed);
        const auto applied = decodeSettings(echoed->payload);
        ASSERT_NE(applied, nullptr);
        ASSERT_TRUE(applied->activeLens());
        EXPECT_EQ(applied->activeLens()->name, "Front Camera");
        EXPECT_EQ(applied->activeResolution(), (Camera::Format::Resolution{1280, 720}));
        EXPECT_EQ(applied->activeFPS, 60);
        EXPECT_TRUE(applied->isMirrored);
        EXPECT_EQ(applied->zoomLevel, 2);
        EXPECT_EQ(applied->name, "Lumivar Test Phone");
        EXPECT_EQ(applied->availableCameras.size(), 3u);
    }
}

TEST_F(PhoneSimulatorTest, UnreadableSettingsChangeNothing) {
    auto client = connect();
    // The first payload is valid JSON without the fields of settings, the second is neither JSON
    // nor valid UTF-8. Neither may end the connection, since the third message must still be
    // answered.
    ASSERT_TRUE(client->send(settingsType, "{\"name\": \"not settings\"}"));
    ASSERT_TRUE(client->send(settingsType, "\xff\xfe not json"));
    // The echo of readable settings is the next message: nothing answered the bad ones.
    ASSERT_TRUE(client->send(settingsType, encodeJSON(*currentSettings())));
    const auto next = client->receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, settingsType);
    EXPECT_EQ(decodeSettings(next->payload)->name, "Lumivar Test Phone");
}

TEST_F(PhoneSimulatorTest, ActiveAppsAreSentWhenTheSetOfConnectionsWantingVideoChanges) {
    auto zoom = connect();
    auto teams = connect();
    const auto appsOf = [](FrameClient& client) {
        const auto message = client.receiveType(activeAppsType);
        EXPECT_TRUE(message);
        // An absent message gives nullopt, which equals no set at all, so the comparison also
        // fails where the expected set is empty.
        return message ? decodeActiveApps(message->payload) : std::nullopt;
    };
    const std::unordered_set<ActiveApp> none;
    const std::unordered_set<ActiveApp> justZoom = {{"zoom.us", ""}};

    // The name goes ahead of the state, so the application is already known when the connection
    // joins the set.
    ASSERT_TRUE(zoom->send(clientAppType, R"({"name": "zoom.us", "iconPath": ""})"));
    ASSERT_TRUE(zoom->send(stateType, wantVideo));
    EXPECT_EQ(appsOf(*zoom), justZoom);
    EXPECT_EQ(appsOf(*teams), justZoom);

    // An application that does not want video changes nothing: the next message either
    // connection gets (past video) is the settings echo that follows, not a 104.
    ASSERT_TRUE(teams->send(clientAppType, R"({"name": "Teams", "iconPath": ""})"));
    ASSERT_TRUE(teams->send(stateType, noVideo));
    ASSERT_TRUE(teams->send(settingsType, encodeJSON(*currentSettings())));
    for (FrameClient* client : {zoom.get(), teams.get()}) {
        std::optional<Frame> next;
        do {
            // Takes messages one at a time and passes over video only. Waiting with
            // receiveType(settingsType) would hide an unwanted activeApps message.
            next = client->receive();
        } while (next && next->type == videoType);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->type, settingsType);
    }

    // The only connection wanting video goes: every other one hears the set is empty.
    zoom->close();
    EXPECT_EQ(appsOf(*teams), none);
}

TEST_F(PhoneSimulatorTest, VideoFlowsWhileWantedAsWholeAccessUnitsAndStopsWhenNot) {
    auto client = connect();
    auto bystander = connect();
    // Only this client asks; the bystander stays silent so that its messages can be checked for
    // stray video at the end.
    ASSERT_TRUE(client->send(stateType, wantVideo));

    bool sawKeyframe = false;
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE("video message " + std::to_string(n));
        const auto video = client->receiveType(videoType);
        ASSERT_TRUE(video);
        const auto& bytes = video->payload;
        // The first picture a viewer gets is one it can decode on its own.
        if (n == 0) {
            EXPECT_TRUE(isIdrAccessUnit(bytes));
        }
        sawKeyframe = sawKeyframe || isIdrAccessUnit(bytes);
        int sps = 0, pps = 0, slices = 0;
        // Counts the units by type, each comparison adding 0 or 1. The offset is that of the
        // unit's first byte after its start code, so in a message opening with 00 00 00 01 the
        // first unit is at 4 and the byte looked at is index 0. The check for at least 4 comes
        // first, as the unsigned subtraction would otherwise wrap.
        for (const AnnexBUnit& unit : splitAnnexB(bytes)) {
            sps += unit.type == kNALUTypeSPS;
            pps += unit.type == kNALUTypePPS;
            slices += isSliceType(unit.type);
            ASSERT_GE(unit.offset, 4u);
            EXPECT_EQ(bytes[unit.offset - 4], 0) << "four-byte start code before each unit";
        }
        // Holds for each message and not just for keyframes: parameter sets travel with every
        // picture, and a single slice means that one message is one whole picture.
        EXPECT_EQ(sps, 1);
        EXPECT_EQ(pps, 1);
        EXPECT_EQ(slices, 1);
    }
    EXPECT_TRUE(sawKeyframe);

    ASSERT_TRUE(client->send(stateType, noVideo));
    ASSERT_TRUE(client->send(settingsType, encodeJSON(*currentSettings())));
    ASSERT_TRUE(client->receiveType(settingsType));
    // Everything is sent in order, so after the echo no more video may come.
    const auto late = client->receive(std::chrono::milliseconds(1500));
    EXPECT_FALSE(late && late->type == videoType);

    // A connection that never asked got no video at all.
    std::optional<Frame> message;
    // Drains what the bystander was sent, such as the settings echo, until 200 ms pass without a
    // message.
    while ((message = bystander->receive(std::chrono::milliseconds(200)))) {
        EXPECT_NE(message->type, videoType);
    }
}

// A phone streams only to the connection that is the active one and asks for video; the
// misbehaving phone of --always-send-video streams to every connection that asks, active or not.
TEST_F(PhoneSimulatorTest, VideoGoesOnlyWhereTheLastStateSaysActiveAndTransmitting) {
    struct Peer {
        const char* name;
        std::string state;
        bool video;              // from a well-behaved phone
        bool videoWhenAlwaysOn;  // with --always-send-video
    };
    // The two result columns differ only in the third row: alwaysSendVideo drops the need to be
    // active, but a connection must still ask for transmission.
    const Peer peers[] = {
        {"active and transmitting", wantVideo, true, true},
        {"active, not transmitting", noVideo, false, false},
        {"transmitting, not active", R"({"isActive": false, "isTransmittingVideo": true})", false,
         true},
        {"neither", R"({"isActive": false, "isTransmittingVideo": false})", false, false},
    };
    for (const bool alwaysSendVideo : {false, true}) {
        SCOPED_TRACE(alwaysSendVideo ? "--always-send-video" : "a well-behaved phone");
        startSimulator(alwaysSendVideo);
        const std::string settings = encodeJSON(*currentSettings());
        std::vector<std::unique_ptr<FrameClient>> clients;
        // All four connect before anything is sent. A later arrival would miss earlier echoes and
        // never reach the count awaited below, and connect() relies on the greeting being the
        // first two messages.
        for (size_t i = 0; i < std::size(peers); ++i) {
            clients.push_back(connect());
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            ASSERT_TRUE(clients[i]->send(stateType, peers[i].state));
            // Sends back the settings already in force, so the echo is purely a marker that the
            // state message before it was handled.
            ASSERT_TRUE(clients[i]->send(settingsType, settings));
        }
        // Every connection hears every echo; once it has heard all of them, every state
        // message sent before them has been handled. Video wanted may already flow by then.
        std::vector<bool> sawVideo(clients.size(), false);
        for (size_t i = 0; i < clients.size(); ++i) {
            // Four clients each send settings once, so each must hear four echoes. Video met on
            // the way is remembered in sawVideo, because it is consumed here and the later check
            // could not see it again.
            for (size_t echoes = 0; echoes < clients.size();) {
                const auto message = clients[i]->receive();
                ASSERT_TRUE(message);
                echoes += message->type == settingsType;
                sawVideo[i] = sawVideo[i] || message->type == videoType;
            }
        }
        // A connection that gets video gets a keyframe and then more; in that time every
        // wrongly subscribed connection would have been sent video as well.
        for (size_t i = 0; i < clients.size(); ++i) {
            // Picks the column for the current mode: the well-behaved phone feeds only the first
            // client, the other mode feeds the first and third.
            if (alwaysSendVideo ? peers[i].videoWhenAlwaysOn : peers[i].video) {
                SCOPED_TRACE(peers[i].name);
                for (int n = 0; n < 5; ++n) {
                    ASSERT_TRUE(clients[i]->receiveType(videoType));
                }
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(peers[i].name);
            if (!(alwaysSendVideo ? peers[i].videoWhenAlwaysOn : peers[i].video)) {
                // Reads on until video turns up or 300 ms pass in silence. It is skipped if video
                // was already seen during the echo count, which is a failure in itself.
                while (!sawVideo[i]) {
                    const auto message = clients[i]->receive(std::chrono::milliseconds(300));
                    if (!message) {
                        break;
                    }
                    sawVideo[i] = message->type == videoType;
                }
                EXPECT_FALSE(sawVideo[i]);
            }
        }
    }
}

TEST_F(PhoneSimulatorTest, CameraTurnedOffOnThePhoneStopsVideoAndTellsEveryone) {
    auto client = connect();
    ASSERT_TRUE(client->send(stateType, wantVideo));
    // Waits for video to be flowing first, so that turning the camera off has something to stop.
    ASSERT_TRUE(client->receiveType(videoType));
    EXPECT_EQ(simulator->command("camera off").reply, "ok\n");
    // Video sent before the command may still be on its way and is passed over here. The settings
    // message marks the point after which none may follow.
    const auto off = client->receiveType(settingsType);
    ASSERT_TRUE(off);
    EXPECT_FALSE(decodeSettings(off->payload)->isCameraEnabled);
    const auto late = client->receive(std::chrono::milliseconds(1500));
    EXPECT_FALSE(late && late->type == videoType);

    EXPECT_EQ(simulator->command("camera on").reply, "ok\n");
    ASSERT_TRUE(client->receiveType(settingsType));
    // The client has not repeated its state: its wish for video outlives the camera being off. The
    // stream must resume with a picture that decodes on its own.
    const auto again = client->receiveType(videoType);
    ASSERT_TRUE(again);
    EXPECT_TRUE(isIdrAccessUnit(again->payload));
}

TEST_F(PhoneSimulatorTest, GarbageOrACutOffFrameEndsOnlyThatConnection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Tells who ends the connection. A bad header can be refused by the phone at once, but
        // after a cut-off frame it can only wait for more bytes, so there the client has to close.
        bool closeAfter;
    };
    // The header is 16 bytes of big-endian 32-bit words: version first, type second, payload size
    // last. The second case claims 0x7F000000 bytes, about 2 GB; the third stops after 6 header
    // bytes; the fourth promises 50 payload bytes and delivers one.
    const Case cases[] = {
        {"wrong version", {0, 0, 0, 9, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"payload above the cap", {0, 0, 0, 1, 0, 0, 0, 102, 0, 0, 0, 0, 0x7F, 0, 0, 0}, false},
        {"header cut off", {0, 0, 0, 1, 0, 0}, true},
        {"payload cut off", {0, 0, 0, 1, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 50, '{'}, true},
    };
    auto survivor = connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = connect();
        ASSERT_TRUE(bad->sendRaw(c.bytes));
        if (c.closeAfter) {
            bad->close();
        } else {
            EXPECT_TRUE(bad->waitForClose());
        }
        // Run after each case: the probe shows that new connections are still accepted, and the
        // echo that the old one still works.
        ASSERT_TRUE(survivor->send(settingsType, encodeJSON(*currentSettings())));
        EXPECT_TRUE(survivor->receiveType(settingsType));
    }
}

// A camera service serving several applications at once names them all in one clientApp
// message; each later message replaces what that connection serves.
TEST_F(PhoneSimulatorTest, ActiveAppsListEveryApplicationAServiceConnectionServes) {
    auto service = connect();
    auto app = connect();
    const auto appsOf = [](FrameClient& client) {
        const auto message = client.receiveType(activeAppsType);
        EXPECT_TRUE(message);
        return message ? decodeActiveApps(message->payload) : std::nullopt;
    };
    const ActiveApp chromium{"chromium", ""};
    const ActiveApp gstreamer{"gst-launch-1.0", ""};

    // One connection accounts for both names, so the set counts applications and not connections.
    // The other client only listens and never asks for video.
    ASSERT_TRUE(service->send(clientAppType, encodeClientApps({chromium, gstreamer})));
    ASSERT_TRUE(service->send(stateType, wantVideo));
    EXPECT_EQ(appsOf(*app), (std::unordered_set<ActiveApp>{chromium, gstreamer}));

    // No new state message is needed: while the connection wants video, a changed list alone makes
    // the phone send the set again, now without chromium.
    ASSERT_TRUE(service->send(clientAppType, encodeClientApps({gstreamer})));
    EXPECT_EQ(appsOf(*app), std::unordered_set<ActiveApp>{gstreamer});

    // The connection stays open and has not withdrawn its name, but it no longer wants video, and
    // that alone empties the set.
    ASSERT_TRUE(service->send(stateType, noVideo));
    EXPECT_EQ(appsOf(*app), std::unordered_set<ActiveApp>{});
}

TEST_F(PhoneSimulatorTest, LogHasOneJSONLinePerReceivedMessage) {
    auto client = connect();
    ASSERT_TRUE(client->send(clientAppType, R"({"name": "Photo Booth", "iconPath": ""})"));
    ASSERT_TRUE(client->send(stateType, noVideo));
    // The length is given explicitly because the data begins with a zero byte, at which a plain C
    // string would end.
    ASSERT_TRUE(client->send(videoType, std::string("\x00\x00\x00\x01\x65\x88", 6)));
    // An unfamiliar type with an unreadable payload is logged by its size, 8 bytes here, and must
    // not end the connection, or the echo below would not come.
    ASSERT_TRUE(client->send(999, "not json"));
    // The echo comes after every earlier message was handled, and so logged.
    ASSERT_TRUE(client->send(settingsType, encodeJSON(*currentSettings())));
    ASSERT_TRUE(client->receiveType(settingsType));

    // The probe connections behind currentSettings() send nothing, so every line is the client's.
    const std::vector<nlohmann::json> mine = logLines();
    ASSERT_EQ(mine.size(), 5u);
    for (const auto& line : mine) {
        EXPECT_TRUE(line.contains("time") && line["time"].is_number());
        EXPECT_EQ(line["phone"], defaultUdid);
        // Compared with the first line, as the test does not assume how connections are numbered.
        EXPECT_EQ(line["connection"], mine.front()["connection"]);
    }
    EXPECT_EQ(mine[0]["type"], clientAppType);
    EXPECT_EQ(mine[0]["payload"]["name"], "Photo Booth");
    EXPECT_EQ(mine[1]["type"], stateType);
    EXPECT_EQ(mine[1]["payload"]["isTransmittingVideo"], false);
    EXPECT_EQ(mine[2]["type"], videoType);
    EXPECT_EQ(mine[2]["size"], 6);
    // Video is logged by size alone, without its bytes.
    EXPECT_FALSE(mine[2].contains("payload"));
    EXPECT_EQ(mine[3]["type"], 999);
    EXPECT_EQ(mine[3]["size"], 8);
    EXPECT_EQ(mine[4]["type"], settingsType);
    EXPECT_EQ(mine[4]["payload"]["availableCameras"].size(), 3u);
}

// Readings are compared with the times the simulator writes, which works because both come from
// the same steady clock, one that is never set back.
int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A recorded clip goes out message by message as it was recorded, and starts over at its end;
// the send times name each message by its size and last bytes, timed before it arrived.
TEST(PhoneSimulatorReplay, ClipIsSentOneAccessUnitPerMessageInALoop) {
    auto created = EncodedPictureSource::create(160, 96, 30.0, "ultrafast");
    ASSERT_TRUE(created.has_value()) << created.error();
    auto source = std::move(created).value();
    ASSERT_NE(source, nullptr);
    std::vector<std::vector<uint8_t>> clip;
    std::vector<uint8_t> file;
    for (int n = 0; n < 4; ++n) {
        // Each access unit is kept on its own as well as appended to the file, so the expected
        // message boundaries are known without parsing the file.
        clip.push_back(source->nextAccessUnit(false));
        file.insert(file.end(), clip.back().begin(), clip.back().end());
    }
    const lumivar::testing::TemporaryFolder folder("lumivar-phone-replay");
    const auto path = folder / "clip.h264";
    // The stream is a temporary, closed at the end of this statement, so the clip is fully written
    // before the simulator opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    SimulatorConfig config;
    config.tcpPort = 0;
    config.replayFile = path.string();
    config.sendTimesFile = (folder / "send-times.txt").string();
    auto started = PhoneSimulator::start(config);
    ASSERT_TRUE(started.has_value()) << started.error();
    auto simulator = std::move(started).value();
    ASSERT_NE(simulator, nullptr);
    // Taken before any client asks for video, which makes it a lower bound for the first send
    // time.
    const int64_t before = steadyNanos();
    FrameClient client(testing::connectLoopbackSocket(simulator->tcpPort()));
    ASSERT_TRUE(client.send(stateType, wantVideo));
    std::vector<int64_t> received;
    // With 4 units this reads 9 messages: two full rounds and the first of a third, so message 8
    // must equal clip[0] and the clip has wrapped twice.
    for (size_t n = 0; n < 2 * clip.size() + 1; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        const auto video = client.receiveType(videoType);
        ASSERT_TRUE(video);
        // Read straight after arrival, as an upper bound for this message's send time.
        received.push_back(steadyNanos());
        EXPECT_EQ(video->payload, clip[n % clip.size()]);
    }
    // Stops the simulator before its send times are read, so nothing is being written meanwhile.
    // The file may hold more lines than messages received; only the first nine are compared.
    simulator.reset();

    std::ifstream times(folder / "send-times.txt");
    int64_t previous = before;
    for (size_t n = 0; n < received.size(); ++n) {
        SCOPED_TRACE("send time " + std::to_string(n));
        int64_t nanos = 0;
        size_t size = 0;
        std::string tail;
        ASSERT_TRUE(times >> nanos >> size >> tail);
        const auto& unit = clip[n % clip.size()];
        std::string expected;
        // Rebuilds the tail as two hex digits per byte, 32 in all. For a unit of 500 bytes these
        // are bytes 484 to 499. The unit must have at least 16 bytes, since the subtraction is
        // unsigned.
        for (size_t i = unit.size() - kSendTimeTailBytes; i < unit.size(); ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", unit[i]);
            expected += hex;
        }
        EXPECT_EQ(size, unit.size());
        EXPECT_EQ(tail, expected);
        // Send times may repeat but not go backwards, and none may be later than the arrival of
        // the same message.
        EXPECT_GE(nanos, previous);
        EXPECT_LE(nanos, received[n]);
        previous = nanos;
    }
}

}  // namespace
}  // namespace lumivar::phone
