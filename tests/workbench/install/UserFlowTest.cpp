// The install window as a user meets it, on the program's modules and the loopback MariaDB server:
// opened from the main window's action, a connection whose database does not exist yet chosen, a
// table put on the skip list, the ERP fixture installed (checked against an install of the same
// files through the install module alone), installed again, and a connection to a port where no
// server listens.
#include "InstallFixture.h"
#include "support/DbTestServer.h"

#include "workbench/install/InstallDBActions.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

const QString Database = QStringLiteral("qtv_wb_install_erp");
const QString Reference = QStringLiteral("qtv_wb_install_ref");

class UserFlowTest : public InstallFixture {
public:
    // What a user sees while the install runs, looked at every few milliseconds.
    struct TWatch {
        QStringList Texts;
        int Ticks = 0;
        int Running = 0;
        bool InputsOff = true;
        bool CloseRefused = false;
        bool CloseTried = false;
        bool BarInRange = true;
    };

    static TFormInstallDB* OpenWindow(TFormMain& main)
    {
        // The windows closed before are gone first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main.ActioniInstallDB->trigger();
        TFormInstallDB* form = main.findChild<TFormInstallDB*>();
        if (form) {
            QApplication::setActiveWindow(form);
            form->cmbConnections->setFocus();
        }
        return form;
    }

    // Presses Start and watches the window until the install has ended.
    static TWatch Start(TFormInstallDB* form, const std::function<void(TFormInstallDB*)>& during = {})
    {
        TWatch w;
        QPointer<TFormInstallDB> guard(form);
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++w.Ticks;
            if (!guard || !guard->IsRunning())
                return;
            ++w.Running;
            const QString text = guard->lblProgress->text();
            if (w.Texts.isEmpty() || w.Texts.last() != text)
                w.Texts.append(text);
            for (QWidget* input : std::initializer_list<QWidget*>{guard->Button1, guard->Button2, guard->ButtonAdd,
                                                                   guard->ButtonDrop, guard->cmbConnections,
                                                                   guard->ComboBoxTables})
                w.InputsOff = w.InputsOff && !input->isEnabled();
            const QProgressBar* bar = guard->ProgressBar;
            w.BarInRange = w.BarInRange && bar->value() >= bar->minimum() && bar->value() <= bar->maximum();
            if (!w.CloseTried) {
                w.CloseTried = true;
                w.CloseRefused = !guard->close() && guard->isVisible();
            }
            if (during)
                during(guard);
        });
        timer.start();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        timer.stop();
        return w;
    }

    // CHECKSUM TABLE of every table of the database, by table name.
    static QMap<QString, QString> Checksums(const QString& database)
    {
        const QStringList tables =
            MariaDB(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = '%1' "
                                   "ORDER BY table_name")
                        .arg(database))
                .split(u'\n', Qt::SkipEmptyParts);
        QStringList qualified;
        for (const QString& t : tables)
            qualified.append(QStringLiteral("`%1`.`%2`").arg(database, t));
        QMap<QString, QString> sums;
        if (qualified.isEmpty())
            return sums;
        for (const QString& line : MariaDB(QStringLiteral("CHECKSUM TABLE ") + qualified.join(u',')).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u'\t');
            sums.insert(parts.value(0).section(u'.', 1), parts.value(1));
        }
        return sums;
    }
    static int Rows(const QString& database, const QString& table)
    {
        return MariaDB(QStringLiteral("SELECT COUNT(*) FROM `%1`.`%2`").arg(database, table)).trimmed().toInt();
    }
};

