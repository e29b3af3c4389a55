#pragma once
// The CFDI tools in the program: their module in the start-up order (the PAC clients as the
// engine's factory) and the main window's actions that open their windows.

// Places the module "SAT.CFDi.PAC" right after the CFDI 3.3 classes: it installs the PAC clients
// (RegisterServicePACClients) and removes them again at shut-down. Call before the modules are
// brought up.
void RegisterCFDiToolModules();
// "Retimbrado" (ActionReStamp) opens the re-stamp window, "Sustitución Facturas Globales"
// (ActionSustitutionCFDiGlobal) the global substitution's, "CFDi - Reprint PDF"
// (ActionCFDiReprintPDF) the PDF reprint's; one window of each at a time (a second click brings the
// open one forward).
void RegisterCFDiToolActions();
