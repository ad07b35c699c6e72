/*
 * A settings page that puts a property grid, a bold check box and three schema buttons over a
 * CFontsColors model. rebuild fills the grid from the model and sets each colour's default to the
 * value from CFontsColors::factoryColor. apply writes the grid's modified rows back by matching
 * row names against the font table and the colour element names, so a row's name is its only link
 * to a model slot. loadedBold_ holds the bold state as of the last load, apply or cancel, which
 * lets apply tell whether that flag changed. Reset and import change the model at once and emit
 * schemaChanged; export only reads it.
 */
#include "ui/dialog_fonts_colors.h"

#include "ui/fonts_colors.h"
#include "ui/prompt.h"
#include "ui/property_grid.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {
namespace {

// A font row's grid name and its description; the entry's index in kFonts is the font index given
// to the model.
struct FontProp {
    const char *name;
    const char *description;
};
// Sized by FontCount, so it needs exactly one entry per font, in font-index order.
const FontProp kFonts[FontCount] = {
    {"Source Font", "Specifies the default font for the source windows"},
    {"Result Font", "Specifies the default font for the result window"},
    {"Console Font", "Specifies the default font for the console window"},
    {"Grid Font", "Specifies the default font for the grid window"},
};

struct ColorGroup {
    const char *name;
    int first, last;
};
// Each group covers the colour elements first through last inclusive, by element number. Groups
// appear in the grid in this order, which is not the element order.
const ColorGroup kGroups[] = {
    {"Colors - Table", ceOddRowsBackground, ceKeyEvenRowsBackground},
    {"Colors - Watch", ceChangedValue, ceUndefinedErrorWatch},
    {"Colors - Debugger", ceBreakpointBackground, ceCurrentLineBackground},
    {"Colors - Syntax", ceBackground, ceParseError},
};

} // namespace

CDialogFontsColors::CDialogFontsColors(CFontsColors *model, QWidget *parent)
    : QWidget(parent), model_(model ? model : &FontsColors()) {
    setObjectName("CDialogFontsColors");
    setWindowTitle(QStringLiteral("Fonts & Colors"));
    auto *layout = new QVBoxLayout(this);
    grid_ = new CPropertyGrid(this);
    grid_->setObjectName("fontsColorsGrid");
    layout->addWidget(grid_, 1);
    bold_ = new QCheckBox(QStringLiteral("Keywords are bold"), this);
    bold_->setObjectName("keywordsAreBold");
    layout->addWidget(bold_);
    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(QStringLiteral("Reset to Default"), this);
    reset->setObjectName("resetToDefault");
    auto *exp = new QPushButton(QStringLiteral("Export..."), this);
    exp->setObjectName("exportSchema");
    auto *imp = new QPushButton(QStringLiteral("Import..."), this);
    imp->setObjectName("importSchema");
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(exp);
    buttons->addWidget(imp);
    layout->addLayout(buttons);
    connect(reset, &QPushButton::clicked, this, &CDialogFontsColors::resetToDefault);
    connect(exp, &QPushButton::clicked, this, &CDialogFontsColors::exportSchema);
    connect(imp, &QPushButton::clicked, this, &CDialogFontsColors::importSchema);
    // Set before rebuild so that a later apply compares the check box against the state the model
    // held when the page was built.
    loadedBold_ = model_->keywordsAreBold();
    rebuild();
}

void CDialogFontsColors::rebuild() {
    // Clearing discards every unapplied grid edit, which is how cancel and apply reset the grid's
    // modified marks.
    grid_->clear();
    const int fonts = grid_->addGroup(QStringLiteral("Fonts"));
    for (int i = 0; i < FontCount; ++i)
        grid_->addProperty(fonts, CPropertyGrid::Font, QString::fromLatin1(kFonts[i].name),
                           QVariant::fromValue(model_->font(i)), QString::fromLatin1(kFonts[i].description));
    for (const ColorGroup &g : kGroups) {
        const int group = grid_->addGroup(QString::fromLatin1(g.name));
        for (int e = g.first; e <= g.last; ++e) {
            const QString name = QString::fromLatin1(ColorElementName(e));
            const int id =
                grid_->addProperty(group, CPropertyGrid::Color, name, model_->qcolor(e),
                                   QStringLiteral("Specifies the ") + name + QStringLiteral(" color"));
            grid_->setDefaultValue(id, CFontsColors::ToQColor(CFontsColors::factoryColor(e)));
        }
    }
    bold_->setChecked(model_->keywordsAreBold());
}

