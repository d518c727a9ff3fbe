#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ObjectID.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

namespace tarnwick::platform {

class ManagedObjectContext;

// One record as one context sees it: a handle made and owned by that context (valid while
// the context lives) that reads through the context's unsaved changes, its ancestors' and
// the store file. Use it only on its context's queue; hand it to another context by
// objectID(). Typed record classes may derive from it (EntityDescription::recordFactory).
class ManagedObject {
public:
    ManagedObject();
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject &) = delete;
    ManagedObject &operator=(const ManagedObject &) = delete;

    ObjectID objectID() const { return m_id; }
    const EntityDescription &entity() const { return *m_entity; }
    ManagedObjectContext *context() const { return m_context; }

    // Attributes. An unknown key or a relationship key reads as an invalid QVariant and is
    // not written (logged). setValue converts the value to the attribute's type; an
    // invalid QVariant clears the value.
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);

    // To-one relationships; setting keeps the inverse side in step. Null when unset or when
    // the destination no longer exists in this context's view.
    ManagedObject *toOne(const QString &key) const;
    ObjectID toOneID(const QString &key) const;
    void setToOne(const QString &key, ManagedObject *destination);

    // To-many relationships (unordered); changes keep the inverse side in step.
    QList<ManagedObject *> toMany(const QString &key) const;
    QSet<ObjectID> toManyIDs(const QString &key) const;
    // toManyIDs(key).size(), without a set of them: counting a sender's thousands of messages
    // after every batch of a first sync built two.
    qsizetype toManyCount(const QString &key) const;
    void addToMany(const QString &key, ManagedObject *member);
    void removeFromMany(const QString &key, ManagedObject *member);

    // State in this context (not counting ancestors): inserted and not yet saved, changed
    // and not yet saved, deleted and not yet saved.
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const { return isInserted() || isUpdated() || isDeleted(); }
    // Keys changed in this context since its last save.
    QSet<QString> changedKeys() const;

private:
    friend class ManagedObjectContext;
    friend class ContextPrivate;

    ManagedObjectContext *m_context = nullptr;
    const EntityDescription *m_entity = nullptr;
    ObjectID m_id;
};

} // namespace tarnwick::platform
