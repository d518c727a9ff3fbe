// The IMAP commands of ImapConnection (RFC 3501 section 6 and extensions); connection set-up
// and log-in live in ImapConnection.cpp.
#include "ImapConnection.h"
#include "ImapFetchParser.h"
#include "ProtocolLog.h"
#include "platform/PhaseClock.h"

#include <algorithm>
#include <cstring>
#include <libetpan/libetpan.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::maillib {

namespace {

// Deleter for sets this code builds itself. The sets a server answer brings back are plain
// pointers, freed by hand in copyResult() and transfer().
struct SetFree {
    void operator()(mailimap_set *set) const { mailimap_set_free(set); }
};
using SetPtr = std::unique_ptr<mailimap_set, SetFree>;

// Frees the fetch type together with the attributes added to it, so fetch() and
// readUndeclaredTexts() hand each attribute over and never free one themselves.
struct FetchTypeFree {
    void operator()(mailimap_fetch_type *type) const { mailimap_fetch_type_free(type); }
};
// Frees a whole FETCH answer. Each mailimap_msg_att pointer taken from the list dies with it.
struct FetchListFree {
    void operator()(clist *list) const { mailimap_fetch_list_free(list); }
};
// Needed by append() alone: store() gives its flag list to the store attribute, which frees it.
struct FlagListFree {
    void operator()(mailimap_flag_list *list) const { mailimap_flag_list_free(list); }
};
// Frees the key and the strings in it, which is why searchKey() allocates them with strdup.
struct SearchKeyFree {
    void operator()(mailimap_search_key *key) const { mailimap_search_key_free(key); }
};

// libetpan writes "*" for a last index of 0.
SetPtr toImapSet(const IndexSet &indexes)
{
    SetPtr set(mailimap_set_new_empty());
    for (const IndexSet::Range &r : indexes.ranges()) {
        // Message numbers and UIDs have 32 bits in IMAP. Values beyond that are clamped, because a
        // plain cast would turn 4294967297 into 1 and name another message.
        const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.first, UINT32_MAX));
        // The open end is tested before the clamp, which could only yield a number and not "*". A
        // range from 5 to kEnd becomes (5, 0) and goes out as 5:*.
        const std::uint32_t last =
            r.last == IndexSet::kEnd
                ? 0
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(r.last, UINT32_MAX));
        mailimap_set_add_interval(set.get(), first, last);
    }
    return set;
}

// Flattens a set into its numbers in the order the server sent them: 3:5,9 gives 3, 4, 5, 9.
// copyResult() pairs by position, so one bad item empties the whole answer; leaving out just that
// item would shift the later pairs.
std::vector<std::uint32_t> expand(const mailimap_set *set)
{
    std::vector<std::uint32_t> out;
    if (!set || !set->set_list)
        return out;
    for (clistiter *it = clist_begin(set->set_list); it; it = clist_next(it)) {
        // The test for a reversed range comes before the unsigned subtraction, which therefore
        // cannot wrap. The limit holds for each item, not for the sum, and a difference of exactly
        // 10,000,000 still passes.
        auto *item = static_cast<const mailimap_set_item *>(clist_content(it));
        // COPYUID sets are explicit; a "*" or an absurd range is not trusted.
        if (!item || item->set_last == 0 || item->set_last < item->set_first ||
            item->set_last - item->set_first > 10'000'000)
            return {};
        // The counter has 64 bits because a 32-bit one would wrap to 0 after 4294967295 and the
        // loop would not end for a range reaching that far.
        for (std::uint64_t uid = item->set_first; uid <= item->set_last; ++uid)
            out.push_back(static_cast<std::uint32_t>(uid));
    }
    return out;
}

// Takes ownership of both sets, either of which may be null, and frees them whatever the outcome.
// Source 10:12 with destination 50:52 maps 10 to 50, 11 to 51 and 12 to 52. With unequal lengths
// the mapping stays empty but the UIDVALIDITY is still filled in.
CopyResult copyResult(std::uint32_t uidValidity, mailimap_set *source, mailimap_set *destination)
{
    CopyResult result;
    result.destinationUidValidity = uidValidity;
    const std::vector<std::uint32_t> from = expand(source);
    const std::vector<std::uint32_t> to = expand(destination);
    // RFC 4315 section 3: the two sets pair up in order; unequal lengths mean nothing usable.
    if (from.size() == to.size()) {
        for (std::size_t i = 0; i < from.size(); ++i)
            result.uidMapping.emplace(from[i], to[i]);
    }
    if (source)
        mailimap_set_free(source);
    if (destination)
        mailimap_set_free(destination);
    return result;
}

