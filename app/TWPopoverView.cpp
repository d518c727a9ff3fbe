/*
 * Shows a popup of one of several types: pickers for a list, folder or date, a confirmation, two
 * kinds of tip and a column of action buttons. showRelativeToRect has setup build fresh content
 * for m_type, then places the popup beside its anchor. Typing, menu picks and date changes all
 * lead to setButtonText, which keeps the save button in step with the current choice. The button,
 * Return and Enter end in performSave, which closes the popover before calling back with a date or
 * confirmation, and passes names to commitList or commitFolder.
 */
#include "app/TWPopoverView.h"

#include "platform/Calendar.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/TextUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "sync/TarnwickService.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Counts the visible popovers of the whole program, tips left out, for isAnyShown. Each popover's
// m_counted tells whether it is included, so it adds and takes away one at most once per showing.
// The plain int has no lock and belongs to the main thread.
int g_shown = 0;

// Button titles are plain: a list name with "&" would otherwise lose it to a mnemonic.
QString buttonTitle(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Names and tips are shown as they are, even when they look like markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    return label;
}

QFont fontOfSize(qreal points, QFont::Weight weight = QFont::Normal)
{
    // Starts from the application's font, so the family follows the desktop while size and weight
    // are fixed here.
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace

TWPopoverView::TWPopoverView(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("TWPopoverView"));
    setFrameShape(QFrame::StyledPanel);
    // Closing only hides the popover; its owner keeps the object and can show it again, when setup
    // builds the content anew.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TWPopoverView::~TWPopoverView()
{
    // By the time the base destructor hides the widget, this class's hideEvent no longer runs, so
    // a popover destroyed while shown gives its count back here.
    if (m_counted)
        --g_shown;
}

bool TWPopoverView::isAnyShown()
{
    return g_shown > 0;
}

void TWPopoverView::setAccount(Account *account)
{
    // Keeps the id rather than the pointer, so the account may go away meanwhile; a null account
    // clears the id.
    m_account = account ? account->objectID() : platform::ObjectID();
}

Account *TWPopoverView::accountInMain() const
{
    if (!m_engine || m_account.isNull() || !m_engine->managedObjectContext())
        return nullptr;
    // Looked up anew on each call. The result is null without an engine, an account id or a main
    // context, and also when the id names a record of another type, so callers must check it.
    return dynamic_cast<Account *>(m_engine->managedObjectContext()->existingObject(m_account));
}

// ---- Showing

void TWPopoverView::showRelativeToRect(const QRect &rect, QWidget *view, int edge)
{
    m_anchorRect = rect;
    m_anchorView = view;
    m_preferredEdge = edge;
    // The content has to be built first: it fixes the popover's size, which the placement below
    // reads.
    setup();
    const QSize size = this->size();
    QPoint at;
    if (view) {
        const QRect global(view->mapToGlobal(rect.topLeft()), rect.size());
        // The left and right edges centre the popover vertically on the anchor, the other two
        // horizontally. An anchor 20 high with its top at 100 has its centre at 109, so a popover
        // 84 high beside it starts at 109 - 42 = 67.
        switch (edge) {
        case LeftEdge:
            at = QPoint(global.left() - size.width(), global.center().y() - size.height() / 2);
            break;
        case MinYEdge:
            at = QPoint(global.center().x() - size.width() / 2, global.bottom() + 1);
            break;
        case MaxYEdge:
            at = QPoint(global.center().x() - size.width() / 2, global.top() - size.height());
            break;
        default:
            at = QPoint(global.right() + 1, global.center().y() - size.height() / 2);
            break;
        }
        if (const QScreen *screen = view->screen()) {
            const QRect room = screen->availableGeometry();
            // Keeps the popover on the anchor's screen. The inner max stops the upper bound from
            // falling below the lower one, which std::clamp doesn't allow; a popover wider than
            // the screen then starts at its left edge.
            at.setX(std::clamp(at.x(), room.left(),
                               std::max(room.left(), room.right() - size.width())));
            at.setY(std::clamp(at.y(), room.top(),
                               std::max(room.top(), room.bottom() - size.height())));
        }
    }
    move(at);
    show();
    // Done after show(), because isVisible() is false for the save button before that. A text
    // field comes first, then the compact date field, then the button; the full calendar already
    // got the focus in toggleFullCalendar.
    if (m_textInputField)
        m_textInputField->setFocus(Qt::PopupFocusReason);
    else if (m_datePicker && !m_showCalendar)
        m_datePicker->setFocus(Qt::PopupFocusReason);
    else if (m_saveButton && m_saveButton->isVisible())
        m_saveButton->setFocus(Qt::PopupFocusReason);
}

void TWPopoverView::setup()
{
    // The controls are children of m_view and die with it, so the pointers to them are cleared
    // right after; a stale one would pass the null checks in the methods below.
    delete m_view;
    m_saveButton = m_cancelButton = nullptr;
    m_infoLabel = m_tooltipTitleField = m_tooltipTextField = nullptr;
    m_textInputField = nullptr;
    m_popUpButton = m_calendarToggle = nullptr;
    m_datePicker = nullptr;
    m_calendar = nullptr;
    m_hotKeyButtons.clear();
    // A state left from the last showing, such as a commit under way, must not carry over and keep
    // the new button disabled.
    m_userDeleted = m_typed = m_isAutoCompleting = m_committing = false;

    m_view = new QWidget(this);
    m_view->setObjectName(QStringLiteral("PopoverContent"));
    const int frame = frameWidth();
    m_view->move(frame, frame);

    // Made before the type's own controls because several builders place it; types that don't save
    // hide it further down.
    m_saveButton = new QPushButton(m_view);
    m_saveButton->setObjectName(QStringLiteral("SaveButton"));
    m_saveButton->setAutoDefault(false);
    connect(m_saveButton, &QPushButton::clicked, this, &TWPopoverView::performSave);
    watchKeys(m_saveButton);

    switch (m_type) {
    case ListPicker:
    case FolderPicker:
        buildPicker();
        break;
    case DatePicker:
        buildDatePicker();
        break;
    case Confirmation:
        buildConfirmation();
        break;
    case HelpTip:
        buildHelpTip();
        break;
    case ShortTip:
        buildShortTip();
        break;
    case MoreActions:
        buildMoreActions();
        break;
    default:
        break;
    }
    // Relies on the order of the types: those up to Confirmation save something, those from
    // HelpTip on don't. performSave's key handling compares against Confirmation in the same way,
    // so a new type has to go on the right side.
    if (m_type >= HelpTip)
        m_saveButton->hide();
    // Comes after the builders, since the title depends on the text field and the picked date they
    // set up.
    setButtonText();
    // Nothing is flipped here: the toggle was checked from m_showCalendar, and the call lays out
    // the face the user had last.
    if (m_type == DatePicker)
        toggleFullCalendar();
    // A child added to a parent that is already visible stays hidden until shown, which matters
    // when the popover is set up again while open.
    m_view->show();
}

void TWPopoverView::setContentSize(int width, int height)
{
    // Must run before place(), which measures from this height. A content of 200 by 82 with a
    // frame of 1 makes a popover of 202 by 84.
    m_view->setFixedSize(width, height);
    const int frame = frameWidth();
    setFixedSize(width + 2 * frame, height + 2 * frame);
}

void TWPopoverView::place(QWidget *control, int x, int y, int width, int height)
{
    // Here y counts upwards from the content's bottom edge, while Qt counts down from the top. A
    // field at y 48 and 22 high in a content 82 high lands at 82 - 48 - 22 = 12 from the top.
    // After a change of height the controls must be placed again.
    control->setGeometry(x, m_view->height() - y - height, width, height);
}

void TWPopoverView::watchKeys(QWidget *control)
{
    // Lets eventFilter see the control's keys before the control does, so Return and Space can
    // mean the popover's actions.
    control->installEventFilter(this);
}

// ---- The types

void TWPopoverView::buildPicker()
{
    setContentSize(200, 82);
    m_textInputField = new QLineEdit(m_view);
    m_textInputField->setObjectName(QStringLiteral("TextInputField"));
    m_textInputField->setFont(QApplication::font());
    place(m_textInputField, 10, 48, 150, 22);
    watchKeys(m_textInputField);
    // textEdited reports the user's edits but not setText(), so filling in a proposal or a menu
    // pick doesn't come back into fieldEdited.
    connect(m_textInputField, &QLineEdit::textEdited, this, &TWPopoverView::fieldEdited);

    m_popUpButton = new QToolButton(m_view);
    m_popUpButton->setObjectName(QStringLiteral("PopUpButton"));
    m_popUpButton->setPopupMode(QToolButton::InstantPopup);
    m_popUpButton->setArrowType(Qt::DownArrow);
    m_popUpButton->setAutoRaise(true);
    m_popUpButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    place(m_popUpButton, 170, 48, 10, 22);
    auto *menu = new QMenu(m_popUpButton);
    // The menu holds the names as they were when the popover was set up, whereas setButtonText
    // reads them afresh.
    const QStringList names = m_type == ListPicker ? listNames() : folderPaths();
    for (const QString &name : names) {
        QAction *action = menu->addAction(buttonTitle(name));
        // Captures the plain name; the action's own text has its ampersands doubled and would not
        // match a list or folder.
        connect(action, &QAction::triggered, this, [this, name] { itemSelected(name); });
    }
    m_popUpButton->setMenu(menu);
    place(m_saveButton, 4, 4, 192, 40);
}

void TWPopoverView::buildDatePicker()
{
    // Kept in the member because its time of day is used again for each day picked later.
    if (!m_defaultDate.isValid())
        m_defaultDate = platform::Calendar::now();
    const QDate today = platform::Calendar::today();
    // A default in the past moves up to today but keeps its time of day.
    const QDate day = std::max(platform::Calendar::dayOf(m_defaultDate), today);
    m_picked = snappedDate(QDateTime(day, m_defaultDate.time(), m_defaultDate.timeZone()));
    setContentSize(200, 82);

    m_datePicker = new QDateEdit(m_view);
    m_datePicker->setObjectName(QStringLiteral("DatePicker"));
    m_datePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_datePicker->setMinimumDate(today);
    m_datePicker->setDate(day);
    watchKeys(m_datePicker);
    // Connected after the first date is set, so filling in the field doesn't count as a proposal;
    // the calendar below is handled likewise.
    connect(m_datePicker, &QDateEdit::dateChanged, this, &TWPopoverView::dateProposed);

    m_calendar = new QCalendarWidget(m_view);
    m_calendar->setObjectName(QStringLiteral("Calendar"));
    m_calendar->setMinimumDate(today);
    m_calendar->setSelectedDate(day);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    m_calendar->setFont(fontOfSize(8));
    // Typed dates go to the compact field. The calendar's own typing box keeps a date checker
    // that the toolkit frees only when the box closes by itself, never with the calendar: a
    // popover closed while it was open leaked it.
    m_calendar->setDateEditEnabled(false);
    watchKeys(m_calendar);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this,
            [this] { dateProposed(m_calendar->selectedDate()); });

    m_calendarToggle = new QToolButton(m_view);
    m_calendarToggle->setObjectName(QStringLiteral("CalendarToggle"));
    m_calendarToggle->setCheckable(true);
    m_calendarToggle->setChecked(m_showCalendar);
    m_calendarToggle->setArrowType(Qt::DownArrow);
    connect(m_calendarToggle, &QToolButton::clicked, this, &TWPopoverView::toggleFullCalendar);
}

