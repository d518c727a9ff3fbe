/*
 * Classifies a message by testing its sender against address fragments and its body against stock
 * phrases. isUpdate and isNewsletter first look for their own mark, so an earlier match answers
 * without another search, and both write that mark on a new match. isAnyKindOfJunk combines them
 * with structural tests and stops at the first that holds, so its order decides which mark, if
 * any, is written.
 */
#include "MailKindHeuristics.h"

#include <QLatin1String>

namespace tarnwick {

namespace {

const QString kUpdateMark = QStringLiteral("UPDATE");
const QString kNewsletterMark = QStringLiteral("NEWSLETTER");

// Compared with a lowercased address, so these entries must be lower case.
const QLatin1String kUpdateSenderPrefixes[] = {
    QLatin1String("donotreply"), QLatin1String("support@"), QLatin1String("noreply"),
    QLatin1String("no-reply"),   QLatin1String("renewal"),  QLatin1String("notification"),
};
const QLatin1String kUpdateSenderFragment("alert@");

const QLatin1String kNewsletterPhrases[] = {
    QLatin1String("unsubscribe"),           QLatin1String("opt-out"),
    QLatin1String("notification settings"), QLatin1String("turn off notifications"),
    QLatin1String("promotional email"),     QLatin1String("your subscription settings"),
    QLatin1String("Don't want to receive"), QLatin1String("alert preferences"),
    QLatin1String("do not reply"),          QLatin1String("Email Preferences"),
    QLatin1String("prefer not to receive"), QLatin1String("signed up to receive"),
    QLatin1String("may cancel your"),
};

} // namespace

bool MailKindHeuristics::isUpdate(MailKindMessage &message)
{
    if (message.specialHeader() == kUpdateMark)
        return true;
    const QString sender = message.fromAddress().toLower();
    if (sender.isEmpty())
        return false;
    bool update = sender.contains(kUpdateSenderFragment);
    for (const QLatin1String &prefix : kUpdateSenderPrefixes)
        update = update || sender.startsWith(prefix);
    if (update)
        message.setSpecialHeader(kUpdateMark);
    return update;
}

bool MailKindHeuristics::isNewsletter(MailKindMessage &message)
{
    if (message.specialHeader() == kNewsletterMark)
        return true;
    const QString html = message.htmlBodyText();
    const QString plain = message.plainBodyText();
    // The longer body is searched, HTML on a tie; when HTML is empty the plain body is used, which
    // may be empty too.
    const QString &text = !html.isEmpty() && html.size() >= plain.size() ? html : plain;
    if (text.isEmpty())
        return false;
    for (const QLatin1String &phrase : kNewsletterPhrases) {
        if (text.contains(phrase, Qt::CaseInsensitive)) {
            message.setSpecialHeader(kNewsletterMark);
            return true;
        }
    }
    return false;
}

bool MailKindHeuristics::isAnyKindOfJunk(MailKindMessage &message)
{
    // HTML without a plain part counts as junk at once and leaves no mark.
    if (!message.htmlBodyText().isEmpty() && message.plainBodyText().isEmpty())
        return true;
    if (!message.hasRecipients())
        return true;
    // Runs before the body test so that a message with no body can still be marked by its sender.
    if (isUpdate(message))
        return true;
    if (!message.hasBody())
        return true;
    if (message.specialHeader() == kNewsletterMark)
        return true;
    return isNewsletter(message);
}

} // namespace tarnwick
