/*
 * Follows an IMAP byte stream, in whatever pieces it arrives, and picks out the folder names of
 * LIST and XLIST responses. feed separates lines from literals, and endLine works out whether a
 * literal follows and passes lines that begin a listing to readListLine. That either records a
 * name at once or marks the coming literal for capture, to be recorded when its bytes are
 * complete. The parsing state lives in the members between calls, so bytes must be fed in stream
 * order.
 */
#include "ListedNames.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::maillib {

namespace {

// Room for the longest literal size that fits: 19 digits with two braces, a plus sign and the
// line's CR take 23 bytes.
constexpr std::size_t kTail = 24;

// Only text is folded to upper case, so prefix must be given in upper case.
bool startsWithIgnoringCase(const std::string &text, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The size of the literal announced at the end of a line ("{123}" or "{123+}"), or -1.
std::int64_t literalAtEnd(const std::string &tail)
{
    if (tail.empty() || tail.back() != '}')
        return -1;
    const std::size_t open = tail.rfind('{');
    if (open == std::string::npos)
        return -1;
    std::size_t end = tail.size() - 1;
    if (end > open + 1 && tail[end - 1] == '+')
        --end;
    if (end == open + 1)
        return -1;
    std::int64_t size = 0;
    for (std::size_t i = open + 1; i < end; ++i) {
        // The bound is tested before multiplying, so a size too big for 64 bits yields -1 instead
        // of overflowing.
        if (tail[i] < '0' || tail[i] > '9' || size > (INT64_MAX - 9) / 10)
            return -1;
        size = size * 10 + (tail[i] - '0');
    }
    return size;
}

} // namespace

void ListedNames::restart()
{
    m_line.clear();
    m_lineLength = 0;
    m_tail.clear();
    m_continued = false;
    m_literalLeft = 0;
    m_capturing = false;
    m_captured.clear();
    m_captureTooLong = false;
}

void ListedNames::feed(const char *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        if (m_literalLeft > 0) {
            const std::size_t taken =
                std::size_t(std::min<std::uint64_t>(m_literalLeft, size - at));
            if (m_capturing && !m_captureTooLong) {
                // An overlong name is no longer stored, but its bytes are still counted off below;
                // otherwise the rest of the literal would be read as lines.
                if (std::size_t(m_captured.size()) + taken > kLongest)
                    m_captureTooLong = true;
                else
                    m_captured.append(data + at, qsizetype(taken));
            }
            at += taken;
            m_literalLeft -= taken;
            if (m_literalLeft == 0 && m_capturing) {
                m_names.push_back(m_captureTooLong ? QByteArray() : m_captured);
                m_capturing = false;
                m_captured.clear();
                m_captureTooLong = false;
            }
            continue;
        }
        const char c = data[at++];
        if (c == '\n') {
            endLine();
            continue;
        }
        // m_lineLength goes on counting after m_line is full, and the difference is how later
        // steps recognise a cut line.
        if (m_line.size() < kLongest)
            m_line.push_back(c);
        ++m_lineLength;
        m_tail.push_back(c);
        if (m_tail.size() > kTail)
            m_tail.erase(0, m_tail.size() - kTail);
    }
}

void ListedNames::endLine()
{
    if (!m_tail.empty() && m_tail.back() == '\r') {
        m_tail.pop_back();
        // The CR is in m_line only if the whole line fitted; in a cut line the last byte kept is a
        // different one.
        if (m_line.size() == m_lineLength)
            m_line.pop_back();
        --m_lineLength;
    }
    // Taken before m_continued is updated below. Text after a literal belongs to the same
    // response, even if it happens to look like "* LIST ".
    const bool startsResponse = !m_continued;
    const std::int64_t literal = literalAtEnd(m_tail);
    if (startsResponse &&
        (startsWithIgnoringCase(m_line, "* LIST ") || startsWithIgnoringCase(m_line, "* XLIST ")))
        readListLine();
    if (literal > 0)
        m_literalLeft = std::uint64_t(literal);
    else if (m_capturing) {
        // "{0}": an empty name.
        m_names.push_back(QByteArray());
        m_capturing = false;
    }
    // This holds for "{0}" as well: the response goes on with the next line although no literal
    // bytes come between.
    m_continued = literal >= 0;
    m_line.clear();
    m_lineLength = 0;
    m_tail.clear();
}

// "* LIST (flags) delimiter name": the name is an atom, a quoted string or a literal that
// follows the line. A line that does not read so records an unread name, so that the names
// stay in step with libetpan's list.
void ListedNames::readListLine()
{
    const std::string &line = m_line;
    if (m_lineLength > line.size()) {
        m_names.push_back(QByteArray());
        return;
    }
    // In "* LIST () NIL Work" the two searches stop at 2 and then at 7, the opening parenthesis.
    // endLine has matched the prefix, so both spaces exist.
    std::size_t at = line.find(' ') + 1;
    at = line.find(' ', at) + 1; // after "LIST" or "XLIST"
    if (at == 0 || at >= line.size() || line[at] != '(') {
        m_names.push_back(QByteArray());
        return;
    }
    const std::size_t close = line.find(')', at);
    if (close == std::string::npos || close + 1 >= line.size() || line[close + 1] != ' ') {
        m_names.push_back(QByteArray());
        return;
    }
    at = close + 2;
    // The delimiter: NIL or a quoted character, which may be escaped.
    if (line.compare(at, 3, "NIL") == 0 || line.compare(at, 3, "nil") == 0) {
        at += 3;
    } else if (at < line.size() && line[at] == '"') {
        // A plain delimiter such as "/" takes three characters with its quotes, an escaped
        // backslash four. Running past the end is caught by the next check.
        at += line.compare(at, 2, "\"\\") == 0 ? 4 : 3;
    } else {
        m_names.push_back(QByteArray());
        return;
    }
    if (at >= line.size() || line[at] != ' ') {
        m_names.push_back(QByteArray());
        return;
    }
    ++at;
    // The name is not in this line, so nothing is recorded yet: feed adds it after the literal's
    // last byte, or endLine does if the size is 0.
    if (at < line.size() && line[at] == '{' && literalAtEnd(line.substr(at)) >= 0) {
        m_capturing = true;
        m_captured.clear();
        m_captureTooLong = false;
        return;
    }
    QByteArray name;
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            // The backslash is skipped and the character after it taken as it stands, so an
            // escaped quote does not end the name.
            if (line[at] == '\\' && at + 1 < line.size())
                ++at;
            name.append(line[at]);
        }
        if (at >= line.size()) {
            m_names.push_back(QByteArray());
            return;
        }
    } else {
        // An unquoted name ends at the next space or at the end of the line; anything after it is
        // ignored.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        name = QByteArray(line.data() + at, qsizetype(end - at));
    }
    m_names.push_back(name);
}

} // namespace tarnwick::maillib
