/*
 * Fills a thread row from its record and paints it from the values kept. setThread() clears the
 * old fields, reads subject, preview, senders, folders, files and unread state, then derives the
 * icons and the count badge, which depend on those values. paint() works only from the kept fields
 * and fills the mutable caches (elided sender, icon width, laid-out preview, badge picture) when
 * they are missing or were made for another width or pixel ratio. Code that changes a field behind
 * a cache must also reset that cache. Clicks and hover are tested against the same circle
 * rectangle that is painted, and completion goes out through the owner's callbacks.
 */
#include "threadlist/ThreadCellView.h"

#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "threadlist/ListFonts.h"
#include "widgets/MessagesCountBadge.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tarnwick {

namespace {

// What of a row's subject or preview its two lines may show, with room to spare: a pixel for
// every character. A preview can hold a whole message; laying all of it out, and keeping its
// glyphs, would cost every fill and the row's memory for text no one sees.
QString shownPart(const QString &text, int width)
{
    // Two lines of `width` pixels give 2 * width characters: a 600-pixel area keeps 1200, while a
    // 300-pixel one would give 600 and is raised to 1024.
    const qsizetype most = std::max<qsizetype>(1024, 2 * qsizetype(width));
    if (text.size() <= most)
        return text;
    // A cut right after a high surrogate would split a character in two, so it moves one unit
    // back.
    const qsizetype cut = text.at(most - 1).isHighSurrogate() ? most - 1 : most;
    return text.left(cut);
}

// Left edge of all the row's text, clear of the circle, which ends 34 pixels in. The
// strike-through starts here too, so paint() and beginCompleteAnimation() must agree on it.
constexpr int kTextX = 45;
const QColor kGray(128, 128, 128);
const QColor kBlackHalf(0, 0, 0, 128);
const QColor kBlackQuarter(0, 0, 0, 64);
const QString kPaperClip = QString(QChar(0xf0c6));
const QString kPencil = QString(QChar(0xf040));
const QString kReply = QString(QChar(0xf112));

QFont senderFont(bool unimportant)
{
    return unimportant ? listfonts::helveticaMedium(15) : listfonts::helveticaMedium(14);
}

} // namespace

ThreadCellView::ThreadCellView(Owner owner)
    : m_owner(std::move(owner))
{
}

// Defined here, where the document, badge and animation types are complete; the header only
// declares them, and unique_ptr needs the full type to delete one.
ThreadCellView::~ThreadCellView() = default;

// Resets what a fill derives from the thread, along with the caches built on it. The folder, draft
// and selection settings have setters of their own and stay as they are, so they carry over to the
// next thread.
void ThreadCellView::clearFields()
{
    m_previewDocument.reset();
    // No real width is -1, so the next paint measures the icons and cuts the sender again even
    // when the row's width has not changed.
    m_senderShownWidth = -1;
    m_iconsWidth = -1;
    m_unimportant = false;
    m_strikeVisible = false;
    m_strikeWidth = 0;
    m_subjectField.clear();
    m_subject.clear();
    m_sender.clear();
    m_previewPlain.clear();
    m_subjectInPreviewStyle = false;
    m_folderLabel.clear();
    m_icons.clear();
    m_badgeShown = false;
    m_badgeReply = false;
    m_badgeBackground = false;
    m_badgeCount = 0;
    m_badgePicture = QPixmap();
    m_rightMargin = 10;
    m_hasUnread = false;
    m_attachmentsNoInline = false;
    m_strip.setHidden(true);
    m_circle.setColor(QColor(0x01, 0x01, 0x01));
}

