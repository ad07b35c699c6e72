// CKorvaneDoc: a q source file open in an editor. Loads a file (UTF-8, with
// or without a byte-order mark), saves the editor's text with the chosen
// line breaks and encoding after asking about characters the 8-bit code
// page cannot hold, marks its title with "*" while modified, and watches
// its file for changes made by other programs.
//
// A saved file keeps its bytes wherever the text was not edited: its
// encoding (UTF-8, or the 8-bit code page it was read in), its line ends
// (mixed ones too) and any U+2028/U+2029 it holds. Lines the user changed
// are written in the file's encoding with its most common line end; new
// documents take the LineFormat setting.
//
// Saving never risks the old file: the text goes to "<file>~tmp", is
// flushed to disk and then renamed over the file in one step. A failed save
// leaves the old file whole, tells the user and keeps the document modified.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringConverter>

#include <QList>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace tolvex {

class CKorvaneView;

// The filter of the script file dialogs (Qt separates patterns by blanks).
inline constexpr const char *kQFilesFilter = "Q Files (*.q *.k)";

// The lines of a file's text as read: each line's bytes without its end, its
// text as the editor shows it, and its end ("\r\n", "\n", "\r", U+2028,
// U+2029, or nothing for the last line).
struct FileLines {
    enum Encoding { Ascii, Utf8, EightBit };
    Encoding encoding = Ascii;
    QStringConverter::Encoding eightBit = QStringConverter::Latin1; // for EightBit
    QList<QByteArray> body;
    QStringList text;
    QStringList ends;
    QString commonEnd; // the most common of CR LF, LF and CR; empty when none

    // Splits bytes (without a byte-order mark). false when the lines do not
    // give the bytes back (then only the text is of use).
    bool read(const QByteArray &bytes);
    QString joined() const { return text.join(u'\n'); }
    // The bytes of text (lines separated by line feeds): unchanged lines
    // keep their bytes and ends, changed ones are encoded with encoder and
    // end with newEnd. reuseBodies is false when the file changes its
    // encoding.
    QByteArray splice(const QString &text, QStringEncoder &encoder, const QString &newEnd,
                      bool reuseBodies) const;
};

// The lines of a and b that stay, as pairs of indexes in increasing order.
std::vector<std::pair<int, int>> MatchingLines(const QStringList &a, const QStringList &b);

class CKorvaneDoc : public QObject {
    Q_OBJECT
  public:
    // The document of a view; the view owns it.
    explicit CKorvaneDoc(CKorvaneView *view);

    CKorvaneView *view() const { return view_; }
    QString path() const { return path_; }
    // The title without the modified mark: the file name, or "Tolvex<n>".
    QString baseTitle() const { return baseTitle_; }
    // The title as shown: with "*" while modified.
    QString title() const { return title_; }
    // Sets the title, adding or removing the modified mark.
    void setTitle(const QString &title);
    bool isModified() const;
    const QString &savedText() const { return savedText_; }

    // Reads a file into the editor. false (with the reason in *error) when
    // it cannot be read; the editor is left alone then.
    // A file over kLoadAtOnce bytes is read here, decoded on a worker and
    // put into the editor in slices (CKorvaneView::loadInSlices): load
    // returns at once and loading() holds until the text is all in.
    static constexpr qint64 kLoadAtOnce = 1 << 20;
    bool load(const QString &path, QString *error);
    bool loading() const;
    // Save (Ctrl+S): Save As when the document has no file yet. Save As
    // asks for the file. Both return false when the user cancelled or the
    // save failed (which has been reported).
    bool save();
    bool saveAs();
    // Writes the document to path. A save the user asked for (the
    // document's own path, or Save As) runs the checks and questions and
    // records the file; any other path (a recovery copy) is written in the
    // 8-bit code page without them.
    bool saveTo(const QString &path, bool saveAsRunning = false);
    // The encoding and line end that a save keeps (for tests and the
    // status of the document).
    const FileLines &fileLines() const { return lines_; }

    // The outside-change check, run by the editor every 500 ms.
    void checkFile();
    // The editor processed a change: refreshes the modified mark.
    void textProcessed();

    // The encoding of the file's bytes for a text, and back.
    static QByteArray Encode(const QString &text, bool utf8, int lineFormat);
    static QByteArray Encode(const QString &text, bool utf8, int lineFormat,
                             QStringConverter::Encoding eightBit);
    // The line end of a LineFormat value.
    static QString LineEnd(int lineFormat);
    // Whether the 8-bit code page holds every character of text.
    static bool FitsEightBit(const QString &text);
    static bool FitsEncoding(const QString &text, QStringConverter::Encoding encoding);
    // The 8-bit code page that documents are written in when not in UTF-8:
    // the system's. Where the system's is UTF-8, a single-byte code page
    // stands in when set here.
    static void SetEightBitEncoding(QStringConverter::Encoding encoding);

    // Writes data to path through path + "~tmp", flushed to disk, then
    // renamed over path in one step. The file keeps its permissions; a
    // symbolic link keeps pointing to the file it named.
    static bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error);

  signals:
    void titleChanged(const QString &title);
    // A user save wrote the file (path may be new after Save As).
    void saved(const QString &path);

  private:
    struct Stamp {
        QDateTime time;
        qint64 size = -1;
        bool operator==(const Stamp &o) const { return time == o.time && size == o.size; }
    };
    static Stamp stampOf(const QString &path);
    void setPath(const QString &path);
    void refreshTitle();
    void setSavedText(const QString &text);
    // The editor's text with line feeds between lines, nothing converted.
    QString editorText() const;

    struct Decoded;
    void decoded(quint64 generation, const std::shared_ptr<Decoded> &d);

    CKorvaneView *view_;         // the parent
    quint64 loadGeneration_ = 0; // the load whose decoded text is awaited
    QString path_;
    QString baseTitle_;
    QString title_;
    QString savedText_;
    QString savedPlain_;                       // the same as the editor's plain text shows it
    quint64 savedCheckRevision_ = ~quint64(0); // the editor's edit count last compared with the saved text
    bool savedCheckEqual_ = false;
    bool savedIsPlain_ = false; // savedText_ is the editor's plain text as saved
    Stamp stamp_;
    FileLines lines_;
    bool linesValid_ = false; // lines_ gives the file's bytes back
    bool utf8_ = false;
    bool saveAs_ = false;
    bool checking_ = false;
};

} // namespace tolvex
