#pragma once

#include "nexil/SearchRow.h"
#include "nexil/SearchTableView.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QFrame;
class QLineEdit;
class QWidget;

namespace tarnwick {

class SearchMenuPopoverDelegate;

// The suggestion list under the search field: the kinds of search for the text, up to five
// messages whose subject holds it and up to five contacts, as rows of a table in a rounded
// overlay over the main window. It is the table's model. The two searches answer for the text
// they were started for: an answer for an older text is dropped, and the rows shown stay until
// the current text's answers arrive. A click outside the list closes it. Main thread.
class SearchMenuPopover final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Answer { Subjects, Contacts };
    // Every answer of the two searches passes through the gate before it is applied; the
    // default applies it at once. Tests hold answers back with it.
    using AnswerGate =
        std::function<void(Answer answer, const QString &text, std::function<void()> apply)>;

    explicit SearchMenuPopover(QObject *parent = nullptr);
    ~SearchMenuPopover() override;

    void setDelegate(SearchMenuPopoverDelegate *delegate) { m_delegate = delegate; }
    void setAnswerGate(AnswerGate gate) { m_gate = std::move(gate); }

    // Makes the overlay under the field when there is none, then setSearchString().
    void showByView(QLineEdit *field, const QString &text);
    // Trimmed; the same text only brings the list up again, an empty one closes it.
    void setSearchString(const QString &text);
    QString searchString() const { return m_searchString; }
    void reloadSearchResults();
    // Lower case, without any qualifier other than "mid:".
    static QString searchStringWithoutFilters(const QString &text);
    void generateListFromData();
    void bringUpView();
    void dismiss();
    // Chooses the selected suggestion; nothing when the selection is no suggestion.
    void activateSelection();
    // Closes the list and, 0.25 s later, hands the query for the value to the delegate.
    void activate(const SearchValue &value);
    // The query as it stands (the text set last), as when a row with no kind of its own is
    // chosen: how other windows start an unchanged query through the list.
    void activateUnchanged() { activate(SearchValue()); }

    // Up from its creation until dismiss() starts fading it.
    bool isShown() const;
    // The overlay and its table while they exist.
    QFrame *view() const { return m_window; }
    SearchTableView *tableView() const { return m_table; }
    const QList<SearchRow> &rows() const { return m_data; }
    bool shouldSelectRow(int row) const;
    // The row's own height plus the spacing between rows.
    int heightOfRow(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void makeWindow(QLineEdit *field);
    void tableViewSelectionDidChange(int row);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void removeMouseMonitor();

    SearchMenuPopoverDelegate *m_delegate = nullptr;
    AnswerGate m_gate;
    QString m_searchString;
    // Counts the texts searched for: an answer is applied only for the current one. The
    // searches' threads read the shared copy to skip reads for texts typed over since.
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<quint64>> m_searchedGeneration =
        std::make_shared<std::atomic<quint64>>(0);
    QList<platform::ObjectID> m_resultsSubjectSearch;
    QList<std::pair<QString, QString>> m_resultsContactSearch;
    QList<SearchRow> m_data;
    QPointer<QFrame> m_window;
    QPointer<SearchTableView> m_table;
    QPointer<QLineEdit> m_field;
    bool m_dismissing = false;
    bool m_mouseMonitor = false;
};

} // namespace tarnwick
