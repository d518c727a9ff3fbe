/*
 * Turns access to a record's properties by name into calls on its context, which holds the data;
 * the handle itself has just its context, entity and id. A key goes through lookUp first, so an
 * unknown key or one of the wrong kind ends in a logged warning and an empty result, or in no
 * write. Relationship writes then hand over to the context, which keeps the inverse side in step.
 * The state queries skip lookUp: they settle incoming changes, then find the record's row in the
 * context's own layer under a shared hold.
 */
#include "platform/objectstore/ManagedObject.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/Values.h"

#include <QDebug>

namespace tarnwick::platform {

namespace {

// Checks the kind as well as the name, so that a caller given a pointer may use its type or
// destination straight away: value() on a relationship key gets null, just as a misspelt key does.
const PropertyDescription *lookUp(const EntityDescription &entity, const QString &key,
                                  PropertyDescription::Kind kind)
{
    const PropertyDescription *p = entity.property(key);
    const bool toManyWanted = kind == PropertyDescription::Kind::ToMany;
    if (!p || p->kind != kind) {
        qWarning().noquote() << "object store:" << entity.name() << "has no"
                             << (kind == PropertyDescription::Kind::Attribute
                                     ? "attribute"
                                     : (toManyWanted ? "to-many relationship"
                                                     : "to-one relationship"))
                             << key;
        return nullptr;
    }
    return p;
}

} // namespace

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

QVariant ManagedObject::value(const QString &key) const
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::Attribute);
    if (!p)
        return {};
    return values::toApi(p->type, m_context->d().stored(m_id.rowID(), m_entity->index(), p->index));
}

void ManagedObject::setValue(const QString &key, const QVariant &value)
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::Attribute);
    if (!p)
        return;
    bool ok = false;
    const QVariant stored = values::toStorage(p->type, value, &ok);
    // A failed conversion leaves the old value in place and notes no change.
    if (!ok) {
        qWarning().noquote() << "object store:" << m_entity->name() << key << "cannot hold"
                             << value;
        return;
    }
    m_context->d().setStored(m_id, p->index, stored);
}

ObjectID ManagedObject::toOneID(const QString &key) const
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToOne);
    if (!p)
        return {};
    ContextPrivate &d = m_context->d();
    const QVariant v = d.stored(m_id.rowID(), m_entity->index(), p->index);
    // A stored row id can outlast its target, since deleteRecord leaves the other side alone under
    // NoAction or without an inverse. Such a link reads as null here, and so in toOne().
    if (values::isAbsent(v) || !d.exists(v.toLongLong(), p->destination))
        return {};
    return ObjectID(p->destination, v.toLongLong());
}

ManagedObject *ManagedObject::toOne(const QString &key) const
{
    const ObjectID id = toOneID(key);
    return id.isNull() ? nullptr : m_context->d().record(id);
}

void ManagedObject::setToOne(const QString &key, ManagedObject *destination)
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToOne);
    if (!p)
        return;
    // The link is kept as a bare row id and read back as a row of p->destination, so row 7 of
    // another entity would come back as row 7 of the wrong one. A null destination passes and
    // clears the link.
    if (destination &&
        (destination->m_context != m_context || destination->m_entity->index() != p->destination)) {
        qWarning().noquote() << "object store:" << m_entity->name() << key
                             << "given a record of another context or entity";
        return;
    }
    m_context->d().setToOne(this, p->index, destination);
}

QSet<ObjectID> ManagedObject::toManyIDs(const QString &key) const
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToMany);
    if (!p)
        return {};
    QSet<ObjectID> out;
    for (qint64 id : m_context->d().members(m_id.rowID(), m_entity->index(), p->index))
        out.insert(ObjectID(p->destination, id));
    return out;
}

qsizetype ManagedObject::toManyCount(const QString &key) const
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToMany);
    if (!p)
        return 0;
    return qsizetype(m_context->d().memberList(m_id.rowID(), m_entity->index(), p->index).size());
}

QList<ManagedObject *> ManagedObject::toMany(const QString &key) const
{
    QList<ManagedObject *> out;
    for (ObjectID id : toManyIDs(key))
        out << m_context->d().record(id);
    return out;
}

void ManagedObject::addToMany(const QString &key, ManagedObject *member)
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToMany);
    if (!p || !member)
        return;
    if (member->m_context != m_context || member->m_entity->index() != p->destination) {
        qWarning().noquote() << "object store:" << m_entity->name() << key
                             << "given a record of another context or entity";
        return;
    }
    // The flag is the state wanted, not a toggle: adding a member that is already there changes
    // nothing.
    m_context->d().setLink(this, p->index, member, true);
}

void ManagedObject::removeFromMany(const QString &key, ManagedObject *member)
{
    const PropertyDescription *p = lookUp(*m_entity, key, PropertyDescription::Kind::ToMany);
    if (!p || !member || member->m_context != m_context)
        return;
    m_context->d().setLink(this, p->index, member, false);
}

bool ManagedObject::isInserted() const
{
    ContextPrivate &d = m_context->d();
    // Has to stay ahead of the shared hold: a thread that reads may not ask to write the same
    // lock, as settling might.
    d.settleIncoming();
    std::shared_lock lock(d.mutex);
    auto it = d.layer.rows.constFind(m_id.rowID());
    return it != d.layer.rows.constEnd() && it->inserted && !it->deleted;
}

bool ManagedObject::isUpdated() const
{
    ContextPrivate &d = m_context->d();
    d.settleIncoming();
    std::shared_lock lock(d.mutex);
    auto it = d.layer.rows.constFind(m_id.rowID());
    // The record's own values count, not its members. Adding to a to-many that is derived from the
    // member's to-one writes a value of the member, so it is the member's row, not the owner's,
    // that gains one.
    return it != d.layer.rows.constEnd() && !it->inserted && !it->deleted && !it->values.isEmpty();
}

bool ManagedObject::isDeleted() const
{
    ContextPrivate &d = m_context->d();
    d.settleIncoming();
    std::shared_lock lock(d.mutex);
    auto it = d.layer.rows.constFind(m_id.rowID());
    return it != d.layer.rows.constEnd() && it->deleted;
}

QSet<QString> ManagedObject::changedKeys() const
{
    ContextPrivate &d = m_context->d();
    d.settleIncoming();
    std::shared_lock lock(d.mutex);
    QSet<QString> keys;
    auto it = d.layer.rows.constFind(m_id.rowID());
    if (it != d.layer.rows.constEnd()) {
        // Values are keyed by property index, so each is turned back into the name callers use.
        for (auto v = it->values.cbegin(); v != it->values.cend(); ++v)
            keys.insert(m_entity->property(v.key()).name);
    }
    return keys;
}

} // namespace tarnwick::platform
