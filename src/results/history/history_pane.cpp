/*
 * The Results History dock: a CHistoryListCtrl whose rows mirror a HistoryList, one row per entry.
 * Adding, removing and trimming change history_ first and then rebuild the whole list through
 * refill. Each row stores its entry's id under IdRole on column 0, and selectedIds reads these ids
 * back from top to bottom. Commands on rows go out through KeptResultActions, and each is skipped
 * when its callback is empty. Properties, Send to Instance and Grid View act only when exactly one
 * row is selected.
 */
#include "results/history/history_pane.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"
#include "results/compare_window.h"
#include "results/output_table.h"
#include "ui/empty_placeholder.h"
#include "ui/window_lifetime.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

namespace tolvex {
namespace {

// The item data role on column 0 that holds the entry's id as a qulonglong.
constexpr int IdRole = Qt::UserRole + 1;
constexpr int QueryColumn = 1;

} // namespace

CHistoryListCtrl::CHistoryListCtrl(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("CHistoryListCtrl"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // The query second, where it is seen without scrolling; it takes the
    // room the short columns leave.
    setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Query"), QStringLiteral("Size"),
                     QStringLiteral("Server"), QStringLiteral("Roundtrip")});
    // With the last section not stretched, the query column alone takes the spare width and the
    // other columns fit their contents.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(QueryColumn, QHeaderView::Stretch);
    header()->setMinimumSectionSize(40);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A double-click is treated the same as Enter.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { emit showRequested(); });
}

void CHistoryListCtrl::keyPressEvent(QKeyEvent *event) {
    // Delete is consumed here and never reaches the tree's own handling.
    if (event->key() == Qt::Key_Delete) {
        emit removeRequested();
        return;
    }
    // Enter shows the row in Grid View; it runs nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit showRequested();
        return;
    }
    // Every other key (arrows, selection keys) keeps the tree's default behaviour.
    QTreeWidget::keyPressEvent(event);
}

CHistoryPane::CHistoryPane(KeptResultActions actions, QWidget *parent)
    : QDockWidget(QStringLiteral("Results History"), parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("ResultsHistory"));
    list_ = new CHistoryListCtrl(this);
    setWidget(list_);
    SetEmptyPlaceholder(list_, QStringLiteral("Results of the queries you run appear here."));
    connect(list_, &CHistoryListCtrl::showRequested, this, &CHistoryPane::SendSelectedToGridView);
    connect(list_, &CHistoryListCtrl::removeRequested, this, &CHistoryPane::RemoveSelected);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu is placed at the click, mapped from viewport coordinates to global ones.
        RunContextMenu(createContextMenu(this), list_->viewport()->mapToGlobal(pos));
    });
}

void CHistoryPane::AddToHistory(const COutputTable *grid) {
    // The same rule as the stash's Add Current: the owner, else the key table; a grid with neither
    // adds nothing.
    kdb::K v = grid->owner() ? grid->owner() : grid->keyTable();
    if (!v) return;
    Add(KResult::share(v), grid->resultInfo());
}

void CHistoryPane::Add(KResult value, const CResultInfo &info) {
    // The limit is read from the settings on each addition. false means the list did not change,
    // so the list is not rebuilt.
    if (!history_.add(std::move(value), info, GetSettingInt(key::QMaxHistoryResults))) return;
    refill();
}

void CHistoryPane::ApplyMaxResults() {
    // The list is rebuilt only if trimming dropped entries. For example, lowering the limit from
    // 50 to 20 with 35 entries drops 15 of them and triggers a refill.
    const int before = history_.size();
    history_.trim(GetSettingInt(key::QMaxHistoryResults));
    if (history_.size() != before) refill();
}

void CHistoryPane::refill() {
    // Clearing deletes every item, so the selection is lost on each refill.
    list_->clear();
    QList<QTreeWidgetItem *> items;
    for (const HistoryList::Entry &e : history_.entries()) {
        const CResultInfo &i = e.result.info;
        // A query of megabytes (a pasted reply) is shown by its start: the
        // list lays out and elides only that; Properties has it whole.
        QString query = i.query.left(QueryShownChars);
        // For a 1500-character query, the row shows the first 1000 characters plus "...", 1003
        // characters in all.
        if (query.size() < i.query.size()) query += QStringLiteral("...");
        // Size: the reply as it came over the wire (Properties also has the
        // memory it took).
        auto *item = new QTreeWidgetItem({ShortReceivedText(i), query, FormatByteSize(i.replyBytes), i.server,
                                          FormatRoundtrip(i.roundtrip)});
        item->setData(0, IdRole, QVariant::fromValue<qulonglong>(e.id));
        item->setToolTip(0, i.received);
        // The tooltip is limited to the same 1000 characters, without "...".
        item->setToolTip(QueryColumn, i.query.left(QueryShownChars));
        items << item;
    }
    // All rows are added in one call instead of one insertion per item.
    list_->addTopLevelItems(items);
}

