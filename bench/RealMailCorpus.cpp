/*
 * Builds message n of a synthetic mail folder as raw bytes, the same for the same n in every run.
 * Choices come from hashes and ranks of n instead of a running generator, so a message can be
 * built alone and in any order, and a reply finds its ancestors' ids and subject by computing them
 * again. realMailMessage() picks charset, structure, transfer encoding and size, measures the
 * headers, and spends what is left on text, markup and attachments. The state kept between calls
 * is one set of charset converters per thread.
 */
#include "RealMailCorpus.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iconv.h>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace tarnwick::bench {

namespace {

// The folder the proportions come from. Decisions taken by rank give exactly its counts in
// every run of that many messages, and the same shares over any other count.
constexpr int kFolder = 6046;

// Mixes the bits so that neighbouring inputs give unrelated outputs. The addition, the xor-shifts
// and the odd multiplications can each be undone, so two different inputs never give the same
// output. The arithmetic is unsigned because it relies on wrapping.
std::uint64_t scramble(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A draw of message n for the decision `salt`.
std::uint64_t draw(int n, int salt)
{
    // The same pair gives the same value wherever it is asked for, which is how dateOf(n) can
    // repeat one date in several header fields. Decisions that should not follow each other need
    // different salts.
    return scramble(std::uint64_t(n) * 0x100000001b3ULL + std::uint64_t(salt) * 0x5851f42dULL);
}

// From 0 to bound - 1. A bound below 1 counts as 1 and gives 0, so the remainder never divides by
// zero.
int below(int n, int salt, int bound)
{
    return int(draw(n, salt) % std::uint64_t(std::max(bound, 1)));
}

// In [0, 1): the top 53 bits are as many as a double holds exactly. Converting all 64 could round
// up to 1, and senderOf() would then return kSenders, one past the last sender.
double unit(int n, int salt)
{
    return double(draw(n, salt) >> 11) * 0x1.0p-53;
}

// Message n's place among a folder's worth of messages for one decision: a different
// permutation of 0..kFolder-1 per decision (kFolder is twice a prime, so any odd multiplier
// short of that prime permutes).
int rank(int n, int multiplier, int offset)
{
    // The product is taken in 64 bits because a large n would overflow an int. With multiplier
    // 2459 and offset 17, messages 2 and 3 get the ranks 4935 and 1348. n must not be negative, or
    // the remainder could be too. The multiplier 4481 is above the prime 3023, but it is odd and
    // no multiple of it, so it permutes as well.
    return int((std::int64_t(n) * multiplier + offset) % kFolder);
}

// Through the points (share, value), linear in the value's logarithm.
template<std::size_t N>
double logQuantile(double u, const std::pair<double, double> (&points)[N])
{
    // Shares must rise and values must be positive for the logarithm. In the size table, 0.7 is
    // halfway between 0.5 and 0.9, so the result is the geometric mean of 3100 and 7600, about
    // 4854, where a straight line would give 5350. A share past the last point gets the last
    // value.
    for (std::size_t i = 1; i < N; ++i) {
        if (u <= points[i].first) {
            const auto &[u0, v0] = points[i - 1];
            const auto &[u1, v1] = points[i];
            const double t = (u - u0) / (u1 - u0);
            return std::exp(std::log(v0) + t * (std::log(v1) - std::log(v0)));
        }
    }
    return points[N - 1].second;
}

// These index the rows of kWords, so both must keep the same order. German has three entries
// because the vocabulary differs by charset: quotation marks and dashes for windows-1252, the euro
// sign and œ for iso-8859-15.
enum Language {
    English,
    German,
    GermanQuotes,
    GermanEuro,
    Mixed,
    TraditionalChinese,
    SimplifiedChinese,
    Polish,
    Russian,
    Japanese,
    Korean,
    Turkish
};

// The label goes into headers and markup while iconvName does the conversion, so a message can
// declare a name that iconv does not know.
struct Charset {
    const char *label; // as the mail declares it
    const char *iconvName;
    Language language;
    int messages; // of the folder's 6,046
};

// The counts add up to kFolder, which charsetOf() relies on. After a change to one count another
// must give way: with a larger sum the last rows lose messages, and with a smaller one the ranks
// left over become us-ascii.
const Charset kCharsets[] = {
    {"us-ascii", "ASCII", English, 2282},
    {"iso-8859-1", "ISO-8859-1", German, 1768},
    {"windows-1252", "WINDOWS-1252", GermanQuotes, 233},
    {"iso-8859-15", "ISO-8859-15", GermanEuro, 80},
    {"utf-8", "UTF-8", Mixed, 1450},
    {"big5", "BIG5", TraditionalChinese, 60},
    {"gb2312", "GB2312", SimplifiedChinese, 50},
    // Not a charset at all: what some mailers write; the text is Latin-1.
    {"default", "ISO-8859-1", German, 40},
    {"iso-8859-2", "ISO-8859-2", Polish, 30},
    {"windows-1251", "WINDOWS-1251", Russian, 20},
    {"iso-2022-jp", "ISO-2022-JP", Japanese, 15},
    {"ks_c_5601-1987", "EUC-KR", Korean, 10},
    {"windows-1254", "WINDOWS-1254", Turkish, 5},
    {"koi8-r", "KOI8-R", Russian, 3},
};

// One row per Language, with exactly 24 words, since words() and paragraphs() draw from 0 to 23.
// The words of a row must exist in each charset that uses it: the Russian row serves both
// windows-1251 and koi8-r, and the German one iso-8859-1 and "default".
const char *const kWords[][24] = {
    {"meeting",  "budget", "quarterly", "review",   "the",      "and",    "please",  "attached",
     "schedule", "team",   "report",    "tomorrow", "deadline", "thanks", "project", "update",
     "release",  "of",     "customer",  "server",   "agenda",   "notes",  "we",      "a"},
    {"Grüße",  "Besprechung", "Übersicht", "für",    "über",    "Änderung", "müssen", "Bestätigung",
     "größer", "Straße",      "heute",     "morgen", "Projekt", "Rechnung", "bitte",  "danke",
     "Termin", "Woche",       "Büro",      "schön",  "die",     "und",      "der",    "café"},
    {"Grüße",  "„Angebot“", "Übersicht", "für",   "über",    "Änderung", "müssen", "–",
     "größer", "Straße",    "heute",     "…",     "Projekt", "Rechnung", "bitte",  "danke",
     "Termin", "Woche",     "Büro",      "schön", "die",     "und",      "der",    "‚kurz‘"},
    {"Grüße",  "Besprechung", "Übersicht", "für",    "über",    "Änderung", "müssen", "€",
     "größer", "Straße",      "heute",     "morgen", "Projekt", "Rechnung", "bitte",  "danke",
     "Termin", "Woche",       "Büro",      "œuvre",  "die",     "und",      "der",    "100 €"},
    {"meeting", "naïve",  "Zürich",  "日本語", "🙂",   "Привет", "Ελληνικά", "中文",
     "budget",  "résumé", "the",     "and",    "please", "señor",  "Ærø",      "thanks",
     "project", "update", "release", "of",     "→",      "✓",      "we",       "a"},
    {"會議", "報告", "明天", "謝謝", "專案", "預算", "時間", "請",   "附件", "更新", "客戶", "問題",
     "我們", "已經", "今天", "下午", "確認", "資料", "公司", "經理", "通知", "內容", "，",   "。"},
    {"会议", "报告", "明天", "谢谢", "项目", "预算", "时间", "请",   "附件", "更新", "客户", "问题",
     "我们", "已经", "今天", "下午", "确认", "资料", "公司", "经理", "通知", "内容", "，",   "。"},
    {"Dzień", "dobry",  "spotkanie", "proszę", "załącznik", "jutro",   "raport", "dziękuję",
     "łódź",  "źródło", "zażółć",    "gęślą",  "jaźń",      "projekt", "budżet", "pytanie",
     "w",     "i",      "na",        "się",    "że",        "być",     "który",  "są"},
    {"Привет",     "встреча", "отчёт", "завтра",     "спасибо", "проект",   "бюджет",   "вопрос",
     "пожалуйста", "и",       "в",     "не",         "на",      "что",      "сегодня",  "документ",
     "письмо",     "клиент",  "время", "обновление", "работа",  "компания", "вложение", "срок"},
    {"会議", "報告",   "明日", "ありがとう", "プロジェクト", "予算", "時間", "添付",
     "更新", "お客様", "質問", "よろしく",   "お願いします", "本日", "確認", "資料",
     "会社", "部長",   "連絡", "内容",       "予定",         "です", "、",   "。"},
    {"회의",     "보고서", "내일", "감사합니다", "프로젝트", "예산", "시간", "첨부",
     "업데이트", "고객",   "질문", "오늘",       "확인",     "자료", "회사", "부장",
     "연락",     "내용",   "일정", "입니다",     "그리고",   "우리", "부탁", "드립니다"},
    {"toplantı",   "rapor",   "yarın",    "teşekkürler", "proje",  "bütçe", "zaman",  "ek",
     "güncelleme", "müşteri", "soru",     "çalışma",     "ğüşıöç", "bugün", "ve",     "bir",
     "bu",         "için",    "İstanbul", "şirket",      "lütfen", "dosya", "gönder", "öğle"},
};

// Korean is missing here on purpose: it takes two columns a character, as columns() says, but puts
// spaces between words.
bool joinsWithoutSpaces(Language language)
{
    return language == TraditionalChinese || language == SimplifiedChinese || language == Japanese;
}

// Display columns a character takes, for wrapping: East Asian text wraps at half as many.
int columns(Language language)
{
    switch (language) {
    case TraditionalChinese:
    case SimplifiedChinese:
    case Japanese:
    case Korean:
        return 2;
    default:
        return 1;
    }
}

const char *const kFirstNames[] = {"Anna",  "Ben",   "Carla",   "David", "Eva",  "Frank", "Grace",
                                   "Hugo",  "Ines",  "Jonas",   "Kim",   "Lena", "Marco", "Nina",
                                   "Oscar", "Paula", "Quentin", "Rosa",  "Sam",  "Tara"};
const char *const kLastNames[] = {"Becker", "Stone",   "Lee",    "Martin", "Schmidt", "Rossi",
                                  "Novak",  "Garcia",  "Smith",  "Jensen", "Moreau",  "Kowalski",
                                  "Brown",  "Fischer", "Dubois", "Silva"};
// Names beyond ASCII, which make headerText() encode them. They are read as UTF-8, while the two
// tables above are read as Latin-1 and must stay ASCII.
const char *const kForeignNames[] = {"Jürgen Müller", "Élodie Durand",    "Łukasz Wójcik",
                                     "王小明",        "Иван Петров",      "田中 太郎",
                                     "김민수",        "Çağrı Yılmaz",     "Zoë Ångström",
                                     "François Noël", "Søren Kierkegård", "José Peña"};
const char *const kDomains[] = {
    "example.com",      "example.org",     "mail.example.net", "lists.example.org", "shop.example",
    "news.example.com", "corp.example.de", "uni.example.edu",  "example.co.uk",     "example.fr"};

constexpr int kSenders = 700;

struct Person {
    QString name;
    QByteArray address;
};

// Sender s: a few write most of the mail.
Person sender(int s)
{
    Person person;
    // Drawn from s and not from the message, so a sender keeps one name and address throughout. Of
    // 100 senders, about 70 have a plain name, 22 a foreign one, 4 the form "Last, First" and 4 no
    // name at all; the last two groups get a noreply address. The number s in the address keeps
    // senders with equal names apart.
    const int pick = below(s, 11, 100);
    if (pick < 70) {
        person.name = QString::fromLatin1(kFirstNames[s % std::size(kFirstNames)]) +
                      QLatin1Char(' ') +
                      QString::fromLatin1(kLastNames[(s / 7) % std::size(kLastNames)]);
    } else if (pick < 92) {
        person.name = QString::fromUtf8(kForeignNames[s % std::size(kForeignNames)]);
    } else if (pick < 96) {
        person.name = QStringLiteral("%1, %2").arg(
            QString::fromLatin1(kLastNames[s % std::size(kLastNames)]),
            QString::fromLatin1(kFirstNames[(s / 3) % std::size(kFirstNames)]));
    }
    const QByteArray local = pick < 92
                                 ? QByteArray(kFirstNames[s % std::size(kFirstNames)]).toLower() +
                                       '.' + QByteArray::number(s)
                                 : "noreply" + QByteArray::number(s);
    person.address = local + '@' + kDomains[(s * 13) % std::size(kDomains)];
    return person;
}

int senderOf(int n)
{
    // The power pushes draws towards the low numbers: a draw of 0.5 becomes 0.218 and gives sender
    // 152, so about half of the mail comes from the first 153 of the 700.
    return int(std::pow(unit(n, 12), 2.2) * kSenders);
}

// The text in the charset; null when the charset cannot hold it.
QByteArray encode(const QString &text, const char *iconvName)
{
    const QByteArray utf8 = text.toUtf8();
    if (qstrcmp(iconvName, "UTF-8") == 0)
        return utf8;
    // Opening a converter loads its tables: one per charset and thread, kept.
    thread_local std::map<std::string, iconv_t> converters;
    auto found = converters.find(iconvName);
    // A converter that cannot be opened is kept as well, so the attempt is not repeated for each
    // text.
    if (found == converters.end())
        found = converters.emplace(iconvName, iconv_open(iconvName, "UTF-8")).first;
    iconv_t converter = found->second;
    if (converter == iconv_t(-1))
        return {};
    // Back to the initial state: the last conversion may have failed midway and left a shift or
    // half a character behind.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // Twice the UTF-8 size leaves room for the escape sequences of ISO-2022-JP. Should it run out,
    // the conversion fails and the result is null, never a text cut short.
    QByteArray out(utf8.size() * 2 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(utf8.constData());
    std::size_t inLeft = std::size_t(utf8.size());
    char *to = out.data();
    std::size_t outLeft = std::size_t(out.size());
    // iconv returns -1 for a character the charset lacks; other values count inexact conversions
    // and are no error.
    const bool done = iconv(converter, &in, &inLeft, &to, &outLeft) != std::size_t(-1) &&
                      // The shift back to ASCII that a stateful charset ends with.
                      iconv(converter, nullptr, nullptr, &to, &outLeft) != std::size_t(-1);
    if (!done)
        return {};
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// "=XX", as quoted-printable and Q encoded words escape a byte.
void appendEscaped(QByteArray &out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '=';
    // The byte is unsigned, so both indexes stay within 0 to 15: 0xFC gives F and C. A signed char
    // would index before the table.
    out += hex[c >> 4];
    out += hex[c & 15];
}

QByteArray quotedPrintable(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() * 12 / 10);
    int column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only the pair CR LF is a line break and passes through as it is. A CR or LF on its own
        // is escaped like other control characters.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        // A space at the end of a line or of the text is written as =20, because mail systems may
        // strip trailing blanks.
        const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\r';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || (c == ' ' && !lineEnds);
        const int width = plain ? 1 : 3;
        // One column is kept free for the "=" of a soft break, so lines stay within 76. At column
        // 73 an escape would reach 76, so the break comes first and the three characters of the
        // escape are never parted.
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        if (plain)
            out += char(c);
        else
            appendEscaped(out, c);
        column += width;
    }
    return out;
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    // 76 digits hold 57 bytes. 100 bytes make 136 digits, so a line of 76 and one of 60; the last
    // line ends in CR LF too, and no bytes give no lines.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        out += encoded.mid(at, 76) + "\r\n";
    return out;
}

// A header value: raw when ASCII (or when the message is one with raw 8-bit headers), else
// encoded words in the message's charset where it holds the text, in UTF-8 where not.
QByteArray headerText(const QString &text, const Charset &charset, bool raw)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    const char *iconvName = charset.iconvName;
    QByteArray label = charset.label;
    // us-ascii cannot hold text that got this far. For the other charsets a trial conversion of
    // the whole text decides, so that one header value never mixes two labels.
    if (charset.language == English || encode(text, iconvName).isNull()) {
        iconvName = "UTF-8";
        label = "utf-8";
    }
    if (raw)
        return encode(text, iconvName);
    // Encoded words of a few characters each, so that none passes 75 characters: B for text
    // that is mostly not ASCII, Q for the rest.
    const bool b = label == "utf-8" || columns(charset.language) == 2;
    // Twelve characters of three UTF-8 bytes are 36 bytes and 48 base64 digits; with the 10
    // characters that open the word and the 2 that close it, that makes 60.
    const qsizetype step = b ? 12 : 20;
    QByteArrayList words;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(step, text.size() - at);
        // A character outside the 16-bit range takes two units, and half of it cannot be
        // converted, so the second unit joins this word.
        if (text.at(at + length - 1).isHighSurrogate())
            ++length;
        // Converted word by word, because a reader decodes each one separately: in ISO-2022-JP
        // each has to begin and end in ASCII.
        const QByteArray bytes = encode(text.mid(at, length), iconvName);
        at += length;
        if (b) {
            words += "=?" + label + "?B?" + bytes.toBase64() + "?=";
            continue;
        }
        QByteArray q = "=?" + label + "?Q?";
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            // An underscore stands for a space here, so real underscores are escaped, as are "?"
            // and "=", which have a meaning of their own in an encoded word. The test for ASCII
            // comes before isalnum(), whose answer for higher bytes depends on the locale.
            if (c == ' ')
                q += '_';
            else if (c < 0x80 && std::isalnum(c))
                q += char(c);
            else
                appendEscaped(q, c);
        }
        words += q + "?=";
    }
    // Readers drop the folding between neighbouring encoded words, so the text joins up again; its
    // own spaces are inside the words.
    return words.join("\r\n ");
}

