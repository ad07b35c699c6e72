#include "editor/korvane_doc.h"

#include "base/file_replace.h"
#include "base/settings.h"
#include "editor/korvane_view.h"
#include "ui/color_layer.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

#include <algorithm>

namespace tolvex {

namespace {

QStringConverter::Encoding g_eightBit = QStringConverter::System;

const QString kCaption = QStringLiteral("Tolvex");

// The single-byte code page used in place of a UTF-8 system code page when
// UTF-8 bytes do not decode.
QStringConverter::Encoding fallbackEightBit() {
    if (g_eightBit != QStringConverter::System && g_eightBit != QStringConverter::Utf8) return g_eightBit;
    QStringEncoder probe(QStringConverter::System);
    return QByteArray(probe(QStringLiteral("\u00e9"))) == QByteArray("\xc3\xa9") ? QStringConverter::Latin1
                                                                                 : QStringConverter::System;
}

bool isLineEnd(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

using Pairs = std::vector<std::pair<int, int>>;

// Longest common subsequence of two small ranges.
void lcsLines(const QStringList &a, int a0, int a1, const QStringList &b, int b0, int b1, Pairs &out) {
    const int n = a1 - a0, m = b1 - b0;
    std::vector<int> len(size_t(n + 1) * size_t(m + 1), 0);
    auto at = [&](int i, int j) -> int & { return len[size_t(i) * size_t(m + 1) + size_t(j)]; };
    for (int i = n - 1; i >= 0; --i)
        for (int j = m - 1; j >= 0; --j)
            at(i, j) = a[a0 + i] == b[b0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    for (int i = 0, j = 0; i < n && j < m;) {
        if (a[a0 + i] == b[b0 + j]) {
            out.emplace_back(a0 + i, b0 + j);
            ++i, ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
}

// Common ends first; then a small rest by LCS, a large one anchored on the
// lines that occur as often on each side (in order), recursing between
// anchors.
void matchLines(const QStringList &a, int a0, int a1, const QStringList &b, int b0, int b1, Pairs &out) {
    while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) out.emplace_back(a0++, b0++);
    int tail = 0;
    while (a1 - tail > a0 && b1 - tail > b0 && a[a1 - 1 - tail] == b[b1 - 1 - tail]) ++tail;
    a1 -= tail, b1 -= tail;
    if (a0 < a1 && b0 < b1) {
        if (qint64(a1 - a0) * qint64(b1 - b0) <= (qint64(1) << 20)) {
            lcsLines(a, a0, a1, b, b0, b1, out);
        } else {
            // Lines that occur equally often on both sides: their k-th
            // occurrences pair up.
            QHash<QStringView, std::vector<int>> inA;
            for (int i = a0; i < a1; ++i) inA[QStringView(a[i])].push_back(i);
            QHash<QStringView, int> countB;
            for (int j = b0; j < b1; ++j) ++countB[QStringView(b[j])];
            QHash<QStringView, int> nth;
            std::vector<std::pair<int, int>> anchors; // (index in a, index in b) by b
            for (int j = b0; j < b1; ++j) {
                const QStringView line(b[j]);
                auto it = inA.constFind(line);
                if (it == inA.cend() || int(it->size()) != countB.value(line)) continue;
                anchors.emplace_back((*it)[size_t(nth[line]++)], j);
            }
            // The longest run of anchors increasing in a as well.
            std::vector<int> tails, prev(anchors.size(), -1);
            for (int k = 0; k < int(anchors.size()); ++k) {
                auto pos = std::lower_bound(tails.begin(), tails.end(), k, [&](int t, int) {
                    return anchors[size_t(t)].first < anchors[size_t(k)].first;
                });
                if (pos != tails.begin()) prev[size_t(k)] = *(pos - 1);
                if (pos == tails.end())
                    tails.push_back(k);
                else
                    *pos = k;
            }
            std::vector<int> chain;
            for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = prev[size_t(k)]) chain.push_back(k);
            std::reverse(chain.begin(), chain.end());
            int ia = a0, ib = b0;
            for (int k : chain) {
                const auto [pa, pb] = anchors[size_t(k)];
                matchLines(a, ia, pa, b, ib, pb, out);
                out.emplace_back(pa, pb);
                ia = pa + 1, ib = pb + 1;
            }
            // Without anchors the rest counts as replaced.
            if (!chain.empty()) matchLines(a, ia, a1, b, ib, b1, out);
        }
    }
    for (int k = tail; k > 0; --k) out.emplace_back(a1 + tail - k, b1 + tail - k);
}

} // namespace

std::vector<std::pair<int, int>> MatchingLines(const QStringList &a, const QStringList &b) {
    Pairs out;
    matchLines(a, 0, int(a.size()), b, 0, int(b.size()), out);
    return out;
}

bool FileLines::read(const QByteArray &bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString all = utf8(bytes);
    if (utf8.hasError()) {
        encoding = EightBit;
        eightBit = fallbackEightBit();
        QStringDecoder eight(eightBit);
        all = eight(bytes);
    } else {
        encoding =
            std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; }) ? Utf8 : Ascii;
    }
    body.clear(), text.clear(), ends.clear();
    int crlf = 0, lf = 0, cr = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !isLineEnd(all[i])) continue;
        text << all.mid(start, i - start);
        if (i == all.size()) {
            ends << QString();
            break;
        }
        qsizetype endLen = 1;
        if (i + 1 < all.size() && all[i] == u'\r' && all[i + 1] == u'\n') endLen = 2;
        const QString end = all.mid(i, endLen);
        ends << end;
        if (end == QStringLiteral("\r\n"))
            ++crlf;
        else if (end == QStringLiteral("\n"))
            ++lf;
        else if (end == QStringLiteral("\r"))
            ++cr;
        i += endLen - 1;
        start = i + 1;
    }
    commonEnd.clear();
    if (crlf + lf + cr > 0)
        commonEnd = crlf >= lf && crlf >= cr ? QStringLiteral("\r\n")
                    : lf >= cr               ? QStringLiteral("\n")
                                             : QStringLiteral("\r");
    // The bytes of each line, checked to give the file back.
    QStringEncoder enc(encoding == EightBit ? eightBit : QStringConverter::Utf8);
    QByteArray back;
    back.reserve(bytes.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        body << QByteArray(enc(text[k]));
        back += body.back();
        back += QByteArray(enc(ends[k]));
    }
    return !enc.hasError() && back == bytes;
}