// Builds a list the caller must free or hand on. Bits without a test below are dropped silently,
// and 0 gives an empty list, which with StoreKind::Set asks the server to clear the flags.
mailimap_flag_list *flagList(quint32 flags)
{
    mailimap_flag_list *list = mailimap_flag_list_new_empty();
    if (flags & MessageFlagSeen)
        mailimap_flag_list_add(list, mailimap_flag_new_seen());
    if (flags & MessageFlagAnswered)
        mailimap_flag_list_add(list, mailimap_flag_new_answered());
    if (flags & MessageFlagFlagged)
        mailimap_flag_list_add(list, mailimap_flag_new_flagged());
    if (flags & MessageFlagDeleted)
        mailimap_flag_list_add(list, mailimap_flag_new_deleted());
    if (flags & MessageFlagDraft)
        mailimap_flag_list_add(list, mailimap_flag_new_draft());
    return list;
}

// Merges three sources into one bit mask: the folder's name, libetpan's single selectability flag
// and the list of other attributes. Bits are only ever added, so a folder can have several roles.
int folderFlags(const mailimap_mbx_list_flags *flags, const QString &name)
{
    // INBOX is case-insensitive in IMAP and is known by its name even if the server sends no
    // flags. The whole name must match, so "INBOX/Sent" does not count.
    int out = name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 ? FolderFlagInbox : 0;
    if (!flags)
        return out;
    // mbf_type tells whether mbf_sflag holds anything; libetpan keeps this one flag apart from the
    // mbf_oflags list read further down.
    if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
        if (flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_MARKED)
            out |= FolderFlagMarked;
        else if (flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_UNMARKED)
            out |= FolderFlagUnmarked;
        else if (flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
            out |= FolderFlagNoSelect;
    }
    // Names are in upper case without the backslash, the form the loop below brings each attribute
    // into. Several names share a flag because XLIST and SPECIAL-USE differ in wording, such as
    // \Starred and \Flagged, or \Spam and \Junk.
    static const struct {
        const char *name;
        int flag;
    } kinds[] = {
        {"NOSELECT", FolderFlagNoSelect},   {"NONEXISTENT", FolderFlagNoSelect},
        {"INBOX", FolderFlagInbox},         {"SENT", FolderFlagSentMail},
        {"FLAGGED", FolderFlagStarred},     {"STARRED", FolderFlagStarred},
        {"ALL", FolderFlagAllMail},         {"ALLMAIL", FolderFlagAllMail},
        {"TRASH", FolderFlagTrash},         {"DRAFTS", FolderFlagDrafts},
        {"JUNK", FolderFlagSpam},           {"SPAM", FolderFlagSpam},
        {"IMPORTANT", FolderFlagImportant}, {"ARCHIVE", FolderFlagArchive},
    };
    for (clistiter *it = clist_begin(flags->mbf_oflags); it; it = clist_next(it)) {
        auto *oflag = static_cast<const mailimap_mbx_list_oflag *>(clist_content(it));
        if (!oflag)
            continue;
        // libetpan gives this attribute a type of its own and no text, so the table cannot catch
        // it.
        if (oflag->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS) {
            out |= FolderFlagNoInferiors;
            continue;
        }
        if (oflag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !oflag->of_flag_ext)
            continue;
        // Attributes are case-insensitive, so "\Sent" is compared as "SENT". The backslash goes
        // only if present, so a server that omits it is understood too.
        QString attribute = textFromServer(oflag->of_flag_ext).toUpper();
        if (attribute.startsWith(QLatin1Char('\\')))
            attribute.remove(0, 1);
        for (const auto &kind : kinds) {
            if (attribute == QLatin1String(kind.name))
                out |= kind.flag;
        }
    }
    return out;
}

// Turns the query into a key the caller must free. Each case makes fresh copies of its strings, as
// the key owns them; a kind outside the enumeration gives null.
mailimap_search_key *searchKey(const SearchQuery &query)
{
    const QByteArray text = query.text.toUtf8();
    // strdup copies up to the first NUL, so a text holding one would be searched for only in part.
    auto dup = [](const QByteArray &bytes) { return ::strdup(bytes.constData()); };
    switch (query.kind) {
    case SearchKind::All:
        return mailimap_search_key_new_all();
    case SearchKind::From:
        return mailimap_search_key_new_from(dup(text));
    case SearchKind::To:
        return mailimap_search_key_new_to(dup(text));
    case SearchKind::Cc:
        return mailimap_search_key_new_cc(dup(text));
    case SearchKind::Bcc:
        return mailimap_search_key_new_bcc(dup(text));
    case SearchKind::Subject:
        return mailimap_search_key_new_subject(dup(text));
    case SearchKind::Text:
        return mailimap_search_key_new_text(dup(text));
    case SearchKind::Body:
        return mailimap_search_key_new_body(dup(text));
    // The one kind that uses headerName; the others ignore it.
    case SearchKind::Header:
        return mailimap_search_key_new_header(dup(query.headerName.toUtf8()), dup(text));
    }
    return nullptr;
}