QByteArray address(const Person &person, const Charset &charset, bool raw)
{
    if (person.name.isEmpty())
        return person.address;
    QByteArray name = headerText(person.name, charset, raw);
    // A bare comma would split the name into two addresses. Encoded words stay without quotes,
    // since within quotes they would not be decoded.
    if (name.contains(',') && !name.startsWith("=?"))
        name = '"' + name + '"';
    return name + " <" + person.address + '>';
}

// Computed from n alone, so a reply can name its parent's id without having seen that message. The
// number n in it makes ids distinct, whatever the shortened hash is.
QByteArray messageId(int n)
{
    return "<" + QByteArray::number(draw(n, 13), 16).left(12) + '.' + QByteArray::number(n) + '@' +
           sender(senderOf(n)).address.split('@').last() + '>';
}

// The message n answers, or -1; a third of the folder answers one of the 30 before it.
int parentOf(int n)
{
    if (n == 0 || rank(n, 1877, 301) >= 2015)
        return -1;
    // The draw is below the smaller of n and 30, so the result lies between 0 and n - 1: message 5
    // answers one of 0 to 4. A parent always has a lower number, which is what ends the loops that
    // climb a thread.
    return n - 1 - below(n, 14, std::min(n, 30));
}

int rootOf(int n)
{
    while (parentOf(n) >= 0)
        n = parentOf(n);
    return n;
}

