#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace tarnwick {

class ContactImageView;
class RoundedImageView;

// The round contact picture of a Nexil contact tile: the controller (a QObject) of a
// ContactImageView holding the initials label under a round image view. Every assignment of
// details rebuilds it from the empty state: initials from the name, then the picture the
// lookup finds for the address (the coordinator's getImageFromContactsOrGravatarForEmail,
// asynchronous). A picture answered for an earlier assignment is dropped, so a late avatar
// never lands on another contact. Main thread.
class ContactImage final : public QObject {
    Q_OBJECT
public:
    struct Details {
        std::optional<QString> name;
        QString email;
    };
    // Looks the address's picture up; `done` runs once, on the main thread.
    using PictureLookup = std::function<void(
        const QString &email, std::function<void(std::optional<QImage> image)> done)>;

    // The view is made at once as a child of `viewParent`; without a lookup no picture is
    // ever shown.
    explicit ContactImage(PictureLookup lookup, QWidget *viewParent = nullptr,
                          QObject *parent = nullptr);
    ~ContactImage() override;

    void setDetails(std::optional<Details> details);
    const std::optional<Details> &details() const { return m_details; }
    // Rebuilds initials, mask and picture from the details.
    void reload();

    // The initials of a name: the first whole characters of its first two words (split at
    // each single space) when both have one, else the name's first character, else the
    // address's; upper case. Empty without a name.
    static QString initialsFor(const std::optional<QString> &name, const QString &email);

    ContactImageView *view() const;
    QLabel *initialsLabel() const { return m_initialsLabel; }
    RoundedImageView *imageView() const { return m_imageView; }

private:
    void pictureArrived(quint64 generation, const std::optional<QImage> &image);

    PictureLookup m_lookup;
    QPointer<ContactImageView> m_view;
    QLabel *m_initialsLabel = nullptr;
    RoundedImageView *m_imageView = nullptr;
    std::optional<Details> m_details;
    // Counts reloads; a picture answered for an older one is dropped.
    quint64 m_generation = 0;
};

} // namespace tarnwick
