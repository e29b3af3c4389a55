// What the sheet shows is what is sent, once, and nothing is skipped in silence: every workbook of
// a run is accounted for, a call whose answer was lost is reported as possibly received (the
// stand-in counts one call), values go into their fields as the sheet shows them or are refused
// with their place, the token travels over https when asked, and Cancel during template
// generation stops it and says how far it got.
#include "ImportDataFixture.h"

#include "platform/rpc/loopback/FaultyServer.h"
#include "platform/sheet/XlsxReader.h"
#include "support/ToolRun.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

class AccountTest : public ImportDataFixture {
public:
    std::unique_ptr<TFormImportData> Form;

    void SetUp() override
    {
        ImportDataFixture::SetUp();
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
        button->click();
        EXPECT_EQ(Boxes->Shown.size(), 1) << qPrintable(ShownTexts().join(u'|'));
        EXPECT_FALSE(Form->IsRunning());
        return Boxes->Shown.isEmpty() ? QString() : Boxes->Shown.last().Text;
    }
    int ShownIcon() const { return Boxes->Shown.isEmpty() ? 0 : Boxes->Shown.last().Flags & 0xF0; }

    // A workbook of one sheet written by openpyxl: its title, the process name in B1, the heads
    // in row 2 and the rows (a Python list) below.
    void Book(const QString& file, const QString& sheet, const QString& process, const QString& heads, const QString& rows) const
    {
        Python(QStringLiteral(R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = sys.argv[3]
ws['A1'] = 'Process:'; ws['B1'] = sys.argv[4]
ws.append(%1)
for r in %2:
    ws.append(r)
wb.save(folder + sys.argv[2])
)")
                   .arg(heads, rows),
               {file, sheet, process});
    }
};

TEST_F(AccountTest, EveryWorkbookIsAccountedForAndOnlyAllSentIsASuccess)
{
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}, {"Factor", ftFloat}}});
    WriteDefinition(QStringLiteral("ExportCurrencies"), {{{"Moneda", ftString, 10}, {"Nombre", ftString, 40}}});
    WriteDefinition(QStringLiteral("ExportItems"), {{{"Codigo", ftString, 20}}});
    // Three units in a sheet a user renamed, a currencies template never filled, items as they
    // should be.
    Book(QStringLiteral("ExportUnits.xlsx"), QStringLiteral("Unidades"), QStringLiteral("ExportUnits"),
         QStringLiteral("['Unidad', 'Factor']"), QStringLiteral("[['PZA', 1], ['CJA', 12], ['KG', 1]]"));
    Book(QStringLiteral("ExportCurrencies.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportCurrencies"),
         QStringLiteral("['Moneda', 'Nombre']"), QStringLiteral("[]"));
    Book(QStringLiteral("ExportItems.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportItems"), QStringLiteral("['Codigo']"),
         QStringLiteral("[['A-1']]"));

    EXPECT_EQ(Press(Form->BtnProcess),
              QStringLiteral("Process templates finished, but these workbooks were not sent:\n"
                             "ExportCurrencies.xlsx: it holds no data rows (rows 3 and below of \"Data 1\" are empty)\n"
                             "ExportUnits.xlsx: its first sheet is named \"Unidades\", not \"Data 1\": nothing was read\n"
                             "Sent: ExportItems.xlsx."));
    EXPECT_EQ(ShownIcon(), MB_ICONWARNING);
    ASSERT_EQ(Server->Calls().size(), 1);
    EXPECT_EQ(Server->Calls()[0].Method, QStringLiteral("ERP_Intelisis_SendItems"));
    // The window says so too, its bar short of its end.
    EXPECT_EQ(Form->lblMain->text(), QStringLiteral("Process templates finished: 1 of 3 workbooks sent."));
    EXPECT_EQ(Form->ProgressBarMain->value(), 1);
    EXPECT_EQ(Form->ProgressBarMain->maximum(), 3);
    EXPECT_TRUE(Form->lblDetail->text().isEmpty());

    // The user mends both; the next run sends every one of them.
    Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Unidades'].title = 'Data 1'
