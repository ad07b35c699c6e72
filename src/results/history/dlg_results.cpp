/*
 * A non-modal window that lists the StashList's entries by label and shows the selected one in its
 * own COutputTable. Each change to the stash rebuilds the list through refill, which then
 * re-selects an entry by id and calls showSelected once. Each list item stores its entry's id
 * under IdRole, and that id is the only link from a row back to its entry. Commands that leave the
 * dialog (send, properties, grid view) call the KeptResultActions callbacks, and each is skipped
 * when its callback is empty.
 */
#include "results/history/dlg_results.h"

#include "results/compare_window.h"
#include "results/output_table.h"
#include "results/results_module.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvex {
namespace {

// The item data role that holds a stash entry's id as a qulonglong.
constexpr int IdRole = Qt::UserRole + 1;

} // namespace

CDlgResults::CDlgResults(KeptResultActions actions, std::function<const COutputTable *()> currentGrid,
                         QWidget *parent)
    : QDialog(parent, Qt::Window), actions_(std::move(actions)), currentGrid_(std::move(currentGrid)) {
    setWindowTitle(QStringLiteral("Results Stash"));
    setObjectName(QStringLiteral("CDlgResults"));
    setMinimumSize(310, 200);
    // Non-modal with its own window frame, so the main window stays usable while the stash is
    // open.
    setModal(false);
    names_ = new QListWidget(this);
    names_->setObjectName(QStringLiteral("stashNames"));
    // Two entries can be selected to compare them.
    names_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_ = new COutputTable(this);
    grid_->setObjectName(QStringLiteral("stashGrid"));
    auto *top = new QHBoxLayout;
    top->addWidget(names_, 1);
    top->addWidget(grid_, 3);
    auto *buttons = new QHBoxLayout;
    // Creates a button, connects its click to a member slot, and returns it so that a caller can
    // adjust it (as Close does).
    auto add = [&](const QString &text, void (CDlgResults::*fn)()) {
        auto *b = new QPushButton(text, this);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, fn);
        return b;
    };
    add(QStringLiteral("Add Current"), &CDlgResults::AddCurrent);
    add(QStringLiteral("Rename"), &CDlgResults::RenameSelected);
    add(QStringLiteral("Remove"), &CDlgResults::RemoveSelected);
    add(QStringLiteral("Send to..."), &CDlgResults::SendSelectedToInstance);
    add(QStringLiteral("Properties"), &CDlgResults::ShowSelectedProperties);
    add(QStringLiteral("Send to Grid"), &CDlgResults::SendSelectedToGrid);
    auto *compare = new QPushButton(QStringLiteral("Compare..."), this);
    buttons->addWidget(compare);
    // Connected through a lambda because CompareSelected returns bool and does not fit the add
    // helper's void member type.
    connect(compare, &QPushButton::clicked, this, [this] { CompareSelected(); });
    compare->setToolTip(QStringLiteral("Compares the two selected entries, or the selected one with the "
                                       "result in the output grid"));
    buttons->addStretch(1);
    // Close only hides the dialog, so the stash and its entries last for the rest of the run. With
    // autoDefault off, this button never becomes the one that Enter presses.
    add(QStringLiteral("Close"), &CDlgResults::hide)->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    names_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    // A name typed in the list is the entry's label.
    connect(names_, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // refill blocks the list's signals, so only a name the user edits reaches this handler.
        const uint64_t id = item->data(IdRole).toULongLong();
        stash_.rename(id, item->text());
        // After the editor has closed: the list is made again.
        QTimer::singleShot(0, this, [this, id] { refill(id); });
    });
    // Both signals are needed because the selection can change without the current row changing,
    // for example when a Ctrl-click deselects.
    connect(names_, &QListWidget::currentRowChanged, this, &CDlgResults::showSelected);
    connect(names_, &QListWidget::itemSelectionChanged, this, &CDlgResults::showSelected);
    resize(640, 360);
}

CDlgResults::~CDlgResults() = default;

// Returns the first button whose visible text matches exactly, or null when none does.
QPushButton *CDlgResults::button(const QString &text) const {
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->text() == text) return b;
    return nullptr;
}

void CDlgResults::AddToStash(KResult value, const CResultInfo &info) {
    const uint64_t id = stash_.add(std::move(value), info);
    // An id of 0 means the stash added nothing (for example, for a null value).
    if (!id) return;
    refill(id);
    // refill has just made the new entry current, so this opens its editor.
    RenameSelected();
}