void TWPopoverView::buildConfirmation()
{
    setContentSize(250, 60);
    if (m_detail.isEmpty())
        m_detail = tr("Disable confirmation messages in Preferences");
    m_cancelButton = new QPushButton(tr("Cancel"), m_view);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    m_cancelButton->setAutoDefault(false);
    place(m_cancelButton, 4, 16, 74, 40);
    watchKeys(m_cancelButton);
    // Cancelling just closes: the confirmation callback isn't called at all, not even with false.
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);
    place(m_saveButton, 82, 16, 164, 40);

    m_infoLabel = plainLabel(m_view);
    m_infoLabel->setObjectName(QStringLiteral("DetailLabel"));
    m_infoLabel->setAlignment(Qt::AlignCenter);
    // The line's width is fixed; the desktop's font is often wider than the one it was sized
    // for, so the font steps down until the whole line shows.
    constexpr int detailWidth = 230;
    QFont detailFont = fontOfSize(10);
    // Goes down from 10 points in half-point steps and stops at 6.5, after seven steps at most; a
    // line still too wide then is cut by the label.
    while (QFontMetrics(detailFont).horizontalAdvance(m_detail) > detailWidth &&
           detailFont.pointSizeF() > 6.5)
        detailFont.setPointSizeF(detailFont.pointSizeF() - 0.5);
    m_infoLabel->setFont(detailFont);
    QPalette palette = m_infoLabel->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.5, 0.5, 0.5, 1.0));
    m_infoLabel->setPalette(palette);
    m_infoLabel->setText(m_detail);
    place(m_infoLabel, 10, 4, detailWidth, 18);
}