void CDialogFontsColors::LoadFromSettings() {
    model_->Load();
    loadedBold_ = model_->keywordsAreBold();
    rebuild();
}

void CDialogFontsColors::apply() {
    // Walks ids 0 to count()-1 and checks each id's kind, so group rows and untouched rows change
    // nothing.
    for (int id = 0; id < grid_->count(); ++id) {
        if (!grid_->isModified(id)) continue;
        const QString name = grid_->name(id);
        if (grid_->kind(id) == CPropertyGrid::Font) {
            // A font row whose name matches no kFonts entry is skipped.
            for (int i = 0; i < FontCount; ++i)
                if (name == QLatin1String(kFonts[i].name))
                    model_->setFont(i, grid_->value(id).value<QFont>());
        } else if (grid_->kind(id) == CPropertyGrid::Color) {
            for (int e = 0; e < ColorElementCount; ++e)
                if (name == QLatin1String(ColorElementName(e))) {
                    model_->setColor(e, CFontsColors::FromQColor(grid_->value(id).value<QColor>()));
                    // Only colour rows set the change flag here; the bold flag is handled after
                    // the loop.
                    model_->setChanged(true);
                }
        }
    }
    model_->setKeywordsAreBold(bold_->isChecked());
    // The change is judged against loadedBold_ rather than the model, because setKeywordsAreBold
    // has already overwritten the model's value.
    if (bold_->isChecked() != loadedBold_) model_->setChanged(true);
    loadedBold_ = bold_->isChecked();
    rebuild();
    // The signal follows the model's flag, so a reset or import made earlier on the page also
    // causes it.
    if (model_->changed()) emit schemaChanged();
}

void CDialogFontsColors::StoreToSettings() {
    model_->Store();
}

// Cancel drops the grid's unapplied edits; the current values (including an
// import or a reset made on the page) stay in use until the next load.
void CDialogFontsColors::cancel() {
    loadedBold_ = model_->keywordsAreBold();
    rebuild();
}

bool CDialogFontsColors::changed() const {
    return model_->changed();
}

void CDialogFontsColors::resetToDefault() {
    // Answering no leaves the model and the grid untouched.
    if (!Prompt::askYesNo(
            QStringLiteral("You are about to Reset your current color schema to default.\n Are you sure?"),
            QStringLiteral("Confirmation"), this))
        return;
    model_->ResetToDefault();
    rebuild();
    emit schemaChanged();
}

void CDialogFontsColors::exportSchema() {
    const QString path = Prompt::saveFile(QStringLiteral("Save As"), QString(), QString(), this, true);
    // An empty path means the file prompt was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!model_->ExportFile(path, &error)) Prompt::error(error, QStringLiteral("Error"), this);
}

void CDialogFontsColors::importSchema() {
    const QString path = Prompt::openFile(QStringLiteral("Open"), QString(), QString(), this);
    if (path.isEmpty()) return;
    QString error;
    // On a failed import the grid is not rebuilt and no signal is sent.
    if (!model_->ImportFile(path, &error)) {
        Prompt::error(error, QStringLiteral("Error"), this);
        return;
    }
    rebuild();
    emit schemaChanged();
}

bool CDialogFontsColors::ShowStandalone(QWidget *parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("Fonts & Colors"));
    auto *layout = new QVBoxLayout(&dlg);
    // With a null model the page edits the shared instance, so OK changes the live schema, and
    // Cancel still keeps any reset or import already made.
    auto *page = new CDialogFontsColors(nullptr, &dlg);
    page->LoadFromSettings();
    layout->addWidget(page);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    dlg.resize(520, 560);
    if (dlg.exec() == QDialog::Accepted) {
        page->apply();
        page->StoreToSettings();
        return true;
    }
    page->cancel();
    return false;
}

} // namespace tolvex
