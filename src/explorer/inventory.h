// The inventories: what the last namespace build found, as lists with live
// filters. Variables Inventory (variables and tables with their sizes),
// Functions Inventory (functions, a source pane and a filter on bodies) and
// Remote Files Inventory (the server's script files behind the functions,
// as a folder tree, with the file text). They read a namespace model that
// no build writes any more and send nothing to the server. Each can close
// with the chosen entity, which the caller then selects in the namespace
// tree. Also the small dialog that asks for a folder name.
#pragma once

#include "explorer/namespace_model.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <QObject>

#include <memory>
#include <vector>

class QAbstractItemView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeView;

namespace tolvex {

class Workbench;

// The explorer's images by index (tree_image in class_view_tree.h): the
// same pictures as the namespace tree's.
QIcon EntityImage(int index);

// One filter of an inventory: passes when empty or when it occurs in the
// text; without match case both are compared in lower case.
struct InventoryFilter {
    InventoryFilter() = default;
    InventoryFilter(QString t, bool m) : text(std::move(t)), matchCase(m) { Prepared(); }

    QString text;
    bool matchCase = false;
    // lower: s in lower case (read when match case is off).
    bool Passes(const QString &s, const QString &lower) const;
    // Without match case: whether the text in lower case occurs in lower.
    bool PassesLower(const QString &lower) const { return text.isEmpty() || lower.contains(lowered_); }
    // Reads the text once for many Passes.
    InventoryFilter &Prepared() {
        lowered_ = text.toLower();
        return *this;
    }

  private:
    QString lowered_;
};

// The rows of the Variables or Functions Inventory over a model: filtered,
// sorted, and read by the list view. Making the rows, sorting them and
// filtering them run on pool threads; the result is taken in whole by a
// queued call, so a click or a keystroke costs the interface thread one
// model reset however many rows there are. A keystroke in a filter costs
// one pass over the rows that can still pass, in the order already sorted.
class InventoryListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Kind { Variables, Functions };
    explicit InventoryListModel(Kind kind, QObject *parent = nullptr);

    Kind kind() const { return kind_; }
    // Reads the entities of a model: the rows are made and sorted on a pool
    // thread and taken in whole (filled() then). Null: no rows, at once.
    void SetModel(std::shared_ptr<const NamespaceModel> model);
    // Rows of a model are being made.
    bool Making() const { return making_; }
    // Rows are being made, sorted or filtered: what is shown is not yet
    // what was asked for.
    bool Filling() const { return making_ || arranging_ != arranged_; }
    const std::shared_ptr<const NamespaceModel> &Model() const { return model_; }
    // The name filter (full name) and the body filter (functions); the rows
    // follow by arranged().
    void SetFilters(const InventoryFilter &name, const InventoryFilter &body);
    // Sort code: the 1-based column, negative for descending; the rows
    // follow by arranged().
    void SortBy(int code);
    int SortCode() const { return sort_; }
    // A header click: the same column turns round; another column sorts
    // descending, except the first, which starts ascending.
    static int NextSortCode(int code, int column);

