#include "platform/objectstore/TextLookahead.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PreparedTexts.h"
#include "platform/objectstore/Sqlite.h"
#include "platform/objectstore/TextCompression.h"

#include <algorithm>

namespace tarnwick::platform {

namespace {

// How far the thread runs ahead: enough to keep converting while the writer steps a long
// row, and little beside what the save itself holds.
constexpr qint64 kAheadBytes = 2 * 1024 * 1024;
// Below this much long text a save converts in place: the thread would barely start.
constexpr qint64 kWorthChars = 1024 * 1024;

const QString *longText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return nullptr;
    const auto *text = static_cast<const QString *>(value.constData());
    return text->size() >= TextLookahead::kLongText ? text : nullptr;
}

} // namespace

TextLookahead::TextLookahead(std::vector<const RowChange *> rows, const ManagedObjectModel &model)
    : m_rows(std::move(rows))
    , m_model(model)
    , m_texts(m_rows.size())
{
    m_thread = std::thread([this] { run(); });
}

TextLookahead::~TextLookahead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool TextLookahead::worthIt(const std::vector<const RowChange *> &rows)
{
    qint64 chars = 0;
    for (const RowChange *row : rows) {
        if (row->deleted)
            continue;
        for (auto value = row->values.cbegin(); value != row->values.cend(); ++value) {
            if (const QString *text = longText(value->value))
                chars += text->size();
        }
        if (chars >= kWorthChars)
            return true;
    }
    return false;
}

QByteArray TextLookahead::take(size_t index, int key)
{
    std::unique_lock lock(m_mutex);
    m_writerNext = std::max(m_writerNext, index + 1);
    // What earlier rows left untaken (a text the writer had no column for) counts no more:
    // else it could hold the thread back.
    for (; m_released < std::min(index, m_converted); ++m_released) {
        for (auto &[property, utf8] : m_texts[m_released])
            m_bytesAhead -= std::exchange(utf8, QByteArray()).size();
    }
    QByteArray taken;
    // A row the thread has not reached yet is converted in place: the writer never waits for
    // a thread that a busy machine holds back, and the thread goes on after it.
    if (m_converted > index) {
        for (auto &[property, utf8] : m_texts[index]) {
            if (property == key) {
                taken = std::move(utf8);
                m_bytesAhead -= taken.size();
                break;
            }
        }
    }
    lock.unlock();
    m_changed.notify_all();
    return taken;
}

void TextLookahead::run()
{
    for (size_t index = 0; index < m_rows.size(); ++index) {
        {
            std::lock_guard lock(m_mutex);
            if (index < m_writerNext) {
                index = m_writerNext;
                m_converted = index;
                if (index >= m_rows.size())
                    return;
            }
        }
        const RowChange &row = *m_rows[index];
        std::vector<std::pair<int, QByteArray>> texts;
        qint64 bytes = 0;
        if (!row.deleted) {
            for (auto value = row.values.cbegin(); value != row.values.cend(); ++value) {
                const QString *text = longText(value->value);
                if (!text)
                    continue;
                const bool compressed = m_model.entity(row.entity).property(value.key()).compressed;
                QByteArray utf8 = compressed ? PreparedTexts::take(*text) : QByteArray();
                if (utf8.isNull()) {
                    SqliteStatement::toUtf8(*text, utf8);
                    if (compressed)
                        textcompression::compressIfLong(utf8);
                }
                bytes += utf8.size();
                texts.emplace_back(value.key(), std::move(utf8));
            }
        }
        std::unique_lock lock(m_mutex);
        m_texts[index] = std::move(texts);
        m_converted = index + 1;
        m_bytesAhead += bytes;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_stop || m_bytesAhead < kAheadBytes; });
        if (m_stop)
            return;
    }
}

} // namespace tarnwick::platform
