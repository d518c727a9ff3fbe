/*
 * Tells whether a string is one of a fixed set of names, by binary search in a constant table.
 * Nothing is built or changed at run time, so calls on several threads need no lock. HtmlSanitizer
 * passes it the value of each "name" and "id" attribute that gets that far and drops the attribute
 * on a match, keeping the element. The table's order is part of the algorithm: a name added in the
 * wrong place raises no error, but it and its neighbours may no longer be found.
 */
#include "compose/PageMemberNames.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tarnwick {

namespace {

// Read from the web engine's own page: every property name on the document and its prototypes,
// on the window's prototypes, and the window's own members (its interface objects left out), in
// byte order for the search. A named element stands in for the first two kinds; the window's
// own members it cannot shadow, but a name that reads as one is dropped all the same. The
// compose view tests ask the engine the program runs on for a shadowable name this list lacks.
// clang-format off
const char *const kNames[] = {
    "ATTRIBUTE_NODE", "CDATA_SECTION_NODE", "COMMENT_NODE", "DOCUMENT_FRAGMENT_NODE",
    "DOCUMENT_NODE", "DOCUMENT_POSITION_CONTAINED_BY", "DOCUMENT_POSITION_CONTAINS",
    "DOCUMENT_POSITION_DISCONNECTED", "DOCUMENT_POSITION_FOLLOWING",
    "DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC", "DOCUMENT_POSITION_PRECEDING",
    "DOCUMENT_TYPE_NODE", "ELEMENT_NODE", "ENTITY_NODE", "ENTITY_REFERENCE_NODE", "NOTATION_NODE",
    "PERSISTENT", "PROCESSING_INSTRUCTION_NODE", "TEMPORARY", "TEXT_NODE", "URL",
    "__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__", "__proto__",
    "activeElement", "addEventListener", "adoptNode", "adoptedStyleSheets", "alert", "alinkColor",
    "all", "anchors", "append", "appendChild", "applets", "atob", "baseURI", "bgColor", "blur",
    "body", "btoa", "cancelAnimationFrame", "cancelIdleCallback", "captureEvents",
    "caretRangeFromPoint", "characterSet", "charset", "childElementCount", "childNodes",
    "children", "chrome", "clear", "clearInterval", "clearTimeout", "clientInformation",
    "cloneNode", "close", "closed", "compareDocumentPosition", "compatMode", "confirm", "console",
    "constructor", "contains", "contentType", "cookie", "createAttribute", "createAttributeNS",
    "createCDATASection", "createComment", "createDocumentFragment", "createElement",
    "createElementNS", "createEvent", "createExpression", "createImageBitmap", "createNSResolver",
    "createNodeIterator", "createProcessingInstruction", "createRange", "createTextNode",
    "createTreeWalker", "crossOriginIsolated", "crypto", "currentScript", "customElements",
    "decodeURI", "decodeURIComponent", "defaultStatus", "defaultView", "defaultstatus",
    "designMode", "devicePixelRatio", "dir", "dispatchEvent", "doctype", "document",
    "documentElement", "documentURI", "domain", "elementFromPoint", "elementsFromPoint", "embeds",
    "encodeURI", "encodeURIComponent", "escape", "eval", "evaluate", "event", "execCommand",
    "exitFullscreen", "exitPictureInPicture", "exitPointerLock", "external", "featurePolicy",
    "fetch", "fgColor", "find", "firstChild", "firstElementChild", "focus", "fonts", "forms",
    "fragmentDirective", "frameElement", "frames", "fullscreen", "fullscreenElement",
    "fullscreenEnabled", "getAnimations", "getComputedStyle", "getElementById",
    "getElementsByClassName", "getElementsByName", "getElementsByTagName",
    "getElementsByTagNameNS", "getRootNode", "getSelection", "globalThis", "hasChildNodes",
    "hasFocus", "hasOwnProperty", "head", "hidden", "history", "images", "implementation",
    "importNode", "indexedDB", "innerHeight", "innerWidth", "inputEncoding", "insertBefore",
    "isConnected", "isDefaultNamespace", "isEqualNode", "isFinite", "isNaN", "isPrototypeOf",
    "isSameNode", "isSecureContext", "lastChild", "lastElementChild", "lastModified",
    "launchQueue", "length", "linkColor", "links", "localStorage", "location", "locationbar",
    "lookupNamespaceURI", "lookupPrefix", "matchMedia", "menubar", "moveBy", "moveTo", "name",
    "navigation", "navigator", "nextSibling", "nodeName", "nodeType", "nodeValue", "normalize",
    "offscreenBuffering", "onabort", "onafterprint", "onanimationend", "onanimationiteration",
    "onanimationstart", "onappinstalled", "onauxclick", "onbeforecopy", "onbeforecut",
    "onbeforeinstallprompt", "onbeforematch", "onbeforepaste", "onbeforeprint", "onbeforeunload",
    "onbeforexrselect", "onblur", "oncancel", "oncanplay", "oncanplaythrough", "onchange",
    "onclick", "onclose", "oncontextlost", "oncontextmenu", "oncontextrestored", "oncopy",
    "oncuechange", "oncut", "ondblclick", "ondrag", "ondragend", "ondragenter", "ondragleave",
    "ondragover", "ondragstart", "ondrop", "ondurationchange", "onemptied", "onended", "onerror",
    "onfocus", "onformdata", "onfreeze", "onfullscreenchange", "onfullscreenerror",
    "ongotpointercapture", "onhashchange", "oninput", "oninvalid", "onkeydown", "onkeypress",
    "onkeyup", "onlanguagechange", "onload", "onloadeddata", "onloadedmetadata", "onloadstart",
    "onlostpointercapture", "onmessage", "onmessageerror", "onmousedown", "onmouseenter",
    "onmouseleave", "onmousemove", "onmouseout", "onmouseover", "onmouseup", "onmousewheel",
    "onoffline", "ononline", "onpagehide", "onpageshow", "onpaste", "onpause", "onplay",
    "onplaying", "onpointercancel", "onpointerdown", "onpointerenter", "onpointerleave",
    "onpointerlockchange", "onpointerlockerror", "onpointermove", "onpointerout", "onpointerover",
    "onpointerrawupdate", "onpointerup", "onpopstate", "onprogress", "onratechange",
    "onreadystatechange", "onrejectionhandled", "onreset", "onresize", "onresume", "onscroll",
    "onsearch", "onsecuritypolicyviolation", "onseeked", "onseeking", "onselect",
    "onselectionchange", "onselectstart", "onslotchange", "onstalled", "onstorage", "onsubmit",
    "onsuspend", "ontimeupdate", "ontoggle", "ontransitioncancel", "ontransitionend",
    "ontransitionrun", "ontransitionstart", "onunhandledrejection", "onunload",
    "onvisibilitychange", "onvolumechange", "onwaiting", "onwebkitanimationend",
    "onwebkitanimationiteration", "onwebkitanimationstart", "onwebkitfullscreenchange",
    "onwebkitfullscreenerror", "onwebkittransitionend", "onwheel", "open", "openDatabase",
    "opener", "origin", "originAgentCluster", "outerHeight", "outerWidth", "ownerDocument",
    "pageXOffset", "pageYOffset", "parent", "parentElement", "parentNode", "parseFloat",
    "parseInt", "performance", "personalbar", "pictureInPictureElement", "pictureInPictureEnabled",
    "plugins", "pointerLockElement", "postMessage", "prepend", "previousSibling", "print",
    "prompt", "propertyIsEnumerable", "queryCommandEnabled", "queryCommandIndeterm",
    "queryCommandState", "queryCommandSupported", "queryCommandValue", "querySelector",
    "querySelectorAll", "queueMicrotask", "readyState", "referrer", "releaseEvents", "removeChild",
    "removeEventListener", "replaceChild", "replaceChildren", "reportError",
    "requestAnimationFrame", "requestIdleCallback", "resizeBy", "resizeTo", "rootElement",
    "scheduler", "screen", "screenLeft", "screenTop", "screenX", "screenY", "scripts", "scroll",
    "scrollBy", "scrollTo", "scrollX", "scrollY", "scrollbars", "scrollingElement", "self",
    "sessionStorage", "setInterval", "setTimeout", "speechSynthesis", "status", "statusbar",
    "stop", "structuredClone", "styleMedia", "styleSheets", "textContent", "timeline", "title",
    "toLocaleString", "toString", "toolbar", "top", "trustedTypes", "undefined", "unescape",
    "valueOf", "visibilityState", "visualViewport", "vlinkColor", "wasDiscarded",
    "webkitCancelAnimationFrame", "webkitCancelFullScreen", "webkitCurrentFullScreenElement",
    "webkitExitFullscreen", "webkitFullscreenElement", "webkitFullscreenEnabled", "webkitHidden",
    "webkitIsFullScreen", "webkitMediaStream", "webkitRTCPeerConnection",
    "webkitRequestAnimationFrame", "webkitRequestFileSystem", "webkitResolveLocalFileSystemURL",
    "webkitStorageInfo", "webkitURL", "webkitVisibilityState", "window", "write", "writeln",
    "xmlEncoding", "xmlStandalone", "xmlVersion",
};
// clang-format on

} // namespace

// The whole string must match: "title" is found, while "Title" and "titles" are not. An empty
// string sorts before every entry and gives false. The pointer must not be null and the text must
// end in a zero byte, as strcmp reads both without a check. The caller gets no hint of which entry
// matched or whether it belongs to the document or the window, so it has to treat all names alike.
bool PageMemberNames::contains(const char *name)
{
    // The comparison has to be given, because the default one would order the pointers by address
    // and not the text. It must also be the order the table is sorted in: strcmp goes by byte
    // value, so capitals come before "_" and that before small letters, which puts "URL" ahead of
    // "__proto__" and "defaultView" ahead of "defaultstatus". A comparison by locale or without
    // case would break the search. For "titles" the first entry not below it is "toLocaleString",
    // which is not equal, so the answer is false.
    return std::binary_search(std::begin(kNames), std::end(kNames), name,
                              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
}

} // namespace tarnwick