wb.save(folder + 'ExportUnits.xlsx')
wb = openpyxl.load_workbook(folder + 'ExportCurrencies.xlsx')
wb['Data 1'].append(['MXN', 'Peso mexicano'])
wb['Data 1'].append(['USD', 'Dólar'])
wb.save(folder + 'ExportCurrencies.xlsx')
)"));
    Server->Clear();
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    EXPECT_EQ(ShownIcon(), MB_ICONINFORMATION);
    const QList<TRpcRecordedCall> calls = Server->Calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].Method, QStringLiteral("ERP_Intelisis_SendCurrencies"));
    EXPECT_EQ(calls[0].Packet(1)->RecordCount(), 2);
    EXPECT_EQ(calls[2].Method, QStringLiteral("ERP_Intelisis_SendUnits"));
    EXPECT_EQ(calls[2].Packet(1)->RecordCount(), 3);
    EXPECT_EQ(Form->lblMain->text(), TFormImportData::ProcessOkText);
    EXPECT_EQ(Form->ProgressBarMain->value(), 3);
}

TEST_F(AccountTest, AnAnswerLostAfterTheBodyIsAnUnknownOutcomeAndTheCallGoesOnce)
{
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}}});
    WriteDefinition(QStringLiteral("ExportItems"), {{{"Codigo", ftString, 20}}});
    Book(QStringLiteral("ExportItems.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportItems"), QStringLiteral("['Codigo']"),
         QStringLiteral("[['A-1']]"));
    Book(QStringLiteral("ExportUnits.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportUnits"), QStringLiteral("['Unidad']"),
         QStringLiteral("[['PZA']]"));
    const struct {
        const char* Name;
        TRpcFaultyServer::TMode Mode;
        const char* Why;  // after the call's name
    } cases[] = {
        // The server takes the call's body and drops the connection without a word.
        {"dropped after the body", TRpcFaultyServer::DropAfterBody, "was sent whole to the central server at 127.0.0.1:%1, but its answer was lost ("},
        // "200 OK" with a page of its own, or a proxy that gave up waiting: the server may have it.
        {"a page that is no answer", TRpcFaultyServer::GarbageAnswer, "was sent whole to the central server at 127.0.0.1:%1, but its answer cannot be read ("},
        {"a gateway's time-out", TRpcFaultyServer::GatewayTimeout, "was sent whole to the central server at 127.0.0.1:%1, but its answer cannot be read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRpcFaultyServer faulty(c.Mode);
        Connect(*Form, faulty.Port());
        const QString shown = Press(Form->BtnProcess);
        EXPECT_EQ(ShownIcon(), MB_ICONERROR);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Workbook \"%1ExportItems.xlsx\" may have reached the central server; no other "
                                                    "workbook was sent.\nNot reached: ExportUnits.xlsx.\n"
                                                    "TQTVServerMethods.ERP_Intelisis_SendItems ")
                                         .arg(Folder) +
                                     QString::fromLatin1(c.Why).arg(faulty.Port())))
            << qPrintable(shown);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("outcome unknown: check the server before sending again"))) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("Cannot reach"))) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("no workbook was sent"))) << qPrintable(shown);
        // Sent once: the transport did not send it again on a new connection.
        ASSERT_EQ(faulty.Calls().size(), 1);
        EXPECT_TRUE(faulty.Calls()[0].startsWith("POST /datasnap/rest/TQTVServerMethods/%22ERP_Intelisis_SendItems%22 "));
        EXPECT_EQ(Form->lblMain->text(), QStringLiteral("Process templates failed: 0 of 2 workbooks sent."));
        EXPECT_EQ(Form->ProgressBarMain->value(), 0);
    }

    // Against a server that answers, the next run sends both.
    Connect(*Form);
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    EXPECT_EQ(Server->Calls().size(), 2);
}

