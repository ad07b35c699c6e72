/*
 * Builds the Watch pane and its table. Keys, double-clicks and the context menu in the table call
 * the pane's commands, while the pane owns the model, the list file and the evaluation. Edits to
 * the list restart a 300 ms single-shot timer, so a burst of changes becomes one save to the
 * default file. Each evaluation stores a snapshot of the list in sent_, and its connection in
 * sentTo_, under the ticket the job returns; onReply looks both up by that ticket, so values land
 * only on the list they were built from, and replies whose tickets were dropped are ignored.
 */
#include "results/watch_bar.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/server_job.h"
#include "results/watch_model.h"
#include "ui/prompt.h"
#include "ui/window_lifetime.h"

#include <QAbstractItemDelegate>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvex {

namespace {
// An empty path means the default list file in the home folder; any other path is used as given.
QString defaultPath(const QString &path) {
    return path.isEmpty() ? HomePath(QStringLiteral("Watches.cfg")) : path;
}
} // namespace

// ---------------------------------------------------------------------------
// CWatchListCtrl
// ---------------------------------------------------------------------------
CWatchListCtrl::CWatchListCtrl(CWatchBar *bar, QWidget *parent) : QTableView(parent), bar_(bar) {
    setObjectName(QStringLiteral("WatchList"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing starts only by the platform's edit key or by a click on a cell that is already
    // selected; double-clicks are routed by mouseDoubleClickEvent instead.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(true);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
}

// The width starts from the header's own size hint and grows to the widest shown text plus room
// for the check box (indicator width + 16). Only rows on screen are measured, so scrolling to
// longer texts needs another call.
void CWatchListCtrl::sizeExpressionColumn() {
    const QAbstractItemModel *m = model();
    if (!m) return;
    const QFontMetrics fm(font());
    int width = horizontalHeader()->sectionSizeHint(WatchModel::ExpressionColumn);
    const int rows = m->rowCount();
    // rowAt gives -1 for a point below the last row: first then falls back to 0, and last to at
    // most 100 rows past first, still bounded by the row count in the loop.
    int first = rowAt(0), last = rowAt(viewport()->height() - 1);
    if (first < 0) first = 0;
    if (last < 0) last = std::min(rows - 1, first + 100);
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth) + 16;
    for (int r = first; r <= last && r < rows; ++r) {
        const QString shown = m->index(r, WatchModel::ExpressionColumn).data(Qt::DisplayRole).toString();
        width = std::max(width, fm.horizontalAdvance(shown) + box);
    }
    // The cap keeps the value column at least a third of the viewport: at 600 px the expression
    // column gets at most 400 even if a text needs 450, and the cap never drops under 60. With no
    // viewport width yet, room equals width and nothing is capped.
    const int room = viewport()->width() > 0 ? viewport()->width() * 2 / 3 : width;
    setColumnWidth(WatchModel::ExpressionColumn, std::min(width, std::max(room, 60)));
}

void CWatchListCtrl::keyPressEvent(QKeyEvent *event) {
    // The shortcuts act only outside an editor, so Enter still commits an edit and Delete still
    // deletes text inside it.
    if (state() != QAbstractItemView::EditingState) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            bar_->QueryToOutput();
            return;
        case Qt::Key_Insert:
            bar_->AddWatchCommand();
            return;
        case Qt::Key_Delete:
            bar_->DeleteWatch();
            return;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

// Double-click on empty space adds a watch, on a value runs its expression as a query, and
// anywhere else edits the cell.
void CWatchListCtrl::mouseDoubleClickEvent(QMouseEvent *event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!at.isValid()) {
        bar_->AddWatchCommand();
        return;
    }
    if (at.column() == WatchModel::ValueColumn) {
        // The row becomes the only selection because QueryToOutput does nothing unless exactly one
        // row is selected.
        selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        setCurrentIndex(at);
        bar_->QueryToOutput();
        return;
    }
    edit(at);
}

void CWatchListCtrl::contextMenuEvent(QContextMenuEvent *event) {
    // A new menu is built for each request, so its enabled states follow the list and selection of
    // that moment.
    RunContextMenu(bar_->createContextMenu(this), event->globalPos());
}

// ---------------------------------------------------------------------------
// CWatchBar
// ---------------------------------------------------------------------------
CWatchBar::CWatchBar(QWidget *parent, bool loadDefault) : QDockWidget(QStringLiteral("Watch"), parent) {
    setObjectName(QStringLiteral("Watch"));
    // Server line above the list, status line below it, hidden while it has no text.
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);
    model_ = new WatchModel(this);
    list_ = new CWatchListCtrl(this, body);
    list_->setModel(model_);
    list_->setFont(QFont());
    server_ = new QLabel(body);
    server_->setObjectName(QStringLiteral("WatchServer"));
    server_->setWordWrap(true);
    server_->setContentsMargins(3, 1, 3, 1);
    layout->addWidget(server_);
    layout->addWidget(list_);
    status_ = new QLabel(body);
    status_->setObjectName(QStringLiteral("WatchStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->hide();
    layout->addWidget(status_);
    setWidget(body);
    setFocusProxy(list_);
    updateServerLine();

    // Each answered request comes back through finished, carrying the ticket that request()
    // returned.
    link_ = new ServerJob(ServerJob::Policy::LatestWins, this);
    connect(link_, &ServerJob::finished, this, [this](const ServerJob::Reply &r) {
        onReply(r.ticket, r.code, r.connectResult, r.prepared, r.failure);
    });

    // Single-shot and restarted by every listChanged, so a save follows 300 ms after the last
    // change of a burst rather than one per change.
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(300);
    connect(saveTimer_, &QTimer::timeout, this, [this] { SaveWatches(QString(), false); });
    connect(model_, &WatchModel::listChanged, this, &CWatchBar::scheduleSave);
    connect(model_, &WatchModel::listChanged, this, &CWatchBar::updateServerLine);
    connect(model_, &QAbstractItemModel::modelReset, this, &CWatchBar::updateServerLine);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &CWatchBar::updateServerLine);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &CWatchBar::updateServerLine);

    // A click on the expression column's header flips every watch's check.
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == WatchModel::ExpressionColumn) ReverseChecked();
    });
    // The end of a label edit, committed or not.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // userAsked is false here, so a server whose last connect failed is not tried again after
        // each edit.
        if (GetSettingInt(key::RefreshWatchOnNewOne)) RefreshWatches(QString(), false);
    });

    // The list just read matches the default file, so whatever change the load signalled is not
    // marked dirty and no save is left pending.
    if (loadDefault) {
        LoadWatches(QString());
        dirty_ = false;
        saveTimer_->stop();
    }
    list_->sizeExpressionColumn();
}

