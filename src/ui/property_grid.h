// The property grid: a tree of groups and properties (name, value) with a
// description area below, and editors for text, number, check, list, colour
// and font values. Every pane and dialog that shows properties uses it.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <climits>
#include <functional>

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
    // List), int (Number), bool (Check), QColor (Color), QFont (Font).
    int addGroup(const QString &name);
    int addProperty(int group, Kind kind, const QString &name, const QVariant &value,
                    const QString &description = QString());
    // Number limits, list choices, and the colour that "Default" gives.
    void setRange(int id, int minimum, int maximum);
    void setOptions(int id, const QStringList &options);
    void setDefaultValue(int id, const QVariant &value);
    void clear();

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

    QTreeWidget *tree() const { return tree_; }

    // Colour and font choosers; tests replace them.
    static std::function<QColor(const QColor &, QWidget *)> colorChooser;
    static std::function<QFont(const QFont &, QWidget *, bool *)> fontChooser;

  signals:
    void valueChanged(int id);

  private:
    struct Prop {
        Kind kind;
        QString name, description;
        QVariant value, defaultValue;
        QStringList options;
        int minimum = INT_MIN, maximum = INT_MAX;
        bool modified = false;
        QTreeWidgetItem *item = nullptr;
    };
    void refresh(int id);
    void showDescription();
    friend class CPropertyGridDelegate;

    QTreeWidget *tree_;
    QLabel *description_;
    QVector<QTreeWidgetItem *> groups_;
    QVector<Prop> props_;
};

} // namespace tolvex
