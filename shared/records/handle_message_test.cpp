/*
 * Checks the dispatch from the receiver's side. A recording receiver turns each call into a line
 * of text, and a table pairs a type and payload with the lines they must cause. A second test
 * compares buffer addresses, which the lines cannot show, to prove that video is moved and not
 * copied.
 */
#include "shared/records/handle_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/records/record_json.h"

namespace lumivar {
namespace {

// Writes each call it receives as one line, so a table can state what a message must cause.
class RecordingReceiver final : public MessageReceiver {
  public:
    void didReceiveSettings(std::shared_ptr<Settings> settings, const std::string& id) override {
        events.push_back("settings " + id + " " + settings->name);
    }
    void didReceiveVideo(FramePayload data, const std::string& id) override {
        events.push_back("video " + id + " " + std::to_string(data.size()));
        video = std::move(data);
    }
    void didReceiveState(Device::State state, const std::string& id) override {
        events.push_back("state " + id + (state.isActive ? " active" : " inactive") +
                         (state.isTransmittingVideo ? " transmitting" : " idle"));
    }
    // Only the count is noted, because the iteration order of an unordered set is unspecified.
    void didReceiveActiveApps(std::unordered_set<ActiveApp> apps, const std::string& id) override {
        events.push_back("apps " + id + " " + std::to_string(apps.size()));
    }

    std::vector<std::string> events;
    FramePayload video;
};

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string settingsText(const char* name) {
    Settings settings;
    settings.name = name;
    return encodeJSON(settings);
}

TEST(HandleMessage, DispatchesReadablePayloadsAndDropsTheRest) {
    // Also the payload of the rows for types 102, 100 and 106, so that well-formed JSON alone is
    // shown not to trigger a decode.
    const std::string state = R"({"isActive": true, "isTransmittingVideo": false})";
    const std::string app = R"({"name": "Video Call", "iconPath": ""})";
    // Empty events mean the receiver must hear nothing. The video row states its length, 5,
    // because its text starts with zero bytes, where a plain C string would end.
    const struct {
        const char* name;
        uint32_t type;
        std::string payload;
        std::vector<std::string> events;
    } cases[] = {
        {"settings", 101, settingsText("Phone"), {"settings p1 Phone"}},
        {"settings that are not JSON", 101, "{name: Phone", {}},
        {"settings without zoomLevel",
         101,
         [] {
             // The quoted key is 11 characters long, nine letters and two quotes, so the
             // replacement renames the key and leaves its value in place.
             std::string text = settingsText("Phone");
             return text.replace(text.find("\"zoomLevel\""), 11, "\"zoom\"");
         }(),
         {}},
        {"settings as an array", 101, "[" + settingsText("Phone") + "]", {}},
        {"video", 102, std::string("\x00\x00\x00\x01\x65", 5), {"video p1 5"}},
        {"video that happens to be JSON", 102, state, {"video p1 " + std::to_string(state.size())}},
        {"empty video", 102, "", {"video p1 0"}},
        {"state", 103, state, {"state p1 active idle"}},
        {"state missing a key", 103, R"({"isActive": true})", {}},
        {"state with a string flag",
         103,
         R"({"isActive": "yes", "isTransmittingVideo": false})",
         {}},
        {"apps listing one app twice", 104, "[" + app + ", " + app + "]", {"apps p1 1"}},
        {"no apps", 104, "[]", {"apps p1 0"}},
        {"apps as one object", 104, app, {}},
        {"client app from the phone is discarded", 105, app, {}},
        {"unreadable client app", 105, "{", {}},
        {"type 100", 100, state, {}},
        {"type 106", 106, state, {}},
        {"type 0", 0, settingsText("Phone"), {}},
        {"largest type", 0xFFFFFFFF, settingsText("Phone"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver for each row, so that events cannot carry over from the row before.
        RecordingReceiver receiver;
        const std::string payload(c.payload);
        handleMessage(FramePayload(bytes(payload)), c.type, "p1", receiver);
        EXPECT_EQ(receiver.events, c.events);
    }
}

TEST(HandleMessage, VideoIsHandedOnAsTheBufferItWasReadInto) {
    FramePayload accessUnit(std::vector<uint8_t>(64 * 1024, 0x42));
    // Taken before the move, which leaves accessUnit empty.
    const uint8_t* const readInto = accessUnit.data();
    RecordingReceiver receiver;
    handleMessage(std::move(accessUnit), 102, "p1", receiver);
    ASSERT_EQ(receiver.events.size(), 1u);
    // Equal bytes would not be enough here: a copy anywhere on the way would give another address.
    EXPECT_EQ(receiver.video.data(), readInto);
}

}  // namespace
}  // namespace lumivar