CWatchBar::~CWatchBar() = default;

void CWatchBar::focusInEvent(QFocusEvent *event) {
    QDockWidget::focusInEvent(event);
    list_->setFocus();
}

void CWatchBar::setStatus(const QString &text, bool error) {
    status_->setText(text);
    QPalette p = status_->palette();
    // Error text is red; other text takes the pane's normal colour, reset because an earlier error
    // may have left the label red.
    p.setColor(QPalette::WindowText, error ? QColor(200, 0, 0) : palette().color(QPalette::WindowText));
    status_->setPalette(p);
    status_->setVisible(!text.isEmpty());
}

void CWatchBar::scheduleSave() {
    dirty_ = true;
    saveTimer_->start();
}

bool CWatchBar::LoadWatches(const QString &given) {
    const QString path = defaultPath(given);
    WatchList probe;
    QString error;
    // A missing default file is an empty list, not an error; a missing file the user named goes on
    // to load() and is reported there.
    if (!QFile::exists(path) && given.isEmpty()) {
        // No list yet: it is made at the first save.
        model_->setFileText(QByteArray());
        return true;
    }
    // The file is read into a separate list first, so a failing read leaves the model as it was.
    if (!probe.load(path, &error)) {
        Prompt::error(
            QStringLiteral("Can't read watches from %1:\n%2\nThe watch list is unchanged.").arg(path, error),
            QStringLiteral("Error"), this);
        return false;
    }
    model_->setFileText(probe.fileText());
    // Evaluations in flight were built from the old list; forgetting their tickets makes onReply
    // ignore their replies.
    sent_.clear();
    sentTo_.clear();
    list_->sizeExpressionColumn();
    // A list loaded from another file becomes the list kept in Watches.cfg.
    if (!given.isEmpty()) scheduleSave();
    return true;
}

bool CWatchBar::SaveWatches(const QString &given, bool reportFailure) {
    const QString path = defaultPath(given);
    QString error;
    if (!model_->list().save(path, &error)) {
        const QString text = QStringLiteral("Can't save watches to %1: %2").arg(path, error);
        if (reportFailure)
            Prompt::error(text, QStringLiteral("Error"), this);
        else
            setStatus(text, true);
        return false;
    }
    // Only a save to the default file counts as saved: it clears dirty_, cancels the pending timed
    // save and removes an earlier save error from the status line. A save to another path leaves
    // the default file still due.
    if (given.isEmpty()) {
        dirty_ = false;
        saveTimer_->stop();
        if (status_->text().startsWith(QStringLiteral("Can't save watches"))) setStatus(QString());
    }
    return true;
}

bool CWatchBar::SaveIfChanged() {
    if (!dirty_) return true;
    return SaveWatches(QString(), true);
}

