// The designer as its users work it: several objects selected and arranged, every kind of change
// undone and redone, objects over the clipboard between bands and pages, the typed editors of the
// inspector, fields dropped on bands, bands in the order they print, the report tree, zoom,
// rulers, page setup and the tool bars.
#include "DesignerTestUtil.h"
#include "platform/report/preview/Preview.h"
#include "support/ModalDialogs.h"

#include <QAction>
#include <QMenu>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidgetAction>

namespace {

using DesignerEditing = DesignerTest;

QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

// Pairs of objects of a band that overlap.
QStringList Overlaps(const TfrxNode* band)
{
    QStringList r;
    const QList<TfrxNode*> objs = band->Elements();
    for (int i = 0; i < objs.size(); ++i)
        for (int j = i + 1; j < objs.size(); ++j) {
            const QRectF a(objs[i]->PropFloat(QStringLiteral("Left")), objs[i]->PropFloat(QStringLiteral("Top")),
                           objs[i]->PropFloat(QStringLiteral("Width")), objs[i]->PropFloat(QStringLiteral("Height")));
            const QRectF b(objs[j]->PropFloat(QStringLiteral("Left")), objs[j]->PropFloat(QStringLiteral("Top")),
                           objs[j]->PropFloat(QStringLiteral("Width")), objs[j]->PropFloat(QStringLiteral("Height")));
            if (a.intersects(b)) r << objs[i]->ObjName() + QLatin1Char('/') + objs[j]->ObjName();
        }
    return r;
}

QModelIndex ValueIndex(TfrxObjectInspector* inspector, const QString& property)
{
    return inspector->model()->index(inspector->RowOf(property), 1);
}

// Opens the inspector's own editor of a row, as a double-click on the cell does.
QWidget* OpenEditor(TfrxObjectInspector* inspector, const QString& property)
{
    const QModelIndex index = ValueIndex(inspector, property);
    inspector->setCurrentIndex(index);
    inspector->edit(index);
    return inspector->indexWidget(index);
}

}  // namespace

// Click, Shift+click (twice takes one out again) and a drag of one of them move three objects in
// two bands together, on the grid; aligning goes by the primary one; each is one step to undo and
// redo; the template holds exactly these changes.
TEST_F(DesignerEditing, MultiSelectionMovesAndAlignsAsOneStepEach)
{
    const QByteArray original = FReport->SaveToData();
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxDesignCanvas* canvas = designer.Canvas();
    TfrxNode *qty = Obj(QStringLiteral("Qty")), *desc = Obj(QStringLiteral("Desc")), *subtotal = Obj(QStringLiteral("Subtotal"));
    Click(canvas, Center(canvas, qty));
    Click(canvas, Center(canvas, desc), Qt::ShiftModifier);
    Click(canvas, Center(canvas, subtotal), Qt::ShiftModifier);
    Click(canvas, Center(canvas, desc), Qt::ShiftModifier);
    EXPECT_EQ(designer.Selection(), (QList<TfrxNode*>{qty, subtotal}));
    Click(canvas, Center(canvas, desc), Qt::ShiftModifier);
    ASSERT_EQ(designer.Selection(), (QList<TfrxNode*>{qty, subtotal, desc}));
    EXPECT_EQ(designer.Selected(), desc);
    EXPECT_TRUE(designer.Action(QStringLiteral("ActionAlignLeft"))->isEnabled());

    // 9 and 5 units: Desc lands on the grid at 88, 4; the others keep their distance to it.
    Drag(canvas, Center(canvas, desc), Center(canvas, desc) + QPointF(9, 5) * canvas->Zoom());
    EXPECT_EQ(designer.Selection().size(), 3);
    const QStringList moved = {"Desc.Left: 80 -> 88", "Desc.Top: 0 -> 4", "Qty.Left: 0 -> 8",  "Qty.Top: 0 -> 4",
                               "Subtotal.Left: 440 -> 448", "Subtotal.Top: 4 -> 8"};
    EXPECT_EQ(Sorted(TemplateDiff(original, FReport->SaveToData())), Sorted(moved));
    const QByteArray afterMove = FReport->SaveToData();

    designer.Action(QStringLiteral("ActionAlignLeft"))->trigger();
    designer.Action(QStringLiteral("ActionAlignTop"))->trigger();
    const QByteArray aligned = FReport->SaveToData();
    EXPECT_EQ(Sorted(TemplateDiff(original, aligned)),
              Sorted({"Desc.Left: 80 -> 88", "Desc.Top: 0 -> 4", "Qty.Left: 0 -> 88", "Qty.Top: 0 -> 4", "Subtotal.Left: 440 -> 88"}));

    designer.Undo();
    designer.Undo();
    EXPECT_EQ(FReport->SaveToData(), afterMove);
    designer.Undo();
    EXPECT_EQ(FReport->SaveToData(), original);
    EXPECT_FALSE(designer.CanUndo());
    for (int i = 0; i < 3; ++i) designer.Redo();
    EXPECT_EQ(FReport->SaveToData(), aligned);
    EXPECT_FALSE(designer.CanRedo());
    // The selection survives undo and redo by name; the nodes are new.
    qty = Obj(QStringLiteral("Qty"));
    desc = Obj(QStringLiteral("Desc"));
    EXPECT_EQ(designer.Selection(), (QList<TfrxNode*>{qty, Obj(QStringLiteral("Subtotal")), desc}));

    // Same width, and three objects spaced evenly between the outer two.
    TfrxNode *qr = Obj(QStringLiteral("QR")), *seal = Obj(QStringLiteral("Seal")), *sub = Obj(QStringLiteral("Subtotal"));
    designer.SetSelection({qr, seal, sub});
    sub->SetProp(QStringLiteral("Left"), QStringLiteral("600"));
    sub->SetProp(QStringLiteral("Width"), QStringLiteral("100"));
    designer.Align(TfrxAlign::alSpaceHorz);
    EXPECT_EQ(qr->Prop(QStringLiteral("Left")), QStringLiteral("0"));
    EXPECT_EQ(sub->Prop(QStringLiteral("Left")), QStringLiteral("600"));
    const double gap1 = seal->PropFloat(QStringLiteral("Left")) - 150;
    const double gap2 = 600 - seal->PropFloat(QStringLiteral("Left")) - 570;
    EXPECT_NEAR(gap1, gap2, 0.011);
    designer.Align(TfrxAlign::alSameWidth);
    for (TfrxNode* n : {qr, seal}) EXPECT_EQ(n->Prop(QStringLiteral("Width")), QStringLiteral("100"));

    // A rubber band from the margin over the data band picks the two objects it touches.
    designer.Select(nullptr);
    const QRectF band = canvas->BandRect(Obj(QStringLiteral("MasterData1")));
    Drag(canvas, canvas->ToWidget(QPointF(band.left() - 20, band.top() + 10)), canvas->ToWidget(QPointF(band.left() + 100, band.top() + 12)));
    EXPECT_EQ(designer.Selection(), (QList<TfrxNode*>{qty, desc}));
    // A click on one of them selects it alone; Escape selects nothing.
    Click(canvas, Center(canvas, desc));
    EXPECT_EQ(designer.Selection(), (QList<TfrxNode*>{desc}));
    Key(canvas, Qt::Key_Escape);
    EXPECT_TRUE(designer.Selection().isEmpty());
    designer.close();
}

