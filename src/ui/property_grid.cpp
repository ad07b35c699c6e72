/*
 * Builds a two-column tree of named, typed values under bold group rows, with a word-wrapped
 * description label below it in a vertical splitter. Each property lives in props_, and its tree
 * item carries its index under kIdRole in both columns. refresh and refreshFlags copy a Prop's
 * value and state onto its item with tree signals blocked, so those writes are not taken for user
 * edits. CPropertyGridDelegate reads props_ directly to build an editor for each kind and writes
 * results back through setValue, which marks the row modified and emits valueChanged. Check-box
 * clicks, double-clicks and the space and Enter keys reach setChecked, setValue and activated
 * through itemChanged, itemDoubleClicked and the event filter.
 */
#include "ui/property_grid.h"

#include <algorithm>

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>

namespace tolvex {

// The default opens the standard colour dialog modally; a cancelled dialog gives an invalid
// colour, which the colour editor treats as no choice.
std::function<QColor(const QColor &, QWidget *)> CPropertyGrid::colorChooser =
    [](const QColor &c, QWidget *w) { return QColorDialog::getColor(c, w); };
// The default runs the font through FontWithStyleName so the dialog preselects a matching style,
// and lists only scalable fonts; ok reports whether the user accepted.
std::function<QFont(const QFont &, QWidget *, bool *)> CPropertyGrid::fontChooser = [](const QFont &f,
                                                                                       QWidget *w, bool *ok) {
    return QFontDialog::getFont(ok, CPropertyGrid::FontWithStyleName(f), w, QString(),
                                QFontDialog::ScalableFonts);
};

// A font that already names a style is returned as is. Otherwise each style of the family with the
// same italic flag is scored by its absolute weight difference, and the lowest score wins; the
// strict comparison keeps the first of equal scores. Example: weight 600 against styles of weight
// 400 and 700 gives distances 200 and 100, so the 700 style is chosen. When no style has the same
// slant, the font comes back without a style name.
QFont CPropertyGrid::FontWithStyleName(const QFont &font) {
    if (!font.styleName().isEmpty()) return font;
    const QString family = font.family();
    QString best;
    int bestDistance = INT_MAX;
    for (const QString &style : QFontDatabase::styles(family)) {
        if (QFontDatabase::italic(family, style) != font.italic()) continue;
        const int distance = std::abs(QFontDatabase::weight(family, style) - int(font.weight()));
        if (distance < bestDistance) best = style, bestDistance = distance;
    }
    QFont out = font;
    if (!best.isEmpty()) out.setStyleName(best);
    return out;
}

namespace {
// Each property item stores its index into props_ under this role; group items store nothing
// there, which is how every handler tells a property row from a group row.
constexpr int kIdRole = Qt::UserRole + 1;

// A 14x14 pixmap filled with the colour, with a one-pixel black frame around its outer edge.
QIcon swatch(const QColor &c) {
    QPixmap pm(14, 14);
    pm.fill(c);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 13, 13);
    return QIcon(pm);
}

// Editor of a colour value: the colour with "Default" and "Other...".
class ColorEditor : public QWidget {
  public:
    // "Default" is enabled only when the property has a valid default value, and sets the colour
    // from it. "Other..." opens colorChooser on the current colour and keeps the answer only when
    // it is valid. The background is filled so the cell text drawn underneath does not show
    // through.
    ColorEditor(QWidget *parent, const QColor &value, const QVariant &def) : QWidget(parent), color(value) {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        label_ = new QLabel(this);
        l->addWidget(label_, 1);
        auto *d = new QPushButton(QStringLiteral("Default"), this);
        d->setObjectName("colorDefault");
        d->setEnabled(def.isValid());
        auto *o = new QPushButton(QStringLiteral("Other..."), this);
        o->setObjectName("colorOther");
        l->addWidget(d);
        l->addWidget(o);
        connect(d, &QPushButton::clicked, this, [this, def] { set(def.value<QColor>()); });
        connect(o, &QPushButton::clicked, this, [this] {
            const QColor c = CPropertyGrid::colorChooser(color, this);
            if (c.isValid()) set(c);
        });
        setAutoFillBackground(true);
        show(color);
    }
    // The colour chosen so far; setModelData reads it when the editor commits.
    QColor color;