// Call setShowsFolder() first: the folder label is built only here, and changing the setting later
// does not add or remove it. The order inside matters as well, since m_unimportant decides the
// preview, subject limit, strip, icons and badge that follow.
void ThreadCellView::setThread(Thread *thread, int width)
{
    m_width = width;
    clearFields();
    m_threadID = thread ? thread->objectID() : platform::ObjectID();
    // Holding the context keeps it alive for thread(), which looks the record up by ID each time
    // instead of keeping a pointer to it.
    m_context = thread && thread->context() ? thread->context()->shared_from_this() : nullptr;
    if (!thread) {
        m_strip.clear();
        return;
    }

    m_unimportant = m_owner.store && m_owner.store->threadIsUnimportant(thread);
    if (m_unimportant)
        m_circle.setColor(QColor(0x88, 0x88, 0x88));

    m_subject = thread->subject();
    Message *primary = thread->primaryMessage();
    Message *last = thread->lastMessage();
    QString preview = primary ? primary->preview() : QString();
    // The last message stands in when the primary one is missing or has no preview.
    if (preview.isEmpty() && last)
        preview = last->preview();
    if (!preview.isEmpty()) {
        // A preview of nothing but whitespace becomes "(No text)"; one that was empty from the
        // start stays empty and adds nothing after the subject.
        preview = preview.trimmed();
        if (preview.isEmpty())
            preview = QStringLiteral("(No text)");
    }
    // Unimportant rows have a single line, which is left to the subject.
    m_previewPlain = m_unimportant ? QString() : preview;
    if (!m_subject.isEmpty()) {
        // The subject may fill one line of an unimportant row or two of an ordinary one: at width
        // 300 the limits are 230 and 460 pixels. A wider subject is drawn in the lighter preview
        // style. The font measured here must stay the one paintPreview() uses for subjects.
        const int limit = m_unimportant ? width - 70 : (width - 70) * 2;
        m_subjectInPreviewStyle =
            QFontMetrics(listfonts::helvetica(12)).horizontalAdvance(m_subject) > limit;
    }

    const QList<Message *> messages = thread->messages();
    // Only a thread of two or more messages lists its senders; a single message, or an empty list
    // of names, falls back to the primary message's own sender text.
    if (messages.size() >= 2) {
        const ContactText::Senders senders = thread->allSenders();
        m_sender = EmailUtilities::stringOfContacts(senders, senders.size() > 1);
    }
    if (m_sender.isEmpty() && primary)
        m_sender = primary->fromPersonalizedAndFlipped();

    if (m_showsFolder) {
        QStringList titles;
        // Collects each folder title once, in the order of the messages, so three messages in
        // folders A, B and A give "in A, B". Messages without a folder are skipped, and the
        // folder's path serves when there is no account or no category title.
        for (Message *message : messages) {
            Folder *folder = message->folder();
            if (!folder)
                continue;
            QString title;
            if (Account *account = folder->account())
                title = EmailUtilities::stringTitleForCategory(
                            EmailUtilities::categoryForFolderPath(folder->path(), *account))
                            .value_or(QString());
            if (title.isEmpty())
                title = folder->path();
            if (!titles.contains(title))
                titles << title;
        }
        m_folderLabel = QStringLiteral("in %1").arg(titles.join(QStringLiteral(", ")));
    }

    m_hasUnread = thread->hasUnreadMessages();
    const QList<Attachment *> files = thread->attachmentsNoInline();
    m_attachmentsNoInline = !files.isEmpty();
    const bool disablePreview =
        m_owner.defaults && m_owner.defaults->boolValue(QStringLiteral("disableAttachmentPreview"));
    // The exact opposite of the paper clip's condition in refreshIcons(): a row with files shows
    // either the strip or the clip, never both. Change the two together.
    if (m_attachmentsNoInline && !disablePreview && !m_unimportant) {
        m_strip.setFiles(files);
        m_strip.setHidden(false);
    } else {
        m_strip.clear();
    }
    // These come last because they read m_unimportant and m_attachmentsNoInline, set above.
    refreshIcons();
    refreshMessageCountBadge(thread);
}

// Null when the row was cleared, when the context no longer has the object, or when the object is
// not a Thread, so callers must check on every use.
Thread *ThreadCellView::thread() const
{
    if (!m_context || m_threadID.isNull())
        return nullptr;
    return dynamic_cast<Thread *>(m_context->existingObject(m_threadID));
}

void ThreadCellView::setHasDraft(bool hasDraft)
{
    m_hasDraft = hasDraft;
    refreshIcons();
}

void ThreadCellView::setSelected(bool selected)
{
    // Every paint of the row says the selection again; the badge is drawn anew only when it
    // changed.
    if (selected == m_selected)
        return;
    m_selected = selected;
    // The selection is part of the badge's look, so the old picture no longer fits.
    m_badgePicture = QPixmap();
}

// Brings the one lazily made widget up to date with the row's fields on every call, so changes a
// caller makes to it last only until the next call.
MessagesCountBadge &ThreadCellView::badge() const
{
    if (!m_badge) {
        m_badge = std::make_unique<MessagesCountBadge>();
        m_badge->resize(26, 18);
    }
    // The background first: the text's colour is chosen against it when the text is set.
    m_badge->setDrawsBackground(m_badgeBackground);
    m_badge->setUnread(m_hasUnread);
    m_badge->setSelected(m_selected);
    // setCount() also clears a text and font set before.
    m_badge->setCount(m_badgeCount);
    if (m_badgeReply) {
        m_badge->setFont(listfonts::icons(11));
        m_badge->setString(kReply);
    }
    return *m_badge;
}

