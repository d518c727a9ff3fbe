/*
 * Copies what libetpan parsed from an IMAP FETCH response into the library's own value types.
 * parseMessage() walks the response's attributes once and hands flags to readFlags(), the envelope
 * to fillEnvelope() and a fetched header field to appendMessageIds(). fillEnvelope() first settles
 * one charset for the whole envelope, then passes it down to decodeHeaderText() for the subject
 * and each display name. A caller that wants a declared charset used asks hasUndeclaredText() and
 * textPartCharset() first and gives the result to parseMessage(). The functions share no mutable
 * state, and libetpan's lists are only read.
 */
#include "ImapFetchParser.h"

#include "ErrorPolicy.h"
#include "maillib/mime/Charset.h"
#include "maillib/mime/HeaderLimits.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <libetpan/libetpan.h>
#include <string_view>

namespace tarnwick::maillib {

namespace {

// Bytes that textFromServer() would turn into the same Latin-1 text: printable ASCII and tab.
// Most envelope fields are like this, and skip the UTF-8 decoding and control-character pass.
bool isPlainAscii(const char *bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || (c < 0x20 && c != '\t'))
            return false;
    }
    return true;
}

void appendServerText(QString &out, const char *bytes)
{
    // The bytes must be non-null and end in NUL. Plain ASCII is appended straight from the buffer,
    // without a temporary QString.
    const std::size_t length = std::strlen(bytes);
    if (isPlainAscii(bytes, length))
        out.append(QLatin1StringView(bytes, static_cast<qsizetype>(length)));
    else
        out.append(textFromServer(bytes, static_cast<qsizetype>(length)));
}

Address address(const mailimap_address *a, const QByteArray &charset)
{
    Address address;
    // Takes strlen() of both names, so callers check isMailbox() first. The extra 1 is for the
    // '@'; for ASCII names the sum is the exact length of the text.
    address.mailbox.reserve(
        static_cast<qsizetype>(std::strlen(a->ad_mailbox_name) + std::strlen(a->ad_host_name) + 1));
    appendServerText(address.mailbox, a->ad_mailbox_name);
    address.mailbox.append(QLatin1Char('@'));
    appendServerText(address.mailbox, a->ad_host_name);
    // Bounded after joining, so that the limit covers the whole address and not each half by
    // itself.
    address.mailbox = boundedHeaderText(std::move(address.mailbox));
    address.displayName = ImapFetchParser::decodeHeaderText(a->ad_personal_name, charset);
    return address;
}

// RFC 3501 7.4.2: a null host marks the start or end of a group, not a mailbox.
bool isMailbox(const mailimap_address *a)
{
    return a && a->ad_mailbox_name && a->ad_host_name;
}

QList<Address> addresses(const clist *list, const QByteArray &charset)
{
    QList<Address> out;
    if (!list)
        return out;
    // An upper bound, since group markers are counted too: "Friends: a@x, b@y;" arrives as four
    // entries, start, two mailboxes and end, and gives two addresses.
    out.reserve(clist_count(list));
    // The cast is only for libetpan's iteration, which takes a non-const list; nothing is written
    // through it.
    for (clistiter *it = clist_begin(const_cast<clist *>(list)); it; it = clist_next(it)) {
        auto *a = static_cast<const mailimap_address *>(clist_content(it));
        if (isMailbox(a))
            out.append(address(a, charset));
    }
    return out;
}

std::optional<Address> firstAddress(const clist *list, const QByteArray &charset)
{
    if (!list)
        return std::nullopt;
    // Goes past group markers and null entries to the first real mailbox. A list with none gives
    // nullopt, which lets fillEnvelope() tell "no sender" from an empty address.
    for (clistiter *it = clist_begin(const_cast<clist *>(list)); it; it = clist_next(it)) {
        auto *a = static_cast<const mailimap_address *>(clist_content(it));
        if (isMailbox(a))
            return address(a, charset);
    }
    return std::nullopt;
}

