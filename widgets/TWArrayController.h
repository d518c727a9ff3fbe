#pragma once

#include "platform/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>

namespace tarnwick {

// A list model of records over a live query of a context on the main thread: the records a
// fetch request selects, kept current as rows inserted, removed and moved, never reset.
// Without a request it lists every Thread. Main thread, like the context it reads.
class TWArrayController final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1, ObjectIDRole };

    explicit TWArrayController(std::shared_ptr<platform::ManagedObjectContext> context,
                               QObject *parent = nullptr);
    ~TWArrayController() override;

    // Fetches with the request, or with a plain request for every Thread when there is none,
    // and follows the results from then on. The store's error when the fetch fails (the
    // model is then empty).
    Status fetchWithRequest(const std::optional<platform::FetchRequest> &request);

    platform::ManagedObject *recordAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void apply(const platform::FetchedResultsController::Changes &changes);

    std::shared_ptr<platform::ManagedObjectContext> m_context;
    std::unique_ptr<platform::FetchedResultsController> m_results;
    // The rows as shown; follows the controller's results change by change.
    QList<platform::ObjectID> m_rows;
};

} // namespace tarnwick
