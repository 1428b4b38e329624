#include "companion/connect_phone_window.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include <qrencode.h>

namespace lumivar {

namespace {

// Four modules of white around the code, as ISO/IEC 18004 asks of a reader's surroundings.
constexpr int kQuietZone = 4;

constexpr const char* kInstructions =
    "Point your phone's camera at the code, open the page, and accept the certificate whose "
    "fingerprint is shown.";
constexpr const char* kAbsence =
    "The browser phone service is not running: start lumivar-web-phone";

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QLabel* selectableLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // On one line: a URL or a fingerprint broken at arbitrary places is hard to compare.
    return label;
}

}  // namespace

QImage qrCodeImage(const QByteArray& text, int moduleSize) {
    // Medium error correction: a phone's camera at an angle to a screen still reads it, and a URL
    // with its token stays a small code.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || moduleSize <= 0) {
        return {};
    }
    const int modules = code->width;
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
            for (int row = 0; row < moduleSize; ++row) {
                uchar* line = image.scanLine((y + kQuietZone) * moduleSize + row);
                std::fill_n(line + (x + kQuietZone) * moduleSize, moduleSize, uchar{0});
            }
        }
    }
    return image;
}

ConnectPhoneWindow::ConnectPhoneWindow(std::filesystem::path pairingFile,
                                       std::function<Clock::time_point()> now, QWidget* parent)
    : QWidget(parent, Qt::Window), pairingFile_(std::move(pairingFile)), now_(std::move(now)) {
    setWindowTitle(QStringLiteral("Connect a Phone"));
    setObjectName(QStringLiteral("connectPhoneWindow"));
    // Closing it leaves the app in the tray, as closing the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    offerPage_ = new QWidget(pages_);
    auto* offerLayout = new QVBoxLayout(offerPage_);
    offerLayout->addWidget(wrappedLabel(QString::fromUtf8(kInstructions), offerPage_));
    codeLabel_ = new QLabel(offerPage_);
    codeLabel_->setAlignment(Qt::AlignCenter);
    offerLayout->addWidget(codeLabel_);
    offerLayout->addWidget(new QLabel(QStringLiteral("Page:"), offerPage_));
    urlLabel_ = selectableLabel(offerPage_);
    offerLayout->addWidget(urlLabel_);
    offerLayout->addWidget(
        new QLabel(QStringLiteral("Certificate SHA-256 fingerprint:"), offerPage_));
    fingerprintLabel_ = selectableLabel(offerPage_);
    QFont fixed = fingerprintLabel_->font();
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFamily(QStringLiteral("monospace"));
    fingerprintLabel_->setFont(fixed);
    offerLayout->addWidget(fingerprintLabel_);
    pages_->addWidget(offerPage_);

    absenceLabel_ = wrappedLabel(QString::fromUtf8(kAbsence), pages_);
    absenceLabel_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(absenceLabel_);

    reread_.setInterval(kRereadInterval);
    connect(&reread_, &QTimer::timeout, this, &ConnectPhoneWindow::refresh);
    refresh();
}

void ConnectPhoneWindow::refresh() {
    // Whatever the reason, the user's next step is the same: start the service.
    auto read = pairingFile_.empty()
                    ? Expected<webphone::PairingOffer>(Unexpected("no runtime folder"))
                    : webphone::readPairingOffer(pairingFile_, now_());
    if (!read) {
        showAbsence();
        return;
    }
    if (offer_ != *read) {
        showOffer(*read);
    }
}

void ConnectPhoneWindow::showOffer(const webphone::PairingOffer& offer) {
    const QByteArray url = QByteArray::fromStdString(offer.url);
    code_ = qrCodeImage(url, kModuleSize);
    if (code_.isNull()) {
        showAbsence();
        return;
    }
    offer_ = offer;
    codeLabel_->setPixmap(QPixmap::fromImage(code_));
    urlLabel_->setText(QString::fromUtf8(url));
    fingerprintLabel_->setText(QString::fromStdString(offer.fingerprint));
    pages_->setCurrentWidget(offerPage_);
}

void ConnectPhoneWindow::showAbsence() {
    offer_.reset();
    code_ = {};
    codeLabel_->clear();
    urlLabel_->clear();
    fingerprintLabel_->clear();
    pages_->setCurrentWidget(absenceLabel_);
}

QString ConnectPhoneWindow::text() const {
    if (!offer_) {
        return absenceLabel_->text();
    }
    return urlLabel_->text() + QLatin1Char('\n') + fingerprintLabel_->text();
}

void ConnectPhoneWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    reread_.start();
}

void ConnectPhoneWindow::hideEvent(QHideEvent* event) {
    reread_.stop();
    QWidget::hideEvent(event);
}

}  // namespace lumivar
