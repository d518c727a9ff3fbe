/*
 * Fills a thread-list row from a local draft, flattening its body to one line and putting
 * placeholder text where the body, subject or recipients are empty.
 */
#include "threadlist/DraftCellView.h"

#include "store/Draft.h"

namespace tarnwick {

QString DraftCellView::oneLine(const QString &body)
{
    QString line;
    line.reserve(body.size());
    bool space = false;
    for (QChar c : body) {
        const bool breakOrSpace = c == u' ' || c == u'\n' || c == u'\r';
        // The first break or space of a run adds the space and the rest are skipped, so "Hi\r\n
        // there" gives "Hi there".
        if (breakOrSpace) {
            if (!space)
                line += u' ';
            space = true;
            continue;
        }
        space = false;
        line += c;
    }
    return line;
}

void DraftCellView::setDraft(Draft *draft, int width)
{
    setThread(nullptr, width);
    m_isDraft = true;
    m_draftID = draft ? draft->objectID() : platform::ObjectID();
    // A null draft still leaves the row marked as a draft, with an empty id.
    if (!draft)
        return;
    QString body = draft->generic1();
    if (body.isEmpty())
        body = QStringLiteral("(No body)");
    m_previewPlain = oneLine(body);
    m_subjectField = draft->subject().isEmpty() ? QStringLiteral("(No subject)") : draft->subject();
    m_sender = draft->to().isEmpty() ? QStringLiteral("(No recipients)") : draft->to();
    m_circle.setIcon(QString(QChar(draft->threadId().isEmpty() ? 0xf040 : 0xf112)));
}

} // namespace tarnwick
