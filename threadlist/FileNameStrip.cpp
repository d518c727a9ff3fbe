/*
 * Draws attachment names as a column of 14-pixel lines, keeping the file paths beside them so that
 * a caller can tell whether a list is already loaded.
 */
#include "threadlist/FileNameStrip.h"

#include "store/Attachment.h"
#include "threadlist/ListFonts.h"

#include <QPainter>

namespace tarnwick {

namespace {

QStringList pathsOf(const QList<Attachment *> &attachments)
{
    QStringList paths;
    // A null attachment keeps its place as an empty string, so paths stay in step with names.
    for (Attachment *attachment : attachments)
        paths << (attachment ? attachment->filepath() : QString());
    return paths;
}

} // namespace

void FileNameStrip::setFiles(const QList<Attachment *> &attachments)
{
    m_paths = pathsOf(attachments);
    m_names.clear();
    for (Attachment *attachment : attachments)
        m_names << (attachment ? attachment->name() : QString());
}

bool FileNameStrip::filesMatchFiles(const QList<Attachment *> &attachments) const
{
    return m_paths == pathsOf(attachments);
}

void FileNameStrip::clear()
{
    m_paths.clear();
    m_names.clear();
}

void FileNameStrip::paint(QPainter &painter, const QRect &rect) const
{
    if (m_hidden || m_names.isEmpty())
        return;
    painter.save();
    painter.setFont(listfonts::system(11));
    painter.setPen(QColor(0, 0, 0, 160));
    int y = rect.top();
    for (const QString &name : m_names) {
        // A line that would pass the bottom is left out whole: at top 0 and height 30, bottom() is
        // 29, so lines at 0 and 14 are drawn and 28 ends the loop.
        if (y + 14 > rect.bottom())
            break;
        // Plain text: a file name is never read as markup.
        painter.drawText(QRect(rect.left(), y, rect.width(), 14),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
        y += 14;
    }
    painter.restore();
}

} // namespace tarnwick
