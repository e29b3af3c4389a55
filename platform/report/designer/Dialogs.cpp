// The designer's dialogs: the memo editor and page setup.
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerPrivate.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>

// --- memo editor -----------------------------------------------------------------------------------

TfrxMemoEditor::TfrxMemoEditor(TfrxReport* report, const QString& text, bool expression, QWidget* parent)
    : QDialog(parent), FExpression(expression)
{
    setObjectName(QStringLiteral("MemoEditor"));
    setWindowTitle(expression ? QStringLiteral("Expression") : QStringLiteral("Memo"));
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Horizontal);
    FEditor = new QPlainTextEdit;
    FEditor->setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // FText keeps the text exactly as given, and FShown records what the editor really holds after
    // loading, with LF line ends and whatever setPlainText made of the characters. Text() compares
    // against FShown so it can return the untouched original when nothing was edited.
    FText = text;
    FShown = frxEditorText(FEditor);
    split->addWidget(FEditor);
    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(new QLabel(QStringLiteral("Double-click to insert:")));
    FTree = new QTreeWidget;
    FTree->setHeaderHidden(true);
    sideLayout->addWidget(FTree, 1);
    auto* hint = new QLabel;
    hint->setWordWrap(true);
    hint->setMinimumHeight(40);
    sideLayout->addWidget(hint);
    split->addWidget(side);
    split->setSizes({420, 260});
    layout->addWidget(split, 1);

    // Headings are enabled but not selectable and carry no kind, so InsertItem refuses them. With
    // a null parent they become top-level items.
    auto heading = [this](QTreeWidgetItem* parent, const QString& caption) {
        auto* item = parent ? new QTreeWidgetItem(parent, {caption}) : new QTreeWidgetItem(FTree, {caption});
        item->setFlags(Qt::ItemIsEnabled);
        return item;
    };
    // Item data roles: UserRole holds the hint shown under the tree, UserRole+1 the kind ("field",
    // "variable", otherwise treated as a function), and UserRole+2 the value to insert. InsertItem
    // also reads UserRole+3 to tell whether a function takes arguments.
    auto entry = [](QTreeWidgetItem* parent, const QString& caption, const char* kind, const QString& value) {
        auto* item = new QTreeWidgetItem(parent, {caption});
        item->setData(0, Qt::UserRole + 1, QString::fromLatin1(kind));
        item->setData(0, Qt::UserRole + 2, value);
        return item;
    };
    QTreeWidgetItem* data = heading(nullptr, QStringLiteral("Data"));
    for (TfrxDataSource* ds : report->DataSets()) {
        QTreeWidgetItem* set = heading(data, ds->UserName());
        // A field's value joins the data set's user name and the field name with a newline, which
        // InsertItem splits apart again; set "Customers" with field "Name" gives
        // "Customers\nName".
        for (const QString& f : ds->FieldNames()) entry(set, f, "field", ds->UserName() + QLatin1Char('\n') + f);
    }
    QTreeWidgetItem* vars = heading(nullptr, QStringLiteral("Variables"));
    QTreeWidgetItem* system = heading(vars, QStringLiteral("System"));
    const QList<QPair<QString, QString>> systemVars = {{"Date", "The current date"},
                                                       {"Time", "The current time"},
                                                       {"Page#", "The number of the page being printed"},
                                                       {"TotalPages#", "The number of pages of the report"},
                                                       {"Line#", "The number of the row in its data band"}};
    for (const auto& v : systemVars) entry(system, v.first, "variable", v.first)->setData(0, Qt::UserRole, v.second);
    const QList<QPair<QString, QString>> reportVars = report->Variables();
    // The Report heading appears only when the report defines variables. Like the system ones,
    // each inserts its name and shows its second member as the hint.
    if (!reportVars.isEmpty()) {
        QTreeWidgetItem* own = heading(vars, QStringLiteral("Report"));
        for (const auto& v : reportVars) entry(own, v.first, "variable", v.first)->setData(0, Qt::UserRole, v.second);
    }
    QTreeWidgetItem* functions = heading(nullptr, QStringLiteral("Functions"));
    TfrxDesigner::FillFunctions(FTree, functions, report->Script(), true);
    data->setExpanded(true);
    vars->setExpanded(true);
    system->setExpanded(true);
    // Each data set is expanded as well, so its fields are visible at once.
    for (int i = 0; i < data->childCount(); ++i) data->child(i)->setExpanded(true);

    // itemActivated fires on a double-click or Enter, depending on the platform, and inserts the
    // activated item.
    connect(FTree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { InsertItem(item); });
    // The hint shows the current item's UserRole text, and is cleared when there is no current
    // item.
    connect(FTree, &QTreeWidget::currentItemChanged, this, [hint](QTreeWidgetItem* item) {
        hint->setText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* insert = buttons->addButton(QStringLiteral("Insert"), QDialogButtonBox::ActionRole);
    // Insert does the same as activating the current item; it does nothing when no item is
    // current.
    connect(insert, &QPushButton::clicked, this, [this] {
        if (FTree->currentItem()) InsertItem(FTree->currentItem());
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 420);
    FEditor->setFocus();
}

QString TfrxMemoEditor::Text() const
{
    // Looked at and confirmed: the text as it came, whatever its characters and line ends.
    const QString text = frxEditorText(FEditor);
    // An unedited text comes back exactly as it was passed in, including CR LF or characters the
    // editor would have altered.
    if (text == FShown) return FText;
    // Otherwise every LF becomes CR LF, so edited text always returns with CR LF line ends; "a\nb"
    // comes back as "a\r\nb".
    return QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

// The method returns false for a null item or a heading (one without a kind). Otherwise it
// replaces any selection with the item's text at the cursor and returns true.
bool TfrxMemoEditor::InsertItem(QTreeWidgetItem* item)
{
    if (!item) return false;
    const QString kind = item->data(0, Qt::UserRole + 1).toString();
    const QString value = item->data(0, Qt::UserRole + 2).toString();
    if (kind.isEmpty()) return false;
    // A memo shows expressions between square brackets; an expression (or the inside of a memo's
    // square brackets) names fields and variables between angle brackets.
    QTextCursor cursor = FEditor->textCursor();
    bool expression = FExpression;
    // In memo text, the cursor counts as inside an expression when the last '[' before the
    // selection start comes after the last ']'. For "Total: [Sum(" the '[' is at 7 and there is no
    // ']' (-1), so it is inside. Text without brackets gives -1 > -1, which is false.
    if (!expression) {
        const QString before = FEditor->toPlainText().left(cursor.selectionStart());
        expression = before.lastIndexOf(QLatin1Char('[')) > before.lastIndexOf(QLatin1Char(']'));
    }
    QString text;
    int back = 0;
    if (kind == QLatin1String("field")) {
        const QStringList parts = value.split(QLatin1Char('\n'));
        // The data set name, a dot, then the field name in double quotes: Customers."Name". Inside
        // an expression this becomes <Customers."Name">, and in plain memo text
        // [Customers."Name"]. A missing part reads as an empty string.
        const QString ref = QStringLiteral("%1.\"%2\"").arg(parts.value(0), parts.value(1));
        text = expression ? QStringLiteral("<%1>").arg(ref) : QStringLiteral("[%1]").arg(ref);
    } else if (kind == QLatin1String("variable")) {
        text = expression ? QStringLiteral("<%1>").arg(value) : QStringLiteral("[%1]").arg(value);
    } else {
        // Any kind other than field or variable counts as a function: its name plus "()", wrapped
        // in square brackets outside an expression.
        text = value + QStringLiteral("()");
        if (!expression) text = QLatin1Char('[') + text + QLatin1Char(']');
        // The cursor waits for the arguments.
        if (item->data(0, Qt::UserRole + 3).toBool()) back = expression ? 1 : 2;
    }
    cursor.insertText(text);
    // back moves the cursor left past ")" and, outside an expression, also past "]". For
    // "[Round()]" it lands between the parentheses. With back 0 the cursor stays after the
    // inserted text.
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, back);
    FEditor->setTextCursor(cursor);
    FEditor->setFocus();
    return true;
}

// Follows a slash-separated path of captions from the top level down, such as
// "Variables/System/Date". At each level it takes the first child whose caption matches exactly,
// and returns null as soon as a part has no match. A caption containing '/' cannot be reached.
QTreeWidgetItem* TfrxMemoEditor::FindItem(const QString& path) const
{
    QTreeWidgetItem* current = nullptr;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem* next = nullptr;
        const int n = current ? current->childCount() : FTree->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* c = current ? current->child(i) : FTree->topLevelItem(i);
            if (c->text(0) == part) next = c;
        }
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

// --- page setup ---------------------------------------------------------------------------------------

const QList<TfrxPageSetupDialog::TPaper>& TfrxPageSetupDialog::Papers()
{
    // Each entry gives a name, the paper number kept as the combo item's data, and the portrait
    // width and height in millimetres. The constructor and the handlers index this list in step
    // with the combo's first items.
    static const QList<TPaper> papers = {{"A4", 9, 210, 297},        {"A3", 8, 297, 420},          {"A5", 11, 148, 210},
                                         {"B5 (JIS)", 13, 182, 257}, {"Letter", 1, 215.9, 279.4}, {"Legal", 5, 215.9, 355.6},
                                         {"Executive", 7, 184.15, 266.7}};
    return papers;
}

TfrxPageSetupDialog::TfrxPageSetupDialog(const TfrxPageSetup& setup, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PageSetup"));
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* layout = new QVBoxLayout(this);
    // Each box has one decimal, a range of 0 to max, and the C locale, so its decimal separator is
    // always '.'.
    auto mmBox = [](double max) {
        auto* box = new QDoubleSpinBox;
        box->setDecimals(1);
        box->setRange(0, max);
        box->setSuffix(QStringLiteral(" mm"));
        box->setLocale(QLocale::c());
        return box;
    };

    auto* paper = new QGroupBox(QStringLiteral("Paper"));
    auto* paperForm = new QFormLayout(paper);
    FPaper = new QComboBox;
    for (const TPaper& p : Papers()) FPaper->addItem(QString::fromLatin1(p.Name), p.Number);
    // Custom comes last with number 256. Its index equals Papers().size(), which the handlers'
    // range checks skip.
    FPaper->addItem(QStringLiteral("Custom"), 256);
    paperForm->addRow(QStringLiteral("Size:"), FPaper);
    FWidth = mmBox(5000);
    // Raising the minimum after setRange leaves a range of 10 to 5000.
    FWidth->setMinimum(10);
    FHeight = mmBox(5000);
    FHeight->setMinimum(10);
    paperForm->addRow(QStringLiteral("Width:"), FWidth);
    paperForm->addRow(QStringLiteral("Height:"), FHeight);
    layout->addWidget(paper);

    auto* orientation = new QGroupBox(QStringLiteral("Orientation"));
    auto* orientationLayout = new QHBoxLayout(orientation);
    FPortrait = new QRadioButton(QStringLiteral("Portrait"));
    FLandscape = new QRadioButton(QStringLiteral("Landscape"));
    orientationLayout->addWidget(FPortrait);
    orientationLayout->addWidget(FLandscape);
    orientationLayout->addStretch(1);
    layout->addWidget(orientation);

    auto* margins = new QGroupBox(QStringLiteral("Margins"));
    auto* marginGrid = new QGridLayout(margins);
    const char* names[] = {"Left:", "Right:", "Top:", "Bottom:"};
    for (int i = 0; i < 4; ++i) {
        FMargins[i] = mmBox(500);
        // Two boxes per row: i/2 picks the row and (i%2)*2 the label column, giving Left and Right
        // on row 0 and Top and Bottom on row 1. Setup() reads FMargins back in the same order.
        marginGrid->addWidget(new QLabel(QString::fromLatin1(names[i])), i / 2, (i % 2) * 2);
        marginGrid->addWidget(FMargins[i], i / 2, (i % 2) * 2 + 1);
    }
    layout->addWidget(margins);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    FUpdating = true;
    FWidth->setValue(setup.PaperWidth);
    FHeight->setValue(setup.PaperHeight);
    (setup.Landscape ? FLandscape : FPortrait)->setChecked(true);
    FMargins[0]->setValue(setup.LeftMargin);
    FMargins[1]->setValue(setup.RightMargin);
    FMargins[2]->setValue(setup.TopMargin);
    FMargins[3]->setValue(setup.BottomMargin);
    // The paper by its number, else by its size either way round.
    int index = FPaper->findData(setup.PaperSize);
    // An unknown number, or 256, falls back to matching the size against the list. The smaller
    // side is compared with the paper's width and the larger with its height, within 0.5 mm, so
    // 297 x 210 still finds A4. The last match wins, and with none, Custom stays.
    if (index < 0 || setup.PaperSize == 256) {
        index = FPaper->count() - 1;
        for (int i = 0; i < Papers().size(); ++i) {
            const TPaper& p = Papers()[i];
            const double a = std::min(setup.PaperWidth, setup.PaperHeight), b = std::max(setup.PaperWidth, setup.PaperHeight);
            if (std::abs(a - p.Width) < 0.5 && std::abs(b - p.Height) < 0.5) index = i;
        }
    }
    FPaper->setCurrentIndex(index);
    FUpdating = false;

    // The handlers are connected only after the loaded values are in place, so loading neither
    // rewrites the sizes nor changes the paper.
    connect(FPaper, &QComboBox::currentIndexChanged, this, &TfrxPageSetupDialog::PaperChosen);
    connect(FPortrait, &QRadioButton::toggled, this, &TfrxPageSetupDialog::OrientationChosen);
    for (QDoubleSpinBox* box : {FWidth, FHeight})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] {
            if (FUpdating) return;
            // A size typed by hand is a paper of its own unless it is the chosen one's.
            const int i = FPaper->currentIndex();
            // Only a listed paper is checked. A side differing by 0.05 mm or more, in either
            // orientation, switches the combo to Custom under FUpdating, so PaperChosen does not
            // overwrite the typed size.
            if (i >= 0 && i < Papers().size()) {
                const TPaper& p = Papers()[i];
                const double a = std::min(FWidth->value(), FHeight->value()), b = std::max(FWidth->value(), FHeight->value());
                if (std::abs(a - p.Width) >= 0.05 || std::abs(b - p.Height) >= 0.05) {
                    FUpdating = true;
                    FPaper->setCurrentIndex(FPaper->count() - 1);
                    FUpdating = false;
                }
            }
        });
}

