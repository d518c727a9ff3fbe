#pragma once

#include <QString>
#include <QVariant>

struct sqlite3;

namespace tarnwick::platform::text {

// The one definition of text comparison that both SQL (through functions registered on every
// connection) and in-memory predicate evaluation use, so both give the same answers.

// Case folding (Predicate::CaseInsensitive) and removal of combining marks after canonical
// decomposition (Predicate::DiacriticInsensitive).
QString fold(const QString &text, int options);

// Operation codes shared with the SQL function; the values are stored in compiled SQL.
enum class TextOp {
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    Like,
    Contains,
    BeginsWith,
    EndsWith
};

// `literal` must already be folded with `options`. An absent text (null) satisfies only
// NotEqual.
bool matches(TextOp op, int options, const QVariant &text, const QString &literal);

// The number of code points, as SQLite's tokenizers count characters.
qsizetype codePointCount(const QString &text);

// Code point order, which is SQLite's BINARY order of UTF-8 text.
int compareCodePoints(const QString &a, const QString &b);

// Registers tw_fold(text, options) and tw_text(op, options, text, literal).
int registerFunctions(sqlite3 *db);

} // namespace tarnwick::platform::text
