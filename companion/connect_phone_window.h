// "Connect a Phone": the browser phone service as the user meets it. While the service runs, the
// window shows its current pairing offer (shared/records/pairing_offer.h) as a QR code the
// phone's camera reads, the page's URL as selectable text and the certificate's fingerprint the
// user accepts in the phone's browser; below it the phones paired so far, each with when it was
// paired, whether its page is connected and a "Forget" button, and whether paired phones may
// connect over the network.
//
// What the service does comes over its control channel (WebPhoneControlClient), asked again
// every second while the window is shown and never waited for: opening the window opens pairing
// ("pair", which also has the service listen on the LAN) and closing it ends pairing. When
// nothing answers on the control socket the window says the service is not running, starts it
// once (WebPhoneStarter) and offers "Start" for another try; a service that answers with
// something that cannot be read, or not in time, is shown as unusable, and nothing of what it
// said is shown.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "companion/alert.h"
#include "companion/web_phone_control_client.h"
#include "companion/web_phone_starter.h"
#include "shared/records/pairing_offer.h"
#include "shared/records/web_phone_control.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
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
    static constexpr auto kRefreshInterval = std::chrono::seconds(1);
    // How long a started service has to answer on its socket.
    static constexpr auto kStartTimeout = std::chrono::seconds(15);
    static constexpr int kModuleSize = 6;

    struct Services {
        // The service's pairing file and control socket; $XDG_RUNTIME_DIR/lumivar/... in the app.
        std::filesystem::path pairingFile;
        std::filesystem::path controlSocket;
        // What starts the service; none: the window only says that it is not running.
        std::shared_ptr<WebPhoneLauncher> launcher;
        // Asks before a phone is forgotten; message boxes when null.
        std::shared_ptr<AlertPresenter> alerts;
        std::function<Clock::time_point()> now = Clock::now;
        std::chrono::milliseconds replyTimeout = WebPhoneControlClient::kReplyTimeout;
    };

    // What the window says of the service.
    enum class Service {
        // Before the first answer.
        looking,
        notRunning,
        // Started, its socket not answering yet.
        starting,
        // It answers, but not so that the window could use it.
        unusable,
        running,
    };

    // A paired phone as its row shows it.
    struct PhoneRow {
        QString phone;  // the service's id
        QString name;
        QString paired;
        QString status;
        QPushButton* forget = nullptr;
    };

    explicit ConnectPhoneWindow(Services services, QWidget* parent = nullptr);
    ~ConnectPhoneWindow() override;

    // Reads the pairing file again and, unless a request is on its way, asks for the service's
    // state; the timer does it every kRefreshInterval while the window is shown.
    void refresh();
    // Starts the service, as the "Start" button does.
    void startService();

    // What is shown, for tests and the screenshots.
    [[nodiscard]] Service service() const { return service_; }
    // The offer whose code is shown, or none.
    [[nodiscard]] const std::optional<webphone::PairingOffer>& offer() const { return offer_; }
    [[nodiscard]] QImage code() const { return code_; }
    // The service's state as last shown: the phones listed, allow-network.
    [[nodiscard]] const std::optional<webphone::ControlState>& state() const { return state_; }
    [[nodiscard]] std::vector<PhoneRow> phoneRows() const;
    // The line about the service when it is not running, starting or unusable.
    [[nodiscard]] QString serviceText() const;
    // The last refusal or failure of something the user asked for; empty when there is none.
    [[nodiscard]] QString problemText() const;
    // The URL and the fingerprint, one a line, when a code is shown.
    [[nodiscard]] QString text() const;
    [[nodiscard]] QPushButton* startButton() const { return startButton_; }
    [[nodiscard]] QCheckBox* allowNetworkBox() const { return allowNetwork_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void answered(const ControlAnswer& answer);
    void serviceAnswered(const webphone::ControlRequest& request,
                         const webphone::ControlReply& reply);
    void serviceFailed(const ControlAnswer& answer);
    void showService(Service service, const QString& text);
    void showState(const webphone::ControlState& state);
    void rebuildPhones(const std::vector<webphone::PairedPhone>& phones);
    void forget(const QString& phone, const QString& name);
    void allowNetworkClicked(bool allow);
    void readOffer();
    void showOffer(const webphone::PairingOffer& offer);
    void clearOffer();
    void showProblem(const QString& text);

    Services services_;
    WebPhoneControlClient client_;
    WebPhoneStarter starter_;
    QTimer refresh_;
    Service service_ = Service::looking;
    std::optional<webphone::ControlState> state_;
    std::optional<webphone::PairingOffer> offer_;
    QImage code_;
    // Since the window was shown: pairing asked for, the service refused it, the service was
    // started once for it.
    bool pairingAsked_ = false;
    bool pairingRefused_ = false;
    bool startedForThisShowing_ = false;
    // A confirmation is open: the rows stay as they are meanwhile.
    bool confirming_ = false;
    // The service was started and has until startDeadline_ to answer on its socket.
    bool startWanted_ = false;
    std::chrono::steady_clock::time_point startDeadline_;
    // Why the last start failed, said with "not running".
    QString startProblem_;

    // Children of the window.
    QStackedWidget* pages_ = nullptr;
    QWidget* servicePage_ = nullptr;
    QWidget* statusPage_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QLabel* codeLabel_ = nullptr;
    QLabel* waitingLabel_ = nullptr;
    QWidget* addressBox_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QLabel* fingerprintLabel_ = nullptr;
    QWidget* phonesBox_ = nullptr;
    QGridLayout* phonesGrid_ = nullptr;
    QLabel* noPhonesLabel_ = nullptr;
    QCheckBox* allowNetwork_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    std::vector<PhoneRow> rows_;
    std::vector<webphone::PairedPhone> shownPhones_;
    std::vector<QWidget*> cells_;
};

}  // namespace lumivar
