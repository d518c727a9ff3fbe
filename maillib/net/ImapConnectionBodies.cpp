// Whole-message fetches of ImapConnection (RFC 3501 6.4.5, BODY.PEEK[]): literals are taken
// from libetpan's parser as they arrive instead of from its parsed response, so that a
// message past the size limit is dropped while it is read rather than held whole.
#include "ImapConnection.h"
#include "ImapFetchParser.h"
#include "ProtocolLog.h"
#include "platform/PhaseClock.h"

#include <cstring>
#include <functional>
#include <libetpan/libetpan.h>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::maillib {

namespace {

// Collects the BODY section bytes of the FETCH response being read. libetpan hands every
// piece of a body literal to the body handler, with the section record that the parsed
// response will hold, and keeps nothing of the bytes itself when the handler takes them.
class LiteralCollector {
public:
    explicit LiteralCollector(std::uint64_t largest)
        : m_largest(largest)
    {
    }

    // The handler keeps a bare pointer to this collector, so uninstall() has to run before the
    // collector goes out of scope; both callers do it straight after the fetch call.
    void install(mailimap *imap) { mailimap_set_msg_body_handler(imap, &onBytes, this); }

    static void uninstall(mailimap *imap)
    {
        if (imap)
            mailimap_set_msg_body_handler(imap, nullptr, nullptr);
    }

    // The message of each FETCH response in `raw` that carries a UID and a body section, in
    // response order, without those `refused` names by their index.
    std::vector<FetchedContent> take(clist *raw, const std::function<bool(int)> &refused)
    {
        // Bytes are moved out of m_bodies, so a second call would return the same messages without
        // their data.
        std::vector<FetchedContent> out;
        int index = 0;
        // The index advances in the loop header, so a skipped response still counts and `refused`
        // is asked about the position the response has in the list.
        for (clistiter *it = clist_begin(raw); it; it = clist_next(it), ++index) {
            if (refused(index))
                continue;
            auto *att = static_cast<const mailimap_msg_att *>(clist_content(it));
            const std::uint32_t uid = ImapFetchParser::uid(att);
            const mailimap_msg_att_body_section *section = bodySection(att);
            // Unsolicited FETCH responses (flag changes by others) carry no body.
            if (uid == 0 || !section)
                continue;
            FetchedContent content;
            content.uid = uid;
            // The lookup goes by the address of the section record, the same one the handler was
            // given. It only works while `raw` is still allocated, so the list must not be freed
            // before this call.
            auto found = m_bodies.find(section);
            if (found != m_bodies.end()) {
                content.tooLarge = found->second.tooLarge;
                content.data = std::move(found->second.data);
            } else if (std::optional<QByteArray> body = ImapFetchParser::messageBody(att)) {
                // A body sent as a quoted string rather than a literal.
                content.tooLarge = m_largest > 0 && std::uint64_t(body->size()) > m_largest;
                // A body over the limit is reported with the flag set and no data. If neither
                // lookup finds a body, the message is still returned, with empty data and the flag
                // unset.
                if (!content.tooLarge)
                    content.data = std::move(*body);
            }
            out.push_back(std::move(content));
        }
        return out;
    }

private:
    struct Body {
        QByteArray data;
        // Counts the bytes that arrived, including dropped ones. Since it never goes down, a body
        // that has passed the limit stays too large for the rest of its pieces.
        std::uint64_t seen = 0;
        bool tooLarge = false;
    };

