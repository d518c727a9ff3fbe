#pragma once

#include <QWidget>

#include <memory>

class QPlainTextEdit;

namespace tarnwick {

class SavePanel;

// The raw-source window: the stored source of every message of a thread, as a snapshot taken
// when it opened, in a monospaced plain-text view (never rendered: mail HTML stays text), and
// its save to a file. It deletes itself when closed. Main thread.
class OriginalTextWindowController final : public QWidget {
    Q_OBJECT
public:
    explicit OriginalTextWindowController(std::shared_ptr<SavePanel> panel,
                                          QWidget *parent = nullptr);

    void setText(const QString &text);
    // The text as given (the view is read-only): line ends as the sources have them.
    QString text() const { return m_text; }
    QPlainTextEdit *textView() const { return m_textView; }

    // Asks where to save, suggesting "original.txt", and writes the text there as UTF-8,
    // replacing a file already there; a failed write is shown.
    void saveFile();

private:
    std::shared_ptr<SavePanel> m_panel;
    QPlainTextEdit *m_textView = nullptr;
    QString m_text;
};

} // namespace tarnwick