const Charset &charsetOf(int n)
{
    // The rank is spent against the counts in turn: 2300 passes the 2282 of us-ascii, and the 18
    // left fall within iso-8859-1.
    int at = rank(n, 2459, 17);
    for (const Charset &charset : kCharsets) {
        if (at < charset.messages)
            return charset;
        at -= charset.messages;
    }
    return kCharsets[0];
}

// Word i is drawn with salt + i, so a call uses up `count` salts, and a caller that wants other
// words must start beyond them.
QString words(int n, int salt, Language language, int count)
{
    QString text;
    const bool spaced = !joinsWithoutSpaces(language);
    for (int i = 0; i < count; ++i) {
        if (spaced && i > 0)
            text += QLatin1Char(' ');
        text += QString::fromUtf8(kWords[language][below(n, salt + i, 24)]);
    }
    return text;
}

QString subjectOf(int n)
{
    const int root = rootOf(n);
    const Charset &charset = charsetOf(root);
    // Words and charset are the root's, so a whole thread has one subject. A reply may be in a
    // charset that cannot hold it, and headerText() then turns to UTF-8. There are three to seven
    // words, so the first character exists.
    QString subject = words(root, 1000, charset.language, 3 + below(root, 15, 5));
    subject[0] = subject[0].toUpper();
    if (root != n)
        subject.prepend(below(n, 16, 10) < 8 ? QStringLiteral("Re: ") : QStringLiteral("AW: "));
    return subject;
}

