#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick {

class ComposeBorderView;
class ComposePopUpButton;
class ComposeTextField;
class ComposeTokenField;

// The rows above the compose window's editor: From, To with the buttons that open the Cc and
// Bcc rows, the Cc and Bcc rows (1 point high and empty until opened; they never close
// again), and the subject. Main thread.
class ComposeFields final : public QWidget {
    Q_OBJECT
public:
    static constexpr int closedRowHeight = 1;
    static constexpr int openRowHeight = 35;
    // The Cc field's right inset once the Bcc row is open.
    static constexpr int ccRightInsetWithBcc = -40;

    explicit ComposeFields(QWidget *parent = nullptr);

    ComposePopUpButton *fromPopUp() const { return m_from; }
    ComposeTokenField *toField() const { return m_to; }
    ComposeTokenField *ccField() const { return m_cc; }
    ComposeTokenField *bccField() const { return m_bcc; }
    ComposeTextField *subjectField() const { return m_subject; }
    QPushButton *plusCcButton() const { return m_plusCc; }
    QPushButton *plusBccButton() const { return m_plusBcc; }

    void openCcRow();
    void openBccRow();
    bool isCcOpen() const { return m_ccOpen; }
    bool isBccOpen() const { return m_bccOpen; }
    int ccRowHeight() const;
    int bccRowHeight() const;
    int ccRightInset() const { return m_ccRightInset; }

private:
    struct Row {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        ComposeTokenField *field = nullptr;
        ComposeBorderView *border = nullptr;
    };
    Row makeRow(const QString &label);
    static void openRow(const Row &row);

    ComposePopUpButton *m_from;
    ComposeTokenField *m_to;
    ComposeTokenField *m_cc;
    ComposeTokenField *m_bcc;
    ComposeTextField *m_subject;
    QPushButton *m_plusCc;
    QPushButton *m_plusBcc;
    Row m_ccRow;
    Row m_bccRow;
    bool m_ccOpen = false;
    bool m_bccOpen = false;
    int m_ccRightInset = 0;
};

} // namespace tarnwick