    int RowOf(const QString &fullName) const;
    const CQEntity *EntityAt(int row) const;
    QString FullNameAt(int row) const;
    // Rows shown and rows read from the model.
    int Total() const { return rows_ ? int(rows_->size()) : 0; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QString CellText(int row, int column) const;

  signals:
    void filled();
    // The rows shown follow the last sort and filters asked for.
    void arranged();

  private:
    struct Row {
        const CQEntity *entity;
        QString name, nameLower, bodyLower;
    };
    using Rows = std::vector<Row>;
    using Order = std::vector<int>;
    struct Made {
        std::shared_ptr<Rows> rows = std::make_shared<Rows>();
        std::shared_ptr<Order> order = std::make_shared<Order>();
        int sort = 1;
    };
    static void makeRows(Kind kind, const NamespaceModel &model, Made &made);
    static void sortRows(Kind kind, int sort, const Rows &rows, Order &order);
    static bool passes(Kind kind, const InventoryFilter &name, const InventoryFilter &body, const Row &r);
    void take(std::shared_ptr<const NamespaceModel> model, Made &made, quint64 generation);
    // Sorts (when the order is not of the current code) and filters on a
    // pool thread; narrower: only the rows shown can pass.
    void arrange(bool narrower);

    Kind kind_;
    std::shared_ptr<const NamespaceModel> model_;
    std::shared_ptr<const Rows> rows_;
    std::shared_ptr<const Order> order_; // every row, in the order of orderSort_
    int orderSort_ = 1;
    std::vector<int> shown_; // the rows passing the filters, in order
    InventoryFilter name_, body_;
    int sort_ = 1;
    bool making_ = false;
    quint64 generation_ = 0;
    quint64 arranging_ = 0, arranged_ = 0;
};

// What the three inventories share: the filters, the selected name and the
// "Close && Jump To" and "Close" buttons.
class CInventoryDialog : public QDialog {
    Q_OBJECT
  public:
    // The full name chosen (empty when none).
    const QString &SelectedName() const { return selected_; }
    // The text a user sees, for the end-to-end hook.
    virtual QString DumpText() const = 0;
    QLineEdit *NameFilterEdit() const { return nameEdit_; }
    QCheckBox *NameCaseBox() const { return nameCase_; }
    QLineEdit *BodyFilterEdit() const { return bodyEdit_; }
    QCheckBox *BodyCaseBox() const { return bodyCase_; }
    QPushButton *JumpButton() const { return jump_; }
    QPushButton *ClearButton() const { return clear_; }

  protected:
    // withBody: a second filter for bodies or file texts.
    CInventoryDialog(const QString &caption, const QString &nameLabel, bool withBody,
                     const QString &clearText, QWidget *parent);
    // The filters changed: fill again.
    virtual void Refill() = 0;
    InventoryFilter NameFilter() const;
    InventoryFilter BodyFilter() const;
    void SetSelected(const QString &name);
    QString FiltersDump() const;
    // Puts the filter rows, the content and the buttons in place.
    void Compose(QWidget *content);

    QString selected_;

  private:
    void clearFilters();

    QLineEdit *nameEdit_ = nullptr, *bodyEdit_ = nullptr;
    QCheckBox *nameCase_ = nullptr, *bodyCase_ = nullptr;
    QLabel *nameLabel_ = nullptr, *bodyLabel_ = nullptr;
    QPushButton *clear_ = nullptr, *jump_ = nullptr, *close_ = nullptr;
};

// The Variables and Functions Inventories: a sortable list.
class CInventoryListDialog : public CInventoryDialog {
    Q_OBJECT
  public:
    QTableView *List() const { return list_; }
    InventoryListModel &Rows() { return rows_; }
    // Fills the list from a model (each opening).
    void SetModel(std::shared_ptr<const NamespaceModel> model);
    QString DumpText() const override;
    // Sorts as a click on the column's header does (0-based column).
    void HeaderClicked(int column);

  protected:
    CInventoryListDialog(InventoryListModel::Kind kind, const QString &caption, const QString &nameLabel,
                         bool withBody, const QString &clearText, QWidget *parent);
    void Refill() override;
    // The rows asked for by Refill or a header click are shown.
    virtual void Arranged();
    // A row became the current one.
    virtual void RowSelected(int row);
    void selectRow(int row);

    InventoryListModel rows_;
    QTableView *list_;

  private:
    // What to do when the rows asked for are shown: select this name again,
    // and, after a refill, size the columns and drop a name no longer shown.
    QString keep_;
    bool refilling_ = false, keeping_ = false;
};

class CDlgVariables final : public CInventoryListDialog {
    Q_OBJECT
  public:
    explicit CDlgVariables(QWidget *parent = nullptr);
};

class CDlgFunctions final : public CInventoryListDialog {
    Q_OBJECT
  public:
    explicit CDlgFunctions(QWidget *parent = nullptr);
    QPlainTextEdit *Source() const { return source_; }
    QString DumpText() const override;