// QWidget::render() straight into the list's painter places the badge by the viewport's
// offsets in the window, which differ on screen and in grab(); a picture lands where drawn.
QPixmap ThreadCellView::badgePicture(qreal ratio) const
{
    // The kept picture serves only the pixel ratio it was made for; a row painted on a screen with
    // another ratio gets a new one.
    if (!m_badgePicture.isNull() && m_badgePicture.devicePixelRatio() == ratio)
        return m_badgePicture;
    // The key must name everything that alters the picture, or rows would share a wrong one. An
    // unread, unselected badge of 12 on a background at ratio 2 gives "12 1 1 0 2". The reply
    // glyph uses -1, which no count can equal.
    const QString look = QStringLiteral("%1 %2 %3 %4 %5 %6")
                             .arg(m_badgeReply ? -1 : m_badgeCount)
                             .arg(int(m_badgeBackground))
                             .arg(int(m_hasUnread))
                             .arg(int(m_selected))
                             .arg(ratio);
    QHash<QString, QPixmap> *shared = m_owner.badgePictures.get();
    if (shared) {
        if (const auto found = shared->constFind(look); found != shared->constEnd())
            return m_badgePicture = *found;
    }
    MessagesCountBadge &shown = badge();
    // Sized in device pixels: 26 by 18 at ratio 2 makes 52 by 36. Setting the ratio on the pixmap
    // then lets it be drawn at its logical size and stay sharp.
    m_badgePicture = QPixmap(shown.size() * ratio);
    m_badgePicture.setDevicePixelRatio(ratio);
    m_badgePicture.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's window background out, so the
    // transparent fill shows around the badge.
    shown.render(&m_badgePicture, QPoint(), QRegion(), QWidget::DrawChildren);
    if (shared) {
        // Counts above 99 share one look, so this bound is reached only by odd pixel ratios.
        if (shared->size() >= 1024)
            shared->clear();
        shared->insert(look, m_badgePicture);
    }
    return m_badgePicture;
}

// Runs at each fill and again from setHasDraft(), so it rebuilds the whole string and drops its
// measured width. The clip comes before the pencil, with two spaces between them when both show.
void ThreadCellView::refreshIcons()
{
    m_icons.clear();
    m_iconsWidth = -1;
    const bool disablePreview =
        m_owner.defaults && m_owner.defaults->boolValue(QStringLiteral("disableAttachmentPreview"));
    const auto add = [this](const QString &glyph) {
        if (!m_icons.isEmpty())
            m_icons += QStringLiteral("  ");
        m_icons += glyph;
    };
    if (m_attachmentsNoInline && (disablePreview || m_unimportant))
        add(kPaperClip);
    if (m_hasDraft)
        add(kPencil);
}

// Chooses between no badge, the reply glyph and a count, and sets the right margin that all text
// widths are reckoned with.
void ThreadCellView::refreshMessageCountBadge(Thread *thread)
{
    const QList<Message *> distinct = thread->messagesSortedAscending(true);
    if (distinct.size() < 2) {
        m_rightMargin = 10;
        m_badgeShown = false;
        return;
    }
    // The reply glyph marks a two-message thread with one received message whose first message is
    // not the user's own: a mail that came in and was answered. If the user wrote first and got an
    // answer, the row shows the count 2 instead.
    m_badgeReply = distinct.size() == 2 && thread->messagesReceived().size() == 1 &&
                   !distinct.first()->wasSentByMe();
    m_badgeBackground = !m_badgeReply && !m_unimportant;
    m_badgeCount = m_badgeReply ? 0 : distinct.size();
    m_badgeShown = true;
    m_badgePicture = QPixmap();
    // Leaves room for the badge: text ends 33 pixels before the row's right edge, and the 26-pixel
    // badge starts 31 before it.
    m_rightMargin = 33;
}

QColor ThreadCellView::senderColor() const
{
    return m_unimportant ? kBlackHalf : listfonts::kAccent;
}

QColor ThreadCellView::subjectColor() const
{
    return m_unimportant ? kGray : QColor(Qt::black);
}

