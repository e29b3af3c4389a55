// The small dialogs on the offscreen platform: the cipher dialog through its buttons, the
// local-database dialog against a settings file, the progress dialog's close rules and clock,
// and the blob dialog on a real SQLite table.
#include "common/crypto/CryptoServices.h"
#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/dialogs/BlobEditForm.h"
#include "workbench/dialogs/DialogActions.h"
#include "workbench/dialogs/EncryptForm.h"
#include "workbench/dialogs/InputDatabaseForm.h"
#include "workbench/dialogs/ProcessingForm.h"
#include "workbench/general/General.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Records each message's text and flags and answers IDOK, so the code under test goes on as if the
// user pressed OK.
class TRecordingProvider : public IMsgDlgProvider {
public:
    QStringList Texts;
    QList<int> Flags;
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons&, const QPoint&, const QString&) override
    {
        Texts << AText;
        Flags << AFlags;
        return IDOK;
    }
};

// Each test gets a fresh recorder as the global message provider, and it is dropped afterwards.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { MsgDlgProvider = Boxes = std::make_shared<TRecordingProvider>(); }
    void TearDown() override { MsgDlgProvider.reset(); }
    std::shared_ptr<TRecordingProvider> Boxes;
};

// --- cipher dialog ---------------------------------------------------------------------------

TEST_F(Dialogs, EncryptThenDecryptGivesTheTextBack)
{
    TFormEncrypt form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Encrypt Data"));
    // The button text is compared exactly as the dialog sets it, trailing space included.
    EXPECT_EQ(form.BtnEncrypt->text(), QStringLiteral("Encrypt "));
    form.show();
    form.EdtEncrypt->setText(QStringLiteral("Contraseña 123"));
    QTest::mouseClick(form.BtnEncrypt, Qt::LeftButton);
    // Encrypting writes the cipher into the decrypt field. The test checks its form and that the
    // crypto service alone gives the text back.
    const QString cipher = form.EdtDecrypt->text();
    EXPECT_TRUE(TFormEncrypt::IsCipherText(cipher)) << cipher.toStdString();
    EXPECT_EQ(TCryptoServices::Decrypt(cipher), QStringLiteral("Contraseña 123"));
    // The source field is cleared so that the text coming back can only come from Decrypt.
    form.EdtEncrypt->clear();
    QTest::mouseClick(form.BtnDecrypt, Qt::LeftButton);
    EXPECT_EQ(form.EdtEncrypt->text(), QStringLiteral("Contraseña 123"));
    EXPECT_TRUE(Boxes->Texts.isEmpty());
}

TEST_F(Dialogs, DecryptRefusesWhatIsNotCipherText)
{
    TFormEncrypt form;
    form.show();
    // For each malformed input the plain field must keep "kept". There must be exactly one box,
    // holding the invalid-cipher message with MB_OK and no icon flag.
    for (const char* bad : {"", "ABC", "ABCDEF", "0123456", "GHIJKLMN", "12 34 56 78", "0123456789ABCDE", "zz00zz00zz"}) {
        Boxes->Texts.clear();
        form.EdtEncrypt->setText(QStringLiteral("kept"));
        form.EdtDecrypt->setText(QString::fromLatin1(bad));
        QTest::mouseClick(form.BtnDecrypt, Qt::LeftButton);
        EXPECT_EQ(form.EdtEncrypt->text(), QStringLiteral("kept")) << bad;
        ASSERT_EQ(Boxes->Texts.size(), 1) << bad;
        EXPECT_EQ(Boxes->Texts[0], TFormEncrypt::InvalidCipherTextMessage);
        EXPECT_EQ(Boxes->Flags[0], MB_OK) << "the plain box, without an icon";
    }
    // Well-formed text of another key decrypts to something without any complaint.
    Boxes->Texts.clear();
    // Well-formed hex of mixed case is accepted even though it was not made with this key;
    // decrypting it raises no box.
    form.EdtDecrypt->setText(QStringLiteral("00112233AABBccdd"));
    QTest::mouseClick(form.BtnDecrypt, Qt::LeftButton);
    EXPECT_TRUE(Boxes->Texts.isEmpty());
}

