/*
 * Treats a plain line edit as a comma-separated list of recipients, with no separate list beside
 * the text: each operation splits the text again and writes it back when it changes. Typing leads
 * through edited() to the completion source, and finishing a recipient leads to expandTokens(). A
 * press remembers the recipients a drag would carry, a long enough move starts the drag, and the
 * field that receives the drop changes both its own text and the source's.
 */
#include "compose/ComposeTokenField.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QStringListModel>

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {

// Recipients dragged out of an address field, with the field they come from so the field
// they are dropped on can take them out there when they move.
class TokenMimeData final : public QMimeData {
public:
    // Turns null if the source field is destroyed during the drag; tokenData() then no longer
    // accepts the data.
    QPointer<ComposeTokenField> source;
    QStringList tokens;
};

const TokenMimeData *tokenData(const QMimeData *data)
{
    // The cast succeeds only for drags begun by a field in this process. Other data gives null,
    // and the callers leave it to QLineEdit.
    const auto *tokens = dynamic_cast<const TokenMimeData *>(data);
    return tokens && tokens->source ? tokens : nullptr;
}

// Ctrl is the desktop's copy modifier; Alt is the one users of other desktops reach for.
Qt::DropAction actionFor(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::AltModifier) ? Qt::CopyAction : Qt::MoveAction;
}

bool containsToken(const QStringList &tokens, const QString &token)
{
    return tokens.contains(token, Qt::CaseInsensitive);
}

// The stretch of `text` between commas that character `position` falls in, as [start, end).
std::pair<qsizetype, qsizetype> spanAround(const QString &text, qsizetype position)
{
    // In "ann, bob" position 5 gives [4, 8), leading space included, and position 3, the comma
    // itself, gives [0, 3). Zero is handled apart because lastIndexOf() takes a start of -1 as the
    // last character.
    const qsizetype start = position <= 0 ? 0 : text.lastIndexOf(u',', position - 1) + 1;
    qsizetype end = text.indexOf(u',', position);
    if (end < 0)
        end = text.size();
    return {start, end};
}

} // namespace

ComposeTokenField::ComposeTokenField(QWidget *parent)
    : QLineEdit(parent)
    , m_completer(new QCompleter(this))
    , m_model(new QStringListModel(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setFrame(false);
    m_completer->setModel(m_model);
    // The completer is attached as a helper and not through QLineEdit::setCompleter(), which would
    // replace the whole text with the choice; completionChosen() replaces only the last recipient.
    m_completer->setWidget(this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The search already picked what fits; the list shows every answer.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // textEdited reports the user's edits but not setText(), so the rewrites made in this class do
    // not come back into edited().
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
    // A comma at the end finishes the recipient. Clearing the remembered text makes a late answer
    // for it be dropped.
    if (text.endsWith(u',')) {
        expandTokens();
        m_askedFor.clear();
        m_completer->popup()->hide();
        return;
    }
    const QString token = currentToken();
    // Remembered before the source is asked, because offerCompletions() compares every answer with
    // it.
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
    // The model takes the list even when the popup stays hidden for lack of focus, so
    // shownCompletions() gives the last accepted answer, not what is visible.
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
    // "ann, bo" with "bob" chosen keeps "ann," and becomes "ann, bob".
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
            // Empty pieces are kept as they are, so a comma just typed at the end survives the
            // rewrite.
            out.append(piece);
            continue;
        }
        const QStringList expanded = m_expander(token);
        if (expanded.size() == 1 && expanded.first() == token) {
            out.append(piece);
            continue;
        }
        changed = true;
        // With "team" standing for x and y, "ann, team," becomes "ann, x, y,": the first member
        // takes over the piece's leading space and the others get one. An empty expansion removes
        // the piece.
        const QString lead = piece.left(piece.indexOf(token));
        for (qsizetype i = 0; i < expanded.size(); ++i)
            out.append(i == 0 ? lead + expanded[i] : u' ' + expanded[i]);
    }
    // setText() moves the cursor to the end, so unchanged text is left alone.
    if (changed)
        setText(out.join(u','));
}