    static const mailimap_msg_att_body_section *bodySection(const mailimap_msg_att *att)
    {
        for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
            auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
            // att_data is a union, so the type tag has to be checked before a member of it is
            // read.
            if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                item->att_data.att_static &&
                item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_BODY_SECTION)
                return item->att_data.att_static->att_data.att_body_section;
        }
        return nullptr;
    }

    static bool onBytes(int, mailimap_msg_att_body_section *section, const char *bytes,
                        size_t length, void *context)
    {
        // libetpan calls back through a plain function pointer, so the collector comes in as the
        // context that install() registered.
        auto *self = static_cast<LiteralCollector *>(context);
        Body &body = self->m_bodies[section];
        body.seen += length;
        // With a limit of 10 and pieces of 6, 6 and 3 bytes, the first is kept, the second brings
        // the count to 12 and discards what was held, and the third makes it 15 and is discarded
        // too. A body of exactly 10 bytes is kept.
        if (self->m_largest > 0 && body.seen > self->m_largest) {
            body.tooLarge = true;
            body.data = QByteArray();
        } else if (bytes && length > 0) {
            body.data.append(bytes, qsizetype(length));
        }
        // Taken: libetpan keeps nothing of these bytes.
        return true;
    }

    const std::uint64_t m_largest;
    // One entry for each section record, so the pieces of several messages in one answer stay
    // apart. The key serves only as an identity and is never dereferenced.
    std::unordered_map<const void *, Body> m_bodies;
};

struct FetchTypeFree {
    void operator()(mailimap_fetch_type *type) const { mailimap_fetch_type_free(type); }
};

struct SetFree {
    void operator()(mailimap_set *set) const { mailimap_set_free(set); }
};

struct FetchListFree {
    void operator()(clist *list) const
    {
        if (list)
            mailimap_fetch_list_free(list);
    }
};

using FetchTypePtr = std::unique_ptr<mailimap_fetch_type, FetchTypeFree>;

struct TextPart {
    std::vector<std::uint32_t> path; // section numbers, "1.2" as {1, 2}
    bool html = false;
    // The size the server declares in BODYSTRUCTURE, 0 when it gives none. It serves to skip a
    // part before fetching it; the bytes that arrive are measured again.
    std::uint32_t size = 0;
};

// The disposition is optional extension data. A part without it, or with another value such as
// inline, counts as body text; the comparison ignores case.
bool isAttachment(const mailimap_body_type_1part &part)
{
    const mailimap_body_ext_1part *ext = part.bd_ext_1part;
    return ext && ext->bd_disposition && ext->bd_disposition->dsp_type &&
           qstricmp(ext->bd_disposition->dsp_type, "attachment") == 0;
}

// The text/plain and text/html leaves of a multipart structure that are not attachments, in
// MIME order (RFC 3501 6.4.5 part numbers). A message that is not multipart has no part to
// fetch apart from the whole.
void collectTextParts(const mailimap_body *body, std::vector<std::uint32_t> &path,
                      std::vector<TextPart> &out)
{
    // The nesting depth comes from the server, so this bounds the recursion: a path of 32 numbers
    // is still examined, one of 33 is not.
    if (!body || path.size() > 32)
        return;
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        const mailimap_body_type_mpart *multipart = body->bd_data.bd_body_mpart;
        if (!multipart || !multipart->bd_list)
            return;
        // Part numbers start at 1 on each level. For a mixed message holding an alternative
        // (plain, html) and then a PDF, the plain part gets {1, 1}, the html part {1, 2}, and the
        // PDF at {2} is passed over because it is not text.
        std::uint32_t index = 0;
        for (clistiter *it = clist_begin(multipart->bd_list); it; it = clist_next(it)) {
            path.push_back(++index);
            collectTextParts(static_cast<const mailimap_body *>(clist_content(it)), path, out);
            // Restores the path for the next sibling; the leaves that were kept hold their own
            // copy.
            path.pop_back();
        }
        return;
    }
    const mailimap_body_type_1part *single = body->bd_data.bd_body_1part;
    // An empty path means the root itself is a single part. An attached message has a body type of
    // its own, not the text one, so its inner text is not collected.
    if (path.empty() || !single || single->bd_type != MAILIMAP_BODY_TYPE_1PART_TEXT ||
        !single->bd_data.bd_type_text || isAttachment(*single))
        return;
    const mailimap_body_type_text *text = single->bd_data.bd_type_text;
    const bool html = text->bd_media_text && qstricmp(text->bd_media_text, "html") == 0;
    // Other text subtypes, such as text/calendar, are left out.
    if (!html && !(text->bd_media_text && qstricmp(text->bd_media_text, "plain") == 0))
        return;
    out.push_back({path, html, text->bd_fields ? text->bd_fields->bd_size : 0});
}