void CDlgResults::RenameSelected() {
    QListWidgetItem *item = names_->currentItem();
    if (!item) return;
    names_->setFocus();
    names_->editItem(item);
}

void CDlgResults::refill(uint64_t select) {
    // Blocking signals keeps clear, setData and setCurrentRow from reaching showSelected or the
    // rename handler while the list is half built; showSelected then runs once at the end.
    QSignalBlocker block(names_);
    names_->clear();
    int row = -1;
    for (const StashList::Entry &e : stash_.entries()) {
        auto *item = new QListWidgetItem(e.label, names_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(IdRole, QVariant::fromValue<qulonglong>(e.id));
        // The item was just appended, so its row is count - 1. If no entry has the id, row stays
        // -1 and setCurrentRow(-1) leaves nothing current.
        if (e.id == select) row = names_->count() - 1;
    }
    names_->setCurrentRow(row);
    block.unblock();
    showSelected();
}

const StashList::Entry *CDlgResults::selected() const {
    QListWidgetItem *item = names_->currentItem();
    // A current item that is not selected (deselected by Ctrl-click) counts as no selection.
    if (!item || !item->isSelected()) return nullptr;
    return stash_.find(item->data(IdRole).toULongLong());
}

void CDlgResults::showSelected() {
    if (const auto *e = selected())
        grid_->SetResult(e->result.value.get(), &e->result.info);
    else
        grid_->ClearGrid();
}

void CDlgResults::AddCurrent() {
    const COutputTable *g = currentGrid_ ? currentGrid_() : nullptr;
    if (!g) return;
    // The grid's owner is preferred and its key table is the fallback; an empty grid adds nothing.
    kdb::K v = g->owner() ? g->owner() : g->keyTable();
    if (v) AddToStash(KResult::share(v), g->resultInfo());
}

void CDlgResults::RemoveSelected() {
    const auto *e = selected();
    if (!e) return;
    // remove returns the id to select next, and refill selects it.
    const uint64_t next = stash_.remove(e->id);
    refill(next);
}

void CDlgResults::SendSelectedToInstance() {
    if (const auto *e = selected(); e && actions_.sendToInstance) actions_.sendToInstance(e->result.value);
}

void CDlgResults::ShowSelectedProperties() {
    if (const auto *e = selected(); e && actions_.showProperties) actions_.showProperties(e->result.info);
}

void CDlgResults::SendSelectedToGrid() {
    if (const auto *e = selected(); e && actions_.showInGridView) actions_.showInGridView(e->result);
}

bool CDlgResults::CompareSelected() {
    // The selected entries, collected in list order.
    std::vector<const StashList::Entry *> chosen;
    for (int r = 0; r < names_->count(); ++r)
        if (names_->item(r)->isSelected())
            if (const auto *e = stash_.find(names_->item(r)->data(IdRole).toULongLong())) chosen.push_back(e);
    // With two selected entries, the upper one is shown on the left.
    if (chosen.size() == 2) {
        CompareWindow::open(chosen[0]->label, chosen[0]->result.value, chosen[1]->label,
                            chosen[1]->result.value, this);
        return true;
    }
    // Zero or more than two selected entries cannot be compared.
    if (chosen.size() != 1) return false;
    const COutputTable *g = currentGrid_ ? currentGrid_() : nullptr;
    // There is nothing to compare when the output grid is missing or holds neither an owner nor a
    // key table.
    kdb::K v = g ? (g->owner() ? g->owner() : g->keyTable()) : nullptr;
    if (!v) return false;
    // The output grid's result goes on the left, labelled with its received time.
    CompareWindow::open(QStringLiteral("the output grid (%1)").arg(g->resultInfo().received),
                        KResult::share(v), chosen[0]->label, chosen[0]->result.value, this);
    return true;
}

QString CDlgResults::DumpText() const {
    QString out;
    const auto *sel = selected();
    for (const StashList::Entry &e : stash_.entries())
        out += (sel && sel->id == e.id ? QStringLiteral("> ") : QStringLiteral("  ")) + e.label +
               QLatin1Char('\n');
    // A blank line separates the list of names from the grid's dump.
    out += QLatin1Char('\n') + GridDumpText(grid_);
    return out;
}

} // namespace tolvex