quint32 flagBit(const mailimap_flag *flag)
{
    // Zero means "not a system flag": readFlags() then looks for a keyword or extension name
    // instead.
    switch (flag->fl_type) {
    case MAILIMAP_FLAG_SEEN:
        return MessageFlagSeen;
    case MAILIMAP_FLAG_ANSWERED:
        return MessageFlagAnswered;
    case MAILIMAP_FLAG_FLAGGED:
        return MessageFlagFlagged;
    case MAILIMAP_FLAG_DELETED:
        return MessageFlagDeleted;
    case MAILIMAP_FLAG_DRAFT:
        return MessageFlagDraft;
    default:
        return 0;
    }
}

void readFlags(const mailimap_msg_att_dynamic *dynamic, FetchedMessage &message)
{
    if (!dynamic || !dynamic->att_list)
        return;
    // System flags are merged as bits, so a repeated one changes nothing; custom flags are kept in
    // the server's order, repeats included.
    for (clistiter *it = clist_begin(dynamic->att_list); it; it = clist_next(it)) {
        auto *fetched = static_cast<const mailimap_flag_fetch *>(clist_content(it));
        // \Recent comes as a fetch kind of its own, without a flag object to read, and is passed
        // over here.
        if (!fetched || fetched->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !fetched->fl_flag)
            continue;
        const mailimap_flag *flag = fetched->fl_flag;
        if (const quint32 bit = flagBit(flag)) {
            message.header.flags |= bit;
        } else if (flag->fl_type == MAILIMAP_FLAG_KEYWORD && flag->fl_data.fl_keyword) {
            message.customFlags.append(textFromServer(flag->fl_data.fl_keyword));
        } else if (flag->fl_type == MAILIMAP_FLAG_EXTENSION && flag->fl_data.fl_extension) {
            // The backslash goes in front so that an extension flag "\Foo" stays distinct from a
            // keyword "Foo".
            message.customFlags.append(QLatin1Char('\\') +
                                       textFromServer(flag->fl_data.fl_extension));
        }
    }
}

const mailimap_msg_att_body_section *bodySection(const mailimap_msg_att_item *item)
{
    // The item itself must not be null; messageBody() checks that before calling.
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static)
        return nullptr;
    const mailimap_msg_att_static *att = item->att_data.att_static;
    if (att->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
        return nullptr;
    return att->att_data.att_body_section;
}

// The ids of a References or In-Reply-To value: every "<id>" without white space or angle
// brackets inside, else the whole value when it is one bare word. Control characters are
// dropped first, as textFromServer() does, so that a folded value reads as one line.
void appendMessageIdsSlow(const char *bytes, qsizetype length, QStringList &ids)
{
    // Never destroyed: a session's thread may still read while static destructors run.
    static const auto *bracketed = new QRegularExpression(QStringLiteral("<([^<>\\s]+)>"));
    const QString text = textFromServer(bytes, length);
    // The list may already hold ids from the caller, so whether this value gave any is judged by
    // growth, not by emptiness.
    const qsizetype idsBefore = ids.size();
    for (auto it = bracketed->globalMatch(text); it.hasNext();)
        ids.append(it.next().captured(1));
    if (ids.size() == idsBefore) {
        // Some mailers send ids without angle brackets.
        const QString bare = text.simplified();
        // A value of several bare words is taken for prose and gives no id.
        if (!bare.isEmpty() && !bare.contains(QLatin1Char(' ')))
            ids.append(bare);
    }
}

