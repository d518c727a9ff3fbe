#include "ImapFetchParser.h"

#include "ErrorPolicy.h"

#include <QRegularExpression>

#include <cstdlib>
#include <libetpan/libetpan.h>

namespace tarnwick::maillib {

namespace {

QList<Address> addresses(const clist *list)
{
    QList<Address> out;
    if (!list)
        return out;
    for (clistiter *it = clist_begin(const_cast<clist *>(list)); it; it = clist_next(it)) {
        auto *a = static_cast<const mailimap_address *>(clist_content(it));
        // RFC 3501 7.4.2: a null host marks the start or end of a group, not a mailbox.
        if (!a || !a->ad_mailbox_name || !a->ad_host_name)
            continue;
        Address address;
        address.mailbox =
            textFromServer(a->ad_mailbox_name) + QLatin1Char('@') + textFromServer(a->ad_host_name);
        address.displayName = ImapFetchParser::decodeHeaderText(a->ad_personal_name);
        out.append(address);
    }
    return out;
}

quint32 flagBit(const mailimap_flag *flag)
{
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
    for (clistiter *it = clist_begin(dynamic->att_list); it; it = clist_next(it)) {
        auto *fetched = static_cast<const mailimap_flag_fetch *>(clist_content(it));
        if (!fetched || fetched->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !fetched->fl_flag)
            continue;
        const mailimap_flag *flag = fetched->fl_flag;
        if (const quint32 bit = flagBit(flag)) {
            message.header.flags |= bit;
        } else if (flag->fl_type == MAILIMAP_FLAG_KEYWORD && flag->fl_data.fl_keyword) {
            message.customFlags.append(textFromServer(flag->fl_data.fl_keyword));
        } else if (flag->fl_type == MAILIMAP_FLAG_EXTENSION && flag->fl_data.fl_extension) {
            message.customFlags.append(QLatin1Char('\\') +
                                       textFromServer(flag->fl_data.fl_extension));
        }
    }
}

const mailimap_msg_att_body_section *bodySection(const mailimap_msg_att_item *item)
{
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static)
        return nullptr;
    const mailimap_msg_att_static *att = item->att_data.att_static;
    if (att->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
        return nullptr;
    return att->att_data.att_body_section;
}

QString stripAngles(QString id)
{
    id = id.trimmed();
    if (id.startsWith(QLatin1Char('<')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('>')))
        id.chop(1);
    return id.trimmed();
}

} // namespace

FetchedMessage ImapFetchParser::parseMessage(const mailimap_msg_att *att)
{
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
        const mailimap_msg_att_static *att = item->att_data.att_static;
        switch (att->att_type) {
        case MAILIMAP_MSG_ATT_UID:
            message.header.uid = att->att_data.att_uid;
            break;
        case MAILIMAP_MSG_ATT_ENVELOPE:
            fillEnvelope(att->att_data.att_env, message.header);
            break;
        case MAILIMAP_MSG_ATT_BODY_SECTION:
            // Only the header fields are asked for next to the envelope: References.
            if (const mailimap_msg_att_body_section *section = att->att_data.att_body_section;
                section && section->sec_body_part) {
                QByteArray value(section->sec_body_part,
                                 static_cast<qsizetype>(section->sec_length));
                const qsizetype colon = value.indexOf(':');
                message.header.references = messageIds(colon >= 0 ? value.mid(colon + 1) : value);
            }
            break;
        default:
            break;
        }
    }
    return message;
}

std::optional<QByteArray> ImapFetchParser::messageBody(const mailimap_msg_att *att)
{
    if (!att)
        return std::nullopt;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<const mailimap_msg_att_item *>(clist_content(it));
        if (const mailimap_msg_att_body_section *section = item ? bodySection(item) : nullptr) {
            if (!section->sec_body_part)
                return QByteArray();
            return QByteArray(section->sec_body_part, static_cast<qsizetype>(section->sec_length));
        }
    }
    return std::nullopt;
}

void ImapFetchParser::fillEnvelope(const mailimap_envelope *envelope, MessageHeader &header)
{
    if (!envelope)
        return;
    header.subject = decodeHeaderText(envelope->env_subject);
    header.date = parseDate(envelope->env_date);
    if (envelope->env_message_id)
        header.messageId = stripAngles(textFromServer(envelope->env_message_id));
    if (envelope->env_in_reply_to)
        header.inReplyTo = messageIds(QByteArray(envelope->env_in_reply_to));
    if (envelope->env_from) {
        const QList<Address> from = addresses(envelope->env_from->frm_list);
        if (!from.isEmpty())
            header.from = from.first();
    }
    if (envelope->env_to)
        header.to = addresses(envelope->env_to->to_list);
    if (envelope->env_cc)
        header.cc = addresses(envelope->env_cc->cc_list);
    if (envelope->env_bcc)
        header.bcc = addresses(envelope->env_bcc->bcc_list);
    if (envelope->env_reply_to)
        header.replyTo = addresses(envelope->env_reply_to->rt_list);
}

QStringList ImapFetchParser::messageIds(const QByteArray &value)
{
    static const QRegularExpression bracketed(QStringLiteral("<([^<>\\s]+)>"));
    const QString text = textFromServer(value.constData(), value.size());
    QStringList ids;
    for (auto it = bracketed.globalMatch(text); it.hasNext();)
        ids.append(it.next().captured(1));
    if (ids.isEmpty()) {
        // Some mailers send ids without angle brackets.
        const QString bare = text.simplified();
        if (!bare.isEmpty() && !bare.contains(QLatin1Char(' ')))
            ids.append(bare);
    }
    return ids;
}

QString ImapFetchParser::decodeHeaderText(const char *raw)
{
    if (!raw || !*raw)
        return {};
    const std::size_t length = std::strlen(raw);
    std::size_t index = 0;
    char *decoded = nullptr;
    QString text;
    if (mailmime_encoded_phrase_parse("utf-8", raw, length, &index, "utf-8", &decoded) ==
            MAILIMF_NO_ERROR &&
        decoded) {
        text = textFromServer(decoded);
        std::free(decoded);
    } else {
        text = textFromServer(raw);
    }
    return text.simplified();
}

QDateTime ImapFetchParser::parseDate(const char *raw)
{
    if (!raw)
        return {};
    std::size_t index = 0;
    mailimf_date_time *parsed = nullptr;
    if (mailimf_date_time_parse(raw, std::strlen(raw), &index, &parsed) != MAILIMF_NO_ERROR ||
        !parsed)
        return {};
    const QDate date(parsed->dt_year, parsed->dt_month, parsed->dt_day);
    const QTime time(parsed->dt_hour, parsed->dt_min, parsed->dt_sec);
    const int zone = parsed->dt_zone; // +hhmm as a decimal number
    mailimf_date_time_free(parsed);
    if (!date.isValid() || !time.isValid() || std::abs(zone) > 1400)
        return {};
    const int sign = zone < 0 ? -1 : 1;
    const int offset = sign * ((std::abs(zone) / 100) * 3600 + (std::abs(zone) % 100) * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

} // namespace tarnwick::maillib
