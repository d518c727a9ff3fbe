/*
 * Puts a thread's page together as one string by appending the head, the script flags, the subject
 * and then a header and body block for each message. The avatars and the message files are held by
 * the object and serve every message of a build. For each message it first decides whether it
 * starts open, because both the header's classes and the body block depend on that.
 */
#include "reader/ConversationPage.h"

#include "reader/AvatarRow.h"
#include "reader/MessageBodyBlock.h"
#include "reader/MessageHeader.h"
#include "reader/PageResources.h"
#include "reader/PageText.h"
#include "store/Message.h"
#include "store/Thread.h"

namespace tarnwick {

ConversationPage::ConversationPage(QString applicationFilesDirectory, AvatarRow &avatars)
    : m_files(std::move(applicationFilesDirectory))
    , m_avatars(avatars)
{
}

bool ConversationPage::startsOpen(const Message &message, const Message *lastMessage)
{
    if (message.isUnread() && !message.wasSentByMe())
        return true;
    if (!lastMessage)
        return false;
    // Two missing ids are equal; a missing id never equals a present one.
    return message.messageId() == lastMessage->messageId() &&
           message.messageId().isEmpty() == lastMessage->messageId().isEmpty();
}

QString ConversationPage::build(const Thread &thread, const QList<Message *> &messages,
                                const Inputs &inputs)
{
    QString page = PageResources::headText();
    // Room for 4096 characters per message and one share more, so the text seldom has to move
    // while it grows. This is an estimate for speed, not a limit.
    page.reserve(page.size() + 4096 * (messages.size() + 1));
    // The button flag is the reverse of loadsRemote: it is on when this build leaves remote images
    // out.
    page += QStringLiteral("<script>") + PageResources::reversedFlag() +
            QStringLiteral("</script><script>") +
            PageResources::imageButtonFlag(!inputs.loadsRemote) + QStringLiteral("</script>");
    page += QStringLiteral("<div style=\"height:0px\"></div><div id=\"threadHeader\"><div "
                           "class=\"subject\">") +
            PageText::escapeHtml(PageText::subjectOrDefault(thread.subject())) +
            QStringLiteral("</div><div class=\"description\"></div></div>");

    // May be null; startsOpen() then opens only unread messages that were received.
    const Message *last = thread.lastMessage();
    // Shared by all blocks; only startsOpen changes, and the loop sets it anew before each use.
    MessageBodyBlock::Inputs bodyInputs{int(messages.size()), inputs.zoomFactor, inputs.loadsRemote,
                                        inputs.revision};
    bool scrollMarked = false;
    for (const Message *message : messages) {
        MessageHeader::Inputs header;
        header.ownAddresses = inputs.ownAddresses;
        header.now = inputs.now;
        bodyInputs.startsOpen = startsOpen(*message, last);
        if (bodyInputs.startsOpen) {
            // Only the first open message is marked, and only where there are at least two
            // messages. If the second and fourth of five start open, the second gets "scrollTo"
            // and the fourth gets no class.
            if (!scrollMarked && messages.size() >= 2)
                header.scrollClass = QStringLiteral("scrollTo");
            scrollMarked = true;
        } else {
            header.startClass = QStringLiteral("doCloseIt");
        }
        header.avatarRow =
            m_avatars.generateGravatarHtml(*message, inputs.width, inputs.loadsRemote);
        page += MessageHeader::html(*message, header);
        page += MessageBodyBlock::html(*message, bodyInputs, m_files);
        page += QStringLiteral("</div>");
    }
    page += QStringLiteral("<br /><br /><br /><base target=\"_blank\" /></body>");
    return page;
}

} // namespace tarnwick
