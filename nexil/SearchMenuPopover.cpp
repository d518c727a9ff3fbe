/*
 * Keeps the suggestion rows for a search text and runs the overlay that shows them. A changed text
 * goes through setSearchString(), which rebuilds the rows from the results at hand and then starts
 * two searches; each answer still current rebuilds them again through generateListFromData(). The
 * overlay's state is m_window together with m_dismissing, because a list that is fading out still
 * has its window. Choosing a row starts the fade, and a timer then passes the query to the
 * delegate.
 */
#include "nexil/SearchMenuPopover.h"

#include "nexil/SearchMenuPopoverDelegate.h"
#include "nexil/SearchTableCellView.h"
#include "nexil/SearchTableView.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/TextUtilities.h"
#include "store/Contact.h"
#include "store/Message.h"
#include "sync/TarnwickService.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kWidth = 320;
constexpr int kRowSpacing = 2;
constexpr int kFadeMs = 150;
// Longer than the fade, so the overlay has normally gone before the query starts.
constexpr int kQueryDelayMs = 250;

// The overlay's face: white, nearly opaque, with a thin dark rounded border.
class SuggestionFrame final : public QFrame {
public:
    explicit SuggestionFrame(QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(QStringLiteral("SearchSuggestions"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The inset is half the 0.25 pen width, which keeps the whole border stroke inside the
        // widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.125, 0.125, -0.125, -0.125), 6, 6);
        painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.95));
        QPen pen(QColor::fromRgbF(0, 0, 0, 0.5));
        pen.setWidthF(0.25);
        painter.setPen(pen);
        painter.drawPath(path);
    }
};

// The heights in these row makers are bare; heightOfRow() adds the spacing.
SearchRow spacer(int height)
{
    return {SearchRow::Kind::Spacer, height, {}, {}};
}

SearchRow separator()
{
    return {SearchRow::Kind::Separator, 1, {}, {}};
}

SearchRow header(const QString &text)
{
    return {SearchRow::Kind::Header, 17, text, {}};
}

SearchRow suggestion(const QString &text, SearchValue::Kind kind)
{
    // Only the kind is set here. generateListFromData() adds the ids or the address to the rows
    // that need them.
    SearchValue value;
    value.kind = kind;
    return {SearchRow::Kind::Suggestion, 17, text, value};
}

// The second loop stops at `begin`, so a text of blanks alone gives an empty string.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

SearchMenuPopover::SearchMenuPopover(QObject *parent)
    : QAbstractListModel(parent)
{
}

SearchMenuPopover::~SearchMenuPopover()
{
    removeMouseMonitor();
    // The overlay is a child of the field's window and may have been deleted with it; the QPointer
    // is null then.
    delete m_window;
}

bool SearchMenuPopover::isShown() const
{
    return m_window && !m_dismissing;
}

// ---- Showing

void SearchMenuPopover::showByView(QLineEdit *field, const QString &text)
{
    // A list that is fading out counts as not there, so makeWindow() can take it back. Without a
    // field only the text is set.
    if (field && (!m_window || m_dismissing))
        makeWindow(field);
    setSearchString(text);
}

void SearchMenuPopover::makeWindow(QLineEdit *field)
{
    if (m_window && m_dismissing) {
        // Fading out: take it back instead of making a second one.
        m_dismissing = false;
        // Zero is what bringUpView() looks for before it starts a fade-in.
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_window->graphicsEffect()))
            effect->setOpacity(0);
        return;
    }
    m_field = field;
    QWidget *host = field->window();
    auto *frame = new SuggestionFrame(host);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
    m_table = new SearchTableView(frame);
    m_table->setAttribute(Qt::WA_TranslucentBackground);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    m_table->setModel(this);
    // A view does not own its item delegate; the table as parent deletes it.
    m_table->setItemDelegate(new SearchTableCellView(m_table));
    m_table->setRowSelectable([this](int row) { return shouldSelectRow(row); });
    m_table->setMakeFirstOnUnusedEvents(field);
    connect(m_table, &SearchTableView::selectionDidChange, this,
            &SearchMenuPopover::tableViewSelectionDidChange);
    // The selected row is what gets activated, not a row taken from the signal.
    connect(m_table, &SearchTableView::rowClicked, this, [this] { activateSelection(); });
    layout->addWidget(m_table);

    auto *effect = new QGraphicsOpacityEffect(frame);
    effect->setOpacity(0);
    frame->setGraphicsEffect(effect);
    // Under the field, its right half over the field's right end, inside the window.
    const QPoint fieldBottomRight = field->mapTo(host, QPoint(field->width(), field->height()));
    // With the field's right end at 500 this gives 180, so the 320 wide overlay ends where the
    // field does. A right end below 320 would give a negative position and is held at 0.
    const int x = std::max(0, fieldBottomRight.x() - 160 - kWidth / 2);
    frame->move(x, fieldBottomRight.y() + 5);
    frame->resize(kWidth, 10);
    frame->show();
    frame->raise();
    m_window = frame;
    m_dismissing = false;
}