// Every kind of change is one step: undo gives back the template byte for byte, redo the changed
// one, and there is nothing more to undo.
TEST_F(DesignerEditing, UndoAndRedoOfEachKindOfChange)
{
    using TEdit = std::function<void(DesignerEditing&, TfrxDesigner&, TfrxDesignCanvas*)>;
    const struct {
        const char* Name;
        TEdit Edit;
    } cases[] = {
        {"property", [](auto& t, TfrxDesigner& d, auto) { d.SetProperty(t.Obj("Desc"), "HAlign", "haRight"); }},
        {"check box in the inspector",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Desc"));
             d.Inspector()->item(d.Inspector()->RowOf("WordWrap"), 1)->setCheckState(Qt::Unchecked);
             QApplication::processEvents();
         }},
        {"drag", [](auto& t, TfrxDesigner&, TfrxDesignCanvas* c) { Drag(c, Center(c, t.Obj("Desc")), Center(c, t.Obj("Desc")) + QPointF(30, 0)); }},
        {"handle",
         [](auto& t, TfrxDesigner& d, TfrxDesignCanvas* c) {
             d.Select(t.Obj("Seal"));
             const QRectF r = c->ObjectRect(t.Obj("Seal"));
             const QPointF h = c->ToWidget(QPointF(r.right(), r.bottom()));
             Drag(c, h, h + QPointF(-40, 20) * c->Zoom());
         }},
        {"arrow key",
         [](auto& t, TfrxDesigner& d, TfrxDesignCanvas* c) {
             d.Select(t.Obj("Qty"));
             Key(c, Qt::Key_Right);
         }},
        {"Shift+arrow",
         [](auto& t, TfrxDesigner& d, TfrxDesignCanvas* c) {
             d.SetSelection({t.Obj("Qty"), t.Obj("Desc")});
             Key(c, Qt::Key_Down, Qt::ShiftModifier);
         }},
        {"align",
         [](auto& t, TfrxDesigner& d, auto) {
             d.SetSelection({t.Obj("Qty"), t.Obj("Desc")});
             d.Align(TfrxAlign::alRight);
         }},
        {"space evenly",
         [](auto& t, TfrxDesigner& d, auto) {
             d.SetSelection({t.Obj("QR"), t.Obj("Seal"), t.Obj("Subtotal")});
             d.Align(TfrxAlign::alSpaceHorz);
         }},
        {"bring to front",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Qty"));
             d.BringToFront();
         }},
        {"send to back",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Amount"));
             d.SendToBack();
         }},
        {"cut",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Qty"));
             d.CutSelection();
         }},
        {"paste",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Qty"));
             d.CopySelection();
             d.Select(t.Obj("Footer1"));
             d.Paste();
         }},
        {"duplicate",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("PageNo"));
             d.DuplicateSelection();
         }},
        {"Delete key",
         [](auto& t, TfrxDesigner& d, TfrxDesignCanvas* c) {
             d.Select(t.Obj("Shape1"));
             Key(c, Qt::Key_Delete);
         }},
        {"into another band",
         [](auto& t, TfrxDesigner&, TfrxDesignCanvas* c) {
             Drag(c, Center(c, t.Obj("PageNo")), Center(c, t.Obj("PageNo")) - QPointF(0, 60) * c->Zoom());
         }},
        {"band edge",
         [](auto& t, TfrxDesigner&, TfrxDesignCanvas* c) {
             const QRectF r = c->BandRect(t.Obj("Footer1"));
             const QPointF edge = c->ToWidget(QPointF(r.center().x(), r.bottom()));
             Drag(c, edge, edge + QPointF(0, 16) * c->Zoom());
         }},
        {"band inserted", [](auto&, TfrxDesigner& d, auto) { d.InsertBand("TfrxGroupHeader"); }},
        {"band kind", [](auto& t, TfrxDesigner& d, auto) { d.SetProperty(t.Obj("Footer1"), "Kind", "ReportSummary"); }},
        {"field dropped",
         [](auto& t, TfrxDesigner& d, TfrxDesignCanvas* c) {
             DropField(d, "Detail", "C_Unidad", c->ToWidget(c->BandRect(t.Obj("Footer1")).topLeft() + QPointF(200, 100)));
         }},
        {"font",
         [](auto& t, TfrxDesigner& d, auto) {
             d.Select(t.Obj("Desc"));
             d.SetFontOnSelection(QFont("DejaVu Serif", 12));
         }},
        {"memo editor",
         [](auto& t, TfrxDesigner& d, auto) {
             AnswerNextDialog<TfrxMemoEditor>([](TfrxMemoEditor* m) {
                 m->Editor()->setPlainText("Total:");
                 m->accept();
             });
             d.EditMemo(t.Obj("Subtotal"));
         }},
        {"page setup",
         [](auto&, TfrxDesigner& d, auto) {
             TfrxPageSetup s = d.PageSetupOf(d.CurrentPage());
             s.Landscape = true;
             std::swap(s.PaperWidth, s.PaperHeight);
             d.SetPageSetup(d.CurrentPage(), s);
         }},
        {"new page", [](auto&, TfrxDesigner& d, auto) { d.NewPage(); }},
        {"script",
         [](auto&, TfrxDesigner& d, auto) {
             d.ScriptEditor()->setPlainText("begin\n  Engine.ShowBand(Footer1);\nend.");
             d.CommitScript();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FReport->LoadFromFile(DesignerFixture(QStringLiteral("invoice.fr3")));
        TfrxDesigner designer(FReport.get());
        designer.show();
        const QByteArray before = FReport->SaveToData();
        c.Edit(*this, designer, designer.Canvas());
        const QByteArray after = FReport->SaveToData();
        EXPECT_NE(after, before) << "the edit changed nothing";
        ASSERT_TRUE(designer.CanUndo());
        EXPECT_TRUE(designer.Action(QStringLiteral("ActionUndo"))->isEnabled());
        designer.Action(QStringLiteral("ActionUndo"))->trigger();
        EXPECT_EQ(FReport->SaveToData(), before);
        EXPECT_FALSE(designer.CanUndo()) << "one edit, one step";
        ASSERT_TRUE(designer.CanRedo());
        designer.Action(QStringLiteral("ActionRedo"))->trigger();
        EXPECT_EQ(FReport->SaveToData(), after);
        EXPECT_FALSE(designer.CanRedo());
        // A new edit after an undo drops what could have been redone.
        designer.Undo();
        designer.SetProperty(Obj(QStringLiteral("PageNo")), QStringLiteral("Left"), QStringLiteral("8"));
        EXPECT_FALSE(designer.CanRedo());
        designer.close();
    }
}

