#include "platform/report/designer/Designer.h"

#include "platform/report/preview/Preview.h"
#include "support/ModalDialogs.h"
#include "DesignerTestUtil.h"
#include "../StoredPictures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTabBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using ReportDesigner = DesignerTest;

// The whole errand of a support engineer: open the template, move and narrow a memo, drag a field
// in, preview, close; the saved template holds the changes and its PDF prints the new field.
TEST_F(ReportDesigner, MoveMemoDropFieldPreviewAndCloseSavesChanges)
{
    ASSERT_FALSE(FReport->Modified());
    TfrxDesigner designer(FReport.get());
    bool ran = false;
    QTimer::singleShot(0, &designer, [&] {
        ran = true;
        EXPECT_TRUE(designer.isVisible());
        TfrxDesignCanvas* canvas = designer.Canvas();
        TfrxNode* desc = FReport->Root()->FindObject(QStringLiteral("Desc"));
        ASSERT_NE(desc, nullptr);

        // Move by 37 units: the grid of 4 takes it to 116.
        const QPointF c = Center(canvas, desc);
        Drag(canvas, c, c + QPointF(37, 1) * canvas->Zoom());
        EXPECT_EQ(designer.Selected(), desc);
        EXPECT_EQ(desc->Prop(QStringLiteral("Left")), QStringLiteral("116"));
        EXPECT_EQ(desc->Prop(QStringLiteral("Top")), QStringLiteral("0"));
        // The inspector follows the selection and the move.
        EXPECT_EQ(designer.Inspector()->ValueOf(QStringLiteral("Left")), QStringLiteral("116"));

        // Narrow it from its right edge so the new field fits between it and the amount.
        const QRectF r = canvas->ObjectRect(desc);
        const QPointF rightHandle = canvas->ToWidget(QPointF(r.right(), r.center().y()));
        Drag(canvas, rightHandle, rightHandle - QPointF(236, 0) * canvas->Zoom());
        EXPECT_EQ(desc->Prop(QStringLiteral("Width")), QStringLiteral("224"));
        EXPECT_EQ(desc->Prop(QStringLiteral("Left")), QStringLiteral("116"));

        TfrxNode* band = FReport->Root()->FindObject(QStringLiteral("MasterData1"));
        const QPointF at = canvas->ToWidget(canvas->BandRect(band).topLeft() + QPointF(361, 0.4));
        ASSERT_TRUE(DropField(designer, QStringLiteral("Detail"), QStringLiteral("C_Unidad"), at));
        TfrxNode* memo = designer.Selected();
        ASSERT_NE(memo, nullptr);
        EXPECT_EQ(memo->Parent(), band);
        EXPECT_EQ(memo->Prop(QStringLiteral("Text")), QStringLiteral("[Detail.\"C_Unidad\"]"));
        EXPECT_EQ(memo->Prop(QStringLiteral("Left")), QStringLiteral("360"));

        // Align it through the inspector's cell, as typed.
        const int row = designer.Inspector()->RowOf(QStringLiteral("HAlign"));
        ASSERT_GE(row, 0);
        designer.Inspector()->item(row, 1)->setText(QStringLiteral("hacenter"));
        QApplication::processEvents();
        EXPECT_EQ(memo->Prop(QStringLiteral("HAlign")), QStringLiteral("haCenter"));

        designer.Tabs()->setCurrentIndex(2);
        EXPECT_TRUE(designer.PreviewError().isEmpty()) << designer.PreviewError().toStdString();
        EXPECT_EQ(FReport->PreparedPageCount(), 1);
        EXPECT_EQ(designer.Preview()->PageCount(), 1);

        if (const QByteArray shot = qgetenv("QTV_DESIGNER_SCREENSHOT"); !shot.isEmpty()) {
            designer.Tabs()->setCurrentIndex(0);
            designer.Select(desc);
            QApplication::processEvents();
            designer.grab().save(QString::fromLocal8Bit(shot));
        }
        designer.close();
    });
    designer.ShowModal();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(FReport->Modified());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("invoice.fr3"));
    FReport->SaveToFile(file);
    TfrxReport saved;
    saved.LoadFromFile(file);
    TfrxNode* desc = saved.Root()->FindObject(QStringLiteral("Desc"));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->Prop(QStringLiteral("Left")), QStringLiteral("116"));
    EXPECT_EQ(desc->Prop(QStringLiteral("Width")), QStringLiteral("224"));
    TfrxNode* memo = saved.Root()->FindObject(QStringLiteral("Memo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->Prop(QStringLiteral("DataSet")), QStringLiteral("FRX_Detail"));
    EXPECT_EQ(memo->Prop(QStringLiteral("DataField")), QStringLiteral("C_Unidad"));
    EXPECT_EQ(memo->Prop(QStringLiteral("Font.Name")), QStringLiteral("Arial"));
    EXPECT_EQ(memo->Prop(QStringLiteral("Font.Size")), QStringLiteral("10"));
    // The template already listed Detail: it is not listed twice.
    EXPECT_EQ(saved.TemplateDataSets(), QStringList({"Header", "Detail"}));

    saved.AddDataSet(&FHeader);
    saved.AddDataSet(&FDetail);
    ASSERT_TRUE(saved.PrepareReport());
    const QString text = PdfText(saved.ExportToPDF());
    EXPECT_TRUE(text.contains(QStringLiteral("Refresco Botella"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Galletas Paquete"))) << text.toStdString();
}

// Each edit is one undo step, a drag included however many moves it took; undoing them all gives
// back the template byte for byte.
TEST_F(ReportDesigner, UndoRevertsEachEditToTheExactTemplate)
{
    const QByteArray original = FReport->SaveToData();
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxDesignCanvas* canvas = designer.Canvas();
    EXPECT_FALSE(designer.CanUndo());

    TfrxNode* qty = FReport->Root()->FindObject(QStringLiteral("Qty"));
    Drag(canvas, Center(canvas, qty), Center(canvas, qty) + QPointF(0, 1));  // less than half a grid step
    EXPECT_FALSE(designer.CanUndo()) << "a click without a change is no edit";
    Drag(canvas, Center(canvas, qty), Center(canvas, qty) + QPointF(20, 0));
    const QByteArray afterDrag = FReport->SaveToData();
    TfrxNode* band = designer.InsertBand(QStringLiteral("TfrxReportSummary"));
    ASSERT_NE(band, nullptr);
    designer.InsertObject(QStringLiteral("TfrxLineView"), band, QPointF(10, 10));
    designer.Select(FReport->Root()->FindObject(QStringLiteral("Shape1")));
    designer.DeleteSelected();
    EXPECT_EQ(FReport->Root()->FindObject(QStringLiteral("Shape1")), nullptr);
    designer.ScriptEditor()->setPlainText(QStringLiteral("begin\n  Engine.ShowBand(Footer1);\nend."));
    designer.CommitScript();
    EXPECT_EQ(FReport->ScriptText(), QStringLiteral("begin\r\n  Engine.ShowBand(Footer1);\r\nend."));

    for (int i = 0; i < 4; ++i) designer.Undo();
    EXPECT_EQ(FReport->SaveToData(), afterDrag);
    EXPECT_EQ(designer.ScriptEditor()->toPlainText(), QStringLiteral("begin\nend."));
    designer.Undo();
    EXPECT_EQ(FReport->SaveToData(), original);
    EXPECT_FALSE(designer.CanUndo());
    // The canvas works on the restored document.
    TfrxNode* restored = FReport->Root()->FindObject(QStringLiteral("Qty"));
    EXPECT_EQ(canvas->ObjectAt(Center(canvas, restored)), restored);
    designer.close();
}

// What the inspector lets through: numbers in either decimal separator, enumerations in any case,
// known colours, unique names, bound data sets; everything else is refused and nothing changes.
TEST_F(ReportDesigner, InspectorValuesAreCheckedBeforeTheyReachTheTemplate)
{
    struct TCase {
        const char* Object;
        const char* Property;
        const char* Value;
        bool Accepted;
        const char* Stored;  // what the template then holds
    };
    const TCase cases[] = {
        {"Desc", "Left", "12,5", true, "12.5"},
        {"Desc", "Width", "-3", false, "460"},
        {"Desc", "Height", "abc", false, "20"},
        {"Desc", "Font.Size", "0", false, "9"},
        {"Desc", "HAlign", "hacenter", true, "haCenter"},
        {"Desc", "HAlign", "middle", false, "haCenter"},
        {"Desc", "Font.Style", "1.5", false, ""},
        {"Desc", "Frame.Typ", "16", false, ""},
        {"Desc", "Frame.Typ", "15", true, "15"},
        {"Desc", "Font.Color", "clRed", true, "clRed"},
        {"Desc", "Font.Color", "reddish", false, "clRed"},
        {"Desc", "Name", "Qty", false, "Desc"},
        {"Desc", "Name", "1abc", false, "Desc"},
        {"Desc", "DataSetName", "Nope", false, ""},
        {"Desc", "DataSetName", "detail", true, "Detail"},
        {"Desc", "Name", "Description", true, "Description"},
        {"Page1", "PaperWidth", "0", false, "215.9"},
        {"Page1", "Orientation", "POLANDSCAPE", true, "poLandscape"},
        {"MasterData1", "Height", "24", true, "24"},
    };
    TfrxDesigner designer(FReport.get());
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Object) + "." + c.Property + " = " + c.Value);
        TfrxNode* node = FReport->Root()->FindObject(QString::fromLatin1(c.Object));
        if (!node) node = FReport->Root()->FindObject(QString::fromLatin1(c.Stored));
        ASSERT_NE(node, nullptr);
        const QByteArray before = FReport->SaveToData();
        const bool couldUndo = designer.CanUndo();
        QString error;
        EXPECT_EQ(designer.SetProperty(node, QString::fromLatin1(c.Property), QString::fromLatin1(c.Value), &error), c.Accepted);
        EXPECT_EQ(node->Prop(QString::fromLatin1(c.Property)), QString::fromLatin1(c.Stored));
        if (!c.Accepted) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(FReport->SaveToData(), before);
            EXPECT_EQ(designer.CanUndo(), couldUndo);
        }
    }
    // Binding a data set also names its component, as the engine looks bands and memos up by either.
    EXPECT_EQ(FReport->Root()->FindObject(QStringLiteral("Description"))->Prop(QStringLiteral("DataSet")), QStringLiteral("FRX_Detail"));
    // The inspector offers the bound data sets and the fields of the chosen one.
    designer.Select(FReport->Root()->FindObject(QStringLiteral("Description")));
    EXPECT_EQ(designer.Inspector()->Choices(QStringLiteral("DataSetName")), QStringList({"", "Header", "Detail"}));
    EXPECT_TRUE(designer.Inspector()->Choices(QStringLiteral("DataField")).contains(QStringLiteral("C_Unidad")));
}