// The cipher keeps Windows-1252 text: anything else would come back with "?" in its place (or cut
// at a zero character), so such a text is refused with the characters named, and nothing changes.
TEST_F(Dialogs, EncryptRefusesTextTheCipherCannotKeep)
{
    // The zero is inserted so it sits inside the string: "a", U+0000, "b", three characters in
    // all.
    QString withZero = QStringLiteral("ab");
    withZero.insert(1, QChar(0));
    const struct {
        const char* Name;
        QString Text;
        QStringList Named;  // as the message must name them, in the order of the text
    } cases[] = {
        {"greek letter", QStringLiteral("Contraseña Ωmega"), {QStringLiteral("\"Ω\" (U+03A9)")}},
        {"each character once", QStringLiteral("ΩΩ漢-Ω"), {QStringLiteral("\"Ω\" (U+03A9)"), QStringLiteral("\"漢\" (U+6F22)")}},
        {"outside the basic plane", QStringLiteral("pass😀word"), {QStringLiteral("\"😀\" (U+1F600)")}},
        {"zero character", withZero, {QStringLiteral("U+0000")}},
    };
    TFormEncrypt form;
    form.show();
    for (const auto& c : cases) {
        Boxes->Texts.clear();
        Boxes->Flags.clear();
        form.EdtEncrypt->setText(c.Text);
        // The decrypt field is preset so the test can prove that a refused encryption leaves both
        // fields untouched.
        form.EdtDecrypt->setText(QStringLiteral("0011223344"));
        QTest::mouseClick(form.BtnEncrypt, Qt::LeftButton);
        EXPECT_EQ(form.EdtDecrypt->text(), QStringLiteral("0011223344")) << c.Name;
        EXPECT_EQ(form.EdtEncrypt->text(), c.Text) << c.Name;
        ASSERT_EQ(Boxes->Texts.size(), 1) << c.Name;
        // Masking with 0xF0 keeps only the icon bits of the flags, which must be the warning icon.
        EXPECT_EQ(Boxes->Flags[0] & 0xF0, MB_ICONWARNING) << c.Name;
        const QString& shown = Boxes->Texts[0];
        EXPECT_TRUE(shown.contains(QStringLiteral("Windows-1252"))) << shown.toStdString();
        // at moves past each name found, so the names must appear in the order of the text. A
        // missing name leaves at where it was, so the later names are still checked.
        qsizetype at = 0;
        for (const QString& named : c.Named) {
            const qsizetype found = shown.indexOf(named, at);
            EXPECT_GE(found, at) << c.Name << ": " << named.toStdString() << " in " << shown.toStdString();
            at = found < 0 ? at : found + named.size();
        }
        // One mention per character, and never half of a pair.
        EXPECT_EQ(shown.count(QStringLiteral("U+")), c.Named.size()) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("U+D83D"))) << shown.toStdString();
    }

    // Twelve Greek letters: the box names the first ten and counts the rest.
    QString greek;
    // α is U+03B1 and μ is U+03BC, so the loop yields 12 letters. The tenth is κ (U+03BA), which
    // leaves λ and μ as "2 more".
    for (char16_t c = u'α'; c <= u'μ'; ++c)
        greek += QChar(c);
    ASSERT_EQ(greek.size(), 12);
    const QString many = TFormEncrypt::CannotEncryptMessage(greek);
    EXPECT_EQ(many.count(QStringLiteral("U+")), 10) << many.toStdString();
    EXPECT_TRUE(many.contains(QStringLiteral("\"κ\" (U+03BA) and 2 more"))) << many.toStdString();

    // Windows-1252 beyond Latin-1 ("€", "Ž") and control characters it holds go through.
    Boxes->Texts.clear();
    // € and Ž are in Windows-1252 but not in Latin-1, and the tab is a control character it also
    // holds. All must round-trip through encryption.
    const QString kept = QStringLiteral("€ Ž ñ\ttab");
    form.EdtEncrypt->setText(kept);
    QTest::mouseClick(form.BtnEncrypt, Qt::LeftButton);
    EXPECT_TRUE(Boxes->Texts.isEmpty()) << Boxes->Texts.join(u'|').toStdString();
    EXPECT_EQ(TCryptoServices::Decrypt(form.EdtDecrypt->text()), kept);
}