// Used for painting and for hit tests alike, so moving the circle here moves its click area with
// it. In row coordinates it covers x 12 to 33 and y 6 to 27.
QRect ThreadCellView::circleRect(const QRect &row)
{
    return QRect(row.left() + 12, row.top() + 6, 22, 22);
}

bool ThreadCellView::respondsToClickAtPoint(const QPoint &point, bool windowIsKey,
                                            int sidebarCategory)
{
    if (m_circle.completed() || !windowIsKey || sidebarCategory == CategoryNexil)
        return false;
    // circleRect() reads only the top left corner, so the height of 80 has no bearing on the hit.
    if (!circleRect(QRect(0, 0, m_width, 80)).contains(point))
        return false;
    checkClicked();
    return true;
}

void ThreadCellView::checkClicked()
{
    // The hover look is dropped before the owner hears of the click.
    m_circle.mouseExited();
    if (m_owner.complete)
        m_owner.complete(this);
}

// Shows the strike-through at width 0 and lets a 150 ms animation widen it to the full text width,
// asking the owner to redraw at each step. The answer is that same duration in seconds; keep the
// two equal.
double ThreadCellView::beginCompleteAnimation()
{
    m_strikeVisible = true;
    m_strikeWidth = 0;
    if (!m_selected)
        m_circle.setColor(QColor(0x14, 0x94, 0x20));
    m_circle.setCompleted(true);
    // The same width paint() gives the text: a 300-pixel row with a badge yields 300 - 45 - 33 =
    // 222.
    const int full = m_width - kTextX - m_rightMargin;
    m_strike = std::make_unique<QVariantAnimation>();
    m_strike->setDuration(150);
    m_strike->setStartValue(0);
    m_strike->setEndValue(full);
    // The lambda uses this row without a receiver object to guard it. That holds because the row
    // owns the animation, so the connection ends with it.
    QObject::connect(m_strike.get(), &QVariantAnimation::valueChanged, [this](const QVariant &v) {
        m_strikeWidth = v.toInt();
        if (m_owner.update)
            m_owner.update();
    });
    m_strike->start();
    return 0.15;
}

bool ThreadCellView::mouseMoved(const QPoint &point)
{
    const bool over = circleRect(QRect(0, 0, m_width, 80)).contains(point);
    // The state before is compared with the state after, so moves within the circle, or wholly
    // outside it, answer false and need no redraw.
    const bool before = m_circle.mouseOver();
    if (over)
        m_circle.mouseEntered();
    else
        m_circle.mouseExited();
    return before != m_circle.mouseOver();
}

void ThreadCellView::mouseLeft()
{
    m_circle.mouseExited();
}

// Lays the text out on the first paint after a fill, or when the width differs, and otherwise
// draws the kept document. Colours and styles are fixed at that moment, so a change to them needs
// the document reset.
void ThreadCellView::paintPreview(QPainter &painter, const QRect &area, bool singleLine) const
{
    if (!m_previewDocument || m_previewDocumentWidth != area.width()) {
        // Built by inserting plain text with formats: nothing in a subject or preview is
        // ever read as markup.
        m_previewDocument = std::make_unique<QTextDocument>();
        m_previewDocumentWidth = area.width();
        QTextDocument &document = *m_previewDocument;
        document.setDocumentMargin(0);
        document.setTextWidth(area.width());
        QTextCursor cursor(&document);
        if (!m_unimportant) {
            QTextBlockFormat block;
            // Two fixed lines of 16 pixels fit the 34-pixel area whatever the fonts' own line
            // heights are.
            block.setLineHeight(16, QTextBlockFormat::FixedHeight);
            cursor.setBlockFormat(block);
        }
        QTextCharFormat subjectStyle;
        subjectStyle.setFont(listfonts::helvetica(12));
        subjectStyle.setForeground(subjectColor());
        QTextCharFormat previewStyle;
        previewStyle.setFont(listfonts::helveticaLight(12));
        previewStyle.setForeground(kGray);
        // A draft's subject has a line of its own in paint(), so only the body goes in here.
        if (m_isDraft) {
            QTextCharFormat body = previewStyle;
            body.setForeground(kBlackHalf);
            cursor.insertText(shownPart(m_previewPlain, area.width()), body);
        } else {
            if (!m_subject.isEmpty()) {
                cursor.insertText(shownPart(m_subject, area.width()),
                                  m_subjectInPreviewStyle ? previewStyle : subjectStyle);
                // The dash separates two parts and is left out when either is empty.
                if (!m_previewPlain.isEmpty())
                    cursor.insertText(QStringLiteral(" \u2014 "), subjectStyle);
            }
            if (!m_previewPlain.isEmpty())
                cursor.insertText(shownPart(m_previewPlain, area.width()), previewStyle);
        }
        // Keeps the shaped glyphs: a layout drops them once laid out, and every paint of the
        // row would shape the text again.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            block.layout()->setCacheEnabled(true);
    }
    painter.save();
    painter.translate(area.topLeft());
    // With 16-pixel lines, a height of 17 keeps the first line and cuts the second off just below
    // its top.
    const int height = singleLine ? 17 : area.height();
    m_previewDocument->drawContents(&painter, QRectF(0, 0, area.width(), height));
    painter.restore();
}

