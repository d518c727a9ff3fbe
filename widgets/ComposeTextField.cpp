/*
 * Passes the parent on to QLineEdit and changes nothing else.
 */
#include "widgets/ComposeTextField.h"

namespace tarnwick {

ComposeTextField::ComposeTextField(QWidget *parent)
    : QLineEdit(parent)
{
}

} // namespace tarnwick
