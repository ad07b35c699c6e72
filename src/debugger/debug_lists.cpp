/*
 * Fills the debugger window's three lists from stack rows, breakpoints and locals. Each refill
 * clears its list and adds one flat top-level row per entry, in input order, so a row's index
 * matches its entry's index. Double-clicks emit the row's index, its parsed name and line, or the
 * variable name with its stack row. The breakpoint list's context menu asks for a removal by name
 * and line. Shown names come from an optional NameOf, and the text dumps reproduce the rows as
 * indented lines.
 */
#include "debugger/debug_lists.h"

#include "ui/color_elements.h"
#include "ui/fonts_colors.h"
#include "ui/window_lifetime.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>

namespace tolvex::debugger {

namespace {

// Flat rows, one selected at a time, with the last column taking the spare width.
void SetUp(QTreeWidget *list, const QStringList &headers) {
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformRowHeights(true);
    list->setHeaderLabels(headers);
    list->header()->setStretchLastSection(true);
}

QString Lines(const QTreeWidget *list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) cells << item->text(c);
        // Each row becomes two spaces followed by its cells joined by " = ".
        out << QStringLiteral("  ") + cells.join(QStringLiteral(" = "));
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

CListCallstack::CListCallstack(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("DebuggerStack"));
    SetUp(this, {QStringLiteral("Function")});
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { emit rowActivated(indexOfTopLevelItem(item)); });
}

QString CListCallstack::FrameName(const StackRow &row, const NameOf &nameOf) {
    QString name = nameOf ? nameOf(row.function) : row.function;
    // Only unresolved text is tidied: line ends become spaces and runs of spaces collapse to one,
    // so "{x\n  +y}" shows as "{x +y}"; a name that NameOf changed is kept as it is.
    if (name == row.function) {
        name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        while (name.contains(QLatin1String("  "))) name.replace(QLatin1String("  "), QLatin1String(" "));
    }
    return name;
}

void CListCallstack::setRows(const QVector<StackRow> &rows, const NameOf &nameOf) {
    rows_ = rows;
    clear();
    for (const StackRow &r : rows) {
        const QString text =
            r.frame ? QStringLiteral("%1, line %2").arg(FrameName(r, nameOf)).arg(r.line) : r.text;
        addTopLevelItem(new QTreeWidgetItem({text}));
    }
}

QString CListCallstack::dumpText() const {
    return Lines(this);
}

CListBreakpoints::CListBreakpoints(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("DebuggerBreakpoints"));
    SetUp(this, {QStringLiteral("Name")});
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        QString name;
        int line = 0;
        // The row text is parsed back, so a row that does not split emits nothing.
        if (SplitRow(item->text(0), &name, &line)) emit breakpointActivated(name, line);
    });
}

bool CListBreakpoints::SplitRow(const QString &text, QString *name, int *line) {
    // The last occurrence is taken, so a name that itself contains ", line " still splits at the
    // line number; 7 is the length of ", line ".
    const int at = text.lastIndexOf(QLatin1String(", line "));
    if (at < 0) return false;
    bool ok = false;
    *line = text.mid(at + 7).toInt(&ok);
    *name = text.left(at);
    return ok;
}

void CListBreakpoints::setBreakpoints(const QVector<Breakpoint> &bps, const NameOf &nameOf) {
    clear();
    rows_.clear();
    for (const Breakpoint &b : bps) {
        const QString name = nameOf ? nameOf(b.function) : b.function;
        rows_.append({name, b.line});
        addTopLevelItem(new QTreeWidgetItem({QStringLiteral("%1, line %2").arg(name).arg(b.line)}));
    }
}

void CListBreakpoints::contextMenuEvent(QContextMenuEvent *event) {
    QTreeWidgetItem *item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    QString name;
    int line = 0;
    if (!item || !SplitRow(item->text(0), &name, &line)) return;
    QPointer<QMenu> menu = new QMenu(QStringLiteral("Breakpoints"), this);
    QAction *remove = menu->addAction(QStringLiteral("Remove"));
    // The list may be deleted while the menu runs; self is null then, and nothing is emitted.
    QPointer<CListBreakpoints> self(this);
    const bool chosen = ExecMenu(menu, event->globalPos()) == remove;
    delete menu.data(); // gone already when the list went meanwhile
    if (self && chosen) emit removeRequested(name, line);
}

QList<int> CListBreakpoints::linesOf(const QString &name) const {
    QList<int> out;
    // Matches by shown name, so every breakpoint of that function comes back, in list order,
    // duplicates included.
    for (const auto &r : rows_)
        if (r.first == name) out << r.second;
    return out;
}

QString CListBreakpoints::dumpText() const {
    return Lines(this);
}

CListVariables::CListVariables(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("DebuggerVariables"));
    SetUp(this, {QStringLiteral("Variable"), QStringLiteral("Value")});
    // A starting width only; rebuild fits the column to its contents afterwards.
    header()->resizeSection(0, 100);
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { emit variableActivated(item->text(0), stackRow_); });
}

void CListVariables::setLocals(const QVector<Local> &locals, int stackRow) {
    locals_ = locals;
    stackRow_ = stackRow;
    // Only the current frame feeds the tracker, so browsing older frames leaves its change record
    // as it was.
    if (stackRow == 0) tracker_.update(locals);
    rebuild();
}

void CListVariables::setShowDebug(bool on) {
    showDebug_ = on;
    // Rebuilds from the stored locals; no new data is fetched.
    rebuild();
}

void CListVariables::rebuild() {
    clear();
    const QColor changed = FontsColors().qcolor(ceChangedValue);
    for (const Local &l : locals_) {
        // Names starting with a dot are hidden unless showDebug_ is on.
        if (!showDebug_ && l.name.startsWith(QLatin1Char('.'))) continue;
        auto *item = new QTreeWidgetItem({l.name, l.value});
        if (isChanged(l.name)) item->setForeground(1, changed);
        addTopLevelItem(item);
    }
    resizeColumnToContents(0);
}

QString CListVariables::dumpText() const {
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = topLevelItem(i);
        out << QStringLiteral("  %1 = %2%3")
                   .arg(item->text(0), item->text(1),
                        isChanged(item->text(0)) ? QStringLiteral("  [changed]") : QString());
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace tolvex::debugger
