#pragma once

#include "reader/ReaderActionBar.h"
#include "threadlist/ActionBar.h"

#include <QKeyEvent>
#include <QPointer>

namespace tarnwick {

// The thread list's action bar as the reader shows it above its page and routes keys to it.
// The list owns the bar; the reader's layout holds its widget. Main thread.
class ListActionBar final : public ReaderActionBar {
public:
    explicit ListActionBar(ActionBar *bar)
        : m_bar(bar)
    {
    }

    QWidget *widget() override { return m_bar; }
    void setShown(bool shown) override
    {
        if (m_bar)
            m_bar->setVisible(shown);
    }
    void relayout() override
    {
        if (m_bar)
            m_bar->layoutButtons();
    }
    void disableAdvancedActions(bool disable) override
    {
        if (m_bar)
            m_bar->disableAdvancedActions(disable);
    }
    void setInfoText(const QString &text) override
    {
        if (m_bar)
            m_bar->setInfoText(text);
    }
    bool pressHotKey(QChar key, bool up, QKeyEvent *event) override
    {
        return m_bar && m_bar->pressHotKey(QString(key), up, event);
    }
    QStringList hiddenButtonIdentifiers() const override
    {
        return m_bar ? m_bar->hiddenButonIdentifiers() : QStringList();
    }

private:
    QPointer<ActionBar> m_bar;
};

} // namespace tarnwick