// Wrapped to about 72 columns, except one line about `longLine` columns long when that is
// longer: an unwrapped paragraph, as many mailers send.
QString paragraphs(int n, Language language, int characters, int longLine, bool quoted)
{
    const int width = 72 / columns(language);
    const bool spaced = !joinsWithoutSpaces(language);
    QString text;
    QString line;
    int salt = 2000;
    // Lines of up to 76 columns come from ordinary wrapping, so no long one is made for them.
    bool longDone = longLine <= 76;
    const auto endLine = [&] {
        // Lines that begin in the first third of the text are quoted, as in a reply that answers
        // below.
        if (quoted && text.size() < characters / 3)
            text += QStringLiteral("> ");
        text += line + QStringLiteral("\r\n");
        line.clear();
    };
    // The line being built is not counted in the size, so a long line is completed even where it
    // goes past `characters`, and the result can be longer than asked for.
    while (text.size() < characters) {
        const QString word = QString::fromUtf8(kWords[language][below(n, ++salt, 24)]);
        // The first line may grow to the long limit; once it has ended, the rest wraps at 72
        // columns, which are 36 characters of East Asian text.
        const int limit = longDone ? width : longLine / columns(language);
        // The 1 is for the space before the word. An empty line takes its word however long that
        // is; otherwise an empty line would be written in front of it.
        if (line.size() + word.size() + 1 > limit && !line.isEmpty()) {
            if (!longDone)
                longDone = true;
            endLine();
            if (below(n, ++salt, 6) == 0)
                text += QStringLiteral("\r\n");
        }
        if (spaced && !line.isEmpty())
            line += QLatin1Char(' ');
        line += word;
    }
    if (!line.isEmpty())
        endLine();
    return text;
}

