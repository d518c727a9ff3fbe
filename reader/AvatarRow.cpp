/*
 * Writes the HTML for the avatars in a message header, using a picture file where one is known and
 * initials otherwise. Each address is looked up in the kept outcomes first, then in the engine's
 * address book, and is fetched only when remote content may load. A fetch ends in a callback that
 * records the outcome and signals a new picture, while the row already built keeps its initials.
 * The outcomes and the set of pending fetches are both keyed by the lower-cased address.
 */
#include "reader/AvatarRow.h"

#include "reader/PageText.h"
#include "reader/ReaderEngine.h"
#include "rules/EmailUtilities.h"
#include "store/Contact.h"
#include "store/Message.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QPointer>

namespace tarnwick {

AvatarRow::AvatarRow(QString applicationFilesDirectory, QObject *parent)
    : QObject(parent)
    , m_folder(QDir(applicationFilesDirectory).filePath(QStringLiteral("avatars")))
{
}

QUrl AvatarRow::fileUrlFor(const QString &address) const
{
    const QByteArray hash =
        QCryptographicHash::hash(address.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QUrl::fromLocalFile(QDir(m_folder).filePath(QString::fromLatin1(hash) + ".jpeg"));
}

QUrl AvatarRow::saveImageToFile(const QByteArray &data, const QString &address) const
{
    // QImage::save() creates no folders, so the folder has to exist first.
    QDir().mkpath(m_folder);
    const QUrl url = fileUrlFor(address);
    QImage image;
    if (image.loadFromData(data))
        image.save(url.toLocalFile(), "JPEG", 100);
    return url;
}

QString AvatarRow::pictureForm(const QString &shown, const QString &name, bool isSender,
                               const QUrl &file) const
{
    // Name and address come from mail and land inside attributes, where an unescaped quote would
    // end the attribute and let the rest in as markup.
    const QString e = PageText::escapeHtml(shown);
    const QString n = PageText::escapeHtml(name);
    return QStringLiteral("<span data-more-address=\"") + e +
           QStringLiteral("\" data-more-name=\"") + n + QStringLiteral("\"><img class=\"") +
           (isSender ? QLatin1String("senderGravatarCircle") : QLatin1String("gravatarCircle")) +
           QStringLiteral("\" src=\"") + PageText::escapeHtml(file.toString(QUrl::FullyEncoded)) +
           QStringLiteral("\" title=\"") + n + QStringLiteral(" - ") + e +
           QStringLiteral("\"/></span>");
}

QString AvatarRow::initialsForm(const QString &shown, const QString &name, bool isSender) const
{
    return QStringLiteral("<span class=\"mutedLink\" data-more-address=\"") +
           PageText::escapeHtml(shown) + QStringLiteral("\" data-more-name=\"") +
           PageText::escapeHtml(name) + QStringLiteral("\"><p class=\"") +
           (isSender ? QLatin1String("senderInitialsCircle") : QLatin1String("initialsCircle")) +
           QStringLiteral("\">") +
           PageText::escapeHtml(EmailUtilities::generateInitialsString(name, shown)) +
           QStringLiteral("</p></span>");
}

QString AvatarRow::avatarHtmlForContact(const QString &name, const QString &address, bool isSender,
                                        bool loadsRemote)
{
    const QString shown = address.toLower();
    // A known outcome is used even when remote content is blocked, since the picture is a local
    // file by then. An empty URL means that a fetch found nothing, so initials are shown without
    // asking again.
    const auto known = m_outcomes.constFind(shown);
    if (known != m_outcomes.constEnd()) {
        return known->isEmpty() ? initialsForm(shown, name, isSender)
                                : pictureForm(shown, name, isSender, *known);
    }
    // Without an engine or an address there is nobody to ask, and the initials are not recorded as
    // an outcome. The address book is asked whatever loadsRemote says; that flag holds back only
    // the fetch.
    if (m_engine && !shown.isEmpty()) {
        if (const std::optional<QByteArray> picture = m_engine->addressBookPicture(shown)) {
            const QUrl file = saveImageToFile(*picture, shown);
            m_outcomes.insert(shown, file);
            return pictureForm(shown, name, isSender, file);
        }
        if (loadsRemote)
            startFetch(shown);
    }
    return initialsForm(shown, name, isSender);
}

void AvatarRow::startFetch(const QString &shown)
{
    // The same sender often heads several messages of one page; without this test each of them
    // would start its own fetch.
    if (m_pending.contains(shown))
        return;
    m_pending.insert(shown);
    // The answer can come after this object is gone, so the callback holds a guarded pointer and
    // not a bare "this".
    QPointer<AvatarRow> self(this);
    m_engine->fetchPicture(shown, [self, shown](std::optional<QImage> picture) {
        if (!self)
            return;
        // Cleared before the result is looked at, so no way out of the callback leaves the address
        // pending, which would block later fetches for it.
        self->m_pending.remove(shown);
        if (!picture || picture->isNull()) {
            self->m_outcomes.insert(shown, QUrl());
            return;
        }
        QDir().mkpath(self->m_folder);
        const QUrl file = self->fileUrlFor(shown);
        // A failed save records no outcome, so a later build that loads remote content can ask
        // again.
        if (!picture->save(file.toLocalFile(), "JPEG", 100))
            return;
        self->m_outcomes.insert(shown, file);
        Q_EMIT self->pictureArrived(shown, file);
    });
}

QString AvatarRow::generateGravatarHtml(const Message &message, int width, bool loadsRemote)
{
    QString row =
        avatarHtmlForContact(message.fromName(), message.fromAddress(), true, loadsRemote);
    const QList<Contact *> recipients = message.recipientsListWithoutSender();
    // At width 520 the limit is (520 - 300) / 50 = 4, so six recipients give four avatars and then
    // "+2". At 300 or less the limit is 0 or below, and the first pass already writes "+6".
    const int limit = recipientLimit(width);
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        if (i >= limit) {
            row += QStringLiteral("<p class=\"initialsCircle openInfoCircle\">+") +
                   QString::number(recipients.size() - i) + QStringLiteral("</p>");
            break;
        }
        const Contact *contact = recipients.at(i);
        row += avatarHtmlForContact(contact->name(), contact->email(), false, loadsRemote);
    }
    row += QStringLiteral("<p class=\"initialsCircle openInfoCircle\"><i>i</i></p>");
    return row;
}

} // namespace tarnwick
