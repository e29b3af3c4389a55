#pragma once
// Connects the main window's "CFDi Catalogs Update" (ActionCFDiCatalogsUpdate) to the catalogs
// window, shown as a window of its own.
void RegisterCFDiCatalogsActions();