// Objects copied from the data band go into the footer band at a free place, under new names and
// with their layout, and onto a band of another page at the copied place; cut and paste keeps a
// name; a duplicate in a full band goes below and the band grows.
TEST_F(DesignerEditing, CopyAndPasteBetweenBandsAndPages)
{
    const QByteArray original = FReport->SaveToData();
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxDesignCanvas* canvas = designer.Canvas();
    Click(canvas, Center(canvas, Obj(QStringLiteral("Qty"))));
    Click(canvas, Center(canvas, Obj(QStringLiteral("Desc"))), Qt::ShiftModifier);
    EXPECT_FALSE(designer.Action(QStringLiteral("ActionPaste"))->isEnabled());
    designer.Action(QStringLiteral("ActionCopy"))->trigger();
    EXPECT_TRUE(designer.Action(QStringLiteral("ActionPaste"))->isEnabled());
    EXPECT_EQ(FReport->SaveToData(), original) << "copying changes nothing";

    TfrxNode* footer = Obj(QStringLiteral("Footer1"));
    Click(canvas, canvas->ToWidget(canvas->BandRect(footer).topLeft() + QPointF(300, 150)));
    ASSERT_EQ(designer.Selected(), footer);
    designer.Action(QStringLiteral("ActionPaste"))->trigger();
    ASSERT_EQ(designer.Selection().size(), 2);
    TfrxNode *a = designer.Selection()[0], *b = designer.Selection()[1];
    EXPECT_EQ(a->ObjName(), QStringLiteral("Memo1"));
    EXPECT_EQ(b->ObjName(), QStringLiteral("Memo2"));
    EXPECT_EQ(a->Parent(), footer);
    EXPECT_EQ(b->PropFloat(QStringLiteral("Left")) - a->PropFloat(QStringLiteral("Left")), 80);
    EXPECT_EQ(a->Prop(QStringLiteral("Top")), b->Prop(QStringLiteral("Top")));
    EXPECT_EQ(b->Prop(QStringLiteral("Text")), QStringLiteral("[Detail.\"C_Descripcion\"]"));
    EXPECT_TRUE(Overlaps(footer).isEmpty()) << Overlaps(footer).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(Sorted(TemplateDiff(original, FReport->SaveToData())), Sorted({"+Memo1 in Footer1", "+Memo2 in Footer1"}));

    // Another page: the band is empty, the copies keep the copied place.
    designer.NewPage();
    TfrxNode* band = designer.InsertBand(QStringLiteral("TfrxMasterData"));
    designer.Action(QStringLiteral("ActionPaste"))->trigger();
    ASSERT_EQ(designer.Selection().size(), 2);
    EXPECT_EQ(designer.Selection()[0]->Parent(), band);
    EXPECT_EQ(designer.Selection()[0]->Prop(QStringLiteral("Left")), QStringLiteral("0"));
    EXPECT_EQ(designer.Selection()[1]->Prop(QStringLiteral("Left")), QStringLiteral("80"));
    EXPECT_EQ(designer.Selection()[0]->Prop(QStringLiteral("Top")), QStringLiteral("0"));

    // Cut and paste into the page footer: the name stays.
    designer.SetCurrentPage(0);
    designer.Select(Obj(QStringLiteral("Amount")));
    designer.Action(QStringLiteral("ActionCut"))->trigger();
    EXPECT_EQ(Obj(QStringLiteral("Amount")), nullptr);
    designer.Select(Obj(QStringLiteral("PageFooter1")));
    designer.Paste();
    ASSERT_NE(Obj(QStringLiteral("Amount")), nullptr);
    EXPECT_EQ(Obj(QStringLiteral("Amount"))->Parent(), Obj(QStringLiteral("PageFooter1")));
    EXPECT_TRUE(Overlaps(Obj(QStringLiteral("PageFooter1"))).isEmpty());

    // The data band is full: the duplicate goes below Desc and the bands below make room.
    const double footerTop = footer->PropFloat(QStringLiteral("Top"));
    designer.Select(Obj(QStringLiteral("Desc")));
    const QList<TfrxNode*> dup = designer.DuplicateSelection();
    ASSERT_EQ(dup.size(), 1);
    TfrxNode* master = Obj(QStringLiteral("MasterData1"));
    EXPECT_EQ(dup[0]->Parent(), master);
    EXPECT_EQ(dup[0]->Prop(QStringLiteral("Top")), QStringLiteral("20"));
    EXPECT_EQ(master->Prop(QStringLiteral("Height")), QStringLiteral("40"));
    EXPECT_EQ(footer->PropFloat(QStringLiteral("Top")), footerTop + 20);
    EXPECT_TRUE(Overlaps(master).isEmpty());
    designer.close();
}

