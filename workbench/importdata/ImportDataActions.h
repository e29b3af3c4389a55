#pragma once
// Connects the main window's "Import Data to QTV" (ActionImportData) to the import window, shown
// as a window of its own.
void RegisterImportDataActions();