TEST_F(Dialogs, EscapeClosesTheCipherDialog)
{
    TFormEncrypt form;
    form.show();
    form.EdtEncrypt->setFocus();
    // Escape in a QDialog rejects it, which hides the dialog and sets the Rejected result.
    QTest::keyClick(form.EdtEncrypt, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// --- local-database dialog ------------------------------------------------------------------

class TTestInputDatabase : public TFormInputDatabase {
public:
    QString Chosen;
    // An empty Chosen acts like a cancelled file dialog: the method reports false and leaves the
    // name alone.
    bool ExecuteOpenDialog(QString& AFileName) override
    {
        if (Chosen.isEmpty())
            return false;
        AFileName = Chosen;
        return true;
    }
};

TEST_F(Dialogs, LocalDatabaseIsStoredOnlyWhenTheFileExists)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    const QString db = dir.filePath(QStringLiteral("local.db3"));
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    GlobalConfigIni = TConfigIniBase::Create<TConfigIni>(ini);
    GlobalConfigIni->SetLocalSettingsDatabase(QStringLiteral("/old/one.db3"));
    QFile settings(ini);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    // The settings file's bytes are kept so the refused OKs can be shown to leave the file byte
    // for byte unchanged.
    const QByteArray before = settings.readAll();
    settings.close();

    TTestInputDatabase form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Open Local Database"));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("/old/one.db3"));
    form.show();

    // A missing file, an empty name and a directory are each refused. Each shows "File not found."
    // with the warning icon and keeps the dialog open.
    for (const QString& missing : {dir.filePath(QStringLiteral("missing.db3")), QString(), dir.path()}) {
        Boxes->Texts.clear();
        form.Edit1->setText(missing);
        QTest::mouseClick(form.BtnOk, Qt::LeftButton);
        EXPECT_EQ(Boxes->Texts, QStringList{QStringLiteral("File not found.")}) << missing.toStdString();
        EXPECT_EQ(Boxes->Flags.value(0) & 0xF0, MB_ICONWARNING);
        EXPECT_TRUE(form.isVisible());
    }
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), before);
    settings.close();
    EXPECT_EQ(GlobalConfigIni->LocalSettingsDatabase(), QStringLiteral("/old/one.db3"));

    form.Chosen = db;
    // Button1 runs the overridden open dialog, which puts the chosen path into Edit1.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(form.Edit1->text(), db);
    QTest::mouseClick(form.BtnOk, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(GlobalConfigIni->LocalSettingsDatabase(), db);
    // Written to the file at once.
    auto reread = TConfigIniBase::Create<TConfigIni>(ini);
    EXPECT_EQ(reread->LocalSettingsDatabase(), db);
    // Reset so later tests do not find this temporary settings file as the global one.
    GlobalConfigIni.reset();
}