int CWatchBar::AddWatch(const QString &expression) {
    const int r = model_->AddWatch(expression, GetSettingInt(key::QToggleWatches) != 0);
    // Only an added watch can widen the expression column; 0 and -2 leave it alone.
    if (r == 1) list_->sizeExpressionColumn();
    return r;
}

void CWatchBar::RefreshWatches(const QString &given, bool userAsked) {
    // An empty argument takes the main window's active connection, or none when that callback is
    // unset.
    const QString connection = given.isEmpty() ? (activeConnection ? activeConnection() : QString()) : given;
    WatchList::Evaluation e = model_->buildEvaluation();
    // With nothing to evaluate or nowhere to send it, no request goes out and the status line
    // stays as it is.
    if (e.query.isEmpty() || connection.isEmpty()) return;
    const int n = int(e.ids.size());
    ServerJob::Request request;
    request.connection = connection;
    request.query = e.query;
    // Turns the reply into n texts, one per evaluated watch. When ReplyTexts cannot read it, an
    // invalid QVariant goes back, which onReply reports as not a list of their values.
    request.prepare = [n](kdb::K reply) {
        bool ok = false;
        const QStringList texts = WatchList::ReplyTexts(reply, n, &ok);
        return ok ? QVariant(texts) : QVariant();
    };
    request.retryFailedConnect = userAsked;
    const quint64 ticket = link_->request(std::move(request));
    // The ticket keeps the evaluation as built now and the target connection, so later edits to
    // the list cannot misplace the values.
    sent_.insert(ticket, e);
    sentTo_.insert(ticket, connection);
    setStatus(QStringLiteral("Evaluating watches on %1...").arg(MaskPassword(connection)));
}

void CWatchBar::RefreshAfterQuery(const QString &connection) {
    if (isVisible()) RefreshWatches(connection, false);
}

void CWatchBar::ActiveConnectionChanged(const QString &connection) {
    // With no active connection left, the pane's own connection is closed too; the masked text is
    // kept for the server line.
    if (connection.isEmpty()) link_->disconnectLater();
    active_ = MaskPassword(connection);
    updateServerLine();
}

void CWatchBar::updateServerLine() {
    QString text;
    // Checked in order: empty list, no values yet, then whether the values came from the server
    // now active, compared as masked strings.
    if (model_->rowCount() == 0)
        text = QStringLiteral("No watches: select an expression in a q editor and press Ctrl+W (Add Watch), "
                              "or press Insert or double-click here to add one.");
    else if (valuesFrom_.isEmpty())
        text = active_.isEmpty() ? QStringLiteral("Not evaluated: connect to a server")
                                 : QStringLiteral("Not evaluated yet on %1").arg(active_);
    else if (valuesFrom_ == active_)
        text = QStringLiteral("Values from %1").arg(valuesFrom_);
    else
        text = QStringLiteral("Values from %1, not the active server").arg(valuesFrom_);
    server_->setText(text);
}

void CWatchBar::onReply(quint64 ticket, int code, int connectResult, const QVariant &prepared,
                        const QString &error) {
    // Tickets dropped by a load or by a newer reply end here without effect, not even evaluated().
    if (!sent_.contains(ticket)) return;
    const WatchList::Evaluation e = sent_.take(ticket);
    const QString connection = sentTo_.take(ticket);
    // Requests replaced while waiting are never answered.
    for (auto it = sent_.begin(); it != sent_.end();) {
        // Tickets rise with each request, so smaller keys are older requests: with 3 and 4 in
        // flight, the reply to 4 removes 3.
        if (it.key() < ticket) {
            sentTo_.remove(it.key());
            it = sent_.erase(it);
        } else {
            ++it;
        }
    }
    QString status;
    // Only a reply that prepare could read updates the values and the server line; every other
    // outcome keeps the old values.
    if (code == 0 && prepared.isValid()) {
        if (model_->applyReply(e, prepared.toStringList())) {
            list_->sizeExpressionColumn();
        }
        valuesFrom_ = MaskPassword(connection);
        updateServerLine();
    } else if (code == 0) {
        status = QStringLiteral("Watches not updated: the reply from %1 is not a list of their values")
                     .arg(MaskPassword(connection));
    } else if (code == -128) {
        status = QStringLiteral("Watches not updated: ERROR: '%1").arg(error);
    } else if (code == CQHelper::RunMalformed) {
        status = QStringLiteral("Watches not updated: the reply from %1 is malformed: %2")
                     .arg(MaskPassword(connection), error);
    } else if (code == ServerJob::NotConnected) {
        status =
            connectResult == CQHelper::CredentialsRefused
                ? QStringLiteral("Watches not updated: %1 refused the credentials")
                      .arg(MaskPassword(connection))
                : QStringLiteral("Watches not updated: can't connect to %1").arg(MaskPassword(connection));
    } else if (code == -1) {
        status =
            QStringLiteral("Watches not updated: the connection to %1 broke").arg(MaskPassword(connection));
    }
    // An empty status is written only when nothing else is in flight, so a newer request keeps its
    // evaluating line; an error is always shown.
    if (sent_.isEmpty() || !status.isEmpty()) setStatus(status, !status.isEmpty());
    emit evaluated(code);
}

