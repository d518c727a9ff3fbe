#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick {

// One picture of the editor sent as a related part that the HTML names by content id.
struct InlineAttachment {
    QString filePath;
    QString contentId;
    QString mimeType;
};

// The HTML of one send with its inline pictures made into parts.
struct ConvertedBody {
    QString html;
    // Only this send's pictures: a second send converts again and carries only its own set.
    QList<InlineAttachment> inlineAttachments;
};

// Turns the editor's data: pictures into files and "cid:" references at send time. Each
// compose window has its own working folder under "inlineattach"; its files are written 0600
// and clean-up removes only them. Content ids are unique within a message. Main thread.
class InlineImages final {
public:
    // `filesFolder`: the application files folder; the window's folder is made inside its
    // "inlineattach" folder on first use.
    explicit InlineImages(const QString &filesFolder);
    ~InlineImages();

    InlineImages(const InlineImages &) = delete;
    InlineImages &operator=(const InlineImages &) = delete;

    // The HTML with every `<img ... src="data:image...;base64,...">` tag replaced by
    // `<img src="cid:<id>"`; every other tag is left as it is. Linear in the HTML.
    ConvertedBody convertInlineAttachments(const QString &html);

    // Writes the picture as PNG under `name`.png in this window's folder, owner-only; the
    // path, or empty when the data is not a picture or cannot be written.
    QString saveImageToFile(const QByteArray &data, const QString &name);

    // Deletes the files this window wrote, and its folder once empty; others' files stay.
    void removeInlineAttachmentFiles();

    QString workingFolder() const { return m_folder; }

private:
    QString nextName();

    QString m_folder;
    QStringList m_written;
    QString m_lastStamp;
    int m_sameStamp = 0;
};

} // namespace tarnwick
