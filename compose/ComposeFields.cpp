/*
 * Builds the address and subject rows as one vertical layout and opens the Cc and Bcc rows on
 * request. Both of those rows are made in the constructor, collapsed and with their contents
 * hidden, so opening one only changes its height and shows its widgets. The open flags and the Cc
 * inset record what has been opened.
 */
#include "compose/ComposeFields.h"

#include "compose/ComposePopUpButton.h"
#include "compose/ComposeTokenField.h"
#include "widgets/ComposeBorderView.h"
#include "widgets/ComposeTextField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

ComposeFields::ComposeFields(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 0);
    layout->setSpacing(0);

    auto *fromRow = new QHBoxLayout;
    fromRow->addWidget(new QLabel(tr("From:"), this));
    m_from = new ComposePopUpButton(this);
    m_from->setObjectName(QStringLiteral("fromPopUpBottom"));
    fromRow->addWidget(m_from, 1);
    layout->addLayout(fromRow);

    auto *toRow = new QWidget(this);
    toRow->setFixedHeight(openRowHeight);
    auto *toLayout = new QHBoxLayout(toRow);
    toLayout->setContentsMargins(0, 0, 0, 0);
    toLayout->addWidget(new QLabel(tr("To:"), toRow));
    m_to = new ComposeTokenField(toRow);
    m_to->setObjectName(QStringLiteral("toTokenField"));
    toLayout->addWidget(m_to, 1);
    m_plusCc = new QPushButton(tr("Cc"), toRow);
    m_plusBcc = new QPushButton(tr("Bcc"), toRow);
    for (QPushButton *button : {m_plusCc, m_plusBcc}) {
        button->setFlat(true);
        // A click leaves the keyboard focus where it was, and Tab passes these buttons by.
        button->setFocusPolicy(Qt::NoFocus);
        toLayout->addWidget(button);
    }
    layout->addWidget(toRow);
    layout->addWidget(new ComposeBorderView(this));

    m_ccRow = makeRow(tr("Cc:"));
    m_cc = m_ccRow.field;
    m_cc->setObjectName(QStringLiteral("ccTokenField"));
    layout->addWidget(m_ccRow.row);
    layout->addWidget(m_ccRow.border);
    m_bccRow = makeRow(tr("Bcc:"));
    m_bcc = m_bccRow.field;
    m_bcc->setObjectName(QStringLiteral("bccTokenField"));
    layout->addWidget(m_bccRow.row);
    layout->addWidget(m_bccRow.border);

    auto *subjectRow = new QWidget(this);
    subjectRow->setFixedHeight(openRowHeight);
    auto *subjectLayout = new QHBoxLayout(subjectRow);
    subjectLayout->setContentsMargins(0, 0, 0, 0);
    subjectLayout->addWidget(new QLabel(tr("Subject:"), subjectRow));
    m_subject = new ComposeTextField(subjectRow);
    m_subject->setObjectName(QStringLiteral("subjectTextField"));
    m_subject->setFrame(false);
    subjectLayout->addWidget(m_subject, 1);
    layout->addWidget(subjectRow);
    layout->addWidget(new ComposeBorderView(this));
}

ComposeFields::Row ComposeFields::makeRow(const QString &label)
{
    // The widgets belong to their Qt parents, so this struct holds plain pointers and can be
    // copied freely.
    Row row;
    row.row = new QWidget(this);
    row.row->setFixedHeight(closedRowHeight);
    auto *layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    row.label = new QLabel(label, row.row);
    row.field = new ComposeTokenField(row.row);
    layout->addWidget(row.label);
    layout->addWidget(row.field, 1);
    row.border = new ComposeBorderView(this);
    // Hidden widgets take no room in a layout, so with zero spacing a closed row adds only its own
    // height of 1 to the form.
    row.label->hide();
    row.field->hide();
    row.border->hide();
    return row;
}

void ComposeFields::openRow(const Row &row)
{
    row.row->setFixedHeight(openRowHeight);
    row.label->show();
    row.border->show();
    row.field->show();
}

void ComposeFields::openCcRow()
{
    // Opening an open row again sets the same values, so a repeated call does no harm.
    openRow(m_ccRow);
    m_plusCc->hide();
    m_ccOpen = true;
}

void ComposeFields::openBccRow()
{
    openRow(m_bccRow);
    m_plusBcc->hide();
    m_bccOpen = true;
    m_ccRightInset = ccRightInsetWithBcc;
    // The inset is negative but a layout margin counts inwards as positive, so -(-40) gives a
    // right margin of 40. It is set even while the Cc row is closed, and openRow() leaves margins
    // alone, so the two rows can be opened in either order.
    m_ccRow.row->layout()->setContentsMargins(0, 0, -ccRightInsetWithBcc, 0);
}

int ComposeFields::ccRowHeight() const
{
    // setFixedHeight() sets minimum and maximum alike, so this gives the height set for the row, 1
    // or 35, even before the layout has run.
    return m_ccRow.row->minimumHeight();
}

int ComposeFields::bccRowHeight() const
{
    return m_bccRow.row->minimumHeight();
}

} // namespace tarnwick
