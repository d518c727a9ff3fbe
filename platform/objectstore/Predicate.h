#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace tarnwick::platform {

class ManagedObject;
struct PredicateNode;

// A fetch condition as a typed tree, never as text. It compiles to SQL in which every value
// is a bound parameter, and evaluates in memory with the same meaning: an absent number
// counts as 0, an absent text or date matches no literal (so NOT of such a test holds).
// Key paths run through to-one relationships ("folder.account.address"); any()/count()
// look into one to-many relationship. Immutable; share and use on any thread.
class Predicate {
public:
    enum class Op {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        // Text only. In Like, "*" matches any run of characters, "?" one character and a
        // backslash makes the next character literal (see escapeLike).
        Like,
        Contains,
        BeginsWith,
        EndsWith,
    };
    enum Option { NoOptions = 0, CaseInsensitive = 1, DiacriticInsensitive = 2 };
    using Options = int;

    // Matches everything.
    Predicate();

    static Predicate truePredicate();
    static Predicate falsePredicate();

    // keyPath op value. The value's type must suit the attribute: a number for integer,
    // double and boolean attributes, QString for text, QDateTime for dates, an ObjectID
    // (Equal or NotEqual only) for a to-one relationship or for the key path "self".
    // Options apply to text and are ignored elsewhere.
    static Predicate compare(const QString &keyPath, Op op, const QVariant &value,
                             Options options = NoOptions);
    static Predicate isNil(const QString &keyPath);
    static Predicate isNotNil(const QString &keyPath);
    // keyPath IN values; any number of values (they travel as one bound parameter).
    static Predicate in(const QString &keyPath, const QVariantList &values,
                        Options options = NoOptions);
    static Predicate in(const QString &keyPath, const QList<ObjectID> &objects);

    static Predicate andOf(const QList<Predicate> &parts);
    static Predicate orOf(const QList<Predicate> &parts);
    static Predicate notOf(const Predicate &part);

    // ANY member of the to-many `relationshipPath` satisfies `member` (whose key paths are
    // relative to the member); the same as SUBQUERY(path, $x, member).@count > 0.
    static Predicate any(const QString &relationshipPath, const Predicate &member);
    // SUBQUERY(relationshipPath, $x, member).@count op count.
    static Predicate count(const QString &relationshipPath, const Predicate &member, Op op,
                           qint64 count);

    // The pattern that Like matches literally against `text`.
    static QString escapeLike(const QString &text);

    Predicate operator&&(const Predicate &other) const { return andOf({*this, other}); }
    Predicate operator||(const Predicate &other) const { return orOf({*this, other}); }
    Predicate operator!() const { return notOf(*this); }

    // Evaluates against the record as its own context sees it. Must run on the record's
    // context queue. A key path the entity does not have evaluates as false.
    bool evaluate(const ManagedObject &record) const;

    // A readable form for logs and test failures.
    QString toString() const;

    const std::shared_ptr<const PredicateNode> &node() const { return m_node; }

private:
    explicit Predicate(std::shared_ptr<const PredicateNode> node);
    std::shared_ptr<const PredicateNode> m_node;
};

} // namespace tarnwick::platform
