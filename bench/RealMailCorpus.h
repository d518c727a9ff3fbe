#pragma once

#include <QByteArray>

// Generated mail shaped like a real mailbox: the benchmarks' costs follow real ones only when
// their mail has real mail's mix of sizes, structures, encodings, line lengths and charsets.
namespace tarnwick::bench {

// Message n of a folder shaped like one real 6,046-message folder: median size 3.4 KB (p90
// 9 KB, p99 34 KB, the largest 300 KB), a fifth with HTML, 8 % multipart, quoted-printable in
// about one part in nine and base64 in one in forty, raw 8-bit headers in 0.8 %, the longest
// line 90 characters at the median (p99 about 1,000, the longest 48,677), and the charsets in
// the folder's proportions: us-ascii, iso-8859-1, windows-1252, iso-8859-15, utf-8, big5,
// gb2312, an unknown "default", iso-8859-2, windows-1251, iso-2022-jp, ks_c_5601-1987,
// windows-1254 and koi8-r. Real headers (Received lines, signatures, list fields), about 700
// senders of whom a few write most, and a third of the messages answering an earlier one.
// A pure function of n: messages may be made in any order and on any thread.
QByteArray realMailMessage(int n);

} // namespace tarnwick::bench