  protected:
    void Arranged() override;
    void RowSelected(int row) override;

  private:
    void showSource(const QString &text);
    QPlainTextEdit *source_;
};

// The Remote Files tree: "Remote FS", the folders of the file paths, the
// files and under each the functions loaded from it. One flat array of
// nodes, so a fill of tens of thousands of functions costs few allocations.
class RemoteFilesModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Kind { Root, Folder, File, Function };
    struct Node {
        QString text;
        int parent = -1, row = 0;
        Kind kind = Root;
        int64_t line = -1; // a function's first line
        QString path;      // a file's path as the server gave it
        std::vector<int> children;
    };
    using QAbstractItemModel::QAbstractItemModel;

    // Starts again with "Remote FS" alone.
    void Reset();
    // Adds a file under its folders ("\" and "/" both separate); returns
    // the file's node.
    int AddFile(const QString &path);
    void AddFunction(int file, const QString &fullName, int64_t line);
    void Publish(); // the nodes added since Reset become visible

    const Node &NodeAt(const QModelIndex &index) const;
    QModelIndex IndexOf(int node) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

  private:
    int add(int parent, const QString &text, Kind kind);
    std::vector<Node> nodes_, building_;
    QHash<QString, int> folders_; // parent node and name -> folder node
};

class CDlgRemoteFiles final : public CInventoryDialog {
    Q_OBJECT
  public:
    explicit CDlgRemoteFiles(QWidget *parent = nullptr);
    // The file and line to show first (from "Show containing file" or a
    // file row of the Properties pane); "" and -1 for none. Consumed by the
    // next opening.
    void SetInitial(const QString &file, int64_t line);
    void SetModel(std::shared_ptr<const NamespaceModel> model);
    QTreeView *Tree() const { return tree_; }
    RemoteFilesModel &Files() { return files_; }
    QPlainTextEdit *Source() const { return source_; }
    QString DumpText() const override;
    // The path as the tree shows it: without a leading ":/", then "/".
    static QString DisplayedPath(const QString &path);

  protected:
    void Refill() override;

  private:
    void itemSelected(const QModelIndex &index);
    void showSource(const QString &path);

    std::shared_ptr<const NamespaceModel> model_;
    RemoteFilesModel files_;
    QTreeView *tree_;
    QPlainTextEdit *source_;
    QString initialFile_;
    int64_t pendingLine_ = -1;
    QString shownFile_;
    bool sourceShown_ = false;
};

// "New folder": asks for a folder name.
class CDlgNewFolder final : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgNewFolder(QWidget *parent = nullptr);
    QString FolderName() const;
    QLineEdit *Edit() const { return edit_; }

  private:
    QLineEdit *edit_;
};

// The inventories of the program: opened from the Tools menu and by the
// panes that show a file ("Show containing file", the Properties pane's file
// rows). Provided to the other modules.
class Inventories : public QObject {
    Q_OBJECT
  public:
    explicit Inventories(Workbench &wb);
    ~Inventories() override;

    bool CanShowLists() const;
    bool CanShowFiles() const;
    void ShowVariables();
    void ShowFunctions();
    // file and line: what to show first ("" and -1: nothing in particular).
    void ShowRemoteFiles(const QString &file = QString(), int64_t line = -1);
    // The open inventory's text ("" when none is open).
    QString DumpText() const;
    // The list or tree of the open window (null when none is open).
    QAbstractItemView *OpenView() const;

  private:
    void run(CInventoryDialog *dlg);
    std::shared_ptr<const NamespaceModel> model() const;

    Workbench &wb_;
    CDlgVariables *variables_ = nullptr;
    CDlgFunctions *functions_ = nullptr;
    CDlgRemoteFiles *files_ = nullptr;
    CInventoryDialog *open_ = nullptr;
};

// The Tools menu's inventory commands and the `inventory` dump.
void RegisterInventories(Workbench &wb);

} // namespace tolvex
