/*
 * Parses HTML with Gumbo and writes a new document from the tree, copying only elements and
 * attributes that pass its rules, so no markup of the input is carried over as it was typed.
 * sanitize first runs boundNesting over the bytes, then parses, then walks the tree: keepOf
 * decides on each element, keepAttribute on each attribute, and appendEscaped encodes text and
 * values. Work is on UTF-8 bytes from start to end, and the helpers share no state beyond the
 * output buffer passed to them. The depth bound must come before the parse, since the parse is the
 * step it protects.
 */
#include "compose/HtmlSanitizer.h"

#include "compose/PageMemberNames.h"

#include <QByteArray>
#include <QList>

#include <gumbo.h>
#include <memory>

namespace tarnwick {

namespace {

// Lets unique_ptr free the parse tree on every return path. The options must be those given to the
// parse, because they hold the allocator that made the tree.
struct OutputDeleter {
    void operator()(GumboOutput *output) const
    {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

// What becomes of an element: written with its tags, unwrapped so that just its children are
// written, or dropped with its whole subtree.
enum class Keep { Element, ChildrenOnly, Nothing };

Keep keepOf(const GumboElement &element)
{
    // Tested before the tag, because Gumbo gives foreign elements the same tag values: an "a"
    // inside SVG would otherwise pass as an HTML link.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return Keep::Nothing;
    switch (element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_HEAD:
        return Keep::Nothing;
    // These lose their tags but not their content. The root and body are unwrapped because the
    // result is a fragment, a form because its text is still part of the message, and an unknown
    // element because Gumbo has no name to write for it.
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_UNKNOWN:
        return Keep::ChildrenOnly;
    default:
        return Keep::Element;
    }
}

// Void elements that keepOf lets through; they get no children and no end tag. An end tag would
// not be harmless: a browser reads "</br>" as a second line break.
bool isVoid(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// Elements whose text the HTML parser would read raw: written as a "pre", their text escaped.
const char *nameOf(GumboTag tag)
{
    if (tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_PLAINTEXT || tag == GUMBO_TAG_LISTING)
        return "pre";
    // Empty for an unknown tag, which keepOf has unwrapped before it can get here.
    return gumbo_normalized_tagname(tag);
}

// Undoes the parser's decoding, so that text comes out as text: input "&amp;lt;" is "&lt;" in the
// tree and is written as "&amp;lt;" again, not as a live "<". It works bytewise, which UTF-8
// allows, since the bytes of a multi-byte character are never ASCII. The text must end in a zero
// byte.
void appendEscaped(QByteArray &out, const char *text, bool attribute)
{
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '"':
            // Values are written between double quotes, so a bare one would end the value early;
            // in text it has no such meaning.
            if (attribute)
                out += "&quot;";
            else
                out += '"';
            break;
        default:
            out += *c;
        }
    }
}

// Attribute names are written without escaping, so a name holding a quote, "<" or "=" must not get
// through. "data-id" passes; "xlink:href" fails on its colon, and an empty name fails too.
bool plainName(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        const char ch = *c;
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
            return false;
    }
    return true;
}

// The scheme as a browser reads it: spaces and control characters anywhere before the ":"
// are ignored ("java\tscript:" runs), letters in any case.
QByteArray schemeOf(const char *value)
{
    QByteArray scheme;
    for (const char *c = value; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch == ':')
            return scheme;
        if (ch <= 0x20 || ch == 0x7f)
            continue;
        // A character that cannot be part of a scheme means there is none: "/a:b" stops at its
        // slash and counts as relative.
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '+' || ch == '-' || ch == '.'))
            return {};
        // Setting this bit lowers letters and leaves digits, "+", "-" and "." as they are, since
        // they have it already.
        scheme += char(ch | 0x20);
        if (scheme.size() > 32)
            return {};
    }
    return {};
}

bool urlAttribute(const char *name)
{
    static const char *const names[] = {
        "href",   "src",    "action", "formaction", "background", "poster",   "cite",    "longdesc",
        "srcset", "lowsrc", "dynsrc", "codebase",   "data",       "manifest", "profile", "usemap"};
    for (const char *known : names) {
        if (qstrcmp(known, name) == 0)
            return true;
    }
    return false;
}