TEST_F(AccountTest, ValuesGoAsTheSheetShowsThemOrAreRefusedWithTheirPlace)
{
    WriteDefinition(QStringLiteral("ExportItems"),
                    {{{"Codigo", ftString, 20}, {"Nombre", ftString, 40}, {"Existencia", ftInteger}, {"NombreLargo", ftWideString, 40},
                      {"Precio", ftFloat}}});
    struct TCase {
        const char* Name;
        const char* Row;       // a Python list: Codigo, Nombre, Existencia, NombreLargo, Precio
        const char* Formats;   // Python: number formats by column letter
        const char* Refusal;   // the message's end, or nullptr when sent
        const char* Codigo;    // as sent
        const char* Nombre;
        const char* Precio = "";
        const char* Existencia = nullptr;  // as sent, when checked
    } cases[] = {
        {"a fraction in an integer field", "['A-1', 'Uno', 2.5, None]", "{}",
         "2.5 is not a whole number; the field Existencia takes whole numbers Row: 3 Col: 3", nullptr, nullptr},
        // 0.1 * 3 * 10 as a spreadsheet computes it (3.0000000000000004): the sheet shows 3, to its 15 digits.
        {"a whole number computed in binary", "['A-1', 'Uno', 0.1 * 3 * 10, None, 0.1 * 3]", "{}", nullptr, "A-1", "Uno",
         "0.3", "3"},
        {"a fraction past the sheet's digits", "['A-1', 'Uno', 3.00000000000001, None]", "{}",
         "3.00000000000001 is not a whole number; the field Existencia takes whole numbers Row: 3 Col: 3", nullptr, nullptr},
        {"TRUE in an integer field", "['A-1', 'Uno', True, None]", "{}",
         "TRUE is not a whole number; the field Existencia takes whole numbers Row: 3 Col: 3", nullptr, nullptr},
        {"a date in an integer field", "['A-1', 'Uno', datetime.date(2024, 3, 5), None]", "{}",
         "is not a whole number; the field Existencia takes whole numbers Row: 3 Col: 3", nullptr, nullptr},
        {"a text outside Windows-1252 in an 8-bit field", "['A-1', '中文', 1, None]", "{}",
         "holds characters that the field Nombre (Windows-1252 text) cannot hold: 中文 Row: 3 Col: 2", nullptr, nullptr},
        {"the same text in a wide field", "['A-1', 'Uno', 1, '中文']", "{}", nullptr, "A-1", "Uno"},
        // 12345 kept under "0000000", as codes and UPCs are: the code the sheet shows.
        {"a zero-padded code", "[12345, 'Uno', 1, None]", "{'A': '0000000'}", nullptr, "0012345", "Uno"},
        {"a decorated number in a text field", "['A-1', 1234.5, 1, None]", "{'B': '#,##0.00'}", nullptr, "A-1", "1,234.50"},
        {"a plain number in a text field", "[7501234567890, 'Uno', 1.0, None]", "{}", nullptr, "7501234567890", "Uno"},
        // A price of TRUE would arrive as -1, a date as its day number.
        {"a fraction in a number field", "['A-1', 'Uno', 1, None, 12.5]", "{}", nullptr, "A-1", "Uno", "12.5"},
        {"TRUE in a number field", "['A-1', 'Uno', 1, None, True]", "{}",
         "TRUE is not a number; the field Precio takes numbers Row: 3 Col: 5", nullptr, nullptr},
        {"a date in a number field", "['A-1', 'Uno', 1, None, datetime.datetime(2024, 3, 5, 12, 0)]", "{}",
         "is not a number; the field Precio takes numbers Row: 3 Col: 5", nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Server->Clear();
        Python(QStringLiteral(R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data 1'
ws['A1'] = 'Process:'; ws['B1'] = 'ExportItems'
ws.append(['Codigo', 'Nombre', 'Existencia', 'NombreLargo', 'Precio'])
row = %1
ws.append(row)
for col, fmt in %2.items():
    ws[col + '3'].number_format = fmt
path = folder + 'ExportItems.xlsx'
wb.save(path)
# openpyxl writes 15 digits; spreadsheet programs write every digit of the double.
import zipfile, shutil
zin = zipfile.ZipFile(path)
zout = zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED)
for i in zin.infolist():
    data = zin.read(i.filename)
    if i.filename == 'xl/worksheets/sheet1.xml':
        for v in row:
            if isinstance(v, float) and repr(v) != '%.15g' % v:
                data = data.replace(('<v>%.15g</v>' % v).encode(), ('<v>%r</v>' % v).encode())
                assert ('<v>%r</v>' % v).encode() in data
    zout.writestr(i, data)
zin.close()
zout.close()
shutil.move(path + '.tmp', path)
)")
                   .arg(QString::fromUtf8(c.Row), QString::fromUtf8(c.Formats)));
        const QString shown = Press(Form->BtnProcess);
        if (c.Refusal) {
            EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.Refusal))) << qPrintable(shown);
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Workbook \"%1ExportItems.xlsx\", sheet \"Data 1\"; no workbook was sent.\n")
                                             .arg(Folder)))
                << qPrintable(shown);
            EXPECT_TRUE(Server->Calls().isEmpty());
            continue;
        }
        EXPECT_EQ(shown, TFormImportData::ProcessOkText) << qPrintable(shown);
        ASSERT_EQ(Server->Calls().size(), 1);
        auto rows = Server->Calls()[0].Packet(1);
        ASSERT_EQ(rows->RecordCount(), 1);
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Codigo"))->AsString(), QString::fromUtf8(c.Codigo));
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Nombre"))->AsString(), QString::fromUtf8(c.Nombre));
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Precio"))->AsString(), QString::fromUtf8(c.Precio));
        if (c.Existencia)
            EXPECT_EQ(rows->FieldByName(QStringLiteral("Existencia"))->AsString(), QString::fromUtf8(c.Existencia));
    }
}

