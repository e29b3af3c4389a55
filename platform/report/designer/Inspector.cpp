// The object inspector: one row per property, each kind with its editor.
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerPrivate.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

namespace {

// A line with a button that opens the property's dialog.
class TButtonEdit : public QWidget {
public:
    // The line takes all spare width and the button stays at its natural size on the right, with
    // no margins or spacing so the pair fills the cell exactly. The focus proxy sends the focus
    // the view gives the editor on to the line. The filled background keeps the cell's own
    // painting from showing through behind the widget.
    explicit TButtonEdit(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        Line = new QLineEdit(this);
        Line->setFrame(false);
        layout->addWidget(Line, 1);
        Button = new QToolButton(this);
        Button->setObjectName(QStringLiteral("PropertyDialogButton"));
        Button->setText(QStringLiteral("..."));
        // Clicking the button leaves keyboard focus in the line instead of moving it to the
        // button.
        Button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(Button);
        setFocusProxy(Line);
        setAutoFillBackground(true);
    }
    QLineEdit* Line;
    QToolButton* Button;
};

// The frame's four lines: a button whose menu checks them (and sets all or none); each choice
// takes effect at once.
class TFrameEdit : public QToolButton {
public:
    // InstantPopup opens the menu on any click of the button, and the Expanding policy lets it
    // fill the whole cell.
    explicit TFrameEdit(QWidget* parent) : QToolButton(parent)
    {
        setPopupMode(QToolButton::InstantPopup);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* menu = new QMenu(this);
        const char* names[] = {"Left", "Right", "Top", "Bottom"};
        // Action i stands for bit 1 << i, so Left is 1, Right 2, Top 4 and Bottom 8; Bits and
        // SetBits both rely on this order.
        for (int i = 0; i < 4; ++i) {
            Lines[i] = menu->addAction(QString::fromLatin1(names[i]));
            Lines[i]->setCheckable(true);
        }
        menu->addSeparator();
        QAction* all = menu->addAction(QStringLiteral("All"));
        QAction* none = menu->addAction(QStringLiteral("None"));
        // A side's action has already toggled its own check when triggered fires, so re-reading
        // Bits and passing it to SetBits only refreshes the caption. All and None overwrite every
        // check. Each choice then calls OnChange, which the delegate uses to commit at once.
        connect(menu, &QMenu::triggered, this, [this, all, none](QAction* a) {
            if (a == all) SetBits(15);
            else if (a == none) SetBits(0);
            else SetBits(Bits());
            if (OnChange) OnChange();
        });
        setMenu(menu);
    }
    // Packs the checked sides into bits; for example, Left and Top checked gives 1 | 4 = 5.
    int Bits() const
    {
        int bits = 0;
        for (int i = 0; i < 4; ++i)
            if (Lines[i]->isChecked()) bits |= 1 << i;
        return bits;
    }
    // Checks each side from its bit and builds the caption. Only exactly 15 reads "All" and
    // exactly 0 reads "None"; 5 reads "Left, Top".
    void SetBits(int bits)
    {
        QStringList names;
        for (int i = 0; i < 4; ++i) {
            Lines[i]->setChecked(bits & (1 << i));
            if (bits & (1 << i)) names << Lines[i]->text();
        }
        setText(bits == 0 ? QStringLiteral("None") : bits == 15 ? QStringLiteral("All") : names.join(QStringLiteral(", ")));
    }
    QAction* Lines[4];
    // Set by the delegate when it creates the editor; it is tested before each call, so it may be
    // left empty.
    std::function<void()> OnChange;
};

// Draws a 14 by 14 colour sample. The outline is 13 by 13 so its gray pen stays inside the pixmap.
// An invalid colour gets no fill and a diagonal stroke, which marks the "None" value.
QPixmap Swatch(const QColor& c)
{
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::gray);
    if (c.isValid()) p.setBrush(c);
    p.drawRect(0, 0, 13, 13);
    if (!c.isValid()) p.drawLine(0, 13, 13, 0);
    return pm;
}

// Chooses, paints and feeds the editor for the value column. The property is always the text in
// column 0 of the same row, and EditorKind decides the widget.
class TInspectorDelegate : public QStyledItemDelegate {
public:
    explicit TInspectorDelegate(TfrxObjectInspector* inspector) : QStyledItemDelegate(inspector), FInspector(inspector) {}

