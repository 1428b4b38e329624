/*
 * Shows the browser phone service's pairing code, its paired phones and its network switch, and
 * starts the service when it is not running. Showing the window asks for pairing and starts a
 * timer, whose ticks reread the pairing file and ask for the phones. Answers come in through
 * answered, which hands a reply to serviceAnswered and a failure to serviceFailed; these two
 * choose between the service page and the status page. The code is read from a file by readOffer,
 * and only while the last reply says pairing is open. Hiding the window stops the timer and ends
 * pairing.
 */
#include "companion/connect_phone_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

#include <qrencode.h>

#include "companion/companion_log.h"
#include "companion/guarded.h"

namespace lumivar {

namespace {

using webphone::ControlRequest;
using webphone::ControlRequestKind;

// Four modules of white around the code, as ISO/IEC 18004 asks of a reader's surroundings.
constexpr int kQuietZone = 4;
constexpr int kRowSpacing = 6;
constexpr int kColumnSpacing = 16;

// Plain text, because Qt would otherwise guess the format, and a message from the service that
// looks like markup would be rendered as such.
QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* selectableLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // On one line: a URL or a fingerprint broken at arbitrary places is hard to compare.
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

ControlRequest request(ControlRequestKind kind) {
    ControlRequest made;
    made.kind = kind;
    return made;
}

// The date is in the user's local time: a pairing at 23:30 UTC is shown under the next day in a
// zone two hours ahead.
QString pairedText(std::chrono::system_clock::time_point paired) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(paired.time_since_epoch()).count();
    // The day: the time to the second is more than the user needs to recognise a pairing.
    return ConnectPhoneWindow::tr("paired %1")
        .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).date(),
                                QLocale::ShortFormat));
}

}  // namespace

// Encodes text as the smallest QR code that holds it and paints it black on white, moduleSize
// pixels to a module. The text is read as a C string, so it ends at its first zero byte. The image
// is null when moduleSize is not positive or the encoder fails, as it does for a text too long for
// the largest code.
QImage qrCodeImage(const QByteArray& text, int moduleSize) {
    // Medium error correction: a phone's camera at an angle to a screen still reads it, and a URL
    // with its token stays a small code.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || moduleSize <= 0) {
        return {};
    }
    const int modules = code->width;
    // The quiet zone is counted on both sides: a code of 21 modules at moduleSize 4 gives (21 + 8)
    // * 4 = 116 pixels.
    const int side = (modules + 2 * kQuietZone) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each byte is the module's colour; the others say what it is part
            // of (finder, timing, data).
            if ((code->data[y * modules + x] & 1) == 0) {
                continue;
            }
            // Paints one module as moduleSize rows of moduleSize black pixels. In Grayscale8 a
            // pixel is one byte, so the pixel offset within a line is the byte offset; the lines
            // themselves may be padded, so each is fetched with scanLine. At moduleSize 4, module
            // (0, 0) starts at pixel (16, 16).
            for (int row = 0; row < moduleSize; ++row) {
                uchar* line = image.scanLine((y + kQuietZone) * moduleSize + row);
                std::fill_n(line + (x + kQuietZone) * moduleSize, moduleSize, uchar{0});
            }
        }
    }
    return image;
}

