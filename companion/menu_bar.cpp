/*
 * Builds the tray's menu and keeps it in step with the phone link: what it shows is read from the
 * link's controller, and what the user picks is handed to the host. The constructor makes the
 * fixed items, registers a listener, lays the items out and fills them; from then on the
 * listener's callbacks rebuild the submenus, the application entries and the status button. An
 * entry for a phone, lens, format or application carries its value as raw bytes, which itemValue()
 * reads back. Replaced entries leave the menu at once but are deleted later, since a rebuild may
 * start from their own click.
 */
#include "companion/menu_bar.h"

#include <QAction>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/status_item.h"
#include "platform/system/desktop_application.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/records/resolution_label.h"
#include "shared/records/standard_frame_rates.h"

namespace lumivar {

namespace {

// Titles wider than this many average characters are cut.
constexpr int titleWidthInCharacters = 60;
// Counted in UTF-16 units, as QString does.
constexpr qsizetype toolTipLength = 300;
constexpr qreal sectionTitlePointSize = 11.0;

// Used both for the shortcut shown on the item and for the key check in quitOnShortcut(), so the
// two cannot drift apart.
QKeySequence quitShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

// Menu code runs in Qt's slots and the controller's callbacks: nothing it throws may leave them.
// What it throws ends here with one log line.
template <class Body>
void guarded(std::string_view what, Body&& body) noexcept {
    // The qualified name is needed because the shared helper has the same name as this wrapper,
    // which only adds the menu's log. With noexcept above, an exception that still got out would
    // end the program.
    lumivar::guarded(menuLog, what, std::forward<Body>(body));
}

// Names come from outside, so characters that would disturb a menu line are caught: control
// characters such as a newline, the separators that start a new line or paragraph, and format
// characters, among them the marks that change the direction of text.
bool isUnprintable(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

}  // namespace

// Forwards the controller's notifications to the menu while it exists. The controller holds it
// by shared pointer and may still hold it in a copy of its listener list after the menu is gone;
// detached, it does nothing.
class MenuBar::Listener : public DeviceProtocol {
  public:
    explicit Listener(MenuBar& menu) : menu_(&menu) {}
    // The pointer has no lock, so this and the callbacks must run on the same thread.
    void detach() { menu_ = nullptr; }

    // The camera's state in the tooltip may change with either.
    void settingsDidChange(std::shared_ptr<Settings>, const std::string&, bool) override {
        guarded("menu refresh", [this] {
            if (menu_) {
                menu_->refresh();
                menu_->updateStatusButton();
            }
        });
    }
    void connectionDidChange(bool, const std::string&) override {
        guarded("menu refresh", [this] {
            if (menu_) {
                menu_->refresh();
                menu_->updateStatusButton();
            }
        });
    }
    // Only the application entries depend on this list; the submenus are left as they are.
    void activeAppsDidChange(const std::unordered_set<ActiveApp>&, const std::string&) override {
        guarded("menu application items", [this] {
            if (menu_) {
                menu_->rebuildActiveAppItems();
                menu_->updateStatusButton();
            }
        });
    }

