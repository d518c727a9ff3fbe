#pragma once

#include "widgets/OnePageSchemeHandler.h"

namespace tarnwick {

// Serves the draft preview to the reader's page under the "tw-draft:" scheme, so that a page
// larger than a data URL still loads and the page always starts with our content policy:
// no script runs, nothing loads from the network, no form is sent and no <base> moves
// relative links. One page at a time: a new page makes the old address fail. Main thread.
class DraftPageServer final : public OnePageSchemeHandler {
    Q_OBJECT
public:
    explicit DraftPageServer(QObject *parent = nullptr);

    static QByteArray scheme() { return QByteArrayLiteral("tw-draft"); }
    static bool isDraftUrl(const QUrl &url);
    // The policy put ahead of every draft page.
    static QString policy();
    // The page text as served: the policy ahead of everything but a leading doctype.
    static QString withPolicy(const QString &html);

    // Takes the page and answers its new address.
    QUrl setPage(const QString &html);
};

} // namespace tarnwick
