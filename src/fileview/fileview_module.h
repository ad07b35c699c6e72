// The File View's module: the "File View" pane, "Show in File View" and the
// `file-view` dump.
#pragma once

namespace tolvex {

class Workbench;

void RegisterFileView(Workbench &wb);

} // namespace tolvex
