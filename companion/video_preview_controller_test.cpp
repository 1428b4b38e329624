// The video preview controller on a link whose channel the test plays: FAKE_VIDEO's still
// image, samples marked for immediate display whatever their device, the picture kept while a
// phone stays and removed with the last, and listening that follows the view's visibility.
#include "companion/video_preview_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/testing/run_events_until.h"
#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_number.h"
#include "platform/testing/scoped_environment.h"
#include "shared/link/devices/testing/fake_peer_channel.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using testing::FakePeerChannel;

// A link over a channel the test plays, and a preview on it with its view shown.
class Preview {
  public:
    Preview() {
        auto channel = std::make_unique<FakePeerChannel>();
        channel_ = channel.get();
        link_ = PhoneLink::create(std::move(channel), [] { return ActiveApp{"Preview", ""}; });
        controller_ = VideoPreviewController::create(link_);
        controller_->view()->resize(320, 240);
        controller_->view()->show();
    }
    ~Preview() {
        if (controller_->view()->isVisible()) {
            controller_->view()->hide();
        }
    }

    FakePeerChannel& channel() { return *channel_; }
    // The phone id sends its settings with its camera on (off when cameraOn is false).
    void sendSettings(const std::string& id, bool cameraOn = true) {
        Settings settings;
        settings.name = "Phone " + id;
        settings.isCameraAvailable = true;
        settings.isCameraEnabled = cameraOn;
        channel_->receive(rawValue(MessageType::settings), encodeJSON(settings), id);
    }
    // After the handshake, phone id connected with its camera on: what is sent shows.
    void goLive(const std::string& id) {
        channel_->completeHandshake();
        channel_->connectPhone(id);
        sendSettings(id);
    }
    MacDeviceController& deviceController() { return link_->controller(); }
    VideoPreviewController& controller() { return *controller_; }
    SampleDisplayLayer& layer() { return controller_->videoLayer(); }

    // Waits until every sample enqueued so far has been through the decoder and its picture,
    // if any, was painted.
    [[nodiscard]] bool settled() {
        const bool done = testing::runEventsUntil(
            [this] {
                const SampleDisplayLayer::Counters now = layer().counters();
                return now.handled + now.droppedBehind == now.enqueued &&
                       now.painted + now.replacedUnpainted == now.decoded;
            },
            30s);
        const SampleDisplayLayer::Counters now = layer().counters();
        EXPECT_TRUE(done) << "enqueued " << now.enqueued << ", handled " << now.handled
                          << ", decoded " << now.decoded << ", painted " << now.painted
                          << ", replaced " << now.replacedUnpainted;
        return done;
    }
    // The phone id sends the small clip's pictures as video messages, each once the one before
    // has been shown, as a phone's pictures come a frame interval apart.
    void sendVideo(const std::string& id) {
        for (const auto& unit : testing::smallPhoneClip()) {
            channel_->receive(rawValue(MessageType::video), unit, id);
            ASSERT_TRUE(settled());
        }
    }

  private:
    FakePeerChannel* channel_ = nullptr;
    std::shared_ptr<PhoneLink> link_;
    std::shared_ptr<VideoPreviewController> controller_;
};

TEST(VideoPreviewControllerTest, FakeVideoTrueInAnyCaseShowsTheStillImageInsteadOfTheLayer) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool still;
    };
    const Case cases[] = {
        {"TRUE", "TRUE", true}, {"True", "True", true},         {"true", "true", true},
        {"1", "1", false},      {"unset", std::nullopt, false}, {"yes", "yes", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // FAKE_VIDEO as the case wants it, for the case's life.
        const testing::ScopedEnvironment variable{{"FAKE_VIDEO", row.value}};
        EXPECT_EQ(VideoPreviewController::isFakeVideo(), row.still);
        Preview preview;
        QWidget* videoView = preview.controller().videoView();
        ASSERT_NE(videoView, nullptr);
        EXPECT_EQ(videoView->parentWidget(), preview.controller().view());
        auto* still = videoView->findChild<QWidget*>(VideoPreviewController::kStillImageName);
        EXPECT_EQ(still != nullptr, row.still);
        EXPECT_EQ(preview.layer().isHosted(), !row.still);
        if (still != nullptr) {
            EXPECT_EQ(still->geometry(), preview.controller().view()->rect());
            // Each appearance makes the still image again, in place of the one before.
            preview.controller().view()->hide();
            preview.controller().view()->show();
            EXPECT_EQ(
                videoView->findChildren<QWidget*>(VideoPreviewController::kStillImageName).size(),
                1);
        } else {
            EXPECT_EQ(preview.layer().hostView(), videoView);
        }
    }
}

