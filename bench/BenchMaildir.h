#pragma once

#include "tests/support/MailServers.h"

#include <QByteArray>

#include <functional>

namespace tarnwick::bench {

// Fills a new user's Inbox on the private test Dovecot with `count` messages, message(i) in
// UID order. The first goes over LMTP, which makes the user's Maildir; the rest are written
// into it as files (delivering thousands over LMTP takes minutes), and the server has indexed
// them all before this returns. False, with the reason printed, on failure; `bytes` adds up
// the messages' sizes. The files are named with their sizes, as the server's own delivery
// names them, unless `bareNames` asks for names the server must read every message for.
bool fillInbox(test::MailServers &servers, const test::MailUser &user, int count,
               const std::function<QByteArray(int)> &message, qint64 *bytes = nullptr,
               bool bareNames = false);

} // namespace tarnwick::bench
