// "Connect a Phone": the browser phone's current pairing offer (shared/records/pairing_offer.h)
// as a QR code the phone's camera reads, the page's URL as selectable text and the certificate's
// fingerprint the user accepts in the phone's browser. When no service offers anything (no
// pairing file, or one that fails its checks), the window says the service is not running. The
// file is read when the window is shown and every second while it is, so that the token the
// service makes after the last one expired replaces it.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "shared/records/pairing_offer.h"

class QLabel;
class QStackedWidget;

namespace lumivar {

// The QR code of text: every module a square of moduleSize pixels, black on white, inside the
// four-module quiet zone readers need; drawn without smoothing, so that it stays crisp. Null when
// text does not fit a QR code.
[[nodiscard]] QImage qrCodeImage(const QByteArray& text, int moduleSize);

class ConnectPhoneWindow : public QWidget {
    Q_OBJECT

  public:
    using Clock = std::chrono::system_clock;
    static constexpr auto kRereadInterval = std::chrono::seconds(1);
    static constexpr int kModuleSize = 6;

    explicit ConnectPhoneWindow(std::filesystem::path pairingFile,
                                std::function<Clock::time_point()> now = Clock::now,
                                QWidget* parent = nullptr);

    // Reads the pairing file again and shows its offer or the service's absence.
    void refresh();

    // What is shown, for tests and the screenshots: the offer or none.
    [[nodiscard]] const std::optional<webphone::PairingOffer>& offer() const { return offer_; }
    [[nodiscard]] QImage code() const { return code_; }
    [[nodiscard]] QString text() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void showOffer(const webphone::PairingOffer& offer);
    void showAbsence();

    const std::filesystem::path pairingFile_;
    const std::function<Clock::time_point()> now_;
    QTimer reread_;
    std::optional<webphone::PairingOffer> offer_;
    QImage code_;
    QStackedWidget* pages_ = nullptr;
    QWidget* offerPage_ = nullptr;
    QLabel* codeLabel_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QLabel* fingerprintLabel_ = nullptr;
    QLabel* absenceLabel_ = nullptr;
};

}  // namespace lumivar
