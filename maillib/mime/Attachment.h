#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace tarnwick::maillib {

// A leaf part of a message that is not shown as text: an ordinary attachment or an inline
// part (an image the HTML refers to by Content-ID). Names are reported as the sender gave
// them, path separators included: whoever writes a file from one must sanitise the name.
struct Attachment {
    QString fileName;
    QString mimeType;  // lower-case "type/subtype"
    QString contentId; // without angle brackets; empty when the part has none
    QString partId;    // "1.2"-style path of the part; stable across parses of the same bytes
    QByteArray data;   // transfer encoding removed
    bool isInline = false;

    // Reads a whole file; the MIME type is guessed from the name and content. An unreadable
    // file is an error (domain "maillib.mime"), never an empty attachment.
    static Result<Attachment> fromFile(const QString &path);

    bool operator==(const Attachment &) const = default;
};

} // namespace tarnwick::maillib
