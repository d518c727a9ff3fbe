#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// Whether Tarnwick is the desktop's mail client: asked once (the setting "shouldBeDefault",
// "YES" or "NO"), applied at launch and again whenever a setting changes. "YES" makes our
// desktop file the default for "mailto" links and message files, remembering the handlers it
// replaces; "NO" gives each type back to the handler remembered, or drops ours when there was
// none. Main thread.
class DefaultMailClient final : public QObject {
    Q_OBJECT
public:
    DefaultMailClient(platform::UserDefaults &defaults, QWidget *sheetParent, QString desktopId,
                      QObject *parent = nullptr);

    static QString setting() { return QStringLiteral("shouldBeDefault"); }
    static QStringList types();

    // The launch check: follows every later change of the settings, asks when never asked.
    void makeDefaultMailApp();
    void userAgreedToDefault();
    void userDisagreedToDefault();
    // The question while it is up.
    QMessageBox *question() const { return m_question; }

private:
    void defaultsChanged();
    static QString rememberedKey(const QString &type);

    platform::UserDefaults &m_defaults;
    QPointer<QWidget> m_sheetParent;
    QString m_desktopId;
    QPointer<QMessageBox> m_question;
    bool m_following = false;
};

} // namespace tarnwick
