// The subsystem modules the main window is composed of, in the order they
// register: their panes, commands and dump names.
#pragma once

#include "workbench/workbench.h"

#include <vector>

namespace tolvex {

const std::vector<WorkbenchModule> &ProgramModules();

} // namespace tolvex
