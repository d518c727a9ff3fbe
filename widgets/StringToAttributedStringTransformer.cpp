/*
 * Wraps plain text in a shared QTextDocument carried by a QVariant, and reads the characters back.
 */
#include "widgets/StringToAttributedStringTransformer.h"

#include "widgets/ValueTransformer.h"

namespace tarnwick {

QVariant StringToAttributedStringTransformer::transformedValue(const QVariant &value)
{
    auto document = std::make_shared<QTextDocument>();
    // The type is compared exactly, so a number, which toString would convert, gives an empty
    // document.
    if (value.typeId() == QMetaType::QString)
        document->setPlainText(value.toString());
    return QVariant::fromValue(AttributedText(document));
}

QVariant StringToAttributedStringTransformer::reverseTransformedValue(const QVariant &value)
{
    const auto document = ValueTransformer::attributedText(value);
    return document ? document->toPlainText() : QStringLiteral("");
}

} // namespace tarnwick
