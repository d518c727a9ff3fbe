#pragma once

#include "widgets/AttachmentStrip.h"

#include <QList>
#include <QRect>
#include <QSize>

namespace tarnwick {

// Where an attachment strip puts its tiles: one wide picture, one or two tiles sharing the
// width, or a row of tiles as wide as the strip is high (plus 10, plus 30 more unless the
// owner expands widths), capped at `maxItems` but never fewer than one. Shared by the strip
// widget and the thread rows that paint the strip themselves. Pure; any thread, except that
// `arrangementFor` looks at the file's size.
class StripLayout final {
public:
    struct Options {
        bool enlargeImagePreviews = false;
        bool expandWidths = false;
        bool drawsBorder = false;
        int verticalMargin = 0;
        int maxItems = 0;

        int topMargin() const { return verticalMargin; }
        int bottomMargin() const { return verticalMargin + (drawsBorder ? 2 : 0); }
    };
    enum class Arrangement { Empty, EnlargedPicture, SharedWidth, Row };

    static constexpr int kWideTileHeight = 74;

    // For files already sorted and holding stored files only.
    static Arrangement arrangementFor(const Options &options, const QList<StripFile> &files);
    // How many of `fileCount` files get a tile.
    static int tileCount(Arrangement arrangement, const Options &options, int fileCount);
    // The tiles' frames in the strip's coordinates, and the scrolled width they take.
    static StripLayout frames(Arrangement arrangement, const Options &options, int tiles,
                              QSize strip);

    QList<QRect> tiles;
    int itemWidth = 0;
    int documentWidth = 0;
    int documentHeight = 0;
};

} // namespace tarnwick
