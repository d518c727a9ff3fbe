/*
 * Builds a schema description through chained calls, then checks it in make() before it is shared.
 * Each entity stores its properties in the order they were added, next to a hash table of
 * positions that answers lookups by name. The builder calls record most input unchecked, and
 * references between entities stay plain names, so entities can be described in whatever order
 * suits. make() resolves those names to indexes and returns an error for the first problem it
 * meets.
 */
#include "platform/objectstore/ManagedObjectModel.h"

#include "platform/objectstore/ManagedObject.h"

#include <QRegularExpression>

#include <algorithm>
#include <bit>

namespace tarnwick::platform {

namespace {

// Names become SQL identifiers; keeping them to this form means no name ever needs quoting
// rules beyond the plain double quotes the schema code puts around them.
bool isPlainName(const QString &name)
{
    // One letter and up to 62 further characters, so 63 is the longest name accepted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return plain.match(name).hasMatch();
}

Error modelError(const QString &text)
{
    return Error{QStringLiteral("ObjectStore"), 1, text};
}

// The length and three of the characters: the names of one entity seldom agree in all four,
// and a lookup then compares one name or two, which costs less than hashing every character.
size_t nameHash(QStringView name)
{
    const size_t size = size_t(name.size());
    // An empty name has no characters for front() and back() to read.
    if (size == 0)
        return 0;
    const size_t mixed = size * 0x9e3779b1u ^ size_t(name.front().unicode()) * 0x85ebca6bu ^
                         size_t(name[name.size() / 2].unicode()) * 0xc2b2ae35u ^
                         size_t(name.back().unicode()) * 0x27d4eb2fu;
    // Callers keep only the low bits of the result, so higher bits are folded down to have a say
    // in the slot.
    return mixed ^ (mixed >> 17);
}

} // namespace

EntityDescription::EntityDescription(QString name)
    : m_name(std::move(name))
{
}

EntityDescription &EntityDescription::add(PropertyDescription property)
{
    // The index is the position the property is about to take; make() relies on this to spot
    // duplicates.
    property.index = int(m_properties.size());
    m_properties.push_back(std::move(property));
    // At most half of the slots are ever filled, so a probe is sure to reach an empty one and
    // stop. The first property makes 16 slots, which last through the eighth; the ninth needs 18
    // and gets bit_ceil(36), which is 64. The size stays a power of two because the lookups mask
    // with size minus one.
    if (m_slots.size() < 2 * m_properties.size()) {
        m_slots.assign(std::bit_ceil(std::max<size_t>(16, 4 * m_properties.size())), -1);
        // A new size means new masks, so every property is placed again, in order, which lets a
        // later duplicate win as before.
        for (int i = 0; i < int(m_properties.size()); ++i)
            addSlot(i);
    } else {
        addSlot(int(m_properties.size()) - 1);
    }
    return *this;
}

// Probes linearly from the hashed slot. indexOf() must walk the slots in the same way to find what
// is placed here.
void EntityDescription::addSlot(int index)
{
    const QString &name = m_properties[size_t(index)].name;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = nameHash(name) & mask;; at = (at + 1) & mask) {
        int &slot = m_slots[at];
        // A later property of the same name takes the slot over, which make() reports.
        if (slot < 0 || m_properties[size_t(slot)].name == name) {
            slot = index;
            return;
        }
    }
}

int EntityDescription::indexOf(QStringView name) const
{
    // With no slots the mask would wrap around to the largest size_t, and the first read would be
    // out of bounds.
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = nameHash(name) & mask;; at = (at + 1) & mask) {
        const int index = m_slots[at];
        // An empty slot holds -1, which is returned as it is to mean that the name is unknown.
        if (index < 0 || m_properties[size_t(index)].name == name)
            return index;
    }
}

EntityDescription &EntityDescription::attribute(const QString &name, AttributeType type)
{
    PropertyDescription p;
    p.name = name;
    p.kind = PropertyDescription::Kind::Attribute;
    p.type = type;
    return add(std::move(p));
}

// An empty inverse name declares a one-way relationship, which make() accepts without looking for
// a counterpart.
EntityDescription &EntityDescription::toOne(const QString &name, const QString &destination,
                                            const QString &inverse, DeleteRule rule)
{
    PropertyDescription p;
    p.name = name;
    p.kind = PropertyDescription::Kind::ToOne;
    p.destinationName = destination;
    p.inverseName = inverse;
    p.deleteRule = rule;
    return add(std::move(p));
}

EntityDescription &EntityDescription::toMany(const QString &name, const QString &destination,
                                             const QString &inverse, DeleteRule rule)
{
    PropertyDescription p;
    p.name = name;
    p.kind = PropertyDescription::Kind::ToMany;
    p.destinationName = destination;
    p.inverseName = inverse;
    p.deleteRule = rule;
    return add(std::move(p));
}

