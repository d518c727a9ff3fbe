#pragma once

#include "facade/NexilFacade.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick {

class NMCountTabProtocol;

// One count tab of the Nexil message list: a clickable QWidget showing how many threads the
// tab lists, its caption under the number and a bar shown while the tab is selected. A click
// only reports the tab's index to its delegate; the list decides the selection. A tab whose
// category has no count shows "-". Main thread.
class NexilMessagesCountTab final : public QWidget {
    Q_OBJECT
public:
    explicit NexilMessagesCountTab(QWidget *parent = nullptr);

    // The facade's tab that counts the threads of a place, for the five places with tabs.
    static std::optional<NexilFacade::Tab> tabForCategory(qint64 category);

    void setDelegate(NMCountTabProtocol *delegate) { m_delegate = delegate; }
    NMCountTabProtocol *delegate() const { return m_delegate; }
    qint64 category() const { return m_category; }
    void setCategory(qint64 category);
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    std::optional<qint64> ident() const { return m_ident; }
    void setIdent(std::optional<qint64> ident) { m_ident = ident; }
    bool isSelected() const { return m_selected; }
    // Every call sets the bar, also one with the value already held.
    void setSelected(bool selected);

    // Shows this tab's figure of `counts`, or "-" when its category has none.
    void showCount(const NexilFacade::TabCounts &counts);
    // The click action.
    void selected();

    QLabel *numberLabel() const { return m_numberLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QWidget *highlightBar() const { return m_highlightBar; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_numberLabel;
    QLabel *m_descriptionLabel;
    QWidget *m_highlightBar;
    NMCountTabProtocol *m_delegate = nullptr;
    qint64 m_category = 0;
    QString m_label = QStringLiteral("msgs");
    std::optional<qint64> m_ident;
    bool m_selected = false;
};

} // namespace tarnwick
