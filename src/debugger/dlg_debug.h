// CDlgDebug: the "Debugger" window. It drives the debugger script through a
// DebugSession of its own (a link of its own to the main window's server):
// every command runs on the session's worker while the window shows that
// it runs and offers Stop; after each command the refresh query's parts fill
// the code view, the status, the stack, breakpoint and variable lists and
// the current instruction. The long commands go as slices of steps, so Stop
// pauses the run and frees the server within a slice; a second Stop (or
// Close) gives the link up. Settings edited while a command runs wait for
// its end and are sent then. CDlgChooseFunction is its "Manual context
// switch" dialog.
#pragma once

#include "debugger/debug_lists.h"
#include "debugger/debug_session.h"

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QMap>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace tolvex::debugger {

// What the window needs from the rest of the program.
struct DebuggerHost {
    // The main window's active connection string ("" when disconnected).
    std::function<QString()> activeConnection;
    // The active editor's selection ("" when none).
    std::function<QString()> editorSelection;
    // A lambda's source text -> its full name from the namespace build's
    // body map ("" when unknown).
    std::function<QString(const QString &)> fullName;
    // Runs an inspection expression as a user query; false when the main
    // connection is closed or a query is pending.
    std::function<bool(const QString &)> runInspection;
    std::function<void(const QString &)> refreshWatches;
    // Brings the main window forward.
    std::function<void()> focusMain;
    // Asks for a namespace build so that the body map knows the server.
    std::function<void()> refreshNamespace;
};

class CDlgChooseFunction : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgChooseFunction(const QString &current, QWidget *parent = nullptr);
    QString name() const;

  private:
    QLineEdit *edit_;
};

class CDlgDebug : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgDebug(DebuggerHost host, QWidget *parent = nullptr);
    ~CDlgDebug() override;

    // "Debugger...": connects (when the link is closed), finds or installs
    // the script, shows the window. showAfter: a function to show once
    // open (the explorer's "Switch to in Debugger").
    void openDebugger(const QString &showAfter = QString());

    // Shows a function (full name or lambda source) in the code view. The
    // listing comes from the server; false when it cannot be asked now.
    bool ShowFunction(const QString &name, int line, bool makeCurrent, bool force);

    // Commands (the buttons and keys).
    void prepare();
    void stepInto();
    void stepOver();
    void stepOut();
    void runToBreakpoint();
    void singleStep();
    void toggleBreakpoint();
    void deleteAllBreakpoints();
    void refreshAll();
    void stop();
    void closeDebugger();
    void showFunctionDialog();
    // The keys the window handles itself (F11 Step Into...).
    static QList<QKeySequence> WindowKeys();

    DebugSession &session() { return session_; }
    bool isRunning() const { return session_.busy(); }
    QString currentFunction() const { return currentFunction_; }
    QString dumpText() const;
    // The code view's text and the line the caret is on (tests).
    QPlainTextEdit *codeView() const { return code_; }
    QComboBox *callBox() const { return call_; }

  protected:
    void reject() override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    enum class Pending {
        None,
        Open,
        Install,
        Step,
        Prepare,
        Breakpoint,
        Setting,
        DeleteAll,
        Refresh,
        Listing
    };
    void buildUi();
    void onStarted();
    void onFinished(const DebugSession::Reply &reply);
    void onOpened(const DebugSession::Reply &reply);
    void giveUpOpen();
    void onListing(const DebugSession::Reply &reply);
    void applyState(const DebugState &state);
    void showStatus(const DebugSession::Reply &reply);
    void setStatus(const QString &text);
    void linkLost();
    bool send(Pending what, const QString &expression, bool refreshAfter = true,
              const QStringList &before = {});
    // A long command (l, next, ef, cont) as slices; shown as .z.deb.NAME[].
    bool sendSliced(const QString &name);
    // key: the setting's name (na, timeout, e); queued while a command runs.
    void sendSetting(const QString &key, const QString &expression);
    QString settingNames(const QStringList &keys) const;
    void paintLines();
    void updateControls();
    void runQueued();
    QString nameOf(const QString &source) const;
    int caretLine() const;
    void useDebugTxt(bool on);

    DebuggerHost host_;
    DebugSession session_;
    Pending pending_ = Pending::None;
    QString pendingText_;
    QString showAfter_;
    bool fresh_ = false;
    bool shownOnce_ = false;
    bool visibleBeforeOpen_ = false;
    int slices_ = 0;
    // Settings edited while a command ran: name -> expression, sent in one
    // go when it ends.
    QMap<QString, QString> queuedSettings_;
    // Work waiting for the session: one listing, asked while it was busy.
    struct Listing {
        QString name;
        int line;
        bool makeCurrent;
        bool force;
        bool fromDialog;
    };
    std::optional<Listing> queuedListing_;
    Listing listingAsked_{};

    QString currentFunction_;
    int currentLine_ = -1;
    QVector<int> listingBlocks_; // first text block of each listing line
    QString statusText_;
    QString instruction_;
    qint64 position_ = -1;

    QComboBox *call_ = nullptr;
    QLineEdit *function_ = nullptr;
    QPlainTextEdit *code_ = nullptr;
    QTextEdit *status_ = nullptr;
    QTextEdit *instructionView_ = nullptr;
    QLabel *running_ = nullptr;
    QLabel *problem_ = nullptr;
    QCheckBox *wrap_ = nullptr;
    QCheckBox *showDebug_ = nullptr;
    QCheckBox *noInterpret_ = nullptr;
    QCheckBox *debugTxt_ = nullptr;
    QSpinBox *timeout_ = nullptr;
    QSpinBox *signals_ = nullptr;
    QPushButton *prepareButton_ = nullptr, *intoButton_ = nullptr, *overButton_ = nullptr,
                *outButton_ = nullptr, *runButton_ = nullptr, *singleButton_ = nullptr,
                *stopButton_ = nullptr, *toggleButton_ = nullptr, *deleteAllButton_ = nullptr,
                *refreshButton_ = nullptr, *showButton_ = nullptr;
    CListCallstack *stack_ = nullptr;
    CListBreakpoints *breakpoints_ = nullptr;
    CListVariables *variables_ = nullptr;
};

} // namespace tolvex::debugger
