#pragma once

#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/TextMatching.h"

#include <QSet>
#include <QStringList>

#include <mutex>
#include <vector>

namespace tarnwick::platform {

struct CompiledNode;

struct PredicateNode {
    enum class Type { True, False, And, Or, Not, Compare, IsNil, IsNotNil, In, Count };
    Type type = Type::True;
    QList<Predicate> children;
    QString keyPath;
    Predicate::Op op = Predicate::Op::Equal;
    QVariant value;
    QVariantList values;
    QList<ObjectID> objects;
    bool objectList = false;
    Predicate::Options options = Predicate::NoOptions;
    qint64 count = 0;
    // The last compilation, so that evaluating one predicate over many records (a large
    // IN list) compiles it once.
    mutable std::mutex cacheMutex;
    mutable const ManagedObjectModel *cachedModel = nullptr;
    mutable int cachedEntity = -1;
    mutable std::shared_ptr<const CompiledNode> cached;
};

// A key path resolved against the model: to-one steps, then the final property (null for
// "self").
struct KeyPathRef {
    int rootEntity = -1;
    std::vector<const PropertyDescription *> steps;
    const PropertyDescription *final = nullptr;
    int finalOwner = -1; // entity that holds `final`
    QString text;
};

enum class ValueKind { Number, Text, Date, Object, Binary };

// A predicate checked against one entity, with its literals in stored form; both the SQL
// text and the in-memory evaluation are made from it.
struct CompiledNode {
    PredicateNode::Type type = PredicateNode::Type::True;
    std::vector<CompiledNode> children;
    KeyPathRef path;
    ValueKind kind = ValueKind::Number;
    Predicate::Op op = Predicate::Op::Equal;
    int options = 0;
    QVariant literal;
    // In
    QVariantList list; // stored form, no absent values, text folded
    QSet<qint64> intSet;
    QSet<QString> textSet;
    std::vector<double> doubleList;
    bool listHasZero = false;
    // Count: `path` ends with the to-many relationship; children[0] is the member test.
    int memberEntity = -1;
    qint64 count = 0;
};

Result<CompiledNode> compilePredicate(const ManagedObjectModel &model, int entity,
                                      const Predicate &predicate);
Result<KeyPathRef> resolveKeyPath(const ManagedObjectModel &model, int entity,
                                  const QString &keyPath);

// Which properties of which entities a compiled predicate evaluated on `entity` reads.
void collectReads(const CompiledNode &node, int entity, QHash<int, QSet<int>> &reads);

// Relationship steps a compiled predicate reads through, from its entity outwards.
void collectReach(const CompiledNode &node, std::vector<const PropertyDescription *> prefix,
                  std::vector<std::vector<const PropertyDescription *>> &out);

// Turns compiled predicates and key paths into SQL over the store's tables; every literal
// is appended to `binds`.
class SqlBuilder {
public:
    struct Scope {
        QString alias;
        int entity = -1;
        QStringList joins;
        QHash<QString, QString> aliasByPath;
    };

    SqlBuilder(const CoordinatorPrivate &coordinator, QVariantList &binds);

    // Existence tests over a to-many as `id IN (members' ids)` rather than a correlated
    // EXISTS: SQLite then walks the members once from the most selective index instead of
    // probing them per record. Right for counting every match, wrong for a short page.
    void setMembershipTests(bool on) { m_membership = on; }

    // How a CONTAINS ignoring case and diacritics on an attribute with a text index narrows
    // its rows before the exact test decides: not at all (right when the caller walks an
    // index in its order and stops early), by trigrams for three characters or more, or also
    // by scanning the index's folded copies for shorter texts (right once a walk has failed).
    enum class TextIndexUse { None, Trigrams, TrigramsAndScan };
    void setTextIndexUse(TextIndexUse use) { m_textIndexUse = use; }
    // How many comparisons built so far had a text index to narrow them, used or not.
    int indexedTextTests() const { return m_indexedTextTests; }

    Scope rootScope(int entity);
    QString where(Scope &scope, const CompiledNode &node);
    // The column expression of an attribute (or to-one id) path, joining as needed.
    QString column(Scope &scope, const KeyPathRef &path);
    QString from(const Scope &scope) const;

private:
    QString ownerAlias(Scope &scope, const KeyPathRef &path);
    QString bind(const QVariant &value);
    QString compare(const QString &x, const CompiledNode &node);
    // A test through to-one relationships as a membership of the first one's key in the
    // related records that pass it; only for tests no absent record passes.
    QString throughRelated(Scope &scope, const CompiledNode &node);
    // The text index that can narrow the comparison's rows; empty when none can.
    QString textIndexFor(const CompiledNode &node) const;
    static QString ftsString(const QString &text);
    // A GLOB pattern that matches any text containing `text` as it stands.
    static QString containsGlob(const QString &text);

    const CoordinatorPrivate &m_coordinator;
    QVariantList &m_binds;
    int m_aliases = 0;
    bool m_membership = false;
    TextIndexUse m_textIndexUse = TextIndexUse::Trigrams;
    int m_indexedTextTests = 0;
};

int compareNumbers(const QVariant &a, const QVariant &b);
// Whether a three-way comparison result satisfies the operator (false for the text operators).
bool holds(int comparison, Predicate::Op op);
QString jsonArray(const QVariantList &values);

} // namespace tarnwick::platform