// RFC 3501 2.3.1: within one answer a message number names one message and a UID one
// message. A response that breaks this (five messages all answering UID 1) is left out when
// an earlier response already holds its UID or its message number: the first keeps its
// message, the rest are reported. Answers how many went.
std::size_t dropConflicts(std::vector<FetchedMessage> &messages)
{
    // Two maps check the pairing in both directions. With (number 1, UID 7), (1, 8), (2, 7), (2,
    // 9), the second is refused for its number and the third for its UID. The fourth stays,
    // because refused responses are not entered in the maps.
    std::unordered_map<std::uint32_t, std::uint32_t> numberOfUid;
    std::unordered_map<std::uint32_t, std::uint32_t> uidOfNumber;
    const std::size_t before = messages.size();
    // The maps are captured by reference, so they stay shared even if the algorithm copies the
    // predicate. A response that repeats both the number and the UID of an earlier one is no
    // conflict and stays.
    std::erase_if(messages, [&](const FetchedMessage &message) {
        const std::uint32_t uid = message.header.uid;
        const std::uint32_t number = message.sequenceNumber;
        const auto byUid = numberOfUid.find(uid);
        const auto byNumber = uidOfNumber.find(number);
        if ((byUid != numberOfUid.end() && byUid->second != number) ||
            (byNumber != uidOfNumber.end() && byNumber->second != uid))
            return true;
        numberOfUid.emplace(uid, number);
        uidOfNumber.emplace(number, uid);
        return false;
    });
    return before - messages.size();
}

// True for an empty text as well, so a search without a header name is judged by its text alone.
bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

// Looks for the exact token, case included, so names must hold the upper-case spelling used here.
// Tokens with a value need the whole of it: "AUTH=XOAUTH2" is found, a bare "AUTH" is not.
bool Capabilities::has(Capability capability) const
{
    auto contains = [this](const char *name) { return names.contains(QLatin1String(name)); };
    switch (capability) {
    case Capability::Acl:
        return contains("ACL");
    case Capability::Binary:
        return contains("BINARY");
    case Capability::Catenate:
        return contains("CATENATE");
    case Capability::Children:
        return contains("CHILDREN");
    case Capability::CompressDeflate:
        return contains("COMPRESS=DEFLATE");
    case Capability::Condstore:
        return contains("CONDSTORE");
    case Capability::Enable:
        return contains("ENABLE");
    case Capability::Idle:
        return contains("IDLE");
    case Capability::Id:
        return contains("ID");
    case Capability::LiteralPlus:
        return contains("LITERAL+");
    case Capability::MultiAppend:
        return contains("MULTIAPPEND");
    case Capability::Namespace:
        return contains("NAMESPACE");
    case Capability::QResync:
        return contains("QRESYNC");
    case Capability::Quota:
        return contains("QUOTA");
    case Capability::Sort:
        return contains("SORT");
    case Capability::StartTls:
        return contains("STARTTLS");
    case Capability::ThreadOrderedSubject:
        return contains("THREAD=ORDEREDSUBJECT");
    case Capability::ThreadReferences:
        return contains("THREAD=REFERENCES");
    case Capability::UidPlus:
        return contains("UIDPLUS");
    case Capability::Unselect:
        return contains("UNSELECT");
    case Capability::XList:
        return contains("XLIST");
    case Capability::Move:
        return contains("MOVE");
    case Capability::SpecialUse:
        return contains("SPECIAL-USE");
    case Capability::XOAuth2:
        return contains("AUTH=XOAUTH2");
    }
    return false;
}

// Asks the server anew through refreshCapabilities() and then copies m_capabilities into a list
// that later refreshes leave alone.
Result<Capabilities> ImapConnection::capability()
{
    // The commands here share m_imap, m_numbers and m_lastUsed without taking a lock, so they
    // depend on running on the owner thread.
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    // A Status holds a value only on failure, so this branch is the error path; the same pattern
    // recurs in the commands below.
    if (Status failed = refreshCapabilities())
        return *failed;
    Capabilities result;
    for (const QString &name : m_capabilities)
        result.names.append(name);
    return result;
}

// Reports only the first personal namespace and ignores further ones, as well as those of other
// users and shared ones. If the server names none, the result keeps its default values and is
// still a success.
Result<Namespace> ImapConnection::personalNamespace()
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    mailimap_namespace_data *data = nullptr;
    const int r = mailimap_namespace(m_imap, &data);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Namespace, r);
    Namespace result;
    if (data && data->ns_personal && data->ns_personal->ns_data_list) {
        clistiter *first = clist_begin(data->ns_personal->ns_data_list);
        if (auto *info =
                first ? static_cast<mailimap_namespace_info *>(clist_content(first)) : nullptr) {
            result.prefix = textFromServer(info->ns_prefix);
            // A zero delimiter means the server sent NIL, that is, a namespace without hierarchy.
            if (info->ns_delimiter)
                result.delimiter = QChar::fromLatin1(info->ns_delimiter);
        }
    }
    if (data)
        mailimap_namespace_data_free(data);
    return result;
}

