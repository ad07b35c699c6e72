#include "app/automation.h"

#include "app/mainframe.h"
#include "editor/korvane_view.h"
#include "kdb/query_runner.h"
#include "results/output_wnd.h"
#include "results/quick_watch_dialog.h"
#include "results/watch_bar.h"
#include "servers/connect_combo.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace tolvex {
namespace {

struct Script {
    CMainFrame *window;
    QStringList steps;
    int next = 0;
    QElapsedTimer waitClock;
    bool waiting = false;
};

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

void pressKeys(const QString &keys) {
    const QKeySequence seq(keys);
    if (seq.isEmpty()) return;
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    const QKeyCombination kc = seq[0];
    QKeyEvent press(QEvent::KeyPress, kc.key(), kc.keyboardModifiers());
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, kc.key(), kc.keyboardModifiers());
    QApplication::sendEvent(w, &release);
}

// Runs steps until one has to wait; then comes back on a timer.
void step(std::shared_ptr<Script> s) {
    while (s->next < s->steps.size()) {
        const QString line = s->steps[s->next].trimmed();
        const QString cmd = line.section(QLatin1Char(' '), 0, 0);
        const QString arg = line.section(QLatin1Char(' '), 1);
        CMainFrame *w = s->window;
        auto again = [s] { QTimer::singleShot(50, [s] { step(s); }); };
        auto waitUntil = [&](bool done) {
            if (done) {
                s->waiting = false;
                return true;
            }
            if (!s->waiting) {
                s->waiting = true;
                s->waitClock.start();
            }
            if (s->waitClock.elapsed() > arg.toInt()) {
                fail(line);
                return false;
            }
            again();
            return false;
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
        } else if (cmd == QLatin1String("type-box")) {
            if (w->ConnectBoxes().isEmpty()) return fail(line);
            typeText(w->ConnectBoxes().first()->Edit(), arg);
        } else if (cmd == QLatin1String("type-editor")) {
            QWidget *e = w->ActiveEditor();
            if (!e) return fail(line);
            typeText(e, QString(arg).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        } else if (cmd == QLatin1String("key")) {
            pressKeys(arg);
        } else if (cmd == QLatin1String("wait-connected")) {
            if (!waitUntil(!w->ActiveConnection().isEmpty())) return;
        } else if (cmd == QLatin1String("wait-idle")) {
            if (!waitUntil(w->Runner()->pendingQuery().isEmpty())) return;
        } else if (cmd == QLatin1String("wait")) {
            ++s->next;
            QTimer::singleShot(arg.toInt(), [s] { step(s); });
            return;
        } else if (cmd == QLatin1String("dump-console")) {
            QFile f(arg);
            if (!f.open(QIODevice::WriteOnly)) return fail(line);
            f.write(w->Output()->transcript().toUtf8());
        } else if (cmd == QLatin1String("wait-watches")) {
            if (!waitUntil(!w->WatchBar()->evaluating())) return;
        } else if (cmd == QLatin1String("wait-quickwatch")) {
            if (!waitUntil(w->QuickWatchDialog() && !w->QuickWatchDialog()->busy())) return;
        } else if (cmd == QLatin1String("dump-watch") || cmd == QLatin1String("dump-quickwatch")) {
            QString text;
            if (cmd == QLatin1String("dump-watch"))
                text = w->WatchBar()->DumpText();
            else if (w->QuickWatchDialog())
                text = w->QuickWatchDialog()->DumpText();
            else
                return fail(line);
            QFile f(arg);
            if (!f.open(QIODevice::WriteOnly)) return fail(line);
            f.write(text.toUtf8());
        } else if (cmd == QLatin1String("screenshot")) {
            if (!w->grab().save(arg, "PNG")) return fail(line);
        } else if (cmd == QLatin1String("quit")) {
            // Scripts end without saving what they typed.
            Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::No, {}}; });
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

void RunAutomationIfAsked(CMainFrame &window) {
    const QString path = qEnvironmentVariable("TOLVEX_AUTOMATION");
    if (path.isEmpty()) return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "automation: cannot read %s\n", qPrintable(path));
        return;
    }
    auto s = std::make_shared<Script>();
    s->window = &window;
    s->steps = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QTimer::singleShot(200, [s] { step(s); });
}

} // namespace tolvex