// client_ and starter_ are built from services_, not from the parameter, which has been moved from
// by then; services_ has to be initialised before them.
ConnectPhoneWindow::ConnectPhoneWindow(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      client_(
          services_.controlSocket,
          [this](const ControlAnswer& answer) {
              guarded(windowLog, "Connect a Phone", [&] { answered(answer); });
          },
          services_.replyTimeout),
      starter_(services_.launcher) {
    setWindowTitle(tr("Connect a Phone"));
    setObjectName(QStringLiteral("connectPhoneWindow"));
    // Closing it leaves the app in the tray, as closing the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    // forget uses alerts without a test, so there has to be a presenter from here on.
    if (!services_.alerts) {
        services_.alerts = std::make_shared<MessageBoxAlertPresenter>();
    }

    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    // The page for a service that answers; statusPage_ below stands for the other states.
    // problemLabel_ is outside both, so a problem stays readable whichever page is shown.
    servicePage_ = new QWidget(pages_);
    auto* serviceLayout = new QVBoxLayout(servicePage_);
    serviceLayout->setContentsMargins(0, 0, 0, 0);
    serviceLayout->addWidget(wrappedLabel(
        tr("Point your phone's camera at the code, open the page, and accept the certificate "
           "whose fingerprint is shown."),
        servicePage_));
    codeLabel_ = new QLabel(servicePage_);
    codeLabel_->setAlignment(Qt::AlignCenter);
    serviceLayout->addWidget(codeLabel_);
    waitingLabel_ = wrappedLabel(QString(), servicePage_);
    waitingLabel_->setAlignment(Qt::AlignCenter);
    serviceLayout->addWidget(waitingLabel_);
    addressBox_ = new QWidget(servicePage_);
    auto* addressLayout = new QVBoxLayout(addressBox_);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->addWidget(new QLabel(tr("Page:"), addressBox_));
    urlLabel_ = selectableLabel(addressBox_);
    addressLayout->addWidget(urlLabel_);
    addressLayout->addWidget(new QLabel(tr("Certificate SHA-256 fingerprint:"), addressBox_));
    fingerprintLabel_ = selectableLabel(addressBox_);
    QFont fixed = fingerprintLabel_->font();
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFamily(QStringLiteral("monospace"));
    fingerprintLabel_->setFont(fixed);
    addressLayout->addWidget(fingerprintLabel_);
    serviceLayout->addWidget(addressBox_);

    auto* line = new QFrame(servicePage_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    serviceLayout->addSpacing(kRowSpacing);
    serviceLayout->addWidget(line);
    serviceLayout->addWidget(heading(tr("Paired phones"), servicePage_));
    phonesBox_ = new QWidget(servicePage_);
    phonesGrid_ = new QGridLayout(phonesBox_);
    phonesGrid_->setContentsMargins(0, 0, 0, 0);
    phonesGrid_->setHorizontalSpacing(kColumnSpacing);
    phonesGrid_->setVerticalSpacing(kRowSpacing);
    serviceLayout->addWidget(phonesBox_);
    noPhonesLabel_ = wrappedLabel(tr("No phone is paired yet."), servicePage_);
    serviceLayout->addWidget(noPhonesLabel_);
    allowNetwork_ = new QCheckBox(tr("Let paired phones connect over the network"), servicePage_);
    allowNetwork_->setObjectName(QStringLiteral("allowNetwork"));
    // clicked and not toggled: showState sets the box with setChecked from the service's replies,
    // and toggled would send those changes back as requests.
    connect(allowNetwork_, &QCheckBox::clicked, this, [this](bool allow) {
        guarded(windowLog, "Connect a Phone", [&] { allowNetworkClicked(allow); });
    });
    serviceLayout->addWidget(allowNetwork_);
    serviceLayout->addStretch(1);
    pages_->addWidget(servicePage_);

    statusPage_ = new QWidget(pages_);
    auto* statusLayout = new QVBoxLayout(statusPage_);
    statusLayout->addStretch(1);
    statusLabel_ = wrappedLabel(QString(), statusPage_);
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(statusLabel_);
    startButton_ = new QPushButton(tr("Start"), statusPage_);
    startButton_->setObjectName(QStringLiteral("startWebPhone"));
    connect(startButton_, &QPushButton::clicked, this,
            [this] { guarded(windowLog, "Connect a Phone", [this] { startService(); }); });
    statusLayout->addWidget(startButton_, 0, Qt::AlignHCenter);
    statusLayout->addStretch(1);
    pages_->addWidget(statusPage_);

    problemLabel_ = wrappedLabel(QString(), this);
    problemLabel_->setObjectName(QStringLiteral("connectPhoneProblem"));
    problemLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problemLabel_->hide();
    layout->addWidget(problemLabel_);

    refresh_.setInterval(kRefreshInterval);
    connect(&refresh_, &QTimer::timeout, this,
            [this] { guarded(windowLog, "Connect a Phone", [this] { refresh(); }); });
    // Comes last because it changes widgets of both pages and so needs them all made.
    showService(Service::looking, tr("Looking for the browser phone service…"));
}

ConnectPhoneWindow::~ConnectPhoneWindow() {
    // The app is going with the window open: pairing ends with it where the connection allows
    // (else the one-time token expires on its own).
    if (pairingAsked_) {
        client_.sendWithoutReply(request(ControlRequestKind::endPairing));
    }
}

void ConnectPhoneWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from its minimised state goes on as it was.
    if (event->spontaneous() || refresh_.isActive()) {
        return;
    }
    // A new showing starts afresh: pairing that was refused earlier is asked for again, and the
    // service may be started once more without the user's asking.
    pairingRefused_ = false;
    startedForThisShowing_ = false;
    showProblem({});
    // A fresh code for the phone about to read it; the answer says how the service is.
    client_.send(request(ControlRequestKind::pair));
    pairingAsked_ = true;
    // The running timer also marks the window as in use: serviceAnswered and serviceFailed test it
    // before they reopen pairing or start the service.
    refresh_.start();
}

void ConnectPhoneWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised. Pairing
    // and the timer then go on.
    if (event->spontaneous()) {
        return;
    }
    // From here on, an answer that is still to come neither reopens pairing nor starts the
    // service.
    refresh_.stop();
    if (pairingAsked_) {
        client_.send(request(ControlRequestKind::endPairing));
        pairingAsked_ = false;
    }
}

