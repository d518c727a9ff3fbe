#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Generated mail for the benchmarks: no real mail is checked in.
namespace tarnwick::bench {

// Message n of a corpus of mixed structure and charsets: plain and alternative text,
// attachments, inline images, Latin-1 and Shift_JIS without declared charsets, forwarded
// messages, quoted-printable. `references` is the References field's value.
QByteArray corpusMessage(int n, QRandomGenerator &random, const QByteArray &references);

// The kinds of mail that make a text step slow when it is not linear in the input.
enum class Pathology {
    LongHtmlLine,      // a 1 MB HTML part on one line
    Base64LikeText,    // 200 KB of base64-like text without spaces or '@'
    QuoteMarkers,      // 100,000 '>' characters
    AddressLikeTokens, // a line of 50,000 address-like tokens without '@'
    RepeatedWord,      // a 2 MB plain-text body of one repeated word
};
constexpr int kPathologyCount = 5;

// Message n carrying that pathology, with a Message-ID of its own.
QByteArray pathologicalMessage(int n, Pathology kind);

// Message n of the private sync folder: every 100th one pathological (the kinds in turn), the
// rest the generated corpus, every fifth answering the one before.
QByteArray privateFolderMessage(int n, QRandomGenerator &random);

// Message n with a 12 to 20 MB attachment of random bytes, base64 in 76-character lines as
// mail programs write it: what a real mailbox holds now and then.
QByteArray largeAttachmentMessage(int n, QRandomGenerator &random);

} // namespace tarnwick::bench
