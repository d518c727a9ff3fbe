#pragma once

#include "vantry/LoginDelegate.h"
#include "vantry/LoginViewController.h"
#include "vantry/VantryKitDelegate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QListView;
class QPushButton;
class QStandardItemModel;

namespace tarnwick {

class LinkOpener;
class VantryKit;
class ViewController;

// The reading list of the Vantry pane (a QWidget): the signed-in user's entries page by page
// as the list is scrolled past its end, the sign-in and sign-out button, refresh and account
// buttons, and a view about the service while nobody is signed in. Every exchange goes through
// VantryKit; selecting an entry loads it into the web column. Main thread.
class ReadingListViewController final : public QWidget,
                                        public LoginDelegate,
                                        public VantryKitDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;
    static constexpr int bottomInset = 40;
    // The role that holds an entry's object in the list model.
    static constexpr int itemRole = Qt::UserRole + 1;

    ReadingListViewController(VantryKit &kit, LinkOpener &links, QWidget *parent = nullptr);
    ~ReadingListViewController() override;

    // Becomes the kit's delegate and signs in with the stored credentials.
    void viewDidLoad();
    void setWebColumn(ViewController *column) { m_webColumn = column; }

    void reload();
    void loadMore();
    // Loads the row's entry into the web column; always selects.
    bool shouldSelectRow(int row);
    // Signs out first when signed in, then opens the sign-in sheet.
    LoginViewController *openLogin();
    void accountButtonClicked();
    void refreshButtonClicked();

    // LoginDelegate
    void login(LoginViewController *sheet, const QString &email, const QString &password) override;
    void closeLogin(LoginViewController *sheet) override;
    // VantryKitDelegate
    void loggedInStatusChanged(bool loggedIn) override;

    QStandardItemModel *arrayController() const { return m_model; }
    QListView *tableView() const { return m_tableView; }
    QPushButton *loginButton() const { return m_loginButton; }
    QPushButton *registerOrAccountButton() const { return m_accountButton; }
    QPushButton *refreshButton() const { return m_refreshButton; }
    QWidget *aboutContainerView() const { return m_about; }
    LoginViewController *loginSheet() const { return m_sheet; }
    QJsonArray items() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void append(const QJsonArray &items);
    // Asks for the next page when the list is scrolled to (or past) its end.
    void scrolled();

    VantryKit &m_kit;
    LinkOpener &m_links;
    QPointer<ViewController> m_webColumn;
    QStandardItemModel *m_model;
    QListView *m_tableView;
    QPushButton *m_loginButton;
    QPushButton *m_accountButton;
    QPushButton *m_refreshButton;
    QLabel *m_about;
    QPointer<LoginViewController> m_sheet;
};

} // namespace tarnwick