void ConnectPhoneWindow::refresh() {
    // Done on each tick, even without a new reply, because the file can change between two
    // replies. The phones are asked for only when the client is idle, so requests do not pile up
    // behind a slow service.
    readOffer();
    if (client_.idle()) {
        client_.send(request(ControlRequestKind::phones));
    }
}

// Does nothing without a launcher or while a start is under way. A launch that fails puts its
// reason on the status page. One that succeeds proves only that the program was launched, so the
// service is then asked until it answers or startDeadline_ passes; serviceFailed judges that
// deadline.
void ConnectPhoneWindow::startService() {
    if (!services_.launcher || starter_.starting()) {
        return;
    }
    startProblem_.clear();
    showService(Service::starting, tr("Starting the browser phone service…"));
    starter_.start([this](Expected<LaunchCommand> started) {
        guarded(windowLog, "Connect a Phone", [&] {
            if (!started) {
                startWanted_ = false;
                startProblem_ =
                    tr("It could not be started: %1").arg(QString::fromStdString(started.error()));
                // The service may have come up by another way in the meantime; its page is then
                // left alone.
                if (service_ != Service::running) {
                    showService(Service::notRunning, {});
                }
                return;
            }
            // The service comes up on its own time: its socket is asked until it answers.
            startWanted_ = true;
            // Measured on the steady clock, so a change of the system's time neither shortens nor
            // stretches the wait.
            startDeadline_ = std::chrono::steady_clock::now() + kStartTimeout;
            if (client_.idle()) {
                client_.send(request(ControlRequestKind::phones));
            }
        });
    });
}

void ConnectPhoneWindow::answered(const ControlAnswer& answer) {
    if (answer.reply) {
        serviceAnswered(answer.request, *answer.reply);
    } else {
        serviceFailed(answer);
    }
}

