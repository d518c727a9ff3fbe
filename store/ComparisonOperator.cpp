/*
 * Reads a comparison's text in two steps: a bracketed suffix is cut off and turned into options,
 * then the rest is looked up by exact match in a fixed table. Text that fails either step gives
 * nullopt, so a half-read result never reaches the caller.
 */
#include "store/ComparisonOperator.h"

#include <QList>

#include <utility>

namespace tarnwick {

using platform::Predicate;

std::optional<ComparisonOperator> ComparisonOperator::parse(const QString &text)
{
    QString name = text.trimmed().toUpper();
    ComparisonOperator parsed;
    // For " like[cd] " the name is "LIKE[CD]" by now: open is 4, mid(5, 2) gives "CD", and left(4)
    // leaves "LIKE". Empty brackets set no option and are accepted.
    if (name.endsWith(u']')) {
        const qsizetype open = name.lastIndexOf(u'[');
        if (open < 0)
            return std::nullopt;
        const QString flags = name.mid(open + 1, name.size() - open - 2);
        for (QChar flag : flags) {
            if (flag == u'C')
                parsed.options |= Predicate::CaseInsensitive;
            else if (flag == u'D')
                parsed.options |= Predicate::DiacriticInsensitive;
            else
                return std::nullopt;
        }
        name = name.left(open).trimmed();
    }
    // Never destroyed, as the queues' work may still run while static destructors do.
    static const auto *names = new QList<std::pair<QString, Predicate::Op>>{
        {QString(), Predicate::Op::Like},
        {QStringLiteral("LIKE"), Predicate::Op::Like},
        {QStringLiteral("="), Predicate::Op::Equal},
        {QStringLiteral("=="), Predicate::Op::Equal},
        {QStringLiteral("!="), Predicate::Op::NotEqual},
        {QStringLiteral("<>"), Predicate::Op::NotEqual},
        {QStringLiteral("<"), Predicate::Op::Less},
        {QStringLiteral("<="), Predicate::Op::LessOrEqual},
        {QStringLiteral(">"), Predicate::Op::Greater},
        {QStringLiteral(">="), Predicate::Op::GreaterOrEqual},
        {QStringLiteral("CONTAINS"), Predicate::Op::Contains},
        {QStringLiteral("BEGINSWITH"), Predicate::Op::BeginsWith},
        {QStringLiteral("ENDSWITH"), Predicate::Op::EndsWith},
    };
    // A null and an empty QString compare equal, so "" and "[c]" both match the first entry and
    // give Like.
    for (const auto &[candidate, op] : *names) {
        if (candidate == name) {
            parsed.op = op;
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace tarnwick
