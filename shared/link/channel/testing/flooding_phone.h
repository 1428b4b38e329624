// A phone that floods the link while the delivery thread is busy, for the tests of what may wait
// for it: thousands of settings, state and applications messages, 16 MiB frames of a type this
// side does not know and JSON text too long to read, and at the end enough video frames that one
// is dropped, so that a test can tell when every frame has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/link/channel/testing/fake_phone.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar::testing {

struct Flood {
    static constexpr int kRounds = 16;
    static constexpr int kMessagesPerRound = 200;
    static constexpr size_t kMessageSize = 2048;
    static constexpr size_t kUnknownFrameSize = 16 * 1024 * 1024;
    static constexpr uint32_t kUnknownType = 7;
    static constexpr size_t kTailVideoFrames = 4;  // one more than waits for a busy thread
    // What the phone sent in all: about 300 MiB.
    static constexpr size_t kBytesSent = kRounds * (kUnknownFrameSize + (maxJSONTextBytes + 1) +
                                                    kMessagesPerRound * (kMessageSize + 64));

    // What names the n-th message: its type and number ("101 #7").
    static std::string label(uint32_t type, int n) {
        return std::to_string(type) + " #" + std::to_string(n);
    }
    // The label of a message's payload, without its padding.
    static std::string labelOf(const std::string& payload) {
        return payload.substr(0, payload.find(' ', payload.find('#')));
    }
    // The payload of the n-th message: its label, padded to kMessageSize.
    static std::string message(uint32_t type, int n) {
        std::string text = label(type, n) + " ";
        text.resize(kMessageSize, 'm');
        return text;
    }

    // Sends it all; false when the channel stopped taking bytes.
    static bool send(FakePhone& phone) {
        const uint32_t types[] = {rawValue(MessageType::settings), rawValue(MessageType::state),
                                  rawValue(MessageType::activeApps)};
        int n = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (!phone.sendFrame(kUnknownType, std::string(kUnknownFrameSize, 'u')) ||
                !phone.sendFrame(rawValue(MessageType::settings),
                                 std::string(maxJSONTextBytes + 1, ' '))) {
                return false;
            }
            for (int i = 0; i < kMessagesPerRound; ++i, ++n) {
                if (!phone.sendFrame(types[n % 3], message(types[n % 3], n))) {
                    return false;
                }
            }
        }
        for (size_t i = 0; i < kTailVideoFrames; ++i) {
            if (!phone.sendFrame(rawValue(MessageType::video), "video " + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }

    // The labels of the messages but video of phone id among a RecordingDelegate's lines, in
    // order.
    static std::vector<std::string> deliveredLabels(const std::vector<std::string>& lines,
                                                    const std::string& id) {
        const std::string ofPhone = "data " + id + " ";
        std::vector<std::string> labels;
        for (const auto& line : lines) {
            if (line.starts_with("data ") && !line.starts_with(ofPhone + "102 ")) {
                labels.push_back(labelOf(line.substr(ofPhone.size() + 4)));
            }
        }
        return labels;
    }

    // The labels of the newest message of each type sent, in the order they were sent.
    static std::vector<std::string> newestMessages() {
        const int last = kRounds * kMessagesPerRound - 1;
        std::vector<std::string> newest;
        for (int n = last - 2; n <= last; ++n) {
            const uint32_t type = n % 3 == 0   ? rawValue(MessageType::settings)
                                  : n % 3 == 1 ? rawValue(MessageType::state)
                                               : rawValue(MessageType::activeApps);
            newest.push_back(label(type, n));
        }
        return newest;
    }
};

}  // namespace lumivar::testing
