/*
 * Lets the user pick a sender entry and edit its signature in a web page or as HTML source, and
 * writes the result to the account store. The page hands over its text only by answering a read on
 * the bridge, so storing from it, leaving an entry and opening the source view finish in a
 * callback, while source edits are stored synchronously. Both ways end in storeFor, which writes
 * the text and, if the entry is still the one shown, renews the copy that fills the editors.
 */
#include "preferences/SignaturePreferencesViewController.h"

#include "facade/AccountFacade.h"
#include "facade/ComposeFacade.h"
#include "preferences/AccountsQuery.h"
#include "preferences/SignatureBridge.h"
#include "preferences/SignatureSchemes.h"
#include "sync/TarnwickService.h"
#include "widgets/LinkOpener.h"
#include "widgets/LocalWebPage.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <utility>

namespace tarnwick {

namespace {

constexpr int kSourceEditsDelayMs = 400;
// How long leaving the pane waits for the page to hand its signature over.
constexpr std::chrono::milliseconds kLeavingBound{1500};
const QString kTargetBlank = QStringLiteral("target=\"_blank\" ");

// The editor page: it loads our page and nothing else, and takes a store request only from
// our page's main frame. A signature may show a picture from the web, such as a logo.
class SignaturePage final : public LocalWebPage {
public:
    SignaturePage(std::function<void()> store, std::function<void(const QUrl &)> open,
                  QObject *parent)
        : LocalWebPage(&SignatureSchemes::profile(), SignatureSchemes::scheme(),
                       WebPictures::Allowed, parent)
        , m_store(std::move(store))
        , m_open(std::move(open))
    {
        setPageUrl(SignatureSchemes::pageUrl());
    }

protected:
    void openLink(const QUrl &url) override
    {
        if (m_open)
            m_open(url);
    }

