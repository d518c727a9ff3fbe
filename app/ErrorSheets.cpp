/*
 * Logs reports and shows the chosen ones one after another as window-modal sheets. A report enters
 * the queue under a key made of its title and text, and showNext() puts up the first entry. That
 * entry stays queued until its sheet, and any notice that follows it, has ended; only then does
 * finishEnd() remove it and show the next. Keeping it there is what makes repeats of a visible
 * report count as duplicates.
 */
#include "app/ErrorSheets.h"

#include "app/SupportWindow.h"
#include "platform/UserDefaults.h"

#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>

namespace tarnwick {

namespace {

const QString kErrorReportPath = QStringLiteral("/support-feedback3/error-report.php");
constexpr int kSheetCode = 14;

// Replaces one character by one, so the length stays: "a\tb\nc" becomes "a b c", and two line
// breaks in a row become two spaces.
QString withSpaces(QString text)
{
    for (QChar &c : text)
        if (c.isSpace())
            c = QLatin1Char(' ');
    return text;
}

} // namespace

ErrorSheets::ErrorSheets(QWidget *window, const QString &logDirectory,
                         platform::UserDefaults &defaults)
    : m_window(window)
    , m_defaults(defaults)
    , m_log(logDirectory)
{
}

// The support window has no parent, so nobody else deletes it. The two boxes are children of the
// main window and may be gone already; their QPointers are then null and the delete does nothing.
ErrorSheets::~ErrorSheets()
{
    delete m_shown.data();
    delete m_notice.data();
    delete m_support.data();
}

QMessageBox *ErrorSheets::shownSheet() const
{
    return m_shown;
}

QMessageBox *ErrorSheets::supportNotice() const
{
    return m_notice;
}

SupportWindow *ErrorSheets::supportWindowController() const
{
    return m_support;
}

// "Sending failed" with the error description "Timed out" gives "Sending failed. Timed out ",
// trailing space included. With neither part the text is empty.
QString ErrorSheets::descriptionText(const Status &error,
                                     const std::optional<QString> &additionalDescription)
{
    QString text;
    if (additionalDescription && !additionalDescription->isEmpty())
        text = *additionalDescription + QStringLiteral(". ");
    // Our errors carry one description: no failure reason or recovery suggestion follows it.
    if (error && !error->description.isEmpty())
        text += error->description + QLatin1Char(' ');
    return text;
}

QUrl ErrorSheets::errorReportAddress(const QString &base, const QString &title, const QString &text)
{
    QUrl address(base.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") ||
        address.host().isEmpty())
        return {};
    // Trailing slashes go first because the appended path starts with one: "/help/" gives
    // "/help/support-feedback3/error-report.php".
    QString path = address.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path + kErrorReportPath);
    // The value is encoded whole, so that "&", "#", "=" or "+" in a report can neither end
    // the item nor start another.
    const QString value = withSpaces(QStringLiteral("%1 - %2").arg(title, text));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("Error"),
                       QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // Replaces a query that came with the base address; the fragment is dropped likewise.
    address.setQuery(query);
    address.setFragment(QString());
    return address;
}

QString ErrorSheets::keyFor(const QString &title, const QString &text)
{
    return QStringLiteral("%1 --- %2").arg(title, text);
}

void ErrorSheets::presentSheetWithError(const Status &error, const QString &title,
                                        const std::optional<QString> &additionalDescription)
{
    presentErrorSendingSheet(title, descriptionText(error, additionalDescription), error, false);
}

void ErrorSheets::presentErrorSendingSheet(const QString &title, const QString &description,
                                           const Status &error, bool alwaysShow)
{
    const QString key = keyFor(title, description);
    // Checked before logging, so a repeat leaves no trace while the first one is queued. Once that
    // has ended, the same report is accepted again.
    if (m_queue.indexOfKey(key) >= 0)
        return;
    // A report that fails this test is still logged below, but gets no sheet and so never blocks a
    // later one.
    if (alwaysShow || (error && error->code == kSheetCode))
        m_queue.setObject(Alert{title, description}, key);
    m_log.append(description);
    showNext();
}

void ErrorSheets::showNext()
{
    // Also called when nothing was queued or something is on screen; both are no-ops here. The
    // notice counts as on screen because its report has not ended.
    if (m_shown || m_notice || m_queue.count() == 0)
        return;
    const Alert alert = *m_queue.objectAtIndex(0);
    auto *box = new QMessageBox(QMessageBox::Warning, alert.title, alert.title,
                                QMessageBox::NoButton, m_window);
    box->setInformativeText(alert.text);
    box->setObjectName(QStringLiteral("ErrorSheet"));
    box->setWindowModality(Qt::WindowModal);
    QPushButton *ok = box->addButton(tr("OK"), QMessageBox::AcceptRole);
    box->addButton(tr("Contact Support"), QMessageBox::HelpRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // A sheet dismissed without a button has no clicked button and is taken as OK, so closing it
    // never opens the support page.
    connect(box, &QMessageBox::finished, this, [this, box, ok] {
        const QAbstractButton *clicked = box->clickedButton();
        alertDidEnd(box, !clicked || clicked == ok ? kOk : kContactSupport);
    });
    m_shown = box;
    box->open();
}

void ErrorSheets::alertDidEnd(QMessageBox *alert, int returnCode)
{
    if (!alert || alert != m_shown)
        return;
    // Cleared before anything else, so a second end for the same box returns at the check above
    // and can't remove another report.
    m_shown = nullptr;
    alert->hide();
    alert->deleteLater();
    // The sheet shown is always the first report of the queue.
    const QString key = m_queue.allKeys().front();
    // Copied out together with the key, since the entry may be removed before this method returns.
    const Alert report = *m_queue.objectAtIndex(0);
    if (returnCode == kContactSupport)
        openErrorReport(report.title, report.text);
    finishEnd(key);
}

void ErrorSheets::finishEnd(const QString &key)
{
    // openErrorReport() may just have put up the notice. The report then stays queued, and the
    // notice's own end calls this method again with the same key.
    if (m_notice)
        return;
    m_queue.removeObjectAtIndex(m_queue.indexOfKey(key));
    showNext();
}

void ErrorSheets::openErrorReport(const QString &title, const QString &text)
{
    const QUrl address =
        errorReportAddress(m_defaults.stringValue(supportSiteSetting()), title, text);
    if (address.isEmpty()) {
        // Nothing leaves the machine for a site nobody chose; the next sheet waits for this.
        const QString key = keyFor(title, text);
        auto *notice = new QMessageBox(QMessageBox::Information, tr("Support"),
                                       tr("The support site isn't set"), QMessageBox::Ok, m_window);
        notice->setInformativeText(
            tr("Set \"%1\" to the https address of your support site to report errors there.")
                .arg(supportSiteSetting()));
        notice->setObjectName(QStringLiteral("SupportSiteNotice"));
        notice->setWindowModality(Qt::WindowModal);
        connect(notice, &QMessageBox::finished, this, [this, notice, key] {
            // Must be null before finishEnd() runs, which would otherwise return early and leave
            // the queue stuck on this report.
            m_notice = nullptr;
            notice->hide();
            notice->deleteLater();
            finishEnd(key);
        });
        m_notice = notice;
        notice->open();
        return;
    }
    if (m_support)
        m_support->close();
    m_support = new SupportWindow();
    m_support->setLocation(address);
    m_support->show();
    m_support->raise();
    m_support->activateWindow();
}

} // namespace tarnwick