// Lists the folders of all levels and joins two records of the same answer: libetpan's parsed
// entries and the raw names in m_listedNames, which still show what follows a NUL.
Result<std::vector<ImapFolder>> ImapConnection::listFolders()
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    clist *list = nullptr;
    // XLIST only for servers that mark special folders no other way.
    const bool useXList = hasCapability("XLIST") && !hasCapability("SPECIAL-USE");
    // Cleared just before the command so that the names recorded belong to this answer alone;
    // older ones would spoil the comparison of counts below.
    m_listedNames.reset();
    const int r =
        useXList ? mailimap_xlist(m_imap, "", "*", &list) : mailimap_list(m_imap, "", "*", &list);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::List, r);
    const std::vector<QByteArray> &sent = m_listedNames.names();
    // Raw names and parsed entries are matched by position, which makes sense only if there are
    // equally many. Otherwise the NUL test is skipped and the parsed names stand.
    const bool inStep = int(sent.size()) == clist_count(list);
    std::vector<ImapFolder> folders;
    int index = 0;
    // The index moves in the loop header so that it also advances past entries skipped with
    // continue; otherwise each later folder would be checked against its neighbour's raw name.
    for (clistiter *it = clist_begin(list); it; it = clist_next(it), ++index) {
        auto *entry = static_cast<const mailimap_mailbox_list *>(clist_content(it));
        if (!entry || !entry->mb_name)
            continue;
        ImapFolder folder;
        folder.path = textFromServer(entry->mb_name);
        if (entry->mb_delimiter)
            folder.delimiter = QChar::fromLatin1(entry->mb_delimiter);
        folder.flags = folderFlags(entry->mb_flag, folder.path);
        if (inStep && sent[std::size_t(index)].contains('\0')) {
            // No IMAP string holds a NUL (RFC 3501 section 9), so no command can name this
            // folder; cut at the NUL, its name named another one. It is shown whole and
            // never opened, moved to or created.
            QByteArray shown = sent[std::size_t(index)];
            // Puts U+FFFD, the replacement character, in UTF-8 where each NUL stood.
            shown.replace('\0', QByteArray("\xEF\xBF\xBD"));
            folder.path = textFromServer(shown.constData(), shown.size());
            folder.flags |= FolderFlagNoSelect;
            m_log->note(QStringLiteral("the folder name \"%1\" holds a NUL").arg(folder.path));
        }
        folders.push_back(std::move(folder));
    }
    mailimap_list_result_free(list);
    return folders;
}

// Asks for the counts of a folder without selecting it, so m_selected stays as it was. Values the
// server leaves out of its answer keep their defaults in FolderStatus.
Result<FolderStatus> ImapConnection::status(const QString &folder)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(folder, ImapCommand::Status))
        return *bad;
    mailimap_status_att_list *attributes = mailimap_status_att_list_new_empty();
    for (int att :
         {MAILIMAP_STATUS_ATT_MESSAGES, MAILIMAP_STATUS_ATT_RECENT, MAILIMAP_STATUS_ATT_UIDNEXT,
          MAILIMAP_STATUS_ATT_UIDVALIDITY, MAILIMAP_STATUS_ATT_UNSEEN})
        mailimap_status_att_list_add(attributes, att);
    mailimap_mailbox_data_status *data = nullptr;
    const QByteArray name = folder.toUtf8();
    // Reset before the command so that a fault found afterwards stems from this answer and not
    // from an earlier one. The other commands that read m_numbers follow the same order.
    m_numbers.reset();
    const int r = mailimap_status(m_imap, name.constData(), attributes, &data);
    // Freed before the result is looked at, so that success and failure need no separate clean-up.
    mailimap_status_att_list_free(attributes);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Status, r);
    // One unusable number discards the whole answer, since the values belong together: a UIDNEXT
    // says nothing without its UIDVALIDITY.
    if (!m_numbers.fault().isEmpty()) {
        if (data)
            mailimap_mailbox_data_status_free(data);
        return unusable(m_numbers.fault());
    }
    FolderStatus result;
    if (data && data->st_info_list) {
        for (clistiter *it = clist_begin(data->st_info_list); it; it = clist_next(it)) {
            auto *info = static_cast<const mailimap_status_info *>(clist_content(it));
            switch (info->st_att) {
            case MAILIMAP_STATUS_ATT_MESSAGES:
                result.messageCount = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_RECENT:
                result.recentCount = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_UIDNEXT:
                result.uidNext = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_UIDVALIDITY:
                result.uidValidity = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_UNSEEN:
                result.unseenCount = info->st_value;
                break;
            default:
                break;
            }
        }
    }
    if (data)
        mailimap_mailbox_data_status_free(data);
    return result;
}

Status ImapConnection::createFolder(const QString &folder)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(folder, ImapCommand::Create))
        return bad;
    // The bytes stay in a local variable because constData() points into them and must remain
    // valid until the command returns.
    const QByteArray name = folder.toUtf8();
    const int r = mailimap_create(m_imap, name.constData());
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Create, r);
    return std::nullopt;
}

