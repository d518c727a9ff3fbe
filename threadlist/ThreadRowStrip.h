#pragma once

#include "widgets/AttachmentStrip.h"
#include "widgets/StripLayout.h"

#include <QList>
#include <QRect>
#include <QStringList>

class QPainter;

namespace tarnwick {

class Attachment;

// The attachment strip of a thread row, painted with the row instead of made of tile
// widgets, so that a list of many rows stays cheap: the row configuration (one small
// picture as one wide tile without a label, one or two files sharing the width, else up to
// six tiles in a row), tiles and pictures as the strip widget draws them, pictures from the
// shared thumbnail cache (made on the thread pool; a late picture only asks for a repaint,
// it never reaches a tile). The list asks it which tile is under the pointer. Main thread.
class ThreadRowStrip final {
public:
    static StripLayout::Options rowOptions();
    // Where the strip stands in a row of this rectangle.
    static QRect stripRect(const QRect &row);

    // The files with a stored file, sorted by name; the layout is worked out again only
    // when they differ from those shown. Looks at the size of a single picture's file.
    void setFiles(const QList<Attachment *> &attachments);
    // The files shown, in any order.
    bool filesMatchFiles(const QList<Attachment *> &attachments) const;
    void clear();
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    const QList<StripFile> &files() const { return m_files; }
    QStringList names() const;
    StripLayout::Arrangement arrangement() const { return m_arrangement; }
    // The tiles' frames in the strip's own coordinates for a strip of this width, before
    // scrolling; their names are empty for a picture without a label.
    StripLayout layout(int stripWidth) const;
    bool labelsShown() const { return m_arrangement != StripLayout::Arrangement::EnlargedPicture; }
    int tileCount() const;

    // The tile under a point of the row (row coordinates), or -1.
    int tileAt(const QPoint &inRow, int rowWidth) const;
    // Scrolls the tiles sideways by `dx` points when they are wider than the strip; true when
    // they moved.
    bool scrollBy(int dx, int rowWidth);
    int scrollOffset() const { return m_offset; }

    void paint(QPainter &painter, const QRect &row, bool selected) const;

private:
    QList<StripFile> m_files;
    StripLayout::Arrangement m_arrangement = StripLayout::Arrangement::Empty;
    bool m_hidden = true;
    int m_offset = 0;
    mutable int m_layoutWidth = -1;
    mutable StripLayout m_layout;
};

} // namespace tarnwick
