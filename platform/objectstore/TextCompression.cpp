#include "platform/objectstore/TextCompression.h"

#include <QDebug>

#include <cstring>
#include <memory>
#include <vector>
#include <zstd.h>

namespace tarnwick::platform::textcompression {

namespace {

// Bodies and raw messages are a few MB at most; anything claiming more than this is damage.
constexpr unsigned long long kLargestText = 1ULL << 30;

struct ContextFree {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

QByteArray compress(const char *utf8, qsizetype size)
{
    // One context per thread keeps its tables between texts instead of allocating them anew,
    // and one scratch buffer the worst case's room: a frame of its own size is then allocated
    // per text, a third of the text's size or less, rather than room for the whole text again.
    thread_local std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    thread_local std::vector<char> scratch;
    const size_t bound = ZSTD_compressBound(size_t(size));
    if (scratch.size() < bound)
        scratch.resize(bound);
    const size_t written =
        ZSTD_compressCCtx(context.get(), scratch.data(), bound, utf8, size_t(size), 1);
    if (ZSTD_isError(written))
        return {};
    QByteArray frame(scratch.data(), qsizetype(written));
    // A very large text's room is not kept for the rest of the thread's life.
    constexpr size_t kKeptScratchBytes = 4 * 1024 * 1024;
    if (scratch.size() > kKeptScratchBytes)
        std::vector<char>().swap(scratch);
    return frame;
}

} // namespace

void compressIfLong(QByteArray &utf8)
{
    if (utf8.size() < kSmallestCompressed)
        return;
    if (QByteArray frame = compress(utf8.constData(), utf8.size()); !frame.isNull())
        utf8 = std::move(frame);
}

bool isCompressed(const QByteArray &stored)
{
    // The frame's magic number alone, little-endian. Its second byte can never follow an
    // ASCII first one in valid UTF-8, so no stored text is taken for a frame. (Skippable
    // frames, which ZSTD_isFrame also accepts, start with bytes text can.)
    static constexpr unsigned char kMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
    return stored.size() >= 4 && std::memcmp(stored.constData(), kMagic, 4) == 0;
}

std::optional<QString> decompress(const QByteArray &frame)
{
    const unsigned long long size =
        ZSTD_getFrameContentSize(frame.constData(), size_t(frame.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kLargestText) {
        qWarning() << "object store: a compressed text is damaged";
        return std::nullopt;
    }
    thread_local std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
    QByteArray utf8(qsizetype(size), Qt::Uninitialized);
    const size_t read = ZSTD_decompressDCtx(context.get(), utf8.data(), size_t(utf8.size()),
                                            frame.constData(), size_t(frame.size()));
    if (ZSTD_isError(read) || read != size) {
        qWarning() << "object store: a compressed text is damaged";
        return std::nullopt;
    }
    return QString::fromUtf8(utf8);
}

} // namespace tarnwick::platform::textcompression
