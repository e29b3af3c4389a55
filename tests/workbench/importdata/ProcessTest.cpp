// Processing and generating against bad input and at the edges: each failure a clear message,
// the window usable afterwards, nothing half sent reported as done; the rules on sheets, rows,
// pictures and process names.
#include "ImportDataFixture.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"
#include "platform/sheet/XlsxReader.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace {

// A loopback port that takes connections (the system completes them) and never answers.
class TSilentServer {
public:
    TSilentServer()
    {
        // Binds to port 0 of the loopback address so the system chooses a free port. The backlog
        // of 16 lets the kernel complete handshakes that are never accepted, so clients connect
        // and then wait for an answer that never comes.
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // getsockname reads back the port the system picked. If any step fails, FPort stays 0 and
        // the caller skips its test.
        if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(FSocket, 16) == 0 && ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
    }
    ~TSilentServer()
    {
        // After close, the port refuses connections instead of holding them.
        if (FSocket >= 0)
            ::close(FSocket);
    }
    // Copying is disabled: two copies would close the same descriptor twice.
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    // 0 when the system gave no port.
    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
};

class ProcessTest : public ImportDataFixture {
public:
    std::unique_ptr<TFormImportData> Form;

    void SetUp() override
    {
        ImportDataFixture::SetUp();
        // A fresh window for each test. It is destroyed in TearDown before the base class stops
        // the server and drops the box provider it still refers to.
        Form = std::make_unique<TFormImportData>();
        Form->show();
        Connect(*Form);
    }
    void TearDown() override
    {
        Form.reset();
        ImportDataFixture::TearDown();
    }

    // Presses the button; returns the one message shown.
    QString Press(QPushButton* button)
    {
        Boxes->Shown.clear();
        // The run has ended when click() returns, so the message, the buttons and IsRunning can be
        // checked right away.
        button->click();
        EXPECT_EQ(Boxes->Shown.size(), 1) << qPrintable(ShownTexts().join(u'|'));
        EXPECT_FALSE(Form->IsRunning());
        // After any outcome, success or failure, the window must be usable again: Process,
        // Generate and Close enabled.
        EXPECT_TRUE(Form->BtnProcess->isEnabled() && Form->BtnGenerate->isEnabled() && Form->BtnClose->isEnabled());
        return Boxes->Shown.isEmpty() ? QString() : Boxes->Shown.last().Text;
    }

    // The units kind: definition, template and the rows given (a Python list of rows).
    void Units(const char* rows, const char* fileName = "ExportUnits")
    {
        // The definition has three fields, Unidad, Factor and Orden. argv[2] is the file name and
        // argv[3] the process name, which is always "ExportUnits", so ExportUnits2.xlsx still maps
        // to the units method. Row 1 holds the process name and row 2 the headings, so data starts
        // at row 3. For example, Units("[['PZA', 1, 1]]") puts PZA in A3.
        WriteDefinition(QString::fromUtf8(fileName), {{{"Unidad", ftString, 10}, {"Factor", ftFloat}, {"Orden", ftInteger}}});
        Python(QStringLiteral(R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data 1'
ws['A1'] = 'Process:'; ws['B1'] = sys.argv[3]
ws.append(['Unidad', 'Factor', 'Orden'])
for r in %1:
    ws.append(r)
wb.save(folder + sys.argv[2] + '.xlsx')
)")
                   .arg(QString::fromUtf8(rows)),
               {QString::fromUtf8(fileName), QStringLiteral("ExportUnits")});
    }
};