mailimap_section_part *sectionPart(const std::vector<std::uint32_t> &path)
{
    clist *ids = clist_new();
    for (std::uint32_t id : path)
        clist_append(ids, new std::uint32_t(id));
    return mailimap_section_part_new(ids);
}

// The header without the fields that describe the body, which the caller replaces.
QByteArray withoutBodyFields(const QByteArray &header)
{
    static const char *const dropped[] = {
        "content-type:", "content-transfer-encoding:", "mime-version:"};
    QByteArray out;
    out.reserve(header.size() + 128);
    // Kept from line to line so that a folded field goes as a whole: after "Content-Type:
    // multipart/mixed;" is dropped, a next line starting with a space and holding the boundary is
    // dropped as well.
    bool skipping = false;
    qsizetype start = 0;
    while (start < header.size()) {
        qsizetype end = header.indexOf('\n', start);
        // The line keeps its line break, so kept lines are copied unchanged; a last line without a
        // break runs to the end of the header.
        end = end < 0 ? header.size() : end + 1;
        const QByteArrayView line(header.constData() + start, end - start);
        start = end;
        if (line.trimmed().isEmpty())
            break; // the blank line that ends the header
        // front() needs a non-empty line, which the blank-line test above has ensured.
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (!continuation) {
            skipping = false;
            for (const char *name : dropped) {
                const auto length = qsizetype(std::strlen(name));
                // The view is not null-terminated, so its length is checked before the prefix is
                // compared.
                if (line.size() >= length &&
                    qstrnicmp(line.data(), name, static_cast<uint>(length)) == 0)
                    skipping = true;
            }
        }
        if (!skipping)
            out.append(line.data(), line.size());
    }
    // The caller appends its own fields directly, and without a line break the first would run
    // into the last kept one. The blank line that ends the header is left for the caller to write.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out.append("\r\n");
    return out;
}

} // namespace

Status ImapConnection::fetchOne(std::uint32_t uid, mailimap_fetch_type *type, std::uint64_t largest,
                                FetchedContent &collected,
                                const std::function<void(const mailimap_msg_att *)> &visit)
{
    std::unique_ptr<mailimap_set, SetFree> set(mailimap_set_new_single(uid));
    LiteralCollector collector(largest);
    collector.install(m_imap);
    clist *raw = nullptr;
    // Clears what earlier commands left in the guard, because refusedFetch() matches its findings
    // to this answer by position.
    m_numbers.reset();
    const int r = mailimap_uid_fetch(m_imap, set.get(), type, &raw);
    // Done before any return, since the collector lives on this stack frame and a later fetch on
    // the connection would otherwise call into it.
    LiteralCollector::uninstall(m_imap);
    // Takes ownership before the result is checked, so a list is freed on every path, and keeps
    // the section records alive until take() has used their addresses.
    std::unique_ptr<clist, FetchListFree> list(raw);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Fetch, r);
    const int count = clist_count(raw);
    // "UID 4294967297" reads as UID 1: such a response belongs to no message we know.
    const auto refused = [this, count](int index) { return refusedFetch(index, count); };
    if (visit) {
        int index = 0;
        for (clistiter *it = clist_begin(raw); it; it = clist_next(it), ++index) {
            if (!refused(index))
                visit(static_cast<const mailimap_msg_att *>(clist_content(it)));
        }
    }
    // Starts from an empty result. An answer without a body for `uid` is therefore still a success
    // here, and the caller has to notice the absence itself.
    collected = FetchedContent();
    for (FetchedContent &content : collector.take(raw, refused)) {
        if (content.uid == uid)
            collected = std::move(content);
    }
    return std::nullopt;
}