  private:
    void set(const QColor &c) {
        color = c;
        show(c);
    }
    // Redraws only the swatch in the label for the given colour.
    void show(const QColor &c) { label_->setPixmap(swatch(c).pixmap(14, 14)); }
    QLabel *label_;
};
} // namespace

class CPropertyGridDelegate : public QStyledItemDelegate {
  public:
    CPropertyGridDelegate(CPropertyGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // Only the value column of a property row gets an editor; group rows have no id and yield -1.
    // Number spin boxes take the limits from setRange, which default to the whole int range. Font
    // opens its chooser modally right here and writes the answer through setValue, and Check
    // relies on the check box; both return no editor, so no inline editor opens for them.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override {
        const int id = index.data(kIdRole).isValid() ? index.data(kIdRole).toInt() : -1;
        if (id < 0 || index.column() != 1) return nullptr;
        const auto &p = grid_->props_[id];
        switch (p.kind) {
        case CPropertyGrid::Text:
            return new QLineEdit(parent);
        case CPropertyGrid::Number: {
            auto *s = new QSpinBox(parent);
            s->setRange(p.minimum, p.maximum);
            return s;
        }
        case CPropertyGrid::List: {
            auto *c = new QComboBox(parent);
            c->addItems(p.options);
            return c;
        }
        case CPropertyGrid::Color:
            return new ColorEditor(parent, p.value.value<QColor>(), p.defaultValue);
        case CPropertyGrid::Font: {
            // The font chooser opens at once; the grid takes its answer.
            bool ok = false;
            const QFont f = CPropertyGrid::fontChooser(p.value.value<QFont>(), parent, &ok);
            if (ok) grid_->setValue(id, f);
            return nullptr;
        }
        case CPropertyGrid::Check:
            return nullptr; // toggled through the check box
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    // The colour editor receives its value in its constructor, so only the three standard editors
    // are filled here.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        const auto &p = grid_->props_[index.data(kIdRole).toInt()];
        if (auto *e = qobject_cast<QLineEdit *>(editor))
            e->setText(p.value.toString());
        else if (auto *s = qobject_cast<QSpinBox *>(editor))
            s->setValue(p.value.toInt());
        else if (auto *c = qobject_cast<QComboBox *>(editor))
            c->setCurrentText(p.value.toString());
    }
    // The model argument is unused; every change goes through grid_->setValue with byUser left
    // true. Text, number and list editors write whatever they hold, so even an unchanged commit
    // marks the row modified and emits valueChanged. The colour editor writes only when its colour
    // differs from the stored one.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
        const int id = index.data(kIdRole).toInt();
        if (auto *e = qobject_cast<QLineEdit *>(editor))
            grid_->setValue(id, e->text());
        else if (auto *s = qobject_cast<QSpinBox *>(editor))
            grid_->setValue(id, s->value());
        else if (auto *c = qobject_cast<QComboBox *>(editor))
            grid_->setValue(id, c->currentText());
        else if (auto *k = dynamic_cast<ColorEditor *>(editor)) {
            if (k->color != grid_->props_[id].value.value<QColor>()) grid_->setValue(id, k->color);
        }
    }

  private:
    // Needed for props_ access; the grid is also the delegate's QObject parent.
    CPropertyGrid *grid_;
};

