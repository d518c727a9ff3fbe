#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWebEngineView>

#include <functional>
#include <optional>

namespace tarnwick {

class ComposeEditorBridge;
class ComposeEditorHost;

// What the editor holds at one moment, read in one round trip.
struct EditorContent {
    QString html;
    QString text;
    // Grows with every change the user or a call makes to the editing area.
    qint64 editCount = 0;
    // False when the page was not ready or did not answer: the content is unknown, not empty.
    bool answered = false;
};

// The compose window's editor: our compose page, served by the compose scheme, in a web view
// whose navigation keeps the page. Every call passes its argument to the page as data over the
// web channel, never as script text, and runs in the order made; calls made before the page is
// ready wait for it. HTML from elsewhere (signatures, quoted and reopened bodies, what the user
// pastes or drops) is made safe before it enters the page. Main thread.
class ComposeWebViewTW2 final : public QWebEngineView {
    Q_OBJECT
public:
    using ReadDone = std::function<void(const EditorContent &)>;

    explicit ComposeWebViewTW2(QWidget *parent = nullptr);
    ~ComposeWebViewTW2() override;

    // The compose window; not owned. Null: drags are not reported.
    void setCwc(ComposeEditorHost *cwc) { m_cwc = cwc; }
    ComposeEditorHost *cwc() const { return m_cwc; }

    // Loads the compose page text (the shell's prepared text) once per window.
    void loadPage(const QString &pageText);
    bool isPageReady() const { return m_ready; }

    // ---- The page's operations; `html` is the escaped text the window keeps.
    void setFocusInPage();
    void addSignature(const QString &html);
    void replaceSignature(const QString &html);
    void addQuotedOriginal(const QString &html);
    // Replaces the whole editing area.
    void setBodyHtml(const QString &html);
    // Replaces the whole editing area with text (a "mailto" body is never HTML).
    void setBodyText(const QString &text);
    void removeQuotedOriginal();
    // Whether the editing area holds the quoted block, answered later.
    void hasQuotedOriginal(QObject *guard, std::function<void(bool)> done);

    // The message HTML, its text and the edit counter, answered once, posted, on the main
    // thread, and dropped when `guard` is gone. A page that is not ready, has failed or does
    // not answer within a few seconds answers empty content. A page whose counter has not
    // moved since the last read answers with that read's content without sending it again.
    void read(QObject *guard, ReadDone done);
    // The content of the last read the page answered, while the page that gave it is loaded.
    std::optional<EditorContent> lastRead() const { return m_lastRead; }
    // UTF-16 code units of HTML and text the page has handed over so far.
    qint64 unitsRead() const { return m_unitsRead; }

    // The text an argument carries: every "'" becomes "&#39;", then every white-space or
    // line-break character becomes one space. The window keeps the signature in this form.
    static QString escapeArgument(const QString &text);

Q_SIGNALS:
    void pageReady();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class ComposeEditorBridge;
    void call(const QString &name, const QString &argument);
    void bridgeReady();
    // Takes the oldest content the page put aside and answers its read.
    void takeStagedContent();
    // A link the user followed: web and mail links go to the window, the rest nowhere.
    void followLink(const QUrl &url);

    ComposeEditorHost *m_cwc = nullptr;
    ComposeEditorBridge *m_bridge = nullptr;
    bool m_ready = false;
    bool m_loaded = false;
    std::optional<EditorContent> m_lastRead;
    qint64 m_unitsRead = 0;
    // Calls made before the page was ready, in order.
    QList<QPair<QString, QString>> m_queued;
};

} // namespace tarnwick
