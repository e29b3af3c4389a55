/*
 * Installs the ERP fixture into test databases on the MariaDB server and fills in its secrets.
 * InstallErpFixture builds a definition and then either installs with TDBInstall over the database
 * or, for a fresh one, asks the process-wide TErpTemplates for a template matching the options and
 * clones it server-side with CopyDatabase. TErpTemplates installs each template once under a mutex
 * and drops them when static objects are destroyed at exit. Its first template also sweeps
 * templates left by ended processes. FillErpFixtureSecrets runs last in each install and writes
 * encrypted values into a few seed rows.
 */
#include "support/ErpFixture.h"

#include "common/crypto/CryptoServices.h"
#include "connections/engine/Engines.h"
#include "connections/install/Install.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"
#include "support/SharedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read %1").arg(path));
    return f.readAll();
}

} // namespace

QString ErpFixtureDir()
{
    return QStringLiteral(QTV_ERP_FIXTURE_DIR);
}

QString ErpFixtureSchemaFile(bool upgraded)
{
    return QDir(ErpFixtureDir()).filePath(upgraded ? QStringLiteral("upgrade/Vorn.QTV.ERP.Schema.xml")
                                                   : QStringLiteral("Vorn.QTV.ERP.Schema.xml"));
}

QString ErpFixtureDataDir()
{
    return QDir(ErpFixtureDir()).filePath(QStringLiteral("Data"));
}

QString ErpFixtureCertsDir()
{
    // The certificates come from the shared fixtures, not from the fixture folder.
    return SharedFixturePath(QStringLiteral("certs"));
}

std::shared_ptr<TConnection> ErpFixtureDefinition(const QString& database, bool vornReplication)
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MYSQL", options))
        return nullptr;
    RegisterDataBaseEngines();
    // Under sharding the name gets "_s<index>" appended, which For undoes for template names.
    options.Database = TestDatabaseName(database);
    std::shared_ptr<TConnection> definition =
        TestDefinition(QStringLiteral("ErpFixture-") + options.Database, QStringLiteral("MySQL"), options);
    if (vornReplication)
        definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    return definition;
}

namespace {

// A session on the test server without a default database.
std::unique_ptr<TMariaDBDriver> ServerSession()
{
    TDbConnectOptions server;
    // The result is not checked here; the session connects to the server without a database
    // because templates are created and dropped by name.
    ReadTestServer("QTV_TEST_MYSQL", server);
    server.Database.clear();
    server.ServerOnly = true;
    auto session = std::make_unique<TMariaDBDriver>();
    session->Connect(server);
    return session;
}

QList<QList<Variant>> Rows(TMariaDBDriver& session, const QString& sql)
{
    TDbBufferSink sink;
    session.Execute(sql, {}, &sink);
    return sink.Rows;
}

QString Quoted(const QString& name)
{
    // Embedded backquotes are doubled: a`b becomes `a``b`.
    return u'`' + QString(name).replace(u'`', QStringLiteral("``")) + u'`';
}

QString Text(const QString& value)
{
    // Backslashes and single quotes are doubled: O'B\x becomes 'O''B\\x'.
    return u'\'' + QString(value).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("''")) + u'\'';
}

void Install(const std::shared_ptr<TConnection>& definition, const QString& database, const TErpFixtureOptions& options)
{
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    TDBInstall install(*cnn);
    install.SetSchemaFile(ErpFixtureSchemaFile(options.Upgraded));
    install.SetDataDir(ErpFixtureDataDir());
    // SkipTables reaches the install, so the listed tables get no seed rows.
    install.CreateUpdateDataBase(database, options.SkipTables, nullptr);
    // The secrets are written through the same connection, before it closes.
    if (options.Secrets)
        FillErpFixtureSecrets(*cnn);
    cnn->Close();
}

