/*
 * Presents the results of a stored query as a flat list model. fetchWithRequest loads the rows
 * inside a model reset and then installs apply as the change handler, which replays each later
 * change on m_rows. Views read m_rows, not the live results, so the row count they see changes in
 * step with the signals they get.
 */
#include "widgets/TWArrayController.h"

#include <algorithm>

namespace tarnwick {

TWArrayController::TWArrayController(std::shared_ptr<platform::ManagedObjectContext> context,
                                     QObject *parent)
    : QAbstractListModel(parent)
    , m_context(std::move(context))
{
}

TWArrayController::~TWArrayController() = default;

Status TWArrayController::fetchWithRequest(const std::optional<platform::FetchRequest> &request)
{
    const platform::FetchRequest used =
        request ? *request : platform::FetchRequest(QStringLiteral("Thread"));
    beginResetModel();
    m_results = std::make_unique<platform::FetchedResultsController>(m_context, used);
    const Status failed = m_results->performFetch();
    m_rows = failed ? QList<platform::ObjectID>{} : m_results->objectIDs();
    endResetModel();
    if (failed) {
        m_results.reset();
        return failed;
    }
    // Installed after the reset has ended, so apply cannot start row changes inside it. The
    // handler may hold this because the model owns m_results.
    m_results->setChangeHandler(
        [this](const platform::FetchedResultsController::Changes &changes) { apply(changes); });
    return std::nullopt;
}

// A move is shown as a removal at its old place and an insertion at its new one: once every
// row that leaves or moves is out, the rows left stand in their new relative order, so the
// insertions in ascending order rebuild the new list exactly.
void TWArrayController::apply(const platform::FetchedResultsController::Changes &changes)
{
    const QList<platform::ObjectID> next = m_results->objectIDs();
    QList<int> leaving = changes.removed;
    QList<int> arriving = changes.inserted;
    for (const auto &move : changes.moved) {
        leaving.append(move.from);
        arriving.append(move.to);
    }
    // Removals count in the old list, so they run from the highest row down: with rows 1 and 3
    // leaving, taking 1 first would shift the old row 3 to 2.
    std::sort(leaving.begin(), leaving.end(), std::greater<int>());
    std::sort(arriving.begin(), arriving.end());
    for (const int row : leaving) {
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }
    // Insertions count in the new list. Moving A from 0 to 2 in A B C D leaves B C D, then gives B
    // C A D.
    for (const int row : arriving) {
        beginInsertRows({}, row, row);
        m_rows.insert(row, next.at(row));
        endInsertRows();
    }
    Q_ASSERT(m_rows == next);
    // Sent last, because these rows are looked up in the finished new order.
    for (const int row : changes.updated)
        Q_EMIT dataChanged(index(row), index(row));
}

platform::ManagedObject *TWArrayController::recordAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return m_context->existingObject(m_rows.at(row));
}

int TWArrayController::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TWArrayController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case RecordRole:
        return QVariant::fromValue(recordAt(index.row()));
    case ObjectIDRole:
        return QVariant::fromValue(m_rows.at(index.row()));
    default:
        return {};
    }
}

QHash<int, QByteArray> TWArrayController::roleNames() const
{
    return {{RecordRole, "record"}, {ObjectIDRole, "objectID"}};
}

} // namespace tarnwick