// The argument check comes first, so that a refused name does not change the selected folder.
Status ImapConnection::deleteFolder(const QString &folder)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(folder, ImapCommand::Delete))
        return bad;
    // A selected folder cannot be deleted on some servers; leave it first.
    if (m_selected == folder) {
        // The second argument forces a new SELECT even if INBOX is already selected. If it fails,
        // nothing has been deleted.
        if (Status failed = select(QStringLiteral("INBOX"), true))
            return failed;
    }
    const QByteArray name = folder.toUtf8();
    const int r = mailimap_delete(m_imap, name.constData());
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Delete, r);
    return std::nullopt;
}

// Fetches the chosen items, drops responses that cannot be relied on, then lets
// readUndeclaredTexts() improve the few headers with raw 8-bit text. Dropped responses do not fail
// the call: the good messages come back along with an error in result.refused, which callers have
// to look at.
Result<FetchResult> ImapConnection::fetch(const QString &folder, const IndexSet &indexes,
                                          bool byUid, int kind)
{
    assertOwnerThread();
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::HeaderFetch);
    releaseSpentResponse();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = select(folder))
        return *failed;
    FetchResult result;
    // Read after select(), which may have changed it. UIDs mean something only together with this
    // value, so an empty request still selects the folder and reports it.
    result.uidValidity = m_uidValidity;
    if (indexes.isEmpty())
        return result;
    std::unique_ptr<mailimap_fetch_type, FetchTypeFree> type(
        mailimap_fetch_type_new_fetch_att_list_empty());
    // The UID is requested whatever kind says, also when fetching by message number, because the
    // loop below drops each message without one.
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    if (kind & FetchFlags)
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_flags());
    if (kind & FetchHeaders) {
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_envelope());
        // The size decides later whether the whole message is fetched.
        mailimap_fetch_type_new_fetch_att_list_add(type.get(),
                                                   mailimap_fetch_att_new_rfc822_size());
        // ENVELOPE carries In-Reply-To but not References, so that header is requested by name.
        // The string is a strdup copy because the header list frees it, and the list passes on
        // through the section and the attribute to the fetch type.
        clist *fields = clist_new();
        clist_append(fields, ::strdup("References"));
        mailimap_section *section =
            mailimap_section_new_header_fields(mailimap_header_list_new(fields));
        // The peek form matters: a plain BODY section would make the server mark each message as
        // seen.
        mailimap_fetch_type_new_fetch_att_list_add(
            type.get(), mailimap_fetch_att_new_body_peek_section(section));
    }
    SetPtr set = toImapSet(indexes);
    clist *raw = nullptr;
    m_numbers.reset();
    // The same IndexSet means UIDs in one call and message numbers in the other; mixing them up
    // would fetch other messages without any error.
    const int r = byUid ? mailimap_uid_fetch(m_imap, set.get(), type.get(), &raw)
                        : mailimap_fetch(m_imap, set.get(), type.get(), &raw);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Fetch, r);
    std::unique_ptr<clist, FetchListFree> list(raw);
    result.messages.reserve(static_cast<std::size_t>(clist_count(raw)));
    std::size_t leftOut = 0;
    int index = 0;
    for (clistiter *it = clist_begin(raw); it; it = clist_next(it), ++index) {
        // Responses are judged by their position in the answer, so the index counts every one,
        // including those skipped here or for lack of a UID.
        if (refusedFetch(index, clist_count(raw))) {
            ++leftOut;
            continue;
        }
        FetchedMessage message =
            ImapFetchParser::parseMessage(static_cast<const mailimap_msg_att *>(clist_content(it)));
        // Unsolicited FETCH responses (flag changes by others) carry no UID; and a UID
        // fetch only answers for the UIDs asked for, except IMAP's N:* rule for the last one.
        if (message.header.uid == 0)
            continue;
        result.messages.push_back(std::move(message));
    }
    // Runs after messages without a UID are gone; otherwise UID 0, shared by several of them,
    // would be reported as a conflict.
    leftOut += dropConflicts(result.messages);
    if (leftOut > 0) {
        const QString what =
            QStringLiteral("%1 of its FETCH responses had a UID or message number out of range, "
                           "UID 0, or the UID or message number of an earlier response; they "
                           "were left out.")
                .arg(leftOut);
        m_log->note(what);
        result.refused = mailError(ErrorCode::InvalidServerData, what);
    }
    // Has to come after dropConflicts(), so that only messages that were kept are asked about, and
    // while the answer is still alive, since it is parsed a second time.
    readUndeclaredTexts(raw, result.messages);
    // release() gives up ownership without freeing, so from here on m_spentResponse holds the
    // answer.
    m_spentResponse = list.release();
    return result;
}