QByteArray FileLines::splice(const QString &newText, QStringEncoder &enc, const QString &newEnd,
                             bool reuseBodies) const {
    const QStringList lines = newText.split(u'\n');
    const Pairs same = MatchingLines(text, lines);
    const int nb = int(lines.size());
    QByteArray out;
    out.reserve(newText.size() + nb);
    auto endOf = [&](int j, int old) {
        if (j == nb - 1) return QString();
        if (old >= 0 && !ends[old].isEmpty()) return ends[old];
        return newEnd;
    };
    int ia = 0, ib = 0;
    auto emitUpTo = [&](int pa, int pb) {
        for (int j = ib; j < pb; ++j) {
            const int old = ia + (j - ib) < pa ? ia + (j - ib) : -1;
            out += QByteArray(enc(lines[j]));
            out += QByteArray(enc(endOf(j, old)));
        }
    };
    for (const auto &[pa, pb] : same) {
        emitUpTo(pa, pb);
        out += reuseBodies ? body[pa] : QByteArray(enc(text[pa]));
        out += QByteArray(enc(endOf(pb, pa)));
        ia = pa + 1, ib = pb + 1;
    }
    emitUpTo(int(text.size()), nb);
    return out;
}

CKorvaneDoc::CKorvaneDoc(CKorvaneView *view) : QObject(view), view_(view) {
    view->setKorvaneDoc(this);
    connect(view->document(), &QTextDocument::modificationChanged, this, [this] { refreshTitle(); });
}

