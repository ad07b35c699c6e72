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

const char *const ColourProperty = "tolvexColour";
const QString ClearText = QStringLiteral("clear text");

// Colours are stored as 0x00BBGGRR.
QColor fromStored(int v) {
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}
int toStored(const QColor &c) {
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

void showColour(QPushButton *b, int v) {
    b->setProperty(ColourProperty, v);
    const QColor c = fromStored(v);
    b->setText(c.name());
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
    h->addStretch(1);
    return w;
}

bool isRedrawKey(const QString &key) {
    return key == QLatin1String("QFloatPrecision") || key == QLatin1String("NumberLocaleFormat") ||
           key == QLatin1String("TypingDelayMS");
}

} // namespace

// ---------------------------------------------------------------------------
// Fields page
// ---------------------------------------------------------------------------
CSettingsFieldsPage::CSettingsFieldsPage(QWidget *parent) : QWidget(parent) {}

QWidget *CSettingsFieldsPage::addCheck(const QString &key, const QString &text) {
    auto *c = new QCheckBox(text);
    c->setObjectName(key);
    fields_.insert(key, c);
    order_ << key;
    return c;
}

QWidget *CSettingsFieldsPage::addNumber(const QString &key, int min, int max) {
    auto *s = new QSpinBox;
    s->setObjectName(key);
    s->setRange(min, max);
    s->setMinimumWidth(70);
    fields_.insert(key, s);
    order_ << key;
    return s;
}

QWidget *CSettingsFieldsPage::addChoice(const QString &key, const QStringList &items) {
    auto *c = new QComboBox;
    c->setObjectName(key);
    c->addItems(items);
    fields_.insert(key, c);
    order_ << key;
    return c;
}

QLineEdit *CSettingsFieldsPage::addText(const QString &key, int maxLength) {
    auto *e = new QLineEdit;
    e->setObjectName(key);
    if (maxLength > 0) e->setMaxLength(maxLength);
    fields_.insert(key, e);
    order_ << key;
    return e;
}

QWidget *CSettingsFieldsPage::addColour(const QString &key) {
    auto *b = new QPushButton;
    b->setObjectName(key);
    connect(b, &QPushButton::clicked, this, [this, b] {
        const QColor c = QColorDialog::getColor(fromStored(b->property(ColourProperty).toInt()), this);
        if (c.isValid()) showColour(b, toStored(c));
    });
    fields_.insert(key, b);
    order_ << key;
    return b;
}

void CSettingsFieldsPage::load() {
    for (const QString &key : order_) {
        QWidget *w = fields_.value(key);
        if (auto *c = qobject_cast<QCheckBox *>(w))
            c->setChecked(GetSettingInt(key) != 0);
        else if (auto *s = qobject_cast<QSpinBox *>(w))
            s->setValue(GetSettingInt(key));
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            cb->setCurrentIndex(qBound(0, GetSettingInt(key), cb->count() - 1));
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setText(GetSettingString(key));
        else if (auto *b = qobject_cast<QPushButton *>(w))
            showColour(b, GetSettingInt(key));
    }
}

void CSettingsFieldsPage::store() {
    redrawKeysChanged_ = false;
    settings::BatchWrite batch;
    for (const QString &key : order_) {
        QWidget *w = fields_.value(key);
        const bool isText = qobject_cast<QLineEdit *>(w) != nullptr;
        int before = isText ? 0 : GetSettingInt(key);
        int value = 0;
        if (auto *c = qobject_cast<QCheckBox *>(w))
            value = c->isChecked() ? 1 : 0;
        else if (auto *s = qobject_cast<QSpinBox *>(w))
            value = s->value();
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            value = cb->currentIndex();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            value = b->property(ColourProperty).toInt();
        if (isText) {
            WriteSettingString(key, static_cast<QLineEdit *>(w)->text());
        } else {
            WriteSettingInt(key, value);
            if (isRedrawKey(key) && GetSettingInt(key) != before) redrawKeysChanged_ = true;
        }
    }
}

