#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

namespace tarnwick {

class Message;
class ReaderEngine;

// The row of round avatars in each message header: the sender, as many recipients as the
// page's width leaves room for, a "+n" circle for the rest and the info circle. A picture is
// the address book's, else the avatar service's; either becomes a file in "avatars" named by
// the SHA-256 of the address (never the address), so the page itself never contacts the
// service. The service is asked only for a page build that loads remote content, and never
// while anyone waits: the first build shows initials and a picture that arrives later is
// reported through pictureArrived() for the page to take as data. Outcomes (picture or no
// picture) are kept for the life of the object; initials shown while remote content was
// blocked are not. Main thread.
class AvatarRow final : public QObject {
    Q_OBJECT
public:
    AvatarRow(QString applicationFilesDirectory, QObject *parent = nullptr);

    void setEngine(ReaderEngine *engine) { m_engine = engine; }

    // The row for the message at a page `width` points wide.
    QString generateGravatarHtml(const Message &message, int width, bool loadsRemote);
    // One avatar; `name` may be empty.
    QString avatarHtmlForContact(const QString &name, const QString &address, bool isSender,
                                 bool loadsRemote);
    // Stores picture bytes as a JPEG file and answers its URL, also when they do not decode.
    QUrl saveImageToFile(const QByteArray &data, const QString &address) const;
    QUrl fileUrlFor(const QString &address) const;

    // How many recipient avatars fit in a page `width` points wide (may be 0 or less).
    static int recipientLimit(int width) { return (width - 300) / 50; }

Q_SIGNALS:
    // A picture for the (lower-cased) address arrived after its page was built.
    void pictureArrived(const QString &address, const QUrl &file);

private:
    QString pictureForm(const QString &shown, const QString &name, bool isSender,
                        const QUrl &file) const;
    QString initialsForm(const QString &shown, const QString &name, bool isSender) const;
    void startFetch(const QString &shown);

    QString m_folder;
    ReaderEngine *m_engine = nullptr;
    // Lower-cased address -> its picture file, or an empty URL for "no picture".
    QHash<QString, QUrl> m_outcomes;
    QSet<QString> m_pending;
};

} // namespace tarnwick
