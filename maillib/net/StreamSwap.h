#pragma once

struct _mailstream;

namespace tarnwick::maillib {

// While libetpan frees or replaces a connection's stream (LOGOUT and QUIT close it, STARTTLS
// swaps its lower level, a refused SMTP greeting closes it), a thread that interrupts the
// connection must not cancel through the stream, which may be gone under the cancel. It shuts
// the socket down instead, through a duplicate taken beforehand: that fails the read or write
// in progress the same way. A duplicate, not the number, so that a number libetpan closes and
// the system hands out again is never shut down by mistake. Used under the connection's
// stream mutex.
class StreamSwap {
public:
    StreamSwap() = default;
    StreamSwap(const StreamSwap &) = delete;
    StreamSwap &operator=(const StreamSwap &) = delete;
    ~StreamSwap() { end(); }

    // `stream` may be null: an interrupt then has nothing to shut down.
    void begin(_mailstream *stream);
    void end();
    bool isActive() const { return m_active; }
    void shutDown() const;

private:
    bool m_active = false;
    int m_fd = -1;
};

} // namespace tarnwick::maillib
