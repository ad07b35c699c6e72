/*
 * Builds the settings dialog: two tabbed pages whose widgets are each bound to a setting key, plus
 * a search box above the tabs. CSettingsFieldsPage records each field with its key in creation
 * order. Its load fills each widget from the settings according to the widget's kind, and its
 * store writes them back and notes whether a value that needs a redraw changed. The dialog keeps a
 * hook set per page in tab order. exec reloads every page; OK and Apply store every page inside
 * one BatchWrite and then emit signals; Cancel reloads the pages. Typing in the search box hides
 * the rows, groups and tabs whose texts do not match.
 */
#include "app/dlg_settings.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace tolvex {
namespace {

// A dynamic property on colour buttons that holds the stored integer; store() and the colour
// picker read it back.
const char *const ColourProperty = "tolvexColour";
// The first entry of the authentication combo. load() falls back to it when the stored method is
// not in the list.
const QString ClearText = QStringLiteral("clear text");

// Colours are stored as 0x00BBGGRR.
QColor fromStored(int v) {
    // Example: v = 0x00102030 gives red 0x30, green 0x20 and blue 0x10; the top byte is ignored.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}
int toStored(const QColor &c) {
    // The inverse of fromStored. Alpha is dropped, so the top byte is always 0.
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

void showColour(QPushButton *b, int v) {
    // The property is set before painting, so the picker and store() see the value the button
    // shows.
    b->setProperty(ColourProperty, v);
    const QColor c = fromStored(v);
    b->setText(c.name());
    // The text colour follows the background's lightness, so the hex name stays readable:
    // lightness below 128 gets white text, anything else black.
    b->setStyleSheet(
        QStringLiteral("background-color: %1; color: %2")
            .arg(c.name(), c.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black")));
}

// A row: optional text before the field, the field, optional text after.
QWidget *row(QWidget *field, const QString &before, const QString &after = QString()) {
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    if (!before.isEmpty()) h->addWidget(new QLabel(before));
    h->addWidget(field);
    if (!after.isEmpty()) h->addWidget(new QLabel(after));
    // The trailing stretch keeps the label, the field and the label after it packed to the left.
    h->addStretch(1);
    return w;
}

// The texts a user reads on a widget and the widgets inside it.
QString textsOf(QWidget *w) {
    // A layout item without a widget (a spacer or a nested layout) passes null here and
    // contributes no text.
    if (!w) return QString();
    QString out;
    // Only labels, buttons (check boxes included, as QAbstractButton) and group box titles add
    // text. Line edits and spin boxes add nothing, so a search matches captions, never current
    // values.
    auto add = [&out](QWidget *x) {
        if (auto *l = qobject_cast<QLabel *>(x))
            out += l->text() + QLatin1Char('\n');
        else if (auto *b = qobject_cast<QAbstractButton *>(x))
            out += b->text() + QLatin1Char('\n');
        else if (auto *g = qobject_cast<QGroupBox *>(x))
            out += g->title() + QLatin1Char('\n');
    };
    add(w);
    // findChildren is recursive, so the labels inside the composite widgets built by row() are
    // searched too.
    for (QWidget *child : w->findChildren<QWidget *>()) add(child);
    return out;
}

bool matches(const QString &texts, const QString &search) {
    // An empty search matches everything, so clearing the box shows every row again.
    return search.isEmpty() || texts.contains(search, Qt::CaseInsensitive);
}

bool isRedrawKey(settings::KeyIndex index) {
    // Storing a changed value for one of these three keys makes the dialog emit redrawRequested.
    return index == key::QFloatPrecision.index || index == key::NumberLocaleFormat.index ||
           index == key::TypingDelayMS.index;
}

} // namespace

// ---------------------------------------------------------------------------
// Fields page
// ---------------------------------------------------------------------------
CSettingsFieldsPage::CSettingsFieldsPage(QWidget *parent) : QWidget(parent) {}

QWidget *CSettingsFieldsPage::add(settings::KeyIndex index, const char *name, QWidget *w) {
    // The object name and the fields_ key are both the setting name, so a field can be looked up
    // by name. A second field with the same name replaces the first in fields_, but both stay in
    // order_.
    const QString key = QString::fromLatin1(name);
    w->setObjectName(key);
    fields_.insert(key, w);
    // order_ keeps creation order; load() and store() walk it.
    order_.push_back({index, name, w});
    return w;
}

QWidget *CSettingsFieldsPage::addCheck(settings::IntKey key, const QString &text) {
    return add(key.index, key.name, new QCheckBox(text));
}

QWidget *CSettingsFieldsPage::addNumber(settings::IntKey key, int min, int max) {
    auto *s = new QSpinBox;
    s->setRange(min, max);
    s->setMinimumWidth(70);
    return add(key.index, key.name, s);
}

QWidget *CSettingsFieldsPage::addChoice(settings::IntKey key, const QStringList &items) {
    auto *c = new QComboBox;
    c->addItems(items);
    return add(key.index, key.name, c);
}

QLineEdit *CSettingsFieldsPage::addText(settings::TextKey key, int maxLength) {
    auto *e = new QLineEdit;
    // A maxLength of 0 or less leaves QLineEdit's default limit in place.
    if (maxLength > 0) e->setMaxLength(maxLength);
    add(key.index, key.name, e);
    return e;
}

QWidget *CSettingsFieldsPage::addColour(settings::IntKey key) {
    auto *b = new QPushButton;
    // If the picker is cancelled, the returned colour is invalid and the button keeps its old
    // value.
    connect(b, &QPushButton::clicked, this, [this, b] {
        const QColor c = QColorDialog::getColor(fromStored(b->property(ColourProperty).toInt()), this);
        if (c.isValid()) showColour(b, toStored(c));
    });
    return add(key.index, key.name, b);
}

// Fields hold the typed key they were made from; a line edit holds a text key.
void CSettingsFieldsPage::load() {
    // Dispatch is by widget class. The QCheckBox test comes before QPushButton, and the two
    // classes are distinct, so each field matches only one branch.
    for (const Field &f : order_) {
        QWidget *w = f.widget;
        const settings::IntKey key{f.index, f.name};
        if (auto *c = qobject_cast<QCheckBox *>(w))
            c->setChecked(GetSettingInt(key) != 0);
        else if (auto *s = qobject_cast<QSpinBox *>(w))
            s->setValue(GetSettingInt(key));
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            cb->setCurrentIndex(qBound(0, GetSettingInt(key), cb->count() - 1));
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setText(GetSettingString(settings::TextKey{f.index, f.name}));
        else if (auto *b = qobject_cast<QPushButton *>(w))
            showColour(b, GetSettingInt(key));
    }
}

void CSettingsFieldsPage::store() {
    // Reset on each call, so the flag describes only this store.
    redrawKeysChanged_ = false;
    // Groups this page's writes into one rewrite of the backing file.
    settings::BatchWrite batch;
    for (const Field &f : order_) {
        QWidget *w = f.widget;
        // Text fields are written without change tracking, because none of the redraw keys is a
        // text key.
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            WriteSettingString(settings::TextKey{f.index, f.name}, e->text());
            continue;
        }
        const settings::IntKey key{f.index, f.name};
        // The old value is read before writing. The compare below rereads the value after the
        // write, so a value the store clamps back to the old number does not count as a change.
        // Example: QFloatPrecision goes from 7 to a spin value of 10, so before is 7, the reread
        // gives 10, and the flag is set.
        const int before = GetSettingInt(key);
        int value = 0;
        if (auto *c = qobject_cast<QCheckBox *>(w))
            value = c->isChecked() ? 1 : 0;
        else if (auto *s = qobject_cast<QSpinBox *>(w))
            value = s->value();
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            value = cb->currentIndex();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            value = b->property(ColourProperty).toInt();
        WriteSettingInt(key, value);
        if (isRedrawKey(f.index) && GetSettingInt(key) != before) redrawKeysChanged_ = true;
    }
}

int CSettingsFieldsPage::filter(const QString &text) {
    // Surrounding spaces are ignored, so a query of only spaces counts as empty and shows
    // everything.
    const QString search = text.trimmed();
    int shown = 0;
    for (QGroupBox *g : findChildren<QGroupBox *>()) {
        // A match on the group title shows every row in that group.
        const bool groupMatch = !search.isEmpty() && g->title().contains(search, Qt::CaseInsensitive);
        int inGroup = 0;
        // Form layouts are filtered row by row; setRowVisible hides a row's label and field
        // together. Other layouts are filtered one widget at a time.
        if (auto *form = qobject_cast<QFormLayout *>(g->layout())) {
            for (int r = 0; r < form->rowCount(); ++r) {
                QLayoutItem *label = form->itemAt(r, QFormLayout::LabelRole);
                QLayoutItem *fieldItem = form->itemAt(r, QFormLayout::FieldRole);
                QLayoutItem *spanning = form->itemAt(r, QFormLayout::SpanningRole);
                QString texts;
                // Checks a form row's label, field and spanning items; the roles that are empty
                // come back null and are skipped.
                for (QLayoutItem *item : {label, fieldItem, spanning})
                    if (item) texts += textsOf(item->widget());
                const bool visible = groupMatch || matches(texts, search);
                form->setRowVisible(r, visible);
                // The bool adds as 0 or 1, so inGroup counts the visible rows.
                inGroup += visible;
            }
        } else if (QLayout *layout = g->layout()) {
            for (int i = 0; i < layout->count(); ++i) {
                QWidget *w = layout->itemAt(i)->widget();
                // Items with no widget (stretches, nested layouts) are skipped and their
                // visibility is left alone.
                if (!w) continue;
                const bool visible = groupMatch || matches(textsOf(w), search);
                w->setVisible(visible);
                inGroup += visible;
            }
        }
        // A group with no visible rows is hidden. The returned total counts the visible rows
        // across all groups; the dialog uses it to decide whether to show the tab.
        g->setVisible(inGroup > 0);
        shown += inGroup;
    }
    return shown;
}

QVBoxLayout *CSettingsFieldsPage::scrolledContent() {
    // The page's own layout holds a frameless scroll area. Callers add their groups to the
    // returned inner layout.
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    // With a resizable widget, the content follows the scroll area's width and scrolls only
    // vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *v = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return v;
}

// ---------------------------------------------------------------------------
// "Q Settings"
// ---------------------------------------------------------------------------
CQSettingsPage::CQSettingsPage(QWidget *parent) : CSettingsFieldsPage(parent) {
    setObjectName(QStringLiteral("QSettingsPage"));
    QVBoxLayout *v = scrolledContent();

    auto *conn = new QGroupBox(QStringLiteral("Connections"));
    auto *cf = new QFormLayout(conn);
    cf->addRow(QStringLiteral("Default user:"), addText(key::DefUser, 64));
    QLineEdit *pass = addText(key::DefPass, 64);
    pass->setEchoMode(QLineEdit::Password);
    cf->addRow(QStringLiteral("Default password:"), pass);
    // The authentication combo is not registered through add(), so the base class's load() and
    // store() skip it; this class's load() and store() handle it. It still gets the key name as
    // its object name.
    auth_ = new QComboBox;
    auth_->setObjectName(QString::fromLatin1(key::AuthMethod.name));
    cf->addRow(QStringLiteral("Authentication:"), auth_);
    cf->addRow(addCheck(key::UseCapability, QStringLiteral("use 1TB IPC capability (!! only for q 3.5+)")));
    cf->addRow(addCheck(key::EnableTLS, QStringLiteral("Use TLS connections")));
    QWidget *async = addCheck(key::AsyncQuerying, QStringLiteral("Asynchronous queries"));
    // Enabled only when "--async" was given; load() applies this again each time.
    async->setEnabled(settings::asyncAllowed());
    cf->addRow(async);
    auto *clear = new QPushButton(QStringLiteral("Clear connect history"));
    clear->setObjectName(QStringLiteral("ClearConnectHistory"));
    // The click is passed on as a signal; the page itself does not clear any history.
    connect(clear, &QPushButton::clicked, this, &CQSettingsPage::clearConnectHistoryRequested);
    cf->addRow(row(clear, QString()));
    v->addWidget(conn);

    auto *text = new QGroupBox(QStringLiteral("Results as text"));
    auto *tf = new QVBoxLayout(text);
    // The ranges passed to addNumber bound what the spin box accepts, e.g. float precision 1 to
    // 32.
    tf->addWidget(row(addNumber(key::QFloatPrecision, 1, 32), QStringLiteral("Float precision:"),
                      QStringLiteral("significant digits")));
    tf->addWidget(row(addNumber(key::QMaxTableRowsAsText, 1, 1000),
                      QStringLiteral("Skip tables with more than"),
                      QStringLiteral("rows from text results.")));
    tf->addWidget(addCheck(key::PostfixInts, QStringLiteral("use kdb+ 3.0 postfix style")));
    tf->addWidget(addCheck(key::EscapeSlash, QStringLiteral("Double \"\\\" in strings (console-style)")));
    tf->addWidget(
        addCheck(key::NumberLocaleFormat, QStringLiteral("Display numbers in locale-spec. format")));
    v->addWidget(text);

    auto *console = new QGroupBox(QStringLiteral("Console"));
    auto *of = new QVBoxLayout(console);
    of->addWidget(addCheck(key::QIncludeRoundtrip, QStringLiteral("Include query roundtrip timing")));
    of->addWidget(addCheck(key::QConsoleAsQ, QStringLiteral("Console shows values as q does")));
    of->addWidget(row(addNumber(key::QMaxConsoleQueries, 0, INT_MAX), QStringLiteral("Keep the last"),
                      QStringLiteral("queries in the console (0 - all)")));
    of->addWidget(row(addNumber(key::QMaxConsoleResultLength, 0, INT_MAX),
                      QStringLiteral("Cut console results after"),
                      QStringLiteral("thousand characters (0 - never)")));
    of->addWidget(row(addNumber(key::QMaxHighlightResultKChars, 0, INT_MAX),
                      QStringLiteral("Highlight results up to"),
                      QStringLiteral("thousand characters (0 - all)")));
    v->addWidget(console);

    auto *grid = new QGroupBox(QStringLiteral("Grid and history"));
    auto *gf = new QVBoxLayout(grid);
    gf->addWidget(addCheck(key::QGridShowDicts, QStringLiteral("Show dictionaries in the grid")));
    gf->addWidget(addCheck(key::QGridShowLists, QStringLiteral("Show lists in the grid")));
    // A single row that holds both the check box and its column-name choice, so the two show or
    // hide together when filtering.
    auto *idx = new QWidget;
    auto *ih = new QHBoxLayout(idx);
    ih->setContentsMargins(0, 0, 0, 0);
    ih->addWidget(addCheck(key::AddHashColumn, QStringLiteral("Add row number column")));
    ih->addWidget(addChoice(key::QColNI, {QStringLiteral("# col"), QStringLiteral("i col")}));
    ih->addStretch(1);
    gf->addWidget(idx);
    gf->addWidget(addCheck(key::NullsAreEmpty, QStringLiteral("Nulls are empty cells")));
    gf->addWidget(row(addNumber(key::QCellCharsLimit, 0, INT_MAX),
                      QStringLiteral("Stop cell rendering after"), QStringLiteral("chars")));
    gf->addWidget(row(addNumber(key::QMaxHistoryResults, 1, 100), QStringLiteral("Keep"),
                      QStringLiteral("grid results in history")));
    v->addWidget(grid);

    auto *copy = new QGroupBox(QStringLiteral("Copying and charts"));
    auto *pf = new QVBoxLayout(copy);
    pf->addWidget(addCheck(key::QCopyHeaders, QStringLiteral("Copy table headers by default")));
    pf->addWidget(addCheck(key::CopyInHTML, QStringLiteral("Copy to Clipboard in HTML format")));
    // The CSV separator is limited to one character.
    QLineEdit *sep = addText(key::CSVSeparator, 1);
    sep->setMaximumWidth(40);
    pf->addWidget(row(sep, QStringLiteral("CSV separator:")));
    pf->addWidget(row(addNumber(key::MaxDrawPoints, 0, INT_MAX),
                      QStringLiteral("Warn before charting more than"),
                      QStringLiteral("thousand points (0 - never)")));
    v->addWidget(copy);

    auto *ns = new QGroupBox(QStringLiteral("Watches and namespace"));
    auto *nf = new QVBoxLayout(ns);
    nf->addWidget(addCheck(key::QRefreshWatches, QStringLiteral("Refresh watches after each query")));
    nf->addWidget(addCheck(key::RefreshWatchOnNewOne, QStringLiteral("Refresh a watch when it is added")));
    nf->addWidget(addCheck(key::QUncheckWatches, QStringLiteral("Uncheck watches on server change")));
    nf->addWidget(addCheck(key::QToggleWatches, QStringLiteral("Toggle (if adding existing - remove)")));
    nf->addWidget(addCheck(key::QRefreshNamespace, QStringLiteral("Refresh Namespace after each query")));
    nf->addWidget(addCheck(key::QLoadNSOnConnect, QStringLiteral("Refresh on server change")));
    nf->addWidget(addCheck(key::QNSHideReserved, QStringLiteral("Hide reserved namespaces")));
    nf->addWidget(addCheck(key::QNSFlattenNested, QStringLiteral("Flatten nested hierarchy")));
    nf->addWidget(addCheck(key::HidePureIndirects, QStringLiteral("Hide references not found in the body")));
    nf->addWidget(row(addNumber(key::NamespaceSQTimeout, 0, 600), QStringLiteral("Namespace query time-out:"),
                      QStringLiteral("seconds (0 - none)")));
    v->addWidget(ns);
    // The stretch keeps the groups at the top when the page is taller than its content.
    v->addStretch(1);
}

void CQSettingsPage::load() {
    CSettingsFieldsPage::load();
    // field() looks the widget up in fields_ by its key name.
    field(QString::fromLatin1(key::AsyncQuerying.name))->setEnabled(settings::asyncAllowed());
    auth_->clear();
    // The list is rebuilt on every load. reloadPages() loads the authentication plugins before
    // calling the load hooks, so the plugin names are current.
    auth_->addItem(ClearText);
    auth_->addItems(CQHelper::AuthMethodNames());
    const int at = auth_->findText(GetSettingString(key::AuthMethod));
    // A stored name not found in the list selects index 0, the clear-text entry.
    auth_->setCurrentIndex(at < 0 ? 0 : at);
}

void CQSettingsPage::store() {
    // Puts the authentication method in the same batch as the other fields.
    settings::BatchWrite batch;
    CSettingsFieldsPage::store();
    // Saves the combo's visible text, so choosing the first entry stores ClearText itself.
    WriteSettingString(key::AuthMethod, auth_->currentText());
}

// ---------------------------------------------------------------------------
// "Editor"
// ---------------------------------------------------------------------------
CEditorSettingsPage::CEditorSettingsPage(QWidget *parent) : CSettingsFieldsPage(parent) {
    setObjectName(QStringLiteral("EditorPage"));
    QVBoxLayout *v = scrolledContent();

    auto *ed = new QGroupBox(QStringLiteral("Editor"));
    auto *ef = new QVBoxLayout(ed);
    ef->addWidget(addCheck(key::SyntaxHighlightingDef, QStringLiteral("Syntax highlighting in new editors")));
    ef->addWidget(addCheck(key::LineWrappingDef, QStringLiteral("Line wrapping in new editors")));
    ef->addWidget(
        row(addNumber(key::SpacesInTab, 0, 64), QStringLiteral("Tab is"), QStringLiteral("spaces")));
    ef->addWidget(addCheck(key::CompleteOnDots, QStringLiteral("Auto-complete on \".\"")));
    ef->addWidget(addCheck(key::WordHighlight, QStringLiteral("Highlight the word under the cursor")));
    ef->addWidget(row(addNumber(key::TypingDelayMS, 0, INT_MAX), QStringLiteral("Typing delay is"),
                      QStringLiteral("ms (0 - no delay)")));
    // The stored value is the index: 0 for CR/LF, 1 for LF, 2 for CR.
    ef->addWidget(row(addChoice(key::LineFormat, {QStringLiteral("CR/LF (Windows)"),
                                                  QStringLiteral("LF (Unix)"), QStringLiteral("CR (Mac)")}),
                      QStringLiteral("Line breaks on save:")));
    ef->addWidget(addCheck(key::CheckFS, QStringLiteral("Check open files for changes on disk")));
    v->addWidget(ed);

    auto *q = new QGroupBox(QStringLiteral("Queries"));
    auto *qf = new QFormLayout(q);
    qf->addRow(addCheck(key::LogQueries, QStringLiteral("Log queries")));
    qf->addRow(addCheck(key::ExecuteAll, QStringLiteral("Execute runs all if nothing is selected")));
    qf->addRow(addCheck(key::SwitchConnections, QStringLiteral("Switch connections on pane activation")));
    qf->addRow(addCheck(key::WrapSyncQueries, QStringLiteral("Use Lambda on query string:")));
    // The lambda text sits on its own full-width row under the check box that enables it.
    qf->addRow(addText(key::SyncLambda));
    qf->addRow(QStringLiteral("Async send-back lambda:"), addText(key::AsyncSendbackLambda));
    qf->addRow(QStringLiteral("Critical instances (\";\"-separated):"), addText(key::CriticalMasks, 255));
    qf->addRow(QStringLiteral("Critical instance background:"), addColour(key::CriticalBackground));
    v->addWidget(q);

    auto *help = new QGroupBox(QStringLiteral("Help"));
    auto *hf = new QFormLayout(help);
    hf->addRow(QStringLiteral("Keyword help URL:"), addText(key::HelpURL, 2048));
    hf->addRow(QStringLiteral("Other help URL:"), addText(key::AltHelpURL, 2048));
    v->addWidget(help);
    v->addStretch(1);
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------
CDlgSettings::CDlgSettings(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings"));
    auto *v = new QVBoxLayout(this);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("settingsSearch"));
    search_->setPlaceholderText(QStringLiteral("Search settings"));
    search_->setClearButtonEnabled(true);
    // The filter runs again on every change to the search text, including when the box is cleared.
    connect(search_, &QLineEdit::textChanged, this, &CDlgSettings::applyFilter);
    v->addWidget(search_);
    tabs_ = new QTabWidget;
    v->addWidget(tabs_);
    qPage_ = new CQSettingsPage;
    editorPage_ = new CEditorSettingsPage;
    // The hooks are in the order load, store, needsRedraw, cancel, filter. Neither page has a
    // cancel hook, so reject() reloads the page instead.
    addPage(qPage_, QStringLiteral("Q Settings"),
            {[this] { qPage_->load(); },
             [this] { qPage_->store(); },
             [this] { return qPage_->redrawKeysChanged(); },
             {},
             [this](const QString &text) { return qPage_->filter(text); }});
    addPage(editorPage_, QStringLiteral("Editor"),
            {[this] { editorPage_->load(); },
             [this] { editorPage_->store(); },
             [this] { return editorPage_->redrawKeysChanged(); },
             {},
             [this](const QString &text) { return editorPage_->filter(text); }});
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    // Named so the button can be found by its object name.
    apply_ = buttons->button(QDialogButtonBox::Apply);
    apply_->setObjectName(QStringLiteral("applySettings"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgSettings::reject);
    connect(apply_, &QPushButton::clicked, this, &CDlgSettings::apply);
    v->addWidget(buttons);
    resize(640, 560);
    // The first load happens here; exec() loads again, so a dialog opened later shows the values
    // as they are then.
    reloadPages();
}

void CDlgSettings::addPage(QWidget *page, const QString &title, SettingsPageHooks hooks) {
    tabs_->addTab(page, title);
    // The hooks_ index matches the tab index; applyFilter relies on this.
    hooks_ << std::move(hooks);
}

void CDlgSettings::reloadPages() {
    // The plugins are loaded before the pages, so CQSettingsPage::load can list their method
    // names.
    CQHelper::LoadAuthPlugins();
    for (const SettingsPageHooks &h : hooks_)
        if (h.load) h.load();
}

int CDlgSettings::exec() {
    reloadPages();
    return QDialog::exec();
}

void CDlgSettings::storePages() {
    // Set when any page reports that a redraw key changed.
    bool redraw = false;
    {
        // The scope ends the batch before the signals below, so listeners see the whole set of new
        // values.
        settings::BatchWrite batch;
        for (const SettingsPageHooks &h : hooks_) {
            if (h.store) h.store();
            if (h.needsRedraw && h.needsRedraw()) redraw = true;
        }
    }
    // Emitted after every store, even when no value changed.
    emit settingsStored();
    if (redraw) emit redrawRequested();
}

void CDlgSettings::accept() {
    // The dialog closes first and its values are stored afterwards, so a listener runs with the
    // dialog already hidden.
    QDialog::accept();
    storePages();
}

void CDlgSettings::apply() {
    storePages();
}

void CDlgSettings::applyFilter(const QString &text) {
    const QString search = text.trimmed();
    int firstShown = -1;
    // Bounded by both counts, so a tab without hooks is never indexed.
    for (int i = 0; i < tabs_->count() && i < hooks_.size(); ++i) {
        int n = 0;
        if (hooks_[i].filter)
            n = hooks_[i].filter(search);
        else
            n = matches(textsOf(tabs_->widget(i)), search) ? 1 : 0;
        const bool shown =
            search.isEmpty() || n > 0 || tabs_->tabText(i).contains(search, Qt::CaseInsensitive);
        tabs_->setTabVisible(i, shown);
        if (shown && firstShown < 0) firstShown = i;
    }
    // Switches only when the current tab was hidden. Example: searching for a term that only the
    // Editor page contains moves from "Q Settings" to "Editor". If no tab matches, the current
    // index is left as it is.
    if (firstShown >= 0 && !tabs_->isTabVisible(tabs_->currentIndex())) tabs_->setCurrentIndex(firstShown);
}

void CDlgSettings::reject() {
    for (const SettingsPageHooks &h : hooks_) {
        // Reloading from the settings drops unsaved edits but keeps anything already stored by
        // Apply.
        if (h.cancel)
            h.cancel();
        else if (h.load)
            h.load();
    }
    QDialog::reject();
}

} // namespace tolvex
