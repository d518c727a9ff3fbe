#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tarnwick {

// A table cell holding one text field whose colour follows the row: white at alpha 0.777 on
// a dark row (any style but 0), a dark gray (white level 0.22) on a light one. Main thread.
class SimpleTextCellView final : public QWidget {
    Q_OBJECT
public:
    explicit SimpleTextCellView(QWidget *parent = nullptr);

    QLabel *textField() const { return m_textField; }
    // Not owned: the label usually is a child the cell's maker placed.
    void setTextField(QLabel *field) { m_textField = field; }

    int backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(int style);

private:
    QPointer<QLabel> m_textField;
    int m_backgroundStyle = 0;
};

} // namespace tarnwick