void TWPopoverView::buildHelpTip()
{
    // The text runs inside the content's margins, 230 wide, so that nothing is cut at the
    // right edge.
    constexpr int textWidth = 230;
    m_tooltipTextField = plainLabel(m_view);
    m_tooltipTextField->setObjectName(QStringLiteral("TooltipText"));
    m_tooltipTextField->setFont(fontOfSize(13));
    m_tooltipTextField->setWordWrap(true);
    m_tooltipTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tooltipTextField->setText(m_tooltipText);
    // The height depends on the font, wrapping and text set above, and the content's size depends
    // on it in turn, so this order has to stay.
    const int h = m_tooltipText.isEmpty() ? 0 : m_tooltipTextField->heightForWidth(textWidth);
    // With text 48 high the content is 104 high: 10 of margin, the text, a gap of 10, the title of
    // 26 and 10 left at the top.
    setContentSize(250, h + 56);
    place(m_tooltipTextField, 10, 10, textWidth, h);

    m_tooltipTitleField = plainLabel(m_view);
    m_tooltipTitleField->setObjectName(QStringLiteral("TooltipTitle"));
    m_tooltipTitleField->setFont(fontOfSize(16, QFont::Medium));
    m_tooltipTitleField->setText(m_tooltipTitle);
    place(m_tooltipTitleField, 10, h + 20, textWidth, 26);
}