// Handles any reply, including one that carries an error: either proves that the service runs, so
// waiting for a start ends here. The state is shown first, then the error is told according to
// what was asked, then pairing is reopened if it has closed, and the code is read last.
void ConnectPhoneWindow::serviceAnswered(const ControlRequest& asked,
                                         const webphone::ControlReply& reply) {
    startWanted_ = false;
    startProblem_.clear();
    // The name of the phone a refused "forget" meant, while the state still has it.
    QString forgotten = QString::fromStdString(asked.phone);
    // When the state no longer lists the phone, the message falls back on its id.
    for (const webphone::PairedPhone& phone : reply.state.phones) {
        if (phone.phone == asked.phone) {
            forgotten = QString::fromStdString(phone.name);
        }
    }
    service_ = Service::running;
    pages_->setCurrentWidget(servicePage_);
    showState(reply.state);

    const QString error = QString::fromStdString(reply.error);
    switch (asked.kind) {
        case ControlRequestKind::forget:
            showProblem(error.isEmpty() ? QString()
                                        : tr("Could not forget %1: %2").arg(forgotten, error));
            break;
        case ControlRequestKind::pair:
            // A service that says yes and opens nothing is not asked again and again.
            pairingRefused_ = !error.isEmpty() || !reply.state.pairing;
            // The refusal holds until the window is shown anew. Without it, the next reply with
            // pairing closed would send another pair request, and so on at each tick.
            if (pairingRefused_) {
                showProblem(tr("The service offers no pairing code: %1")
                                .arg(error.isEmpty() ? tr("it did not open pairing") : error));
            }
            break;
        case ControlRequestKind::allowNetwork:
            if (!error.isEmpty()) {
                showProblem(
                    tr("Could not change whether phones connect over the network: %1").arg(error));
            }
            break;
        case ControlRequestKind::phones:
        case ControlRequestKind::endPairing:
            // These requests are sent by the window on its own, so a refusal goes to the log and
            // not before the user.
            if (!error.isEmpty()) {
                windowLog.error("the browser phone service refused a request: " + reply.error);
            }
            break;
    }
    // Pairing ends when its token expires or a phone used it: the shown window opens it again,
    // so that there is always a code to read.
    if (isVisible() && refresh_.isActive() && !reply.state.pairing && !pairingRefused_ &&
        asked.kind != ControlRequestKind::pair && asked.kind != ControlRequestKind::endPairing &&
        client_.pending(ControlRequestKind::pair) == 0) {
        // Example: the token expires, the next phones reply says pairing is closed, and one pair
        // request goes out. Answers to pair and endPairing are left out, since a closed state
        // there is a refusal or just what was asked for; the pending test prevents a second
        // request while one is waiting.
        client_.send(request(ControlRequestKind::pair));
        pairingAsked_ = true;
    }
    // Follows the switch because clearOffer picks its waiting text by pairingRefused_, which the
    // switch may have changed.
    readOffer();
}

// A service that is not running is waited for if it is being started, and otherwise reported and
// perhaps started. Any other failure shows the unusable page, which has no Start button, and
// starts nothing.
void ConnectPhoneWindow::serviceFailed(const ControlAnswer& answer) {
    const bool stillStarting = startWanted_ && std::chrono::steady_clock::now() < startDeadline_;
    if (answer.failure == ControlAnswer::Failure::notRunning) {
        // Two phases count as starting: starter_ is still launching, or it has launched and the
        // deadline has not passed.
        if (stillStarting || starter_.starting()) {
            showService(Service::starting, tr("Starting the browser phone service…"));
            return;
        }
        // startWanted_ still set at this point means that the deadline has passed. Clearing it
        // makes this message arise once for each start.
        if (startWanted_) {
            startWanted_ = false;
            startProblem_ = tr("It was started but did not answer within %1 s.")
                                .arg(std::chrono::seconds(kStartTimeout).count());
        }
        showService(Service::notRunning, {});
        // Once per showing, without the user's asking: a window that keeps failing to start
        // the service offers Start instead.
        if (isVisible() && refresh_.isActive() && !startedForThisShowing_ && services_.launcher) {
            // Set before the start, so a later failure in the same showing finds it used up.
            // startService then replaces the "not running" page shown just above with the
            // "starting" one.
            startedForThisShowing_ = true;
            startService();
        }
        return;
    }
    showService(Service::unusable, tr("The browser phone service does not answer as it should: %1")
                                       .arg(QString::fromStdString(answer.problem)));
}