TEST_F(AccountTest, AFormulaWhoseValueTheWorkbookDoesNotKeepIsNamedNotSentEmpty)
{
    // Written by a program that does not compute formulas (openpyxl here, as scripts that make
    // workbooks do): a spreadsheet program shows 6 and "PZA", the file keeps no value for them.
    WriteDefinition(QStringLiteral("ExportItems"), {{{"Codigo", ftString, 20}, {"Existencia", ftInteger}, {"Unidad", ftString, 10}}});
    Book(QStringLiteral("ExportItems.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportItems"),
         QStringLiteral("['Codigo', 'Existencia', 'Unidad']"),
         QStringLiteral("[['A-1', 4, 'CJA'], ['A-2', '=2*3', 'PZA'], [None, None, '=\"P\"&\"ZA\"']]"));
    QString shown = Press(Form->BtnProcess);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Workbook \"%1ExportItems.xlsx\", sheet \"Data 1\"; no workbook was sent.\n").arg(Folder)))
        << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("\nThe cell B4 holds a formula whose value the workbook does not keep (")))
        << qPrintable(shown);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(") Row: 4 Col: 2"))) << qPrintable(shown);
    EXPECT_TRUE(Server->Calls().isEmpty());

    // Saved by a spreadsheet program, the workbook keeps the values it computed: they are sent.
    Python(QStringLiteral(R"(
import zipfile, shutil
path = folder + 'ExportItems.xlsx'
zin = zipfile.ZipFile(path)
zout = zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED)
for i in zin.infolist():
    data = zin.read(i.filename)
    if i.filename == 'xl/worksheets/sheet1.xml':
        assert b'<f>2*3</f><v></v>' in data and b'<f>"P"&amp;"ZA"</f><v></v>' in data, data
        data = data.replace(b'<f>2*3</f><v></v>', b'<f>2*3</f><v>6</v>')
        data = data.replace(b'<c r="C5"><f>', b'<c r="C5" t="str"><f>').replace(b'<f>"P"&amp;"ZA"</f><v></v>', b'<f>"P"&amp;"ZA"</f><v>PZA</v>')
    zout.writestr(i, data)
zin.close()
zout.close()
shutil.move(path + '.tmp', path)
)"));
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    ASSERT_EQ(Server->Calls().size(), 1);
    auto rows = Server->Calls()[0].Packet(1);
    ASSERT_EQ(rows->RecordCount(), 3);
    rows->First();
    rows->Next();
    EXPECT_EQ(rows->FieldByName(QStringLiteral("Existencia"))->AsInteger(), 6);
    rows->Next();
    EXPECT_EQ(rows->FieldByName(QStringLiteral("Unidad"))->AsString(), QStringLiteral("PZA"));
}

