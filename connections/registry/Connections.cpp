/*
 * Reads named database connections from a settings file and creates engine connections for them
 * through factories registered per driver. The section "Connections" lists each connection name
 * with its ports ("port" or "port,sslport") and may name the default under "Default". Each name's
 * own section holds Driver, Port, Database, Username, Password, Server, ReportLoginPage and any
 * further user parameters as name=value lines. While loading, the secret keys go through
 * EncryptBlankValue and the section is reread when a blank value was rewritten. TConnections is
 * then queried by name, port or SSL port, and TConnection::CreateDBConnection calls the factory
 * registered for its driver.
 */
#include "connections/registry/Connections.h"

#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "common/settings/ConfigIni.h"
#include "platform/core/Format.h"
#include "platform/core/ProgramDir.h"
#include "platform/ini/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

// Empty until a TConnections is assigned to it; nothing in this file assigns it.
std::unique_ptr<TConnections> GlobalConnections;

namespace {

const QString kConnectionsSection = QStringLiteral("Connections");
const QString kDefaultKey = QStringLiteral("Default");

// Factories keyed by the integer value of TDriverOption; the mutex guards registration and lookup
// alike.
struct TFactoryRegistry {
    QMutex Mutex;
    QHash<int, TDBConnectionFactory> Factories;
};

TFactoryRegistry& Factories()
{
    // A function-local static is built on first use, so registering during the static
    // initialization of another unit still finds it ready.
    static TFactoryRegistry registry;
    return registry;
}

// Returns an empty factory when none is registered; the copy is taken under the lock, so it can be
// called after the lock is released even if the entry is later replaced.
TDBConnectionFactory FactoryOf(TDriverOption driver)
{
    TFactoryRegistry& r = Factories();
    QMutexLocker lock(&r.Mutex);
    return r.Factories.value(static_cast<int>(driver));
}

// Only these keys are kept as cipher text, so only they take the "[blank]" plain-text form; an
// encrypted Driver, Port or SkipTables would make the connection unusable for good.
bool IsEncryptedKey(const QString& key)
{
    static const QStringList keys = {"Server", "Database", "Username", "Password"};
    return keys.contains(key.trimmed(), Qt::CaseInsensitive);
}

// Text before the first '=', or the whole line without one: "a=b=c" gives "a".
QString NameOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}

