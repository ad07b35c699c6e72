/*
 * Plots the columns of an output grid in a resizable window. Initialise reads the grid's column
 * vectors into the chart model and lists them as checkable colour properties, with an X-axis box
 * of the chartable columns. "Chart!" copies the ticks, colours, style and line width into the
 * model, orders the rows by the X column, resets the view and asks the graph control to draw.
 * Zoom, undo, centring, cursor read-out and copying run from the control's signals through the
 * model and back to DrawChart, which also refreshes the range boxes. Once the grid's data is gone,
 * every action returns early and the data controls stay disabled.
 */
#include "results/chart/dlg_graph.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "results/output_table.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"
#include "ui/property_grid.h"
#include "ui/window_lifetime.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <new>

namespace tolvex {

using namespace kdb;

namespace {

// Caption of the message boxes shown by Chart.
const QString kCaption = QStringLiteral("Tolvex");
// Description shown on the X column's property while it is the X axis; SelectX puts the column's
// own description back when another X is chosen.
const QString kXDescription = QStringLiteral("Currenly selected as X-axis");

// The "All" box: a click asks the dialog instead of cycling by itself.
class AllBox : public QCheckBox {
  public:
    // Tristate, so the box can show that only some of the enabled series are ticked.
    AllBox(const QString &text, QWidget *parent) : QCheckBox(text, parent) { setTristate(true); }
    // Run on a click in place of Qt's own state cycling; the dialog sets it to call ClickAll.
    std::function<void()> clicked;

  protected:
    // Nothing is advanced here, so the box's state changes only when the dialog sets it through
    // UpdateAllBox.
    void nextCheckState() override {
        if (clicked) clicked();
    }
};

// The object name also names the box's label in buildLayout, for example "yMax" gives "yMaxLabel".
QLineEdit *readOnlyBox(QWidget *parent, const char *name, Qt::Alignment align) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setAlignment(align);
    e->setFixedWidth(150);
    return e;
}

} // namespace

// Advanced runs its modal style dialog through this replaceable function; the default simply calls
// exec().
std::function<int(QDialog *)> CDlgGraph::execHook = [](QDialog *d) { return d->exec(); };