QString htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Markup as mailers and newsletters write it: a table of styled cells, links, and lines up to
// `longLine` long (the markup broken at tag boundaries).
QString html(int n, Language language, const QByteArray &label, int characters, int longLine)
{
    QString body =
        QStringLiteral("<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=%1\"><style type=\"text/css\">body{margin:0;"
                       "padding:0}td{font-family:Arial,Helvetica,sans-serif}.x{color:#333333}"
                       "</style></head><body style=\"background:#f4f4f4\"><table width=\"100%\" "
                       "cellpadding=\"0\" cellspacing=\"0\" border=\"0\">")
            .arg(QString::fromLatin1(label));
    int salt = 3000;
    // At least one paragraph, however small the message.
    do {
        body += QStringLiteral("<tr><td class=\"x\" style=\"padding:12px 24px;font-size:14px;"
                               "line-height:20px;color:#333333\"><p style=\"margin:0 0 10px\">");
        body += htmlEscaped(words(n, salt, language, 12 + below(n, salt, 40)));
        // A paragraph has 12 to 51 words, so a step of 60 keeps its salts apart from the next
        // one's.
        salt += 60;
        if (below(n, ++salt, 3) == 0)
            body += QStringLiteral(" <a href=\"https://news.example.com/t?u=%1&amp;id=%2\" "
                                   "style=\"color:#1a73e8;text-decoration:underline\">%3</a>")
                        .arg(draw(n, salt), 0, 16)
                        .arg(salt)
                        .arg(htmlEscaped(words(n, salt + 1, language, 3)));
        body += QStringLiteral("</p></td></tr>");
    } while (body.size() < characters);
    body += QStringLiteral("</table></body></html>");
    // Broken into lines at tag boundaries, none longer than the long line.
    const int limit = std::max(longLine, 76);
    QString out;
    out.reserve(body.size() + body.size() / 40);
    qsizetype start = 0;
    while (start < body.size()) {
        qsizetype end = std::min(body.size(), start + limit);
        if (end < body.size()) {
            // Looks back from the limit for the last tag that opens inside this stretch. A tag at
            // `start` itself does not count, as the line would be empty and the loop would never
            // advance; without a later one the line ends at the limit.
            const qsizetype tag = body.lastIndexOf(QLatin1Char('<'), end - 1);
            if (tag > start)
                end = tag;
        }
        out += QStringView(body).mid(start, end - start);
        out += QStringLiteral("\r\n");
        start = end;
    }
    return out;
}

