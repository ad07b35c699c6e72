#include "editor/find_replace.h"

#include "editor/korvane_text.h"
#include "editor/korvane_view.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace korvane {

namespace {
bool nameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'.';
}
} // namespace

bool IsMatchAt(QStringView text, const FindOptions &o, int start, int length) {
    if (o.what.isEmpty() || length != o.what.size() || start < 0 || start + length > text.size())
        return false;
    const Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (text.mid(start, length).compare(o.what, cs) != 0) return false;
    if (!o.wholeWord) return true;
    return (start == 0 || !nameChar(text[start - 1])) &&
           (start + length >= text.size() || !nameChar(text[start + length]));
}

FindMatch FindIn(QStringView text, const FindOptions &o, int from, bool backward) {
    const int n = int(text.size()), len = int(o.what.size());
    if (!len || len > n) return {};
    const Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    from = std::clamp(from, 0, n);
    auto scan = [&](int a, int b) -> int { // matches starting in [a, b]
        if (b < a) return -1;
        if (!backward) {
            for (qsizetype i = text.indexOf(o.what, a, cs); i >= 0 && i <= b;
                 i = text.indexOf(o.what, i + 1, cs))
                if (IsMatchAt(text, o, int(i), len)) return int(i);
        } else {
            for (qsizetype i = text.lastIndexOf(o.what, b, cs); i >= a;
                 i = i > 0 ? text.lastIndexOf(o.what, i - 1, cs) : -1)
                if (IsMatchAt(text, o, int(i), len)) return int(i);
        }
        return -1;
    };
    int at = backward ? scan(0, from - len) : scan(from, n - len);
    if (at >= 0) return {at, len, false};
    if (!o.wrapAround) return {};
    at = backward ? scan(std::max(0, from - len + 1), n - len) : scan(0, std::min(from + len - 1, n - len));
    return at >= 0 ? FindMatch{at, len, true} : FindMatch{};
}

std::pair<QString, int> ReplaceAllIn(const QString &text, const FindOptions &o) {
    if (o.what.isEmpty()) return {text, 0};
    QString out;
    int count = 0, i = 0;
    FindOptions noWrap = o;
    noWrap.wrapAround = false;
    while (true) {
        const FindMatch m = FindIn(text, noWrap, i, false);
        if (!m.found()) break;
        out += QStringView(text).mid(i, m.start - i);
        out += o.with;
        i = m.start + m.length;
        ++count;
    }
    out += QStringView(text).mid(i);
    return {out, count};
}

} // namespace korvane

FindOptions &CFindReplaceDialog::lastOptions() {
    static FindOptions o;
    return o;
}

CFindReplaceDialog *CFindReplaceDialog::instance(QWidget *window) {
    static QPointer<CFindReplaceDialog> dlg;
    if (!dlg) dlg = new CFindReplaceDialog(window);
    return dlg;
}

CFindReplaceDialog::CFindReplaceDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindReplace"));
    setModal(false);
    auto *grid = new QGridLayout;
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("FindWhat"));
    replace_ = new QLineEdit(this);
    replace_->setObjectName(QStringLiteral("ReplaceWith"));
    replaceLabel_ = new QLabel(QStringLiteral("Re&place with:"), this);
    replaceLabel_->setBuddy(replace_);
    auto *findLabel = new QLabel(QStringLiteral("Fi&nd what:"), this);
    findLabel->setBuddy(find_);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(find_, 0, 1);
    grid->addWidget(replaceLabel_, 1, 0);
    grid->addWidget(replace_, 1, 1);
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    wrap_ = new QCheckBox(QStringLiteral("Wra&p around"), this);
    wrap_->setChecked(true);
    auto *boxes = new QVBoxLayout;
    boxes->addWidget(matchCase_);
    boxes->addWidget(wholeWord_);
    boxes->addWidget(wrap_);
    grid->addLayout(boxes, 2, 1);

    auto *buttons = new QDialogButtonBox(Qt::Vertical, this);
    findNext_ = buttons->addButton(QStringLiteral("&Find Next"), QDialogButtonBox::ActionRole);
    findPrev_ = buttons->addButton(QStringLiteral("Find Pre&vious"), QDialogButtonBox::ActionRole);
    replaceOne_ = buttons->addButton(QStringLiteral("&Replace"), QDialogButtonBox::ActionRole);
    replaceAll_ = buttons->addButton(QStringLiteral("Replace &All"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    findNext_->setDefault(true);
    auto *top = new QHBoxLayout(this);
    top->addLayout(grid, 1);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto act = [this](auto fn) {
        return [this, fn] {
            takeOptions();
            if (view_) fn(*view_);
        };
    };
    connect(findNext_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.findNext(false); }));
    connect(findPrev_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.findNext(true); }));
    connect(replaceOne_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.replaceCurrent(); }));
    connect(replaceAll_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.replaceAll(); }));
    auto enable = [this] {
        const bool any = !find_->text().isEmpty();
        for (QPushButton *b : {findNext_, findPrev_, replaceOne_, replaceAll_}) b->setEnabled(any);
    };
    connect(find_, &QLineEdit::textChanged, this, enable);
    enable();
}

void CFindReplaceDialog::takeOptions() {
    FindOptions &o = lastOptions();
    o.what = find_->text();
    o.with = replace_->text();
    o.matchCase = matchCase_->isChecked();
    o.wholeWord = wholeWord_->isChecked();
    o.wrapAround = wrap_->isChecked();
}

void CFindReplaceDialog::showFor(CKorvaneView *view, bool replace) {
    view_ = view;
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    for (QWidget *w : {static_cast<QWidget *>(replaceLabel_), static_cast<QWidget *>(replace_),
                       static_cast<QWidget *>(replaceOne_), static_cast<QWidget *>(replaceAll_)})
        w->setVisible(replace);
    const FindOptions &o = lastOptions();
    const QString selected = view ? korvane_text::plainSelection(view->textCursor()) : QString();
    find_->setText(!selected.isEmpty() && !selected.contains(u'\n') ? selected : o.what);
    replace_->setText(o.with);
    matchCase_->setChecked(o.matchCase);
    wholeWord_->setChecked(o.wholeWord);
    wrap_->setChecked(o.wrapAround);
    show();
    raise();
    activateWindow();
    find_->setFocus();
    find_->selectAll();
}

} // namespace tolvex