    QString Property(const QModelIndex& index) const
    {
        const QTableWidgetItem* key = FInspector->item(index.row(), 0);
        return key ? key->text() : QString();
    }

    // A Boolean row returns no editor, because ShowNode makes its cell user-checkable and the
    // check box itself is the edit. Font, colour and memo rows share a line with a dialog button.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString prop = Property(index);
        // commitData and closeEditor are non-const signals, but createEditor is const, so the
        // lambdas emit through a non-const pointer.
        auto* self = const_cast<TInspectorDelegate*>(this);
        switch (FInspector->EditorKind(prop)) {
        case TfrxObjectInspector::ekBoolean: return nullptr;
        case TfrxObjectInspector::ekFont:
        case TfrxObjectInspector::ekColor:
        case TfrxObjectInspector::ekMemo: {
            auto* edit = new TButtonEdit(parent);
            const TfrxObjectInspector::TEditorKind kind = FInspector->EditorKind(prop);
            // RevertModelCache closes the editor without committing what the line holds. The
            // dialog then starts from the event loop, after the click handling and the editor's
            // closing have finished.
            QObject::connect(edit->Button, &QToolButton::clicked, edit, [self, edit, kind, prop, inspector = FInspector] {
                // The dialog changes the template and refills the rows: the cell's editor closes first.
                emit self->closeEditor(edit, QAbstractItemDelegate::RevertModelCache);
                // The deferred call captures only the inspector, the kind and the property,
                // nothing of the editor, which the view may have destroyed before it runs.
                QTimer::singleShot(0, inspector, [inspector, kind, prop] {
                    if (kind == TfrxObjectInspector::ekFont) inspector->EditFont();
                    else if (kind == TfrxObjectInspector::ekColor) inspector->EditColor(prop);
                    else inspector->EditText(prop);
                });
            });
            return edit;
        }
        case TfrxObjectInspector::ekFrame: {
            auto* frame = new TFrameEdit(parent);
            // Every menu choice writes the value straight away; the editor itself stays open.
            frame->OnChange = [self, frame] { emit self->commitData(frame); };
            return frame;
        }
        case TfrxObjectInspector::ekEnum: {
            // For DataSetName the first entry is the empty string, which lets the data set be
            // cleared.
            auto* combo = new QComboBox(parent);
            combo->addItems(FInspector->Choices(prop));
            // A field the data set does not list yet (it may be filled later) can still be typed.
            combo->setEditable(prop.compare(QLatin1String("DataField"), Qt::CaseInsensitive) == 0);
            // A choice takes effect at once.
            QObject::connect(combo, &QComboBox::activated, combo, [self, combo] {
                // activated fires only for a choice made by the user, not for the index set in
                // setEditorData, so filling the combo commits nothing.
                emit self->commitData(combo);
                emit self->closeEditor(combo);
            });
            return combo;
        }
        case TfrxObjectInspector::ekNumber:
        case TfrxObjectInspector::ekInteger: {
            // The pattern allows up to nine digits for integers; numbers may add a point or comma
            // and up to four decimals. For example, "12,5" is accepted and "-3" is refused, since
            // no sign is allowed. An empty line also matches.
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            const bool whole = FInspector->EditorKind(prop) == TfrxObjectInspector::ekInteger;
            line->setValidator(new QRegularExpressionValidator(
                QRegularExpression(whole ? QStringLiteral("^\\d{0,9}$") : QStringLiteral("^\\d{0,9}([.,]\\d{0,4})?$")), line));
            return line;
        }
        // Plain text properties get the base class's default line editor.
        default: return QStyledItemDelegate::createEditor(parent, option, index);
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QString prop = Property(index);
        const QString value = index.data(Qt::EditRole).toString();
        if (auto* edit = dynamic_cast<TButtonEdit*>(editor)) {
            const TfrxObjectInspector::TEditorKind kind = FInspector->EditorKind(prop);
            // One line cannot hold a memo's lines: those are edited in the memo editor.
            const bool lines = value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
            // A multi-line value shows only its first line followed by " ..." and becomes
            // read-only, so committing cannot replace the lines with that summary. A font is
            // always read-only, because it is chosen in the font dialog.
            edit->Line->setText(lines ? FInspector->DisplayText(prop, value) : value);
            edit->Line->setReadOnly(kind == TfrxObjectInspector::ekFont || lines);
            return;
        }
        if (auto* frame = dynamic_cast<TFrameEdit*>(editor)) {
            // The stored frame is a decimal bit mask; a value that is not a number gives 0, which
            // shows as "None".
            frame->SetBits(value.toInt());
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // MatchFixedString compares without case. A value that is not in the list is shown as
            // typed only in the editable DataField combo; otherwise the first entry stays current.
            const int i = combo->findText(value, Qt::MatchFixedString);
            if (i >= 0) combo->setCurrentIndex(i);
            else if (combo->isEditable()) combo->setEditText(value);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // The button line writes only when it is editable and its text differs from the stored value.
    // Read-only summaries are therefore never stored, and an untouched editor triggers no change.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* edit = dynamic_cast<TButtonEdit*>(editor)) {
            if (!edit->Line->isReadOnly() && edit->Line->text() != index.data(Qt::EditRole).toString())
                model->setData(index, edit->Line->text());
            return;
        }
        if (auto* frame = dynamic_cast<TFrameEdit*>(editor)) {
            // Written back as a decimal string; for example, Left and Top give "5".
            model->setData(index, QString::number(frame->Bits()));
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // For the editable DataField combo this is the typed text, even when the data set does
            // not list it.
            model->setData(index, combo->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The editor covers the cell rectangle exactly, so the button editor's button lines up
        // with the cell's right edge.
        editor->setGeometry(option.rect);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the value column is decorated; the key column is painted as the base class draws
        // it.
        if (index.column() != 1) return;
        const QString prop = Property(index);
        const QString value = index.data(Qt::EditRole).toString();
        switch (FInspector->EditorKind(prop)) {
        // A colour row shows a swatch next to its name. A value that does not parse leaves c as a
        // default QColor, which is invalid, so the swatch is drawn with the "None" stroke.
        case TfrxObjectInspector::ekColor: {
            QColor c;
            frxTryParseColor(value, c);
            option->icon = QIcon(Swatch(c));
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(14, 14);
            option->text = FInspector->DisplayText(prop, value);
            break;
        }
        case TfrxObjectInspector::ekFrame:
        // Frame and memo rows show their summary instead of the stored text; for example, a frame
        // stored as "5" shows "Left, Top".
        case TfrxObjectInspector::ekMemo: option->text = FInspector->DisplayText(prop, value); break;
        default: break;
        }
    }

private:
    // The inspector table that owns this delegate; it is also the delegate's QObject parent.
    TfrxObjectInspector* FInspector;
};

// The colour names the template knows, for showing a stored value.
QString ColorName(const QString& value)
{
    QColor c;
    // A value that does not parse is shown unchanged. A named value starting with "cl" keeps its
    // name, trimmed. Any other colour is shown as upper-case hex, so red 255, green 128, blue 0
    // shows as "#FF8000".
    if (!frxTryParseColor(value, c)) return value;
    if (!c.isValid()) return QStringLiteral("None");
    if (value.trimmed().startsWith(QLatin1String("cl"), Qt::CaseInsensitive)) return value.trimmed();
    return c.name(QColor::HexRgb).toUpper();
}

}  // namespace

// Two columns: a 130-pixel key column and a value column that stretches. AnyKeyPressed lets typing
// on a selected value row start editing at once. Only column 1 gets the custom delegate, and every
// item change is routed to ItemChanged.
TfrxObjectInspector::TfrxObjectInspector(TfrxDesigner* designer, QWidget* parent) : QTableWidget(0, 2, parent), FDesigner(designer)
{
    setObjectName(QStringLiteral("ObjectInspector"));
    setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->resizeSection(0, 130);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(22);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::AnyKeyPressed);
    setItemDelegateForColumn(1, new TInspectorDelegate(this));
    connect(this, &QTableWidget::itemChanged, this, &TfrxObjectInspector::ItemChanged);
}

