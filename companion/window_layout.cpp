/*
 * Turns a window's layout, its full screen flag and the widths of its split, into a map of plain
 * values and back, and keeps that map in the user defaults beside the window's geometry. Reading
 * goes by exact type: a split with one part missing, mistyped or out of range is dropped whole,
 * while the flag is read on its own. The map has one fixed key, the geometry one key for each
 * autosave name.
 */
#include "companion/window_layout.h"

#include <QVariantList>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <limits>

#include "companion/user_defaults.h"

namespace lumivar {

namespace {

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// A whole number of points, as a JSON number may come back (an integer, or a double without a
// fractional part); none for anything else.
std::optional<int64_t> wholeNumber(const QVariant& value) {
    // Goes by the stored type, not by what QVariant could convert, so the text "250" or a bool is
    // refused. Every integer type listed fits a signed 64-bit number.
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return value.toLongLong();
        case QMetaType::Double: {
            const double number = value.toDouble();
            // Beyond 2^53 a double is no exact count of points; such widths fit no window.
            constexpr double kExact = 9007199254740992.0;
            // 250.0 passes as 250, while 250.5, NaN and infinity do not. The range is checked
            // before the cast below, which is undefined for a double that int64_t cannot hold.
            if (!std::isfinite(number) || std::trunc(number) != number ||
                std::abs(number) > kExact) {
                return std::nullopt;
            }
            return static_cast<int64_t>(number);
        }
        default:
            return std::nullopt;
    }
}

// A width some window could have had: a negative one is no layout, one beyond an int fits no
// window.
std::optional<int> width(const QVariant& value) {
    const auto number = wholeNumber(value);
    if (!number || *number < 0 || *number > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

std::optional<WindowLayout::Split> splitFrom(const QVariantMap& state) {
    const QVariant widthsValue = state.value(key(WindowLayout::widthsKey));
    if (widthsValue.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    const QVariantList widths = widthsValue.toList();
    if (widths.size() != 2) {
        return std::nullopt;
    }
    const auto sidebarWidth = width(widths[0]);
    const auto previewWidth = width(widths[1]);
    const QVariant collapsed = state.value(key(WindowLayout::sidebarCollapsedKey));
    if (!sidebarWidth || !previewWidth || collapsed.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return WindowLayout::Split{*sidebarWidth, *previewWidth, collapsed.toBool()};
}

}  // namespace

// A collapsed sidebar costs neither its width nor the divider. With sidebar 200, preview 600 and
// divider 1, the split needs 801 points open and 600 collapsed. The sum is made in 64 bits because
// stored widths may be as large as an int.
bool WindowLayout::Split::fits(int windowWidth, int dividerWidth) const {
    const int64_t needed =
        int64_t{previewWidth} + (sidebarCollapsed ? 0 : int64_t{sidebarWidth} + dividerWidth);
    return needed <= windowWidth;
}

// Without a split its two keys are left out, which fromState() reads back as no split.
QVariantMap WindowLayout::toState() const {
    QVariantMap state{{key(fullScreenKey), fullScreen}};
    if (split) {
        // A width of 0 is replaced only in the stored list; the split itself keeps it.
        const int sidebarWidth =
            split->sidebarWidth == 0 ? collapsedSidebarWidth : split->sidebarWidth;
        state.insert(key(widthsKey), QVariantList{sidebarWidth, split->previewWidth});
        state.insert(key(sidebarCollapsedKey), split->sidebarCollapsed);
    }
    return state;
}

// A missing flag, or one that is not a bool, counts as not full screen and does not affect the
// split.
WindowLayout WindowLayout::fromState(const QVariantMap& state) {
    const QVariant fullScreen = state.value(key(fullScreenKey));
    return {fullScreen.typeId() == QMetaType::Bool && fullScreen.toBool(), splitFrom(state)};
}

// Widths only: without the collapsed key, fromState() makes no split from this map alone.
QVariantMap WindowLayout::registeredState() {
    return {{key(widthsKey), QVariantList{defaultSidebarWidth, defaultPreviewWidth}}};
}

QString WindowLayout::frameKey(const QString& autosaveName) {
    return QStringLiteral("windowFrame-") + autosaveName;
}

std::optional<QVariantMap> WindowLayout::stored(const UserDefaults& defaults) {
    const QVariant state = defaults.objectForKey(key(stateKey));
    if (state.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return state.toMap();
}

std::optional<QByteArray> WindowLayout::storedFrame(const UserDefaults& defaults,
                                                    const QString& autosaveName) {
    // An empty name would otherwise read the bare prefix as a key; save() skips it likewise.
    if (autosaveName.isEmpty()) {
        return std::nullopt;
    }
    const QVariant frame = defaults.objectForKey(frameKey(autosaveName));
    if (frame.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return frame.toByteArray();
}

// The result speaks for the state alone. Without a window or a name the geometry already stored is
// left as it was.
bool WindowLayout::save(UserDefaults& defaults, const QVariantMap& state,
                        const QString& autosaveName, const QWidget* window) {
    const bool kept = defaults.setObject(state, key(stateKey));
    if (window != nullptr && !autosaveName.isEmpty()) {
        (void)defaults.setObject(window->saveGeometry(), frameKey(autosaveName));
    }
    return kept;
}

}  // namespace lumivar
