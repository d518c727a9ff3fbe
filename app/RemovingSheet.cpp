/*
 * Builds a window-modal sheet of fixed size with a wrapped text beside a painted spinner that
 * animates itself. A timer advances one step counter and asks for a repaint; painting derives the
 * opacity of each spoke from that counter.
 */
#include "app/RemovingSheet.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace tarnwick {

namespace {

// An indeterminate spinner: twelve spokes, the brightest one going round.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget *parent)
        : QWidget(parent)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % kSpokes;
            update();
        });
        // Twelve steps of 80 ms make one turn in 0.96 s.
        timer->start(80);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const qreal radius = qMin(width(), height()) / 2.0;
        QPen pen(palette().color(QPalette::WindowText));
        pen.setWidthF(radius / 6.0);
        pen.setCapStyle(Qt::RoundCap);
        for (int i = 0; i < kSpokes; ++i) {
            QColor color = pen.color();
            // Spoke m_step is the faintest and the one before it the brightest: with m_step 3,
            // spoke 3 gets 0.15, spoke 4 about 0.22 and spoke 2 about 0.93. Adding kSpokes keeps
            // the remainder from going negative.
            color.setAlphaF(0.15 + 0.85 * qreal((i + kSpokes - m_step) % kSpokes) / kSpokes);
            pen.setColor(color);
            painter.setPen(pen);
            painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
            painter.rotate(360.0 / kSpokes);
        }
    }

private:
    static constexpr int kSpokes = 12;
    int m_step = 0;
};

} // namespace

RemovingSheet::RemovingSheet(QWidget *window)
    : QDialog(window)
{
    setObjectName(QStringLiteral("RemovingSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(300, 100);
    // Placed from the top left; the same places as measured from the bottom edge upward.
    m_label = new QLabel(
        tr("Deleting account and freeing up disk space (this may take a few minutes)..."), this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The top edge comes to 42, which leaves 18 below the text.
    m_label->setGeometry(62, 100 - 18 - 40, 225, 40);
    m_spinner = new Spinner(this);
    m_spinner->setGeometry(20, 100 - 25 - 32, 32, 32);
}

} // namespace tarnwick
