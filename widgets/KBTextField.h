#pragma once

#include "widgets/KBTextFieldCell.h"

#include <QLineEdit>

namespace tarnwick {

// The key label of the action bar's hot-key buttons: a text field with the KBTextFieldCell
// look and no background of its own. Main thread.
class KBTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit KBTextField(QWidget *parent = nullptr);
    explicit KBTextField(const QString &text, QWidget *parent = nullptr);

    const KBTextFieldCell &cell() const { return m_cell; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KBTextFieldCell m_cell;
};

} // namespace tarnwick
