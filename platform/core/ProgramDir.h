#pragma once
#include <QString>

// The program's folder (the executable's folder, or QTV_PROGRAM_DIR when set), with a trailing
// separator. The base of the settings file, "Log", "Data", "databases" and the schema file.
QString ProgramDir();
// The full path of the program file.
QString ProgramFile();
// Maps a Windows default folder such as "c:\" or "c:\temp" to the home or temporary folder;
// any other path is returned as it stands.
QString MapWindowsDefaultPath(const QString& path);
