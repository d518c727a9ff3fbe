#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>

namespace tarnwick::test {

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The bounding box of the pixels that pass the test; empty when none does.
inline QRect boxOf(const QImage &image, const std::function<bool(const QColor &)> &test)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

inline bool contains(const QImage &image, const QColor &color, int tolerance = 2)
{
    return !boxOf(image, [&](const QColor &c) { return near(c, color, tolerance); }).isEmpty();
}

} // namespace tarnwick::test
