/*
 * Implements the debugger window and the small "Show function" dialog. Every server action goes
 * through session_, which runs one job at a time and answers through started, progress and
 * finished. onFinished hands the reply to onOpened, onListing or applyState according to the job.
 * Setting changes and function listings that arrive while a job runs are held in queuedSettings_
 * and queuedListing_, and runQueued sends them after each reply, settings first. pending_ and
 * pendingText_ record what was sent; they choose how the reply's status is shown and fill the
 * running label. Opening goes connect, probe, optional install, then prepare for a fresh link or
 * refresh otherwise.
 */
#include "debugger/dlg_debug.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"
#include "ui/syntax_highlighting.h"
#include "ui/window_lifetime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <span>

namespace tolvex::debugger {

namespace {

// Used both as the status text and as the message box text whenever the link turns out to be
// closed.
const char *const LostText = "Connection to Q instance is lost. Please close debugger and reconnect.";
// Looked up in the home folder through HomePath.
const char *const DebugTxtName = "debug.txt";

// The password is masked in the connection string that is shown.
QString InjectQuestion(const QString &connection) {
    return QStringLiteral("Current instance (%1) doesn't contain debugger.\nDo you want to inject it?\n\n"
                          "WARNING: Using debugger can lead to CRASHES and\nHIGH LOAD/SLOW RESPONSE\n\n"
                          "By selecting YES you are confirming that this is\nYOUR OWN DEVELOPER's INSTANCE!")
        .arg(MaskPassword(connection));
}

// The text of a command's answer as the status box shows it: a string
// without its quotes, other values as q text, capped.
QString AnswerText(const DebugSession::Reply &reply) {
    // A null value shows a fixed note. A char vector shows raw and is capped with "...". Any other
    // value goes through ValueText, and if its trimmed text is at least three characters wrapped
    // in double quotes, such as "a", the quotes are removed; a bare "" stays as it is.
    kdb::K v = reply.value.get();
    if (!v) return QStringLiteral("Query returned NULL");
    if (v->t == kdb::KChar) {
        QString s = QString::fromUtf8(kdb::kC(v), int(v->n));
        if (s.size() > ValueTextLimit) s = s.left(ValueTextLimit) + QStringLiteral("...");
        return s;
    }
    QString s = ValueText(v);
    const QString t = s.trimmed();
    if (t.size() >= 3 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        s = t.mid(1, t.size() - 2);
    return s;
}

} // namespace

// The field starts with the current function and accepts at most 200 characters.
CDlgChooseFunction::CDlgChooseFunction(const QString &current, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Manual context switch"));
    setObjectName(QStringLiteral("DebuggerChooseFunction"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Switch to function:"), this));
    edit_ = new QLineEdit(current, this);
    edit_->setMaxLength(200);
    layout->addWidget(edit_);
    layout->addWidget(new QLabel(
        QStringLiteral(
            "TIP: You can also use context menu of Function node in Namespaces tree to switch to it in "
            "Debugger"),
        this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Surrounding blanks are removed, so a name of only spaces comes back empty and is ignored by the
// caller.
QString CDlgChooseFunction::name() const {
    return edit_->text().trimmed();
}

// The window is non-modal and owns session_ as a member, so the session closes when the window is
// destroyed.
CDlgDebug::CDlgDebug(DebuggerHost host, QWidget *parent)
    : QDialog(parent, Qt::Window), host_(std::move(host)) {
    setObjectName(QStringLiteral("Debugger"));
    setWindowTitle(QStringLiteral("Debugger"));
    setModal(false);
    buildUi();
    connect(&session_, &DebugSession::started, this, [this] { onStarted(); });
    // The slice count is stored for the running label, which shows it only while a sliced command
    // runs.
    connect(&session_, &DebugSession::progress, this, [this](int slices) {
        slices_ = slices;
        updateControls();
    });
    connect(&session_, &DebugSession::finished, this,
            [this](const DebugSession::Reply &r) { onFinished(r); });
    updateControls();
}

CDlgDebug::~CDlgDebug() = default;

void CDlgDebug::buildUi() {
    auto *grid = new QGridLayout(this);
    // Auto-default is turned off so that pressing Enter in the editable call box does not press
    // one of these buttons.
    auto button = [this](const QString &text, void (CDlgDebug::*slot)()) {
        auto *b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };

    // Top: the debug call and the commands.
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Debug function:"), this));
    call_ = new QComboBox(this);
    call_->setEditable(true);
    call_->setObjectName(QStringLiteral("DebugCall"));
    call_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    top->addWidget(call_, 1);
    prepareButton_ = button(QStringLiteral("Prepare"), &CDlgDebug::prepare);
    top->addWidget(prepareButton_);
    grid->addLayout(top, 0, 0, 1, 2);

    auto *commands = new QHBoxLayout;
    intoButton_ = button(QStringLiteral("Step Into (F11)"), &CDlgDebug::stepInto);
    overButton_ = button(QStringLiteral("Step Over (F10)"), &CDlgDebug::stepOver);
    outButton_ = button(QStringLiteral("Step Out (Shift+F11)"), &CDlgDebug::stepOut);
    runButton_ = button(QStringLiteral("Run (F5)"), &CDlgDebug::runToBreakpoint);
    singleButton_ = button(QStringLiteral("Single Step (Alt+F11)"), &CDlgDebug::singleStep);
    stopButton_ = button(QStringLiteral("Stop"), &CDlgDebug::stop);
    for (QPushButton *b : {intoButton_, overButton_, outButton_, runButton_, singleButton_, stopButton_})
        commands->addWidget(b);
    commands->addStretch(1);
    showButton_ = button(QStringLiteral("Show function..."), &CDlgDebug::showFunctionDialog);
    refreshButton_ = button(QStringLiteral("Refresh All"), &CDlgDebug::refreshAll);
    commands->addWidget(showButton_);
    commands->addWidget(refreshButton_);
    commands->addWidget(button(QStringLiteral("Close"), &CDlgDebug::closeDebugger));
    grid->addLayout(commands, 1, 0, 1, 2);

    auto *fnRow = new QHBoxLayout;
    fnRow->addWidget(new QLabel(QStringLiteral("Current function "), this));
    function_ = new QLineEdit(this);
    function_->setReadOnly(true);
    fnRow->addWidget(function_, 1);
    wrap_ = new QCheckBox(QStringLiteral("Line Wrapping"), this);
    wrap_->setChecked(true);
    showDebug_ = new QCheckBox(QStringLiteral("Show debug"), this);
    fnRow->addWidget(wrap_);
    fnRow->addWidget(showDebug_);
    grid->addLayout(fnRow, 2, 0, 1, 2);

    // Middle: the code view and the status on the left, the lists right.
    auto *left = new QSplitter(Qt::Vertical, this);
    code_ = new QPlainTextEdit(left);
    code_->setObjectName(QStringLiteral("DebuggerCode"));
    code_->setReadOnly(true);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    code_->setFont(FontsColors().font(SourceFont));
    code_->document()->setDocumentMargin(15);
    code_->setPlaceholderText(
        QStringLiteral("Type a call such as f[1;2] in Debug function and press Prepare: the function's code "
                       "shows here, ready to step through."));
    {
        QPalette p = code_->palette();
        p.setColor(QPalette::Base, FontsColors().qcolor(ceBackground));
        code_->setPalette(p);
    }
    auto *statusBox = new QWidget(left);
    auto *sl = new QVBoxLayout(statusBox);
    sl->setContentsMargins(0, 0, 0, 0);
    auto *statusHead = new QHBoxLayout;
    statusHead->addWidget(new QLabel(QStringLiteral("Execution status:"), statusBox));
    running_ = new QLabel(statusBox);
    running_->setObjectName(QStringLiteral("DebuggerRunning"));
    statusHead->addWidget(running_, 1);
    sl->addLayout(statusHead);
    status_ = new QTextEdit(statusBox);
    status_->setReadOnly(true);
    status_->setObjectName(QStringLiteral("DebuggerStatus"));
    sl->addWidget(status_);
    problem_ = new QLabel(statusBox);
    problem_->setWordWrap(true);
    problem_->hide();
    sl->addWidget(problem_);
    sl->addWidget(new QLabel(QStringLiteral("Current instruction:"), statusBox));
    instructionView_ = new QTextEdit(statusBox);
    instructionView_->setReadOnly(true);
    instructionView_->setLineWrapMode(QTextEdit::NoWrap);
    // The box is two text lines tall plus 8 pixels for its frame.
    instructionView_->setFixedHeight(instructionView_->fontMetrics().height() * 2 + 8);
    sl->addWidget(instructionView_);
    auto *settingsRow = new QHBoxLayout;
    noInterpret_ = new QCheckBox(QStringLiteral("Don't interpret"), statusBox);
    settingsRow->addWidget(noInterpret_);
    settingsRow->addWidget(new QLabel(QStringLiteral("Timeout:"), statusBox));
    timeout_ = new QSpinBox(statusBox);
    // This range matches the clamp applied in applyState when the server's value is shown.
    timeout_->setRange(0, 3600);
    timeout_->setValue(300);
    settingsRow->addWidget(timeout_);
    settingsRow->addWidget(new QLabel(QStringLiteral("sec."), statusBox));
    settingsRow->addWidget(new QLabel(QStringLiteral("Handled signals to ignore:"), statusBox));
    signals_ = new QSpinBox(statusBox);
    signals_->setRange(0, 10000);
    // The upper bound 10000 is also the clamp in applyState.
    signals_->setValue(10000);
    settingsRow->addWidget(signals_);
    debugTxt_ = new QCheckBox(QStringLiteral("Refresh with debug.txt"), statusBox);
    debugTxt_->setToolTip(QStringLiteral("Use the file debug.txt of the home folder as the refresh query"));
    settingsRow->addWidget(debugTxt_);
    settingsRow->addStretch(1);
    sl->addLayout(settingsRow);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 1);

    auto *right = new QWidget(this);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(new QLabel(QStringLiteral("Stack:"), right));
    stack_ = new CListCallstack(right);
    rl->addWidget(stack_, 2);
    rl->addWidget(new QLabel(QStringLiteral("Breakpoints:"), right));
    breakpoints_ = new CListBreakpoints(right);
    rl->addWidget(breakpoints_, 1);
    auto *bpButtons = new QHBoxLayout;
    toggleButton_ = button(QStringLiteral("Toggle (F9)"), &CDlgDebug::toggleBreakpoint);
    deleteAllButton_ = button(QStringLiteral("Delete All"), &CDlgDebug::deleteAllBreakpoints);
    bpButtons->addWidget(toggleButton_);
    bpButtons->addWidget(deleteAllButton_);
    rl->addLayout(bpButtons);
    rl->addWidget(new QLabel(QStringLiteral("Local Variables:"), right));
    variables_ = new CListVariables(right);
    rl->addWidget(variables_, 2);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    grid->addWidget(split, 3, 0, 1, 2);
    grid->setRowStretch(3, 1);

    connect(wrap_, &QCheckBox::toggled, this, [this](bool on) {
        code_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    });
    connect(showDebug_, &QCheckBox::toggled, variables_, &CListVariables::setShowDebug);
    // Connected to clicked rather than toggled: only a user click sends the setting, so setChecked
    // from prepare or applyState does not send it back to the server.
    connect(noInterpret_, &QCheckBox::clicked, this, [this](bool on) {
        sendSetting(QStringLiteral("na"),
                    DebugSession::Prefix() + (on ? QStringLiteral("na:1b") : QStringLiteral("na:0b")));
    });
    // editingFinished fires only when the user finishes editing, never when setValue is called, so
    // showing the server's value sends nothing.
    connect(timeout_, &QSpinBox::editingFinished, this, [this] {
        sendSetting(QStringLiteral("timeout"),
                    DebugSession::Prefix() + QStringLiteral("timeout:`second$%1").arg(timeout_->value()));
    });
    connect(signals_, &QSpinBox::editingFinished, this, [this] {
        sendSetting(QStringLiteral("e"),
                    DebugSession::Prefix() + QStringLiteral("e:%1").arg(signals_->value()));
    });
    connect(debugTxt_, &QCheckBox::toggled, this, &CDlgDebug::useDebugTxt);

    // A frame row shows its function at its line and lists the locals saved with it, tagged with
    // the row. Any other row is evaluated in the main window through the host, and the main window
    // is brought forward only when that query started.
    connect(stack_, &CListCallstack::rowActivated, this, [this](int row) {
        const auto &rows = stack_->rows();
        if (row < 0 || row >= rows.size()) return;
        const StackRow &r = rows[row];
        if (r.frame) {
            ShowFunction(CListCallstack::FrameName(r, [this](const QString &s) { return nameOf(s); }), r.line,
                         true, false);
            variables_->setLocals(LocalsOf(r.locals.get()), row);
            return;
        }
        if (host_.runInspection && host_.runInspection(DebugSession::SlotText(r.slot)) && host_.focusMain)
            host_.focusMain();
    });
    // Row 0 is the current frame, so its local is read directly; any other row reads the local
    // from the frame saved in that row's stack slot. A row out of range builds no expression and
    // nothing runs.
    connect(variables_, &CListVariables::variableActivated, this, [this](const QString &name, int row) {
        const auto &rows = stack_->rows();
        QString expr;
        if (row == 0)
            expr = DebugSession::LocalText(name);
        else if (row > 0 && row < rows.size())
            expr = DebugSession::SavedLocalText(rows[row].slot, name);
        if (!expr.isEmpty() && host_.runInspection && host_.runInspection(expr) && host_.focusMain)
            host_.focusMain();
    });
    connect(breakpoints_, &CListBreakpoints::removeRequested, this, [this](const QString &name, int line) {
        // send refuses while a job runs, so a removal asked for meanwhile is dropped.
        send(Pending::Breakpoint, DebugSession::BreakpointText(false, name, line));
    });
    connect(breakpoints_, &CListBreakpoints::breakpointActivated, this,
            [this](const QString &name, int line) { ShowFunction(name, line, false, false); });
    resize(1000, 700);
}

// The source text stands in when there is no lookup or it finds no name.
QString CDlgDebug::nameOf(const QString &source) const {
    if (!host_.fullName) return source;
    const QString full = host_.fullName(source);
    return full.isEmpty() ? source : full;
}

// The file is read only when the box is ticked, so later edits to it take effect only after it is
// ticked again. Unticking the box after a failed read sends toggled(false) back here, which
// restores the built query.
void CDlgDebug::useDebugTxt(bool on) {
    if (!on) {
        session_.setRefreshOverride(QString());
        return;
    }
    QFile f(HomePath(QLatin1String(DebugTxtName)));
    if (!f.open(QIODevice::ReadOnly)) {
        Prompt::warning(QStringLiteral("Cannot read %1.").arg(f.fileName()), QStringLiteral("Debugger"),
                        this);
        debugTxt_->setChecked(false);
        return;
    }
    QString text = QString::fromUtf8(f.readAll());
    // Each ".z.deb." in the file becomes DebugSession::Prefix(), so the text names the same
    // namespace the session uses.
    text.replace(QLatin1String(".z.deb."), DebugSession::Prefix());
    session_.setRefreshOverride(text);
}

// showAfter is kept until onOpened, which shows that function after the link is ready.
void CDlgDebug::openDebugger(const QString &showAfter) {
    showAfter_ = showAfter;
    const QString active = host_.activeConnection ? host_.activeConnection() : QString();
    if (active.isEmpty()) return;
    const QString selection = host_.editorSelection ? host_.editorSelection().trimmed() : QString();
    if (!selection.isEmpty()) call_->setCurrentText(selection);
    // A link to another server than the active one is given up first.
    if (session_.isConnected() && session_.connection() != active && !session_.busy()) session_.close();
    // With no link, the next successful open runs a prepare instead of a refresh.
    if (!session_.isConnected()) fresh_ = true;
    if (session_.busy()) {
        show();
        raise();
        return;
    }
    // The window shows at once, saying that it connects; Stop and Close
    // give the connect up.
    visibleBeforeOpen_ = isVisible();
    pending_ = Pending::Open;
    pendingText_ = QStringLiteral("connecting to %1").arg(MaskPassword(active));
    // When the session refuses because a job is already running, the pending marks are reset and
    // the window is not shown.
    if (!session_.open(active)) {
        pending_ = Pending::None;
        pendingText_.clear();
        return;
    }
    setStatus(QStringLiteral("Connecting to %1 ...").arg(MaskPassword(active)));
    show();
    raise();
    if (!shownOnce_) {
        shownOnce_ = true;
        // The first size the window shows at is halved to give its minimum size.
        setMinimumSize(size() / 2);
    }
    updateControls();
}

void CDlgDebug::onStarted() {
    updateControls();
}

// Every command button needs the session to be idle and linked. Step Into also needs "Don't
// interpret" to be off. Stop is enabled only while a job runs, including a connect.
void CDlgDebug::updateControls() {
    const bool busy = session_.busy();
    const bool linked = session_.isConnected();
    for (QPushButton *b : {prepareButton_, overButton_, outButton_, runButton_, singleButton_, toggleButton_,
                           deleteAllButton_, refreshButton_, showButton_})
        b->setEnabled(!busy && linked);
    intoButton_->setEnabled(!busy && linked && !noInterpret_->isChecked());
    stopButton_->setEnabled(busy);
    QString running;
    if (busy && session_.stopping()) {
        running = QStringLiteral("Stopping: the server ends its current slice of steps first (Stop again "
                                 "closes the debug connection)");
    } else if (busy) {
        running = QStringLiteral("Running: %1 ... (a call into q's own functions runs to its end before the "
                                 "debugger can stop)")
                      .arg(pendingText_.left(80));
        if (session_.slicing() && slices_ > 0)
            running += QStringLiteral(" %1 slices of up to %2 steps so far.")
                           .arg(slices_)
                           .arg(DebugSession::SliceSteps);
    }
    if (busy && !queuedSettings_.isEmpty())
        running +=
            QStringLiteral(" Waiting to be sent when it ends: %1.").arg(settingNames(queuedSettings_.keys()));
    running_->setText(running);
    // The box stays enabled while it is ticked, so it can always be unticked, even after the file
    // is gone.
    debugTxt_->setEnabled(debugTxt_->isChecked() || QFile::exists(HomePath(QLatin1String(DebugTxtName))));
}

// Refuses while a job runs or when there is no link; with no link and no job it also reports the
// lost link. pending_ is set before the command starts, so onFinished reads what was sent.
bool CDlgDebug::send(Pending what, const QString &expression, bool refreshAfter, const QStringList &before) {
    if (session_.busy() || !session_.isConnected()) {
        if (!session_.isConnected() && !session_.busy()) linkLost();
        return false;
    }
    pending_ = what;
    pendingText_ = expression;
    return session_.command(expression, refreshAfter, before);
}

bool CDlgDebug::sendSliced(const QString &name) {
    if (session_.busy() || !session_.isConnected()) {
        if (!session_.isConnected() && !session_.busy()) linkLost();
        return false;
    }
    pending_ = Pending::Step;
    // The running label shows the command as a call, for example ".z.deb.l[]" with the default
    // prefix.
    pendingText_ = DebugSession::Prefix() + name + QStringLiteral("[]");
    // The count restarts so the label counts only this run's slices.
    slices_ = 0;
    return session_.sliced(name);
}

// Keys other than "na" and "timeout" are shown as the handled-signals setting; key "e" is the only
// other one queued.
QString CDlgDebug::settingNames(const QStringList &keys) const {
    QStringList names;
    for (const QString &k : keys)
        names << (k == QLatin1String("na")        ? QStringLiteral("\"Don't interpret\"")
                  : k == QLatin1String("timeout") ? QStringLiteral("\"Timeout\"")
                                                  : QStringLiteral("\"Handled signals to ignore\""));
    return names.join(QStringLiteral(", "));
}

void CDlgDebug::sendSetting(const QString &key, const QString &expression) {
    if (session_.busy()) {
        // Sent when the command ends; the refresh after it does not put the
        // server's old value back into the field meanwhile.
        queuedSettings_[key] = expression;
        updateControls();
        return;
    }
    // A queued value for this key would be stale once the new one is sent now.
    queuedSettings_.remove(key);
    send(Pending::Setting, expression, false);
}

void CDlgDebug::prepare() {
    QString call = call_->currentText().trimmed();
    if (call.isEmpty()) return;
    // findText keeps the history of calls free of duplicates.
    if (call_->findText(call) < 0) call_->addItem(call);
    // The server's setting goes first, so the refresh after the prepare
    // reads it back cleared.
    noInterpret_->setChecked(false);
    queuedSettings_.remove(QStringLiteral("na"));
    // The na:0b setting goes in before, in the same job, so the refresh after the prepare already
    // reads the cleared value.
    send(Pending::Prepare, DebugSession::PrepareText(call), true,
         {DebugSession::Prefix() + QStringLiteral("na:0b")});
}

// Keys call these slots directly, even while the buttons are disabled, so each one checks again
// here and send checks busy and link.
void CDlgDebug::stepInto() {
    if (noInterpret_->isChecked()) return;
    sendSliced(QStringLiteral("l"));
}
void CDlgDebug::stepOver() {
    sendSliced(QStringLiteral("next"));
}
void CDlgDebug::stepOut() {
    sendSliced(QStringLiteral("ef"));
}
void CDlgDebug::runToBreakpoint() {
    sendSliced(QStringLiteral("cont"));
}
void CDlgDebug::singleStep() {
    send(Pending::Step, DebugSession::Prefix() + QStringLiteral("s[]"));
}
void CDlgDebug::deleteAllBreakpoints() {
    send(Pending::DeleteAll, DebugSession::Prefix() + QStringLiteral("bc[]"));
}

void CDlgDebug::refreshAll() {
    if (session_.busy()) return;
    if (!session_.isConnected()) {
        linkLost();
        return;
    }
    pending_ = Pending::Refresh;
    pendingText_ = QStringLiteral("refresh");
    session_.refresh();
}

// listingBlocks_[i] is the first text block of listing line i, and the caret's line is the last i
// whose block is not after the caret. For example, with blocks [0,1,4] and the caret in block 3,
// i=2 is the first block past it, so the line is 1. A caret after every start gives the last line,
// and an empty listing gives 0.
int CDlgDebug::caretLine() const {
    const int block = code_->textCursor().blockNumber();
    int line = listingBlocks_.isEmpty() ? 0 : int(listingBlocks_.size()) - 1;
    for (int i = 0; i < listingBlocks_.size(); ++i) {
        if (listingBlocks_[i] > block) {
            line = i - 1;
            break;
        }
    }
    return qMax(0, line);
}

void CDlgDebug::toggleBreakpoint() {
    if (currentFunction_.isEmpty()) return;
    const int line = caretLine();
    // The breakpoint is removed when the caret line already has one, and added otherwise.
    const bool has = breakpoints_->linesOf(currentFunction_).contains(line);
    send(Pending::Breakpoint, DebugSession::BreakpointText(!has, currentFunction_, line));
}

void CDlgDebug::stop() {
    if (!session_.busy()) return;
    // A run of slices pauses after the slice the server is in; anything
    // else (a connect, one long command, a second Stop) gives the link up.
    if (session_.slicing() && !session_.stopping() && session_.stopAfterSlice()) {
        updateControls();
        return;
    }
    session_.stop();
    updateControls();
}

// The window is only hidden and the module keeps it. A running job is abandoned by stop, because
// close waits for nothing to finish.
void CDlgDebug::closeDebugger() {
    if (session_.busy())
        session_.stop();
    else
        session_.close();
    hide();
}

namespace {
// The window's keys, wherever the focus is inside it (a key the focused
// control does not use comes here).
struct WindowKey {
    QKeyCombination key;
    void (CDlgDebug::*run)();
};
// F10 works with and without Alt as Step Over; Alt+F11 is Single Step.
const WindowKey *windowKeys(size_t *count) {
    static const WindowKey keys[] = {
        {Qt::Key_F11, &CDlgDebug::stepInto},           {Qt::Key_F10, &CDlgDebug::stepOver},
        {Qt::ALT | Qt::Key_F10, &CDlgDebug::stepOver}, {Qt::SHIFT | Qt::Key_F11, &CDlgDebug::stepOut},
        {Qt::Key_F5, &CDlgDebug::runToBreakpoint},     {Qt::ALT | Qt::Key_F11, &CDlgDebug::singleStep},
        {Qt::Key_F9, &CDlgDebug::toggleBreakpoint},
    };
    *count = std::size(keys);
    return keys;
}
} // namespace

// The same table as key sequences, for callers outside the window.
QList<QKeySequence> CDlgDebug::WindowKeys() {
    size_t n = 0;
    const WindowKey *keys = windowKeys(&n);
    QList<QKeySequence> out;
    for (size_t i = 0; i < n; ++i) out << QKeySequence(keys[i].key);
    return out;
}

void CDlgDebug::keyPressEvent(QKeyEvent *event) {
    size_t n = 0;
    const WindowKey *keys = windowKeys(&n);
    // The keypad modifier is removed first, so the same key pressed on the keypad still matches.
    const QKeyCombination pressed(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
    for (const WindowKey &k : std::span(keys, n)) {
        if (k.key == pressed) {
            (this->*k.run)();
            event->accept();
            return;
        }
    }
    // Unmatched keys go to QDialog, where Escape ends in reject.
    QDialog::keyPressEvent(event);
}

// Escape and the close button end here, so they hide the window and give up a running job rather
// than only closing the dialog.
void CDlgDebug::reject() {
    closeDebugger();
}

void CDlgDebug::showFunctionDialog() {
    // The QPointers detect the dialog or the window being deleted while the modal loop runs.
    QPointer<CDlgChooseFunction> dlg = new CDlgChooseFunction(currentFunction_, this);
    QPointer<CDlgDebug> self(this);
    const int result = ExecDialog(dlg);
    const QString name = dlg ? dlg->name() : QString();
    delete dlg.data();
    if (!self || result != QDialog::Accepted) return;
    if (name.isEmpty() || name == currentFunction_) return;
    // force makes ShowFunction ask for the listing again. fromDialog is set afterwards on both the
    // asked and the queued listing, so a failed lookup opens a message box instead of only writing
    // the status.
    if (!ShowFunction(name, 0, false, true)) return;
    listingAsked_.fromDialog = true;
    if (queuedListing_) queuedListing_->fromDialog = true;
}

// When the function is already shown and force is off, only the current line, the marks and the
// caret change. Otherwise the listing is asked for; while a job runs it waits in queuedListing_,
// and only the latest request is kept there. Returns false only when there is no link to ask on.
bool CDlgDebug::ShowFunction(const QString &nameIn, int line, bool makeCurrent, bool force) {
    const QString name = nameOf(nameIn);
    if (!force && name == currentFunction_) {
        if (makeCurrent) currentLine_ = line;
        paintLines();
        // The caret goes to the line asked for: the new current line, or a
        // line to look at when no current line is painted.
        if (makeCurrent || currentLine_ < 0) {
            // A line outside the listing puts the caret on the first block.
            const int block = line >= 0 && line < listingBlocks_.size() ? listingBlocks_[line] : 0;
            code_->setTextCursor(QTextCursor(code_->document()->findBlockByNumber(block)));
        }
        return true;
    }
    const Listing asked{name, line, makeCurrent, force, false};
    if (session_.busy()) {
        queuedListing_ = asked;
        return true;
    }
    if (!session_.isConnected()) return false;
    listingAsked_ = asked;
    pending_ = Pending::Listing;
    pendingText_ = DebugSession::ListingText(name);
    return session_.listing(name);
}

// The listing is used only when it came back as a string. On failure, a lookup from the dialog
// opens a message box; any other lookup only writes the status.
void CDlgDebug::onListing(const DebugSession::Reply &reply) {
    const Listing &asked = listingAsked_;
    kdb::K v = reply.value.get();
    if (reply.code != CQHelper::RunResult || !v || v->t != kdb::KChar) {
        if (asked.fromDialog)
            Prompt::message(QStringLiteral("Can't find \"%1\" function.").arg(asked.name),
                            QStringLiteral("Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
        else
            setStatus(QStringLiteral("Can't show \"%1\": no listing came back.").arg(asked.name));
        return;
    }
    // "i:* text" lines; a line that does not start so continues the one
    // before it.
    static const QRegularExpression lineRe(QStringLiteral(R"(^(\d+):[ *] ?)"));
    const QStringList lines = QString::fromUtf8(kdb::kC(v), int(v->n)).split(QLatin1Char('\n'));
    QStringList shown;
    listingBlocks_.clear();
    for (const QString &l : lines) {
        auto m = lineRe.match(l);
        if (m.hasMatch()) {
            listingBlocks_.append(int(shown.size()));
            shown << l.mid(m.capturedLength());
        } else {
            shown << l;
        }
    }
    code_->setPlainText(shown.join(QLatin1Char('\n')));
    {
        CSyntaxHighlighting hi(code_);
        hi.ColorText();
        hi.ApplyRegions();
    }
    currentFunction_ = asked.name;
    function_->setText(currentFunction_);
    // makeCurrent sets the current line. A forced listing that is not made current clears it,
    // since the old line does not belong to this function. Otherwise the current line stays.
    if (asked.makeCurrent)
        currentLine_ = asked.line;
    else if (asked.force)
        currentLine_ = -1;
    paintLines();
    // The caret goes to the line asked for, unless a current line is painted and the listing was
    // not made current.
    const int target = asked.makeCurrent || currentLine_ < 0 ? asked.line : currentLine_;
    const int block = target >= 0 && target < listingBlocks_.size() ? listingBlocks_[target] : 0;
    code_->setTextCursor(QTextCursor(code_->document()->findBlockByNumber(block)));
    code_->setFocus();
}

// Breakpoint marks are added first and the current-line mark after them. Lines are clamped into
// the listing's range, and nothing is painted while there is no listing.
void CDlgDebug::paintLines() {
    QList<QTextEdit::ExtraSelection> marks;
    auto lineSelection = [&](int line, int element) {
        if (listingBlocks_.isEmpty()) return;
        line = qBound(0, line, int(listingBlocks_.size()) - 1);
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(code_->document()->findBlockByNumber(listingBlocks_[line]));
        s.format.setBackground(FontsColors().qcolor(element));
        s.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks << s;
    };
    for (int line : breakpoints_->linesOf(currentFunction_)) lineSelection(line, ceBreakpointBackground);
    if (currentLine_ >= 0) lineSelection(currentLine_, ceCurrentLineBackground);
    code_->setExtraSelections(marks);
}

void CDlgDebug::setStatus(const QString &text) {
    statusText_ = text;
    status_->setPlainText(text);
    // Nine characters is exactly the word "Exception", which is set bold in the parse-error
    // colour.
    if (text.startsWith(QLatin1String("Exception"))) {
        QTextCursor c(status_->document());
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 9);
        QTextCharFormat f;
        f.setFontWeight(QFont::Bold);
        f.setForeground(FontsColors().qcolor(ceParseError));
        c.mergeCharFormat(f);
    }
}

// Used for step and prepare answers: an exception there also opens a message box.
void CDlgDebug::showStatus(const DebugSession::Reply &reply) {
    const QString text = AnswerText(reply);
    setStatus(text);
    if (text.startsWith(QLatin1String("Exception")))
        Prompt::message(QStringLiteral("Execution stopped on Q Signal:\n") + text, QStringLiteral("Debugger"),
                        QMessageBox::Ok, QMessageBox::Warning, this);
}

void CDlgDebug::linkLost() {
    session_.close();
    setStatus(QLatin1String(LostText));
    Prompt::message(QLatin1String(LostText), QStringLiteral("Q Debugger"), QMessageBox::Ok,
                    QMessageBox::Warning, this);
    updateControls();
}

// pending_ is cleared before anything else so that updateControls and any command sent below see
// an idle window; was keeps the kind of job for choosing the status.
void CDlgDebug::onFinished(const DebugSession::Reply &reply) {
    const Pending was = pending_;
    pending_ = Pending::None;
    pendingText_.clear();
    updateControls();

    if (reply.stopped) {
        // Settings queued behind an abandoned job are dropped and named in the problem line.
        if (!queuedSettings_.isEmpty()) {
            problem_->setText(
                QStringLiteral("Not applied on the server (the debug connection was closed): %1.")
                    .arg(settingNames(queuedSettings_.keys())));
            problem_->show();
            queuedSettings_.clear();
        }
        // Closing the link ends the wait, not the server's evaluation.
        if (reply.job == DebugSession::Job::Open)
            setStatus(QStringLiteral("Stopped: connecting to %1 was given up. Use Debugger... to try again.")
                          .arg(MaskPassword(session_.connection())));
        else
            setStatus(QStringLiteral("Stopped: the debug connection was closed; the server may still be "
                                     "evaluating. Use Debugger... to reconnect."));
        updateControls();
        return;
    }
    switch (reply.job) {
    case DebugSession::Job::Open:
        onOpened(reply);
        break;
    case DebugSession::Job::Install:
        if (reply.code == CQHelper::RunBroken) {
            linkLost();
        } else if (!reply.installed) {
            Prompt::message(QStringLiteral("Installing the debugger failed:\n") + AnswerText(reply),
                            QStringLiteral("Q Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
            session_.close();
            giveUpOpen();
        } else {
            fresh_ = true;
            DebugSession::Reply opened;
            opened.job = DebugSession::Job::Open;
            opened.code = CQHelper::RunResult;
            opened.probe = DebugSession::Probe::Present;
            opened.fresh = true;
            onOpened(opened);
        }
        break;
    case DebugSession::Job::Listing:
        onListing(reply);
        break;
    case DebugSession::Job::Command:
    case DebugSession::Job::Refresh:
        if (reply.code == CQHelper::RunBroken) {
            linkLost();
            break;
        }
        // In order of precedence: a paused sliced run, then a step or prepare answer with its
        // exception check, then any q error. Other successful commands leave the status as it was.
        if (reply.paused)
            setStatus(QStringLiteral("Stopped by the user: the run is paused at the current line and the "
                                     "server is free. Step or Run goes on from here; Prepare starts again."));
        else if (was == Pending::Step || was == Pending::Prepare)
            showStatus(reply);
        else if (reply.code == CQHelper::RunError)
            setStatus(AnswerText(reply));
        if (reply.refreshed) {
            applyState(reply.state);
        } else if (reply.refreshAsked && !reply.refreshProblem.isEmpty()) {
            // The lists keep what the last refresh showed: say that they
            // may be out of date, and why.
            problem_->setText(QStringLiteral("The refresh failed: %1. The stack, breakpoints and variables "
                                             "shown may be out of date.")
                                  .arg(reply.refreshProblem));
            problem_->show();
        }
        break;
    }
    updateControls();
    runQueued();
}

// Queued settings are joined with ";" into one expression, for example ".z.deb.na:1b;.z.deb.e:5".
// After sending, it returns and the queued listing waits until that reply's onFinished calls here
// again. With no link, the settings are dropped and named in the problem line.
void CDlgDebug::runQueued() {
    if (session_.busy()) return;
    if (!queuedSettings_.isEmpty()) {
        const QStringList keys = queuedSettings_.keys();
        const QString all = QStringList(queuedSettings_.values()).join(QLatin1Char(';'));
        queuedSettings_.clear();
        if (!session_.isConnected()) {
            problem_->setText(
                QStringLiteral("Not applied on the server (the debug connection is closed): %1.")
                    .arg(settingNames(keys)));
            problem_->show();
        } else {
            send(Pending::Setting, all, false);
            return; // the listing waits for the settings' reply
        }
    }
    if (!queuedListing_) return;
    const Listing l = *queuedListing_;
    queuedListing_.reset();
    // Forced even when it is the function already shown. ShowFunction resets fromDialog, so the
    // queued flag is put back right after.
    ShowFunction(l.name, l.line, l.makeCurrent, true);
    listingAsked_.fromDialog = l.fromDialog;
}

void CDlgDebug::giveUpOpen() {
    // The window shown while connecting goes again when there is nothing
    // to debug; one that was open before stays, saying why.
    setStatus(QStringLiteral("Not connected to a debugger."));
    if (!visibleBeforeOpen_) hide();
    updateControls();
}

// A failed connect and an unreadable probe both close only the debugger's link. A missing or
// outdated script is installed only after the user says yes; the Install reply comes back through
// onFinished.
void CDlgDebug::onOpened(const DebugSession::Reply &reply) {
    if (reply.connectResult < 1 || reply.code == CQHelper::RunBroken) {
        // The main connection is left as it is: only the debugger's own
        // link failed.
        Prompt::message(
            QStringLiteral("The debugger could not connect to %1.").arg(MaskPassword(session_.connection())),
            QStringLiteral("Q Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
        session_.close();
        giveUpOpen();
        return;
    }
    if (reply.probe == DebugSession::Probe::Missing || reply.probe == DebugSession::Probe::Outdated) {
        const QString question = InjectQuestion(session_.connection());
        if (Prompt::message(question, QStringLiteral("Q Debugger"), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::Warning, this) != QMessageBox::Yes) {
            session_.close();
            giveUpOpen();
            return;
        }
        pending_ = Pending::Install;
        pendingText_ = QStringLiteral("installing the debugger");
        session_.install();
        return;
    }
    if (reply.probe != DebugSession::Probe::Present) {
        Prompt::message(QStringLiteral("The server's answer about its debugger was not understood:\n") +
                            AnswerText(reply),
                        QStringLiteral("Q Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
        session_.close();
        giveUpOpen();
        return;
    }
    // fresh_ is set by the window when there was no link, or by the probe when the server had
    // nothing prepared.
    fresh_ = fresh_ || reply.fresh;
    if (host_.refreshNamespace) host_.refreshNamespace();
    show();
    raise();
    activateWindow();
    if (!shownOnce_) {
        shownOnce_ = true;
        setMinimumSize(size() / 2);
    }
    const QString after = showAfter_;
    showAfter_.clear();
    if (fresh_) {
        fresh_ = false;
        if (call_->currentText().trimmed().isEmpty())
            call_->setCurrentText(QStringLiteral("\"Put call to debug here and press Prepare\""));
        // On a fresh link the prepare runs even with the placeholder call, so the server's state
        // is reset and read back.
        prepare();
    } else {
        refreshAll();
    }
    // The session is now busy with the prepare or refresh, so this listing waits in queuedListing_
    // and runQueued shows it afterwards.
    if (!after.isEmpty()) ShowFunction(after, 0, false, false);
}

// A whole-reply error shows only the error and changes nothing else. Each unset part leaves its
// widget as it was, and a malformed stack opens a message box instead of going to the problem
// line.
void CDlgDebug::applyState(const DebugState &s) {
    if (!s.error.isEmpty()) {
        problem_->setText(s.error);
        problem_->show();
        return;
    }
    QStringList problems;
    for (const QString &e : s.partErrors) {
        if (e.startsWith(QLatin1String("Getting stack yeilded malformed result")))
            Prompt::message(e, QStringLiteral("Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
        else
            problems << e;
    }
    problem_->setText(problems.join(QLatin1Char('\n')));
    problem_->setVisible(!problems.isEmpty());

    const NameOf names = [this](const QString &src) { return nameOf(src); };
    if (s.stack) stack_->setRows(*s.stack, names);
    if (s.breakpoints) breakpoints_->setBreakpoints(*s.breakpoints, names);
    if (s.locals) variables_->setLocals(LocalsOf(s.locals.get()), 0);
    if (s.code) {
        // One line: the statement as written, its line breaks shown as
        // blanks.
        instruction_ = s.code->simplified();
        instructionView_->setPlainText(instruction_);
    }
    if (s.position) position_ = *s.position;
    // A field edited while the command ran keeps the user's value: it is
    // sent right after this.
    if (s.signalsToIgnore && !queuedSettings_.contains(QStringLiteral("e")))
        signals_->setValue(int(qBound(qint64(0), qint64(*s.signalsToIgnore), qint64(10000))));
    if (s.timeoutSec && !queuedSettings_.contains(QStringLiteral("timeout")))
        timeout_->setValue(qBound(0, *s.timeoutSec, 3600));
    if (s.noInterpret && !queuedSettings_.contains(QStringLiteral("na")))
        noInterpret_->setChecked(*s.noInterpret);

    // A changed main connection ends the debugging here.
    const QString active = host_.activeConnection ? host_.activeConnection() : QString();
    // The check runs after the lists are filled but before the watches and the listing, so a
    // changed connection stops those requests.
    if (!active.isEmpty() && active != session_.connection()) {
        Prompt::message(QStringLiteral("Tolvex connection has changed, Debugger will now close."),
                        QStringLiteral("Debugger"), QMessageBox::Ok, QMessageBox::Warning, this);
        session_.close();
        hide();
        return;
    }
    if (host_.refreshWatches) host_.refreshWatches(active);
    // A current line with no function text leaves the code view as it is; a negative line clears
    // only the current-line mark.
    if (s.currentLine && *s.currentLine >= 0 && s.function) {
        ShowFunction(*s.function, *s.currentLine, true, false);
    } else if (s.currentLine && *s.currentLine < 0) {
        currentLine_ = -1;
        paintLines();
    }
    updateControls();
}

QString CDlgDebug::dumpText() const {
    QStringList out;
    out << QStringLiteral("window: %1").arg(isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
    out << QStringLiteral("state: %1")
               .arg(session_.busy() ? QStringLiteral("running ") + pendingText_ : QStringLiteral("idle"));
    out << QStringLiteral("connection: %1")
               .arg(session_.isConnected() ? MaskPassword(session_.connection()) : QStringLiteral("closed"));
    out << QStringLiteral("status: %1")
               .arg(QString(statusText_).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    if (problem_->isVisible()) out << QStringLiteral("problem: %1").arg(problem_->text());
    out << QStringLiteral("function: %1").arg(currentFunction_);
    out << QStringLiteral("current line: %1").arg(currentLine_);
    out << QStringLiteral("instruction: %1 at %2").arg(instruction_).arg(position_);
    out << QStringLiteral("settings: don't interpret %1, timeout %2, handled signals to ignore %3")
               .arg(noInterpret_->isChecked() ? QStringLiteral("on") : QStringLiteral("off"))
               .arg(timeout_->value())
               .arg(signals_->value());
    if (!queuedSettings_.isEmpty())
        out << QStringLiteral("settings waiting: %1")
                   .arg(QStringList(queuedSettings_.values()).join(QLatin1Char(';')));
    out << QStringLiteral("stack:") << stack_->dumpText();
    out << QStringLiteral("breakpoints:") << breakpoints_->dumpText();
    out << QStringLiteral("variables:") << variables_->dumpText();
    // Empty entries, such as empty list dumps, are dropped before joining.
    out.removeAll(QString());
    return out.join(QLatin1Char('\n'));
}

} // namespace tolvex::debugger