// The same result as appendMessageIdsSlow() for ASCII values (nearly all of them), without
// the regular expression and the UTF-16 copy of the value; 8-bit values take the slow path.
void appendMessageIds(const char *bytes, qsizetype length, QStringList &ids)
{
    // A working copy without control characters; values up to 1024 bytes stay on the stack.
    QVarLengthArray<char, 1024> text;
    text.reserve(length);
    qsizetype brackets = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Nothing has been added to ids yet at this point, so the slow path can start again from
        // the raw bytes without giving duplicates.
        if (c >= 0x80) {
            appendMessageIdsSlow(bytes, length, ids);
            return;
        }
        // Drops the CR and LF of a folded value: "<a@b>\r\n <c@d>" is scanned as "<a@b> <c@d>".
        // Tabs stay, because they end an id just as a space does.
        if (c < 0x20 && c != '\t')
            continue;
        // Each bracketed id needs its own '<', so this count is the most the scan below can
        // append, and one reserve is enough for it.
        brackets += c == '<';
        text.append(char(c));
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    const qsizetype size = text.size();
    const char *data = text.constData();
    const qsizetype idsBefore = ids.size();
    ids.reserve(idsBefore + brackets);
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '<')
            continue;
        // The scan stops at the first character an id cannot hold. Only a '>' with at least one
        // character before it completes an id, so "<>" gives nothing.
        qsizetype end = i + 1;
        while (end < size && data[end] != '<' && data[end] != '>' && !isSpace(data[end]))
            ++end;
        if (end < size && data[end] == '>' && end > i + 1) {
            ids.append(QString::fromLatin1(data + i + 1, end - i - 1));
            i = end;
        } else {
            // Steps back one so that the loop's ++i lands on the character that stopped the scan,
            // which may open an id itself. In "<a<b@c>" the scan from 0 stops at 2, i becomes 1,
            // and the next round starts at the second '<' and finds "b@c". As end is at least i +
            // 1, i never moves backwards.
            i = end - 1;
        }
    }
    if (ids.size() > idsBefore)
        return;
    // No bracketed id was found: trims the value and takes it as one id if no white space is left
    // inside. " a@b " gives "a@b", while "a@b c@d" gives nothing.
    qsizetype first = 0;
    qsizetype last = size;
    while (first < last && isSpace(data[first]))
        ++first;
    while (last > first && isSpace(data[last - 1]))
        --last;
    if (first == last || std::any_of(data + first, data + last, isSpace))
        return;
    ids.append(QString::fromLatin1(data + first, last - first));
}

// parseDate() fills this by position from libetpan's result, so the order of the members must
// match that initializer.
struct DateFields {
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zone = 0; // +hhmm as a decimal number, as libetpan gives it
};

// The form nearly every mailer writes (RFC 5322 3.3), "Tue, 01 Jul 2003 10:52:37 +0200",
// read without libetpan's general date parser. Anything else (obsolete forms, zone names,
// comments, odd spacing) answers false and goes to that parser.
bool parseCommonDate(const char *raw, DateFields &fields)
{
    static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The part still unread. Both lambdas below take from its front only when they succeed, and
    // the checks rely on running in the order of the text.
    std::string_view text(raw);
    const auto digits = [&text](std::size_t count, int &value) {
        if (text.size() < count)
            return false;
        // A failure may leave a half-read number in value. That does no harm, because parseDate()
        // overwrites every field when this function answers false.
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        text.remove_prefix(count);
        return true;
    };
    const auto literal = [&text](char c) {
        if (text.empty() || text.front() != c)
            return false;
        text.remove_prefix(1);
        return true;
    };
    // The day name is optional. It has to be a known name, but is not compared with the date. The
    // size check covers text[4] and the five characters removed.
    if (text.size() > 5 && text[3] == ',') {
        if (std::find(std::begin(kDays), std::end(kDays), text.substr(0, 3)) == std::end(kDays) ||
            text[4] != ' ')
            return false;
        text.remove_prefix(5);
    }
    // The second character decides the width: "1 Jul" reads one digit and "01 Jul" two.
    const bool twoDigitDay = text.size() > 1 && text[1] != ' ';
    if (!digits(twoDigitDay ? 2 : 1, fields.day) || !literal(' ') || text.size() < 3)
        return false;
    const auto *month = std::find(std::begin(kMonths), std::end(kMonths), text.substr(0, 3));
    if (month == std::end(kMonths))
        return false;
    fields.month = int(month - std::begin(kMonths)) + 1;
    text.remove_prefix(3);
    int zone = 0;
    // Seconds, a four-digit year and a signed numeric zone are all required. "1 Jul 2003 10:52
    // +0200" has no seconds and so goes to libetpan.
    if (!literal(' ') || !digits(4, fields.year) || !literal(' ') || !digits(2, fields.hour) ||
        !literal(':') || !digits(2, fields.minute) || !literal(':') || !digits(2, fields.second) ||
        !literal(' ') || text.empty() || (text.front() != '+' && text.front() != '-'))
        return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    // Anything after the zone, such as " (CEST)", also sends the date to the general parser.
    if (!digits(4, zone) || !text.empty())
        return false;
    // "+0200" becomes 200 and "-0530" becomes -530: hours and minutes still packed together, which
    // parseDate() takes apart.
    fields.zone = negative ? -zone : zone;
    return true;
}