// The inspector's editors: the font dialog and the colour picker behind a row's button (for every
// selected memo), a check box, a list, frame lines as check boxes, numbers that take digits only.
TEST_F(DesignerEditing, TypedEditorsOfTheInspector)
{
    const QByteArray original = FReport->SaveToData();
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxNode *qty = Obj(QStringLiteral("Qty")), *desc = Obj(QStringLiteral("Desc"));
    designer.SetSelection({qty, desc});
    TfrxObjectInspector* inspector = designer.Inspector();
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("Font")), QStringLiteral("Arial, 9 pt"));

    // Bold only: the template keeps its family, which this machine shows by the one standing in.
    QWidget* boldEditor = OpenEditor(inspector, QStringLiteral("Font"));
    ASSERT_NE(boldEditor, nullptr);
    QString shownFamily;
    auto boldFound = AnswerNextDialog<QFontDialog>([&](QFontDialog* dialog) {
        QFont f = dialog->currentFont();
        shownFamily = f.family();
        f.setStyleName(QString());  // the style list goes by the weight then
        f.setBold(true);
        dialog->setCurrentFont(f);
        dialog->accept();
    });
    boldEditor->findChild<QToolButton*>(QStringLiteral("PropertyDialogButton"))->click();
    ASSERT_TRUE(WaitFor([&] { return *boldFound && desc->Prop(QStringLiteral("Font.Style")) == QLatin1String("1"); }));
    EXPECT_EQ(shownFamily, QFontInfo(QFont(QStringLiteral("Arial"))).family());
    for (TfrxNode* n : {qty, desc}) {
        EXPECT_EQ(n->Prop(QStringLiteral("Font.Name")), QStringLiteral("Arial"));
        EXPECT_EQ(n->Prop(QStringLiteral("Font.Size")), QStringLiteral("9"));
    }
    designer.Undo();
    qty = Obj(QStringLiteral("Qty"));
    desc = Obj(QStringLiteral("Desc"));

    QString family;
    for (const QString& f : QFontDatabase::families())
        if (f.startsWith(QLatin1String("DejaVu Serif"))) family = f;
    ASSERT_FALSE(family.isEmpty());
    QWidget* editor = OpenEditor(inspector, QStringLiteral("Font"));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->findChild<QLineEdit*>()->isReadOnly());
    auto fontFound = AnswerNextDialog<QFontDialog>([&](QFontDialog* dialog) {
        QFont f(family);
        f.setPointSize(14);
        f.setBold(true);
        f.setItalic(true);
        dialog->setCurrentFont(f);
        dialog->accept();
    });
    editor->findChild<QToolButton*>(QStringLiteral("PropertyDialogButton"))->click();
    ASSERT_TRUE(WaitFor([&] { return *fontFound && desc->Prop(QStringLiteral("Font.Size")) == QLatin1String("14"); }));
    for (TfrxNode* n : {qty, desc}) {
        EXPECT_EQ(n->Prop(QStringLiteral("Font.Name")), family);
        EXPECT_EQ(n->Prop(QStringLiteral("Font.Style")), QStringLiteral("3"));
    }
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("Font")), family + QStringLiteral(", 14 pt, Bold, Italic"));
    designer.Undo();
    EXPECT_EQ(FReport->SaveToData(), original) << "the font of both is one step";
    designer.Redo();
    qty = Obj(QStringLiteral("Qty"));
    desc = Obj(QStringLiteral("Desc"));

    // The colour picker: the platform's value of blue is $FF0000.
    editor = OpenEditor(inspector, QStringLiteral("Font.Color"));
    ASSERT_NE(editor, nullptr);
    auto colorFound = AnswerNextDialog<QColorDialog>([](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->accept();
    });
    editor->findChild<QToolButton*>(QStringLiteral("PropertyDialogButton"))->click();
    ASSERT_TRUE(WaitFor([&] { return *colorFound && desc->HasProp(QStringLiteral("Font.Color")); }));
    EXPECT_EQ(desc->Prop(QStringLiteral("Font.Color")), QString::number(0xFF0000));
    EXPECT_EQ(qty->Prop(QStringLiteral("Font.Color")), QString::number(0xFF0000));
    EXPECT_EQ(inspector->DisplayText(QStringLiteral("Font.Color"), desc->Prop(QStringLiteral("Font.Color"))), QStringLiteral("#0000FF"));

    // A Boolean is a check box: its default (word wrap on) shows checked.
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("WordWrap")), QStringLiteral("True"));
    EXPECT_TRUE(inspector->item(inspector->RowOf(QStringLiteral("WordWrap")), 1)->flags() & Qt::ItemIsUserCheckable);
    inspector->item(inspector->RowOf(QStringLiteral("WordWrap")), 1)->setCheckState(Qt::Unchecked);
    QApplication::processEvents();
    EXPECT_EQ(desc->Prop(QStringLiteral("WordWrap")), QStringLiteral("False"));

    // An enumeration is a list; its default shows when the template leaves it out.
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("VAlign")), QStringLiteral("vaTop"));
    auto* combo = qobject_cast<QComboBox*>(OpenEditor(inspector, QStringLiteral("StretchMode")));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(combo->findText(QStringLiteral("smActualHeight")));
    emit combo->activated(combo->currentIndex());
    QApplication::processEvents();
    EXPECT_EQ(desc->Prop(QStringLiteral("StretchMode")), QStringLiteral("smActualHeight"));

    // Frame lines, checked in the menu of the row's button; each choice counts at once.
    auto* frame = qobject_cast<QToolButton*>(OpenEditor(inspector, QStringLiteral("Frame.Typ")));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->menu(), nullptr);
    QStringList lines;
    for (QAction* a : frame->menu()->actions()) lines << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(lines, QStringList({"Left", "Right", "Top", "Bottom", "-", "All", "None"}));
    for (int line : {2, 3}) {  // top, bottom
        QAction* a = frame->menu()->actions()[line];
        a->setChecked(true);
        emit frame->menu()->triggered(a);
        QApplication::processEvents();
    }
    EXPECT_EQ(desc->Prop(QStringLiteral("Frame.Typ")), QStringLiteral("12"));
    EXPECT_EQ(inspector->DisplayText(QStringLiteral("Frame.Typ"), QStringLiteral("12")), QStringLiteral("Top, Bottom"));
    emit frame->menu()->triggered(frame->menu()->actions()[5]);  // all
    QApplication::processEvents();
    EXPECT_EQ(desc->Prop(QStringLiteral("Frame.Typ")), QStringLiteral("15"));

    // Numbers: the editor takes digits and one decimal separator only.
    auto* number = qobject_cast<QLineEdit*>(OpenEditor(inspector, QStringLiteral("Frame.Width")));
    ASSERT_NE(number, nullptr);
    ASSERT_NE(number->validator(), nullptr);
    for (const auto& [text, ok] : std::initializer_list<std::pair<QString, bool>>{{"1.5", true}, {"2,5", true}, {"abc", false}, {"-1", false}}) {
        QString t = text;
        int pos = 0;
        EXPECT_EQ(number->validator()->validate(t, pos) == QValidator::Acceptable, ok) << text.toStdString();
    }

    // A band's kind is a list of band classes.
    designer.Select(Obj(QStringLiteral("Footer1")));
    EXPECT_EQ(inspector->ValueOf(QStringLiteral("Kind")), QStringLiteral("Footer"));
    EXPECT_TRUE(inspector->Choices(QStringLiteral("Kind")).contains(QStringLiteral("GroupFooter")));
    designer.close();
}

