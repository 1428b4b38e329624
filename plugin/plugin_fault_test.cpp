// The plug-in under a misbehaving client and a busy phone, as the camera service drives it: the
// plug-in started through its interface table with the process's own controller and link, and a
// phone on loopback that sends video as fast as the socket takes it. A client that never takes
// samples keeps at most a full queue and no more memory; start and stop called from several
// threads at once while video flows end in a consistent state.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cmio_object.h"
#include "platform/frameworks/simple_queue.h"
#include "platform/testing/heap_in_use.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/wait_until.h"
#include "plugin/plugin_interface.h"
#include "plugin/stream.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/devices/phone_link.h"
#include "shared/link/devices/testing/run_on_delivery_thread.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using lumivar::testing::heapInUse;

constexpr auto timeout = 60s;

void hearPublication(void* refCon, CMIOHardwarePlugInRef, CMIOObjectID owner, uint32_t count,
                     const CMIOObjectID* published, uint32_t, const CMIOObjectID*) {
    auto* ids = static_cast<std::pair<CMIOObjectID, CMIOObjectID>*>(refCon);
    if (count > 0) {
        (owner == kCMIOObjectSystemObject ? ids->first : ids->second) = published[0];
    }
}

// The plug-in started as the camera service starts it; its link reaches one phone, the test's.
// Once per process, as the plug-in's controller is.
class PluginUnderLoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        phone = new testing::FakePhone;
        // For the process, as the plug-in is: its threads read the environment until it ends.
        environment = new testing::ScopedEnvironment{
            {"LUMIVAR_PEERS", phone->endpoint()}, {"USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent"}};
        plugin = pluginInterface();
        lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin, hearPublication, &ids);
        CMIOObjectID pluginID = 0;
        ASSERT_EQ(CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIOPlugInClassID, &pluginID),
                  noErr);
        ASSERT_EQ((*plugin)->InitializeWithObjectID(plugin, pluginID), noErr);
        ASSERT_NE(ids.second, 0u);
        ASSERT_TRUE(phone->accept(timeout));
        // The phone becomes the active one at the handshake; its camera is on.
        ASSERT_TRUE(waitUntil([](MacDeviceController& c) { return c.active() != nullptr; }));
        sendSettings("Phone");
        ready = true;
    }
    // The phone stays: the process's link outlives the tests.
    void SetUp() override { ASSERT_TRUE(ready); }

    static CMIODeviceID deviceID() { return ids.first; }
    static CMIOStreamID streamID() { return ids.second; }
    static const CMIOHardwarePlugInInterface& table() { return **plugin; }

    // The condition is looked at on the process's delivery thread, where the controller is.
    static bool waitUntil(const std::function<bool(MacDeviceController&)>& condition) {
        return testing::waitUntil(
            [&] { return testing::runOnDeliveryThread(*PhoneLink::shared(), condition); }, timeout);
    }

    // Settings with the camera on under a new name; returns once the controller has stored them,
    // so everything the phone sent before has been handled too.
    static void sendSettings(const std::string& name) {
        Settings settings;
        settings.name = name;
        settings.isCameraEnabled = true;
        phone->sendFrame(rawValue(MessageType::settings), encodeJSON(settings));
        ASSERT_TRUE(waitUntil([&](MacDeviceController& c) {
            const auto& active = c.active();
            return active && active->settings && active->settings->name == name;
        }));
    }
    static void sendVideo(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const auto& unit =
                lumivar::testing::smallPhoneClip()[i % lumivar::testing::smallPhoneClip().size()];
            phone->sendFrame(rawValue(MessageType::video), std::string(unit.begin(), unit.end()));
        }
    }
    static CFRef<CMSimpleQueueRef> copyQueue() {
        CMSimpleQueueRef queue = nullptr;
        EXPECT_EQ(table().StreamCopyBufferQueue(plugin, streamID(), nullptr, nullptr, &queue),
                  noErr);
        return CFRef<CMSimpleQueueRef>::adopt(queue);
    }
    // The state messages the phone has received so far, in order.
    static std::vector<nlohmann::json> receivedStates() {
        std::vector<nlohmann::json> states;
        while (const auto frame = phone->readFrame(500ms)) {
            if (frame->type == rawValue(MessageType::state)) {
                states.push_back(nlohmann::json::parse(frame->payload));
            }
        }
        return states;
    }

    static inline testing::FakePhone* phone = nullptr;
    static inline testing::ScopedEnvironment* environment = nullptr;
    static inline CMIOHardwarePlugInRef plugin = nullptr;
    static inline std::pair<CMIOObjectID, CMIOObjectID> ids{0, 0};
    static inline bool ready = false;
};

