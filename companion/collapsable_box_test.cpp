/*
 * Tests the folding box against a UserDefaults file in a temporary folder, and beside it the
 * layout of SettingGrid and the shape of NSSeparator. Boxes made by one test share its
 * UserDefaults object, so a second box stands for the section after a relaunch. Title clicks are
 * sent to the label as mouse events, so they take the way through the box's event filter.
 * isExpanded also checks, whenever it is asked, that the button and the content agree.
 */
#include "companion/collapsable_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "companion/ns_separator.h"
#include "companion/setting_grid.h"

namespace lumivar {
namespace {

const QString kName = QStringLiteral("Camera Settings");
// Spelled out rather than made with sectionKey, so that a changed key, which would lose the users'
// stored choices, fails the tests.
const QString kKey = QStringLiteral("collapsableSection-Camera Settings");

class CollapsableBoxTest : public ::testing::Test {
  protected:
    std::unique_ptr<CollapsableBox> makeBox() {
        return std::make_unique<CollapsableBox>(kName, new QLabel(QStringLiteral("content")),
                                                defaults_);
    }
    // A left click on the title, as the mouse gives it.
    static void clickTitle(CollapsableBox& box) {
        QLabel& title = *box.nameView();
        const QPointF centre = QRectF(title.rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, title.mapToGlobal(centre),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The box acts on the release. By then no button is held down, hence LeftButton as the
        // cause and NoButton as the state.
        QMouseEvent release(QEvent::MouseButtonRelease, centre, title.mapToGlobal(centre),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&title, &press);
        QCoreApplication::sendEvent(&title, &release);
    }
    static bool isExpanded(const CollapsableBox& box) {
        // isHidden rather than isVisible: the box is not shown in these tests, so its content
        // would not count as visible even when unfolded.
        EXPECT_EQ(box.disclosureButton()->isChecked(), !box.collapsableContentView()->isHidden());
        return box.disclosureButton()->isChecked();
    }

    QTemporaryDir folder_;
    // Needs folder_ declared above it: the path comes from the folder, which is also removed only
    // after defaults_ is destroyed.
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("defaults.json")));
};

TEST_F(CollapsableBoxTest, StartsAsTheStoredBoolSaysAndAnythingElseCountsAsExpanded) {
    const struct {
        const char* name;
        QVariant stored;
        bool expanded;
    } cases[] = {
        {"nothing stored", QVariant(), true}, {"true", QVariant(true), true},
        {"false", QVariant(false), false},    {"a text", QVariant(QStringLiteral("false")), true},
        {"a number", QVariant(0), true},      {"a list", QVariant(QVariantList{false}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(defaults_->setObject(c.stored, kKey));
        const auto box = makeBox();
        EXPECT_EQ(isExpanded(*box), c.expanded);
        // The box writes back a real Bool: the text "false" reads as expanded and is stored as
        // true afterwards.
        EXPECT_EQ(defaults_->objectForKey(kKey), QVariant(c.expanded));
    }
}

TEST_F(CollapsableBoxTest, TitleClicksAndTheButtonFoldAndUnfoldAndEachChangeIsKept) {
    const auto box = makeBox();
    ASSERT_TRUE(isExpanded(*box));

    clickTitle(*box);
    EXPECT_FALSE(isExpanded(*box));
    EXPECT_EQ(defaults_->objectForKey(kKey), QVariant(false));
    EXPECT_EQ(box->disclosureButton()->arrowType(), Qt::RightArrow);

    clickTitle(*box);
    EXPECT_TRUE(isExpanded(*box));
    EXPECT_EQ(defaults_->objectForKey(kKey), QVariant(true));

    // click() switches the button before it emits clicked. This is the third change, so the
    // section goes from expanded to folded and the box made below must start folded.
    box->disclosureButton()->click();
    EXPECT_FALSE(isExpanded(*box));
    EXPECT_EQ(defaults_->objectForKey(kKey), QVariant(false));

    const auto relaunched = makeBox();
    EXPECT_FALSE(isExpanded(*relaunched));
}

TEST(SettingGrid, ALoneWidgetSpansBothColumnsBelowALabelledRow) {
    auto* label = new QLabel(QStringLiteral("Zoom"));
    auto* control = new QLabel(QStringLiteral("control"));
    auto* wide = new QLabel(QStringLiteral("wide"));
    SettingGrid grid(std::vector<std::vector<QWidget*>>{{label, control}, {wide}});
    grid.resize(300, 100);
    grid.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(grid.rowCount(), 2);
    // The column comes first: (0, 1) and (1, 1) are the two columns of the second row, both filled
    // by the lone widget, and (2, 0) lies past the last column.
    EXPECT_EQ(grid.cellView(0, 1), wide);
    EXPECT_EQ(grid.cellView(1, 1), wide);
    EXPECT_EQ(grid.cellView(2, 0), nullptr);
    EXPECT_GT(wide->geometry().right(), control->geometry().left());
    EXPECT_EQ(SettingGrid::contentHuggingPriority(Qt::Horizontal), 600);
    // 3 is neither Qt::Horizontal (1) nor Qt::Vertical (2), so this takes the fallback value.
    EXPECT_EQ(SettingGrid::contentHuggingPriority(static_cast<Qt::Orientation>(3)), 250);
}

TEST(NSSeparator, IsAThinLineAcrossItsParent) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* line = new NSSeparator;
    layout->addWidget(line);
    parent.resize(200, 50);
    parent.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    EXPECT_LE(line->height(), 3);
    // Leaves up to 30 of the 200 px to the layout's margins, whose size depends on the style.
    EXPECT_GE(line->width(), 170);
}

}  // namespace
}  // namespace lumivar
