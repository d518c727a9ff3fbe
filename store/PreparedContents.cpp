#include "store/PreparedContents.h"

#include "maillib/mime/MessageParser.h"
#include "platform/objectstore/PreparedTexts.h"
#include "store/MessageSaver.h"

#include <QStringDecoder>

namespace tarnwick {

PreparedContents PreparedContents::of(const maillib::MessageParser &parsed, bool ahead)
{
    PreparedContents prepared;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString original = decoder.decode(parsed.data());
    if (!decoder.hasError())
        prepared.original = std::move(original);
    // The stored body is the plain rendering itself.
    const QString &body = parsed.plainTextBodyRendering();
    prepared.preview = MessageSaver::previewText(body, body);
    if (!ahead)
        return prepared;
    // The texts the save stores as they are (MessageSaver::fillContents), in the form the file
    // keeps them, made here rather than on the file writer's one thread. A text prepared and
    // not stored only costs its room until the writer's entries make way.
    platform::PreparedTexts::prepare(prepared.original);
    platform::PreparedTexts::prepare(body);
    platform::PreparedTexts::prepare(prepared.preview);
    if (parsed.mainPartMimeType() != QLatin1String("text/plain"))
        platform::PreparedTexts::prepare(parsed.htmlBodyRendering());
    return prepared;
}

} // namespace tarnwick
