#pragma once

#include "maillib/mime/Attachment.h"

#include <QHash>
#include <QList>
#include <QString>

#include <gmime/gmime.h>

namespace tarnwick::maillib {

// Walks a parsed MIME tree once per rendering. Owned by one MessageParser during its
// construction; borrows the GMime objects, which must outlive it.
class PartRenderer {
public:
    enum class Mode { Html, Text };

    // `textCharset` reads raw 8-bit Content-IDs, which senders write in their text's charset.
    explicit PartRenderer(QByteArray textCharset = {})
        : m_textCharset(std::move(textCharset))
    {
    }

    // Renders the tree below `root` (a message's top-level part). In Html mode the leaves that
    // are not shown as text are collected in attachments(), in message order.
    QString render(GMimeObject *root, Mode mode);

    const QList<Attachment> &attachments() const { return m_attachments; }

    // The lower-case "type/subtype" of a part; text/plain for a Content-Type that has no
    // subtype (RFC 2045 5.2).
    static QString mimeTypeOf(GMimeObject *object);

    // Whether `object` is a single part shown as plain text: its HTML rendering holds nothing
    // but that text escaped, and it has no files.
    static bool isPlainTextLeaf(GMimeObject *object);

    // The charset the first text leaf below `root` declares (ASCII and UTF-8, which say
    // nothing of other 8-bit text, not counted), in MIME order; empty when none does.
    static QByteArray textCharset(GMimeObject *root);

private:
    enum class LeafKind { PlainText, Html, File };

    void renderObject(GMimeObject *object, const QString &partId, int depth);
    void renderMultipart(GMimeMultipart *multipart, const QString &partId, int depth);
    void renderAlternative(GMimeMultipart *multipart, const QString &partId, int depth);
    void renderRelated(GMimeMultipart *multipart, const QString &partId, int depth);
    void renderLeaf(GMimePart *part, const QString &partId);
    void appendText(QString text, LeafKind kind);
    void collectFile(GMimePart *part, const QString &partId);
    int alternativeScore(GMimeObject *object) const;
    const QString &leafText(GMimePart *part, LeafKind kind);

    static LeafKind classify(GMimePart *part);
    static QString childId(const QString &parentId, int index);

    const QByteArray m_textCharset;
    Mode m_mode = Mode::Html;
    QString m_out;
    QList<Attachment> m_attachments;
    // Text of each leaf, decoded once for both renderings.
    QHash<GMimePart *, QString> m_textCache;
};

} // namespace tarnwick::maillib
