// The property grid: a tree of groups and properties (name, value) with a
// description area below, and editors for text, number, check, list, colour
// and font values. Groups may hold groups; a read-only property shows its
// value and has no editor. A double-click or Enter on a property emits
// activated. Every pane and dialog that shows properties uses it.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <climits>
#include <functional>
#include <utility>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tolvex {

class CPropertyGrid : public QWidget {
    Q_OBJECT
  public:
    enum Kind { Text, Number, Check, List, Color, Font };

    explicit CPropertyGrid(QWidget *parent = nullptr);

    // Groups and properties; each returns an id. Values: QString (Text,
    // List), int (Number), bool (Check), QColor (Color), QFont (Font). A
    // property added to group -1 stands at the top level.
    int addGroup(const QString &name, int parentGroup = -1);
    int addProperty(int group, Kind kind, const QString &name, const QVariant &value,
                    const QString &description = QString());
    // Read-only text properties (name, value) added to a group at once, a
    // long list of names put in place in one step; returns the first id.
    int addReadOnlyRows(int group, const QList<std::pair<QString, QString>> &rows,
                        const QString &description = QString());
    // Number limits, list choices, and the colour that "Default" gives.
    void setRange(int id, int minimum, int maximum);
    void setOptions(int id, const QStringList &options);
    void setDefaultValue(int id, const QVariant &value);
    // A read-only property can be neither edited nor toggled, but stays
    // enabled: it can be selected, copied from and activated.
    void setReadOnly(int id, bool readOnly);
    bool isReadOnly(int id) const { return props_[id].readOnly; }
    void clear();

    int groupCount() const { return int(groups_.size()); }
    QString groupName(int group) const;
    int parentGroup(int group) const { return groupParents_[group]; }
    // The group a property stands in (-1 at the top level).
    int groupOf(int id) const { return props_[id].group; }
    void expandAll();
    // The grid as text: groups and properties one a line, two spaces a
    // level, "name<TAB>value" for a property.
    QString text() const;

    int count() const { return int(props_.size()); }
    int find(const QString &name) const; // -1 when absent
    Kind kind(int id) const { return props_[id].kind; }
    QString name(int id) const { return props_[id].name; }
    QString description(int id) const { return props_[id].description; }
    QVariant value(int id) const { return props_[id].value; }
    QVariant defaultValue(int id) const { return props_[id].defaultValue; }
    // Setting a value through the grid (the editors do this) marks the
    // property as changed by the user.
    void setValue(int id, const QVariant &value, bool byUser = true);
    bool isModified(int id) const { return props_[id].modified; }
    // The value column text, as the grid shows it.
    QString displayText(int id) const;

    // A check box before the name, apart from the value (a colour that can be
    // switched off). A click in the box, the space key or a double-click on
    // the name toggles it while the property is enabled.
    void setCheckable(int id, bool checkable, bool checked = true);
    bool isCheckable(int id) const { return props_[id].checkable; }
    bool isChecked(int id) const { return props_[id].checked; }
    void setChecked(int id, bool checked);
    // A disabled property is shown greyed and can be neither edited nor
    // toggled.
    void setPropertyEnabled(int id, bool enabled);
    bool isPropertyEnabled(int id) const { return props_[id].enabled; }
    void setDescription(int id, const QString &description);

    QTreeWidget *tree() const { return tree_; }

    // Colour and font choosers; tests replace them.
    static std::function<QColor(const QColor &, QWidget *)> colorChooser;
    static std::function<QFont(const QFont &, QWidget *, bool *)> fontChooser;
    // The font as the chooser should open on it: a font stored without a
    // style name gets its family's style of the same slant and the nearest
    // weight (left alone, the chooser takes the family's first style, which
    // may be oblique).
    static QFont FontWithStyleName(const QFont &font);

  signals:
    void valueChanged(int id);
    void checkChanged(int id);
    // A double-click or Enter on a property.
    void activated(int id);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    struct Prop {
        Kind kind;
        QString name, description;
        QVariant value, defaultValue;
        QStringList options;
        int minimum = INT_MIN, maximum = INT_MAX;
        bool modified = false;
        bool checkable = false, checked = false, enabled = true, readOnly = false;
        int group = -1;
        QTreeWidgetItem *item = nullptr;
    };
    void refresh(int id);
    void refreshFlags(int id);
    void showDescription();
    friend class CPropertyGridDelegate;

    QTreeWidget *tree_;
    QLabel *description_;
    QVector<QTreeWidgetItem *> groups_;
    QVector<int> groupParents_;
    QVector<Prop> props_;
};

} // namespace tolvex