TEST_F(ProcessTest, BadInputEndsTheRunWithAClearMessage)
{
    // Taken once before the cases and captured by the unreachable-server case, which uses it both
    // for the port field and for the expected text.
    const int closed = ClosedPort();
    struct TCase {
        const char* Name;
        std::function<void(ProcessTest&)> Prepare;
        // A "%1" in Expected stands for the template folder and is filled in before comparing.
        QString Expected;  // contained in the message
        bool EndsWith;     // the message ends with Expected
    } cases[] = {
        {"not a zip", [](ProcessTest& t) {
             t.Units("[]");
             // Text with separators is written over the workbook Units made, so the .xlsx exists
             // but is no zip archive.
             WriteBytes(t.Folder + QStringLiteral("ExportUnits.xlsx"), "Unidad;Factor\r\nPZA;1\r\n");
         }, QStringLiteral("ExportUnits.xlsx\" is not an .xlsx workbook (not a zip archive)"), false},
        {"damaged sheet", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // Copies every entry of the archive unchanged except the sheet XML, which loses its
             // last 40 bytes and no longer parses.
             t.Python(QStringLiteral(R"(
import zipfile, shutil
src = folder + 'ExportUnits.xlsx'
shutil.move(src, src + '.old')
old = zipfile.ZipFile(src + '.old')
with zipfile.ZipFile(src, 'w') as z:
    for i in old.infolist():
        data = old.read(i.filename)
        if i.filename == 'xl/worksheets/sheet1.xml': data = data[:-40]
        z.writestr(i.filename, data)
old.close()
import os; os.remove(src + '.old')
)"));
         }, QStringLiteral("is damaged (xl/worksheets/sheet1.xml)"), false},
        {"text in a number column", [](ProcessTest& t) { t.Units("[['PZA', 'uno', 1]]"); },
         QStringLiteral("'uno' is not a valid floating point value Row: 3 Col: 2"), true},
        {"text in an integer column, later row", [](ProcessTest& t) { t.Units("[['PZA', 1, 1], ['CJA', 12, '1a']]"); },
         QStringLiteral(" Row: 4 Col: 3"), true},
        {"definition not a packet", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // Well-formed XML, but with no packet element, where the field definitions are looked
             // for.
             WriteBytes(t.Folder + QStringLiteral("ExportUnits.xml"), "<?xml version=\"1.0\"?><Units><Unit/></Units>");
         }, QStringLiteral("ExportUnits.xml\" holds no data packet (DATAPACKET)"), false},
        {"definition not XML", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             WriteBytes(t.Folder + QStringLiteral("ExportUnits.xml"), "Unidad,Factor");
         }, QStringLiteral("ExportUnits.xml\" cannot be read: "), false},
        {"definition missing", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             QFile::remove(t.Folder + QStringLiteral("ExportUnits.xml"));
         }, QStringLiteral("ExportUnits.xml\" does not exist"), false},
        {"unknown field name", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // The row 2 headings name the fields. Renaming C2 to a name the definition lacks
             // stops the run at that heading.
             t.Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Data 1']['C2'] = 'Posicion'
wb.save(folder + 'ExportUnits.xlsx')
)"));
         }, QStringLiteral("Field 'Posicion' not found"), false},
        {"blank heading in the middle", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // B2 is emptied while C2 keeps its name, so the headings have a gap between named
             // columns.
             t.Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Data 1']['B2'] = None
wb.save(folder + 'ExportUnits.xlsx')
)"));
         }, QStringLiteral("The field name of column B (2) in row 2 of the sheet \"Data 1\""), false},
        {"sheet without a packet", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // A second sheet named as the second one read, in a workbook whose definition holds
             // one packet.
             t.Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb.create_sheet('Data 2')['A2'] = 'Unidad'
wb.save(folder + 'ExportUnits.xlsx')
)"));
         }, QStringLiteral("The sheet \"Data 2\" of the workbook \"%1ExportUnits.xlsx\" has no packet in the definition file "
                           "\"%1ExportUnits.xml\""), false},
        {"server error", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // The loopback server answers this method with an error text. This is the only case
             // whose call reaches the server, which is why the no-calls check below exempts it.
             t.Server->Answer(QStringLiteral("ERP_Intelisis_SendUnits"), {QStringLiteral("La unidad PZA ya existe"), 0, {}});
         }, QStringLiteral("La unidad PZA ya existe"), true},
        {"unreachable server", [closed](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // Only the port changes; host and token stay as Connect set them.
             t.Form->EditRemotePort->setText(QString::number(closed));
         }, QStringLiteral("Cannot reach the central server at 127.0.0.1:%1").arg(closed), false},
        {"wrong access token", [](ProcessTest& t) {
             t.Units("[['PZA', 1, 1]]");
             // The server requires "secreto", so "otro" is refused with HTTP 401 and no data is
             // taken.
             t.Form->EditRemoteAccessToken->setText(QStringLiteral("otro"));
         }, QStringLiteral("refused the credentials (HTTP 401)"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every file in the folder is removed so that no case sees another case's workbooks or
        // definitions.
        for (const QString& f : QDir(Folder).entryList(QDir::Files))
            QFile::remove(Folder + f);
        // Restores the port and token that earlier cases changed.
        Connect(*Form);
        Server->Clear();
        c.Prepare(*this);
        const QString shown = Press(Form->BtnProcess);
        const QString expected = c.Expected.contains(QLatin1String("%1")) ? c.Expected.arg(Folder) : c.Expected;
        if (c.EndsWith)
            EXPECT_TRUE(shown.endsWith(expected)) << qPrintable(shown);
        else
            EXPECT_TRUE(shown.contains(expected)) << qPrintable(shown);
        EXPECT_NE(shown, TFormImportData::ProcessOkText);
        // value(0) yields an empty entry when no box was shown, so the flag check fails instead of
        // reading past the list.
        EXPECT_EQ(Boxes->Shown.value(0).Flags & 0xF0, MB_ICONERROR);
        if (QString::fromUtf8(c.Name) != QLatin1String("server error")) {
            EXPECT_TRUE(Server->Calls().isEmpty());
        }
    }
}

TEST_F(ProcessTest, WorkbooksAlreadySentStaySentWhenALaterOneFails)
{
    // Both workbooks use the units process. The second has 'x' under Factor in row 3, column 2.
    // The expected message needs ExportUnits.xlsx sent before ExportUnits2.xlsx is read.
    Units("[['PZA', 1, 1]]", "ExportUnits");
    Units("[['CJA', 'x', 1]]", "ExportUnits2");
    const QString shown = Press(Form->BtnProcess);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" Row: 3 Col: 2"))) << qPrintable(shown);
    // The message names the workbook, its sheet and what went before it.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Workbook \"%1ExportUnits2.xlsx\", sheet \"Data 1\"; already sent: "
                                                "ExportUnits.xlsx.\n")
                                     .arg(Folder)))
        << qPrintable(shown);
    // The first workbook's call stays recorded: a later failure does not take back what was
    // already sent.
    ASSERT_EQ(Server->Calls().size(), 1);
    // The normal-level log records each workbook sent, with its method and row count.
    EXPECT_TRUE(LogText("NORMAL").contains(QStringLiteral("Import Data: ExportUnits sent with ERP_Intelisis_SendUnits (1 rows)")));
}

