/*
 * A report window. It holds a table of key inputs, a list of named data sets that each keep an SQL
 * text or a data-file name, a connection choice and a grid for trying one query. The editor shows
 * the SQL of the current data set, and each edit writes it back. ExecuteQuery fills the grid from
 * the editor's text. ResolveDataSets fills every report data set, and the designer, the preview
 * and the headless PDF render all call it first. Both settle files and key replacements on the
 * window's thread, read rows on a worker through RunQueries, and only then move the rows into the
 * window's data sets. A CFDI parse writes its data files into a temporary folder that data sets
 * can name, and key values persist in an INI file between sessions.
 */
#include "workbench/report/FormReport.h"

#include "common/datasets/DataSets.h"
#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/Exception.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "platform/ini/IniFile.h"
#include "platform/report/dataset/DBDataset.h"
#include "platform/report/designer/Designer.h"
#include "platform/report/preview/Preview.h"
#include "platform/report/preview/Progress.h"
#include "common/vcl/UtilVcl.h"
#include "platform/core/ProgramEnding.h"
#include "workbench/dialogs/BlobEditForm.h"
#include "workbench/dialogs/DatabaseWork.h"
#include "workbench/general/General.h"
#include "workbench/main/ExceptionDisplay.h"
#include "workbench/main/MainWindow.h"
#include "workbench/report/CFDiParse.h"
#include "workbench/report/DataSetItem.h"
#include "workbench/report/FrxFunctions.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <atomic>
#include <exception>

#include "common/xml/LibXml2Object.h"

// These are the identifiers offered in the editable identifier box. The box starts with none
// chosen, and any other text may be typed.
const QStringList TFormReport::ReportIds = {
    QStringLiteral("ACTUALCASH"),    QStringLiteral("CLOSEOUT"),         QStringLiteral("CLOSEOUTMACHINE"),
    QStringLiteral("PAYOUTS"),       QStringLiteral("PICKUPS"),          QStringLiteral("RECEIPT"),
    QStringLiteral("RECEIVEDTRANSFER"), QStringLiteral("SENDTRANSFER"),  QStringLiteral("VALESM"),
    QStringLiteral("ASSIGNINVOICE"), QStringLiteral("ONACCOUNTPAYIN"),   QStringLiteral("GIFTRECEIPT")};

// This is a replaceable hook that the grid's blob buttons reach through BlobEditButtonClick. It is
// called only when set, and only for a field the query data set has.
std::function<void(TDataBaseConnection*, TClientDataSet*, const QString&)> TFormReport::BlobEditor =
    [](TDataBaseConnection* ACnn, TClientDataSet* ADataSet, const QString& AFieldName) {
        TFormBlobEditModal::ShowModalEx(ACnn, ADataSet->FieldByName(AFieldName));
    };

// This is a replaceable hook for the designer. When it is empty, the designer button is disabled
// and OpenDesigner raises. The parent lends its PDF options and proposed file name only when it is
// a report window.
std::function<void(TfrxReport*, QWidget*)> TFormReport::Designer = [](TfrxReport* AReport, QWidget* AParent) {
    TfrxDesigner designer(AReport, AParent);
    // The designer's preview exports with the report window's settings.
    auto* form = qobject_cast<TFormReport*>(AParent);
    QString proposed;
    if (form) {
        designer.SetPDFExportOptions(form->frxPDFExport1);
        proposed = form->ProposedPDFFileName();
        if (designer.PreviewPanel())
            designer.PreviewPanel()->ExportFileName = proposed;
    }
    // The designer is modal. Once it closes, a folder the user chose in its preview's export
    // becomes the next proposal.
    designer.ShowModal();
    if (form && designer.PreviewPanel())
        form->RememberPDFFolder(proposed, designer.PreviewPanel()->ExportFileName);
};

namespace {


// The end of an in-place caption edit renames the entry, also when the caption is unchanged.
class TDataSetNameDelegate : public QStyledItemDelegate {
public:
    TDataSetNameDelegate(TFormReport* AForm) : QStyledItemDelegate(AForm), FForm(AForm) {}
    // The model is never written here. The caption changes only through RenameDataSet, which may
    // refuse the text and put the old caption back.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString text = editor->property("text").toString();
        TFormReport* form = FForm;
        Q_UNUSED(model);
        // The entry, not its row number: the click that ended the edit (Drop, say) may change the
        // list before the rename runs; a dropped entry is renamed no more.
        const QPersistentModelIndex entry(index);
        // After the editor is gone: the rename may raise and the list may change.
        QMetaObject::invokeMethod(
            form,
            [form, entry, text] {
                if (entry.isValid())
                    GuardedCall([&] { form->RenameDataSet(entry.row(), text); });
            },
            Qt::QueuedConnection);
    }

private:
    TFormReport* FForm;
};

// Date keys start at this: today's date as year-month-day digits.
QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