// Text after the first '=': "a=b=c" gives "b=c"; a line without '=' gives a null string.
QString ValueOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// The platform's string list lookup by name: first match, without regard to case.
qsizetype IndexOfName(const QStringList& lines, const QString& name)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (NameOf(lines[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A null string both for a missing name and for a line without '='.
QString Value(const QStringList& lines, const QString& name)
{
    const qsizetype i = IndexOfName(lines, name);
    return i < 0 ? QString() : ValueOf(lines[i]);
}

// The untyped placeholder of the message templates doubles apostrophes.
QString FixQuote(const QString& s)
{
    QString out = s;
    return out.replace(u'\'', QStringLiteral("''"));
}

}  // namespace

// An empty factory unregisters the driver; a non-empty one replaces any earlier factory for it.
void RegisterDBConnectionFactory(TDriverOption Driver, TDBConnectionFactory Factory)
{
    TFactoryRegistry& r = Factories();
    QMutexLocker lock(&r.Mutex);
    if (Factory)
        r.Factories.insert(static_cast<int>(Driver), std::move(Factory));
    else
        r.Factories.remove(static_cast<int>(Driver));
}

// ---- TConnection ----

QString TConnection::UserParamValue(const QString& Name) const
{
    return Value(FUserParams, Name);
}

// Only the first line of that name is touched, so later duplicates stay; an empty value removes
// it, and a replaced line keeps the case its name had.
void TConnection::SetUserParamValue(const QString& Name, const QString& Value)
{
    const qsizetype i = IndexOfName(FUserParams, Name);
    if (Value.isEmpty()) {
        if (i >= 0)
            FUserParams.removeAt(i);
    } else if (i >= 0) {
        FUserParams[i] = NameOf(FUserParams[i]) + QLatin1Char('=') + Value;
    } else {
        FUserParams.append(Name + QLatin1Char('=') + Value);
    }
}

// Example: "8080,8443" adds 8080 to FPorts and 8443 to FSSLPorts; "8080," adds only 8080; a
// non-number adds 0; entries past the second are ignored.
void TConnection::AddPorts(const QString& ports)
{
    if (ports.isEmpty())
        return;
    // Read as the lines of a list: a trailing separator makes no empty last entry.
    QStringList parts = ports.split(u',');
    if (ports.endsWith(u','))
        parts.removeLast();
    FPorts.append(StrToIntDef(parts.at(0), 0));
    if (parts.size() >= 2)
        FSSLPorts.append(StrToIntDef(parts.at(1), 0));
}

// Compared without regard to case; any other text, the empty one included, gives drUnknow.
TDriverOption TConnection::GetDriverOption() const
{
    const QString d = FDriver.toUpper();
    if (d == u"INTERBASE")
        return drInterbase;
    if (d == u"MYSQL")
        return drMySQL;
    if (d == u"MSSQL")
        return drMSSQL;
    if (d == u"SQLITE")
        return drSQLite;
    return drUnknow;
}

std::shared_ptr<TDataBaseConnection> TConnection::CreateDBConnection()
{
    const TDriverOption driver = GetDriverOption();
    if (driver == drInterbase)
        throw Exception(QStringLiteral("Driver Interbase deprecated"));
    // An unknown driver and a driver without a registered factory both end in the exception below.
    if (driver != drUnknow) {
        if (const TDBConnectionFactory factory = FactoryOf(driver)) {
            // A definition not made through Create is copied, so the engine still owns what it uses.
            std::shared_ptr<TConnection> self = weak_from_this().lock();
            if (!self)
                self = std::make_shared<TConnection>(*this);
            return factory(self);
        }
    }
    throw Exception(QStringLiteral("Driver \"%1\" not supported in connection \"%2\"").arg(FixQuote(FDriver), FixQuote(FName)));
}

// ---- TConnections ----

TConnections::TConnections(const QString& iniFileName) : TConnections(iniFileName, QCoreApplication::arguments()) {}

// On an install or uninstall command line nothing is loaded: the list stays empty and FIniFileName
// unset.
TConnections::TConnections(const QString& iniFileName, const QStringList& arguments)
{
    if (IsInstallCommandLine(arguments))
        return;
    FIniFileName = iniFileName;
    LoadConnections();
}

void TConnections::LoadConnections()
{
    // A relative name is joined to ProgramDir by plain concatenation.
    const QString path = QDir::isAbsolutePath(FIniFileName) ? FIniFileName : ProgramDir() + FIniFileName;
    if (!QFileInfo(path).isFile())
        throw Exception(QStringLiteral("Ini settings file not found."));
    TIniFile ini(path);
    // Each load starts from an empty state, so calling it again drops the connections and messages
    // of the previous load.
    FItems.clear();
    FDefault.clear();
    FLoadErrors.clear();
    FLoadWarnings.clear();
    const QStringList names = ini.ReadSection(kConnectionsSection);
    for (const QString& name : names) {
        // "Default" is matched with case here, unlike the key lookups inside a connection's
        // section.
        if (name == kDefaultKey) {
            FDefault = ini.ReadString(kConnectionsSection, name, QString());
            continue;
        }
        QStringList lines = ini.ReadSectionValues(name);
        if (lines.isEmpty()) {
            // One bad name must not take the good connections with it.
            const QString problem =
                QStringLiteral("Params not found for connection \"%1\": the settings file has no section [%1] for it, "
                               "so it was skipped.")
                    .arg(name);
            FLoadErrors.append(problem);
            if (GlobalLogger)
                GlobalLogger->Log(problem, llError);
            continue;
        }
        // Set only when a blank value was encrypted without a warning, which is when the lines
        // read above no longer match the file.
        bool rewritten = false;
        QStringList encryptedKeys;
        for (const QString& line : std::as_const(lines)) {
            const QString key = NameOf(line);
            const QString value = ValueOf(line);
            // Each key once: every "[blank]" line of it, repeats included, is encrypted at once
            // (a repeat may hold one even when the line read holds cipher text).
            if (!IsEncryptedKey(key) || encryptedKeys.contains(key, Qt::CaseInsensitive))
                continue;
            encryptedKeys.append(key);
            // A key whose value is not blank still goes through EncryptBlankValue, with an empty
            // text.
            const bool blank = value.startsWith(BlankPrefix);
            // A value the cipher cannot keep, or that cannot be written now, stays as written and
            // is read from there (StoredSecretText); the connection loads all the same.
            const QString warning = EncryptBlankValue(ini, name, key, blank ? value.mid(BlankPrefix.size()) : QString());
            if (warning.isEmpty()) {
                rewritten = rewritten || blank;
                continue;
            }
            FLoadWarnings.append(warning);
            if (GlobalLogger)
                GlobalLogger->Log(warning, llWarning);
        }
        if (rewritten)
            lines = ini.ReadSectionValues(name);

        // The known keys are read from the lines after any reread; the user parameters keep every
        // line, those keys included.
        auto connection = TConnection::Create();
        // The ports come from this name's value in the Connections section, not from its own
        // section.
        connection->AddPorts(ini.ReadString(kConnectionsSection, name, QString()));
        connection->SetName(name);
        connection->SetDriver(Value(lines, QStringLiteral("Driver")));
        connection->SetPort(StrToIntDef(Value(lines, QStringLiteral("Port")), 0));
        connection->SetDatabase(StoredSecretText(Value(lines, QStringLiteral("Database"))));
        connection->SetPassword(StoredSecretText(Value(lines, QStringLiteral("Password"))));
        connection->SetUsername(StoredSecretText(Value(lines, QStringLiteral("Username"))));
        connection->SetServer(StoredSecretText(Value(lines, QStringLiteral("Server"))));
        connection->SetReportLoginPage(Value(lines, QStringLiteral("ReportLoginPage")));
        connection->SetUserParams(lines);
        FItems.append(connection);
    }
    // Without a Default key the first loaded connection is the default; a Default naming a skipped
    // connection stays as written, and GetItem("") then returns null.
    if (FDefault.isEmpty() && !FItems.isEmpty())
        FDefault = FItems.first()->Name();
}

std::shared_ptr<TConnection> TConnections::GetItem(const QString& name) const
{
    // An empty name means the default; names are compared with case.
    const QString wanted = name.isEmpty() ? FDefault : name;
    for (const auto& item : FItems)
        if (item->Name() == wanted)
            return item;
    return nullptr;
}

// Replaces the first connection of that name in place, keeping the order, otherwise appends; the
// name of Value itself is not checked against name.
void TConnections::SetItem(const QString& name, const std::shared_ptr<TConnection>& Value)
{
    for (auto& item : FItems) {
        if (item->Name() == name) {
            item = Value;
            return;
        }
    }
    FItems.append(Value);
}

// The first connection in load order whose plain or SSL ports hold port.
std::shared_ptr<TConnection> TConnections::GetItemByPort(int port) const
{
    for (const auto& item : FItems)
        if (item->Ports().contains(port) || item->SSLPorts().contains(port))
            return item;
    return nullptr;
}

bool TConnections::GetUseSSL(int port) const
{
    for (const auto& item : FItems)
        if (item->SSLPorts().contains(port))
            return true;
    return false;
}

// 0 when the default has no ports or names no loaded connection.
int TConnections::DefaultPort() const
{
    for (const auto& item : FItems) {
        if (item->Name() == FDefault)
            return item->Ports().isEmpty() ? 0 : item->Ports().first();
    }
    return 0;
}

// arguments[0] is the program, so only the first real argument is checked, without regard to case.
bool IsInstallCommandLine(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString first = arguments.at(1);
    return first.compare(u"/install", Qt::CaseInsensitive) == 0 || first.compare(u"/uninstall", Qt::CaseInsensitive) == 0;
}

bool IsInstallCommandLine()
{
    return IsInstallCommandLine(QCoreApplication::arguments());
}