// Binding a memo to a data set the template does not list yet adds the data set to its list.
TEST_F(ReportDesigner, BindingANewDataSetListsItInTheTemplate)
{
    TfrxUserDataSet store(QStringLiteral("Store"), {"Name"});
    store.SetComponentName(QStringLiteral("FRX_Store"));
    store.AppendRow({Variant(QStringLiteral("SUCURSAL NORTE"))});
    FReport->AddDataSet(&store);
    TfrxDesigner designer(FReport.get());
    TfrxNode* title = designer.InsertBand(QStringLiteral("TfrxReportTitle"));
    TfrxNode* memo = designer.InsertField(QStringLiteral("store"), QStringLiteral("Name"), title, QPointF(0, 0));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->Prop(QStringLiteral("Text")), QStringLiteral("[Store.\"Name\"]"));
    EXPECT_EQ(FReport->TemplateDataSets(), QStringList({"Header", "Detail", "Store"}));
    // The drop is one step for undo.
    designer.Undo();
    EXPECT_EQ(memo = FReport->Root()->FindObject(QStringLiteral("Memo1")), nullptr);
    EXPECT_EQ(FReport->TemplateDataSets(), QStringList({"Header", "Detail"}));
    EXPECT_EQ(designer.InsertField(QStringLiteral("Nope"), QStringLiteral("Name"), title, QPointF()), nullptr);
}