QVBoxLayout *CSettingsFieldsPage::scrolledContent() {
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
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
    cf->addRow(QStringLiteral("Default user:"), addText(QStringLiteral("DefUser"), 64));
    QLineEdit *pass = addText(QStringLiteral("DefPass"), 64);
    pass->setEchoMode(QLineEdit::Password);
    cf->addRow(QStringLiteral("Default password:"), pass);
    auth_ = new QComboBox;
    auth_->setObjectName(QStringLiteral("AuthMethod"));
    cf->addRow(QStringLiteral("Authentication:"), auth_);
    cf->addRow(addCheck(QStringLiteral("UseCapability"),
                        QStringLiteral("use 1TB IPC capability (!! only for q 3.5+)")));
    cf->addRow(addCheck(QStringLiteral("EnableTLS"), QStringLiteral("Use TLS connections")));
    QWidget *async = addCheck(QStringLiteral("AsyncQuerying"), QStringLiteral("Asynchronous queries"));
    async->setEnabled(settings::asyncAllowed());
    cf->addRow(async);
    auto *clear = new QPushButton(QStringLiteral("Clear connect history"));
    clear->setObjectName(QStringLiteral("ClearConnectHistory"));
    connect(clear, &QPushButton::clicked, this, &CQSettingsPage::clearConnectHistoryRequested);
    cf->addRow(row(clear, QString()));
    v->addWidget(conn);

    auto *results = new QGroupBox(QStringLiteral("Results"));
    auto *rf = new QVBoxLayout(results);
    rf->addWidget(row(addNumber(QStringLiteral("QFloatPrecision"), 1, 32), QStringLiteral("Float precision:"),
                      QStringLiteral("significant digits")));
    rf->addWidget(row(addNumber(QStringLiteral("QMaxTableRowsAsText"), 1, 1000),
                      QStringLiteral("Skip tables with more than"),
                      QStringLiteral("rows from text results.")));
    rf->addWidget(addCheck(QStringLiteral("PostfixInts"), QStringLiteral("use kdb+ 3.0 postfix style")));
    rf->addWidget(
        addCheck(QStringLiteral("EscapeSlash"), QStringLiteral("Double \"\\\" in strings (console-style)")));
    rf->addWidget(
        addCheck(QStringLiteral("QIncludeRoundtrip"), QStringLiteral("Include query roundtrip timing")));
    rf->addWidget(row(addNumber(QStringLiteral("QMaxConsoleQueries"), 0, INT_MAX),
                      QStringLiteral("Keep the last"), QStringLiteral("queries in the console (0 - all)")));
    rf->addWidget(row(addNumber(QStringLiteral("QMaxConsoleResultLength"), 0, INT_MAX),
                      QStringLiteral("Cut console results after"),
                      QStringLiteral("thousand characters (0 - never)")));
    rf->addWidget(row(addNumber(QStringLiteral("QMaxHighlightResultKChars"), 0, INT_MAX),
                      QStringLiteral("Highlight results up to"),
                      QStringLiteral("thousand characters (0 - all)")));
    rf->addWidget(
        addCheck(QStringLiteral("QGridShowDicts"), QStringLiteral("Show dictionaries in the grid")));
    rf->addWidget(addCheck(QStringLiteral("QGridShowLists"), QStringLiteral("Show lists in the grid")));
    auto *idx = new QWidget;
    auto *ih = new QHBoxLayout(idx);
    ih->setContentsMargins(0, 0, 0, 0);
    ih->addWidget(addCheck(QStringLiteral("Add#Column"), QStringLiteral("Add row number column")));
    ih->addWidget(addChoice(QStringLiteral("QColNI"), {QStringLiteral("# col"), QStringLiteral("i col")}));
    ih->addStretch(1);
    rf->addWidget(idx);
    rf->addWidget(addCheck(QStringLiteral("NullsAreEmpty"), QStringLiteral("Nulls are empty cells")));
    rf->addWidget(addCheck(QStringLiteral("NumberLocaleFormat"),
                           QStringLiteral("Display numbers in locale-spec. format")));
    rf->addWidget(row(addNumber(QStringLiteral("QCellCharsLimit"), 0, INT_MAX),
                      QStringLiteral("Stop cell rendering after"), QStringLiteral("chars")));
    rf->addWidget(row(addNumber(QStringLiteral("QMaxHistoryResults"), 1, 100), QStringLiteral("Keep"),
                      QStringLiteral("grid results in history")));
    rf->addWidget(addCheck(QStringLiteral("QCopyHeaders"), QStringLiteral("Copy table headers by default")));
    rf->addWidget(addCheck(QStringLiteral("CopyInHTML"), QStringLiteral("Copy to Clipboard in HTML format")));
    QLineEdit *sep = addText(QStringLiteral("CSVSeparator"), 1);
    sep->setMaximumWidth(40);
    rf->addWidget(row(sep, QStringLiteral("CSV separator:")));
    rf->addWidget(row(addNumber(QStringLiteral("MaxDrawPoints"), 0, INT_MAX),
                      QStringLiteral("Warn before charting more than"),
                      QStringLiteral("thousand points (0 - never)")));
    v->addWidget(results);

    auto *ns = new QGroupBox(QStringLiteral("Watches and namespace"));
    auto *nf = new QVBoxLayout(ns);
    nf->addWidget(
        addCheck(QStringLiteral("QRefreshWatches"), QStringLiteral("Refresh watches after each query")));
    nf->addWidget(
        addCheck(QStringLiteral("RefreshWatchOnNewOne"), QStringLiteral("Refresh a watch when it is added")));
    nf->addWidget(
        addCheck(QStringLiteral("QUncheckWatches"), QStringLiteral("Uncheck watches on server change")));
    nf->addWidget(
        addCheck(QStringLiteral("QToggleWatches"), QStringLiteral("Toggle (if adding existing - remove)")));
    nf->addWidget(
        addCheck(QStringLiteral("QRefreshNamespace"), QStringLiteral("Refresh Namespace after each query")));
    nf->addWidget(addCheck(QStringLiteral("QLoadNSOnConnect"), QStringLiteral("Refresh on server change")));
    nf->addWidget(addCheck(QStringLiteral("QNSHideReserved"), QStringLiteral("Hide reserved namespaces")));
    nf->addWidget(addCheck(QStringLiteral("QNSFlattenNested"), QStringLiteral("Flatten nested hierarchy")));
    nf->addWidget(addCheck(QStringLiteral("HidePureIndirects"),
                           QStringLiteral("Hide references not found in the body")));
    nf->addWidget(row(addNumber(QStringLiteral("NamespaceSQTimeout"), 0, 600),
                      QStringLiteral("Namespace query time-out:"), QStringLiteral("seconds (0 - none)")));
    v->addWidget(ns);
    v->addStretch(1);
}

