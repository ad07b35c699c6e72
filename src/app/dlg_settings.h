// The "Settings" dialog: a tabbed sheet with the pages "Q Settings" and
// "Editor", and room for pages that other parts of the program add ("Fonts
// && Colors", "Keyboard"), under a search field that narrows the pages to
// the settings that match. Every page loads from the settings store before
// the dialog opens and when it is cancelled, and stores back on OK and
// Apply.
#pragma once

#include "base/settings.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

class QTabWidget;
class QWidget;
class QComboBox;
class QPushButton;
class QLineEdit;

class QVBoxLayout;

namespace tolvex {

// How the dialog drives a page: load from the store, store to it, and
// whether the stored values ask for the console, grid and editors to be
// redrawn.
struct SettingsPageHooks {
    std::function<void()> load;
    std::function<void()> store;
    std::function<bool()> needsRedraw; // read after store; may be empty
    // Cancel: when set, called instead of load (a page that keeps what the
    // user did until its next load, such as a colour reset).
    std::function<void()> cancel;
    // The search field's text changed: shows only what matches it and
    // returns how many settings match (empty text: everything). When unset
    // the page's labels and buttons are searched and nothing is hidden.
    std::function<int(const QString &)> filter;
};

// A page of plain settings fields, each bound to a settings key; the
// widgets carry the key as their objectName.
class CSettingsFieldsPage : public QWidget {
    Q_OBJECT
  public:
    explicit CSettingsFieldsPage(QWidget *parent = nullptr);
    virtual void load();
    virtual void store();
    // After store: QFloatPrecision, NumberLocaleFormat or TypingDelayMS changed.
    bool redrawKeysChanged() const { return redrawKeysChanged_; }
    // Shows only the settings whose texts (or whose group's title) hold
    // text; returns how many match.
    int filter(const QString &text);
    // The field of a key (tests, other code that pre-fills a value).
    QWidget *field(const QString &key) const { return fields_.value(key); }

  protected:
    // The page's layout inside a scroll area that fills the page.
    QVBoxLayout *scrolledContent();
    QWidget *addCheck(settings::IntKey key, const QString &text);
    QWidget *addNumber(settings::IntKey key, int min, int max);
    QWidget *addChoice(settings::IntKey key, const QStringList &items);
    QLineEdit *addText(settings::TextKey key, int maxLength = 0);
    QWidget *addColour(settings::IntKey key);

  private:
    struct Field {
        settings::KeyIndex index;
        const char *name;
        QWidget *widget;
    };
    QWidget *add(settings::KeyIndex index, const char *name, QWidget *w);
    QHash<QString, QWidget *> fields_;
    QVector<Field> order_;
    bool redrawKeysChanged_ = false;
};

class CQSettingsPage : public CSettingsFieldsPage {
    Q_OBJECT
  public:
    explicit CQSettingsPage(QWidget *parent = nullptr);
    void load() override;
    void store() override;
    QComboBox *authCombo() const { return auth_; }

  signals:
    // The "Clear connect history" button.
    void clearConnectHistoryRequested();

  private:
    QComboBox *auth_ = nullptr;
};

class CEditorSettingsPage : public CSettingsFieldsPage {
    Q_OBJECT
  public:
    explicit CEditorSettingsPage(QWidget *parent = nullptr);
};

class CDlgSettings : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgSettings(QWidget *parent = nullptr);

    // Adds a page after the built-in ones; the dialog takes the widget.
    void addPage(QWidget *page, const QString &title, SettingsPageHooks hooks);

    CQSettingsPage *qSettingsPage() const { return qPage_; }
    CEditorSettingsPage *editorPage() const { return editorPage_; }
    QTabWidget *tabs() const { return tabs_; }
    QLineEdit *searchField() const { return search_; }
    QPushButton *applyButton() const { return apply_; }
    // Shows the pages and settings that match text (the search field).
    void applyFilter(const QString &text);

    // Rescans the authentication plug-ins and reloads every page from the
    // store; exec runs it before showing the dialog.
    void reloadPages();
    int exec() override;
    // OK: stores every page, then tells whether a redraw is needed.
    void accept() override;
    // Cancel: reloads every page from the store.
    void reject() override;
    // Apply: stores every page and keeps the dialog open.
    void apply();

  signals:
    // After OK, when the number format, the typing delay, the fonts or the
    // colours changed: the console and grid redraw and the editors restart
    // their typing timers and re-apply colours.
    void redrawRequested();
    // After OK, always.
    void settingsStored();

  private:
    QTabWidget *tabs_ = nullptr;
    CQSettingsPage *qPage_ = nullptr;
    CEditorSettingsPage *editorPage_ = nullptr;
    QVector<SettingsPageHooks> hooks_;
    QLineEdit *search_ = nullptr;
    QPushButton *apply_ = nullptr;
    // Stores every page and tells the window.
    void storePages();
};

} // namespace tolvex