void ThreadCellView::paint(QPainter &painter, const QRect &rect, bool showUnreadIndicator) const
{
    painter.save();
    const int w = rect.width();
    // The icons measured once per fill and the sender cut once per width: every paint of the
    // row would shape them again.
    if (m_iconsWidth < 0)
        m_iconsWidth =
            m_icons.isEmpty() ? 0 : QFontMetrics(listfonts::icons(14)).horizontalAdvance(m_icons);
    const int iconsWidth = m_iconsWidth;
    // With no icons the sender ends where the other text does: for w = 300 and a margin of 33, 245
    // - 33 + 10 = 222. Icons take their own width and a 10-pixel gap from that.
    const int senderWidth = m_icons.isEmpty() ? w - kTextX - 10 : w - kTextX - iconsWidth - 20;
    painter.setFont(senderFont(m_unimportant));
    painter.setPen(senderColor());
    const QRect senderRect(rect.left() + kTextX, rect.top() + 6, senderWidth - m_rightMargin + 10,
                           20);
    if (m_senderShownWidth != senderRect.width()) {
        m_senderShown =
            QFontMetrics(painter.font()).elidedText(m_sender, Qt::ElideRight, senderRect.width());
        m_senderShownWidth = senderRect.width();
    }
    painter.drawText(senderRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_senderShown);
    if (!m_icons.isEmpty()) {
        painter.setFont(listfonts::icons(14));
        painter.setPen(kBlackQuarter);
        painter.drawText(QRect(rect.right() - 10 - iconsWidth, rect.top() + 6, iconsWidth, 20),
                         Qt::AlignRight | Qt::AlignVCenter, m_icons);
    }
    const int textWidth = w - kTextX - m_rightMargin;
    int previewTop = rect.top() + 28;
    if (m_isDraft) {
        painter.setFont(listfonts::helvetica(13));
        painter.setPen(m_unimportant ? kBlackHalf : QColor(56, 56, 56));
        painter.drawText(
            QRect(rect.left() + kTextX, previewTop, textWidth, 18),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(painter.font()).elidedText(m_subjectField, Qt::ElideRight, textWidth));
        // The draft's subject line pushes the body down from 28 to 48.
        previewTop += 20;
    }
    // The folder label starts at 46, where a second preview line would be, so rows with folders
    // keep to one line.
    const bool singleLine = m_unimportant || m_showsFolder || m_isDraft;
    paintPreview(painter, QRect(rect.left() + kTextX, previewTop, textWidth, 34), singleLine);
    if (!m_folderLabel.isEmpty()) {
        painter.setFont(listfonts::system(11));
        painter.setPen(kBlackHalf);
        painter.drawText(QRect(rect.left() + kTextX, rect.top() + 46, textWidth, 16),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_folderLabel);
    }
    if (m_badgeShown)
        painter.drawPixmap(QPoint(rect.right() - 30, rect.top() + 7),
                           badgePicture(painter.device()->devicePixelRatioF()));
    m_circle.paint(painter, circleRect(rect));
    m_strip.paint(painter, rect, m_selected);
    // The first preview line runs from 28 to 44, so a bar at 36 passes through its middle.
    if (m_strikeVisible)
        painter.fillRect(QRect(rect.left() + kTextX, rect.top() + 36, m_strikeWidth, 2),
                         QColor(0, 0, 0, 128));
    if (showUnreadIndicator && m_hasUnread && !m_selected)
        painter.fillRect(QRect(rect.left(), rect.top(), kUnreadBarWidth, rect.height()),
                         m_unimportant ? QColor(0x88, 0x88, 0x88) : listfonts::kAccent);
    painter.restore();
}

} // namespace tarnwick