// The fixture is installed through our own install once per process and option set, into a
// template database, and each test gets a copy of it made by the server (tables with their
// definitions, counters and rows, then the triggers): a copy takes a fraction of a second where
// the install takes seconds, and many times that under the sanitizers. The templates carry the
// process id and go with the process; those of processes that ended without removing them are
// swept when the next one is made.
class TErpTemplates {
public:
    // Runs when the static instance is destroyed at process exit; names of templates whose install
    // threw are in FNames too, so partial databases are dropped as well.
    ~TErpTemplates()
    {
        if (FNames.isEmpty())
            return;
        try {
            const std::unique_ptr<TMariaDBDriver> session = ServerSession();
            for (const QString& name : std::as_const(FNames))
                session->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Quoted(name)), {}, nullptr);
        } catch (...) {
            // The server may be gone already; the next process sweeps what is left.
        }
    }

    // The template for these options, installed when this process has none yet.
    QString For(const TErpFixtureOptions& options)
    {
        // Sorting case-insensitively makes the key independent of the order of SkipTables:
        // {"B","a"} with the defaults gives "0|1|1|a,B". Fresh is not in the key, as only fresh
        // installs come here.
        QStringList skip = options.SkipTables;
        skip.sort(Qt::CaseInsensitive);
        const QString key = QStringLiteral("%1|%2|%3|%4")
                                .arg(int(options.Upgraded))
                                .arg(int(options.VornReplication))
                                .arg(int(options.Secrets))
                                .arg(skip.join(u','));
        // The lock is held through the whole install, so two threads asking for the same key
        // install it once.
        const std::lock_guard<std::mutex> guard(FLock);
        if (const auto it = FByOptions.find(key); it != FByOptions.end())
            return it.value();
        // Only the first template of this process triggers the sweep.
        if (FByOptions.isEmpty())
            SweepEndedProcesses();
        // The process id and a running count: the second template of process 4242 is
        // qtv_erp_tpl_4242_2.
        const QString name = QStringLiteral("qtv_erp_tpl_%1_%2").arg(::getpid()).arg(FByOptions.size() + 1);
        // A database with this name may remain from an ended process that had the same id.
        ServerSession()->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Quoted(name)), {}, nullptr);
        // Recorded before the install, so the destructor drops it even if the install throws; the
        // key is stored only after success, so a later call retries under the same name.
        FNames.append(name);
        const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(name, options.VornReplication);
        // ErpFixtureDefinition applied TestDatabaseName, which under sharding appends "_s<index>";
        // resetting puts the install on the exact name that is stored and dropped.
        definition->SetDatabase(name);
        Install(definition, name, options);
        FByOptions.insert(key, name);
        return name;
    }

private:
    // Only the first call of For reaches this, inside its lock.
    void SweepEndedProcesses()
    {
        const std::unique_ptr<TMariaDBDriver> session = ServerSession();
        static const QRegularExpression pattern(QStringLiteral("^qtv_erp_tpl_(\\d+)_\\d+$"));
        // The underscores are escaped so LIKE matches them literally; the regular expression then
        // requires the full form and captures the process id.
        for (const QList<Variant>& row : Rows(*session, QStringLiteral("SHOW DATABASES LIKE 'qtv\\_erp\\_tpl\\_%'"))) {
            const QString name = row.value(0).ToString();
            const QRegularExpressionMatch m = pattern.match(name);
            if (!m.hasMatch())
                continue;
            const pid_t pid = pid_t(m.captured(1).toLongLong());
            // Signal 0 only tests whether the process exists; only ESRCH counts as ended, so
            // templates of live processes owned by other users, and of this process, stay.
            if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
                session->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Quoted(name)), {}, nullptr);
        }
    }

    std::mutex FLock;
    QMap<QString, QString> FByOptions;
    QStringList FNames;
};

TErpTemplates& Templates()
{
    static TErpTemplates templates;
    return templates;
}

// `target` made anew as a copy of `source`: character set, tables (definitions, counters, rows),
// then the triggers in their order, so that copying the rows fires none of them.
void CopyDatabase(const QString& source, const QString& target)
{
    const std::unique_ptr<TMariaDBDriver> session = ServerSession();
    const QList<QList<Variant>> schema =
        Rows(*session, QStringLiteral("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                                      "WHERE SCHEMA_NAME = %1").arg(Text(source)));
    // No row means the template database does not exist.
    if (schema.size() != 1)
        throw Exception(QStringLiteral("The ERP fixture's template %1 is not there").arg(source));
    session->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Quoted(target)), {}, nullptr);
    // The copy takes the template's character set and collation.
    session->Execute(QStringLiteral("CREATE DATABASE %1 CHARACTER SET %2 COLLATE %3")
                         .arg(Quoted(target), schema[0].value(0).ToString(), schema[0].value(1).ToString()),
                     {}, nullptr);
    // Statements from SHOW CREATE TABLE name the table unqualified, so this makes them land in the
    // target.
    session->Execute(QStringLiteral("USE %1").arg(Quoted(target)), {}, nullptr);
    // Tables are created and filled in name order, so a table may reference one not created yet;
    // the setting lasts only as long as this session, which ends on return.
    session->Execute(QStringLiteral("SET SESSION FOREIGN_KEY_CHECKS = 0"), {}, nullptr);
    const QList<QList<Variant>> tables = Rows(
        *session, QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = %1 AND TABLE_TYPE = 'BASE TABLE' "
                                 "ORDER BY TABLE_NAME").arg(Text(source)));
    for (const QList<Variant>& row : tables) {
        const QString table = row.value(0).ToString();
        const QList<QList<Variant>> created =
            Rows(*session, QStringLiteral("SHOW CREATE TABLE %1.%2").arg(Quoted(source), Quoted(table)));
        // The second column holds the CREATE statement, which carries the AUTO_INCREMENT counter.
        session->Execute(created.value(0).value(1).ToString(), {}, nullptr);
        // SELECT * relies on the copy having the same column order as the template, which the
        // copied definition gives.
        session->Execute(QStringLiteral("INSERT INTO %1 SELECT * FROM %2.%1").arg(Quoted(table), Quoted(source)), {}, nullptr);
    }
    // Triggers are recreated after all rows are in; ordering by ACTION_ORDER within each table,
    // timing and event recreates them in the same sequence.
    const QList<QList<Variant>> triggers =
        Rows(*session, QStringLiteral("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = %1 "
                                      "ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER")
                               .arg(Text(source)));
    for (const QList<Variant>& row : triggers) {
        const QList<QList<Variant>> shown =
            Rows(*session, QStringLiteral("SHOW CREATE TRIGGER %1.%2").arg(Quoted(source), Quoted(row.value(0).ToString())));
        // Trigger, sql_mode, SQL Original Statement, character_set_client, ...: made under the mode
        // it was made under.
        session->Execute(QStringLiteral("SET SESSION sql_mode = %1").arg(Text(shown.value(0).value(1).ToString())), {}, nullptr);
        // The third column holds the CREATE TRIGGER statement.
        session->Execute(shown.value(0).value(2).ToString(), {}, nullptr);
    }
}

} // namespace

