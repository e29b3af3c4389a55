#pragma once
// The process's log: text lines appended to daily files, one file per day and level, in the
// folder "Log" beside the program ("Vorn.yyyy.mm.dd.LEVEL.log"), CR LF, in the ANSI code page.
// Any thread, and any process of the program, may log: each line is written whole under the
// file's lock. A file that grows past its cap is renamed, under that same lock, to the day's next
// piece ("Vorn.yyyy.mm.dd.LEVEL.1.log", ".2.log", ...: the higher the number, the later) and a
// new file starts; only the oldest pieces beyond KeptPieces go. Files dated more than
// RetentionDays days back are removed when the logger starts. The folder and the files the logger
// makes are its user's alone (0700 and 0600, OwnerOnlyFiles.h): lines carry customers' data.
// Logging never throws into its caller: a failed write makes the folder again and retries once,
// then drops the line and reports it on standard error, so a log failure can never replace the
// error being logged nor stop the work that logs.
#include "platform/core/Types.h"

#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <initializer_list>
#include <mutex>

class TParams;
class TClientDataSet;

enum TLogLevel : int {
    llNormal, llWarning, llError, llDebug, llDataSnap, llSubtech, llLDI, llVirtualWallet,
    llMemoryTrace, llTracking, llMit, llSIP, llS2Credit, llMedianet, llAppDynamics
};

// "NORMAL", "WARNING", ...; empty for an ordinal outside the enumeration.
QString LogLevelName(TLogLevel level);

class TLogLevelSet {
public:
    TLogLevelSet() = default;
    TLogLevelSet(std::initializer_list<TLogLevel> levels);
    bool Contains(TLogLevel level) const;
    TLogLevelSet& Include(TLogLevel level);
    bool IsEmpty() const { return FBits == 0; }

private:
    quint32 FBits = 0;
};

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(const TParams* AParams, TLogLevel ALogLevel) = 0;
    virtual void Log(const TClientDataSet* ADataSet, TLogLevel ALogLevel) = 0;
    virtual void Log(const QString& ALogString) = 0;
    virtual void Log(const QString& ALogString, TLogLevel ALogLevel) = 0;
    virtual void Delete(TDateTime ADte) = 0;
};

class TLoggerFile : public ILogger {
public:
    // Makes the log folder (ProgramDir() + "Log", owner-only) when it is missing; a failure is
    // reported on standard error and retried at each write.
    TLoggerFile();
    ~TLoggerFile() override = default;
    TLoggerFile(const TLoggerFile&) = delete;
    TLoggerFile& operator=(const TLoggerFile&) = delete;

    // Appends one line: "[Thread: id] [LEVEL] [hh:nn:ss.zzz] text". A text that is blank (only
    // characters up to the space) writes nothing.
    void Log(const QString& ALogString, TLogLevel ALogLevel) override;
    void Log(const QString& ALogString) override;  // llNormal
    void LogError(const QString& ALogString);     // llError
    // One line in each level's file, in ascending order of the levels.
    void Log(const QString& ALogString, const TLogLevelSet& ALogLevels);
    // "[name]: value" per parameter, CR LF between them; binary values in hexadecimal. Nothing
    // for an absent or empty list.
    void Log(const TParams* AParams, TLogLevel ALogLevel) override;
    // The current record, "{name=value}" CR LF per field; nothing for a data set without fields.
    void Log(const TClientDataSet* ADataSet, TLogLevel ALogLevel) override;
    // Deletes every "*.log" file of the log folder last written (local time) at or before ADte.
    // Stops at the first file that cannot be deleted and raises EInOutError.
    void Delete(TDateTime ADte) override;
    // Removes the program's log files ("Vorn.yyyy.mm.dd.*.log", rotated pieces included) whose
    // date is more than ADays days before AToday; other files of the folder stay. Never raises:
    // a file that cannot be removed is reported on standard error. The number removed.
    int RemoveOldFiles(const QDate& AToday, int ADays);

    // The log folder, with a trailing separator.
    const QString& LogDir() const { return FLogDir; }
    // The file that a line of the level goes to when written at the given time.
    QString LogFileName(TLogLevel level, const QDateTime& at) const;

