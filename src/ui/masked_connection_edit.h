// A line edit for a connection string ("`:host:port:user:password") that
// shows the password as "***" unless revealed. The real text is kept aside:
// editing the host, port or user keeps the password as long as "***" stays
// in its place; typing over it sets a new one. Copying the field copies
// what it shows.
#pragma once

#include <QLineEdit>

namespace tolvex {

class MaskedConnectionEdit : public QLineEdit {
  public:
    explicit MaskedConnectionEdit(QWidget *parent = nullptr);

    // The connection string, password included.
    void setConnectionText(const QString &text);
    QString connectionText() const;

    // Shows the password in clear (true) or masked.
    void setRevealed(bool revealed);
    bool isRevealed() const { return revealed_; }

    // The connection string shown masked: its password in real, put back
    // where shown still has the mask in its place.
    static QString Unmask(const QString &shown, const QString &real);

  private:
    QString real_;
    bool revealed_ = false;
};

} // namespace tolvex
