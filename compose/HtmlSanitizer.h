#pragma once

#include <QString>

namespace tarnwick {

// Makes HTML that our compose page did not write safe to put into the editor: a quoted
// message, a reopened body, a signature, what the user pastes or drops. The result is the
// content of the document's body as well-formed HTML, without script, frames, plug-ins,
// forms' controls, base, meta, style sheets, comments or foreign (SVG, MathML) markup; no
// "on..." attribute; no name or id that names a member of the page's document or window; no
// URL that runs script or loads a document (only pictures may be "data:image/"). Text keeps
// its apostrophes written "&#39;". Any thread; linear in the input, however deeply nested.
class HtmlSanitizer final {
public:
    // Whether ids our page gives its own blocks ("tw-...") stay: only in a body the page wrote
    // (a reopened draft); elsewhere a quoted or pasted block could pass for the signature.
    enum class PageIds { Drop, Keep };

    static QString sanitize(const QString &html, PageIds ids = PageIds::Drop);

    HtmlSanitizer() = delete;
};

} // namespace tarnwick
