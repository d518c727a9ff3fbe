#pragma once

#include "app/ErrorLog.h"
#include "platform/Error.h"
#include "rules/TWOrderedDictionary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QMessageBox;
class QWidget;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

class SupportWindow;

// The one path of every error the user may need to learn of: each report is written to the
// error log and, when the caller asks for it or the error's code is 14, shown as a sheet on
// the main window. Sheets wait in arrival order and show one at a time; a report that repeats
// a waiting or shown sheet (same title, same text) is dropped, not even logged. "Contact
// Support" opens the error-report page of the support site named by the setting
// "supportSiteBaseURL" (https only) in the Support window. Main thread.
class ErrorSheets final : public QObject {
    Q_OBJECT
public:
    // What a sheet's buttons answer, in their order.
    static constexpr int kOk = 1000;
    static constexpr int kContactSupport = 1001;
    static QString supportSiteSetting() { return QStringLiteral("supportSiteBaseURL"); }

    // Sheets open on `window`; the log lives in `logDirectory`. Neither is owned.
    ErrorSheets(QWidget *window, const QString &logDirectory, platform::UserDefaults &defaults);
    ~ErrorSheets() override;

    // "<additional>. " when there is one, then the error's description and a space.
    static QString descriptionText(const Status &error,
                                   const std::optional<QString> &additionalDescription);
    // The error-report page for a sheet under the support site `base`: its "Error" value is
    // "<title> - <text>" with each white-space character made a space. Empty when `base` is
    // no https address.
    static QUrl errorReportAddress(const QString &base, const QString &title, const QString &text);

    // A report that asks for no sheet: shown only when the error's code is 14.
    void presentSheetWithError(const Status &error, const QString &title,
                               const std::optional<QString> &additionalDescription);
    // The entry of every report.
    void presentErrorSendingSheet(const QString &title, const QString &description,
                                  const Status &error, bool alwaysShow);
    // The end of a sheet with the answer of its button; then the next waiting one shows.
    void alertDidEnd(QMessageBox *alert, int returnCode);

    // A sheet, or the notice that ends one, is on the main window.
    bool errorAlertIsShown() const { return !m_shown.isNull() || !m_notice.isNull(); }
    // The sheet on the main window, if any; then the reports waiting behind it.
    QMessageBox *shownSheet() const;
    int queuedCount() const { return m_queue.count(); }
    // The window of the last error-report page opened; replaced by the next.
    SupportWindow *supportWindowController() const;
    // The notice shown instead of the page while no support site is set.
    QMessageBox *supportNotice() const;
    QString logPath() const { return m_log.path(); }

private:
    struct Alert {
        QString title;
        QString text;
    };
    static QString keyFor(const QString &title, const QString &text);
    void showNext();
    void openErrorReport(const QString &title, const QString &text);
    void finishEnd(const QString &key);

    QWidget *m_window;
    platform::UserDefaults &m_defaults;
    ErrorLog m_log;
    TWOrderedDictionary<QString, Alert> m_queue;
    QPointer<QMessageBox> m_shown;
    QPointer<QMessageBox> m_notice;
    QPointer<SupportWindow> m_support;
};

} // namespace tarnwick
