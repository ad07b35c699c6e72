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

class PropertyGridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        grid.resize(400, 300);
        id = grid.addProperty(-1, CPropertyGrid::Color, "px (float)", QColor(Qt::red),
                              "Specifies the px color");
        grid.setCheckable(id, true);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    QTreeWidgetItem *item() const { return grid.tree()->topLevelItem(0); }
    QPoint checkBoxPoint() const {
        // The check box sits at the left of the name cell.
        const QRect r = grid.tree()->visualItemRect(item());
        return QPoint(r.left() + 12, r.center().y());
    }

    CPropertyGrid grid;
    int id = -1;
};

TEST_F(PropertyGridTest, ClickSpaceAndDoubleClickToggle) {
    QSignalSpy spy(&grid, &CPropertyGrid::checkChanged);
    EXPECT_TRUE(grid.isChecked(id));
    EXPECT_EQ(item()->checkState(0), Qt::Checked);
    QTest::mouseClick(grid.tree()->viewport(), Qt::LeftButton, {}, checkBoxPoint());
    EXPECT_FALSE(grid.isChecked(id));
    grid.tree()->setCurrentItem(item(), 0);
    QTest::keyClick(grid.tree(), Qt::Key_Space);
    EXPECT_TRUE(grid.isChecked(id));
    emit grid.tree()->itemDoubleClicked(item(), 0);
    EXPECT_FALSE(grid.isChecked(id));
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(grid.value(id).value<QColor>(), QColor(Qt::red)) << "the colour stays";
}

TEST_F(PropertyGridTest, ADisabledPropertyDoesNotToggle) {
    grid.setPropertyEnabled(id, false);
    EXPECT_FALSE(item()->flags() & Qt::ItemIsEnabled);
    QTest::mouseClick(grid.tree()->viewport(), Qt::LeftButton, {}, checkBoxPoint());
    grid.tree()->setCurrentItem(item(), 0);
    QTest::keyClick(grid.tree(), Qt::Key_Space);
    emit grid.tree()->itemDoubleClicked(item(), 0);
    EXPECT_TRUE(grid.isChecked(id));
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

} // namespace
