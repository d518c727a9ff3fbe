/*
 * Turns focus and typing into calls on the controller: gaining the focus starts a short timer that
 * asks for the suggestions, while an edit cancels the timer and reports the change at once. Both
 * paths check the controller first, so the field also works with none set.
 */
#include "nexil/TWSearchField.h"

#include "nexil/TWSearchFieldController.h"

#include <QTimer>

namespace tarnwick {

TWSearchField::TWSearchField(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("SearchField"));
    setPlaceholderText(tr("Search"));
    setClearButtonEnabled(true);
    setMaximumWidth(280);
    // textEdited is the user's edit alone (the clear button sends it too); setText never does.
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(250);
    connect(&m_showTimer, &QTimer::timeout, this, [this] {
        if (m_controller)
            m_controller->showPopover();
    });
    connect(this, &QLineEdit::textEdited, this, [this] {
        m_showTimer.stop();
        if (m_controller)
            m_controller->searchFieldStringChanged();
    });
}

void TWSearchField::setSearchFieldController(TWSearchFieldController *controller)
{
    m_controller = controller;
}

void TWSearchField::setTextWithoutAction(const QString &text)
{
    setText(text);
}

void TWSearchField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_showTimer.start();
}

void TWSearchField::focusOutEvent(QFocusEvent *event)
{
    // Focus gained at 0 ms and lost at 100 ms shows no list, as the timer never reaches 250.
    m_showTimer.stop();
    QLineEdit::focusOutEvent(event);
}

} // namespace tarnwick
