/*
 * Builds the markup that shows one message body, writing the body to disk on the way. html takes
 * the HTML or the plain path, may have QuoteStripper part the quoted reply from the rest, finishes
 * each part as a document through LinkFixer, saves it through MessageFiles and passes the
 * resulting URL to frame. A document must be complete before it is saved, because the page
 * receives the frame's address and not the text. The preview line comes last, and its class
 * depends on what the chosen path left in reference.
 */
#include "reader/MessageBodyBlock.h"

#include "reader/LinkFixer.h"
#include "reader/MessageFiles.h"
#include "reader/PageResources.h"
#include "reader/PageText.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/QuoteStripper.h"

#include <algorithm>

namespace tarnwick {

namespace {

// The URL is taken by value because a query is added to it: revision 3 gives "?r=3" behind the
// file name. The sandbox omits allow-scripts, so the document runs none, while allow-popups lets
// links with target="_blank" open. A quoted frame gets the iframe-more class in place of the load
// handler.
QString frame(QUrl url, bool quoted, const MessageBodyBlock::Inputs &inputs)
{
    url.setQuery(QStringLiteral("r=%1").arg(inputs.revision));
    // The load handler is the policy's own text: the page runs no inline script it does not
    // list by hash.
    const QString element =
        QStringLiteral("<iframe sandbox=\"allow-same-origin allow-popups\" src=\"") +
        PageText::escapeHtml(url.toString(QUrl::FullyEncoded)) +
        QStringLiteral("\" scrolling=\"no\" style=\"width:100%\" frameborder=\"0\" ") +
        (quoted ? QStringLiteral("class=\"iframe-more\"")
                : QStringLiteral("onload=\"") + PageResources::frameLoadHandler() + u'"') +
        QStringLiteral("></iframe>");
    // Every frame, even an empty one, costs the engine far more than its text does: a frame the
    // page does not show at first waits inert in a template until the page first shows it.
    if (quoted || !inputs.startsOpen)
        return QStringLiteral("<template>") + element + QStringLiteral("</template>");
    return element;
}

QString plainDocument(const QString &text)
{
    QString linked = LinkFixer::convertLinksInString(text);
    // The result is never empty: a body without text shows the grey placeholder, and the style
    // element follows in both cases.
    if (linked.isEmpty())
        linked = QStringLiteral("<span style=\"color:#888;\"><i>") +
                 MessageBodyBlock::downloadingText() + QStringLiteral("</i></span>");
    return linked + QStringLiteral(" <style>body, body div { font-size: 14px !important; "
                                   "font-family:Helvetica,'Helvetica Neue', sans-serif; }</style>");
}

QString wrapPlain(QString document)
{
    // Runs after the escaping in plainDocument; break elements put in sooner would be escaped and
    // shown as text.
    document.replace(u'\n', QLatin1String("<br>"));
    return QStringLiteral("<div class=\"linkMe\">") + document + QStringLiteral("</div>");
}

} // namespace

QString MessageBodyBlock::zoomText(std::optional<int> factor)
{
    if (!factor)
        return {};
    // A factor of 20 gives "zoom: 120% !important;", while -80 is clamped to -50 and gives 50%.
    // The result is a bare declaration, so the caller has to place it inside a style rule.
    const int f = std::clamp(*factor, minimumZoom, maximumZoom);
    return QStringLiteral("zoom: %1% !important;").arg(f + 100);
}

QString MessageBodyBlock::html(const Message &message, const Inputs &inputs,
                               const MessageFiles &files)
{
    const MessageBody *body = message.messageBody();
    const bool split = inputs.numberOfMessagesShown >= 2;
    QString frames;
    QString reference;
    if (message.primarilyHtml() && body) {
        // Without a split the whole body is the top part and quoted stays empty, so the second
        // file and frame below are left out.
        QuoteStripper::Split parts{body->htmlBody(), {}};
        if (split)
            parts = QuoteStripper::stripQuotedReply(body->htmlBody(), body->body(), true);
        // Zoom on the body alone: on nested elements the engine would multiply it.
        const QString zoom = zoomText(inputs.zoomFactor);
        // The style element is appended before the link pass so that it ends up in the saved file.
        // Without zoom its first rule is simply empty.
        const QString main = LinkFixer::fixUpLinks(
            parts.top + QStringLiteral(" <style>body {") + zoom +
            QStringLiteral(
                " } body { font-size:14px;font-family:'Helvetica Neue', Helvetica, sans-serif; "
                "}</style>"));
        frames +=
            frame(files.saveToFile(main, files.fileNameForMessage(message), inputs.loadsRemote),
                  false, inputs);
        if (!parts.quoted.isEmpty()) {
            reference = LinkFixer::fixUpLinks(
                parts.quoted + QStringLiteral(" <style>body {") + zoom +
                QStringLiteral(
                    " } body { font-family:'Helvetica Neue', Helvetica, sans-serif; }</style>"));
            // The "-more" suffix gives the quoted part its own file; under the main name it would
            // replace the document just written.
            frames +=
                frame(files.saveToFile(reference,
                                       files.fileNameForMessage(message, QStringLiteral("-more")),
                                       inputs.loadsRemote),
                      true, inputs);
        }
    } else if (body && !body->body().isNull()) {
        // An empty but non-null text still comes here and gets a frame with the placeholder. A
        // null one gets no frame, which leaves just the preview line.
        QuoteStripper::Split parts{body->body(), {}};
        if (split)
            parts = QuoteStripper::stripQuotedReply(QString(), body->body(), false);
        // The splitter joins plain lines with "<br />" in an otherwise untouched text; the
        // text is escaped again below, so its own line breaks come back first.
        parts.top.replace(QLatin1String("<br />"), QLatin1String("\n"));
        parts.quoted.replace(QLatin1String("<br />"), QLatin1String("\n"));
        // Here reference holds the top part, where the HTML path stores the quoted one; both feed
        // the length test at the end.
        reference = plainDocument(parts.top);
        frames += frame(files.saveToFile(wrapPlain(reference), files.fileNameForMessage(message),
                                         inputs.loadsRemote),
                        false, inputs);
        if (!parts.quoted.isEmpty()) {
            frames +=
                frame(files.saveToFile(wrapPlain(plainDocument(parts.quoted)),
                                       files.fileNameForMessage(message, QStringLiteral("-more")),
                                       inputs.loadsRemote),
                      true, inputs);
        }
    }
    const QString preview = PageText::escapeHtmlAscii(
        message.preview().isEmpty() ? downloadingText() : message.preview());
    QString previewClass = QStringLiteral("closed");
    // The preview must be the 23-character placeholder and reference no longer than that. This can
    // hold when reference stayed empty, as without a body or for HTML without a quoted part. A
    // plain body's reference carries the style element and is longer, so its class stays "closed".
    if (preview.size() >= reference.size() && preview == downloadingText())
        previewClass = QStringLiteral("open");
    return QStringLiteral("<div class=\"open\">") + frames + QStringLiteral("</div><div class=\"") +
           previewClass + QStringLiteral("\"  style=\"\">") + preview + QStringLiteral("</div>");
}

} // namespace tarnwick
