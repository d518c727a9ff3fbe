#pragma once

#include <QString>
#include <QStringView>

namespace tarnwick {

// Finds links in mail text as a reader would recognise them: with a scheme ("https://..."),
// "mailto:" and "www." links, and bare host names followed by a path ("example.com/x"). A link
// runs up to white space, a bracket, '<', '>' or '"'. One pass over the text, each character
// looked at a bounded number of times whatever the text holds. Pure text work, any thread.
class LinkScanner final {
public:
    struct Link {
        qsizetype start = -1;
        qsizetype end = -1;
    };

    // The first link starting at `from` or later; start -1 when there is none.
    static Link next(QStringView text, qsizetype from);

    // The text with its links cut out: "(link)" leaves "()" behind. The text itself, not a
    // copy, when it has none.
    static QString withoutLinks(const QString &text);

    LinkScanner() = delete;
};

} // namespace tarnwick
