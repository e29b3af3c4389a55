#pragma once
// Connects the main window's "Install/Update Database" (ActioniInstallDB) to the install window,
// shown as a window of its own.
void RegisterInstallDBActions();
