#include "nexil/MyFocusTextField.h"

#include "platform/UserDefaults.h"

#include <QFontDatabase>
#include <QPalette>

namespace tarnwick {

MyFocusTextField::MyFocusTextField(QWidget *parent)
    : MyFocusTextField(platform::UserDefaults::shared(), parent)
{
}

MyFocusTextField::MyFocusTextField(platform::UserDefaults &defaults, QWidget *parent)
    : QLineEdit(parent)
    , m_defaults(defaults)
{
    addPlaceholder();
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QLineEdit::editingFinished, this, [this] { store(); });
}

MyFocusTextField::~MyFocusTextField()
{
    // Closing the pane mid-edit sends no editingFinished, yet the text is the user's.
    if (m_editing || hasFocus())
        store();
}

void MyFocusTextField::addPlaceholder()
{
    setPlaceholderText(QStringLiteral("What's your main focus for today?"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies(
        {QStringLiteral("HelveticaNeue-Light"), QStringLiteral("Helvetica Neue"), font.family()});
    font.setWeight(QFont::Light);
    font.setPointSizeF(15);
    setFont(font);
    // The line is written straight onto the dark pane, so its text is light and it has no
    // box of its own: the caret is white while editing, and would vanish on a white field.
    QPalette colours = palette();
    colours.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.5, 0.5, 0.5, 1));
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, QColor(0xE8, 0xE8, 0xE8));
    setPalette(colours);
    // A style sheet on the pane would otherwise draw the field's own white box.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));

    const QVariant stored = m_defaults.value(defaultsKey);
    if (stored.typeId() == QMetaType::QString)
        setText(stored.toString());
}

void MyFocusTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_editing = true;
    // The caret takes the text colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);
}

void MyFocusTextField::store()
{
    m_editing = false;
    m_defaults.setValue(defaultsKey, text());
    m_defaults.synchronize();
}

} // namespace tarnwick
