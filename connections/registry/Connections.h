#pragma once
// The named database connections of the settings file. A tool looks a definition up by name and
// asks it for an engine connection object; the engines register their constructors by driver.
//
// Settings file layout:
//   [Connections]          one key per connection: Name=port[,sslport]; "Default" (exactly so)
//                          names the default connection
//   [<Name>]               Driver, Server, Port, Database, Username, Password, ReportLoginPage and
//                          any other key (SkipTables, VornReplication, ...); Server, Database,
//                          Username and Password hold cipher text, or "[blank]" and the plain text,
//                          which the load encrypts and writes back (a plain text with characters
//                          the cipher's code page lacks stays in clear, see ConfigIni.h).
#include "platform/core/Exception.h"

#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>

// The engine-neutral connection (connections/engine); only handled through shared pointers here.
class TDataBaseConnection;

enum TDriverOption : int { drUnknow = 0, drInterbase = 1, drMySQL = 2, drMSSQL = 3, drSQLite = 4 };

// A set of drivers.
class TDriverOptions {
public:
    constexpr TDriverOptions() = default;
    constexpr TDriverOptions(std::initializer_list<TDriverOption> drivers)
    {
        for (TDriverOption d : drivers)
            FBits |= Bit(d);
    }
    constexpr bool Contains(TDriverOption d) const { return (FBits & Bit(d)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr void Include(TDriverOption d) { FBits |= Bit(d); }
    constexpr void Exclude(TDriverOption d) { FBits &= ~Bit(d); }
    friend constexpr bool operator==(TDriverOptions a, TDriverOptions b) { return a.FBits == b.FBits; }

private:
    static constexpr unsigned Bit(TDriverOption d) { return 1u << static_cast<int>(d); }
    unsigned FBits = 0;
};

class TConnection;
// Builds an engine connection on a definition; the engine keeps the definition alive.
using TDBConnectionFactory = std::function<std::shared_ptr<TDataBaseConnection>(const std::shared_ptr<TConnection>&)>;

// Registers (or replaces, or with an empty factory removes) the engine of a driver. The engine
// modules call it at start-up; thread-safe.
void RegisterDBConnectionFactory(TDriverOption Driver, TDBConnectionFactory Factory);

// One connection definition. Make them with TConnection::Create (shared ownership), so the engine
// objects made from them can keep them alive.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection() = default;
    static std::shared_ptr<TConnection> Create() { return std::make_shared<TConnection>(); }

    const QString& Name() const { return FName; }
    void SetName(const QString& Value) { FName = Value; }
    // "MSSQL", "MySQL" or "SQLite" as written in the file (compared without regard to case).
    const QString& Driver() const { return FDriver; }
    void SetDriver(const QString& Value) { FDriver = Value; }
    int Port() const { return FPort; }
    void SetPort(int Value) { FPort = Value; }
    // For SQLite the path of the database file.
    const QString& Database() const { return FDatabase; }
    void SetDatabase(const QString& Value) { FDatabase = Value; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& Value) { FPassword = Value; }
    const QString& Username() const { return FUsername; }
    void SetUsername(const QString& Value) { FUsername = Value; }
    const QString& Server() const { return FServer; }
    void SetServer(const QString& Value) { FServer = Value; }
    const QList<int>& Ports() const { return FPorts; }
    const QList<int>& SSLPorts() const { return FSSLPorts; }
    const QString& ReportLoginPage() const { return FReportLoginPage; }
    void SetReportLoginPage(const QString& Value) { FReportLoginPage = Value; }
    // Every "key=value" line of the connection's section as stored (encrypted keys as cipher text).
    const QStringList& UserParams() const { return FUserParams; }
    QStringList& UserParams() { return FUserParams; }
    void SetUserParams(const QStringList& Value) { FUserParams = Value; }
    // The value of the first UserParams line whose name matches without regard to case ("" when
    // none); setting the empty text removes the line, as the platform's string list does.
    QString UserParamValue(const QString& Name) const;
    void SetUserParamValue(const QString& Name, const QString& Value);

    // Appends the numbers of a port list "port[,sslport]" to Ports and SSLPorts; a number that
    // does not convert counts as 0, an empty text adds nothing.
    void AddPorts(const QString& ports);
    TDriverOption GetDriverOption() const;
    // A new, unopened engine connection object for this definition. Raises Exception
    // "Driver Interbase deprecated", or Driver "<driver>" not supported in connection "<name>"
    // for any other driver without a registered engine.
    std::shared_ptr<TDataBaseConnection> CreateDBConnection();

private:
    QString FName;
    QString FDriver;
    int FPort = 0;
    QString FDatabase;
    QString FPassword;
    QString FUsername;
    QString FServer;
    QList<int> FPorts;
    QList<int> FSSLPorts;
    QString FReportLoginPage;
    QStringList FUserParams;
};

// The registry: the definitions of the settings file, in the order of the keys of "Connections".
class TConnections {
public:
    // Loads the file (a relative name is taken in the program's folder) unless the first
    // command-line argument is "/install" or "/uninstall". Raises Exception
    // "Ini settings file not found.". A name of "Connections" without a section of its own (or
    // with an empty one) is skipped, logged at error level and kept in LoadErrors; the other
    // connections load (and their plain values are encrypted) all the same.
    explicit TConnections(const QString& iniFileName);
    // The same with the program's arguments given (the first one is the program itself).
    TConnections(const QString& iniFileName, const QStringList& arguments);

    TConnections(const TConnections&) = delete;
    TConnections& operator=(const TConnections&) = delete;

    qsizetype Count() const { return FItems.size(); }
    const std::shared_ptr<TConnection>& operator[](qsizetype index) const { return FItems.at(index); }
    const QList<std::shared_ptr<TConnection>>& Items() const { return FItems; }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    void Add(const std::shared_ptr<TConnection>& Value) { FItems.append(Value); }

    // The name of the default connection.
    const QString& Default() const { return FDefault; }
    // What the load skipped, one message per connection ("Params not found for connection
    // \"<name>\"..."), for start-up to show; empty when everything loaded.
    const QStringList& LoadErrors() const { return FLoadErrors; }
    // The "[blank]" values the load left in clear because the cipher cannot keep them, one
    // message per key (KeptInClearMessage), for start-up to show; the connections load with them.
    const QStringList& LoadWarnings() const { return FLoadWarnings; }

    // The first definition whose name equals name exactly (the empty name: Default); null when none.
    std::shared_ptr<TConnection> GetItem(const QString& name) const;
    // Replaces the first definition of that name, or appends Value.
    void SetItem(const QString& name, const std::shared_ptr<TConnection>& Value);
    // The first definition whose Ports, or failing that SSLPorts, hold the port; null when none.
    std::shared_ptr<TConnection> GetItemByPort(int port) const;
    bool GetUseSSL(int port) const;
    // The first port of the default connection; 0 when there is no such connection or it has no ports.
    int DefaultPort() const;

    void Lock() { FLock.lock(); }
    void UnLock() { FLock.unlock(); }

private:
    void LoadConnections();

    QList<std::shared_ptr<TConnection>> FItems;
    QString FDefault;
    QStringList FLoadErrors;
    QStringList FLoadWarnings;
    QString FIniFileName;
    QRecursiveMutex FLock;
};

// Created at start-up on "Vorn.QTV.ERP.SupportTools.ini", freed at shut-down; null until then.
extern std::unique_ptr<TConnections> GlobalConnections;

// True when the first argument after the program is "/install" or "/uninstall" (any case).
bool IsInstallCommandLine();
bool IsInstallCommandLine(const QStringList& arguments);