QString stripAngles(QString id)
{
    // Trims before and after, so "< a@b >" becomes "a@b". Each bracket is removed on its own, so
    // an id with only one of them is cleaned too.
    id = id.trimmed();
    if (id.startsWith(QLatin1Char('<')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('>')))
        id.chop(1);
    return id.trimmed();
}

// Text sent raw in 8 bits that is not UTF-8: its charset is not known from the bytes alone.
bool isUndeclaredText(const char *raw)
{
    if (!raw)
        return false;
    // ASCII is valid UTF-8, so plain names and encoded words never count as undeclared.
    const QByteArrayView bytes(raw);
    return !bytes.isValidUtf8();
}

void appendPrefix(const char *raw, QByteArray &texts)
{
    const QByteArrayView bytes(raw);
    // One very long field is held to the raw limit, so that it cannot swell the detector's input.
    // Callers have already ruled out null through isUndeclaredText().
    texts.append(bytes.first(std::min(bytes.size(), kMaxRawHeaderFieldBytes)));
    // The space keeps the last byte of one text and the first of the next from being read as a
    // single multi-byte character.
    texts.append(' ');
}

void appendUndeclaredNames(const clist *list, QByteArray &texts)
{
    if (!list)
        return;
    for (clistiter *it = clist_begin(const_cast<clist *>(list)); it; it = clist_next(it)) {
        auto *a = static_cast<const mailimap_address *>(clist_content(it));
        if (a && isUndeclaredText(a->ad_personal_name))
            appendPrefix(a->ad_personal_name, texts);
    }
}

// The envelope's subject and display names that are raw 8-bit text in some unnamed charset,
// joined: the detector guesses better from all of them than from a short name alone.
QByteArray undeclaredTexts(const mailimap_envelope *envelope)
{
    QByteArray texts;
    if (!envelope)
        return texts;
    if (isUndeclaredText(envelope->env_subject))
        appendPrefix(envelope->env_subject, texts);
    if (envelope->env_from)
        appendUndeclaredNames(envelope->env_from->frm_list, texts);
    // fillEnvelope() does not store the sender, but its bytes still help the guess.
    if (envelope->env_sender)
        appendUndeclaredNames(envelope->env_sender->snd_list, texts);
    if (envelope->env_reply_to)
        appendUndeclaredNames(envelope->env_reply_to->rt_list, texts);
    if (envelope->env_to)
        appendUndeclaredNames(envelope->env_to->to_list, texts);
    if (envelope->env_cc)
        appendUndeclaredNames(envelope->env_cc->cc_list, texts);
    if (envelope->env_bcc)
        appendUndeclaredNames(envelope->env_bcc->bcc_list, texts);
    return texts;
}

const mailimap_envelope *envelopeOf(const mailimap_msg_att *att)
{
    if (!att)
        return nullptr;
    // Takes the first envelope; null when the response has none, which undeclaredTexts() accepts.
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static &&
            item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_ENVELOPE)
            return item->att_data.att_static->att_data.att_env;
    }
    return nullptr;
}

