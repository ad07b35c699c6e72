// A plain q editor: a text field that runs its current line with Ctrl+Enter
// (the selection with Ctrl+E; Shift held sends the text as it is). It
// stands in for the full editor in the document area.
#pragma once

#include <QPlainTextEdit>

namespace tolvex {

class CPlainQEditor : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit CPlainQEditor(QWidget *parent = nullptr);

    // The connection string this editor's queries go to.
    QString Connection() const { return connection_; }
    void SetConnection(const QString &conn) { connection_ = conn; }
    // The editor background (the schema's, or the critical one).
    void SetBackground(const QColor &colour);

    // The text Ctrl+Enter sends: the caret's line.
    QString CurrentLine() const;
    // The text Ctrl+E sends: the selection, or the caret's line when
    // nothing is selected.
    QString SelectionOrLine() const;

  signals:
    // A query to run; runAsIs when Shift was held.
    void runRequested(const QString &query, bool runAsIs);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QString connection_;
};

} // namespace tolvex