void CQSettingsPage::load() {
    CSettingsFieldsPage::load();
    field(QStringLiteral("AsyncQuerying"))->setEnabled(settings::asyncAllowed());
    auth_->clear();
    auth_->addItem(ClearText);
    auth_->addItems(CQHelper::AuthMethodNames());
    const int at = auth_->findText(GetSettingString(QStringLiteral("AuthMethod")));
    auth_->setCurrentIndex(at < 0 ? 0 : at);
}

void CQSettingsPage::store() {
    settings::BatchWrite batch;
    CSettingsFieldsPage::store();
    WriteSettingString(QStringLiteral("AuthMethod"), auth_->currentText());
}

// ---------------------------------------------------------------------------
// "Editor"
// ---------------------------------------------------------------------------
CEditorSettingsPage::CEditorSettingsPage(QWidget *parent) : CSettingsFieldsPage(parent) {
    setObjectName(QStringLiteral("EditorPage"));
    QVBoxLayout *v = scrolledContent();

    auto *ed = new QGroupBox(QStringLiteral("Editor"));
    auto *ef = new QVBoxLayout(ed);
    ef->addWidget(addCheck(QStringLiteral("SyntaxHighlightingDef"),
                           QStringLiteral("Syntax highlighting in new editors")));
    ef->addWidget(
        addCheck(QStringLiteral("LineWrappingDef"), QStringLiteral("Line wrapping in new editors")));
    ef->addWidget(row(addNumber(QStringLiteral("SpacesInTab"), 0, 64), QStringLiteral("Tab is"),
                      QStringLiteral("spaces")));
    ef->addWidget(addCheck(QStringLiteral("CompleteOnDots"), QStringLiteral("Auto-complete on \".\"")));
    ef->addWidget(
        addCheck(QStringLiteral("WordHighlight"), QStringLiteral("Highlight the word under the cursor")));
    ef->addWidget(row(addNumber(QStringLiteral("TypingDelayMS"), 0, INT_MAX),
                      QStringLiteral("Typing delay is"), QStringLiteral("ms (0 - no delay)")));
    ef->addWidget(row(
        addChoice(QStringLiteral("LineFormat"), {QStringLiteral("CR/LF (Windows)"),
                                                 QStringLiteral("LF (Unix)"), QStringLiteral("CR (Mac)")}),
        QStringLiteral("Line breaks on save:")));
    ef->addWidget(
        addCheck(QStringLiteral("CheckFS"), QStringLiteral("Check open files for changes on disk")));
    v->addWidget(ed);

    auto *q = new QGroupBox(QStringLiteral("Queries"));
    auto *qf = new QFormLayout(q);
    qf->addRow(addCheck(QStringLiteral("LogQueries"), QStringLiteral("Log queries")));
    qf->addRow(
        addCheck(QStringLiteral("ExecuteAll"), QStringLiteral("Execute runs all if nothing is selected")));
    qf->addRow(addCheck(QStringLiteral("SwitchConnections"),
                        QStringLiteral("Switch connections on pane activation")));
    qf->addRow(addCheck(QStringLiteral("WrapSyncQueries"), QStringLiteral("Use Lambda on query string:")));
    qf->addRow(addText(QStringLiteral("SyncLambda")));
    qf->addRow(QStringLiteral("Async send-back lambda:"), addText(QStringLiteral("AsyncSendbackLambda")));
    qf->addRow(QStringLiteral("Critical instances (\";\"-separated):"),
               addText(QStringLiteral("CriticalMasks"), 255));
    qf->addRow(QStringLiteral("Critical instance background:"),
               addColour(QStringLiteral("CriticalBackground")));
    v->addWidget(q);

    auto *help = new QGroupBox(QStringLiteral("Help"));
    auto *hf = new QFormLayout(help);
    hf->addRow(QStringLiteral("Keyword help URL:"), addText(QStringLiteral("HelpURL"), 2048));
    hf->addRow(QStringLiteral("Other help URL:"), addText(QStringLiteral("AltHelpURL"), 2048));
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
    tabs_ = new QTabWidget;
    v->addWidget(tabs_);
    qPage_ = new CQSettingsPage;
    editorPage_ = new CEditorSettingsPage;
    addPage(qPage_, QStringLiteral("Q Settings"),
            {[this] { qPage_->load(); },
             [this] { qPage_->store(); },
             [this] { return qPage_->redrawKeysChanged(); },
             {}});
    addPage(editorPage_, QStringLiteral("Editor"),
            {[this] { editorPage_->load(); },
             [this] { editorPage_->store(); },
             [this] { return editorPage_->redrawKeysChanged(); },
             {}});
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgSettings::reject);
    v->addWidget(buttons);
    resize(640, 560);
    reloadPages();
}

void CDlgSettings::addPage(QWidget *page, const QString &title, SettingsPageHooks hooks) {
    tabs_->addTab(page, title);
    hooks_ << std::move(hooks);
}

void CDlgSettings::reloadPages() {
    CQHelper::LoadAuthPlugins();
    for (const SettingsPageHooks &h : hooks_)
        if (h.load) h.load();
}

int CDlgSettings::exec() {
    reloadPages();
    return QDialog::exec();
}

void CDlgSettings::accept() {
    bool redraw = false;
    {
        settings::BatchWrite batch;
        for (const SettingsPageHooks &h : hooks_) {
            if (h.store) h.store();
            if (h.needsRedraw && h.needsRedraw()) redraw = true;
        }
    }
    QDialog::accept();
    emit settingsStored();
    if (redraw) emit redrawRequested();
}

void CDlgSettings::reject() {
    for (const SettingsPageHooks &h : hooks_) {
        if (h.cancel)
            h.cancel();
        else if (h.load)
            h.load();
    }
    QDialog::reject();
}

} // namespace tolvex
