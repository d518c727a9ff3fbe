/*
 * Turns names and addresses into display text, and a contact list into the text of a compose
 * field. A name is split at its first comma to put the first name in front, and the address, or
 * its part before "@", stands in where no usable name is left. The two list methods build on these
 * single-name helpers, so a change to one of those also shows in the lists.
 */
#include "ContactText.h"

namespace tarnwick {

namespace {

// Spaces and tabs only: a line break inside a name is the sender's own.
QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isRealName(const QString &name)
{
    return name.size() > 1;
}

} // namespace

// Only the first comma splits: "Smith, Anna, Dr" becomes "Anna, Dr Smith", so the result can still
// hold a comma.
QString ContactText::nameFlippedCorrectly(const QString &name)
{
    if (name.isEmpty())
        return QString("");
    const qsizetype comma = name.indexOf(u',');
    if (comma < 0)
        return name;
    const QString last = name.left(comma);
    const QString first = name.mid(comma + 1);
    return trimmedOfBlanks(first) + u' ' + trimmedOfBlanks(last);
}

QString ContactText::nameOrEmail(const QString &name, const QString &email)
{
    return isRealName(name) ? nameFlippedCorrectly(name) : email;
}

QString ContactText::nameAndEmail(const QString &name, const QString &email)
{
    return isRealName(name) ? QStringLiteral("%1 (%2)").arg(name, email) : email;
}

QString ContactText::firstName(const QString &name)
{
    if (name.isEmpty())
        return QString("");
    QString taken = name;
    // The comma is tested before the space; otherwise "Smith, Anna" would give "Smith," and not
    // "Anna".
    if (const qsizetype comma = name.indexOf(u','); comma >= 0)
        taken = name.mid(comma + 1);
    else if (const qsizetype space = name.indexOf(u' '); space >= 0)
        taken = name.left(space);
    else if (const qsizetype at = name.indexOf(u'@'); at >= 0)
        taken = name.left(at);
    else
        return name;
    return trimmedOfBlanks(taken);
}

QString ContactText::emailHandle(const QString &email)
{
    if (email.isEmpty())
        return QString("");
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? email : trimmedOfBlanks(email.left(at));
}

QString ContactText::firstNameOrEmailHandle(const QString &name, const QString &email)
{
    const QString first = firstName(name);
    return first.isEmpty() ? emailHandle(email) : first;
}

QString ContactText::stringOfContacts(const Senders &senders, bool firstNameOnly)
{
    const auto textFor = [firstNameOnly](const QString &address, const QString &name) {
        return firstNameOnly ? firstNameOrEmailHandle(name, address) : nameOrEmail(name, address);
    };
    if (senders.isEmpty())
        return QString("");
    if (senders.size() == 1) {
        const auto &[address, name] = senders.first();
        // One space replaces an empty field, so that a lone sender with neither name nor address
        // yields " " and not an empty text. An empty name still falls back to the address, as
        // isRealName rejects one character and firstName cuts " " down to nothing.
        const QString space = QStringLiteral(" ");
        return textFor(address.isEmpty() ? space : address, name.isEmpty() ? space : name);
    }
    // With two senders the last entry brings its own "and ", giving "Anna " + "and Ben"; from
    // three on the comma stays before it.
    const QString separator = senders.size() == 2 ? QStringLiteral(" ") : QStringLiteral(", ");
    QString line;
    for (qsizetype i = 0; i < senders.size(); ++i) {
        const QString entry = textFor(senders.at(i).first, senders.at(i).second);
        line += i + 1 < senders.size() ? entry + separator : QStringLiteral("and ") + entry;
    }
    return line;
}

QString ContactText::composeStyleString(const QList<const ContactInterface *> &contacts)
{
    QString text;
    for (const ContactInterface *contact : contacts) {
        if (!contact || contact->email().isEmpty())
            continue;
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        const QString address = contact->email().toLower();
        if (contact->name().isEmpty()) {
            text += address;
        } else {
            QString flipped = nameFlippedCorrectly(contact->name());
            // Commas separate recipients in this text, so one left in a name would split it in
            // two.
            flipped.replace(u',', u' ');
            text += QStringLiteral("%1 <%2>").arg(flipped, address);
        }
    }
    return text;
}

} // namespace tarnwick
