/*
 * Loads the invoice template into a fresh report for each test, attaches two in-memory data sets
 * and registers a script module that TearDown removes again. Tests then drive the designer only
 * through Qt events sent synchronously to its widgets, so canvas and tree handlers run as they
 * would for a user. TemplateDiff reloads both saved templates into separate documents, so
 * comparing them never touches the live report. PdfText turns exported PDF bytes into text through
 * the external pdftotext tool.
 */
#pragma once
// The designer's test fixture: the invoice template with its two data sets, mouse and drag
// helpers that go through the canvas's own events, and a template diff.
#include "platform/report/designer/Designer.h"

#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMap>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// The macro must expand to a string literal, since the path is built by literal concatenation at
// compile time.
inline QString DesignerFixture(const QString& name) { return QStringLiteral(QTV_FIXTURES_DIR "/report/") + name; }

inline QString PdfText(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    QProcess p;
    // -layout keeps a printed row's columns on one text line; "-" sends the text to standard
    // output instead of a file.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    // Runs of spaces and tabs shrink to one space while newlines stay, so "Code      Description"
    // compares as "Code Description".
    return QString::fromUtf8(p.readAllStandardOutput()).replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
}

// Functions the workbench registers for every script; one stands in for all of them here.
struct TTestFunctions : TfsRTTIModule {
    explicit TTestFunctions(TfsScript* s) : TfsRTTIModule(s)
    {
        // The result is constant, so printed output never depends on the amount; the third
        // argument is the category the memo editor lists the function under.
        s->AddMethod(QStringLiteral("function AmountToText(const amount: Currency): string"),
                     [](const QString&, TVariantList&) { return Variant(QStringLiteral("CERO PESOS")); },
                     QStringLiteral("Vorn QTV Functions"), QStringLiteral("Return the amount like a text description."));
    }
};

// A data set that knows how wide its fields are, as a database's columns do.
class TSizedDataSet : public TfrxUserDataSet {
public:
    TSizedDataSet(const QString& name, const QStringList& fields, const QList<int>& widths) : TfrxUserDataSet(name, fields), FWidths(widths) {}
    int FieldDisplayWidth(const QString& field) const override
    {
        const qsizetype i = FieldNames().indexOf(field);
        // Looks the width up by the field's position: with fields {Code, Description, Price} and
        // widths {6, 40, 14}, "Price" gives 14. An unknown field, or one past the end of the
        // widths, gives 0.
        return i >= 0 ? FWidths.value(i) : 0;
    }

private:
    QList<int> FWidths;
};

// What changed between two templates, one line per change: "Obj.Prop: old -> new", "+Obj in
// Band" for an element that came, "-Obj" for one that went. Elements are matched by name.
inline QStringList TemplateDiff(const QByteArray& before, const QByteArray& after)
{
    // Nodes belong to the document they were loaded into, so a and b must outlive both maps.
    // Unnamed elements are skipped, and with duplicate names the last one wins.
    auto index = [](const QByteArray& data, TfrxDocument& doc) {
        doc.LoadFromData(data);
        QMap<QString, TfrxNode*> r;
        doc.Root()->ForEachElement([&](TfrxNode* n) {
            if (!n->ObjName().isEmpty()) r.insert(n->ObjName(), n);
        });
        return r;
    };
    TfrxDocument a, b;
    const QMap<QString, TfrxNode*> x = index(before, a), y = index(after, b);
    QStringList diff;
    // QMap walks names in sorted order, so the diff comes out ordered by element name.
    for (auto it = x.cbegin(); it != x.cend(); ++it) {
        TfrxNode* other = y.value(it.key());
        if (!other) {
            diff << QStringLiteral("-") + it.key();
            continue;
        }
        if (other->ClassName() != (*it)->ClassName())
            diff << QStringLiteral("%1.class: %2 -> %3").arg(it.key(), (*it)->ClassName(), other->ClassName());
        // Parents are compared by name and only when both sides have one.
        if ((*it)->Parent() && other->Parent() && (*it)->Parent()->ObjName() != other->Parent()->ObjName())
            diff << QStringLiteral("%1.parent: %2 -> %3").arg(it.key(), (*it)->Parent()->ObjName(), other->Parent()->ObjName());
        // Properties are the union of both attribute lists: the old element's names in order, then
        // any the new one added.
        QStringList names;
        for (const auto& attr : (*it)->Attributes()) names << attr.first;
        for (const auto& attr : other->Attributes())
            if (!names.contains(attr.first)) names << attr.first;
        for (const QString& p : names) {
            // A side lacking the property prints "(none)", as in "Page1.Orientation: (none) ->
            // poLandscape".
            const QString o = (*it)->HasProp(p) ? (*it)->Prop(p) : QStringLiteral("(none)");
            const QString n = other->HasProp(p) ? other->Prop(p) : QStringLiteral("(none)");
            if (o != n) diff << QStringLiteral("%1.%2: %3 -> %4").arg(it.key(), p, o, n);
        }
    }
    for (auto it = y.cbegin(); it != y.cend(); ++it)
        if (!x.contains(it.key())) diff << QStringLiteral("+%1 in %2").arg(it.key(), (*it)->Parent() ? (*it)->Parent()->ObjName() : QString());
    return diff;
}

class DesignerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Registered in every SetUp and removed in TearDown, so each test starts with the module
        // registered exactly once.
        fsRegisterRTTIModule(QStringLiteral("TestFunctions"), [](TfsScript* s) { return std::make_unique<TTestFunctions>(s); });
        FReport = std::make_unique<TfrxReport>();
        FReport->LoadFromFile(DesignerFixture(QStringLiteral("invoice.fr3")));
        FHeader.SetComponentName(QStringLiteral("FRX_Header"));
        // Eight values, matching the order and count of FHeader's fields.
        FHeader.AppendRow({Variant(QStringLiteral("5E2D6AFF-2DD7-43D1-83D3-14C1ACA396D9")), Variant(QStringLiteral("ESCUELA KEMPER URGATE")),
                           Variant(QStringLiteral("F")), Variant(QStringLiteral("123")), Variant(QStringLiteral("PUBLICO EN GENERAL")),
                           Variant(QStringLiteral("XAXX010101000")), Variant(QStringLiteral("QR")), Variant(QStringLiteral("SELLO"))});
        FDetail.SetComponentName(QStringLiteral("FRX_Detail"));
        // Values follow FDetail's field order: quantity, description, amount, unit.
        FDetail.AppendRow({Variant(2), Variant(QStringLiteral("Refresco")), Variant(36.0), Variant(QStringLiteral("Botella"))});
        FDetail.AppendRow({Variant(1), Variant(QStringLiteral("Galletas")), Variant(42.5), Variant(QStringLiteral("Paquete"))});
        // The report gets the addresses of the fixture's own data set members, so they must stay
        // in place while the report uses them.
        FReport->AddDataSet(&FHeader);
        FReport->AddDataSet(&FDetail);
        // An empty clipboard is what makes Paste start disabled; a test checks that before
        // copying.
        QApplication::clipboard()->clear();
    }
    void TearDown() override { fsUnregisterRTTIModule(QStringLiteral("TestFunctions")); }

    // Undo and redo replace nodes, so tests look objects up again by name after either.
    TfrxNode* Obj(const QString& name) const { return FReport->Root()->FindObject(name); }

    static void Mouse(QWidget* w, QEvent::Type type, const QPointF& pos, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        // For a release, buttons is NoButton while button still names the left button that
        // changed.
        QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(w, &e);
    }
    static void Click(QWidget* w, const QPointF& pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, mods);
        Mouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton, mods);
    }
    // A left-button drag in a few steps, as a hand would do it.
    static void Drag(QWidget* w, const QPointF& from, const QPointF& to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
        // Four equal steps: from (0, 0) to (40, 20) moves through (10, 5), (20, 10), (30, 15) and
        // (40, 20).
        for (int i = 1; i <= 4; ++i) Mouse(w, QEvent::MouseMove, from + (to - from) * i / 4.0, Qt::LeftButton, mods);
        Mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
    }
    static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &e);
    }
    // ObjectRect is in page units; ToWidget turns its centre into canvas pixels.
    static QPointF Center(TfrxDesignCanvas* c, TfrxNode* n) { return c->ToWidget(c->ObjectRect(n).center()); }

    // Drags a field of the data tree onto the canvas at a widget position, through the tree's own
    // drag data.
    static bool DropField(TfrxDesigner& d, const QString& dataSet, const QString& field, const QPointF& at)
    {
        QTreeWidgetItem* item = nullptr;
        // If a data set lists the field twice, the last match is used.
        for (int i = 0; i < d.DataTree()->topLevelItemCount(); ++i)
            if (d.DataTree()->topLevelItem(i)->text(0) == dataSet)
                for (int j = 0; j < d.DataTree()->topLevelItem(i)->childCount(); ++j)
                    if (d.DataTree()->topLevelItem(i)->child(j)->text(0) == field) item = d.DataTree()->topLevelItem(i)->child(j);
        // Without a draggable item no event is sent at all.
        if (!item || !(item->flags() & Qt::ItemIsDragEnabled)) return false;
        // Rebuilds the model index from tree positions: the item's row under its parent, whose own
        // row is its top-level position.
        const QModelIndex index = d.DataTree()->model()->index(item->parent()->indexOfChild(item), 0, d.DataTree()->model()->index(
                                      d.DataTree()->indexOfTopLevelItem(item->parent()), 0));
        // The returned mime data is owned here and outlives all three events below.
        std::unique_ptr<QMimeData> mime(d.DataTree()->model()->mimeData({index}));
        if (!mime) return false;
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.Canvas(), &enter);
        // A refused enter stops the drag, as it would for a user; otherwise the drop's acceptance
        // is the result.
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.Canvas(), &move);
        QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.Canvas(), &drop);
        return drop.isAccepted();
    }

    // Runs the event loop until the condition holds (a dialog answered, a queued edit applied).
    static bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    // Declared first, so the invariant format settings hold before the report exists and until
    // after it is gone.
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
    std::unique_ptr<TfrxReport> FReport;
    // Each row appended to these sets must give one value per field, in this order.
    TfrxUserDataSet FHeader{QStringLiteral("Header"), {"UUID", "E_Nombre", "C_Serie", "C_Folio", "R_Nombre", "R_Rfc", "BBC", "C_Sello"}};
    TfrxUserDataSet FDetail{QStringLiteral("Detail"), {"C_Cantidad", "C_Descripcion", "C_Importe", "C_Unidad"}};
};