void TfrxPageSetupDialog::PaperChosen()
{
    if (FUpdating) return;
    const int i = FPaper->currentIndex();
    // Custom (the index past the list) leaves the sizes as they are.
    if (i < 0 || i >= Papers().size()) return;
    const TPaper& p = Papers()[i];
    FUpdating = true;
    // The chosen paper is applied in the current orientation, with sides swapped for landscape; A5
    // in landscape gives 210 x 148. FUpdating keeps the size handler from switching the combo to
    // Custom meanwhile.
    FWidth->setValue(FLandscape->isChecked() ? p.Height : p.Width);
    FHeight->setValue(FLandscape->isChecked() ? p.Width : p.Height);
    FUpdating = false;
}

void TfrxPageSetupDialog::OrientationChosen()
{
    if (FUpdating) return;
    const bool landscape = FLandscape->isChecked();
    // The sides are swapped only when they disagree with the orientation, so square paper is never
    // swapped. The handler is connected to the portrait button alone, which toggles on every
    // change between the two exclusive buttons.
    if ((landscape && FWidth->value() < FHeight->value()) || (!landscape && FWidth->value() > FHeight->value())) {
        FUpdating = true;
        const double w = FWidth->value();
        FWidth->setValue(FHeight->value());
        FHeight->setValue(w);
        FUpdating = false;
    }
}

TfrxPageSetup TfrxPageSetupDialog::Setup() const
{
    TfrxPageSetup s;
    // PaperSize is the combo's number, 256 for Custom. Width and height are taken as shown, so a
    // landscape page stores its longer side as the width.
    s.PaperSize = FPaper->currentData().toInt();
    s.PaperWidth = FWidth->value();
    s.PaperHeight = FHeight->value();
    s.Landscape = FLandscape->isChecked();
    s.LeftMargin = FMargins[0]->value();
    s.RightMargin = FMargins[1]->value();
    s.TopMargin = FMargins[2]->value();
    s.BottomMargin = FMargins[3]->value();
    return s;
}
