// The surface's pictures between paints: one that arrives before the one before it was painted
// waits for the next paint, one waits at most, and the order is kept.
#include "companion/preview/picture_surface.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QWidget>
#include <chrono>
#include <vector>

#include "companion/testing/run_events_until.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

// Paints nothing but counts what it would have painted.
class CountingSurface : public QWidget, public PictureSurface {
  public:
    CountingSurface() { resize(64, 48); }
    QWidget& widget() override { return *this; }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override { didPaint(); }
};

PreviewPicture numbered(int64_t number) {
    PreviewPicture picture;
    picture.presentationTimeMs = number;
    return picture;
}

TEST(PictureSurfaceTest, PicturesThatComeBetweenPaintsAreEachPaintedInOrderOneWaitingAtMost) {
    struct Case {
        const char* what;
        int shownAtOnce;
        // Shown, together, once the picture numbered paintedFirst is painted (before the next
        // paint).
        int64_t paintedFirst;
        std::vector<int64_t> shownThen;
        std::vector<int64_t> painted;
        uint64_t replaced;
    };
    const Case cases[] = {
        {"one", 1, 0, {}, {1}, 0},
        {"two decoded together", 2, 0, {}, {1, 2}, 0},
        {"three: the oldest goes", 3, 0, {}, {2, 3}, 1},
        {"four: the newest two are painted", 4, 0, {}, {3, 4}, 2},
        {"two together again once both were painted", 2, 2, {3, 4}, {1, 2, 3, 4}, 0},
        {"one more before the waiting one is painted: behind, the newest", 2, 1, {3}, {1, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingSurface surface;
        std::vector<int64_t> painted;
        surface.setPaintObserver([&](const PreviewPicture& picture) {
            painted.push_back(picture.presentationTimeMs);
            if (picture.presentationTimeMs == c.paintedFirst) {
                QMetaObject::invokeMethod(
                    &surface,
                    [&] {
                        for (const int64_t number : c.shownThen) {
                            surface.showPicture(numbered(number));
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
        surface.show();
        for (int i = 1; i <= c.shownAtOnce; ++i) {
            surface.showPicture(numbered(i));
        }
        const size_t expected = c.painted.size();
        EXPECT_TRUE(testing::runEventsUntil([&] { return painted.size() >= expected; }, 10s));
        testing::runQueued();  // nothing more to paint
        EXPECT_EQ(painted, c.painted);
        EXPECT_EQ(surface.picturesPainted(), expected);
        EXPECT_EQ(surface.picturesReplacedUnpainted(), c.replaced);
    }
}

TEST(PictureSurfaceTest, RemovingThePictureDropsTheOneWaitingToo) {
    CountingSurface surface;
    std::vector<int64_t> painted;
    surface.setPaintObserver(
        [&](const PreviewPicture& picture) { painted.push_back(picture.presentationTimeMs); });
    surface.show();
    surface.showPicture(numbered(1));
    surface.showPicture(numbered(2));
    surface.removePicture();
    surface.showPicture(numbered(3));
    EXPECT_TRUE(testing::runEventsUntil([&] { return !painted.empty(); }, 10s));
    testing::runQueued();
    EXPECT_EQ(painted, std::vector<int64_t>{3});
}

}  // namespace
}  // namespace lumivar
