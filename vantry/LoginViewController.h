#pragma once

#include <QDialog>
#include <QUrl>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class LinkOpener;
class LoginDelegate;

// The Vantry sign-in sheet: a window-modal QDialog with the address, a password field and an
// error line. It does no work itself: its buttons go to the delegate, and "Sign Up" opens the
// service's sign-up page through the LinkOpener. Main thread.
class LoginViewController final : public QDialog {
    Q_OBJECT
public:
    // `signUp` is the service's sign-up page; none hides nothing but opens nothing.
    LoginViewController(std::optional<QUrl> signUp, LinkOpener &links, QWidget *parent = nullptr);

    LoginDelegate *delegate() const { return m_delegate; }
    void setDelegate(LoginDelegate *delegate) { m_delegate = delegate; }

    QLineEdit *email() const { return m_email; }
    QLineEdit *password() const { return m_password; }
    QLabel *textLabel() const { return m_textLabel; }
    QPushButton *loginButton() const { return m_loginButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *registerButton() const { return m_registerButton; }

    void clickedButton();
    void cancel();
    void registerAccount();

protected:
    // Escape is the cancel button: the delegate decides.
    void reject() override { cancel(); }

private:
    std::optional<QUrl> m_signUp;
    LinkOpener &m_links;
    LoginDelegate *m_delegate = nullptr;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QLabel *m_textLabel;
    QPushButton *m_loginButton;
    QPushButton *m_cancelButton;
    QPushButton *m_registerButton;
};

} // namespace tarnwick
