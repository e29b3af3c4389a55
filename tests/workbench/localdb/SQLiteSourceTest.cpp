// "Build Local Database" on a SQLite connection (the demo's): a local copy is made from a MySQL or
// SQL Server database, and the window says so at Start instead of failing in the copy with an
// engine's internal words; nothing is built and no file is made.
#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "support/MessageBoxes.h"
#include "workbench/localdb/LocalDBForm.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Start is clicked twice on the same form, once with SQLite as the target and once with MySQL.
// Both clicks must give the same single warning, because the refusal depends on the source
// connection and not on the chosen target.
TEST(LocalDBFromSQLite, StartSaysTheCopyIsMadeFromAServerDatabase)
{
    // The engines are registered before any connection is created, so that CreateDBConnection can
    // find the SQLite driver named in the settings.
    RegisterDataBaseEngines();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program directory points at the temporary directory, so the "databases" directory
    // checked at the end would be created there if a build wrote anything.
    qputenv("QTV_PROGRAM_DIR", dir.path().toUtf8());
    const QString ini = dir.filePath(QStringLiteral("connections.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The settings file lists a single connection, Demo, with the SQLite driver and a database
        // file inside the temporary directory.
        f.write(QStringLiteral("[Connections]\r\nDemo=3060\r\n[Demo]\r\nDriver=SQLite\r\nDatabase=[blank]%1\r\n")
                    .arg(dir.filePath(QStringLiteral("demo.db3")))
                    .toUtf8());
    }
    GlobalConnections = std::make_unique<TConnections>(ini, QStringList{QStringLiteral("test")});
    {
        auto cnn = GlobalConnections->GetItem(QStringLiteral("Demo"))->CreateDBConnection();
        // The Store table gets exactly one row, so cmbStores offers exactly one store to select.
        cnn->Execute(QStringLiteral("CREATE TABLE Store (ID INTEGER, Vorn CHAR(1))"));
        cnn->Execute(QStringLiteral("INSERT INTO Store VALUES (1, 'T')"));
        cnn->Close();
    }
    // The provider answers every message box instead of showing it, and records each box in Shown.
    auto boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    {
        TFormBuildLocalDB form;
        form.show();
        form.cmbConnections->setCurrentIndex(form.cmbConnections->findText(QStringLiteral("Demo")));
        form.cmbConnectionsSelect();
        ASSERT_EQ(form.cmbStores->count(), 1);
        form.cmbStores->setCurrentIndex(0);
        for (const QString& driver : {QStringLiteral("SQLite"), QStringLiteral("MySQL")}) {
            SCOPED_TRACE(driver.toStdString());
            // Shown is cleared on each pass, so the size check counts only the boxes from this
            // click.
            boxes->Shown.clear();
            form.cmbDriver->setCurrentIndex(form.cmbDriver->findText(driver));
            form.Button1->click();
            // The form is not running and Start is still enabled, which shows the refusal came
            // before any build began.
            EXPECT_FALSE(form.IsRunning());
            EXPECT_TRUE(form.Button1->isEnabled());
            ASSERT_EQ(boxes->Shown.size(), 1);
            EXPECT_EQ(boxes->Shown[0].Text, QStringLiteral("A local copy is made from a MySQL or SQL Server database; "
                                                           "the connection \"Demo\" is a SQLite database."));
            // The 0xF0 mask keeps only the icon part of the flags, so the button flags do not
            // affect the comparison.
            EXPECT_EQ(boxes->Shown[0].Flags & 0xF0, MB_ICONWARNING);
        }
        EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("databases"))).exists());
    }
    // The globals are reset so that later tests in the same binary do not inherit this provider or
    // connection registry.
    MsgDlgProvider.reset();
    GlobalConnections.reset();
    qunsetenv("QTV_PROGRAM_DIR");
}
