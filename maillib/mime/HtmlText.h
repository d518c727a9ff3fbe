#pragma once

#include <QString>
#include <QStringView>

namespace tarnwick::maillib {

// Text that must never act as markup: &, <, >, " and ' become character references.
QString escapeHtml(const QString &text);

// Plain mail text as HTML: escaped, each line break (CR LF, CR or LF) a "<br>".
QString plainTextToHtml(const QString &text);
// The same, appended to `out` in one pass.
void appendPlainTextAsHtml(QString &out, QStringView text);

// A readable plain rendering of mail HTML: tags dropped, script/style/head content dropped,
// block ends as line breaks, entities decoded, white space collapsed as a browser would.
// Tolerates any malformed input.
QString htmlToPlainText(const QString &html);

} // namespace tarnwick::maillib