// A field dropped twice on the same spot makes two memos side by side, each with a caption in the
// header band, sized to the field; a full band grows. The report prints them.
TEST_F(DesignerEditing, FieldDroppedTwiceNeverLandsOnAnotherObject)
{
    TSizedDataSet items(QStringLiteral("Items"), {"Code", "Description", "Price"}, {6, 40, 14});
    items.SetComponentName(QStringLiteral("FRX_Items"));
    items.AppendRow({Variant(QStringLiteral("A-1")), Variant(QStringLiteral("Refresco de cola")), Variant(12.5)});
    FReport->AddDataSet(&items);
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxDesignCanvas* canvas = designer.Canvas();
    designer.NewPage();
    TfrxNode* master = designer.InsertBand(QStringLiteral("TfrxMasterData"));
    TfrxNode* header = designer.InsertBand(QStringLiteral("TfrxHeader"));
    TfrxNode* footer = designer.InsertBand(QStringLiteral("TfrxPageFooter"));
    ASSERT_EQ(designer.HeaderBandOf(master), header);
    const QByteArray before = FReport->SaveToData();

    const QPointF at = canvas->ToWidget(canvas->BandRect(master).topLeft() + QPointF(101, 1));
    ASSERT_TRUE(DropField(designer, QStringLiteral("Items"), QStringLiteral("Description"), at));
    TfrxNode* first = designer.Selected();
    ASSERT_TRUE(DropField(designer, QStringLiteral("Items"), QStringLiteral("Description"), at));
    TfrxNode* second = designer.Selected();
    ASSERT_TRUE(DropField(designer, QStringLiteral("Items"), QStringLiteral("Code"), at));
    TfrxNode* code = designer.Selected();
    ASSERT_NE(first, second);
    for (TfrxNode* m : {first, second, code}) EXPECT_EQ(m->Parent(), master);
    EXPECT_EQ(first->Prop(QStringLiteral("Left")), QStringLiteral("100"));
    EXPECT_EQ(first->Prop(QStringLiteral("Top")), QStringLiteral("0"));
    // The same row, the nearest free place: right of the first; the narrow one fits left of it.
    EXPECT_EQ(second->Prop(QStringLiteral("Top")), QStringLiteral("0"));
    EXPECT_EQ(code->PropFloat(QStringLiteral("Left")) + code->PropFloat(QStringLiteral("Width")), 100);
    EXPECT_EQ(second->PropFloat(QStringLiteral("Left")), first->PropFloat(QStringLiteral("Left")) + first->PropFloat(QStringLiteral("Width")));
    EXPECT_TRUE(Overlaps(master).isEmpty()) << Overlaps(master).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(Overlaps(header).isEmpty()) << Overlaps(header).join(QStringLiteral(", ")).toStdString();
    // Sized to the field's values ("Refresco de cola" against "A-1"), one line of Arial 10 high.
    EXPECT_GT(first->PropFloat(QStringLiteral("Width")), 2 * code->PropFloat(QStringLiteral("Width")));
    EXPECT_EQ(first->Prop(QStringLiteral("Height")), QStringLiteral("20"));
    EXPECT_EQ(first->Prop(QStringLiteral("Text")), QStringLiteral("[Items.\"Description\"]"));
    // The data band prints the field's data set.
    EXPECT_EQ(master->Prop(QStringLiteral("DataSetName")), QStringLiteral("Items"));
    // Captions in the header band, the first above its column.
    QStringList captions;
    for (TfrxNode* c : header->Elements()) captions << c->Prop(QStringLiteral("Text"));
    EXPECT_EQ(captions, QStringList({"Description", "Description", "Code"}));
    EXPECT_EQ(header->Elements()[0]->Prop(QStringLiteral("Left")), first->Prop(QStringLiteral("Left")));
    QStringList diff = TemplateDiff(before, FReport->SaveToData());
    EXPECT_EQ(Sorted(diff), Sorted({"+Memo1 in MasterData2", "+Memo2 in Header2", "+Memo3 in MasterData2", "+Memo4 in Header2",
                                    "+Memo5 in MasterData2", "+Memo6 in Header2", "MasterData2.DataSetName: (none) -> Items",
                                    "MasterData2.DataSet: (none) -> FRX_Items"}));

    // A full row: the next field goes below the others and the band grows; the bands below follow.
    const double footerTop = footer->PropFloat(QStringLiteral("Top"));
    const double heights = master->PropFloat(QStringLiteral("Height")) + header->PropFloat(QStringLiteral("Height"));
    for (int i = 0; i < 40 && designer.Selected()->PropFloat(QStringLiteral("Top")) == 0; ++i)
        ASSERT_TRUE(DropField(designer, QStringLiteral("Items"), QStringLiteral("Price"),
                              canvas->ToWidget(canvas->BandRect(master).topLeft() + QPointF(101, 1))))
            << i;
    EXPECT_TRUE(Overlaps(master).isEmpty()) << Overlaps(master).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(Overlaps(header).isEmpty()) << Overlaps(header).join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(designer.Selected()->PropFloat(QStringLiteral("Top")), 20);
    for (TfrxNode* band : {master, header})
        for (TfrxNode* o : band->Elements())
            EXPECT_LE(o->PropFloat(QStringLiteral("Top")) + o->PropFloat(QStringLiteral("Height")), band->PropFloat(QStringLiteral("Height")))
                << o->ObjName().toStdString() << " sticks out of " << band->ObjName().toStdString();
    EXPECT_EQ(footer->PropFloat(QStringLiteral("Top")),
              footerTop + master->PropFloat(QStringLiteral("Height")) + header->PropFloat(QStringLiteral("Height")) - heights);
    EXPECT_LT(header->PropFloat(QStringLiteral("Top")) + 40, master->PropFloat(QStringLiteral("Top")));

    // Without rows, the declared widths decide: forty characters against six.
    TSizedDataSet empty(QStringLiteral("Empty"), {"Short", "Long"}, {6, 40});
    FReport->AddDataSet(&empty);
    TfrxNode* title = designer.InsertBand(QStringLiteral("TfrxReportTitle"));
    TfrxNode* shortMemo = designer.InsertField(QStringLiteral("Empty"), QStringLiteral("Short"), title, QPointF(0, 0));
    TfrxNode* longMemo = designer.InsertField(QStringLiteral("Empty"), QStringLiteral("Long"), title, QPointF(0, 0));
    ASSERT_TRUE(shortMemo && longMemo);
    EXPECT_GT(longMemo->PropFloat(QStringLiteral("Width")), 4 * shortMemo->PropFloat(QStringLiteral("Width")));
    designer.Undo();
    designer.Undo();
    designer.Undo();
    FReport->RemoveDataSet(&empty);

    ASSERT_TRUE(designer.ShowPreview()) << designer.PreviewError().toStdString();
    const QString text = PdfText(FReport->ExportToPDF());
    EXPECT_TRUE(text.contains(QStringLiteral("Code Description Description"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("A-1 Refresco de cola Refresco de cola"))) << text.toStdString();
    designer.close();
}

// The memo editor opens on a double-click and inserts fields, variables and functions at the
// cursor; for an expression it names them without the memo's brackets.
TEST_F(DesignerEditing, MemoEditorInsertsFieldsVariablesAndFunctions)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    TfrxDesignCanvas* canvas = designer.Canvas();
    TfrxNode* seal = Obj(QStringLiteral("Seal"));
    QString missing;
    auto found = AnswerNextDialog<TfrxMemoEditor>([&](TfrxMemoEditor* m) {
        m->Editor()->clear();
        for (const char* path : {"Data/Detail/C_Cantidad", "Variables/System/Page#", "Functions/Vorn QTV Functions/AmountToText",
                                 "Functions/Aggregate/SUM"})
            if (!m->FindItem(QString::fromLatin1(path))) missing += QString::fromLatin1(path) + QLatin1Char(' ');
        m->InsertItem(m->FindItem(QStringLiteral("Data/Detail/C_Cantidad")));
        m->Editor()->insertPlainText(QStringLiteral(" de "));
        m->InsertItem(m->FindItem(QStringLiteral("Variables/System/Page#")));
        m->Editor()->insertPlainText(QStringLiteral("\n"));
        m->InsertItem(m->FindItem(QStringLiteral("Functions/Vorn QTV Functions/AmountToText")));
        // The cursor waits between the brackets; a field there is part of the expression.
        m->InsertItem(m->FindItem(QStringLiteral("Data/Detail/C_Importe")));
        EXPECT_FALSE(m->InsertItem(m->FindItem(QStringLiteral("Data/Detail"))));
        m->accept();
    });
    const QPointF pos = Center(canvas, seal);
    Mouse(canvas, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, pos, Qt::NoButton);
    Mouse(canvas, QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, pos, Qt::NoButton);
    ASSERT_TRUE(*found);
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
    EXPECT_EQ(seal->Prop(QStringLiteral("Text")), QStringLiteral("[Detail.\"C_Cantidad\"] de [Page#]\r\n[AmountToText(<Detail.\"C_Importe\">)]"));

    // A group's condition is an expression.
    designer.Select(Obj(QStringLiteral("MasterData1")));
    TfrxNode* group = designer.InsertBand(QStringLiteral("TfrxGroupHeader"));
    ASSERT_EQ(designer.Selected(), group);
    AnswerNextDialog<TfrxMemoEditor>([&](TfrxMemoEditor* m) {
        m->InsertItem(m->FindItem(QStringLiteral("Data/Detail/C_Unidad")));
        m->accept();
    });
    EXPECT_TRUE(designer.Inspector()->EditText(QStringLiteral("Condition")));
    EXPECT_EQ(group->Prop(QStringLiteral("Condition")), QStringLiteral("<Detail.\"C_Unidad\">"));
    designer.close();
}

