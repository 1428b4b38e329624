#include "companion/preview/preview_state_view.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "companion/guarded.h"
#include "companion/named_image.h"

namespace lumivar {

namespace {

constexpr int kImageSize = 64;
constexpr int kTextWidth = 420;
constexpr int kSpacing = 10;
constexpr qreal kTitleScale = 1.35;

QLabel* selectableText(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setMaximumWidth(kTextWidth);
    return label;
}

}  // namespace

PreviewStateView::PreviewStateView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewState"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(kSpacing);
    layout->addStretch(1);
    image_ = new QLabel(this);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    title_ = selectableText(this);
    title_->setObjectName(QStringLiteral("previewStateTitle"));
    QFont font = title_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kTitleScale);
    title_->setFont(font);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    hint_ = selectableText(this);
    hint_->setObjectName(QStringLiteral("previewStateHint"));
    layout->addWidget(hint_, 0, Qt::AlignHCenter);
    action_ = new QPushButton(
        QCoreApplication::translate("PreviewStateView", "Install the Camera Plug-in"), this);
    action_->setObjectName(QStringLiteral("previewStateAction"));
    QObject::connect(action_, &QPushButton::clicked, this, [this] {
        guarded("preview", "plug-in installation", [this] {
            if (install_) {
                install_();
            }
        });
    });
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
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

void PreviewStateView::updateButton() {
    action_->setVisible(state_ == CameraState::pluginNotInstalled && install_ != nullptr);
}

}  // namespace lumivar
