#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QString>

#include <memory>

namespace tarnwick {

// The product's entity model: thirteen entities whose records are the typed classes of this
// folder. Every attribute stays in the model even when nothing reads it, so that a store file
// written by one version opens in another; a schema change adds to it and raises the version.
class StoreModel final {
public:
    static constexpr int kVersion = 5;
    static QString name() { return QStringLiteral("TarnwickMac3"); }

    // Builds a fresh model; an error means the description itself is inconsistent.
    static Result<std::shared_ptr<const platform::ManagedObjectModel>> build();
    // The model built once for the process and shared by every store stack; null (and logged)
    // when building fails.
    static std::shared_ptr<const platform::ManagedObjectModel> shared();
};

} // namespace tarnwick