// Switches to the status page and drops what the last reply gave: state, phones and code. For
// notRunning the text passed in is replaced by one that depends on whether there is a launcher,
// with startProblem_ on a line below when it is set.
void ConnectPhoneWindow::showService(Service service, const QString& text) {
    service_ = service;
    QString shown = text;
    if (service == Service::notRunning) {
        shown = services_.launcher ? tr("The browser phone service is not running.")
                                   : tr("The browser phone service is not running: start "
                                        "lumivar-web-phone.");
        if (!startProblem_.isEmpty()) {
            shown += QLatin1Char('\n') + startProblem_;
        }
    }
    statusLabel_->setText(shown);
    startButton_->setVisible(services_.launcher &&
                             (service == Service::notRunning || service == Service::starting));
    // While starting, the button stays in its place but cannot be pressed a second time.
    startButton_->setEnabled(service == Service::notRunning);
    // What a service said is shown only while it answers as it should. The rows stay while a
    // confirmation asked from one of them is open, hidden with their page.
    state_.reset();
    if (!confirming_) {
        rebuildPhones({});
    }
    clearOffer();
    pages_->setCurrentWidget(statusPage_);
}

void ConnectPhoneWindow::showState(const webphone::ControlState& state) {
    state_ = state;
    if (!confirming_ && shownPhones_ != state.phones) {
        rebuildPhones(state.phones);
    }
    // The user's own click stands until the service has answered it.
    if (client_.pending(ControlRequestKind::allowNetwork) == 0) {
        // Example: the user ticks the box while a phones request is out. Its reply may still say
        // false, and without the test above it would untick the box under the user's hand.
        allowNetwork_->setChecked(state.allowNetwork);
    }
}

void ConnectPhoneWindow::rebuildPhones(const std::vector<webphone::PairedPhone>& phones) {
    // Later, not now: this may run from a row's own button.
    for (QWidget* cell : cells_) {
        // Hidden at once because deleteLater leaves the old cells alive until the event loop runs
        // again, and they would show through the new ones placed in the same grid cells.
        cell->hide();
        cell->deleteLater();
    }
    cells_.clear();
    rows_.clear();
    // showState compares the next reply with this, so rows are rebuilt only when the phones
    // differ, and a button keeps its focus through unchanged replies.
    shownPhones_ = phones;
    int line = 0;
    for (const webphone::PairedPhone& phone : phones) {
        PhoneRow row;
        row.phone = QString::fromStdString(phone.phone);
        row.name = QString::fromStdString(phone.name);
        row.paired = pairedText(phone.paired);
        row.status = phone.connected ? tr("connected") : tr("not connected");
        auto* name = new QLabel(row.name, phonesBox_);
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(phone.connected);
        name->setFont(bold);
        auto* paired = new QLabel(row.paired, phonesBox_);
        auto* status = new QLabel(row.status, phonesBox_);
        row.forget = new QPushButton(tr("Forget"), phonesBox_);
        row.forget->setObjectName(QStringLiteral("forget-") + row.phone);
        row.forget->setAccessibleName(tr("Forget %1").arg(row.name));
        // Copies for the click handler, since row is moved into rows_ further down and rows_
        // itself is cleared at the next rebuild.
        const QString id = row.phone;
        const QString shownName = row.name;
        connect(row.forget, &QPushButton::clicked, this, [this, id, shownName] {
            guarded(windowLog, "Connect a Phone", [&] { forget(id, shownName); });
        });
        phonesGrid_->addWidget(name, line, 0);
        phonesGrid_->addWidget(paired, line, 1);
        phonesGrid_->addWidget(status, line, 2);
        phonesGrid_->addWidget(row.forget, line, 3, Qt::AlignRight);
        cells_.insert(cells_.end(), {name, paired, status, row.forget});
        rows_.push_back(std::move(row));
        ++line;
    }
    phonesGrid_->setColumnStretch(0, 1);
    phonesBox_->setVisible(!phones.empty());
    noPhonesLabel_->setVisible(phones.empty());
}

