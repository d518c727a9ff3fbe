#pragma once

#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapNumberGuard.h"
#include "maillib/net/ImapTypes.h"
#include "maillib/net/ListedNames.h"
#include "maillib/net/ServerSettings.h"
#include "maillib/net/StreamSwap.h"
#include "platform/Error.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct mailimap;
struct mailimap_set;
struct mailimap_fetch_type;
struct mailimap_msg_att;
struct clist_s;

namespace tarnwick::maillib {

class ProtocolLog;

// One IMAP connection on libetpan. Owned by one worker thread: every method except
// interrupt() and wakeIdle() must run there (asserted). Blocking calls with the settings'
// time-out. Fails with the codes of ErrorPolicy.h; after a stream or parse error the
// connection is closed at once ("poisoned") and isOpen() answers false, so it is never
// reused in an unknown state.
class ImapConnection {
public:
    ImapConnection(ServerSettings settings, std::shared_ptr<ProtocolLog> log);
    ~ImapConnection();
    ImapConnection(const ImapConnection &) = delete;
    ImapConnection &operator=(const ImapConnection &) = delete;

    bool isOpen() const { return m_imap != nullptr; }
    // Connects, secures (TLS or STARTTLS), verifies the certificate, then logs in.
    Status open();
    // LOGOUT when the connection is healthy, then closes it.
    void close();
    std::chrono::steady_clock::time_point lastUsed() const { return m_lastUsed; }
    // The pass (OperationOptions::pass, 0 for none) of the commands that follow.
    void beginOperation(std::uint64_t pass) { m_pass = pass; }

    // From any thread: fails the blocking read or write in progress (the connection is then
    // poisoned), for shutting a session down without waiting for time-outs.
    void interrupt();
    // From any thread: ends a running idle() soon.
    void wakeIdle();

