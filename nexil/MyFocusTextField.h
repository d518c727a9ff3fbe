#pragma once

#include <QLineEdit>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// The focus line of the Nexil pane: a one-line QLineEdit whose text is the user's main focus
// of the day, kept in the setting "myFocusTextField". It shows the stored text when made (a
// field on screen does not follow later changes), and stores its text, written out at once,
// whenever editing ends and when it is destroyed while being edited. Main thread.
class MyFocusTextField final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr QLatin1String defaultsKey{"myFocusTextField"};

    explicit MyFocusTextField(platform::UserDefaults &defaults, QWidget *parent = nullptr);
    explicit MyFocusTextField(QWidget *parent = nullptr);
    ~MyFocusTextField() override;

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void addPlaceholder();
    void store();

    platform::UserDefaults &m_defaults;
    // From gaining focus until the text is next stored.
    bool m_editing = false;
};

} // namespace tarnwick
