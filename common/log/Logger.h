#pragma once
// The process's log: text lines appended to daily files, one file per day and level, in the
// folder "Log" beside the program ("Vorn.yyyy.mm.dd.LEVEL.log"), CR LF, in the ANSI code page.
// Any thread may log. Logging never throws into its caller: a failed write makes the folder again
// and retries once, then drops the line and reports it on standard error, so a log failure can
// never replace the error being logged nor stop the work that logs.
#include "platform/core/Types.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <initializer_list>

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
    // Makes the log folder (ProgramDir() + "Log") when it is missing; a failure is reported on
    // standard error and retried at each write.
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

    // The log folder, with a trailing separator.
    const QString& LogDir() const { return FLogDir; }
    // The file that a line of the level goes to when written at the given time.
    QString LogFileName(TLogLevel level, const QDateTime& at) const;

    // DEBUG and DATASNAP files above this size start again empty.
    static constexpr qint64 MaxDebugFileSize = 41943040;

protected:
    // The moment of a write (local time): it dates the file and the line.
    virtual QDateTime CurrentTime() const;

private:
    void Write();
    bool TryWrite(const QString& fileName, const QByteArray& bytes, QString& error);

    QString FLogDir;
    QMutex FLock;
    QString FLogString;
    TLogLevel FLogLevel = llNormal;
};

// The process's one logger: created by start-up, freed at shut-down; nullptr before and after.
extern TLoggerFile* GlobalLogger;
// Off at start; nothing in the program switches it on.
extern bool TrackingLogEnabled;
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