// The parts between boundary lines, and the closing one.
QByteArray multipartBody(const QByteArray &boundary, const QByteArrayList &parts)
{
    QByteArray body;
    // The parts bring their own header fields and blank line. The line break after a part belongs
    // to the boundary that follows, not to the part's content.
    for (const QByteArray &part : parts)
        body += "--" + boundary + "\r\n" + part + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// The encoding asked for; textPart() does not follow it for Japanese, and for plain ASCII text
// EightBit leaves the field out.
enum class Transfer { EightBit, QuotedPrintable, Base64 };

struct TextPart {
    QByteArray type;     // the Content-Type field's value
    QByteArray transfer; // the Content-Transfer-Encoding field's value; empty for none
    QByteArray body;

    // Ends without a line break, so that whole() can add the break together with the blank line
    // before the body.
    QByteArray fields() const
    {
        return "Content-Type: " + type +
               (transfer.isEmpty() ? QByteArray() : "\r\nContent-Transfer-Encoding: " + transfer);
    }
    QByteArray whole() const { return fields() + "\r\n\r\n" + body; }
};

TextPart textPart(const QString &text, bool isHtml, const Charset &charset, Transfer transfer)
{
    QByteArray bytes = encode(text, charset.iconvName);
    // Reached when the converter could not be opened or a word is not in the charset: the part
    // then still has a body.
    if (bytes.isNull())
        bytes = text.toUtf8();
    TextPart part;
    // The quotes go into the header field only; html() writes the bare label into its markup.
    const QByteArray label = qstrcmp(charset.label, "default") == 0 ? QByteArray("\"default\"")
                                                                    : QByteArray(charset.label);
    part.type = "text/" + QByteArray(isHtml ? "html" : "plain") + "; charset=" + label;
    // ISO-2022-JP switches character sets by escape sequences of ASCII bytes, so the body has no
    // high bytes and needs no transfer encoding.
    if (charset.language == Japanese) {
        part.transfer = "7bit";
        part.body = bytes;
    } else if (transfer == Transfer::QuotedPrintable) {
        part.transfer = "quoted-printable";
        part.body = quotedPrintable(bytes);
    } else if (transfer == Transfer::Base64) {
        part.transfer = "base64";
        part.body = base64Lines(bytes);
    } else {
        if (charset.language != English)
            part.transfer = "8bit";
        part.body = bytes;
    }
    return part;
}

// Filler that does not compress, eight bytes from each state. Shifts take the low byte first, so
// the bytes do not depend on the machine's byte order. Ten bytes use two states, the second for
// two bytes only. For one n, a shorter result is the beginning of a longer one.
QByteArray randomBytes(int n, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint64_t state = draw(n, 17);
    for (qsizetype i = 0; i < size; i += 8) {
        state = scramble(state);
        for (qsizetype b = i; b < std::min(size, i + 8); ++b)
            bytes[b] = char(state >> ((b - i) * 8));
    }
    return bytes;
}

QByteArray dateOf(int n)
{
    static const int offsets[] = {0, 60, 120, -300, -420, 330, 540, -180};
    const int offset = offsets[below(n, 18, int(std::size(offsets)))];
    // Messages are 11000 seconds apart and the draw adds less than 7200, so dates rise strictly
    // with n and a reply is later than its parent. A folder's worth of messages covers about two
    // years.
    const QDateTime utc = QDateTime(QDate(2019, 1, 1), QTime(0, 0), QTimeZone::utc())
                              .addSecs(qint64(n) * 11000 + below(n, 19, 7200));
    const QDateTime local = utc.toOffsetFromUtc(offset * 60);
    const int magnitude = std::abs(offset);
    // The C locale gives the English day and month names that mail requires, whatever the user's
    // language is.
    return QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           (offset < 0 ? '-' : '+') +
           QByteArray::number(magnitude / 60 * 100 + magnitude % 60).rightJustified(4, '0');
}

// Stops after Content-Type without the blank line, so the caller can add another field. Two calls
// for one message differ only by the content type, which lets realMailMessage() call it once just
// to measure.
QByteArray headers(int n, const Charset &charset, bool raw, const QByteArray &contentType)
{
    const Person from = sender(senderOf(n));
    const QByteArray domain = from.address.split('@').last();
    QByteArray h = "Return-Path: <" + from.address + ">\r\nDelivered-To: bench@example.test\r\n";
    const int hops = 1 + below(n, 20, 4);
    for (int i = 0; i < hops; ++i)
        h += "Received: from mx" + QByteArray::number(i + 1) + '.' + domain + " (mx" +
             QByteArray::number(i + 1) + '.' + domain + " [192.0.2." +
             QByteArray::number(below(n, 21 + i, 250) + 1) +
             "])\r\n\tby mail.example.test with ESMTPS id " +
             QByteArray::number(draw(n, 30 + i), 36).toUpper() +
             "\r\n\tfor <bench@example.test>; " + dateOf(n) + "\r\n";
    if (below(n, 22, 10) < 6) {
        // Random bytes in the shape of a signature: 256 of them make 344 digits, folded into five
        // lines.
        const QByteArray signature = randomBytes(n, 256).toBase64();
        h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n\td=" + domain +
             "; s=selector1;\r\n\th=From:To:Subject:Date:Message-ID:MIME-Version;\r\n\tbh=" +
             randomBytes(n + 1, 32).toBase64() + ";\r\n\tb=";
        for (qsizetype at = 0; at < signature.size(); at += 70)
            h += (at ? "\r\n\t " : "") + signature.mid(at, 70);
        h += "\r\n";
    }
    h += "From: " + address(from, charset, raw) + "\r\n";
    QByteArray to = "Bench User <bench@example.test>";
    // One message in ten has 2 to 10 further recipients. They are 31 senders apart and the last is
    // at most 310 away, so nobody is named twice and the sender is not among them; the Cc at a
    // distance of 97 matches none of them either.
    const int others = below(n, 23, 10) < 1 ? 2 + below(n, 24, 9) : 0;
    for (int i = 0; i < others; ++i)
        to += ",\r\n " + address(sender((senderOf(n) + 31 * (i + 1)) % kSenders), charset, raw);
    h += "To: " + to + "\r\n";
    if (below(n, 25, 10) < 2)
        h += "Cc: " + address(sender((senderOf(n) + 97) % kSenders), charset, raw) + "\r\n";
    QString subject = subjectOf(n);
    // Latin-1 and UTF-8 bytes are equal only for pure ASCII.
    if (raw && subject.toLatin1() == subject.toUtf8()) {
        // A raw header shows only where the text is not ASCII.
        for (const char *word : kWords[charset.language == English ? Mixed : charset.language]) {
            // A set high bit marks a word beyond ASCII. us-ascii mail borrows the mixed row for
            // this, and headerText() then writes the field as raw UTF-8.
            if (std::any_of(word, word + qstrlen(word), [](char c) { return c & 0x80; })) {
                subject += QLatin1Char(' ') + QString::fromUtf8(word);
                break;
            }
        }
    }
    h += "Subject: " + headerText(subject, charset, raw) + "\r\n";
    h += "Date: " + dateOf(n) + "\r\nMessage-ID: " + messageId(n) + "\r\n";
    if (const int parent = parentOf(n); parent >= 0) {
        QByteArrayList chain;
        // Climbs from the parent and prepends, so the oldest id comes first and the parent's last,
        // as References has it. In a long thread the ten nearest ancestors are kept.
        for (int at = parent; at >= 0 && chain.size() < 10; at = parentOf(at))
            chain.prepend(messageId(at));
        h +=
            "In-Reply-To: " + messageId(parent) + "\r\nReferences: " + chain.join("\r\n ") + "\r\n";
    }
    if (below(n, 26, 10) < 2)
        h += "List-Id: <news." + domain + ">\r\nList-Unsubscribe: <https://" + domain +
             "/unsubscribe?id=" + QByteArray::number(draw(n, 27), 16) + ">,\r\n <mailto:leave@" +
             domain + ">\r\n";
    if (below(n, 28, 10) < 3)
        h += "X-Mailer: Bench Mailer 16.0.1\r\n";
    return h + "MIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n";
}

} // namespace

