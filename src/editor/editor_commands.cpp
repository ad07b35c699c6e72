/*
 * Builds, once, the table binding each editor command to its handler: every row pairs a
 * CommandSpec (id, label, ';'-separated keys, place flags and menu data) with a function called on
 * a CKorvaneView and the key event that triggered it, which is null when a menu or the tool bar
 * runs it. The rows written here come first and the standard edit rows are appended after them.
 * EditorCommandForKey searches the rows in that order, so the first row whose keys match wins.
 */
#include "editor/editor_commands.h"

#include "editor/find_bar.h"
#include "editor/korvane_view.h"

#include <QKeyEvent>

namespace tolvex {
namespace {

// A null event, as from a menu or the tool bar, counts as unshifted.
bool shifted(const QKeyEvent *key) {
    return key && (key->modifiers() & Qt::ShiftModifier);
}

// Context covers the editor's context menu and its keys; Run adds the main menu and the tool bar.
constexpr unsigned Context = InEditorMenu | EditorKeys;
constexpr unsigned Run = InMenu | InToolBar | InEditorMenu | EditorKeys;

} // namespace

const std::vector<EditorCommand> &EditorCommands() {
    // A static local set by a lambda: the table is built on the first call and the same vector is
    // returned on every later one.
    static const std::vector<EditorCommand> rows = [] {
        // Shift variants share a row with the plain keys; the handler tells them apart with
        // shifted().
        std::vector<EditorCommand> r = {
            // With Shift held: run as typed. In the Query menu, on the tool
            // bar and at the top of the context menu.
            {{"ExecuteLine", "Execute Line", "Ctrl+Return;Ctrl+Enter;Ctrl+Shift+Return;Ctrl+Shift+Enter", Run,
              "&Query", -1},
             [](CKorvaneView &v, const QKeyEvent *k) { v.executeLine(shifted(k)); }},
            {{"ExecuteSelection", "Execute Selection", "Ctrl+E;Ctrl+Shift+E", Run, "&Query", -1},
             [](CKorvaneView &v, const QKeyEvent *k) { v.executeSelection(shifted(k)); }},
            // The whole statement around the caret, continuation lines
            // included; with Shift held: run as typed.
            {{"ExecuteStatement", "Execute Statement",
              "Alt+Return;Alt+Enter;Alt+Shift+Return;Alt+Shift+Enter", Run, "&Query", -1},
             [](CKorvaneView &v, const QKeyEvent *k) { v.executeStatement(shifted(k)); }},
            {{"QuickWatch", "Quick Watch", "Ctrl+Q", Context, "", 0},
             [](CKorvaneView &v, const QKeyEvent *) { v.quickWatch(); }},
            {{"AddWatch", "Add Watch", "Ctrl+W", Context, "", 0},
             [](CKorvaneView &v, const QKeyEvent *) { v.addWatch(); }},
            {{"LookupInNamespaces", "Lookup in Namespaces", "Ctrl+D", Context, "", 0},
             [](CKorvaneView &v, const QKeyEvent *) { v.lookupInNamespaces(); }},
            {{"MarkSelection", "Mark selection/identifier", "Ctrl+M", Context, "", 0},
             [](CKorvaneView &v, const QKeyEvent *) { v.markSelectionOrIdentifier(false); }},
            {{"CopyAsString", "Copy as String->Handle", "", InEditorMenu, "", 1},
             [](CKorvaneView &v, const QKeyEvent *) { v.copyAsStringHandle(); }},
            {{"CopyAsURL", "Copy as URL", "", InEditorMenu, "", 1},
             [](CKorvaneView &v, const QKeyEvent *) { v.copyAsUrl(); }},
            {{"ToggleComment", "Toggle Comment", "Ctrl+/", EditorKeys},
             [](CKorvaneView &v, const QKeyEvent *) { v.toggleComment(); }},
            // The inline find bar; the dialog stays in the Edit menu.
            {{"Find", "&Find...", "Ctrl+F", InMenu | EditorKeys, "&Edit", 85},
             [](CKorvaneView &v, const QKeyEvent *) { CFindBar::of(&v)->open(false); }},
            {{"FindNext", "Find &Next", "F3", InMenu | EditorKeys, "&Edit", 85},
             [](CKorvaneView &v, const QKeyEvent *) { v.findNext(false); }},
            {{"FindPrevious", "Find Pre&vious", "Shift+F3", InMenu | EditorKeys, "&Edit", 85},
             [](CKorvaneView &v, const QKeyEvent *) { v.findNext(true); }},
            {{"Replace", "&Replace...", "Ctrl+H", InMenu | EditorKeys, "&Edit", 85},
             [](CKorvaneView &v, const QKeyEvent *) { CFindBar::of(&v)->open(true); }},
            {{"FindReplaceDialog", "Find and Replace &Dialog...", "", InMenu, "&Edit", 85},
             [](CKorvaneView &v, const QKeyEvent *) { v.openFindDialog(true); }},
            {{"GoToLine", "Go to line", "Ctrl+G", EditorKeys},
             [](CKorvaneView &v, const QKeyEvent *) { v.goToLineDialog(); }},
            // With Shift (or as "}"): select up to the matching bracket.
            {{"GoToMatchingBracket", "Go to matching bracket", "Ctrl+];Ctrl+Shift+];Ctrl+};Ctrl+Shift+}",
              EditorKeys},
             [](CKorvaneView &v, const QKeyEvent *k) {
                 // Ctrl+} arrives as the brace key and is treated like the Shift form, so it
                 // selects up to the bracket rather than moving there.
                 if (shifted(k) || (k && k->key() == Qt::Key_BraceRight))
                     v.selectToMatchingBracket();
                 else
                     v.goToMatchingBracket();
             }},
            {{"SyntaxHighlight", "Syntax Highlight", "Ctrl+U", EditorKeys, "", 0, true},
             [](CKorvaneView &v, const QKeyEvent *) { v.setSyntaxHighlighting(!v.syntaxHighlighting()); }},
            {{"LineWrapping", "Line Wrapping", "Ctrl+L", EditorKeys, "", 0, true},
             [](CKorvaneView &v, const QKeyEvent *) { v.setLineWrapping(!v.lineWrapping()); }},
            {{"Undo", "&Undo", "Ctrl+Z;Alt+Backspace", InMenu | EditorKeys, "&Edit", 80},
             [](CKorvaneView &v, const QKeyEvent *) { v.undoChange(); }},
            {{"Redo", "&Redo", "Ctrl+Y;Ctrl+Shift+Z", InMenu | EditorKeys, "&Edit", 80},
             [](CKorvaneView &v, const QKeyEvent *) { v.redoChange(); }},
            {{"AutoComplete", "Auto-complete", "Ctrl+Space", EditorKeys},
             [](CKorvaneView &v, const QKeyEvent *) { v.autoComplete(); }},
            {{"QHelp", "q help", "F1", EditorKeys}, [](CKorvaneView &v, const QKeyEvent *) { v.showHelp(); }},
            // Key rules: Tab and Shift+Tab indent blocks; no soft line breaks;
            // no paragraph or character formatting in a q editor.
            {{"Indent", "", "Tab", EditorKeys}, [](CKorvaneView &v, const QKeyEvent *) { v.tabKey(false); }},
            {{"Unindent", "", "Shift+Tab;Backtab;Shift+Backtab", EditorKeys},
             [](CKorvaneView &v, const QKeyEvent *) { v.tabKey(true); }},
            {{"NoFormatting", "",
              "Shift+Return;Shift+Enter;Ctrl+1;Ctrl+2;Ctrl+5;Ctrl+B;Ctrl+R;Ctrl+=", EditorKeys},
             [](CKorvaneView &, const QKeyEvent *) {}},
        };
        // Each standard row gets a handler chosen by its id, the captureless lambdas converting to
        // the plain function pointer; any id other than EditCut, EditCopy or EditPaste gets
        // select-all.
        for (const CommandSpec &s : StandardEditCommands()) {
            const QLatin1String id(s.id);
            void (*run)(CKorvaneView &, const QKeyEvent *) = nullptr;
            if (id == QLatin1String("EditCut"))
                run = [](CKorvaneView &v, const QKeyEvent *) { v.cut(); };
            else if (id == QLatin1String("EditCopy"))
                run = [](CKorvaneView &v, const QKeyEvent *) { v.copy(); };
            else if (id == QLatin1String("EditPaste"))
                run = [](CKorvaneView &v, const QKeyEvent *) { v.paste(); };
            else
                run = [](CKorvaneView &v, const QKeyEvent *) { v.selectAll(); };
            r.push_back({s, run});
        }
        return r;
    }();
    return rows;
}

const EditorCommand *EditorCommandForKey(const QKeyEvent *event) {
    // Only rows placed on EditorKeys are searched, in table order; null when none matches the
    // event.
    for (const EditorCommand &c : EditorCommands())
        if ((c.spec.places & EditorKeys) && MatchesKey(c.spec, event)) return &c;
    return nullptr;
}

} // namespace tolvex
