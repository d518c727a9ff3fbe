#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tarnwick {

class ComposeWebViewTW2;
struct EditorContent;

// The object the compose page reaches over the web channel as "bridge". Native code sends the
// page its calls as a name and an argument (data, never script); the page answers reads and
// hands over HTML it did not write (pasted or dropped) to be made safe first. Main thread.
class ComposeEditorBridge final : public QObject {
    Q_OBJECT
public:
    explicit ComposeEditorBridge(ComposeWebViewTW2 *view);
    ~ComposeEditorBridge() override;

    void send(const QString &name, const QString &argument, int id = 0);
    void expectContent(int id, QPointer<QObject> guard,
                       std::function<void(const EditorContent &)> done);
    void expectFlag(int id, QPointer<QObject> guard, std::function<void(bool)> done);
    int nextId() { return ++m_lastId; }
    // Answers every read still waiting with empty content.
    void answerAllEmpty();

Q_SIGNALS:
    // To the page.
    void command(const QString &name, const QString &argument, int id);

public Q_SLOTS:
    // From the page.
    void ready();
    void contentRead(int id, const QString &html, const QString &text, double editCount);
    // The page holds what it held at `editCount`, which the view already has.
    void contentUnchanged(int id, double editCount);
    // The page has put the content aside for the view to take.
    void contentStaged(int id, double editCount);
    // The page could not read its content: the read answers unknown content.
    void contentUnreadable(int id);
    void flagRead(int id, bool value);
    void insertForeignHtml(const QString &html);
    void followLink(const QString &url);

private:
    struct Waiting {
        QPointer<QObject> guard;
        std::function<void(const EditorContent &)> content;
        std::function<void(bool)> flag;
    };
    void timeOut(int id);
    void answer(int id, const EditorContent &content);

    ComposeWebViewTW2 *m_view;
    QHash<int, Waiting> m_waiting;
    int m_lastId = 0;
};

} // namespace tarnwick