TEST_F(ProcessTest, ValuesAtTheEdgesOfTheirFields)
{
    // Grande is a 64-bit integer, Codigo a text of width 20.
    WriteDefinition(QStringLiteral("ExportItems"), {ItemFields()});
    struct TCase {
        const char* Name;
        const char* Row;        // a Python list: Codigo, Grande
        const char* Expected;   // Grande as sent, or a part of the refusal
        bool Refused;
    };
    // The edges of a signed 64-bit field: -9223372036854775808 to 9223372036854775807, as numbers
    // and as texts.
    const TCase cases[] = {
        {"the lowest but one, as a number", "['A1', -9223372036854775807]", "-9223372036854775807", false},
        {"the lowest but one, as a text", "['A1', '-9223372036854775807']", "-9223372036854775807", false},
        {"the lowest, as a number", "['A1', -9223372036854775808]", "-9223372036854775808", false},
        {"the highest, as a text", "['A1', '9223372036854775807']", "9223372036854775807", false},
        {"past the highest, as a number", "['A1', 9223372036854775808]",
         "9.22337203685478E18 is out of the range of the field Grande (-9223372036854775808 to 9223372036854775807) "
         "Row: 3 Col: 2",
         true},
        {"a text of the field's width", "['ABCDEFGHIJKLMNOPQRST', 1]", "1", false},
        {"a text past the field's width", "['ABCDEFGHIJKLMNOPQRSTU', 1]",
         "The text of 21 characters is longer than the 20 characters of the field Codigo Row: 3 Col: 1", true},
        {"a wide text past the field's width", "['ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ', 1]",
         "The text of 21 characters is longer than the 20 characters of the field Codigo Row: 3 Col: 1", true},
    };
    // Each case writes a new ExportItems.xlsx over the last, and clears the recorded calls so each
    // count starts at zero.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Server->Clear();
        // openpyxl writes whole numbers past 2^53 as doubles: the sheet gets their digits back, as
        // other programs write them.
        Python(QStringLiteral(R"(
import zipfile, shutil
row = %1
path = folder + 'ExportItems.xlsx'
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data 1'
ws['A1'] = 'Process:'; ws['B1'] = 'ExportItems'
ws.append(['Codigo', 'Grande'])
ws.append(row)
wb.save(path)
big = [v for v in row if isinstance(v, int) and abs(v) > 2**53]
if big:
    zin = zipfile.ZipFile(path)
    zout = zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED)
    for i in zin.infolist():
        data = zin.read(i.filename)
        if i.filename == 'xl/worksheets/sheet1.xml':
            for v in big:
                data = data.replace(('<v>%r</v>' % float(v)).encode(), ('<v>%d</v>' % v).encode())
                assert ('<v>%d</v>' % v).encode() in data
        zout.writestr(i, data)
    zin.close()
    zout.close()
    shutil.move(path + '.tmp', path)
)")
                   .arg(QString::fromUtf8(c.Row)));
        // For -9223372036854775807 written as a number, the cell's XML holds every digit, but a
        // double would round it to -2^63. Sending it exactly therefore requires the reader to keep
        // the digits rather than go through a double. For 9223372036854775808, which is 2^63, the
        // value is one past the highest; it is shown rounded to 15 significant digits,
        // 9.22337203685478E18.
        const QString shown = Press(Form->BtnProcess);
        if (c.Refused) {
            // A refused value names its field, its range or width, and its place, with row 3 being
            // the first data row.
            EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.Expected))) << qPrintable(shown);
            EXPECT_TRUE(shown.startsWith(
                QStringLiteral("Workbook \"%1ExportItems.xlsx\", sheet \"Data 1\"; no workbook was sent.\n").arg(Folder)))
                << qPrintable(shown);
            EXPECT_TRUE(Server->Calls().isEmpty());
            continue;
        }
        EXPECT_EQ(shown, TFormImportData::ProcessOkText);
        ASSERT_EQ(Server->Calls().size(), 1);
        auto rows = Server->Calls()[0].Packet(1);
        ASSERT_EQ(rows->RecordCount(), 1);
        // AsString of the sent field must equal the digits as written, with no exponent and no
        // rounding.
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Grande"))->AsString(), QString::fromUtf8(c.Expected));
    }
}

TEST_F(ProcessTest, AServerFieldThatIsNoHostIsRefusedBeforeAnythingIsSent)
{
    // HostProblem judges the server field alone; an empty result means the text is taken as a
    // host.
    struct TCase {
        const char* Host;
        const char* Problem;  // empty: taken
    };
    // The IPv6 forms "::1" and "[fe80::1]" are taken as hosts, so their colons must not be read as
    // a port separator.
    const TCase cases[] = {
        {"127.0.0.1/", "a path (\"/\")"},
        {"http://127.0.0.1", "a scheme"},
        {"127.0.0.1:8080", "a port"},
        {"usuario@127.0.0.1", "a user"},
        {"127.0.0.1/datasnap?x", "a path"},
        {"servidor central", "a space"},
        {"servidor;central", "\";\""},
        {"localhost", ""},
        {"srv-01.empresa.mx", ""},
        {"::1", ""},
        {"[fe80::1]", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host);
        // HostProblem is static, so it is checked without a window or a server.
        const QString problem = TFormImportData::HostProblem(QString::fromUtf8(c.Host));
        // Emptiness must agree with the case. Since every string contains the empty string, the
        // next check also passes for accepted hosts.
        EXPECT_EQ(problem.isEmpty(), QByteArray(c.Problem).isEmpty()) << qPrintable(problem);
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.Problem))) << qPrintable(problem);
    }
    // As the user meets it: the check and the run stop at once, the token goes nowhere.
    Units("[['PZA', 1, 1]]");
    // The same bad host is rejected by both buttons before any connection is made.
    for (QPushButton* button : {Form->BtnTestConnection, Form->BtnProcess}) {
        Form->EditRemoteServer->setText(QStringLiteral("127.0.0.1/"));
        const QString shown = Press(button);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("The server \"127.0.0.1/\" is not a host name: it holds a path")))
            << qPrintable(shown);
        EXPECT_EQ(Boxes->Shown.value(0).Flags & 0xF0, MB_ICONERROR);
    }
    // No handshake reached the server, so the token never left the process.
    EXPECT_EQ(Server->Handshakes(), 0);
    EXPECT_TRUE(Server->Calls().isEmpty());
    // With a proper host again, the same window connects: the refusal left nothing behind.
    Connect(*Form);
    EXPECT_EQ(Press(Form->BtnTestConnection), TFormImportData::ConnectionOkText);
}