QByteArray declaredCharset(const mailimap_body_fields *fields)
{
    if (!fields || !fields->bd_parameter || !fields->bd_parameter->pa_list)
        return {};
    for (clistiter *it = clist_begin(fields->bd_parameter->pa_list); it; it = clist_next(it)) {
        auto *param = static_cast<const mailimap_single_body_fld_param *>(clist_content(it));
        // Parameter names are compared without regard to case. The first charset parameter
        // decides, even when its value is empty.
        if (param && param->pa_name && param->pa_value && qstricmp(param->pa_name, "charset") == 0)
            return QByteArray(param->pa_value).trimmed();
    }
    return {};
}

// The first charset a text part declares that says something of 8-bit header text that is
// not UTF-8 (ASCII and UTF-8 do not), in MIME order.
QByteArray textCharset(const mailimap_body *body, int depth)
{
    // The recursion goes one level deeper for each nested multipart, and the nesting is up to the
    // server. The limit keeps a deeply nested structure from using up the stack: levels 0 to 32
    // are read, deeper ones count as having no charset.
    if (!body || depth > 32)
        return {};
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        const mailimap_body_type_mpart *multipart = body->bd_data.bd_body_mpart;
        if (!multipart || !multipart->bd_list)
            return {};
        for (clistiter *it = clist_begin(multipart->bd_list); it; it = clist_next(it)) {
            const QByteArray found =
                textCharset(static_cast<const mailimap_body *>(clist_content(it)), depth + 1);
            // An empty answer means "go on looking": with a us-ascii text part followed by an
            // iso-8859-1 one, the second decides.
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    const mailimap_body_type_1part *single = body->bd_data.bd_body_1part;
    // Parts other than text say nothing of the header's charset. An attached message ends here as
    // well, so the charsets inside it are not consulted.
    if (!single || single->bd_type != MAILIMAP_BODY_TYPE_1PART_TEXT ||
        !single->bd_data.bd_type_text)
        return {};
    const QByteArray charset = declaredCharset(single->bd_data.bd_type_text->bd_fields);
    // Lower case only for the comparison; the name is returned as the server spelled it.
    const QByteArray name = charset.toLower();
    if (name.isEmpty() || name == "us-ascii" || name == "ascii" || name == "utf-8" ||
        name == "utf8")
        return {};
    return charset;
}

} // namespace

FetchedMessage ImapFetchParser::parseMessage(const mailimap_msg_att *att, const QByteArray &charset)
{
    // A null response gives a default message. Attributes may come in any order, since each fills
    // its own fields, and those that are absent leave the defaults.
    FetchedMessage message;
    if (!att)
        return message;
    message.sequenceNumber = att->att_number;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        if (!item)
            continue;
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
            readFlags(item->att_data.att_dyn, message);
            continue;
        }
        if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static)
            continue;
        // From here to the end of the round att is this item's data and hides the parameter of the
        // same name; the loop header still uses its own iterator.
        const mailimap_msg_att_static *att = item->att_data.att_static;
        switch (att->att_type) {
        case MAILIMAP_MSG_ATT_UID:
            message.header.uid = att->att_data.att_uid;
            break;
        case MAILIMAP_MSG_ATT_ENVELOPE:
            fillEnvelope(att->att_data.att_env, message.header, charset);
            break;
        case MAILIMAP_MSG_ATT_RFC822_SIZE:
            message.header.size = att->att_data.att_rfc822_size;
            break;
        case MAILIMAP_MSG_ATT_BODY_SECTION:
            // Only the header fields are asked for next to the envelope: References.
            if (const mailimap_msg_att_body_section *section = att->att_data.att_body_section;
                section && section->sec_body_part) {
                // The section holds the whole field, name included. In "References: <a@b>\r\n\r\n"
                // the colon is at 10, so reading starts at 11. Were the name left in, an empty
                // field would read as the single bare word "References:" and be taken for an id.
                // The section's length is used instead of a search for NUL.
                const char *value = section->sec_body_part;
                const auto length = static_cast<qsizetype>(section->sec_length);
                const auto *colon = static_cast<const char *>(std::memchr(value, ':', length));
                const qsizetype start = colon ? colon - value + 1 : 0;
                // appendMessageIds() only appends, so a second section in the same response
                // replaces the first one's ids and does not add to them.
                message.header.references.clear();
                appendMessageIds(value + start, length - start, message.header.references);
            }
            break;
        default:
            break;
        }
    }
    return message;
}