// New bands go where their kind prints: a header above its data band, a group header between,
// footers below, the summary and the page footer last; nothing overlaps. Dragging a band's bottom
// edge sizes it and the bands below follow.
TEST_F(DesignerEditing, BandsGoWhereTheyPrintAndSizeByTheirBottomEdge)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    designer.NewPage();
    TfrxNode* master = designer.InsertBand(QStringLiteral("TfrxMasterData"));
    TfrxNode* pageFooter = designer.InsertBand(QStringLiteral("TfrxPageFooter"));
    auto insertFor = [&](const char* cls) {
        designer.Select(master);
        return designer.InsertBand(QString::fromLatin1(cls));
    };
    TfrxNode* header = insertFor("TfrxHeader");
    TfrxNode* group = insertFor("TfrxGroupHeader");
    TfrxNode* groupFooter = insertFor("TfrxGroupFooter");
    TfrxNode* footer = insertFor("TfrxFooter");
    TfrxNode* title = designer.InsertBand(QStringLiteral("TfrxReportTitle"));
    TfrxNode* summary = designer.InsertBand(QStringLiteral("TfrxReportSummary"));
    TfrxNode* pageHeader = designer.InsertBand(QStringLiteral("TfrxPageHeader"));
    const QList<TfrxNode*> expected = {title, pageHeader, header, group, master, groupFooter, footer, summary, pageFooter};
    EXPECT_EQ(designer.SortedBands(), expected);
    auto noOverlap = [&] {
        const QList<TfrxNode*> bands = designer.SortedBands();
        for (int i = 1; i < bands.size(); ++i)
            if (bands[i]->PropFloat(QStringLiteral("Top")) < bands[i - 1]->PropFloat(QStringLiteral("Top")) + bands[i - 1]->PropFloat(QStringLiteral("Height")))
                return false;
        return true;
    };
    EXPECT_TRUE(noOverlap());

    // The bottom edge of the master band, 16 units down.
    QList<double> tops;
    for (TfrxNode* b : expected) tops << b->PropFloat(QStringLiteral("Top"));
    const double height = master->PropFloat(QStringLiteral("Height"));
    TfrxDesignCanvas* canvas = designer.Canvas();
    const QRectF r = canvas->BandRect(master);
    const QPointF edge = canvas->ToWidget(QPointF(r.center().x(), r.bottom()));
    EXPECT_EQ(canvas->BandEdgeAt(edge), master);
    Drag(canvas, edge, edge + QPointF(0, 16) * canvas->Zoom());
    EXPECT_EQ(master->PropFloat(QStringLiteral("Height")), height + 16);
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i]->PropFloat(QStringLiteral("Top")), tops[i] + (i > 4 ? 16 : 0)) << expected[i]->ObjName().toStdString();
    EXPECT_TRUE(noOverlap());
    // Dragging a band by its caption below the next one: the next one makes way.
    const QRectF tab = canvas->BandCaptionRect(group);
    Drag(canvas, tab.center(), tab.center() + QPointF(0, 70) * canvas->Zoom());
    EXPECT_EQ(designer.SortedBands().indexOf(group), designer.SortedBands().indexOf(master) + 1);
    EXPECT_TRUE(noOverlap());
    designer.close();
}

