#pragma once

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Text pieces of the conversation page that carry values from mail: escaping for HTML text
// and attributes, JSON literals for the scripts native code runs, the relative date line and
// the recipient texts of a header. Pure and linear in the input; any thread.
class PageText final {
public:
    // `&`, `<`, `>`, `"` and `'` as character references: safe in text and in either kind of
    // quoted attribute.
    static QString escapeHtml(const QString &text);
    // Like escapeHtml, and every character outside ASCII as a numeric reference as well.
    static QString escapeHtmlAscii(const QString &text);
    // A JSON string literal of the text, safe to splice into a script in a page: `<`, `>`,
    // `&` and the line separators are written as \u escapes.
    static QString jsonLiteral(const QString &text);

    // The date line: a "dateText" span whose title is the full date and whose text says how
    // long ago it was, measured against `now`.
    static QString dateString(const QDateTime &date, const QDateTime &now);
    static QString relativeDate(qint64 secondsAgo, const QString &fullText);
    // "MMMM d, h:mm a" in the user's locale.
    static QString fullDate(const QDateTime &date);

    // A To or Cc header text as a header shows it: angle brackets as parentheses, no commas or
    // blanks at either end, ", " between entries.
    static QString recipientText(const QString &headerText);
    // The subject, or "No subject" when there is none.
    static QString subjectOrDefault(const QString &subject);

    PageText() = delete;
};

} // namespace tarnwick
