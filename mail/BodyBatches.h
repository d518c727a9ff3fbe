#pragma once

#include "mail/IMAPService.h"

#include <QHash>

#include <vector>

namespace tarnwick {

// Missing bodies of one folder in batches: one UID FETCH of BODY.PEEK[] per batch (at most
// a few hundred messages or a few MB by their known sizes), highest UIDs first. The next
// batch is on the wire while worker threads parse the last one, and each batch is saved
// with one push through the save chain. UIDs whose body is already being fetched are left
// out. Each answer's UIDVALIDITY is checked: when it changed, the folder's cached messages
// go and the pass ends. A failed batch ends the pass with one error; its UIDs and the later
// ones are not tried again in this pass. The first batch whose read timed out is the
// exception: its error is reported and the later batches go on; a failure after it ends the
// pass without a second report of a lost connection.
//
// A message larger than the download limit (the "messageDownloadLimitMB" setting, 50 MB
// when unset) is never fetched whole: its header and the text parts that fit are stored,
// and the record is marked too large to download. So is a message whose literal turns out
// larger than the limit although its known size was not; it keeps only its header then.
//
// `completion` runs on the context's queue for each message of a batch before the batch is
// saved (null when no record took the body; null with a Fetch error when the server no longer
// has the message or answers an empty body), and once on the main thread with the error that
// ended the pass. A pass that fits in one batch is queued as urgent when asked; longer passes
// are never urgent, so that a reader's single message goes ahead of their next batch.
class BodyBatches final {
public:
    // Known sizes (RFC822.SIZE) by UID; a UID without one counts as small.
    using Sizes = QHash<quint32, qint64>;

    static constexpr QLatin1String limitSetting{"messageDownloadLimitMB"};
    static constexpr qint64 defaultLimitMB = 50;

    static void fetch(IMAPService &service, const IMAPService::Session &session,
                      const QString &folderPath, const QList<quint32> &uids, bool urgent,
                      Account *account, const IMAPService::Context &context,
                      IMAPService::ContentsCompletion completion, const Sizes &sizes = {});

    struct Batch {
        std::vector<quint32> uids;
        bool tooLarge = false; // one message, larger than the limit

        bool operator==(const Batch &) const = default;
    };
    // Splits UIDs (any order, duplicates dropped) into batches of at most `maxMessages`
    // messages and, past the first message, `maxBytes` bytes, highest UIDs first; a message
    // larger than `limit` bytes gets a batch of its own marked too large.
    static std::vector<Batch> split(QList<quint32> uids, const Sizes &sizes, int maxMessages,
                                    qint64 maxBytes, qint64 limit);

    BodyBatches() = delete;
};

} // namespace tarnwick
