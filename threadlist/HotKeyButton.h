#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QInputEvent;
class QLabel;

namespace tarnwick {

class ActionBar;
class KBTextField;

// One button of the action bar: an icon glyph, a title and a key label, pressed by a click or
// by one of its keys (the reader routes them), explaining itself in a help tip after the
// pointer rests on it for a second. Its identifier picks its role ("completeButton",
// "setAsideButton", "remindButton", "listButton", "deleteButton", "folderButton"); a button
// with any other identifier does nothing. A disabled button ignores presses, hover and
// shortcut changes. It only dispatches to the bar's thread list. Main thread.
class HotKeyButton final : public QWidget {
    Q_OBJECT
public:
    HotKeyButton(const QRect &frame, const QString &identifier, QWidget *parent = nullptr);

    QString identifier() const { return objectName(); }
    void setActionBar(ActionBar *bar) { m_actionBar = bar; }
    ActionBar *actionBar() const { return m_actionBar; }
    // Set when the button lives in the more-actions panel: a press closes the panel first and
    // the button shows no help.
    void setInMoreActionsPanel(bool inPanel) { m_inMoreActionsPanel = inPanel; }
    bool inMoreActionsPanel() const { return m_inMoreActionsPanel; }

    QStringList keys() const { return m_keys; }
    QString keyString() const { return m_keyString; }
    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    QString tooltipText() const { return m_tooltipText; }
    int keyStringWidth() const { return m_keyStringWidth; }

    // A press begins (mouse or key down) and ends (mouse or key up); the end acts. A key
    // event asks for confirmation unless the user switched confirmations off.
    void mouseDown(QInputEvent *event);
    void mouseUp(QInputEvent *event);
    void performAction(QInputEvent *event, bool confirmIfSetting);
    void showPopover();

    void setShortcutsActive(bool active);
    bool shortcutsActive() const { return m_shortcutsActive; }
    void setDisabled(bool disabled);
    bool actionsDisabled() const { return m_actionsDisabled; }
    bool pressedState() const { return m_pressedState; }
    // The whole button's opacity (1.0 opaque).
    void setAlphaValue(double alpha);
    double alphaValue() const { return m_alpha; }

    QLabel *titleTextField() const { return m_titleTextField; }
    QLabel *iconTextField() const { return m_iconTextField; }
    KBTextField *keyTextField() const { return m_keyTextField; }
    // The colours the labels show now.
    QColor titleColor() const;
    QColor keyColor() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setRole();
    void load();
    void layoutLabels();
    void updateColors();

    KBTextField *m_keyTextField = nullptr;
    QLabel *m_titleTextField = nullptr;
    QLabel *m_iconTextField = nullptr;
    bool m_pressedState = false;
    int m_keyStringWidth = 34;
    QTimer m_helpTimer;
    bool m_helpShown = false;
    QString m_tooltipText;
    bool m_shortcutsActive = false;
    bool m_actionsDisabled = false;
    QPointer<ActionBar> m_actionBar;
    QStringList m_keys{QString()};
    QString m_keyString;
    QString m_title;
    QString m_icon;
    bool m_inMoreActionsPanel = false;
    double m_alpha = 1.0;
};

} // namespace tarnwick
