#pragma once

#include <QWidget>

class QButtonGroup;

namespace tarnwick {

// The toolbar's four segments: Inbox, Today, Set Aside, Upcoming. Exactly one is selected
// once the user or the shell picked one. Main thread.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    static constexpr int kSegmentCount = 4;

    // -1 before the first selection.
    int selectedSegment() const;
    // Selects without emitting segmentClicked; any other number selects none.
    void setSelectedSegment(int segment);

Q_SIGNALS:
    // The user clicked a segment.
    void segmentClicked(int segment);

private:
    QButtonGroup *m_group;
};

} // namespace tarnwick
