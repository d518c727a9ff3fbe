#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QInputEvent;
class QLabel;
class QPushButton;

namespace tarnwick {

class HotKeyButton;
class ThreadListPopovers;
class ThreadTableViewController;

// The strip of six hot-key buttons above the reader's page with which the user works the
// threads selected in the thread list: Complete, Set Aside, Remind, List, Delete and Folder.
// When it is too narrow the buttons that do not fit are hidden from the right and the
// more-actions button takes their place; an info text dims every button instead. The thread
// list owns the bar; the reader shows it and routes the buttons' keys to it. Main thread.
class ActionBar final : public QWidget {
    Q_OBJECT
public:
    explicit ActionBar(QWidget *parent = nullptr);

    void setThreadTableViewController(ThreadTableViewController *list);
    ThreadTableViewController *threadTableViewController() const;
    void setPopovers(ThreadListPopovers *popovers) { m_popovers = popovers; }
    ThreadListPopovers *popovers() const { return m_popovers; }

    // In bar order: complete, set aside, remind, list, delete, folder.
    QList<HotKeyButton *> buttons() const;
    // Identifiers of the buttons hidden now, in bar order.
    QStringList hiddenButonIdentifiers() const;
    // Each key text of every button to that button (built anew at each call).
    QHash<QString, HotKeyButton *> buttonsByKeyBinding() const;
    // Presses (key down) or releases (key up) the button bound to the key; false when no
    // button is bound to it.
    bool pressHotKey(const QString &key, bool up, QInputEvent *event);

    void setShortcutsActive(bool active);
    void disableCompleteAction(bool disable);
    void disableAdvancedActions(bool disable);
    void setInfoText(const QString &text);
    QString infoText() const;

    // Works out which buttons fit the bar's width (also run on every resize).
    void layoutButtons();

    HotKeyButton *completeButton() const { return m_completeButton; }
    HotKeyButton *setAsideButton() const { return m_setAsideButton; }
    HotKeyButton *remindButton() const { return m_remindButton; }
    HotKeyButton *listButton() const { return m_listButton; }
    HotKeyButton *deleteButton() const { return m_deleteButton; }
    HotKeyButton *folderButton() const { return m_folderButton; }
    QPushButton *moreActionsMenuButton() const { return m_moreActionsMenuButton; }
    QLabel *infoTextField() const { return m_infoTextField; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QObject> m_list; // a ThreadTableViewController
    ThreadListPopovers *m_popovers = nullptr;
    HotKeyButton *m_completeButton;
    HotKeyButton *m_setAsideButton;
    HotKeyButton *m_remindButton;
    HotKeyButton *m_listButton;
    HotKeyButton *m_deleteButton;
    HotKeyButton *m_folderButton;
    QPushButton *m_moreActionsMenuButton;
    QLabel *m_infoTextField;
};

} // namespace tarnwick
