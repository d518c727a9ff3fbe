#pragma once

#include <QStringList>

class QPainter;
class QRect;

namespace tarnwick {

class Attachment;

// Stands in for the attachment tile strip until the reader's tiles exist: it lists the file
// names of the attachments it is given. Main thread.
class FileNameStrip final {
public:
    void setFiles(const QList<Attachment *> &attachments);
    QStringList names() const { return m_names; }
    // Whether the strip shows exactly these attachments (by file path, in order).
    bool filesMatchFiles(const QList<Attachment *> &attachments) const;
    void clear();
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    void paint(QPainter &painter, const QRect &rect) const;

private:
    QStringList m_names;
    QStringList m_paths;
    bool m_hidden = true;
};

} // namespace tarnwick
