// The property grid's check boxes beside a value: toggled by a click in the
// box, the space key and a double-click on the name, never while the
// property is disabled; descriptions that change while shown.
#include "ui/property_grid.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// The fixture is one checkable colour property. The grid is shown and exposed so that real mouse
// and key events hit real row geometry.
class PropertyGridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        grid.resize(400, 300);
        id = grid.addProperty(-1, CPropertyGrid::Color, "px (float)", QColor(Qt::red),
                              "Specifies the px color");
        // A checkable property starts checked; the first test expects this.
        grid.setCheckable(id, true);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    QTreeWidgetItem *item() const { return grid.tree()->topLevelItem(0); }
    QPoint checkBoxPoint() const {
        // The check box sits at the left of the name cell.
        const QRect r = grid.tree()->visualItemRect(item());
        // 12 pixels in from the row's left edge lands on the check box at the left of the name
        // cell, halfway down the row.
        return QPoint(r.left() + 12, r.center().y());
    }

    CPropertyGrid grid;
    int id = -1;
};

// A click, a Space press and a double-click each toggle the box once. That gives three
// checkChanged signals, and the colour value stays unchanged.
TEST_F(PropertyGridTest, ClickSpaceAndDoubleClickToggle) {
    QSignalSpy spy(&grid, &CPropertyGrid::checkChanged);
    EXPECT_TRUE(grid.isChecked(id));
    EXPECT_EQ(item()->checkState(0), Qt::Checked);
    QTest::mouseClick(grid.tree()->viewport(), Qt::LeftButton, {}, checkBoxPoint());
    EXPECT_FALSE(grid.isChecked(id));
    grid.tree()->setCurrentItem(item(), 0);
    QTest::keyClick(grid.tree(), Qt::Key_Space);
    EXPECT_TRUE(grid.isChecked(id));
    // The double-click is sent as the tree's signal, not as mouse events.
    emit grid.tree()->itemDoubleClicked(item(), 0);
    EXPECT_FALSE(grid.isChecked(id));
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(grid.value(id).value<QColor>(), QColor(Qt::red)) << "the colour stays";
}

TEST_F(PropertyGridTest, ADisabledPropertyDoesNotToggle) {
    // Disabling a property removes ItemIsEnabled, so none of the three user actions below change
    // the check state.
    grid.setPropertyEnabled(id, false);
    EXPECT_FALSE(item()->flags() & Qt::ItemIsEnabled);
    QTest::mouseClick(grid.tree()->viewport(), Qt::LeftButton, {}, checkBoxPoint());
    grid.tree()->setCurrentItem(item(), 0);
    QTest::keyClick(grid.tree(), Qt::Key_Space);
    emit grid.tree()->itemDoubleClicked(item(), 0);
    EXPECT_TRUE(grid.isChecked(id));
    // setChecked from code still changes a disabled property.
    grid.setChecked(id, false); // the program may still set it
    EXPECT_FALSE(grid.isChecked(id));
}

TEST_F(PropertyGridTest, DescriptionChangesWhileShown) {
    grid.tree()->setCurrentItem(item());
    auto *label = grid.findChild<QLabel *>("propertyDescription");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().contains("Specifies the px color"));
    grid.setDescription(id, "Currenly selected as X-axis");
    EXPECT_EQ(grid.description(id), "Currenly selected as X-axis");
    EXPECT_TRUE(label->text().contains("Currenly selected as X-axis"));
}

// Nested groups, read-only rows that neither edit nor toggle, and
// activation by double-click or Enter.
TEST(PropertyGridRows, NestedGroupsReadOnlyRowsAndActivation) {
    CPropertyGrid g;
    g.resize(400, 400);
    // addGroup takes an optional parent group; here Fields sits inside Table.
    const int table = g.addGroup("Table");
    const int fields = g.addGroup("Fields", table);
    const int name = g.addProperty(table, CPropertyGrid::Text, "Name", QString("trade"));
    const int sym = g.addProperty(fields, CPropertyGrid::Text, "sym", QString("symbol (4 bytes)"));
    const int flag = g.addProperty(-1, CPropertyGrid::Check, "Flag", true);
    g.setReadOnly(name, true);
    g.setReadOnly(sym, true);
    g.setReadOnly(flag, true);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    EXPECT_EQ(g.parentGroup(fields), table);
    EXPECT_EQ(g.groupOf(sym), fields);
    EXPECT_EQ(g.groupName(g.groupOf(sym)), "Fields");
    // text() indents two spaces per level. A property is written as name, tab, value, with true
    // shown as "True", and rows keep the order they were added in.
    EXPECT_EQ(g.text(), "Table\n  Fields\n    sym\tsymbol (4 bytes)\n  Name\ttrade\nFlag\tTrue\n");

    // The path is Table (top level 0), then Fields (its first child), then sym (Fields' first
    // child).
    QTreeWidgetItem *symItem = g.tree()->topLevelItem(0)->child(0)->child(0);
    ASSERT_EQ(symItem->text(0), "sym");
    for (int id : {name, sym, flag}) {
        EXPECT_TRUE(g.isReadOnly(id));
        EXPECT_TRUE(g.isPropertyEnabled(id)) << "read-only rows stay selectable";
    }
    EXPECT_FALSE(symItem->flags() & Qt::ItemIsEditable);
    QTreeWidgetItem *flagItem = g.tree()->topLevelItem(1);
    // A read-only check row cannot be toggled by the user.
    EXPECT_FALSE(flagItem->flags() & Qt::ItemIsUserCheckable);

    g.tree()->setCurrentItem(symItem, 0);
    QStringList seen;
    QObject::connect(&g, &CPropertyGrid::activated, &g, [&](int id) { seen << g.name(id); });
    // Return and the double-click each emit activated; the single click does not. That is why only
    // two names are seen.
    QTest::keyClick(g.tree(), Qt::Key_Return);
    const QRect r = g.tree()->visualItemRect(symItem);
    QTest::mouseClick(g.tree()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(g.tree()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(seen, QStringList({"sym", "sym"}));
    EXPECT_EQ(g.value(sym).toString(), "symbol (4 bytes)");
    // Activation on a read-only row opens no editor and leaves the value and the modified state
    // unchanged.
    EXPECT_FALSE(g.tree()->isPersistentEditorOpen(symItem, 1));
    EXPECT_FALSE(g.isModified(sym));

    // Enter on a group opens and closes it.
    QTreeWidgetItem *fieldsItem = g.tree()->topLevelItem(0)->child(0);
    g.tree()->setCurrentItem(fieldsItem, 0);
    const bool open = fieldsItem->isExpanded();
    // Return on a group flips whether it is expanded and emits no activated signal.
    QTest::keyClick(g.tree(), Qt::Key_Return);
    EXPECT_NE(fieldsItem->isExpanded(), open);
    EXPECT_EQ(seen.size(), 2);
}

} // namespace