    bool takeAction(const QUrl &url, bool isMainFrame) override
    {
        const QString decoded = QUrl::fromPercentEncoding(url.toEncoded());
        if (!decoded.startsWith(QLatin1String(SignatureSchemes::actionScheme()) + u':'))
            return false;
        // The fragment is dropped first, so a request still counts after the page has jumped to
        // one of its own anchors. A request from a subframe or another page stores nothing, yet is
        // reported as handled.
        if (isMainFrame && this->url().adjusted(QUrl::RemoveFragment) == pageUrl() && m_store)
            m_store();
        return true;
    }

private:
    std::function<void()> m_store;
    std::function<void(const QUrl &)> m_open;
};

} // namespace

SignaturePreferencesViewController::SignaturePreferencesViewController(LinkOpener *links,
                                                                       QWidget *parent)
    : QWidget(parent)
    , m_links(links)
{
    setObjectName(QStringLiteral("SignaturePreferencesViewController"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Signature for:"), this));
    m_addressPopup = new QComboBox(this);
    m_addressPopup->setObjectName(QStringLiteral("addressPopup"));
    top->addWidget(m_addressPopup, 1);
    layout->addLayout(top);

    m_webView = new QWebEngineView(this);
    m_webView->setObjectName(QStringLiteral("webViewSignatureEditor"));
    m_webView->setContextMenuPolicy(Qt::NoContextMenu);
    QPointer<SignaturePreferencesViewController> self(this);
    auto *page = new SignaturePage(
        [self] {
            if (self)
                self->saveSignatureFromWebView();
        },
        [self](const QUrl &url) {
            if (self && self->m_links)
                self->m_links->openUrl(url);
        },
        m_webView);
    m_webView->setPage(page);
    m_bridge = new SignatureBridge(this);
    page->setBridge(m_bridge);
    layout->addWidget(m_webView, 1);

    m_textView = new QPlainTextEdit(this);
    m_textView->setObjectName(QStringLiteral("textViewHTMLSignatureEditor"));
    m_textView->hide();
    layout->addWidget(m_textView, 1);

    auto *bottom = new QHBoxLayout;
    m_formattingButton = new QPushButton(tr("Font..."), this);
    m_formattingButton->setObjectName(QStringLiteral("formattingButton"));
    m_htmlButton = new QPushButton(QStringLiteral("\uf121"), this);
    m_htmlButton->setObjectName(QStringLiteral("htmlButton"));
    m_htmlButton->setCheckable(true);
    m_htmlButton->setToolTip(tr("Edit the signature as HTML"));
    QFont awesome(QStringLiteral("FontAwesome"));
    awesome.setPointSize(11);
    m_htmlButton->setFont(awesome);
    bottom->addWidget(m_formattingButton);
    bottom->addStretch();
    bottom->addWidget(m_htmlButton);
    layout->addLayout(bottom);

    m_sourceEdits = new QTimer(this);
    m_sourceEdits->setSingleShot(true);
    m_sourceEdits->setInterval(kSourceEditsDelayMs);
    connect(m_sourceEdits, &QTimer::timeout, this,
            &SignaturePreferencesViewController::storeSourceEdits);
    connect(m_textView, &QPlainTextEdit::textChanged, this, [this] {
        // Each change restarts the single-shot timer, so a burst of typing is stored once, 400 ms
        // after its last change. The flag, not the timer, records that there is something to
        // store.
        m_sourceEdited = true;
        m_sourceEdits->start();
    });
    // activated fires for the user's choice but not for setCurrentIndex, so showEntry can move the
    // pop-up without coming back here.
    connect(m_addressPopup, &QComboBox::activated, this,
            [this](int) { setSelectedAddress(m_addressPopup->currentText()); });
    connect(m_htmlButton, &QPushButton::clicked, this,
            [this] { toggleHtmlSignature(m_htmlButton); });
    connect(m_formattingButton, &QPushButton::clicked, this,
            &SignaturePreferencesViewController::openFormatting);
    // Shows the entry's signature once the page can take it.
    connect(m_bridge, &SignatureBridge::pageReady, this, [this] {
        if (!m_htmlButton->isChecked())
            toggleHtmlSignature(nullptr);
    });
    showEditors(false);
}

SignaturePreferencesViewController::~SignaturePreferencesViewController() = default;

// ---- Entries

void SignaturePreferencesViewController::setEmailService(TarnwickService &engine)
{
    m_engine = &engine;
    m_accountsArrayController =
        AccountsQuery::follow(engine, QStringLiteral("address"), [this] { accountsChanged(); });
    accountsChanged();
}

void SignaturePreferencesViewController::accountsChanged()
{
    const QStringList entries =
        m_engine ? ComposeFacade(*m_engine).fromAddressesAndAliases() : QStringList();
    // Only a change of the addresses or aliases moves the pane to another entry.
    if (m_entriesRead && entries == m_fromAddressesAndAliases)
        return;
    // Without this flag an empty first list would equal the initial member and return above,
    // skipping the empty branch below.
    m_entriesRead = true;
    m_fromAddressesAndAliases = entries;
    {
        const QSignalBlocker quiet(m_addressPopup);
        m_addressPopup->clear();
        m_addressPopup->addItems(entries);
    }
    if (entries.isEmpty()) {
        m_selectedAddress.reset();
        m_selectedSignature.clear();
        showEditors(false);
        return;
    }
    // The last account address (never an alias), as the accounts cache would give one.
    QString shown;
    // Later matches overwrite earlier ones: "one", "- two", "three", "- four" gives "three".
    for (const QString &entry : entries) {
        if (!entry.startsWith(QLatin1String("- ")))
            shown = entry;
    }
    setSelectedAddress(shown);
}

// In source mode the switch is done before this returns. In the rich editor it happens in the
// read's callback, so until then m_selectedAddress still names the old entry; two quick choices
// made from A therefore both read and store for A.
void SignaturePreferencesViewController::setSelectedAddress(const QString &entry)
{
    if (!isRichEditorShowing()) {
        // Must come before showEntry, which changes the entry that pending source text is stored
        // under.
        storeSourceEdits();
        showEntry(entry);
        return;
    }
    const std::optional<QString> previous = m_selectedAddress;
    if (!previous) {
        showEntry(entry);
        return;
    }
    // The page's answer about the entry shown so far is stored before the next one shows.
    ++m_switchesWaiting;
    QPointer<SignaturePreferencesViewController> self(this);
    m_bridge->read([self, previous, entry](std::optional<QString> html) {
        if (!self)
            return;
        --self->m_switchesWaiting;
        // Without an answer storeFor does nothing and the switch goes ahead, leaving the old
        // entry's stored signature as it was.
        self->storeFor(*previous, html);
        self->showEntry(entry);
    });
}

void SignaturePreferencesViewController::showEntry(const QString &entry)
{
    if (entry.isEmpty())
        m_selectedAddress.reset();
    else
        m_selectedAddress = entry;
    {
        const QSignalBlocker quiet(m_addressPopup);
        m_addressPopup->setCurrentIndex(m_addressPopup->findText(entry));
    }
    m_selectedSignature.clear();
    if (m_engine && m_selectedAddress)
        setSelectedSignature(ComposeFacade(*m_engine).signatureForAddressOrAlias(entry));
    toggleHtmlSignature(nullptr);
}

// ---- The signature

void SignaturePreferencesViewController::setSelectedSignature(const std::optional<QString> &text)
{
    if (!text || !m_selectedAddress || m_selectedAddress->isEmpty())
        return;
    storeFor(*m_selectedAddress, text);
}

// The entry is a parameter because the page may answer after the selection has moved: text read
// for A goes to A, and with B shown the copy stays B's. Only the copy gets link targets here; the
// store takes the text as handed over.
void SignaturePreferencesViewController::storeFor(const QString &entry,
                                                  const std::optional<QString> &text)
{
    if (!text || entry.isEmpty() || !m_engine)
        return;
    // A single space also keeps the copy non-empty, so selectedSignature does not go back to the
    // store for a signature the user cleared.
    const QString stored = text->isEmpty() ? QStringLiteral(" ") : *text;
    if (m_selectedAddress && *m_selectedAddress == entry)
        m_selectedSignature = sanitizeHtml(stored);
    AccountFacade(*m_engine).setSignature(stored, entry);
    Q_EMIT signatureStored(entry, stored);
}

QString SignaturePreferencesViewController::selectedSignature()
{
    if (m_selectedSignature.isEmpty() && m_engine && m_selectedAddress)
        m_selectedSignature =
            ComposeFacade(*m_engine).signatureForAddressOrAlias(*m_selectedAddress);
    return m_selectedSignature;
}

QString SignaturePreferencesViewController::sanitizeHtml(const QString &html)
{
    QString text = html;
    // Every href= gets the prefix, even one that has it, and the loop then folds neighbouring
    // copies into one. So href="x" becomes target="_blank" href="x", and a second pass doubles the
    // target and reduces it again: the text does not grow each time it is stored and shown.
    text.replace(QStringLiteral("href="), kTargetBlank + QStringLiteral("href="));
    const QString twice = kTargetBlank + kTargetBlank;
    while (text.contains(twice))
        text.replace(twice, kTargetBlank);
    return text;
}

QString SignaturePreferencesViewController::escapeForPage(const QString &text)
{
    // Without the Unicode option \s matches ASCII white space, so the line and paragraph
    // separators are listed by code. Each match is one character: a CR LF pair becomes two spaces.
    static const QRegularExpression whiteSpace(QStringLiteral("[\\s\\x{2028}\\x{2029}]"));
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("&#39;"));
    escaped.replace(whiteSpace, QStringLiteral(" "));
    return escaped;
}

// ---- The two editors

bool SignaturePreferencesViewController::isRichEditorShowing() const
{
    // Goes by the toggle and the entries, not by widget visibility, so hideEvent can still ask
    // once the pane is off the screen.
    return !m_htmlButton->isChecked() && hasAccounts();
}

void SignaturePreferencesViewController::showEditors(bool source)
{
    const bool any = hasAccounts();
    m_webView->setVisible(any && !source);
    m_textView->setVisible(any && source);
    m_htmlButton->setEnabled(any);
    m_formattingButton->setEnabled(any && !source);
    m_addressPopup->setEnabled(any);
    // The toggle's checked state is the record of the mode that isRichEditorShowing reads, so it
    // has to follow also when no click caused the change, as when showEntry returns to the rich
    // editor.
    const QSignalBlocker quiet(m_htmlButton);
    m_htmlButton->setChecked(any && source);
}

void SignaturePreferencesViewController::toggleHtmlSignature(QPushButton *sender)
{
    if (!hasAccounts()) {
        showEditors(false);
        return;
    }
    if (sender && sender->isChecked()) {
        QPointer<SignaturePreferencesViewController> self(this);
        // The source view opens only in the callback, once the page's latest text is stored. With
        // no answer, setSelectedSignature changes nothing and the view opens with the last copy.
        m_bridge->read([self](std::optional<QString> html) {
            if (!self)
                return;
            self->setSelectedSignature(html);
            {
                // setPlainText emits textChanged, which would mark the text as edited and have it
                // stored again.
                const QSignalBlocker quiet(self->m_textView);
                self->m_textView->setPlainText(self->selectedSignature());
            }
            self->showEditors(true);
        });
        return;
    }
    // Comes first, so that the copy sent to the page includes what was just typed as source.
    storeSourceEdits();
    m_bridge->send(QStringLiteral("setHtml"), escapeForPage(selectedSignature()));
    showEditors(false);
}

void SignaturePreferencesViewController::storeSourceEdits()
{
    m_sourceEdits->stop();
    // Clearing the flag while testing it makes the next call do nothing: once the timer has stored
    // the text, hiding the pane does not store it again.
    if (!std::exchange(m_sourceEdited, false))
        return;
    setSelectedSignature(m_textView->toPlainText());
}

void SignaturePreferencesViewController::saveSignatureFromWebView()
{
    if (!m_selectedAddress)
        return;
    const QString entry = *m_selectedAddress;
    QPointer<SignaturePreferencesViewController> self(this);
    m_bridge->read([self, entry](std::optional<QString> html) {
        if (self)
            self->storeFor(entry, html);
    });
}

void SignaturePreferencesViewController::applyFont(const QFont &font)
{
    QJsonObject argument{{QStringLiteral("family"), font.family()},
                         {QStringLiteral("bold"), font.bold()},
                         {QStringLiteral("italic"), font.italic()}};
    // A QFont has either a pixel or a point size, the other being -1. Points become CSS pixels at
    // 96 to 72 per inch: 12 pt gives 12 * 4 / 3 = 16. With neither set, the size is left out.
    if (font.pixelSize() > 0)
        argument.insert(QStringLiteral("size"), font.pixelSize());
    else if (font.pointSizeF() > 0)
        argument.insert(QStringLiteral("size"), font.pointSizeF() * 4.0 / 3.0);
    m_bridge->send(QStringLiteral("applyFont"),
                   QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact)));
}

