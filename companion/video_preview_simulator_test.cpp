// The preview on the real link, its callbacks on the Qt main thread as in the app, against a
// simulated phone on loopback TCP: the phone's live video is painted picture after picture, and
// when the phone goes the picture goes with it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "companion/main_thread_dispatcher.h"
#include "companion/testing/run_events_until.h"
#include "companion/video_preview_controller.h"
#include "shared/link/devices/phone_link.h"
#include "tools/phone/phone_simulator.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

TEST(VideoPreviewWithPhone, ThePhonesVideoIsPaintedLiveAndRemovedWhenThePhoneGoes) {
    phone::SimulatorConfig config;
    config.tcpPort = 0;
    config.name = "Preview Phone";
    config.maxResolution = {320, 180};
    auto started = phone::PhoneSimulator::start(config);
    ASSERT_TRUE(started.has_value()) << started.error();
    auto simulator = std::move(started).value();
    ASSERT_TRUE(simulator);
    LinkChannelConfig linkConfig;
    linkConfig.useUsbmuxd = false;
    linkConfig.endpoints.push_back(
        *parsePeerEndpoint("127.0.0.1:" + std::to_string(simulator->tcpPort())));
    const auto link = PhoneLink::open(linkConfig, std::make_shared<MainThreadDispatcher>(), [] {
        return ActiveApp{"Preview Test", ""};
    });
    const auto preview = VideoPreviewController::create(link);
    preview->view()->resize(320, 180);
    preview->view()->show();
    link->controller().setIsTransmittingVideo(true);

    std::set<int64_t> times;
    preview->videoLayer().setPaintObserver(
        [&times](const PreviewPicture& picture) { times.insert(picture.presentationTimeMs); });
    ASSERT_TRUE(testing::runEventsUntil([&] { return times.size() >= 10; }, 60s))
        << times.size() << " pictures painted";
    EXPECT_TRUE(preview->videoLayer().hasPicture());
    EXPECT_EQ(preview->videoLayer().counters().refused, 0u);

    simulator->stop();
    EXPECT_TRUE(testing::runEventsUntil(
        [&] { return !link->controller().active() && !preview->videoLayer().hasPicture(); }, 60s));
    preview->view()->hide();
}

}  // namespace
}  // namespace lumivar
