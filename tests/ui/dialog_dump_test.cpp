// The field dump of a dialog: labels from buddies and form rows, the value
// of each kind of field, check and radio states, buttons, the secret of a
// password field never shown, hidden fields left out.
#include "ui/dialog_dump.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tolvex;

// Each row of the expected text follows the dialog's widget order. A form label loses its '&' and
// trailing ':' ("&Host:" becomes "Host"). The spin box gets its label through setBuddy. The line
// edit with no label is named by its object name "note".
TEST(DialogDump, FieldsInOrderWithTheirLabelsAndNoSecret) {
    QDialog d;
    d.setWindowTitle("Server");
    auto *form = new QFormLayout;
    auto *host = new QLineEdit("localhost");
    form->addRow("&Host:", host);
    auto *password = new QLineEdit("s3cret");
    // In Password echo mode the dump prints "(hidden)". The check further down confirms that the
    // secret "s3cret" appears nowhere in the text.
    password->setEchoMode(QLineEdit::Password);
    form->addRow("Password:", password);
    auto *kind = new QComboBox;
    kind->addItems({"plain", "tls"});
    kind->setCurrentIndex(1);
    form->addRow("Kind", kind);
    auto *outer = new QVBoxLayout(&d);
    outer->addLayout(form);
    auto *portLabel = new QLabel("Port:");
    auto *port = new QSpinBox;
    port->setRange(1, 65535);
    port->setValue(5001);
    portLabel->setBuddy(port);
    outer->addWidget(portLabel);
    outer->addWidget(port);
    auto *unnamed = new QLineEdit("free");
    unnamed->setObjectName("note");
    outer->addWidget(unnamed);
    auto *hidden = new QLineEdit("not shown");
    outer->addWidget(hidden);
    // The field is hidden before the dialog is shown, so it never becomes visible and has no line
    // in the expected dump.
    hidden->hide();
    auto *keep = new QCheckBox("&Keep");
    keep->setChecked(true);
    outer->addWidget(keep);
    outer->addWidget(new QRadioButton("One"));
    auto *ok = new QPushButton("&OK");
    auto *test = new QPushButton("Test");
    // A disabled button is dumped with " (off)" after its text, as in "button: Test (off)".
    test->setEnabled(false);
    outer->addWidget(ok);
    outer->addWidget(test);
    d.show();

    // d must be shown for this call: the OpenWindow checks below find it while it is visible and
    // find nothing once it is hidden.
    const QString text = DialogDumpText(&d);
    EXPECT_EQ(text,
              "caption: Server\nHost: localhost\nPassword: (hidden)\nKind: tls\nPort: 5001\nnote: free\n"
              "[x] Keep\n( ) One\nbutton: OK\nbutton: Test (off)\n");
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_EQ(OpenWindow<QDialog>(), &d);
    d.hide();
    EXPECT_EQ(OpenWindow<QDialog>(), nullptr);
    // A null dialog gives an empty string rather than a caption line.
    EXPECT_EQ(DialogDumpText(nullptr), QString());
}
