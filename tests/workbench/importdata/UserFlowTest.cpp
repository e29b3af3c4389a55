// The import window as a user meets it: opened from the main window's action, templates
// generated from the definition files, two workbooks filled with openpyxl, processed against the
// loopback central server, and the connection tested.
#include "ImportDataFixture.h"

#include "platform/core/DateUtils.h"
#include "workbench/importdata/ImportDataActions.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Gives the tests below their own suite name on the import-data fixture, without adding anything
// to it.
class UserFlowTest : public ImportDataFixture {};

// One test runs the whole flow because each step needs what the previous one left behind: Generate
// writes the templates, the Python script fills them, and Process sends what was filled.
TEST_F(UserFlowTest, GenerateFillProcessAndTestTheConnection)
{
    WriteKinds();
    // The registry is cleared before the import action is registered and cleared again at the end,
    // so this registration does not outlast the test.
    ClearMainActionRegistry();
    RegisterImportDataActions();
    TFormMain main;
    main.show();
    ASSERT_TRUE(main.ActionImportData->isEnabled());
    main.ActionImportData->trigger();
    // The form is found as a child of the main window, but the next line requires it to be a
    // window of its own.
    auto* form = main.findChild<TFormImportData*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Import Data"));
    // Both labels start empty; they only get text once a run has ended (see the Process checks).
    EXPECT_TRUE(form->lblMain->text().isEmpty());
    EXPECT_TRUE(form->lblDetail->text().isEmpty());
    Connect(*form);

    // ---- generate ----
    form->BtnGenerate->click();
    // Generate shows exactly one message and opens the output folder exactly once.
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Templates successful!")});
    EXPECT_EQ(OpenedFolders, QStringList{Folder});
    // The bar stands at 3, one step per workbook: the layout below lists three, ExportItemKits,
    // ExportItems and ExportUnits.
    EXPECT_EQ(form->ProgressBarMain->value(), 3);
    // Reads each template back with openpyxl: its sheet names, the A1/B1 title cells with their
    // bold and colour, the row count, the row 2 headers and the set of distinct header styles. A
    // max_row of 2 means only the title and header rows exist.
    const QByteArray layout = Python(QStringLiteral(R"(
for name in ('ExportItemKits', 'ExportItems', 'ExportUnits'):
    wb = openpyxl.load_workbook(folder + name + '.xlsx')
    print(name, wb.sheetnames)
    for ws in wb.worksheets:
        a1, b1 = ws['A1'], ws['B1']
        print(' ', a1.value, b1.value, a1.font.b, b1.font.b, a1.font.color.rgb, b1.font.color.rgb, ws.max_row)
        heads = [c for c in ws[2]]
        print(' ', [c.value for c in heads])
        styles = set((c.font.b, c.fill.patternType, c.fill.fgColor.rgb, c.alignment.horizontal, c.alignment.vertical,
                      c.border.left.style, c.border.right.style, c.border.top.style, c.border.bottom.style,
                      c.border.left.color.rgb, c.border.bottom.color.rgb) for c in heads)
        print(' ', styles)
)"));
    // A set holding a single tuple means every header cell has the same style: bold, solid C0C0C0
    // fill, centred both ways, thin black borders on all four sides.
    const QString style = QStringLiteral("  {(True, 'solid', 'FFC0C0C0', 'center', 'center', 'thin', 'thin', 'thin', 'thin', "
                                         "'FF000000', 'FF000000')}\n");
    // ExportItemKits gets two sheets, "Data 1" and "Data 2", each with its own header row. A1
    // reads "Process:" and B1 the workbook's name. The columns keep the definition's order.
    EXPECT_EQ(QString::fromUtf8(layout),
              QStringLiteral("ExportItemKits ['Data 1', 'Data 2']\n"
                             "  Process: ExportItemKits True True FF000000 FF000000 2\n"
                             "  ['Juego', 'Descripcion']\n") +
                  style +
                  QStringLiteral("  Process: ExportItemKits True True FF000000 FF000000 2\n"
                                 "  ['Juego', 'Articulo', 'Cantidad']\n") +
                  style +
                  QStringLiteral("ExportItems ['Data 1']\n"
                                 "  Process: ExportItems True True FF000000 FF000000 2\n"
                                 "  ['Codigo', 'Descripcion', 'Precio', 'Existencia', 'Alta', 'Activo', 'IMAGENMINI', "
                                 "'Grande']\n") +
                  style +
                  QStringLiteral("ExportUnits ['Data 1']\n"
                                 "  Process: ExportUnits True True FF000000 FF000000 2\n"
                                 "  ['Unidad', 'Factor']\n") +
                  style);

    // ---- fill two workbooks as a user would ----
    WriteJpeg(QStringLiteral("foto.jpg"), 800, 600);
    // Row 3 is a full item and row 4 is appended empty. Row 5 is a second item with no picture.
    // Row 6 gets only a code and a description, written cell by cell. The code '0012' is a string
    // so it keeps its leading zeros, and the first code is a number that later arrives as text.
    Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportItems.xlsx')
ws = wb['Data 1']
ws.append([7501234567890, 'Camisa azul ñ', 199.9, 12, datetime.datetime(2024, 3, 5, 10, 30, 15), True, 'foto.jpg', 1234567890123456])
ws.append([])
ws.append(['A-100', 'Pantalón', 0.5, 0, datetime.date(2023, 12, 31), False, None, -5])
ws['A6'] = '0012'
ws['B6'] = 'Sin precio'
wb.save(folder + 'ExportItems.xlsx')
wb = openpyxl.load_workbook(folder + 'ExportItemKits.xlsx')
wb['Data 1'].append(['KIT1', 'Kit uno'])
wb['Data 2'].append(['KIT1', 'A-100', 2])
wb['Data 2'].append(['KIT1', '7501234567890', 1.5])
wb.save(folder + 'ExportItemKits.xlsx')
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Data 1'].append(['PZA', 1])
wb.save(folder + 'ExportUnits.xlsx')
)"));

    // ---- process ----
    Boxes->Shown.clear();
    // The checks below run only after click returns, so the run has ended by then; the second test
    // shows that timers still fire while it runs.
    form->BtnProcess->click();
    // Asserted rather than expected, because if processing failed, none of the call checks that
    // follow would mean anything.
    ASSERT_EQ(ShownTexts(), QStringList{QStringLiteral("Process templates successful!")});
    // The window says how the run ended, its bars full.
    EXPECT_EQ(form->ProgressBarMain->value(), 3);
    // The maximum is 3, one per workbook, so a value of 3 means every workbook was processed.
    EXPECT_EQ(form->ProgressBarMain->maximum(), 3);
    EXPECT_EQ(form->lblMain->text(), QStringLiteral("Process templates successful!"));
    EXPECT_EQ(form->ProgressBarDetail->value(), form->ProgressBarDetail->maximum());
    // No run is active any more, which is what allows the window to close at the end.
    EXPECT_FALSE(form->IsRunning());

    // There is one call per workbook, in the same order as the templates. Each method is named
    // after its workbook with "Export" replaced by "ERP_Intelisis_Send".
    const QList<TRpcRecordedCall> calls = Server->Calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].Method, QStringLiteral("ERP_Intelisis_SendItemKits"));
    EXPECT_EQ(calls[1].Method, QStringLiteral("ERP_Intelisis_SendItems"));
    EXPECT_EQ(calls[2].Method, QStringLiteral("ERP_Intelisis_SendUnits"));
    for (const TRpcRecordedCall& call : calls) {
        // Every call carries the same user and password.
        EXPECT_EQ(call.User, QStringLiteral("-1"));
        EXPECT_EQ(call.Password, QStringLiteral("secreto"));
        // The request-information packet.
        auto rid = call.Packet(0);
        ASSERT_TRUE(rid);
        ASSERT_EQ(rid->RecordCount(), 1);
        EXPECT_EQ(rid->FieldByName(QStringLiteral("ComputerID"))->AsString(), QString());
        EXPECT_EQ(rid->FieldByName(QStringLiteral("StoreID"))->AsInteger(), 0);
        EXPECT_EQ(rid->FieldByName(QStringLiteral("Machine"))->AsString(), QString());
        // UserID and UserAuthID are both -10, while the machine and computer fields are empty and
        // StoreID is 0.
        EXPECT_EQ(rid->FieldByName(QStringLiteral("UserID"))->AsInteger(), -10);
        EXPECT_EQ(rid->FieldByName(QStringLiteral("UserAuthID"))->AsInteger(), -10);
        EXPECT_EQ(rid->FieldByName(QStringLiteral("Register"))->AsString(), TFormImportData::RegisterID);
    }

    // Each sheet becomes one packet in sheet order: "Data 1" is packet 1 and "Data 2" is packet 2.
    auto kits = calls[0].Packet(1);
    auto kitRows = calls[0].Packet(2);
    ASSERT_TRUE(kits && kitRows);
    ASSERT_EQ(kits->RecordCount(), 1);
    EXPECT_EQ(kits->FieldByName(QStringLiteral("Descripcion"))->AsString(), QStringLiteral("Kit uno"));
    ASSERT_EQ(kitRows->RecordCount(), 2);
    kitRows->First();
    EXPECT_EQ(kitRows->FieldByName(QStringLiteral("Articulo"))->AsString(), QStringLiteral("A-100"));
    // The quantity was written as the integer 2 and comes back as the float 2.0; the next row's
    // 1.5 stays fractional.
    EXPECT_EQ(kitRows->FieldByName(QStringLiteral("Cantidad"))->AsFloat(), 2.0);
    kitRows->Next();
    EXPECT_EQ(kitRows->FieldByName(QStringLiteral("Articulo"))->AsString(), QStringLiteral("7501234567890"));
    EXPECT_EQ(kitRows->FieldByName(QStringLiteral("Cantidad"))->AsFloat(), 1.5);
    // The method with a callback in the interface gets none; this one takes two packets.
    EXPECT_EQ(calls[0].Values.keys(), (QList<int>{0, 1, 2}));

    auto items = calls[1].Packet(1);
    ASSERT_TRUE(items);
    // The blank row is skipped; the rows keep their order.
    ASSERT_EQ(items->RecordCount(), 3);
    // The field types come from the definitions. Grande is a large integer because
    // 1234567890123456 does not fit in 32 bits.
    EXPECT_EQ(items->FieldByName(QStringLiteral("Precio"))->DataType(), ftFloat);
    EXPECT_EQ(items->FieldByName(QStringLiteral("Grande"))->DataType(), ftLargeint);
    items->First();
    EXPECT_EQ(items->FieldByName(QStringLiteral("Codigo"))->AsString(), QStringLiteral("7501234567890"));
    EXPECT_EQ(items->FieldByName(QStringLiteral("Descripcion"))->AsString(), QStringLiteral("Camisa azul ñ"));
    EXPECT_DOUBLE_EQ(items->FieldByName(QStringLiteral("Precio"))->AsFloat(), 199.9);
    EXPECT_EQ(items->FieldByName(QStringLiteral("Existencia"))->AsInteger(), 12);
    // A spreadsheet datetime with seconds arrives as the same encoded value as
    // EncodeDateTime(2024, 3, 5, 10, 30, 15, 0).
    EXPECT_DOUBLE_EQ(items->FieldByName(QStringLiteral("Alta"))->AsDateTime().Val,
                     EncodeDateTime(2024, 3, 5, 10, 30, 15, 0).Val);
    EXPECT_TRUE(items->FieldByName(QStringLiteral("Activo"))->AsBoolean());
    EXPECT_EQ(items->FieldByName(QStringLiteral("Grande"))->AsLargeInt(), 1234567890123456LL);
    // The picture, fitted into its own width by 70 as JPEG.
    const QByteArray picture = items->FieldByName(QStringLiteral("IMAGENMINI"))->AsBytes();
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_TRUE(picture.startsWith("\xFF\xD8"));
    const QImage mini = QImage::fromData(picture, "JPEG");
    // The 800×600 photo is scaled to a height of 70 with its ratio kept: 800·70/600 = 93.3, which
    // gives 93.
    EXPECT_EQ(mini.size(), QSize(93, 70));
    items->Next();
    EXPECT_EQ(items->FieldByName(QStringLiteral("Codigo"))->AsString(), QStringLiteral("A-100"));
    // A plain date arrives as its midnight value.
    EXPECT_DOUBLE_EQ(items->FieldByName(QStringLiteral("Alta"))->AsDateTime().Val, EncodeDate(2023, 12, 31).Val);
    EXPECT_FALSE(items->FieldByName(QStringLiteral("Activo"))->AsBoolean());
    // False is stored as false, not as null.
    EXPECT_FALSE(items->FieldByName(QStringLiteral("Activo"))->IsNull());
    // The row without a picture leaves IMAGENMINI null.
    EXPECT_TRUE(items->FieldByName(QStringLiteral("IMAGENMINI"))->IsNull());
    EXPECT_EQ(items->FieldByName(QStringLiteral("Grande"))->AsLargeInt(), -5);
    items->Next();
    // The third record keeps "0012" as text. Its missing price is null rather than 0.
    EXPECT_EQ(items->FieldByName(QStringLiteral("Codigo"))->AsString(), QStringLiteral("0012"));
    EXPECT_TRUE(items->FieldByName(QStringLiteral("Precio"))->IsNull());

    // ---- the connection test ----
    Boxes->Shown.clear();
    // Handshakes are counted from this point, so only the test click is measured.
    const int before = Server->Handshakes();
    form->BtnTestConnection->click();
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("¡Conexión al motor de sincronización éxitosa!")});
    // One test click makes exactly one handshake.
    EXPECT_EQ(Server->Handshakes(), before + 1);
    const int closed = ClosedPort();
    // Pointing the port field at a closed port makes the next test fail, without reopening the
    // window.
    form->EditRemotePort->setText(QString::number(closed));
    Boxes->Shown.clear();
    form->BtnTestConnection->click();
    ASSERT_EQ(Boxes->Shown.size(), 1);
    // The failure text names the host and port it tried. The streamed text is printed only when
    // the check fails.
    EXPECT_TRUE(Boxes->Shown[0].Text.startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:%1").arg(closed)))
        << qPrintable(Boxes->Shown[0].Text);
    // The mask 0xF0 keeps just the icon bits of the message-box flags.
    EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONERROR);
    // The window is usable afterwards.
    EXPECT_TRUE(form->BtnProcess->isEnabled());
    // close succeeds here because no run is active.
    EXPECT_TRUE(form->close());
    ClearMainActionRegistry();
}

