#pragma once

#include "platform/Error.h"
#include "platform/objectstore/EntityDescription.h"

#include <QString>

#include <memory>
#include <vector>

namespace tarnwick::platform {

// The description of a store's schema: its entities with their attributes, relationships,
// delete rules and indexes, under a name and a version number. Built on one thread, then
// frozen by make(); the frozen model is immutable and shared by every thread.
class ManagedObjectModel {
public:
    ManagedObjectModel(QString name, int version);

    // Adds an entity (or returns the one of that name) to describe with its builder calls.
    EntityDescription &entity(const QString &name);

    // Checks names, resolves destinations and inverses (both sides must name each other)
    // and freezes the model. Errors name the offending entity and property.
    static Result<std::shared_ptr<const ManagedObjectModel>> make(ManagedObjectModel draft);

    const QString &name() const { return m_name; }
    int version() const { return m_version; }
    int entityCount() const { return int(m_entities.size()); }
    const EntityDescription &entity(int index) const { return *m_entities[size_t(index)]; }
    // Null when the model has no such entity.
    const EntityDescription *entityNamed(const QString &name) const;

private:
    QString m_name;
    int m_version;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
};

} // namespace tarnwick::platform