  private:
    MenuBar* menu_;
};

MenuBar::MenuBar(const QString& title, std::shared_ptr<PhoneLink> link, MenuBarHost& host)
    : QMenu(title), link_(std::move(link)), host_(host) {
    // The order matters. The items must exist before anything uses them, and they must be in the
    // menu before rebuildActiveAppItems(), which finds its place by looking for the section title.
    // The host is kept by reference and has to outlive the menu; the link must not be null.
    createItems();
    listener_ = std::make_shared<Listener>(*this);
    link_->controller().addListener(listener_);
    appendItems();
    refresh();
    rebuildActiveAppItems();
    updateStatusButton();
}

MenuBar::~MenuBar() {
    listener_->detach();
    link_->controller().removeListener(listener_);
}

// Prefers the bytes stored with the item, because the text may have been changed for display: a
// name "A&B" is shown from the text "A&&B", while its data still says "A&B". Items without such
// data give their text.
std::string MenuBar::itemValue(const QAction& item) {
    const QVariant value = item.data();
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        // Built with an explicit size, so a zero byte inside a name does not end it early.
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return item.text().toStdString();
}

QString MenuBar::printableName(const std::string& value) {
    // By code point, so that format characters beyond the first plane (tags) are caught too.
    QList<uint> codePoints = QString::fromStdString(value).toUcs4();
    // One replacement for each character, so a hidden character stays noticeable: "a", newline,
    // "b" becomes three characters with the replacement mark in the middle.
    for (uint& c : codePoints) {
        if (isUnprintable(c)) {
            c = QChar::ReplacementCharacter;
        }
    }
    // toUcs4() gives uint and fromUcs4() takes char32_t, hence the cast between the two 32-bit
    // types.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                             codePoints.size());
}

QString MenuBar::displayTitle(const std::string& value, const QFontMetrics& fontMetrics) {
    // Cut first, then the "&" doubled. The other way round, the extra characters would count
    // towards the width, and the cut could split a pair and leave a single "&" behind.
    QString title = fontMetrics.elidedText(printableName(value), Qt::ElideRight,
                                           fontMetrics.averageCharWidth() * titleWidthInCharacters);
    // A single "&" would underline the next letter as the item's mnemonic and vanish.
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    return title;
}

QString MenuBar::fullNameToolTip(const std::string& value, const QFontMetrics& fontMetrics) {
    const QString printable = printableName(value);
    // The same measure as in displayTitle(), so there is a tooltip exactly when the title is cut.
    // An empty result means that none is needed.
    if (fontMetrics.elidedText(printable, Qt::ElideRight,
                               fontMetrics.averageCharWidth() * titleWidthInCharacters) ==
        printable) {
        return {};
    }
    // Whole, but within reason: a name of thousands of characters would fill the screen.
    return printable.size() > toolTipLength ? printable.left(toolTipLength) + QChar(0x2026)
                                            : printable;
}

// The value's bytes as they are: a name need not survive a round trip through UTF-16.
QVariant MenuBar::itemData(const std::string& value) {
    // QByteArray copies the bytes here, so the item does not depend on the string it was made
    // from.
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

// The items become children of the menu and are deleted with it. They are not shown yet:
// appendItems() puts them in, and refresh() gives the open item its text and the submenus their
// entries.
void MenuBar::createItems() {
    cameraSettingsTitleItem_ = sectionTitle(QStringLiteral("Camera Settings"));
    openLumivarItem_ = new QAction(this);
    connect(openLumivarItem_, &QAction::triggered, this, [this] {
        guarded("Open/Hide Lumivar", [this] {
            // Goes by what updateOpenItem() last set together with the text, not by the policy at
            // the moment of the click, so the item does what it says.
            if (openItemAction_ == OpenItemAction::close) {
                host_.closeApplication();
            } else {
                host_.reopenApplication();
            }
        });
    });
    deviceMenuItem_ = new QAction(QStringLiteral("Device"), this);
    // Beside the phones to choose from: how to add one more.
    connectPhoneMenuItem_ = new QAction(QStringLiteral("Connect a Phone…"), this);
    connect(connectPhoneMenuItem_, &QAction::triggered, this,
            [this] { guarded("Connect a Phone", [this] { host_.connectPhone(); }); });
    lensesMenuItem_ = new QAction(QStringLiteral("Lens"), this);
    resolutionMenuItem_ = new QAction(QStringLiteral("Resolution"), this);
    fpsMenuItem_ = new QAction(QStringLiteral("Frame Rate"), this);
    flashlightMenuItem_ =
        checkItem(QStringLiteral("Flashlight"), &MenuBarHost::flashlightDidChange);
    imageTransformationSettingTitleItem_ = sectionTitle(QStringLiteral("Image Transformations"));
    mirrorVideoMenuItem_ = checkItem(QStringLiteral("Mirror Video"), &MenuBarHost::mirrorDidChange);
    activeAppItem_ = sectionTitle(QStringLiteral("Apps using Lumivar"));
    quitMenuItem_ = new QAction(QStringLiteral("Quit Lumivar"), this);
    // A tray menu is a context menu, where Qt hides shortcuts unless told otherwise.
    quitMenuItem_->setShortcutVisibleInContextMenu(true);
    setShortcutsShown(true);
    connect(quitMenuItem_, &QAction::triggered, this,
            [this] { guarded("Quit Lumivar", [this] { host_.forceQuit(); }); });
}

// The order here is the order on screen. The separator after the applications' title matters as
// well: the entries are inserted between the two.
void MenuBar::appendItems() {
    addAction(openLumivarItem_);
    addSeparator();
    addAction(cameraSettingsTitleItem_);
    addAction(deviceMenuItem_);
    addAction(connectPhoneMenuItem_);
    addAction(lensesMenuItem_);
    addAction(resolutionMenuItem_);
    addAction(fpsMenuItem_);
    addAction(flashlightMenuItem_);
    addSeparator();
    addAction(imageTransformationSettingTitleItem_);
    addAction(mirrorVideoMenuItem_);
    addSeparator();
    addAction(activeAppItem_);
    addSeparator();
    addAction(quitMenuItem_);
}

QAction* MenuBar::sectionTitle(const QString& title) {
    auto* item = new QAction(title, this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(sectionTitlePointSize);
    item->setFont(font);
    // Disabled so that the title can be neither chosen nor clicked.
    item->setEnabled(false);
    return item;
}

// Made for items that stay for the menu's whole life; the entries of the submenus are made by
// addChoice(), with the same handling of the mark.
QAction* MenuBar::checkItem(const QString& title, void (MenuBarHost::*action)(QAction*)) {
    auto* item = new QAction(title, this);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this,
            [this, item, action] { runWithMarkSeen(item, action); });
    return item;
}

void MenuBar::runWithMarkSeen(QAction* item, void (MenuBarHost::*action)(QAction*)) {
    guarded("menu item action", [&] {
        if (item->isCheckable()) {
            // Qt has already flipped the mark when it reports the click, and this flips it back,
            // so the handler sees the mark the user saw. With Mirror Video off, a click makes Qt
            // turn the mark on, and the handler gets it off again. setChecked() does not emit
            // triggered, so this does not call itself. The mark shown afterwards comes from the
            // next refresh.
            item->setChecked(!item->isChecked());
        }
        (host_.*action)(item);
    });
}

// Reads everything anew from the host and the link and keeps nothing from the last time, so it can
// be called at any moment and as often as needed. The application entries are not part of it.
void MenuBar::refresh() {
    updateOpenItem();
    rebuildDeviceMenu();
    rebuildLensMenu();
    rebuildResolutionMenu();
    rebuildFpsMenu();
    updateCheckMarkItems();
}

void MenuBar::updateOpenItem() {
    if (host_.activationPolicy() == ActivationPolicy::regular) {
        openLumivarItem_->setText(QStringLiteral("Hide Lumivar"));
        openItemAction_ = OpenItemAction::close;
    } else {
        openLumivarItem_->setText(QStringLiteral("Open Lumivar"));
        openItemAction_ = OpenItemAction::reopen;
    }
}

void MenuBar::setShortcutsShown(bool shown) {
    // An empty key sequence takes the shortcut away from the item.
    quitMenuItem_->setShortcut(shown ? quitShortcut() : QKeySequence());
}

bool MenuBar::quitOnShortcut(QKeyEvent& event) {
    // The whole combination has to match, so Ctrl+Shift+Q is not taken for Ctrl+Q. The result
    // tells the callers whether the key was used up here.
    if (event.keyCombination() != quitShortcut()[0]) {
        return false;
    }
    event.accept();
    guarded("Quit Lumivar", [this] {
        // The open menu is put away before the host starts to quit.
        hide();
        host_.forceQuit();
    });
    return true;
}

void MenuBar::keyPressEvent(QKeyEvent* event) {
    if (!quitOnShortcut(*event)) {
        QMenu::keyPressEvent(event);
    }
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event) {
    // The submenus take the key as the menu does.
    if (event->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched) != nullptr) {
        // True stops the event here; false lets the submenu handle the key itself, such as an
        // arrow key.
        return quitOnShortcut(*static_cast<QKeyEvent*>(event));
    }
    return QMenu::eventFilter(watched, event);
}

// Gives the item's submenu with no entries in it, made on first use and kept after that. The event
// filter is thus installed once for each submenu, and a rebuild changes the entries but never the
// menu that may be open.
QMenu* MenuBar::emptiedSubmenu(QAction* item) {
    QMenu* submenu = item->menu();
    if (submenu == nullptr) {
        submenu = new QMenu(this);
        submenu->installEventFilter(this);
        item->setMenu(submenu);
        return submenu;
    }
    // Qt may be delivering one of these items' clicks: they go once control is back in the loop.
    for (QAction* entry : submenu->actions()) {
        // Taken out right away, so the old entries do not stand beside the new ones until they are
        // deleted.
        submenu->removeAction(entry);
        entry->deleteLater();
    }
    return submenu;
}

// The title is shortened for display while the data keeps the value whole. The entry belongs to
// the submenu, and its click goes through runWithMarkSeen(), so the handler sees the mark as it
// was before the click.
void MenuBar::addChoice(QMenu& submenu, const std::string& value, bool marked,
                        void (MenuBarHost::*action)(QAction*)) {
    auto* item = new QAction(displayTitle(value, submenu.fontMetrics()), &submenu);
    item->setData(itemData(value));
    // A name cut short is there in full on hovering.
    if (const QString full = fullNameToolTip(value, submenu.fontMetrics()); !full.isEmpty()) {
        item->setToolTip(full);
        // A QMenu shows no tooltips unless told to. This holds for the whole submenu, and nothing
        // here turns it off again.
        submenu.setToolTipsVisible(true);
    }
    item->setCheckable(true);
    item->setChecked(marked);
    connect(item, &QAction::triggered, this,
            [this, item, action] { runWithMarkSeen(item, action); });
    submenu.addAction(item);
}

void MenuBar::addPlaceholder(QMenu& submenu, const QString& title) {
    QAction* item = submenu.addAction(title);
    item->setEnabled(false);
}

void MenuBar::rebuildDeviceMenu() {
    QMenu* submenu = emptiedSubmenu(deviceMenuItem_);
    const auto& devices = link_->controller().devices();
    for (const auto& device : devices) {
        // A phone whose settings have not come yet is still listed, with an empty name.
        const std::string name = device->settings ? device->settings->name : std::string();
        addChoice(*submenu, name, device->state.isActive, &MenuBarHost::deviceDidChange);
    }
    if (devices.empty()) {
        addPlaceholder(*submenu, QStringLiteral("No Devices available"));
    }
}

void MenuBar::rebuildLensMenu() {
    QMenu* submenu = emptiedSubmenu(lensesMenuItem_);
    const auto& active = link_->controller().active();
    const Settings* settings = active ? active->settings.get() : nullptr;
    // One placeholder covers three cases: no active phone, a phone without settings so far, and
    // settings that name no camera.
    if (settings == nullptr || settings->availableCameras.empty()) {
        addPlaceholder(*submenu, QStringLiteral("None"));
        return;
    }
    const auto& lens = settings->activeLens();
    for (const auto& camera : settings->availableCameras) {
        // With no active lens the first half of the condition is false, and the cameras are listed
        // without a mark.
        addChoice(*submenu, camera.name, lens && lens->name == camera.name,
                  &MenuBarHost::lensDidChange);
    }
}

void MenuBar::rebuildResolutionMenu() {
    QMenu* submenu = emptiedSubmenu(resolutionMenuItem_);
    const auto& active = link_->controller().active();
    const Settings* settings = active ? active->settings.get() : nullptr;
    if (settings == nullptr || !settings->activeLens()) {
        addPlaceholder(*submenu, QStringLiteral("None"));
        return;
    }
    // A lens without formats leaves the submenu empty: there is a lens, but nothing to choose.
    for (const auto& format : settings->activeLens()->availableFormats) {
        const auto& resolution = format.resolution;
        // The label is also the item's value, so the host's handler gets the text and not the two
        // numbers.
        addChoice(*submenu, resolutionLabel(resolution.width, resolution.height),
                  resolution == settings->activeResolution(), &MenuBarHost::resolutionDidChange);
    }
}

void MenuBar::rebuildFpsMenu() {
    QMenu* submenu = emptiedSubmenu(fpsMenuItem_);
    const auto& active = link_->controller().active();
    const auto format =
        active && active->settings ? active->settings->activeFormat() : std::nullopt;
    if (!format) {
        addPlaceholder(*submenu, QStringLiteral("None"));
        return;
    }
    // An inverted range (minimum above maximum) holds no rate, and the submenu stays empty.
    for (const double rate : standardFrameRates) {
        // The offer is the standard rates that lie within the format's range: with 1 to 30, a rate
        // of 60 would be left out.
        if (format->frameRateRange.contains(rate)) {
            // Turned into an int first, because std::to_string would make "30.000000" of the
            // double 30.0.
            addChoice(*submenu, std::to_string(static_cast<int>(rate)),
                      active->settings->activeFPS == rate, &MenuBarHost::fpsDidChange);
        }
    }
}

void MenuBar::updateCheckMarkItems() {
    const auto& active = link_->controller().active();
    const Settings* settings = active ? active->settings.get() : nullptr;
    // Without settings both items are unmarked and disabled. Setting the mark from code does not
    // emit triggered, so a refresh never calls the host as a click would. The flashlight also
    // needs an active lens that has one.
    mirrorVideoMenuItem_->setChecked(settings != nullptr && settings->isMirrored);
    mirrorVideoMenuItem_->setEnabled(settings != nullptr);
    flashlightMenuItem_->setChecked(settings != nullptr && settings->isFlashEnabled);
    flashlightMenuItem_->setEnabled(settings != nullptr && settings->activeLens() &&
                                    settings->activeLens()->isFlashAvailable);
}

void MenuBar::rebuildActiveAppItems() {
    for (QAction* item : activeAppItems_) {
        removeAction(item);
        // Qt may be delivering this item's click.
        item->deleteLater();
    }
    activeAppItems_.clear();

    const auto& active = link_->controller().activeApps();
    std::vector<ActiveApp> apps(active.begin(), active.end());
    // The set has no order of its own, so sorting keeps the entries from jumping about between
    // rebuilds. It runs from the largest name down because each entry is inserted above the one
    // before: C, B, A ends up as A, B, C.
    std::sort(apps.begin(), apps.end(),
              [](const ActiveApp& a, const ActiveApp& b) { return a.name > b.name; });
    for (const auto& app : apps) {
        activeAppItems_.push_back(activeAppEntry(app));
    }
    if (apps.empty()) {
        auto* none = new QAction(QStringLiteral("None"), this);
        none->setEnabled(false);
        // Kept in the same list as real entries, so the next rebuild removes it like them.
        activeAppItems_.push_back(none);
    }
    // Each goes just below the section title, so the last inserted (the smallest name) is shown
    // first.
    for (QAction* item : activeAppItems_) {
        // Read again for each entry, since every insertion changes the list. The entry goes before
        // whatever follows the title; were the title last, value() would give null and
        // insertAction() would append.
        const QList<QAction*> items = actions();
        insertAction(items.value(items.indexOf(activeAppItem_) + 1, nullptr), item);
    }
}

QAction* MenuBar::activeAppEntry(const ActiveApp& app) {
    auto* item = new QAction(displayTitle(app.name, fontMetrics()), this);
    item->setData(itemData(app.name));
    // The path comes from a phone: only a regular image file of bounded size is read.
    if (isIconFile(app.iconPath)) {
        item->setIcon(QIcon(QString::fromStdString(app.iconPath)));
    }
    // These entries have no mark, so the click goes straight to the host without
    // runWithMarkSeen().
    connect(item, &QAction::triggered, this,
            [this, item] { guarded("menu item action", [&] { host_.openApplication(item); }); });
    return item;
}

void MenuBar::updateStatusButton() {
    // Queued with the menu as context: discarded if the menu goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            guarded("status button", [this] {
                // The host is asked when the queued call runs and not when it was queued, so the
                // button shows the state of that moment, even after several notifications in a
                // row. There may be no status item, and then nothing is done.
                StatusItem* item = host_.statusItem();
                if (item == nullptr) {
                    return;
                }
                const MacDeviceController& controller = link_->controller();
                const bool inUse = !controller.activeApps().empty();
                // The button looks enabled only while at least one application uses the camera,
                // whatever the phone's own state is.
                item->setAppearsDisabled(!inUse);
                item->setToolTip(
                    statusToolTip(inUse, cameraState(controller, host_.cameraStateInputs())));
            });
        },
        Qt::QueuedConnection);
}

QString MenuBar::statusToolTip(bool inUse, CameraState state) {
    QString text = inUse ? QStringLiteral("Active") : QStringLiteral("Inactive");
    // The second line appears only when the camera is not live, so with no application and a live
    // camera the tooltip is just "Inactive".
    if (state != CameraState::live) {
        text += QLatin1Char('\n') + cameraStateTitle(state);
    }
    return text;
}

}  // namespace lumivar
