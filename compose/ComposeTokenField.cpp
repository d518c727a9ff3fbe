#include "compose/ComposeTokenField.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>

namespace tarnwick {

ComposeTokenField::ComposeTokenField(QWidget *parent)
    : QLineEdit(parent)
    , m_completer(new QCompleter(this))
    , m_model(new QStringListModel(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setFrame(false);
    m_completer->setModel(m_model);
    m_completer->setWidget(this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The search already picked what fits; the list shows every answer.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    connect(this, &QLineEdit::textEdited, this, &ComposeTokenField::edited);
    connect(this, &QLineEdit::editingFinished, this, &ComposeTokenField::expandTokens);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this,
            &ComposeTokenField::completionChosen);
}

QString ComposeTokenField::currentToken() const
{
    const QString all = text();
    const qsizetype comma = all.lastIndexOf(u',');
    QString token = comma < 0 ? all : all.mid(comma + 1);
    qsizetype start = 0;
    while (start < token.size() && token.at(start).isSpace())
        ++start;
    return token.mid(start);
}

void ComposeTokenField::edited(const QString &text)
{
    if (text.endsWith(u',')) {
        expandTokens();
        m_askedFor.clear();
        m_completer->popup()->hide();
        return;
    }
    const QString token = currentToken();
    m_askedFor = token;
    if (token.isEmpty() || !m_source) {
        m_completer->popup()->hide();
        return;
    }
    offerCompletions(token, m_source(token));
}

void ComposeTokenField::offerCompletions(const QString &substring, const QStringList &completions)
{
    if (substring != m_askedFor)
        return;
    m_model->setStringList(completions);
    if (completions.isEmpty() || !hasFocus()) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->complete();
}

QStringList ComposeTokenField::shownCompletions() const
{
    return m_model->stringList();
}

void ComposeTokenField::completionChosen(const QString &completion)
{
    const QString all = text();
    const qsizetype comma = all.lastIndexOf(u',');
    const QString kept = comma < 0 ? QString() : all.left(comma + 1) + u' ';
    setText(kept + completion);
    m_askedFor.clear();
    expandTokens();
}

void ComposeTokenField::expandTokens()
{
    if (!m_expander)
        return;
    const QStringList pieces = text().split(u',');
    QStringList out;
    bool changed = false;
    for (const QString &piece : pieces) {
        const QString token = piece.trimmed();
        if (token.isEmpty()) {
            out.append(piece);
            continue;
        }
        const QStringList expanded = m_expander(token);
        if (expanded.size() == 1 && expanded.first() == token) {
            out.append(piece);
            continue;
        }
        changed = true;
        const QString lead = piece.left(piece.indexOf(token));
        for (qsizetype i = 0; i < expanded.size(); ++i)
            out.append(i == 0 ? lead + expanded[i] : u' ' + expanded[i]);
    }
    if (changed)
        setText(out.join(u','));
}

} // namespace tarnwick
