#pragma once

#include <QImage>
#include <QString>

namespace tarnwick {

// The pictures of an empty place (":/tarnwick/threadlist/<name>.svg"), rasterized once per
// process and screen density and kept. Rasterizing an SVG fills its shapes through Qt's GUI
// thread pool and waits for the pool: with every processor busy, that wait held the main
// thread of a filter switch for over 100 ms. drawAhead() draws every picture on a background
// thread; picture() draws one at once when it is not there yet. Main thread.
class BlankStatePictures final {
public:
    static void drawAhead(qreal ratio);
    // Null for a name without a picture.
    static QImage picture(const QString &name, qreal ratio);
    static bool isDrawn(const QString &name, qreal ratio);
    // The drawing itself, kept nowhere; any thread.
    static QImage draw(const QString &name, qreal ratio);
};

} // namespace tarnwick
