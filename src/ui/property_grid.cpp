#include "ui/property_grid.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>

namespace tolvex {

std::function<QColor(const QColor &, QWidget *)> CPropertyGrid::colorChooser =
    [](const QColor &c, QWidget *w) { return QColorDialog::getColor(c, w); };
std::function<QFont(const QFont &, QWidget *, bool *)> CPropertyGrid::fontChooser = [](const QFont &f,
                                                                                       QWidget *w, bool *ok) {
    return QFontDialog::getFont(ok, f, w, QString(), QFontDialog::ScalableFonts);
};

namespace {
constexpr int kIdRole = Qt::UserRole + 1;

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
    QColor color;

  private:
    void set(const QColor &c) {
        color = c;
        show(c);
    }
    void show(const QColor &c) { label_->setPixmap(swatch(c).pixmap(14, 14)); }
    QLabel *label_;
};
} // namespace

class CPropertyGridDelegate : public QStyledItemDelegate {
  public:
    CPropertyGridDelegate(CPropertyGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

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
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        const auto &p = grid_->props_[index.data(kIdRole).toInt()];
        if (auto *e = qobject_cast<QLineEdit *>(editor))
            e->setText(p.value.toString());
        else if (auto *s = qobject_cast<QSpinBox *>(editor))
            s->setValue(p.value.toInt());
        else if (auto *c = qobject_cast<QComboBox *>(editor))
            c->setCurrentText(p.value.toString());
    }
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
    tree_->setItemDelegate(new CPropertyGridDelegate(this));
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree_->setColumnWidth(0, 200);
    description_ = new QLabel(split);
    description_->setObjectName("propertyDescription");
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    description_->setMinimumHeight(40);
    split->setStretchFactor(0, 1);
    layout->addWidget(split);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CPropertyGrid::showDescription);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        const QVariant v = item->data(0, kIdRole);
        if (!v.isValid() || column != 1) return;
        const int id = v.toInt();
        if (id >= props_.size() || props_[id].kind != Check) return;
        const bool on = item->checkState(1) == Qt::Checked;
        if (on != props_[id].value.toBool()) setValue(id, on);
    });
}

int CPropertyGrid::addGroup(const QString &name) {
    auto *item = new QTreeWidgetItem(tree_, {name});
    QFont f = item->font(0);
    f.setBold(true);
    item->setFont(0, f);
    item->setFirstColumnSpanned(true);
    item->setExpanded(true);
    groups_.append(item);
    return int(groups_.size() - 1);
}

int CPropertyGrid::addProperty(int group, Kind kind, const QString &name, const QVariant &value,
                               const QString &description) {
    Prop p;
    p.kind = kind, p.name = name, p.description = description, p.value = value;
    const int id = int(props_.size());
    const QSignalBlocker block(tree_);
    p.item = new QTreeWidgetItem(groups_.value(group), {name});
    p.item->setData(0, kIdRole, id);
    p.item->setData(1, kIdRole, id);
    p.item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                     (kind == Check ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable));
    props_.append(p);
    refresh(id);
    return id;
}

void CPropertyGrid::setRange(int id, int minimum, int maximum) {
    props_[id].minimum = minimum, props_[id].maximum = maximum;
}
void CPropertyGrid::setOptions(int id, const QStringList &options) {
    props_[id].options = options;
}
void CPropertyGrid::setDefaultValue(int id, const QVariant &value) {
    props_[id].defaultValue = value;
}

void CPropertyGrid::clear() {
    tree_->clear();
    groups_.clear();
    props_.clear();
    description_->clear();
}

int CPropertyGrid::find(const QString &name) const {
    for (int i = 0; i < props_.size(); ++i)
        if (props_[i].name == name) return i;
    return -1;
}

void CPropertyGrid::setValue(int id, const QVariant &value, bool byUser) {
    Prop &p = props_[id];
    p.value = value;
    if (byUser) p.modified = true;
    refresh(id);
    emit valueChanged(id);
}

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
