#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick {

// A thread row's message count: the count ("..." above 99) or a text that replaces it, in a
// colour that follows the row's selection and read state, optionally on a rounded
// background. Main thread.
class MessagesCountBadge final : public QWidget {
    Q_OBJECT
public:
    explicit MessagesCountBadge(QWidget *parent = nullptr);

    // The label the badge writes into; the badge makes its own until one is given. Not owned.
    QLabel *countTextField() const { return m_countTextField; }
    void setCountTextField(QLabel *field);

    // Clears the text and the font, then shows the count.
    void setCount(qint64 count);
    qint64 count() const { return m_count; }
    // A non-empty text is shown instead of the count until the next setCount.
    void setString(const QString &text);
    QString string() const { return m_string; }
    // Used from the next refresh of the shown text on.
    void setFont(const std::optional<QFont> &font) { m_font = font; }

    void setSelected(bool selected);
    void setUnread(bool unread);
    void setDrawsBackground(bool draws) { m_drawsBackground = draws; }

    // "AvenirNext-DemiBold" at 14 points, or the nearest installed face.
    static QFont defaultFont();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshString();
    void refreshTextColor();

    QPointer<QLabel> m_countTextField;
    qint64 m_count = 0;
    QString m_string;
    std::optional<QFont> m_font;
    bool m_selected = false;
    bool m_unread = false;
    bool m_drawsBackground = false;
};

} // namespace tarnwick