TEST_F(UserFlowTest, InstallsANewDatabaseThenAgainAndReportsAnUnreachableServer)
{
    if (qEnvironmentVariableIsEmpty("QTV_TEST_MYSQL"))
        GTEST_FAIL() << kNoTestMySQL;
    MariaDB(QStringLiteral("DROP DATABASE IF EXISTS `%1`; DROP DATABASE IF EXISTS `%2`").arg(Database, Reference));
    CopyErpFixture();
    const int closedPort = ClosedPort();
    StartProgram(QByteArray("; Support tools\r\n[Local Settings]\r\nDatabase=\r\nSQLDebug=False\r\n\r\n"
                            "[Connections]\r\nDefault=ErpNueva\r\nErpNueva=211\r\nOffline=212\r\n\r\n")
                 + MySQLSection(QStringLiteral("ErpNueva"), Database) + QByteArray("; the same database, no server\r\n\r\n")
                 + MySQLSection(QStringLiteral("Offline"), Database, closedPort));
    const QByteArray started = ReadBytes(SettingsFile());

    ClearMainActionRegistry();
    RegisterInstallDBActions();
    TFormMain main;
    main.show();
    ASSERT_TRUE(main.ActioniInstallDB->isEnabled());

    // ---- a database that does not exist yet; Customer on the skip list ----
    QPointer<TFormInstallDB> form = OpenWindow(main);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Install/Update Database"));
    EXPECT_EQ(form->lblSchemaVersion->text(), QStringLiteral("Schema version: 1.0.0.0"));
    EXPECT_EQ(Items(form->cmbConnections), (QStringList{"ErpNueva", "Offline"}));
    Choose(*form, QStringLiteral("ErpNueva"));
    // The tables the install will make are offered.
    EXPECT_EQ(form->ComboBoxTables->count(), 67);
    EXPECT_TRUE(form->CheckListBoxSkipTables->count() == 0);
    form->ComboBoxTables->setFocus();
    QTest::keyClicks(form->ComboBoxTables, QStringLiteral("Customer"));
    QTest::mouseClick(form->ButtonAdd, Qt::LeftButton);
    ASSERT_EQ(form->SkipTables(), QStringList{"Customer"});
    QByteArray expected = started;
    const qsizetype section = expected.indexOf("[ErpNueva]\r\n");
    const QByteArray lastKey = "VornReplication=True\r\n";
    expected.insert(expected.indexOf(lastKey, section) + lastKey.size(), "SkipTables=Customer\r\n");
    EXPECT_EQ(ReadBytes(SettingsFile()), expected);
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << qPrintable(Boxes->Texts().join(u'\n'));

    TWatch first = Start(form, [](TFormInstallDB* f) {
        static bool shot = false;
        if (!shot && f->lblProgress->text().startsWith(QLatin1String("Creating table")) && f->ProgressBar->value() >= 25) {
            shot = true;
            if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS"))
                f->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("install-window.png")));
        }
    });
    EXPECT_EQ(Boxes->Texts(), QStringList{"Install/Update schema is done."});
    // The window stayed responsive, refused to close and kept its inputs off while the install ran.
    EXPECT_GT(first.Running, 20);
    EXPECT_TRUE(first.CloseRefused);
    EXPECT_TRUE(first.InputsOff);
    EXPECT_TRUE(first.BarInRange);
    auto seen = [&](const TWatch& w, const QString& prefix) {
        return std::any_of(w.Texts.cbegin(), w.Texts.cend(), [&](const QString& t) { return t.startsWith(prefix); });
    };
    // The window shows the last of the texts that arrived meanwhile: a fresh table's "Check table"
    // is followed at once by its CREATE TABLE, so only the steps that take time are looked for.
    for (const char* prefix : {"Creating table ", "Search data for "})
        EXPECT_TRUE(seen(first, QLatin1String(prefix))) << prefix << "\n" << qPrintable(first.Texts.join(u'\n'));
    EXPECT_GT(first.Texts.size(), 20);
    // Done: the window closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);

    // The tables and seed rows are in the server, Customer's seeds are not.
    EXPECT_EQ(MariaDB(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '%1'").arg(Database)).trimmed(),
              QStringLiteral("67"));
    EXPECT_EQ(Rows(Database, QStringLiteral("Customer")), 0);
    EXPECT_EQ(Rows(Database, QStringLiteral("Item")), 6);
    EXPECT_EQ(Rows(Database, QStringLiteral("CFDiItem")), 2500);
    EXPECT_EQ(Rows(Database, QStringLiteral("City")), 3);
    EXPECT_EQ(MariaDB(QStringLiteral("SELECT `Schema` FROM `%1`.`Version`").arg(Database)), QStringLiteral("1.0.0.0\n"));
    // Row for row what the install module alone makes of the same files and skip list.
    TErpFixtureOptions options;
    options.SkipTables = {QStringLiteral("Customer")};
    options.Secrets = false;
    ASSERT_TRUE(InstallErpFixture(Reference, options));
    QMap<QString, QString> ours = Checksums(Database);
    QMap<QString, QString> reference = Checksums(Reference);
    ASSERT_EQ(ours.keys(), reference.keys());
    for (const QString& table : {QStringLiteral("Version"), QStringLiteral("Vorn"), QStringLiteral("VornReplication")}) {
        // Their rows carry the time of the install.
        EXPECT_EQ(Rows(Database, table), Rows(Reference, table)) << qPrintable(table);
        ours.remove(table);
        reference.remove(table);
    }
    EXPECT_EQ(ours, reference);

    // ---- again: one more Version row, nothing else changes ----
    const QMap<QString, QString> before = Checksums(Database);
    const int vornRows = Rows(Database, QStringLiteral("Vorn"));
    Boxes->Shown.clear();
    form = OpenWindow(main);
    ASSERT_TRUE(form);
    Choose(*form, QStringLiteral("ErpNueva"));
    EXPECT_EQ(form->SkipTables(), QStringList{"Customer"});
    EXPECT_EQ(form->ComboBoxTables->count(), 67);
    const TWatch second = Start(form);
    EXPECT_EQ(Boxes->Texts(), QStringList{"Install/Update schema is done."});
    EXPECT_GT(second.Running, 0);
    QMap<QString, QString> after = Checksums(Database);
    EXPECT_EQ(Rows(Database, QStringLiteral("Version")), 2);
    EXPECT_EQ(Rows(Database, QStringLiteral("Vorn")), vornRows);
    QMap<QString, QString> unchanged = before;
    unchanged.remove(QStringLiteral("Version"));
    after.remove(QStringLiteral("Version"));
    EXPECT_EQ(after, unchanged);

    // ---- a port where no server listens: a clear, logged error; the window stays usable ----
    Boxes->Shown.clear();
    form = OpenWindow(main);
    ASSERT_TRUE(form);
    Choose(*form, QStringLiteral("Offline"));
    ASSERT_EQ(Boxes->Shown.size(), 1);
    const QString listing = Boxes->Shown[0].Text;
    EXPECT_TRUE(listing.contains(QStringLiteral("Can't connect"))) << qPrintable(listing);
    EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONERROR);
    EXPECT_TRUE(form->Button1->isEnabled());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(Boxes->Shown.size(), 2);
    const QString install = Boxes->Shown[1].Text;
    EXPECT_TRUE(install.contains(QStringLiteral("Can't connect"))) << qPrintable(install);
    EXPECT_TRUE(install.contains(QString::number(closedPort)) || install.contains(QStringLiteral("127.0.0.1")))
        << qPrintable(install);
    EXPECT_EQ(Boxes->Shown[1].Flags & 0xF0, MB_ICONERROR);
    EXPECT_TRUE(LogText("ERROR").contains(install)) << qPrintable(LogText("ERROR"));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->IsRunning());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    // Usable: another connection loads, and Close closes.
    Choose(*form, QStringLiteral("ErpNueva"));
    EXPECT_EQ(form->ComboBoxTables->count(), 67);
    EXPECT_EQ(Boxes->Shown.size(), 2);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    ClearMainActionRegistry();
}

}  // namespace
