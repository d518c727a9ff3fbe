#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace tarnwick::test {

// Points XDG_DATA_HOME (where the store file and attachments go) at a throwaway folder while it
// lives, and puts the previous value back when it goes.
class ScopedDataHome {
public:
    ScopedDataHome()
        : m_had(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , m_previous(qgetenv("XDG_DATA_HOME"))
    {
        if (m_dir.isValid())
            qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("share")).toUtf8());
    }
    ~ScopedDataHome()
    {
        if (m_had)
            qputenv("XDG_DATA_HOME", m_previous);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome &) = delete;
    ScopedDataHome &operator=(const ScopedDataHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The throwaway folder; the data home is its "share" sub-folder.
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_previous;
};

} // namespace tarnwick::test