void SearchMenuPopover::setSearchString(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_searchString) {
        bringUpView();
        return;
    }
    m_searchString = trimmed;
    // Comes before the searches so that the rows quoting the text follow the typing without
    // waiting for an answer.
    generateListFromData();
    if (trimmed.isEmpty())
        dismiss();
    else
        reloadSearchResults();
}

// Lowering the case first lets "From:" match as well: "From: Ann" becomes "from: ann" and then
// "ann".
QString SearchMenuPopover::searchStringWithoutFilters(const QString &text)
{
    QString plain = text.toLower();
    for (const char *qualifier : {"from:", "subject:", "with:", "to:", "all:"})
        plain.remove(QLatin1String(qualifier));
    return plain.trimmed();
}

void SearchMenuPopover::reloadSearchResults()
{
    TarnwickService *engine = m_delegate ? m_delegate->emailService() : nullptr;
    if (!engine)
        return;
    const quint64 generation = ++m_generation;
    // From here on `wanted` gives false for the searches started earlier.
    m_searchedGeneration->store(generation);
    // Holds the counter itself and not the popover, so a search that outlives the popover can
    // still read it.
    const auto wanted = [searched = m_searchedGeneration, generation] {
        return searched->load() == generation;
    };
    const QString text = searchStringWithoutFilters(m_searchString);
    const QPointer<SearchMenuPopover> self(this);
    // With the popover gone, `apply` runs directly and its own check of `self` drops the answer.
    const auto gate = [self](Answer answer, const QString &text, std::function<void()> apply) {
        if (self && self->m_gate)
            self->m_gate(answer, text, std::move(apply));
        else
            apply();
    };
    engine->searchSubjects(
        text, 5,
        [self, generation, text, gate](auto messages) {
            // An answer without a value counts as no messages, and so clears the earlier ones once
            // applied.
            QList<platform::ObjectID> ids;
            // The records are the main context's own; only their ids are kept.
            for (const Message *message : messages.value_or(QList<Message *>()))
                ids.append(message->objectID());
            gate(Answer::Subjects, text, [self, generation, ids] {
                // Checked inside `apply` and not before the gate, because the gate may hold the
                // answer while a new text comes in.
                if (!self || generation != self->m_generation)
                    return;
                self->m_resultsSubjectSearch = ids;
                self->generateListFromData();
            });
        },
        wanted);
    engine->searchContacts(
        text, 5, true,
        [self, generation, text, gate](TarnwickService::ContactSuggestions found) {
            QList<std::pair<QString, QString>> contacts;
            // The key is the address and the value the name.
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                contacts.append({it.key(), it.value()});
            // The map has no order of its own: the list shows the same answer the same way.
            std::sort(contacts.begin(), contacts.end(), [](const auto &a, const auto &b) {
                return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
            });
            gate(Answer::Contacts, text, [self, generation, contacts] {
                if (!self || generation != self->m_generation)
                    return;
                self->m_resultsContactSearch = contacts;
                self->generateListFromData();
            });
        },
        wanted);
}

