#include "companion/named_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace lumivar {
namespace {

// Opaque pixels of the image drawn at size, and whether every one of them is black.
struct Ink {
    int opaque = 0;
    bool allBlack = true;
};

Ink inkOf(const QIcon& icon, int size) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 0) {
                ++ink.opaque;
                ink.allBlack =
                    ink.allBlack && qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
            }
        }
    }
    return ink;
}

TEST(NamedImage, TheStatusBarImageIsABlackGlyphOnTransparentAt22Pixels) {
    const QIcon icon = namedImage(QStringLiteral("StatusBarButtonInUse"));
    ASSERT_FALSE(icon.isNull());

    const Ink ink = inkOf(icon, 22);

    // Neither empty nor a filled square: a glyph with room around it.
    EXPECT_GT(ink.opaque, 22 * 22 / 5);
    EXPECT_LT(ink.opaque, 22 * 22 * 3 / 4);
    EXPECT_TRUE(ink.allBlack);
}

TEST(NamedImage, TheAppIconAndNamesTheAppDoesNotHave) {
    EXPECT_GT(inkOf(namedImage(QStringLiteral("lumivar")), 48).opaque, 0);
    const QString missing[] = {QStringLiteral("NoSuchImage"), QString(),
                               QStringLiteral("../images/lumivar"),
                               QStringLiteral("StatusBarButtonInUse.svg")};
    for (const QString& name : missing) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(namedImage(name).isNull());
    }
}

}  // namespace
}  // namespace lumivar