// The window has no parent. buildLayout must run before setModel because it creates control_. The
// 200 ms timer keeps the "All" box in step with the ticks, and Initialise then loads the grid's
// data.
CDlgGraph::CDlgGraph(COutputTable *grid) : QDialog(nullptr), grid_(grid) {
    setObjectName(QStringLiteral("graphDialog"));
    setWindowTitle(QStringLiteral("Graph"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setMinimumSize(850, 300);
    buildLayout();
    control_->setModel(&model_, &options_);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &CDlgGraph::UpdateAllBox);
    Initialise();
}

CDlgGraph::~CDlgGraph() = default;

// Lays out a grid: the chart in column 1, the Y boxes in column 0 and the X boxes in the row
// below, with the side panel spanning both rows in column 2.
void CDlgGraph::buildLayout() {
    auto *layout = new QGridLayout(this);
    control_ = new CGraphControl(this);
    yMax_ = readOnlyBox(this, "yMax", Qt::AlignRight);
    cursorY_ = readOnlyBox(this, "cursorY", Qt::AlignRight);
    yMin_ = readOnlyBox(this, "yMin", Qt::AlignRight);
    xMin_ = readOnlyBox(this, "xMin", Qt::AlignLeft);
    cursorX_ = readOnlyBox(this, "cursorX", Qt::AlignHCenter);
    xMax_ = readOnlyBox(this, "xMax", Qt::AlignRight);
    bottomZero_ = new QCheckBox(QStringLiteral("Bottom=0"), this);
    bottomZero_->setObjectName(QStringLiteral("bottomZero"));

    // Left: Y boxes beside the chart, X boxes below it, each with its label.
    auto labelled = [this](const QString &text, QLineEdit *box) {
        auto *w = new QWidget(this);
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        auto *label = new QLabel(text, w);
        label->setObjectName(box->objectName() + QStringLiteral("Label"));
        label->setBuddy(box);
        l->addWidget(label);
        box->setParent(w);
        l->addWidget(box);
        return w;
    };
    auto *yColumn = new QVBoxLayout;
    yColumn->addWidget(labelled(QStringLiteral("Y max"), yMax_));
    yColumn->addStretch(1);
    yColumn->addWidget(labelled(QStringLiteral("Cursor Y"), cursorY_));
    yColumn->addStretch(1);
    yColumn->addWidget(labelled(QStringLiteral("Y min"), yMin_));
    layout->addLayout(yColumn, 0, 0);
    layout->addWidget(control_, 0, 1);
    auto *xRow = new QHBoxLayout;
    xRow->addWidget(labelled(QStringLiteral("X min"), xMin_));
    xRow->addStretch(1);
    xRow->addWidget(labelled(QStringLiteral("Cursor X"), cursorX_));
    xRow->addStretch(1);
    xRow->addWidget(labelled(QStringLiteral("X max"), xMax_));
    layout->addWidget(bottomZero_, 1, 0);
    layout->addLayout(xRow, 1, 1);

    // Right: fields, X axis, buttons.
    auto *side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Fields/colors:"), this));
    fields_ = new CPropertyGrid(this);
    fields_->setObjectName(QStringLiteral("fields"));
    fields_->tree()->setHeaderHidden(true);
    fields_->setMinimumWidth(300);
    side->addWidget(fields_, 1);
    auto *xLine = new QHBoxLayout;
    xLine->addWidget(new QLabel(QStringLiteral("X-Axis field:"), this));
    xBox_ = new QComboBox(this);
    xBox_->setObjectName(QStringLiteral("xAxis"));
    xLine->addWidget(xBox_, 1);
    auto *all = new AllBox(QStringLiteral("All"), this);
    all->setObjectName(QStringLiteral("all"));
    // A click on "All" goes to ClickAll, which decides the new state itself.
    all->clicked = [this] { ClickAll(); };
    all_ = all;
    xLine->addWidget(all_);
    side->addLayout(xLine);
    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("style"));
    style_->addItems(ChartStyleNames());
    auto *styleLine = new QHBoxLayout;
    styleLine->addWidget(style_, 1);
    auto *adv = new QPushButton(QStringLiteral("Adv..."), this);
    adv->setObjectName(QStringLiteral("advanced"));
    styleLine->addWidget(adv);
    side->addLayout(styleLine);
    auto *widthLine = new QHBoxLayout;
    widthLine->addWidget(new QLabel(QStringLiteral("Line width:"), this));
    lineWidth_ = new QLineEdit(QStringLiteral("0"), this);
    lineWidth_->setObjectName(QStringLiteral("lineWidth"));
    // Only whole widths from 0 to 99 can be typed; Chart reads the text with toInt.
    lineWidth_->setValidator(new QIntValidator(0, 99, lineWidth_));
    lineWidth_->setFixedWidth(50);
    widthLine->addWidget(lineWidth_);
    widthLine->addStretch(1);
    auto *defColours = new QPushButton(QStringLiteral("Def. Colors..."), this);
    defColours->setObjectName(QStringLiteral("defaultColors"));
    widthLine->addWidget(defColours);
    side->addLayout(widthLine);
    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Save As..."), this);
    save->setObjectName(QStringLiteral("saveAs"));
    auto *chart = new QPushButton(QStringLiteral("Chart!"), this);
    chart->setObjectName(QStringLiteral("chartButton"));
    chart->setDefault(true);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(chart);
    buttons->addWidget(close);
    side->addLayout(buttons);
    goneNotice_ = new QLabel(this);
    goneNotice_->setObjectName(QStringLiteral("goneNotice"));
    goneNotice_->setWordWrap(true);
    goneNotice_->hide();
    side->addWidget(goneNotice_);
    layout->addLayout(side, 0, 2, 2, 1);
    // The widgets that DataGone disables once the data is gone.
    dataControls_ = {fields_, xBox_, all_, style_, adv, lineWidth_, defColours, save, chart, bottomZero_};
    // Column 1 and row 0 take the extra space, so the chart grows with the window.
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(0, 1);
    resize(1000, 560);

    connect(chart, &QPushButton::clicked, this, [this] { Chart(); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(save, &QPushButton::clicked, this, &CDlgGraph::SaveAs);
    connect(adv, &QPushButton::clicked, this, &CDlgGraph::Advanced);
    connect(defColours, &QPushButton::clicked, this, &CDlgGraph::DefaultColours);
    connect(xBox_, &QComboBox::currentIndexChanged, this, &CDlgGraph::SelectX);
    connect(style_, &QComboBox::currentIndexChanged, this, [this] { applyStyleChange(); });
    // The Bottom=0 tick is stored as soon as it changes; Initialise reads it back into the box.
    connect(bottomZero_, &QCheckBox::toggled, this,
            [](bool on) { WriteSettingInt(key::ChartY0, on ? 1 : 0); });
    connect(fields_, &CPropertyGrid::checkChanged, this, &CDlgGraph::UpdateAllBox);
    // The control reports redraws, pointer moves and its context actions; each one is handled by
    // the model and this dialog.
    connect(control_, &CGraphControl::redrawNeeded, this, &CDlgGraph::DrawChart);
    connect(control_, &CGraphControl::mouseMoved, this, &CDlgGraph::ShowCursor);
    connect(control_, &CGraphControl::mouseLeft, this, &CDlgGraph::ClearCursor);
    connect(control_, &CGraphControl::zoomRequested, this, [this](QRect r) { ZoomTo(r, true); });
    connect(control_, &CGraphControl::undoZoomRequested, this, &CDlgGraph::UndoZoom);
    connect(control_, &CGraphControl::centerRequested, this, &CDlgGraph::CenterHere);
    connect(control_, &CGraphControl::copyValuesRequested, this, &CDlgGraph::CopyValues);
    connect(control_, &CGraphControl::copyQueryRequested, this, &CDlgGraph::CopyConstrainedQuery);
}

// Hides the window instead of closing it, so its data and state remain for the next showing.
void CDlgGraph::closeEvent(QCloseEvent *event) {
    // The window's own close button hides it like "Close".
    event->ignore();
    hide();
}

// Stops the timer and drops the column vectors and the key table held for the chart. A negative
// xColumn tells the model that no ordering is set.
void CDlgGraph::releaseData() {
    timer_->stop();
    model_.columns.clear();
    model_.xColumn = -1;
    chartedKeyTable_.reset();
}

// The data is released on every call, but the window is retired only once: the gone_ flag makes
// later calls stop after the release. The lambda given to RetireWindow sets the title and notice
// and disables each data control.
void CDlgGraph::DataGone() {
    releaseData();
    markOutOfDate();
    if (gone_) return;
    gone_ = true;
    control_->clearDrawing();
    ClearCursor();
    RetireWindow(this, [this] {
        setWindowTitle(QStringLiteral("Graph - data gone"));
        goneNotice_->setText(
            QStringLiteral("The grid's content changed: the data of this chart is gone. Close the window and "
                           "plot the result again."));
        goneNotice_->show();
        for (QWidget *w : dataControls_) w->setEnabled(false);
    });
}

// Rebuilds the column list and the property grid from the grid's current content; it does nothing
// once the data is gone.
void CDlgGraph::Initialise() {
    if (gone_) return;
    outOfDate_ = false;
    // graph.cfg gives the background and the colours cycled over the
    // numeric columns; a file with no column colours cycles the built-in ones.
    LoadGraphConfig(HomePath(QStringLiteral("graph.cfg")), &options_.background, &defaults_);
    if (defaults_.isEmpty()) defaults_ = BuiltInChartColours();
    configBackground_ = options_.background;
    {
        // Blocked so that setting the box from the settings does not write the same value straight
        // back through toggled.
        const QSignalBlocker block(bottomZero_);
        bottomZero_->setChecked(GetSettingInt(key::ChartY0) != 0);
    }

    // The grid's columns, key columns first, without the index column.
    std::vector<CColChart> columns;
    if (grid_) {
        const CKTableRenderer *r = grid_->renderer();
        query_ = r->info().query;
        model_.rows = r->rows();
        // The index column, when the renderer has one, is column 0 and is skipped.
        for (int c = r->hasIndexColumn() ? 1 : 0; c < r->columnCount(); ++c) {
            CColChart col;
            col.title = r->title(c);
            K v = r->columnVector(c);
            col.vector = KResult::share(v);
            // A column without a vector gets type 0.
            col.type = v ? v->t : 0;
            columns.push_back(std::move(col));
        }
    }
    // Styles chosen with "Adv..." survive a new initialisation.
    for (size_t i = 0; i < columns.size() && i < model_.columns.size(); ++i)
        if (model_.columns[i].title == columns[i].title) columns[i].style = model_.columns[i].style;
    model_.columns = std::move(columns);
    // Resetting previousX_ keeps SelectX from restoring properties of the old grid layout onto the
    // new one.
    model_.xColumn = -1;
    previousX_ = -1;

    // Signals stay blocked while the box is cleared and refilled, so SelectX cannot run before the
    // properties exist; it is called explicitly below.
    const QSignalBlocker blockX(xBox_);
    xBox_->clear();
    fields_->clear();
    // The background is always the first property, with the colour from graph.cfg as its default.
    const int bg = fields_->addProperty(-1, CPropertyGrid::Color, QStringLiteral("Background"),
                                        options_.background, QStringLiteral("Background color"));
    fields_->setDefaultValue(bg, configBackground_);
    int numeric = 0;
    for (size_t i = 0; i < model_.columns.size(); ++i) {
        const CColChart &c = model_.columns[i];
        const QString name = c.title + QStringLiteral(" (") + KTypeName(c.type) + QLatin1Char(')');
        const bool isNumeric = IsNumericChartType(c.type);
        QColor colour = Qt::black;
        QString description;
        // Numeric columns cycle through the defaults: with three colours, the fourth numeric
        // column gets the first colour again. Other columns stay black and disabled.
        if (isNumeric) {
            colour = defaults_[numeric % defaults_.size()];
            ++numeric;
            description = QStringLiteral("Specifies the ") + c.title + QStringLiteral(" color");
        } else {
            description =
                QStringLiteral("Value of type ") + KTypeName(c.type) + QStringLiteral(" can't be charted");
        }
        const int id = fields_->addProperty(-1, CPropertyGrid::Color, name, colour, description);
        fields_->setCheckable(id, true, isNumeric);
        fields_->setPropertyEnabled(id, isNumeric);
        if (isNumeric) fields_->setDefaultValue(id, colour);
        // Each item carries its column index as data, because non-chartable columns are left out
        // and box indexes differ from column indexes.
        if (IsChartableType(c.type)) xBox_->addItem(name, int(i));
    }
    fields_->tree()->resizeColumnToContents(0);
    // SelectX is called by hand because the box's signals are blocked here.
    if (xBox_->count() > 0) {
        xBox_->setCurrentIndex(0);
        SelectX(0);
    }
    UpdateAllBox();
    timer_->start();
}

QString CDlgGraph::xFieldText() const {
    return xBox_->currentText();
}

// Gives back to the previous X column the checked state, enabled state and description remembered
// when it was chosen, then saves those of the new X column and unchecks and disables it. Example:
// series column 2 is ticked; choosing it as X unticks it, and choosing another X ticks it again.
void CDlgGraph::SelectX(int index) {
    if (previousX_ >= 0) {
        const int id = propertyOf(previousX_);
        if (id < fields_->count()) {
            fields_->setPropertyEnabled(id, remembered_.enabled);
            fields_->setChecked(id, remembered_.checked);
            fields_->setDescription(id, remembered_.description);
        }
    }
    previousX_ = -1;
    // An empty box or an index out of range leaves no X column marked.
    if (index < 0 || index >= xBox_->count()) return;
    const int column = xBox_->itemData(index).toInt();
    const int id = propertyOf(column);
    if (id >= fields_->count()) return;
    previousX_ = column;
    remembered_ = {fields_->isChecked(id), fields_->isPropertyEnabled(id), fields_->description(id)};
    fields_->setDescription(id, kXDescription);
    fields_->setChecked(id, false);
    // The X column is no series of its own: "All" leaves it alone.
    fields_->setPropertyEnabled(id, false);
    UpdateAllBox();
}

// Counts the enabled properties and the checked ones among them. Three enabled and three checked
// gives Checked, none checked gives Unchecked, one of three gives PartiallyChecked, and so does a
// grid with no enabled property.
void CDlgGraph::UpdateAllBox() {
    int enabled = 0, checked = 0;
    for (size_t i = 0; i < model_.columns.size(); ++i) {
        const int id = propertyOf(int(i));
        if (id >= fields_->count() || !fields_->isPropertyEnabled(id)) continue;
        ++enabled;
        if (fields_->isChecked(id)) ++checked;
    }
    const Qt::CheckState state = enabled > 0 && checked == enabled ? Qt::Checked
                                 : enabled > 0 && checked == 0     ? Qt::Unchecked
                                                                   : Qt::PartiallyChecked;
    // Set only on a change, which avoids needless state changes every time the timer fires.
    if (all_->checkState() != state) all_->setCheckState(state);
}

// Resyncs first, so the decision rests on the current ticks. An Unchecked box ticks every enabled
// column, while a checked or partial box unticks them all; the X column stays as it is because it
// is disabled.
void CDlgGraph::ClickAll() {
    UpdateAllBox();
    const bool check = all_->checkState() == Qt::Unchecked;
    for (size_t i = 0; i < model_.columns.size(); ++i) {
        const int id = propertyOf(int(i));
        if (id < fields_->count() && fields_->isPropertyEnabled(id)) fields_->setChecked(id, check);
    }
    UpdateAllBox();
}

// Returns true only when the model was set up and a drawing was requested.
bool CDlgGraph::Chart() {
    if (gone_) return false;
    const int style = style_->currentIndex();
    const int lineWidth = lineWidth_->text().toInt();
    const bool bottomZero = bottomZero_->isChecked();
    // Property 0 is the background; an invalid colour falls back to white.
    const QColor bg = fields_->count() > 0 ? fields_->value(0).value<QColor>() : QColor();
    options_.background = bg.isValid() ? bg : QColor(Qt::white);
    options_.floatPrecision = GetSettingInt(key::QFloatPrecision);

    int64_t n = 0;
    for (size_t i = 0; i < model_.columns.size(); ++i) {
        const int id = propertyOf(int(i));
        if (id < fields_->count() && fields_->isChecked(id)) ++n;
    }
    if (n == 0) {
        Prompt::message(QStringLiteral("Select something to Chart first."), kCaption, QMessageBox::Ok,
                        QMessageBox::NoIcon, this);
        return false;
    }
    // The limit setting counts thousands, and 0 turns the check off. Example: a setting of 500
    // gives 500000, so 3 series of 200000 rows (600000 points) need a confirmation.
    const int64_t points = n * model_.rows;
    const int64_t limit = int64_t(GetSettingInt(key::MaxDrawPoints)) * 1000;
    if (limit != 0 && points > limit) {
        const auto b = Prompt::message(
            QStringLiteral(
                "You are about to draw %1 datapoints.\nThis may lock tolvex for some time...\nProceed?")
                .arg(points),
            QStringLiteral("Lots of points"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, this);
        // gone_ is checked again because the data can vanish while the prompt is open.
        if (b != QMessageBox::Yes || gone_) return false;
    }
    const int xIndex = xBox_->currentIndex();
    const int xColumn = xIndex >= 0 ? xBox_->itemData(xIndex).toInt() : -1;
    try {
        // Thrown so that a missing X column reaches the same failure handling as the model's own
        // errors.
        if (xColumn < 0 || xColumn >= int(model_.columns.size())) throw std::runtime_error("no X column");
        // The key table is held while the chart stands; releaseData lets it go.
        if (grid_) chartedKeyTable_ = KResult::share(grid_->keyTable());
        model_.style = style;
        // The rows are ordered by X before the view is reset, since the view and the cursor search
        // rely on that ordering.
        model_.orderBy(xColumn);
        for (size_t i = 0; i < model_.columns.size(); ++i) {
            CColChart &c = model_.columns[i];
            const int id = propertyOf(int(i));
            c.ticked = fields_->isChecked(id);
            const QColor colour = fields_->value(id).value<QColor>();
            c.colour = colour.isValid() ? colour : QColor(Qt::black);
            c.lineWidth = lineWidth;
        }
        model_.resetView(bottomZero);
        DrawChart();
    } catch (const std::exception &) {
        Prompt::message(QStringLiteral("Something went wrong, closing graph dialog, please try again."),
                        kCaption, QMessageBox::Ok, QMessageBox::NoIcon, this);
        if (gone_) return false;
        markOutOfDate();
        hide();
        releaseData();
        return false;
    }
    return true;
}

// Flat views are widened first, so the boxes show the range that is actually drawn. Non-finite Y
// bounds leave the Y boxes empty, and "%.10g" gives, for example, 0.1234567891 for 0.12345678912.
void CDlgGraph::DrawChart() {
    if (gone_) return;
    model_.widenFlatView();
    const CArea &v = model_.view;
    const int xType = model_.xType();
    xMin_->setText(ChartValueText(xType, v.xMin));
    xMax_->setText(ChartValueText(xType, v.xMax));
    yMin_->setText(std::isfinite(v.yMin) ? QString::asprintf("%.10g", v.yMin) : QString());
    yMax_->setText(std::isfinite(v.yMax) ? QString::asprintf("%.10g", v.yMax) : QString());
    ClearCursor();
    control_->draw();
}

// The new style is drawn at once only when a chart is already shown; otherwise it waits for
// "Chart!".
void CDlgGraph::applyStyleChange() {
    model_.style = style_->currentIndex();
    if (control_->drawn()) DrawChart();
}

// The model reports whether the view changed, and only then is the chart redrawn. Zooms from the
// control always push the old view, which is what UndoZoom returns to.
void CDlgGraph::ZoomTo(QRect pixels, bool push) {
    if (gone_) return;
    if (model_.zoomTo(control_->plotRect(), pixels, push)) DrawChart();
}

void CDlgGraph::UndoZoom() {
    if (gone_) return;
    if (model_.undoZoom()) DrawChart();
}

void CDlgGraph::CenterHere(QPoint point) {
    if (gone_) return;
    if (model_.centerHere(control_->plotRect(), point)) DrawChart();
}

// Fills the cursor boxes from the pointer's position. The tooltip appears only over a drawn chart,
// 12 pixels below and to the right of the pointer.
void CDlgGraph::ShowCursor(QPoint point) {
    if (gone_) return;
    if (!model_.view.finite()) return;
    const PlotRect r = control_->plotRect();
    cursorX_->setText(model_.cursorX(r, point.x()));
    cursorY_->setText(model_.cursorY(r, point.y()));
    cursorX_->setVisible(true);
    cursorY_->setVisible(true);
    cursorTip_ = control_->drawn() ? CursorTip(point) : QString();
    if (cursorTip_.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(control_->mapToGlobal(point + QPoint(12, 12)), cursorTip_, control_);
}

// Returns an empty text when no X column is set, the ordered range is empty or the pointer is
// outside the plot.
QString CDlgGraph::CursorTip(QPoint point) const {
    if (model_.xColumn < 0 || model_.xColumn >= int(model_.columns.size()) ||
        model_.firstX() > model_.lastX())
        return QString();
    const PlotRect r = control_->plotRect();
    if (point.x() < r.left || point.x() > r.right || point.y() < r.top || point.y() > r.bottom)
        return QString();
    // The row whose X is nearest the pointer: a binary search in the
    // ordered X column, whatever the number of rows.
    const double x = ChartXAt(model_.view, r, point.x());
    // lowerBound gives the first position whose X is not below x; the position is clamped into
    // range and then moved back when the previous X is strictly nearer. Example: with X values 10
    // and 20 and a pointer at 14, 10 wins because 4 is less than 6. A tie keeps the later one.
    int64_t pos = std::clamp(model_.lowerBound(x), model_.firstX(), model_.lastX());
    if (pos > model_.firstX() &&
        std::abs(model_.xAtPosition(pos - 1) - x) < std::abs(model_.xAtPosition(pos) - x))
        --pos;
    const CColChart &xc = model_.columns[size_t(model_.xColumn)];
    // Positions follow the X order, so they are mapped back to grid rows before the values are
    // read.
    const int64_t row = model_.rowAt(pos);
    QString tip = ChartColumnName(xc.title) + QStringLiteral(": ") +
                  ChartValueText(xc.type, ChartValue(xc.vector.get(), row));
    // At most 12 series are listed; further ones show as a single "...".
    constexpr int MaxSeries = 12;
    int shown = 0;
    for (const CColChart &c : model_.columns) {
        if (!c.ticked || !c.vector) continue;
        if (++shown > MaxSeries) {
            tip += QStringLiteral("\n...");
            break;
        }
        const double y = ChartValue(c.vector.get(), row);
        tip += u'\n' + ChartColumnName(c.title) + QStringLiteral(": ") +
               (std::isnan(y) ? QStringLiteral("(none)") : QString::asprintf("%.10g", y));
    }
    return tip;
}

void CDlgGraph::ClearCursor() {
    cursorX_->clear();
    cursorY_->clear();
    cursorTip_.clear();
    QToolTip::hideText();
}

// Draws once when the window opens, but not if something is already drawn, nothing is ticked or
// the points exceed the limit; the result is that of Chart.
bool CDlgGraph::DrawOnOpen() {
    if (gone_ || control_->drawn()) return false;
    int64_t ticked = 0;
    for (size_t i = 0; i < model_.columns.size(); ++i)
        if (fields_->isChecked(propertyOf(int(i)))) ++ticked;
    // A chart too large to draw without asking waits for "Chart!".
    const int64_t limit = int64_t(GetSettingInt(key::MaxDrawPoints)) * 1000;
    if (ticked == 0 || (limit != 0 && ticked * model_.rows > limit)) return false;
    return Chart();
}

// Updates the cursor boxes first, then copies the X field name with the cursor's X and then Y,
// tab-separated, on lines ending in CRLF.
void CDlgGraph::CopyValues(QPoint point) {
    if (gone_) return;
    ShowCursor(point);
    const PlotRect r = control_->plotRect();
    const QString x = model_.view.finite() ? model_.cursorX(r, point.x()) : QString();
    const QString y = model_.view.finite() ? model_.cursorY(r, point.y()) : QString();
    QApplication::clipboard()->setText(xFieldText() + QStringLiteral(":\t") + x + QStringLiteral("\r\nY:\t") +
                                       y);
}

// Works only while zoomed. The text is built from the grid's query, the X column, the ticked
// series, the current view and withY.
void CDlgGraph::CopyConstrainedQuery(bool withY) {
    if (gone_) return;
    if (model_.xColumn < 0 || !model_.zoomed()) return;
    const CColChart &xc = model_.columns[size_t(model_.xColumn)];
    std::vector<ChartQueryColumn> ys;
    for (const CColChart &c : model_.columns)
        if (c.ticked) ys.push_back({ChartColumnName(c.title), c.type});
    QApplication::clipboard()->setText(
        ChartConstrainedQuery(query_, {ChartColumnName(xc.title), xc.type}, ys, model_.view, withY));
}

// Grabs the whole dialog, boxes and side panel included. A path with no suffix gets ".png", and
// the lower-cased suffix chooses the image format.
void CDlgGraph::SaveAs() {
    if (gone_) return;
    const QImage image = grab().toImage();
    QString path = Prompt::saveFile(
        QStringLiteral("Save As"), HomePath(QStringLiteral("test.png")),
        QStringLiteral(
            "PNG Files (*.png);;JPG Files (*.jpg);;BMP Files (*.bmp);;TIFF Files (*.tif);;All Files (*)"),
        this);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    QImageWriter writer(path, QFileInfo(path).suffix().toLower().toLatin1());
    if (!writer.write(image))
        Prompt::message(QStringLiteral("Save failed."), QString(), QMessageBox::Ok, QMessageBox::Warning,
                        this);
}

// Yes writes every property colour, the background first, to graph.cfg. No deletes the file and
// clears the defaults, so Initialise falls back to the built-in colours when the file is gone; the
// background turns white only if the removal succeeded. Cancel does nothing.
void CDlgGraph::DefaultColours() {
    const auto b = Prompt::message(
        QStringLiteral("Yes - To save colors to graph.cfg and use as cycling default.\n"
                       "No - To restore default colors & delete graph.cfg."),
        QStringLiteral("Default colors"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        QMessageBox::Question, this);
    // Checked after the modal prompt, since the data may be gone by now.
    if (gone_) return;
    const QString path = HomePath(QStringLiteral("graph.cfg"));
    if (b == QMessageBox::Yes) {
        QVector<QColor> colours;
        for (int id = 0; id < fields_->count(); ++id) colours << fields_->value(id).value<QColor>();
        QString error;
        if (!WriteFileReplacing(path, GraphConfigText(colours), &error))
            Prompt::message(QStringLiteral("%1 could not be written.\n%2").arg(path, error),
                            QStringLiteral("Error"), QMessageBox::Ok, QMessageBox::Warning, this);
    } else if (b == QMessageBox::No) {
        if (QFile::remove(path)) options_.background = Qt::white;
        defaults_.clear();
        Initialise();
    }
}

// The scope reports whether the window was retired during the nested loop, and in that case
// nothing is applied. The styles are applied by position, up to the shorter of the two lists.
void CDlgGraph::Advanced() {
    if (gone_) return;
    CDlgChartStyles dlg(model_.columns, this);
    const NestedLoopScope scope(this);
    const int result = execHook(&dlg);
    if (scope.windowRetired() || result != QDialog::Accepted) return;
    const std::vector<int> styles = dlg.chosenStyles();
    for (size_t i = 0; i < styles.size() && i < model_.columns.size(); ++i)
        model_.columns[i].style = styles[i];
    if (control_->drawn()) DrawChart();
}

// Read-only accessors for the text that DrawChart and ShowCursor last put in the range and cursor
// boxes.
QString CDlgGraph::yMaxText() const {
    return yMax_->text();
}
QString CDlgGraph::yMinText() const {
    return yMin_->text();
}
QString CDlgGraph::xMinText() const {
    return xMin_->text();
}
QString CDlgGraph::xMaxText() const {
    return xMax_->text();
}
QString CDlgGraph::cursorXText() const {
    return cursorX_->text();
}
QString CDlgGraph::cursorYText() const {
    return cursorY_->text();
}

// A tab-separated snapshot of the dialog's state. Each ticked series gets one line with the number
// of rows where both its value and X are not NaN.
QString CDlgGraph::Dump() const {
    QString out;
    if (gone_) return QStringLiteral("data gone\n");
    const CArea &v = model_.view;
    out += QStringLiteral("x\t%1\n").arg(xFieldText());
    out += QStringLiteral("drawn\t%1\n").arg(control_->drawn() ? 1 : 0);
    out +=
        QStringLiteral("view\t%1\t%2\t%3\t%4\n")
            .arg(RoundTripText(v.xMin), RoundTripText(v.xMax), RoundTripText(v.yMin), RoundTripText(v.yMax));
    out += QStringLiteral("boxes\t%1\t%2\t%3\t%4\n")
               .arg(xMin_->text(), xMax_->text(), yMin_->text(), yMax_->text());
    out += QStringLiteral("zoom\t%1\n").arg(model_.zoomStack.size());
    if (!cursorTip_.isEmpty())
        out += QStringLiteral("tip\t%1\n").arg(QString(cursorTip_).replace(u'\n', u'\t'));
    // The X column of the box and the columns ticked there now.
    const int xIndex = xBox_->currentIndex();
    const int xColumn = xIndex >= 0 ? xBox_->itemData(xIndex).toInt() : -1;
    if (xColumn < 0 || xColumn >= int(model_.columns.size())) return out;
    K xv = model_.columns[size_t(xColumn)].vector.get();
    for (size_t i = 0; i < model_.columns.size(); ++i) {
        const CColChart &c = model_.columns[i];
        if (!fields_->isChecked(propertyOf(int(i)))) continue;
        int64_t points = 0;
        for (int64_t row = 0; row < model_.rows; ++row)
            if (!std::isnan(ChartValue(xv, row)) && !std::isnan(ChartValue(c.vector.get(), row))) ++points;
        out += QStringLiteral("series\t%1\t%2\n").arg(c.title).arg(points);
    }
    return out;
}

// One list property per column, in column order. A style outside the names' range shows as
// "Default".
CDlgChartStyles::CDlgChartStyles(const std::vector<CColChart> &columns, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("chartStylesDialog"));
    setWindowTitle(QStringLiteral("Charting Styles"));
    auto *layout = new QVBoxLayout(this);
    grid_ = new CPropertyGrid(this);
    grid_->tree()->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    layout->addWidget(grid_);
    const QStringList names = StyleNames();
    for (const CColChart &c : columns) {
        const int style = c.style >= 0 && c.style < names.size() ? c.style : 0;
        const int id = grid_->addProperty(-1, CPropertyGrid::List, c.title, names[style],
                                          QStringLiteral("Pick charting style for the \"") + c.title +
                                              QStringLiteral("\" column"));
        grid_->setOptions(id, names);
    }
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    resize(420, 360);
}

// A style's index in this list is the number stored in a column's style.
QStringList CDlgChartStyles::StyleNames() {
    return {QStringLiteral("Default"),
            QStringLiteral("Line(Connected)"),
            QStringLiteral("Line with Circled points(Connected)"),
            QStringLiteral("Circles(Scatter plot)"),
            QStringLiteral("Bars(from bottom)"),
            QStringLiteral("Hanging bars(from top)")};
}

// Maps each property's text back to its index; text not in the list gives -1 from indexOf, which
// is raised to 0.
std::vector<int> CDlgChartStyles::chosenStyles() const {
    const QStringList names = StyleNames();
    std::vector<int> out;
    for (int id = 0; id < grid_->count(); ++id)
        out.push_back(std::max<int>(0, int(names.indexOf(grid_->value(id).toString()))));
    return out;
}

} // namespace tolvex
