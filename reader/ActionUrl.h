#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwick {

// An action URL of a reader page: how the page asks native code to reply, forward, show the
// original, open or delete a draft, or load images. The page percent-encodes each field, so
// the text is split at the separator before anything is decoded: a field holding the
// separator cannot shift the ones after it. Pure; any thread.
class ActionUrl final {
public:
    enum class Kind {
        None,
        Reply,
        ReplyAll,
        Forward,
        ShowOriginal,
        OpenDraft,
        DeleteDraft,
        LoadImages,
    };

    static constexpr QLatin1String separator{":-iOS-"};

    // Whether the URL's scheme is one of the page's action schemes ("tw-app", "tw-app-reply",
    // ...), whatever it asks.
    static bool isActionScheme(const QUrl &url);
    static QStringList schemes();

    // Nullopt for a URL that is no action URL. Fields are decoded; a field that does not
    // decode as UTF-8 percent-encoding makes the whole URL nullopt.
    static std::optional<ActionUrl> parse(const QUrl &url);

    Kind kind() const { return m_kind; }
    // The decoded fields after the prefix, in order.
    const QStringList &fields() const { return m_fields; }

    // "Re: " before a subject that does not already start with "RE:" in any case; "Re:" for
    // none.
    static QString replySubject(const QString &subject);
    // "Fwd: " before a subject whose first three letters are not "fwd" in any case; "Fwd:"
    // for none.
    static QString forwardSubject(const QString &subject);

private:
    Kind m_kind = Kind::None;
    QStringList m_fields;
};

} // namespace tarnwick
