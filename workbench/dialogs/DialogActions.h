#pragma once
// Connects the main window's "Cryptography" (ActionEncrypt) and "Local Database"
// (ActionSetLocalDataBase) actions to their dialogs.
void RegisterDialogActions();
