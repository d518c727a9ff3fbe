#include "widgets/ThreadsSplitView.h"

#include "platform/UserDefaults.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kSourcesMinimum = 152;
constexpr int kSourcesMaximum = 260;
constexpr int kSourcesFirstPosition = 172;
constexpr int kMessagesMinimum = 320;
constexpr int kMessagesMaximum = 500;
constexpr int kMessagesFirstPosition = 320;

// Drawn as a faint line; while its split hides it, it draws nothing, shows no resize pointer
// and ignores the mouse.
class DividerHandle final : public QSplitterHandle {
public:
    DividerHandle(ThreadsSplitView *split)
        : QSplitterHandle(Qt::Horizontal, split)
        , m_split(split)
    {
    }

    void updateLook()
    {
        setCursor(m_split->hideDivider() ? Qt::ArrowCursor : Qt::SplitHCursor);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_split->hideDivider())
            return;
        QPainter painter(this);
        // Only the one-point line: the handle may be wider to be easier to grab.
        painter.fillRect(contentsRect(), ThreadsSplitView::dividerColor());
    }
    // Qt's own drag measures from the handle's widened grab area, which moves the divider by
    // that margin at the first move: the offset here is from the divider itself.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (m_split->hideDivider() || event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        m_offset = int(event->position().x()) - contentsMargins().left();
        m_pressed = true;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed || m_split->hideDivider()) {
            event->ignore();
            return;
        }
        const QPoint inSplit = m_split->mapFromGlobal(event->globalPosition().toPoint());
        moveSplitter(inSplit.x() - m_offset);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_pressed) {
            event->ignore();
            return;
        }
        m_pressed = false;
    }

private:
    ThreadsSplitView *m_split;
    int m_offset = 0;
    bool m_pressed = false;
};

} // namespace

ThreadsSplitView::ThreadsSplitView(const QString &identifier, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_identifier(identifier)
{
    setObjectName(identifier);
    setHandleWidth(kDividerWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    connect(this, &QSplitter::splitterMoved, this, [this] {
        m_leftWidth = dividerPosition();
        keepSizes();
    });
}

int ThreadsSplitView::minimumDividerPosition() const
{
    return isSourcesSplit() ? kSourcesMinimum : kMessagesMinimum;
}

int ThreadsSplitView::maximumDividerPosition() const
{
    return isSourcesSplit() ? kSourcesMaximum : kMessagesMaximum;
}

int ThreadsSplitView::constrainDividerPosition(int proposed) const
{
    return std::clamp(proposed, minimumDividerPosition(), maximumDividerPosition());
}

void ThreadsSplitView::awakeFromNib(platform::UserDefaults *defaults)
{
    if (count() < 1)
        return;
    // The limits hold for drags, for kept sizes and for every layout Qt makes.
    widget(0)->setMinimumWidth(minimumDividerPosition());
    widget(0)->setMaximumWidth(maximumDividerPosition());
    setStretchFactor(0, 0);
    if (count() > 1)
        setStretchFactor(1, 1);

    int first = isSourcesSplit() ? kSourcesFirstPosition : kMessagesFirstPosition;
    if (isSourcesSplit()) {
        m_defaults = defaults;
        const QVariantList kept =
            defaults ? defaults->value(kSourcesAutosaveName).toList() : QVariantList();
        bool ok = false;
        const int keptFirst = kept.isEmpty() ? 0 : kept.first().toInt(&ok);
        if (ok)
            first = keptFirst;
    }
    setDividerPosition(first);
}

int ThreadsSplitView::dividerPosition() const
{
    const QList<int> panes = sizes();
    return panes.isEmpty() ? 0 : panes.first();
}

void ThreadsSplitView::setDividerPosition(int position)
{
    if (count() != 2)
        return;
    m_leftWidth = constrainDividerPosition(position);
    setSizes({m_leftWidth, std::max(0, width() - m_leftWidth - handleWidth())});
}

void ThreadsSplitView::restorePaneWidths()
{
    if (m_leftWidth > 0)
        setDividerPosition(m_leftWidth);
}

void ThreadsSplitView::setHideDivider(bool hide)
{
    if (m_hideDivider == hide)
        return;
    m_hideDivider = hide;
    for (int i = 1; i < count(); ++i) {
        if (auto *divider = dynamic_cast<DividerHandle *>(handle(i)))
            divider->updateLook();
    }
}

QSplitterHandle *ThreadsSplitView::createHandle()
{
    return new DividerHandle(this);
}

bool ThreadsSplitView::event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::LayoutRequest && type != QEvent::ShowToParent &&
        type != QEvent::HideToParent && type != QEvent::Show)
        return QSplitter::event(event);
    // On these Qt bounds a split by the largest widths of its visible panes, and a split inside
    // another whose panes are all hidden (the message views behind a pane that takes their
    // place) at nothing, shrinking it on the spot. Ours always fill the frame they are given:
    // a split narrowed while its panes were hidden would show them blank when they come back.
    const QRect before = geometry();
    const bool handled = QSplitter::event(event);
    if (maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (geometry() != before)
            setGeometry(before);
    }
    return handled;
}

void ThreadsSplitView::resizeEvent(QResizeEvent *event)
{
    // Qt would share the change between the panes by their stretch; the left pane keeps its
    // width exactly, the right one takes the whole change.
    QSplitter::resizeEvent(event);
    if (count() == 2 && m_leftWidth > 0)
        setSizes({m_leftWidth, std::max(0, width() - m_leftWidth - handleWidth())});
}

void ThreadsSplitView::keepSizes()
{
    if (!m_defaults || !isSourcesSplit())
        return;
    QVariantList kept;
    for (int size : sizes())
        kept.append(qint64(size));
    m_defaults->setValue(kSourcesAutosaveName, kept);
}

} // namespace tarnwick
