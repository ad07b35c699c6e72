/*
 * Routes every message box and file dialog through one pattern: build a PromptRequest, offer it to
 * an installed test handler, and only when none is installed show the real dialog on the interface
 * thread. The handler and the record of requests are function-local statics guarded by one mutex.
 * A DialogPresenter registered during static initialisation sends UserPrompt's questions from the
 * lower layers down the same path. The message and file methods also hold a NestedLoopScope on the
 * parent for the whole call, handler answers included.
 */
#include "ui/prompt.h"

#include "base/file_replace.h"
#include "base/user_prompt.h"
#include "ui/window_lifetime.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMutex>
#include <QPointer>
#include <QThread>

namespace tolvex {
namespace {
// Function-local statics, built on first use whatever the order of static initialisation.
Prompt::Handler &handler() {
    static Prompt::Handler h;
    return h;
}
QVector<PromptRequest> &records() {
    static QVector<PromptRequest> r;
    return r;
}
QMutex &lock() {
    static QMutex m;
    return m;
}

// Dialogs live on the interface thread. A call from another thread (a
// worker that connects, for instance) waits there while the interface
// thread shows the dialog; the parent is used only when it still exists.
template <typename Result, typename Show> Result onInterfaceThread(QWidget *parent, Show show) {
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object, or when already on its thread, the dialog is shown right
    // here.
    if (!app || QThread::currentThread() == app->thread()) return show(parent);
    Result result{};
    QPointer<QWidget> guarded(parent);
    // BlockingQueuedConnection makes the calling thread wait until the lambda has run on the
    // application's thread. That wait keeps result and show alive while the lambda uses them by
    // reference.
    QMetaObject::invokeMethod(
        app,
        [&] {
            const NestedLoopScope scope(guarded.data());
            // guarded.data() is null once the parent has been destroyed, and the dialog then has
            // no owner.
            result = show(guarded.data());
        },
        Qt::BlockingQueuedConnection);
    return result;
}

PromptRequest fileRequest(PromptRequest::Kind kind, const QString &caption, const QString &directory,
                          const QString &filter) {
    PromptRequest req;
    req.kind = kind;
    req.caption = caption;
    req.directory = directory;
    req.filter = filter;
    return req;
}

PromptRequest messageRequest(const QString &text, const QString &caption,
                             QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    PromptRequest req;
    req.kind = PromptRequest::MessageBox;
    req.caption = caption;
    req.text = text;
    req.buttons = buttons;
    req.icon = icon;
    req.defaultButton = defaultButton;
    return req;
}

// Gives the test handler's answer when one is installed.
bool answerByHandler(const PromptRequest &req, PromptAnswer &answer) {
    // The handler is copied under the lock and called after the lock is released, so a handler may
    // itself call setHandler or clearHandler without blocking on the same non-recursive mutex.
    Prompt::Handler h;
    {
        QMutexLocker l(&lock());
        // With no handler, nothing is recorded and the caller shows the real dialog.
        if (!handler()) return false;
        records().push_back(req);
        h = handler();
    }
    answer = h(req);
    return true;
}
} // namespace

namespace {
// What the layers below the interface ask goes through the same dialogs and
// the same test handler as the rest of the program.
class DialogPresenter final : public UserPromptPresenter {
  public:
    static QMessageBox::StandardButtons buttons(const UserMessage &m) {
        return m.choice == UserMessage::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    }
    // A plain cast, so the icon values of UserMessage have to match the numbering of
    // QMessageBox::Icon.
    static QMessageBox::Icon icon(const UserMessage &m) { return static_cast<QMessageBox::Icon>(m.icon); }
    bool ask(const UserMessage &m) override {
        const auto b = Prompt::message(m.text, m.caption, buttons(m), icon(m));
        // Only YesNo questions can be refused; an OK message counts as agreement whatever closed
        // it.
        return m.choice == UserMessage::YesNo ? b == QMessageBox::Yes : true;
    }
    void askNonModal(const UserMessage &m, std::function<void(bool)> done) override {
        const bool yesNo = m.choice == UserMessage::YesNo;
        Prompt::messageNonModal(m.text, m.caption, buttons(m), icon(m),
                                [yesNo, done = std::move(done)](QMessageBox::StandardButton b) {
                                    if (done) done(yesNo ? b == QMessageBox::Yes : true);
                                });
    }
};

// Linking the prompt service in makes it the presenter of UserPrompt.
UserPromptPresenter *const registered = [] {
    static DialogPresenter presenter;
    UserPrompt::setPresenter(&presenter);
    return &presenter;
}();
} // namespace

QMessageBox::StandardButton Prompt::message(const QString &text, const QString &caption,
                                            QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                            QWidget *parent, QMessageBox::StandardButton defaultButton) {
    const PromptRequest req = messageRequest(text, caption, buttons, icon, defaultButton);
    // The window asking stays alive until the answer is in, whatever
    // happens meanwhile.
    const NestedLoopScope scope(parent);
    PromptAnswer answer;
    if (answerByHandler(req, answer)) return answer.button;
    return onInterfaceThread<QMessageBox::StandardButton>(parent, [&](QWidget *p) {
        QMessageBox box(icon, caption, text, buttons, p);
        // A default that is not among the buttons shown is ignored.
        if (defaultButton != QMessageBox::NoButton && (buttons & defaultButton))
            box.setDefaultButton(defaultButton);
        // exec returns the StandardButton value of the standard button pressed.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    });
}

void Prompt::error(const QString &text, const QString &caption, QWidget *parent) {
    message(text, caption, QMessageBox::Ok, QMessageBox::Critical, parent);
}

void Prompt::warning(const QString &text, const QString &caption, QWidget *parent) {
    message(text, caption, QMessageBox::Ok, QMessageBox::Warning, parent);
}

void Prompt::info(const QString &text, const QString &caption, QWidget *parent) {
    message(text, caption, QMessageBox::Ok, QMessageBox::Information, parent);
}

bool Prompt::askYesNo(const QString &text, const QString &caption, QWidget *parent,
                      QMessageBox::StandardButton defaultButton) {
    // Any answer but Yes gives false.
    return message(text, caption, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, parent,
                   defaultButton) == QMessageBox::Yes;
}

bool Prompt::confirmReplaceReadOnly(const QString &path, QWidget *parent) {
    // A file that is not read-only is replaced without asking.
    if (!files::IsReadOnly(path)) return true;
    return askYesNo(QStringLiteral("%1 is read-only.\nReplace it anyway? It stays read-only.")
                        .arg(QDir::toNativeSeparators(path)),
                    QStringLiteral("Confirmation"), parent, QMessageBox::No);
}

void Prompt::messageNonModal(const QString &text, const QString &caption,
                             QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                             std::function<void(QMessageBox::StandardButton)> done) {
    const PromptRequest req = messageRequest(text, caption, buttons, icon);
    PromptAnswer answer;
    if (answerByHandler(req, answer)) {
        if (done) done(answer.button);
        return;
    }
    // No parent, so the box stands alone; WA_DeleteOnClose frees it once it is closed.
    auto *box = new QMessageBox(icon, caption, text, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Using box as the context object ties the connection to the box's lifetime.
    QObject::connect(box, &QMessageBox::finished, box, [box, done](int) {
        auto *clicked = box->clickedButton();
        auto button = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
        // When the box was closed without a button, the answer is the escape button's, and
        // NoButton when there is none.
        if (button == QMessageBox::NoButton && box->escapeButton())
            button = box->standardButton(box->escapeButton());
        if (done) done(button);
    });
    box->show();
}

QString Prompt::openFile(const QString &caption, const QString &directory, const QString &filter,
                         QWidget *parent) {
    const PromptRequest req = fileRequest(PromptRequest::OpenFile, caption, directory, filter);
    const NestedLoopScope scope(parent);
    PromptAnswer answer;
    // A handler that answers with no paths means Cancel: value(0) gives an empty string.
    if (answerByHandler(req, answer)) return answer.paths.value(0);
    return onInterfaceThread<QString>(
        parent, [&](QWidget *p) { return QFileDialog::getOpenFileName(p, caption, directory, filter); });
}

QStringList Prompt::openFiles(const QString &caption, const QString &directory, const QString &filter,
                              QWidget *parent) {
    const PromptRequest req = fileRequest(PromptRequest::OpenFiles, caption, directory, filter);
    const NestedLoopScope scope(parent);
    PromptAnswer answer;
    if (answerByHandler(req, answer)) return answer.paths;
    return onInterfaceThread<QStringList>(
        parent, [&](QWidget *p) { return QFileDialog::getOpenFileNames(p, caption, directory, filter); });
}

QString Prompt::saveFile(const QString &caption, const QString &directory, const QString &filter,
                         QWidget *parent, bool confirmOverwrite) {
    const PromptRequest req = fileRequest(PromptRequest::SaveFile, caption, directory, filter);
    const NestedLoopScope scope(parent);
    PromptAnswer answer;
    if (answerByHandler(req, answer)) return answer.paths.value(0);
    QFileDialog::Options opts;
    // The dialog confirms overwrites by default; only confirmOverwrite false turns that off.
    if (!confirmOverwrite) opts |= QFileDialog::DontConfirmOverwrite;
    return onInterfaceThread<QString>(parent, [&](QWidget *p) {
        return QFileDialog::getSaveFileName(p, caption, directory, filter, nullptr, opts);
    });
}

QString Prompt::directory(const QString &caption, const QString &dir, QWidget *parent) {
    // Folder pickers have no filter, so the request's filter stays empty.
    const PromptRequest req = fileRequest(PromptRequest::Directory, caption, dir, {});
    const NestedLoopScope scope(parent);
    PromptAnswer answer;
    if (answerByHandler(req, answer)) return answer.paths.value(0);
    return onInterfaceThread<QString>(
        parent, [&](QWidget *p) { return QFileDialog::getExistingDirectory(p, caption, dir); });
}

void Prompt::setHandler(Handler h) {
    QMutexLocker l(&lock());
    handler() = std::move(h);
}

void Prompt::clearHandler() {
    QMutexLocker l(&lock());
    // From here on every request shows a real dialog again; the recorded list is kept until
    // clearRecorded.
    handler() = nullptr;
}

const QVector<PromptRequest> &Prompt::recorded() {
    // The live list, not a copy, so requests made later show up in it.
    return records();
}

void Prompt::clearRecorded() {
    QMutexLocker l(&lock());
    records().clear();
}

} // namespace tolvex
