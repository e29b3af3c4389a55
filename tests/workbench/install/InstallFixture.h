#pragma once
// The install window's surroundings: a program folder of its own holding the settings file (and,
// for the ERP tests, the fixture's schema file and seed folder), the program's modules brought up
// on it as at start-up, message boxes answered and recorded, and the `mariadb` client as the
// oracle that reads the server.
#include "connections/install/Install.h"
#include "connections/registry/Connections.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/LoopbackPort.h"
#include "support/MessageBoxes.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"
#include "workbench/general/General.h"
#include "workbench/general/Startup.h"
#include "workbench/install/InstallDBForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class InstallFixture : public ::testing::Test {
public:
    QTemporaryDir Dir;
    std::shared_ptr<TAnsweringProvider> Boxes;

    QString ProgramFile(const QString& name) const { return QDir(Dir.path()).filePath(name); }
    QString SettingsFile() const { return ProgramFile(QString::fromLatin1(kSettingsFileName)); }

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        if (!InitializedProgramModules().isEmpty())
            FinalizeProgramModules();
        qunsetenv("QTV_PROGRAM_DIR");
    }

    // The program's modules on the settings file, as the program starts them.
    void StartProgram(const QByteArray& settings)
    {
        WriteBytes(SettingsFile(), settings);
        InitializeProgramModules();
        ASSERT_TRUE(GlobalConnections);
        Boxes = std::make_shared<TAnsweringProvider>();
        MsgDlgProvider = Boxes;
    }

    void WriteSchema(const QString& xml) const
    {
        WriteBytes(ProgramFile(SchemaFileName), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + xml.toUtf8());
    }
    // Chooses a connection as a user does: types its name into the box and presses Return.
    static void Choose(TFormInstallDB& form, const QString& name)
    {
        form.cmbConnections->setEditText(QString());
        QTest::keyClicks(form.cmbConnections, name);
        QTest::keyClick(form.cmbConnections, Qt::Key_Return);
    }
    static QStringList Items(const QComboBox* box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        return items;
    }

    // The ERP fixture's schema file and seed folder as the program's own.
    void CopyErpFixture() const
    {
        ASSERT_TRUE(QFile::copy(ErpFixtureSchemaFile(), ProgramFile(SchemaFileName)));
        const QDir data(ErpFixtureDataDir());
        ASSERT_TRUE(QDir().mkpath(ProgramFile(QStringLiteral("Data"))));
        for (const QString& name : data.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(data.filePath(name), ProgramFile(QStringLiteral("Data/") + name)));
    }

    QString LogText(const char* level) const { return LogFilesText(ProgramFile(QStringLiteral("Log")), level); }

    // A connection section on the loopback MariaDB server (plain texts behind "[blank]", which the
    // registry encrypts at start-up).
    static QByteArray MySQLSection(const QString& name, const QString& database, int port = 0)
    {
        TDbConnectOptions o;
        ReadTestServer("QTV_TEST_MYSQL", o);
        return QStringLiteral("[%1]\r\nDriver=MySQL\r\nServer=[blank]%2\r\nPort=%3\r\nDatabase=[blank]%4\r\n"
                              "Username=[blank]%5\r\nPassword=[blank]%6\r\nVornReplication=True\r\n")
            .arg(name, o.Host)
            .arg(port ? port : o.Port)
            .arg(database, o.User, o.Password)
            .toUtf8();
    }

    // Runs statements with the `mariadb` client on QTV_TEST_MYSQL's server; its tab-separated output.
    static QString MariaDB(const QString& sql, const QString& database = QString())
    {
        TDbConnectOptions o;
        ReadTestServer("QTV_TEST_MYSQL", o);
        QStringList args{QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), o.Host, QStringLiteral("-P"),
                         QString::number(o.Port), QStringLiteral("-u"), o.User, QStringLiteral("-p") + o.Password,
                         QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-e"), sql};
        if (!database.isEmpty())
            args.append(database);
        QProcess p;
        p.start(QStringLiteral("mariadb"), args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            ADD_FAILURE() << "mariadb failed on " << sql.toStdString() << ": " << p.readAllStandardError().toStdString();
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};
