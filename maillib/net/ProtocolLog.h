#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>

namespace tarnwick::maillib {

// A bounded, in-memory transcript of one connection for debugging and for test failure
// dumps. Credentials never enter it: everything sent while `setSensitive(true)` is in force
// (LOGIN, AUTHENTICATE and their continuations) and everything libetpan marks private is
// recorded as a byte count only. Written by the connection's thread, read from any thread.
class ProtocolLog {
public:
    explicit ProtocolLog(std::size_t capacity = 64 * 1024);

    void sent(const char *data, std::size_t size, bool markedPrivate);
    void received(const char *data, std::size_t size);
    void note(const QString &text);
    void setSensitive(bool sensitive);

    QString text() const;

private:
    void append(QByteArray line);

    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_lines;
    std::size_t m_size = 0;
    const std::size_t m_capacity;
    bool m_sensitive = false;
};

} // namespace tarnwick::maillib