void ConnectPhoneWindow::forget(const QString& phone, const QString& name) {
    Alert alert;
    alert.messageText = tr("Forget %1?").arg(name);
    alert.informativeText =
        tr("It can no longer be the camera until it is paired again; if its page is open, it "
           "is disconnected now.");
    alert.style = AlertStyle::warning;
    alert.buttons = {tr("Forget"), tr("Cancel")};
    // The rows stay as they are while the question is open: the answer is about this one.
    confirming_ = true;
    // Replies can arrive while the question is open; confirming_ makes showState and showService
    // leave the rows alone until it is answered.
    const int chosen = services_.alerts->runModal(alert);
    confirming_ = false;
    // The result is the index in alert.buttons: 0 is Forget, and any other value leaves the phone
    // paired.
    if (chosen != 0) {
        return;
    }
    ControlRequest asked = request(ControlRequestKind::forget);
    asked.phone = phone.toStdString();
    client_.send(asked);
}

void ConnectPhoneWindow::allowNetworkClicked(bool allow) {
    ControlRequest asked = request(ControlRequestKind::allowNetwork);
    asked.allow = allow;
    client_.send(asked);
}

void ConnectPhoneWindow::readOffer() {
    // A code only while the service says pairing is open: a file left from an earlier token
    // would pair nothing.
    if (service_ != Service::running || !state_ || !state_->pairing) {
        clearOffer();
        return;
    }
    auto read = services_.pairingFile.empty()
                    ? Expected<webphone::PairingOffer>(Unexpected("no runtime folder"))
                    : webphone::readPairingOffer(services_.pairingFile, services_.now());
    // A file that cannot be read gives no message: the waiting text is shown and the next tick
    // tries again.
    if (!read) {
        clearOffer();
        return;
    }
    // Redraws only for a changed offer. An empty offer_ is unequal to any offer, so the first one
    // is drawn too.
    if (offer_ != *read) {
        showOffer(*read);
    }
}

void ConnectPhoneWindow::showOffer(const webphone::PairingOffer& offer) {
    const QByteArray url = QByteArray::fromStdString(offer.url);
    code_ = qrCodeImage(url, kModuleSize);
    // Without a picture the address is not shown either. offer_ stays empty, so the next tick
    // tries the same offer again.
    if (code_.isNull()) {
        clearOffer();
        return;
    }
    // Set only once the picture exists, so offer_ stands for what is on screen; readOffer and
    // text() rely on that.
    offer_ = offer;
    codeLabel_->setPixmap(QPixmap::fromImage(code_));
    codeLabel_->show();
    urlLabel_->setText(QString::fromUtf8(url));
    fingerprintLabel_->setText(QString::fromStdString(offer.fingerprint));
    addressBox_->show();
    waitingLabel_->hide();
}

void ConnectPhoneWindow::clearOffer() {
    offer_.reset();
    code_ = {};
    codeLabel_->clear();
    codeLabel_->hide();
    urlLabel_->clear();
    fingerprintLabel_->clear();
    addressBox_->hide();
    // Distinguishes a code that is still to come from one that the service has refused to give.
    waitingLabel_->setText(pairingRefused_ ? tr("No pairing code is on offer.")
                                           : tr("Waiting for the pairing code…"));
    waitingLabel_->show();
}

void ConnectPhoneWindow::showProblem(const QString& text) {
    problemLabel_->setText(text);
    problemLabel_->setVisible(!text.isEmpty());
}

std::vector<ConnectPhoneWindow::PhoneRow> ConnectPhoneWindow::phoneRows() const {
    return rows_;
}

QString ConnectPhoneWindow::serviceText() const {
    // statusLabel_ keeps its last text while the service page is shown, so the page decides and
    // not the label.
    return pages_->currentWidget() == statusPage_ ? statusLabel_->text() : QString();
}

QString ConnectPhoneWindow::problemText() const {
    return problemLabel_->text();
}

QString ConnectPhoneWindow::text() const {
    if (!offer_) {
        return {};
    }
    return urlLabel_->text() + QLatin1Char('\n') + fingerprintLabel_->text();
}

}  // namespace lumivar
