// The watches' module: the "Watch" pane (CWatchBar) and Quick Watch
// (CQuickWatchDialog), handed to the editor as its watch and Quick Watch
// targets, following the active connection, and answering the dump names
// "watch" and "quickwatch".
#pragma once

namespace tolvex {

class Workbench;

void RegisterWatches(Workbench &wb);

} // namespace tolvex