// The first settings file that scripts/run writes: its local database is a file the dialog takes
// as it stands, the demo connection's own database.
TEST_F(Dialogs, FirstSettingsOfTheRunScriptNameAWorkingLocalDatabase)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("program"));
    QProcess script;
    // The script runs from the source tree with a 30-second limit. A non-zero exit prints its
    // standard error.
    script.start(QStringLiteral(QTV_SOURCE_DIR "/scripts/prepare-program-dir"), {folder});
    ASSERT_TRUE(script.waitForFinished(30000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
    const QString ini = folder + QStringLiteral("/Vorn.QTV.ERP.SupportTools.ini");
    GlobalConfigIni = TConfigIniBase::Create<TConfigIni>(ini);
    const QString local = GlobalConfigIni->LocalSettingsDatabase();

    TTestInputDatabase form;
    EXPECT_EQ(form.Edit1->text(), local);
    form.show();
    // OK on the preset path passes with no box, which shows the script's database file exists.
    QTest::mouseClick(form.BtnOk, Qt::LeftButton);
    EXPECT_TRUE(Boxes->Texts.isEmpty()) << Boxes->Texts.join(u'|').toStdString();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    GlobalConfigIni.reset();

    // It is the demo connection's database, and SQLite opens it.
    RegisterDataBaseEngines();
    TConnections connections(ini, QStringList{QStringLiteral("test")});
    auto demo = connections.GetItem(QStringLiteral("Demo"));
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->Database(), local);
    auto cnn = demo->CreateDBConnection();
    cnn->Execute(QStringLiteral("CREATE TABLE T (A INT)"));
    EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM T")).ToInt(), 0);
}

TEST_F(Dialogs, LocalDatabaseCancelAndEscapeWriteNothing)
{
    TTestInputDatabase form;
    form.show();
    // Cancel gives Rejected. The dialog is then shown again and Escape must hide it the same way.
    QTest::mouseClick(form.BtnCancel, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    form.show();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

// --- progress dialog ------------------------------------------------------------------------

TEST_F(Dialogs, ProgressDialogClosesOnlyWhenDone)
{
    TFormProcessing form;
    // The clock timer runs from construction, ticking every second, before the dialog is even
    // shown.
    EXPECT_FALSE(form.IsDone());
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 1000);
    form.show();
    form.UpdateProgress(QStringLiteral("Item 3 of 10"), 3, 10);
    EXPECT_EQ(form.LabelMessage->text(), QStringLiteral("Item 3 of 10"));
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 10);
    EXPECT_EQ(form.ProgressBar1->value(), 3);

    // While not done, close() returns false and Escape is ignored, so the dialog stays visible.
    EXPECT_FALSE(form.close());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());

    // Each direct Timer1Timer call adds one second: 75 calls give 00:01:15, and 3600 more give
    // 4275 seconds, shown as 01:01:15.
    for (int i = 0; i < 75; ++i)
        form.Timer1Timer();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Processing...  00:01:15"));
    for (int i = 0; i < 3600; ++i)
        form.Timer1Timer();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Processing...  01:01:15"));

    // Done marks the work finished, hides the dialog and stops its clock.
    form.Done();
    EXPECT_TRUE(form.IsDone());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(Dialogs, ProgressDialogRunsModallyUntilTheWorkEnds)
{
    TFormProcessing form;
    int updates = 0;
    QTimer worker;
    worker.setInterval(1);
    // The 1 ms timer fires inside exec's event loop. Since close() is refused each time, exec can
    // only return after Done on the fifth update, so updates must end at exactly 5.
    QObject::connect(&worker, &QTimer::timeout, [&] {
        ++updates;
        form.UpdateProgress(QStringLiteral("step"), updates, 5);
        form.close();  // refused while running
        if (updates == 5)
            form.Done();
    });
    worker.start();
    form.exec();
    worker.stop();
    EXPECT_EQ(updates, 5);
    EXPECT_TRUE(form.IsDone());
}

// --- blob dialog ----------------------------------------------------------------------------

class TTestBlobEdit : public TFormBlobEditModal {
public:
    QString SaveName, OpenName;
    int OpenDialogs = 0;
    // An empty name stands for a cancelled dialog. OpenDialogs counts the calls, so a test can
    // prove the file dialog was never reached.
    bool ExecuteSaveDialog(QString& AFileName) override
    {
        AFileName = SaveName;
        return !SaveName.isEmpty();
    }
    bool ExecuteOpenDialog(QString& AFileName) override
    {
        ++OpenDialogs;
        AFileName = OpenName;
        return !OpenName.isEmpty();
    }
};

