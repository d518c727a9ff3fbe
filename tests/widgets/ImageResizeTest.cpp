/*
 * Scales synthetic striped pictures to a width, then crops or pads them to a height, and checks
 * sizes and individual rows. The stripes make vertical placement visible, and transparent rows
 * mark the padding. Requests that cannot be met must hand back the very image passed in, and the
 * asynchronous variant must agree with the direct call.
 */
#include "widgets/ImageResize.h"

#include <QColor>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Rows in bands of ten, each band its own solid colour, so a flip or a shift shows.
QImage bandedImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const int band = y / 10;
        // Band 0 is (0, 255, 0) and band 1 is (67, 224, 13), so neighbouring bands are easy to
        // tell apart.
        const QColor color((band * 67) % 256, 255 - (band * 31) % 256, (band * 13) % 256);
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, color);
    }
    return image;
}

bool rowIsEmpty(const QImage &image, int y)
{
    // Empty means fully transparent. A format without an alpha channel reports 255 here, so
    // padding only shows in an image that has one.
    for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0)
            return false;
    return true;
}

TEST(ImageResizeTest, ResizeToWidthKeepsTheProportionAndAtLeastOneRow)
{
    struct Case {
        QSize source;
        qint64 width;
        QSize expected;
    };
    // The height follows the width: 7 * 6 / 3 gives 14, which also covers enlarging. 1000x1 at
    // width 10 would be a hundredth of a row and is held at 1.
    const Case cases[] = {
        {{200, 100}, 50, {50, 25}},
        {{1000, 1}, 10, {10, 1}},
        {{3, 7}, 6, {6, 14}},
        {{100, 200}, 50, {50, 100}},
    };
    for (const auto &c : cases) {
        const QImage resized =
            ImageResize::resizeToWidth(bandedImage(c.source.width(), c.source.height()), c.width);
        EXPECT_EQ(resized.size(), c.expected) << c.source.width() << "x" << c.source.height();
    }
}

TEST(ImageResizeTest, AWidePictureIsCentredWithTheOddRowBelow)
{
    const QImage source = bandedImage(200, 100);
    const QImage cropped = ImageResize::resizeToWidthThenCropToHeight(source, 50, 50);
    ASSERT_EQ(cropped.size(), QSize(50, 50));
    // At width 50 the picture is 25 rows high, which leaves 25 to spare: 12 above and 13 below.
    // The picture therefore fills rows 12 to 36.
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(rowIsEmpty(cropped, y), y < 12 || y >= 37) << "row " << y;
    // Upright: the picture's first row carries the source's first band.
    EXPECT_EQ(cropped.pixelColor(25, 12).rgb(), source.pixelColor(0, 0).rgb());
    EXPECT_EQ(cropped.pixelColor(25, 36).rgb(), source.pixelColor(0, 99).rgb());
}

TEST(ImageResizeTest, ATallPictureShowsItsMiddleRows)
{
    const QImage source = bandedImage(100, 200);
    // The plain resize serves as the reference, so the crop is compared pixel by pixel with rows
    // that were scaled the same way.
    const QImage resized = ImageResize::resizeToWidth(source, 50);
    ASSERT_EQ(resized.size(), QSize(50, 100));
    const QImage cropped = ImageResize::resizeToWidthThenCropToHeight(source, 50, 50);
    ASSERT_EQ(cropped.size(), QSize(50, 50));
    // 100 rows cut to 50 drop 25 at the top, hence the offset.
    for (int y = 0; y < 50; ++y)
        for (int x : {0, 25, 49})
            ASSERT_EQ(cropped.pixel(x, y), resized.pixel(x, y + 25)) << x << "," << y;
}

TEST(ImageResizeTest, NothingToDoGivesBackTheSameImage)
{
    const QImage source = bandedImage(40, 20);
    struct Case {
        const char *name;
        QImage image;
        qint64 width;
        qint64 height;
    };
    // 1 << 40 does not fit the int that QImage uses for its width, so it has to be caught before
    // any narrowing.
    const Case cases[] = {
        {"width 0", source, 0, 30},
        {"height 0", source, 30, 0},
        {"negative width", source, -5, 30},
        {"empty image", QImage(), 30, 30},
        {"no image can be that wide", source, qint64(1) << 40, 30},
    };
    for (const auto &c : cases) {
        const QImage result =
            ImageResize::resizeToWidthThenCropToHeight(c.image, c.width, c.height);
        // Equal cache keys mean shared pixel data, which an equal copy would not have. A null
        // image has key 0 on both sides.
        EXPECT_EQ(result.cacheKey(), c.image.cacheKey()) << c.name;
    }
}

TEST(ImageResizeTest, OffTheMainThreadGivesTheSamePicture)
{
    const QImage source = bandedImage(200, 100);
    auto future = ImageResize::resizeToWidthThenCropToHeightAsync(source, 50, 50);
    // This blocks the calling thread without running its event loop, so the work must be able to
    // finish without that loop.
    future.waitForFinished();
    EXPECT_EQ(future.result(), ImageResize::resizeToWidthThenCropToHeight(source, 50, 50));
}

} // namespace
} // namespace tarnwick