// Name rules come first and hold whatever the value is; the value's scheme decides the rest. The
// order of the scheme tests matters, as an early return for a kept value would skip the later
// ones.
bool keepAttribute(GumboTag tag, const GumboAttribute &attribute, HtmlSanitizer::PageIds ids)
{
    const char *name = attribute.name;
    if (!plainName(name))
        return false;
    if (ids == HtmlSanitizer::PageIds::Drop && qstrcmp(name, "id") == 0 &&
        QByteArray(attribute.value).trimmed().toLower().startsWith("tw-"))
        return false;
    // An element named after a member of the page's document or window stands in for it there
    // (document.getElementById becomes a picture), and the editor's script stops working.
    if ((qstrcmp(name, "name") == 0 || qstrcmp(name, "id") == 0) &&
        PageMemberNames::contains(attribute.value))
        return false;
    // Matched by prefix and not from a list of events, so a handler for an event unknown here is
    // dropped as well.
    if ((name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N'))
        return false;
    if (qstrcmp(name, "srcdoc") == 0 || qstrcmp(name, "formaction") == 0 ||
        qstrcmp(name, "action") == 0 || qstrcmp(name, "http-equiv") == 0)
        return false;
    const QByteArray scheme = schemeOf(attribute.value);
    // Relative addresses and ordinary values such as a width or an alternative text end here.
    if (scheme.isEmpty())
        return true;
    // Holds for every attribute, not just those urlAttribute lists, so even a title that begins
    // with "javascript:" is lost.
    if (scheme == "javascript" || scheme == "vbscript" || scheme == "livescript")
        return false;
    if (scheme == "data") {
        // Pictures may travel in the message; nothing else is a document or a script.
        if (tag != GUMBO_TAG_IMG || qstrcmp(name, "src") != 0)
            return false;
        // Stricter than schemeOf, which skips inner blanks: "da\tta:image/png" has the scheme
        // "data" but fails this prefix and is dropped. SVG is refused because it is a document
        // that can hold script.
        QByteArray value(attribute.value);
        value = value.trimmed().toLower();
        return value.startsWith("data:image/") && !value.startsWith("data:image/svg");
    }
    // An allow list for addresses: "file:" or "ftp:" is dropped in "href". Elsewhere a colon is
    // mere text, so the title "Re: lunch", with the scheme "re", stays.
    if (urlAttribute(name))
        return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "cid";
    return true;
}

void writeStart(QByteArray &out, const GumboElement &element, HtmlSanitizer::PageIds ids)
{
    out += '<';
    out += nameOf(element.tag);
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        if (!keepAttribute(element.tag, *attribute, ids))
            continue;
        out += ' ';
        out += attribute->name;
        out += "=\"";
        appendEscaped(out, attribute->value, true);
        out += '"';
    }
    out += '>';
}

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Elements that never hold others, or that the parser closes by their next sibling: they do
// not deepen the tree.
bool leavesDepth(const QByteArray &name)
{
    static const char *const names[] = {"br",    "img",    "hr",     "wbr",  "col",    "area",
                                        "input", "meta",   "link",   "base", "source", "track",
                                        "param", "embed",  "keygen", "p",    "li",     "dt",
                                        "dd",    "option", "td",     "th",   "tr"};
    for (const char *known : names) {
        if (name == known)
            return true;
    }
    return false;
}

// The parser checks each start tag against the open elements, so its time grows with the
// square of the nesting: start tags past a depth no mail needs are left out (their text
// stays). The count is a cheap look at the tags, not a parse; it errs towards leaving out.
QByteArray boundNesting(const QByteArray &in)
{
    constexpr int kMaxDepth = 400;
    QByteArray out;
    out.reserve(in.size());
    QList<QByteArray> open;
    const qsizetype size = in.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = in.at(i);
        if (c != '<' || i + 1 >= size) {
            out += c;
            ++i;
            continue;
        }
        // A comment is copied whole, so tags inside it do not count towards the depth. One without
        // an end runs to the end of the input.
        if (in.at(i + 1) == '!' && in.mid(i, 4) == "<!--") {
            const qsizetype end = in.indexOf("-->", i + 4);
            const qsizetype stop = end < 0 ? size : end + 3;
            out += in.mid(i, stop - i);
            i = stop;
            continue;
        }
        const bool closing = in.at(i + 1) == '/';
        qsizetype nameAt = i + (closing ? 2 : 1);
        qsizetype nameEnd = nameAt;
        while (nameEnd < size && isNameByte(in.at(nameEnd)))
            ++nameEnd;
        // No name follows, as in "a < b" or a doctype, so the "<" is copied and the scan goes on
        // behind it.
        if (nameEnd == nameAt) {
            out += c;
            ++i;
            continue;
        }
        // The tag's end, past quoted attribute values.
        qsizetype end = nameEnd;
        // A quote opens a value only straight after "=", blanks aside. In `<a title="x>y">` the
        // first ">" is thus passed over, while the stray apostrophe in `<a it's>` does not swallow
        // the text behind it.
        char quote = 0;
        char previous = 0;
        while (end < size) {
            const char t = in.at(end);
            if (quote) {
                if (t == quote)
                    quote = 0;
            } else if ((t == '"' || t == '\'') && previous == '=') {
                quote = t;
            } else if (t == '>') {
                break;
            }
            if (t != ' ' && t != '\t' && t != '\n' && t != '\r')
                previous = t;
            ++end;
        }
        const qsizetype stop = end < size ? end + 1 : size;
        const QByteArray name = in.mid(nameAt, nameEnd - nameAt).toLower();
        if (closing) {
            // Only an end tag of an open element closes anything.
            const qsizetype at = open.lastIndexOf(name);
            // Closes the innermost element of that name and all opened within it: with div, span,
            // b open, "</span>" finds index 1 and leaves just div. An unmatched end tag leaves the
            // count alone.
            if (at >= 0)
                open.resize(at);
            out += in.mid(i, stop - i);
        } else if (leavesDepth(name)) {
            out += in.mid(i, stop - i);
        } else if (open.size() < kMaxDepth) {
            // With 400 names open, a further start tag is neither recorded nor copied; the scan
            // still moves past it.
            open.append(name);
            out += in.mid(i, stop - i);
        }
        i = stop;
    }
    return out;
}

} // namespace

