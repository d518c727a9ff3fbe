/*
 * Turns a predicate tree into a checked CompiledNode tree for one entity, and that into SQLite
 * conditions with bound values. compilePredicate() resolves key paths, checks literals against
 * their attributes and brings them into the form they are compared in. SqlBuilder::where() then
 * walks the compiled tree, adding joins to a Scope and values to the bind list on the way, so
 * from() may be called for a scope only once its condition is written. collectReads() and
 * collectReach() walk the same tree to tell which properties and which related records an answer
 * depends on.
 */
#include "platform/objectstore/PredicatePrivate.h"
#include "platform/objectstore/TextMatching.h"
#include "platform/objectstore/Values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <optional>

namespace tarnwick::platform {

namespace {

using Type = PredicateNode::Type;
using Op = Predicate::Op;

Error predicateError(const QString &text)
{
    return Error{QStringLiteral("ObjectStore"), 2, text};
}

// Equality is included: these are the six operators that a three-way comparison can decide, as
// opposed to the text-only ones.
bool isOrdering(Op op)
{
    return op == Op::Equal || op == Op::NotEqual || op == Op::Less || op == Op::LessOrEqual ||
           op == Op::Greater || op == Op::GreaterOrEqual;
}

// A text operator would fall into the default and turn into "=". The checks in compilePredicate()
// and the tw_text branch of compare() keep those from getting here.
const char *sqlOp(Op op)
{
    switch (op) {
    case Op::Less:
        return "<";
    case Op::LessOrEqual:
        return "<=";
    case Op::Greater:
        return ">";
    case Op::GreaterOrEqual:
        return ">=";
    case Op::NotEqual:
        return "<>";
    default:
        return "=";
    }
}

QVariant numberLiteral(const QVariant &v)
{
    // Whole numbers stay 64-bit integers, because a double holds them exactly only up to 2^53.
    if (values::isIntegral(v))
        return qlonglong(v.toLongLong());
    return v.toDouble();
}

ValueKind kindOf(const KeyPathRef &path)
{
    // No final property means the key path is "self". The record's own id is then compared like
    // the id in a to-one relationship.
    if (!path.final || path.final->isToOne())
        return ValueKind::Object;
    switch (path.final->type) {
    case AttributeType::Text:
        return ValueKind::Text;
    case AttributeType::Date:
        return ValueKind::Date;
    case AttributeType::Binary:
        return ValueKind::Binary;
    default:
        return ValueKind::Number;
    }
}

// Whether the test fails on a record whose key path reaches no value (no related record, or
// a related record without the attribute), as the in-memory evaluation decides it.
bool absentFails(const CompiledNode &node)
{
    switch (node.type) {
    case Type::Compare:
        // An absent number is compared as 0. "folder.category == 2" fails for a record without a
        // folder, since 0 is not 2, but "folder.category < 2" holds for it, so that test must not
        // be asked of the related table alone.
        if (node.kind == ValueKind::Number)
            return !holds(compareNumbers(qlonglong(0), node.literal), node.op);
        // For the other kinds a missing value passes NotEqual only, just as IS NOT in compare() is
        // true for NULL.
        return node.op != Op::NotEqual;
    case Type::In:
        // A number list with 0 in it accepts absent numbers; any other list fails on them.
        return node.kind != ValueKind::Number || !node.listHasZero;
    default:
        return false;
    }
}

} // namespace

int compareNumbers(const QVariant &a, const QVariant &b)
{
    // Two integers are compared as integers: 9007199254740993 and 9007199254740992 differ here but
    // are equal as doubles. A mixed pair is compared as doubles.
    if (values::isIntegral(a) && values::isIntegral(b)) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Orders stored values across types: absent ones first and equal to each other, then numbers, then
// texts, then the rest as bytes. SQLite ranks NULL, numbers, text and blobs in the same way, so an
// order made in memory can agree with one made by a query.
int values::compareStored(const QVariant &a, const QVariant &b)
{
    const bool na = isAbsent(a), nb = isAbsent(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    auto rank = [](const QVariant &v) {
        if (isNumber(v))
            return 0;
        if (v.typeId() == QMetaType::QString)
            return 1;
        return 2;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return compareNumbers(a, b);
    // The order of code points is that of UTF-8 bytes. QString's own comparison goes by UTF-16
    // units and would put U+1F600, stored as surrogates, before U+FF01.
    if (ra == 1)
        return text::compareCodePoints(a.toString(), b.toString());
    const QByteArray x = a.toByteArray(), y = b.toByteArray();
    const int c = std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size())));
    if (c != 0)
        return c < 0 ? -1 : 1;
    // When one value is the start of the other, the shorter comes first: "ab" before "abc".
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// The list as JSON text written directly when it holds only whole numbers and well-formed
// text, which is what batches ask with (UIDs, addresses, message ids): building it through
// QJsonArray and QJsonDocument cost as much as the rest of the question. Nullopt otherwise.
std::optional<QString> plainJsonArray(const QVariantList &list)
{
    QString out;
    out.reserve(2 + list.size() * 12);
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariant &v = list.at(i);
        if (i > 0)
            out += QLatin1Char(',');
        if (values::isIntegral(v)) {
            out += QString::number(v.toLongLong());
            continue;
        }
        // Doubles and other types are left to the QJsonArray path in jsonArray(), which formats
        // them and drops those JSON cannot express.
        if (values::isNumber(v) || v.userType() != QMetaType::QString)
            return std::nullopt;
        out += QLatin1Char('"');
        // Copied a run of plain characters at a time: one append per character was most of
        // the cost of a batch's list of addresses or message ids.
        const QString text = v.toString();
        const QStringView view(text);
        // The first character not yet copied. A character that needs escaping flushes the run
        // before it and moves the mark past itself: for a"b, "a" is copied, then the escaped
        // quote, and the flush after the loop adds "b".
        qsizetype plainFrom = 0;
        for (qsizetype at = 0; at < view.size(); ++at) {
            const QChar c = view[at];
            // Pairing is not checked here, and an unpaired surrogate has no valid UTF-8 form, so
            // any surrogate, even in a proper pair, sends the whole list to the slower path.
            if (c.isSurrogate())
                return std::nullopt;
            if (c != u'"' && c != u'\\' && c.unicode() >= 0x20)
                continue;
            out += view.sliced(plainFrom, at - plainFrom);
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += QLatin1Char('\\');
                out += c;
            }
            plainFrom = at + 1;
        }
        out += view.sliced(plainFrom);
        out += QLatin1Char('"');
    }
    out += QLatin1Char(']');
    return out;
}

