/*
 * Runs a q expression on one connection through a ServerJob and shows the reply as a tree beside a
 * detail pane. ticket_ names the query in flight: Requery sets it, Cancel and the reply handler
 * clear it, and replies with any other ticket are dropped. everAnswered_ separates the first
 * connection from later ones; failing or cancelling before any answer closes the dialog. In
 * Physical mode a selected node's accessor path is shown below the tree. In Logical mode the
 * node's q path is put into the expression box. Expressions that are left behind are kept, sorted,
 * in the box's list.
 */
#include "results/quick_watch_dialog.h"

#include "base/connection_string.h"
#include "kdb/server_job.h"
#include "ui/syntax_highlighting.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

namespace tolvex {

namespace {
// Length of detail text beyond which wrapping may break anywhere.
constexpr qsizetype WordWrapLimit = 4000;
} // namespace

// connection_ is kept for every later Requery and, masked, for the status messages.
CQuickWatchDialog::CQuickWatchDialog(const QString &connection, const QString &expression, QWidget *parent)
    : QDialog(parent), connection_(connection) {
    setObjectName(QStringLiteral("QuickWatch"));
    setWindowTitle(QStringLiteral("Quick Watch"));
    setMinimumSize(500, 300);
    resize(700, 480);
    setSizeGripEnabled(true);

    model_ = new QuickWatchModel(this);
    link_ = new ServerJob(ServerJob::Policy::LatestWins, this);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Expression"), this));
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("Expression"));
    combo_->setEditable(true);
    // NoInsert keeps typed expressions out of the list; only rememberExpression adds entries.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    combo_->setEditText(expression);
    top->addWidget(combo_, 1);
    requery_ = new QPushButton(QStringLiteral("Requery"), this);
    requery_->setObjectName(QStringLiteral("Requery"));
    // Requery is the default button, so Enter runs it. Cancel and Close do not auto-default, so
    // they never take Enter from it.
    requery_->setDefault(true);
    top->addWidget(requery_);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("Tree"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setModel(model_);
    detail_ = new QTextEdit(this);
    detail_->setObjectName(QStringLiteral("Detail"));
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QTextEdit::WidgetWidth);
    detail_->setAcceptRichText(false);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(tree_);
    split->addWidget(detail_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);

    auto *modes = new QHBoxLayout;
    physical_ = new QRadioButton(QStringLiteral("Physical (K struct-indexed)"), this);
    physical_->setObjectName(QStringLiteral("Physical"));
    logical_ = new QRadioButton(QStringLiteral("Logical (Q-indexed)"), this);
    logical_->setObjectName(QStringLiteral("Logical"));
    physical_->setChecked(true);
    auto *group = new QButtonGroup(this);
    group->addButton(physical_);
    group->addButton(logical_);
    modes->addWidget(physical_);
    modes->addWidget(logical_);
    modes->addStretch(1);

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("AccessPath"));
    path_->setReadOnly(true);

    auto *bottom = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("QuickWatchStatus"));
    bottom->addWidget(status_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    // Cancel stays hidden until setBusy shows a status text.
    cancel_->hide();
    bottom->addWidget(cancel_);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("Close"));
    close_->setAutoDefault(false);
    bottom->addWidget(close_);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(modes);
    layout->addWidget(path_);
    layout->addLayout(bottom);

    connect(requery_, &QPushButton::clicked, this, &CQuickWatchDialog::Requery);
    connect(cancel_, &QPushButton::clicked, this, &CQuickWatchDialog::Cancel);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The buttons are exclusive in one group, so toggled on the Physical button alone covers
    // switches in both directions.
    connect(physical_, &QRadioButton::toggled, this,
            [this](bool on) { setMode(on ? QuickWatchModel::Physical : QuickWatchModel::Logical); });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CQuickWatchDialog::onSelection);
    // Double-clicking a "more" row loads the next batch of items under it.
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        if (model_->isMore(i)) model_->fetchMoreAt(i);
    });
    tree_->installEventFilter(this);
    // A reply with a ticket other than ticket_ is stale, from a superseded or cancelled query, and
    // is ignored.
    connect(link_, &ServerJob::finished, this, [this](const ServerJob::Reply &r) {
        if (r.ticket != ticket_) return;
        ticket_ = 0;
        setBusy(QString());
        // Codes 0 and -128 are both shown as a reply.
        if (r.code == 0 || r.code == -128) {
            everAnswered_ = true;
            showReply(r.value, asked_);
        } else if (!everAnswered_ && r.code == ServerJob::NotConnected) {
            // The first connect failed: no dialog.
            reject();
        } else if (r.code == ServerJob::NotConnected) {
            status_->setText(QStringLiteral("Can't connect to %1").arg(MaskPassword(connection_)));
        } else if (r.code == CQHelper::RunMalformed) {
            // Later failures leave the last reply in place and only change the status line.
            status_->setText(
                QStringLiteral("Malformed reply: %1; the last reply is still shown").arg(r.failure));
        } else if (r.code == -1) {
            status_->setText(QStringLiteral("The connection broke; the last reply is still shown"));
        }
        // queried is emitted for every reply that is not stale, even after the dialog has rejected
        // itself.
        emit queried(r.code);
    });

    // The first query runs during construction; a failed first connect then rejects the dialog
    // when the reply arrives.
    Requery();
}