// New pages are A4 portrait with 10 mm margins; bands stack below the last one; objects placed by
// clicking take unique names, Arial 10 and the grid; a click off the bands places nothing.
TEST_F(ReportDesigner, NewPageBandsAndObjectsTakeTheirDefaults)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxNode* page = designer.NewPage();
    EXPECT_EQ(designer.CurrentPageIndex(), 1);
    EXPECT_EQ(page->ObjName(), QStringLiteral("Page2"));
    TfrxReportPage v;
    v.Read(page);
    EXPECT_EQ(v.PaperWidth, 210);
    EXPECT_EQ(v.PaperHeight, 297);
    EXPECT_FALSE(v.Landscape());
    for (double m : {v.LeftMargin, v.RightMargin, v.TopMargin, v.BottomMargin}) EXPECT_EQ(m, 10);
    EXPECT_EQ(designer.PageTabs()->count(), 2);

    TfrxNode* b1 = designer.InsertBand(QStringLiteral("TfrxReportTitle"));
    TfrxNode* b2 = designer.InsertBand(QStringLiteral("TfrxMasterData"));
    EXPECT_EQ(b1->ObjName(), QStringLiteral("ReportTitle1"));
    EXPECT_EQ(b2->ObjName(), QStringLiteral("MasterData2"));  // MasterData1 is on the first page
    EXPECT_GE(b2->PropFloat(QStringLiteral("Top")), b1->PropFloat(QStringLiteral("Top")) + b1->PropFloat(QStringLiteral("Height")));
    EXPECT_NEAR(b1->PropFloat(QStringLiteral("Width")), 190 * fr_mm, 0.01);

    // Arm the memo tool, then click off the bands and then inside the title band.
    QAction* memoTool = nullptr;
    for (QAction* a : designer.InsertActions())
        if (a->data().toString() == QLatin1String("TfrxMemoView")) memoTool = a;
    ASSERT_NE(memoTool, nullptr);
    memoTool->trigger();
    TfrxDesignCanvas* canvas = designer.Canvas();
    Mouse(canvas, QEvent::MouseButtonPress, canvas->ToWidget(QPointF(5, 5)), Qt::LeftButton);
    EXPECT_EQ(b1->ChildCount(), 0);
    const QPointF click = canvas->ToWidget(canvas->BandRect(b1).topLeft() + QPointF(41, 3));
    Mouse(canvas, QEvent::MouseButtonPress, click, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, click, Qt::NoButton);
    ASSERT_EQ(b1->ChildCount(), 1);
    TfrxNode* memo = b1->Child(0);
    EXPECT_EQ(memo->ObjName(), QStringLiteral("Memo1"));
    EXPECT_EQ(memo->Prop(QStringLiteral("Left")), QStringLiteral("40"));
    EXPECT_EQ(memo->Prop(QStringLiteral("Top")), QStringLiteral("4"));
    TfrxMemoView f;
    f.Read(memo);
    EXPECT_EQ(f.Font.Name, QStringLiteral("Arial"));
    EXPECT_EQ(f.Font.Size, 10);
    // The tool is spent: the next click selects.
    Mouse(canvas, QEvent::MouseButtonPress, click, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, click, Qt::NoButton);
    EXPECT_EQ(b1->ChildCount(), 1);
    EXPECT_EQ(designer.Selected(), memo);

    // A memo cannot be dragged flatter than one grid step; a line can be flat.
    const QRectF r = canvas->ObjectRect(memo);
    const QPointF bottom = canvas->ToWidget(QPointF(r.center().x(), r.bottom()));
    Drag(canvas, bottom, bottom - QPointF(0, 60));
    EXPECT_EQ(memo->Prop(QStringLiteral("Height")), QStringLiteral("4"));
    TfrxNode* line = designer.InsertObject(QStringLiteral("TfrxLineView"), b2, QPointF(0, 8));
    EXPECT_EQ(line->Prop(QStringLiteral("Height")), QStringLiteral("0"));
    EXPECT_EQ(designer.InsertObject(QStringLiteral("TfrxMemoView"), nullptr, QPointF()), nullptr);

    // All object kinds draw without the engine's data.
    for (const char* cls : {"TfrxPictureView", "TfrxShapeView", "TfrxBarcodeView", "TfrxBarcode2DView", "TfrxSysMemoView"})
        EXPECT_NE(designer.InsertObject(QString::fromLatin1(cls), b2, QPointF(100, 0)), nullptr) << cls;
    EXPECT_FALSE(canvas->grab().isNull());

    designer.DeletePage(1);
    EXPECT_EQ(FReport->Pages().size(), 1);
    designer.DeletePage(0);  // the last page stays
    EXPECT_EQ(FReport->Pages().size(), 1);
    designer.close();
}