// Builds the whole list anew from the text and the results held, replaces the model's rows, then
// sizes the table and the overlay. It also works without an overlay: the rows are then only
// stored. Rows 1 and 2 hold the kinds of search, an order that data() and the default selection
// rely on.
void SearchMenuPopover::generateListFromData()
{
    const QString s = m_searchString;
    QList<SearchRow> rows;
    rows.append(spacer(5));
    const struct {
        const char *prefix;
        const char *qualified;
    } qualifiers[] = {
        {"subject:", "Search for subjects containing \"%1\""},
        {"from:", "Search for messages from \"%1\""},
        {"with:", "Search for threads with \"%1\""},
        {"to:", "Search for messages to \"%1\""},
    };
    const QString content = tr("Search all content for \"%1\"");
    bool kindFound = false;
    for (const auto &q : qualifiers) {
        if (s.startsWith(QLatin1String(q.prefix))) {
            // For "from: ann" the first row asks for messages from "ann", while the content row
            // keeps the whole text "from: ann".
            const QString r = trimmedOfSpacesAndTabs(QString(s).remove(QLatin1String(q.prefix)));
            rows.append(suggestion(tr(q.qualified).arg(r), SearchValue::Kind::Qualifier));
            rows.append(suggestion(content.arg(s), SearchValue::Kind::Content));
            kindFound = true;
            break;
        }
    }
    // "all: ann" already names the content search, so it gets a single row, for "ann".
    if (!kindFound && s.startsWith(QLatin1String("all:"))) {
        const QString r = trimmedOfSpacesAndTabs(QString(s).remove(QLatin1String("all:")));
        rows.append(suggestion(content.arg(r), SearchValue::Kind::Content));
    } else if (!kindFound) {
        rows.append(suggestion(tr("Search headers for \"%1\"").arg(s), SearchValue::Kind::Headers));
        rows.append(suggestion(content.arg(s), SearchValue::Kind::Content));
    }
    rows.append(spacer(3));
    rows.append(separator());
    rows.append(spacer(3));
    rows.append(header(tr("Subjects")));
    // Present even when no message was found, so the Subjects header has a row under it. The
    // contacts section is left out when empty.
    rows.append(suggestion(tr("Subject contains \"%1\"").arg(searchStringWithoutFilters(s)),
                           SearchValue::Kind::Subject));

    TarnwickService *engine = m_delegate ? m_delegate->emailService() : nullptr;
    const auto main = engine ? engine->managedObjectContext() : nullptr;
    for (const platform::ObjectID id : std::as_const(m_resultsSubjectSearch)) {
        // Looked up by id at each rebuild, since no record is kept between them. An id that no
        // longer leads to a message gets no row.
        const auto *message = main ? dynamic_cast<Message *>(main->existingObject(id)) : nullptr;
        if (!message || message->subject().isEmpty())
            continue;
        SearchRow row = suggestion(message->subject(), SearchValue::Kind::Message);
        row.value.message = id;
        row.value.messageId = message->messageId();
        rows.append(row);
    }
    if (!m_resultsContactSearch.isEmpty()) {
        rows.append(spacer(3));
        rows.append(separator());
        rows.append(spacer(3));
        rows.append(header(tr("Contacts")));
        for (const auto &[address, name] : std::as_const(m_resultsContactSearch)) {
            SearchRow row =
                suggestion(Contact::nameAndEmail(name, address), SearchValue::Kind::Address);
            // The row's text is made from name and address together; activate() needs the address
            // alone.
            row.value.address = address;
            rows.append(row);
        }
    }
    rows.append(spacer(5));

    // Read before the reset, which clears the view's selection.
    const int selected = m_table ? m_table->selectedRow() : -1;
    beginResetModel();
    m_data = rows;
    endResetModel();
    int h = 0;
    for (int row = 0; row < m_data.size(); ++row)
        h += m_data[row].height;
    // The list has at least its first and last spacer, so last() is valid here.
    h -= m_data.last().height;
    if (m_table) {
        for (int row = 0; row < m_data.size(); ++row)
            m_table->setRowHeight(row, heightOfRow(row));
        if (selected >= 0 && selected < m_data.size()) {
            // The same row number stays selected; the table says so again.
            m_table->selectRowAlone(-1);
            m_table->selectRowAlone(selected);
        } else {
            // Row 0 is the top spacer, which makes row 1 the first suggestion.
            m_table->selectRowAlone(1);
        }
    }
    // A plain text without results has nine rows of 85 in all. Less the last spacer that is 80,
    // and with 18 for spacing and 9 more the overlay is 107 high. Its layout margins take 4, which
    // leaves the table the 103 its rows need.
    if (m_window)
        m_window->resize(kWidth, h + kRowSpacing * int(m_data.size()) + 9);
    bringUpView();
}

void SearchMenuPopover::bringUpView()
{
    // An answer that arrives during the fade-out must not bring the list back; only makeWindow()
    // ends that state.
    if (!m_window || m_dismissing)
        return;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_window->graphicsEffect());
    // A list already visible is not faded in again when an answer rebuilds its rows.
    if (effect && effect->opacity() == 0) {
        auto *fade = new QPropertyAnimation(effect, "opacity", m_window);
        fade->setDuration(kFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The filter sits on the application because clicks outside the overlay go to other widgets.
    // The flag pairs one installation with one removal.
    if (!m_mouseMonitor) {
        m_mouseMonitor = true;
        qApp->installEventFilter(this);
    }
}

void SearchMenuPopover::dismiss()
{
    removeMouseMonitor();
    if (!m_window || m_dismissing)
        return;
    // Set before the fade starts, so isShown() is false at once although the window lives on until
    // the end.
    m_dismissing = true;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_window->graphicsEffect());
    auto *fade = new QPropertyAnimation(effect, "opacity", m_window);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    const QPointer<QFrame> window = m_window;
    connect(fade, &QPropertyAnimation::finished, this, [this, window] {
        // makeWindow() may have taken the window back, or the window may have gone, since the fade
        // began; it must not be deleted then.
        if (!window || window != m_window || !m_dismissing)
            return;
        m_dismissing = false;
        // The animation sending this signal is a child of the window, so deleting the window
        // directly would destroy it in the middle of its own signal. Both pointers are cleared now
        // because the objects last until the event loop runs.
        m_window->deleteLater();
        m_window = nullptr;
        m_table = nullptr;
        // Only a list that is really gone drops the cache; one taken back during the fade keeps
        // it.
        if (TarnwickService *engine = m_delegate ? m_delegate->emailService() : nullptr)
            engine->clearAddressBookCache();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SearchMenuPopover::removeMouseMonitor()
{
    if (m_mouseMonitor) {
        m_mouseMonitor = false;
        qApp->removeEventFilter(this);
    }
}

bool SearchMenuPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && m_window && watched->isWidgetType()) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Compared in global coordinates, since the pressed widget can be any in the
            // application.
            const QRect shown(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
            if (!shown.contains(mouse->globalPosition().toPoint()))
                dismiss();
        }
    }
    // The event is never held back: a click that closes the list still reaches what was clicked.
    return false;
}

