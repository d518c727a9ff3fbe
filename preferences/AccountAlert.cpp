/*
 * Shows a window-modal warning and reports the pressed button to a callback by its position in the
 * caller's list. The call returns while the box is still open, so the answer arrives later through
 * `done`.
 */
#include "preferences/AccountAlert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace tarnwick {

QMessageBox *AccountAlert::show(QWidget *parent, const QString &title, const QString &informative,
                                const QStringList &buttons, int defaultButton, Done done)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("AccountAlert"));
    // The box deletes itself once closed, so the returned pointer is good only until then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(informative);
    // One role for every button keeps them in the order given.
    QList<QPushButton *> made;
    for (const QString &text : buttons)
        made.append(box->addButton(text, QMessageBox::AcceptRole));
    if (defaultButton >= 0 && defaultButton < made.size())
        box->setDefaultButton(made[defaultButton]);
    // Escape counts as pressing the last button, so callers should put the harmless choice there.
    if (!made.isEmpty())
        box->setEscapeButton(made.last());
    // Shared because the lambda's own copies are const; it limits `done` to one call.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [made, done, answered](QAbstractButton *button) {
                         if (*answered)
                             return;
                         *answered = true;
                         const int index = int(made.indexOf(static_cast<QPushButton *>(button)));
                         // A button not in `made` is reported as the last one, or as -1 when
                         // `buttons` was empty.
                         if (done)
                             done(index < 0 ? int(made.size()) - 1 : index);
                     });
    box->open();
    return box;
}

} // namespace tarnwick