std::vector<uint64_t> CHistoryPane::selectedIds() const {
    std::vector<uint64_t> ids;
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem *item = list_->topLevelItem(r);
        // The ids come in row order, top to bottom, which is also the history's order.
        if (item->isSelected()) ids.push_back(item->data(0, IdRole).toULongLong());
    }
    return ids;
}

const HistoryList::Entry *CHistoryPane::singleSelected() const {
    const std::vector<uint64_t> ids = selectedIds();
    // Zero or several selected rows give null, so single-row commands do nothing.
    return ids.size() == 1 ? history_.find(ids[0]) : nullptr;
}

void CHistoryPane::ShowSelectedProperties() {
    if (const auto *e = singleSelected(); e && actions_.showProperties)
        actions_.showProperties(e->result.info);
}

void CHistoryPane::RemoveSelected() {
    const std::vector<uint64_t> ids = selectedIds();
    if (ids.empty()) return;
    // All selected entries are removed in one call, then the list is rebuilt once.
    history_.remove(ids);
    refill();
}

void CHistoryPane::SendSelectedToInstance() {
    if (const auto *e = singleSelected(); e && actions_.sendToInstance)
        actions_.sendToInstance(e->result.value);
}

void CHistoryPane::SendSelectedToStash() {
    std::vector<uint64_t> ids = selectedIds();
    if (ids.empty() || !actions_.addToStash) return;
    // Opens the stash first, so it is on screen before the additions.
    if (actions_.openStash) actions_.openStash();
    // From the last selected row to the first.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (const auto *e = history_.find(*it)) actions_.addToStash(e->result);
}

void CHistoryPane::SendSelectedToGridView() {
    // Without exactly one selected row, this only brings the Grid View pane forward as it is.
    if (const auto *e = singleSelected(); e && actions_.showInGridView)
        actions_.showInGridView(e->result);
    else if (actions_.showGridViewPane)
        actions_.showGridViewPane();
}

bool CHistoryPane::CompareSelected() {
    const std::vector<uint64_t> ids = selectedIds();
    if (ids.size() != 2) return false;
    const HistoryList::Entry *found[2] = {nullptr, nullptr};
    for (const HistoryList::Entry &e : history_.entries())
        for (int i = 0; i < 2; ++i)
            if (e.id == ids[static_cast<size_t>(i)]) found[i] = &e;
    if (!found[0] || !found[1]) return false;
    // The older one first: the comparison reads as "what changed since".
    const CResultWithInfo &older = found[1]->result, &newer = found[0]->result;
    CompareWindow::open(older.info.received + QStringLiteral(" ") + older.info.server, older.value,
                        newer.info.received + QStringLiteral(" ") + newer.info.server, newer.value, window());
    return true;
}

QMenu *CHistoryPane::createContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    // Each action gets an object name, so it can be found by name, and an enabled state computed
    // when the menu is built.
    auto add = [&](const QString &text, const char *name, bool enabled, void (CHistoryPane::*fn)()) {
        QAction *a = menu->addAction(text, this, fn);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
    };
    // Properties and the Send commands stay enabled; their slots do nothing without a fitting
    // selection.
    add(QStringLiteral("Properties"), "historyProperties", true, &CHistoryPane::ShowSelectedProperties);
    add(QStringLiteral("Remove"), "historyRemove", !selectedIds().empty(), &CHistoryPane::RemoveSelected);
    add(QStringLiteral("Send to Instance..."), "historySendToInstance", true,
        &CHistoryPane::SendSelectedToInstance);
    add(QStringLiteral("Send to Stash..."), "historySendToStash", true, &CHistoryPane::SendSelectedToStash);
    add(QStringLiteral("Send to Grid View"), "historySendToGridView", true,
        &CHistoryPane::SendSelectedToGridView);
    // Connected through a lambda because CompareSelected returns bool; it is enabled only when
    // exactly two rows are selected.
    QAction *compare = menu->addAction(QStringLiteral("Compare"), this, [this] { CompareSelected(); });
    compare->setObjectName(QStringLiteral("historyCompare"));
    compare->setEnabled(selectedIds().size() == 2);
    return menu;
}

QString CHistoryPane::DumpText() const {
    QStringList cells;
    QTreeWidgetItem *header = list_->headerItem();
    for (int c = 0; c < list_->columnCount(); ++c) cells << header->text(c);
    // The first line is the header, for example "Time\tQuery\tSize\tServer\tRoundtrip"; each row
    // follows in the same layout, and every line ends in "\n".
    QString out = cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem *item = list_->topLevelItem(r);
        cells.clear();
        for (int c = 0; c < list_->columnCount(); ++c) cells << item->text(c);
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
