// The "Connect a Phone" window: a valid pairing file shows its URL as a code that a QR reader
// (zbarimg) reads back, with the fingerprint beside it; a file it must not trust, or none, shows
// the service's absence instead; the window follows the file while it is open.
#include "companion/connect_phone_window.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <fstream>

#include "companion/testing/run_events_until.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using Clock = ConnectPhoneWindow::Clock;

const Clock::time_point kNow{std::chrono::seconds(1'800'000'000)};
const QString kAbsence =
    QStringLiteral("The browser phone service is not running: start lumivar-web-phone");

std::string fingerprint(char digit) {
    std::string text;
    for (int pair = 0; pair < 32; ++pair) {
        text += (pair == 0 ? "" : ":") + std::string(2, digit);
    }
    return text;
}

webphone::PairingOffer offer(char tokenLetter) {
    return {"https://192.168.1.20:47640/#token=" + std::string(43, tokenLetter), fingerprint('7'),
            kNow + std::chrono::minutes(5)};
}

class ConnectPhoneWindowTest : public ::testing::Test {
  protected:
    const lumivar::testing::TemporaryFolder folder_{"lumivar-connect-phone"};
    const fs::path file_ = folder_ / "lumivar" / "web-phone.pairing";
};

TEST_F(ConnectPhoneWindowTest, ValidFileShowsTheCodeTheUrlAndTheFingerprint) {
    ASSERT_TRUE(webphone::writePairingOffer(file_, offer('A')));
    ConnectPhoneWindow shown(file_, [] { return kNow; });
    ASSERT_TRUE(shown.offer());
    EXPECT_EQ(*shown.offer(), offer('A'));
    EXPECT_FALSE(shown.code().isNull());
    EXPECT_EQ(shown.text(), QString::fromStdString(offer('A').url + "\n" + offer('A').fingerprint));
}

TEST_F(ConnectPhoneWindowTest, FileThatCannotBeTrustedOrIsStaleShowsTheServiceIsNotRunning) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Clock::time_point now;
    };
    const Case cases[] = {
        {"no file", [](const fs::path&) {}, kNow},
        {"readable by others",
         [](const fs::path& path) {
             ASSERT_TRUE(webphone::writePairingOffer(path, offer('A')));
             fs::permissions(path, fs::perms::others_read, fs::perm_options::add);
         },
         kNow},
        {"garbage",
         [](const fs::path& path) {
             ASSERT_TRUE(webphone::writePairingOffer(path, offer('A')));
             std::ofstream(path, std::ios::binary) << "url javascript:alert(1)\n";
         },
         kNow},
        {"expired",
         [](const fs::path& path) { ASSERT_TRUE(webphone::writePairingOffer(path, offer('A'))); },
         kNow + std::chrono::minutes(6)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(file_);
        test.make(file_);
        const Clock::time_point now = test.now;
        ConnectPhoneWindow shown(file_, [now] { return now; });
        EXPECT_FALSE(shown.offer());
        EXPECT_TRUE(shown.code().isNull());
        EXPECT_EQ(shown.text(), kAbsence);
    }
}

TEST_F(ConnectPhoneWindowTest, OpenWindowFollowsANewTokenAndTheServiceStopping) {
    ASSERT_TRUE(webphone::writePairingOffer(file_, offer('A')));
    ConnectPhoneWindow shown(file_, [] { return kNow; });
    shown.show();
    ASSERT_TRUE(webphone::writePairingOffer(file_, offer('B')));
    EXPECT_TRUE(lumivar::testing::runEventsUntil(
        [&] { return shown.offer() && shown.offer()->url == offer('B').url; },
        std::chrono::seconds(5)));
    fs::remove(file_);
    EXPECT_TRUE(lumivar::testing::runEventsUntil([&] { return shown.text() == kAbsence; },
                                                 std::chrono::seconds(5)));
}

TEST(QrCodeImage, IsCrispBlackOnWhiteWithAQuietZone) {
    const QImage code = qrCodeImage("https://127.0.0.1:47640/#token=abc", 5);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(code.width() % 5, 0);
    const int quiet = 4 * 5;
    for (int y = 0; y < code.height(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            const int gray = qGray(code.pixel(x, y));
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
    const std::string urls[] = {
        offer('A').url,
        "https://[fe80::1234:5678:9abc:def0]:47640/#token=" + std::string(43, '_'),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const fs::path png = folder / "code.png";
        ASSERT_TRUE(qrCodeImage(QByteArray::fromStdString(url), ConnectPhoneWindow::kModuleSize)
                        .save(QString::fromStdString(png.string())));
        lumivar::testing::ChildProcess reader(
            zbarimg.toStdString(), {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", png.string()});
        ASSERT_TRUE(reader.started());
        EXPECT_EQ(reader.readAll(std::chrono::seconds(20)), url + "\n");
        EXPECT_EQ(reader.wait(std::chrono::seconds(5)), 0);
    }
}

}  // namespace
}  // namespace lumivar