Result<MessageContent> ImapConnection::fetchTextParts(const QString &folder, std::uint32_t uid,
                                                      std::uint64_t largest)
{
    assertOwnerThread();
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::BodyFetch);
    releaseSpentResponse();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = select(folder))
        return *failed;
    const auto missing = [] {
        return mailError(ErrorCode::Fetch,
                         QStringLiteral("The message is no longer on the server."));
    };

    // One command brings the structure and the header together: the header bytes go through the
    // collector, the structure through the callback below. The PEEK form leaves the \Seen flag
    // alone.
    FetchTypePtr first(mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(first.get(), mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(first.get(), mailimap_fetch_att_new_bodystructure());
    mailimap_fetch_type_new_fetch_att_list_add(
        first.get(), mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header()));
    FetchedContent header;
    std::vector<TextPart> parts;
    bool answered = false;
    const auto structure = [&](const mailimap_msg_att *att) {
        // The server may slip in FETCH responses about other messages, so only one with the UID
        // asked for counts as an answer.
        if (ImapFetchParser::uid(att) != uid)
            return;
        answered = true;
        for (clistiter *i = clist_begin(att->att_list); i; i = clist_next(i)) {
            auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(i));
            if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                item->att_data.att_static &&
                item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_BODYSTRUCTURE) {
                std::vector<std::uint32_t> path;
                collectTextParts(item->att_data.att_static->att_data.att_bodystructure, path,
                                 parts);
            }
        }
    };
    if (Status failed = fetchOne(uid, first.get(), largest, header, structure))
        return *failed;
    if (!answered || header.tooLarge)
        return missing();

    // The text parts that fit within the limit together, in MIME order.
    const QByteArray boundary = "tw-part-" + QByteArray::number(quint64(uid)) + "-" +
                                QByteArray::number(quint64(m_uidValidity)) + "=_";
    QByteArray out = withoutBodyFields(header.data);
    bool plain = false;
    bool html = false;
    QByteArray body;
    // A limit of 0 means none, so the budget becomes the largest possible value.
    std::uint64_t budget = largest > 0 ? largest : UINT64_MAX;
    for (const TextPart &part : parts) {
        // Skips this part but goes on to the later ones. With a limit of 1000 and a first part of
        // 600 bytes, a second of 500 is passed over, while a third of 300 still fits in the
        // remaining 400.
        if (part.size > budget)
            continue;
        // Each part takes two fetches: its MIME header, which carries the charset and transfer
        // encoding needed to decode it, and then its still encoded text.
        FetchTypePtr mime(mailimap_fetch_type_new_fetch_att_list_empty());
        mailimap_fetch_type_new_fetch_att_list_add(mime.get(), mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(
            mime.get(), mailimap_fetch_att_new_body_peek_section(
                            mailimap_section_new_part_mime(sectionPart(part.path))));
        FetchedContent partHeader;
        if (Status failed = fetchOne(uid, mime.get(), largest, partHeader, {}))
            return *failed;
        FetchTypePtr text(mailimap_fetch_type_new_fetch_att_list_empty());
        mailimap_fetch_type_new_fetch_att_list_add(text.get(), mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(
            text.get(), mailimap_fetch_att_new_body_peek_section(
                            mailimap_section_new_part(sectionPart(part.path))));
        FetchedContent partText;
        // Without a limit `largest` is 0, so the minimum is 0 as well, which the collector takes
        // as no limit.
        if (Status failed = fetchOne(uid, text.get(), std::min(largest, budget), partText, {}))
            return *failed;
        // A part whose text contains the boundary would be split there by whoever parses the
        // result, so it is left out. For UID 42 and UIDVALIDITY 7 the boundary is tw-part-42-7=_.
        if (partHeader.tooLarge || partText.tooLarge || partText.data.contains(boundary))
            continue;
        // Charges the bytes that arrived, not the declared size; the part's MIME header is not
        // counted.
        budget -= std::uint64_t(partText.data.size());
        (part.html ? html : plain) = true;
        // Header and text are joined with nothing between them, which relies on the server's MIME
        // header ending in its blank line. The closing line break belongs to the next delimiter,
        // not to the text.
        body += "--" + boundary + "\r\n" + partHeader.data + partText.data + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    // With no usable part the result is still a complete message: the original header over an
    // empty plain text body.
    if (body.isEmpty()) {
        out += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    } else {
        // Both kinds are most often the two sides of one alternative.
        out += "Content-Type: multipart/" + QByteArray(plain && html ? "alternative" : "mixed") +
               "; boundary=\"" + boundary + "\"\r\n\r\n" + body + "--" + boundary + "--\r\n";
    }
    return MessageContent{std::move(out), m_uidValidity};
}

Result<ContentBatch> ImapConnection::fetchContents(const QString &folder, const IndexSet &uids,
                                                   std::uint64_t largest)
{
    assertOwnerThread();
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::BodyFetch);
    releaseSpentResponse();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = select(folder))
        return *failed;
    ContentBatch result;
    result.uidValidity = m_uidValidity;
    // UID FETCH has no form for an empty set, so nothing is sent. The folder has been selected by
    // now, and the empty batch still carries its UIDVALIDITY.
    if (uids.isEmpty())
        return result;
    std::unique_ptr<mailimap_fetch_type, FetchTypeFree> type(
        mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    // A section without a specifier asks for the whole message, header included.
    mailimap_fetch_type_new_fetch_att_list_add(
        type.get(), mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
    std::unique_ptr<mailimap_set, SetFree> set(mailimap_set_new_empty());
    for (const IndexSet::Range &r : uids.ranges()) {
        // IMAP UIDs have 32 bits. A plain cast would turn 5000000000 into 705032704, some other
        // message; clamping gives 4294967295 instead.
        const auto first = std::uint32_t(std::min<std::uint64_t>(r.first, UINT32_MAX));
        // libetpan writes 0 in a set as "*", so a range from 100 to kEnd is sent as 100:*.
        const std::uint32_t last = r.last == IndexSet::kEnd
                                       ? 0
                                       : std::uint32_t(std::min<std::uint64_t>(r.last, UINT32_MAX));
        mailimap_set_add_interval(set.get(), first, last);
    }

    LiteralCollector collector(largest);
    collector.install(m_imap);
    clist *raw = nullptr;
    m_numbers.reset();
    const int r = mailimap_uid_fetch(m_imap, set.get(), type.get(), &raw);
    LiteralCollector::uninstall(m_imap);
    std::unique_ptr<clist, FetchListFree> list(raw);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Fetch, r);
    const int count = clist_count(raw);
    std::vector<FetchedContent> contents =
        collector.take(raw, [this, count](int index) { return refusedFetch(index, count); });
    // A second body for one UID is the server's fault; the first one stands, as in the
    // header pass, and the rest are noted.
    std::unordered_set<std::uint32_t> taken;
    std::size_t repeated = 0;
    // A UID fetch answers only for the UIDs asked for, except IMAP's N:* rule for the last.
    for (FetchedContent &content : contents) {
        // Asking for 500:* in a folder whose highest UID is 480 is answered with message 480,
        // which is dropped here.
        if (!uids.contains(content.uid))
            continue;
        if (!taken.insert(content.uid).second) {
            ++repeated;
            continue;
        }
        // Messages marked too large are passed on as well, so the caller can tell them from UIDs
        // that are gone, which are simply absent.
        result.messages.push_back(std::move(content));
    }
    if (repeated > 0)
        m_log->note(QStringLiteral("%1 of its FETCH responses repeated the UID of an earlier "
                                   "body; they were left out.")
                        .arg(repeated));
    return result;
}

Result<MessageContent> ImapConnection::fetchMessage(const QString &folder, std::uint32_t uid,
                                                    std::uint64_t largest)
{
    // The thread check, the folder selection and the size limit all happen in the batch fetch.
    Result<ContentBatch> batch = fetchContents(folder, IndexSet{uid}, largest);
    if (!batch.ok())
        return batch.error();
    for (FetchedContent &content : batch.value().messages) {
        if (content.uid != uid)
            continue;
        // Has to come before the success return, because such a message carries no data and would
        // look like an empty one.
        if (content.tooLarge)
            return mailError(ErrorCode::Fetch,
                             QStringLiteral("The message is larger than the download limit."));
        return MessageContent{std::move(content.data), batch.value().uidValidity};
    }
    // A server answers a UID FETCH for an unknown UID with OK and no data, so a missing message
    // shows only as the absence of a match.
    return mailError(ErrorCode::Fetch, QStringLiteral("The message is no longer on the server."));
}

} // namespace tarnwick::maillib
