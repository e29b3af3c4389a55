#pragma once
// What the program keeps beside itself that holds secrets or customers' documents (the folder
// "Log" and everything that goes into it: the daily logs, the CFDI tools' copies, stamped
// documents and progress files) is readable by the program's user alone: a folder made here is
// 0700 and a file 0600, whatever the process's umask. A folder or file that is there already keeps
// the mode it has; its owner may have chosen it.
#include <QByteArray>
#include <QString>

inline constexpr unsigned OwnerOnlyFolderMode = 0700;
inline constexpr unsigned OwnerOnlyFileMode = 0600;

// Makes the folder and every missing folder above it, each owner-only. False, with the reason in
// AError when given, when the path is not a folder afterwards (a file stands in its place, no
// rights, a full disk).
bool MakeOwnerOnlyFolder(const QString& AFolder, QString* AError = nullptr);

// Opens the file for appending (write only, close-on-exec); a file that is not there is made
// owner-only. The descriptor, or -1 with errno set.
int OpenOwnerOnlyForAppend(const QByteArray& AEncodedPath);
