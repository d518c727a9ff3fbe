/*
 * Passes each of the reader's requests straight to the coordinator, one call for one call, and
 * keeps no state but the reference. The coordinator must therefore outlive this object.
 */
#include "reader/TarnwickReaderEngine.h"

#include "sync/TarnwickService.h"

namespace tarnwick {

TarnwickReaderEngine::TarnwickReaderEngine(TarnwickService &engine)
    : m_engine(engine)
{
}

void TarnwickReaderEngine::markMessagesAsSeen(const QList<Message *> &messages)
{
    m_engine.markMessagesAsSeen(messages);
}

void TarnwickReaderEngine::redownloadContentsOfThreads(const QList<Thread *> &threads)
{
    m_engine.redownloadContentsOfThreads(threads);
}

void TarnwickReaderEngine::deleteDraft(Draft *draft)
{
    m_engine.deleteDraft(draft);
}

std::optional<QByteArray> TarnwickReaderEngine::addressBookPicture(const QString &email)
{
    return m_engine.getImageforEmail(email);
}

void TarnwickReaderEngine::fetchPicture(const QString &email, PictureDone done)
{
    // The callback is moved on, so `done` is not to be used here after this call.
    m_engine.getImageFromContactsOrGravatarForEmail(email, std::move(done));
}

} // namespace tarnwick