    Result<Capabilities> capability();
    Result<Namespace> personalNamespace();
    Result<std::vector<ImapFolder>> listFolders();
    Result<FolderStatus> status(const QString &folder);
    Status createFolder(const QString &folder);
    Status deleteFolder(const QString &folder);
    Result<FetchResult> fetch(const QString &folder, const IndexSet &indexes, bool byUid, int kind);
    // The whole message (BODY.PEEK[]); a message larger than `largest` bytes (0: no limit)
    // fails with Fetch and its bytes are never held.
    Result<MessageContent> fetchMessage(const QString &folder, std::uint32_t uid,
                                        std::uint64_t largest);
    // Whole messages of a UID set in one UID FETCH. Each literal is collected as it arrives;
    // one larger than `largest` (0: no limit) is read to its end and dropped, so that it never
    // sits whole in memory, and comes back marked too large.
    Result<ContentBatch> fetchContents(const QString &folder, const IndexSet &uids,
                                       std::uint64_t largest);
    // A stand-in for a message too large to fetch whole: its header with the text/plain and
    // text/html parts (not attachments, found through BODYSTRUCTURE) that fit within
    // `largest` together, as one multipart message. Fails when the message is gone.
    Result<MessageContent> fetchTextParts(const QString &folder, std::uint32_t uid,
                                          std::uint64_t largest);
    Result<CopyResult> copy(const QString &folder, const IndexSet &uids,
                            const QString &destination);
    Result<CopyResult> move(const QString &folder, const IndexSet &uids,
                            const QString &destination);
    Status store(const QString &folder, const IndexSet &uids, StoreKind kind, quint32 flags);
    // UID EXPUNGE of `uids` when given (needs UIDPLUS), otherwise EXPUNGE of the folder.
    Status expunge(const QString &folder, const IndexSet *uids);
    Result<SearchResult> search(const QString &folder, const SearchQuery &query);
    Result<AppendResult> append(const QString &folder, const QByteArray &message, quint32 flags);
    // IDLE (RFC 2177) until the folder changes, `cancelled` comes true (wakeIdle() makes it
    // seen at once), or `longest` passes. A lastKnownUid above 0 ends at once when the
    // folder already holds newer messages.
    Result<IdleEnd> idle(const QString &folder, std::uint32_t lastKnownUid,
                         std::chrono::milliseconds longest, const std::atomic<bool> &cancelled);
    Status noop();
    // Frees the response of the last fetch(). Freeing thousands of parsed messages takes
    // about as long as turning them into values, so the session posts the result first and
    // calls this afterwards; the next fetch() and close() call it too.
    void releaseSpentResponse();

private:
    Status connectStream();
    Status startTls();
    Status login();
    Status refreshCapabilities();
    Status select(const QString &folder, bool force = false);
    // One UID FETCH of `uid` whose BODY sections are collected as they arrive (at most
    // `largest` bytes kept); `visit` sees each message's other attributes.
    Status fetchOne(std::uint32_t uid, mailimap_fetch_type *type, std::uint64_t largest,
                    FetchedContent &collected,
                    const std::function<void(const mailimap_msg_att *)> &visit);
    // Reads again, in the charset their text parts declare, the header texts of fetched
    // messages that came as raw 8-bit bytes in no charset the bytes show.
    void readUndeclaredTexts(clist_s *responses, std::vector<FetchedMessage> &messages);
    bool hasCapability(const char *name) const;
    // Maps a failed libetpan result and poisons the connection when the result calls for it.
    Error fail(ImapCommand command, int result);
    // The error for an answer that held numbers IMAP does not allow; `what` as sent.
    static Error unusable(const QString &what);
    // Whether the FETCH response at `index` of `count` must be left out. When libetpan's count
    // differs from the guard's, responses cannot be matched and any finding refuses them all.
    bool refusedFetch(int index, int count) const;
    void release(bool logout);
    // Around a libetpan call that frees or replaces the stream (see StreamSwap).
    void beginStreamSwap();
    void endStreamSwap();
    void assertOwnerThread() const;
    static Status checkArgument(const QString &text, ImapCommand command);
    // UID COPY and UID MOVE: the same request and answer (COPYUID), one libetpan call apart.
    using TransferCall = int (*)(mailimap *, mailimap_set *, const char *, std::uint32_t *,
                                 mailimap_set **, mailimap_set **);
    Result<CopyResult> transfer(const QString &folder, const IndexSet &uids,
                                const QString &destination, ImapCommand command, TransferCall call);
    static void logCallback(mailimap *imap, int type, const char *data, std::size_t size,
                            void *context);
    // A read of the stream failed (see logCallback).
    void readFailed();

    const ServerSettings m_settings;
    std::shared_ptr<ProtocolLog> m_log;
    mailimap *m_imap = nullptr; // written only by the owner thread, under m_streamMutex
    std::mutex m_streamMutex;
    StreamSwap m_swap; // under m_streamMutex
    int m_wakeFd = -1; // eventfd for wakeIdle()
    bool m_encrypted = false;
    QString m_selected;
    QString m_lastBye; // text of the last untagged BYE, for the error it explains
    // Since the last open: a read failed, and whether nothing had arrived then (a time-out).
    bool m_readFailed = false;
    bool m_readTimedOut = false;
    std::uint32_t m_uidValidity = 0;
    std::uint64_t m_pass = 0;
    // The pass that last brought the open folder up to date (SELECT or NOOP), and when.
    std::uint64_t m_checkedPass = 0;
    std::chrono::steady_clock::time_point m_checkedAt;
    std::vector<QString> m_capabilities;
    std::chrono::steady_clock::time_point m_lastUsed;
    std::thread::id m_owner;
    clist_s *m_spentResponse = nullptr; // FETCH responses already turned into values
    ImapNumberGuard m_numbers;          // what libetpan read, checked for wrapped numbers
    ListedNames m_listedNames;          // LIST's folder names as the server's bytes
};

} // namespace tarnwick::maillib
