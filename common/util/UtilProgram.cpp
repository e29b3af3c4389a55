// The program's identity (folder, name, version), the machine, identifiers and console lines.
#include "common/util/Util.h"

#include "platform/core/Exception.h"
#include "platform/core/ProgramDir.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <iostream>
#include <unistd.h>

#ifndef QTV_VERSION_MAJOR
#define QTV_VERSION_MAJOR 0
#define QTV_VERSION_MINOR 0
#define QTV_VERSION_PATCH 0
#define QTV_VERSION_TWEAK 0
#endif

namespace {

// The program's version lives in an ELF note of its own, so that GetVersionFromFile can read it
// back from any program file without running it (the role a version resource plays elsewhere).
constexpr quint32 VersionNoteType = 0x51545601;  // "QTV" 1
constexpr char VersionNoteName[4] = {'Q', 'T', 'V', '\0'};

// Laid out as an ELF note: three 32-bit header words, then the name (already a multiple of 4
// bytes, so it needs no padding), then the four version numbers as the descriptor.
struct TVersionNote {
    quint32 NameSize;
    quint32 DescSize;
    quint32 Type;
    char Name[4];
    quint32 Version[4];
};

// AddressSanitizer would pad the note and align it to 32 bytes, which no note reader accepts.
#if defined(__clang__)
#define QTV_NOTE_UNPADDED clang::no_sanitize("address"),
#else
#define QTV_NOTE_UNPADDED
#endif

// The section attribute places the note in its own note section. gnu::used keeps the compiler from
// dropping the otherwise unreferenced constant.
[[QTV_NOTE_UNPADDED gnu::used, gnu::section(".note.qtv.version"), gnu::aligned(4)]] const TVersionNote ProgramVersionNote = {
    sizeof(VersionNoteName), 4 * sizeof(quint32), VersionNoteType, {'Q', 'T', 'V', '\0'},
    {QTV_VERSION_MAJOR, QTV_VERSION_MINOR, QTV_VERSION_PATCH, QTV_VERSION_TWEAK}};

template <typename T>
bool ReadAt(const uchar* data, qint64 size, quint64 offset, T& value)
{
    // Checks both that the offset lies inside the data and that sizeof(T) bytes fit after it. The
    // check is written as a subtraction so that offset + sizeof(T) cannot overflow.
    if (offset > static_cast<quint64>(size) || sizeof(T) > static_cast<quint64>(size) - offset)
        return false;
    std::memcpy(&value, data + offset, sizeof(T));
    return true;
}

quint64 Align4(quint64 v)
{
    // Rounds up to a multiple of 4, the padding that note names and descriptors use: 5 becomes 8,
    // and 8 stays 8.
    return (v + 3) & ~quint64(3);
}

// Walks the notes of [offset, offset + length) for our version note.
QString FindVersionNote(const uchar* data, qint64 size, quint64 offset, quint64 length)
{
    // The whole range must lie within the file before any note is read from it.
    if (offset > static_cast<quint64>(size) || length > static_cast<quint64>(size) - offset)
        return QString();
    const quint64 end = offset + length;
    quint64 p = offset;
    // Each note needs its 12-byte header inside the range. Because p + 12 <= end <= size, the
    // three header reads cannot fail.
    while (p + 12 <= end) {
        quint32 nameSize = 0, descSize = 0, type = 0;
        ReadAt(data, size, p, nameSize);
        ReadAt(data, size, p + 4, descSize);
        ReadAt(data, size, p + 8, type);
        const quint64 nameAt = p + 12;
        const quint64 descAt = nameAt + Align4(nameSize);
        const quint64 next = descAt + Align4(descSize);
        // A note that runs past the range ends the walk. The next <= p test catches sizes so large
        // that the sum wrapped around, which would otherwise loop forever.
        if (next > end || next <= p)
            break;
        // A match needs the type, the name size, the name text and a 16-byte descriptor, so other
        // notes that happen to share the type number are skipped.
        if (type == VersionNoteType && nameSize == sizeof(VersionNoteName) && descSize == 16
            && std::memcmp(data + nameAt, VersionNoteName, sizeof(VersionNoteName)) == 0) {
            quint32 v[4];
            // These 16 bytes lie inside the range, because next <= end was checked above.
            std::memcpy(v, data + descAt, sizeof(v));
            return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
        }
        p = next;
    }
    return QString();
}

template <typename Ehdr, typename Shdr, typename Phdr>
QString VersionFromElf(const uchar* data, qint64 size)
{
    Ehdr eh;
    if (!ReadAt(data, size, 0, eh))
        return QString();
    // Sections first; segments for files whose section table was stripped.
    if (eh.e_shoff != 0 && eh.e_shentsize == sizeof(Shdr)) {
        for (quint64 i = 0; i < eh.e_shnum; ++i) {
            Shdr sh;
            // A table entry that falls outside the file stops the scan of that table.
            if (!ReadAt(data, size, eh.e_shoff + i * sizeof(Shdr), sh))
                break;
            if (sh.sh_type != SHT_NOTE)
                continue;
            const QString v = FindVersionNote(data, size, sh.sh_offset, sh.sh_size);
            if (!v.isEmpty())
                return v;
        }
    }
    if (eh.e_phoff != 0 && eh.e_phentsize == sizeof(Phdr)) {
        for (quint64 i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            if (!ReadAt(data, size, eh.e_phoff + i * sizeof(Phdr), ph))
                break;
            if (ph.p_type != PT_NOTE)
                continue;
            const QString v = FindVersionNote(data, size, ph.p_offset, ph.p_filesz);
            if (!v.isEmpty())
                return v;
        }
    }
    return QString();
}

}  // namespace

