#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarnwick::platform {

class DispatchQueue;

// A named notice, the object that posted it (compared by address only, never dereferenced)
// and whatever the poster wants its observers to know.
struct Notice {
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};

using NoticeHandler = std::function<void(const Notice &)>;

// Names one registration; the default value names none. Tokens are unique across centres.
class ObserverToken {
public:
    ObserverToken() = default;
    bool isValid() const { return m_id != 0; }
    bool operator==(const ObserverToken &) const = default;

private:
    friend class NotificationCenter;
    explicit ObserverToken(quint64 id)
        : m_id(id)
    {
    }
    quint64 m_id = 0;
};

// Broadcasts notices from any thread to the observers registered for their name (and sender).
// Without a queue an observer is called synchronously on the posting thread, in registration
// order; with one, the call is posted to that queue, which must outlive the registration.
// No lock is held while an observer runs, so observers may post, add and remove freely.
// Once removeObserver() returns, that observer is never entered again; a call that had
// already begun on another thread may still be finishing.
class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process-wide centre; never destroyed.
    static NotificationCenter &defaultCenter();

    // An empty name observes every notice; a null sender accepts every sender.
    ObserverToken addObserver(const QString &name, const void *sender, DispatchQueue *queue,
                              NoticeHandler handler);
    // Unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);

    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

private:
    struct Observer;

    mutable std::mutex m_mutex;
    // Ids grow with registration order, so sorting by id gives that order.
    std::unordered_map<quint64, std::shared_ptr<Observer>> m_observers;
    QHash<QString, std::vector<std::shared_ptr<Observer>>> m_byName;
};

} // namespace tarnwick::platform