// The function list shows registered functions under their category with their descriptions.
TEST_F(ReportDesigner, FunctionListShowsCategoriesAndDescriptions)
{
    TfrxDesigner designer(FReport.get());
    QTreeWidgetItem* category = nullptr;
    for (int i = 0; i < designer.FunctionTree()->topLevelItemCount(); ++i)
        if (designer.FunctionTree()->topLevelItem(i)->text(0) == QLatin1String("Vorn QTV Functions"))
            category = designer.FunctionTree()->topLevelItem(i);
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->childCount(), 1);
    designer.FunctionTree()->setCurrentItem(category->child(0));
    EXPECT_TRUE(designer.FunctionHint()->text().contains(QStringLiteral("function AmountToText(const amount: Currency): string")));
    EXPECT_TRUE(designer.FunctionHint()->text().contains(QStringLiteral("Return the amount like a text description.")));
    EXPECT_FALSE(designer.FunctionTree()->findItems(QStringLiteral("copy"), Qt::MatchFixedString | Qt::MatchRecursive).isEmpty());
}

// A script that does not compile shows its message in the preview and the designer stays usable;
// the fixed script previews again.
TEST_F(ReportDesigner, PreviewShowsScriptErrorsAndRecovers)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    designer.ScriptEditor()->setPlainText(QStringLiteral("begin\n  x := ;\nend."));
    designer.Tabs()->setCurrentIndex(2);
    EXPECT_FALSE(designer.PreviewError().isEmpty());
    EXPECT_EQ(designer.Preview()->PageCount(), 0);
    designer.Tabs()->setCurrentIndex(1);
    designer.ScriptEditor()->setPlainText(QStringLiteral("begin\nend."));
    EXPECT_TRUE(designer.ShowPreview()) << designer.PreviewError().toStdString();
    EXPECT_EQ(designer.Preview()->PageCount(), 1);
    // The script ends as the template had it: there is nothing to save.
    designer.close();
    EXPECT_FALSE(FReport->Modified());
}

