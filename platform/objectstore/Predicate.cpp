/*
 * Builds the shared node trees behind predicates, prints them for logs and tests a single record
 * against them. The factories only store what they are given; key paths and value types are
 * checked when compilePredicate() resolves the tree against a model and an entity. evaluate() does
 * that on first use, keeps the compiled tree in the root node and hands it to the record's
 * context. Copies of a predicate share the node and so also this cache, which the node's mutex
 * guards.
 */
#include "platform/objectstore/Predicate.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/PredicatePrivate.h"

#include <QDebug>

namespace tarnwick::platform {

namespace {

using Type = PredicateNode::Type;

std::shared_ptr<PredicateNode> makeNode(Type type)
{
    auto n = std::make_shared<PredicateNode>();
    n->type = type;
    return n;
}

const char *opText(Predicate::Op op)
{
    switch (op) {
    case Predicate::Op::Equal:
        return "==";
    case Predicate::Op::NotEqual:
        return "!=";
    case Predicate::Op::Less:
        return "<";
    case Predicate::Op::LessOrEqual:
        return "<=";
    case Predicate::Op::Greater:
        return ">";
    case Predicate::Op::GreaterOrEqual:
        return ">=";
    case Predicate::Op::Like:
        return "LIKE";
    case Predicate::Op::Contains:
        return "CONTAINS";
    case Predicate::Op::BeginsWith:
        return "BEGINSWITH";
    case Predicate::Op::EndsWith:
        return "ENDSWITH";
    }
    return "?";
}

// Both options together give "[cd]"; none gives an empty text, so toString() prints the operator
// bare.
QString optionText(int options)
{
    if (!options)
        return {};
    QString s = QStringLiteral("[");
    if (options & Predicate::CaseInsensitive)
        s += QLatin1Char('c');
    if (options & Predicate::DiacriticInsensitive)
        s += QLatin1Char('d');
    return s + QLatin1Char(']');
}

QString literalText(const QVariant &v)
{
    // An ObjectID prints as its row number, row 42 as #42. Texts are quoted but not escaped, so
    // the output is for reading and cannot be parsed back reliably.
    if (v.canConvert<ObjectID>() && v.typeId() == qMetaTypeId<ObjectID>())
        return QStringLiteral("#%1").arg(v.value<ObjectID>().rowID());
    if (v.typeId() == QMetaType::QString)
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    return v.toString();
}

} // namespace

Predicate::Predicate()
    : m_node(makeNode(Type::True))
{
}

Predicate::Predicate(std::shared_ptr<const PredicateNode> n)
    : m_node(std::move(n))
{
}

Predicate Predicate::truePredicate()
{
    return Predicate(makeNode(Type::True));
}

Predicate Predicate::falsePredicate()
{
    return Predicate(makeNode(Type::False));
}

Predicate Predicate::compare(const QString &keyPath, Op op, const QVariant &value, Options options)
{
    auto n = makeNode(Type::Compare);
    n->keyPath = keyPath;
    n->op = op;
    n->value = value;
    n->options = options;
    return Predicate(n);
}

Predicate Predicate::isNil(const QString &keyPath)
{
    auto n = makeNode(Type::IsNil);
    n->keyPath = keyPath;
    return Predicate(n);
}

Predicate Predicate::isNotNil(const QString &keyPath)
{
    auto n = makeNode(Type::IsNotNil);
    n->keyPath = keyPath;
    return Predicate(n);
}

Predicate Predicate::in(const QString &keyPath, const QVariantList &values, Options options)
{
    auto n = makeNode(Type::In);
    n->keyPath = keyPath;
    n->values = values;
    n->options = options;
    return Predicate(n);
}

Predicate Predicate::in(const QString &keyPath, const QList<ObjectID> &objects)
{
    auto n = makeNode(Type::In);
    n->keyPath = keyPath;
    n->objects = objects;
    // Marks which of the two lists is meant even when both are empty, so the compiler still
    // insists on a relationship for an empty object list.
    n->objectList = true;
    return Predicate(n);
}

// An empty list is allowed: it compiles to a condition that holds for each record, while orOf() of
// nothing holds for none.
Predicate Predicate::andOf(const QList<Predicate> &parts)
{
    auto n = makeNode(Type::And);
    n->children = parts;
    return Predicate(n);
}

Predicate Predicate::orOf(const QList<Predicate> &parts)
{
    auto n = makeNode(Type::Or);
    n->children = parts;
    return Predicate(n);
}

Predicate Predicate::notOf(const Predicate &part)
{
    auto n = makeNode(Type::Not);
    n->children = {part};
    return Predicate(n);
}

Predicate Predicate::any(const QString &relationshipPath, const Predicate &member)
{
    // "Greater than 0" is the form that SqlBuilder recognises and answers without counting the
    // members.
    return count(relationshipPath, member, Op::Greater, 0);
}

Predicate Predicate::count(const QString &relationshipPath, const Predicate &member, Op op,
                           qint64 n)
{
    auto c = makeNode(Type::Count);
    c->keyPath = relationshipPath;
    c->children = {member};
    c->op = op;
    c->count = n;
    return Predicate(c);
}

QString Predicate::escapeLike(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool Predicate::evaluate(const ManagedObject &record) const
{
    ManagedObjectContext *context = record.context();
    // Without a context there is no model to compile against, so even truePredicate() or a NOT is
    // false for such a record.
    if (!context)
        return false;
    const ManagedObjectModel *model = context->d().model;
    const int entity = record.entity().index();
    std::shared_ptr<const CompiledNode> compiled;
    {
        // The lock covers only the cache fields. The copied pointer keeps the compiled tree alive
        // should another thread replace the entry during the evaluation.
        std::lock_guard lock(m_node->cacheMutex);
        // There is one entry, for the last model and entity, so a predicate used on two entities
        // in turn compiles again at each switch.
        if (m_node->cachedModel == model && m_node->cachedEntity == entity)
            compiled = m_node->cached;
    }
    if (!compiled) {
        // Compiled outside the lock, so two threads may both do the work; either result serves,
        // and the one stored last stays.
        auto made = compilePredicate(*model, entity, *this);
        // A failure is not cached: an unsuitable predicate warns at each evaluation. The whole
        // predicate is then false, so a NOT around a wrong key path does not become true.
        if (!made) {
            qWarning().noquote() << "predicate" << toString() << made.error().description;
            return false;
        }
        compiled = std::make_shared<const CompiledNode>(std::move(made).value());
        std::lock_guard lock(m_node->cacheMutex);
        m_node->cachedModel = model;
        m_node->cachedEntity = entity;
        m_node->cached = compiled;
    }
    ReadScope scope(context->d());
    return context->d().evaluate(*compiled, record.objectID().rowID(), entity);
}

QString Predicate::toString() const
{
    const PredicateNode &n = *m_node;
    switch (n.type) {
    case Type::True:
        return QStringLiteral("TRUEPREDICATE");
    case Type::False:
        return QStringLiteral("FALSEPREDICATE");
    case Type::And:
    case Type::Or: {
        QStringList parts;
        for (const Predicate &p : n.children)
            parts << p.toString();
        return QLatin1Char('(') +
               parts.join(n.type == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR ")) +
               QLatin1Char(')');
    }
    case Type::Not:
        // value(0) gives a default Predicate for an empty list, which prints as TRUEPREDICATE.
        return QStringLiteral("NOT ") + n.children.value(0).toString();
    case Type::Compare:
        // One arg() call with several texts fills the markers in a single pass, so a "%1" inside
        // the key path or the literal is left alone.
        return QStringLiteral("%1 %2%3 %4")
            .arg(n.keyPath, QLatin1String(opText(n.op)), optionText(n.options),
                 literalText(n.value));
    case Type::IsNil:
        return n.keyPath + QStringLiteral(" == nil");
    case Type::IsNotNil:
        return n.keyPath + QStringLiteral(" != nil");
    case Type::In:
        // Only the number of values is printed, so the text stays short however long the list is.
        return QStringLiteral("%1 IN%2 {%3 values}")
            .arg(n.keyPath, optionText(n.options))
            .arg(n.objectList ? n.objects.size() : n.values.size());
    case Type::Count:
        return QStringLiteral("SUBQUERY(%1, $x, %2).@count %3 %4")
            .arg(n.keyPath, n.children.value(0).toString(), QLatin1String(opText(n.op)))
            .arg(n.count);
    }
    return {};
}

} // namespace tarnwick::platform
