#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tarnwick::platform {
class ManagedObjectContext;
}

namespace tarnwick {

class SidebarPane;
class ThreadListPane;

// Opens e-mail message files the desktop hands over: each file's Message-ID is looked up in
// the store, and the stored message's place opens in the main window with its thread selected;
// a message that is not stored says so in a sheet. Files that are no message or carry no
// Message-ID are skipped. Main thread.
class MessageFileOpener final : public QObject {
    Q_OBJECT
public:
    struct Places {
        // The main context; null while the store is not open.
        std::function<std::shared_ptr<platform::ManagedObjectContext>()> context;
        ThreadListPane *threadList = nullptr;
        SidebarPane *sidebar = nullptr;
        QWidget *sheetParent = nullptr;
    };
    explicit MessageFileOpener(Places places, QObject *parent = nullptr);

    // Paths or "file:" URLs, handled in order: the last one found decides what is shown.
    void openFiles(const QStringList &paths);

    // The Message-ID of a message's header (RFC 5322 section 3.6.4) without its angle
    // brackets; empty when the text has no header or no Message-ID. Linear in the text.
    static QString messageIdOfMessage(const QByteArray &message);
    // The "not found" sheet while it is up.
    QMessageBox *notFoundSheet() const { return m_notFound; }

private:
    void openFile(const QString &path);
    void showNotFound();

    Places m_places;
    QPointer<QMessageBox> m_notFound;
};

} // namespace tarnwick