// The keys are recorded unchecked, so they may name properties added later; make() looks them up.
EntityDescription &EntityDescription::index(const QStringList &keys)
{
    m_indexes.push_back(keys);
    return *this;
}

// make() does not look at this name. A missing or non-text attribute comes to light as an error
// when a coordinator creates the index.
EntityDescription &EntityDescription::textIndex(const QString &attribute)
{
    m_textIndexes.append(attribute);
    return *this;
}

// Call it after attribute(), since the flag goes on a property already stored. Where Q_ASSERT is
// compiled out, an unknown name changes nothing.
EntityDescription &EntityDescription::compressedText(const QString &attribute)
{
    const int at = indexOf(attribute);
    Q_ASSERT(at >= 0 && m_properties[size_t(at)].isAttribute() &&
             m_properties[size_t(at)].type == AttributeType::Text);
    if (at >= 0 && m_properties[size_t(at)].type == AttributeType::Text)
        m_properties[size_t(at)].compressed = true;
    return *this;
}

EntityDescription &EntityDescription::recordFactory(RecordFactory factory)
{
    m_factory = std::move(factory);
    return *this;
}

// The pointer leads into the property vector, so adding another property may invalidate it.
const PropertyDescription *EntityDescription::property(const QString &name) const
{
    const int index = indexOf(name);
    return index < 0 ? nullptr : &m_properties[size_t(index)];
}

ManagedObjectModel::ManagedObjectModel(QString name, int version)
    : m_name(std::move(name))
    , m_version(version)
{
}

EntityDescription &ManagedObjectModel::entity(const QString &name)
{
    for (auto &e : m_entities) {
        if (e->name() == name)
            return *e;
    }
    // Entities are held by pointer so that references returned earlier stay valid when the vector
    // grows.
    m_entities.push_back(std::make_unique<EntityDescription>(name));
    m_entities.back()->m_index = int(m_entities.size()) - 1;
    return *m_entities.back();
}

const EntityDescription *ManagedObjectModel::entityNamed(const QString &name) const
{
    for (const auto &e : m_entities) {
        if (e->name() == name)
            return e.get();
    }
    return nullptr;
}

// The draft has to be moved in, because its entities are held by unique_ptr.
Result<std::shared_ptr<const ManagedObjectModel>> ManagedObjectModel::make(ManagedObjectModel draft)
{
    if (draft.m_version < 1)
        return modelError(QStringLiteral("model version must be at least 1"));
    for (auto &entity : draft.m_entities) {
        if (!isPlainName(entity->name()))
            return modelError(QStringLiteral("bad entity name \"%1\"").arg(entity->name()));
        for (PropertyDescription &p : entity->m_properties) {
            const QString where = entity->name() + QLatin1Char('.') + p.name;
            if (!isPlainName(p.name) || p.name == QLatin1String("self"))
                return modelError(QStringLiteral("bad property name %1").arg(where));
            // The lookup gives the last property of a name. With the same name at 0 and 1 it
            // answers 1, so the property at 0 does not match and is reported.
            if (entity->indexOf(p.name) != p.index)
                return modelError(QStringLiteral("duplicate property %1").arg(where));
            if (p.isAttribute())
                continue;
            const EntityDescription *dest = draft.entityNamed(p.destinationName);
            if (!dest)
                return modelError(QStringLiteral("%1: no entity %2").arg(where, p.destinationName));
            p.destination = dest->index();
            if (p.inverseName.isEmpty())
                continue;
            // A relationship whose destination is its own entity may be its own inverse: it then
            // finds itself here and passes.
            const PropertyDescription *inv = dest->property(p.inverseName);
            if (!inv || inv->isAttribute() || inv->destinationName != entity->name() ||
                inv->inverseName != p.name)
                return modelError(QStringLiteral("%1: inverse %2.%3 does not name it back")
                                      .arg(where, dest->name(), p.inverseName));
            // add() has already set the index, so it can be used even if the destination entity
            // has not been checked yet.
            p.inverse = inv->index;
        }
        for (const QStringList &keys : entity->m_indexes) {
            if (keys.isEmpty())
                return modelError(QStringLiteral("empty index on %1").arg(entity->name()));
            for (const QString &key : keys) {
                const int at = entity->indexOf(key);
                // A to-many has no column in the entity's table for an index to cover.
                if (at < 0 || entity->m_properties[size_t(at)].isToMany())
                    return modelError(
                        QStringLiteral("index on %1: no key %2").arg(entity->name(), key));
                // A to-one key is allowed too but is not marked.
                if (PropertyDescription &p = entity->m_properties[size_t(at)]; p.isAttribute())
                    p.lookedUpByValue = true;
            }
        }
    }
    return std::shared_ptr<const ManagedObjectModel>(
        std::make_shared<ManagedObjectModel>(std::move(draft)));
}

} // namespace tarnwick::platform
