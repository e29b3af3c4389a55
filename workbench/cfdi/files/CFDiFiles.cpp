/*
 * Keeps the CFDI tools' files in the program's Log folder. Whole files are written to a temporary
 * beside the target, synced, and renamed over it. Stamped XML is kept under numbered names that
 * never overwrite different bytes, and each UUID has a JSON progress file whose members are all
 * text, checked by the same rules when read and when written. TCFDiProgress loads its file in the
 * constructor and throws when an existing one cannot be read, naming the kept stamped files it
 * mentions; every change goes through Save, which rewrites or deletes the file before the
 * in-memory values change. A per-UUID claim file held with flock and a synced probe file guard the
 * work.
 */
#include "workbench/cfdi/files/CFDiFiles.h"

#include "common/log/OwnerOnlyFiles.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/Exception.h"
#include "platform/core/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OwnerOnly = OwnerOnlyFileMode;

// qt_error_string turns the errno value into text for the exception.
[[noreturn]] void RaiseCannotWrite(const QString& AFileName, int AError)
{
    throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, qt_error_string(AError)));
}

// Writes every byte or says why not: a short write is retried until the disk refuses.
bool WriteAll(int AHandle, const QByteArray& ABytes, int& AError)
{
    const char* data = ABytes.constData();
    qint64 left = ABytes.size();
    while (left > 0) {
        // Writes go in chunks of at most 1 MiB (1 << 20 bytes). A write interrupted by a signal is
        // retried, and a write of zero bytes is reported as ENOSPC so the loop cannot spin
        // forever.
        const ssize_t n = ::write(AHandle, data, size_t(std::min<qint64>(left, 1 << 20)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            AError = errno;
            return false;
        }
        if (n == 0) {
            AError = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// The folder's entry of a new or renamed file reaches the disk too.
void SyncFolder(const QString& AFolder)
{
    // Failures to open or sync the folder are ignored, because the file itself is already written
    // and synced by then.
    const int fd = ::open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The stamped documents kept in "Log" that a damaged progress file still names (by a stamp's
// UUID in its bytes), and the copy kept under the row's own UUID.
QStringList KeptFilesNamedIn(const QByteArray& ABytes, const QString& ARowUUID)
{
    // Every UUID-shaped text in the bytes is a candidate, decoded leniently as UTF-8, plus the
    // row's UUID. Candidates are deduplicated without regard to case. For each candidate,
    // "X.cfdi.xml", "X.2.cfdi.xml" and so on are probed up to n = 99, stopping at the first name
    // that is not a file.
    static const QRegularExpression uuid(QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    QStringList candidates;
    for (auto it = uuid.globalMatch(QString::fromUtf8(ABytes)); it.hasNext();)
        candidates << it.next().captured();
    candidates << ARowUUID;
    QStringList files;
    QSet<QString> seen;
    for (const QString& candidate : std::as_const(candidates)) {
        if (seen.contains(candidate.toUpper()))
            continue;
        seen.insert(candidate.toUpper());
        for (int n = 1; n < 100; ++n) {
            const QString name = n == 1 ? CFDiStampedFileName(candidate) : CFDiLogFileName(candidate, QStringLiteral(".%1.cfdi.xml").arg(n));
            if (!QFileInfo(name).isFile())
                break;
            files << name;
        }
    }
    return files;
}

} // namespace

// Every call re-runs MakeOwnerOnlyFolder, so callers can build names without checking that the
// folder exists.
QString CFDiLogFolder()
{
    const QString folder = ProgramDir() + QStringLiteral("Log/");
    // The same folder the log makes, made the same way (a failure shows at the write that follows).
    MakeOwnerOnlyFolder(folder);
    return folder;
}

// Characters not allowed in file names, and control characters below 0x20, become "_"; for example
// "a/b:c" becomes "a_b_c". The UUID therefore cannot leave the Log folder through a path
// separator.
QString CFDiLogFileName(const QString& AUUID, const QString& ASuffix)
{
    QString name = AUUID;
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|'
            || c.unicode() < 0x20)
            c = u'_';
    // "." and ".." alone would name a folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), QLatin1Char('_')).append(QLatin1Char('_'));
    return CFDiLogFolder() + name + ASuffix;
}

// An existing file keeps its permission bits, a new one is made owner-only, and a folder at the
// name is refused with EISDIR. The file under the name is either the old one or the complete new
// one, never a partial write.
void WriteCFDiWholeFile(const QString& AFileName, const QByteArray& ABytes)
{
    const QByteArray name = QFile::encodeName(AFileName);
    mode_t mode = OwnerOnly;
    struct stat existing {};
    if (::stat(name.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            RaiseCannotWrite(AFileName, EISDIR);
        mode = existing.st_mode & 07777;
    }
    const QFileInfo info(AFileName);
    const QString folder = info.absolutePath();
    // Beside the file, so that the rename stays on one file system.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp replaces the six X's with a unique suffix, and the leading dot keeps the temporary
    // hidden. The sync, the close result and the rename each count as a failure, and any failure
    // removes the temporary.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        RaiseCannotWrite(AFileName, errno);
    int error = 0;
    bool written = WriteAll(fd, ABytes, error);
    if (written && ::fchmod(fd, mode) != 0) {
        written = false;
        error = errno;
    }
    if (written && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.constData(), name.constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        RaiseCannotWrite(AFileName, error);
    }
    // The folder is synced after the rename so the new entry also survives a crash.
    SyncFolder(folder);
}

// "a\nb\n" becomes "a\r\nb\r\n", and "a" becomes "a\r\n". Empty text stays empty, while "\n" alone
// becomes a single "\r\n". The bytes come from AnsiEncode rather than UTF-8.
void WriteCFDiTextFile(const QString& AFileName, const QString& AText)
{
    // The text as a list of lines: each line ends with CR LF, the last one too.
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (!AText.isEmpty())
        text += QStringLiteral("\r\n");
    WriteCFDiWholeFile(AFileName, AnsiEncode(text));
}

void WriteCFDiXmlFile(const QString& AFileName, const QString& AXml)
{
    WriteCFDiWholeFile(AFileName, AXml.toUtf8());
}

QString CFDiStampedFileName(const QString& AStampUUID)
{
    return CFDiLogFileName(AStampUUID, QStringLiteral(".cfdi.xml"));
}

// O_EXCL creates a name only if it is free. A taken name holding the same UTF-8 bytes counts as
// already kept, and any other bytes move the search to the next number. Past n = 1000 the call
// fails with EEXIST.
QString KeepCFDiStampedXml(const QString& AStampUUID, const QString& AXml)
{
    const QByteArray bytes = AXml.toUtf8();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? CFDiStampedFileName(AStampUUID) : CFDiLogFileName(AStampUUID, QStringLiteral(".%1.cfdi.xml").arg(n));
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnerOnly);
        if (fd >= 0) {
            int error = 0;
            bool written = WriteAll(fd, bytes, error);
            if (written && ::fsync(fd) != 0) {
                written = false;
                error = errno;
            }
            if (::close(fd) != 0 && written) {
                written = false;
                error = errno;
            }
            if (!written) {
                // Half a document is no document: the next attempt starts from nothing.
                ::unlink(encoded.constData());
                RaiseCannotWrite(name, error);
            }
            SyncFolder(QFileInfo(name).absolutePath());
            return name;
        }
        // Any open error other than the name being taken (permissions, no folder) stops the search
        // at once.
        if (errno != EEXIST)
            RaiseCannotWrite(name, errno);
        // The same document kept before is kept already; other bytes are never replaced.
        QFile file(name);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return name;
        if (n >= 1000)
            RaiseCannotWrite(name, EEXIST);
    }
}

// ---- progress -------------------------------------------------------------------------------

namespace {

// The members the tools read as numbers hold what the tools write there: a folio the key could
// have given out, whole numbers, finite numbers. Anything else (a file edited by hand) would be
// sealed and sent as it reads.
void CheckCFDiProgressValues(const QMap<QString, QString>& AValues)
{
    // Digits only, as QString::number writes them, within the range of the columns.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,10}$"));
    // Both toInt and the pattern must accept the text. "3000000000" matches the pattern but
    // overflows int, and "+5" converts but fails the pattern, so both are refused.
    const auto whole = [](const QString& AText, int& AValue) {
        bool ok = false;
        AValue = AText.toInt(&ok);
        return ok && digits.match(AText).hasMatch();
    };
    int value = 0;
    // A folio must also be above zero, so "0" and "-3" are refused, while a missing Folio member
    // passes.
    if (AValues.contains(QStringLiteral("Folio")) && !(whole(AValues.value(QStringLiteral("Folio")), value) && value > 0))
        throw EInOutError(QStringLiteral("its member \"Folio\" is no folio number"));
    for (const char* key : {"PACID", "RegisterID"}) {
        const QString name = QString::fromLatin1(key);
        if (AValues.contains(name) && !whole(AValues.value(name), value))
            throw EInOutError(QStringLiteral("its member \"%1\" is no whole number").arg(name));
    }
    // A text that converts to infinity or NaN is refused just like one that does not convert.
    for (const char* key : {"Total", "DocumentDate"}) {
        const QString name = QString::fromLatin1(key);
        if (!AValues.contains(name))
            continue;
        bool ok = false;
        const double value = AValues.value(name).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            throw EInOutError(QStringLiteral("its member \"%1\" is no number").arg(name));
    }
}

} // namespace

// The checks run in order: size limit, blank content, JSON syntax (reported with the byte offset),
// top-level object, members that are all strings, and finally the number rules. Each failure
// throws EInOutError with a reason phrased to follow "it".
QMap<QString, QString> ParseCFDiProgress(const QByteArray& ABytes)
{
    if (ABytes.size() > CFDiProgressMaxBytes)
        throw EInOutError(QStringLiteral("it holds %1 bytes, more than a progress file ever does").arg(ABytes.size()));
    if (ABytes.trimmed().isEmpty())
        throw EInOutError(QStringLiteral("it is empty"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ABytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw EInOutError(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw EInOutError(QStringLiteral("it holds no JSON object"));
    const QJsonObject object = document.object();
    QMap<QString, QString> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw EInOutError(QStringLiteral("its member \"%1\" is no text").arg(it.key()));
        values.insert(it.key(), it.value().toString());
    }
    CheckCFDiProgressValues(values);
    return values;
}

// The write side applies the same value checks and size limit as ParseCFDiProgress, so every file
// written here passes that parser.
QByteArray CFDiProgressBytes(const QMap<QString, QString>& AValues)
{
    // Never a file the reader would refuse.
    try {
        CheckCFDiProgressValues(AValues);
    } catch (const EInOutError& e) {
        throw EInOutError(QStringLiteral("A progress that would not read back (%1) is never written").arg(e.Message()));
    }
    QJsonObject object;
    for (auto it = AValues.cbegin(); it != AValues.cend(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson();
    // Never a file the reader would refuse.
    if (bytes.size() > CFDiProgressMaxBytes)
        throw EInOutError(QStringLiteral("A progress of %1 bytes is more than a progress file may hold").arg(bytes.size()));
    return bytes;
}

// Only other "*.progress" files are searched; AExceptFile is compared by file name alone.
// Oversized, unopenable and unparseable files are skipped silently. The folio matches as the text
// QString::number gives, together with the exact serial.
QStringList CFDiProgressesKeepingFolio(const QString& ASerial, int AFolio, const QString& AExceptFile)
{
    const QString folder = CFDiLogFolder();
    const QString except = QFileInfo(AExceptFile).fileName();
    const QString folio = QString::number(AFolio);
    QStringList keeping;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.progress")}, QDir::Files, QDir::Name)) {
        if (name == except)
            continue;
        QFile file(folder + name);
        if (file.size() > CFDiProgressMaxBytes || !file.open(QIODevice::ReadOnly))
            continue;
        try {
            const QMap<QString, QString> values = ParseCFDiProgress(file.readAll());
            if (values.value(QStringLiteral("Folio")) == folio && values.value(QStringLiteral("Serial")) == ASerial)
                keeping << file.fileName();
        } catch (const EInOutError&) {
            // Its own document stops on it; it keeps nothing that can be read.
        }
    }
    return keeping;
}

// No file at the name leaves FValues empty, but a dangling symlink still counts as present. A
// present name that is not a regular file, is too large, cannot be read or does not parse throws
// with the reason and the list of kept stamped files, so the document is never processed on a
// guess.
TCFDiProgress::TCFDiProgress(const QString& ATool, const QString& AUUID)
    : FTool(ATool), FUUID(AUUID), FFileName(CFDiLogFileName(AUUID, QLatin1Char('.') + ATool + QStringLiteral(".progress")))
{
    const QFileInfo info(FFileName);
    if (!info.exists() && !info.isSymLink())
        return;
    QByteArray bytes;
    QString reason;
    QFile file(FFileName);
    if (!info.isFile()) {
        reason = QStringLiteral("it is no file");
    } else if (info.size() > CFDiProgressMaxBytes) {
        reason = QStringLiteral("it holds %1 bytes, more than a progress file ever does").arg(info.size());
    } else if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            reason = file.errorString();
    }
    if (reason.isEmpty()) {
        try {
            FValues = ParseCFDiProgress(bytes);
            return;
        } catch (const EInOutError& e) {
            reason = e.Message();
        }
    }
    // Even bytes that cannot be parsed are searched for stamp UUIDs, and the row's own UUID is
    // always checked as well.
    const QStringList kept = KeptFilesNamedIn(bytes, AUUID);
    QString named;
    if (kept.isEmpty()) {
        named = QStringLiteral("It names no stamped CFDi kept in \"%1\" (the PAC's stamped documents are kept there as "
                               "\"<stamp UUID>.cfdi.xml\").")
                    .arg(CFDiLogFolder());
    } else {
        QStringList quoted;
        for (const QString& name : kept)
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        named = QStringLiteral("The stamped CFDi files it names: %1.").arg(quoted.join(QStringLiteral(", ")));
    }
    throw EInOutError(QStringLiteral("The progress file \"%1\" cannot be read (%2), so the document is not processed: what an earlier run "
                                     "kept there (a stamp, a folio, a cancellation) is unknown, and nothing may be done twice. %3 Look the "
                                     "document up at the PAC or the SAT, then repair or remove the progress file.")
                          .arg(FFileName, reason, named));
}

void TCFDiProgress::Set(const QString& AKey, const QString& AValue)
{
    Set(QMap<QString, QString>{{AKey, AValue}});
}

// New values overwrite keys of the same name and the rest are kept; the merged map is written as a
// whole.
void TCFDiProgress::Set(const QMap<QString, QString>& AValues)
{
    QMap<QString, QString> values = FValues;
    for (auto it = AValues.cbegin(); it != AValues.cend(); ++it)
        values.insert(it.key(), it.value());
    Save(values);
}

// Nothing is written when none of the keys were present.
void TCFDiProgress::Remove(const QStringList& AKeys)
{
    QMap<QString, QString> values = FValues;
    bool changed = false;
    for (const QString& key : AKeys)
        changed = values.remove(key) > 0 || changed;
    if (changed)
        Save(values);
}

void TCFDiProgress::Replace(const QMap<QString, QString>& AValues)
{
    Save(AValues);
}

// Returns true when no file remains afterwards, including when there was none to begin with. The
// folder is synced only after an actual removal.
bool TCFDiProgress::Clear()
{
    FValues.clear();
    const QByteArray name = QFile::encodeName(FFileName);
    if (::unlink(name.constData()) == 0)
        SyncFolder(QFileInfo(FFileName).absolutePath());
    return !QFileInfo::exists(FFileName);
}

// An empty map deletes the file instead of writing "{}". FValues changes only after a successful
// write, so a failed Save leaves the old values in memory.
void TCFDiProgress::Save(const QMap<QString, QString>& AValues)
{
    if (AValues.isEmpty()) {
        FValues.clear();
        Clear();
        return;
    }
    WriteCFDiWholeFile(FFileName, CFDiProgressBytes(AValues));
    FValues = AValues;
}

// Runs before anything is sent to the PAC, so a folder that cannot keep the answer stops the
// document early.
void CheckCFDiLogFolder(const TCFDiProgress& AProgress)
{
    static std::atomic<int> probes{0};
    const QString folder = CFDiLogFolder();
    const QFileInfo progress(AProgress.FileName());
    if (progress.exists() && !progress.isFile())
        throw EInOutError(QStringLiteral("The folder \"%1\" cannot keep this document's progress: \"%2\" is no file. Nothing is sent to "
                                         "the PAC for it until it can.")
                              .arg(folder, AProgress.FileName()));
    // Room for a stamped document and its progress, on disk for real (a full disk refuses the sync).
    const QString probe = folder + QStringLiteral(".probe-%1-%2").arg(::getpid()).arg(++probes);
    try {
        WriteCFDiWholeFile(probe, QByteArray(64 * 1024, ' '));
    } catch (const EInOutError& e) {
        QFile::remove(probe);
        throw EInOutError(QStringLiteral("The folder \"%1\" cannot be written (%2). Nothing is sent to the PAC for this document until it "
                                         "can keep what the PAC returns.")
                              .arg(folder, e.Message()));
    }
    QFile::remove(probe);
}

// ---- the lock -------------------------------------------------------------------------------

TCFDiFileLock::TCFDiFileLock(const QString& AUUID) : FFileName(CFDiLogFileName(AUUID, QStringLiteral(".claim")))
{
    const QByteArray name = QFile::encodeName(FFileName);
    for (;;) {
        // The claim file is opened or created owner-only, and a non-blocking flock means a held
        // claim never waits.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, OwnerOnly);
        if (fd < 0)
            throw EInOutError(QStringLiteral("The folder \"%1\" cannot be written (cannot make \"%2\": %3): nothing is done with this "
                                             "document until it can.")
                                  .arg(CFDiLogFolder(), FFileName, qt_error_string(errno)));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            // When another holder has the lock, or the call was interrupted, the constructor
            // returns without keeping a handle.
            if (error == EWOULDBLOCK || error == EINTR)
                return;
            throw EInOutError(QStringLiteral("Cannot lock \"%1\": %2").arg(FFileName, qt_error_string(error)));
        }
        // The holder before us may have removed the file between our open and our lock: a lock on
        // a file that has no name any more guards nothing.
        struct stat held {};
        struct stat named {};
        // The descriptor and the current name must be the same device and inode. Otherwise the
        // file was removed or replaced, and the loop opens the name again.
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            FHandle = fd;
            return;
        }
        ::close(fd);
    }
}

// Without a held handle there is nothing to remove or close.
TCFDiFileLock::~TCFDiFileLock()
{
    if (FHandle < 0)
        return;
    // Removed while still locked, so that no one locks the name we are about to give up.
    ::unlink(QFile::encodeName(FFileName).constData());
    ::close(FHandle);
}
