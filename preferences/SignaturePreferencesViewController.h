#pragma once

#include "platform/objectstore/FetchedResultsController.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QComboBox;
class QFont;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWebEngineView;

namespace tarnwick {

class LinkOpener;
class SignatureBridge;
class TarnwickService;

// The Signatures pane of the preferences window: a signature per sender address and alias,
// edited in our rich editor page (a web view on the signature scheme, talked to over the web
// channel) or as HTML source in a text view, a toggle switching between them. A signature is
// stored as typed, through the account facade, whenever an editor hands it over: when the
// page asks, when the editors switch, when another entry is chosen and when the pane leaves
// the screen (then waiting a bounded time for the page). The page loads when the pane first
// shows, not with the preferences window that the launch builds. The entries follow the accounts
// over a live query of the main context. The page never leaves itself: web and mail links go
// to the link opener. Main thread.
class SignaturePreferencesViewController final : public QWidget {
    Q_OBJECT
public:
    // `links` opens the links clicked in the page; not owned, may be null.
    explicit SignaturePreferencesViewController(LinkOpener *links = nullptr,
                                                QWidget *parent = nullptr);
    ~SignaturePreferencesViewController() override;

    void setEmailService(TarnwickService &engine);

    // The pop-up's entries: account addresses and "- " with each alias.
    const QStringList &fromAddressesAndAliases() const { return m_fromAddressesAndAliases; }
    bool hasAccounts() const { return !m_fromAddressesAndAliases.isEmpty(); }
    // The pop-up's choice: the shown entry's page is stored first, then the chosen entry's
    // signature is stored again and shown in the rich editor.
    void setSelectedAddress(const QString &entry);
    std::optional<QString> selectedAddress() const { return m_selectedAddress; }
    // Stores the text for the shown entry (an empty text as one space) and keeps its copy
    // with link targets added; none changes nothing.
    void setSelectedSignature(const std::optional<QString> &text);
    // The copy as shown; read from the store when empty.
    QString selectedSignature();
    // The toggle's action; null is "show the rich editor".
    void toggleHtmlSignature(QPushButton *sender);
    // Reads the page and stores what it holds for the entry shown at the time of asking.
    void saveSignatureFromWebView();
    // Applies a font to the rich editor's selection (the formatting button's font dialog).
    void applyFont(const QFont &font);
    void openFormatting();
    // Waits, at most `bound`, until the page has answered every read asked of it.
    bool waitForStores(std::chrono::milliseconds bound);

    // Links get target="_blank" before their href, once.
    static QString sanitizeHtml(const QString &html);
    // The text a page argument carries: every "'" as "&#39;", every white-space or line-break
    // character as one space.
    static QString escapeForPage(const QString &text);

    QComboBox *addressPopup() const { return m_addressPopup; }
    QWebEngineView *webViewSignatureEditor() const { return m_webView; }
    QPlainTextEdit *textViewHTMLSignatureEditor() const { return m_textView; }
    QPushButton *htmlButton() const { return m_htmlButton; }
    QPushButton *formattingButton() const { return m_formattingButton; }
    SignatureBridge *bridge() const { return m_bridge; }
    bool isRichEditorShowing() const;

Q_SIGNALS:
    // A signature went to the store: the entry and the text stored.
    void signatureStored(const QString &entry, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void accountsChanged();
    void storeFor(const QString &entry, const std::optional<QString> &text);
    void showEntry(const QString &entry);
    void storeSourceEdits();
    void showEditors(bool source);

    TarnwickService *m_engine = nullptr;
    LinkOpener *m_links = nullptr;
    std::unique_ptr<platform::FetchedResultsController> m_accountsArrayController;
    QStringList m_fromAddressesAndAliases;
    bool m_entriesRead = false;
    std::optional<QString> m_selectedAddress;
    QString m_selectedSignature;
    QComboBox *m_addressPopup = nullptr;
    QWebEngineView *m_webView = nullptr;
    SignatureBridge *m_bridge = nullptr;
    QPlainTextEdit *m_textView = nullptr;
    QPushButton *m_htmlButton = nullptr;
    QPushButton *m_formattingButton = nullptr;
    // Source edits are handed over once typing pauses, and before anything else happens.
    QTimer *m_sourceEdits = nullptr;
    bool m_sourceEdited = false;
    // Entry switches waiting for the page's answer about the entry shown before.
    int m_switchesWaiting = 0;
    // The page is loaded when the pane first shows; commands wait in the bridge until then.
    bool m_pageRequested = false;
};

} // namespace tarnwick
