#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::platform {

class ManagedObjectModel;
struct RowChange;

// Converts the long texts of the rows a save writes into the UTF-8 the file stores, on a
// thread of its own and a bounded way ahead of the writer: message bodies make up most of
// what a sync writes, and converting them took a fifth of the writer's time. Only long texts
// come here; handing a short one over would cost more than converting it in place.
class TextLookahead {
public:
    // Texts from this many characters on are converted ahead.
    static constexpr qsizetype kLongText = 2048;

    // `rows` in the order they are written; they must stay unchanged until this is gone. The
    // long texts of attributes the model stores compressed are compressed here too.
    TextLookahead(std::vector<const RowChange *> rows, const ManagedObjectModel &model);
    // Stops converting and waits for the thread.
    ~TextLookahead();
    TextLookahead(const TextLookahead &) = delete;
    TextLookahead &operator=(const TextLookahead &) = delete;

    // Whether the rows hold enough long text for a thread to be worth starting.
    static bool worthIt(const std::vector<const RowChange *> &rows);

    // The UTF-8 of the long text of property `key` in row `index` (or its compressed frame)
    // if the thread has converted it, else a null array and the caller converts it; rows are
    // asked for in order. Taken once.
    QByteArray take(size_t index, int key);

private:
    void run();

    const std::vector<const RowChange *> m_rows;
    const ManagedObjectModel &m_model;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Per row: the converted texts by property, filled by the thread up to m_converted.
    std::vector<std::vector<std::pair<int, QByteArray>>> m_texts;
    size_t m_converted = 0;
    size_t m_released = 0;   // rows before it are written
    size_t m_writerNext = 0; // the first row the writer has not asked for
    qint64 m_bytesAhead = 0; // converted and not taken yet
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tarnwick::platform
