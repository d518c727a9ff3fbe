// The header-text fast paths of ImapFetchParser against the general code they stand in for:
// both must give the same text for every input, hostile ones included.
#include "maillib/net/ImapFetchParser.h"

#include "maillib/mime/HeaderLimits.h"
#include "maillib/net/ErrorPolicy.h"

#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <libetpan/libetpan.h>

using namespace tarnwick::maillib;

namespace {

// The general forms: every text through libetpan's RFC 2047 phrase parser, every id list
// through a regular expression on the decoded text.
QString referenceDecode(const char *raw)
{
    // Null and empty input both end here, so strlen is not reached with a null pointer.
    if (!raw || !*raw)
        return {};
    const std::size_t length = std::strlen(raw);
    std::size_t index = 0;
    char *decoded = nullptr;
    QString text;
    // Success needs both the return code and a non-null string. When either is missing, the raw
    // bytes become the text, so a header the parser rejects is still shown as it was sent. The
    // final index is not looked at.
    if (mailmime_encoded_phrase_parse("utf-8", raw, length, &index, "utf-8", &decoded) ==
            MAILIMF_NO_ERROR &&
        decoded) {
        text = textFromServer(decoded);
        // The parser hands over a buffer from the C heap, so it goes back with free, after the
        // text has been taken from it.
        std::free(decoded);
    } else {
        text = textFromServer(raw);
    }
    // Trims both ends and turns each run of white space, folds and tabs included, into one space:
    // "  lots   of\tspace  " becomes "lots of space".
    return text.simplified();
}

QStringList referenceMessageIds(const QByteArray &value)
{
    static const QRegularExpression bracketed(QStringLiteral("<([^<>\\s]+)>"));
    // The size is passed along because a value may hold a NUL byte, at which a C string would end.
    const QString text = textFromServer(value.constData(), value.size());
    QStringList ids;
    for (auto it = bracketed.globalMatch(text); it.hasNext();)
        ids.append(it.next().captured(1));
    if (ids.isEmpty()) {
        const QString bare = text.simplified();
        if (!bare.isEmpty() && !bare.contains(QLatin1Char(' ')))
            ids.append(bare);
    }
    return ids;
}

// The general date reader: libetpan splits the fields, Qt judges their ranges. The text must not
// be null, since its length is taken at once.
QDateTime referenceDate(const char *raw)
{
    std::size_t index = 0;
    mailimf_date_time *parsed = nullptr;
    if (mailimf_date_time_parse(raw, std::strlen(raw), &index, &parsed) != MAILIMF_NO_ERROR ||
        !parsed)
        return {};
    // The fields are copied out before the parsed structure is freed below.
    const QDate date(parsed->dt_year, parsed->dt_month, parsed->dt_day);
    const QTime time(parsed->dt_hour, parsed->dt_min, parsed->dt_sec);
    const int zone = parsed->dt_zone;
    mailimf_date_time_free(parsed);
    // QDate turns down 29 Feb 2021 and QTime turns down 24:00:00 or a 60th second. The zone is
    // still in its written hhmm form here, so 1400 passes and 1401 does not.
    if (!date.isValid() || !time.isValid() || std::abs(zone) > 1400)
        return {};
    // The hhmm number is split by its decimal digits, on the magnitude, and the sign is put back
    // after: -730 gives 7 * 3600 + 30 * 60 = 27000, hence -27000 seconds. Minutes are not limited
    // to 59, so 260 gives 10800, the same as 300.
    const int sign = zone < 0 ? -1 : 1;
    const int offset = sign * ((std::abs(zone) / 100) * 3600 + (std::abs(zone) % 100) * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

// Equal instants are not enough: the sender's offset is shown to the user.
std::string describe(const QDateTime &dateTime)
{
    // The ISO form carries the offset, so 10:52:37+02:00 and 08:52:37Z differ here although they
    // are the same moment. Two rejected dates compare equal as "invalid".
    return dateTime.isValid() ? dateTime.toString(Qt::ISODate).toStdString() : "invalid";
}

// Builds a long folded id list: ids 0, 3, 6 and so on start a new line with a tab, the others
// follow a space.
QByteArray longReferences(int count)
{
    QByteArray value = "References:";
    for (int i = 0; i < count; ++i)
        value += (i % 3 == 0 ? "\r\n\t" : " ") + ("<part" + QByteArray::number(i) + ".x@y.test>");
    // sizeof counts the closing NUL, hence the -1: the 11 characters of the field name are dropped
    // and the value starts at its first fold. The blank line at the end is how a header block
    // ends.
    return value.mid(sizeof("References:") - 1) + "\r\n\r\n";
}

} // namespace

TEST(ImapFetchParserTest, HeaderTextMatchesThePhraseParser)
{
    // Plain text, well-formed and malformed encoded words, raw UTF-8, folds and control
    // characters. One literal is split after \x9f because a hex escape takes in every hex digit
    // that follows, and the next letter is an 'e'.
    const char *const rows[] = {
        "Plain subject",
        "  lots   of\tspace  inside\t ",
        "\"Quoted, Name\" <not an address>",
        "Re: [list] =?utf-8?q?caf=C3=A9?= au lait",
        "=?ISO-8859-1?Q?Andr=E9?= Pirard",
        "=?iso-8859-2?B?xb1sdXT9?=",
        "=?KOI8-R?B?8NLJ18XU?= =?KOI8-R?B?IMzA?=",
        "=?Shift_JIS?B?g2WDWINn?=",
        "=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=",
        "=?UTF-8?Q?split_?= \t =?UTF-8?Q?words?= tail",
        "=?utf-8?x?bad-encoding?=",
        "=?utf-8?q?never closed",
        "=?no-such-charset?q?abc?=",
        "=?",
        "a =? b ?= c",
        "price=?",
        "?= alone",
        "Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln",
        "=?utf-8?q?a?= \xc3\xa9 8-bit after a word",
        "folded\r\n continuation",
        "cut\rhere",
        "bell\x07 and escape\x1b[31m",
        "tab\tonly",
        "del \x7f char",
        "   ",
        "",
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed text tells which row it was.
    for (const char *raw : rows)
        EXPECT_EQ(ImapFetchParser::decodeHeaderText(raw), referenceDecode(raw)) << raw;
    EXPECT_EQ(ImapFetchParser::decodeHeaderText(nullptr), QString());
    // Agreement alone would also hold if both sides erred alike, for instance in the
    // textFromServer they may share, so a few results are pinned to fixed text.
    EXPECT_EQ(ImapFetchParser::decodeHeaderText("=?ISO-8859-1?Q?Andr=E9?= Pirard"),
              QStringLiteral(u"André Pirard"));
    EXPECT_EQ(ImapFetchParser::decodeHeaderText("  lots   of\tspace  "),
              QStringLiteral("lots of space"));
}

// Raw 8-bit text that is not UTF-8 is no text the phrase parser can read: it made "?" of every
// such byte. It is read in the charset of the message's text, else in the detector's guess.
TEST(ImapFetchParserTest, RawEightBitTextIsReadInTheTextsCharsetOrTheGuess)
{
    // The charset is the one declared for the message's text, handed to the decoder as a fallback
    // for raw bytes. The expected text is UTF-16 and ends at its NUL.
    struct Row {
        const char *raw;
        const char *charset;
        const char16_t *expected;
    };
    // The mixed row "=?utf-8?q?Re:?=" plus KOI8-R bytes needs two charsets in one header: the
    // encoded word names its own, the raw bytes take the declared one. The bytes \xc3\xa9 could be
    // read as KOI8-R too, so that row fails if the declared charset is tried ahead of UTF-8.
    const Row rows[] = {
        {"[WM] greencard 2004 \xe7"
         "ekili\xfeini ka\xe7\xfdrmay\xfdn",
         "windows-1254", u"[WM] greencard 2004 çekilişini kaçırmayın"},
        {"\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4", "ks_c_5601-1987", u"안녕하세요"},
        {"\xf0\xd2\xc9\xd7\xc5\xd4", "KOI8-R", u"Привет"},
        {"=?utf-8?q?Re:?= \xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", u"Re: Привет"},
        // UTF-8 stays UTF-8 whatever the text declares.
        {"=?utf-8?q?a?= \xc3\xa9 8-bit after a word", "koi8-r", u"a é 8-bit after a word"},
        // A text declared ASCII says nothing of the header: the guess reads it.
        {"Latin-1 \xe9t\xe9 bytes", "us-ascii", u"Latin-1 été bytes"},
        {"Latin-1 \xe9t\xe9 bytes", "", u"Latin-1 été bytes"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ImapFetchParser::decodeHeaderText(row.raw, row.charset),
                  QString::fromUtf16(row.expected))
            << row.raw;
    }
    // \xc3 before a space is an unfinished UTF-8 sequence, and \xff and \xfe do not occur in UTF-8
    // at all. What the guess makes of them is left open: the readable start must survive and no
    // byte may turn into "?".
    const QString broken = ImapFetchParser::decodeHeaderText("broken \xc3 utf-8 \xff\xfe");
    EXPECT_TRUE(broken.startsWith(QStringLiteral("broken "))) << broken.toStdString();
    EXPECT_FALSE(broken.contains(QLatin1Char('?'))) << broken.toStdString();
}

// However long a field, what is kept of it is bounded, cut between characters and marked.
TEST(ImapFetchParserTest, LongTextsAreCutBetweenCharactersAndMarked)
{
    const QByteArray emoji = "\xf0\x9f\x93\x9c"; // a character of two UTF-16 units
    // With "abc" ahead of four-byte characters, a cut at a multiple of 4 lands one byte into a
    // character; in UTF-16, where each takes two units, an even cut splits a pair. In the last row
    // each encoded word carries 30 characters of three bytes, 90 bytes or 120 base64 digits
    // without padding, so its 4001 words hold 120030 characters.
    const QByteArray rows[] = {
        QByteArray(3 * 1024 * 1024, 'a'),
        // Three bytes ahead, so that a cut at a round number of bytes falls inside a character.
        "abc" + emoji.repeated(300 * 1024),
        "=?utf-8?b?" + QByteArray("\xe6\x97\xa5").repeated(30).toBase64() + "?= " +
            ("=?utf-8?b?" + QByteArray("\xe6\x97\xa5").repeated(30).toBase64() + "?= ")
                .repeated(4000),
    };
    for (const QByteArray &raw : rows) {
        const QString text = ImapFetchParser::decodeHeaderText(raw.constData());
        EXPECT_LE(text.size(), kMaxHeaderFieldLength);
        // The limit includes the mark, and at most 7 units below it may be given up to find a
        // clean place to cut.
        EXPECT_GT(text.size(), kMaxHeaderFieldLength - 8);
        EXPECT_TRUE(text.endsWith(QChar(kHeaderCutMark)));
        // The unit just before the mark: a high surrogate there would be the first half of a split
        // pair. A replacement character, checked next, would betray a byte sequence cut before it
        // was decoded.
        EXPECT_FALSE(text.at(text.size() - 2).isHighSurrogate());
        EXPECT_FALSE(text.contains(QChar(QChar::ReplacementCharacter)));
    }
    // The limit is inclusive: a text of exactly that length comes back whole and without the mark.
    const QByteArray exact(kMaxHeaderFieldLength, 'b');
    EXPECT_EQ(ImapFetchParser::decodeHeaderText(exact.constData()), QString::fromLatin1(exact));
}

TEST(ImapFetchParserTest, MessageIdsMatchTheRegularExpression)
{
    // The row with a NUL inside gives its length, 12, because QByteArray would otherwise stop at
    // the NUL. The "\x01" literal is split since the 'b' after it would count as a hex digit.
    const QByteArray rows[] = {
        "<a@b.test>",
        " <a@b.test> <c@d.test>\r\n\r\n",
        "<a@b.test>\r\n\t<c@d.test>\r\n <e@f.test>",
        "a@b.test",
        "  a@b.test \t",
        "a@b.test c@d.test",
        "<a@b.test",
        "a@b.test>",
        "<>",
        "<<a@b.test>>",
        "<a b@c.test> <d@e.test>",
        "<a@b.test>junk<c@d.test>trailing",
        "<x<y@z.test>",
        "<a@b.test>>",
        "<a@\r\nb.test>",
        "<a@\x01"
        "b.test>",
        QByteArray("<a\0b@c.test>", 12),
        "<\xc3\xbc@b.test> <c@d.test>",
        "<\xff@b.test>",
        "\xc3\xa9t\xc3\xa9",
        "<a@b.test>\t<c@d.test>",
        "<a\tb@c.test>",
        "\x7f<a@b.test\x7f>",
        "   ",
        "",
        longReferences(300),
    };
    for (const QByteArray &row : rows)
        EXPECT_EQ(ImapFetchParser::messageIds(row), referenceMessageIds(row)) << row.constData();
    EXPECT_EQ(ImapFetchParser::messageIds(" <a@b.test>\r\n\t<c@d.test>\r\n"),
              (QStringList{QStringLiteral("a@b.test"), QStringLiteral("c@d.test")}));
    EXPECT_EQ(ImapFetchParser::messageIds("bare@id.test"),
              QStringList{QStringLiteral("bare@id.test")});
    // 300 ids with a fold before every third make 100 folds; the count shows that none is lost or
    // doubled at one.
    EXPECT_EQ(ImapFetchParser::messageIds(longReferences(300)).size(), 300);
}

TEST(ImapFetchParserTest, DatesMatchTheGeneralDateParser)
{
    // Most rows change one thing in "Tue, 01 Jul 2003 10:52:37 +0200": a field's width, a value
    // just inside or outside its range, the spacing, or a part left off. A fast path tied to fixed
    // positions has to notice each and still end with the general result.
    const char *const rows[] = {
        "Tue, 01 Jul 2003 10:52:37 +0200",
        "Tue, 1 Jul 2003 10:52:37 -0700",
        "01 Jul 2003 10:52:37 +0000",
        "Sun, 31 Dec 2023 23:59:59 -0000",
        "Mon, 29 Feb 2021 10:00:00 +0100",
        "Mon, 29 Feb 2024 10:00:00 +0100",
        "Wed, 00 Jan 2003 10:52:37 +0200",
        "Tue, 01 Jul 2003 24:00:00 +0200",
        "Tue, 01 Jul 2003 10:60:37 +0200",
        "Tue, 01 Jul 2003 10:52:60 +0200",
        "Tue, 01 Jul 2003 10:52:37 +0260",
        "Tue, 01 Jul 2003 10:52:37 +1400",
        "Tue, 01 Jul 2003 10:52:37 +1401",
        "Tue, 01 Jul 2003 10:52:37 -9999",
        "Tue, 01 Jul 0049 10:52:37 +0200",
        "Tue, 01 Jul 03 10:52:37 +0200",
        "Tue, 01 Jul 2003 10:52 +0200",
        "Tue, 01 Jul 2003 10:52:37 GMT",
        "Tue, 01 Jul 2003 10:52:37 +0200 (CEST)",
        "Tue, 01 Jul 2003 10:52:37 +0200 ",
        "Tue,  01 Jul 2003 10:52:37 +0200",
        "Tue,01 Jul 2003 10:52:37 +0200",
        "tue, 01 jul 2003 10:52:37 +0200",
        "Xyz, 01 Jul 2003 10:52:37 +0200",
        "Tue, 01 Abc 2003 10:52:37 +0200",
        "Tue, 001 Jul 2003 10:52:37 +0200",
        "Tue, 123 Jul 2003 10:52:37 +0200",
        "  Tue, 01 Jul 2003 10:52:37 +0200",
        "Tue, 01 Jul 2003 10:52:37 +02000",
        "Tue, 01 Jul 2003 10:52:37 +020",
        "Tue, 01 Jul 2003 1:52:37 +0200",
        "Tue, 01 Jul 2003 10:52:37",
        "Tue, 01",
        "Tue,",
        "not a date",
        "",
    };
    for (const char *raw : rows) {
        const QDateTime fast = ImapFetchParser::parseDate(raw);
        const QDateTime general = referenceDate(raw);
        EXPECT_EQ(describe(fast), describe(general)) << raw;
        // The offset is also compared as a number, with 0 standing in for an invalid date on both
        // sides.
        EXPECT_EQ(fast.isValid() ? fast.offsetFromUtc() : 0,
                  general.isValid() ? general.offsetFromUtc() : 0)
            << raw;
    }
    // A negative offset with minutes, which whole-hour zones would not exercise.
    EXPECT_EQ(describe(ImapFetchParser::parseDate("Tue, 1 Jul 2003 10:52:37 -0730")),
              "2003-07-01T10:52:37-07:30");
    // Tested apart from the rows, as the reference cannot take null.
    EXPECT_FALSE(ImapFetchParser::parseDate(nullptr).isValid());
}

// A FETCH response built with libetpan's own constructors, as its parser would leave it.
TEST(ImapFetchParserTest, EnvelopeAndReferencesOfOneResponse)
{
    // The address takes over its strings and frees them with itself, so each is a heap copy. Null
    // stands for IMAP's NIL and must bypass strdup, which needs a real string.
    auto address = [](const char *personal, const char *mailbox, const char *host) {
        return mailimap_address_new(personal ? strdup(personal) : nullptr, nullptr,
                                    mailbox ? strdup(mailbox) : nullptr,
                                    host ? strdup(host) : nullptr);
    };
    clist *from = clist_new();
    clist_append(from, address("=?UTF-8?Q?J=C3=B6rg?=", "joerg", "example.test"));
    // In an IMAP envelope an address without a host opens a group, its mailbox being the group's
    // name, and one with every field NIL closes it. These two markers surround the two real
    // recipients.
    clist *to = clist_new();
    // A group ("team: ann, b\xc3\xb6b;") with an 8-bit local part and a control character.
    clist_append(to, address(nullptr, "team", nullptr));
    clist_append(to, address("Ann  Example", "ann", "example.test"));
    clist_append(to, address(nullptr,
                             "b\xc3\xb6"
                             "b\x01",
                             "example.test"));
    clist_append(to, address(nullptr, nullptr, nullptr));
    // The envelope owns the strings and lists passed in; the null arguments are sender, reply-to,
    // cc and bcc.
    mailimap_envelope *envelope = mailimap_envelope_new(
        strdup("Tue, 01 Jul 2003 10:52:37 +0200"), strdup("=?utf-8?q?Gr=C3=BC=C3=9Fe?= again"),
        mailimap_env_from_new(from), nullptr, nullptr, mailimap_env_to_new(to), nullptr, nullptr,
        strdup("<parent@example.test>"), strdup(" <me@example.test> "));

    const char references[] = "References: <root@example.test>\r\n <parent@example.test>\r\n\r\n";
    // Leaves out the literal's closing NUL, which is not part of the section.
    const std::size_t referencesLength = sizeof(references) - 1;
    // libetpan frees section text through its registry of MMAPStrings.
    MMAPString *sectionText = mmap_string_new_len(references, referencesLength);
    // Has to run before the response is freed: freeing starts from the bare character pointer and
    // looks up its MMAPString in that registry.
    mmap_string_ref(sectionText);
    // Wraps one piece of data as a static FETCH item. The type says which slot counts, so callers
    // leave the others null or 0.
    auto item = [](int type, mailimap_envelope *env, mailimap_msg_att_body_section *section,
                   std::uint32_t uid) {
        return mailimap_msg_att_item_new(
            MAILIMAP_MSG_ATT_ITEM_STATIC, nullptr,
            mailimap_msg_att_static_new(type, env, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                        nullptr, nullptr, section, uid),
            nullptr);
    };
    clist *items = clist_new();
    clist_append(items, item(MAILIMAP_MSG_ATT_UID, nullptr, nullptr, 42));
    clist_append(items, item(MAILIMAP_MSG_ATT_ENVELOPE, envelope, nullptr, 0));
    clist_append(
        items,
        item(MAILIMAP_MSG_ATT_BODY_SECTION, nullptr,
             mailimap_msg_att_body_section_new(nullptr, 0, sectionText->str, referencesLength), 0));
    mailimap_msg_att *att = mailimap_msg_att_new(items);
    // The constructor takes just the item list, so the sequence number is set by hand.
    att->att_number = 7;

    const FetchedMessage message = ImapFetchParser::parseMessage(att);
    EXPECT_EQ(ImapFetchParser::uid(att), 42u);
    // Frees the whole tree, envelope, addresses and section text included. The checks on the
    // message come after it, so the message must hold copies and no pointers into the response.
    mailimap_msg_att_free(att);

    EXPECT_EQ(message.sequenceNumber, 7u);
    EXPECT_EQ(message.header.uid, 42u);
    EXPECT_EQ(message.header.subject, QStringLiteral(u"Grüße again"));
    // The spaces around the id and its brackets are gone, as in the id lists.
    EXPECT_EQ(message.header.messageId, QStringLiteral("me@example.test"));
    EXPECT_EQ(message.header.inReplyTo, QStringList{QStringLiteral("parent@example.test")});
    EXPECT_EQ(message.header.references, (QStringList{QStringLiteral("root@example.test"),
                                                      QStringLiteral("parent@example.test")}));
    // +0200 is 2 * 3600 = 7200 seconds.
    EXPECT_EQ(message.header.date,
              QDateTime(QDate(2003, 7, 1), QTime(10, 52, 37), Qt::OffsetFromUTC, 7200));
    EXPECT_EQ(message.header.from.mailbox, QStringLiteral("joerg@example.test"));
    EXPECT_EQ(message.header.from.displayName, QStringLiteral(u"Jörg"));
    // ASSERT, because the lines below index the list. Four entries went in and two come out, the
    // group markers being no recipients.
    ASSERT_EQ(message.header.to.size(), 2);
    EXPECT_EQ(message.header.to[0].mailbox, QStringLiteral("ann@example.test"));
    EXPECT_EQ(message.header.to[0].displayName, QStringLiteral("Ann Example"));
    // The UTF-8 local part is decoded and its \x01 byte dropped.
    EXPECT_EQ(message.header.to[1].mailbox, QStringLiteral(u"böb@example.test"));
    EXPECT_TRUE(message.header.to[1].displayName.isEmpty());
}
