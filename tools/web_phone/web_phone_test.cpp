// lumivar-web-phone in-process, with a page played by hand over a real TLS WebSocket (Beast)
// and a computer process played by a framed client on the loopback endpoint: what the page
// sends reaches the computer untouched, what the computer asks reaches the page, and a page
// that breaks the rules is let go while the computer's connection and a streaming page stay.
#include "tools/web_phone/web_phone.h"

#include <gtest/gtest.h>

#include "shared/records/pairing_offer.h"
#include "tools/web_phone/token_store.h"

#include "platform/testing/loopback_socket.h"
#include "platform/testing/temporary_folder.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/testing/frame_client.h"
#include "tools/web_phone/testing/page_client.h"

namespace lumivar::webphone {
namespace {

using namespace std::chrono_literals;
using phone::testing::FrameClient;
using Page = testing::PageClient;
using testing::pageSettings;

// A picture as the page sends it: parameter sets, then an IDR slice (hand-made; the bytes after
// each header are not a decodable picture, which the relay does not look at).
const std::vector<uint8_t> kAccessUnit = {
    0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F,  // start code, SPS (nal_unit_type 7), profile, level
    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,  // start code, PPS (8)
    0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00,  // start code, IDR slice (5)
};

const std::string kPageSettings = pageSettings(1280, 720, 30);

class WebPhoneService : public ::testing::Test {
  protected:
    void SetUp() override {
        WebPhoneConfig config;
        config.webPort = 0;
        config.pageFolder = LUMIVAR_WEB_PAGE_SOURCE_DIR;
        config.configFolder = folder_ / "config";
        config.endpointFile = folder_ / "runtime" / "web-phone.endpoint";
        config.pairingFile = pairingFile_;
        config.maxPageMessageBytes = kFrameHeaderSize + 64 * 1024;
        auto started = WebPhone::start(config);
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
        const std::string url = service_->pairingUrl();
        token_ = Page().pair(service_->webPort(), url.substr(url.find("#token=") + 7));
        ASSERT_EQ(token_.size(), 43u);
    }

    std::string protocols() const { return testing::pageProtocols(token_); }

    // A computer process: connects, says it wants video from the phone, and gives the client.
    std::unique_ptr<FrameClient> computer() {
        auto client = std::make_unique<FrameClient>(
            phone::testing::connectLoopbackSocket(service_->phonePort()));
        Device::State state;
        state.isActive = true;
        state.isTransmittingVideo = true;
        client->send(rawValue(MessageType::state), encodeJSON(state));
        return client;
    }

    // Reads the computer's messages until one of type arrives.
    static std::optional<Frame> receiveType(FrameClient& client, uint32_t type) {
        while (auto frame = client.receive()) {
            if (frame->type == type) {
                return frame;
            }
        }
        return std::nullopt;
    }

