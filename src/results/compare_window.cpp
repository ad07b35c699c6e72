#include "results/compare_window.h"

#include "kdb/format_k.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <thread>

namespace tolvex {

using namespace kdb;

namespace {

QPointer<CompareWindow> &lastOpened() {
    static QPointer<CompareWindow> w;
    return w;
}

constexpr int CellLimit = 150;

} // namespace

// --- the model ---------------------------------------------------------------

CompareModel::CompareModel(QObject *parent) : QAbstractTableModel(parent) {}

void CompareModel::setOutcome(KResult first, KResult second, std::shared_ptr<const CompareOutcome> outcome) {
    beginResetModel();
    first_ = std::move(first);
    second_ = std::move(second);
    o_ = std::move(outcome);
    firstColumns_.clear();
    secondColumns_.clear();
    if (o_ && o_->tables) {
        const TableColumns a = ViewTable(first_.get());
        const TableColumns b = ViewTable(second_.get());
        for (const QString &name : o_->columns) {
            firstColumns_.push_back(a.columns[static_cast<size_t>(a.indexOf(name))]);
            secondColumns_.push_back(b.columns[static_cast<size_t>(b.indexOf(name))]);
        }
    }
    endResetModel();
}

CompareModel::Where CompareModel::where(int row) const {
    const int64_t a = static_cast<int64_t>(o_->onlyFirst.size());
    const int64_t b = static_cast<int64_t>(o_->onlySecond.size());
    if (row < a) return {0, row};
    if (row < a + b) return {1, row - a};
    const int64_t c = row - a - b;
    return {2 + static_cast<int>(c % 2), c / 2};
}

int CompareModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || !o_ || !o_->tables) return 0;
    const size_t n = o_->onlyFirst.size() + o_->onlySecond.size() + 2 * o_->changed.size();
    return static_cast<int>(std::min<size_t>(n, INT_MAX));
}

int CompareModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid() || !o_ || !o_->tables) return 0;
    return static_cast<int>(o_->columns.size()) + 1;
}

QString CompareModel::sideText(int row) const {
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

QString CompareModel::cellText(int row, int column) const {
    if (column == 0) return sideText(row);
    const Where w = where(row);
    const size_t c = static_cast<size_t>(column - 1);
    K v = nullptr;
    int64_t index = 0;
    switch (w.side) {
    case 0:
        v = firstColumns_[c];
        index = o_->onlyFirst[static_cast<size_t>(w.index)];
        break;
    case 1:
        v = secondColumns_[c];
        index = o_->onlySecond[static_cast<size_t>(w.index)];
        break;
    case 2:
        v = firstColumns_[c];
        index = o_->changed[static_cast<size_t>(w.index)].first;
        break;
    default:
        v = secondColumns_[c];
        index = o_->changed[static_cast<size_t>(w.index)].second;
        break;
    }
    QString s;
    AppendElementText(s, v, index, CellLimit, renderSettings());
    return s;
}

bool CompareModel::isMarked(int row, int column) const {
    if (column == 0) return false;
    const Where w = where(row);
    if (w.side < 2) return false;
    const std::vector<int> &cells = o_->changed[static_cast<size_t>(w.index)].columns;
    return std::find(cells.begin(), cells.end(), column - 1) != cells.end();
}

QVariant CompareModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || !o_) return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole:
        if (isMarked(index.row(), index.column())) return QBrush(QColor(255, 214, 140));
        return {};
    case Qt::ForegroundRole:
        if (isMarked(index.row(), index.column())) return QBrush(Qt::black);
        return {};
    case Qt::FontRole:
        if (isMarked(index.row(), index.column())) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !o_) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section == 0) return QString();
    const QString name = o_->columns.value(section - 1);
    return o_->matchColumns.contains(name) ? name + QStringLiteral(" (match)") : name;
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
    model_ = new CompareModel(this);
    table_ = new QTableView(stack_);
    table_->setModel(model_);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setDefaultSectionSize(110);
    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    stack_->addWidget(table_);
    stack_->addWidget(text_);
    layout->addWidget(stack_, 1);

    connect(compareButton_, &QPushButton::clicked, this, &CompareWindow::compare);
    connect(matchBy_, &QLineEdit::returnPressed, this, &CompareWindow::compare);
}

CompareWindow::~CompareWindow() {
    if (cancel_) cancel_->store(true);
}

CompareWindow *CompareWindow::open(const QString &firstName, KResult first, const QString &secondName,
                                   KResult second, QWidget *parent) {
    auto *w = new CompareWindow(firstName, std::move(first), secondName, std::move(second), parent);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowFlag(Qt::Window);
    lastOpened() = w;
    w->show();
    w->compare();
    return w;
}

CompareWindow *CompareWindow::current() {
    return lastOpened();
}

void CompareWindow::compare() {
    if (cancel_) cancel_->store(true);
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++generation_;
    busy_ = true;
    summary_->setText(QStringLiteral("Comparing..."));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QStringList match;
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
    if (!o->problem.isEmpty()) summary = o->problem + QStringLiteral(": compared as text. ") + summary;
    if (o->textCut) summary += QStringLiteral(" (texts compared up to %L1 characters)").arg(CompareTextLimit);
    summary_->setText(summary);
    if (o->tables) {
        if (matchBy_->text().isEmpty()) matchBy_->setText(o->matchColumns.join(QStringLiteral(", ")));
        model_->setOutcome(first_, second_, o);
        stack_->setCurrentWidget(table_);
    } else {
        model_->setOutcome(KResult(), KResult(), nullptr);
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
    QStringList header;
    for (int c = 0; c < model_->columnCount(); ++c)
        header << model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    out += header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    const int rows = std::min(model_->rowCount(), 1000);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < model_->columnCount(); ++c) {
            const QString t = model_->cellText(r, c);
            cells << (model_->isMarked(r, c) ? QStringLiteral("*") + t : t);
        }
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