CPropertyGrid::CPropertyGrid(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Vertical, this);
    tree_ = new QTreeWidget(split);
    tree_->setObjectName("propertyTree");
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    // The delegate is parented to the grid, so the grid owns it.
    tree_->setItemDelegate(new CPropertyGridDelegate(this));
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree_->setColumnWidth(0, 200);
    // The description label sits in the splitter under the tree; a stretch factor of 1 on the tree
    // gives it any extra height.
    description_ = new QLabel(split);
    description_->setObjectName("propertyDescription");
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    description_->setMinimumHeight(40);
    split->setStretchFactor(0, 1);
    layout->addWidget(split);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CPropertyGrid::showDescription);
    // The filter lets eventFilter see the tree's key presses before the tree handles them.
    tree_->installEventFilter(this);
    // A double-click on the name of a property with a check box toggles it.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int column) {
        // Group rows have no id, so double-clicking one does nothing here.
        const QVariant v = item->data(0, kIdRole);
        if (!v.isValid() || column != 0) return;
        const int id = v.toInt();
        if (id < props_.size() && props_[id].checkable && props_[id].enabled && !props_[id].readOnly)
            setChecked(id, !props_[id].checked);
    });
    // Both double-click handlers fire on the same double-click, and they run in the order they
    // were connected. A double-click on the name of a checkable row first toggles it and then
    // emits activated; activated is emitted for any column.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) {
        const QVariant v = item->data(0, kIdRole);
        if (v.isValid() && v.toInt() < props_.size()) emit activated(v.toInt());
    });
    // Signals are blocked during the grid's own item writes, so only user clicks in a check box
    // reach this handler. The name column holds the separate check box of a checkable property;
    // its new state is stored without refreshFlags because the item already shows it. The value
    // column's box belongs to the Check kind and becomes a user setValue.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        const QVariant v = item->data(0, kIdRole);
        if (!v.isValid()) return;
        const int id = v.toInt();
        if (id >= props_.size()) return;
        if (column == 0 && props_[id].checkable) {
            const bool on = item->checkState(0) == Qt::Checked;
            if (on != props_[id].checked) {
                props_[id].checked = on;
                emit checkChanged(id);
            }
            return;
        }
        if (column != 1 || props_[id].kind != Check) return;
        const bool on = item->checkState(1) == Qt::Checked;
        if (on != props_[id].value.toBool()) setValue(id, on);
    });
}

// A parent must be an existing group index; any other value puts the group at the top level. Group
// rows store no kIdRole, span both columns and start expanded. The returned id indexes both
// groups_ and groupParents_, which are kept parallel.
int CPropertyGrid::addGroup(const QString &name, int parentGroup) {
    QTreeWidgetItem *item = parentGroup >= 0 && parentGroup < groups_.size()
                                ? new QTreeWidgetItem(groups_[parentGroup], {name})
                                : new QTreeWidgetItem(tree_, {name});
    if (parentGroup >= groups_.size()) parentGroup = -1;
    QFont f = item->font(0);
    f.setBold(true);
    item->setFont(0, f);
    item->setFirstColumnSpanned(true);
    item->setExpanded(true);
    groups_.append(item);
    groupParents_.append(parentGroup);
    return int(groups_.size() - 1);
}

// The new id is the property's position in props_, and ids stay stable until clear. Signals are
// blocked so creating the item does not reach the itemChanged handler. The id goes in both columns
// because the delegate reads it from the value column and the handlers read it from the name
// column.
int CPropertyGrid::addProperty(int group, Kind kind, const QString &name, const QVariant &value,
                               const QString &description) {
    Prop p;
    p.kind = kind, p.name = name, p.description = description, p.value = value;
    p.group = group >= 0 && group < groups_.size() ? group : -1;
    const int id = int(props_.size());
    const QSignalBlocker block(tree_);
    if (group >= 0 && group < groups_.size())
        p.item = new QTreeWidgetItem(groups_[group], {name});
    else
        p.item = new QTreeWidgetItem(tree_, {name});
    p.item->setData(0, kIdRole, id);
    p.item->setData(1, kIdRole, id);
    props_.append(p);
    refreshFlags(id);
    refresh(id);
    return id;
}

// Rows get consecutive ids starting at the returned one; an empty list adds nothing and returns
// the current count. The items are created without a parent, so refresh and refreshFlags touch
// items the view does not yet hold. They are then inserted in one call with signals blocked.
int CPropertyGrid::addReadOnlyRows(int group, const QList<std::pair<QString, QString>> &rows,
                                   const QString &description) {
    const int first = int(props_.size());
    QTreeWidgetItem *parent = group >= 0 && group < groups_.size() ? groups_[group] : nullptr;
    // Made detached, so that no change of an item reaches the view.
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    // Grown by doubling: rows added a slice at a time must not copy every
    // earlier row again with each slice.
    const qsizetype need = props_.size() + rows.size();
    // Example: with size 90 and capacity 100, adding 20 rows needs 110, so max(110, 200) = 200 is
    // reserved.
    if (props_.capacity() < need) props_.reserve(std::max(need, 2 * props_.capacity()));
    for (const auto &[name, value] : rows) {
        Prop p;
        p.kind = Text, p.name = name, p.description = description, p.value = value, p.readOnly = true;
        p.group = parent ? group : -1;
        const int id = int(props_.size());
        p.item = new QTreeWidgetItem(QStringList{name});
        p.item->setData(0, kIdRole, id);
        p.item->setData(1, kIdRole, id);
        items.append(p.item);
        props_.append(p);
        refreshFlags(id);
        refresh(id);
    }
    const QSignalBlocker block(tree_);
    if (parent)
        parent->addChildren(items);
    else
        tree_->addTopLevelItems(items);
    return first;
}

