#pragma once
// Connects the main window's "Build Local Database" (ActionBuildLocalDatabase) to the local-copy
// window, shown as a window of its own.
void RegisterLocalDBActions();
