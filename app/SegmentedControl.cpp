/*
 * Builds a row of checkable buttons in one exclusive group, where a button's id is its position, 0
 * to 3. The group alone holds the selection: reading and changing it go through the group, and its
 * click signal is passed on as segmentClicked.
 */
#include "app/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace tarnwick {

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QStringList titles{tr("Inbox"), tr("Today"), tr("Set Aside"), tr("Upcoming")};
    for (int i = 0; i < kSegmentCount; ++i) {
        auto *button = new QToolButton(this);
        button->setText(titles[i]);
        button->setCheckable(true);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        m_group->addButton(button, i);
        layout->addWidget(button);
    }
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::segmentClicked);
}

int SegmentedControl::selectedSegment() const
{
    return m_group->checkedId();
}

// The group's idClicked follows clicks, not setChecked, so this stays silent. A number without a
// button, such as -1 or 4, clears the selection.
void SegmentedControl::setSelectedSegment(int segment)
{
    if (QAbstractButton *button = m_group->button(segment)) {
        button->setChecked(true);
        return;
    }
    // No segment: an exclusive group never unchecks its last button by itself.
    m_group->setExclusive(false);
    for (QAbstractButton *button : m_group->buttons())
        button->setChecked(false);
    m_group->setExclusive(true);
}

} // namespace tarnwick
