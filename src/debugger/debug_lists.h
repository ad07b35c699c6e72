// The three lists of the debugger window: the call stack, the breakpoints
// and the local variables of the frame on show.
#pragma once

#include "debugger/debug_state.h"

#include <QTreeWidget>

#include <functional>

namespace tolvex::debugger {

// Turns a function's source text into the name shown for it: its full name
// when the namespace build knows the lambda, otherwise the text.
using NameOf = std::function<QString(const QString &)>;

// "Stack:", one column "Function". Row 0 is the current frame; row r >= 1 a
// stack slot, the newest first.
class CListCallstack : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CListCallstack(QWidget *parent = nullptr);
    void setRows(const QVector<StackRow> &rows, const NameOf &nameOf);
    const QVector<StackRow> &rows() const { return rows_; }
    // The name shown for a frame's function.
    static QString FrameName(const StackRow &row, const NameOf &nameOf);
    QString dumpText() const;

  signals:
    void rowActivated(int row);

  private:
    QVector<StackRow> rows_;
};

// "Breakpoints:", one column "Name": "name, line N" rows.
class CListBreakpoints : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CListBreakpoints(QWidget *parent = nullptr);
    void setBreakpoints(const QVector<Breakpoint> &bps, const NameOf &nameOf);
    // The lines with a breakpoint of the function shown under that name.
    QList<int> linesOf(const QString &name) const;
    // Splits a row text at ", line ".
    static bool SplitRow(const QString &text, QString *name, int *line);
    QString dumpText() const;

  signals:
    void breakpointActivated(const QString &name, int line);
    // "Remove" of the list's context menu.
    void removeRequested(const QString &name, int line);

  protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    QVector<QPair<QString, int>> rows_;
};

// "Local Variables:", columns "Variable" and "Value". Values whose text
// changed since the last refresh of the same frame are drawn in the
// "Changed value" colour.
class CListVariables : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CListVariables(QWidget *parent = nullptr);
    // Shows the locals of a stack row (0: the current frame, which is the
    // one whose changes are tracked).
    void setLocals(const QVector<Local> &locals, int stackRow);
    void setShowDebug(bool on);
    int stackRow() const { return stackRow_; }
    QString dumpText() const;
    bool isChanged(const QString &name) const { return stackRow_ == 0 && tracker_.isChanged(name); }

  signals:
    void variableActivated(const QString &name, int stackRow);

  private:
    void rebuild();
    QVector<Local> locals_;
    int stackRow_ = 0;
    bool showDebug_ = false;
    ChangeTracker tracker_;
};

} // namespace tolvex::debugger
