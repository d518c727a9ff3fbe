#include "widgets/SavePanel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

namespace tarnwick {

QString SavePanel::chooseSavePath(QWidget *parent, const QString &suggestedName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void SavePanel::showError(QWidget *parent, const QString &title, const QString &detail)
{
    QMessageBox box(QMessageBox::Warning, title, detail, QMessageBox::Ok, parent);
    box.exec();
}

QString SavePanel::writeReplacing(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace tarnwick
