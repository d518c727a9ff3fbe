#pragma once

#include <QList>
#include <QString>
#include <QTextDocument>
#include <QVariant>

#include <memory>

namespace tarnwick {

// Attributed text as the transformers hand it on: a rich-text document, shared.
using AttributedText = std::shared_ptr<QTextDocument>;

// The value transformers, found by their binding names: the windows call them where they
// fill a control from a record attribute (forward) and read it back (reverse). Each is a
// pure function of its input; main thread (rich text belongs to the GUI).
struct ValueTransformer {
    enum class ResultKind { Text, Color, Url };
    using Function = QVariant (*)(const QVariant &);

    QString name;
    ResultKind resultKind;
    // A binding through a transformer that is not reversible is display-only.
    bool reversible;
    Function forward;
    Function reverse; // null when not reversible

    static const ValueTransformer *named(const QString &name);
    static const QList<ValueTransformer> &all();

    // The document an attributed-text value holds, or null when it holds something else.
    // Accepts an AttributedText and a QTextDocument pointer (not owned: the answer then lives
    // only as long as that document).
    static std::shared_ptr<const QTextDocument> attributedText(const QVariant &value);
};

} // namespace tarnwick
