#pragma once
// Connects the main window's actions to the tool windows built into this program.
void RegisterToolWindows();
