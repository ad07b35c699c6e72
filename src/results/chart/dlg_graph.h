// CDlgGraph: the "Graph" dialog that plots the columns of a result grid.
// It keeps its own references to the columns it plots, so it can be shown
// again after "Close"; the grid closes it when its content changes.
// CDlgChartStyles: the "Charting Styles" dialog of "Adv...".
#pragma once

#include "kdb/k_result.h"
#include "results/chart/graph_control.h"

#include <QCheckBox>
#include <QDialog>
#include <QPointer>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tolvex {

class COutputTable;
class CPropertyGrid;

class CDlgGraph : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgGraph(COutputTable *grid);
    ~CDlgGraph() override;

    // Out of date: the grid's content changed since the dialog was made.
    bool outOfDate() const { return outOfDate_; }
    void markOutOfDate() { outOfDate_ = true; }
    // The grid's key table at the last "Chart!".
    kdb::K chartedKeyTable() const { return chartedKeyTable_.get(); }
    // Lets go of every column at once (the grid moves on).
    void releaseData();
    // The grid moved on or went: the columns go at once and the window is
    // retired (it stays, saying so, while one of its questions, file
    // dialogs, "Adv..." or its menu is open).
    void DataGone();
    bool dataGone() const { return gone_; }

    // Reads graph.cfg and the grid's columns into the property grid and the
    // X box.
    void Initialise();
    // "Chart!": false when nothing was drawn.
    bool Chart();
    void DrawChart();
    // The X box's entry (an index into its list) became the X axis.
    void SelectX(int index);
    // A click on "All".
    void ClickAll();
    void UpdateAllBox();
    void SaveAs();
    void DefaultColours();
    void Advanced();
    void ZoomTo(QRect pixels, bool push);
    void UndoZoom();
    void CenterHere(QPoint point);
    void CopyValues(QPoint point);
    void CopyConstrainedQuery(bool withY);
    // The cursor boxes for a point of the control; Leave clears them.
    void ShowCursor(QPoint point);
    void ClearCursor();
    // The tool tip for a point of the plot: the X of the row nearest to it
    // and each ticked column's value there; empty outside the plot.
    QString CursorTip(QPoint point) const;
    QString cursorTip() const { return cursorTip_; }
    // When the window opens: "Chart!" at once when something is ticked and
    // the points are few enough to draw without asking; true when drawn.
    bool DrawOnOpen();

    // What the automation hook writes: the X field, whether drawn, the view
    // and box texts, the zoom depth, the tool tip under the cursor (when one
    // shows, its lines joined by tabs), and each ticked column with its
    // number of points (rows with both X and Y).
    QString Dump() const;

    CChartModel &model() { return model_; }
    CGraphControl *control() const { return control_; }
    CPropertyGrid *fields() const { return fields_; }
    QComboBox *xBox() const { return xBox_; }
    QCheckBox *allBox() const { return all_; }
    QComboBox *styleBox() const { return style_; }
    QLineEdit *lineWidthBox() const { return lineWidth_; }
    QCheckBox *bottomZeroBox() const { return bottomZero_; }
    // The six read-only boxes.
    QString yMaxText() const;
    QString yMinText() const;
    QString xMinText() const;
    QString xMaxText() const;
    QString cursorXText() const;
    QString cursorYText() const;
    QLineEdit *cursorXBox() const { return cursorX_; }
    QLineEdit *cursorYBox() const { return cursorY_; }
    // The property of a column (its index in the model).
    int propertyOf(int column) const { return column + 1; }
    const QColor &background() const { return options_.background; }
    const QVector<QColor> &defaultColours() const { return defaults_; }

    // How "Adv..." runs its dialog (tests answer it).
    static std::function<int(QDialog *)> execHook;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void buildLayout();
    void applyStyleChange();
    QString xFieldText() const;

    QPointer<COutputTable> grid_;
    bool outOfDate_ = true;
    bool gone_ = false;
    KResult chartedKeyTable_;
    QString query_;
    CChartModel model_;
    ChartDrawOptions options_;
    QVector<QColor> defaults_;
    QColor configBackground_ = Qt::white;
    int previousX_ = -1; // column index of the current X
    struct Remembered {
        bool checked = false, enabled = true;
        QString description;
    } remembered_;

    CGraphControl *control_;
    CPropertyGrid *fields_;
    QComboBox *xBox_;
    QCheckBox *all_;
    QLineEdit *yMax_, *cursorY_, *yMin_, *xMin_, *cursorX_, *xMax_;
    QCheckBox *bottomZero_;
    QComboBox *style_;
    QLineEdit *lineWidth_;
    QTimer *timer_;
    QLabel *goneNotice_;
    QString cursorTip_;
    QList<QWidget *> dataControls_; // what acts on the data
};

class CDlgChartStyles : public QDialog {
    Q_OBJECT
  public:
    CDlgChartStyles(const std::vector<CColChart> &columns, QWidget *parent = nullptr);
    // The style names offered, "Default" first.
    static QStringList StyleNames();
    // The style chosen for each column (0 = "Default").
    std::vector<int> chosenStyles() const;
    CPropertyGrid *grid() const { return grid_; }

  private:
    CPropertyGrid *grid_;
};

} // namespace tolvex
