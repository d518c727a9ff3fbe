/*
 * Converts between HTML text and a shared QTextDocument: transformedValue() parses HTML into a
 * document, and reverseTransformedValue() writes a document back as HTML.
 */
#include "widgets/AttributedStringToHtmlStringTransformer.h"

#include "widgets/ValueTransformer.h"

namespace tarnwick {

QVariant AttributedStringToHtmlStringTransformer::transformedValue(const QVariant &value)
{
    // Anything but a string leaves the document empty, so the result still holds a document and
    // not null.
    auto document = std::make_shared<QTextDocument>();
    if (value.typeId() == QMetaType::QString)
        document->setHtml(value.toString());
    return QVariant::fromValue(AttributedText(document));
}

QVariant AttributedStringToHtmlStringTransformer::reverseTransformedValue(const QVariant &value)
{
    const auto document = ValueTransformer::attributedText(value);
    if (!document)
        return QStringLiteral("");
    QString html = document->toHtml();
    // Makes links ask for a new window: <a href="x"> becomes <a target="_blank" href="x">. This
    // matches the way toHtml() writes links, with href first.
    html.replace(QStringLiteral("<a href="), QStringLiteral("<a target=\"_blank\" href="));
    return html;
}

} // namespace tarnwick
