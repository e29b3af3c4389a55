#pragma once
// The files the CFDI tools keep in the folder "Log" beside the program: the copies of what went to
// the PAC and came back, the stamped documents the PAC returned, and each tool's progress on a
// document. Nothing here touches a database or a window, so the readers stand alone (and are
// fuzzed alone).
//
// Every file is written whole or not at all: a temporary file in the same folder, written, synced
// and renamed over the name, then the folder synced; a write that fails (a full disk, a name taken
// by a folder) raises EInOutError naming the file and leaves the earlier file as it was. A file the
// tools create is readable by its owner only (0600); a file they replace keeps its mode.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The folder the tools keep their files in: "Log" in the program's folder, with a trailing
// separator (made when missing).
QString CFDiLogFolder();
// The file of a UUID with a suffix (".request.txt", ".response.txt", ".cfdi.xml") in that folder;
// characters that a file name cannot carry become "_".
QString CFDiLogFileName(const QString& AUUID, const QString& ASuffix);

// Writes the bytes as the whole file (see above). Raises EInOutError naming the file.
void WriteCFDiWholeFile(const QString& AFileName, const QByteArray& ABytes);
// Writes the text as lines (CR LF) in the ANSI code page, replacing an earlier file of the name.
void WriteCFDiTextFile(const QString& AFileName, const QString& AText);
// Writes the XML text as the UTF-8 bytes its declaration names, replacing an earlier file.
void WriteCFDiXmlFile(const QString& AFileName, const QString& AXml);

// The file that keeps a stamped document: "<stamp UUID>.cfdi.xml" in "Log".
QString CFDiStampedFileName(const QString& AStampUUID);
// Keeps the PAC's stamped text under its stamp's UUID, synced to disk, never replacing a file: a
// name taken by other bytes gets a number ("<UUID>.2.cfdi.xml"). Returns the file's name; raises
// EInOutError when it cannot be written (and leaves no part of it behind).
QString KeepCFDiStampedXml(const QString& AStampUUID, const QString& AXml);

// The largest progress file the tools read (theirs hold a few texts and an acknowledgement).
inline constexpr qsizetype CFDiProgressMaxBytes = 256 * 1024;
// The values of a progress file: a JSON object whose members are all texts, the ones the tools read
// as numbers ("Folio", "PACID", "RegisterID", "Total", "DocumentDate") holding numbers ("Folio" one
// from 1 on). Raises EInOutError saying what is wrong (empty, cut short, not an object, a member
// that is no text or no number, too large).
QMap<QString, QString> ParseCFDiProgress(const QByteArray& ABytes);
// The bytes of a progress file holding the values; raises EInOutError when ParseCFDiProgress would
// not take them back (too large, a number member that is none).
QByteArray CFDiProgressBytes(const QMap<QString, QString>& AValues);

// A tool's progress on one document, kept as "<UUID>.<tool>.progress" in "Log" (the UUID of the
// document's row as the database stores it) so that a run that stopped part way is finished by the
// next one: the stamp waiting to be recorded, the folio taken for the document, a cancellation the
// PAC accepted, a mail still owed. Every change is written through at once; Clear removes the file
// once the document is done.
class TCFDiProgress {
public:
    // Reads the file when there is one. A file that is there and does not read raises EInOutError
    // naming it and the stamped documents kept in "Log" that it names: what it kept is unknown, so
    // the document must not be processed.
    TCFDiProgress(const QString& ATool, const QString& AUUID);
    const QString& Tool() const { return FTool; }
    const QString& UUID() const { return FUUID; }
    const QString& FileName() const { return FFileName; }
    bool Has(const QString& AKey) const { return FValues.contains(AKey); }
    QString Value(const QString& AKey) const { return FValues.value(AKey); }
    const QMap<QString, QString>& Values() const { return FValues; }
    // Each raises EInOutError when the file cannot be written; the values are then as before.
    void Set(const QString& AKey, const QString& AValue);
    void Set(const QMap<QString, QString>& AValues);
    void Remove(const QStringList& AKeys);
    // The values, all of them, become these.
    void Replace(const QMap<QString, QString>& AValues);
    // Removes the file; false when it is still there.
    bool Clear();

private:
    void Save(const QMap<QString, QString>& AValues);
    QString FTool;
    QString FUUID;
    QString FFileName;
    QMap<QString, QString> FValues;
};

// The progress files in "Log" other than AExceptFile that keep the folio ASerial/AFolio for their
// document (files that do not read are passed over).
QStringList CFDiProgressesKeepingFolio(const QString& ASerial, int AFolio, const QString& AExceptFile);

// Before anything irreversible (a cancellation, a folio, a stamp): "Log" takes a file of some size
// (written, synced and removed again) and the progress file's name is free for a file. Raises
// EInOutError naming the folder otherwise.
void CheckCFDiLogFolder(const TCFDiProgress& AProgress);

// An exclusive lock on "Log/<UUID>.claim" for as long as the object lives: another object of this
// process or a run of another program on the same folder that asks for the same UUID does not get
// it. The file goes when the lock is given back (or stays, unlocked, after a crash).
class TCFDiFileLock {
public:
    // False from Acquired when another holds the lock; raises EInOutError when the file cannot be made.
    explicit TCFDiFileLock(const QString& AUUID);
    ~TCFDiFileLock();
    TCFDiFileLock(const TCFDiFileLock&) = delete;
    TCFDiFileLock& operator=(const TCFDiFileLock&) = delete;
    bool Acquired() const { return FHandle >= 0; }
    const QString& FileName() const { return FFileName; }

private:
    QString FFileName;
    int FHandle = -1;
};