// Only Return or Enter on a "more" row is consumed. Every other key passes on, so Enter elsewhere
// reaches the default Requery button.
bool CQuickWatchDialog::eventFilter(QObject *watched, QEvent *event) {
    // Enter on "... N more" opens the next items; elsewhere it is the
    // dialog's (Requery).
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex at = tree_->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && model_->isMore(at)) {
            model_->fetchMoreAt(at);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

CQuickWatchDialog::~CQuickWatchDialog() {
    // The tree borrows from the reply: it goes before the model's reply.
    tree_->setModel(nullptr);
}

bool CQuickWatchDialog::busy() const {
    return ticket_ != 0;
}

// An empty text clears the status and hides Cancel.
void CQuickWatchDialog::setBusy(const QString &text) {
    status_->setText(text);
    cancel_->setVisible(!text.isEmpty());
}

// asked_ is saved so the reply is labelled with the expression actually asked, even if the box
// changes meanwhile. A blank expression does nothing and leaves any query in flight running.
void CQuickWatchDialog::Requery() {
    asked_ = combo_->currentText();
    if (asked_.trimmed().isEmpty()) return;
    ticket_ = link_->query(connection_, asked_);
    setBusy(everAnswered_ ? QStringLiteral("Running query...")
                          : QStringLiteral("Connecting to %1...").arg(MaskPassword(connection_)));
}

// ticket_ is zeroed before cancelling, so a reply that still arrives is dropped as stale.
void CQuickWatchDialog::Cancel() {
    if (!ticket_) return;
    ticket_ = 0;
    link_->cancel();
    setBusy(QString());
    status_->setText(QStringLiteral("Cancelled"));
    if (!everAnswered_) reject();
}

// Empty texts and duplicates are skipped. The entry goes before the first item that compares
// greater, so "b" goes between "a" and "c" at position 1. The edit text is saved and restored
// around the insert.
void CQuickWatchDialog::rememberExpression(const QString &expression) {
    if (expression.isEmpty() || combo_->findText(expression, Qt::MatchExactly) >= 0) return;
    const QString current = combo_->currentText();
    int at = 0;
    while (at < combo_->count() && combo_->itemText(at) < expression) ++at;
    combo_->insertItem(at, expression);
    combo_->setEditText(current);
}

// The expression queried before this reply goes into the list, and this one becomes last_. The
// tree then selects and expands the new root, and onSelection fills the detail pane.
void CQuickWatchDialog::showReply(const KResult &reply, const QString &expression) {
    rememberExpression(last_);
    last_ = expression;
    detail_->clear();
    model_->setReply(reply, expression);
    const QModelIndex root = model_->rootIndex();
    tree_->setCurrentIndex(root);
    tree_->expand(root);
    onSelection();
}

// The Physical button's signals are blocked, so checking it here does not re-enter setMode through
// toggled.
void CQuickWatchDialog::setMode(QuickWatchModel::Mode mode) {
    if (mode == model_->mode()) return;
    {
        const QSignalBlocker block(physical_);
        physical_->setChecked(mode == QuickWatchModel::Physical);
        logical_->setChecked(mode == QuickWatchModel::Logical);
    }
    path_->setVisible(mode == QuickWatchModel::Physical);
    path_->clear();
    detail_->clear();
    model_->setMode(mode);
    const QModelIndex root = model_->rootIndex();
    tree_->setCurrentIndex(root);
    tree_->expand(root);
    onSelection();
}

// A "more" row shows a hint instead of detail. Other nodes show their detail text, and colouring
// starts at the first '{' when there is one, leaving the text before it plain.
void CQuickWatchDialog::onSelection() {
    const QModelIndex at = tree_->currentIndex();
    if (!at.isValid()) return;
    if (model_->isMore(at)) {
        detail_->setPlainText(QStringLiteral("Press Enter or double-click to show the next items."));
        return;
    }
    const QString text = model_->detailText(at);
    // Long texts wrap anywhere: finding word boundaries in a long line of
    // symbols or numbers costs the layout far more than the line is worth.
    detail_->setWordWrapMode(text.size() > WordWrapLimit ? QTextOption::WrapAnywhere
                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
    detail_->setPlainText(text);
    const qsizetype brace = text.indexOf(u'{');
    if (brace >= 0) {
        CSyntaxHighlighting hl(detail_);
        hl.ColorText(int(brace), -1);
        hl.ApplyRegions();
    }
    // In Logical mode the node's q path becomes the expression to requery. last_ is remembered
    // first when the path differs from it, so it stays in the list.
    if (model_->mode() == QuickWatchModel::Logical) {
        const QString q = model_->qPath(at);
        if (q != last_) rememberExpression(last_);
        combo_->setEditText(q);
    } else {
        path_->setText(model_->accessorPath(at));
    }
}

// Every node the model reports is written one per line, each indented by two spaces plus two per
// level, so top-level nodes get 2 spaces and their children get 4.
QString CQuickWatchDialog::DumpText() const {
    QString out;
    out += QStringLiteral("expression: ") + combo_->currentText() + u'\n';
    out += QStringLiteral("queried: ") + last_ + u'\n';
    out += QStringLiteral("mode: ") +
           (model_->mode() == QuickWatchModel::Physical ? QStringLiteral("Physical")
                                                        : QStringLiteral("Logical")) +
           u'\n';
    out += QStringLiteral("nodes:\n");
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
        for (int r = 0; r < model_->rowCount(parent); ++r) {
            const QModelIndex i = model_->index(r, 0, parent);
            out += QString(depth * 2 + 2, u' ') + model_->label(i) + u'\n';
            walk(i, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    const QModelIndex at = tree_->currentIndex();
    out += QStringLiteral("selected: ") + model_->label(at) + u'\n';
    out += QStringLiteral("path: ") + path_->text() + u'\n';
    out += QStringLiteral("detail: ") + detail_->toPlainText() + u'\n';
    out += QStringLiteral("status: ") + status_->text() + u'\n';
    out += QStringLiteral("state: ") + (busy() ? QStringLiteral("running") : QStringLiteral("idle")) + u'\n';
    return out;
}

} // namespace tolvex
