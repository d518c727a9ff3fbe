/*
 * Runs the file dialog and the warning through ModalDialog, which takes over each dialog made with
 * new, and writes files through QSaveFile. Until commit succeeds, a file already at the path stays
 * as it was.
 */
#include "widgets/SavePanel.h"

#include "widgets/ModalDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

namespace tarnwick {

QString SavePanel::chooseSavePath(QWidget *parent, const QString &suggestedName)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    const auto answered = ModalDialog::exec(dialog);
    // A dialog deleted with its parent comes back null and counts as a cancel, so that test must
    // come first.
    if (!answered || answered->result() != QDialog::Accepted || answered->selectedFiles().isEmpty())
        return {};
    return answered->selectedFiles().constFirst();
}

void SavePanel::showError(QWidget *parent, const QString &title, const QString &detail)
{
    ModalDialog::exec(
        new QMessageBox(QMessageBox::Warning, title, detail, QMessageBox::Ok, parent));
}

QString SavePanel::writeReplacing(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which sets an error text of its own.
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace tarnwick
