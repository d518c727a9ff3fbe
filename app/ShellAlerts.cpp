/*
 * Raises the shell's two kinds of message box on the parent window. An error box opens without
 * blocking and deletes itself on closing, while the quit question holds its caller until it is
 * answered.
 */
#include "app/ShellAlerts.h"

#include "widgets/ModalDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

void ShellAlerts::presentError(const Error &error, const QString &failureReason)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"), error.description,
                                QMessageBox::Ok, m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!failureReason.isEmpty())
        box->setInformativeText(failureReason);
    box->open();
}

bool ShellAlerts::askQuitAnyway(const StoreShutdown::QuitAlert &alert)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"), alert.message,
                                QMessageBox::NoButton, m_parent);
    box->setInformativeText(alert.information);
    QPushButton *quit = box->addButton(alert.quitButton, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(alert.cancelButton, QMessageBox::RejectRole);
    // Enter picks Cancel, so quitting takes a deliberate choice.
    box->setDefaultButton(cancel);
    const auto answered = ModalDialog::exec(box);
    // Only a click on the quit button counts as yes; an empty result from exec also means no.
    return answered && answered->clickedButton() == quit;
}

} // namespace tarnwick
