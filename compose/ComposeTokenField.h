#pragma once

#include <QLineEdit>
#include <QPoint>
#include <QStringList>

#include <functional>

class QCompleter;
class QMimeData;
class QStringListModel;

namespace tarnwick {

// An address field of the compose window: its text is its recipients separated by commas.
// Finishing a recipient (a comma, leaving the field, or picking a completion) lets the window
// replace an address-book group name by its members. Completions are asked for the recipient
// being typed; the window answers at once with what its last finished search found and hands
// newer answers in later. Recipients are dragged between the address fields of one window:
// a drag moves them, with Ctrl or Alt held it copies them; a field never holds the same
// recipient twice through a drop, and a drop nobody takes leaves the source as it was.
// Always accepts the focus. Main thread.
class ComposeTokenField final : public QLineEdit {
    Q_OBJECT
public:
    // The texts a finished recipient becomes: itself, or a group's members.
    using Expander = std::function<QStringList(const QString &token)>;
    // The completions to show now for the recipient being typed.
    using CompletionSource = std::function<QStringList(const QString &substring)>;

    explicit ComposeTokenField(QWidget *parent = nullptr);

    void setExpander(Expander expander) { m_expander = std::move(expander); }
    void setCompletionSource(CompletionSource source) { m_source = std::move(source); }

    // The recipient being typed: the text after the last comma, without its leading spaces.
    QString currentToken() const;
    // Replaces the list shown for `substring`, unless the user has typed on since it was
    // asked for (an answer to an older text is dropped).
    void offerCompletions(const QString &substring, const QStringList &completions);
    QStringList shownCompletions() const;
    QCompleter *completer() const { return m_completer; }

    // Expands every finished recipient that is a group name; the text is rewritten only when
    // something was expanded.
    void expandTokens();

    // The recipients, trimmed, without empty pieces.
    QStringList tokens() const;
    // The recipients a drag starting at character `position` carries: those the selection
    // touches when it starts inside the selection, else the one under it (none past the text).
    QStringList tokensForDragAt(int position) const;
    // What a drag of `tokens` out of this field carries (the caller owns it); tells the window
    // a drag begins.
    QMimeData *prepareTokenDrag(const QStringList &tokens);
    // The format of recipients dragged between address fields.
    static QString tokenMimeType();

Q_SIGNALS:
    // Recipients are about to be dragged out of this field.
    void tokenDragStarted();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void edited(const QString &text);
    void completionChosen(const QString &completion);
    // Where dropped recipients go: the number of recipients before character `position`.
    int tokenIndexAt(int position) const;
    void takeDroppedTokens(const QStringList &dropped, ComposeTokenField *source, bool move,
                           int position);

    Expander m_expander;
    CompletionSource m_source;
    QCompleter *m_completer;
    QStringListModel *m_model;
    QString m_askedFor;
    // A press that may start a drag of recipients, and what it would carry.
    QPoint m_pressPos;
    QStringList m_pressTokens;
    bool m_pressInSelection = false;
};

} // namespace tarnwick