bool CKorvaneDoc::isModified() const {
    return view_ && view_->document()->isModified();
}

QString CKorvaneDoc::editorText() const {
    // The raw text keeps every character (no-break spaces included); the
    // soft breaks of lines shown wrapped are not the script's.
    QString t = view_->document()->toRawText();
    for (QChar &c : t)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    return view_->dropSoftBreaks(t, 0, int(t.size()));
}

void CKorvaneDoc::setTitle(const QString &title) {
    QString base = title;
    while (base.endsWith(u'*')) base.chop(1);
    baseTitle_ = base;
    refreshTitle();
}

void CKorvaneDoc::refreshTitle() {
    if (!view_) return;
    QTextDocument *d = view_->document();
    // Back to the saved text (typed and deleted again): not modified.
    // The editor's plain text (kept in step with every edit) is compared
    // first; the document's raw text only when that matches.
    if (d->isModified() && view_->text().size() == savedPlain_.size() && view_->text() == savedPlain_) {
        // Asked twice for one edit (processed, then the modified flag):
        // the answer is kept until the text changes again.
        if (savedCheckRevision_ != view_->editCount()) {
            savedCheckRevision_ = view_->editCount();
            // Without soft breaks, no-break spaces or line separators the
            // script is the plain text, which was just compared.
            savedCheckEqual_ = (savedIsPlain_ && !view_->hasSoftBreaks() &&
                                !CTextColorLayer::of(d)->mayHoldRawOnlyCharacters()) ||
                               view_->scriptEquals(savedText_);
        }
        if (savedCheckEqual_) d->setModified(false);
    }
    const QString t = d->isModified() ? baseTitle_ + u'*' : baseTitle_;
    if (t == title_) return;
    title_ = t;
    view_->setWindowTitle(t);
    emit titleChanged(t);
}

void CKorvaneDoc::setSavedText(const QString &text) {
    savedText_ = text;
    savedCheckRevision_ = ~quint64(0);
    // As the editor shows it: soft breaks in lines shown wrapped, no-break
    // spaces as blanks.
    // Shares the saved text where it is the same, never the editor's own
    // (which the next key would then copy whole).
    savedIsPlain_ = !view_ || view_->text() == text;
    savedPlain_ = savedIsPlain_ ? text : QString(view_->text().constData(), view_->text().size());
}

void CKorvaneDoc::textProcessed() {
    refreshTitle();
}

void CKorvaneDoc::setPath(const QString &path) {
    path_ = path;
    setTitle(QFileInfo(path).fileName());
}

// --- encodings ----------------------------------------------------------------

void CKorvaneDoc::SetEightBitEncoding(QStringConverter::Encoding encoding) {
    g_eightBit = encoding;
}
QString CKorvaneDoc::LineEnd(int lineFormat) {
    return lineFormat == 1   ? QStringLiteral("\n")
           : lineFormat == 2 ? QStringLiteral("\r")
                             : QStringLiteral("\r\n");
}

QByteArray CKorvaneDoc::Encode(const QString &text, bool utf8, int lineFormat) {
    return Encode(text, utf8, lineFormat, g_eightBit);
}

QByteArray CKorvaneDoc::Encode(const QString &text, bool utf8, int lineFormat,
                               QStringConverter::Encoding eightBit) {
    QString t = text;
    switch (lineFormat) {
    case 1: // LF
        t.remove(u'\r');
        break;
    case 2: // CR
        t.remove(u'\r');
        t.replace(u'\n', u'\r');
        break;
    default: // CR LF
        t.remove(u'\r');
        t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        break;
    }
    QStringEncoder enc(utf8 ? QStringConverter::Utf8 : eightBit);
    return enc(t);
}

bool CKorvaneDoc::FitsEightBit(const QString &text) {
    return FitsEncoding(text, g_eightBit);
}

