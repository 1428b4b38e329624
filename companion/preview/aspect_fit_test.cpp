// Where the preview puts a picture in its view.
#include "companion/preview/aspect_fit.h"

#include <gtest/gtest.h>

namespace lumivar {
namespace {

// Each row is one call to pictureRect with its exact expected rectangle, so rounding and the
// placing of odd spare pixels are pinned along with the shape.
TEST(AspectFitTest, ThePictureKeepsItsShapeCentredInTheBounds) {
    struct Case {
        const char* name;
        QSize picture;
        double pixelAspect;
        QRect bounds;
        VideoGravity gravity;
        QRect expected;
    };
    // Rounding shows in three rows. The portrait picture is 360 * 1080 / 1920 = 202.5 wide,
    // rounded to 203, and (640 - 203) / 2 gives x = 218. The wide samples make a shape of 1.818,
    // so the height is 1024 / 1.818 = 563.2, rounded to 563, with 6 above. The sliver would be
    // 0.25 high, which rounds to 0 and is raised to 1.
    const Case cases[] = {
        {"same shape fills",
         {1920, 1080},
         1,
         {0, 0, 640, 360},
         VideoGravity::resizeAspect,
         {0, 0, 640, 360}},
        {"wider bounds: bars left and right",
         {1920, 1080},
         1,
         {0, 0, 800, 360},
         VideoGravity::resizeAspect,
         {80, 0, 640, 360}},
        {"taller bounds: bars above and below",
         {1920, 1080},
         1,
         {0, 0, 640, 640},
         VideoGravity::resizeAspect,
         {0, 140, 640, 360}},
        {"portrait picture",
         {1080, 1920},
         1,
         {0, 0, 640, 360},
         VideoGravity::resizeAspect,
         {218, 0, 203, 360}},
        {"bounds off the origin",
         {640, 480},
         1,
         {10, 20, 400, 400},
         VideoGravity::resizeAspect,
         {10, 70, 400, 300}},
        {"wide samples widen the picture",
         {720, 576},
         16.0 / 11.0,
         {0, 0, 1024, 576},
         VideoGravity::resizeAspect,
         {0, 6, 1024, 563}},
        {"no sample aspect counts as square",
         {640, 480},
         0,
         {0, 0, 640, 480},
         VideoGravity::resizeAspect,
         {0, 0, 640, 480}},
        {"stretched fills",
         {640, 480},
         1,
         {0, 0, 800, 200},
         VideoGravity::resize,
         {0, 0, 800, 200}},
        {"empty bounds", {640, 480}, 1, {0, 0, 0, 0}, VideoGravity::resizeAspect, {}},
        {"empty picture", {0, 0}, 1, {0, 0, 640, 480}, VideoGravity::resizeAspect, {}},
        {"a sliver stays at least one sample",
         {4000, 10},
         1,
         {0, 0, 100, 100},
         VideoGravity::resizeAspect,
         {0, 49, 100, 1}},
    };
    for (const Case& row : cases) {
        // Names the row in a failure; EXPECT_EQ lets the later rows still run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pictureRect(row.picture, row.pixelAspect, row.bounds, row.gravity), row.expected);
    }
}

}  // namespace
}  // namespace lumivar
