// The line numbers beside a q editor, and the highlight of the caret's line.
#pragma once

#include <QWidget>
#include <functional>

class QPlainTextEdit;

namespace tolvex {

class CLineNumberGutter : public QWidget {
    Q_OBJECT
  public:
    // Installs itself on the editor's left margin and follows its scrolling,
    // its text and its caret.
    // setMargin sets the editor's left viewport margin (a protected call
    // of the editor's).
    CLineNumberGutter(QPlainTextEdit *editor, std::function<void(int)> setMargin);

    // Wide enough for the largest line number (at least three digits).
    int widthNeeded() const;
    // The number of the first line drawn and of the last (from 1).
    std::pair<int, int> visibleLines() const;
    QSize sizeHint() const override { return {widthNeeded(), 0}; }

  protected:
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

  private:
    void updateWidth();
    void highlightCurrentLine();
    QPlainTextEdit *editor_;
    std::function<void(int)> setMargin_;
    int margin_ = -1;
};

} // namespace tolvex