// Works in three steps: collect the responses with undeclared 8-bit text, ask the server for the
// structure of those messages, then parse the first responses again with the charset found. A
// failure on the way leaves the messages as they were parsed before.
void ImapConnection::readUndeclaredTexts(clist *responses, std::vector<FetchedMessage> &messages)
{
    // The pointers lead into the caller's answer, which must not be freed before this method
    // returns.
    std::unordered_map<std::uint32_t, const mailimap_msg_att *> undeclared;
    for (clistiter *it = clist_begin(responses); it; it = clist_next(it)) {
        auto *att = static_cast<const mailimap_msg_att *>(clist_content(it));
        if (ImapFetchParser::hasUndeclaredText(att)) {
            if (const std::uint32_t uid = ImapFetchParser::uid(att))
                undeclared.emplace(uid, att);
        }
    }
    // Removes UIDs whose message was left out by fetch(), so that no question is sent for a
    // message nobody will see.
    std::erase_if(undeclared, [&](const auto &entry) {
        return std::none_of(messages.begin(), messages.end(),
                            [&](const FetchedMessage &m) { return m.header.uid == entry.first; });
    });
    if (undeclared.empty())
        return;
    // Raw 8-bit header text is read in the charset the message's text declares, as mailers
    // that sent such headers expect; the structure names it. Only these few messages are
    // asked, so that the header fetch of ordinary mail stays one command.
    SetPtr set(mailimap_set_new_empty());
    for (const auto &[uid, att] : undeclared)
        mailimap_set_add_single(set.get(), uid);
    std::unique_ptr<mailimap_fetch_type, FetchTypeFree> type(
        mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_bodystructure());
    clist *raw = nullptr;
    m_numbers.reset();
    const int r = mailimap_uid_fetch(m_imap, set.get(), type.get(), &raw);
    // Takes ownership before the result is checked, so the answer is freed on failure too. A null
    // list is fine, as unique_ptr then does not call its deleter.
    std::unique_ptr<clist, FetchListFree> list(raw);
    if (r != MAILIMAP_NO_ERROR) {
        // The guessed charset stands; a lost connection shows on the next command.
        m_log->note(fail(ImapCommand::Fetch, r).description);
        return;
    }
    std::unordered_map<std::uint32_t, QByteArray> charsets;
    const int count = clist_count(raw);
    int index = 0;
    for (clistiter *it = clist_begin(raw); it; it = clist_next(it), ++index) {
        auto *att = static_cast<const mailimap_msg_att *>(clist_content(it));
        const std::uint32_t uid = ImapFetchParser::uid(att);
        // Position and count refer to this second answer, not to the first. Responses for UIDs
        // that were not asked about, including 0, are skipped as well.
        if (refusedFetch(index, count) || !undeclared.count(uid))
            continue;
        // Without a charset in the structure no entry is made, and the first reading of that
        // message stays.
        if (QByteArray charset = ImapFetchParser::textPartCharset(att); !charset.isEmpty())
            charsets.emplace(uid, std::move(charset));
    }
    // Replaces the whole message, parsed again from its first response. at() cannot throw here,
    // because charsets holds only UIDs that are also in undeclared.
    for (FetchedMessage &message : messages) {
        const auto charset = charsets.find(message.header.uid);
        if (charset != charsets.end())
            message =
                ImapFetchParser::parseMessage(undeclared.at(message.header.uid), charset->second);
    }
}

// Differs from move() only in the libetpan function passed on and in asking for no capability;
// transfer() checks the thread and the destination.
Result<CopyResult> ImapConnection::copy(const QString &folder, const IndexSet &uids,
                                        const QString &destination)
{
    return transfer(folder, uids, destination, ImapCommand::Copy, mailimap_uidplus_uid_copy);
}

// Without MOVE this is an error and not a fallback to copying and deleting; a caller that wants
// that must do it with copy(), store() and expunge().
Result<CopyResult> ImapConnection::move(const QString &folder, const IndexSet &uids,
                                        const QString &destination)
{
    assertOwnerThread();
    if (Status bad = checkArgument(destination, ImapCommand::Move))
        return *bad;
    if (!hasCapability("MOVE"))
        return mailError(ErrorCode::Copy, QStringLiteral("The server does not support MOVE."));
    return transfer(folder, uids, destination, ImapCommand::Move, mailimap_uidplus_uid_move);
}

// The common path of copy() and move(), whose libetpan functions have the same signature. The UIDs
// are those of the source folder, which gets selected; the UIDVALIDITY that comes back is the
// destination's.
Result<CopyResult> ImapConnection::transfer(const QString &folder, const IndexSet &uids,
                                            const QString &destination, ImapCommand command,
                                            TransferCall call)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(destination, command))
        return *bad;
    if (Status failed = select(folder))
        return *failed;
    SetPtr set = toImapSet(uids);
    const QByteArray target = destination.toUtf8();
    std::uint32_t uidValidity = 0;
    mailimap_set *source = nullptr;
    mailimap_set *copies = nullptr;
    m_numbers.reset();
    const int r = call(m_imap, set.get(), target.constData(), &uidValidity, &source, &copies);
    if (r != MAILIMAP_NO_ERROR) {
        // Called only to free whatever sets were filled in before the failure; its result is
        // dropped.
        copyResult(0, source, copies);
        return fail(command, r);
    }
    if (!m_numbers.fault().isEmpty()) {
        // The messages were copied; only the server's word on their new UIDs is unusable.
        m_log->note(QStringLiteral("COPYUID ignored: %1").arg(m_numbers.fault()));
        if (source)
            mailimap_set_free(source);
        if (copies)
            mailimap_set_free(copies);
        // An empty result still means success. A caller that took the missing mapping for a
        // failure and tried again would copy the messages twice.
        return CopyResult{};
    }
    return copyResult(uidValidity, source, copies);
}

