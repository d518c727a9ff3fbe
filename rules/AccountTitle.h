#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// The title proposed for a new account: its domain's first label in title form, or its
// local part when an account already carries that title. Stateless; any thread.
class AccountTitle final {
public:
    // Answers whether an account already has the title (compared without regard to case).
    using TitleInUse = std::function<bool(const QString &title)>;

    static std::optional<QString> forAddress(const QString &address, const TitleInUse &titleInUse);
    // "-" becomes a space, each word is capitalised; three characters or fewer are upper
    // case; "Icloud" is written "iCloud".
    static QString reformat(const QString &text);

    AccountTitle() = delete;
};

} // namespace tarnwick
