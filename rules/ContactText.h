#pragma once

#include "rules/ContactInterface.h"

#include <QList>
#include <QString>

#include <utility>

namespace tarnwick {

// The short texts that name people: a name written "Last, First" put first-name first, a
// first name, the part of an address before "@", a thread's senders on one line and a list
// of recipients as a compose field takes it. Stateless; any thread (contacts are read on the
// caller's thread, which must own them).
class ContactText final {
public:
    // Address and display name (empty when the message gave none), in the order met.
    using Senders = QList<std::pair<QString, QString>>;

    static QString nameFlippedCorrectly(const QString &name);
    // A name of one character counts as none.
    static QString nameOrEmail(const QString &name, const QString &email);
    static QString nameAndEmail(const QString &name, const QString &email);
    static QString firstName(const QString &name);
    static QString emailHandle(const QString &email);
    static QString firstNameOrEmailHandle(const QString &name, const QString &email);

    // "Anna", "Anna and Ben", "Anna, Ben, and Carl"; the empty text for no senders.
    static QString stringOfContacts(const Senders &senders, bool firstNameOnly);
    // "Name <address>, address, ...", addresses lower-cased; contacts without address are
    // left out.
    static QString composeStyleString(const QList<const ContactInterface *> &contacts);

    ContactText() = delete;
};

} // namespace tarnwick
