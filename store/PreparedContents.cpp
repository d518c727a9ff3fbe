#include "store/PreparedContents.h"

#include "maillib/mime/MessageParser.h"
#include "store/MessageSaver.h"

#include <QStringDecoder>

namespace tarnwick {

PreparedContents PreparedContents::of(const maillib::MessageParser &parsed)
{
    PreparedContents prepared;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString original = decoder.decode(parsed.data());
    if (!decoder.hasError())
        prepared.original = std::move(original);
    // The stored body is the plain rendering itself.
    const QString &body = parsed.plainTextBodyRendering();
    prepared.preview = MessageSaver::previewText(body, body);
    return prepared;
}

} // namespace tarnwick
