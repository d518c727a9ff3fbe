#pragma once

#include <QPointer>
#include <QTableView>

#include <functional>

namespace tarnwick {

// The suggestion list's table. It keeps its own selected row, which keys may put on a row that
// cannot be chosen (the spacer above the first suggestion, after Up leaves the list): the
// model's flags say which rows the user may select. A key it has no use for goes to the view
// named by makeFirstOnUnusedEvents (the search field), typed at the end of its text. Main
// thread.
class SearchTableView final : public QTableView {
    Q_OBJECT
public:
    explicit SearchTableView(QWidget *parent = nullptr);

    // Whether the user may select the row; all rows when unset.
    void setRowSelectable(std::function<bool(int row)> selectable);
    void setMakeFirstOnUnusedEvents(QWidget *view) { m_unusedEventsView = view; }
    QWidget *makeFirstOnUnusedEvents() const { return m_unusedEventsView; }

    // -1 when none.
    int selectedRow() const { return m_selectedRow; }
    void selectRowAlone(int row);
    // The next or previous row the user may select; where none is, the selection stays where
    // the last step put it (row 0 at the top).
    void selectNext();
    void selectPrevious();

Q_SIGNALS:
    void selectionDidChange(int row);
    // The user pressed on a row that may be selected; it is selected already.
    void rowClicked(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool allowed(int row) const;

    std::function<bool(int)> m_selectable;
    QPointer<QWidget> m_unusedEventsView;
    int m_selectedRow = -1;
};

} // namespace tarnwick
