#pragma once

#include <QString>
#include <QUrl>

namespace tarnwick {

class Message;

// The per-message files a conversation page shows in its frames: one document per message
// (and one for its quoted part), in the application files folder, named "uid-" with the
// account, folder and UID, so the same message always gets the same name and two accounts'
// messages never share one. Each file is a base element that opens links in a new target,
// the content policy that keeps scripts, plug-ins and forms out (and remote content unless
// the page build loads it), then the document; UTF-16 with a byte-order mark, written
// atomically. Main thread (records are read on their context's queue).
class MessageFiles final {
public:
    explicit MessageFiles(QString applicationFilesDirectory);

    QString folder() const { return m_folder; }

    // "uid-<account key>-<folder part>-<uid><suffix>.html".
    QString fileNameForMessage(const Message &message, const QString &suffix = {}) const;
    // The folder part alone: separators and dots as "-", blanks dropped, every other
    // character that is no letter or digit as "-".
    static QString folderPart(const QString &folderPath);
    QUrl urlForFileName(const QString &name) const;
    // Writes the document; a failure is ignored and the URL is answered all the same.
    QUrl saveToFile(const QString &html, const QString &name, bool remoteContent) const;
    // Removes every "uid-" entry of the folder (not its sub-folders); failures are ignored.
    void deletePreviousFiles() const;

    // What each file starts with: the base element, then the content policy.
    static QString fileHead(bool remoteContent);

private:
    QString m_folder;
};

} // namespace tarnwick
