/*
 * Builds the sidebar's widgets once, then keeps refilling them from the device controller and
 * turns what the user does with them into changes of the active phone. Inward, a notification
 * reaches the Listener, which queues updateControls; that reads the active device afresh and
 * resets the pop-ups, switches and slider. Outward, a widget's signal runs its handler, which goes
 * through the menu's actions or, for zoom, writes the settings itself and tells the device's
 * delegate. Setting changes pass through runChoice, which compares the field before and after and
 * informs the observer. The control pointers are null until viewDidLoad has run, so code that
 * touches them depends on the view existing.
 */
#include "companion/sidebar_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/menu_item_actions.h"
#include "companion/ns_separator.h"
#include "companion/pop_up_button.h"
#include "companion/setting_grid.h"
#include "companion/switch_button.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/records/resolution_label.h"
#include "shared/records/standard_frame_rates.h"

namespace lumivar {

namespace {

constexpr int kRowSpacing = 12;
constexpr int kFirstRowTopPadding = 8;
constexpr int kSidebarMargin = 12;
// Long names are cut in the pop-ups rather than widening the sidebar.
constexpr int kPopUpMinimumCharacters = 12;

// A section's title is also its name: section() looks it up, and the fold is stored in the
// defaults under a key ending in it, so a new wording would lose the folds already saved.
const QString kCameraSettings = QStringLiteral("Camera Settings");
const QString kImageTransformations = QStringLiteral("Image Transformations");
// The placeholders are ordinary entries. A QComboBox selects the first entry added to it while
// empty, so they show without a call to selectItemWithTitle.
const QString kNone = QStringLiteral("None");
const QString kNoDevices = QStringLiteral("No devices available");

// The active device with its settings; null without one.
std::shared_ptr<Device> activeDevice(const MacDeviceController& controller) {
    const auto& active = controller.active();
    // A device that has no settings yet counts as none, so callers test the pointer once and may
    // then dereference settings. The copy returned also keeps the device alive while a choice
    // runs.
    return active && active->settings ? active : nullptr;
}

QString titleOf(const std::string& text) {
    return QString::fromStdString(text);
}

// The selected entry's title; none without a selected entry.
std::optional<std::string> selectedTitle(const QComboBox* popUp) {
    // An index of -1 is what selectItemWithTitle leaves when the title is not in the list.
    if (popUp == nullptr || popUp->currentIndex() < 0) {
        return std::nullopt;
    }
    return popUp->currentText().toStdString();
}

// A title that is not listed gives index -1, which clears the selection. The pop-up then shows no
// value rather than a wrong one.
void selectItemWithTitle(QComboBox& popUp, const QString& title) {
    popUp.setCurrentIndex(popUp.findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QLabel* rowLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Lays out one row per pair, the label in column 0 and the control in column 1. The controls must
// exist already, since their pointers are stored in the rows.
SettingGrid* settingsGrid(const std::vector<std::pair<QString, QWidget*>>& rows) {
    std::vector<std::vector<QWidget*>> views;
    for (const auto& [label, control] : rows) {
        QLabel* text = rowLabel(label);
        // Screen readers name the control by its label.
        text->setBuddy(control);
        control->setAccessibleName(label);
        views.push_back({text, control});
    }
    // cellView takes the column first and the row second.
    auto* grid = new SettingGrid(views);
    for (int row = 0; row < grid->rowCount(); ++row) {
        // The labels sit at the trailing edge of their column, against their controls.
        grid->grid().setAlignment(grid->cellView(0, row), Qt::AlignRight | Qt::AlignVCenter);
    }
    // Spare width goes to the controls; the label column keeps the width alignLabelColumns gives
    // it.
    grid->grid().setColumnStretch(1, 1);
    grid->grid().setVerticalSpacing(kRowSpacing);
    grid->grid().setContentsMargins(0, kFirstRowTopPadding, 0, 0);
    // Maximum keeps the grid from growing taller than its rows need, so spare height in the
    // sidebar does not spread them apart.
    grid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return grid;
}

// The sections' controls start at one edge: every grid's label column is as wide as the widest.
void alignLabelColumns(const std::vector<SettingGrid*>& grids) {
    // The grids lay themselves out independently, so this takes two passes: first the widest label
    // across them, then that width as the minimum of each label column. With widest labels of 70
    // and 90 pixels, both columns become at least 90.
    int widest = 0;
    for (const SettingGrid* grid : grids) {
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (const QWidget* label = grid->cellView(0, row)) {
                widest = std::max(widest, label->sizeHint().width());
            }
        }
    }
    for (SettingGrid* grid : grids) {
        grid->grid().setColumnMinimumWidth(0, widest);
    }
}

// The sidebar's scroll area: never narrower than its content at its narrowest with the vertical
// scroll bar beside it, however the content's needs change with the texts it shows.
class SidebarArea : public QScrollArea {
  public:
    void setNarrowest(int width) {
        narrowest_ = width;
        // Layouts cache size hints; without this call the parent would go on using the old
        // minimum.
        updateGeometry();
    }
    [[nodiscard]] QSize minimumSizeHint() const override {
        // Worked out anew at each request, since the content's need varies. With narrowest_ at
        // 200, content needing 230, a scroll bar of 15 and no frame, the result is 245. Horizontal
        // scrolling is off, so content in a narrower area would be cut at the edge.
        QSize size = QScrollArea::minimumSizeHint();
        int width = std::max(size.width(), narrowest_);
        if (const QWidget* content = widget()) {
            width = std::max(width, content->minimumSizeHint().width() +
                                        verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
        }
        size.setWidth(width);
        return size;
    }

  private:
    int narrowest_ = 0;
};

}  // namespace

// Forwards the controller's notifications while the sidebar exists; detached, it does nothing
// (the device controller may still hold it in a copy of its listener list).
class SidebarController::Listener : public DeviceProtocol {
  public:
    explicit Listener(SidebarController& sidebar) : sidebar_(&sidebar) {}
    // No lock protects the pointer: detaching and notifying have to happen on one thread, the
    // link's delivery thread.
    void detach() { sidebar_ = nullptr; }

    // The arguments are ignored, because a refresh reads the whole state from the controller and
    // needs no hint of what changed.
    void settingsDidChange(std::shared_ptr<Settings>, const std::string&, bool) override {
        refresh();
    }
    void connectionDidChange(bool, const std::string&) override { refresh(); }

  private:
    void refresh() {
        guarded(windowLog, "sidebar refresh", [this] {
            if (sidebar_ != nullptr) {
                sidebar_->refresh();
            }
        });
    }

    SidebarController* sidebar_;
};

// The listener is made here but registered later, by viewDidLoad. Until the view is asked for,
// notifications do not reach this controller.
SidebarController::SidebarController(std::shared_ptr<PhoneLink> link,
                                     std::shared_ptr<UserDefaults> defaults)
    : link_(std::move(link)),
      defaults_(std::move(defaults)),
      listener_(std::make_shared<Listener>(*this)) {}

SidebarController::~SidebarController() {
    // Detaching comes first, so that a listener still held elsewhere has no way back to this
    // object while the rest is taken down.
    listener_->detach();
    removeFromListeners();
    // view_ is a QPointer, so it is null if a parent has already destroyed the view. A view that
    // stays with its parent loses its connections to this controller when receiver_ is destroyed.
    if (view_ && view_->parent() == nullptr) {
        delete view_.data();
    }
}

QWidget* SidebarController::view() {
    // The view is also missing after its parent destroyed it; the next call then builds a new view
    // with new controls.
    if (!view_) {
        viewDidLoad();
    }
    return view_;
}

void SidebarController::viewDidLoad() {
    // Registering before the controls exist works because a notification merely queues
    // updateControls, which runs after this method has returned.
    addToListeners();
    auto* area = new SidebarArea;
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the area and scrolls vertically when the sections are
    // taller than the window.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(kSidebarMargin, kSidebarMargin, kSidebarMargin, kSidebarMargin);
    stackView_ = new QVBoxLayout;
    outer->addLayout(stackView_);
    // The stretch takes the height left over, which holds the sections at the top when they are
    // folded.
    outer->addStretch(1);
    area->setWidget(content);
    view_ = area;

    // This has to come before the grids, which take the pointers it fills in.
    createControls();
    auto* cameraGrid = settingsGrid({{QStringLiteral("Device"), deviceDropdown_},
                                     {QStringLiteral("Lens"), lensDropdown_},
                                     {QStringLiteral("Resolution"), resolutionDropdown_},
                                     {QStringLiteral("Frame Rate"), fpsDropdown_},
                                     {QStringLiteral("Flashlight"), flashSwitch_}});
    // A grid row has one cell for its control, so the slider and its value share a widget. The
    // slider takes the spare width.
    auto* zoom = new QWidget;
    auto* zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->addWidget(zoomSlider_, 1);
    zoomRow->addWidget(zoomValue_);
    zoom->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* imageGrid = settingsGrid(
        {{QStringLiteral("Mirror Video"), mirrorSwitch_}, {QStringLiteral("Zoom"), zoom}});
    // settingsGrid gave the name to the wrapper around the slider; the slider, which takes the
    // keyboard focus, needs it as well.
    zoomSlider_->setAccessibleName(QStringLiteral("Zoom"));
    // Both grids must be complete here, since the widest label may be in either.
    alignLabelColumns({cameraGrid, imageGrid});
    addSection(new CollapsableBox(kCameraSettings, cameraGrid, defaults_));
    addSection(new CollapsableBox(kImageTransformations, imageGrid, defaults_));
    // The first filling is queued like later ones: the controls stay empty until the event loop
    // runs.
    refresh();
}

void SidebarController::createControls() {
    deviceDropdown_ = makePopUp(&SidebarController::deviceDidChange);
    lensDropdown_ = makePopUp(&SidebarController::lensDidChange);
    resolutionDropdown_ = makePopUp(&SidebarController::resolutionDidChange);
    fpsDropdown_ = makePopUp(&SidebarController::fpsDidChange);
    mirrorSwitch_ = makeSwitch(&SidebarController::mirrorDidChange);
    flashSwitch_ = makeSwitch(&SidebarController::flashlightDidChange);
    zoomSlider_ = new ZoomSlider;
    zoomSlider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    zoomValue_ = new QLabel;
    zoomValue_->setObjectName(QStringLiteral("zoomValue"));
    zoomValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // As wide as the widest value it shows, so the slider does not move as the value changes.
    zoomValue_->setMinimumWidth(
        zoomValue_->fontMetrics().horizontalAdvance(ZoomSlider::valueText(88.8)));
    // valueChanged fires for moves by the user and by code alike. The text follows both, while
    // updating_ holds back those made by updateControls; a move made by other code counts as the
    // user's choice.
    QObject::connect(zoomSlider_, &QSlider::valueChanged, &receiver_, [this] {
        updateZoomValueText();
        if (!updating_) {
            guarded(windowLog, "zoom", [this] { zoomDidChange(zoomSlider_); });
        }
    });
    updateZoomValueText();
}

QComboBox* SidebarController::makePopUp(void (SidebarController::*action)(QComboBox*)) {
    auto* popUp = new PopUpButton;
    // The placeholders are the sidebar's own texts: they always fit.
    popUp->setFittedTexts({kNoDevices, kNone});
    popUp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With this policy QComboBox takes its size hint from the minimum length below, not from its
    // entries.
    popUp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popUp->setMinimumContentsLength(kPopUpMinimumCharacters);
    // activated: the user's choice only, never an entry set by updateControls.
    QObject::connect(popUp, &QComboBox::activated, &receiver_, [this, popUp, action] {
        guarded(windowLog, "sidebar choice", [&] { (this->*action)(popUp); });
    });
    return popUp;
}

// setChecked does not emit clicked, so updateSwitchesAndSlider can set a box without starting a
// choice.
QCheckBox* SidebarController::makeSwitch(void (SidebarController::*action)(QCheckBox*)) {
    QCheckBox* box = new SwitchButton;
    // clicked: the box has already switched, so its state is the new value.
    QObject::connect(box, &QCheckBox::clicked, &receiver_, [this, box, action] {
        guarded(windowLog, "sidebar switch", [&] { (this->*action)(box); });
    });
    return box;
}

void SidebarController::addSection(CollapsableBox* box) {
    // The separator goes in front of a section unless it is the first: two sections give three
    // items, box, separator, box.
    if (stackView_->count() > 0) {
        stackView_->addWidget(new NSSeparator);
    }
    stackView_->addWidget(box);
}

// Looks through the view's descendants at any depth. The result is null for an unknown name and
// also before the view is made, as this does not make it.
CollapsableBox* SidebarController::section(const QString& name) const {
    if (!view_) {
        return nullptr;
    }
    for (auto* box : view_->findChildren<CollapsableBox*>()) {
        if (box->name() == name) {
            return box;
        }
    }
    return nullptr;
}

void SidebarController::refresh() {
    // Queued even when called on the main thread: a choice can cause a notification while its
    // handler still runs, and an immediate update would clear the pop-up under it. Calls are not
    // merged, so three of them rebuild the controls three times.
    QMetaObject::invokeMethod(
        &receiver_, [this] { guarded(windowLog, "sidebar update", [this] { updateControls(); }); },
        Qt::QueuedConnection);
}

void SidebarController::updateControls() {
    if (!view_) {
        return;
    }
    // This matters to the slider alone; activated and clicked are silent for changes made here.
    updating_ = true;
    updateDevices();
    updateLenses();
    updateResolutions();
    updateFrameRates();
    updateSwitchesAndSlider();
    updating_ = false;
    // New texts may need a wider sidebar: the splitter asks again.
    view_->updateGeometry();
}

void SidebarController::setNarrowestWidth(int width) {
    // Calling view() makes the sidebar if needed, so the width can be set before it is shown. The
    // cast is needed because view_ is kept as a plain QWidget.
    if (auto* area = dynamic_cast<SidebarArea*>(view())) {
        area->setNarrowest(width);
    }
}

void SidebarController::updateDevices() {
    const MacDeviceController& controller = link_->controller();
    deviceDropdown_->clear();
    for (const auto& device : controller.devices()) {
        // A phone that has connected but sent no settings has no name to show yet and is left out.
        if (device && device->settings) {
            const QString name = titleOf(device->settings->name);
            addItemWithTitle(*deviceDropdown_, name);
            // A long name is cut in the list too; hovering shows it whole.
            deviceDropdown_->setItemData(deviceDropdown_->count() - 1, name, Qt::ToolTipRole);
        }
    }
    // Selecting waits until the list is complete, because adding a repeated title removes the
    // earlier entry and would disturb a selection made before. Two phones named "Twin" share one
    // entry, which is selected whichever of them is active.
    if (const auto active = activeDevice(controller)) {
        selectItemWithTitle(*deviceDropdown_, titleOf(active->settings->name));
    }
    deviceDropdown_->setEnabled(!controller.devices().empty());
    if (controller.devices().empty()) {
        addItemWithTitle(*deviceDropdown_, kNoDevices);
    }
}

void SidebarController::updateLenses() {
    const auto active = activeDevice(link_->controller());
    lensDropdown_->clear();
    // A phone without lenses is treated like no phone: the pop-up is off and shows its
    // placeholder.
    const bool hasCameras = active && !active->settings->availableCameras.empty();
    if (active) {
        for (const auto& camera : active->settings->availableCameras) {
            addItemWithTitle(*lensDropdown_, titleOf(camera.name));
        }
        if (const auto& lens = active->settings->activeLens()) {
            selectItemWithTitle(*lensDropdown_, titleOf(lens->name));
        }
    }
    lensDropdown_->setEnabled(hasCameras);
    if (!hasCameras) {
        addItemWithTitle(*lensDropdown_, kNone);
    }
}

void SidebarController::updateResolutions() {
    const auto active = activeDevice(link_->controller());
    resolutionDropdown_->clear();
    if (!active || !active->settings->activeLens()) {
        resolutionDropdown_->setEnabled(false);
        addItemWithTitle(*resolutionDropdown_, kNone);
        return;
    }
    const Settings& settings = *active->settings;
    const auto& formats = settings.activeLens()->availableFormats;
    // A lens without formats leaves the pop-up off and empty; the placeholder above is for a
    // missing lens. The selection below then finds no match and stays at -1.
    resolutionDropdown_->setEnabled(!formats.empty());
    for (const auto& format : formats) {
        // Formats that differ only in frame rates have one label, so two of 1920×1080 end up as a
        // single "1080p 16:9".
        addItemWithTitle(*resolutionDropdown_, titleOf(resolutionLabel(format.resolution.width,
                                                                       format.resolution.height)));
    }
    const auto& resolution = settings.activeResolution();
    selectItemWithTitle(*resolutionDropdown_,
                        titleOf(resolutionLabel(resolution.width, resolution.height)));
}

void SidebarController::updateFrameRates() {
    const auto active = activeDevice(link_->controller());
    const auto format = active ? active->settings->activeFormat() : std::nullopt;
    fpsDropdown_->clear();
    if (!format) {
        fpsDropdown_->setEnabled(false);
        addItemWithTitle(*fpsDropdown_, kNone);
        return;
    }
    fpsDropdown_->setEnabled(true);
    // Offers the standard rates that lie within the active format's range: one from 1 to 30 offers
    // 24 and 30.
    for (const double rate : standardFrameRates) {
        if (format->frameRateRange.contains(rate)) {
            addItemWithTitle(*fpsDropdown_, QString::number(static_cast<int64_t>(rate)));
        }
    }
    // The title is the truncated rate, so 29.97 looks for "29", finds no such entry and selects
    // nothing.
    if (const auto title = frameRateTitle(active->settings->activeFPS)) {
        selectItemWithTitle(*fpsDropdown_, *title);
    } else {
        // Adding the first rate to the empty list selected it, so the selection has to be cleared
        // explicitly.
        fpsDropdown_->setCurrentIndex(-1);
    }
}

void SidebarController::updateSwitchesAndSlider() {
    const auto active = activeDevice(link_->controller());
    const Settings* settings = active ? active->settings.get() : nullptr;
    flashSwitch_->setChecked(settings != nullptr && settings->isFlashEnabled);
    flashSwitch_->setEnabled(settings != nullptr && settings->activeLens() &&
                             settings->activeLens()->isFlashAvailable);
    mirrorSwitch_->setChecked(settings != nullptr && settings->isMirrored);
    mirrorSwitch_->setEnabled(settings != nullptr);
    const auto format = settings != nullptr ? settings->activeFormat() : std::nullopt;
    // The range is set before the value, because a slider clamps its value to the range it has: a
    // zoom of 8.16 set while the range was still 1 to 2 would be lost.
    if (format) {
        zoomSlider_->setZoomRange(format->minZoom, format->maxZoom);
    } else {
        zoomSlider_->setZoomRange(1.0, 2.0);
    }
    // While the user drags, the position is theirs: a new range leaves it where it is.
    if (settings != nullptr && !zoomSlider_->isSliderDown()) {
        zoomSlider_->setDoubleValue(settings->zoomLevel);
    }
    zoomSlider_->setEnabled(settings != nullptr);
    // The slider emits no valueChanged when its integer position stays the same, so the text is
    // set here in any case.
    updateZoomValueText();
}

void SidebarController::updateZoomValueText() {
    if (zoomValue_ != nullptr) {
        zoomValue_->setText(ZoomSlider::valueText(zoomSlider_->doubleValue()));
    }
}

void SidebarController::runChoice(SettingField field, const std::function<void()>& choice) {
    const auto before = activeDevice(link_->controller());
    // The old value is kept as text because the choice may change the same settings object in
    // place, after which there would be nothing left to compare with.
    const QString was = before ? settingValue(*before->settings, field) : QString();
    choice();
    const auto after = activeDevice(link_->controller());
    // The observer hears of a choice only if the same device is still active and the field's text
    // differs. Picking the lens already in use, or losing the phone during the choice, therefore
    // reports nothing.
    if (changeObserver_ && after && after == before &&
        settingValue(*after->settings, field) != was) {
        changeObserver_(*after, field);
    }
}

void SidebarController::addToListeners() {
    link_->controller().addListener(listener_);
}

void SidebarController::removeFromListeners() {
    link_->controller().removeListener(listener_);
}

void SidebarController::deviceDidChange(QComboBox* sender) {
    // This does not go through runChoice: switching phones changes no setting, so there is no
    // field to report. The phone is found by its name, the only thing the entry holds.
    if (const auto title = selectedTitle(sender)) {
        menu_item_actions::deviceDidChange(link_->controller(), *title);
    }
}

void SidebarController::lensDidChange(QComboBox* sender) {
    if (const auto title = selectedTitle(sender)) {
        // runChoice calls the lambda before it returns, so capturing the title by reference is
        // enough.
        runChoice(SettingField::lens,
                  [&] { menu_item_actions::lensDidChange(link_->controller(), *title); });
    }
}

void SidebarController::resolutionDidChange(QComboBox* sender) {
    if (const auto title = selectedTitle(sender)) {
        runChoice(SettingField::resolution,
                  [&] { menu_item_actions::resolutionDidChange(link_->controller(), *title); });
    }
}

void SidebarController::fpsDidChange(QComboBox* sender) {
    if (const auto title = selectedTitle(sender)) {
        runChoice(SettingField::frameRate,
                  [&] { menu_item_actions::fpsDidChange(link_->controller(), *title); });
    }
}

// The menu's actions take the mark the user saw before the click; a check box has switched
// already, so the mark seen is the opposite of its state.
void SidebarController::flashlightDidChange(QCheckBox* sender) {
    // For example, a click that turns the light on leaves isChecked() true, and the action gets
    // false, the mark from before the click.
    if (sender != nullptr) {
        runChoice(SettingField::flashlight, [&] {
            menu_item_actions::flashlightDidChange(link_->controller(), !sender->isChecked());
        });
    }
}

void SidebarController::mirrorDidChange(QCheckBox* sender) {
    if (sender != nullptr) {
        runChoice(SettingField::mirror, [&] {
            menu_item_actions::mirrorDidChange(link_->controller(), !sender->isChecked());
        });
    }
}

void SidebarController::zoomDidChange(ZoomSlider* sender) {
    const auto active = activeDevice(link_->controller());
    if (!active || sender == nullptr) {
        return;
    }
    const double value = sender->doubleValue();
    // From a level of 1.00, a drag over 1.04, 1.06 and 1.08 gets past this once, at 1.06: the
    // tenths are 10, 11 and 11, and by the last step the level is already 1.06.
    if (!isNewZoomTenth(active->settings->zoomLevel, value)) {
        return;
    }
    runChoice(SettingField::zoom, [&] {
        // The level is stored unrounded and before the delegate is told, since the delegate is
        // handed the device with its new settings. Without a delegate the record changes but
        // nothing is passed on.
        active->settings->zoomLevel = value;
        if (const auto delegate = active->delegate()) {
            delegate->update(active);
        }
    });
}

bool SidebarController::isNewZoomTenth(double zoomLevel, double value) {
    // std::round takes halves away from zero; a NaN level differs from every value.
    return std::round(zoomLevel * 10.0) != std::round(value * 10.0);
}

std::optional<QString> SidebarController::frameRateTitle(double activeFPS) {
    // 2^63 is the first double beyond int64_t; every double below it truncates into range.
    constexpr double kInt64Limit = 9223372036854775808.0;
    // Converting a double outside the range of int64_t is undefined behaviour, so such values are
    // turned away before the cast, and NaN and the infinities with them. The lower test is strict
    // because -2^63 itself still fits.
    if (!std::isfinite(activeFPS) || activeFPS >= kInt64Limit || activeFPS < -kInt64Limit) {
        return std::nullopt;
    }
    return QString::number(static_cast<int64_t>(activeFPS));
}

void SidebarController::addItemWithTitle(QComboBox& popUp, const QString& title) {
    // The match respects case, so "Back" and "back" remain two entries.
    const int earlier = popUp.findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (earlier >= 0) {
        // The later entry wins its place: adding A, B and A again leaves B, A.
        popUp.removeItem(earlier);
    }
    popUp.addItem(title);
}

}  // namespace lumivar