TEST_F(ProcessTest, AServerThatNeverAnswersOnlyHoldsTheCheckBriefly)
{
    // This server accepts connections and never answers, so only the window's own time-out can end
    // the check.
    TSilentServer silent;
    if (silent.Port() == 0)
        GTEST_SKIP() << "no loopback port to listen on";
    // Sets the time-out to 1.5 s. The 30 s bound below only tells a time-out apart from an endless
    // wait.
    Form->SetConnectionCheckTimeoutMs(1500);
    Units("[['PZA', 1, 1]]");
    Form->EditRemotePort->setText(QString::number(silent.Port()));
    for (QPushButton* button : {Form->BtnTestConnection, Form->BtnProcess}) {
        QElapsedTimer clock;
        clock.start();
        const QString shown = Press(button);
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_TRUE(shown.contains(QStringLiteral("Cannot reach the central server at 127.0.0.1:%1")
                                       .arg(silent.Port())))
            << qPrintable(shown);
        // close() returning true shows that no run is still holding the window. It is shown again
        // for the next button.
        EXPECT_TRUE(Form->close());
        Form->show();
    }
}

TEST_F(ProcessTest, ARunStopsBetweenWorkbooksWhenCancelled)
{
    // Three workbooks of the units process, named so the first one holds PZA.
    Units("[['PZA', 1, 1]]", "ExportUnits");
    Units("[['CJA', 12, 2]]", "ExportUnits2");
    Units("[['KG', 1, 3]]", "ExportUnits3");
    // The first send is answered only once the click on Cancel has been handled.
    std::atomic<bool> clicked{false};
    TFormImportData* form = Form.get();
    // The hook runs while the server is handling the call, hence the atomic flag. exchange(true)
    // lets only the first call act. The queued click is handled on the window's side while msleep
    // holds back the answer, so Cancel is pressed before the first workbook's send completes.
    Server->SetOnCall([&clicked, form](const TRpcRecordedCall& ACall) {
        if (ACall.Method != QLatin1String("ERP_Intelisis_SendUnits") || clicked.exchange(true))
            return;
        QMetaObject::invokeMethod(
            form, [form] { form->BtnCancel->click(); }, Qt::QueuedConnection);
        QThread::msleep(500);
    });
    // Cancel is disabled while nothing runs.
    EXPECT_FALSE(Form->BtnCancel->isEnabled());
    const QString shown = Press(Form->BtnProcess);
    // The cancel takes effect between workbooks: the one in flight is finished and reported as
    // sent, and the rest are named as not sent.
    EXPECT_EQ(shown, TFormImportData::ProcessCancelledText +
                         QStringLiteral("\nAlready sent: ExportUnits.xlsx.\nNot sent: ExportUnits2.xlsx, ExportUnits3.xlsx."));
    EXPECT_EQ(Boxes->Shown.value(0).Flags & 0xF0, MB_ICONWARNING);
    ASSERT_EQ(Server->Calls().size(), 1);
    EXPECT_EQ(Server->Calls()[0].Packet(1)->FieldByName(QStringLiteral("Unidad"))->AsString(), QStringLiteral("PZA"));
    EXPECT_FALSE(Form->BtnCancel->isEnabled());

    // The next run is not cancelled: it sends every workbook.
    Server->SetOnCall({});
    Server->Clear();
    // The cancel request ends with its run; all three workbooks go.
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    EXPECT_EQ(Server->Calls().size(), 3);
}

TEST_F(ProcessTest, ASecondWindowDoesNotRunOnTheTemplatesWhileTheFirstSendsThem)
{
    Units("[['PZA', 1, 1]]", "ExportUnits");
    Units("[['CJA', 12, 2]]", "ExportUnits2");
    // A second "Import Data" window (the menu opens one each time), whose user presses Process
    // and Generate while the first window's run waits for the server's answer.
    TFormImportData second;
    second.show();
    Connect(second);
    std::atomic<bool> pressed{false};
    QStringList secondShown;
    // On the first call only, both of the second window's buttons are clicked while the server
    // holds back its answer for 500 ms, so the first window's run is still under way.
    Server->SetOnCall([&](const TRpcRecordedCall&) {
        if (pressed.exchange(true))
            return;
        QMetaObject::invokeMethod(
            &second,
            [&] {
                // Only messages shown after this index come from the second window's clicks.
                const qsizetype before = Boxes->Shown.size();
                second.BtnProcess->click();
                second.BtnGenerate->click();
                for (qsizetype i = before; i < Boxes->Shown.size(); ++i)
                    secondShown.append(Boxes->Shown[i].Text);
            },
            Qt::QueuedConnection);
        QThread::msleep(500);
    });
    Boxes->Shown.clear();
    Form->BtnProcess->click();
    // The hook must have run, or the checks below would prove nothing.
    ASSERT_TRUE(pressed);
    // Each workbook went once; the second window said why it did nothing, and wrote nothing.
    EXPECT_EQ(Server->Calls().size(), 2);
    // One message for each button: each refuses because the folder is in use.
    ASSERT_EQ(secondShown.size(), 2) << qPrintable(secondShown.join(u'|'));
    for (const QString& text : secondShown)
        EXPECT_TRUE(text.startsWith(QStringLiteral("The templates folder \"%1\" is in use by another run of Import Data")
                                        .arg(QDir::toNativeSeparators(Folder))))
            << qPrintable(text);
    EXPECT_EQ(Boxes->Shown.last().Text, TFormImportData::ProcessOkText);
    // A3 still holds PZA, so the second window's Generate wrote nothing over the workbook being
    // sent.
    EXPECT_EQ(Python(QStringLiteral("print(openpyxl.load_workbook(folder + 'ExportUnits.xlsx')['Data 1']['A3'].value)")).trimmed(),
              QByteArray("PZA"));
    EXPECT_FALSE(second.IsRunning());

    // Once the first run has ended, the second window runs.
    Server->SetOnCall({});
    Server->Clear();
    Boxes->Shown.clear();
    // With the first run over, the folder is free and both workbooks go.
    second.BtnProcess->click();
    EXPECT_EQ(ShownTexts(), QStringList{TFormImportData::ProcessOkText});
    EXPECT_EQ(Server->Calls().size(), 2);
}

