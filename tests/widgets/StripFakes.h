#pragma once

// Recording stand-ins of what an attachment strip hands files to: the desktop's opener and
// the save questions.

#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace tarnwick::test {

class RecordingOpener final : public LinkOpener {
public:
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

// Answers the save questions as a user would, and records the errors shown.
class ScriptedSavePanel final : public SavePanel {
public:
    QString chooseSavePath(QWidget *, const QString &suggestedName) override
    {
        suggested.append(suggestedName);
        return answer;
    }
    void showError(QWidget *, const QString &title, const QString &) override
    {
        errors.append(title);
    }
    QString answer;
    QStringList suggested;
    QStringList errors;
};

} // namespace tarnwick::test
