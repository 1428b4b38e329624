// WindowLayout: the main window's layout as the user defaults keep it: the "windowState"
// dictionary (full screen, the splitter's two widths, the collapsed sidebar) with its registered
// default and the checks a kept dictionary passes before a window takes it, and the window's frame
// kept beside it under the window's autosave name. The app's delegate and the window's controller
// both keep and read the layout through it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

class QWidget;

namespace lumivar {

class UserDefaults;

struct WindowLayout {
    // The user-defaults key of the dictionary (also its key in a saved session), and its keys.
    static constexpr const char* stateKey = "windowState";
    static constexpr const char* fullScreenKey = "windowFullScreenState";
    static constexpr const char* widthsKey = "mainWindowWidthsStateKey";
    static constexpr const char* sidebarCollapsedKey = "sidebarCollapsedKey";

    // A first window's widths, and the registered default's.
    static constexpr int defaultSidebarWidth = 250;
    static constexpr int defaultPreviewWidth = 550;
    // A collapsed sidebar measures 0; it is kept as this width, the one it comes back with.
    static constexpr int collapsedSidebarWidth = 240;

    // The splitter's layout, in points: the sidebar's width, then the preview's.
    struct Split {
        int sidebarWidth = defaultSidebarWidth;
        int previewWidth = defaultPreviewWidth;
        bool sidebarCollapsed = false;

        // Whether a window windowWidth wide, with a divider dividerWidth wide, has room for the
        // preview and, unless it is collapsed, the sidebar and the divider.
        [[nodiscard]] bool fits(int windowWidth, int dividerWidth) const;
        bool operator==(const Split&) const = default;
    };

    bool fullScreen = false;
    // None: the window has no splitter, or the dictionary held none the window could take.
    std::optional<Split> split;

    bool operator==(const WindowLayout&) const = default;

    // The dictionary kept under stateKey; without a split, it holds full screen alone.
    [[nodiscard]] QVariantMap toState() const;
    // What a kept dictionary holds for a window: full screen only where it says the Bool true; a
    // split only where it holds exactly two whole widths, neither negative nor beyond an int (as
    // the settings file gives numbers back: integers, or doubles without a fraction), and a Bool
    // for the collapsed sidebar. Anything else is left out, and the window keeps its own layout.
    [[nodiscard]] static WindowLayout fromState(const QVariantMap& state);
    // Registered under stateKey at every launch: the default widths without a collapsed
    // sidebar, so that, taken alone, it changes no window.
    [[nodiscard]] static QVariantMap registeredState();

    // The user-defaults key of a window frame kept under autosaveName.
    [[nodiscard]] static QString frameKey(const QString& autosaveName);
    // The dictionary the defaults hold under stateKey; none when they hold anything else.
    [[nodiscard]] static std::optional<QVariantMap> stored(const UserDefaults& defaults);
    // The frame (QWidget::saveGeometry's bytes) kept under autosaveName; none for an empty name
    // or when the defaults hold no bytes there.
    [[nodiscard]] static std::optional<QByteArray> storedFrame(const UserDefaults& defaults,
                                                               const QString& autosaveName);
    // Keeps state under stateKey, then, with a window and a name, the window's frame under the
    // name. False when the defaults refused the state; the frame is kept all the same.
    [[nodiscard]] static bool save(UserDefaults& defaults, const QVariantMap& state,
                                   const QString& autosaveName, const QWidget* window);
};

}  // namespace lumivar