TEST_F(ProcessTest, SheetsRowsAndNamesFollowTheRules)
{
    // ExportItemKits has three packets, but only the sheets "Data 1" and "Data 2" are read. The
    // third packet and the sheet "Data 3" with its row 'nunca' never reach a call, as the packet
    // counts below show.
    WriteDefinition(QStringLiteral("ExportItemKits"),
                    {{{"Juego", ftString, 20}}, {{"Juego", ftString, 20}, {"Articulo", ftString, 20}},
                     {{"Otro", ftString, 20}}});
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}}});
    WriteDefinition(QStringLiteral("ExportItems"), {{{"Codigo", ftString, 10}}});
    WriteDefinition(QStringLiteral("ExportNothing"), {{{"Codigo", ftString, 10}}});
    WriteDefinition(QStringLiteral("ExportEmpty"), {{{"Codigo", ftString, 10}}});
    // The expected text lists the unsent workbooks in name order, each with its reason.
    // ExportEmpty.xlsx is unsent because its rows are blank. ExportNothing.xlsx is unsent because
    // no method matches "ExportNada". ExportUnits.xlsx is unsent because its sheet is named Hoja1.
    // The lower-case "exportitems" still finds its method, and its blank middle row is skipped,
    // which leaves 2 records. Lock files starting with "~$" or "$" are not counted.
    Python(QStringLiteral(R"(
def book(name, process, sheets):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for title, heads, rows in sheets:
        ws = wb.create_sheet(title)
        ws['A1'] = 'Process:'; ws['B1'] = process
        ws.append(heads)
        for r in rows: ws.append(r)
    wb.save(folder + name)
# Three sheets: only the first two are read.
book('ExportItemKits.xlsx', 'ExportItemKits', [('Data 1', ['Juego'], [['K1']]), ('Data 2', ['Juego', 'Articulo'], [['K1', 'A1']]),
                                               ('Data 3', ['Otro'], [['nunca']])])
# A first sheet named otherwise reads nothing.
book('ExportUnits.xlsx', 'ExportUnits', [('Hoja1', ['Unidad'], [['PZA']])])
# The process name in lower case still finds its method.
book('ExportItems.xlsx', 'exportitems', [('Data 1', ['Codigo'], [['A1'], [None], ['A2']])])
# A process name without a method.
book('ExportNothing.xlsx', 'ExportNada', [('Data 1', ['Codigo'], [['A1']])])
# Rows without values send nothing.
book('ExportEmpty.xlsx', 'ExportItems', [('Data 1', ['Codigo'], [[None], [None]])])
# Lock files of a spreadsheet program are skipped (they are no workbooks).
open(folder + '~$ExportItems.xlsx', 'wb').write(b'lock')
open(folder + '$ExportItems.xlsx', 'wb').write(b'lock')
)"));
    // What is not sent is named with its reason; the run is no success.
    const QString shown = Press(Form->BtnProcess);
    EXPECT_EQ(shown, QStringLiteral("Process templates finished, but these workbooks were not sent:\n"
                                    "ExportEmpty.xlsx: it holds no data rows (rows 3 and below of \"Data 1\" are empty)\n"
                                    "ExportNothing.xlsx: no server method for the process name \"ExportNada\"\n"
                                    "ExportUnits.xlsx: its first sheet is named \"Hoja1\", not \"Data 1\": nothing was read\n"
                                    "Sent: ExportItemKits.xlsx, ExportItems.xlsx."));
    EXPECT_EQ(Boxes->Shown.value(0).Flags & 0xF0, MB_ICONWARNING);
    const QList<TRpcRecordedCall> calls = Server->Calls();
    // Two calls, kits first and then items, in the order the workbooks are listed as sent.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].Method, QStringLiteral("ERP_Intelisis_SendItemKits"));
    EXPECT_EQ(calls[0].Packet(1)->RecordCount(), 1);
    EXPECT_EQ(calls[0].Packet(2)->RecordCount(), 1);
    EXPECT_EQ(calls[1].Method, QStringLiteral("ERP_Intelisis_SendItems"));
    EXPECT_EQ(calls[1].Packet(1)->RecordCount(), 2);
}

