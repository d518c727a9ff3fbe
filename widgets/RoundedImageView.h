#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace tarnwick {

// The attachment tile's picture: an image drawn scaled down to fit and centred, optionally
// clipped to a rounded rectangle. A double click opens its file with the desktop's default
// application, but only a local file whose content is not a program, a script or a desktop
// launcher. The view takes every click inside it, its children none. Main thread.
class RoundedImageView final : public QWidget {
    Q_OBJECT
public:
    // Opens a URL; the desktop's default handler unless a test or a window gives another.
    using Opener = std::function<bool(const QUrl &)>;

    explicit RoundedImageView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QString filepath() const { return m_filepath; }
    void setFilepath(const QString &path) { m_filepath = path; }
    bool enableRoundedCorner() const { return m_enableRoundedCorner; }
    void setEnableRoundedCorner(bool enable);
    int cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(int radius);
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // Whether a double click may hand the file to the desktop: false for programs, scripts
    // and desktop launchers, judged by content type.
    static bool mayOpen(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void drawImage(QPainter &painter) const;

    QImage m_image;
    QString m_filepath;
    bool m_enableRoundedCorner = false;
    int m_cornerRadius = 5;
    Opener m_opener;
};

} // namespace tarnwick
