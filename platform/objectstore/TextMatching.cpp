/*
 * Folds, orders and pattern-matches text for SQL queries and for callers in C++. tw_text turns its
 * SQL arguments into a QVariant and a QString, unpacking a compressed blob on the way, and hands
 * them to matches(), which folds the stored side and picks the comparison. Ordering and wildcards
 * work on code points, the remaining operations on the QString directly. No state is kept between
 * calls, so a result depends on the arguments alone.
 */
#include "platform/objectstore/TextMatching.h"

#include "platform/objectstore/TextCompression.h"

#include <QChar>

#include <sqlite3.h>
#include <vector>

namespace tarnwick::platform::text {

namespace {

// Bits of the `options` mask, tested separately in fold(): 3 asks for both.
constexpr int kCase = 1;
constexpr int kDiacritic = 2;

std::vector<char32_t> codePoints(const QString &s)
{
    std::vector<char32_t> out;
    out.reserve(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // An unpaired surrogate falls through to the else branch and stands as a code point of its
        // own, so malformed text still yields a sequence that can be compared.
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

// Pattern: "*" any run, "?" one code point, "\" makes the next code point literal.
bool likeMatch(const std::vector<char32_t> &p, const std::vector<char32_t> &t)
{
    // Greedy matching that remembers just the latest "*". On a mismatch that star takes one more
    // code point and matching resumes behind it: "*ab" on "aab" fails at the second "a", restarts
    // with the star holding one "a", and then matches.
    size_t pi = 0, ti = 0;
    size_t starP = size_t(-1), starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            starP = ++pi;
            starT = ti;
            continue;
        }
        if (pi < p.size()) {
            char32_t pc = p[pi];
            size_t step = 1;
            bool any = pc == U'?';
            // A backslash that ends the pattern has nothing to escape and matches a backslash in
            // the text.
            if (pc == U'\\' && pi + 1 < p.size()) {
                pc = p[pi + 1];
                step = 2;
                any = false;
            }
            if (any || pc == t[ti]) {
                pi += step;
                ++ti;
                continue;
            }
        }
        if (starP == size_t(-1))
            return false;
        pi = starP;
        ti = ++starT;
    }
    // The text is used up, so what remains of the pattern may only be stars, which match an empty
    // run.
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

void foldFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QString in = QString::fromUtf8(
        reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
    const QByteArray out = fold(in, sqlite3_value_int(argv[1])).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as `out` is gone when this returns.
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

void textFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto op = TextOp(sqlite3_value_int(argv[0]));
    const int options = sqlite3_value_int(argv[1]);
    QVariant value;
    const int type = sqlite3_value_type(argv[2]);
    if (type == SQLITE_BLOB) {
        // A long text of a compressed attribute; a damaged frame reads as empty text, as it
        // does when the record is read.
        const int size = sqlite3_value_bytes(argv[2]);
        // Wraps SQLite's buffer without copying it, so `stored` must not outlive this call; both
        // branches below build a QString with its own data.
        const QByteArray stored =
            QByteArray::fromRawData(static_cast<const char *>(sqlite3_value_blob(argv[2])), size);
        if (textcompression::isCompressed(stored))
            value = textcompression::decompress(stored).value_or(QString());
        else
            value = QString::fromUtf8(stored);
    } else if (type != SQLITE_NULL) {
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(argv[2])),
                                  sqlite3_value_bytes(argv[2]));
    }
    const QString literal = QString::fromUtf8(
        reinterpret_cast<const char *>(sqlite3_value_text(argv[3])), sqlite3_value_bytes(argv[3]));
    // The answer is 0 or 1 even for a NULL text, so negating it in SQL selects rows that a NULL
    // result would have dropped.
    sqlite3_result_int(ctx, matches(op, options, value, literal) ? 1 : 0);
}

} // namespace

QString fold(const QString &text, int options)
{
    QString out = text;
    if (options & kDiacritic) {
        // Decomposing splits "é" into "e" and U+0301, which makes the mark removable. Composing
        // again afterwards rejoins what was split but is no such mark, such as Hangul syllables.
        out = out.normalized(QString::NormalizationForm_D);
        out.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
        out = out.normalized(QString::NormalizationForm_C);
    }
    if (options & kCase)
        out = out.toCaseFolded();
    return out;
}

qsizetype codePointCount(const QString &text)
{
    // A surrogate pair counts once: "a" followed by an emoji outside the BMP has size 3 but gives
    // 2.
    return qsizetype(codePoints(text).size());
}

int compareCodePoints(const QString &a, const QString &b)
{
    // Comparing UTF-16 units would put U+10000, whose first unit is 0xD800, before U+FFFD; as code
    // points it comes after.
    const std::vector<char32_t> x = codePoints(a), y = codePoints(b);
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

bool matches(TextOp op, int options, const QVariant &text, const QString &literal)
{
    if (!text.isValid() || text.isNull())
        return op == TextOp::NotEqual;
    // Just the stored side is folded here: with case folding on, "RE" becomes "re" and would not
    // equal a literal passed as "Re".
    const QString value = options ? fold(text.toString(), options) : text.toString();
    switch (op) {
    case TextOp::Equal:
        return value == literal;
    case TextOp::NotEqual:
        return value != literal;
    case TextOp::Less:
        return compareCodePoints(value, literal) < 0;
    case TextOp::LessOrEqual:
        return compareCodePoints(value, literal) <= 0;
    case TextOp::Greater:
        return compareCodePoints(value, literal) > 0;
    case TextOp::GreaterOrEqual:
        return compareCodePoints(value, literal) >= 0;
    case TextOp::Like:
        return likeMatch(codePoints(literal), codePoints(value));
    case TextOp::Contains:
        return value.contains(literal);
    case TextOp::BeginsWith:
        return value.startsWith(literal);
    case TextOp::EndsWith:
        return value.endsWith(literal);
    }
    // Reached when tw_text was given a number outside TextOp, since the cast there does not check
    // it.
    return false;
}

int registerFunctions(sqlite3 *db)
{
    // SQLITE_DETERMINISTIC holds only while equal arguments give equal results; it lets SQLite
    // reuse a result and accept the functions in index expressions.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function_v2(db, "tw_fold", 2, flags, nullptr, foldFunction, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "tw_text", 4, flags, nullptr, textFunction, nullptr,
                                        nullptr, nullptr);
    return rc;
}

} // namespace tarnwick::platform::text
