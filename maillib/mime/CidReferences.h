#pragma once

#include <QSet>
#include <QString>

namespace tarnwick::maillib {

// "cid:" URLs (RFC 2392) in mail HTML, matched as whole references: the scheme (any case) not
// preceded by a scheme character, then the content id up to white space, a quote, "<", ">",
// "(", ")", "#", "?", ",", ";", "\" or the end, or an id in angle brackets as some senders
// copy it from the Content-ID. So the content id "a" is found in "cid:a", "cid:a#x",
// "cid:<a>" and 'src=cid:a>', never in "cid:ab" or "acid:a". A reference names its id as
// written and also percent-decoded (as RFC 2392 encodes it: "cid:a%40b" names "a@b"). Each
// call is linear in the HTML's length.
bool containsCidReference(const QString &html, const QString &contentId);

// Every whole reference to `contentId` replaced by `url`.
QString replaceCidReferences(const QString &html, const QString &contentId, const QString &url);

// The content ids the HTML refers to, as written and decoded, for many look-ups in one pass.
QSet<QString> referencedContentIds(const QString &html);

// The HTML with each reference whose percent-encoded bytes are not UTF-8 (a sender that wrote
// its text's charset into them) written again in UTF-8, those bytes read in `charset`, so
// that the functions above find it. Unchanged (shared) when there is none.
QString withUtf8CidReferences(const QString &html, const QByteArray &charset);

} // namespace tarnwick::maillib