std::uint32_t ImapFetchParser::uid(const mailimap_msg_att *att)
{
    if (!att)
        return 0;
    // IMAP UIDs start at 1, so the 0 for "none" cannot be mistaken for a real one.
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static &&
            item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
            return item->att_data.att_static->att_data.att_uid;
    }
    return 0;
}

std::optional<QByteArray> ImapFetchParser::messageBody(const mailimap_msg_att *att)
{
    if (!att)
        return std::nullopt;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        // Takes the first body section whatever part it names, so it suits responses to fetches
        // that asked for a single section.
        if (const mailimap_msg_att_body_section *section = item ? bodySection(item) : nullptr) {
            // The section was sent without content: that is an empty body, unlike nullopt, which
            // means the response had no body section at all.
            if (!section->sec_body_part)
                return QByteArray();
            // Copies by length, because a message body may contain NUL bytes.
            return QByteArray(section->sec_body_part, static_cast<qsizetype>(section->sec_length));
        }
    }
    return std::nullopt;
}

bool ImapFetchParser::hasUndeclaredText(const mailimap_msg_att *att)
{
    // Uses the same collection as fillEnvelope(), so it is true exactly when fillEnvelope(), given
    // no charset, would have to guess one.
    return !undeclaredTexts(envelopeOf(att)).isEmpty();
}

QByteArray ImapFetchParser::textPartCharset(const mailimap_msg_att *att)
{
    if (!att)
        return {};
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        // Needs a BODYSTRUCTURE in the response; without one the answer is empty, and
        // fillEnvelope() then falls back to guessing.
        if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static &&
            item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_BODYSTRUCTURE)
            return textCharset(item->att_data.att_static->att_data.att_bodystructure, 0);
    }
    return {};
}

void ImapFetchParser::fillEnvelope(const mailimap_envelope *envelope, MessageHeader &header,
                                   const QByteArray &textCharset)
{
    if (!envelope)
        return;
    // Settled before any text is decoded, so that the subject and all names are read alike. The
    // caller's charset wins; the detector runs only without one, and only when some text needs it.
    // Otherwise the charset stays empty.
    QByteArray charset = textCharset;
    if (charset.isEmpty()) {
        if (const QByteArray undeclared = undeclaredTexts(envelope); !undeclared.isEmpty())
            charset = guessCharset(undeclared);
    }
    // Subject and date are always overwritten, even with empty values; the fields below change
    // only when the envelope carries them.
    header.subject = decodeHeaderText(envelope->env_subject, charset);
    header.date = parseDate(envelope->env_date);
    // The brackets go first, so that the length limit counts the id alone.
    if (envelope->env_message_id)
        header.messageId = boundedHeaderText(stripAngles(textFromServer(envelope->env_message_id)));
    if (envelope->env_in_reply_to) {
        header.inReplyTo.clear();
        appendMessageIds(envelope->env_in_reply_to,
                         static_cast<qsizetype>(std::strlen(envelope->env_in_reply_to)),
                         header.inReplyTo);
    }
    if (envelope->env_from) {
        // An empty list, or one of group markers only, leaves header.from as it was.
        if (std::optional<Address> from = firstAddress(envelope->env_from->frm_list, charset))
            header.from = std::move(*from);
    }
    if (envelope->env_to)
        header.to = addresses(envelope->env_to->to_list, charset);
    if (envelope->env_cc)
        header.cc = addresses(envelope->env_cc->cc_list, charset);
    if (envelope->env_bcc)
        header.bcc = addresses(envelope->env_bcc->bcc_list, charset);
    if (envelope->env_reply_to)
        header.replyTo = addresses(envelope->env_reply_to->rt_list, charset);
}

