#pragma once

#include <QString>

namespace tarnwick {

// The link work on message documents before they are written to their files. One pass over
// the text, each character looked at a bounded number of times; pure, any thread.
class LinkFixer final {
public:
    // In every tag: an `href` or `src` value that starts with "//" gains "http:" in front, and
    // `a`, `area` and `form` tags get target="_blank" as their first attribute (the first of
    // two equal attributes is the one that counts). Text outside tags is left alone.
    static QString fixUpLinks(const QString &html);

    // Plain text as HTML: the text escaped, its links (as LinkScanner finds them; web and
    // mailto only) as anchors to the completed URL.
    static QString convertLinksInString(const QString &text);

    LinkFixer() = delete;
};

} // namespace tarnwick