// Processes a single workbook against a slow server and watches the window from a timer while the
// click is still running.
TEST_F(UserFlowTest, WhileARunIsActiveTheButtonsAreOffAndTheWindowStaysOpen)
{
    // With only one definition, a single workbook and a single call are made.
    WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}, {"Factor", ftFloat}}});
    TFormImportData form;
    form.show();
    Connect(form);
    form.BtnGenerate->click();
    Python(QStringLiteral(R"(
wb = openpyxl.load_workbook(folder + 'ExportUnits.xlsx')
wb['Data 1'].append(['PZA', 1])
wb.save(folder + 'ExportUnits.xlsx')
)"));
    // The server takes its time, so the window is seen while the worker waits for it.
    Server->SetOnCall([](const TRpcRecordedCall&) { QThread::msleep(600); });
    // Every field starts at the opposite of what is expected, so if the probe never records
    // anything, the checks below fail.
    struct {
        bool Seen = false;
        bool Running = false;
        bool AnyButton = true;
        bool Closed = true;
    } during;
    QTimer probe;
    // With a 20 ms interval against a 600 ms wait per call, the probe gets many chances to fire
    // while the worker waits.
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The probe waits until the server has recorded a call, meaning the run is inside it, and
        // it records only once.
        if (during.Seen || Server->Calls().isEmpty())
            return;
        during.Seen = true;
        during.Running = form.IsRunning();
        during.AnyButton = form.BtnGenerate->isEnabled() || form.BtnProcess->isEnabled() ||
                           form.BtnClose->isEnabled() || form.BtnTestConnection->isEnabled();
        // A close attempted during the run is stored here; it must be refused.
        during.Closed = form.close();
    });
    probe.start();
    Boxes->Shown.clear();
    // The probe's timer fires during this click because the run lets events through until it ends.
    form.BtnProcess->click();
    probe.stop();
    ASSERT_TRUE(during.Seen);
    EXPECT_TRUE(during.Running);
    EXPECT_FALSE(during.AnyButton);
    EXPECT_FALSE(during.Closed);
    // The refused close left the window open.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Process templates successful!")});
    // Once the run has ended, the buttons are enabled again.
    EXPECT_TRUE(form.BtnProcess->isEnabled() && form.BtnClose->isEnabled());
    EXPECT_TRUE(form.close());
}

}  // namespace
