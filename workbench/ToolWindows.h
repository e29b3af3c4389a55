#pragma once
// Connects the main window's actions to the tool windows built into this program.
void RegisterToolWindows();
// Places the tool windows' own modules (the report functions) in the start-up order; called before
// the modules are brought up.
void RegisterToolModules();