QStringList ComposeTokenField::tokens() const
{
    QStringList out;
    for (const QString &piece : text().split(u',')) {
        const QString token = piece.trimmed();
        if (!token.isEmpty())
            out.append(token);
    }
    return out;
}

QString ComposeTokenField::tokenMimeType()
{
    return QStringLiteral("application/x-tarnwick-recipients");
}

QStringList ComposeTokenField::tokensForDragAt(int position) const
{
    const QString all = text();
    if (position < 0 || position > all.size())
        return {};
    qsizetype from = position;
    qsizetype to = position;
    // Both ends widen to whole recipients: in "ann, bob, cy" a selection of characters 1 to 5,
    // pressed at 2, carries ann and bob.
    if (hasSelectedText() && position >= selectionStart() && position < selectionEnd()) {
        from = selectionStart();
        to = selectionEnd();
    }
    const qsizetype start = spanAround(all, from).first;
    const qsizetype end = spanAround(all, to).second;
    QStringList out;
    for (const QString &piece : all.mid(start, end - start).split(u',')) {
        const QString token = piece.trimmed();
        if (!token.isEmpty() && !out.contains(token))
            out.append(token);
    }
    return out;
}

QMimeData *ComposeTokenField::prepareTokenDrag(const QStringList &tokens)
{
    Q_EMIT tokenDragStarted();
    auto *data = new TokenMimeData;
    data->source = this;
    data->tokens = tokens;
    // Other programs can take the plain text; the address fields themselves read the token list in
    // the object.
    data->setData(tokenMimeType(), tokens.join(u'\n').toUtf8());
    data->setText(tokens.join(QStringLiteral(", ")));
    return data;
}

int ComposeTokenField::tokenIndexAt(int position) const
{
    int index = 0;
    qsizetype start = 0;
    for (const QString &piece : text().split(u',')) {
        // Empty pieces do not count as recipients, but their length still moves the start on. In
        // "ann, bob" position 1 gives 0, position 2 gives 1 and position 7 gives 2.
        if (!piece.trimmed().isEmpty()) {
            // In the first half of a recipient the drop goes before it.
            if (position <= start + piece.size() / 2)
                return index;
            ++index;
        }
        start += piece.size() + 1;
    }
    return index;
}

void ComposeTokenField::takeDroppedTokens(const QStringList &dropped, ComposeTokenField *source,
                                          bool move, int position)
{
    QStringList mine = tokens();
    int index = tokenIndexAt(position);
    if (move) {
        // Every occurrence leaves the source; a move within this field keeps its place
        // counted among what stays.
        if (source == this) {
            // The index was counted with the dragged recipients still in place. Moving a before d
            // in a, b, c, d starts with 3; only b and c stay ahead of it, so the index becomes 2
            // and the result is b, c, a, d.
            int before = 0;
            for (int i = 0; i < mine.size() && i < index; ++i)
                if (!containsToken(dropped, mine[i]))
                    ++before;
            index = before;
        }
        QStringList kept;
        for (const QString &token : source->tokens())
            if (!containsToken(dropped, token))
                kept.append(token);
        if (source != this)
            source->setText(kept.join(QStringLiteral(", ")));
        else
            mine = kept;
    }
    // A recipient already here, in whatever letter case, is not added again, yet a move has still
    // taken it out of the source. Copying within one field therefore adds nothing.
    QStringList added;
    for (const QString &token : dropped)
        if (!containsToken(mine, token) && !containsToken(added, token))
            added.append(token);
    index = std::clamp(index, 0, int(mine.size()));
    for (qsizetype i = 0; i < added.size(); ++i)
        mine.insert(index + i, added[i]);
    setText(mine.join(QStringLiteral(", ")));
    setCursorPosition(int(text().size()));
}