TEST_F(ProcessTest, DetailRowsOnASheetOfAnotherNameAreNotLeftBehindInSilence)
{
    // Both processes have a header packet and a detail packet.
    WriteDefinition(QStringLiteral("ExportItemKits"), {{{"Juego", ftString, 20}}, {{"Juego", ftString, 20}, {"Articulo", ftString, 20}}});
    WriteDefinition(QStringLiteral("ExportOptionList"), {{{"Lista", ftString, 20}}, {{"Lista", ftString, 20}, {"Opcion", ftString, 20}}});
    Python(QStringLiteral(R"(
def book(name, process, sheets):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for title, heads, rows in sheets:
        ws = wb.create_sheet(title)
        if heads:
            ws['A1'] = 'Process:'; ws['B1'] = process
            ws.append(heads)
        for r in rows: ws.append(r)
    wb.save(folder + name)
# The kits' components on a sheet the user renamed: the kits would go without them.
book('ExportItemKits.xlsx', 'ExportItemKits', [('Data 1', ['Juego'], [['K1']]),
                                               ('Componentes', ['Juego', 'Articulo'], [['K1', 'A1'], ['K1', 'A2']])])
# A second sheet that a spreadsheet program added, empty: nothing is left behind.
book('ExportOptionList.xlsx', 'ExportOptionList', [('Data 1', ['Lista'], [['L1']]), ('Hoja2', None, [])])
)"));
    // The kits workbook is held back whole, because sending its "Data 1" alone would leave the two
    // component rows behind. An extra sheet with no headings and no rows blocks nothing.
    EXPECT_EQ(Press(Form->BtnProcess),
              QStringLiteral("Process templates finished, but these workbooks were not sent:\n"
                             "ExportItemKits.xlsx: its second sheet is named \"Componentes\", not \"Data 2\": its rows would not "
                             "be read\nSent: ExportOptionList.xlsx."));
    ASSERT_EQ(Server->Calls().size(), 1);
    EXPECT_EQ(Server->Calls()[0].Method, QStringLiteral("ERP_Intelisis_SendOptionLists"));
    EXPECT_EQ(Server->Calls()[0].Packet(1)->RecordCount(), 1);

    // Renamed back, the kits go with their components.
    Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportItemKits.xlsx')
wb['Componentes'].title = 'Data 2'
wb.save(folder + 'ExportItemKits.xlsx')
import os
os.remove(folder + 'ExportOptionList.xlsx')
)"));
    // Once renamed to "Data 2", the second sheet is read and its two component rows travel in
    // packet 2 of the same call.
    Server->Clear();
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    ASSERT_EQ(Server->Calls().size(), 1);
    EXPECT_EQ(Server->Calls()[0].Method, QStringLiteral("ERP_Intelisis_SendItemKits"));
    EXPECT_EQ(Server->Calls()[0].Packet(2)->RecordCount(), 2);
}

TEST_F(ProcessTest, APictureThatIsNoJpegLeavesTheFieldEmptyAndIsLogged)
{
    // IMAGEN is a blob and IMAGENMINI a graphic; both are filled from picture file names in the
    // cells.
    WriteDefinition(QStringLiteral("ExportItemsPicture"),
                    {{{"Codigo", ftString, 10}, {"IMAGEN", ftBlob}, {"IMAGENMINI", ftGraphic}}});
    WriteJpeg(QStringLiteral("grande.jpg"), 1600, 900);
    WriteJpeg(QStringLiteral("dibujo.png"), 800, 600, "PNG");
    // Row 3 names grande.jpg once by absolute path and once by bare name. The warnings below show
    // bare names being looked up in the template folder.
    const QString absolute = Folder + QStringLiteral("grande.jpg");
    Python(QStringLiteral(R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data 1'
ws['A1'] = 'Process:'; ws['B1'] = 'ExportItemsPicture'
ws.append(['Codigo', 'IMAGEN', 'IMAGENMINI'])
ws.append(['A1', sys.argv[2], 'grande.jpg'])
ws.append(['A2', 'dibujo.png', 'falta.jpg'])
wb.save(folder + 'ExportItemsPicture.xlsx')
)"),
           {absolute});
    // The run still succeeds: bad pictures leave their fields empty and are logged as warnings
    // rather than stopping the send.
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    ASSERT_EQ(Server->Calls().size(), 1);
    auto rows = Server->Calls()[0].Packet(1);
    ASSERT_EQ(rows->RecordCount(), 2);
    rows->First();
    // 1600 by 900 fitted into 640 by 480; into its own width by 70.
    EXPECT_EQ(QImage::fromData(rows->FieldByName(QStringLiteral("IMAGEN"))->AsBytes()).size(), QSize(640, 360));
    EXPECT_EQ(QImage::fromData(rows->FieldByName(QStringLiteral("IMAGENMINI"))->AsBytes()).size(), QSize(124, 70));
    rows->Next();
    EXPECT_TRUE(rows->FieldByName(QStringLiteral("IMAGEN"))->IsNull());
    EXPECT_TRUE(rows->FieldByName(QStringLiteral("IMAGENMINI"))->IsNull());
    const QString warnings = LogText("WARNING");
    // The sheet row is 4 because the second data row follows the process row, the heading row and
    // the first data row.
    EXPECT_TRUE(warnings.contains(QStringLiteral("ExportItemsPicture.xlsx, sheet \"Data 1\", row 4, column 2: the picture \"%1dibujo.png\" "
                                                 "is not a JPEG file; the field IMAGEN stays empty")
                                      .arg(Folder)))
        << qPrintable(warnings);
    EXPECT_TRUE(warnings.contains(QStringLiteral("row 4, column 3: the picture \"%1falta.jpg\" does not exist").arg(Folder)))
        << qPrintable(warnings);
}

TEST_F(ProcessTest, GenerateAsksBeforeReplacingAWorkbookThatHoldsRows)
{
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}}});
    WriteDefinition(QStringLiteral("ExportItems"), {{{"Codigo", ftString, 10}}});
    // The first generation writes both templates, with no question since neither holds rows.
    EXPECT_EQ(Press(Form->BtnGenerate), TFormImportData::TemplatesOkText);
    Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Data 1'].append(['PZA'])
