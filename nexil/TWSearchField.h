#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tarnwick {

class TWSearchFieldController;

// The search field above the thread list: a line edit with a clear button. Each edit by the
// user (the clear button included) is its action, handed to the controller; a query the
// controller writes in is no edit. A quarter second after it gains the focus, the controller
// shows the suggestions for its text again. Main thread.
class TWSearchField final : public QLineEdit {
    Q_OBJECT
public:
    explicit TWSearchField(QWidget *parent = nullptr);

    void setSearchFieldController(TWSearchFieldController *controller);
    TWSearchFieldController *searchFieldController() const { return m_controller; }
    // Writes the text without sending the field's action.
    void setTextWithoutAction(const QString &text);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QPointer<TWSearchFieldController> m_controller;
    // The show after gaining the focus; an edit shows the list itself and stops it.
    QTimer m_showTimer;
};

} // namespace tarnwick
