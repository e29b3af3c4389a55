#pragma once
// Enables the main window's "Item Detail" action: each run opens a new item inventory window as a
// child window.
void RegisterInventoryActions();