TEST_F(PluginUnderLoad, ClientThatNeverTakesSamplesKeepsAFullQueueAtMostAndNoMoreMemory) {
    const auto queue = copyQueue();
    ASSERT_EQ(table().DeviceStartStream(plugin, deviceID(), streamID()), noErr);

    std::atomic<bool> watching{true};
    std::atomic<int32_t> largest{0};
    std::thread watcher([&] {
        while (watching) {
            largest = std::max(largest.load(), CMSimpleQueueGetCount(queue.get()));
            std::this_thread::yield();
        }
    });
    // Counts that are multiples of the queue's capacity and of the clip's length leave the queue
    // holding the same samples at both measurements.
    constexpr size_t kRound = 60;
    sendVideo(2 * kRound);
    sendSettings("Warm");
    const size_t heapBefore = heapInUse();
    sendVideo(40 * kRound);
    sendSettings("Done");
    const size_t heapAfter = heapInUse();
    watching = false;
    watcher.join();

    EXPECT_LE(largest.load(), Stream::queueCapacity);
    EXPECT_GT(CMSimpleQueueGetCount(queue.get()), 0);
    EXPECT_LE(CMSimpleQueueGetCount(queue.get()), Stream::queueCapacity);
    // 2400 samples of about a kilobyte went through; keeping even one in a hundred would show.
    EXPECT_LE(heapAfter, heapBefore + 16 * 1024) << heapBefore << " -> " << heapAfter;
    std::printf("2400 samples never taken: heap in use %zu -> %zu bytes, queue at most %d\n",
                heapBefore, heapAfter, largest.load());
    EXPECT_EQ(table().DeviceStopStream(plugin, deviceID(), streamID()), noErr);
}

// A client that holds its own lock around start and stop, while its queue callback takes that lock
// too: the link's thread waits in the callback for the lock, so start and stop must not wait for
// that thread.
TEST_F(PluginUnderLoad, StartAndStopReturnWhileTheClientsCallbackWaitsForTheClientsLock) {
    struct Client {
        std::mutex lock;
        std::atomic<bool> inCallback{false};
    } client;
    const auto callback = [](CMIOStreamID, void*, void* refCon) {
        auto* self = static_cast<Client*>(refCon);
        self->inCallback = true;
        std::lock_guard hold(self->lock);
    };
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start ? "start" : "stop");
        CMSimpleQueueRef queue = nullptr;
        ASSERT_EQ(table().StreamCopyBufferQueue(plugin, streamID(), callback, &client, &queue),
                  noErr);
        const auto owned = CFRef<CMSimpleQueueRef>::adopt(queue);
        ASSERT_EQ(table().DeviceStartStream(plugin, deviceID(), streamID()), noErr);
        client.inCallback = false;
        std::unique_lock hold(client.lock);
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                sendVideo(1);
                return client.inCallback.load();
            },
            timeout, 1ms));
        // The link's thread now waits for the lock this thread holds.
        auto call = std::async(std::launch::async, [&] {
            return start ? table().DeviceStartStream(plugin, deviceID(), streamID())
                         : table().DeviceStopStream(plugin, deviceID(), streamID());
        });
        const bool returned = call.wait_for(5s) == std::future_status::ready;
        hold.unlock();  // lets a waiting call finish either way, so a failure does not hang
        EXPECT_TRUE(returned);
        EXPECT_EQ(call.get(), noErr);
        EXPECT_EQ(table().DeviceStopStream(plugin, deviceID(), streamID()), noErr);
        CMSimpleQueueRef again = nullptr;
        ASSERT_EQ(table().StreamCopyBufferQueue(plugin, streamID(), nullptr, nullptr, &again),
                  noErr);
        CFRelease(again);
        while (const void* sample = CMSimpleQueueDequeue(queue)) {
            CFRelease(sample);
        }
    }
}

TEST_F(PluginUnderLoad, StartAndStopFromSeveralThreadsWhileVideoFlowsEndConsistent) {
    const auto queue = copyQueue();
    std::atomic<bool> flowing{true};
    std::atomic<int> taken{0};
    std::thread consumer([&] {
        while (flowing) {
            if (const void* sample = CMSimpleQueueDequeue(queue.get())) {
                CFRelease(sample);
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread producer([&] {
        while (flowing) {
            sendVideo(4);
        }
    });

    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const bool startFirst = (i + t) % 2 == 0;
                for (bool start : {startFirst, !startFirst}) {
                    const OSStatus status =
                        start ? table().DeviceStartStream(plugin, deviceID(), streamID())
                              : table().DeviceStopStream(plugin, deviceID(), streamID());
                    failures += status != noErr;
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    // One last start shows the stream running and video wanted; the stop after it, neither.
    ASSERT_EQ(table().DeviceStartStream(plugin, deviceID(), streamID()), noErr);
    const int takenWhileRunning = taken.load();
    EXPECT_TRUE(
        waitUntil([&](MacDeviceController&) { return taken.load() > takenWhileRunning + 3; }));
    ASSERT_EQ(table().DeviceStopStream(plugin, deviceID(), streamID()), noErr);
    flowing = false;
    producer.join();
    consumer.join();
    EXPECT_EQ(failures.load(), 0);

    // Start and stop hand the phones' update over; the last one to run tells the final state.
    EXPECT_TRUE(waitUntil([](MacDeviceController& c) { return !c.isTransmittingVideo(); }));
    // Nothing enters the queue once stopped.
    while (const void* sample = CMSimpleQueueDequeue(queue.get())) {
        CFRelease(sample);
    }
    sendVideo(8);
    sendSettings("After stop");
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 0);
    // And the phone was last told that video is not wanted.
    const auto states = receivedStates();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (nlohmann::json{{"isActive", true}, {"isTransmittingVideo", false}}));
}

}  // namespace
}  // namespace lumivar