QString HtmlSanitizer::sanitize(const QString &html, PageIds ids)
{
    // Declared before the parse output so that it is destroyed after it: Gumbo's nodes point into
    // this buffer.
    const QByteArray input = boundNesting(html.toUtf8());
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, input.constData(), size_t(input.size())));
    if (!output)
        return {};

    QByteArray out;
    out.reserve(input.size());
    // Depth-first with a stack of its own: mail nests deeply enough to exhaust the call stack.
    struct Frame {
        const GumboNode *node;
        unsigned int next;
        bool written;
    };
    QList<Frame> stack;
    stack.append({output->root, 0, false});
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        const GumboNode *node = frame.node;
        // Leaves of the tree. Text, blanks and CDATA are written escaped; other kinds, comments
        // among them, write nothing.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) {
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
                node->type == GUMBO_NODE_CDATA)
                appendEscaped(out, node->v.text.text, false);
            stack.removeLast();
            continue;
        }
        const GumboVector &children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                        : node->v.element.children;
        // True on the first visit only, before any child is taken. Later visits to the same frame
        // go straight to the next child or the end tag.
        if (frame.next == 0 && !frame.written && node->type == GUMBO_NODE_ELEMENT) {
            const Keep keep = keepOf(node->v.element);
            if (keep == Keep::Nothing) {
                stack.removeLast();
                continue;
            }
            if (keep == Keep::Element) {
                writeStart(out, node->v.element, ids);
                frame.written = true;
                if (isVoid(node->v.element.tag)) {
                    stack.removeLast();
                    continue;
                }
            }
        }
        if (frame.next < children.length) {
            // The index moves on before the append, which may reallocate the stack and leave
            // `frame` dangling; the loop therefore fetches it anew.
            const auto *child = static_cast<const GumboNode *>(children.data[frame.next++]);
            stack.append({child, 0, false});
            continue;
        }
        // Reached once the children are done. An unwrapped element has no start tag, so it gets no
        // end tag either.
        if (frame.written) {
            out += "</";
            out += nameOf(node->v.element.tag);
            out += '>';
        }
        stack.removeLast();
    }
    return QString::fromUtf8(out);
}

} // namespace tarnwick