QString jsonArray(const QVariantList &list)
{
    if (auto plain = plainJsonArray(list))
        return *std::move(plain);
    QJsonArray array;
    for (const QVariant &v : list) {
        if (values::isIntegral(v))
            array.append(QJsonValue(qint64(v.toLongLong())));
        else if (values::isNumber(v)) {
            // JSON has no form for infinities and NaN, so they are left out of the list and match
            // nothing.
            if (std::isfinite(v.toDouble()))
                array.append(QJsonValue(v.toDouble()));
        } else
            array.append(QJsonValue(v.toString()));
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Each part but the last must be a to-one relationship and becomes a step; the last becomes
// `final`, owned by the entity reached by then. "folder.account.address" gives the steps folder
// and account and the final property address. The final property may be of any sort here, even
// to-many; the caller decides what it accepts.
Result<KeyPathRef> resolveKeyPath(const ManagedObjectModel &model, int entity,
                                  const QString &keyPath)
{
    KeyPathRef ref;
    ref.rootEntity = entity;
    ref.finalOwner = entity;
    ref.text = keyPath;
    // Leaves `final` null and the steps empty, which the rest of the code reads as the record's
    // own id. It counts only as the whole path: "folder.self" looks for a property called self.
    if (keyPath == QLatin1String("self"))
        return ref;
    // Most key paths are one plain key: no need to split them.
    const QStringList parts =
        keyPath.contains(QLatin1Char('.')) ? keyPath.split(QLatin1Char('.')) : QStringList{keyPath};
    int current = entity;
    for (int i = 0; i < parts.size(); ++i) {
        const EntityDescription &e = model.entity(current);
        const PropertyDescription *p = e.property(parts[i]);
        if (!p)
            return predicateError(
                QStringLiteral("%1 has no key %2 (in %3)").arg(e.name(), parts[i], keyPath));
        if (i + 1 == parts.size()) {
            ref.final = p;
            ref.finalOwner = current;
            break;
        }
        if (!p->isToOne())
            return predicateError(
                QStringLiteral("%1: only to-one relationships lead further").arg(keyPath));
        ref.steps.push_back(p);
        current = p->destination;
    }
    return ref;
}

// Works down the tree and gives up at the first error, so the caller gets a complete compiled tree
// or none. The result points at the model's property descriptions, so the model must outlive it.
Result<CompiledNode> compilePredicate(const ManagedObjectModel &model, int entity,
                                      const Predicate &predicate)
{
    const PredicateNode &n = *predicate.node();
    CompiledNode c;
    c.type = n.type;
    c.op = n.op;
    // Other bits are dropped, since textIndexFor() compares the options for equality with exactly
    // these two flags.
    c.options = n.options & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    switch (n.type) {
    case Type::True:
    case Type::False:
        return c;
    case Type::And:
    case Type::Or:
    case Type::Not:
        if (n.type == Type::Not && n.children.size() != 1)
            return predicateError(QStringLiteral("NOT takes one predicate"));
        for (const Predicate &child : n.children) {
            auto compiled = compilePredicate(model, entity, child);
            if (!compiled)
                return compiled.error();
            c.children.push_back(std::move(compiled).value());
        }
        return c;
    default:
        break;
    }

    auto path = resolveKeyPath(model, entity, n.keyPath);
    if (!path)
        return path.error();
    c.path = path.value();
    const QString where = n.keyPath;

    if (n.type == Type::Count) {
        if (!c.path.final || !c.path.final->isToMany())
            return predicateError(QStringLiteral("%1 is not a to-many relationship").arg(where));
        if (!isOrdering(n.op))
            return predicateError(QStringLiteral("@count takes a numeric comparison"));
        c.memberEntity = c.path.final->destination;
        c.count = n.count;
        // The member's key paths start at the relationship's destination, not at the record. If no
        // member predicate was stored, the default one counts each member.
        auto member = compilePredicate(model, c.memberEntity, n.children.value(0));
        if (!member)
            return member.error();
        c.children.push_back(std::move(member).value());
        return c;
    }
    if (c.path.final && c.path.final->isToMany())
        return predicateError(QStringLiteral("%1 is to-many: use any() or count()").arg(where));
    c.kind = kindOf(c.path);

    // Nil tests need no literal and suit any kind of key, compressed ones included, so they leave
    // before the checks below.
    if (n.type == Type::IsNil || n.type == Type::IsNotNil)
        return c;
    // Its long values are frames in the file, which only tw_text reads as text.
    if (c.path.final && c.path.final->compressed &&
        (n.type != Type::Compare || c.kind != ValueKind::Text))
        return predicateError(
            QStringLiteral("%1 is stored compressed: only nil tests and text comparisons")
                .arg(where));

    if (n.type == Type::In) {
        if (n.objectList) {
            if (c.kind != ValueKind::Object)
                return predicateError(QStringLiteral("%1 is not a relationship").arg(where));
            for (ObjectID id : n.objects) {
                // Null ids are dropped and the set keeps repeats out of the bound list: rows 7,
                // null, 7 bind as [7].
                if (!id.isNull() && !c.intSet.contains(id.rowID())) {
                    c.intSet.insert(id.rowID());
                    c.list << qlonglong(id.rowID());
                }
            }
            return c;
        }
        for (const QVariant &v : n.values) {
            // An absent value in the list matches nothing. Records without a value are found with
            // isNil(), or by a 0 in a list of numbers.
            if (values::isAbsent(v))
                continue;
            switch (c.kind) {
            case ValueKind::Number: {
                if (!values::isNumber(v))
                    return predicateError(
                        QStringLiteral("%1 IN: %2 is not a number").arg(where, v.toString()));
                const QVariant lit = numberLiteral(v);
                // Taken before the literal is sorted into either list, so 0 and 0.0 both count.
                // Since an absent number is 0, the condition must then accept NULL as well.
                if (lit.toDouble() == 0)
                    c.listHasZero = true;
                // `final` is set here, because kindOf() gives Object without it. Repeated doubles
                // stay in the list, which does not change what IN answers.
                if (c.path.final->type == AttributeType::Double) {
                    c.doubleList.push_back(lit.toDouble());
                    c.list << lit.toDouble();
                } else if (values::isIntegral(lit) ||
                           lit.toDouble() == std::floor(lit.toDouble())) {
                    // An integer column never holds 2.5, so such a literal cannot match.
                    const qint64 i =
                        values::isIntegral(lit) ? lit.toLongLong() : qint64(lit.toDouble());
                    // The set grows only for a new value, so 3 and 3.0 together bind a single 3.
                    const qsizetype before = c.intSet.size();
                    c.intSet.insert(i);
                    if (c.intSet.size() != before)
                        c.list << qlonglong(i);
                }
                break;
            }
            case ValueKind::Text: {
                if (v.typeId() != QMetaType::QString)
                    return predicateError(QStringLiteral("%1 IN: not a text").arg(where));
                // where() applies tw_fold() with the same options to the column, so both sides
                // meet in folded form. Literals that become alike by folding are bound once.
                const QString t = c.options ? text::fold(v.toString(), c.options) : v.toString();
                // One hash of the text instead of two: a batch's lookups list fifty of them.
                const qsizetype before = c.textSet.size();
                c.textSet.insert(t);
                if (c.textSet.size() != before)
                    c.list << t;
                break;
            }
            case ValueKind::Date: {
                bool ok = false;
                // The condition compares with the raw column, so the list must hold dates in their
                // stored form.
                const QVariant d = values::toStorage(AttributeType::Date, v, &ok);
                if (!ok)
                    return predicateError(QStringLiteral("%1 IN: not a date").arg(where));
                c.doubleList.push_back(d.toDouble());
                c.list << d;
                break;
            }
            default:
                return predicateError(QStringLiteral("%1 IN: unsupported key").arg(where));
            }
        }
        // Puts doubles and dates in ascending order. The list that is bound keeps the caller's
        // order, on which IN does not depend.
        std::sort(c.doubleList.begin(), c.doubleList.end());
        return c;
    }

    // Compare.
    const QVariant &v = n.value;
    switch (c.kind) {
    case ValueKind::Object:
        if (v.typeId() != qMetaTypeId<ObjectID>() || (n.op != Op::Equal && n.op != Op::NotEqual))
            return predicateError(
                QStringLiteral("%1 compares with an ObjectID by == or != only").arg(where));
        // Relationship columns hold the row id of the related record, so that number is the
        // literal.
        c.literal = qlonglong(v.value<ObjectID>().rowID());
        return c;
    case ValueKind::Number:
        if (!values::isNumber(v) || !isOrdering(n.op))
            return predicateError(QStringLiteral("%1 %2: needs a number and a numeric comparison")
                                      .arg(where, predicate.toString()));
        c.literal = numberLiteral(v);
        return c;
    case ValueKind::Date: {
        bool ok = false;
        c.literal = values::toStorage(AttributeType::Date, v, &ok);
        // An absent date is refused too; asking for records without a date is the task of isNil().
        if (!ok || values::isAbsent(c.literal) || !isOrdering(n.op))
            return predicateError(QStringLiteral("%1: needs a date").arg(where));
        return c;
    }
    case ValueKind::Text:
        if (v.typeId() != QMetaType::QString)
            return predicateError(QStringLiteral("%1: needs a text").arg(where));
        // Folded once here for every text operator, Like patterns included. where() also searches
        // the text index with this literal, and the index holds folded texts.
        c.literal = c.options ? text::fold(v.toString(), c.options) : v.toString();
        return c;
    case ValueKind::Binary:
        if (v.typeId() != QMetaType::QByteArray || (n.op != Op::Equal && n.op != Op::NotEqual))
            return predicateError(QStringLiteral("%1: binary compares by == or !=").arg(where));
        c.literal = v;
        return c;
    }
    return c;
}

// Which properties of which entities a compiled predicate reads.
void collectReads(const CompiledNode &node, int entity, QHash<int, QSet<int>> &reads)
{
    switch (node.type) {
    case Type::And:
    case Type::Or:
    case Type::Not:
        for (const CompiledNode &child : node.children)
            collectReads(child, entity, reads);
        return;
    case Type::Compare:
    case Type::IsNil:
    case Type::IsNotNil:
    case Type::In:
    case Type::Count: {
        int owner = entity;
        // Each relationship on the way is a read on the entity that holds it.
        // "folder.account.address" reads folder on the starting entity, account on the folder's
        // entity and address on the account's.
        for (const PropertyDescription *step : node.path.steps) {
            reads[owner].insert(step->index);
            owner = step->destination;
        }
        if (!node.path.final) {
            // The bare lookup creates an empty set on purpose: the entity takes part in the answer
            // although none of its properties is read.
            reads[owner];
            return;
        }
        if (node.type != Type::Count) {
            reads[owner].insert(node.path.final->index);
            return;
        }
        const PropertyDescription &rel = *node.path.final;
        // A member whose to-one inverse changed joined or left the relationship.
        reads[node.memberEntity];
        // A negative index means no inverse. The member entity is then still entered, along with
        // whatever the member predicate reads.
        if (rel.inverse >= 0)
            reads[node.memberEntity].insert(rel.inverse);
        collectReads(node.children.front(), node.memberEntity, reads);
        return;
    }
    default:
        return;
    }
}

// Lists the relationship paths from the root record to the other records that the predicate looks
// at. `prefix` is the path to the current entity, by value so that sibling branches do not disturb
// each other. A count over "messages" whose member tests "folder.name" gives [messages] and
// [messages, folder]; a test of the root's own attributes gives nothing. The same path may be
// listed more than once.
void collectReach(const CompiledNode &node, std::vector<const PropertyDescription *> prefix,
                  std::vector<std::vector<const PropertyDescription *>> &out)
{
    switch (node.type) {
    case Type::And:
    case Type::Or:
    case Type::Not:
        for (const CompiledNode &child : node.children)
            collectReach(child, prefix, out);
        return;
    case Type::Compare:
    case Type::IsNil:
    case Type::IsNotNil:
    case Type::In: {
        auto path = prefix;
        path.insert(path.end(), node.path.steps.begin(), node.path.steps.end());
        if (!path.empty())
            out.push_back(path);
        return;
    }
    case Type::Count: {
        auto path = prefix;
        path.insert(path.end(), node.path.steps.begin(), node.path.steps.end());
        path.push_back(node.path.final);
        out.push_back(path);
        collectReach(node.children.front(), path, out);
        return;
    }
    default:
        return;
    }
}

SqlBuilder::SqlBuilder(const CoordinatorPrivate &coordinator, QVariantList &binds)
    : m_coordinator(coordinator)
    , m_binds(binds)
{
}

// Also opens the scope of a subquery. One counter numbers the aliases of records, joins and link
// tables alike, so an inner query can name the outer record without a clash even when both read
// the same table.
SqlBuilder::Scope SqlBuilder::rootScope(int entity)
{
    Scope s;
    s.alias = QStringLiteral("t%1").arg(m_aliases++);
    s.entity = entity;
    return s;
}

QString SqlBuilder::from(const Scope &scope) const
{
    QString out = CoordinatorPrivate::table(m_coordinator.model->entity(scope.entity)) +
                  QLatin1Char(' ') + scope.alias;
    for (const QString &join : scope.joins)
        out += QLatin1Char(' ') + join;
    return out;
}

// The number comes from the size of the list: the first value is ?1. Explicit numbers keep each
// value with its place even when the pieces of SQL are put together in another order than they
// were bound.
QString SqlBuilder::bind(const QVariant &value)
{
    m_binds << value;
    return QStringLiteral("?%1").arg(m_binds.size());
}

// Gives the alias of the row that holds the path's last property, with one join per step. Joins
// are remembered in the scope by path, so "folder.name" and "folder.account.address" share the one
// for folder. LEFT JOIN keeps records whose relationship is empty; the related columns then read
// as NULL, that is, as absent.
QString SqlBuilder::ownerAlias(Scope &scope, const KeyPathRef &path)
{
    QString alias = scope.alias;
    QString key;
    int entity = scope.entity;
    for (const PropertyDescription *step : path.steps) {
        key += QLatin1Char('.') + step->name;
        auto it = scope.aliasByPath.constFind(key);
        if (it != scope.aliasByPath.constEnd()) {
            alias = *it;
        } else {
            const QString next = QStringLiteral("a%1").arg(m_aliases++);
            const QString column = m_coordinator.store(entity, step->index).column;
            scope.joins << QStringLiteral("LEFT JOIN %1 %2 ON %2.id = %3.%4")
                               .arg(CoordinatorPrivate::table(
                                        m_coordinator.model->entity(step->destination)),
                                    next, alias, column);
            scope.aliasByPath.insert(key, next);
            alias = next;
        }
        entity = step->destination;
    }
    return alias;
}

QString SqlBuilder::column(Scope &scope, const KeyPathRef &path)
{
    const QString owner = ownerAlias(scope, path);
    if (!path.final)
        return owner + QStringLiteral(".id");
    return owner + QLatin1Char('.') +
           m_coordinator.store(path.finalOwner, path.final->index).column;
}

// Only a Contains that ignores both case and diacritics can use the index, since its texts are
// stored folded. An empty name means that the test has to do without.
QString SqlBuilder::textIndexFor(const CompiledNode &node) const
{
    constexpr int folding = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;
    if (node.kind != ValueKind::Text || node.op != Op::Contains || node.options != folding ||
        !node.path.final || node.path.finalOwner < 0)
        return {};
    return CoordinatorPrivate::textIndexTable(m_coordinator.model->entity(node.path.finalOwner),
                                              node.path.final->name);
}

// Doubling is how FTS5 escapes a quote inside a string: a"b becomes "a""b".
QString SqlBuilder::ftsString(const QString &text)
{
    // One FTS5 string: typed text is never query syntax.
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// GLOB has no escape character, so each special character goes into brackets to stand for itself:
// a*b gives *a[*]b*. A lone closing bracket is already literal.
QString SqlBuilder::containsGlob(const QString &text)
{
    QString pattern = QStringLiteral("*");
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            pattern += QLatin1Char('[') + c + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern + QLatin1Char('*');
}

// `x` is the SQL of the column. The plain forms use IS and explicit NULL tests to yield 0 or 1
// even for a NULL column; a NULL result would stay NULL under NOT and lose the record.
QString SqlBuilder::compare(const QString &x, const CompiledNode &node)
{
    const Op op = node.op;
    switch (node.kind) {
    case ValueKind::Number: {
        if (op == Op::Equal || op == Op::NotEqual) {
            // For the literal 0 a NULL column counts as equal. For 5, "NULL IS 5" is 0, so such a
            // record fails Equal and passes NotEqual, as a stored 0 would.
            const bool zero = node.literal.toDouble() == 0;
            const QString p = bind(node.literal);
            const QString equal = zero ? QStringLiteral("(%1 IS %2 OR %1 IS NULL)").arg(x, p)
                                       : QStringLiteral("(%1 IS %2)").arg(x, p);
            return op == Op::Equal ? equal : QStringLiteral("(NOT %1)").arg(equal);
        }
        // An absent number is 0, so it satisfies the test exactly when 0 does.
        const bool zeroHolds = holds(compareNumbers(qlonglong(0), node.literal), op);
        const QString p = bind(node.literal);
        // With "< 5" 0 passes, which gives (x IS NULL OR x < ?1); with "> 5" it does not, which
        // gives (x IS NOT NULL AND x > ?1).
        return zeroHolds ? QStringLiteral("(%1 IS NULL OR %1 %2 %3)").arg(x, sqlOp(op), p)
                         : QStringLiteral("(%1 IS NOT NULL AND %1 %2 %3)").arg(x, sqlOp(op), p);
    }
    case ValueKind::Text:
        // Folding, patterns and compressed columns need the SQL function. It receives the operator
        // as its enum number, so reordering Predicate::Op changes what it is asked. Other text
        // tests compare the bare column, which lets SQLite search an index on it.
        if (node.options || !isOrdering(op) || (node.path.final && node.path.final->compressed))
            return QStringLiteral("tw_text(%1, %2, %3, %4)")
                .arg(int(op))
                .arg(node.options)
                .arg(x, bind(node.literal));
        [[fallthrough]];
    case ValueKind::Date:
    case ValueKind::Object:
    case ValueKind::Binary:
        if (op == Op::Equal)
            return QStringLiteral("(%1 IS %2)").arg(x, bind(node.literal));
        if (op == Op::NotEqual)
            return QStringLiteral("(%1 IS NOT %2)").arg(x, bind(node.literal));
        return QStringLiteral("(%1 IS NOT NULL AND %1 %2 %3)")
            .arg(x, sqlOp(op), bind(node.literal));
    }
    return QStringLiteral("0");
}

// Asks the related table first: "folder.category == 2" becomes "folder is among the ids of folders
// whose category is 2". One step is taken off the path and where() writes the rest, nesting again
// while steps remain. This is right only if absentFails() holds, because a record without a
// related one can never be in the list.
QString SqlBuilder::throughRelated(Scope &scope, const CompiledNode &node)
{
    const PropertyDescription &first = *node.path.steps.front();
    CompiledNode rest = node;
    rest.path.steps.erase(rest.path.steps.begin());
    // The path now starts at the related entity. Its end has not moved, so finalOwner stays as it
    // is.
    rest.path.rootEntity = first.destination;
    Scope related = rootScope(first.destination);
    const QString test = where(related, rest);
    const QString key =
        scope.alias + QLatin1Char('.') + m_coordinator.store(scope.entity, first.index).column;
    // The related ids are never NULL, so the test stays two-valued under NOT. The unary plus
    // keeps SQLite from reading the NULL test as a range over an index that the IN could
    // search by equality.
    return QStringLiteral("(+%1 IS NOT NULL AND %1 IN (SELECT %2.id FROM %3 WHERE %4))")
        .arg(key, related.alias, from(related), test);
}

// Returns a constant, a single call or a parenthesised expression, so the parent can put it under
// AND, OR or NOT as it stands.
QString SqlBuilder::where(Scope &scope, const CompiledNode &node)
{
    // Through a LEFT JOIN SQLite reads every record and looks up its related one; asked of
    // the related table first, a test a few records pass ("folder.category == 2", a folder
    // path) reaches their records through the index on the relationship.
    if ((node.type == Type::Compare || node.type == Type::In) && !node.path.steps.empty() &&
        absentFails(node))
        return throughRelated(scope, node);
    switch (node.type) {
    case Type::True:
        return QStringLiteral("1");
    case Type::False:
        return QStringLiteral("0");
    case Type::And:
    case Type::Or: {
        // Joining no parts would give "()", which is not valid SQL. AND of nothing holds, OR of
        // nothing does not.
        if (node.children.empty())
            return node.type == Type::And ? QStringLiteral("1") : QStringLiteral("0");
        QStringList parts;
        for (const CompiledNode &child : node.children)
            parts << where(scope, child);
        return QLatin1Char('(') +
               parts.join(node.type == Type::And ? QStringLiteral(" AND ")
                                                 : QStringLiteral(" OR ")) +
               QLatin1Char(')');
    }
    case Type::Not:
        return QStringLiteral("(NOT %1)").arg(where(scope, node.children.front()));
    case Type::IsNil:
    case Type::IsNotNil:
        // A record's own id is never NULL, so the answer is known without reading it.
        if (!node.path.final && node.path.steps.empty())
            return node.type == Type::IsNil ? QStringLiteral("0") : QStringLiteral("1");
        // The LEFT JOINs behind column() matter here: where a relationship on the way is empty the
        // column is NULL, so IsNil also holds for a path that breaks off early.
        return QStringLiteral("(%1 %2)").arg(
            column(scope, node.path),
            node.type == Type::IsNil ? QStringLiteral("IS NULL") : QStringLiteral("IS NOT NULL"));
    case Type::Compare: {
        const QString test = compare(column(scope, node.path), node);
        const QString index = textIndexFor(node);
        if (index.isEmpty())
            return test;
        // Counted before the choice below, so the number includes tests that end up not using
        // their index.
        ++m_indexedTextTests;
        const QString text = node.literal.toString();
        // The index narrows the rows; the exact test still decides, so every form answers
        // alike. Trigrams answer only texts of three characters or more.
        // Rows a bulk load has not put into the index yet are taken beside its answer.
        const QString owner = ownerAlias(scope, node.path);
        // Decided while the SQL is written, so a text written before a bulk load lacks the extra
        // clause.
        const QString unindexed = m_coordinator.unindexedRows.load()
                                      ? QStringLiteral(" OR %1.id IN (%2)")
                                            .arg(owner, CoordinatorPrivate::unindexedIds(index))
                                      : QString();
        // Trigrams are made of characters, not UTF-16 units: two emoji take four units but are too
        // short for the index.
        if (m_textIndexUse != TextIndexUse::None && text::codePointCount(text) >= 3)
            return QStringLiteral("((%1.id IN (SELECT rowid FROM %2 WHERE %2 MATCH %3)%4) AND %5)")
                .arg(owner, index, bind(ftsString(text)), unindexed, test);
        // Texts of one or two characters get here in any mode. Only TrigramsAndScan reads the
        // index's stored texts for them; otherwise the exact test stands alone.
        if (m_textIndexUse != TextIndexUse::TrigramsAndScan)
            return test;
        // FTS5 keeps each indexed text, already folded, in its "_content" table: a scan of
        // it reads far fewer pages than the records' rows and folds nothing. GLOB is SQLite's
        // cheapest test per row (a third less than instr).
        const QString content = index.chopped(1) + QStringLiteral("_content\"");
        // `content` is the quoted index name with the suffix set inside its closing quote: "mail"
        // would give "mail_content".
        return QStringLiteral("((%1.id IN (SELECT id FROM %2 WHERE c0 GLOB %3)%4) AND %5)")
            .arg(owner, content, bind(containsGlob(text)), unindexed, test);
    }
    case Type::In: {
        // The list can also be empty because compiling dropped its values, such as 2.5 for an
        // integer attribute. A 0 is kept in the list, so listHasZero is not lost here.
        if (node.list.isEmpty())
            return QStringLiteral("0");
        QString x = column(scope, node.path);
        const QString test = (node.kind == ValueKind::Text && node.options)
                                 ? QStringLiteral("tw_fold(%1, %2)").arg(x).arg(node.options)
                                 : x;
        // The SQL is the same for two values or two thousand, and SQLite's limit on the number of
        // parameters does not come into play.
        const QString p = bind(jsonArray(node.list));
        if (node.kind == ValueKind::Number && node.listHasZero)
            return QStringLiteral("(%1 IS NULL OR %2 IN (SELECT value FROM json_each(%3)))")
                .arg(x, test, p);
        // Two-valued under NOT. With the plain column, SQLite took the NULL test for a range
        // (every row of a folder in the index on folder and UID) over the IN's lookups.
        return QStringLiteral("(+%1 IS NOT NULL AND %2 IN (SELECT value FROM json_each(%3)))")
            .arg(x, test, p);
    }
    case Type::Count: {
        // Without `final` the path names the record that owns the relationship: the folder in
        // "folder.messages". That row may be missing, and then its id is NULL.
        KeyPathRef prefix = node.path;
        prefix.final = nullptr;
        const QString owner = ownerAlias(scope, prefix);
        const PropertyDescription &rel = *node.path.final;
        const PropertyStorage &s = m_coordinator.store(node.path.finalOwner, rel.index);
        Scope member = rootScope(node.memberEntity);
        // Two ways to ask for at least one member. This one collects the owners of all matching
        // members in a subquery that does not depend on the outer record, and looks the owner up
        // in it; the EXISTS further down is asked for each record. Both give the same answer.
        if (m_membership && node.op == Op::Greater && node.count == 0) {
            QString ownerId;
            QString memberNotNull = QStringLiteral("1");
            // A derived relationship has no storage of its own: its members point back at the
            // owner through the inverse. Otherwise pairs of ids stand in a link table, and
            // ownerSide tells whether the owner is in src or in dst.
            if (s.derived) {
                ownerId = member.alias + QLatin1Char('.') +
                          m_coordinator.store(node.memberEntity, rel.inverse).column;
                memberNotNull = ownerId + QStringLiteral(" IS NOT NULL");
            } else {
                const QString link = QStringLiteral("l%1").arg(m_aliases++);
                const QString mine = s.ownerSide ? QStringLiteral("src") : QStringLiteral("dst");
                const QString theirs = s.ownerSide ? QStringLiteral("dst") : QStringLiteral("src");
                member.joins << QStringLiteral("JOIN %1 %2 ON %2.%3 = %4.id")
                                    .arg(s.linkTable, link, theirs, member.alias);
                ownerId = link + QLatin1Char('.') + mine;
            }
            const QString test = where(member, node.children.front());
            // No NULL may reach the IN list, and an absent owner has no members: so the
            // test stays two-valued under NOT, as EXISTS is.
            return QStringLiteral("(%1.id IS NOT NULL AND %1.id IN (SELECT %2 FROM %3 WHERE %4 "
                                  "AND %5))")
                .arg(owner, ownerId, from(member), memberNotNull, test);
        }
        // Ties the members to the outer record. For a missing owner the id is NULL, the equation
        // is not true for any member, and the count is 0.
        QString correlation;
        if (s.derived) {
            correlation =
                QStringLiteral("%1.%2 = %3.id")
                    .arg(member.alias, m_coordinator.store(node.memberEntity, rel.inverse).column,
                         owner);
        } else {
            const QString link = QStringLiteral("l%1").arg(m_aliases++);
            const QString mine = s.ownerSide ? QStringLiteral("src") : QStringLiteral("dst");
            const QString theirs = s.ownerSide ? QStringLiteral("dst") : QStringLiteral("src");
            member.joins << QStringLiteral("JOIN %1 %2 ON %2.%3 = %4.id")
                                .arg(s.linkTable, link, theirs, member.alias);
            correlation = QStringLiteral("%1.%2 = %3.id").arg(link, mine, owner);
        }
        const QString test = where(member, node.children.front());
        const QString body =
            QStringLiteral("FROM %1 WHERE %2 AND %3").arg(from(member), correlation, test);
        // EXISTS can stop at the first member that passes, while COUNT has to visit all of them.
        // Neither yields NULL, so both keep their meaning under NOT.
        if (node.op == Op::Greater && node.count == 0)
            return QStringLiteral("EXISTS (SELECT 1 %1)").arg(body);
        return QStringLiteral("((SELECT COUNT(*) %1) %2 %3)")
            .arg(body, sqlOp(node.op), bind(qlonglong(node.count)));
    }
    }
    return QStringLiteral("0");
}

// Reads a three-way result whose left side is the record's value: with 0 against the literal 5 the
// comparison is -1, so Less holds and Greater does not. The text operators cannot be decided by
// order and give false.
bool holds(int comparison, Predicate::Op op)
{
    switch (op) {
    case Predicate::Op::Equal:
        return comparison == 0;
    case Predicate::Op::NotEqual:
        return comparison != 0;
    case Predicate::Op::Less:
        return comparison < 0;
    case Predicate::Op::LessOrEqual:
        return comparison <= 0;
    case Predicate::Op::Greater:
        return comparison > 0;
    case Predicate::Op::GreaterOrEqual:
        return comparison >= 0;
    default:
        return false;
    }
}

} // namespace tarnwick::platform