void TWPopoverView::buildShortTip()
{
    const QFont font = fontOfSize(14);
    // Rounded up so that the last letter isn't cut: a title 83.2 wide counts as 84 and makes the
    // content 104 wide.
    const int w = int(std::ceil(widthWithFont(m_tooltipTitle, font)));
    setContentSize(w + 20, 42);
    m_tooltipTitleField = plainLabel(m_view);
    m_tooltipTitleField->setObjectName(QStringLiteral("TooltipTitle"));
    m_tooltipTitleField->setFont(font);
    m_tooltipTitleField->setText(m_tooltipTitle);
    place(m_tooltipTitleField, 10, 10, w + 10, 22);
}

void TWPopoverView::buildMoreActions()
{
    // Each button takes 36, its 26 plus a gap of 10. Three give a height of 118 with buttons at
    // 10, 46 and 82 from the bottom, so the first identifier is the lowest.
    setContentSize(175, 10 + 36 * int(m_identifiers.size()));
    for (int i = 0; i < m_identifiers.size(); ++i) {
        QWidget *button =
            m_makeButton ? m_makeButton(m_identifiers[i], m_actionBar, this, m_view) : nullptr;
        // An identifier without a button leaves its slot empty; the others keep their places.
        if (!button)
            continue;
        // The maker may have used another parent. Changing the parent hides a widget, hence the
        // show() below.
        button->setParent(m_view);
        place(button, 10, 10 + 36 * i, 155, 26);
        button->show();
        m_hotKeyButtons.append(button);
    }
}

// ---- Typing

bool TWPopoverView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Handled here and swallowed, so the focused field or button doesn't act on the same key
        // as well.
        if (m_type <= Confirmation) {
            performSave();
            return true;
        }
        break;
    case Qt::Key_Space:
        // Space would otherwise press the focused save button; here it closes without confirming.
        if (m_type == Confirmation) {
            close();
            return true;
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Only noted: the key goes on to the field, and the fieldEdited call it causes reads the
        // flag.
        if (watched == m_textInputField)
            m_userDeleted = true;
        break;
    default:
        break;
    }
    if (watched == m_textInputField) {
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        // Counts as typing only a printable character without Ctrl or Alt, so a pasted text or a
        // control key brings no proposal.
        m_typed = !command && !key->text().isEmpty() && key->text().at(0).isPrint();
    }
    return QFrame::eventFilter(watched, event);
}

