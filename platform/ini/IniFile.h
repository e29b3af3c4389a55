#pragma once
// INI files read and written as the Windows profile functions do, because the settings files are
// copied from Windows installations and edited by hand:
// - section and key names match without regard to case; the first match wins;
// - values are trimmed and lose one pair of enclosing quotes (double or single) on read;
// - lines without "=" and lines starting with ";" are no keys, but they stay in the file;
// - a write replaces its one line in place, a new key goes after the last line of its section,
//   a new section to the end of the file; every other byte of the file stays as it was;
// - Windows-1252 text with CR LF line ends; a file that starts with a UTF-16 (LE or BE) or UTF-8
//   byte-order mark is read and written back in that encoding, and so is a file without a mark
//   whose bytes beyond ASCII are all valid UTF-8 (as editors on Linux save it). A file of ASCII
//   only that is given text Windows-1252 lacks becomes UTF-8 (no byte of it changes); a file
//   with Windows-1252 letters becomes UTF-8 with a mark then (a Windows reader takes a file
//   without one for the ANSI code page), every line keeping its text: nothing is stored as "?".
// Every operation goes to the file itself (no cache), so two objects on one file see each other's
// writes; writes of threads and of processes take turns (a lock on the file's folder), so none
// is lost. A write is atomic: a temporary file is written and renamed over the old one, which
// keeps its mode; a file a write makes is readable by its owner only (0600), since settings files
// hold the cipher texts of passwords under a key built into the program.
#include "platform/core/Exception.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

QTV_DECLARE_EXCEPTION(EIniFileException, Exception);

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }

    // The value of the key, or Default when the section or the key is missing.
    QString ReadString(const QString& Section, const QString& Ident, const QString& Default = QString()) const;
    // Decimal, or hexadecimal with the prefix "0x" or "$"; Default when missing or not a number.
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
    // "1"/"0" as written by WriteBool, and the platform's Boolean texts ("True", "False", ...).
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;

    // Raise EIniFileException "Unable to write to <file>" when the file cannot be written, and
    // EArgumentException for a name or value that would break the file's lines.
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Ident, int Value);
    void WriteBool(const QString& Section, const QString& Ident, bool Value);  // "1" or "0"

    // Writes Value as WriteString does, but only while the key still reads Expected (nullopt: the
    // key is missing), checked under the write lock, so that a value another process wrote since
    // it was read is never put back. Returns false, writing nothing, when the key reads otherwise.
    bool WriteStringIf(const QString& Section, const QString& Ident, const std::optional<QString>& Expected,
                       const QString& Value);
    // Passes the value of every line of the key (repeats of the key in the section and in repeats
    // of the section included, which no read sees but which stay in the file) to Change, under the
    // write lock, and writes the values it returns in one write. Returns how many lines changed.
    int ChangeValues(const QString& Section, const QString& Ident,
                     const std::function<std::optional<QString>(const QString&)>& Change);

    // Section names in file order (each name once, as first written).
    QStringList ReadSections() const;
    // Key names of the section in file order.
    QStringList ReadSection(const QString& Section) const;
    // "key=value" for every key of the section in file order; values as ReadString gives them.
    QStringList ReadSectionValues(const QString& Section) const;
    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;

    // Removes the key's line; nothing when it is missing.
    void DeleteKey(const QString& Section, const QString& Ident);
    // Removes the section's header and every line up to the next section.
    void EraseSection(const QString& Section);

    // Writes go to the file at once; kept for callers written against a buffered INI class.
    void UpdateFile() {}

private:
    QString FFileName;
};
