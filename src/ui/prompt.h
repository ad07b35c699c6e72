// The prompt service: every message box and file dialog of the program goes
// through here, so that tests can answer them and check their exact texts.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QWidget;

namespace tolvex {

struct PromptRequest {
    enum Kind { MessageBox, OpenFile, OpenFiles, SaveFile, Directory };
    Kind kind = MessageBox;
    QString caption; // message box title or dialog caption
    QString text;    // message text (message boxes)
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString directory; // file dialogs: start folder or file
    QString filter;    // file dialogs: name filters
    // Message boxes: the button Enter presses (NoButton: the platform's choice).
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// What a test answers: for message boxes the button pressed; for file
// dialogs the chosen path(s), empty for Cancel.
struct PromptAnswer {
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QStringList paths;
};

// Any thread may ask: a call from a thread other than the interface thread
// waits while the interface thread shows the dialog (the interface thread
// must not be waiting for that thread meanwhile).
class Prompt {
  public:
    // Message box. Returns the button pressed. defaultButton is the one
    // Enter presses (NoButton: the platform's choice).
    static QMessageBox::StandardButton
    message(const QString &text, const QString &caption,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::Icon icon = QMessageBox::NoIcon, QWidget *parent = nullptr,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // Shorthands for the usual shapes.
    static void error(const QString &text, const QString &caption = QStringLiteral("Error"),
                      QWidget *parent = nullptr);
    static void warning(const QString &text, const QString &caption = QStringLiteral("Warning"),
                        QWidget *parent = nullptr);
    static void info(const QString &text, const QString &caption, QWidget *parent = nullptr);
    // Yes/No with the warning icon; true for Yes. defaultButton as above.
    static bool askYesNo(const QString &text, const QString &caption, QWidget *parent = nullptr,
                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A message box with no owner that leaves the rest of the program
    // usable while it is shown; done receives the button pressed (at once
    // when a test handler answers). Interface thread only.
    static void messageNonModal(const QString &text, const QString &caption,
                                QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                std::function<void(QMessageBox::StandardButton)> done);

    // File dialogs. An empty result means Cancel.
    static QString openFile(const QString &caption, const QString &directory = QString(),
                            const QString &filter = QString(), QWidget *parent = nullptr);
    static QStringList openFiles(const QString &caption, const QString &directory = QString(),
                                 const QString &filter = QString(), QWidget *parent = nullptr);
    // Asks before overwriting an existing file unless confirmOverwrite is false.
    static QString saveFile(const QString &caption, const QString &directory = QString(),
                            const QString &filter = QString(), QWidget *parent = nullptr,
                            bool confirmOverwrite = true);
    // Before replacing a file the user chose: true when path is no
    // read-only file, or the user agreed to replace it (No is the default).
    static bool confirmReplaceReadOnly(const QString &path, QWidget *parent = nullptr);
    static QString directory(const QString &caption, const QString &directory = QString(),
                             QWidget *parent = nullptr);

    // Tests: while a handler is installed no dialog is shown; every request
    // is recorded and the handler gives the answer.
    using Handler = std::function<PromptAnswer(const PromptRequest &)>;
    static void setHandler(Handler handler);
    static void clearHandler();
    static const QVector<PromptRequest> &recorded();
    static void clearRecorded();
};

} // namespace tolvex
