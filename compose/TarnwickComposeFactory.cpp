/*
 * Passes compose requests and "mailto" links on to the hub with their arguments unchanged, and
 * drops them silently while no hub is set.
 */
#include "compose/TarnwickComposeFactory.h"

#include "app/AppDelegate.h"

namespace tarnwick {

void TarnwickComposeFactory::openCompose(const QString &to, const QString &cc, const QString &bcc,
                                         const QString &subject, const QString &body,
                                         const QStringList &attachments, Message *referenced,
                                         int replyType)
{
    // The hub is not owned here, so it must outlive its use or be set back to null.
    if (m_hub)
        m_hub->openComposeTo(to, cc, bcc, subject, body, attachments, referenced, replyType);
}

void TarnwickComposeFactory::openMailtoLink(const QString &link)
{
    if (m_hub)
        m_hub->openComposeWithParatersInUrl(link);
}

} // namespace tarnwick
