#include "companion/preview/preview_state_view.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/named_image.h"

namespace lumivar {

namespace {

constexpr int kImageSize = 64;
constexpr int kTextWidth = 420;
constexpr int kSpacing = 10;
constexpr int kMargin = 16;
constexpr qreal kTitleScale = 1.35;

QLabel* selectableText(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace

PreviewStateView::PreviewStateView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewState"));
    setAutoFillBackground(true);
    // A column of at most kTextWidth, centred both ways; the texts wrap within its width.
    auto* column = new QWidget(this);
    column->setMaximumWidth(kTextWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    image_ = new QLabel(column);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_);
    title_ = selectableText(column);
    title_->setObjectName(QStringLiteral("previewStateTitle"));
    QFont font = title_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kTitleScale);
    title_->setFont(font);
    layout->addWidget(title_);
    hint_ = selectableText(column);
    hint_->setObjectName(QStringLiteral("previewStateHint"));
    layout->addWidget(hint_);
    action_ = new QPushButton(column);
    action_->setObjectName(QStringLiteral("previewStateAction"));
    QObject::connect(action_, &QPushButton::clicked, this, [this] {
        guarded(previewLog, "the preview's button", [this] {
            // A copy: what it runs may change the state and with it the action.
            if (const auto action = buttonAction()) {
                action();
            }
        });
    });
    layout->addWidget(action_, 0, Qt::AlignHCenter);

    auto* across = new QHBoxLayout;
    across->addStretch(1);
    across->addWidget(column, 100);
    across->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->addStretch(1);
    outer->addLayout(across);
    outer->addStretch(1);
    setState(CameraState::live);
}

void PreviewStateView::setState(CameraState state) {
    state_ = state;
    setVisible(state != CameraState::live);
    title_->setText(cameraStateTitle(state));
    hint_->setText(cameraStateHint(state));
    const QIcon image = namedImage(cameraStateImage(state));
    image_->setPixmap(image.isNull() ? QPixmap() : image.pixmap(kImageSize, kImageSize));
    image_->setVisible(!image.isNull());
    updateButton();
    if (isVisible()) {
        raise();
    }
}

void PreviewStateView::setInstallAction(std::function<void()> action) {
    install_ = std::move(action);
    updateButton();
}

void PreviewStateView::setConnectPhoneAction(std::function<void()> action) {
    connectPhone_ = std::move(action);
    updateButton();
}

std::function<void()> PreviewStateView::buttonAction() const {
    switch (state_) {
        case CameraState::pluginNotInstalled:
            return install_;
        case CameraState::noPhone:
            return connectPhone_;
        default:
            return {};
    }
}

void PreviewStateView::updateButton() {
    action_->setText(
        state_ == CameraState::noPhone
            ? QCoreApplication::translate("PreviewStateView", "Connect a Phone…")
            : QCoreApplication::translate("PreviewStateView", "Install the Camera Plug-in"));
    action_->setVisible(buttonAction() != nullptr);
}

}  // namespace lumivar