void TWPopoverView::keyPressEvent(QKeyEvent *event)
{
    // Catches the same keys when they reach the popover itself, for instance when no watched
    // control has the focus.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_type <= Confirmation) {
        performSave();
        return;
    }
    if (event->key() == Qt::Key_Space && m_type == Confirmation) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TWPopoverView::fieldEdited(const QString &edited)
{
    if (!m_textInputField)
        return;
    QString text = edited;
    if (m_type == ListPicker) {
        // List names never hold path separators.
        const int cursor = m_textInputField->cursorPosition();
        for (QChar &c : text) {
            if (c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('\\'))
                c = QLatin1Char('-');
        }
        if (text != edited) {
            // setText() puts the cursor at the end. Each replacement is one character for one, as
            // "a/b" becomes "a-b", so the old position is still right.
            m_textInputField->setText(text);
            m_textInputField->setCursorPosition(cursor);
        }
    }
    if (!m_isAutoCompleting) {
        m_isAutoCompleting = true;
        // Both flags are used up by this change. A later edit that comes without a key press, such
        // as a paste from the field's menu, must not inherit them.
        const bool typed = std::exchange(m_typed, false);
        if (std::exchange(m_userDeleted, false)) {
            // The user took the proposal away: propose nothing for this change.
        } else if (typed && m_textInputField->cursorPosition() == text.size()) {
            // Proposals come only when the cursor is at the end, so typing in the middle of a name
            // never rewrites what follows.
            const QStringList matches =
                m_type == ListPicker ? listNamesForTypedText(text) : folderPathsForTypedText(text);
            if (!matches.isEmpty()) {
                const QString proposal = matches.first();
                m_textInputField->setText(proposal);
                // Selects the part the user didn't type, so the next letter replaces it. For "Wo"
                // and the proposal "Work", two characters from position 2 are selected.
                m_textInputField->setSelection(int(text.size()),
                                               int(proposal.size() - text.size()));
            }
        }
        m_isAutoCompleting = false;
    }
    setButtonText();
}

void TWPopoverView::itemSelected(const QString &title)
{
    if (!m_textInputField)
        return;
    // setText() doesn't trigger fieldEdited, so the button has to be brought up to date here.
    m_textInputField->setText(title);
    setButtonText();
}

// ---- Dates

QDateTime TWPopoverView::snappedDate(const QDateTime &date)
{
    if (!date.isValid())
        return date;
    const QDateTime reference = Message::referenceDate();
    // Takes off 150 seconds and then cuts to a multiple of 300 from the reference date. For a date
    // 1000 seconds after it, t is 850, the remainder 250 and the result 600. Before the reference
    // the cut goes the other way: -400 gives -550, a remainder of -250 and -300.
    qint64 t = reference.secsTo(date) - 150;
    // The remainder takes the sign of t, as C++'s % does.
    const qint64 r = t % 300;
    if (r != 0)
        t -= r;
    // Brought back to the date's own zone, so that the day comparison below sees the user's days.
    const QDateTime snapped = reference.addSecs(t).toTimeZone(date.timeZone());
    // Just after midnight the snap would land on the day before: the day picked stays.
    if (platform::Calendar::dayOf(snapped) != platform::Calendar::dayOf(date))
        return platform::Calendar::startOfDay(date);
    return snapped;
}

qint64 TWPopoverView::daysBetween(const QDateTime &from, const QDateTime &to)
{
    // Counts calendar days, not spans of 24 hours: from 23:50 to 00:10 the next day is 1.
    return platform::Calendar::dayOf(from).daysTo(platform::Calendar::dayOf(to));
}

QDateTime TWPopoverView::pickedDate() const
{
    return m_picked;
}

// Both faces of the picker report here. Setting the other face makes it report in turn, but by
// then the first face shows the same day, and the comparisons below end the exchange.
void TWPopoverView::dateProposed(QDate day)
{
    if (!day.isValid())
        return;
    day = std::max(day, platform::Calendar::today());
    // The day comes from the picker, the time of day from the default date, or noon when there is
    // none.
    const QTime time = m_defaultDate.isValid() ? m_defaultDate.time() : QTime(12, 0);
    m_picked = snappedDate(QDateTime(day, time, m_defaultDate.timeZone()));
    // Keep the two faces of the picker on the same day.
    if (m_datePicker && m_datePicker->date() != day)
        m_datePicker->setDate(day);
    if (m_calendar && m_calendar->selectedDate() != day)
        m_calendar->setSelectedDate(day);
    setButtonText();
}

