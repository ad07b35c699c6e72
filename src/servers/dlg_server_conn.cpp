/*
 * Implements the server connection dialog, in which the whole connection string and the server,
 * port, login and password fields edit one value. symbolChanged splits the string into fields_,
 * and partChanged builds the string from fields_. Each reads the controls first and writes them
 * back afterwards, with syncing_ set so its own writes do not call it again. normalise gives the
 * string and the name their leading backquote form before Test and OK use them. Test probes the
 * server on a detached thread, and the answer comes back through a shared TestRelay that the
 * destructor clears. CDlgNewFolder is a one-line prompt.
 */
#include "servers/dlg_server_conn.h"

#include "ui/masked_connection_edit.h"

#include "base/settings.h"
#include "kdb/core/k.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <mutex>
#include <thread>

namespace tolvex::servers {

CDlgServerConn::CDlgServerConn(const QString &entryName, const QString &conn, QWidget *parent)
    : QDialog(parent), probe_(ProbeServer) {
    setWindowTitle(QStringLiteral("Server Connection"));
    setObjectName(QStringLiteral("CDlgServerConn"));

    auto edit = [this](const char *objectName) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(objectName));
        return e;
    };
    name_ = edit("name");
    symbol_ = new MaskedConnectionEdit(this);
    symbol_->setObjectName(QStringLiteral("symbol"));
    server_ = edit("server");
    port_ = edit("port");
    login_ = edit("login");
    password_ = edit("password");
    password_->setEchoMode(QLineEdit::Password);
    reveal_ = new QCheckBox(QStringLiteral("Show password"), this);
    reveal_->setObjectName(QStringLiteral("showPassword"));
    timeout_ = edit("timeout");
    // Validators keep the port a non-negative integer and the timeout within 0..999 seconds.
    port_->setValidator(new QIntValidator(0, INT_MAX, port_));
    timeout_->setValidator(new QIntValidator(0, 999, timeout_));
    timeout_->setMaximumWidth(60);
    connectAfter_ = new QCheckBox(QStringLiteral("Connect after saving"), this);
    connectAfter_->setObjectName(QStringLiteral("connectAfterSaving"));
    info_ = new QLabel(QStringLiteral("Press Test to see server information here."), this);
    info_->setObjectName(QStringLiteral("info"));
    info_->setWordWrap(true);
    info_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info_->setMinimumWidth(220);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info_->setFrameShape(QFrame::StyledPanel);

    auto *grid = new QGridLayout;
    int row = 0;
    // Each call adds a label, bound as buddy to its field, and the field to the next grid row.
    auto add = [&](const char *label, QWidget *w) {
        auto *l = new QLabel(QLatin1String(label), this);
        l->setBuddy(w);
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row++, 1);
    };
    add("Name:", name_);
    add("Symbol:", symbol_);
    add("Server:", server_);
    add("Port:", port_);
    add("Login:", login_);
    add("Password:", password_);
    grid->addWidget(reveal_, row++, 1);
    auto *timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(timeout_);
    timeoutRow->addWidget(new QLabel(QStringLiteral("sec."), this));
    timeoutRow->addStretch();
    grid->addWidget(new QLabel(QStringLiteral("Timeout:"), this), row, 0);
    grid->addLayout(timeoutRow, row++, 1);
    grid->addWidget(connectAfter_, row++, 1);

    auto *top = new QHBoxLayout;
    top->addLayout(grid, 1);
    top->addWidget(info_, 1);

    test_ = new QPushButton(QStringLiteral("Test"), this);
    test_->setObjectName(QStringLiteral("test"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(test_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(test_, &QPushButton::clicked, this, &CDlgServerConn::Test);
    connect(ok_, &QPushButton::clicked, this, &CDlgServerConn::accept);
    connect(cancel_, &QPushButton::clicked, this, &CDlgServerConn::reject);

    // The entry's folders are kept aside; the name field edits the last part.
    const qsizetype cut = entryName.lastIndexOf('`');
    if (cut > 0) {
        prefix_ = entryName.left(cut);
        nameField_ = entryName.mid(cut);
    } else {
        nameField_ = entryName;
    }
    conn_ = conn;
    // fields_ starts from defaults, so any field the string does not reach stays empty or 0.
    SplitConnection(conn_, fields_);
    // Both settings are read before writeControls, which copies them into the controls.
    connectAfterSaving_ = GetSettingInt(key::ConnectAfterSaving) != 0;
    timeoutSec_ = GetSettingInt(key::ConnectTimeoutSec);
    writeControls();
    connectAfter_->setChecked(connectAfterSaving_);

    // The password is shown, in its field and inside the connection string,
    // only while the user asks for it.
    connect(reveal_, &QCheckBox::toggled, this, [this](bool on) {
        // syncing_ is raised, and restored to its previous value, so that a text change caused by
        // revealing does not run symbolChanged.
        const bool was = syncing_;
        syncing_ = true;
        password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        symbol_->setRevealed(on);
        syncing_ = was;
    });
    // The change handlers are connected only after the first writeControls has filled the fields.
    connect(symbol_, &QLineEdit::textChanged, this, &CDlgServerConn::symbolChanged);
    // What a connection looks like, while the field is empty; the name
    // selected, so that typing replaces the suggested one.
    symbol_->setPlaceholderText(QStringLiteral("host:port:user:password"));
    server_->setPlaceholderText(QStringLiteral("host"));
    port_->setPlaceholderText(QStringLiteral("port"));
    name_->setFocus();
    // The suggested name is selected so typing replaces it.
    name_->selectAll();
    for (QLineEdit *e : {server_, port_, login_, password_})
        connect(e, &QLineEdit::textChanged, this, &CDlgServerConn::partChanged);
}

void CDlgServerConn::setText(QLineEdit *edit, const QString &text) {
    // Writing only differing text avoids a needless textChanged and keeps the cursor in the field
    // the user is typing in.
    if (edit->text() != text) edit->setText(text);
}

// An empty port or timeout reads as 0; the validators keep out other non-numbers.
void CDlgServerConn::readControls() {
    nameField_ = name_->text();
    conn_ = symbol_->connectionText();
    fields_.server = server_->text();
    fields_.port = port_->text().toInt();
    fields_.login = login_->text();
    fields_.password = password_->text();
    timeoutSec_ = timeout_->text().toInt();
    connectAfterSaving_ = connectAfter_->isChecked();
}

void CDlgServerConn::writeControls() {
    const bool was = syncing_;
    syncing_ = true;
    setText(name_, nameField_);
    // What the user typed there stays as typed; a string the dialog made
    // (from the fields, or normalised) is shown with its password masked.
    if (symbol_->connectionText() != conn_) symbol_->setConnectionText(conn_);
    setText(server_, fields_.server);
    // Port 0 shows as an empty field rather than "0".
    setText(port_, fields_.port == 0 ? QString() : QString::number(fields_.port));
    setText(login_, fields_.login);
    setText(password_, fields_.password);
    // The timeout always shows a number, 0 included.
    setText(timeout_, QString::number(timeoutSec_));
    connectAfter_->setChecked(connectAfterSaving_);
    syncing_ = was;
}

void CDlgServerConn::symbolChanged() {
    if (syncing_) return;
    // The controls are read first because SplitConnection leaves fields the string does not reach
    // at their current values.
    readControls();
    SplitConnection(conn_, fields_);
    writeControls();
}

void CDlgServerConn::partChanged() {
    if (syncing_) return;
    readControls();
    // Port 0 builds the "::" form, e.g. server h, login u, password p give "`:h::u:p".
    conn_ = BuildConnection(fields_);
    writeControls();
}

void CDlgServerConn::normalise() {
    readControls();
    // For example, "host:5000" becomes "`host:5000" and then, as its second character is not ':',
    // "`:host:5000". An empty string ends as "`:".
    if (!conn_.startsWith('`')) conn_.prepend('`');
    if (conn_.size() < 2 || conn_[1] != ':') conn_.replace(0, 1, QStringLiteral("`:"));
    // Trailing white space is cut after the prefix is settled, and the fields are split again from
    // the final string.
    if (!nameField_.startsWith('`')) nameField_.prepend('`');
    while (!conn_.isEmpty() && conn_.back().isSpace()) conn_.chop(1);
    SplitConnection(conn_, fields_);
}

void CDlgServerConn::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // The message is set only on the first show, from the code given by SetResultCode.
    if (shown_) return;
    shown_ = true;
    switch (resultCode_) {
    case -1:
        info_->setText(QStringLiteral("Couldn't contact server/port!"));
        server_->setFocus();
        break;
    case -2:
        info_->setText(QStringLiteral("Couldn't connect in %1 sec.").arg(timeoutSec_));
        login_->setFocus();
        break;
    case 0:
        info_->setText(QStringLiteral("Access denied!\nSupply correct credentials!"));
        login_->setFocus();
        break;
    // The default 1, and any other code, leave the info panel's prompt in place.
    default:
        break;
    }
}

// The dialog a test thread reports to, gone once the dialog is.
struct CDlgServerConn::TestRelay {
    // The mutex guards dialog, which the test thread reads and the destructor clears.
    std::mutex mutex;
    CDlgServerConn *dialog = nullptr;
};

CDlgServerConn::~CDlgServerConn() {
    // Clearing under the lock means a thread either posts its result before this point or finds no
    // dialog. Qt drops a call already queued for a dialog that is deleted.
    if (!relay_) return;
    std::lock_guard l(relay_->mutex);
    relay_->dialog = nullptr;
}

void CDlgServerConn::Test() {
    // A second Test while one runs is ignored.
    if (testing_) return;
    readControls();
    // The timeout is stored before the probe; normalise and writeControls then show the normalised
    // string.
    WriteSettingInt(key::ConnectTimeoutSec, timeoutSec_);
    normalise();
    writeControls();

    testing_ = true;
    test_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // One relay is made per dialog and shared by every later test.
    if (!relay_) {
        relay_ = std::make_shared<TestRelay>();
        relay_->dialog = this;
    }
    // The thread gets copies of the probe, host, port and "login:password", so it touches no
    // dialog state.
    std::thread([relay = relay_, probe = probe_, host = fields_.server, port = fields_.port,
                 credentials = fields_.login + ':' + fields_.password] {
        const ProbeResult r = probe(host, port, credentials);
        kdb::m9();
        std::lock_guard l(relay->mutex);
        // The result is queued to the GUI thread under the lock, only while the dialog still
        // exists.
        if (relay->dialog)
            QMetaObject::invokeMethod(
                relay->dialog, [d = relay->dialog, r] { d->showTestResult(r); }, Qt::QueuedConnection);
    }).detach();
}

void CDlgServerConn::showTestResult(const ProbeResult &r) {
    testing_ = false;
    test_->setEnabled(true);
    unsetCursor();
    // The code is kept so ResultCode tells the last test's outcome.
    resultCode_ = r.code;

    // Messages name the server without its password.
    const QString shown = MaskPassword(conn_);
    QString info = info_->text();
    QLineEdit *focus = nullptr;
    // On success the panel shows the server's answer, or a time-out note; if neither applies it
    // keeps its earlier text.
    if (r.code > 0) {
        Prompt::info(QStringLiteral("Successfully connected to ") + shown, QStringLiteral("Success"), this);
        if (r.answered)
            info = r.info;
        else if (r.timedOut)
            info = QStringLiteral("The server did not answer in %1 sec.").arg(timeoutSec_);
    } else {
        QMessageBox::Icon icon = QMessageBox::Warning;
        switch (r.code) {
        case -2:
            info = QStringLiteral("Couldn't connect in %1 sec.").arg(timeoutSec_);
            // A time-out sends focus to the timeout field so it can be raised.
            focus = timeout_;
            break;
        case 0:
            info = QStringLiteral("Access denied! Supply correct credentials.");
            focus = login_;
            break;
        case -3:
            info = QStringLiteral("Couldn't set up TLS!");
            icon = QMessageBox::Critical;
            focus = server_;
            break;
        // Unreachable (-1) and any unknown code land here.
        default:
            info = QStringLiteral("Couldn't contact server/port!");
            icon = QMessageBox::Critical;
            focus = server_;
            break;
        }
        // One message form for every failure; the icon tells how bad.
        Prompt::message(QStringLiteral("Connection failed to ") + shown + '\n' + info,
                        QStringLiteral("Error"), QMessageBox::Ok, icon, this);
    }
    info_->setText(info);
    if (focus) focus->setFocus();
    // testFinished follows the message box, so listeners see the finished state.
    emit testFinished(r.code);
}

void CDlgServerConn::accept() {
    // The string is normalised and shown before checking; failing checks keep the dialog open with
    // focus on the field at fault.
    normalise();
    writeControls();
    if (fields_.port == 0) {
        Prompt::warning(
            QStringLiteral("Please, enter connection details (port) to connect or save connection."),
            QStringLiteral("Port is empty"), this);
        port_->setFocus();
        return;
    }
    // After normalise the string has at least "`:", so three characters or fewer, such as "`:h",
    // carry no usable details.
    if (conn_.trimmed().size() <= 3) {
        Prompt::warning(QStringLiteral("Please, enter connection details to connect or save connection."),
                        QStringLiteral("Symbol is empty"), this);
        symbol_->setFocus();
        return;
    }
    // The entry name and both settings are stored only once every check has passed.
    entryName_ = prefix_ + nameField_;
    WriteSettingInt(key::ConnectAfterSaving, connectAfterSaving_ ? 1 : 0);
    WriteSettingInt(key::ConnectTimeoutSec, timeoutSec_);
    QDialog::accept();
}

CDlgNewFolder::CDlgNewFolder(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New folder"));
    setObjectName(QStringLiteral("CDlgNewFolder"));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("folderName"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
}

QString CDlgNewFolder::Text() const {
    return edit_->text();
}

} // namespace tolvex::servers