bool CKorvaneDoc::FitsEncoding(const QString &text, QStringConverter::Encoding encoding) {
    QStringEncoder enc(encoding);
    const QByteArray bytes = enc(text);
    if (enc.hasError()) return false;
    QStringDecoder dec(encoding);
    const QString back = dec(bytes);
    return !dec.hasError() && back == text;
}

// --- files ------------------------------------------------------------------

CKorvaneDoc::Stamp CKorvaneDoc::stampOf(const QString &path) {
    Stamp s;
    QFileInfo fi(path);
    if (!fi.exists()) return s;
    s.time = fi.lastModified();
    s.size = fi.size();
    return s;
}

bool CKorvaneDoc::WriteFileAtomically(const QString &path, const QByteArray &data, QString *error) {
    return files::ReplaceFile(path, data, error);
}

// A big file decoded on a worker.
struct CKorvaneDoc::Decoded {
    FileLines lines;
    bool valid = false;
    QString text, shown;
    std::vector<int> soft;
    int wrapped = 0, longest = 0;
    QString error; // the file could not be read
};

bool CKorvaneDoc::load(const QString &path, QString *error) {
    if (!view_) return false;
    // A named pipe would never end, a device might not either.
    if (!files::CheckRegularFile(path, error)) return false;
    auto file = std::make_shared<QFile>(path);
    QFile &f = *file;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    if (f.size() > kLoadAtOnce && (path_.isEmpty() || view_->loadingText()) && view_->undoList().empty() &&
        (view_->text().isEmpty() || view_->loadingText())) {
        // Read, decoded and wrapped on a worker (the file opened here, the
        // one checked), put in by slices: the window keeps turning and
        // shows how far it got.
        const quint64 generation = ++loadGeneration_;
        stamp_ = stampOf(path);
        setPath(path);
        view_->beginLoading(QFileInfo(path).fileName());
        QPointer<CKorvaneDoc> self(this);
        QThreadPool::globalInstance()->start([self, generation, file] {
            auto d = std::make_shared<Decoded>();
            const QByteArray bytes = file->readAll();
            if (file->error() != QFileDevice::NoError) d->error = file->errorString();
            file->close();
            if (d->error.isEmpty()) {
                QByteArrayView body(bytes);
                if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);
                d->valid = d->lines.read(body.toByteArray());
                d->text = d->lines.joined();
                d->shown = CKorvaneView::WrapLongLines(d->text, CKorvaneView::kLongLineLimit, &d->soft,
                                                       &d->wrapped, &d->longest);
            }
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, d] {
                    if (self) self->decoded(generation, d);
                },
                Qt::QueuedConnection);
        });
        return true;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return false;
    }
    f.close();
    const bool fresh = (path_.isEmpty() || view_->loadingText()) && view_->undoList().empty() &&
                       (view_->text().isEmpty() || view_->loadingText());
    ++loadGeneration_; // a load still decoding is given up
    view_->cancelLoading();
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);
    linesValid_ = lines_.read(body.toByteArray());
    const QString text = lines_.joined();
    if (fresh) {
        view_->setInitialText(text);
    } else {
        // A reload is one undoable change; the editor's history stays valid.
        view_->replaceAllText(text);
        view_->processPendingChange();
        view_->fullRecolor();
    }
    stamp_ = stampOf(path);
    setSavedText(text);
    view_->document()->setModified(false);
    setPath(path);
    refreshTitle();
    return true;
}

void CKorvaneDoc::decoded(quint64 generation, const std::shared_ptr<Decoded> &d) {
    if (generation != loadGeneration_ || !view_ || !view_->loadingText()) return;
    if (!d->error.isEmpty()) {
        // Nothing of the file is in: the document must not stand for it
        // (a save would write it empty).
        view_->cancelLoading();
        const QString path = path_;
        path_.clear();
        stamp_ = Stamp();
        Prompt::error(QStringLiteral("Failed to open document.\n%1\n%2").arg(path, d->error),
                      QStringLiteral("Error"), view_);
        return;
    }
    lines_ = std::move(d->lines);
    linesValid_ = d->valid;
    QPointer<CKorvaneDoc> self(this);
    view_->loadInSlices(std::move(d->shown), std::move(d->soft), d->wrapped, d->longest,
                        [self, generation, text = std::move(d->text)] {
                            if (!self || generation != self->loadGeneration_) return;
                            self->setSavedText(text);
                            self->view_->document()->setModified(false);
                            self->refreshTitle();
                        });
}

