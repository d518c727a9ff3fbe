/*
 * Shows message boxes whose buttons are known by their position, and turns the pressed one into a
 * callback. build() makes the box and stores the buttons and both actions on it; the two public
 * functions differ in how they wait. The sheet returns at once and acts on the finished signal,
 * while the modal call blocks in exec() and then acts. Both go through pressedIndex() and
 * runAction(), so the index means the same in either.
 */
#include "widgets/AlertBlocks.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

namespace {

// A message box that only a button ends: no Escape, no window close. The platform's box
// would otherwise treat a lone button as the escape button and press it on Escape, which
// for a lone destructive cancel title would run the destruction.
class BlockAlert final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    // In index order: the other titles first, the cancel button last if there is one. runAction()
    // relies on this.
    QList<QAbstractButton *> ordered;
    bool hasCancelButton = false;
    AlertBlocks::DismissAction onDismiss;
    AlertBlocks::CancelAction onCancel;

    // Gives -1 when no button was clicked or the clicked one is not in `ordered`, such as the OK
    // button Qt adds to a box built without any titles.
    int pressedIndex() const { return int(ordered.indexOf(clickedButton())); }

    void runAction(int index) const
    {
        if (index < 0)
            return;
        // With "Save", "Discard" and a cancel title the size is 3: index 2 runs onCancel, 0 and 1
        // go to onDismiss. Without a cancel title the size is 2 and index 1 is an ordinary button.
        if (hasCancelButton && index == ordered.size() - 1) {
            if (onCancel)
                onCancel();
            // Returns even when there is no cancel action, so the cancel button's index does not
            // reach onDismiss.
            return;
        }
        if (onDismiss)
            onDismiss(index);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepted so that the key stops here and is not passed on to the parent widget.
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // The platform's box would end with its escape button pressed.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

QMessageBox::Icon iconFor(AlertBlocks::Style style)
{
    switch (style) {
    case AlertBlocks::Style::Informational:
        return QMessageBox::Information;
    case AlertBlocks::Style::Critical:
        return QMessageBox::Critical;
    case AlertBlocks::Style::Warning:
        break;
    }
    // Outside the switch, so that a value cast from an unknown number still gets an icon.
    return QMessageBox::Warning;
}

// The caller owns the result: the sheet deletes itself, the modal call holds it in a unique_ptr.
// Both actions must be on the box before it is shown, as runAction() reads them from there.
BlockAlert *build(QWidget *parent, const QString &message, const QString &informativeText,
                  AlertBlocks::Style style, const QString &cancelButtonTitle,
                  const QStringList &otherButtonTitles, AlertBlocks::DismissAction onDismiss,
                  AlertBlocks::CancelAction onCancel)
{
    auto *alert = new BlockAlert(parent);
    alert->setIcon(iconFor(style));
    alert->setText(message);
    alert->setInformativeText(informativeText);
    alert->onDismiss = std::move(onDismiss);
    alert->onCancel = std::move(onCancel);
    // One role for every button keeps them in the order they were added.
    for (const QString &title : otherButtonTitles)
        alert->ordered.append(alert->addButton(title, QMessageBox::ActionRole));
    // Kept as a flag because runAction() cannot tell from the list alone whether its last button
    // cancels.
    alert->hasCancelButton = !cancelButtonTitle.isEmpty();
    if (alert->hasCancelButton)
        alert->ordered.append(alert->addButton(cancelButtonTitle, QMessageBox::ActionRole));
    if (!alert->ordered.isEmpty())
        alert->setDefaultButton(qobject_cast<QPushButton *>(alert->ordered.first()));
    return alert;
}

} // namespace

QMessageBox *AlertBlocks::showSheetModalForWindow(QWidget *window, const QString &message,
                                                  const QString &informativeText, Style style,
                                                  const QString &cancelButtonTitle,
                                                  const QStringList &otherButtonTitles,
                                                  DismissAction onDismiss, CancelAction onCancel)
{
    BlockAlert *alert = build(window, message, informativeText, style, cancelButtonTitle,
                              otherButtonTitles, std::move(onDismiss), std::move(onCancel));
    // A sheet blocks its own window; without a window to attach to, the alert blocks the whole
    // application.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(alert, &QMessageBox::finished, alert, [alert] {
        // The action runs first and the box goes later through deleteLater(), because this code
        // runs inside a signal of the box itself.
        alert->runAction(alert->pressedIndex());
        alert->deleteLater();
    });
    alert->open();
    return alert;
}

int AlertBlocks::showModalForMessage(const QString &message, const QString &informativeText,
                                     Style style, const QString &cancelButtonTitle,
                                     const QStringList &otherButtonTitles, DismissAction onDismiss,
                                     CancelAction onCancel)
{
    // Built without a parent, so the unique_ptr is its sole owner and frees it on return, after
    // the action has run.
    std::unique_ptr<BlockAlert> alert(build(nullptr, message, informativeText, style,
                                            cancelButtonTitle, otherButtonTitles,
                                            std::move(onDismiss), std::move(onCancel)));
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    // Can be -1, in which case runAction() does nothing and the caller gets -1 back.
    const int index = alert->pressedIndex();
    alert->runAction(index);
    return index;
}

} // namespace tarnwick