// The report tree lists pages, bands in print order and objects; choosing there selects on the
// page (switching pages when needed), and a click on the page marks the tree.
TEST_F(DesignerEditing, ReportTreeShowsAndSelects)
{
    TfrxDesigner designer(FReport.get());
    designer.show();
    QTreeWidget* tree = designer.ReportTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* page = tree->topLevelItem(0)->child(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(0), QStringLiteral("Page1"));
    QStringList bands;
    for (int i = 0; i < page->childCount(); ++i) bands << page->child(i)->text(0);
    EXPECT_EQ(bands, QStringList({"PageHeader1 (PageHeader)", "Header1 (Header)", "MasterData1 (MasterData)", "Footer1 (Footer)",
                                  "PageFooter1 (PageFooter)"}));
    QTreeWidgetItem* master = page->child(2);
    EXPECT_EQ(master->child(1)->text(0), QStringLiteral("Desc (Memo)"));

    tree->clearSelection();
    master->child(1)->setSelected(true);
    EXPECT_EQ(designer.Selected(), Obj(QStringLiteral("Desc")));
    Click(designer.Canvas(), Center(designer.Canvas(), Obj(QStringLiteral("Amount"))));
    ASSERT_EQ(tree->selectedItems().size(), 1);
    EXPECT_EQ(tree->selectedItems()[0]->text(0), QStringLiteral("Amount (Memo)"));

    // A band on another page, chosen in the tree.
    designer.NewPage();
    TfrxNode* band = designer.InsertBand(QStringLiteral("TfrxReportTitle"));
    designer.SetCurrentPage(0);
    QTreeWidgetItem* page2 = tree->topLevelItem(0)->child(1);
    ASSERT_NE(page2, nullptr);
    tree->clearSelection();
    page2->child(0)->setSelected(true);
    EXPECT_EQ(designer.CurrentPageIndex(), 1);
    EXPECT_EQ(designer.Selected(), band);
    designer.close();
}

// Zoom to the page, its width or a percentage; the rulers count millimetres at that zoom; page
// setup changes paper, orientation and margins and the bands keep the printable width.
TEST_F(DesignerEditing, ZoomRulersAndPageSetup)
{
    TfrxDesigner designer(FReport.get());
    designer.resize(1280, 800);
    designer.show();
    QApplication::processEvents();
    TfrxDesignCanvas* canvas = designer.Canvas();
    QComboBox* zoom = designer.ZoomBox();
    const QSize view = designer.CanvasScroll()->viewport()->size();
    zoom->setCurrentIndex(1);
    emit zoom->activated(1);
    EXPECT_EQ(canvas->ZoomMode(), TfrxDesignCanvas::zmPageWidth);
    EXPECT_LE(canvas->width(), view.width());
    EXPECT_GE(canvas->width(), view.width() - 40);
    designer.Action(QStringLiteral("ActionZoomPage"))->trigger();
    EXPECT_LE(canvas->height(), designer.CanvasScroll()->viewport()->height());
    zoom->setEditText(QStringLiteral("150%"));
    emit zoom->lineEdit()->returnPressed();
    EXPECT_DOUBLE_EQ(canvas->Zoom(), 1.5);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("150%"));
    TfrxRuler* ruler = designer.HorizontalRuler();
    EXPECT_NEAR(ruler->PositionOf(10) - ruler->PositionOf(0), 10 * fr_mm * 1.5, 0.01);
    // The ruler's 0 is the paper's edge on the canvas.
    EXPECT_NEAR(ruler->mapTo(&designer, QPointF(ruler->PositionOf(0), 0)).x(), canvas->mapTo(&designer, canvas->ToWidget(QPointF(0, 0))).x(), 0.01);

    const QByteArray before = FReport->SaveToData();
    auto found = AnswerNextDialog<TfrxPageSetupDialog>([](TfrxPageSetupDialog* d) {
        d->PaperBox()->setCurrentIndex(d->PaperBox()->findText(QStringLiteral("A4")));
        d->LandscapeButton()->setChecked(true);
        d->MarginBox(0)->setValue(15);
        d->accept();
    });
    ASSERT_TRUE(designer.PageSetup());
    ASSERT_TRUE(*found);
    const QString width = frxFloatText(std::round((297 - 15 - 10) * fr_mm * 100) / 100);
    QStringList expected = {"Page1.PaperWidth: 215.9 -> 297", "Page1.PaperHeight: 279.4 -> 210", "Page1.PaperSize: 1 -> 9",
                            "Page1.Orientation: (none) -> poLandscape", "Page1.LeftMargin: 10 -> 15"};
    for (const char* band : {"PageHeader1", "Header1", "MasterData1", "Footer1", "PageFooter1"})
        expected << QStringLiteral("%1.Width: 740.4 -> %2").arg(QString::fromLatin1(band), width);
    EXPECT_EQ(Sorted(TemplateDiff(before, FReport->SaveToData())), Sorted(expected));
    // The dialog shows what the page has.
    TfrxPageSetupDialog again(designer.PageSetupOf(designer.CurrentPage()));
    EXPECT_EQ(again.PaperBox()->currentText(), QStringLiteral("A4"));
    EXPECT_TRUE(again.LandscapeButton()->isChecked());
    again.PortraitButton()->setChecked(true);
    EXPECT_EQ(again.Setup().PaperWidth, 210);
    EXPECT_EQ(again.Setup().PaperHeight, 297);
    again.WidthBox()->setValue(100);
    EXPECT_EQ(again.PaperBox()->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(again.Setup().PaperSize, 256);
    designer.close();
}

