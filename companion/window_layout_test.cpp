/*
 * Checks which kept layouts a window takes and what survives being kept. The first two tests pass
 * hand-built dictionaries to fromState, and splits on to fits, without touching a file. The
 * fixture's tests save through one UserDefaults and, where the file matters, read back through
 * another on the same path. The dictionary keys are spelled out as literals rather than taken from
 * WindowLayout's constants, so renaming a key fails here instead of quietly losing layouts already
 * kept.
 */
#include "companion/window_layout.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QVariantList>
#include <QWidget>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

#include "companion/user_defaults.h"

namespace lumivar {

// Failures show the widths rather than the bytes.
void PrintTo(const WindowLayout::Split& split, std::ostream* out) {
    *out << split.sidebarWidth << " + " << split.previewWidth
         << (split.sidebarCollapsed ? ", collapsed" : ", expanded");
}

// GoogleTest finds both overloads by argument-dependent lookup, so they stand in lumivar itself;
// in the unnamed namespace below they would not be found.
void PrintTo(const WindowLayout& layout, std::ostream* out) {
    *out << (layout.fullScreen ? "full screen, " : "");
    if (layout.split) {
        PrintTo(*layout.split, out);
    } else {
        *out << "no split";
    }
}

namespace {

using Split = WindowLayout::Split;

// With this divider the default widths need 250 + 550 + 1 = 801 points.
constexpr int kDivider = 1;

QVariantMap state(QVariant widths, QVariant collapsed = {}) {
    QVariantMap result{{QStringLiteral("mainWindowWidthsStateKey"), std::move(widths)}};
    // An invalid variant leaves the key out altogether, which is not the same as keeping an odd
    // value under it.
    if (collapsed.isValid()) {
        result.insert(QStringLiteral("sidebarCollapsedKey"), std::move(collapsed));
    }
    return result;
}

// The split a window windowWidth wide takes from a kept dictionary; none: it keeps its own layout,
// which on a new window is the default one.
std::optional<Split> taken(const QVariantMap& kept, int windowWidth) {
    const auto split = WindowLayout::fromState(kept).split;
    // fromState judges the dictionary alone and fits judges it against the window: 250 and 550 is
    // well formed, yet a 700-point window refuses it.
    if (!split || !split->fits(windowWidth, kDivider)) {
        return std::nullopt;
    }
    return split;
}

TEST(WindowLayoutTest, AKeptSplitIsTakenOnlyWhenWellFormedAndItFits) {
    // Widened before adding, because max() + 1 in int would overflow.
    const qlonglong beyondInt = qlonglong{std::numeric_limits<int>::max()} + 1;
    // The low 32 bits of this value are zero, so cutting it down to an int would give a believable
    // width of 0. Its row has the sidebar collapsed, which keeps fits from looking at that width,
    // so only the range check can refuse it.
    const qlonglong huge = qlonglong{1} << 62;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The window widths sit on the edges: 801 points fit in 801 but not in 800, and with the
    // sidebar collapsed a preview of 550 fits in 700 while 901 does not fit in 900. In the last
    // row the sum has to be made in a type wider than int; wrapped around, it would come out as -1
    // and seem to fit.
    const struct {
        const char* name;
        QVariantMap kept;
        int windowWidth;
        std::optional<Split> taken;
    } cases[] = {
        // Taken.
        {"250 and 550 in a 900-point window", state(QVariantList{250, 550}, false), 900,
         Split{250, 550, false}},
        {"exactly the 801 points of the window", state(QVariantList{250, 550}, false), 801,
         Split{250, 550, false}},
        {"collapsed needs only the preview's 550 of 700", state(QVariantList{250, 550}, true), 700,
         Split{250, 550, true}},
        {"read back from JSON as doubles", state(QVariantList{250.0, 550.0}, false), 900,
         Split{250, 550, false}},
        {"as unsigned and 64-bit integers", state(QVariantList{250U, qlonglong{550}}, false), 900,
         Split{250, 550, false}},
        {"a sidebar wider than the window, collapsed", state(QVariantList{5000, 550}, true), 900,
         Split{5000, 550, true}},
        // A key missing: the registered default alone changes nothing.
        {"the registered default alone", WindowLayout::registeredState(), 900, std::nullopt},
        {"an empty dictionary", {}, 900, std::nullopt},
        // Garbage.
        {"widths as text", state(QStringLiteral("250,550"), false), 900, std::nullopt},
        {"a width as text", state(QVariantList{QStringLiteral("250"), 550}, false), 900,
         std::nullopt},
        {"widths as a dictionary", state(QVariantMap{{QStringLiteral("0"), 250}}, false), 900,
         std::nullopt},
        {"collapsed as text", state(QVariantList{250, 550}, QStringLiteral("false")), 900,
         std::nullopt},
        {"collapsed as a number", state(QVariantList{250, 550}, 0), 900, std::nullopt},
        {"a width with a fraction", state(QVariantList{250.5, 550}, false), 900, std::nullopt},
        {"a width that is not a number", state(QVariantList{nan, 550}, false), 900, std::nullopt},
        {"an infinite width", state(QVariantList{250, infinity}, true), 900, std::nullopt},
        {"10 MB of text as widths", state(QString(10 << 20, QLatin1Char('7')), false), 900,
         std::nullopt},
        // Too few, or too small.
        {"no widths", state(QVariantList{}, false), 900, std::nullopt},
        {"one width", state(QVariantList{250}, false), 900, std::nullopt},
        {"a negative width", state(QVariantList{-100, 550}, false), 900, std::nullopt},
        {"801 points needed in a 700-point window", state(QVariantList{250, 550}, false), 700,
         std::nullopt},
        {"one point short", state(QVariantList{250, 550}, false), 800, std::nullopt},
        // Too many, or too large.
        {"three widths", state(QVariantList{250, 300, 300}, false), 900, std::nullopt},
        {"a width beyond an int", state(QVariantList{250, beyondInt}, true), 900, std::nullopt},
        {"a huge sidebar, collapsed", state(QVariantList{huge, 550}, true), 900, std::nullopt},
        {"a double beyond exact points", state(QVariantList{1e300, 550}, true), 900, std::nullopt},
        {"a preview wider than the window, collapsed", state(QVariantList{250, 901}, true), 900,
         std::nullopt},
        {"widths whose sum overflows an int",
         state(QVariantList{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
               false),
         std::numeric_limits<int>::max(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken(c.kept, c.windowWidth), c.taken);
    }
}

// QVariant's own toBool turns both the number 1 and the text "true" into true, so these rows hold
// only if the type is checked before the value.
TEST(WindowLayoutTest, FullScreenIsKeptOnlyAsTheBoolTrue) {
    const struct {
        const char* name;
        QVariant value;
        bool fullScreen;
    } cases[] = {
        {"true", true, true},
        {"false", false, false},
        {"the text true", QStringLiteral("true"), false},
        {"the number 1", 1, false},
        {"absent", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap kept;
        // The "absent" row carries an invalid variant, and its dictionary stays empty.
        if (c.value.isValid()) {
            kept.insert(QStringLiteral("windowFullScreenState"), c.value);
        }
        EXPECT_EQ(WindowLayout::fromState(kept).fullScreen, c.fullScreen);
    }
}

// Each test gets a fresh fixture, and so a settings file of its own.
class WindowLayoutKeptTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a folder to write to.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    // The defaults as the next run reads them from the file.
    [[nodiscard]] std::unique_ptr<UserDefaults> reread() const {
        return std::make_unique<UserDefaults>(path_);
    }

    // The order of these members matters: path_ is made from folder_ and defaults_ from path_, and
    // destruction in reverse lets go of the defaults before the folder is removed.
    QTemporaryDir folder_;
    QString path_ = folder_.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults_{path_};
};

// What a window saves comes back, through the settings file, as the layout it had; a collapsed
// sidebar comes back with the width it expands to.
TEST_F(WindowLayoutKeptTest, ALayoutComesBackAsItWasKept) {
    // Only the collapsed row reads back differently: its sidebar measures 0, is kept as
    // collapsedSidebarWidth and so returns as 240. Without a splitter the dictionary holds full
    // screen alone, and no split comes back.
    const struct {
        const char* name;
        WindowLayout saved;
        WindowLayout readBack;
    } cases[] = {
        {"sidebar expanded", {false, Split{300, 599, false}}, {false, Split{300, 599, false}}},
        {"sidebar collapsed", {false, Split{0, 960, true}}, {false, Split{240, 960, true}}},
        {"full screen", {true, Split{250, 1670, false}}, {true, Split{250, 1670, false}}},
        {"no splitter", {true, std::nullopt}, {true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share defaults_, each replacing the state before it. A refused save has to end
        // the test, or the row would be compared with its predecessor's state. The empty name and
        // null window leave the frame out.
        ASSERT_TRUE(WindowLayout::save(defaults_, c.saved.toState(), QString(), nullptr));

        // The reread defaults last only until the end of this statement, which is enough because
        // stored returns its dictionary by value.
        const auto kept = WindowLayout::stored(*reread());
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(WindowLayout::fromState(*kept), c.readBack);
    }
}

TEST_F(WindowLayoutKeptTest, TheFrameIsKeptBesideTheStateUnderTheWindowsName) {
    // A QWidget can be built only while a QApplication exists. The window is not touched after the
    // save, so asking it for its geometry again gives the bytes to expect.
    QWidget window;
    window.setGeometry(40, 30, 700, 500);
    const QString name = QStringLiteral("MainWindow");

    ASSERT_TRUE(WindowLayout::save(defaults_, WindowLayout{}.toState(), name, &window));

    const auto next = reread();
    EXPECT_EQ(WindowLayout::storedFrame(*next, name), window.saveGeometry());
    // Pins the literal key, so a change in frameKey cannot go unnoticed by changing the save and
    // the read together.
    EXPECT_EQ(next->objectForKey(QStringLiteral("windowFrame-MainWindow")), window.saveGeometry());
    EXPECT_EQ(WindowLayout::storedFrame(*next, QStringLiteral("Other")), std::nullopt);
    // Without a name the frame is not kept, nor looked for.
    EXPECT_EQ(WindowLayout::storedFrame(*next, QString()), std::nullopt);
    // QVariant would readily convert this text to bytes, so storedFrame has to look at the type
    // kept.
    ASSERT_TRUE(defaults_.setObject(QStringLiteral("0,0,800,600"), WindowLayout::frameKey(name)));
    EXPECT_EQ(WindowLayout::storedFrame(defaults_, name), std::nullopt) << "text is no frame";
}

// On a first launch the defaults give the registered state, which no window takes; something
// else kept under "windowState" is no state at all.
TEST_F(WindowLayoutKeptTest, OnlyADictionaryIsAKeptState) {
    EXPECT_EQ(WindowLayout::stored(defaults_), std::nullopt);

    defaults_.registerDefaults({{QStringLiteral("windowState"), WindowLayout::registeredState()}});
    // A registered value counts as stored. The exact comparison also shows that it has no key for
    // the collapsed sidebar, and for want of that Bool fromState leaves the split out below.
    ASSERT_EQ(WindowLayout::stored(defaults_),
              (QVariantMap{{QStringLiteral("mainWindowWidthsStateKey"), QVariantList{250, 550}}}));
    EXPECT_EQ(WindowLayout::fromState(*WindowLayout::stored(defaults_)), WindowLayout{});

    // A value that was set hides the registered one, so stored gives none here rather than falling
    // back to the registered dictionary. The last value has the right widths but no dictionary
    // around them.
    for (const QVariant& notAState :
         {QVariant(QStringLiteral("windowState")), QVariant(7), QVariant(QVariantList{250, 550})}) {
        SCOPED_TRACE(notAState.toString().toStdString());
        ASSERT_TRUE(defaults_.setObject(notAState, QStringLiteral("windowState")));
        EXPECT_EQ(WindowLayout::stored(defaults_), std::nullopt);
    }
}

}  // namespace
}  // namespace lumivar