// Changes flags by UID. The silent forms tell the server not to send the new flags back, so the
// caller learns of success but not of the resulting flags.
Status ImapConnection::store(const QString &folder, const IndexSet &uids, StoreKind kind,
                             quint32 flags)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = select(folder))
        return failed;
    // Checked after select(), so a folder that cannot be opened is reported even if there is
    // nothing to change.
    if (uids.isEmpty())
        return std::nullopt;
    // Ownership goes to the store attribute built below; freeing att after the command frees this
    // list too, which therefore must not be freed separately.
    mailimap_flag_list *list = flagList(flags);
    mailimap_store_att_flags *att = nullptr;
    switch (kind) {
    case StoreKind::Add:
        att = mailimap_store_att_flags_new_add_flags_silent(list);
        break;
    case StoreKind::Remove:
        att = mailimap_store_att_flags_new_remove_flags_silent(list);
        break;
    case StoreKind::Set:
        att = mailimap_store_att_flags_new_set_flags_silent(list);
        break;
    }
    SetPtr set = toImapSet(uids);
    const int r = mailimap_uid_store(m_imap, set.get(), att);
    mailimap_store_att_flags_free(att);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Store, r);
    return std::nullopt;
}

// A null pointer and an empty set are opposites here: null removes every message marked \Deleted
// in the folder, an empty set removes none.
Status ImapConnection::expunge(const QString &folder, const IndexSet *uids)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = select(folder))
        return failed;
    int r = MAILIMAP_NO_ERROR;
    if (uids) {
        // Refused instead of falling back to a plain EXPUNGE, which would also remove messages
        // marked \Deleted outside the given set.
        if (!hasCapability("UIDPLUS"))
            return mailError(ErrorCode::Expunge,
                             QStringLiteral("The server does not support UID EXPUNGE."));
        if (uids->isEmpty())
            return std::nullopt;
        SetPtr set = toImapSet(*uids);
        // The server removes only messages that are both in the set and marked \Deleted, so the
        // flag has to be stored beforehand.
        r = mailimap_uid_expunge(m_imap, set.get());
    } else {
        r = mailimap_expunge(m_imap);
    }
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Expunge, r);
    return std::nullopt;
}

// Returns UIDs together with the folder's UIDVALIDITY. No match is a success with an empty set.
Result<SearchResult> ImapConnection::search(const QString &folder, const SearchQuery &query)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(query.text, ImapCommand::Search))
        return *bad;
    if (Status bad = checkArgument(query.headerName, ImapCommand::Search))
        return *bad;
    if (Status failed = select(folder))
        return *failed;
    std::unique_ptr<mailimap_search_key, SearchKeyFree> key(searchKey(query));
    // Both texts count, as either may end up in the key. A search for "Zoe" names no charset,
    // while "Zoë" is sent as UTF-8 and has to be declared as such.
    const bool ascii = isAscii(query.text) && isAscii(query.headerName);
    clist *found = nullptr;
    m_numbers.reset();
    const int r = mailimap_uid_search(m_imap, ascii ? nullptr : "UTF-8", key.get(), &found);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Search, r);
    // The whole answer is given up, because a list with a wrong UID in it would point the caller
    // at other messages.
    if (!m_numbers.fault().isEmpty()) {
        mailimap_search_result_free(found);
        return unusable(m_numbers.fault());
    }
    SearchResult result;
    result.uidValidity = m_uidValidity;
    for (clistiter *it = clist_begin(found); it; it = clist_next(it)) {
        if (auto *uid = static_cast<const std::uint32_t *>(clist_content(it)))
            result.uids.add(*uid);
    }
    mailimap_search_result_free(found);
    return result;
}

// Stores the message without selecting the folder, so the UIDVALIDITY comes from the server's
// APPENDUID and not from m_uidValidity, which belongs to the selected folder.
Result<AppendResult> ImapConnection::append(const QString &folder, const QByteArray &message,
                                            quint32 flags)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status bad = checkArgument(folder, ImapCommand::Append))
        return *bad;
    std::unique_ptr<mailimap_flag_list, FlagListFree> list(flagList(flags));
    const QByteArray name = folder.toUtf8();
    AppendResult result;
    m_numbers.reset();
    // The null argument is the message's date; without one the server uses its current time.
    const int r = mailimap_uidplus_append(m_imap, name.constData(), list.get(), nullptr,
                                          message.constData(), static_cast<size_t>(message.size()),
                                          &result.uidValidity, &result.uid);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Append, r);
    if (!m_numbers.fault().isEmpty()) {
        // Stored; only the server's word on its UID is unusable.
        m_log->note(QStringLiteral("APPENDUID ignored: %1").arg(m_numbers.fault()));
        // A new object is returned because the call may already have written the unusable numbers
        // into result. It still counts as success: appending again would store a second copy.
        return AppendResult{};
    }
    return result;
}