void SignaturePreferencesViewController::openFormatting()
{
    auto *dialog = new QFontDialog(QFont(QStringLiteral("Helvetica Neue")), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<SignaturePreferencesViewController> self(this);
    connect(dialog, &QFontDialog::fontSelected, this, [self](const QFont &font) {
        if (self)
            self->applyFont(font);
    });
    dialog->open();
}

bool SignaturePreferencesViewController::waitForStores(std::chrono::milliseconds bound)
{
    QElapsedTimer clock;
    clock.start();
    // The answers arrive as events, so blocking here would never see one; short loops of 10 ms let
    // them in, with the bound checked between them.
    while ((m_bridge->hasReadsWaiting() || m_switchesWaiting > 0) &&
           clock.elapsed() < bound.count()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        // User input is held back, not dropped, so no click or key can start another switch while
        // this waits.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return !m_bridge->hasReadsWaiting() && m_switchesWaiting == 0;
}

void SignaturePreferencesViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page costs the launch a web process and a GL surface; most launches never show it.
    if (!std::exchange(m_pageRequested, true))
        m_webView->page()->load(SignatureSchemes::pageUrl());
}

void SignaturePreferencesViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Source text is at hand and stored at once, so only the rich editor's path below needs to
    // wait.
    if (!isRichEditorShowing()) {
        storeSourceEdits();
        return;
    }
    saveSignatureFromWebView();
    // The window may be closing for good (quitting): the page's answer is waited for.
    waitForStores(kLeavingBound);
}

} // namespace tarnwick
