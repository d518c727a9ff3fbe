/*
 * Builds the sign-in form and turns its buttons into calls to a delegate. The typed address and
 * password go out through the delegate, and any error text comes back into the label from outside.
 * The sheet never closes itself: whoever is the delegate has to end it, so one must be set before
 * the buttons can do more than open the sign-up page.
 */
#include "vantry/LoginViewController.h"

#include "vantry/LoginDelegate.h"
#include "widgets/LinkOpener.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

LoginViewController::LoginViewController(std::optional<QUrl> signUp, LinkOpener &links,
                                         QWidget *parent)
    : QDialog(parent)
    , m_signUp(std::move(signUp))
    , m_links(links)
{
    setWindowTitle(tr("Login to Vantry"));
    // Blocks only the window the sheet belongs to; the program's other windows stay usable.
    setWindowModality(Qt::WindowModal);
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(tr("E-mail address"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    // The service's message is shown as it came, never as markup.
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setStyleSheet(QStringLiteral("color: #c0392b;"));

    m_loginButton = new QPushButton(tr("Login"), this);
    // Return in either text field presses this button.
    m_loginButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_registerButton = new QPushButton(tr("Sign Up"), this);
    connect(m_loginButton, &QPushButton::clicked, this, &LoginViewController::clickedButton);
    connect(m_cancelButton, &QPushButton::clicked, this, &LoginViewController::cancel);
    connect(m_registerButton, &QPushButton::clicked, this, &LoginViewController::registerAccount);

    auto *form = new QFormLayout;
    form->addRow(tr("E-mail:"), m_email);
    form->addRow(tr("Password:"), m_password);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_registerButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_loginButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_textLabel);
    layout->addLayout(buttons);
}

void LoginViewController::clickedButton()
{
    // The sheet passes itself along so that the delegate can write an error into it or close it
    // when the answer comes.
    if (m_delegate)
        m_delegate->login(this, m_email->text(), m_password->text());
}

void LoginViewController::cancel()
{
    // Escape ends up here as well, through reject(), so without a delegate neither it nor the
    // button closes the sheet.
    if (m_delegate)
        m_delegate->closeLogin(this);
}

void LoginViewController::registerAccount()
{
    if (m_signUp)
        m_links.openUrl(*m_signUp);
}

} // namespace tarnwick