std::shared_ptr<TConnection> InstallErpFixture(const QString& database, const TErpFixtureOptions& options)
{
    std::shared_ptr<TConnection> definition = ErpFixtureDefinition(database, options.VornReplication);
    if (!definition)
        return nullptr;
    // A fresh fixture is a copy of the template; otherwise TDBInstall runs over whatever the
    // shard's database already holds.
    if (options.Fresh)
        CopyDatabase(Templates().For(options), definition->Database());
    else
        Install(definition, definition->Database(), options);
    return definition;
}

void FillErpFixtureSecrets(TDataBaseConnection& cnn)
{
    const QDir certs(ErpFixtureCertsDir());
    // Without the shared fixtures the key row keeps its seed values: only the tests that seal
    // need the certificate, and they skip with a message when it is not there.
    const bool withKey = QFileInfo(certs.filePath(QStringLiteral("EKU9003173C9.cer"))).isFile();
    // Only the .cer file is checked; when it is present, a missing .key or .password makes ReadAll
    // throw.
    TParams params;
    params.CreateParam(ftWideString, QStringLiteral("Token"), ptInput)
        .SetValue(Variant(TCryptoServices::Encrypt(QStringLiteral("token-de-prueba"))));
    QString keyUpdate = QStringLiteral("UPDATE CFDiKey SET Token = :Token WHERE ID = 1");
    if (withKey) {
        const QByteArray certificate = ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.cer")));
        const QByteArray key = ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.key")));
        const QString password =
            QString::fromUtf8(ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.password")))).trimmed();
        params.CreateParam(ftBlob, QStringLiteral("PublicKey"), ptInput).SetValue(Variant(certificate));
        params.CreateParam(ftBlob, QStringLiteral("PrivateKey"), ptInput).SetValue(Variant(key));
        params.CreateParam(ftWideString, QStringLiteral("PasswordPrivateKey"), ptInput)
            .SetValue(Variant(TCryptoServices::Encrypt(password)));
        keyUpdate = QStringLiteral("UPDATE CFDiKey SET PublicKey = :PublicKey, PrivateKey = :PrivateKey, "
                                   "PasswordPrivateKey = :PasswordPrivateKey, Token = :Token WHERE ID = 1");
    }
    // The flag is saved and forced off, so the named parameters, including the blobs, are bound;
    // it is restored on both the normal and the throwing path.
    const bool noParams = cnn.NoUseParamsForExecute();
    cnn.SetNoUseParamsForExecute(false);
    try {
        cnn.Execute(keyUpdate, &params);
        cnn.Execute(QStringLiteral("UPDATE CFDiPAC SET Password = {0:s}, CancellationPassword = {0:s}, Code = {1:s} WHERE ID = 1"),
                    {Variant(TCryptoServices::Encrypt(QStringLiteral("pac-secreto"))),
                     Variant(TCryptoServices::Encrypt(QStringLiteral("pac-codigo")))});
        cnn.Execute(QStringLiteral("UPDATE ConfigurationGlobalOption SET Val = {0:s} WHERE ConfigurationOptionDefinitionID = 2230094"),
                    {Variant(TCryptoServices::Encrypt(QStringLiteral("smtp-secreto")))});
    } catch (...) {
        cnn.SetNoUseParamsForExecute(noParams);
        throw;
    }
    cnn.SetNoUseParamsForExecute(noParams);
}
