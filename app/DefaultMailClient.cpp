/*
 * Keeps the desktop's handlers for the types in types() in step with a stored answer. The launch
 * check subscribes to setting changes, then applies a stored "YES" or, while no answer is stored,
 * puts up a question. The question's buttons only store the answer; acting on it is left to that
 * subscription, which is therefore connected before the question opens.
 */
#include "app/DefaultMailClient.h"

#include "platform/DefaultApplications.h"
#include "platform/UserDefaults.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

DefaultMailClient::DefaultMailClient(platform::UserDefaults &defaults, QWidget *sheetParent,
                                     QString desktopId, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_sheetParent(sheetParent)
    , m_desktopId(std::move(desktopId))
{
}

QStringList DefaultMailClient::types()
{
    return {QStringLiteral("x-scheme-handler/mailto"), QStringLiteral("message/rfc822")};
}

QString DefaultMailClient::rememberedKey(const QString &type)
{
    return QStringLiteral("defaultHandlerBeforeTarnwick ") + type;
}

void DefaultMailClient::makeDefaultMailApp()
{
    // The launch check may run again; the flag keeps it to one connection, so a change is not
    // handled twice.
    if (!m_following) {
        m_following = true;
        connect(&m_defaults, &platform::UserDefaults::valueChanged, this,
                [this](const QString &key) {
                    // Our own notes of the replaced handlers change nothing.
                    if (!key.startsWith(QLatin1String("defaultHandlerBeforeTarnwick")))
                        defaultsChanged();
                });
    }
    const QString answer = m_defaults.stringValue(setting());
    if (answer.isEmpty()) {
        if (m_question)
            return;
        auto *question = new QMessageBox(QMessageBox::Warning, tr("Make Tarnwick default?"),
                                         tr("Would you like Tarnwick to be your default mail "
                                            "client?"),
                                         QMessageBox::NoButton, m_sheetParent);
        question->setObjectName(QStringLiteral("DefaultMailClientQuestion"));
        QPushButton *yes = question->addButton(tr("Make default"), QMessageBox::AcceptRole);
        question->addButton(tr("Don't make default"), QMessageBox::RejectRole);
        question->setDefaultButton(yes);
        question->setWindowModality(Qt::WindowModal);
        question->setAttribute(Qt::WA_DeleteOnClose);
        connect(question, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton *b) {
            m_defaults.setValue(setting(), b == yes ? QStringLiteral("YES") : QStringLiteral("NO"));
            m_defaults.synchronize();
        });
        m_question = question;
        question->open();
        return;
    }
    // A stored "NO" changes nothing here; handlers are given back only from defaultsChanged().
    if (answer == QLatin1String("YES"))
        userAgreedToDefault();
}

// Runs for other settings' changes too, so both branches must bear repeating: each skips the types
// that already stand as the answer wants.
void DefaultMailClient::defaultsChanged()
{
    const QString answer = m_defaults.stringValue(setting());
    if (answer == QLatin1String("YES"))
        userAgreedToDefault();
    else if (answer == QLatin1String("NO"))
        userDisagreedToDefault();
}

void DefaultMailClient::userAgreedToDefault()
{
    for (const QString &type : types()) {
        const QString current = platform::DefaultApplications::defaultFor(type);
        if (current == m_desktopId)
            continue;
        // The note is written only after the switch succeeded, and not when we already were the
        // default, so it can't end up naming our own desktop file.
        if (platform::DefaultApplications::setDefault(m_desktopId, type))
            m_defaults.setValue(rememberedKey(type), current);
    }
}

void DefaultMailClient::userDisagreedToDefault()
{
    for (const QString &type : types()) {
        // A type that meanwhile belongs to another application is left to it.
        if (platform::DefaultApplications::defaultFor(type) != m_desktopId)
            continue;
        // An empty note means there was no handler to give back; that case and a refused
        // setDefault() both end in reset().
        const QString before = m_defaults.stringValue(rememberedKey(type));
        if (before.isEmpty() || !platform::DefaultApplications::setDefault(before, type))
            platform::DefaultApplications::reset(type);
    }
}

} // namespace tarnwick
