#pragma once

#include <QSet>
#include <QString>

namespace tarnwick::maillib {

// "cid:" URLs (RFC 2392) in mail HTML, matched as whole references: the scheme (any case) not
// preceded by a scheme character, then the content id up to white space, a quote, "<", ">",
// "(", ")", "#", "?", ",", ";", "\" or the end. So the content id "a" is found in "cid:a",
// "cid:a#x" and 'src=cid:a>', never in "cid:ab" or "acid:a"; an id holding one of those
// characters is only ever referenced percent-encoded, which is not decoded here. Each call is
// linear in the HTML's length.
bool containsCidReference(const QString &html, const QString &contentId);

// Every whole reference to `contentId` replaced by `url`.
QString replaceCidReferences(const QString &html, const QString &contentId, const QString &url);

// The content ids the HTML refers to, for many look-ups in one pass.
QSet<QString> referencedContentIds(const QString &html);

} // namespace tarnwick::maillib
