#pragma once

#include <QString>

namespace tarnwick {

class LoginViewController;

// What the sign-in sheet asks of its owner: sign in with what was typed (writing any error
// into the sheet, closing it on success), or close it. Main thread.
class LoginDelegate {
public:
    virtual ~LoginDelegate() = default;
    virtual void login(LoginViewController *sheet, const QString &email,
                       const QString &password) = 0;
    virtual void closeLogin(LoginViewController *sheet) = 0;
};

} // namespace tarnwick