void ComposeTokenField::mousePressEvent(QMouseEvent *event)
{
    m_pressTokens.clear();
    m_pressInSelection = false;
    if (event->button() == Qt::LeftButton) {
        const int position = cursorPositionAt(event->position().toPoint());
        const bool inSelection =
            hasSelectedText() && position >= selectionStart() && position < selectionEnd();
        // The recipient being typed is text to select, not a recipient to drag.
        const QString all = text();
        const auto [start, end] = spanAround(all, position);
        // The end counts as inside, since the cursor stands there while a recipient is being
        // typed.
        const bool editing = hasFocus() && cursorPosition() >= start && cursorPosition() <= end;
        if (inSelection || !editing) {
            // Outside a selection the press also goes on to QLineEdit below, so a click without a
            // drag still places the cursor.
            m_pressTokens = tokensForDragAt(position);
            m_pressPos = event->position().toPoint();
            if (inSelection && !m_pressTokens.isEmpty()) {
                // Keep the selection the drag will carry.
                m_pressInSelection = true;
                // The base class would clear the selection, so it does not see this press, and the
                // focus has to be taken here.
                setFocus(Qt::MouseFocusReason);
                event->accept();
                return;
            }
        }
    }
    QLineEdit::mousePressEvent(event);
}

void ComposeTokenField::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressTokens.isEmpty() && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >=
            QApplication::startDragDistance()) {
        // The list is emptied before exec(), which runs its own event loop, so further moves
        // cannot start a second drag.
        const QStringList dragged = std::exchange(m_pressTokens, {});
        m_pressInSelection = false;
        auto *drag = new QDrag(this);
        drag->setMimeData(prepareTokenDrag(dragged));
        // The field the recipients are dropped on moves or copies them; elsewhere they are
        // only copied.
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void ComposeTokenField::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressTokens.clear();
    // Still set only when the press was kept from QLineEdit and no drag followed; the click is
    // completed here in its place.
    if (std::exchange(m_pressInSelection, false)) {
        // A click in the selection that dragged nothing puts the cursor there.
        deselect();
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void ComposeTokenField::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click picks a whole recipient, ready to drag.
    const QString all = text();
    // The span is narrowed to leave out surrounding spaces. A blank piece has nothing left to
    // select and goes to QLineEdit.
    auto [start, end] = spanAround(all, cursorPositionAt(event->position().toPoint()));
    while (start < end && all.at(start).isSpace())
        ++start;
    while (end > start && all.at(end - 1).isSpace())
        --end;
    if (end > start) {
        setSelection(int(start), int(end - start));
        event->accept();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void ComposeTokenField::dragEnterEvent(QDragEnterEvent *event)
{
    if (!tokenData(event->mimeData()) || isReadOnly()) {
        QLineEdit::dragEnterEvent(event);
        return;
    }
    // The action is worked out anew on each drag event, because the modifier keys can change on
    // the way.
    event->setDropAction(actionFor(event->modifiers()));
    event->accept();
}

void ComposeTokenField::dragMoveEvent(QDragMoveEvent *event)
{
    if (!tokenData(event->mimeData()) || isReadOnly()) {
        QLineEdit::dragMoveEvent(event);
        return;
    }
    event->setDropAction(actionFor(event->modifiers()));
    event->accept();
}

void ComposeTokenField::dropEvent(QDropEvent *event)
{
    const TokenMimeData *data = tokenData(event->mimeData());
    if (!data || isReadOnly()) {
        QLineEdit::dropEvent(event);
        return;
    }
    // The keys held at the drop decide. The source's recipients are removed inside
    // takeDroppedTokens(), not after exec(), so a drag that ends elsewhere changes no field.
    const Qt::DropAction action = actionFor(event->modifiers());
    takeDroppedTokens(data->tokens, data->source, action == Qt::MoveAction,
                      cursorPositionAt(event->position().toPoint()));
    event->setDropAction(action);
    event->accept();
    setFocus(Qt::OtherFocusReason);
}

} // namespace tarnwick
