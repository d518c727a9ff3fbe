/*
 * Feeds tables of hex text to two colour readers, one that always gives a colour and one that may
 * give none, and compares the result with the expected RGB at full opacity. A last test colours a
 * button's title and a plain widget's background, renders both to images and looks for the exact
 * colours in the pixels, so it needs a running QApplication.
 */
#include "widgets/HexColor.h"
#include "widgets/ViewColors.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct LenientCase {
    const char *name;
    QString text;
    QRgb rgb;
};

TEST(HexColorTest, LenientReadsTheLeadingHexNumber)
{
    // The digits are read as one number, not filled in from the left: ff00zz stops at 0xff00,
    // which is pure green. 12a02121 loses its top byte 0x12. Twelve digits do not fit 32 bits;
    // wrapping would leave 0x789abc, so white shows that the value is clamped.
    const LenientCase cases[] = {
        {"six digits", QStringLiteral("8f9ca7"), qRgb(143, 156, 167)},
        {"lower case", QStringLiteral("a02121"), qRgb(160, 33, 33)},
        {"space and 0x prefix", QStringLiteral(" 0xA02121"), qRgb(160, 33, 33)},
        {"null", QString(), qRgb(0, 0, 0)},
        {"hash reads no digit", QStringLiteral("#a02121"), qRgb(0, 0, 0)},
        {"stops at a non-digit", QStringLiteral("ff00zz"), qRgb(0, 0xff, 0)},
        {"only the low 24 bits", QStringLiteral("12a02121"), qRgb(160, 33, 33)},
        {"overflow saturates", QStringLiteral("123456789abc"), qRgb(255, 255, 255)},
    };
    for (const auto &c : cases) {
        const QColor color = HexColor::colorWithHexColorString(c.text);
        // rgba() holds the alpha in its top byte, so text without a single digit must still give
        // opaque black.
        EXPECT_EQ(color.rgba(), c.rgb | 0xff000000u) << c.name;
    }
}

// An empty rgb means that the text must be refused.
struct StrictCase {
    QString text;
    std::optional<QRgb> rgb;
};

TEST(HexColorTest, StrictAcceptsOnlySixOrThreeDigits)
{
    // One hash may lead and case is free. Three digits are doubled one by one, so abc becomes
    // aabbcc. The final newline has its own row because a pattern ending in $ would let it
    // through.
    const StrictCase cases[] = {
        {QStringLiteral("#bbbbbb"), qRgb(0xbb, 0xbb, 0xbb)},
        {QStringLiteral("bbbbbb"), qRgb(0xbb, 0xbb, 0xbb)},
        {QStringLiteral("#BbB"), qRgb(0xbb, 0xbb, 0xbb)},
        {QStringLiteral("abc"), qRgb(0xaa, 0xbb, 0xcc)},
        {QStringLiteral("3567b2"), qRgb(0x35, 0x67, 0xb2)},
        {QStringLiteral("#bbbbb"), std::nullopt},
        {QStringLiteral("bbbbbbb"), std::nullopt},
        {QStringLiteral("##bbbbbb"), std::nullopt},
        {QStringLiteral("#ggg"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("bbbbbb\n"), std::nullopt},
        {QStringLiteral(" bbb"), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto color = HexColor::initWithHexString(c.text);
        // Stops here on a mismatch, so the colour below is not read from an empty optional.
        ASSERT_EQ(color.has_value(), c.rgb.has_value()) << c.text.toStdString();
        if (c.rgb) {
            EXPECT_EQ(color->rgba(), *c.rgb | 0xff000000u) << c.text.toStdString();
        }
    }
}

TEST(HexColorTest, StrictKeepsTheGivenAlpha)
{
    const auto color = HexColor::initWithHexString(QStringLiteral("#000000"), 0.5f);
    ASSERT_TRUE(color);
    // The margin covers rounding of the stored alpha: 128/255 is about 0.502.
    EXPECT_NEAR(color->alphaF(), 0.5, 0.01);
}

TEST(ViewColorsTest, ButtonTitleAndViewBackgroundShowTheirColours)
{
    // Large bold letters have strokes thick enough to hold pixels of the pure text colour; the
    // smoothed edges are blended with the background.
    QPushButton button(QStringLiteral("MMMM"));
    QFont font = button.font();
    font.setPointSize(30);
    font.setBold(true);
    button.setFont(font);
    ViewColors::setTextColor(&button, QColor(0, 200, 0));
    // Colouring the title must leave the font set before it alone.
    EXPECT_EQ(button.font().pointSize(), 30);

    QWidget view;
    view.resize(20, 20);
    ViewColors::setBackgroundColor(&view, QColor(10, 20, 200));
    EXPECT_EQ(view.grab().toImage().pixelColor(10, 10), QColor(10, 20, 200));

    const QImage title = button.grab().toImage();
    bool green = false;
    for (int y = 0; y < title.height() && !green; ++y)
        for (int x = 0; x < title.width() && !green; ++x)
            green = title.pixelColor(x, y) == QColor(0, 200, 0);
    EXPECT_TRUE(green);
}

} // namespace
} // namespace tarnwick