// The preview tab has the preview's tool bar; it exports with the owner's settings, and closing
// it (Escape) goes back to the page being designed.
TEST_F(ReportDesigner, PreviewTabToolBarExportsAndCloses)
{
    TfrxDesigner designer(FReport.get());
    TfrxPDFExportOptions options;
    options.Author = QStringLiteral("Designer Test");
    designer.SetPDFExportOptions(options);
    designer.show();
    ASSERT_TRUE(designer.ShowPreview()) << designer.PreviewError().toStdString();
    TfrxPreview* panel = designer.PreviewPanel();
    EXPECT_TRUE(panel->ActionPrint->isEnabled());
    EXPECT_TRUE(panel->ActionExportPDF->isEnabled());
    EXPECT_EQ(panel->PDFExportOptions.Author, QStringLiteral("Designer Test"));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("designer.pdf"));
    panel->ExportToPDF(pdf);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(PdfText(f.readAll()).contains(QStringLiteral("ESCUELA KEMPER URGATE")));
    panel->ActionClose->trigger();
    EXPECT_EQ(designer.Tabs()->currentIndex(), 0);
    EXPECT_TRUE(designer.isVisible());
    designer.close();
}

// Inspector edits: a memo's lines go through the memo editor behind the Text row's button and
// survive it, and an edit committed by the click that selects another object still lands on the
// object it was typed for.
TEST_F(ReportDesigner, InspectorEditsKeepLinesAndLandOnTheirObject)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxNode* desc = Obj(QStringLiteral("Desc"));
    desc->SetProp(QStringLiteral("Text"), QStringLiteral("Linea uno\r\nLinea dos"));
    designer.Select(desc);
    TfrxObjectInspector* inspector = designer.Inspector();
    const QModelIndex textIndex = inspector->model()->index(inspector->RowOf(QStringLiteral("Text")), 1);
    inspector->setCurrentIndex(textIndex);
    inspector->edit(textIndex);
    QWidget* editor = inspector->indexWidget(textIndex);
    ASSERT_NE(editor, nullptr);
    auto* line = editor->findChild<QLineEdit*>();
    auto* button = editor->findChild<QToolButton*>(QStringLiteral("PropertyDialogButton"));
    ASSERT_TRUE(line && button);
    EXPECT_TRUE(line->isReadOnly()) << "one line would join the memo's lines";
    EXPECT_EQ(line->text(), QStringLiteral("Linea uno ..."));
    QString shown;
    auto found = AnswerNextDialog<TfrxMemoEditor>([&](TfrxMemoEditor* memo) {
        shown = memo->Editor()->toPlainText();
        memo->Editor()->setPlainText(QStringLiteral("Linea uno\nLinea dos\nLinea tres"));
        memo->accept();
    });
    button->click();
    ASSERT_TRUE(WaitFor([&] { return *found && desc->Prop(QStringLiteral("Text")).endsWith(QLatin1String("tres")); }));
    EXPECT_EQ(shown, QStringLiteral("Linea uno\nLinea dos"));
    EXPECT_EQ(desc->Prop(QStringLiteral("Text")), QStringLiteral("Linea uno\r\nLinea dos\r\nLinea tres"));

    // A format typed for Desc and committed by the click on Qty.
    const QModelIndex format = inspector->model()->index(inspector->RowOf(QStringLiteral("DisplayFormat.FormatStr")), 1);
    QAbstractItemDelegate* delegate = inspector->itemDelegateForColumn(1);
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> formatEditor(delegate->createEditor(inspector->viewport(), option, format));
    auto* formatLine = qobject_cast<QLineEdit*>(formatEditor.get());
    ASSERT_NE(formatLine, nullptr);
    formatLine->setText(QStringLiteral("#,##0.00"));
    delegate->setModelData(formatEditor.get(), inspector->model(), format);
    designer.Select(Obj(QStringLiteral("Qty")));
    QApplication::processEvents();
    EXPECT_EQ(desc->Prop(QStringLiteral("DisplayFormat.FormatStr")), QStringLiteral("#,##0.00"));
    EXPECT_FALSE(Obj(QStringLiteral("Qty"))->HasProp(QStringLiteral("DisplayFormat.FormatStr")));
    EXPECT_EQ(designer.Inspector()->ValueOf(QStringLiteral("Name")), QStringLiteral("Qty"));

    // A refused value is put back in the cell and explained.
    const int row = inspector->RowOf(QStringLiteral("Width"));
    inspector->item(row, 1)->setText(QStringLiteral("ancho"));
    QApplication::processEvents();
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("Width")), QStringLiteral("80"));
    EXPECT_TRUE(designer.StatusText().contains(QStringLiteral("ancho")));
    designer.close();
}