// Every row is selectable; a disabled row loses only ItemIsEnabled. A read-only row gets neither
// the checkable nor the editable flag but stays enabled. Check properties are checkable but never
// editable, since their box, not an editor, changes them. A non-checkable row has its name-column
// check state removed so no empty box is drawn.
void CPropertyGrid::refreshFlags(int id) {
    Prop &p = props_[id];
    const QSignalBlocker block(tree_);
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (p.enabled) flags |= Qt::ItemIsEnabled;
    if ((p.kind == Check || p.checkable) && !p.readOnly) flags |= Qt::ItemIsUserCheckable;
    if (p.kind != Check && p.enabled && !p.readOnly) flags |= Qt::ItemIsEditable;
    p.item->setFlags(flags);
    if (p.checkable)
        p.item->setCheckState(0, p.checked ? Qt::Checked : Qt::Unchecked);
    else
        p.item->setData(0, Qt::CheckStateRole, QVariant());
}

// The space key is consumed for any checkable property, even a disabled or read-only one that it
// does not toggle, so the tree never handles that key on such rows. Enter is taken only while
// something is connected to activated. On a property it emits activated; on a group row it flips
// expansion; with no current item the key passes on.
bool CPropertyGrid::eventFilter(QObject *watched, QEvent *event) {
    // The space key toggles the check box of the current property.
    if (watched == tree_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        QTreeWidgetItem *item = tree_->currentItem();
        const QVariant v = item ? item->data(0, kIdRole) : QVariant();
        if (v.isValid() && v.toInt() < props_.size()) {
            const int id = v.toInt();
            if (props_[id].checkable) {
                if (props_[id].enabled && !props_[id].readOnly) setChecked(id, !props_[id].checked);
                return true;
            }
        }
    }
    // Enter on a property activates it (Enter on a group opens or closes it),
    // for grids whose owner follows activation; elsewhere Enter keeps its
    // usual meaning (a dialog's default button).
    if (watched == tree_ && event->type() == QEvent::KeyPress &&
        isSignalConnected(QMetaMethod::fromSignal(&CPropertyGrid::activated)) &&
        (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
         static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter)) {
        QTreeWidgetItem *item = tree_->currentItem();
        const QVariant v = item ? item->data(0, kIdRole) : QVariant();
        if (v.isValid() && v.toInt() < props_.size()) {
            emit activated(v.toInt());
            return true;
        }
        if (item) {
            item->setExpanded(!item->isExpanded());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Turning the box off also clears checked. Unlike setChecked, this emits no checkChanged.
void CPropertyGrid::setCheckable(int id, bool checkable, bool checked) {
    props_[id].checkable = checkable;
    props_[id].checked = checkable && checked;
    refreshFlags(id);
}

// Does nothing for a non-checkable property or an unchanged state, so checkChanged is emitted only
// on a real change. It does not check enabled or readOnly; the handlers that call it do.
void CPropertyGrid::setChecked(int id, bool checked) {
    Prop &p = props_[id];
    if (!p.checkable || p.checked == checked) return;
    p.checked = checked;
    refreshFlags(id);
    emit checkChanged(id);
}

void CPropertyGrid::setPropertyEnabled(int id, bool enabled) {
    props_[id].enabled = enabled;
    refreshFlags(id);
}

void CPropertyGrid::setDescription(int id, const QString &description) {
    props_[id].description = description;
    // The label is redrawn only when the property is the current row.
    if (tree_->currentItem() == props_[id].item) showDescription();
}

// Limits, options and the default value are only stored; they take effect the next time the
// delegate builds an editor.
void CPropertyGrid::setRange(int id, int minimum, int maximum) {
    props_[id].minimum = minimum, props_[id].maximum = maximum;
}
void CPropertyGrid::setOptions(int id, const QStringList &options) {
    props_[id].options = options;
}
void CPropertyGrid::setDefaultValue(int id, const QVariant &value) {
    props_[id].defaultValue = value;
}

void CPropertyGrid::setReadOnly(int id, bool readOnly) {
    props_[id].readOnly = readOnly;
    refreshFlags(id);
}

// The group id must be a valid index into groups_.
QString CPropertyGrid::groupName(int group) const {
    return groups_[group]->text(0);
}

void CPropertyGrid::expandAll() {
    tree_->expandAll();
}

// Walks the tree in display order, not props_ order, with a recursive std::function. Example:
// group "A" holding a Number property "x" with value 3 gives "A\n  x\t3\n". Group rows have no id
// and get only their name.
QString CPropertyGrid::text() const {
    QString out;
    const std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
        const QVariant v = item->data(0, kIdRole);
        out += QString(depth * 2, u' ') + item->text(0);
        if (v.isValid()) out += u'\t' + displayText(v.toInt());
        out += u'\n';
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) walk(tree_->topLevelItem(i), 0);
    return out;
}

// Clearing the tree deletes every item, so the Prop::item pointers go with props_, and ids restart
// at 0.
void CPropertyGrid::clear() {
    tree_->clear();
    groups_.clear();
    groupParents_.clear();
    props_.clear();
    description_->clear();
}

// A linear scan, so with duplicate names the lowest id is returned.
int CPropertyGrid::find(const QString &name) const {
    for (int i = 0; i < props_.size(); ++i)
        if (props_[i].name == name) return i;
    return -1;
}

// Passing byUser false updates the value without touching the modified flag; nothing here clears
// that flag. valueChanged is emitted on every call, even when the value is the same.
void CPropertyGrid::setValue(int id, const QVariant &value, bool byUser) {
    Prop &p = props_[id];
    p.value = value;
    if (byUser) p.modified = true;
    refresh(id);
    emit valueChanged(id);
}

// Colours show only red, green and blue, so pure red reads "255, 0, 0". Text, Number and List fall
// through to QVariant::toString.
QString CPropertyGrid::displayText(int id) const {
    const Prop &p = props_[id];
    switch (p.kind) {
    case Check:
        return p.value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Color: {
        const QColor c = p.value.value<QColor>();
        return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue());
    }
    case Font: {
        const QFont f = p.value.value<QFont>();
        return QStringLiteral("%1, %2pt").arg(f.family()).arg(f.pointSize());
    }
    default:
        return p.value.toString();
    }
}

// Signals are blocked so the check state and text written here do not reach the itemChanged
// handler. Check properties mirror their value in the value column's box, and Color properties get
// a swatch icon. The bold font follows the modified flag.
void CPropertyGrid::refresh(int id) {
    Prop &p = props_[id];
    const QSignalBlocker block(tree_);
    p.item->setText(1, displayText(id));
    if (p.kind == Check) p.item->setCheckState(1, p.value.toBool() ? Qt::Checked : Qt::Unchecked);
    if (p.kind == Color) p.item->setIcon(1, swatch(p.value.value<QColor>()));
    QFont f = p.item->font(1);
    f.setBold(p.modified); // changed values stand out
    p.item->setFont(1, f);
}

// Connected to currentItemChanged; group rows and an empty selection clear the label. The name and
// description are HTML-escaped because the label gets rich text for the bold name.
void CPropertyGrid::showDescription() {
    QTreeWidgetItem *item = tree_->currentItem();
    const QVariant v = item ? item->data(0, kIdRole) : QVariant();
    if (!v.isValid()) {
        description_->clear();
        return;
    }
    const Prop &p = props_[v.toInt()];
    description_->setText(
        QStringLiteral("<b>%1</b><br>%2").arg(p.name.toHtmlEscaped(), p.description.toHtmlEscaped()));
}

} // namespace tolvex
