#include "common/log/Logger.h"

#include "common/log/OwnerOnlyFiles.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/ProgramDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TGlobalLogger GlobalLogger;
std::atomic<bool> TrackingLogEnabled{false};
thread_local QString ThreadLogName;

namespace {

const char* const kLevelNames[] = {
    "NORMAL", "WARNING", "ERROR", "DEBUG", "DATASNAP", "SUBTECH", "LDI", "VIRTUALWALLET",
    "MEMORYTRACE", "TRACKING", "MIT", "SIP", "S2CREDIT", "MEDIANET", "APPDYNAMICS",
};
constexpr int kLevelCount = int(sizeof kLevelNames / sizeof kLevelNames[0]);

bool IsBlank(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 32)
            return false;
    return true;
}

// Nothing may escape the logger, not even while it reports its own trouble.
void ReportToStdErr(const QString& what) noexcept
{
    try {
        const QByteArray bytes = what.toLocal8Bit();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    } catch (...) {
        std::fputs("Log: a line could not be written nor reported\n", stderr);
    }
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString LogLevelName(TLogLevel level)
{
    const int i = static_cast<int>(level);
    if (i < 0 || i >= kLevelCount)
        return QString();
    return QString::fromLatin1(kLevelNames[i]);
}

TLogLevelSet::TLogLevelSet(std::initializer_list<TLogLevel> levels)
{
    for (TLogLevel l : levels)
        Include(l);
}

bool TLogLevelSet::Contains(TLogLevel level) const
{
    const int i = static_cast<int>(level);
    return i >= 0 && i < 32 && (FBits & (1u << i)) != 0;
}

TLogLevelSet& TLogLevelSet::Include(TLogLevel level)
{
    const int i = static_cast<int>(level);
    if (i >= 0 && i < 32)
        FBits |= 1u << i;
    return *this;
}

namespace {

// The words of a name, lower-cased: runs of letters and digits, also split where a lower-case
// letter meets an upper-case one ("DBPassword" gives "db" and "password").
QStringList NameWords(const QString& name)
{
    QStringList words;
    QString word;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = name[i];
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words.append(word.toLower());
            word.clear();
            continue;
        }
        if (!word.isEmpty() && c.isUpper()) {
            const QChar before = name[i - 1];
            const bool nextLower = i + 1 < n && name[i + 1].isLower();
            if (before.isLower() || before.isDigit() || (before.isUpper() && nextLower)) {
                words.append(word.toLower());
                word.clear();
            }
        }
        word += c;
    }
    if (!word.isEmpty())
        words.append(word.toLower());
    return words;
}

bool EndsWithAny(const QString& word, std::initializer_list<const char*> endings)
{
    for (const char* e : endings)
        if (word.endsWith(QLatin1String(e)))
            return true;
    return false;
}

} // namespace

bool IsSecretName(const QString& name)
{
    // Secrets by their words, so that Passport, Passengers, Bypass or Compass are not taken for
    // passwords: a word that is or ends in password, passwd, passphrase, pwd, secret or
    // contraseña anywhere in the name; pass or a word ending in token as the last word
    // (DbPass, AccessToken); and a private key.
    const QStringList words = NameWords(name);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (EndsWithAny(w, {"password", "passwd", "passphrase", "pwd", "secret", "secrets", "contrasena"})
            || w.endsWith(QStringLiteral("contraseña")))
            return true;
        if (w == QLatin1String("privatekey") || (w == QLatin1String("private") && i + 1 < words.size()
                                                  && words[i + 1] == QLatin1String("key")))
            return true;
        const bool last = i + 1 == words.size();
        if (last && (w == QLatin1String("pass") || w.endsWith(QLatin1String("token"))))
            return true;
    }
    return false;
}

