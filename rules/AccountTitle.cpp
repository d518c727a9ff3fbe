/*
 * Proposes a title for a new account by cutting the first label out of the address's domain and
 * putting it in title form; when that title is taken, the local part goes through the same
 * formatting instead.
 */
#include "rules/AccountTitle.h"

namespace tarnwick {
namespace {

bool isWordSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

} // namespace

std::optional<QString> AccountTitle::forAddress(const QString &address,
                                                const TitleInUse &titleInUse)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0 || at + 1 >= address.size())
        return std::nullopt;
    const QString domain = address.mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString title = reformat(domain.left(dot));
    // An empty titleInUse skips the check. The local part is returned without a second check, so a
    // caller that needs unique titles must compare again.
    if (titleInUse && titleInUse(title))
        return reformat(address.left(at));
    return title;
}

QString AccountTitle::reformat(const QString &text)
{
    QString title = text;
    // Hyphens go first, since isWordSeparator does not count them: "my-shop" becomes "my shop",
    // then "My Shop".
    title.replace(QLatin1Char('-'), QLatin1Char(' '));
    bool wordStart = true;
    for (QChar &c : title) {
        if (isWordSeparator(c)) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    if (title.size() <= 3)
        title = title.toUpper();
    if (title == QLatin1String("Icloud"))
        return QStringLiteral("iCloud");
    return title;
}

} // namespace tarnwick