// The designer shows a logo stored in the property stream form as the engine prints it, and names
// a picture it cannot decode; the stored bytes stay as they were.
TEST_F(ReportDesigner, StoredPicturesShowAndTheUndecodableOneIsNamed)
{
    const QByteArray logo = StreamBytes(GraphicBytes("TPNGObject", ImageBytes(16, 12, QColor(200, 30, 30), "PNG"), false));
    const QByteArray metafile = StreamBytes(GraphicBytes("TMetafile", QByteArray::fromHex("D7CDC69A000000000000"), true));
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport>\r\n<TfrxReportPage Name=\"Page1\">\r\n"
                           "<TfrxReportTitle Name=\"ReportTitle1\" Width=\"700\" Height=\"100\">" +
                           PictureView(QStringLiteral("Logo"), 0, 0, 80, 60, logo) + PictureView(QStringLiteral("Seal"), 200, 0, 80, 60, metafile) +
                           "</TfrxReportTitle>\r\n</TfrxReportPage>\r\n</TfrxReport>\r\n";
    FReport->LoadFromData(xml);
    TfrxDesigner designer(FReport.get());
    EXPECT_FALSE(TfrxDesigner::StoredPicture(Obj(QStringLiteral("Logo"))).isNull());
    EXPECT_TRUE(designer.StatusText().contains(QStringLiteral("Seal: "))) << designer.StatusText().toStdString();
    EXPECT_TRUE(designer.StatusText().contains(QStringLiteral("TMetafile"))) << designer.StatusText().toStdString();
    EXPECT_FALSE(designer.StatusText().contains(QStringLiteral("Logo")));
    TfrxDesignCanvas* canvas = designer.Canvas();
    canvas->resize(canvas->sizeHint());
    const QImage shown = canvas->grab().toImage();
    const QPointF middle = canvas->ToWidget(canvas->ObjectRect(Obj(QStringLiteral("Logo"))).center());
    EXPECT_EQ(shown.pixelColor(middle.toPoint()), QColor(200, 30, 30));
    designer.close();
    EXPECT_EQ(FReport->SaveToData(), xml);
}