TEST(VideoPreviewControllerTest, SamplesOfAnyDeviceAreMarkedForImmediateDisplayAndShown) {
    Decoder phone;
    const auto& clip = testing::smallPhoneClip();
    Preview preview;
    preview.goLive("A");
    const std::string ids[] = {"A", "", "no such phone"};
    for (size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE("device id '" + ids[i] + "'");
        // Each sample is an IDR picture here, so each one shows on its own.
        const CFRef<CMSampleBufferRef> sample = phone.decode(clip[0]);
        ASSERT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample.get(), false), nullptr);
        preview.controller().onBufferReceive(sample.get(), ids[i]);
        CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample.get(), false);
        ASSERT_NE(attachments, nullptr);
        const auto* first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
        EXPECT_EQ(CFDictionaryGetValue(first, kCMSampleAttachmentKey_DisplayImmediately),
                  kCFBooleanTrue);
        ASSERT_TRUE(preview.settled());
        EXPECT_EQ(preview.layer().counters().painted, i + 1);
    }
}

TEST(VideoPreviewControllerTest, ThePictureStaysWhileAPhoneIsActiveAndGoesWithTheLast) {
    Preview preview;
    preview.channel().connectPhone("A");
    preview.channel().connectPhone("B");
    preview.channel().completeHandshake();
    preview.sendSettings("A");
    preview.sendSettings("B");
    ASSERT_TRUE(preview.deviceController().active());
    ASSERT_EQ(preview.deviceController().active()->id(), "A");
    preview.sendVideo("A");
    ASSERT_TRUE(preview.settled());
    ASSERT_GT(preview.layer().counters().painted, 0u);
    ASSERT_TRUE(preview.layer().hasPicture());

    preview.channel().disconnectPhone("A");
    ASSERT_TRUE(preview.deviceController().active());
    EXPECT_TRUE(preview.layer().hasPicture());

    preview.channel().disconnectPhone("B");
    ASSERT_FALSE(preview.deviceController().active());
    EXPECT_FALSE(preview.layer().hasPicture());
    // In the picture's place the view says there is no phone, on the background colour.
    EXPECT_EQ(preview.controller().state(), CameraState::noPhone);
    EXPECT_TRUE(preview.controller().stateView()->isVisible());
    const QImage image = preview.controller().view()->grab().toImage();
    const QColor background = preview.controller().view()->palette().color(QPalette::Window);
    EXPECT_EQ(image.pixelColor(5, 5), background);
}

TEST(VideoPreviewControllerTest, AHiddenViewListensNoMoreAndListensAgainWhenShown) {
    Preview preview;
    preview.goLive("A");
    preview.sendVideo("A");
    ASSERT_TRUE(preview.settled());
    const uint64_t before = preview.layer().counters().enqueued;
    ASSERT_GT(before, 0u);

    preview.controller().view()->hide();
    preview.sendVideo("A");
    EXPECT_EQ(preview.layer().counters().enqueued, before);

    preview.controller().view()->show();
    preview.sendVideo("A");
    EXPECT_GT(preview.layer().counters().enqueued, before);
    ASSERT_TRUE(preview.settled());
}