// The tool bars show icons of the icon theme with their captions as tool tips and fit in a
// designer 1280 pixels wide; the clipboard keys belong to the page.
TEST_F(DesignerEditing, ToolBarsShowThemeIconsAndFit)
{
    TfrxDesigner designer(FReport.get());
    designer.resize(1280, 800);
    designer.show();
    QApplication::processEvents();
    EXPECT_FALSE(QIcon::themeName().isEmpty());
    ASSERT_FALSE(designer.ToolBars().isEmpty());
    for (QToolBar* bar : designer.ToolBars()) {
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            QWidget* w = bar->widgetForAction(a);
            ASSERT_NE(w, nullptr) << a->text().toStdString();
            EXPECT_TRUE(w->isVisible()) << a->text().toStdString() << " is cut off";
            EXPECT_LE(w->mapTo(&designer, QPoint(w->width(), 0)).x(), designer.width()) << a->text().toStdString();
            if (qobject_cast<QWidgetAction*>(a)) continue;
            EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString() << " has no icon";
            EXPECT_TRUE(a->toolTip().startsWith(QString(a->text()).remove(QStringLiteral("...")))) << a->toolTip().toStdString();
        }
    }
    EXPECT_EQ(designer.Action(QStringLiteral("ActionCopy"))->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_TRUE(designer.Canvas()->actions().contains(designer.Action(QStringLiteral("ActionCopy"))));
    if (const QByteArray dir = qgetenv("QTV_SCREENSHOTS"); !dir.isEmpty()) {
        designer.Select(Obj(QStringLiteral("Desc")));
        QApplication::processEvents();
        designer.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/designer-offscreen.png"));
    }
    designer.close();
}

// The designer opens with the page taking the keys (Delete and the arrows work before any click),
// and "Whole page" shows in the zoom box also after a percentage was typed there.
TEST_F(DesignerEditing, OpensOnThePageAndTheZoomBoxFollowsTheZoom)
{
    TfrxDesigner designer(FReport.get());
    designer.resize(1280, 800);
    designer.show();
    QApplication::processEvents();
    EXPECT_EQ(designer.focusWidget(), designer.Canvas());
    QComboBox* zoom = designer.ZoomBox();
    for (const char* action : {"ActionZoomPage", "ActionZoomWidth"}) {
        SCOPED_TRACE(action);
        // Typed, not confirmed; then a zoom from the tool bar.
        zoom->setEditText(QStringLiteral("125%"));
        designer.Action(QString::fromLatin1(action))->trigger();
        EXPECT_EQ(zoom->currentText(), zoom->itemText(QByteArray(action) == "ActionZoomPage" ? 0 : 1));
        // Confirmed: the box shows the percentage, and the tool bar's zoom replaces it.
        zoom->setEditText(QStringLiteral("125%"));
        emit zoom->lineEdit()->returnPressed();
        EXPECT_EQ(zoom->currentText(), QStringLiteral("125%"));
        designer.Action(QString::fromLatin1(action))->trigger();
        EXPECT_EQ(zoom->currentText(), zoom->itemText(QByteArray(action) == "ActionZoomPage" ? 0 : 1));
    }
    designer.close();
}

// A memo opened in its editor and confirmed without a change keeps its text as the template had it
// (a non-breaking space, CR line ends), and the report has nothing to save.
TEST_F(DesignerEditing, AMemoConfirmedUnchangedKeepsItsText)
{
    const QString nbsp(QChar(0x00A0));
    const QStringList texts = {QStringLiteral("Total:") + nbsp + QStringLiteral("[Detail.\"C_Importe\"]"),
                               QStringLiteral("uno\rdos"), QStringLiteral("uno\r\ndos\r\n")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        TfrxNode* seal = Obj(QStringLiteral("Seal"));
        seal->SetProp(QStringLiteral("Text"), text);
        FReport->SetModified(false);
        TfrxDesigner designer(FReport.get());
        designer.show();
        auto found = AnswerNextDialog<TfrxMemoEditor>([](TfrxMemoEditor* m) { m->accept(); });
        designer.EditMemo(seal);
        ASSERT_TRUE(*found);
        designer.close();
        EXPECT_EQ(seal->Prop(QStringLiteral("Text")).toStdString(), text.toStdString());
        EXPECT_FALSE(FReport->Modified());
    }
    // Edited, the memo keeps the characters the user did not touch; its line ends are CR LF.
    TfrxNode* seal = Obj(QStringLiteral("Seal"));
    seal->SetProp(QStringLiteral("Text"), texts[0]);
    TfrxDesigner designer(FReport.get());
    designer.show();
    AnswerNextDialog<TfrxMemoEditor>([](TfrxMemoEditor* m) {
        m->Editor()->moveCursor(QTextCursor::End);
        m->Editor()->insertPlainText(QStringLiteral("\nMXN"));
        m->accept();
    });
    designer.EditMemo(seal);
    designer.close();
    EXPECT_EQ(seal->Prop(QStringLiteral("Text")).toStdString(), (texts[0] + QStringLiteral("\r\nMXN")).toStdString());
}
