#pragma once

#include "reader/ReaderEngine.h"

namespace tarnwick {

class TarnwickService;

// The reader's questions answered by the coordinator, held by reference for the life of the
// shell. Main thread.
class TarnwickReaderEngine final : public ReaderEngine {
public:
    explicit TarnwickReaderEngine(TarnwickService &engine);

    void markMessagesAsSeen(const QList<Message *> &messages) override;
    void redownloadContentsOfThreads(const QList<Thread *> &threads) override;
    void deleteDraft(Draft *draft) override;
    std::optional<QByteArray> addressBookPicture(const QString &email) override;
    void fetchPicture(const QString &email, PictureDone done) override;

private:
    TarnwickService &m_engine;
};

} // namespace tarnwick
