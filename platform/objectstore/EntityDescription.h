#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::platform {

class ManagedObject;

// Stored kinds of attribute values. value() answers QString, qlonglong, double, QDateTime
// (UTC), bool and QByteArray respectively, or an invalid QVariant when the value is absent.
enum class AttributeType { Text, Integer, Double, Date, Boolean, Binary };

// What deleting a record does to the records its relationship reaches: Nullify clears the
// inverse side, Cascade deletes them too, NoAction leaves them pointing at nothing.
enum class DeleteRule { Nullify, Cascade, NoAction };

struct PropertyDescription {
    enum class Kind { Attribute, ToOne, ToMany };

    QString name;
    Kind kind = Kind::Attribute;
    AttributeType type = AttributeType::Text;
    // Relationships only.
    QString destinationName;
    QString inverseName;
    DeleteRule deleteRule = DeleteRule::Nullify;
    // Text attributes only: long values are stored compressed (see EntityDescription).
    bool compressed = false;
    // Resolved by ManagedObjectModel::make.
    int index = -1;
    int destination = -1;
    int inverse = -1;
    // Attributes only: a key of one of the entity's indexes. Records are looked up by the
    // values of these, and a context's unsaved changes index these values alone: a lookup by
    // any other attribute tests every new record.
    bool lookedUpByValue = false;

    bool isAttribute() const { return kind == Kind::Attribute; }
    bool isToOne() const { return kind == Kind::ToOne; }
    bool isToMany() const { return kind == Kind::ToMany; }
};

// One entity of a ManagedObjectModel: described with the chained builder calls while the
// model is a draft, read-only once the model is made.
class EntityDescription {
public:
    using RecordFactory = std::function<std::unique_ptr<ManagedObject>()>;

    explicit EntityDescription(QString name);

    EntityDescription &attribute(const QString &name, AttributeType type);
    EntityDescription &toOne(const QString &name, const QString &destination,
                             const QString &inverse = {}, DeleteRule rule = DeleteRule::Nullify);
    EntityDescription &toMany(const QString &name, const QString &destination,
                              const QString &inverse = {}, DeleteRule rule = DeleteRule::Nullify);
    // An index over attributes or to-one relationships, in order.
    EntityDescription &index(const QStringList &keys);
    // A full-text index of a text attribute, folded for case and diacritics: a CONTAINS of
    // three or more characters that ignores both reads it instead of folding every row.
    EntityDescription &textIndex(const QString &attribute);
    // Stores the long values of a text attribute compressed: for bodies and raw messages,
    // which are written once, read one at a time, and make up most of what the file holds.
    // Predicates reach such an attribute with nil tests and text comparisons, which read each
    // row's frame whole; nothing sorts by it, and IN lists never name it.
    EntityDescription &compressedText(const QString &attribute);
    // Makes the records of this entity as a subclass of ManagedObject.
    EntityDescription &recordFactory(RecordFactory factory);

    const QString &name() const { return m_name; }
    int index() const { return m_index; }
    int propertyCount() const { return int(m_properties.size()); }
    const PropertyDescription &property(int index) const { return m_properties[size_t(index)]; }
    // Null when the entity has no property of that name.
    const PropertyDescription *property(const QString &name) const;
    const std::vector<QStringList> &indexes() const { return m_indexes; }
    const QStringList &textIndexes() const { return m_textIndexes; }
    const RecordFactory &factory() const { return m_factory; }

private:
    friend class ManagedObjectModel;

    EntityDescription &add(PropertyDescription property);
    // The index of the property of that name (the last one added, should two share it); -1
    // when there is none.
    int indexOf(QStringView name) const;
    void addSlot(int index);

    QString m_name;
    int m_index = -1;
    std::vector<PropertyDescription> m_properties;
    // Open-addressed by a hash of the name: -1 marks a free slot, and at least half of them
    // are free. Every attribute read or write of a record looks its key up here, and the
    // generic string hash cost more than the rest of a typical write.
    std::vector<int> m_slots;
    std::vector<QStringList> m_indexes;
    QStringList m_textIndexes;
    RecordFactory m_factory;
};

} // namespace tarnwick::platform