QString TUtil::GetCurrentDir()
{
    return ProgramDir();
}

QString TUtil::GetModuleFileName()
{
    return ProgramFile();
}

QString TUtil::GetModuleName()
{
    return QFileInfo(ProgramFile()).completeBaseName();
}

QString TUtil::GetVersionFromFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    if (size < EI_NIDENT)
        return QString();
    // The file is mapped rather than read into memory, and it is unmapped before returning on
    // every path past this point.
    const uchar* data = file.map(0, size);
    if (!data)
        return QString();
    QString version;
    // Only little-endian ELF files are read. Any other file, or an ELF of another byte order or
    // class, gives "".
    if (std::memcmp(data, ELFMAG, SELFMAG) == 0 && data[EI_DATA] == ELFDATA2LSB) {
        if (data[EI_CLASS] == ELFCLASS64)
            version = VersionFromElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(data, size);
        else if (data[EI_CLASS] == ELFCLASS32)
            version = VersionFromElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(data, size);
    }
    file.unmap(const_cast<uchar*>(data));
    return version;
}

QString TUtil::GetVersion()
{
    // Keeps the note referenced, so that no linker drops it from the program.
    (void)ProgramVersionNote.Type;
    // The version is read back from the running program's own file.
    return GetVersionFromFile(GetModuleFileName());
}

QString TUtil::GetMyInfo()
{
    return GetModuleName() + QLatin1Char(' ') + GetVersion();
}

int TUtil::GetMayorFromVersion(const QString& AVersion)
{
    int result = 0;
    for (QChar c : AVersion) {
        if (c < u'0' || c > u'9')
            break;
        // Stops before result * 10 + 9 could exceed the largest int.
        if (result > (std::numeric_limits<int>::max() - 9) / 10)
            break;
        result = result * 10 + (c.unicode() - u'0');
    }
    return result;
}

QString TUtil::GetComputerName()
{
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return QString();
    // The name is cut to 15 characters.
    return QString::fromLocal8Bit(name).left(15);
}

qint64 TUtil::GetMemoryUsed()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EOSError(QStringLiteral("System Error. Code: %1.\n%2").arg(errno).arg(status.errorString()));
    // Files under /proc report no size: read to the end rather than asking for it.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("VmRSS:"))
            continue;
        // "VmRSS:     12345 kB"
        const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
        bool ok = false;
        const qint64 kb = parts.value(0).toLongLong(&ok);
        if (ok)
            return kb * 1024;
        break;
    }
    // Reached when there is no VmRSS line, or when its number does not parse.
    throw EOSError(QStringLiteral("System Error. Code: %1.\nThe working set size could not be read").arg(ENODATA));
}

QString TUtil::NewUUID()
{
    // Upper-case, with dashes and without braces: 36 characters.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void TUtil::ShowServiceInfo(const QString& AClassName, int APort)
{
    QString format = QStringLiteral("Starting {0} v{1}");
    // The port placeholder is added only for a nonzero port, so port 0 prints just the name and
    // the version.
    if (APort != 0)
        format += QStringLiteral(" on port {2}");
    const QString line = FormatParams(format, {AClassName, GetVersion(), APort});
    // The '\n' followed by std::endl leaves a blank line after the message and flushes the output.
    std::cout << line.toStdString() << '\n' << std::endl;
}

void TUtil::ConsoleLog(const QString& AMessage)
{
    Q_UNUSED(AMessage);
}