QString MaskSecrets(const QString& text)
{
    // Cheap test first: almost no line holds a secret.
    static const QRegularExpression hint(QStringLiteral("pass|pwd|secret|token|contrase|private"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (!hint.match(text).hasMatch())
        return text;
    // key=value and key: value pairs (connection strings, URLs, attributes, JSON), the value
    // quoted or running to the next separator; masked when the key names a secret. Keys are found
    // first and only a secret's value is taken, so "Error: Password=x" still finds the password.
    static const QRegularExpression key(QStringLiteral("(?<![\\w.-])([\\w.-]+)[\"']?\\s*[=:]\\s*"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression value(QStringLiteral("\"[^\"]*\"|'[^']*'|[^;\\s,&\"'<>]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // <password>value</password>, with or without a namespace prefix.
    static const QRegularExpression element(
        QStringLiteral("<(?:[\\w.-]+:)?([\\w.-]+)(?:\\s[^>]*)?>([^<]*)</"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString mask = QString::fromLatin1(kMaskedSecret);
    const auto masked = [&](const QString& secret) -> QString {
        if (secret.startsWith(u'"'))
            return u'"' + mask + u'"';
        if (secret.startsWith(u'\''))
            return u'\'' + mask + u'\'';
        return mask;
    };
    QString out;
    {
        qsizetype last = 0;
        auto it = key.globalMatch(text);
        while (it.hasNext()) {
            const auto k = it.next();
            if (k.capturedStart() < last || !IsSecretName(k.captured(1)))
                continue;
            const auto v = value.match(text, k.capturedEnd(), QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
            if (!v.hasMatch())
                continue;
            out += QStringView(text).mid(last, v.capturedStart() - last);
            out += masked(v.captured());
            last = v.capturedEnd();
        }
        out += QStringView(text).mid(last);
    }
    QString result;
    qsizetype last = 0;
    auto it = element.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!IsSecretName(m.captured(1)))
            continue;
        result += QStringView(out).mid(last, m.capturedStart(2) - last);
        result += mask;
        last = m.capturedEnd(2);
    }
    result += QStringView(out).mid(last);
    return result;
}

// ---- GlobalLogger ----

TLoggerFile* TPinnedLogger::operator->() const
{
    return FLogger ? FLogger : &TLoggerFile::NoLogger();
}

TPinnedLogger TGlobalLogger::operator->()
{
    for (;;) {
        const int epoch = FEpoch.load();
        FUsers[epoch].fetch_add(1);
        // Counted in the epoch that is still current: a change of logger waits for this call.
        if (FEpoch.load() == epoch)
            return TPinnedLogger(FLogger.load(), &FUsers[epoch]);
        FUsers[epoch].fetch_sub(1);
    }
}

TGlobalLogger& TGlobalLogger::operator=(TLoggerFile* logger)
{
    std::lock_guard<std::mutex> lock(FChange);
    FLogger.store(logger);
    const int left = FEpoch.load();
    FEpoch.store(1 - left);
    // Calls that may still hold the former logger all counted themselves in the epoch left.
    while (FUsers[left].load() != 0)
        std::this_thread::yield();
    return *this;
}

void LogTracking(const QString& text)
{
    if (TrackingLogEnabled && GlobalLogger)
        GlobalLogger->Log(text, llTracking);
}

TLoggerFile::TLoggerFile() : FLogDir(ProgramDir() + QStringLiteral("Log/"))
{
    // The logs, and the customers' documents the tools keep beside them, are the program user's own.
    QString why;
    if (!MakeOwnerOnlyFolder(FLogDir, &why))
        ReportToStdErr(QStringLiteral("Log: %1; it is tried again at each write").arg(why));
    // The program makes its logger once, at start-up: the place to keep the folder from growing.
    RemoveOldFiles(QDate::currentDate(), RetentionDays);
}

TLoggerFile::TLoggerFile(TNoLogger) : FDisabled(true) {}

TLoggerFile& TLoggerFile::NoLogger()
{
    static TLoggerFile none{TNoLogger{}};
    return none;
}

namespace {

// "Vorn.yyyy.mm.dd.<anything>.log": the program's own log files, rotated pieces included.
const QRegularExpression& OwnLogFile()
{
    static const QRegularExpression re(QStringLiteral("^Vorn\\.(\\d{4})\\.(\\d{2})\\.(\\d{2})\\..+\\.log$"));
    return re;
}

} // namespace

int TLoggerFile::RemoveOldFiles(const QDate& AToday, int ADays)
{
    int removed = 0;
    try {
        const QDate oldest = AToday.addDays(-ADays);
        QDir dir(FLogDir);
        for (const QString& name : dir.entryList({QStringLiteral("Vorn.*.log")}, QDir::Files | QDir::Hidden | QDir::System)) {
            const QRegularExpressionMatch m = OwnLogFile().match(name);
            if (!m.hasMatch())
                continue;
            const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            if (!date.isValid() || date >= oldest)
                continue;
            if (QFile::remove(dir.filePath(name)))
                ++removed;
            else
                ReportToStdErr(QStringLiteral("Log: cannot remove the old file \"%1\"").arg(dir.filePath(name)));
        }
    } catch (const std::exception& e) {
        ReportToStdErr(QStringLiteral("Log: old files not removed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ReportToStdErr(QStringLiteral("Log: old files not removed after an unknown error"));
    }
    return removed;
}

QDateTime TLoggerFile::CurrentTime() const
{
    return QDateTime::currentDateTime();
}

QString TLoggerFile::LogFileName(TLogLevel level, const QDateTime& at) const
{
    const QString date = at.toString(QStringLiteral("yyyy.MM.dd"));
    const QString& threadName = ThreadLogName;
    if (threadName.isEmpty())
        return FLogDir + QStringLiteral("Vorn.%1.%2.log").arg(date, LogLevelName(level));
    return FLogDir + QStringLiteral("Vorn.%1.%2.%3.log").arg(date, LogLevelName(level), threadName);
}

void TLoggerFile::Log(const QString& ALogString)
{
    Log(ALogString, llNormal);
}

void TLoggerFile::LogError(const QString& ALogString)
{
    Log(ALogString, llError);
}

void TLoggerFile::Log(const QString& ALogString, const TLogLevelSet& ALogLevels)
{
    for (int i = 0; i < kLevelCount; ++i)
        if (ALogLevels.Contains(static_cast<TLogLevel>(i)))
            Log(ALogString, static_cast<TLogLevel>(i));
}

void TLoggerFile::Log(const QString& ALogString, TLogLevel ALogLevel)
{
    if (FDisabled || IsBlank(ALogString))
        return;
    try {
        QMutexLocker lock(&FLock);
        FLogLevel = ALogLevel;
        FLogString.clear();
        const QDateTime now = CurrentTime();
        FLogString = QStringLiteral("[Thread: %1] [%2] [%3] %4")
                         .arg(QString::number(static_cast<qint64>(::gettid())), LogLevelName(ALogLevel),
                              now.toString(QStringLiteral("hh:mm:ss.zzz")), MaskSecrets(ALogString));
        const QString fileName = LogFileName(ALogLevel, now);
        const QByteArray bytes = AnsiEncode(FLogString + QStringLiteral("\r\n"));
        QString error;
        if (TryWrite(fileName, bytes, error))
            return;
        // The folder may have been removed after start-up: make it again and retry once.
        MakeOwnerOnlyFolder(FLogDir);
        if (TryWrite(fileName, bytes, error))
            return;
        ReportToStdErr(QStringLiteral("Log: cannot write \"%1\": %2. Line dropped: %3").arg(fileName, error, FLogString));
    } catch (const std::exception& e) {
        ReportToStdErr(QStringLiteral("Log: line dropped: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ReportToStdErr(QStringLiteral("Log: line dropped after an unknown error"));
    }
}

bool TLoggerFile::TryWrite(const QString& fileName, const QByteArray& bytes, QString& error)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Other processes of the program append to the same files and rotate them: everything from
    // the size check to the write happens under the lock of the file the name holds.
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        const int fd = OpenOwnerOnlyForAppend(path);
        if (fd < 0) {
            error = ErrnoText(errno);
            return false;
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat opened;
        struct stat named;
        const bool sized = ::fstat(fd, &opened) == 0;
        const bool last = attempt == kAttempts;
        // Renamed by another process while this one waited for the lock: the line belongs in the
        // file the name holds now (after a few tries it goes where it is, rather than nowhere).
        if (!last && sized
            && (::stat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)) {
            ::close(fd);
            continue;
        }
        if (!last && sized && opened.st_size > FMaxFileSize && Rotate(fileName)) {
            ::close(fd);
            continue;
        }
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        bool ok = true;
        while (left > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = ErrnoText(errno);
                ok = false;
                break;
            }
            data += n;
            left -= n;
        }
        // A line cut short (disk full) is taken back, so that the retry does not leave half a line.
        if (!ok && sized && ::ftruncate(fd, opened.st_size) != 0) {
        }
        ::close(fd);
        return ok;
    }
}

bool TLoggerFile::Rotate(const QString& fileName)
{
    // "<stem>.log" becomes "<stem>.<n>.log", n one past the day's highest piece.
    const QFileInfo info(fileName);
    const QString stem = info.completeBaseName();
    const QDir dir = info.dir();
    const QRegularExpression piece(QStringLiteral("^") + QRegularExpression::escape(stem) + QStringLiteral("\\.(\\d+)\\.log$"));
    QList<int> numbers;
    for (const QString& name : dir.entryList({stem + QStringLiteral(".*.log")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = piece.match(name);
        if (m.hasMatch())
            numbers.append(m.captured(1).toInt());
    }
    std::sort(numbers.begin(), numbers.end());
    const int next = numbers.isEmpty() ? 1 : numbers.last() + 1;
    const QString target = dir.filePath(QStringLiteral("%1.%2.log").arg(stem).arg(next));
    if (::rename(QFile::encodeName(fileName).constData(), QFile::encodeName(target).constData()) != 0) {
        // Appending to the full file beats losing the line.
        ReportToStdErr(QStringLiteral("Log: cannot rotate \"%1\": %2").arg(fileName, ErrnoText(errno)));
        return false;
    }
    numbers.append(next);
    while (FKeptPieces > 0 && numbers.size() > FKeptPieces) {
        const QString oldest = dir.filePath(QStringLiteral("%1.%2.log").arg(stem).arg(numbers.takeFirst()));
        if (::unlink(QFile::encodeName(oldest).constData()) != 0 && errno != ENOENT)
            ReportToStdErr(QStringLiteral("Log: cannot remove \"%1\": %2").arg(oldest, ErrnoText(errno)));
    }
    return true;
}

void TLoggerFile::Delete(TDateTime ADte)
{
    QDir dir(FLogDir);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        if (QDateTimeToDateTime(info.lastModified()) > ADte)
            continue;
        QFile file(info.absoluteFilePath());
        if (!file.remove())
            throw EInOutError(QStringLiteral("Cannot delete file \"%1\". %2").arg(info.absoluteFilePath(), file.errorString()));
    }
}
