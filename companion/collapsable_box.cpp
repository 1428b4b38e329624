/*
 * Folds a section's content away and remembers the choice. The disclosure button's checked state
 * is what the rest follows: applyButtonState derives the arrow, the content's visibility and the
 * stored Bool from it. A click on the button has already switched that state, while a click on the
 * title, caught by the event filter, has to switch it first; both then end in applyButtonState.
 * The constructor loads the stored Bool into the button before it makes the same call.
 */
#include "companion/collapsable_box.h"

#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPalette>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/setting_grid.h"

namespace lumivar {

namespace {

// The window's sizes are in points of 1 px, the title's too: the bold title is a little larger
// than the controls' text, not twice as large.
constexpr int kTitlePointSize = 14;

}  // namespace

// defaults must not be null, since it is dereferenced here and at each toggle. Null content is
// replaced by an empty widget, so the other methods need no test for it.
CollapsableBox::CollapsableBox(const QString& name, QWidget* content,
                               std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QFrame(parent),
      name_(name),
      defaults_(std::move(defaults)),
      nameView_(new QLabel),
      disclosureButton_(new QToolButton),
      collapsableContentView_(content != nullptr ? content : new QWidget) {
    disclosureButton_->setCheckable(true);
    disclosureButton_->setAutoRaise(true);
    // A bare triangle: a checked tool button would otherwise be drawn pressed in.
    disclosureButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"));
    disclosureButton_->setChecked(isSectionExpanded(*defaults_, name_));
    disclosureButton_->setToolTip(QStringLiteral("Show or hide %1").arg(name_));
    connect(disclosureButton_, &QToolButton::clicked, this, [this] {
        guarded(windowLog, "section toggle", [this] { onSectionToggle(disclosureButton_); });
    });

    QFont font = nameView_->font();
    font.setBold(true);
    font.setPixelSize(kTitlePointSize);
    nameView_->setFont(font);
    nameView_->setForegroundRole(QPalette::WindowText);
    nameView_->setTextFormat(Qt::PlainText);
    nameView_->setText(name_);
    nameView_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the box watches the label's mouse events in eventFilter.
    nameView_->installEventFilter(this);

    setFrameShape(QFrame::NoFrame);
    // The second row holds one widget, which the grid stretches across both columns below the
    // title and the button.
    auto* grid = new SettingGrid({{nameView_, disclosureButton_}, {collapsableContentView_}});
    grid->grid().setColumnStretch(0, 1);
    grid->grid().setAlignment(disclosureButton_, Qt::AlignRight | Qt::AlignVCenter);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid);
    applyButtonState();
}

void CollapsableBox::onSectionToggle(QObject*) {
    applyButtonState();
}

void CollapsableBox::onHeaderClick(QObject* sender) {
    // setChecked does not emit clicked, so the handler connected in the constructor stays quiet
    // and onSectionToggle has to be called here.
    disclosureButton_->setChecked(!disclosureButton_->isChecked());
    onSectionToggle(sender);
}

bool CollapsableBox::isSectionExpanded(UserDefaults& defaults, const QString& name) {
    const QVariant stored = defaults.objectForKey(sectionKey(name));
    // The stored type is tested first because QVariant's toBool would turn the text "false" or the
    // number 0 into false; here both count as expanded and are overwritten with true.
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    defaults.setBool(true, sectionKey(name));
    return true;
}

void CollapsableBox::setSectionExpanded(UserDefaults& defaults, const QString& name,
                                        bool expanded) {
    defaults.setBool(expanded, sectionKey(name));
}

QString CollapsableBox::sectionKey(const QString& name) {
    return QStringLiteral("collapsableSection-") + name;
}

bool CollapsableBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameView_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        guarded(windowLog, "section title click", [this] { onHeaderClick(nameView_); });
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void CollapsableBox::applyButtonState() {
    const bool expanded = disclosureButton_->isChecked();
    disclosureButton_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    collapsableContentView_->setHidden(!expanded);
    setSectionExpanded(*defaults_, name_, expanded);
}

}  // namespace lumivar
