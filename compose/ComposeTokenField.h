#pragma once

#include <QLineEdit>
#include <QStringList>

#include <functional>

class QCompleter;
class QStringListModel;

namespace tarnwick {

// An address field of the compose window: its text is its recipients separated by commas.
// Finishing a recipient (a comma, leaving the field, or picking a completion) lets the window
// replace an address-book group name by its members. Completions are asked for the recipient
// being typed; the window answers at once with what its last finished search found and hands
// newer answers in later. Always accepts the focus. Main thread.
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

private:
    void edited(const QString &text);
    void completionChosen(const QString &completion);

    Expander m_expander;
    CompletionSource m_source;
    QCompleter *m_completer;
    QStringListModel *m_model;
    QString m_askedFor;
};

} // namespace tarnwick