// What the view says in the picture's place, as the phone comes, turns its camera off and on,
// and falls silent while video is wanted; time is the test's, so nothing waits 2 s.
TEST(VideoPreviewControllerTest, ThePreviewSaysWhatKeepsThePictureAway) {
    Preview preview;
    auto now = std::chrono::steady_clock::now();
    preview.controller().setClock([&now] { return now; });
    VideoPreviewController& controller = preview.controller();
    preview.deviceController().setIsTransmittingVideo(true);
    const auto title = [&] {
        return controller.stateView()->isVisible()
                   ? controller.stateView()->titleLabel()->text().toStdString()
                   : std::string("(picture)");
    };
    const auto sendPicture = [&] {
        Decoder phone;
        const CFRef<CMSampleBufferRef> sample = phone.decode(testing::smallPhoneClip()[0]);
        controller.onBufferReceive(sample.get(), "A");
    };
    const struct {
        const char* name;
        std::function<void()> act;
        const char* shown;
    } steps[] = {
        {"before the handshake", [] {}, "Looking for phones…"},
        // The handshake tells no listener: the view's own timer looks again.
        {"no phone",
         [&] {
             preview.channel().completeHandshake();
             controller.updateState();
         },
         "No phone connected"},
        {"a phone whose camera is off",
         [&] {
             preview.channel().connectPhone("A");
             preview.sendSettings("A", false);
         },
         "The phone's camera is off"},
        {"the camera on", [&] { preview.sendSettings("A"); }, "(picture)"},
        {"pictures coming",
         [&] {
             now += 1500ms;
             sendPicture();
             now += 1500ms;
             controller.updateState();
         },
         "(picture)"},
        {"silent for the allowance",
         [&] {
             now += 500ms;
             controller.updateState();
         },
         "The phone stopped sending video"},
        {"a picture again", sendPicture, "(picture)"},
        {"silent while the window wants no video",
         [&] {
             preview.deviceController().setIsTransmittingVideo(false);
             now += 10s;
             controller.updateState();
         },
         "(picture)"},
        {"video wanted again: the phone gets its full allowance",
         [&] {
             preview.deviceController().setIsTransmittingVideo(true);
             controller.updateState();
             now += 1900ms;
             controller.updateState();
         },
         "(picture)"},
        {"the phone leaves", [&] { preview.channel().disconnectPhone("A"); }, "No phone connected"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(title(), step.shown);
    }
    // The hint is the user's to select and copy, and names how a network phone is found.
    const QLabel* hint = controller.stateView()->hintLabel();
    EXPECT_TRUE(hint->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(controller.stateView()->titleLabel()->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    EXPECT_TRUE(hint->text().contains(QStringLiteral("LUMIVAR_PEERS")));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("~/.config/lumivar/peers")));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("cable")));
}

// The plug-in missing comes first, with the button that installs it; with no phone the button
// opens "Connect a Phone"; the other states have none. The app's status hears of a silent phone
// from the preview.
TEST(VideoPreviewControllerTest, AStateWithARemedyShowsTheButtonThatRunsIt) {
    Preview preview;
    auto now = std::chrono::steady_clock::now();
    preview.controller().setClock([&now] { return now; });
    const auto status = std::make_shared<AppStatus>();
    std::vector<std::string> ran;
    preview.controller().setStatus(status, {[&ran] { ran.emplace_back("install"); },
                                            [&ran] { ran.emplace_back("connect a phone"); }});
    const struct {
        const char* name;
        std::function<void()> act;
        CameraState state;
        // The button's text and what it runs; none for a state without a button.
        const char* button;
        const char* runs;
    } steps[] = {
        {"no phone",
         [&] {
             preview.channel().completeHandshake();
             preview.controller().updateState();
         },
         CameraState::noPhone, "Connect a Phone…", "connect a phone"},
        {"and no plug-in", [&] { status->setPluginInstalled(false); },
         CameraState::pluginNotInstalled, "Install the Camera Plug-in", "install"},
        {"the plug-in installed", [&] { status->setPluginInstalled(true); }, CameraState::noPhone,
         "Connect a Phone…", "connect a phone"},
        {"a phone that is silent",
         [&] {
             preview.deviceController().setIsTransmittingVideo(true);
             preview.channel().connectPhone("A");
             preview.sendSettings("A");
             now += 3s;
             preview.controller().updateState();
         },
         CameraState::stoppedSending, nullptr, nullptr},
        {"the plug-in gone", [&] { status->setPluginInstalled(false); },
         CameraState::pluginNotInstalled, "Install the Camera Plug-in", "install"},
        {"and back", [&] { status->setPluginInstalled(true); }, CameraState::stoppedSending,
         nullptr, nullptr},
    };
    QPushButton* button = preview.controller().stateView()->actionButton();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(preview.controller().state(), step.state);
        if (step.button == nullptr) {
            EXPECT_FALSE(button->isVisible());
            continue;
        }
        ASSERT_TRUE(button->isVisible());
        EXPECT_EQ(button->text(), QString::fromUtf8(step.button));
        ran.clear();
        button->click();
        EXPECT_EQ(ran, std::vector<std::string>{step.runs});
    }
    EXPECT_TRUE(status->videoStalled());
}

}  // namespace
}  // namespace lumivar