// ---- Table

int SearchMenuPopover::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_data.size());
}

QVariant SearchMenuPopover::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_data.size())
        return {};
    const SearchRow &row = m_data[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.kind == SearchRow::Kind::Header || row.kind == SearchRow::Kind::Suggestion
                   ? row.text
                   : QString();
    case SearchTableCellView::KindRole:
        return int(row.kind);
    case SearchTableCellView::HeightRole:
        return heightOfRow(index.row());
    case SearchTableCellView::IdentifierRole:
        // Rows up to 2 are the kinds of search. After "all:" row 2 is a spacer, which this branch
        // does not reach.
        if (row.kind == SearchRow::Kind::Suggestion)
            return index.row() <= 2 ? QStringLiteral("DataCell") : QStringLiteral("DataCellLeft");
        return row.kind == SearchRow::Kind::Header ? QStringLiteral("HeaderCell")
                                                   : QStringLiteral("SpacerCell");
    default:
        return {};
    }
}

bool SearchMenuPopover::shouldSelectRow(int row) const
{
    // The range check also refuses the -1 that stands for no selection.
    return row >= 0 && row < m_data.size() && m_data[row].kind == SearchRow::Kind::Suggestion;
}

int SearchMenuPopover::heightOfRow(int row) const
{
    // A suggestion of 17 takes 19, a separator of 1 takes 3.
    return row >= 0 && row < m_data.size() ? m_data[row].height + kRowSpacing : 0;
}

void SearchMenuPopover::tableViewSelectionDidChange(int)
{
    // Repaints everything visible, so both the row that lost the selection and the one that gained
    // it are drawn anew.
    if (m_table)
        m_table->viewport()->update();
}

// ---- Choosing

void SearchMenuPopover::activateSelection()
{
    const int row = m_table ? m_table->selectedRow() : -1;
    if (shouldSelectRow(row))
        activate(m_data[row].value);
}

// Closes the list, then makes the query from a tag for the row's kind and a text. The tag goes
// into the query only; m_searchString keeps the bare text.
void SearchMenuPopover::activate(const SearchValue &value)
{
    dismiss();
    QString tag;
    QString s = m_searchString;
    switch (value.kind) {
    case SearchValue::Kind::Message:
        // A message row does two things: its thread is selected now, and a subject search for the
        // typed text, not for the message's subject, follows.
        if (m_delegate)
            m_delegate->selectThreadWithMessageId(value.messageId);
        tag = QStringLiteral("Subject: ");
        s = capitalizedString(searchStringWithoutFilters(s));
        break;
    case SearchValue::Kind::Address:
        tag = QStringLiteral("With: ");
        s = value.address;
        break;
    case SearchValue::Kind::Content:
        tag = QStringLiteral("All: ");
        s = capitalizedString(searchStringWithoutFilters(s));
        break;
    case SearchValue::Kind::Subject:
        tag = QStringLiteral("Subject: ");
        s = capitalizedString(searchStringWithoutFilters(s));
        break;
    // These send the text as it stands: "from: ann" already carries its qualifier and needs no
    // tag.
    case SearchValue::Kind::Headers:
    case SearchValue::Kind::Qualifier:
    case SearchValue::Kind::Other:
        break;
    }
    m_searchString = s;
    const QString query = tag + s;
    const QPointer<SearchMenuPopover> self(this);
    // The query is fixed now, so typing during the delay does not change it. The delegate is read
    // only when the timer fires.
    QTimer::singleShot(kQueryDelayMs, this, [self, query] {
        if (self && self->m_delegate)
            self->m_delegate->setNewSearchAllFoldersQuery(query);
    });
}

} // namespace tarnwick
