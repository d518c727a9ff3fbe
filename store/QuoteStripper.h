#pragma once

#include <QString>

namespace tarnwick {

class MessageBody;

// Splits a stored body into the message's own text and the conversation it quotes, at the
// markers with which mail programs introduce a quotation, and builds the texts that open a
// reply and a forward. Pure text work over a body record: run it on the record's context
// queue. Mail text (names, addresses) put into the reply headers is HTML-escaped.
class QuoteStripper final {
public:
    struct Split {
        QString top;
        QString quoted;
    };

    // html: work on the HTML body when there is one (the reader's split); otherwise, and
    // for the preview, on the plain body with its lines joined by "<br />".
    static Split stripQuotedReply(const QString &htmlBody, const QString &plainBody, bool html);
    static Split stripQuotedReply(const MessageBody &body, bool html);
    // stripQuotedReply(QString(), plainBody, false).top without copying the quotation out: the
    // preview of every message of a sync needs the top alone.
    static QString plainReplyTop(const QString &plainBody);

    // "On <date>, <name> &lt;<address>&gt; wrote:<hr />" for the body's message.
    static QString replyHeader(const MessageBody &body);
    static QString replyHeaderAndBody(const MessageBody &body);
    static QString forwardBody(const MessageBody &body);

    QuoteStripper() = delete;
};

} // namespace tarnwick