QStringList ImapFetchParser::messageIds(const QByteArray &value)
{
    QStringList ids;
    // Expects the value alone: unlike parseMessage(), it does not skip a field name before a
    // colon.
    appendMessageIds(value.constData(), value.size(), ids);
    return ids;
}

QString ImapFetchParser::decodeHeaderText(const char *raw, const QByteArray &charset)
{
    if (!raw || !*raw)
        return {};
    // Remembers whether the raw text was shortened. boundedHeaderText() sees only the prefix, so
    // it has to be told on both ways out.
    bool cut = false;
    const QByteArray value = rawHeaderPrefix(raw, static_cast<qsizetype>(std::strlen(raw)), &cut);
    // Without "=?" there is no encoded word (RFC 2047 2), and libetpan's phrase parser would
    // only join the words with single spaces, which simplified() does as well. Control
    // characters end its parse early, so those keep to the full path.
    if (isPlainAscii(value.constData(), std::size_t(value.size())) && !value.contains("=?"))
        return boundedHeaderText(QString::fromLatin1(value).simplified(), cut);
    // The phrase parser reads text outside encoded words as UTF-8 and turns every byte that
    // is not into "?": raw 8-bit text in another charset is made UTF-8 first.
    const QByteArray utf8 = toUtf8Bytes(value, charset);
    std::size_t index = 0;
    char *decoded = nullptr;
    QString text;
    // Turns encoded words into UTF-8: "=?iso-8859-1?Q?Caf=E9?=" becomes "Café". The first "utf-8"
    // is the charset assumed for text outside encoded words, the second the one wanted for the
    // result.
    if (mailmime_encoded_phrase_parse("utf-8", utf8.constData(), std::size_t(utf8.size()), &index,
                                      "utf-8", &decoded) == MAILIMF_NO_ERROR &&
        decoded) {
        text = textFromServer(decoded);
        // libetpan allocates the result and leaves it to the caller to free, so the text is copied
        // into a QString first.
        std::free(decoded);
    } else {
        // When the phrase cannot be parsed, the undecoded text is shown instead of being lost.
        text = textFromServer(utf8.constData(), utf8.size());
    }
    // Simplified after decoding, since encoded words can bring in white space of their own.
    return boundedHeaderText(text.simplified(), cut);
}

QDateTime ImapFetchParser::parseDate(const char *raw)
{
    if (!raw)
        return {};
    DateFields fields;
    if (!parseCommonDate(raw, fields)) {
        std::size_t index = 0;
        mailimf_date_time *parsed = nullptr;
        if (mailimf_date_time_parse(raw, std::strlen(raw), &index, &parsed) != MAILIMF_NO_ERROR ||
            !parsed)
            return {};
        // Copied out before the free below, and in the order in which DateFields declares its
        // members.
        fields = {parsed->dt_day, parsed->dt_month, parsed->dt_year, parsed->dt_hour,
                  parsed->dt_min, parsed->dt_sec,   parsed->dt_zone};
        mailimf_date_time_free(parsed);
    }
    const QDate date(fields.year, fields.month, fields.day);
    const QTime time(fields.hour, fields.minute, fields.second);
    const int zone = fields.zone;
    // Neither parser has to check ranges, so this does: 30 February or second 60 gives a null
    // QDateTime. 1400 stands for +14:00, the widest offset accepted.
    if (!date.isValid() || !time.isValid() || std::abs(zone) > 1400)
        return {};
    const int sign = zone < 0 ? -1 : 1;
    // Splits the packed zone into hours and minutes: -530 gives 5 * 3600 + 30 * 60 = 19800, and so
    // an offset of -19800 seconds.
    const int offset = sign * ((std::abs(zone) / 100) * 3600 + (std::abs(zone) % 100) * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

} // namespace tarnwick::maillib
