/*
 * Keeps a second descriptor for a connection's socket while its stream is being replaced. begin()
 * counts as active even without a duplicate, so that shutDown() then does nothing and the caller
 * still stays off the stream.
 */
#include "StreamSwap.h"

#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::maillib {

void StreamSwap::begin(mailstream *stream)
{
    end();
    m_active = true;
    if (!stream)
        return;
    if (mailstream_low *low = mailstream_get_low(stream)) {
        if (const int fd = mailstream_low_get_fd(low); fd >= 0)
            m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
}

void StreamSwap::end()
{
    m_active = false;
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

void StreamSwap::shutDown() const
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

} // namespace tarnwick::maillib
