#include "app/automation.h"

#include "app/main_frame.h"
#include "editor/doc_manager.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "kdb/query_runner.h"
#include "servers/connect_combo.h"
#include "servers/connection_commands.h"
#include "ui/prompt.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

namespace tolvex {
namespace {

// The longest gap between two turns of the event loop, seen by a fine
// timer that fires every couple of milliseconds while the loop turns.
class StallMeter : public QObject {
  public:
    explicit StallMeter(QObject *parent) : QObject(parent) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            maxGap_ = std::max(maxGap_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    // The longest gap in milliseconds since the previous call; starts anew.
    qint64 takeMaxMs() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = std::max(maxGap_, now - last_);
        maxGap_ = 0;
        last_ = now;
        return static_cast<qint64>(std::llround(gap / 1e6));
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 maxGap_ = 0;
};

struct Script {
    CMainFrame *window;
    QStringList steps;
    int next = 0;
    QElapsedTimer waitClock;
    bool waiting = false;
    StallMeter *stalls = nullptr;
    std::deque<QString> answers;
    bool quitting = false;
    // The context menu a "context" step opened, until a command runs.
    QPointer<QMenu> menu;
    // Closes the open context menu (deleting it when it is the script's).
    void closeMenu() {
        if (!menu) return;
        menu->hide();
        if (!menu->parent()) delete menu.data();
        menu = nullptr;
    }
};

// The action of a menu (or of one of its submenus) whose text without "&"
// and keys is text.
QAction *menuAction(QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->menu()) {
            if (QAction *sub = menuAction(a->menu(), text)) return sub;
            continue;
        }
        if (PlainCommandText(a->text()) == text) return a;
    }
    return nullptr;
}

void fail(const QString &step) {
    std::fprintf(stderr, "automation: %s failed\n", qPrintable(step));
    QCoreApplication::exit(3);
}

void typeText(QWidget *w, const QString &text) {
    w->setFocus(Qt::OtherFocusReason);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(w, &press);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

void pressKeys(const QString &keys, QWidget *main) {
    const QKeySequence seq(keys);
    if (seq.isEmpty()) return;
    // With no window active (a dialog just closed, no window system to make
    // another active) the keys go where the main window has its focus.
    QWidget *w = QApplication::focusWidget();
    if (!w || !w->isVisible()) w = main->focusWidget();
    if (!w) return;
    const QKeyCombination kc = seq[0];
    QKeyEvent press(QEvent::KeyPress, kc.key(), kc.keyboardModifiers());
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, kc.key(), kc.keyboardModifiers());
    QApplication::sendEvent(w, &release);
}

// The window in front: a modal dialog, else the active window, else the
// newest visible window besides the main one, else the main window.
QWidget *frontWindow(QWidget *main) {
    if (QWidget *m = QApplication::activeModalWidget()) return m;
    QWidget *active = QApplication::activeWindow();
    if (active && active != main) return active;
    QWidget *found = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t != main && t->isVisible() && t->isWindow() && !(t->windowFlags() & Qt::Popup)) found = t;
    return found ? found : main;
}

QString plainText(QString text) {
    return text.remove(QLatin1Char('&')).trimmed();
}

// click TEXT: the visible, enabled button, check box or radio button whose
// text (without "&") is TEXT.
bool clickButton(QWidget *window, const QString &text) {
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->isEnabled() && plainText(b->text()) == text) {
            b->click();
            return true;
        }
    return false;
}

// The field a label names: the label's buddy, or its field in a form.
QWidget *fieldOf(QWidget *window, const QString &label) {
    auto matches = [&label](const QString &t) {
        const QString p = plainText(t);
        return p == label || (p.endsWith(QLatin1Char(':')) && p.chopped(1) == label);
    };
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (!l->isVisible() || !matches(l->text())) continue;
        if (l->buddy()) return l->buddy();
        for (QFormLayout *form : window->findChildren<QFormLayout *>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem *li = form->itemAt(row, QFormLayout::LabelRole);
                QLayoutItem *fi = form->itemAt(row, QFormLayout::FieldRole);
                if (li && fi && li->widget() == l && fi->widget()) return fi->widget();
            }
        }
    }
    return nullptr;
}

// set LABEL TEXT: fills a line edit, an editable combo box (or picks the
// item of a fixed one), or a spin box, as typing would.
bool setField(QWidget *window, const QString &label, const QString &text) {
    QWidget *w = fieldOf(window, label);
    if (!w || !w->isEnabled()) return false;
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        if (e->isReadOnly()) return false;
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
        e->insert(text); // emits textEdited, as typing does
        return e->text() == text;
    }
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (c->isEditable()) {
            c->setFocus(Qt::OtherFocusReason);
            c->lineEdit()->selectAll();
            c->lineEdit()->insert(text);
            return c->currentText() == text;
        }
        const int i = c->findText(text);
        if (i < 0) return false;
        c->setCurrentIndex(i);
        return true;
    }
    if (auto *sb = qobject_cast<QSpinBox *>(w)) {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (!ok || v < sb->minimum() || v > sb->maximum()) return false;
        sb->setValue(v);
        return true;
    }
    if (auto *db = qobject_cast<QDoubleSpinBox *>(w)) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || v < db->minimum() || v > db->maximum()) return false;
        db->setValue(v);
        return true;
    }
    return false;
}