bool CKorvaneDoc::loading() const {
    return view_ && view_->loadingText();
}

bool CKorvaneDoc::save() {
    if (path_.isEmpty()) return saveAs();
    return saveTo(path_);
}

bool CKorvaneDoc::saveAs() {
    QString start = path_.isEmpty() ? baseTitle_ + QStringLiteral(".q") : path_;
    QString chosen =
        Prompt::saveFile(QStringLiteral("Save As"), start, QString::fromLatin1(kQFilesFilter), view_);
    if (chosen.isEmpty()) return false;
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".q");
    return saveTo(chosen, true);
}

bool CKorvaneDoc::saveTo(const QString &target, bool saveAsRunning) {
    if (!view_) return false;
    if (loading()) {
        // Only part of the file is in the editor, unchanged: the file
        // itself holds it all, and nothing else may be written from it.
        if (!saveAsRunning && !path_.isEmpty() && target.compare(path_, Qt::CaseInsensitive) == 0)
            return true;
        if (saveAsRunning)
            Prompt::info(QStringLiteral("%1 is still opening; save it once it is open.").arg(baseTitle_),
                         kCaption, view_);
        return false;
    }
    view_->processPendingChange();
    utf8_ = false;
    saveAs_ = saveAsRunning;
    const bool userSave = saveAs_ || (!path_.isEmpty() && target.compare(path_, Qt::CaseInsensitive) == 0);
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } resetSaveAs{saveAs_};
    QString text = editorText();
    // The 8-bit code page of this save, and whether the lines of the file
    // the document came from can be kept (Save As too).
    QStringConverter::Encoding eightBit = g_eightBit;
    const bool ownFile = userSave && linesValid_;
    if (userSave) {
        // A file the user may not write, or one without any write
        // permission (made read-only on purpose), is never replaced.
        const QFileInfo fi(target);
        const auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (fi.exists() && fi.isFile() && (!fi.isWritable() || !(fi.permissions() & writeBits))) {
            if (saveAs_) {
                Prompt::error(
                    QStringLiteral("%1\n\nThis file is read-only and was not replaced.").arg(target),
                    QStringLiteral("Error"), view_);
                return false;
            }
            if (Prompt::message(target + QStringLiteral("\n\nThis file is read-only.\nDo you want to save "
                                                        "the document under another name?"),
                                kCaption, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, view_,
                                QMessageBox::Yes) == QMessageBox::Yes)
                return saveAs();
            return false;
        }
        // Never overwrite changes another program made since we read the file
        // without asking.
        if (!path_.isEmpty() && QFileInfo(target) == QFileInfo(path_) && stamp_.size >= 0) {
            const Stamp now = stampOf(target);
            if (now.size >= 0 && !(now == stamp_) &&
                Prompt::message(target +
                                    QStringLiteral("\n\nThis file has been modified outside of the source "
                                                   "editor.\nDo you want to overwrite it and lose the "
                                                   "changes made outside?"),
                                kCaption, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, view_,
                                QMessageBox::No) != QMessageBox::Yes)
                return false;
        }
        auto ask = [&](QChar ch, const QString &question, const QString &replacement) {
            if (!text.contains(ch)) return true;
            const auto b =
                Prompt::message(question, kCaption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Question, view_, QMessageBox::No);
            if (b != QMessageBox::Yes && b != QMessageBox::No) return false;
            text.replace(ch, b == QMessageBox::Yes ? replacement : QString());
            view_->replaceAllText(text);
            view_->processPendingChange();
            return true;
        };
        if (!ask(QChar(0x00AD),
                 QStringLiteral(
                     "Document contains Soft hypens (SHY) characters.\n\tYes - to replace them with hard "
                     "ones\n\tNo - to remove them\n\tCancel - to continue editing."),
                 QStringLiteral("-")))
            return false;
        if (!ask(QChar(0x2026),
                 QStringLiteral(
                     "Document contains Horizontal ellipsis characters.\n\tYes - to replace them with "
                     "three dots\n\tNo - to remove them\n\tCancel - to continue editing."),
                 QStringLiteral("...")))
            return false;
        // A UTF-8 file stays UTF-8; an 8-bit one stays in its code page
        // while that holds the text.
        if (ownFile && lines_.encoding == FileLines::Utf8) {
            utf8_ = true;
        } else {
            if (ownFile && lines_.encoding == FileLines::EightBit) eightBit = lines_.eightBit;
            if (!FitsEncoding(text, eightBit)) {
                const auto b = Prompt::message(
                    QStringLiteral(
                        "Document contains Unicode characters.\n\tYes - to save in UTF-8 without leading "
                        "BOM\n\t(loadable in q and Tolvex, but not standard windows editors)\n\tNo - to "
                        "save in ANSI and loose them\n\t(will be replaced with ?)\n\tCancel - to continue "
                        "editing."),
                    kCaption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question,
                    view_, QMessageBox::Yes);
                if (b != QMessageBox::Yes && b != QMessageBox::No) return false;
                utf8_ = b == QMessageBox::Yes;
            }
        }
    }
    QByteArray data;
    if (ownFile) {
        // The file's own bytes wherever the text is unchanged.
        QStringEncoder enc(utf8_ ? QStringConverter::Utf8 : eightBit);
        const bool sameEncoding =
            lines_.encoding == FileLines::Ascii || (lines_.encoding == FileLines::Utf8) == utf8_;
        const QString newEnd =
            lines_.commonEnd.isEmpty() ? LineEnd(GetSettingInt(key::LineFormat)) : lines_.commonEnd;
        data = lines_.splice(text, enc, newEnd, sameEncoding);
    } else {
        data = Encode(text, utf8_, GetSettingInt(key::LineFormat), eightBit);
    }
    QString why;
    if (!WriteFileAtomically(target, data, &why)) {
        Prompt::error(QStringLiteral("Failed to save document.\n%1\n%2").arg(target, why),
                      QStringLiteral("Error"), view_);
        return false;
    }
    if (!userSave) return true;
    if (target != path_) setPath(target);
    stamp_ = stampOf(target);
    linesValid_ = lines_.read(data);
    setSavedText(text);
    if (editorText() == text) view_->document()->setModified(false);
    refreshTitle();
    emit saved(target);
    return true;
}

