#include "nexil/ContactThumb.h"

namespace tarnwick {

ContactThumb::ContactThumb(Neighbours neighbours, QWidget *parent)
    : QWidget(parent)
    , m_n(std::move(neighbours))
{
}

ContactThumb::Details ContactThumb::fromRanking(const ExtStatsService::ContactRanking &ranking)
{
    return {};
}
QString ContactThumb::cleanedName(const QString &name)
{
    return name;
}
void ContactThumb::setDetails(std::optional<Details> details)
{
    m_details = std::move(details);
}
void ContactThumb::reload() {}
void ContactThumb::actionCompose() {}
void ContactThumb::actionSearch() {}
void ContactThumb::enterEvent(QEnterEvent *) {}
void ContactThumb::leaveEvent(QEvent *) {}
void ContactThumb::showHover(bool) {}

} // namespace tarnwick
