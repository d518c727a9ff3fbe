#pragma once

#include "platform/objectstore/Predicate.h"

#include <QString>

#include <optional>

namespace tarnwick {

// A comparison named as text, the way the store's callers name them: "=", "==", "!=", "<",
// "<=", ">", ">=", "LIKE", "CONTAINS", "BEGINSWITH", "ENDSWITH", each optionally followed by
// "[c]", "[d]" or "[cd]" (letter case of the name ignored); the empty text is "LIKE".
struct ComparisonOperator {
    platform::Predicate::Op op = platform::Predicate::Op::Like;
    platform::Predicate::Options options = platform::Predicate::NoOptions;

    // Nullopt for any other text.
    static std::optional<ComparisonOperator> parse(const QString &text);
};

} // namespace tarnwick