    // Every file is rotated once it is larger than this (40 MiB).
    static constexpr qint64 MaxLogFileSize = 41943040;
    static constexpr qint64 MaxDebugFileSize = MaxLogFileSize;
    // Rotated pieces kept per file and day, beside the file being written.
    static constexpr int KeptPieces = 9;
    // Files dated more than this many days back are removed at start-up.
    static constexpr int RetentionDays = 30;
    // The cap and the pieces kept of this logger (tests make them small; 0 pieces keeps them all).
    void SetMaxFileSize(qint64 AValue) { FMaxFileSize = AValue; }
    void SetKeptPieces(int AValue) { FKeptPieces = AValue; }

protected:
    // The moment of a write (local time): it dates the file and the line.
    virtual QDateTime CurrentTime() const;

private:
    struct TNoLogger {};
    // The logger that calls through an empty GlobalLogger reach: it writes nothing.
    explicit TLoggerFile(TNoLogger);
    friend class TPinnedLogger;
    static TLoggerFile& NoLogger();

    bool TryWrite(const QString& fileName, const QByteArray& bytes, QString& error);
    // Under the file's lock: the full file becomes the day's next piece, the oldest beyond
    // FKeptPieces go. False when it could not be renamed (the line then goes to the full file).
    bool Rotate(const QString& fileName);

    QString FLogDir;
    QMutex FLock;
    QString FLogString;
    TLogLevel FLogLevel = llNormal;
    qint64 FMaxFileSize = MaxLogFileSize;
    int FKeptPieces = KeptPieces;
    bool FDisabled = false;
};

// GlobalLogger's pin on a logger for one call: the logger is not freed while the pin lives.
class TPinnedLogger {
public:
    TPinnedLogger(TLoggerFile* logger, std::atomic<int>* users) : FLogger(logger), FUsers(users) {}
    ~TPinnedLogger() { FUsers->fetch_sub(1); }
    TPinnedLogger(const TPinnedLogger&) = delete;
    TPinnedLogger& operator=(const TPinnedLogger&) = delete;
    TLoggerFile* operator->() const;

private:
    TLoggerFile* FLogger;
    std::atomic<int>* FUsers;
};

// The process's one logger, reached from any thread. Start-up sets it; shut-down clears it and
// then frees the logger. Setting or clearing it waits until every call made through it to the
// logger it held has returned, so a worker that logs during shut-down finishes its line or
// writes nothing, never into a freed logger. A call through it while it holds no logger does
// nothing. It reads as the logger's pointer (nullptr before start-up and after shut-down).
class TGlobalLogger {
public:
    TGlobalLogger() = default;
    TGlobalLogger(const TGlobalLogger&) = delete;
    TGlobalLogger& operator=(const TGlobalLogger&) = delete;
    TGlobalLogger& operator=(TLoggerFile* logger);
    operator TLoggerFile*() const { return FLogger.load(); }
    TPinnedLogger operator->();

private:
    std::atomic<TLoggerFile*> FLogger{nullptr};
    // The calls running per epoch: a call counts itself in the epoch it saw; a change of logger
    // moves to the other epoch and waits for the calls of the one it left.
    std::atomic<int> FUsers[2] = {0, 0};
    std::atomic<int> FEpoch{0};
    std::mutex FChange;
};

// The process's one logger: created by start-up, freed at shut-down; empty before and after.
extern TGlobalLogger GlobalLogger;
// Off at start; nothing in the program switches it on.
extern std::atomic<bool> TrackingLogEnabled;
// Per thread: when not empty, its lines go to "Vorn.yyyy.mm.dd.LEVEL.<name>.log".
extern thread_local QString ThreadLogName;

// With TrackingLogEnabled, the text to GlobalLogger at llTracking; otherwise nothing.
void LogTracking(const QString& text);

// The text with the values of passwords and similar keys masked ("Password=********"), so that
// a connection string or request that reaches the log never shows them in clear.
QString MaskSecrets(const QString& text);
// Whether a parameter or field of this name holds a secret, whose value is masked in the log.
bool IsSecretName(const QString& name);
// What the log writes in place of a secret.
inline constexpr const char* kMaskedSecret = "********";
