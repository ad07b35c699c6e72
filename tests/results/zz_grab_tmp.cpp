/*
 * Builds an eight-row keyed table, shows it in a 500×200 output grid with the third row selected
 * and the header of column 2 clicked twice, and saves a screenshot of the grid as a PNG file.
 */
#include "grid_fixtures.h"
#include "results/output_table.h"
#include "support/temp_home.h"
#include <QApplication>
#include <gtest/gtest.h>
using namespace tolvex; using namespace tolvex::test;
TEST(Grab, Image) {
    TempHome home; WriteSettingInt("Add#Column", 1);
    COutputTable grid; grid.resize(500, 200); grid.show();
    K kt = keyed(table({"k"}, {longs({10, 20, 30, 40, 50, 60, 70, 80})}), table({"v", "name"}, {syms({"a", "b", "c", "d", "e", "f", "g", "h"}), strings({"x", "y<z", "w", "1", "2", "3", "4", "5"})}));
    // Processing events lets the grid take in the result before the selection, the header clicks
    // and the grab.
    grid.SetResult(kt, nullptr); QCoreApplication::processEvents();
    grid.selectionModel()->select(grid.renderer()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid.clickHeader(2); grid.clickHeader(2);
    QCoreApplication::processEvents();
    grid.grab().save("/tmp/grid-grab.png");
    r0(kt);
}
