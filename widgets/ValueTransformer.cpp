/*
 * Holds the table that ties binding names to conversion functions, and the lookup over it. A
 * caller finds an entry by name, then calls its forward function, or its reverse one when the
 * entry is reversible. The conversions themselves live in the transformer classes; the table
 * stores plain pointers to their static functions.
 */
#include "widgets/ValueTransformer.h"

#include "widgets/AttributedStringToHtmlStringTransformer.h"
#include "widgets/BoolToStringTransformer.h"
#include "widgets/StringToAttributedStringTransformer.h"
#include "widgets/TransformIsReadToColor.h"
#include "widgets/TransformNSStringToNSURL.h"

namespace tarnwick {

const QList<ValueTransformer> &ValueTransformer::all()
{
    // Built once, at the first call, and never changed, so the pointers that named() hands out
    // into it stay good between calls.
    static const QList<ValueTransformer> transformers{
        {QStringLiteral("StringToAttributedStringTransformer"), ResultKind::Text, true,
         &StringToAttributedStringTransformer::transformedValue,
         &StringToAttributedStringTransformer::reverseTransformedValue},
        {QStringLiteral("BoolToStringTransformer"), ResultKind::Text, true,
         &BoolToStringTransformer::transformedValue,
         &BoolToStringTransformer::reverseTransformedValue},
        {QStringLiteral("AttributedStringToHtmlStringTransformer"), ResultKind::Text, true,
         &AttributedStringToHtmlStringTransformer::transformedValue,
         &AttributedStringToHtmlStringTransformer::reverseTransformedValue},
        {QStringLiteral("TransformIsReadToColor"), ResultKind::Color, false,
         &TransformIsReadToColor::transformedValue, nullptr},
        {QStringLiteral("TransformNSStringToNSURL"), ResultKind::Url, false,
         &TransformNSStringToNSURL::transformedValue, nullptr},
    };
    return transformers;
}

// A linear search with an exact, case-sensitive match; an unknown name gives null, which the
// caller must check.
const ValueTransformer *ValueTransformer::named(const QString &name)
{
    for (const ValueTransformer &transformer : all())
        if (transformer.name == name)
            return &transformer;
    return nullptr;
}

std::shared_ptr<const QTextDocument> ValueTransformer::attributedText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<AttributedText>())
        return value.value<AttributedText>();
    // The empty deleter keeps the returned pointer from destroying a document it does not own.
    if (value.metaType() == QMetaType::fromType<QTextDocument *>())
        return std::shared_ptr<const QTextDocument>(value.value<QTextDocument *>(),
                                                    [](const QTextDocument *) {});
    return nullptr;
}

} // namespace tarnwick