// A script the designer only showed is kept as the template had it, whatever characters it holds
// (a non-breaking space inside a text, a line that ends with CR alone); an edit keeps them too.
TEST_F(ReportDesigner, AScriptShownIsKeptCharacterForCharacter)
{
    const QString nbsp(QChar(0x00A0));
    const QStringList scripts = {
        QStringLiteral("begin\r\n  Memo1.Text := 'Total:") + nbsp + QStringLiteral("$';\r\nend."),
        QStringLiteral("begin\r  x := 1;\rend."),
        QStringLiteral("begin\r\n  x := 1;\r\nend.\r\n"),
    };
    for (const QString& script : scripts) {
        SCOPED_TRACE(script.toStdString());
        FReport->SetScriptText(script);
        FReport->SetModified(false);
        {
            TfrxDesigner designer(FReport.get());
            designer.show();
            designer.close();
        }
        EXPECT_EQ(FReport->ScriptText().toStdString(), script.toStdString());
        EXPECT_FALSE(FReport->Modified());
    }
    // An edit writes CR LF line ends and keeps the text's own characters.
    FReport->SetScriptText(scripts[0]);
    FReport->SetModified(false);
    TfrxDesigner designer(FReport.get());
    designer.show();
    designer.ScriptEditor()->moveCursor(QTextCursor::End);
    designer.ScriptEditor()->insertPlainText(QStringLiteral("\n// checked"));
    designer.close();
    EXPECT_EQ(FReport->ScriptText().toStdString(), (scripts[0] + QStringLiteral("\r\n// checked")).toStdString());
    EXPECT_TRUE(FReport->Modified());
}