// An INI value is one line.
QString OneLine(QString AValue)
{
    // CR LF is replaced first, so a Windows line break becomes one blank: "a\r\nb" gives "a b",
    // not "a  b".
    AValue.replace(QLatin1String("\r\n"), QLatin1String(" "));
    AValue.replace(QLatin1Char('\r'), QLatin1Char(' '));
    AValue.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return AValue;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TFormReport::TFormReport(QWidget* AOwner)
    : QWidget(AOwner), FfrxReport(std::make_unique<TfrxReport>()), FXml(std::make_unique<TLibXml2Object>())
{
    // Closing does not delete the window; whoever made it deletes it, as RenderPDF's instance on
    // the stack needs.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The PDFs say which program made them.
    frxPDFExport1.Creator = QStringLiteral("Vorn QTV Support Tools ") + TUtil::GetVersion();
    // This binds the script functions to this report; the destructor unbinds them first.
    TFrxFunctions::BindReport(&FfrxReport->Script(), FfrxReport.get());
    // This is the query grid's data set, kept apart from the data sets the report prints.
    FClientDataSet = new TClientDataSet(this);
    FClientDataSet->SetName(QStringLiteral("ClientDataSet"));

    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    // Left: key inputs, identifier, data sets.
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(new QLabel(QStringLiteral("Key inputs availables:"), left));
    // The table has two columns: the key, which SetKeyValue makes read-only, and its value, which
    // the user edits.
    InputKeys = new QTableWidget(0, 2, left);
    InputKeys->setObjectName(QStringLiteral("InputKeys"));
    InputKeys->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    InputKeys->verticalHeader()->setVisible(false);
    InputKeys->setColumnWidth(0, 190);
    InputKeys->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for the key column and a readable value column beside it.
    InputKeys->setMinimumWidth(190 + 150 + InputKeys->verticalScrollBar()->sizeHint().width() +
                               2 * InputKeys->frameWidth());
    leftLayout->addWidget(InputKeys, 2);
    leftLayout->addWidget(new QLabel(QStringLiteral("Identifier:"), left));
    cmbIds = new QComboBox(left);
    cmbIds->setObjectName(QStringLiteral("cmbIds"));
    cmbIds->setEditable(true);
    cmbIds->addItems(ReportIds);
    // The window starts with no identifier chosen and an empty text.
    cmbIds->setCurrentIndex(-1);
    cmbIds->setEditText(QString());
    leftLayout->addWidget(cmbIds);
    leftLayout->addWidget(new QLabel(QStringLiteral("DataSets:"), left));
    ListViewDataSets = new QListWidget(left);
    ListViewDataSets->setObjectName(QStringLiteral("ListViewDataSets"));
    ListViewDataSets->setViewMode(QListView::IconMode);
    // Captions of neighbouring entries would otherwise run into one another.
    ListViewDataSets->setSpacing(8);
    // A caption is edited with the edit key or a click on the selected entry, and the delegate
    // turns the edit into a rename.
    ListViewDataSets->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ListViewDataSets->setItemDelegate(new TDataSetNameDelegate(this));
    leftLayout->addWidget(ListViewDataSets, 1);
    auto* buttons = new QHBoxLayout();
    auto* btnAdd = new QPushButton(QStringLiteral("Add"), left);
    auto* btnDrop = new QPushButton(QStringLiteral("Drop"), left);
    auto* btnEdit = new QPushButton(QStringLiteral("Edit"), left);
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDrop);
    buttons->addWidget(btnEdit);
    leftLayout->addLayout(buttons);
    auto* btnDesigner = new QPushButton(QStringLiteral("Open Report Designer"), left);
    btnDesigner->setObjectName(QStringLiteral("btnOpenDesigner"));
    // The button is enabled only if a designer hook is set when the window is built.
    btnDesigner->setEnabled(static_cast<bool>(Designer));
    leftLayout->addWidget(btnDesigner);
    auto* btnPreview = new QPushButton(QStringLiteral("Preview"), left);
    btnPreview->setObjectName(QStringLiteral("btnPreview"));
    leftLayout->addWidget(btnPreview);
    // Every button's work is wrapped in GuardedCall, as are the other user actions below.
    connect(btnAdd, &QPushButton::clicked, this, [this] { GuardedCall([this] { AddDataset(); }); });
    connect(btnDrop, &QPushButton::clicked, this, [this] { GuardedCall([this] { DropDataset(); }); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { GuardedCall([this] { EditDataset(); }); });
    connect(btnDesigner, &QPushButton::clicked, this, [this] { GuardedCall([this] { OpenDesigner(); }); });
    connect(btnPreview, &QPushButton::clicked, this, [this] { GuardedCall([this] { ShowPreview(); }); });

    // Right: connection, SQL, preview.
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(new QLabel(QStringLiteral("QTV Database Connection:"), right));
    cmbConnections = new QComboBox(right);
    cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
    rightLayout->addWidget(cmbConnections);
    rightLayout->addWidget(new QLabel(QStringLiteral("SQL Query:"), right));
    MemoQuery = new QPlainTextEdit(right);
    MemoQuery->setObjectName(QStringLiteral("MemoQuery"));
    MemoQuery->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The hint asks for a first data set; ListViewSelectItem switches it as entries come and go.
    MemoQuery->setPlaceholderText(NoDataSetHint);
    rightLayout->addWidget(MemoQuery, 1);
    FGrid = new TDBGrid(right);
    FGrid->setObjectName(QStringLiteral("DBGrid"));
    FGrid->SetReadOnly(true);
    // A grid for looking at query results: text columns (memos, every SQLite TEXT) show their text.
    FGrid->Model()->SetShowMemoText(true);
    // The preview marks the current record at the left, and its rows can be made taller to read
    // long texts.
    FGrid->View()->verticalHeader()->setVisible(true);
    FGrid->View()->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The grid shows the window's query data set. ExecuteQuery detaches it while the query runs
    // and attaches it again afterwards.
    FGrid->SetDataSet(FClientDataSet);
    rightLayout->addWidget(FGrid, 2);
    FLeftOutLabel = new QLabel(QStringLiteral("Not printed by the report engine (the template keeps it):"), right);
    rightLayout->addWidget(FLeftOutLabel);
    FLeftOutList = new QPlainTextEdit(right);
    FLeftOutList->setObjectName(QStringLiteral("LeftOutList"));
    FLeftOutList->setReadOnly(true);
    FLeftOutList->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The list is at most six lines tall, so a long list of left-out items does not push the grid
    // away.
    FLeftOutList->setMaximumHeight(6 * FLeftOutList->fontMetrics().lineSpacing());
    rightLayout->addWidget(FLeftOutList);
    // ShowLeftOut shows both only once the engine reports something left out.
    FLeftOutLabel->hide();
    FLeftOutList->hide();
    // Every engine log message is logged and refreshes the left-out list.
    FfrxReport->OnLog = [this](const QString& AMessage) { EngineLeftOut(AMessage); };
    splitter->setStretchFactor(1, 1);

    // activated fires only on the user's choice, not on setCurrentIndex; SelectConnection calls
    // the handler itself.
    connect(cmbConnections, qOverload<int>(&QComboBox::activated), this,
            [this](int) { GuardedCall([this] { cmbConnectionsSelect(); }); });
    // Changing the current entry loads its SQL into the editor.
    connect(ListViewDataSets, &QListWidget::currentRowChanged, this, [this](int) { ListViewSelectItem(); });
    // Every edit copies the text into the current data set, except while ListViewSelectItem loads
    // it.
    connect(MemoQuery, &QPlainTextEdit::textChanged, this, [this] { MemoQueryChange(); });
    // The identifier is saved with the template.
    connect(cmbIds, &QComboBox::editTextChanged, this, [this] { FfrxReport->SetModified(true); });

    // This runs after all widgets exist, because it fills the connection box and the key table.
    FormCreate();
}

TFormReport::~TFormReport()
{
    // The script is unbound while the report still exists.
    TFrxFunctions::UnbindReport(&FfrxReport->Script());
    // The report forgets the engine data sets before the items that own them are deleted.
    FfrxReport->ClearDataSets();
    // The items free their data sets before the report goes.
    for (int row = ListViewDataSets->count() - 1; row >= 0; --row)
        delete DataSetItem(row);
    // The connection is released last, after every data set that read through it.
    FDBCnn.reset();
}

void TFormReport::EngineLeftOut(const QString& AMessage)
{
    // The message is logged as a warning and prefixed with the file name, else the caption. With
    // neither, it reads "Report: <message>".
    if (GlobalLogger) {
        // A template read from a stream (the CFDI tools' render) has neither file nor caption.
        const QString name = FFileName.isEmpty() ? windowTitle() : FFileName;
        GlobalLogger->Log(name.isEmpty() ? QStringLiteral("Report: %1").arg(AMessage)
                                         : QStringLiteral("Report \"%1\": %2").arg(name, AMessage),
                          llWarning);
    }
    ShowLeftOut();
}

void TFormReport::ShowLeftOut()
{
    const QStringList& leftOut = FfrxReport->LeftOut();
    const QString text = leftOut.join(QLatin1Char('\n'));
    // The list is replaced only when the text differs, so an unchanged list keeps its scroll
    // position.
    if (FLeftOutList->toPlainText() != text)
        FLeftOutList->setPlainText(text);
    FLeftOutLabel->setVisible(!leftOut.isEmpty());
    FLeftOutList->setVisible(!leftOut.isEmpty());
}

void TFormReport::FormCreate()
{
    // The connection box lists the registered connections in their order, with none chosen.
    if (GlobalConnections)
        for (const auto& connection : *GlobalConnections)
            cmbConnections->addItem(connection->Name());
    cmbConnections->setCurrentIndex(-1);
    // The connection the settings name as the default is chosen, as in the other tools. One whose
    // engine cannot be made stays unchosen (choosing it says why): it must cost no window, nor
    // the CFDI tools' PDFs, which name their own connection.
    if (GlobalConnections && !GlobalConnections->Default().isEmpty()
        && cmbConnections->findText(GlobalConnections->Default(), Qt::MatchExactly) >= 0) {
        try {
            SelectConnection(GlobalConnections->Default());
        } catch (const Exception& e) {
            cmbConnections->setCurrentIndex(-1);
            FDBCnn.reset();
            if (GlobalLogger)
                GlobalLogger->Log(QStringLiteral("The default connection \"%1\" is not chosen: %2")
                                      .arg(GlobalConnections->Default(), e.Message()),
                                  llWarning);
        }
    }
    ListViewDataSets->clear();
    // The defaults come first. The saved values then overwrite them, and any saved key not among
    // the defaults is added as a new row.
    CreateKeyInputs();
    LoadParameterValues();
}

void TFormReport::CreateKeyInputs()
{
    const QString today = Today();
    const QString zero = QStringLiteral("0");
    // Number keys start at 0 and date keys at today, because ReplaceKeyInputs refuses an empty
    // value outside quotes. UUID and text keys start empty.
    const QList<QPair<QString, QString>> keys = {
        {"@SaleDocument.UUID", ""}, {"@RegisterCloseOut.UUID", ""}, {"@PrepaidTransaction.UUID", ""},
        {"@CFDiDocument.UUID", ""}, {"@CFDiOnAccountPayment.UUID", ""}, {"@RegisterActivity.UUID", ""},
        {"@PuntosNet.CardHolder", ""}, {"@PuntosNet.Balance", ""}, {"@PuntosNet.Nivel", ""},
        {"@StoreCredit.UUID", ""}, {"@VirtualWallet.ID", ""}, {"@InventoryDocument.UUID", ""},
        {"@TimeClockCloseOut.UUID", ""}, {"@GroupIdentifier", ""}, {"@OperationOnHold.UUID", ""},
        {"@ItemSerial.UUID", ""}, {"@Store.ID", ""}, {"@LastUpdate1", ""}, {"@LastUpdate2", ""},
        {"@receipt.num", zero}, {"@receipt.store", zero}, {"@trmain.num", zero}, {"@trmain.store_made", zero},
        {"@transfer.num_ini", zero}, {"@transfer.num_fin", zero}, {"@saleac.store", zero},
        {"@saleac.dte", today}, {"@register.reg_name", ""}, {"@register.store", zero}, {"@register.dte", today},
        {"@payin.num", zero}, {"@payin.store_made", zero}, {"@payouts.reg_name", zero}, {"@payouts.dte", today},
        {"@payouts.store", zero}, {"@pcikups.reg_name", zero}, {"@pcikups.dte", today}, {"@pcikups.store", zero},
        {"@cfd.id", ""}};
    // SetKeyValue finds keys without regard to letter case, so a name already present keeps its
    // row.
    for (const auto& key : keys)
        SetKeyValue(key.first, key.second);
}

void TFormReport::closeEvent(QCloseEvent* AEvent)
{
    // Its report is being laid out, or its queries run, below this call: the window goes once
    // that has ended.
    if (FPreparing || FQuerying) {
        AEvent->ignore();
        return;
    }
    // Asked already when the program closes all its windows.
    if (!FCloseAsked && !QueryClose()) {
        AEvent->ignore();
        return;
    }
    try {
        // Key values are saved on every close that goes ahead. A failed save is shown, but it does
        // not keep the window open.
        SaveParameterValues();
    } catch (...) {
        ShowException(std::current_exception());
    }
    QWidget::closeEvent(AEvent);
}

QString TFormReport::SaveChangesQuestion() const
{
    // The question names the file without its folder; a window without a file uses its caption.
    const QString name = FFileName.isEmpty() ? windowTitle() : QFileInfo(FFileName).fileName();
    return QStringLiteral("The report \"%1\" has changed since it was saved.\n\nSave the changes before closing?")
        .arg(name);
}

bool TFormReport::QueryClose()
{
    // When the report is unchanged and no unbound SQL is waiting, the window closes without
    // asking.
    if (!Modified())
        return true;
    // Cancel is assumed unless a box returns another answer.
    int answer = IDCANCEL;
    if (MsgDlgProvider) {
        // A program's own boxes (or a test's) answer through the message-box seam: Yes saves,
        // No discards.
        TMessageButtons buttons;
        buttons.Clear();
        buttons.LeftButton.SetButton(QStringLiteral("Save"), IDYES, true, 0);
        buttons.MiddleButton.SetButton(QStringLiteral("Discard"), IDNO, false, 0);
        buttons.RightButton.SetButton(QStringLiteral("Cancel"), IDCANCEL, false, 0);
        answer = TUtilVcl::MsgDlg(SaveChangesQuestion(), MB_YESNOCANCEL + MB_ICONWARNING, QString(), QPoint(0, 0),
                                  buttons);
    } else {
        QMessageBox box(QMessageBox::Warning, windowTitle().isEmpty() ? QStringLiteral("Report") : windowTitle(),
                        SaveChangesQuestion(), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("SaveChangesBox"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        const int button = box.exec();
        // Qt's buttons map onto the same three answers as the seam: Save to IDYES, Discard to
        // IDNO, and anything else, Escape included, to IDCANCEL.
        answer = button == QMessageBox::Save ? IDYES : button == QMessageBox::Discard ? IDNO : IDCANCEL;
    }
    switch (answer) {
    case IDYES:
        try {
            // A save that raises is shown, and the window stays open.
            Save();
        } catch (...) {
            ShowException(std::current_exception());
            return false;
        }
        // A save dialog answered with Cancel saved nothing: the window stays.
        return !Modified();
    case IDNO:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// State

bool TFormReport::Modified() const { return FfrxReport->Modified() || HasUnboundSQL(); }

bool TFormReport::HasUnboundSQL() const
{
    // Text made only of blanks does not count. Text shown for a current data set already belongs
    // to it.
    return !DataSetItem(ListViewDataSets->currentRow()) && !MemoQuery->toPlainText().trimmed().isEmpty();
}

QString TFormReport::CloseRefusal() const
{
    // An empty result means closing may go ahead; otherwise it holds the reason, matching the
    // checks closeEvent makes.
    if (FPreparing)
        return QStringLiteral("The report \"%1\" is being prepared.").arg(windowTitle());
    if (FQuerying)
        return QStringLiteral("The queries of the report \"%1\" are running: Cancel ends them.").arg(windowTitle());
    return QString();
}

// This only shows a fixed text and changes nothing.
void TFormReport::SendToDatabase()
{
    TUtilVcl::MsgInformationDlg(SendToDatabaseText, 0, QStringLiteral("Send to database"));
}
int TFormReport::DataSetCount() const { return ListViewDataSets->count(); }
bool TFormReport::HasSelectedDataSet() const { return SelectedDataSetItem() != nullptr; }
bool TFormReport::CanExecuteQuery() const
{
    return HasSelectedDataSet() && !MemoQuery->toPlainText().isEmpty();
}
bool TFormReport::CanOpenDesigner() const { return static_cast<bool>(Designer); }

void TFormReport::SetFileName(const QString& Value)
{
    FFileName = Value;
    setWindowTitle(Value);
}

// ---------------------------------------------------------------------------------------------
// Key inputs

int TFormReport::KeyRow(const QString& AKey) const
{
    // Keys compare without letter case, and the first matching row wins.
    for (int row = 0; row < InputKeys->rowCount(); ++row) {
        const QTableWidgetItem* item = InputKeys->item(row, 0);
        if (item && item->text().compare(AKey, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

QStringList TFormReport::KeyNames() const
{
    QStringList names;
    for (int row = 0; row < InputKeys->rowCount(); ++row)
        names.append(InputKeys->item(row, 0)->text());
    return names;
}

QString TFormReport::KeyValue(const QString& AKey) const
{
    const int row = KeyRow(AKey);
    // An unknown key reads as empty, just like a key without a value.
    if (row < 0)
        return QString();
    const QTableWidgetItem* item = InputKeys->item(row, 1);
    return item ? item->text() : QString();
}

void TFormReport::SetKeyValue(const QString& AKey, const QString& AValue)
{
    int row = KeyRow(AKey);
    // An unknown key is appended with a read-only key cell. A known key keeps its row, and only
    // its value cell is replaced.
    if (row < 0) {
        row = InputKeys->rowCount();
        InputKeys->insertRow(row);
        auto* keyItem = new QTableWidgetItem(AKey);
        keyItem->setFlags(keyItem->flags() & ~Qt::ItemIsEditable);
        InputKeys->setItem(row, 0, keyItem);
    }
    InputKeys->setItem(row, 1, new QTableWidgetItem(AValue));
}

namespace {

// Where a character of an SQL text stands, as the engine reads it.
enum class TSqlPlace { Code, Quoted, DoubleQuoted, Bracketed, BackQuoted, Comment };

// The place of every character of the text. Texts between apostrophes (and, on MySQL, between
// double quotes) double their quote and, on MySQL, escape with a backslash; names stand between
// double quotes, brackets or (MySQL) backquotes; comments run from "--" (MySQL: also "#") to the
// line's end, or between "/*" and "*/".
QVector<TSqlPlace> SqlPlaces(const QString& AText, bool AMySQL)
{
    // Every character gets the state in force where it stands, and an opening mark already takes
    // the new state. For a='x' the places are Code, Code, Quoted, Quoted, Quoted.
    QVector<TSqlPlace> places(AText.size(), TSqlPlace::Code);
    TSqlPlace place = TSqlPlace::Code;
    bool lineComment = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        // Past the end this is a null character, so a mark at the last position never pairs.
        const QChar next = i + 1 < AText.size() ? AText[i + 1] : QChar();
        switch (place) {
        case TSqlPlace::Code:
            if (c == u'\'') place = TSqlPlace::Quoted;
            else if (c == u'"') place = TSqlPlace::DoubleQuoted;
            else if (c == u'[') place = TSqlPlace::Bracketed;
            else if (c == u'`' && AMySQL) place = TSqlPlace::BackQuoted;
            else if ((c == u'-' && next == u'-') || (c == u'#' && AMySQL)) {
                place = TSqlPlace::Comment;
                lineComment = true;
            } else if (c == u'/' && next == u'*') {
                place = TSqlPlace::Comment;
                lineComment = false;
                places[i++] = TSqlPlace::Comment;
            }
            places[i] = place;
            break;
        case TSqlPlace::Quoted:
        case TSqlPlace::DoubleQuoted: {
            places[i] = place;
            const QChar quote = place == TSqlPlace::Quoted ? u'\'' : u'"';
            // On MySQL a backslash takes the next character with it, so an escaped quote does not
            // end the text.
            if (c == u'\\' && AMySQL && i + 1 < AText.size())
                places[++i] = place;
            else if (c == quote && next == quote)
                places[++i] = place;
            else if (c == quote)
                place = TSqlPlace::Code;
            break;
        }
        case TSqlPlace::Bracketed:
        case TSqlPlace::BackQuoted: {
            places[i] = place;
            const QChar close = place == TSqlPlace::Bracketed ? u']' : u'`';
            if (c == close && next == close)
                places[++i] = place;
            else if (c == close)
                place = TSqlPlace::Code;
            break;
        }
        case TSqlPlace::Comment:
            places[i] = place;
            // The line break itself belongs to the comment, and the next line is code again.
            if (lineComment && c == u'\n')
                place = TSqlPlace::Code;
            else if (!lineComment && c == u'*' && next == u'/') {
                places[++i] = place;
                place = TSqlPlace::Code;
            }
            break;
        }
    }
    return places;
}

// A number, or numbers separated by commas: all a value may be where no quote holds it.
bool IsNumberList(const QString& AValue)
{
    // This accepts "12", "-3.5", ".5", "5." and "1, 2,3". It refuses "", "1e3", "0x1F" and "1;2".
    static const QRegularExpression numbers(
        QStringLiteral("^\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+)(\\s*,\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+))*\\s*$"));
    return numbers.match(AValue).hasMatch();
}

}  // namespace

QString TFormReport::ReplaceKeyInputs(const QString& AText, const QString& ADataSetName) const
{
    // MySQL decides both how SqlPlaces reads the text and whether backslashes are doubled. Without
    // a connection, the other engines' rules apply.
    const bool mysql = FDBCnn && FDBCnn->Driver() == drMySQL;
    const QString dataSet = ADataSetName.isEmpty() ? QStringLiteral("the SQL editor's query")
                                                   : QStringLiteral("data set \"%1\"").arg(ADataSetName);
    QString result = AText;
    // Keys are replaced in table order, each on the text left by the keys before it. The places
    // are computed again for every key because earlier values change the text.
    for (int row = 0; row < InputKeys->rowCount(); ++row) {
        const QString key = InputKeys->item(row, 0)->text();
        if (key.isEmpty() || !result.contains(key))
            continue;
        const QTableWidgetItem* item = InputKeys->item(row, 1);
        const QString value = item ? item->text() : QString();
        const QVector<TSqlPlace> places = SqlPlaces(result, mysql);
        QString out;
        out.reserve(result.size() + value.size());
        qsizetype from = 0;
        // The search runs in the text as it was before this key, past each match, so a value
        // holding this key is never replaced again.
        for (qsizetype at = result.indexOf(key); at >= 0; at = result.indexOf(key, at + key.size())) {
            out += QStringView(result).mid(from, at - from);
            from = at + key.size();
            QString text;
            // The place of the key's first character decides how its value goes in.
            switch (places[at]) {
            case TSqlPlace::Comment:
                // Inside a comment the key stays as written.
                text = key;
                break;
            case TSqlPlace::Quoted:
            case TSqlPlace::DoubleQuoted: {
                const QChar quote = places[at] == TSqlPlace::Quoted ? u'\'' : u'"';
                text = value;
                if (mysql)
                    text.replace(u'\\', QStringLiteral("\\\\"));
                // The value is escaped for its quotes: O'Brien between apostrophes becomes
                // O''Brien. On MySQL, each backslash is doubled first.
                text.replace(quote, QString(2, quote));
                break;
            }
            case TSqlPlace::Bracketed:
            case TSqlPlace::BackQuoted: {
                static const QRegularExpression nameBreakers(QStringLiteral("[\\[\\]`\"']"));
                // A name here gets no escaping, so any bracket or quote in the value is refused.
                if (value.contains(nameBreakers))
                    throw EArgumentException(
                        QStringLiteral("The key \"%1\" holds \"%2\", and %3 uses it inside a name, where brackets and "
                                       "quotes cannot stand.")
                            .arg(key, value, dataSet));
                text = value;
                break;
            }
            case TSqlPlace::Code:
                if (value.trimmed().isEmpty())
                    throw EArgumentException(
                        QStringLiteral("The key \"%1\" has no value, and %2 uses it outside quotes, where it must be a "
                                       "number. Give the key a value among the key inputs.")
                            .arg(key, dataSet));
                if (!IsNumberList(value))
                    throw EArgumentException(
                        QStringLiteral("The key \"%1\" holds \"%2\", and %3 uses it outside quotes, where only a number "
                                       "(or numbers separated by commas) may stand. Put the key between quotes in the SQL "
                                       "to use it as a text.")
                            .arg(key, value, dataSet));
                // The trimmed value goes in, so " 5 " becomes "5".
                text = value.trimmed();
                // Right after a minus of the SQL, a negative number would open a comment ("3--1")
                // that drops the rest of the line.
                if (text.startsWith(u'-') && out.endsWith(u'-'))
                    text.prepend(u' ');
                break;
            }
            out += text;
        }
        out += QStringView(result).mid(from);
        result = out;
    }
    return result;
}

QString TFormReport::SettingsFileName()
{
    // The INI file, which holds the key values, sits in the program's current folder under a fixed
    // name.
    return TUtil::GetCurrentDir() + QString::fromLatin1(kSettingsFileName);
}

void TFormReport::LoadParameterValues()
{
    const QString fileName = SettingsFileName();
    // When there is no file yet, the defaults stay.
    if (!QFileInfo::exists(fileName))
        return;
    TIniFile ini(fileName);
    // Every key of the section is set, including keys the defaults lack, which adds rows.
    for (const QString& key : ini.ReadSection(ParameterValuesSection))
        SetKeyValue(key, ini.ReadString(ParameterValuesSection, key));
}

void TFormReport::SaveParameterValues()
{
    TIniFile ini(SettingsFileName());
    for (int row = 0; row < InputKeys->rowCount(); ++row) {
        const QString key = InputKeys->item(row, 0)->text();
        const QTableWidgetItem* value = InputKeys->item(row, 1);
        // Every row is written, empty values too. OneLine keeps a value with line breaks from
        // spilling into further INI lines.
        ini.WriteString(ParameterValuesSection, key, OneLine(value ? value->text() : QString()));
    }
}

// ---------------------------------------------------------------------------------------------
// Connection

void TFormReport::SelectConnection(const QString& AName)
{
    // An unknown name gives index -1, which cmbConnectionsSelect takes as no connection.
    cmbConnections->setCurrentIndex(cmbConnections->findText(AName, Qt::MatchExactly));
    cmbConnectionsSelect();
}

void TFormReport::cmbConnectionsSelect()
{
    // The old connection is dropped first, so a failed choice leaves no connection at all.
    FDBCnn.reset();
    if (cmbConnections->currentIndex() < 0 || !GlobalConnections)
        return;
    const QString name = cmbConnections->currentText();
    const std::shared_ptr<TConnection> connection = GlobalConnections->GetItem(name);
    if (!connection)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(name));
    FDBCnn = connection->CreateDBConnection();
    FDBCnn->SetParseQueryBeforeRun(true);
}

void TFormReport::CheckConnection() const
{
    // This raises when no connection is chosen, or when the chosen one's engine was not made.
    if (cmbConnections->currentIndex() < 0 || !FDBCnn)
        throw Exception(QStringLiteral("No ha seleccionado una conexión"));
}

// ---------------------------------------------------------------------------------------------
// Data-set list

TDataSetItem* TFormReport::DataSetItem(int ARow) const
{
    const QListWidgetItem* item = ListViewDataSets->item(ARow);
    // Each entry carries its TDataSetItem as a QObject under UserRole. A row out of range gives
    // null.
    return item ? static_cast<TDataSetItem*>(item->data(Qt::UserRole).value<QObject*>()) : nullptr;
}

TDataSetItem* TFormReport::SelectedDataSetItem() const
{
    return DataSetItem(SelectedDataSetRow());
}

int TFormReport::SelectedDataSetRow() const
{
    const QListWidgetItem* item = ListViewDataSets->currentItem();
    // A current entry that is not also selected gives -1, so Drop and Edit then do nothing.
    return item && item->isSelected() ? ListViewDataSets->row(item) : -1;
}

QString TFormReport::DataSetCaption(int ARow) const
{
    const QListWidgetItem* item = ListViewDataSets->item(ARow);
    return item ? item->text() : QString();
}

void TFormReport::SelectDataSet(int ARow)
{
    // setCurrentRow alone may leave the entry unselected, but SelectedDataSetRow needs both.
    ListViewDataSets->setCurrentRow(ARow);
    if (QListWidgetItem* item = ListViewDataSets->item(ARow))
        item->setSelected(true);
}

QListWidgetItem* TFormReport::AddDataSetItem(const QString& AName)
{
    // Each entry is editable in place and owns one TDataSetItem, whose engine data set the report
    // learns at once.
    auto* entry = new QListWidgetItem(style()->standardIcon(QStyle::SP_FileDialogDetailedView), AName);
    entry->setFlags(entry->flags() | Qt::ItemIsEditable);
    // The item also has the window as its parent; Drop and the destructor delete it explicitly.
    auto* item = new TDataSetItem(this);
    item->SetDataSetName(AName);
    entry->setData(Qt::UserRole, QVariant::fromValue<QObject*>(item));
    ListViewDataSets->addItem(entry);
    FfrxReport->AddDataSet(item->frxDBDataset());
    return entry;
}

QString TFormReport::StripDigits(const QString& AText)
{
    // "Sales2b" gives "Salesb".
    QString result;
    for (QChar c : AText)
        if (!(c.unicode() >= '0' && c.unicode() <= '9'))
            result += c;
    return result;
}

QString TFormReport::DigitsOnly(const QString& AText)
{
    // "Data1Set23" gives "123".
    QString result;
    for (QChar c : AText)
        if (c.unicode() >= '0' && c.unicode() <= '9')
            result += c;
    return result;
}

QString TFormReport::UniqueDataSetName(const QString& AName, int ASkipRow) const
{
    QString result;
    QString refused;
    // ASCII letters, digits and "_" are kept. Any other letter or digit, such as "é", is collected
    // to be refused. Blanks and signs are dropped, so "My Set!" becomes "MySet".
    for (QChar c : AName) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_')
            result += c;
        else if (c.isLetterOrNumber() && !refused.contains(c))
            refused += c;
    }
    // Blanks and signs go; a letter never goes without a word ("Artículos" is not "Artculos").
    if (!refused.isEmpty())
        throw EArgumentException(QStringLiteral("\"%1\" cannot name a data set: a data set's name holds only the letters "
                                                "A-Z and a-z, digits and \"_\", not \"%2\".")
                                     .arg(AName, refused));
    // If nothing is left (only blanks or signs), the result is empty, which RenameDataSet refuses.
    if (result.isEmpty())
        return result;
    // Repeat until no other entry carries the name: a changed name may clash with an entry
    // compared before.
    for (bool changed = true; changed;) {
        changed = false;
        for (int row = 0; row < ListViewDataSets->count(); ++row) {
            if (row == ASkipRow)
                continue;
            const QString caption = DataSetCaption(row);
            // Captions compare without letter case.
            if (result.compare(caption, Qt::CaseInsensitive) == 0) {
                const QString digits = DigitsOnly(caption);
                // The new number is one past the clashing caption's digits, at most its last 18 so
                // they fit in 64 bits. Against "dataset1", "DataSet1" becomes "DataSet2".
                const qint64 number = digits.isEmpty() ? 0 : digits.right(18).toLongLong();
                result = StripDigits(result) + QString::number(number + 1);
                changed = true;
            }
        }
    }
    return result;
}

void TFormReport::RenameDataSet(int ARow, const QString& ANewCaption)
{
    QListWidgetItem* entry = ListViewDataSets->item(ARow);
    TDataSetItem* item = DataSetItem(ARow);
    // A row with no entry or no item is ignored.
    if (!entry || !item)
        return;
    const QString old = item->DataSetName();
    QString name;
    try {
        // The entry's own row is skipped, so it may keep its name or change only the letter case.
        name = UniqueDataSetName(ANewCaption, ARow);
    } catch (...) {
        // The caption gets the old name back before the error leaves.
        entry->setText(old);
        throw;
    }
    if (name.isEmpty()) {
        entry->setText(old);
        throw Exception(QStringLiteral("\"%1\" is not a valid data set name: use letters, digits and \"_\".")
                            .arg(ANewCaption));
    }
    // The caption and both data-set names take the cleaned name: typing "My Set" gives "MySet".
    entry->setText(name);
    item->SetDataSetName(name);
    // The bands, memos and scripts that use the data set follow its new name.
    if (name != old)
        frxRenameDataSet(*FfrxReport, old, name);
    // The report is marked changed even when the name is unchanged.
    FfrxReport->SetModified(true);
}

QListWidgetItem* TFormReport::NewDataSetEntry()
{
    // The next number whose name no entry (also one read from a template) carries.
    QString name;
    // FDataSetCount only grows. A number whose name an entry already carries, such as one read
    // from a template, is passed over.
    do {
        ++FDataSetCount;
        name = QStringLiteral("DataSet%1").arg(FDataSetCount);
    } while (UniqueDataSetName(name, -1) != name);
    QListWidgetItem* entry = AddDataSetItem(name);
    FfrxReport->SetModified(true);
    return entry;
}

bool TFormReport::AdoptUnboundSQL()
{
    if (!HasUnboundSQL())
        return false;
    // The line breaks become CR LF, as in MemoQueryChange. CR LF is first folded to LF so that it
    // does not turn into CR CR LF.
    QString typed = MemoQuery->toPlainText();
    typed.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    typed.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The new entry has the typed text as its SQL before SelectDataSet makes it current and the
    // editor reloads it from the item.
    const int row = ListViewDataSets->row(NewDataSetEntry());
    DataSetItem(row)->SetSQL(typed);
    SelectDataSet(row);
    return true;
}

void TFormReport::AddDataset()
{
    // SQL typed while no data set was current belongs to the new one: it is never thrown away.
    if (AdoptUnboundSQL()) {
        // An in-place editor opens only in a shown window.
        if (isVisible())
            ListViewDataSets->editItem(ListViewDataSets->currentItem());
        return;
    }
    QListWidgetItem* entry = NewDataSetEntry();
    SelectDataSet(ListViewDataSets->row(entry));
    if (isVisible())
        ListViewDataSets->editItem(entry);
}

void TFormReport::DropDataset()
{
    const int row = SelectedDataSetRow();
    if (row < 0)
        return;
    TDataSetItem* item = DataSetItem(row);
    // The engine forgets the data set first. The entry leaves the list before its item is deleted,
    // so the row change this causes no longer reaches that item.
    FfrxReport->RemoveDataSet(item->frxDBDataset());
    delete ListViewDataSets->takeItem(row);
    delete item;
    FfrxReport->SetModified(true);
    // The dropped data set's SQL goes with it.
    ListViewSelectItem();
}

void TFormReport::EditDataset()
{
    const int row = SelectedDataSetRow();
    if (row >= 0)
        ListViewDataSets->editItem(ListViewDataSets->item(row));
}

void TFormReport::ListViewSelectItem()
{
    const TDataSetItem* item = DataSetItem(ListViewDataSets->currentRow());
    // FLoadingSQL keeps MemoQueryChange from writing the loaded text back and marking the report
    // changed.
    FLoadingSQL = true;
    // Without a current data set the editor keeps what the user typed (Add takes it as the new
    // data set's SQL), but not the SQL of a data set that is no longer current.
    if (item) {
        MemoQuery->setPlainText(item->SQL());
        FEditorShowsDataSet = true;
    } else if (FEditorShowsDataSet) {
        MemoQuery->clear();
        FEditorShowsDataSet = false;
    }
    FLoadingSQL = false;
    // There are three hints: none while a data set is current, one for an empty list, and one when
    // entries exist but none is current.
    MemoQuery->setPlaceholderText(item                                ? QString()
                                  : ListViewDataSets->count() == 0 ? NoDataSetHint
                                                                   : NoSelectedDataSetHint);
}

void TFormReport::MemoQueryChange()
{
    if (FLoadingSQL)
        return;
    // Only a current data set takes the text. Otherwise the text stays in the editor as unbound
    // SQL, which Modified counts.
    if (TDataSetItem* item = DataSetItem(ListViewDataSets->currentRow())) {
        // The editor's line breaks are CR LF, as the template file keeps them.
        QString sql = MemoQuery->toPlainText();
        sql.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        item->SetSQL(sql);
        FfrxReport->SetModified(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

std::unique_ptr<QTemporaryDir> TFormReport::ParseInto(TDataBaseConnection& ACnn, const QString& ADocumentUUID,
                                                      const QString& APaymentUUID)
{
    // Each parse gets a fresh folder. QTemporaryDir removes it with its files when the returned
    // object is destroyed.
    auto folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("qtv-cfdi-XXXXXX")));
    if (!folder->isValid())
        throw EFCreateError(QStringLiteral("Cannot create a folder for the CFDI files. %1").arg(folder->errorString()));
    CFDiParse::ParseDocument(ACnn, ADocumentUUID, APaymentUUID, folder->path());
    return folder;
}

void TFormReport::XMLParseDocument(const QString& ADocumentUUID, const QString& APaymentUUID)
{
    // Without a UUID nothing is parsed, and the previous parse folder stays.
    if (ADocumentUUID.isEmpty() && APaymentUUID.isEmpty())
        return;
    CheckConnection();
    // The last parse's files go first: after a failure no earlier document can be printed.
    FParseDir.reset();
    FParseDir = ParseInto(*FDBCnn, ADocumentUUID, APaymentUUID);
}

// The result is empty when no parse has run or the last one failed.
QString TFormReport::ParseFolder() const { return FParseDir ? FParseDir->path() : QString(); }

QString TFormReport::DataFileOf(const QString& ASQL) const { return DataFileOf(ASQL, ParseFolder()); }

QString TFormReport::DataFileOf(const QString& ASQL, const QString& AParseFolder) const
{
    // The whole trimmed text is tried as a file name.
    const QString fileName = ASQL.trimmed();
    if (fileName.isEmpty())
        return QString();
    // With a parse folder, one of the four parse names, whatever path precedes it, points into
    // that folder; for example, "x/CFDiParseXMLDetail.xml" reads the folder's detail file.
    if (!AParseFolder.isEmpty()) {
        const QString parseFile = CFDiParse::DataFileName(fileName);
        if (!parseFile.isEmpty())
            return QDir(AParseFolder).filePath(parseFile);
    }
    // Otherwise the text counts as a file only when such a file exists; an empty result means the
    // text is SQL.
    return QFileInfo(fileName).isFile() ? fileName : QString();
}

namespace {

// Rows read on a worker for the window's thread, which takes them over with MoveDataSet.
std::unique_ptr<TClientDataSet> ReadRows(TDataBaseConnection& ACnn, const QString& AFileName, const QString& ASQL)
{
    auto rows = std::make_unique<TClientDataSet>();
    // A file's rows load as they stand, with no keys replaced. SQL runs on the connection it is
    // given.
    if (!AFileName.isEmpty())
        rows->LoadFromFile(AFileName);
    else
        ACnn.SelectInto(*rows, TUserSQL{ASQL});
    // Without this, the object would stay tied to the worker thread that created it.
    rows->moveToThread(qApp->thread());
    return rows;
}

}  // namespace

bool TFormReport::RunQueries(const QString& ACaption, const std::function<void(TDataBaseConnection&)>& AWork)
{
    // A copy of the shared connection keeps it alive for the work, even if another connection is
    // chosen meanwhile.
    const std::shared_ptr<TDataBaseConnection> cnn = FDBCnn;
    // A window nobody sees (the CFDI tools' render) has no progress window to show.
    if (!isVisible()) {
        AWork(*cnn);
        return true;
    }
    // FQuerying stops closeEvent and ShowPreview while the work runs, and Finally clears it on
    // every exit.
    FQuerying = true;
    const auto done = Finally([this] { FQuerying = false; });
    QString cancelled;
    // Any end but Done returns false after showing the text RunDatabaseWork left in cancelled.
    if (RunDatabaseWork(this, ACaption, *cnn, AWork, &cancelled) == TDatabaseWorkEnd::Done)
        return true;
    // The user's own choice: said, not logged as a failure; nothing when the program ends.
    if (!ProgramEnding())
        TUtilVcl::MsgInformationDlg(cancelled, 0, ACaption);
    return false;
}

void TFormReport::ExecuteQuery()
{
    CheckConnection();
    // The connection is closed before the run, and the restore guard closes it again afterwards.
    FDBCnn->Close();
    const QString documentUUID = KeyValue(QStringLiteral("@CFDiDocument.UUID"));
    const QString paymentUUID = KeyValue(QStringLiteral("@CFDiOnAccountPayment.UUID"));
    // Either CFDI key makes this run start with a fresh parse.
    const bool parse = !documentUUID.isEmpty() || !paymentUUID.isEmpty();
    const QString text = MemoQuery->toPlainText();
    // A file the SQL names, else the query with its keys: both settled here, on the window's
    // thread; a file of the parse about to run is known once it has run.
    const QString parseName = parse ? CFDiParse::DataFileName(text.trimmed()) : QString();
    // With a parse coming, the old folder is not used. Any other name still counts as a file if
    // the file exists.
    const QString fileName = !parseName.isEmpty() ? QString() : DataFileOf(text, parse ? QString() : ParseFolder());
    // Only SQL text has its keys replaced, so a key that cannot stand where it is raises before
    // anything runs.
    const QString sql = parseName.isEmpty() && fileName.isEmpty()
                            ? ReplaceKeyInputs(text, DataSetCaption(SelectedDataSetRow()))
                            : QString();
    if (parse) {
        // The last parse's files go first: after a failure no earlier document can be printed.
        FParseDir.reset();
    }
    {
        FClientDataSet->DisableControls();
        // A failed query gives the grid its data set back as it was.
        auto regrid = Finally([this] { FGrid->SetDataSet(FClientDataSet); });
        const auto restore = Finally([this] {
            FDBCnn->Close();
            FClientDataSet->EnableControls();
        });
        FGrid->SetDataSet(nullptr);
        std::unique_ptr<QTemporaryDir> parsed;
        std::unique_ptr<TClientDataSet> rows;
        const bool ran = RunQueries(QStringLiteral("Execute SQL Query"), [&](TDataBaseConnection& ACnn) {
            const auto close = Finally([&ACnn] { ACnn.Close(); });
            if (parse)
                parsed = ParseInto(ACnn, documentUUID, paymentUUID);
            // A non-empty parseName implies a parse, so parsed is set here; ParseInto raises
            // instead of returning nothing.
            const QString file = parseName.isEmpty() ? fileName : QDir(parsed->path()).filePath(parseName);
            rows = ReadRows(ACnn, file, sql);
        });
        // A finished parse is kept even when reading the rows was cancelled afterwards.
        if (parsed)
            FParseDir = std::move(parsed);
        if (!ran)
            return;
        // The grid's data set takes rows only after a complete run.
        FClientDataSet->MoveDataSet(*rows);
        // The grid is attached again below, in its own try.
        regrid.Dismiss();
    }
    try {
        FGrid->SetDataSet(FClientDataSet);
        FGrid->SetColumns({});
        FGrid->OnBlobButtonClick = [this](const QString& fieldName) {
            GuardedCall([&] { BlobEditButtonClick(fieldName); });
        };
    } catch (const std::exception&) {
        // A column that cannot be shown leaves the grid as it is.
    }
}

void TFormReport::BlobEditButtonClick(const QString& AFieldName)
{
    // A field the current data set lacks is ignored.
    if (!FClientDataSet->FindField(AFieldName))
        return;
    if (BlobEditor)
        BlobEditor(FDBCnn.get(), FClientDataSet, AFieldName);
}

bool TFormReport::ResolveDataSets()
{
    CheckConnection();
    // Settled on the window's thread first: an empty query or a key that cannot stand where it
    // stands is told before anything runs, naming its data set.
    struct TSource {
        QString File;
        QString SQL;
        std::unique_ptr<TClientDataSet> Rows;
    };
    // There is one source per entry, in list order, so the indexes match the rows.
    std::vector<TSource> sources(static_cast<size_t>(ListViewDataSets->count()));
    for (int row = 0; row < ListViewDataSets->count(); ++row) {
        TDataSetItem* item = DataSetItem(row);
        // Until Dismiss runs, a raise leaves the failing entry selected for the user to see.
        auto show = Finally([this, row] { SelectDataSet(row); });
        if (item->SQL().isEmpty())
            throw Exception(QStringLiteral("Query from dataset \"%1\" is empty.").arg(DataSetCaption(row)));
        TSource& source = sources[static_cast<size_t>(row)];
        // A file needs no keys; SQL has its keys replaced now, on the window's thread.
        source.File = DataFileOf(item->SQL());
        if (source.File.isEmpty())
            source.SQL = ReplaceKeyInputs(item->SQL(), DataSetCaption(row));
        show.Dismiss();
    }
    // The counter is shared and atomic: the worker stores the row it is reading, and the window
    // reads it after a raise or a cancel.
    auto failed = std::make_shared<std::atomic<int>>(-1);
    bool ran = false;
    try {
        ran = RunQueries(QStringLiteral("Reading the data sets"), [&sources, failed](TDataBaseConnection& ACnn) {
            // One opened connection serves every data set, and the guard closes it on every exit,
            // a raise included.
            ACnn.Open();
            const auto close = Finally([&ACnn] { ACnn.Close(); });
            for (size_t row = 0; row < sources.size(); ++row) {
                failed->store(static_cast<int>(row));
                sources[row].Rows = ReadRows(ACnn, sources[row].File, sources[row].SQL);
            }
            // The counter is reset to -1 after the last row, so a finished run blames no entry.
            failed->store(-1);
        });
    } catch (Exception& e) {
        // The data set that failed is the one shown, and the message names it.
        const int row = failed->load();
        if (row >= 0) {
            SelectDataSet(row);
            e.SetMessage(QStringLiteral("Data set \"%1\": %2").arg(DataSetCaption(row), e.Message()));
        }
        throw;
    }
    // On a cancel, the entry being read, if any, becomes current, and no data set changes.
    if (!ran) {
        if (failed->load() >= 0)
            SelectDataSet(failed->load());
        return false;
    }
    // Only after every row was read do the report's data sets take them over, so a failure or
    // cancel leaves all of them as they were.
    for (size_t row = 0; row < sources.size(); ++row)
        DataSetItem(static_cast<int>(row))->DataSet()->MoveDataSet(*sources[row].Rows);
    return true;
}

void TFormReport::OpenDesigner()
{
    if (!Designer)
        throw Exception(QStringLiteral("The report designer is not available"));
    // The data sets are filled first; a cancel opens no designer.
    if (!ResolveDataSets())
        return;
    // Only what the designer changed marks the report changed.
    Designer(FfrxReport.get(), this);
}

namespace {
// Where the program's last PDF went: a new window's first export starts there.
QString gLastPDFFolder;
}  // namespace

QString TFormReport::ProposedPDFFileName() const
{
    QString name;
    // This window's last export folder wins, then the template's folder. A window without a file
    // falls back to the program's last export folder, then the current folder. For example,
    // "/r/Invoice.fr3" gives "/r/Invoice.pdf".
    QString folder = FLastPDFFolder;
    if (!FFileName.isEmpty()) {
        const QFileInfo info(FFileName);
        name = info.completeBaseName();
        if (folder.isEmpty())
            folder = info.dir().path();
    } else {
        name = windowTitle().trimmed();
        // A caption is no safe file name everywhere.
        static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|#]+"));
        // The caption "Sales: March/2" becomes "Sales  March 2", and simplified turns it into
        // "Sales March 2".
        name.replace(unsafe, QStringLiteral(" "));
        name = name.simplified();
        if (name.isEmpty())
            name = QStringLiteral("Report");
        if (folder.isEmpty())
            folder = gLastPDFFolder.isEmpty() ? QDir::currentPath() : gLastPDFFolder;
    }
    return QDir(folder).filePath(name + QStringLiteral(".pdf"));
}

void TFormReport::RememberPDFFolder(const QString& AProposed, const QString& AExported)
{
    // Nothing is remembered when no export happened or the proposal was kept. Otherwise, the
    // chosen folder becomes the next start for this window and for new ones.
    if (AExported.isEmpty() || AExported == AProposed)
        return;
    FLastPDFFolder = QFileInfo(AExported).dir().path();
    gLastPDFFolder = FLastPDFFolder;
}

void TFormReport::ShowPreview()
{
    // A second request while the report is being laid out or queried does nothing.
    if (FPreparing || FQuerying) return;
    if (!ResolveDataSets()) return;
    {
        // The report is laid out behind its progress window; the window stays while it runs.
        FPreparing = true;
        const auto done = Finally([this] { FPreparing = false; });
        // When the preparation returns false, nothing is previewed.
        if (!frxPrepareReport(*FfrxReport, this)) return;
    }
    TfrxPreviewForm preview(FfrxReport.get(), this);
    if (!FFileName.isEmpty())
        preview.setWindowTitle(QStringLiteral("Preview - %1").arg(QFileInfo(FFileName).fileName()));
    // Preview exports use the window's PDF settings and start at the proposed name.
    preview.Preview()->PDFExportOptions = frxPDFExport1;
    const QString proposed = ProposedPDFFileName();
    preview.Preview()->ExportFileName = proposed;
    preview.exec();
    RememberPDFFolder(proposed, preview.Preview()->ExportFileName);
}

// ---------------------------------------------------------------------------------------------
// The CFDI tools' render

void TFormReport::RenderPDF(const QString& AConnectionName, QIODevice* ATemplate, const QString& ADocumentUUID,
                            const QString& APaymentUUID, QIODevice* APdf)
{
    // The render uses a hidden window of its own, so RunQueries does the work directly, and the
    // window is never closed, so no key values are saved.
    TFormReport form;
    // The name is checked first, because SelectConnection with an unknown name would silently
    // choose no connection.
    if (form.cmbConnections->findText(AConnectionName, Qt::MatchExactly) < 0)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(AConnectionName));
    form.SelectConnection(AConnectionName);
    form.Open(ATemplate);
    // Data sets keyed on the document read this document, not the values last saved by a user.
    form.SetKeyValue(QStringLiteral("@CFDiDocument.UUID"), ADocumentUUID);
    form.SetKeyValue(QStringLiteral("@CFDiOnAccountPayment.UUID"), APaymentUUID);
    form.XMLParseDocument(ADocumentUUID, APaymentUUID);
    // The result is not checked: a hidden window's RunQueries returns true after the work.
    form.ResolveDataSets();
    // Both program-wide flags are cleared before the report is laid out.
    GlobalIsCopy = false;
    GlobalIsReprint = false;
    form.frxReport()->PrepareReport();
    form.frxReport()->ExportToPDF(APdf, form.frxPDFExport1);
}

// ---------------------------------------------------------------------------------------------
// Registration with the main window

void RegisterReportWindow()
{
    // Each request from the main window creates a new report window; the main window itself is not
    // used.
    RegisterReportWindowFactory([](TFormMain&) { return new TFormReport(); });
}
