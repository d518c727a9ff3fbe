#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick {

class NMCellViewDelegate;

// The action cell of the Nexil message list: a QWidget with a row's text (the sender in one plain
// label, " - " and the subject in a second) and open, reply and complete buttons, which the list
// lays over the row under the mouse; the other rows are painted with the same fonts and colours.
// The buttons and a double click report to the delegate, the list, which finds the row's thread.
// Main thread.
class NMLCellView final : public QWidget {
    Q_OBJECT
public:
    explicit NMLCellView(QWidget *parent = nullptr);

    static QFont senderFont();
    static QFont subjectFont();
    static QColor senderColour();
    static QColor subjectColour();
    static QColor buttonColour();
    static QStringList buttonTitles();

    void setDelegate(NMCellViewDelegate *delegate) { m_delegate = delegate; }
    NMCellViewDelegate *delegate() const { return m_delegate; }
    void setText(const QString &sender, const QString &subject);
    // The row text as one line, sender first.
    QString text() const;
    // Gives the buttons their grey titles.
    void hasLoaded();

    void openAction();
    void replyAction();
    void completeAction();

    QLabel *senderLabel() const { return m_sender; }
    QLabel *subjectLabel() const { return m_subject; }
    QPushButton *openButton() const { return m_openButton; }
    QPushButton *replyButton() const { return m_replyButton; }
    QPushButton *completeButton() const { return m_completeButton; }

protected:
    // Qt reports the second press of a double click here and the third as a plain press, so a
    // triple click opens once.
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QLabel *m_sender;
    QLabel *m_subject;
    QPushButton *m_openButton;
    QPushButton *m_replyButton;
    QPushButton *m_completeButton;
    NMCellViewDelegate *m_delegate = nullptr;
};

} // namespace tarnwick
