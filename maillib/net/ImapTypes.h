#pragma once

#include "maillib/mime/MessageHeader.h"
#include "maillib/net/IndexSet.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarnwick::maillib {

// Folder attributes from LIST (RFC 3501 7.2.2), SPECIAL-USE (RFC 6154) and XLIST, as bits.
// The values are stored by callers as they stand.
enum FolderFlag : int {
    FolderFlagNone = 0,
    FolderFlagMarked = 1 << 0,
    FolderFlagUnmarked = 1 << 1,
    FolderFlagNoSelect = 1 << 2,
    FolderFlagNoInferiors = 1 << 3,
    FolderFlagInbox = 1 << 4,
    FolderFlagSentMail = 1 << 5,
    FolderFlagStarred = 1 << 6,
    FolderFlagAllMail = 1 << 7,
    FolderFlagTrash = 1 << 8,
    FolderFlagDrafts = 1 << 9,
    FolderFlagSpam = 1 << 10,
    FolderFlagImportant = 1 << 11,
    FolderFlagArchive = 1 << 12,
};

// Server capabilities the product asks about; the values are stored as they stand.
enum class Capability : int {
    Acl = 0,
    Binary = 1,
    Catenate = 2,
    Children = 3,
    CompressDeflate = 4,
    Condstore = 5,
    Enable = 6,
    Idle = 7,
    Id = 8,
    LiteralPlus = 9,
    MultiAppend = 10,
    Namespace = 11,
    QResync = 12,
    Quota = 13,
    Sort = 14,
    StartTls = 15,
    ThreadOrderedSubject = 16,
    ThreadReferences = 17,
    UidPlus = 18,
    Unselect = 19,
    XList = 20,
    Move = 21,
    SpecialUse = 22,
    XOAuth2 = 23,
};

struct Capabilities {
    QStringList names; // as the server sent them, upper case
    bool has(Capability capability) const;
};

// What FETCH asks for; bits, values stored as they stand. Uid alone is 0.
enum FetchKind : int {
    FetchUid = 0,
    FetchFlags = 1 << 0,
    // The envelope, RFC822.SIZE and the References header field.
    FetchHeaders = 1 << 1,
};

enum class StoreKind : int { Add = 0, Remove = 1, Set = 2 };

// Search criteria; the values are stored as they stand.
enum class SearchKind : int {
    All = 0, // every message; the text is not sent
    From = 2,
    To = 3,
    Cc = 4,
    Bcc = 5,
    Subject = 7,
    Text = 8, // header and body
    Body = 9,
    Header = 11 // headerName contains text
};

struct SearchQuery {
    SearchKind kind = SearchKind::All;
    QString text;
    QString headerName;
};

struct Namespace {
    QString prefix;  // personal namespace prefix as sent, e.g. "INBOX." or ""
    QChar delimiter; // null when the server has no hierarchy
};

struct ImapFolder {
    QString path; // server form (modified UTF-7 as sent)
    QChar delimiter;
    int flags = FolderFlagNone;
};

struct FolderStatus {
    std::uint32_t messageCount = 0;
    std::uint32_t recentCount = 0;
    std::uint32_t unseenCount = 0;
    std::uint32_t uidNext = 0;
    std::uint32_t uidValidity = 0;
    std::uint64_t highestModSeq = 0;
};

// One message of a FETCH: header fields are filled only when FetchHeaders was asked for,
// flags only with FetchFlags.
struct FetchedMessage {
    std::uint32_t sequenceNumber = 0;
    MessageHeader header; // header.uid and header.flags carry UID and flags
    // Keywords and flags we keep no bit for, as the server sent them (e.g. "$Forwarded").
    QStringList customFlags;
};

// Results of commands that run on a selected folder carry its UIDVALIDITY, so that the
// caller can tell UIDs of an older incarnation of the folder from current ones.
struct FetchResult {
    std::vector<FetchedMessage> messages;
    std::uint32_t uidValidity = 0;
    // Set (InvalidServerData) when responses were left out of `messages` for numbers IMAP
    // does not allow: a UID or message number out of range, UID 0, or one UID for two
    // messages. What `messages` holds is usable; the UID list as a whole is not.
    std::optional<Error> refused;
};

struct MessageContent {
    QByteArray data; // the raw RFC 5322 message
    std::uint32_t uidValidity = 0;
};

// One message of a batch of whole-message fetches. A message whose literal ran past the
// session's largest literal carries no data and `tooLarge`: its bytes were read and dropped.
struct FetchedContent {
    std::uint32_t uid = 0;
    QByteArray data;
    bool tooLarge = false;
};

// The messages of a batch in the order the server sent them; UIDs asked for that the server
// no longer has are missing.
struct ContentBatch {
    std::vector<FetchedContent> messages;
    std::uint32_t uidValidity = 0;
};

struct SearchResult {
    IndexSet uids;
    std::uint32_t uidValidity = 0;
};

// COPYUID / MOVE results (RFC 4315): source UID to UID of the copy. Empty when the server
// does not report them.
struct CopyResult {
    std::map<std::uint32_t, std::uint32_t> uidMapping;
    std::uint32_t destinationUidValidity = 0;
};

struct AppendResult {
    std::uint32_t uid = 0; // 0 when the server does not report APPENDUID
    std::uint32_t uidValidity = 0;
};

enum class IdleEnd {
    Changed,       // the server reported a change in the folder
    NewerMessages, // messages above the last known UID were there before IDLE began
    Refresh,       // IDLE ran for its longest allowed time; start it again
};

} // namespace tarnwick::maillib
