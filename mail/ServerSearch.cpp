/*
 * Runs one search on the mail server and passes the hits on to the service. The query is first
 * narrowed to a single criterion, and that is searched in one folder of the given session. The
 * UIDs found then go to the service, which fetches their headers over the same session and takes
 * over the completion.
 */
#include "mail/ServerSearch.h"

#include "maillib/net/ImapSession.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"

namespace tarnwick {

namespace {

// The first filled field wins, in the order subject, from, message ID, all: with subject "invoice"
// and from "ann" only the subject is searched.
std::optional<maillib::SearchQuery> criterion(const ServerSearchQuery &query)
{
    maillib::SearchQuery chosen;
    if (!query.subject.isEmpty()) {
        chosen.kind = maillib::SearchKind::Subject;
        chosen.text = query.subject;
    } else if (!query.from.isEmpty()) {
        chosen.kind = maillib::SearchKind::From;
        chosen.text = query.from;
    } else if (!query.messageId.isEmpty()) {
        chosen.kind = maillib::SearchKind::Header;
        chosen.headerName = QStringLiteral("Message-ID");
        chosen.text = query.messageId;
    } else if (!query.all.isEmpty()) {
        chosen.kind = maillib::SearchKind::Text;
        chosen.text = query.all;
    } else {
        return std::nullopt;
    }
    return chosen;
}

} // namespace

void ServerSearch::search(IMAPService &service, const ServerSearchQuery &query, Account *account,
                          const QString &folderPath, const IMAPService::Session &session,
                          IMAPService::StatusCompletion completion)
{
    const std::optional<maillib::SearchQuery> chosen = criterion(query);
    if (!chosen)
        return;
    if (!completion)
        completion = [](Status) {};
    // Without an account the path stays empty, so the search ends below just as it does without a
    // session.
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    if (!session || serverPath.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    // Turns null when the service is destroyed, so the answer can check it before calling back.
    const QPointer<IMAPService> guard(&service);
    session->search(
        serverPath, *chosen, options,
        [guard, session, folderPath, account, completion](Result<maillib::SearchResult> answer) {
            if (!answer.ok() || answer.value().uids.isEmpty() || !guard) {
                // An empty hit list and an error with code 0 both complete without an error.
                completion(answer.ok() || answer.error().code == 0 ? Status()
                                                                   : Status(answer.error()));
                return;
            }
            guard->getMessagesHeadersWithUIDs(answer.value().uids, session, folderPath, account,
                                              completion);
        });
}

} // namespace tarnwick
