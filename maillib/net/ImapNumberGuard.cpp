// A small lexer for IMAP responses (RFC 3501 section 9): words, quoted strings, literals,
// parentheses and brackets, and just enough of the response grammar to know which number
// stands where. It never fails; what it cannot place it skips.
#include "ImapNumberGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnwick::maillib {

namespace {

bool equalsIgnoringCase(const std::string &text, const char *keyword)
{
    // Only the text is folded to upper case, so the keyword must be given in upper case. The
    // folding is ASCII only and does not depend on the locale.
    const std::size_t length = std::strlen(keyword);
    if (text.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    return true;
}

// "{123}", "{123+}" (RFC 7888) or "~{123}" (RFC 3516): the size, or -1.
std::int64_t literalSize(const std::string &word, std::size_t length)
{
    // A length that differs from the captured text means the word was cut, so its size cannot be
    // read.
    if (length != word.size() || word.size() < 3 || word.back() != '}')
        return -1;
    std::size_t i = word.front() == '~' ? 1 : 0;
    if (word[i] != '{')
        return -1;
    std::size_t end = word.size() - 1;
    if (word[end - 1] == '+')
        --end;
    std::int64_t size = 0;
    for (++i; i < end; ++i) {
        // Checked before multiplying: up to this bound size * 10 + 9 still fits, so the sum cannot
        // overflow.
        if (word[i] < '0' || word[i] > '9' || size > (INT64_MAX - 9) / 10)
            return -1;
        size = size * 10 + (word[i] - '0');
    }
    // The second condition asks for at least one digit: "{+}" ends with end at 1 and "~{}" with
    // end at 2, and both give -1.
    return i == end && end > (word.front() == '~' ? 2u : 1u) ? size : -1;
}

} // namespace

bool ImapNumberGuard::Word::isNumber(bool nonZero) const
{
    // The value stops growing at kMax + 1, so a number that is too large still fails here, however
    // many digits it has.
    return digits && length > 0 && value <= kMax && (!nonZero || value > 0);
}

QString ImapNumberGuard::Word::display() const
{
    QString shown = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // Only the start of a long word is kept; the dots show that it was longer.
    if (length > text.size())
        shown += QStringLiteral("...");
    return shown;
}

void ImapNumberGuard::reset()
{
    // Clears the results but not the lexer's place in the stream, so a response read in part goes
    // on. FETCH indexes count from 0 again.
    m_fetchCount = 0;
    m_refusedFetches.clear();
    m_fault.clear();
}

void ImapNumberGuard::restart()
{
    *this = ImapNumberGuard();
}

bool ImapNumberGuard::fetchRefused(int index) const
{
    // fail() appends indexes in rising order and without repeats, which the binary search relies
    // on.
    return std::binary_search(m_refusedFetches.begin(), m_refusedFetches.end(), index);
}

void ImapNumberGuard::feed(const char *data, std::size_t size)
{
    // The data may be cut at any byte: whatever is half read stays in the members until the next
    // call.
    std::size_t i = 0;
    while (i < size) {
        // A literal's bytes are passed over unread, because they may hold quotes, brackets and
        // line ends that are not syntax.
        if (m_literalLeft > 0) {
            const std::size_t skipped =
                std::size_t(std::min<std::uint64_t>(m_literalLeft, size - i));
            m_literalLeft -= skipped;
            i += skipped;
            continue;
        }
        // Free text runs to the line's end. It is not split into tokens, so a lone quote in it
        // cannot open a string.
        if (m_text) {
            const auto *end = static_cast<const char *>(std::memchr(data + i, '\n', size - i));
            if (!end)
                return;
            i = std::size_t(end - data) + 1;
            m_text = false;
            endLine();
            continue;
        }
        feedByte(data[i++]);
    }
}

void ImapNumberGuard::feedByte(char c)
{
    // The contents of a string are dropped; the grammar only needs to know that one stood there.
    // An escaped quote does not end it.
    if (m_quoted) {
        if (m_escaped) {
            m_escaped = false;
        } else if (c == '\\') {
            m_escaped = true;
        } else if (c == '"') {
            m_quoted = false;
            token(Token::String);
        } else if (c == '\n') {
            // A quoted string cannot span lines: the server broke it off.
            m_quoted = false;
            endLine();
        }
        return;
    }
    switch (c) {
    case ' ':
    // CR ends a word just as a space does, so "{12}\r\n" is recognized as a literal before the LF
    // arrives.
    case '\r':
        endWord();
        return;
    case '\n':
        endWord();
        endLine();
        return;
    case '"':
        endWord();
        m_quoted = true;
        return;
    case '(':
        endWord();
        token(Token::Open);
        return;
    case ')':
        endWord();
        token(Token::Close);
        return;
    case '[':
        // Brackets split words: "BODY[TEXT]" is a word, a bracket, a word and a bracket, so a
        // section's words are seen with m_brackets above 0.
        endWord();
        token(Token::OpenBracket);
        return;
    case ']':
        endWord();
        token(Token::CloseBracket);
        return;
    default:
        addToWord(c);
        return;
    }
}

void ImapNumberGuard::addToWord(char c)
{
    if (!m_inWord) {
        m_inWord = true;
        m_word = Word();
    }
    ++m_word.length;
    // The length counts on after the text is full, which bounds memory and still shows that the
    // word was cut.
    if (m_word.text.size() < kCapture)
        m_word.text.push_back(c);
    if (c >= '0' && c <= '9') {
        const int digit = c - '0';
        // Held at kMax + 1, so that a long run of digits cannot wrap round to a small,
        // valid-looking number.
        m_word.value = std::min<std::uint64_t>(m_word.value * 10 + digit, kMax + 1);
        m_word.piece = std::min<std::uint64_t>(m_word.piece * 10 + digit, kMax + 1);
        ++m_word.pieceDigits;
        return;
    }
    m_word.digits = false;
    // A separator closes one number of a UID set. In "4:7,9" this checks 4 and 7, and endWord()
    // checks 9. An empty, zero or too large piece spoils the set for good.
    if (c == ':' || c == ',') {
        if (m_word.pieceDigits == 0 || m_word.piece == 0 || m_word.piece > kMax)
            m_word.set = false;
        m_word.piece = 0;
        m_word.pieceDigits = 0;
    } else {
        m_word.set = false;
    }
}

void ImapNumberGuard::endWord()
{
    if (!m_inWord)
        return;
    m_inWord = false;
    // The last number has no separator after it, so it is checked here.
    if (m_word.pieceDigits == 0 || m_word.piece == 0 || m_word.piece > kMax)
        m_word.set = false;
    if (const std::int64_t size = literalSize(m_word.text, m_word.length); size >= 0) {
        // Only a literal when the line ends here; decided at the line's end.
        m_literalNext = true;
        m_literalSize = std::uint64_t(size);
        return;
    }
    token(Token::Word);
}

void ImapNumberGuard::endLine()
{
    if (m_literalNext) {
        m_literalNext = false;
        // The literal counts as one string token, and the response goes on after its bytes; hence
        // the return before the state is reset.
        const std::uint64_t size = m_literalSize;
        token(Token::String);
        m_literalLeft = size;
        return;
    }
    // The response ends: a value still awaited never came.
    if (!m_expected.empty()) {
        m_expected.clear();
        // Comes before the mode is reset, because fail() needs it to tell a FETCH from other
        // responses.
        fail(QString::fromStdString(m_keyword));
    }
    m_mode = Mode::Start;
    m_index = 0;
    m_depth = 0;
    m_brackets = 0;
    m_untagged = false;
    m_codeNamed = false;
    m_quoted = false;
    m_escaped = false;
    m_text = false;
}

bool ImapNumberGuard::is(const char *keyword) const
{
    // A cut word never matches, even if the part that was kept would.
    return m_word.length <= kCapture && equalsIgnoringCase(m_word.text, keyword);
}

void ImapNumberGuard::expect(std::initializer_list<Expect> kinds, const std::string &keyword)
{
    // The next tokens must fit these kinds in this order; token() checks them before the grammar
    // sees anything.
    m_expected.assign(kinds.begin(), kinds.end());
    m_keyword = keyword;
}

void ImapNumberGuard::fail(const QString &what)
{
    if (m_mode == Mode::Fetch) {
        // A bad number in a FETCH refuses that FETCH alone, once however many it has. Elsewhere
        // the first fault is kept for the whole stretch since reset().
        if (m_refusedFetches.empty() || m_refusedFetches.back() != m_fetchCount - 1)
            m_refusedFetches.push_back(m_fetchCount - 1);
        return;
    }
    if (m_fault.isEmpty())
        m_fault = what;
}

void ImapNumberGuard::token(Token kind)
{
    // A "{n}" followed by more on its line was a word after all, of no interest here.
    m_literalNext = false;
    if (!m_expected.empty()) {
        const Expect wanted = m_expected.front();
        m_expected.erase(m_expected.begin());
        const bool isWord = kind == Token::Word;
        const bool fine =
            isWord &&
            (wanted == Expect::UidSet ? m_word.set : m_word.isNumber(wanted == Expect::NzNumber));
        // "UID 0" fails as "UID 0", and "UID (" as "UID (none)". Dropping the remaining
        // expectations keeps one bad value from being reported again.
        if (!fine) {
            const QString value = isWord ? m_word.display() : QStringLiteral("(none)");
            m_expected.clear();
            fail(QString::fromStdString(m_keyword) + QLatin1Char(' ') + value);
        }
        // Other tokens go on to the counting below, or the depth would fall out of step.
        if (isWord)
            return;
    }
    switch (kind) {
    case Token::Open:
        ++m_depth;
        break;
    case Token::Close:
        // A stray closing parenthesis must not push the depth below 0.
        m_depth = std::max(0, m_depth - 1);
        break;
    case Token::OpenBracket:
        ++m_brackets;
        break;
    case Token::CloseBracket:
        m_brackets = std::max(0, m_brackets - 1);
        break;
    default:
        break;
    }
    tokenInResponse(kind);
    // Counts items at the top level; a whole list counts once, when it closes.
    if (kind != Token::Open && kind != Token::OpenBracket && m_depth == 0 && m_brackets == 0)
        ++m_index;
}

void ImapNumberGuard::tokenInResponse(Token kind)
{
    const bool word = kind == Token::Word;
    const bool top = m_depth == 0 && m_brackets == 0;
    switch (m_mode) {
    case Mode::Start:
        if (!word || !top) {
            m_mode = Mode::Skip;
        } else if (m_index == 0) {
            if (is("+")) {
                m_text = true; // a continuation request's text
                m_mode = Mode::Skip;
            }
            m_untagged = is("*");
        } else if (m_index == 1) {
            // Status words are accepted with a tag too, as in "A1 OK [COPYUID ...]". A number, as
            // in "* 12 FETCH", is kept in m_first until the next word says which rule applies.
            if (is("OK") || is("NO") || is("BAD") || is("BYE") || is("PREAUTH"))
                m_mode = Mode::Status;
            else if (m_untagged && is("STATUS"))
                m_mode = Mode::StatusValues;
            else if (m_untagged && is("SEARCH"))
                m_mode = Mode::Search;
            else if (m_untagged)
                m_first = m_word;
            else
                m_mode = Mode::Skip;
        } else {
            const auto shown = [this] {
                return m_first.display() + QLatin1Char(' ') + m_word.display();
            };
            if (is("FETCH")) {
                // Count and mode are set before fail(), which uses both to find the FETCH to
                // refuse.
                ++m_fetchCount;
                m_mode = Mode::Fetch;
                if (!m_first.isNumber(true))
                    fail(shown());
            } else if (is("EXPUNGE")) {
                m_mode = Mode::Skip;
                if (!m_first.isNumber(true))
                    fail(shown());
            } else if (is("EXISTS") || is("RECENT")) {
                m_mode = Mode::Skip;
                // Zero is allowed, as a mailbox can be empty, whereas FETCH and EXPUNGE name a
                // message and messages count from 1.
                if (!m_first.isNumber(false))
                    fail(shown());
            } else {
                m_mode = Mode::Skip;
            }
        }
        return;
    case Mode::Status:
        // RFC 3501 7.1: a response code in brackets may open the text; the rest is prose.
        if (kind == Token::OpenBracket) {
            m_mode = Mode::Code;
            m_codeNamed = false;
        } else {
            m_text = true;
            m_mode = Mode::Skip;
        }
        return;
    case Mode::Code:
        // token() has already lowered the count, so 0 here means the code's own bracket closed.
        if (kind == Token::CloseBracket && m_brackets == 0) {
            m_text = true;
            m_mode = Mode::Skip;
            return;
        }
        if (!word || m_codeNamed)
            return;
        m_codeNamed = true;
        // "[COPYUID 7 4:5 9:10]" awaits a nonzero number and then two sets.
        if (is("UIDVALIDITY"))
            expect({Expect::NzNumber}, "UIDVALIDITY");
        else if (is("UIDNEXT"))
            expect({Expect::NzNumber}, "UIDNEXT");
        else if (is("APPENDUID"))
            expect({Expect::NzNumber, Expect::UidSet}, "APPENDUID");
        else if (is("COPYUID"))
            expect({Expect::NzNumber, Expect::UidSet, Expect::UidSet}, "COPYUID");
        return;
    case Mode::Fetch:
        // Only words directly inside the outer list are attribute names; an envelope or body
        // structure lies deeper, so a "UID" in there is not mistaken for one.
        if (word && m_depth == 1 && m_brackets == 0) {
            if (is("UID"))
                expect({Expect::NzNumber}, "UID");
            else if (is("RFC822.SIZE"))
                expect({Expect::Number}, "RFC822.SIZE");
        }
        return;
    case Mode::StatusValues:
        // The mailbox name stands outside the list, so a mailbox called UNSEEN does not start a
        // value.
        if (word && m_depth == 1 && m_brackets == 0) {
            if (is("MESSAGES") || is("RECENT") || is("UNSEEN"))
                expect({Expect::Number}, m_word.text);
            else if (is("UIDNEXT") || is("UIDVALIDITY"))
                expect({Expect::NzNumber}, m_word.text);
        }
        return;
    case Mode::Search:
        // Each top-level word has to be a message number; a SEARCH without results has none and
        // passes.
        if (word && top && !m_word.isNumber(true))
            fail(QStringLiteral("SEARCH ") + m_word.display());
        return;
    case Mode::Skip:
        return;
    }
}

} // namespace tarnwick::maillib
