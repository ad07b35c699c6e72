#include "editor/korvane_doc.h"

#include "base/settings.h"
#include "editor/korvane_view.h"
#include "ui/prompt.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvex {

namespace {

QStringConverter::Encoding g_eightBit = QStringConverter::System;

const QString kCaption = QStringLiteral("Tolvex");

std::filesystem::path fsPath(const QString &p) {
    return std::filesystem::path(p.toStdU16String());
}

void syncFile(QFile &f) {
#ifdef Q_OS_WIN
    ::_commit(f.handle());
#else
    ::fsync(f.handle());
#endif
}

void syncFolder(const QString &dir) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dir);
#endif
}

// The single-byte code page used in place of a UTF-8 system code page when
// UTF-8 bytes do not decode.
QStringConverter::Encoding fallbackEightBit() {
    if (g_eightBit != QStringConverter::System && g_eightBit != QStringConverter::Utf8) return g_eightBit;
    QStringEncoder probe(QStringConverter::System);
    return QByteArray(probe(QStringLiteral("\u00e9"))) == QByteArray("\xc3\xa9") ? QStringConverter::Latin1
                                                                                 : QStringConverter::System;
}

} // namespace

CKorvaneDoc::CKorvaneDoc(CKorvaneView *view) : QObject(view), view_(view) {
    view->setKorvaneDoc(this);
    connect(view->document(), &QTextDocument::modificationChanged, this, [this] { refreshTitle(); });
}

bool CKorvaneDoc::isModified() const {
    return view_ && view_->document()->isModified();
}

QString CKorvaneDoc::editorText() const {
    // The raw text keeps every character (no-break spaces included).
    QString t = view_->document()->toRawText();
    for (QChar &c : t)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    return t;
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
    if (d->isModified() && view_->text() == savedPlain_ && d->toRawText() == savedRaw_) d->setModified(false);
    const QString t = d->isModified() ? baseTitle_ + u'*' : baseTitle_;
    if (t == title_) return;
    title_ = t;
    view_->setWindowTitle(t);
    emit titleChanged(t);
}

void CKorvaneDoc::setSavedText(const QString &text) {
    savedText_ = text;
    savedPlain_ = text;
    savedPlain_.replace(QChar::Nbsp, u' ');
    savedRaw_ = text;
    savedRaw_.replace(u'\n', QChar::ParagraphSeparator);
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
QStringConverter::Encoding CKorvaneDoc::EightBitEncoding() {
    return g_eightBit;
}

QString CKorvaneDoc::Decode(const QByteArray &bytes) {
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(body);
    if (utf8.hasError()) {
        // Not UTF-8: an 8-bit file from elsewhere. Read it in the 8-bit
        // code page rather than replacing its characters.
        QStringDecoder eight(fallbackEightBit());
        text = eight(body);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QByteArray CKorvaneDoc::Encode(const QString &text, bool utf8, int lineFormat) {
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
    QStringEncoder enc(utf8 ? QStringConverter::Utf8 : g_eightBit);
    return enc(t);
}

bool CKorvaneDoc::FitsEightBit(const QString &text) {
    QStringEncoder enc(g_eightBit);
    const QByteArray bytes = enc(text);
    if (enc.hasError()) return false;
    QStringDecoder dec(g_eightBit);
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
    QFileInfo target(path);
    // Through a symbolic link: replace the file it names, keep the link.
    const QString real = target.isSymLink() && target.exists() ? target.canonicalFilePath() : path;
    const QString tmp = real + QStringLiteral("~tmp");
    QFile f(tmp);
    auto fail = [&](const QString &why) {
        if (error) *error = why;
        f.close();
        if (!QFileInfo(tmp).isDir()) QFile::remove(tmp);
        return false;
    };
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(f.errorString());
    if (f.write(data) != data.size() || !f.flush()) return fail(f.errorString());
    syncFile(f);
    if (QFileInfo(real).exists()) f.setPermissions(QFileInfo(real).permissions());
    f.close();
    std::error_code ec;
    std::filesystem::rename(fsPath(tmp), fsPath(real), ec);
    if (ec) return fail(QString::fromStdString(ec.message()));
    syncFolder(QFileInfo(real).absolutePath());
    return true;
}

bool CKorvaneDoc::load(const QString &path, QString *error) {
    if (!view_) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return false;
    }
    f.close();
    const QString text = Decode(bytes);
    const bool fresh = path_.isEmpty() && view_->undoList().empty() && view_->text().isEmpty();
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

bool CKorvaneDoc::save() {
    if (path_.isEmpty()) return saveAs();
    return saveTo(path_);
}

bool CKorvaneDoc::saveAs() {
    QString start = path_.isEmpty() ? baseTitle_ + QStringLiteral(".q") : path_;
    QString chosen =
        Prompt::saveFile(QStringLiteral("Save As"), start, QStringLiteral("Q Files (*.q;*.k)"), view_);
    if (chosen.isEmpty()) return false;
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".q");
    return saveTo(chosen, true);
}

bool CKorvaneDoc::saveTo(const QString &target, bool saveAsRunning) {
    if (!view_) return false;
    view_->processPendingChange();
    utf8_ = false;
    saveAs_ = saveAsRunning;
    const bool userSave = saveAs_ || (!path_.isEmpty() && target.compare(path_, Qt::CaseInsensitive) == 0);
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } resetSaveAs{saveAs_};
    QString text = editorText();
    if (userSave) {
        // Never overwrite changes another program made since we read the file
        // without asking.
        if (!path_.isEmpty() && QFileInfo(target) == QFileInfo(path_) && stamp_.size >= 0) {
            const Stamp now = stampOf(target);
            if (now.size >= 0 && !(now == stamp_) &&
                Prompt::message(target +
                                    QStringLiteral("\n\nThis file has been modified outside of the source "
                                                   "editor.\nDo you want to overwrite it and lose the "
                                                   "changes made outside?"),
                                kCaption, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning,
                                view_) != QMessageBox::Yes)
                return false;
        }
        auto ask = [&](QChar ch, const QString &question, const QString &replacement) {
            if (!text.contains(ch)) return true;
            const auto b =
                Prompt::message(question, kCaption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Question, view_);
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
        if (!FitsEightBit(text)) {
            const auto b = Prompt::message(
                QStringLiteral(
                    "Document contains Unicode characters.\n\tYes - to save in UTF-8 without leading "
                    "BOM\n\t(loadable in q and Tolvex, but not standard windows editors)\n\tNo - to "
                    "save in ANSI and loose them\n\t(will be replaced with ?)\n\tCancel - to continue "
                    "editing."),
                kCaption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question,
                view_);
            if (b != QMessageBox::Yes && b != QMessageBox::No) return false;
            utf8_ = b == QMessageBox::Yes;
        }
    }
    const QByteArray data = Encode(text, utf8_, GetSettingInt(key::LineFormat));
    QString why;
    if (!WriteFileAtomically(target, data, &why)) {
        Prompt::error(QStringLiteral("Failed to save document.\n%1\n%2").arg(target, why),
                      QStringLiteral("Error"), view_);
        return false;
    }
    if (!userSave) return true;
    if (target != path_) setPath(target);
    stamp_ = stampOf(target);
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