class BlobDialog : public Dialogs {
protected:
    // Builds a two-row SQLite table in the temporary folder. Cds is read-only, and the tests check
    // it is left browsing and read-only afterwards.
    void SetUp() override
    {
        Dialogs::SetUp();
        RegisterDataBaseEngines();
        auto def = TConnection::Create();
        def->SetName(QStringLiteral("BlobTest"));
        def->SetDriver(QStringLiteral("SQLite"));
        def->SetDatabase(Dir.filePath(QStringLiteral("blob.db3")));
        Cnn = def->CreateDBConnection();
        Cnn->Execute(QStringLiteral("CREATE TABLE pictures (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Data BLOB)"));
        Cnn->Execute(QStringLiteral("INSERT INTO pictures (ID, Name, Data) VALUES (1, 'logo', X'00FF10')"));
        Cnn->Execute(QStringLiteral("INSERT INTO pictures (ID, Name, Data) VALUES (2, 'other', X'AB')"));
        Cds.SetData(Cnn->Select(QStringLiteral("SELECT ID, Name, Data FROM pictures ORDER BY ID")));
        Cds.SetReadOnly(true);
    }
    // Reads the value straight from the database, not from Cds, so it sees what an executed
    // statement really wrote.
    QByteArray Stored(int id)
    {
        TClientDataSet rows;
        rows.SetData(Cnn->Select(QStringLiteral("SELECT Data FROM pictures WHERE ID = %1").arg(id)));
        return rows.Fields(0)->AsBytes();
    }
    // Writes the bytes and returns the path; the QFile closes when it goes out of scope, before
    // the caller reads the file.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = Dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir Dir;
    std::shared_ptr<TDataBaseConnection> Cnn;
    TClientDataSet Cds;
};

TEST_F(BlobDialog, SavesTheBlobAsStored)
{
    TTestBlobEdit form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Blob Edit"));
    EXPECT_GE(form.minimumWidth(), 250);
    EXPECT_GE(form.minimumHeight(), 150);
    form.SetDbConnection(Cnn.get());
    form.SetField(Cds.FieldByName(QStringLiteral("Data")));
    form.SaveName = Dir.filePath(QStringLiteral("saved.bin"));
    // The existing 100-byte file must end up holding only the 3 blob bytes, so saving truncates
    // rather than appends.
    WriteFile(QStringLiteral("saved.bin"), QByteArray(100, 'x'));  // replaced, not appended to
    form.BtnSaveAsClick();
    QFile f(form.SaveName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x00\xFF\x10", 3));
}

TEST_F(BlobDialog, OpenShowsTheUpdateAndExecuteRunsIt)
{
    // 300 bytes, so every byte value appears at least once in the statement's hex.
    QByteArray content;
    for (int i = 0; i < 300; ++i)
        content += static_cast<char>(i);
    TTestBlobEdit form;
    TField* data = Cds.FieldByName(QStringLiteral("Data"));
    form.SetDbConnection(Cnn.get());
    form.SetField(data);
    // Set before the build so the test can show the build puts the flag back as it found it.
    Cnn->SetNoUseParamsForExecute(false);
    form.OpenName = WriteFile(QStringLiteral("new.bin"), content);
    form.show();
    QTest::mouseClick(form.BtnOpen, Qt::LeftButton);

    const QString statement = form.Memo1->toPlainText();
    EXPECT_TRUE(statement.startsWith(QStringLiteral("UPDATE"))) << statement.toStdString();
    EXPECT_TRUE(statement.contains(QStringLiteral("pictures")));
    // The statement embeds the file's bytes as uppercase hex.
    EXPECT_TRUE(statement.contains(QString::fromLatin1(content.toHex().toUpper()))) << statement.toStdString();
    // The preview and the connection are as they were; nothing ran yet.
    EXPECT_EQ(data->AsBytes(), QByteArray("\x00\xFF\x10", 3));
    EXPECT_EQ(Cds.State(), dsBrowse);
    EXPECT_TRUE(Cds.ReadOnly());
    EXPECT_FALSE(Cnn->NoUseParamsForExecute());
    EXPECT_EQ(Stored(1), QByteArray("\x00\xFF\x10", 3));

    // Execute runs the statement and accepts the dialog. Only row 1 changes; row 2 keeps its
    // single byte.
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Stored(1), content);
    EXPECT_EQ(Stored(2), QByteArray("\xAB"));
}

