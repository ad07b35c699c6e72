// WatchModel: the watch list as a table model of two columns, "Expression"
// (editable, with the active flag as its check box) and "Value", painted in
// the schema's watch colours: "Inactive watch" for unchecked watches (both
// columns), "Undefined/Error watch" for failed ones (both columns) and
// "Changed value" for a value that changed at the last evaluation.
#pragma once

#include "results/watch_list.h"

#include <QAbstractTableModel>

namespace tolvex {

class WatchModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { ExpressionColumn = 0, ValueColumn = 1 };

    // Long expressions and values are shown cut after kShownChars characters
    // and an ellipsis (their tool tips after kTipChars), so that drawing and
    // sizing a row costs the same whatever it holds; editing, dumps, saves
    // and queries use the whole text.
    static constexpr int kShownChars = 500;
    static constexpr int kTipChars = 4000;
    static QString Shown(const QString &text, int limit = kShownChars);

    explicit WatchModel(QObject *parent = nullptr);

    const WatchList &list() const { return list_; }

    // Every change goes through here so that views and the change signal
    // follow.
    int AddWatch(const QString &expression, bool toggle);
    int append(const QString &expression, bool checked);
    void removeRows(QList<int> rows);
    void clear();
    void setAllChecked(bool checked);
    void reverseChecked();
    // Replaces the list (a loaded file).
    void setFileText(const QByteArray &text);
    WatchList::Evaluation buildEvaluation();
    bool applyReply(const WatchList::Evaluation &evaluation, const QStringList &texts);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // An empty expression keeps the old one.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

  signals:
    // The list (expressions, order or checks) changed: worth saving.
    void listChanged();

  private:
    void allChanged();
    WatchList list_;
};

} // namespace tolvex
