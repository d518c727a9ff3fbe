/*
 * Connects the application's compose hooks to real compose windows. hooks() fills a table of
 * callbacks, and its open callback leads to openWindow(), which builds a controller, hands it the
 * mail service and the presets, and shows it. The controller reports its closing through a
 * callback set up before it is created.
 */
#include "compose/ComposeShellHooks.h"

#include "compose/ComposePageText.h"
#include "compose/ComposeWindowController.h"
#include "facade/ComposeFacade.h"

#include <QPointer>

namespace tarnwick {

AppDelegate::ComposeHooks ComposeShellHooks::hooks(std::shared_ptr<ComposePageText> page)
{
    AppDelegate::ComposeHooks hooks;
    hooks.hasSender = [](AppDelegate &hub) {
        // Without a mail service there is no sender.
        TarnwickService *engine = hub.emailHandler();
        return engine && !ComposeFacade(*engine).fromAddressesAndAliases().isEmpty();
    };
    hooks.open = &ComposeShellHooks::openWindow;
    // The callbacks share ownership of the page text, so it lives as long as they do. Without one,
    // both page hooks stay unset.
    if (page) {
        hooks.pageText = [page] { return page->text(); };
        hooks.dropPageText = [page] { page->drop(); };
    }
    return hooks;
}

ComposeWindow *ComposeShellHooks::openWindow(AppDelegate &hub,
                                             const AppDelegate::ComposePresets &presets)
{
    ComposeWindowController::Shell shell = ComposeWindowController::shellOf(hub);
    shell.pageText = hub.getComposeHtmlStringToLoad();
    // The guarded pointer turns null if the hub is destroyed first, and the closing callback then
    // skips it.
    QPointer<AppDelegate> owner(&hub);
    shell.closed = [owner](ComposeWindowController *controller) {
        if (owner)
            owner->composeControllerClosed(controller);
        // Deletion waits for the event loop, so the controller still exists when this callback
        // returns to its caller.
        controller->deleteLater();
    };
    auto *controller = new ComposeWindowController(std::move(shell), &hub);
    controller->setEmailService(hub.emailHandler());
    if (presets.bodyIsText) {
        // A link's fields: no draft, sender, attachments, signature or message.
        controller->setPresetBodyText(presets.body);
        controller->setPresetSubject(presets.subject);
        controller->setPresetTo(presets.to);
        controller->setPresetCc(presets.cc);
        controller->setPresetBcc(presets.bcc);
    } else {
        controller->setDraft(presets.draft);
        controller->setPresetBody(presets.body);
        controller->setPresetSubject(presets.subject);
        controller->setPresetTo(presets.to);
        controller->setPresetCc(presets.cc);
        controller->setPresetBcc(presets.bcc);
        controller->setPresetFrom(presets.from);
        controller->setPresetAttachments(presets.attachments);
        controller->setPresetSignature(presets.signature);
        controller->setPresetMessage(presets.referencedMessage);
        controller->setReplyType(presets.replyType);
    }
    // Every preset is set before the window shows; loadPresets() runs only after that, and only on
    // request.
    controller->showWindow();
    if (presets.reloadPresets)
        controller->loadPresets();
    return controller;
}

} // namespace tarnwick