TEST_F(BlobDialog, AFieldWithoutATableIsRefusedBeforeAnythingChanges)
{
    TTestBlobEdit form;
    TField* data = Cds.FieldByName(QStringLiteral("Data"));
    // With no Origin the table cannot be known, so BtnOpenClick throws before the file dialog
    // opens and before the data set is touched.
    data->Origin.clear();
    form.SetDbConnection(Cnn.get());
    form.SetField(data);
    form.OpenName = WriteFile(QStringLiteral("x.bin"), QByteArray("x"));
    EXPECT_THROW(form.BtnOpenClick(), Exception);
    EXPECT_EQ(form.OpenDialogs, 0);
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_EQ(Cds.State(), dsBrowse);
    EXPECT_TRUE(Cds.ReadOnly());
}

TEST_F(BlobDialog, AFailedBuildRestoresTheDataSetAndTheConnection)
{
    TTestBlobEdit form;
    TField* data = Cds.FieldByName(QStringLiteral("Data"));
    // An Origin naming a table that does not exist makes the build fail, and the data set, the
    // connection flag and the field's value are all restored.
    data->Origin = QStringLiteral("no_such_table.Data");
    form.SetDbConnection(Cnn.get());
    form.SetField(data);
    form.OpenName = WriteFile(QStringLiteral("y.bin"), QByteArray("y"));
    Cnn->SetNoUseParamsForExecute(false);
    EXPECT_THROW(form.BtnOpenClick(), Exception);
    EXPECT_EQ(Cds.State(), dsBrowse);
    EXPECT_TRUE(Cds.ReadOnly());
    EXPECT_FALSE(Cnn->NoUseParamsForExecute());
    EXPECT_EQ(data->AsBytes(), QByteArray("\x00\xFF\x10", 3));
}

TEST(BlobDialogOrigin, TableIsTheOriginUpToTheFirstDot)
{
    // The table is the text before the first dot, the whole text when there is no dot, and empty
    // for an empty origin.
    EXPECT_EQ(TFormBlobEditModal::TableOfOrigin(QStringLiteral("pictures.Data")), QStringLiteral("pictures"));
    EXPECT_EQ(TFormBlobEditModal::TableOfOrigin(QStringLiteral("db.pictures.Data")), QStringLiteral("db"));
    EXPECT_EQ(TFormBlobEditModal::TableOfOrigin(QStringLiteral("pictures")), QStringLiteral("pictures"));
    EXPECT_EQ(TFormBlobEditModal::TableOfOrigin(QString()), QString());
}

// --- main window actions --------------------------------------------------------------------

TEST_F(Dialogs, MainWindowActionsOpenTheDialogs)
{
    // The registry is cleared and only the dialog actions registered, so the main window's Encrypt
    // action opens the cipher dialog.
    ClearMainActionRegistry();
    RegisterDialogActions();
    TFormMain main;
    ASSERT_TRUE(main.ActionEncrypt->isEnabled());
    QString seen;
    // The zero-delay shot runs inside the modal loop that trigger starts. It records the dialog's
    // class and rejects it so trigger returns; if no modal dialog opened, seen stays empty.
    QTimer::singleShot(0, [&] {
        if (auto* w = QApplication::activeModalWidget()) {
            seen = QString::fromLatin1(w->metaObject()->className());
            static_cast<QDialog*>(w)->reject();
        }
    });
    main.ActionEncrypt->trigger();
    EXPECT_EQ(seen, QStringLiteral("TFormEncrypt"));
    ClearMainActionRegistry();
}

}  // namespace
