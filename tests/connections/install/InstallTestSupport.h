#pragma once
// Helpers of the install tests: a logger that keeps its lines in memory, and small queries on
// the loopback MariaDB server.
#include "common/log/Logger.h"
#include "support/QtPrinters.h"
#include "connections/engine/DataBaseConnection.h"

#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Keeps every line instead of writing files (the program folder points to a temporary folder).
class TMemoryLogger : public TLoggerFile {
public:
    void Log(const QString& ALogString, TLogLevel ALogLevel) override
    {
        QMutexLocker lock(&FLock);
        Lines.append({ALogLevel, ALogString});
    }
    void Log(const QString& ALogString) override { Log(ALogString, llNormal); }
    QStringList Of(TLogLevel level) const
    {
        QMutexLocker lock(&FLock);
        QStringList r;
        for (const auto& l : Lines)
            if (l.first == level)
                r.append(l.second);
        return r;
    }
    void Clear()
    {
        QMutexLocker lock(&FLock);
        Lines.clear();
    }
    QList<QPair<TLogLevel, QString>> Lines;

private:
    mutable QMutex FLock;
};

// Installs a TMemoryLogger as GlobalLogger for the scope (program folder in a temporary folder).
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    TMemoryLogger& Log() { return *FLogger; }

private:
    QTemporaryDir FDir;
    QByteArray FOldProgramDir;
    std::unique_ptr<TMemoryLogger> FLogger;
};

// The first column of the first row as text ("" for NULL or no row).
QString Scalar(TDataBaseConnection& cnn, const QString& sql);
int Count(TDataBaseConnection& cnn, const QString& sql);
// Drops a database of the loopback server.
void DropTestDatabase(const QString& database);
// Runs one statement on the loopback server without a default database.
void ServerExecute(const QString& sql);