// Changes nothing in the folder, but the traffic resets the server's inactivity timer and shows
// whether the connection still works.
Status ImapConnection::noop()
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    const int r = mailimap_noop(m_imap);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Noop, r);
    return std::nullopt;
}

// Waits until the folder changes, the time is up, m_wakeFd is signalled or the connection fails.
// It reports that something changed, not what; the caller has to fetch to find out.
Result<IdleEnd> ImapConnection::idle(const QString &folder, std::uint32_t lastKnownUid,
                                     std::chrono::milliseconds longest,
                                     const std::atomic<bool> &cancelled)
{
    assertOwnerThread();
    m_lastUsed = std::chrono::steady_clock::now();
    // Clears wake-ups left from earlier, which would end the wait at once. The loop runs until
    // nothing is left, so m_wakeFd must be non-blocking. Draining comes before the test of
    // cancelled: a canceller that sets the flag first and then writes is noticed either here or by
    // poll().
    std::uint64_t drained = 0;
    while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
    }
    if (cancelled)
        return mailError(ErrorCode::Cancelled);
    // A fresh SELECT gives the current UIDNEXT.
    if (Status failed = select(folder, true))
        return *failed;
    // UIDNEXT is at least one above the last UID in use. With lastKnownUid 41, a UIDNEXT of 42
    // means nothing new and 43 means mail arrived before IDLE began. The sum is done in 64 bits so
    // that 4294967295 + 1 does not wrap to 0. A lastKnownUid of 0 skips the test.
    if (lastKnownUid > 0 && m_imap->imap_selection_info &&
        std::uint64_t(m_imap->imap_selection_info->sel_uidnext) > std::uint64_t(lastKnownUid) + 1)
        return IdleEnd::NewerMessages;
    if (!mailimap_has_idle(m_imap))
        return mailError(ErrorCode::Idle, QStringLiteral("The server does not support IDLE."));
    int r = mailimap_idle(m_imap);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Idle, r);

    const auto deadline = std::chrono::steady_clock::now() + longest;
    // The answer if the time runs out or a wake-up comes without cancellation.
    IdleEnd end = IdleEnd::Refresh;
    bool stop = false;
    while (!stop) {
        // Data libetpan already buffered is invisible to poll().
        bool readable = m_imap->imap_stream && m_imap->imap_stream->read_buffer_len > 0;
        if (!readable) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // The second descriptor lets another thread end the wait. Each poll() lasts 60 seconds
            // at most, so cancelled and the deadline are looked at again at least that often even
            // without a wake-up.
            pollfd fds[2] = {{mailimap_idle_get_fd(m_imap), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int n =
                ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            // An interrupted call is no error: revents are still 0, so the loop goes round and
            // works out the remaining time again.
            if (n < 0 && errno != EINTR)
                return fail(ImapCommand::Idle, MAILIMAP_ERROR_STREAM);
            // Leaves by break and not by return, because IDLE still has to be ended with DONE
            // below.
            if (cancelled || (n > 0 && (fds[1].revents & POLLIN)))
                break;
            // A hang-up or error counts as readable, so that the read below meets it and fails;
            // ignoring it would make poll() return at once again and again.
            readable = n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
        }
        if (!readable)
            continue;
        const char *line = mailimap_read_line(m_imap);
        if (!line)
            return fail(ImapCommand::Idle, MAILIMAP_ERROR_STREAM);
        if (std::strncmp(line, "* OK", 4) == 0)
            continue; // keep-alive ("* OK Still here")
        if (std::strncmp(line, "* BYE", 5) == 0) {
            m_log->note(QStringLiteral("server ended the connection during IDLE"));
            // No DONE is sent on this path, since the server has already announced that it is
            // closing.
            release(false);
            return mailError(ErrorCode::Connection,
                             QStringLiteral("The server closed the connection."));
        }
        // Any other line, such as "* 23 EXISTS" or an EXPUNGE, ends the wait. It is not
        // interpreted here.
        end = IdleEnd::Changed;
        stop = true;
    }
    // Reached after a timeout, a wake-up or a change. The server accepts no other command until
    // DONE has ended IDLE, so skipping this would break the next use of the connection.
    r = mailimap_idle_done(m_imap);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Idle, r);
    // Cancellation wins over a change seen at the same time. It is tested only now so that the
    // connection is usable again when the caller gets the error.
    if (cancelled)
        return mailError(ErrorCode::Cancelled);
    return end;
}

} // namespace tarnwick::maillib