QByteArray realMailMessage(int n)
{
    const Charset &charset = charsetOf(n);
    const Language language = charset.language;
    // Sizes and longest lines by the same rank: the longest lines are in the largest mail.
    const int sizeRank = rank(n, 3001, 1234);
    // The half puts the share in the middle of the rank's slot, so it is never 0 or 1. Rank 3022
    // gives just under 0.5, and thus a size close to the median of 3100.
    const double share = (sizeRank + 0.5) / kFolder;
    static const std::pair<double, double> sizes[] = {{0, 850},      {0.5, 3100},     {0.9, 7600},
                                                      {0.99, 26000}, {0.999, 100000}, {1, 300000}};
    static const std::pair<double, double> lines[] = {{0, 50},     {0.5, 76},     {0.9, 240},
                                                      {0.99, 850}, {0.999, 6000}, {1, 48677}};
    // Even the highest share stays short of 1, so the largest message gets the table's end value
    // directly; the same holds for the longest line.
    const int size = sizeRank == kFolder - 1 ? 300000 : int(logQuantile(share, sizes));
    const int longLine = sizeRank == kFolder - 1 ? 48677 : int(logQuantile(share, lines));

    // 8 % multipart, 13.5 % HTML alone: a fifth with HTML in all.
    const int structure = rank(n, 1511, 77);
    const bool multipart = structure < 484;
    const bool htmlOnly = !multipart && structure < 484 + 816;
    const bool raw = rank(n, 2027, 555) < 47;
    Transfer transfer = Transfer::EightBit;
    if (rank(n, 883, 9) < 690)
        transfer = Transfer::QuotedPrintable;
    else if (rank(n, 4481, 3) < 17)
        transfer = Transfer::Base64;
    const bool quoted = parentOf(n) >= 0;

    const auto finish = [&](const QByteArray &contentType, const QByteArray &body) {
        return headers(n, charset, raw, contentType) + "\r\n" + body;
    };
    // What is left for the body once the header is written, in characters of text.
    const qsizetype headerSize = headers(n, charset, raw, "text/plain").size();
    // At least 200, because long headers can use up the whole size of a small message.
    const int budget = std::max(200, int(size - headerSize));
    // East Asian characters take two bytes in their own charsets, so half as many fill the budget.
    const int characters = budget / (columns(language) == 2 ? 2 : 1);

    if (!multipart) {
        const TextPart part = htmlOnly
                                  ? textPart(html(n, language, charset.label, characters, longLine),
                                             true, charset, transfer)
                                  : textPart(paragraphs(n, language, characters, longLine, quoted),
                                             false, charset, transfer);
        // A message of one part has no boundary: the part's fields stand among the message's own
        // headers.
        QByteArray message = headers(n, charset, raw, part.type);
        if (!part.transfer.isEmpty())
            message += "Content-Transfer-Encoding: " + part.transfer + "\r\n";
        return message + "\r\n" + part.body;
    }

    const QByteArray boundary = "----=_Part_" + QByteArray::number(draw(n, 40), 16);
    // The same message twice, a third of the characters as plain text and two thirds as HTML. The
    // plain version comes first, as readers take the last alternative they can show.
    const auto alternative = [&](int chars, const QByteArray &inner) {
        const QByteArray plain =
            textPart(paragraphs(n, language, chars / 3, longLine, quoted), false, charset, transfer)
                .whole();
        const QByteArray rich = textPart(html(n, language, charset.label, chars * 2 / 3, longLine),
                                         true, charset, transfer)
                                    .whole();
        return multipartBody(inner, {plain, rich});
    };
    // Of 100 multipart messages, about 66 are text with an HTML alternative, 24 carry a document
    // and 10 are a page with an embedded picture.
    const int kind = below(n, 41, 100);
    if (kind < 66)
        return finish("multipart/alternative; boundary=\"" + boundary + '"',
                      "This is a multi-part message in MIME format.\r\n\r\n" +
                          alternative(characters, boundary));
    if (kind < 90) {
        // A document: most of the message's size.
        static const char *const files[][2] = {
            {"application/pdf", "Bericht Q3.pdf"},
            {"image/jpeg", "IMG_2041.jpg"},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             "Angebot für Müller.docx"},
        };
        const auto &file = files[below(n, 42, 3)];
        const QString name = QString::fromUtf8(file[1]);
        // A name in ASCII fits between quotes; another is written as percent-encoded UTF-8 in the
        // extended parameter, filename*.
        const QByteArray disposition =
            name.toLatin1() == name.toUtf8()
                ? "attachment; filename=\"" + name.toLatin1() + '"'
                : "attachment; filename*=utf-8''" + name.toUtf8().toPercentEncoding();
        // Base64 turns three bytes into four digits, hence the second 3/4: a budget of 8000 gives
        // 4500 random bytes, which fill 6000 characters. The text gets the remaining quarter.
        const QByteArray attachment = "Content-Type: " + QByteArray(file[0]) +
                                      "\r\nContent-Disposition: " + disposition +
                                      "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                      base64Lines(randomBytes(n, budget * 3 / 4 * 3 / 4));
        QByteArray first;
        if (below(n, 43, 3) == 0) {
            const QByteArray inner = boundary + "_alt";
            first = "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n" +
                    alternative(characters / 4, inner);
        } else {
            first = textPart(paragraphs(n, language, characters / 4, longLine, quoted), false,
                             charset, transfer)
                        .whole();
        }
        return finish("multipart/mixed; boundary=\"" + boundary + '"',
                      multipartBody(boundary, {first, attachment}));
    }
    // The picture's Content-ID has this in angle brackets and the page's cid: link has it without
    // them; both must match for the picture to show.
    const QByteArray cid = "logo." + QByteArray::number(n) + "@example.test";
    QString page = html(n, language, charset.label, characters / 2, longLine);
    // html() always writes a table and never breaks a line inside its opening word, so the
    // position is found.
    page.insert(page.indexOf(QStringLiteral("<table")),
                QStringLiteral("<img src=\"cid:%1\" width=\"120\" alt=\"\">\r\n")
                    .arg(QString::fromLatin1(cid)));
    // Three eighths of the budget in bytes become half of it in base64; the page has the other
    // half.
    const QByteArray image = "Content-Type: image/png\r\nContent-ID: <" + cid +
                             ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             base64Lines(randomBytes(n, budget * 3 / 8));
    // The page goes first, because the first part is the root of a related message, and the type
    // parameter has to name the root's type.
    return finish(
        "multipart/related; type=\"text/html\"; boundary=\"" + boundary + '"',
        multipartBody(boundary, {textPart(page, true, charset, transfer).whole(), image}));
}

} // namespace tarnwick::bench
