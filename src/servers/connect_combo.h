// The quick-connect box of the main tool bar: a drop-down box where the user
// types or picks a connection string. Its edit field shows at its right end
// whether the typed text is the active connection.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QStringList>

namespace tolvex {
class ActiveConnection;
}

namespace tolvex::servers {

class CConnectComboButton;

class CConnectEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CConnectEdit(CConnectComboButton *box);

    // What the field shows after its text: "Disconnected" with no active
    // connection, "<- Not Current!" when the text is not the active
    // connection, else the first line of the active server path.
    QString StatusText() const;

  signals:
    void enterPressed();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    CConnectComboButton *box_;
};

class CConnectComboButton : public QComboBox {
    Q_OBJECT
  public:
    explicit CConnectComboButton(QWidget *parent = nullptr);

    // The active connection whose string and server path the box compares
    // its text with (none: disconnected).
    void SetConnection(const ActiveConnection *connection) { connection_ = connection; }
    QString ActiveText() const;
    QString ActivePath() const;

    CConnectEdit *Edit() const { return edit_; }
    // Adds a connection string to the list unless a string of the same
    // server (normalised) is there already. The list and the field show
    // strings with the password masked; the real ones are kept beside them.
    void AddToList(const QString &text);
    // The real connection strings of the list.
    QStringList List() const;
    void SetList(const QStringList &items);
    // Shows conn in the field, masked, remembering the real string.
    void ShowConnection(const QString &conn);
    // The connection string the field stands for: the real string behind a
    // masked one the box showed (an item of the list or ShowConnection),
    // else the text as typed.
    QString RealText() const;
    // "Clear connect history": empties the list and the text.
    void ClearHistory();
    // The tool tip: the active server path, else "Not in server tree"
    // while connected, "Disconnected" otherwise.
    QString ToolTipText() const;

  signals:
    // Enter in the field or a choice from the list.
    void connectRequested();

  protected:
    bool event(QEvent *event) override;
    // Enter reaches the box itself when it holds the focus.
    void keyPressEvent(QKeyEvent *event) override;
    // A choice from the list closes the list just before it is reported;
    // the box also reports its text on losing the focus, which must not
    // connect.
    void hidePopup() override;

  private:
    const ActiveConnection *connection_ = nullptr;
    bool fromList_ = false;
    QString shown_; // the real string behind the field's masked text
    CConnectEdit *edit_;
};

} // namespace tolvex::servers
