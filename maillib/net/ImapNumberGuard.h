#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tarnwick::maillib {

// Reads the server's bytes beside libetpan's parser for the numbers it cannot be trusted
// with: libetpan keeps every number in 32 bits without a range check ("UID 4294967297" comes
// out as UID 1) and reads "UID -1" as UID 0. Checked are the numbers we store or act on,
// where RFC 3501 (RFC 4315 for APPENDUID and COPYUID) fixes their range: the message number,
// UID and RFC822.SIZE of FETCH responses, the UIDVALIDITY and UIDNEXT response codes,
// EXISTS, RECENT and EXPUNGE, the values of STATUS and the UIDs of SEARCH. Quoted strings,
// literals and the free text of status responses are skipped.
// One per connection, used on its thread only; fed through the stream's log callback.
class ImapNumberGuard {
public:
    void feed(const char *data, std::size_t size);
    // Forgets the findings: called right before each command whose answer is checked.
    void reset();
    // A new stream: forgets the findings and where in a response the last one stopped.
    void restart();

    // FETCH responses since reset(), in the order they arrived (libetpan keeps that order).
    int fetchCount() const { return m_fetchCount; }
    // Whether the FETCH response with that index (from 0) held an unusable number.
    bool fetchRefused(int index) const;
    bool anyFetchRefused() const { return !m_refusedFetches.empty(); }
    // The first unusable number outside FETCH responses since reset(), as the server wrote
    // it ("UIDVALIDITY abc"); empty when there was none.
    const QString &fault() const { return m_fault; }

private:
    enum class Token { Word, String, Open, Close, OpenBracket, CloseBracket };
    enum class Expect : std::uint8_t { Number, NzNumber, UidSet };
    enum class Mode { Start, Skip, Status, Code, Fetch, StatusValues, Search };

    // What is known of one word of the response.
    struct Word {
        std::string text; // its first kCapture bytes
        std::size_t length = 0;
        bool digits = true;
        std::uint64_t value = 0; // saturated just above the 32-bit range
        bool set = true;         // a valid RFC 4315 uid-set so far
        std::uint64_t piece = 0;
        std::size_t pieceDigits = 0;

        bool isNumber(bool nonZero) const;
        QString display() const;
    };

    void feedByte(char c);
    void addToWord(char c);
    void endWord();
    void endLine();
    void token(Token kind);
    void tokenInResponse(Token kind);
    void expect(std::initializer_list<Expect> kinds, const std::string &keyword);
    void fail(const QString &what);
    bool is(const char *keyword) const;

    static constexpr std::size_t kCapture = 40;
    static constexpr std::uint64_t kMax = 4294967295u;

    Word m_word;
    bool m_inWord = false;

    std::uint64_t m_literalLeft = 0;
    bool m_literalNext = false; // the line's last word was "{n}": a literal follows
    std::uint64_t m_literalSize = 0;
    bool m_quoted = false;
    bool m_escaped = false;
    bool m_text = false; // free text up to the end of the line

    // The response being read.
    Mode m_mode = Mode::Start;
    int m_index = 0; // tokens of the response outside parentheses and brackets
    int m_depth = 0;
    int m_brackets = 0;
    bool m_untagged = false;
    bool m_codeNamed = false;
    Word m_first; // the word before the response's name, as in "* 3 FETCH"
    std::string m_keyword;
    std::vector<Expect> m_expected;

    int m_fetchCount = 0;
    std::vector<int> m_refusedFetches; // ascending
    QString m_fault;
};

} // namespace tarnwick::maillib