// --- commands ----------------------------------------------------------------

void CWatchBar::UpdateValues() {
    // userAsked is true: this tries again a server whose last connect failed.
    RefreshWatches(QString(), true);
}

void CWatchBar::QueryToOutput() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    // Runs only with exactly one row selected; the current row is preferred when valid, else the
    // selected one.
    if (rows.size() != 1) return;
    const QModelIndex current = list_->currentIndex();
    const int row = current.isValid() ? current.row() : rows.first().row();
    if (row < 0 || row >= model_->list().count()) return;
    const QString expression = model_->list().at(row).expression;
    // Nothing runs for an empty expression, when a callback is unset, or when canRunQuery says the
    // main connection cannot take a query now.
    if (expression.isEmpty() || !canRunQuery || !canRunQuery() || !runQuery) return;
    runQuery(expression);
}

void CWatchBar::CheckAll() {
    model_->setAllChecked(true);
}

void CWatchBar::UncheckAll() {
    model_->setAllChecked(false);
}

void CWatchBar::ReverseChecked() {
    model_->reverseChecked();
}

void CWatchBar::AddWatchCommand() {
    list_->clearSelection();
    // A checked row with placeholder text is appended and its expression opened for editing at
    // once.
    const int row = model_->append(QStringLiteral("watch value"), true);
    const QModelIndex at = model_->index(row, WatchModel::ExpressionColumn);
    list_->setCurrentIndex(at);
    list_->edit(at);
}

void CWatchBar::DeleteWatch() {
    QList<int> rows;
    // All selected rows go to the model in one call.
    for (const QModelIndex &i : list_->selectionModel()->selectedRows()) rows << i.row();
    model_->removeRows(rows);
}

void CWatchBar::RemoveAllWatches() {
    model_->clear();
}

void CWatchBar::SaveWatchesTo() {
    const QString path = Prompt::saveFile(QStringLiteral("Save watches to"), QString(), QString(), this);
    if (!path.isEmpty()) SaveWatches(path, true);
}

void CWatchBar::LoadWatchesFrom() {
    const QString path = Prompt::openFile(QStringLiteral("Load watches from"), QString(), QString(), this);
    if (!path.isEmpty()) LoadWatches(path);
}

QMenu *CWatchBar::createContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("WatchMenu"));
    // Enabled states come from the list and selection now: Query to output needs exactly one
    // selected row, Delete Watch at least one.
    const bool empty = model_->list().isEmpty();
    const int selected = int(list_->selectionModel()->selectedRows().size());
    // Each action is named after its command and calls that command on this pane when triggered.
    auto add = [&](const char *name, const QString &text, bool enabled, void (CWatchBar::*fn)()) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, fn);
    };
    add("UpdateValues", QStringLiteral("Update values"), true, &CWatchBar::UpdateValues);
    add("QueryToOutput", QStringLiteral("Query to output"), selected == 1, &CWatchBar::QueryToOutput);
    menu->addSeparator();
    add("CheckAll", QStringLiteral("Check All"), !empty, &CWatchBar::CheckAll);
    add("UncheckAll", QStringLiteral("Uncheck All"), !empty, &CWatchBar::UncheckAll);
    add("ReverseChecked", QStringLiteral("Reverse Checked"), !empty, &CWatchBar::ReverseChecked);
    menu->addSeparator();
    add("AddWatch", QStringLiteral("Add Watch"), true, &CWatchBar::AddWatchCommand);
    add("DeleteWatch", QStringLiteral("Delete Watch"), selected > 0, &CWatchBar::DeleteWatch);
    add("RemoveAllWatches", QStringLiteral("Remove All Watches"), !empty, &CWatchBar::RemoveAllWatches);
    menu->addSeparator();
    add("SaveWatchesTo", QStringLiteral("Save watches to..."), !empty, &CWatchBar::SaveWatchesTo);
    add("LoadWatchesFrom", QStringLiteral("Load watches from..."), true, &CWatchBar::LoadWatchesFrom);
    return menu;
}

QString CWatchBar::DumpText() const {
    QString out;
    for (const WatchItem &w : model_->list().items()) {
        out += w.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]");
        out += u'\t' + w.expression + u'\t' + w.value + u'\t';
        // error takes precedence over changed when both flags are set.
        if (w.failed)
            out += QStringLiteral("error");
        else if (w.changed)
            out += QStringLiteral("changed");
        out += u'\n';
    }
    if (!status_->text().isEmpty()) out += QStringLiteral("status: ") + status_->text() + u'\n';
    return out;
}

} // namespace tolvex
