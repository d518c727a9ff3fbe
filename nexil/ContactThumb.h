#pragma once

#include "facade/NexilFacade.h"
#include "nexil/ContactImage.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tarnwick {

class AlertNumberLabel;
class SearchFieldController;

// One contact tile of the Nexil pane (a QWidget; the tile's controller and root view in one):
// the round picture with initials, the contact's first name and, under the pointer, the
// address with a compose and a search button. The pane assigns the details, a value made from
// NexilFacade::topContacts (fromRanking), or none for a tile past the ranking. Every text
// from mail is shown as plain text. Main thread.
class ContactThumb final : public QWidget {
    Q_OBJECT
public:
    struct Details {
        std::optional<QString> name;
        QString email;
        qint64 recentMessages = 0;
        bool highAlert = false;
    };
    // What a tile reaches outside itself; the pane makes one and gives it to every tile.
    struct Neighbours {
        // Opens a new message (reply type 0) to `to`, empty for no recipient: the shell's
        // AppDelegate::openComposeTo in its full form.
        std::function<void(const QString &to)> compose;
        // Runs the all-folders search ("with: " + address).
        std::shared_ptr<SearchFieldController> search;
        // The coordinator's asynchronous getImageFromContactsOrGravatarForEmail.
        ContactImage::PictureLookup pictures;
    };

    explicit ContactThumb(Neighbours neighbours, QWidget *parent = nullptr);

    // A contact without a name (empty) has none.
    static Details fromRanking(const ExtStatsService::ContactRanking &ranking);
    // Every non-letter (letters and marks count as letters) becomes a blank; blanks and line
    // breaks at both ends go.
    static QString cleanedName(const QString &name);

    // Cleans the name, hands name and address to the picture, hides the badge and fills the
    // labels. None clears the picture and leaves the labels.
    void setDetails(std::optional<Details> details);
    const std::optional<Details> &details() const { return m_details; }
    void reload();

    void actionCompose();
    void actionSearch();

    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *addressLabel() const { return m_addressLabel; }
    QWidget *buttonsWrapper() const { return m_buttonsWrapper; }
    QPushButton *composeButton() const { return m_composeButton; }
    QPushButton *searchButton() const { return m_searchButton; }
    ContactImage *contactImage() const { return m_contactImage; }
    AlertNumberLabel *alertNumberLabel() const { return m_alertNumberLabel; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void showHover(bool hovered);

    Neighbours m_n;
    std::optional<Details> m_details;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_addressLabel = nullptr;
    QWidget *m_buttonsWrapper = nullptr;
    QPushButton *m_composeButton = nullptr;
    QPushButton *m_searchButton = nullptr;
    ContactImage *m_contactImage = nullptr;
    AlertNumberLabel *m_alertNumberLabel = nullptr;
};

} // namespace tarnwick
