/*
 * Shows the comparison of two results. CompareWindow runs CompareResults on a detached worker
 * thread. Back on the GUI thread, it shows either a grid fed by CompareGridSource or both texts in
 * a plain-text view. CompareGridSource lays the outcome's lists end to end as rows: rows only in
 * the first, then rows only in the second, then each changed pair as two adjacent rows, with
 * column 0 naming the side. A generation counter decides which reply is shown, so only the latest
 * compare() updates the window. A QPointer keeps a reply from reaching a window that has already
 * been deleted.
 */
#include "results/compare_window.h"

#include "kdb/format_k.h"
#include "kdb/result_union.h"
#include "results/output_table.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <thread>

namespace tolvex {

using namespace kdb;

namespace {

// The most recently opened window, held by QPointer so that current() yields null once that window
// is deleted.
QPointer<CompareWindow> &lastOpened() {
    static QPointer<CompareWindow> w;
    return w;
}

} // namespace

// --- the rows as the grid reads them ---------------------------------------

CompareGridSource::CompareGridSource(KResult first, KResult second,
                                     std::shared_ptr<const CompareOutcome> outcome)
    : first_(std::move(first)), second_(std::move(second)), o_(std::move(outcome)) {
    // Without a table outcome the column lists stay empty and rows() reports zero, which keeps the
    // cell methods from reading the outcome.
    if (!o_ || !o_->tables) return;
    const TableColumns a = ViewTable(first_.get());
    const TableColumns b = ViewTable(second_.get());
    for (const QString &name : o_->columns) {
        // Each compared column is looked up by name in both tables, so secondColumns_ follows the
        // first's order. This relies on every name in the outcome's columns existing in both
        // tables.
        firstColumns_.push_back(a.columns[static_cast<size_t>(a.indexOf(name))]);
        secondColumns_.push_back(b.columns[static_cast<size_t>(b.indexOf(name))]);
    }
}

// With 3 rows only in first and 2 only in second: row 4 gives {1,1}; row 5 gives c=0, so {2,0};
// row 6 gives c=1, so {3,0}; row 8 gives c=3, so {3,1}.
CompareGridSource::Where CompareGridSource::where(int row) const {
    const int64_t a = static_cast<int64_t>(o_->onlyFirst.size());
    const int64_t b = static_cast<int64_t>(o_->onlySecond.size());
    if (row < a) return {0, row};
    if (row < a + b) return {1, row - a};
    const int64_t c = row - a - b;
    return {2 + static_cast<int>(c % 2), c / 2};
}

std::pair<K, int64_t> CompareGridSource::item(const Where &w, int column) const {
    // Grid column 0 is the side text, so grid column k reads compared column k-1.
    const size_t c = static_cast<size_t>(column - 1);
    switch (w.side) {
    case 0:
        return {firstColumns_[c], o_->onlyFirst[static_cast<size_t>(w.index)]};
    case 1:
        return {secondColumns_[c], o_->onlySecond[static_cast<size_t>(w.index)]};
    case 2:
        // A changed entry holds a row index into each table; side 2 reads the first's index and
        // side 3 the second's.
        return {firstColumns_[c], o_->changed[static_cast<size_t>(w.index)].first};
    default:
        return {secondColumns_[c], o_->changed[static_cast<size_t>(w.index)].second};
    }
}

int CompareGridSource::rows() const {
    if (!o_ || !o_->tables) return 0;
    const size_t n = o_->onlyFirst.size() + o_->onlySecond.size() + 2 * o_->changed.size();
    // Clamped because the grid counts rows in int; rows past INT_MAX are not reachable.
    return static_cast<int>(std::min<size_t>(n, INT_MAX));
}

QStringList CompareGridSource::titles() const {
    if (!o_ || !o_->tables) return {};
    // An empty title heads the side column; match columns get a " (match)" suffix.
    QStringList t{QString()};
    for (const QString &name : o_->columns)
        t << (o_->matchColumns.contains(name) ? name + QStringLiteral(" (match)") : name);
    return t;
}

QString CompareGridSource::sideText(int row) const {
    switch (where(row).side) {
    case 0:
        return QStringLiteral("only in first");
    case 1:
        return QStringLiteral("only in second");
    case 2:
        return QStringLiteral("changed: first");
    default:
        return QStringLiteral("changed: second");
    }
}

void CompareGridSource::appendCellText(QString &out, int row, int column, const RenderSettings &render,
                                       int limit) const {
    // Column 0, the side text, is allowed here, unlike in the value methods below.
    if (row < 0 || row >= rows() || column < 0 || column > static_cast<int>(firstColumns_.size())) return;
    if (column == 0) {
        out += sideText(row);
        return;
    }
    const auto [v, index] = item(where(row), column);
    AppendElementText(out, v, index, limit, render);
}

K CompareGridSource::typeVector(int column) const {
    if (column < 1 || column > static_cast<int>(firstColumns_.size())) return nullptr;
    K a = firstColumns_[static_cast<size_t>(column - 1)], b = secondColumns_[static_cast<size_t>(column - 1)];
    // Cells of a column come from either table, so a type vector is offered only when both tables
    // store that column with the same type; otherwise it is null.
    return a->t == b->t ? a : nullptr;
}

K CompareGridSource::cellValue(int row, int column) const {
    if (row < 0 || row >= rows() || column < 1 || column > static_cast<int>(firstColumns_.size()))
        return nullptr;
    const auto [v, index] = item(where(row), column);
    // Only mixed lists hold a K object per item; for typed vectors, or an index out of range, the
    // result is null.
    return v->t == KMixed && index < v->n ? kK(v)[index] : nullptr;
}

bool CompareGridSource::isMarked(int row, int column) const {
    if (row < 0 || row >= rows() || column < 1) return false;
    const Where w = where(row);
    // Only the two versions of a changed row carry marks. The outcome's column list holds
    // compared-column indices, so the grid column is reduced by one before the lookup.
    if (w.side < 2) return false;
    const std::vector<int> &cells = o_->changed[static_cast<size_t>(w.index)].columns;
    return std::find(cells.begin(), cells.end(), column - 1) != cells.end();
}

void CompareGridSource::sortRows(std::vector<uint32_t> &order, int column, int direction) const {
    // A key per row, sorted as the grid sorts a column of its own. Both
    // versions of a changed row take the first's key (and the one side
    // "changed"), so that the stable sort keeps them together, first first.
    const int n = rows();
    if (n == 0 || column < 0 || column > static_cast<int>(firstColumns_.size())) return;
    K key;
    if (column == 0) {
        // The side keys are 0 and 1 for the one-sided rows and 2 for both changed versions, so a
        // changed pair always ties.
        key = ktn(KInt, n);
        for (int r = 0; r < n; ++r) kI(key)[r] = std::min(where(r).side, 2);
    } else {
        const size_t c = static_cast<size_t>(column - 1);
        // The key's type is gathered from both tables' columns, so that items from either table
        // can be put into it.
        key = ktn(GatheredType({firstColumns_[c], secondColumns_[c]}), n);
        for (int r = 0; r < n; ++r) {
            Where w = where(r);
            if (w.side == 3) w.side = 2;
            const auto [v, index] = item(w, column);
            PutItem(key, r, v, index);
        }
    }
    SortRowOrder(order, key, direction);
    // The key is a temporary; it is released once the order is filled.
    r0(key);
}

// --- the window --------------------------------------------------------------

CompareWindow::CompareWindow(const QString &firstName, KResult first, const QString &secondName,
                             KResult second, QWidget *parent)
    : QDialog(parent), first_(std::move(first)), second_(std::move(second)), firstName_(firstName),
      secondName_(secondName) {
    setObjectName(QStringLiteral("CompareWindow"));
    setWindowTitle(QStringLiteral("Compare %1 with %2").arg(firstName, secondName));
    resize(900, 560);

    auto *layout = new QVBoxLayout(this);
    auto *names = new QLabel(QStringLiteral("First: %1\nSecond: %2").arg(firstName, secondName), this);
    names->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(names);

    auto *row = new QHBoxLayout;
    auto *matchLabel = new QLabel(QStringLiteral("&Match by:"), this);
    matchBy_ = new QLineEdit(this);
    matchBy_->setObjectName(QStringLiteral("matchBy"));
    matchBy_->setPlaceholderText(QStringLiteral("key columns, or every column (names separated by commas)"));
    matchLabel->setBuddy(matchBy_);
    compareButton_ = new QPushButton(QStringLiteral("&Compare"), this);
    // With auto default off, Return in the match field runs compare once, through returnPressed,
    // rather than also pressing the button as the dialog's default.
    compareButton_->setAutoDefault(false);
    row->addWidget(matchLabel);
    row->addWidget(matchBy_, 1);
    row->addWidget(compareButton_);
    layout->addLayout(row);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    QFont bold = summary_->font();
    bold.setBold(true);
    summary_->setFont(bold);
    layout->addWidget(summary_);

    stack_ = new QStackedWidget(this);
    table_ = new COutputTable(stack_);
    table_->setObjectName(QStringLiteral("compared"));
    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Page order: the grid for table outcomes, the text view otherwise; showOutcome picks which
    // page is current.
    stack_->addWidget(table_);
    stack_->addWidget(text_);
    layout->addWidget(stack_, 1);

    connect(compareButton_, &QPushButton::clicked, this, &CompareWindow::compare);
    connect(matchBy_, &QLineEdit::returnPressed, this, &CompareWindow::compare);
}

CompareWindow::~CompareWindow() {
    // Raises the running worker's cancel flag when the window goes. Any reply still queued is
    // dropped by its QPointer check.
    if (cancel_) cancel_->store(true);
}

CompareWindow *CompareWindow::open(const QString &firstName, KResult first, const QString &secondName,
                                   KResult second, QWidget *parent) {
    auto *w = new CompareWindow(firstName, std::move(first), secondName, std::move(second), parent);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // Shown as a separate top-level window even when it has a parent.
    w->setWindowFlag(Qt::Window);
    lastOpened() = w;
    w->show();
    // The first run starts with an empty match field, so showOutcome fills the field with the
    // columns the comparison matched by.
    w->compare();
    return w;
}

CompareWindow *CompareWindow::current() {
    return lastOpened();
}

void CompareWindow::compare() {
    // A run still in progress has its flag raised and loses its say, because its generation will
    // no longer match.
    if (cancel_) cancel_->store(true);
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++generation_;
    busy_ = true;
    summary_->setText(QStringLiteral("Comparing..."));
    // Each run pushes one override cursor and each reply pops one, stale replies included, so
    // pushes and pops stay balanced.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QStringList match;
    // For example, " a, ,b " splits into " a", " " and "b "; after trimming, the blank part is
    // dropped, leaving "a" and "b".
    for (const QString &part : matchBy_->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) match << name;
    }
    QPointer<CompareWindow> self(this);
    // The worker holds its own handles; whatever it drops last goes back
    // through the release protocol.
    std::thread([self, generation, a = first_, b = second_, match, cancel = cancel_]() mutable {
        auto outcome =
            std::make_shared<const CompareOutcome>(CompareResults(a.get(), b.get(), match, cancel.get()));
        a.reset();
        b.reset();
        // Queued on qApp rather than the window, so the reply runs on the GUI thread even after
        // the window is deleted; self is null in that case.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, outcome] {
                QApplication::restoreOverrideCursor();
                if (self && self->generation_ == generation) self->showOutcome(outcome);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CompareWindow::showOutcome(std::shared_ptr<const CompareOutcome> o) {
    busy_ = false;
    outcome_ = o;
    QString summary = o->summary();
    // A non-empty problem means the values fell back to a text comparison, and the summary says so
    // first.
    if (!o->problem.isEmpty()) summary = o->problem + QStringLiteral(": compared as text. ") + summary;
    if (o->textCut) summary += QStringLiteral(" (texts compared up to %L1 characters)").arg(CompareTextLimit);
    summary_->setText(summary);
    if (o->tables) {
        // Only an empty field is filled, so match columns the user typed are never overwritten.
        if (matchBy_->text().isEmpty()) matchBy_->setText(o->matchColumns.join(QStringLiteral(", ")));
        CResultInfo info;
        info.server = firstName_ + QStringLiteral(" / ") + secondName_;
        info.size = -1;
        table_->SetSource(std::make_shared<const CompareGridSource>(first_, second_, o),
                          QStringLiteral("Compare"), info);
        stack_->setCurrentWidget(table_);
    } else {
        // Clears the grid so it does not keep showing the rows of an earlier table outcome.
        table_->ClearGrid();
        // Each text is cut to its first 200,000 characters before it goes into the view.
        QString text = QStringLiteral("First (%1):\n").arg(firstName_) + o->firstText.left(200'000) +
                       QStringLiteral("\n\nSecond (%1):\n").arg(secondName_) + o->secondText.left(200'000);
        text_->setPlainText(text);
        stack_->setCurrentWidget(text_);
    }
    emit compared();
}

QString CompareWindow::DumpText() const {
    QString out = summary_->text() + QLatin1Char('\n');
    if (!outcome_) return out;
    if (!outcome_->tables) {
        out += outcome_->firstText.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n');
        out += outcome_->secondText.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n');
        return out;
    }
    // The grid's rows as it shows them (in its order), its row-number
    // column left out, marked cells with a "*".
    const CKTableRenderer &grid = *table_->renderer();
    const GridSource *source = grid.source().get();
    // The grid's row-number column, when present, is skipped, so grid column c corresponds to
    // source column c - skip.
    const int skip = grid.hasIndexColumn() ? 1 : 0;
    if (!source) return out;
    QStringList header;
    for (int c = skip; c < grid.columnCount(); ++c) header << grid.title(c);
    out += header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    const int rows = std::min(grid.rows(), 1000);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = skip; c < grid.columnCount(); ++c) {
            const QString t = grid.cellText(r, c);
            // underlyingRow maps a displayed, possibly sorted, row back to its source row before
            // asking isMarked.
            cells << (source->isMarked(grid.underlyingRow(r), c - skip) ? QStringLiteral("*") + t : t);
        }
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
