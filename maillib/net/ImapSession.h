#pragma once

#include "maillib/net/ImapTypes.h"
#include "maillib/net/MailOperation.h"
#include "maillib/net/ServerSettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace tarnwick::maillib {

class ImapConnection;

// An IMAP account's connections: up to `maxConnections` of them, each on a worker thread of
// its own, opened on demand and kept for the next operation. Operations queue in order
// (urgent ones first) and run on whichever connection is free; each completes exactly once
// on the main thread, or on the queue its options name (see MailOperation). Create and destroy on the main thread; the other
// methods are safe from any thread. Folder names are in server form (modified UTF-7 already
// applied). A connection that fails mid-command is closed and the next operation opens a
// new one. Destruction cancels what is queued and running.
class ImapSession final {
public:
    explicit ImapSession(ServerSettings settings, int maxConnections = 2);
    ~ImapSession();
    ImapSession(const ImapSession &) = delete;
    ImapSession &operator=(const ImapSession &) = delete;

    const ServerSettings &settings() const;
    int maxConnections() const;
    // A pass id not handed out before, for OperationOptions::pass.
    static std::uint64_t newPass();

    // Connects and logs in (or finds a connection that is), nothing more.
    MailOperationRef checkAccount(OperationOptions options, StatusCompletion done);
    MailOperationRef capability(OperationOptions options, Completion<Capabilities> done);
    MailOperationRef personalNamespace(OperationOptions options, Completion<Namespace> done);
    MailOperationRef fetchAllFolders(OperationOptions options,
                                     Completion<std::vector<ImapFolder>> done);
    // A missing folder fails with NonExistentFolder (11).
    MailOperationRef folderStatus(const QString &folder, OperationOptions options,
                                  Completion<FolderStatus> done);
    MailOperationRef createFolder(const QString &folder, OperationOptions options,
                                  StatusCompletion done);
    MailOperationRef deleteFolder(const QString &folder, OperationOptions options,
                                  StatusCompletion done);
    // `kind` is a FetchKind bit set; a UID set may run to the end ("501:*").
    MailOperationRef fetchMessagesByUid(const QString &folder, int kind, const IndexSet &uids,
                                        OperationOptions options, Completion<FetchResult> done);
    MailOperationRef fetchMessagesByNumber(const QString &folder, int kind, const IndexSet &numbers,
                                           OperationOptions options, Completion<FetchResult> done);
    // The whole raw message (BODY.PEEK[]: the \Seen flag is not set). A message larger than
    // the largest literal fails with Fetch.
    MailOperationRef fetchMessage(const QString &folder, std::uint32_t uid,
                                  OperationOptions options, Completion<MessageContent> done);
    // Whole raw messages of a UID set in one command; messages larger than the largest
    // literal come back marked too large, without data.
    MailOperationRef fetchContents(const QString &folder, const IndexSet &uids,
                                   OperationOptions options, Completion<ContentBatch> done);
    // For a message too large to fetch whole: its header and the text parts that fit within
    // the largest literal, as one multipart message (ImapConnection::fetchTextParts).
    MailOperationRef fetchTextParts(const QString &folder, std::uint32_t uid,
                                    OperationOptions options, Completion<MessageContent> done);
    // The largest message literal held in memory, in bytes (0: no limit); 50 MB unless set.
    void setLargestLiteral(std::uint64_t bytes);
    std::uint64_t largestLiteral() const;
    MailOperationRef copyMessages(const QString &folder, const IndexSet &uids,
                                  const QString &destination, OperationOptions options,
                                  Completion<CopyResult> done);
    // UID MOVE (RFC 6851); fails on servers without MOVE.
    MailOperationRef moveMessages(const QString &folder, const IndexSet &uids,
                                  const QString &destination, OperationOptions options,
                                  Completion<CopyResult> done);
    // Silent STORE of MessageFlag bits.
    MailOperationRef storeFlags(const QString &folder, const IndexSet &uids, StoreKind kind,
                                quint32 flags, OperationOptions options, StatusCompletion done);
    MailOperationRef expunge(const QString &folder, OperationOptions options,
                             StatusCompletion done);
    // UID EXPUNGE (RFC 4315): removes only these of the \Deleted messages.
    MailOperationRef expungeUids(const QString &folder, const IndexSet &uids,
                                 OperationOptions options, StatusCompletion done);
    MailOperationRef search(const QString &folder, const SearchQuery &query,
                            OperationOptions options, Completion<SearchResult> done);
    // The UID in the result is 0 when the server does not report APPENDUID.
    MailOperationRef appendMessage(const QString &folder, const QByteArray &message, quint32 flags,
                                   OperationOptions options, Completion<AppendResult> done);
    // Waits on the folder (IDLE) until the server reports any change, the connection ends
    // (an error) or cancel(); it also ends at once when messages above `lastKnownUid` (when
    // not 0) are already there, and after the longest IDLE time with IdleEnd::Refresh.
    MailOperationRef idle(const QString &folder, std::uint32_t lastKnownUid,
                          OperationOptions options, Completion<IdleEnd> done);
    // RFC 2177 asks clients to end IDLE within 29 minutes; 25 unless set.
    void setLongestIdle(std::chrono::milliseconds longest);
    // Closes every connection once its current operation ends; a running IDLE ends with a
    // Connection error. Later operations connect again.
    MailOperationRef disconnect(OperationOptions options, StatusCompletion done);

    // The redacted protocol transcript of every connection, for debugging.
    QString protocolLog() const;

    class Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace tarnwick::maillib