void CKorvaneDoc::checkFile() {
    if (checking_ || path_.isEmpty() || !view_ || !GetSettingInt(key::CheckFS)) return;
    const Stamp now = stampOf(path_);
    // A file that is gone is not reloaded; it is checked again once it is
    // back (a save writes it anew).
    if (now.size < 0 || now == stamp_) return;
    checking_ = true;
    const QString question =
        path_ +
        QStringLiteral("\n\nThis file has been modified outside of the source editor.\nDo "
                       "you want to reload it") +
        (isModified() ? QStringLiteral(" and lose the changes made in the source editor?")
                      : QStringLiteral("?"));
    const auto b =
        Prompt::message(question, kCaption, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, view_);
    if (b == QMessageBox::Yes && view_) {
        const int line = view_->textCursor().blockNumber();
        QString why;
        if (load(path_, &why)) {
            view_->goToLine(std::min(line, view_->document()->blockCount() - 1) + 1);
            view_->setLineWrapping(view_->lineWrapping());
        } else {
            Prompt::error(QStringLiteral("Failed to open document.\n%1\n%2").arg(path_, why),
                          QStringLiteral("Error"), view_);
            stamp_ = now;
        }
    } else {
        stamp_ = now;
    }
    checking_ = false;
}

} // namespace tolvex