wb.save(folder + 'ExportUnits.xlsx')
)"));
    // Keeps the filled file's bytes to show that a No leaves it untouched.
    const QByteArray filled = ReadBytes(Folder + QStringLiteral("ExportUnits.xlsx"));

    // No: the filled workbook stays; the empty template is written again without a question.
    Boxes->Answers = {IDNO};
    Boxes->Shown.clear();
    Form->BtnGenerate->click();
    ASSERT_EQ(Boxes->Shown.size(), 2);
    EXPECT_EQ(Boxes->Shown[0].Flags, MB_ICONQUESTION | MB_YESNO);
    EXPECT_EQ(Boxes->Shown[0].Text, QStringLiteral("The workbook \"%1ExportUnits.xlsx\" already holds data rows.\n"
                                                   "Replace it with an empty template?")
                                        .arg(Folder));
    EXPECT_EQ(Boxes->Shown[1].Text, TFormImportData::TemplatesOkText);
    EXPECT_EQ(ReadBytes(Folder + QStringLiteral("ExportUnits.xlsx")), filled);
    // A template holds two rows: the process row and the heading row.
    EXPECT_EQ(ReadXlsxWorkbook(Folder + QStringLiteral("ExportItems.xlsx")).Sheets[0].RowCount(), 2);

    // Yes: replaced by an empty template.
    Boxes->Answers = {IDYES};
    Boxes->Shown.clear();
    Form->BtnGenerate->click();
    EXPECT_EQ(Boxes->Shown.size(), 2);
    EXPECT_EQ(ReadXlsxWorkbook(Folder + QStringLiteral("ExportUnits.xlsx")).Sheets[0].RowCount(), 2);

    // A definition file that is not a packet stops with its name; nothing is left half written.
    WriteBytes(Folder + QStringLiteral("ExportZ.xml"), "<?xml version=\"1.0\"?><nada/>");
    // ExportUnits.xlsx is empty again, so the only box is the refusal of ExportZ.xml.
    const QString shown = Press(Form->BtnGenerate);
    EXPECT_TRUE(shown.contains(QStringLiteral("ExportZ.xml\" holds no data packet"))) << qPrintable(shown);
    EXPECT_FALSE(QFile::exists(Folder + QStringLiteral("ExportZ.xlsx")));
    // Hidden files are listed too, so any leftover temporary file would show up under a name that
    // is neither .xml nor .xlsx.
    const QStringList left = QDir(Folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& f : left)
        EXPECT_TRUE(f.endsWith(QLatin1String(".xml")) || f.endsWith(QLatin1String(".xlsx"))) << qPrintable(f);
}