void TWPopoverView::toggleFullCalendar()
{
    if (!m_calendarToggle)
        return;
    // The toggle's state decides, and it is stored so that the next setup opens the same face.
    m_showCalendar = m_calendarToggle->isChecked();
    if (m_showCalendar) {
        // The content is resized before anything is placed, since place() measures from its
        // height.
        setContentSize(200, 210);
        m_datePicker->hide();
        // The toggle keeps its own column, clear of the month's arrows.
        place(m_calendar, 4, 48, 156, 158);
        m_calendar->show();
        place(m_calendarToggle, 164, 176, 30, 22);
        m_calendarToggle->raise();
        m_calendar->setFocus(Qt::OtherFocusReason);
    } else {
        setContentSize(200, 82);
        m_calendar->hide();
        place(m_datePicker, 12, 48, 144, 22);
        m_datePicker->show();
        place(m_calendarToggle, 164, 48, 30, 22);
        m_datePicker->setFocus(Qt::TabFocusReason);
        // The arrow keys then step the day first rather than the year the format starts with.
        m_datePicker->setCurrentSection(QDateTimeEdit::DaySection);
    }
    // The same numbers serve both faces because they count from the bottom, but the button must be
    // placed again as the height has changed.
    place(m_saveButton, 4, 4, 192, 40);
}

// ---- Button and commit

void TWPopoverView::setButtonText()
{
    if (!m_saveButton)
        return;
    switch (m_type) {
    case ListPicker:
    case FolderPicker: {
        const QString text = m_textInputField ? m_textInputField->text() : QString();
        const bool list = m_type == ListPicker;
        // An exact match that respects case; a name differing only in case counts as new.
        const bool known = list ? listNames().contains(text) : folderPaths().contains(text);
        if (text.isEmpty())
            m_saveButton->setText(list ? tr("Select a List") : tr("Select a Folder"));
        else if (known)
            m_saveButton->setText(list ? tr("Move to List") : tr("Move to Folder"));
        else
            m_saveButton->setText(list ? tr("Create New List & Move").replace('&', "&&")
                                       : tr("Create New Folder & Move").replace('&', "&&"));
        // performSave looks at this state too, so it also holds back Return for an empty or
        // unacceptable name and while a commit is under way.
        m_saveButton->setEnabled(!text.isEmpty() && !m_committing &&
                                 (known || isAcceptableNewName(text, m_type)));
        break;
    }
    case DatePicker: {
        // Whole weeks get their own wording: 7 days read as 1 week, 14 as 2 weeks, 10 as 10 days.
        // Day 1 is caught before that, and a day in the past reads as today.
        const qint64 d = daysBetween(platform::Calendar::now(), m_picked);
        if (d <= 0)
            m_saveButton->setText(tr("Remind Today"));
        else if (d == 1)
            m_saveButton->setText(tr("Remind Tomorrow"));
        else if (d % 7 == 0)
            m_saveButton->setText(
                tr("Remind in %1 %2").arg(d / 7).arg(d < 14 ? tr("week") : tr("weeks")));
        else
            m_saveButton->setText(tr("Remind in %1 days").arg(d));
        break;
    }
    case Confirmation:
        m_saveButton->setText(buttonTitle(m_prompt));
        break;
    default:
        m_saveButton->setText({});
        break;
    }
}

void TWPopoverView::performSave()
{
    // Keys and clicks can still arrive while the popover is closing; once it is hidden they do
    // nothing.
    if (!m_saveButton || !isVisible())
        return;
    switch (m_type) {
    case ListPicker:
    case FolderPicker: {
        if (!m_saveButton->isEnabled())
            return;
        const QString text = m_textInputField->text();
        if (m_type == ListPicker)
            commitList(text);
        else
            commitFolder(text);
        break;
    }
    case DatePicker: {
        // The callback and the date are moved into locals first, and the callback runs after
        // closing, so it may set up or show this popover again. Taking it out also means it fires
        // once.
        auto selected = std::exchange(m_selectedDate, {});
        const QDateTime picked = m_picked;
        close();
        if (selected)
            selected(picked);
        break;
    }
    case Confirmation: {
        // Once: the popover closes right after, and a second press cannot reach it.
        auto confirmed = std::exchange(m_confirmed, {});
        close();
        if (confirmed)
            confirmed(true);
        break;
    }
    default:
        break;
    }
}

// ---- Shown or not

void TWPopoverView::showEvent(QShowEvent *event)
{
    // Tips don't count as shown, and the flag keeps a repeated show event from counting twice.
    if (!m_counted && m_type != HelpTip && m_type != ShortTip) {
        m_counted = true;
        ++g_shown;
    }
    QFrame::showEvent(event);
}

void TWPopoverView::hideEvent(QHideEvent *event)
{
    // Asks the flag rather than the type, so what was added on showing is what is taken away, even
    // if the type has changed since.
    if (m_counted) {
        m_counted = false;
        --g_shown;
    }
    QFrame::hideEvent(event);
}

} // namespace tarnwick