TEST_F(AccountTest, IndentedSharedStringsAreSentWithoutTheirLayout)
{
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}, {"Nombre", ftString, 40}}});
    Book(QStringLiteral("ExportUnits.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportUnits"),
         QStringLiteral("['Unidad', 'Nombre']"), QStringLiteral("[['PZA', 'Pieza'], ['CJA', 'Caja']]"));
    // The shared strings laid out again by a pretty-printer, as some writers do.
    Python(QStringLiteral(R"(
import zipfile, shutil, xml.dom.minidom
path = folder + 'ExportUnits.xlsx'
src = zipfile.ZipFile(path)
out = zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED)
for i in src.infolist():
    data = src.read(i.filename)
    if i.filename == 'xl/sharedStrings.xml':
        data = xml.dom.minidom.parseString(data).toprettyxml(indent='    ').encode('utf-8')
        assert b'\n    <si>\n        <t>PZA</t>\n    </si>' in data, data
    out.writestr(i, data)
src.close(); out.close()
shutil.move(path + '.tmp', path)
)"));
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    ASSERT_EQ(Server->Calls().size(), 1);
    auto rows = Server->Calls()[0].Packet(1);
    ASSERT_EQ(rows->RecordCount(), 2);
    rows->First();
    EXPECT_EQ(rows->FieldByName(QStringLiteral("Unidad"))->AsString(), QStringLiteral("PZA"));
    EXPECT_EQ(rows->FieldByName(QStringLiteral("Nombre"))->AsString(), QStringLiteral("Pieza"));
    // The process name in B1 is a shared string too.
    EXPECT_EQ(Server->Calls()[0].Method, QStringLiteral("ERP_Intelisis_SendUnits"));
}