TEST_F(ProcessTest, GenerationIntoAFullFolderSaysHowFarItGotAndTheNextRunFinishes)
{
    // The templates folder on a small file system of its own, nearly filled by another file.
    if (::mount("tmpfs", Folder.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
    // A lazy unmount runs however the test ends, including through an ASSERT.
    const auto unmount = Finally([this] { ::umount2(Folder.toLocal8Bit().constData(), MNT_DETACH); });
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        names.append(QStringLiteral("Export%1").arg(QChar(u'A' + i)));
        WriteDefinition(names.last(), {{{"Codigo", ftString, 20}, {"Descripcion", ftWideString, 60}, {"Precio", ftFloat}}});
    }
    {
        QFile filler(Folder + QStringLiteral("relleno.bin"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // 4096-byte blocks are written until a write comes up short or a flush fails, that is,
        // until the file system is full.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // Room for a few workbooks, not for ten.
        ASSERT_TRUE(filler.resize(filler.size() - 5 * 8192));
    }
    // The run stops at the first workbook that cannot be written and names it.
    const QString shown = Press(Form->BtnGenerate);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Cannot write the workbook \"%1Export").arg(Folder))) << qPrintable(shown);
    int written = 0;
    for (const QString& name : names)
        if (QFile::exists(Folder + name + QStringLiteral(".xlsx"))) {
            ++written;
            // What was written is whole.
            EXPECT_EQ(ReadXlsxWorkbook(Folder + name + QStringLiteral(".xlsx")).Sheets.at(0).DisplayText(1, 2), QStringLiteral("Precio"));
        }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, names.size());
    // The label's count must match the number of workbooks actually on disk.
    EXPECT_EQ(Form->lblMain->text(), QStringLiteral("Templates failed: %1 of 10 workbooks written.").arg(written));
    // No half file is left, hidden or not.
    for (const QString& f : QDir(Folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(f.endsWith(QLatin1String(".xml")) || f.endsWith(QLatin1String(".xlsx")) || f == QLatin1String("relleno.bin"))
            << qPrintable(f);

    // Room made, the next run writes them all.
    QFile::remove(Folder + QStringLiteral("relleno.bin"));
    // Once the filler is removed, the next generation writes all ten, including those it wrote
    // before.
    EXPECT_EQ(Press(Form->BtnGenerate), TFormImportData::TemplatesOkText);
    for (const QString& name : names)
        EXPECT_EQ(ReadXlsxWorkbook(Folder + name + QStringLiteral(".xlsx")).Sheets.at(0).DisplayText(0, 1), name);
}

TEST(AssignValueTest, EachFieldTypeTakesTheValueByItsRules)
{
    TClientDataSet ds;
    const QList<std::pair<const char*, TFieldType>> fields{
        {"Texto", ftString}, {"Ancho", ftWideString}, {"Memo", ftMemo}, {"Entero", ftInteger}, {"Grande", ftLargeint},
        {"Real", ftFloat}, {"Moneda", ftCurrency}, {"Logico", ftBoolean}, {"Fecha", ftDate}, {"FechaHora", ftDateTime},
        {"Bytes", ftBlob}, {"Variante", ftVariant}};
    for (const auto& [name, type] : fields)
        ds.FieldDefs().Add(QString::fromUtf8(name), type, type == ftString || type == ftWideString ? 30 : 0);
    ds.CreateDataSet();
    ds.Append();
    auto field = [&](const char* name) { return ds.FieldByName(QString::fromUtf8(name)); };

    // A null field must be accepted without an exception; the test fails if this call throws.
    TFormImportData::AssignValue(nullptr, Variant(1));
    struct TCase {
        const char* Field;
        Variant Value;
        // A null Expected means the field must stay empty after the call.
        Variant Expected;     // Null: the field holds none
        const char* Refused;  // the error's message when the value is refused
    } cases[] = {
        {"Texto", Variant(static_cast<long long>(7501234567890LL)), QStringLiteral("7501234567890"), nullptr},
        {"Texto", 12.5, QStringLiteral("12.5"), nullptr},
        {"Ancho", QStringLiteral("Peña"), QStringLiteral("Peña"), nullptr},
        {"Memo", QStringLiteral("línea"), QStringLiteral("línea"), nullptr},
        {"Entero", QStringLiteral(" 42 "), 42, nullptr},
        {"Entero", 7.0, 7, nullptr},
        {"Entero", QStringLiteral("cuatro"), Variant::Null(), "'cuatro' is not a valid integer value"},
        {"Entero", Variant(static_cast<long long>(7501234567890LL)), Variant::Null(), "7501234567890 is out of the range of the field Entero"},
        {"Grande", Variant(static_cast<long long>(9007199254740991LL)), Variant(static_cast<long long>(9007199254740991LL)), nullptr},
        {"Real", QStringLiteral("1.25"), 1.25, nullptr},
        {"Real", QStringLiteral("1,25"), Variant::Null(), "'1,25' is not a valid floating point value"},
        {"Moneda", 10.5, 10.5, nullptr},
        {"Logico", true, true, nullptr},
        {"Logico", 0, false, nullptr},
        {"Fecha", TDateTime(EncodeDate(2024, 2, 29).Val), TDateTime(EncodeDate(2024, 2, 29).Val), nullptr},
        {"FechaHora", QStringLiteral("05/03/2024 10:30:00"), TDateTime(EncodeDateTime(2024, 3, 5, 10, 30, 0, 0).Val), nullptr},
        {"FechaHora", 45000, Variant::Null(), "is not a valid date and time"},
        // ISO 8601 texts are read whatever the settings' short date format is.
        {"Fecha", QStringLiteral("2024-12-31"), TDateTime(EncodeDate(2024, 12, 31).Val), nullptr},
        {"Fecha", QStringLiteral(" 31/12/2024 "), TDateTime(EncodeDate(2024, 12, 31).Val), nullptr},
        {"FechaHora", QStringLiteral("2024-12-31T18:45:10"), TDateTime(EncodeDateTime(2024, 12, 31, 18, 45, 10, 0).Val), nullptr},
        {"FechaHora", QStringLiteral("2024-12-31 18:45"), TDateTime(EncodeDateTime(2024, 12, 31, 18, 45, 0, 0).Val), nullptr},
        {"Fecha", QStringLiteral("2024-02-30"), Variant::Null(), "'2024-02-30' is not a valid date"},
        {"Real", QStringLiteral("677.83"), 677.83, nullptr},
        {"Bytes", QStringLiteral("CAFE01"), QByteArray("\xCA\xFE\x01", 3), nullptr},
        {"Variante", 1, Variant::Null(), "Field data type not supported: \"ftVariant\""},
        {"Real", Variant(), Variant::Null(), nullptr},
        // An integer field takes whole numbers only: nothing rounded, no Boolean as -1, no date
        // as its day number.
        {"Entero", 2.5, Variant::Null(), "2.5 is not a whole number; the field Entero takes whole numbers"},
        {"Entero", 3.7, Variant::Null(), "3.7 is not a whole number"},
        {"Entero", -0.5, Variant::Null(), "-0.5 is not a whole number"},
        {"Entero", true, Variant::Null(), "TRUE is not a whole number; the field Entero takes whole numbers"},
        {"Grande", false, Variant::Null(), "FALSE is not a whole number"},
        {"Entero", TDateTime(EncodeDate(2024, 2, 29).Val), Variant::Null(), "is not a whole number"},
        {"Entero", QStringLiteral("2.5"), Variant::Null(), "'2.5' is not a valid integer value"},
        // An 8-bit text field keeps Windows-1252; a wide one any character.
        {"Texto", QStringLiteral("中文"), Variant::Null(), "The text \"中文\" holds characters that the field Texto (Windows-1252 text) cannot hold: 中文"},
        {"Memo", QStringLiteral("Ω Ñ"), Variant::Null(), "cannot hold: Ω"},
        {"Texto", QStringLiteral("Peña € ½"), QStringLiteral("Peña € ½"), nullptr},
        {"Ancho", QStringLiteral("中文 Ω"), QStringLiteral("中文 Ω"), nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " <- " + c.Value.ToString().toStdString());
        TField* f = field(c.Field);
        // Each field is cleared first, so a null check cannot pass on a value left by an earlier
        // case.
        f->Clear();
        if (c.Refused) {
            try {
                // A refusal is an Exception whose message must contain the expected text; a value
                // taken instead is a failure.
                TFormImportData::AssignValue(f, c.Value);
                ADD_FAILURE() << "taken";
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Refused))) << qPrintable(e.Message());
            }
            continue;
        }
        TFormImportData::AssignValue(f, c.Value);
        // An empty Variant given to Real leaves it null without an error.
        if (c.Expected.IsNull())
            EXPECT_TRUE(f->IsNull());
        else
            EXPECT_TRUE(f->Value() == c.Expected) << qPrintable(f->AsString());
    }
}

}  // namespace