bool writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Answers the program's questions from the script's "answer" steps.
PromptAnswer answerFrom(Script &s, const PromptRequest &r) {
    PromptAnswer a;
    const bool file = r.kind != PromptRequest::MessageBox;
    if (s.quitting) return PromptAnswer{QMessageBox::No, {}};
    if (s.answers.empty()) {
        std::fprintf(stderr, "automation: unanswered question: %s: %s\n", qPrintable(r.caption),
                     qPrintable(r.text));
        a.button = r.buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Cancel;
        if (!file && !r.buttons.testFlag(QMessageBox::No) && !r.buttons.testFlag(QMessageBox::Cancel))
            a.button = QMessageBox::Ok;
        return a;
    }
    const QString reply = s.answers.front();
    s.answers.pop_front();
    if (file) {
        a.paths = QStringList{reply};
        return a;
    }
    const QString r2 = reply.toLower();
    a.button = r2 == QLatin1String("yes")      ? QMessageBox::Yes
               : r2 == QLatin1String("no")     ? QMessageBox::No
               : r2 == QLatin1String("cancel") ? QMessageBox::Cancel
                                               : QMessageBox::Ok;
    return a;
}

// Runs steps until one has to wait; then comes back on a timer.
void step(std::shared_ptr<Script> s) {
    while (s->next < s->steps.size()) {
        const QString line = s->steps[s->next].trimmed();
        const QString cmd = line.section(QLatin1Char(' '), 0, 0);
        const QString arg = line.section(QLatin1Char(' '), 1);
        CMainFrame *w = s->window;
        Workbench &wb = w->workbench();
        auto again = [s] { QTimer::singleShot(50, [s] { step(s); }); };
        auto waitUntil = [&](bool done, int ms) {
            if (done) {
                s->waiting = false;
                return true;
            }
            if (!s->waiting) {
                s->waiting = true;
                s->waitClock.start();
            }
            if (s->waitClock.elapsed() > ms) {
                s->waiting = false;
                fail(line);
                return false;
            }
            again();
            return false;
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
        } else if (cmd == QLatin1String("command")) {
            // A row of the open context menu first, then the table's.
            QPointer<QAction> local = s->menu ? menuAction(s->menu, arg) : nullptr;
            const CommandSpec *c = nullptr;
            if (local && !local->objectName().isEmpty()) c = wb.commands().spec(local->objectName());
            if (!local) c = wb.commands().findByText(arg);
            if (!c && !local) return fail(line);
            if (!c && !local->isEnabled()) return fail(line);
            const QString id = c ? QString::fromLatin1(c->id) : QString();
            // A command may open a modal window: the script goes on inside it.
            ++s->next;
            QTimer::singleShot(0, [s] { step(s); });
            const bool ran = c ? wb.commands().trigger(id) : (local->trigger(), true);
            s->closeMenu();
            if (!ran) fail(line);
            return;
        } else if (cmd == QLatin1String("answer")) {
            if (arg.isEmpty()) return fail(line);
            s->answers.push_back(arg);
        } else if (cmd == QLatin1String("dump") || cmd == QLatin1String("dump-console")) {
            const QString name = cmd == QLatin1String("dump") ? arg.section(QLatin1Char(' '), 0, 0)
                                                              : QStringLiteral("console");
            const QString file = cmd == QLatin1String("dump") ? arg.section(QLatin1Char(' '), 1) : arg;
            if (!wb.hasDump(name) || file.isEmpty() || !writeFile(file, wb.dump(name).toUtf8()))
                return fail(line);
        } else if (cmd == QLatin1String("wait-for")) {
            const QString name = arg.section(QLatin1Char(' '), 0, 0);
            const int lastSpace = arg.lastIndexOf(QLatin1Char(' '));
            const QString text = arg.mid(name.size() + 1, lastSpace - name.size() - 1);
            bool ok = false;
            const int ms = arg.mid(lastSpace + 1).toInt(&ok);
            if (!wb.hasDump(name) || !ok || lastSpace <= name.size() || text.isEmpty()) return fail(line);
            if (!waitUntil(wb.dump(name).contains(text), ms)) return;
        } else if (cmd == QLatin1String("show-pane")) {
            // Shows the pane of that title and brings it to the front of
            // its tab group, as its View menu entry would.
            QDockWidget *found = nullptr;
            for (QDockWidget *d : wb.panes())
                if (QString(d->windowTitle()).remove(QLatin1Char('&')) == arg) found = d;
            if (!found) return fail(line);
            found->show();
            found->raise();
        } else if (cmd == QLatin1String("menu")) {
            // Opens the menu bar's menu of that title (without "&"), as a
            // click would; with no title closes the open menu.
            if (arg.isEmpty()) {
                if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
            } else {
                QAction *found = nullptr;
                for (QAction *a : w->menuBar()->actions())
                    if (a->menu() && QString(a->text()).remove(QLatin1Char('&')) == arg) found = a;
                if (!found) return fail(line);
                w->menuBar()->setActiveAction(found);
            }
        } else if (cmd == QLatin1String("max-stall")) {
            if (!writeFile(arg, QByteArray::number(s->stalls->takeMaxMs()) + '\n')) return fail(line);
        } else if (cmd == QLatin1String("type-box")) {
            auto *cc = wb.service<servers::ConnectionCommands>();
            if (!cc || cc->boxes().isEmpty()) return fail(line);
            typeText(cc->boxes().first()->Edit(), arg);
        } else if (cmd == QLatin1String("type-editor")) {
            EditorWorkspace *ws = wb.service<EditorWorkspace>();
            QWidget *e = ws ? ws->ActiveEditor() : nullptr;
            if (!e) return fail(line);
            typeText(e, QString(arg).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        } else if (cmd == QLatin1String("select") || cmd == QLatin1String("select-more") ||
                   cmd == QLatin1String("context")) {
            // select NAME TEXT: selects the item of pane NAME whose dump line
            // is TEXT; select-more adds it to the selection. context NAME
            // [TEXT]: selects, then opens the context menu of the selection
            // (of the pane, without TEXT).
            const QString name = arg.section(QLatin1Char(' '), 0, 0);
            const QString text = arg.section(QLatin1Char(' '), 1);
            const PaneItems *items = wb.items(name);
            if (!text.isEmpty() || cmd != QLatin1String("context")) {
                if (!items || !items->select || text.isEmpty() ||
                    !items->select(text, cmd == QLatin1String("select-more")))
                    return fail(line);
            }
            if (cmd == QLatin1String("context")) {
                s->closeMenu();
                if (items && items->contextMenu)
                    s->menu = items->contextMenu(nullptr);
                else if (!wb.commands().contextIds(name).isEmpty())
                    s->menu = wb.commands().contextMenu(name);
                if (!s->menu) return fail(line);
            }
        } else if (cmd == QLatin1String("click")) {
            if (arg.isEmpty() || !clickButton(frontWindow(w), arg)) return fail(line);
        } else if (cmd == QLatin1String("set")) {
            // The label is the first word; a label with spaces is quoted ("Sym list").
            QString label, text;
            if (arg.startsWith(QLatin1Char('"'))) {
                const int close = arg.indexOf(QLatin1Char('"'), 1);
                if (close < 0) return fail(line);
                label = arg.mid(1, close - 1);
                text = arg.mid(close + 2);
            } else {
                label = arg.section(QLatin1Char(' '), 0, 0);
                text = arg.section(QLatin1Char(' '), 1);
            }
            if (label.isEmpty() || !setField(frontWindow(w), label, text)) return fail(line);
        } else if (cmd == QLatin1String("open")) {
            EditorWorkspace *ws = wb.service<EditorWorkspace>();
            if (!ws || arg.isEmpty() || !ws->docs()->openDocument(arg)) return fail(line);
        } else if (cmd == QLatin1String("key")) {
            pressKeys(arg, w);
        } else if (cmd == QLatin1String("wait-connected")) {
            if (!waitUntil(wb.connection().IsConnected(), arg.toInt())) return;
        } else if (cmd == QLatin1String("wait-idle")) {
            if (!waitUntil(wb.runner().pendingQuery().isEmpty(), arg.toInt())) return;
        } else if (cmd == QLatin1String("wait")) {
            ++s->next;
            QTimer::singleShot(arg.toInt(), [s] { step(s); });
            return;
        } else if (cmd == QLatin1String("screenshot")) {
            if (!w->grab().save(arg, "PNG")) return fail(line);
        } else if (cmd == QLatin1String("screenshot-dialog")) {
            // The dialog in front (a modal one first), for pictures.
            QWidget *d = QApplication::activeModalWidget();
            if (!d) d = QApplication::activeWindow();
            if (!d || d == w || !d->grab().save(arg, "PNG")) return fail(line);
        } else if (cmd == QLatin1String("quit")) {
            // Scripts end without saving what they typed.
            s->quitting = true;
            w->close();
            QCoreApplication::exit(0);
            return;
        } else {
            return fail(line);
        }
        ++s->next;
    }
}

} // namespace

void RunAutomation(CMainFrame &window, const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "automation: cannot read %s\n", qPrintable(path));
        return;
    }
    auto s = std::make_shared<Script>();
    s->window = &window;
    s->steps = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    s->stalls = new StallMeter(&window);
    Script *raw = s.get();
    Prompt::setHandler([raw, keep = std::weak_ptr<Script>(s)](const PromptRequest &r) {
        if (keep.expired()) return PromptAnswer{QMessageBox::No, {}};
        return answerFrom(*raw, r);
    });
    QTimer::singleShot(200, [s] { step(s); });
}

void RunAutomationIfAsked(CMainFrame &window) {
    const QString path = qEnvironmentVariable("TOLVEX_AUTOMATION");
    if (!path.isEmpty()) RunAutomation(window, path);
}

} // namespace tolvex
