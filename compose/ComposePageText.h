#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace tarnwick {

namespace platform {
class UserDefaults;
}

// The compose page text: the page resource with the installed font families and the user's
// default face and size written into its three declarations as JSON values (an apostrophe in
// a family name travels as the marker "#!&*@&", which the page turns back). Built once and
// kept; a font change drops it and may rebuild it on another thread while the main thread
// reads: the kept text is replaced whole under a lock.
class ComposePageText final {
public:
    struct Fonts {
        QStringList families;
        // "defaultFontFace" and "defaultFontSize" as the settings hold them (may be empty).
        QString face;
        QString sizeText;
        // The desktop's general family, used when the face is not installed.
        QString generalFamily;
    };

    // The resource's text with the declarations filled.
    static QString fill(const QString &resource, const Fonts &fonts);
    // The page resource as shipped; empty when missing or not UTF-8.
    static QString resource();
    // The fonts as this machine and the user's settings give them.
    static Fonts currentFonts(const platform::UserDefaults &defaults);

    // The settings are not owned and outlive this.
    explicit ComposePageText(const platform::UserDefaults &defaults);

    // The kept text, built first when none is kept. An unreadable resource gives empty text
    // and keeps nothing, so the next call tries again.
    QString text();
    void drop();

private:
    const platform::UserDefaults &m_defaults;
    QMutex m_lock;
    QString m_text;
};

} // namespace tarnwick
