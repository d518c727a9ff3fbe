/*
 * Records what a connection sends and receives as short printable lines and drops the oldest once
 * the total passes the capacity. sent decides whether a chunk is shown or replaced by its size,
 * printable cuts and cleans what is shown, and append stores it. The public methods take the
 * mutex, so the transcript can be read while the connection writes.
 */
#include "ProtocolLog.h"

namespace tarnwick::maillib {

namespace {

// Long literals (message bodies) are cut: the log is for protocol flow, not content.
constexpr std::size_t kMaxChunk = 400;

// A last line of defence for commands sent outside a sensitive span.
bool looksLikeCredentials(const QByteArray &chunk)
{
    // An IMAP command has a tag in front, so "a1 login bob" is tested from "LOGIN BOB" on; "AUTH "
    // is looked for at the very start, where SMTP puts it.
    const QByteArray upper = chunk.left(64).toUpper();
    const int space = upper.indexOf(' ');
    if (space < 0)
        return false;
    const QByteArray rest = upper.mid(space + 1);
    return rest.startsWith("LOGIN ") || rest.startsWith("AUTHENTICATE ") ||
           upper.startsWith("AUTH ");
}

QByteArray printable(const char *data, std::size_t size)
{
    QByteArray chunk(data, static_cast<qsizetype>(std::min(size, kMaxChunk)));
    if (chunk.endsWith("\r\n"))
        chunk.chop(2);
    // Line breaks inside a chunk become dots too, which keeps each entry on one line. The cast
    // keeps bytes from 0x80 up out of the control range where char is signed.
    for (char &c : chunk) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            c = '.';
    }
    if (size > kMaxChunk)
        chunk += " [" + QByteArray::number(qulonglong(size)) + " bytes]";
    return chunk;
}

} // namespace

ProtocolLog::ProtocolLog(std::size_t capacity)
    : m_capacity(capacity)
{
}

void ProtocolLog::sent(const char *data, std::size_t size, bool markedPrivate)
{
    std::lock_guard lock(m_mutex);
    const QByteArray raw(data, static_cast<qsizetype>(std::min<std::size_t>(size, 64)));
    if (m_sensitive || markedPrivate || looksLikeCredentials(raw)) {
        append("C: [redacted " + QByteArray::number(qulonglong(size)) + " bytes]");
        return;
    }
    append("C: " + printable(data, size));
}

void ProtocolLog::received(const char *data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    append("S: " + printable(data, size));
}

void ProtocolLog::note(const QString &text)
{
    std::lock_guard lock(m_mutex);
    append("-- " + text.toUtf8());
}

void ProtocolLog::setSensitive(bool sensitive)
{
    std::lock_guard lock(m_mutex);
    m_sensitive = sensitive;
}

QString ProtocolLog::text() const
{
    std::lock_guard lock(m_mutex);
    QByteArray out;
    for (const QByteArray &line : m_lines)
        out += line + '\n';
    return QString::fromUtf8(out);
}

// The caller must hold m_mutex; locking it again here would deadlock. The newest line is kept even
// when it alone exceeds the capacity.
void ProtocolLog::append(QByteArray line)
{
    m_size += static_cast<std::size_t>(line.size());
    m_lines.push_back(std::move(line));
    while (m_size > m_capacity && m_lines.size() > 1) {
        m_size -= static_cast<std::size_t>(m_lines.front().size());
        m_lines.pop_front();
    }
}

} // namespace tarnwick::maillib