TEST_F(AccountTest, TheTokenGoesOverHttpsToAServerWithTheTestsOwnCertificate)
{
    QTemporaryDir certs;
    const QString cert = certs.filePath(QStringLiteral("central.pem"));
    const QString key = certs.filePath(QStringLiteral("central.key"));
    const TToolResult made = RunTool(QStringLiteral("openssl"),
                                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                                      QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                      QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_EQ(made.ExitCode, 0) << "openssl cannot make the test's certificate: " << made.Err.constData();
    TRpcLoopbackServer secure(TQTVServerMethodsClient::Signatures(), 0, {cert, key});
    secure.RequireCredentials(QStringLiteral("-1"), QStringLiteral("secreto"));
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}}});
    Book(QStringLiteral("ExportUnits.xlsx"), QStringLiteral("Data 1"), QStringLiteral("ExportUnits"), QStringLiteral("['Unidad']"),
         QStringLiteral("[['PZA']]"));
    Connect(*Form, secure.Port());

    // Plain http to a server that speaks only https, and https with no anchor that vouches for
    // its certificate: refused at the connection check, nothing sent.
    Form->CAFile = cert;
    EXPECT_TRUE(Press(Form->BtnProcess).startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:")));
    Form->ComboRemoteProtocol->setCurrentText(QStringLiteral("https"));
    Form->CAFile.clear();
    EXPECT_TRUE(Press(Form->BtnProcess).startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:")));
    EXPECT_TRUE(secure.Calls().isEmpty());

    Form->CAFile = cert;
    EXPECT_EQ(Press(Form->BtnTestConnection), TFormImportData::ConnectionOkText);
    EXPECT_EQ(Press(Form->BtnProcess), TFormImportData::ProcessOkText);
    ASSERT_EQ(secure.Calls().size(), 1);
    EXPECT_EQ(secure.Calls()[0].User, QStringLiteral("-1"));
    EXPECT_EQ(secure.Calls()[0].Password, QStringLiteral("secreto"));
    EXPECT_EQ(secure.Calls()[0].Packet(1)->FieldByName(QStringLiteral("Unidad"))->AsString(), QStringLiteral("PZA"));
    EXPECT_TRUE(Server->Calls().isEmpty());
}

TEST_F(AccountTest, CancelDuringGenerationStopsItAndSaysHowFarItGot)
{
    const QStringList names{QStringLiteral("ExportA"), QStringLiteral("ExportB"), QStringLiteral("ExportC"), QStringLiteral("ExportD"),
                            QStringLiteral("ExportE"), QStringLiteral("ExportF"), QStringLiteral("ExportG"), QStringLiteral("ExportH")};
    for (const QString& name : names)
        WriteDefinition(name, {{{"Codigo", ftString, 20}}});
    // While the third definition is being made, the user presses Cancel (the generation lets the
    // click through as it shows its progress).
    bool cancelEnabled = false;
    QMetaObject::Connection onProgress;
    onProgress = QObject::connect(Form->ProgressBarMain, &QProgressBar::valueChanged, Form.get(), [&](int value) {
        if (value != 3)
            return;
        cancelEnabled = Form->BtnCancel->isEnabled();
        Form->BtnCancel->click();
        QObject::disconnect(onProgress);
    });
    const QString shown = Press(Form->BtnGenerate);
    EXPECT_TRUE(cancelEnabled);
    EXPECT_EQ(shown, TFormImportData::TemplatesCancelledText +
                         QStringLiteral("\n3 of 8 workbooks were written; the definitions after them were left as they were."));
    EXPECT_EQ(ShownIcon(), MB_ICONWARNING);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(QFile::exists(Folder + names[i] + QStringLiteral(".xlsx")), i < 3);
    }
    EXPECT_EQ(Form->lblMain->text(), QStringLiteral("Templates cancelled: 3 of 8 workbooks written."));
    EXPECT_TRUE(Form->lblDetail->text().isEmpty());
    EXPECT_EQ(Form->ProgressBarMain->value(), 3);
    EXPECT_FALSE(Form->BtnCancel->isEnabled());

    // The request does not stay: the next generation makes every workbook.
    EXPECT_EQ(Press(Form->BtnGenerate), TFormImportData::TemplatesOkText);
    for (const QString& name : names)
        EXPECT_TRUE(QFile::exists(Folder + name + QStringLiteral(".xlsx"))) << qPrintable(name);
    EXPECT_EQ(Form->lblMain->text(), TFormImportData::TemplatesOkText);
    EXPECT_EQ(Form->ProgressBarMain->value(), 8);

    // The connection check alone is one call: it offers no Cancel. A server that takes the
    // connection and never answers holds the check long enough to look.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_TRUE(silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(silent, 4) == 0 && ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        << "no loopback port to listen on";
    Connect(*Form, ntohs(address.sin_port));
    Form->SetConnectionCheckTimeoutMs(1000);
    bool looked = false;
    bool cancelDuringCheck = true;
    QTimer::singleShot(0, Form.get(), [&] {
        looked = Form->IsRunning();
        cancelDuringCheck = Form->BtnCancel->isEnabled();
    });
    Press(Form->BtnTestConnection);
    ::close(silent);
    EXPECT_TRUE(looked);
    EXPECT_FALSE(cancelDuringCheck);
}

}  // namespace