    const lumivar::testing::TemporaryFolder temporary_{"lumivar-web-phone"};
    const std::filesystem::path folder_ = temporary_.path();
    const std::filesystem::path pairingFile_ = folder_ / "runtime" / "web-phone.pairing";
    std::unique_ptr<WebPhone> service_;
    std::string token_;
};

TEST_F(WebPhoneService, ThePairingFileOffersTheNewestTokenToThisUserOnlyAndGoesAtStop) {
    namespace fs = std::filesystem;
    const auto before = std::chrono::system_clock::now();
    const std::string first = service_->pairingUrl();
    const std::string second = service_->pairingUrl();
    ASSERT_NE(first, second);
    const auto offer = readPairingOffer(pairingFile_, before);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->url, second);
    EXPECT_EQ(offer->fingerprint, service_->certificate().fingerprint);
    EXPECT_GT(offer->expires, before + TokenStore::kPairingLifetime - std::chrono::seconds(2));
    EXPECT_LE(offer->expires, std::chrono::system_clock::now() + TokenStore::kPairingLifetime);
    EXPECT_EQ(fs::status(pairingFile_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(pairingFile_.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // What the file offers is what pairs: the earlier token was replaced.
    EXPECT_TRUE(Page().pair(service_->webPort(), first.substr(first.find("#token=") + 7)).empty());
    EXPECT_EQ(
        Page().pair(service_->webPort(), offer->url.substr(offer->url.find("#token=") + 7)).size(),
        43u);

    service_->stop();
    EXPECT_FALSE(fs::exists(pairingFile_));
}

TEST_F(WebPhoneService, PageAndComputerMeetThroughTheRelayUntouched) {
    Page page;
    ASSERT_EQ(page.open(service_->webPort(), protocols()), 101);
    page.send(testing::pageFrame(rawValue(MessageType::settings), kPageSettings));
    auto client = computer();
    // The computer sees the page's camera, and its wish for video reaches the page.
    bool available = false;
    while (!available) {
        const auto settings = receiveType(*client, rawValue(MessageType::settings));
        ASSERT_TRUE(settings);
        available = decodeSettings(std::span<const uint8_t>(settings->payload))->isCameraAvailable;
    }
    std::optional<Device::State> asked;
    while (!asked || !asked->isTransmittingVideo) {
        const auto state = page.receiveType(rawValue(MessageType::state));
        ASSERT_TRUE(state);
        asked = decodeState(*state);
    }
    page.send(testing::pageFrame(rawValue(MessageType::video),
                                 std::string(kAccessUnit.begin(), kAccessUnit.end())));
    const auto video = receiveType(*client, rawValue(MessageType::video));
    ASSERT_TRUE(video);
    EXPECT_EQ(std::vector<uint8_t>(video->payload.begin(), video->payload.end()), kAccessUnit);
}

TEST_F(WebPhoneService, APageThatBreaksTheRulesIsLetGoAndTheComputerKeepsItsConnection) {
    auto client = computer();
    struct Case {
        const char* name;
        std::string message;
        bool binary;
    } const cases[] = {
        {"a text message", "hello", false},
        {"shorter than a header", std::string(5, '\0'), true},
        {"another protocol version",
         [] {
             auto f = testing::pageFrame(rawValue(MessageType::settings), "{}");
             f[3] = 2;
             return f;
         }(),
         true},
        {"a length that is not the message's",
         testing::pageFrame(rawValue(MessageType::video), "abc").substr(0, kFrameHeaderSize + 1),
         true},
        {"larger than the largest message",
         testing::pageFrame(rawValue(MessageType::video), std::string(64 * 1024 + 1, 'x')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_EQ(page.open(service_->webPort(), protocols()), 101);
        page.send(c.message, c.binary);
        EXPECT_FALSE(page.receiveType(0)) << "the service closes the page";
    }
    // Nothing of that reached the computer, which is still connected and hears a good page.
    Page good;
    ASSERT_EQ(good.open(service_->webPort(), protocols()), 101);
    good.send(testing::pageFrame(rawValue(MessageType::settings), kPageSettings));
    good.send(testing::pageFrame(rawValue(MessageType::video),
                                 std::string(kAccessUnit.begin(), kAccessUnit.end())));
    bool available = false;
    while (!available) {
        const auto settings = receiveType(*client, rawValue(MessageType::settings));
        ASSERT_TRUE(settings) << "the computer's connection ended";
        available = decodeSettings(std::span<const uint8_t>(settings->payload))->isCameraAvailable;
    }
}

TEST_F(WebPhoneService, ASecondPageOrABadTokenIsRefusedWhileTheStreamingPageGoesOn) {
    Page streaming;
    ASSERT_EQ(streaming.open(service_->webPort(), protocols()), 101);
    streaming.send(testing::pageFrame(rawValue(MessageType::settings), kPageSettings));
    auto client = computer();
    ASSERT_TRUE(streaming.receiveType(rawValue(MessageType::state)));
    struct Case {
        const char* name;
        std::string protocols;
        int status;
    } const cases[] = {
        {"the same token again", protocols(), 409},
        {"a wrong token", "lumivar-link, lumivar-token." + std::string(43, 'Z'), 403},
        {"no token", "lumivar-link", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Page().upgradeStatus(service_->webPort(), c.protocols), c.status);
    }
    streaming.send(testing::pageFrame(rawValue(MessageType::video),
                                      std::string(kAccessUnit.begin(), kAccessUnit.end())));
    const auto video = receiveType(*client, rawValue(MessageType::video));
    ASSERT_TRUE(video) << "the streaming page lost nothing";
    EXPECT_EQ(video->payload.size(), kAccessUnit.size());
}

}  // namespace
}  // namespace lumivar::webphone