// Lists the rows for a node's kind, in display order; a null node gives no rows. Apply and
// EditFont also use this list to decide whether a node has a property at all. Every object starts
// with its name and geometry and ends with Visible.
QStringList TfrxObjectInspector::PropertyNames(const TfrxNode* node)
{
    if (!node) return {};
    if (frxIsPage(node))
        return {"Name", "PaperWidth", "PaperHeight", "Orientation", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin"};
    if (frxIsBand(node)) {
        const TfrxBandKind kind = BandKindOf(node->ClassName());
        QStringList r = {"Name", "Kind", "Top", "Height"};
        if (IsDataBand(kind)) r << "DataSetName" << "RowCount";
        if (kind == TfrxBandKind::bkGroupHeader) r << "Condition";
        r << "Stretched" << "StartNewPage" << "AllowSplit";
        if (kind == TfrxBandKind::bkPageHeader || kind == TfrxBandKind::bkPageFooter) r << "PrintOnFirstPage";
        if (kind == TfrxBandKind::bkHeader || kind == TfrxBandKind::bkGroupHeader) r << "ReprintOnNewPage";
        return r;
    }
    QStringList r = {"Name", "Left", "Top", "Width", "Height"};
    switch (ObjectKindOf(node->ClassName())) {
    case TfrxObjectKind::okMemo:
    case TfrxObjectKind::okSysMemo:
        r << "Text" << "Font" << "Font.Color" << "HAlign" << "VAlign" << "WordWrap" << "StretchMode" << "Frame.Typ" << "Frame.Width"
          << "Frame.Color" << "Color" << "DataSetName" << "DataField" << "DisplayFormat.Kind" << "DisplayFormat.FormatStr";
        break;
    case TfrxObjectKind::okPicture:
        r << "DataSetName" << "DataField" << "KeepAspectRatio" << "Stretched" << "Center" << "Frame.Typ" << "Frame.Color";
        break;
    case TfrxObjectKind::okLine: r << "Diagonal" << "Frame.Width" << "Frame.Color"; break;
    case TfrxObjectKind::okShape: r << "Shape" << "Frame.Width" << "Frame.Color" << "Color"; break;
    case TfrxObjectKind::okBarcode:
    case TfrxObjectKind::okBarcode2D:
        r << "BarType" << "Expression" << "Text" << "DataSetName" << "DataField" << "ShowText" << "Font";
        break;
    default: r << "Frame.Typ" << "Frame.Color" << "Color"; break;
    }
    r << "Visible";
    return r;
}

// Kinds are tested in order and the first match wins. Text is a memo only on a memo node; on other
// nodes it falls through to the lists below. Choices comes last, so an enumeration never overrides
// a listed kind, and an unlisted property without choices is plain text.
TfrxObjectInspector::TEditorKind TfrxObjectInspector::EditorKind(const QString& property) const
{
    const QString p = property.toLower();
    if (p == QLatin1String("font")) return ekFont;
    if ((p == QLatin1String("text") && frxIsMemo(FNode)) || p == QLatin1String("expression") || p == QLatin1String("condition"))
        return ekMemo;
    if (p == QLatin1String("frame.typ")) return ekFrame;
    if (frxListed(frxColorProps(), property)) return ekColor;
    if (frxListed(frxBooleanProps(), property)) return ekBoolean;
    if (frxListed(frxIntegerProps(), property)) return ekInteger;
    if (frxListed(frxNumberProps(), property)) return ekNumber;
    if (!Choices(property).isEmpty()) return ekEnum;
    return ekText;
}

// Returns the entries for a combo row; an empty list means the property is not an enumeration.
// DataSetName always yields at least its empty first entry, so it is always a combo.
QStringList TfrxObjectInspector::Choices(const QString& property) const
{
    const QString p = property.toLower();
    if (p == QLatin1String("datasetname")) {
        QStringList r = {QString()};
        for (TfrxDataSource* ds : FDesigner->Report()->DataSets()) r << ds->UserName();
        return r;
    }
    if (p == QLatin1String("datafield")) {
        if (!FNode) return {};
        // Looks up the data set from the node's DataSetName property, with DataSet's value given
        // as the second argument. An unknown data set still leaves the single empty entry, so the
        // row stays a combo and a field can be typed.
        TfrxDataSource* ds = FDesigner->Report()->FindDataSet(FNode->Prop(QStringLiteral("DataSetName"), FNode->Prop(QStringLiteral("DataSet"))));
        QStringList r = {QString()};
        if (ds) r << ds->FieldNames();
        return r;
    }
    // Kind is an enumeration only on a band; on any other node this returns empty and the row
    // stays text.
    if (p == QLatin1String("kind") && !frxIsBand(FNode)) return {};
    // Any other property is looked up by its lower-case name; a missing key gives an empty list.
    return frxEnumerations().value(p);
}

namespace {

QString FontSummary(const TfrxNode* node)
{
    // A component is built from the node so the font includes the item class's defaults. Only
    // memos and barcodes have a font; for anything else the summary is empty.
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(node);
    const TfrxFont* font = nullptr;
    if (const auto* memo = dynamic_cast<const TfrxMemoView*>(item.get())) font = &memo->Font;
    else if (const auto* bar = dynamic_cast<const TfrxBarCodeView*>(item.get())) font = &bar->Font;
    if (!font) return QString();
    QString s = QStringLiteral("%1, %2 pt").arg(font->Name, frxFloatText(font->Size));
    const char* styles[] = {"Bold", "Italic", "Underline", "Strike-out"};
    // Style bits are 1 bold, 2 italic, 4 underline and 8 strike-out; for example, style 5 adds ",
    // Bold, Underline".
    for (int i = 0; i < 4; ++i)
        if (font->Style & (1 << i)) s += QStringLiteral(", ") + QString::fromLatin1(styles[i]);
    return s;
}

QFont FontOf(const TfrxNode* node)
{
    // Uses the same style bits as FontSummary. A node that is neither a memo nor a barcode gets a
    // default-constructed TfrxFont.
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(node);
    TfrxFont font;
    if (const auto* memo = dynamic_cast<const TfrxMemoView*>(item.get())) font = memo->Font;
    else if (const auto* bar = dynamic_cast<const TfrxBarCodeView*>(item.get())) font = bar->Font;
    QFont f(font.Name);
    f.setPointSizeF(font.Size);
    f.setBold(font.Style & 1);
    f.setItalic(font.Style & 2);
    f.setUnderline(font.Style & 4);
    f.setStrikeOut(font.Style & 8);
    return f;
}

// A Boolean as the item class reads it, its default included.
bool BooleanOf(const TfrxNode* node, const QString& property)
{
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(node);
    TfsValue v;
    // The component's value is used only when its class knows the property and reads it.
    // Otherwise, including when no component can be built, the node's own stored value decides.
    if (item && item->Props().Find(property) && item->GetProp(property, v)) return v.V.ToBool();
    return node->PropBool(property);
}

// What a property the template leaves out amounts to: the item class's default.
QString DefaultText(const TfrxNode* node, const QString& property, TfrxObjectInspector::TEditorKind kind)
{
    // Only frame, enumeration, number, integer and colour rows get a default. Any other property
    // missing from the template shows empty, and a frame shows "0", which reads as "None".
    switch (kind) {
    case TfrxObjectInspector::ekFrame: return QStringLiteral("0");
    case TfrxObjectInspector::ekEnum:
    case TfrxObjectInspector::ekNumber:
    case TfrxObjectInspector::ekInteger:
    case TfrxObjectInspector::ekColor: break;
    default: return QString();
    }
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(node);
    TfsValue v;
    // The component's value is used only when GetProp reports it as not set; every other case
    // gives an empty cell.
    if (!item || !item->Props().Find(property) || !item->GetProp(property, v) || v.IsSet) return QString();
    return v.V.ToString();
}

}  // namespace

QString TfrxObjectInspector::DisplayText(const QString& property, const QString& value) const
{
    // Turns a stored value into the text a cell shows; the editors store the raw value.
    switch (EditorKind(property)) {
    case ekColor: return ColorName(value);
    case ekFrame: {
        const int bits = value.toInt();
        if (bits == 0) return QStringLiteral("None");
        // Only the four side bits are tested here, so any value whose low four bits are all set
        // reads "All"; 6 reads "Right, Top".
        if ((bits & 15) == 15) return QStringLiteral("All");
        QStringList names;
        const char* sides[] = {"Left", "Right", "Top", "Bottom"};
        for (int i = 0; i < 4; ++i)
            if (bits & (1 << i)) names << QString::fromLatin1(sides[i]);
        return names.join(QStringLiteral(", "));
    }
    case ekMemo: {
        QString t = value;
        // Windows line ends are folded first, so "a\r\nb" shows as "a ...".
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        const qsizetype nl = t.indexOf(QLatin1Char('\n'));
        return nl < 0 ? t : t.left(nl) + QStringLiteral(" ...");
    }
    default: return value;
    }
}

// Rebuilds every row from the node. FFilling keeps ItemChanged from taking the fill for user
// edits, and a null node leaves an empty table.
void TfrxObjectInspector::ShowNode(TfrxNode* node)
{
    // A row chosen for another object means nothing for this one.
    if (node != FNode) clearSelection();
    FNode = node;
    FFilling = true;
    const QStringList names = PropertyNames(node);
    setRowCount(static_cast<int>(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        auto* key = new QTableWidgetItem(names[i]);
        // Keys are enabled but neither selectable nor editable, so editing happens only in the
        // value column.
        key->setFlags(Qt::ItemIsEnabled);
        setItem(i, 0, key);
        auto* value = new QTableWidgetItem;
        switch (EditorKind(names[i])) {
        case ekBoolean:
            // A Boolean cell is checkable but not editable, which is why the delegate opens no
            // editor for it.
            value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            value->setCheckState(BooleanOf(node, names[i]) ? Qt::Checked : Qt::Unchecked);
            break;
        case ekFont:
            value->setText(FontSummary(node));
            // The cell shows the font's family and style at the table's default point size, so a
            // large font does not outgrow the 22-pixel rows.
            value->setFont([node] {
                QFont f = FontOf(node);
                f.setPointSizeF(QFont().pointSizeF());
                return f;
            }());
            break;
        default:
            // A band's Kind comes from its class name with the first four characters dropped. A
            // property the template lacks shows DefaultText's value.
            if (names[i].compare(QLatin1String("Kind"), Qt::CaseInsensitive) == 0 && frxIsBand(node)) value->setText(node->ClassName().mid(4));
            else if (node->HasProp(names[i])) value->setText(node->Prop(names[i]));
            else value->setText(DefaultText(node, names[i], EditorKind(names[i])));
        }
        setItem(i, 1, value);
    }
    FFilling = false;
}

// Searches the key column without case and returns -1 when the row is absent. Every row has a key
// item, since ShowNode fills both columns.
int TfrxObjectInspector::RowOf(const QString& property) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (item(i, 0)->text().compare(property, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString TfrxObjectInspector::ValueOf(const QString& property) const
{
    const int r = RowOf(property);
    if (r < 0) return QString();
    // Booleans are read from the check box as "True" or "False", the same strings ItemChanged
    // applies.
    if (EditorKind(property) == ekBoolean) return item(r, 1)->checkState() == Qt::Checked ? QStringLiteral("True") : QStringLiteral("False");
    return item(r, 1)->text();
}

void TfrxObjectInspector::Apply(const QString& property, const QString& value)
{
    // The edit belongs to what was selected when it was made, even when the click that commits it
    // selects something else: the selected objects that show the property, the primary first.
    QList<TfrxNode*> targets;
    // Other selected objects join only when the shown node is itself selected. Name always goes to
    // the shown node alone.
    if (FNode) targets << FNode;
    if (FNode && FDesigner->IsSelected(FNode) && property.compare(QLatin1String("Name"), Qt::CaseInsensitive) != 0)
        for (TfrxNode* n : FDesigner->Selection())
            if (n != FNode && frxListed(PropertyNames(n), property)) targets << n;
    // Refilling the table from inside its own change signal would pull the item away under the
    // view: the change waits for the event loop.
    QTimer::singleShot(0, this, [this, targets, property, value] {
        // Only nodes still found in the report tree are kept, so an object deleted before the
        // deferred call is skipped. The pointers are compared, never dereferenced, until they are
        // found.
        QList<TfrxNode*> alive;
        FDesigner->Report()->Root()->ForEachElement([&](TfrxNode* n) {
            if (targets.contains(n)) alive << n;
        });
        if (alive.isEmpty()) return;
        // The tree walk gives tree order; sorting by position in targets puts the primary object
        // first again.
        std::stable_sort(alive.begin(), alive.end(), [&](TfrxNode* a, TfrxNode* b) { return targets.indexOf(a) < targets.indexOf(b); });
        QString err;
        bool ok = true;
        FDesigner->BeginEdit();
        // Stops at the first refusal; nodes already changed keep the new value.
        for (TfrxNode* n : alive)
            if (!FDesigner->SetProperty(n, property, value, &err)) {
                ok = false;
                break;
            }
        FDesigner->EndEdit();
        if (!ok) {
            FDesigner->Status(err);
            // After a refusal, the rows are refilled from the selected object or, failing that,
            // the current page, so the cell drops the rejected text.
            ShowNode(FDesigner->Selected() ? FDesigner->Selected() : FDesigner->CurrentPage());
        }
    });
}

void TfrxObjectInspector::ItemChanged(QTableWidgetItem* changed)
{
    // Ignores changes made while filling, changes made with no node shown, and anything outside
    // the value column.
    if (FFilling || !FNode || changed->column() != 1) return;
    const QString prop = item(changed->row(), 0)->text();
    switch (EditorKind(prop)) {
    // Font cells are only ever changed by EditFont, never from the cell.
    case ekFont: return;  // chosen in the font dialog
    case ekBoolean: Apply(prop, changed->checkState() == Qt::Checked ? QStringLiteral("True") : QStringLiteral("False")); return;
    default: Apply(prop, changed->text());
    }
}

// The node is captured before the modal dialog runs, so the result goes to the object that was
// shown when it opened. Returns false when the node has no Font row or the dialog is cancelled.
bool TfrxObjectInspector::EditFont()
{
    TfrxNode* node = FNode;
    if (!node || !frxListed(PropertyNames(node), QStringLiteral("Font"))) return false;
    // A template's family that this machine lacks (Arial) is shown as the family that stands in
    // for it, so that its styles can be chosen; choosing that family keeps the template's name.
    const QFont font = FontOf(node);
    QFont shown = font;
    // QFontInfo reports the family actually matched for the font.
    if (!QFontDatabase::families().contains(font.family(), Qt::CaseInsensitive)) shown.setFamily(QFontInfo(font).family());
    QFontDialog dialog(shown, this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QStringLiteral("Font"));
    if (dialog.exec() != QDialog::Accepted) return false;
    QFont chosen = dialog.selectedFont();
    // If the template names a missing family and the substitute shown in its place is kept, the
    // template's own name is written back; for example, "Arial" stays "Arial" with the chosen bold
    // style.
    if (chosen.family() == shown.family()) chosen.setFamily(font.family());
    // The dialog is modal: the selection is what it was when the dialog opened.
    if (!FDesigner->IsSelected(node)) FDesigner->Select(node);
    FDesigner->SetFontOnSelection(chosen);
    return true;
}

// A colour that does not parse or is invalid starts the dialog at white. The result goes to the
// whole selection, with the node selected first if it was not.
bool TfrxObjectInspector::EditColor(const QString& property)
{
    TfrxNode* node = FNode;
    if (!node) return false;
    QColor initial;
    frxTryParseColor(node->Prop(property), initial);
    QColorDialog dialog(initial.isValid() ? initial : QColor(Qt::white), this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setWindowTitle(property);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QColor c = dialog.selectedColor();
    if (!c.isValid()) return false;
    // The platform keeps colours as 0x00BBGGRR.
    const QString value = QString::number(c.red() | (c.green() << 8) | (c.blue() << 16));
    QString err;
    if (!FDesigner->IsSelected(node)) FDesigner->Select(node);
    if (!FDesigner->SetPropertyOnSelection(property, value, &err)) {
        FDesigner->Status(err);
        return false;
    }
    return true;
}

// A memo's Text opens the designer's own memo editor. Other expression rows use a memo editor
// titled "name: property" and write only to this node.
bool TfrxObjectInspector::EditText(const QString& property)
{
    TfrxNode* node = FNode;
    if (!node) return false;
    if (frxIsMemo(node) && property.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) return FDesigner->EditMemo(node);
    TfrxMemoEditor editor(FDesigner->Report(), node->Prop(property), true, this);
    editor.setWindowTitle(QStringLiteral("%1: %2").arg(node->ObjName(), property));
    if (editor.exec() != QDialog::Accepted) return false;
    QString text = editor.Text();
    // An expression is one line.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    QString err;
    if (!FDesigner->SetProperty(node, property, text, &err)) {
        FDesigner->Status(err);
        return false;
    }
    return true;
}
