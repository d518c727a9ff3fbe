/*
 * Works out an attachment strip's tiles in three steps: arrangementFor picks the arrangement,
 * tileCount turns the number of files into a number of tiles, and frames computes the rectangles.
 * Pass the same options to all three, since margins, widths and the cap come from them.
 */
#include "widgets/StripLayout.h"

#include "widgets/FileItem.h"

#include <QUrl>

#include <algorithm>

namespace tarnwick {

StripLayout::Arrangement StripLayout::arrangementFor(const Options &options,
                                                     const QList<StripFile> &files)
{
    if (files.isEmpty())
        return Arrangement::Empty;
    if (options.enlargeImagePreviews && files.size() == 1) {
        const QUrl url(files.first().fileUrl);
        // fileUrl may be a file URL or a plain path; a plain path has no scheme and is used as it
        // stands. A single file that cannot be previewed falls through to the tests below.
        if (FileItem::canPreviewImageWithFilePath(url.isLocalFile() ? url.toLocalFile()
                                                                    : files.first().fileUrl))
            return Arrangement::EnlargedPicture;
    }
    if (options.expandWidths && files.size() <= 2)
        return Arrangement::SharedWidth;
    return Arrangement::Row;
}

int StripLayout::tileCount(Arrangement arrangement, const Options &options, int fileCount)
{
    if (arrangement == Arrangement::Empty)
        return 0;
    if (arrangement != Arrangement::Row)
        return fileCount;
    // A maxItems of 0 still gives one tile.
    return std::min(fileCount, std::max(1, options.maxItems));
}

StripLayout StripLayout::frames(Arrangement arrangement, const Options &options, int tiles,
                                QSize strip)
{
    StripLayout layout;
    if (arrangement == Arrangement::Empty || tiles <= 0)
        return layout;
    if (arrangement != Arrangement::Row) {
        // Whole pixels: two tiles in a width of 301 get 150 each, and the last pixel stays empty.
        const int tileWidth = strip.width() / tiles;
        for (int i = 0; i < tiles; ++i)
            layout.tiles.append(QRect(i * tileWidth, 0, tileWidth, kWideTileHeight));
        layout.itemWidth = tileWidth;
        layout.documentWidth = strip.width();
        layout.documentHeight = kWideTileHeight;
        return layout;
    }
    const int tileHeight = strip.height() - options.bottomMargin() - options.topMargin();
    // With a height of 100, a margin of 5 and a border, the tile height is 100 - 7 - 5 = 88 and
    // the width 128, or 98 with expandWidths.
    const int tileWidth = tileHeight + 10 + (options.expandWidths ? 0 : 30);
    for (int i = 0; i < tiles; ++i)
        layout.tiles.append(QRect(i * tileWidth, options.topMargin(), tileWidth, tileHeight));
    layout.itemWidth = tileWidth;
    layout.documentWidth = tiles * tileWidth;
    layout.documentHeight = strip.height();
    return layout;
}

} // namespace tarnwick
