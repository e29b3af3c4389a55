/*
 * Lets the user pick a database connection by name, keep for it a list of tables whose data load
 * is skipped, and create or update that database from the schema file. The constructor builds the
 * controls and calls FormCreate, which reads the schema's version and table names; a failure there
 * is kept for the opener instead of thrown. LoadSkipTables fills the window from the chosen
 * connection: the stored skip list first, then the server's tables behind a progress window that
 * can be cancelled. Add and Drop change the list, and SaveSkipTables writes it to the settings
 * file and the connection. Install runs the install on a pool thread, the window handling events
 * and throttled progress until it ends. CreateSepomexXML writes six catalog tables to one XML
 * file.
 */
#include "workbench/install/InstallDBForm.h"

#include "common/log/Logger.h"
#include "common/util/Globals.h"
#include "common/util/Util.h"
#include "common/vcl/UtilVcl.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/install/Install.h"
#include "connections/registry/Connections.h"
#include "connections/seeds/Seeds.h"
#include "platform/core/Bcd.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/ini/IniFile.h"
#include "workbench/dialogs/DatabaseWork.h"
#include "workbench/general/General.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

namespace {

// The end of one install task: released whatever way the task ends, so the wait always ends.
struct TInstallTask {
    // Released once by the task after the install has returned or thrown, so the polling loop in
    // Install always ends.
    QSemaphore Done;
    // The exception the install threw, if any; rethrown on the window's thread once the wait is
    // over.
    std::exception_ptr Error;
};

// A monotonic clock in milliseconds, so a change of the wall clock cannot stall or unblock the
// progress throttling.
qint64 SteadyMSecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The field types whose values are byte arrays; SeedText writes them as Base64.
bool IsBytesField(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic;
}

// A field's value in the forms the seed loader reads, whatever the user's locale.
QString SeedText(const TField& AField)
{
    const Variant v = AField.Value();
    const TFormatSettings invariant = TFormatSettings::Invariant();
    switch (AField.DataType()) {
    case ftDateTime:
    case ftTimeStamp: return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), v.ToDateTime(), invariant);
    case ftDate: return FormatDateTime(QStringLiteral("yyyy-mm-dd"), v.ToDateTime(), invariant);
    case ftTime: return FormatDateTime(QStringLiteral("hh:nn:ss"), v.ToDateTime(), invariant);
    case ftFloat:
    case ftSingle:
    case ftExtended:
    // FloatToStr with the invariant settings always writes a point as the decimal separator.
    case ftCurrency: return FloatToStr(v.ToExtended(), invariant);
    case ftBCD:
    // BCD values use their own text form, so no digit passes through a floating value.
    case ftFMTBcd: return v.ToBcd().ToString();
    default: break;
    }
    if (IsBytesField(AField.DataType()))
        return GlobalBase64Encoding().EncodeBytesToString(v.ToBytes()).remove(u'\r').remove(u'\n');
    // Every other type falls back to the field's own text.
    return AField.AsString();
}

} // namespace

// The catalog tables, in the order CreateSepomexXML writes them; the static list is built on the
// first call only.
const QStringList& TFormInstallDB::SepomexTables()
{
    static const QStringList tables{QStringLiteral("Country"), QStringLiteral("State"), QStringLiteral("County"),
                                    QStringLiteral("City"),    QStringLiteral("Neighborhood"), QStringLiteral("ZipCode")};
    return tables;
}

TFormInstallDB::TFormInstallDB(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormInstallDB"));
    setWindowTitle(Caption);

    lblConnection = new QLabel(QStringLiteral("QTV Database Connection:"), this);
    cmbConnections = new QComboBox(this);
    cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
    cmbConnections->setEditable(true);
    // A typed name is looked up among the connections, never added to them.
    cmbConnections->setInsertPolicy(QComboBox::NoInsert);
    lblConnection->setBuddy(cmbConnections);

    lblProgress = new QLabel(QStringLiteral("Progress main"), this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    // The starting range only: ShowProgress sets a new range for each progress step.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    lblSchemaVersion = new QLabel(this);
    lblSchemaVersion->setObjectName(QStringLiteral("lblSchemaVersion"));
    lblSchemaVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    lblSkipTables = new QLabel(QStringLiteral("Skip load data tables:"), this);
    ComboBoxTables = new QComboBox(this);
    ComboBoxTables->setObjectName(QStringLiteral("ComboBoxTables"));
    ComboBoxTables->setEditable(true);
    ComboBoxTables->setInsertPolicy(QComboBox::NoInsert);
    lblSkipTables->setBuddy(ComboBoxTables);
    ButtonAdd = new QPushButton(QStringLiteral("Add"), this);
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    ButtonDrop = new QPushButton(QStringLiteral("Drop"), this);
    ButtonDrop->setObjectName(QStringLiteral("ButtonDrop"));
    CheckListBoxSkipTables = new QListWidget(this);
    CheckListBoxSkipTables->setObjectName(QStringLiteral("CheckListBoxSkipTables"));

    Button1 = new QPushButton(QStringLiteral("Start"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("&Close"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    auto* grid = new QGridLayout();
    grid->addWidget(lblConnection, 0, 0, 1, 2);
    grid->addWidget(cmbConnections, 1, 0, 1, 2);
    grid->addWidget(lblProgress, 2, 0);
    grid->addWidget(lblSchemaVersion, 2, 1);
    grid->addWidget(ProgressBar, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    auto* addDrop = new QVBoxLayout();
    addDrop->addWidget(ButtonAdd);
    addDrop->addWidget(ButtonDrop);
    addDrop->addStretch();
    auto* tables = new QVBoxLayout();
    tables->addWidget(lblSkipTables);
    tables->addWidget(ComboBoxTables);
    tables->addStretch();
    auto* skip = new QHBoxLayout();
    skip->addLayout(tables, 2);
    skip->addLayout(addDrop);
    skip->addWidget(CheckListBoxSkipTables, 3);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(skip, 1);
    layout->addLayout(buttons);
    setFixedSize(649, 325);

    connect(cmbConnections, &QComboBox::activated, this, [this](int) { GuardedCall([this] { LoadSkipTables(); }); });
    // The filter catches leaving the connection box; on the tables box it catches Return and
    // Enter.
    cmbConnections->installEventFilter(this);
    ComboBoxTables->installEventFilter(this);
    // An editable box gets its key presses in its line edit, so the filter is installed there too.
    if (ComboBoxTables->lineEdit())
        ComboBoxTables->lineEdit()->installEventFilter(this);
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { GuardedCall([this] { AddSkipTable(); }); });
    connect(ButtonDrop, &QPushButton::clicked, this, [this] { GuardedCall([this] { DropSkipTables(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { GuardedCall([this] { Button1Click(); }); });
    // Close goes through close(), so closeEvent can keep the window open while a run is under way.
    connect(Button2, &QPushButton::clicked, this, &QWidget::close);

    // A missing schema file is kept for the opener: such a window has nothing to install.
    try {
        FormCreate();
    } catch (...) {
        FCreateError = std::current_exception();
    }
}

TFormInstallDB::~TFormInstallDB() = default;

void TFormInstallDB::FormCreate()
{
    // -1 so that the first connection chosen always loads its lists.
    FLastItemIndex = -1;
    const QString path = TUtil::GetCurrentDir() + SchemaFileName;
    if (!QFileInfo(path).isFile())
        throw Exception(QStringLiteral("schema file not found: \"%1\"").arg(path));
    TLibXml2Object xml;
    xml.LoadFromFile(path);
    xml.XPathInit();
    lblSchemaVersion->setText(QStringLiteral("Schema version: %1").arg(xml.Root().GetAttribute(QStringLiteral("version"))));
    FSchemaTables.clear();
    // Every table element at any depth; its name is kept for ListTables, which offers these names
    // when the database does not exist yet.
    for (const TXmlNode& table : xml.SelectNodes(QStringLiteral("//table")).Item)
        FSchemaTables.append(table.GetAttribute(QStringLiteral("name")));
    lblProgress->clear();
    cmbConnections->clear();
    if (GlobalConnections)
        for (const auto& connection : *GlobalConnections)
            cmbConnections->addItem(connection->Name());
    // Nothing is chosen at first: ConnectionIndex gives -1 until the user picks or types a name.
    cmbConnections->setCurrentIndex(-1);
    cmbConnections->setEditText(QString());
}

// Centres the window on its screen the first time it is shown; later shows keep the place the user
// moved it to.
void TFormInstallDB::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
}

void TFormInstallDB::closeEvent(QCloseEvent* e)
{
    // The install reports to this window until it ends.
    if (FRunning) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

bool TFormInstallDB::eventFilter(QObject* AObject, QEvent* AEvent)
{
    if (AObject == cmbConnections && AEvent->type() == QEvent::FocusOut) {
        // Leaving the box for another control of this window, not opening its list or another window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(AEvent)->reason();
        // PopupFocusReason comes when the box's own list opens, ActiveWindowFocusReason when
        // another window takes the focus.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            GuardedCall([this] { LoadSkipTables(); });
    } else if ((AObject == ComboBoxTables || AObject == ComboBoxTables->lineEdit())
               && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The key ends here: it must never reach a button of the window and start an install.
            GuardedCall([this] { AddSkipTable(); });
            // True consumes the event, so no other handler sees the key.
            return true;
        }
    }
    return QWidget::eventFilter(AObject, AEvent);
}

// Disables every input and both buttons, Close included; FRunning also makes closeEvent and
// LoadSkipTables refuse.
void TFormInstallDB::SetRunning(bool ARunning)
{
    FRunning = ARunning;
    for (QWidget* w : std::initializer_list<QWidget*>{cmbConnections, ComboBoxTables, ButtonAdd, ButtonDrop,
                                                      CheckListBoxSkipTables, Button1, Button2})
        w->setEnabled(!ARunning);
}

int TFormInstallDB::ConnectionIndex() const
{
    // MatchFixedString compares without case, so a typed "main" finds an item "Main"; -1 when no
    // item matches.
    return cmbConnections->findText(cmbConnections->currentText(), Qt::MatchFixedString);
}

std::shared_ptr<TConnection> TFormInstallDB::SelectedConnection() const
{
    const int index = ConnectionIndex();
    if (index < 0 || !GlobalConnections)
        return nullptr;
    // Looks up by the item's own text, so the case of the typed text does not matter.
    return GlobalConnections->GetItem(cmbConnections->itemText(index));
}

QStringList TFormInstallDB::SkipTables() const
{
    // Every shown name in list order, checked or not.
    QStringList list;
    for (int i = 0; i < CheckListBoxSkipTables->count(); ++i)
        list.append(CheckListBoxSkipTables->item(i)->text());
    return list;
}

// ---- the skip list ---------------------------------------------------------------------------

QStringList TFormInstallDB::ListTables(TDataBaseConnection& ACnn) const
{
    QStringList tables;
    // Only a native MySQL or SQL Server connection that names a database checks for it first; any
    // other lists its tables directly.
    auto* native = dynamic_cast<TDataBaseConnectionNative*>(&ACnn);
    const TConnection* definition = ACnn.Connection();
    if (native && definition && !definition->Database().isEmpty()
        && (ACnn.Driver() == drMySQL || ACnn.Driver() == drMSSQL)) {
        // A server refuses a login that names a database it does not have; the install makes it.
        QStringList databases;
        const bool serverOnly = native->ServerOnly;
        // The database names are read with a login that names no database; the guard restores the
        // setting even when the listing throws.
        native->ServerOnly = true;
        {
            const auto restore = Finally([native, serverOnly] { native->ServerOnly = serverOnly; });
            ACnn.GetDatabaseNames(databases);
        }
        // Closes the server-only session, so the table listing opens a new one with the restored
        // setting.
        native->Close();
        const bool exists = std::any_of(databases.cbegin(), databases.cend(), [&](const QString& name) {
            return name.compare(definition->Database(), Qt::CaseInsensitive) == 0;
        });
        if (!exists)
            return FSchemaTables;
    }
    ACnn.GetTableNames(tables);
    return tables;
}

void TFormInstallDB::LoadSkipTables()
{
    // Focus changes can still arrive during a run; the lists must not change under it.
    if (FRunning)
        return;
    const int index = ConnectionIndex();
    if (index < 0) {
        ComboBoxTables->clear();
        CheckListBoxSkipTables->clear();
        FLastItemIndex = -1;
        return;
    }
    // The same connection as the list shown: nothing reloads, so the focus leaving the box after a
    // choice does not list the tables a second time.
    if (index == FLastItemIndex)
        return;
    // Recorded also when a step below fails: choosing the same connection again does not retry.
    FLastItemIndex = index;
    ComboBoxTables->clear();
    CheckListBoxSkipTables->clear();
    const std::shared_ptr<TConnection> definition = SelectedConnection();
    if (!definition)
        return;
    // The stored list first: it needs no server, and a list shown empty after a failed table
    // listing would be written back over it by the next Drop.
    const QString stored = definition->UserParamValue(QStringLiteral("SkipTables"));
    if (!stored.isEmpty()) {
        // Split on commas with no trimming: "A,B" gives two items, each shown unchecked.
        for (const QString& table : stored.split(u',')) {
            auto* item = new QListWidgetItem(table, CheckListBoxSkipTables);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    // A separate connection for the listing, closed by the work's guard whatever way it ends.
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    QStringList tables;
    QString cancelled;
    // A server that takes the question and says nothing must not hold the program: the listing
    // waits behind a progress window whose Cancel ends it.
    const TDatabaseWorkEnd end = RunDatabaseWork(
        this, QStringLiteral("Reading the tables of \"%1\"").arg(definition->Name()), *cnn,
        [this, &tables](TDataBaseConnection& ACnn) {
            const auto close = Finally([&ACnn] { ACnn.Close(); });
            tables = ListTables(ACnn);
        },
        &cancelled);
    if (end == TDatabaseWorkEnd::Cancelled) {
        // No message while the program is ending; the tables box stays empty and the stored list
        // stays shown.
        if (!ProgramEnding())
            TUtilVcl::MsgInformationDlg(cancelled, 0, windowTitle());
        return;
    }
    // The box's text is cleared after filling, so no table is picked until the user types or
    // chooses one.
    ComboBoxTables->addItems(tables);
    ComboBoxTables->setEditText(QString());
}

void TFormInstallDB::AddSkipTable()
{
    // Only a name in the box's list is taken, matched without case and added with the list's
    // spelling; a name already in the skip list, in any case, adds nothing.
    const int index = ComboBoxTables->findText(ComboBoxTables->currentText(), Qt::MatchFixedString);
    if (index < 0)
        return;
    const QString table = ComboBoxTables->itemText(index);
    for (int i = 0; i < CheckListBoxSkipTables->count(); ++i)
        if (CheckListBoxSkipTables->item(i)->text().compare(table, Qt::CaseInsensitive) == 0)
            return;
    auto* item = new QListWidgetItem(table, CheckListBoxSkipTables);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // Saved at once, so the stored value always matches the list shown.
    SaveSkipTables();
    if (ComboBoxTables->lineEdit())
        ComboBoxTables->lineEdit()->selectAll();
}

void TFormInstallDB::DropSkipTables()
{
    // Backwards, so removing an item does not shift the indexes not yet visited; each taken item
    // is deleted here.
    for (int i = CheckListBoxSkipTables->count() - 1; i >= 0; --i)
        if (CheckListBoxSkipTables->item(i)->checkState() == Qt::Checked)
            delete CheckListBoxSkipTables->takeItem(i);
    SaveSkipTables();
}

void TFormInstallDB::SaveSkipTables()
{
    // The list shown belongs to the connection of FLastItemIndex; a box text that names no
    // connection, or another one than the list's, writes nothing anywhere.
    const int index = ConnectionIndex();
    if (index < 0 || index != FLastItemIndex)
        return;
    const std::shared_ptr<TConnection> definition = SelectedConnection();
    if (!definition)
        return;
    // Comma-joined in list order; an empty list writes an empty value, which Install reads as no
    // tables skipped.
    const QString value = SkipTables().join(u',');
    TIniFile ini(TUtil::GetCurrentDir() + QString::fromLatin1(kSettingsFileName));
    // Written both to the connection's section of the settings file and to the connection itself,
    // which Install and a later LoadSkipTables read.
    ini.WriteString(definition->Name(), QStringLiteral("SkipTables"), value);
    definition->SetUserParamValue(QStringLiteral("SkipTables"), value);
}

// ---- the install -----------------------------------------------------------------------------

std::shared_ptr<TDataBaseConnection> TFormInstallDB::CreateInstallConnection(const std::shared_ptr<TConnection>& ADefinition)
{
    // A new connection for each run, configured for the install's statements before it is handed
    // back.
    std::shared_ptr<TDataBaseConnection> cnn = ADefinition->CreateDBConnection();
    cnn->SetParseQueryBeforeRun(true);
    cnn->SetRequiredFields(true);
    cnn->SetNoUseParamsForExecute(true);
    return cnn;
}

std::shared_ptr<TConnection> TFormInstallDB::BeginRun(std::shared_ptr<TDataBaseConnection>& ACnn)
{
    // An empty box warns and gives nullptr; a text that names no connection throws instead.
    if (cmbConnections->currentText().isEmpty()) {
        TUtilVcl::MsgWarningDlg(NameRequiredText);
        return nullptr;
    }
    std::shared_ptr<TConnection> definition = SelectedConnection();
    if (!definition)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(cmbConnections->currentText()));
    ProgressBar->setValue(0);
    // The caller's connection is set only when a definition is found.
    ACnn = CreateInstallConnection(definition);
    return definition;
}

void TFormInstallDB::ShowProgressText(const QString& AText)
{
    // Reached through the queue while the wait below handles events: it does not handle them
    // again itself, or a burst of progress calls would nest one loop in another.
    lblProgress->setText(AText);
}

void TFormInstallDB::ShowProgress(int AMax, int APosition, const QString& AText)
{
    // The steps count positions from 0 to AMax - 1, some from 1 to AMax; the bar keeps a range
    // (never 0 to 0, which Qt draws as a busy bar) and a position inside it.
    const int top = std::max(1, AMax - 1);
    // For example AMax 50 gives the range 0 to 49 and clamps a position of 60 to 49; AMax 0 or 1
    // gives 0 to 1.
    ProgressBar->setRange(0, top);
    ProgressBar->setValue(std::clamp(APosition, 0, top));
    ShowProgressText(AText);
}

TCreateUpdateDataBaseEvent TFormInstallDB::ProgressEvent()
{
    // The time of the last progress handed to the window; -1 before the first.
    auto last = std::make_shared<std::atomic<qint64>>(-1);
    return [this, last](int AMax, int APosition, const QString& AText) {
        const qint64 now = SteadyMSecs();
        // A step of more than 1000 positions passes at most one update a second: calls 300 ms
        // apart pass one in four. Smaller steps pass every call.
        if (AMax > 1000) {
            const qint64 previous = last->load();
            if (previous >= 0 && now - previous < 1000)
                return;
        }
        last->store(now);
        // Dropped by Qt should the window be gone before it arrives.
        QMetaObject::invokeMethod(
            this, [this, AMax, APosition, AText] { ShowProgress(AMax, APosition, AText); }, Qt::QueuedConnection);
    };
}

void TFormInstallDB::Button1Click()
{
    Install();
}

void TFormInstallDB::Install()
{
    std::shared_ptr<TDataBaseConnection> cnn;
    if (const std::shared_ptr<TConnection> chosen = SelectedConnection();
        chosen && chosen->Driver().compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        TUtilVcl::MsgWarningDlg(SQLiteText.arg(chosen->Name()));
        return;
    }
    const std::shared_ptr<TConnection> definition = BeginRun(cnn);
    if (!definition)
        return;
    // The skip list comes from the connection's stored value, not from the list shown;
    // SaveSkipTables keeps the two alike.
    const QString stored = definition->UserParamValue(QStringLiteral("SkipTables"));
    const QStringList skip = stored.isEmpty() ? QStringList() : stored.split(u',');
    const QString database = definition->Database();
    const TCreateUpdateDataBaseEvent progress = ProgressEvent();
    // Shared by the task and the window, so it lives until both are done with it.
    auto task = std::make_shared<TInstallTask>();
    {
        TRunGuard<TFormInstallDB> busy(this);
        // The captures are copies, so the task keeps its own reference to the connection and the
        // callback.
        QThreadPool::globalInstance()->start([task, cnn, database, skip, progress] {
            try {
                TDBInstall(*cnn).CreateUpdateDataBase(database, skip, progress);
            } catch (...) {
                task->Error = std::current_exception();
            }
            task->Done.release();
        });
        // Waits in 10 ms slices, handling events between, so the window paints and shows the
        // queued progress while closeEvent refuses to close.
        while (!task->Done.tryAcquire(1, 10))
            QCoreApplication::processEvents();
        // What the task queued last is shown before the outcome.
        QCoreApplication::processEvents();
    }
    // Closed after the wait, whether the install succeeded or threw; an error leaves the window
    // open, success closes it.
    cnn->Close();
    if (task->Error)
        std::rethrow_exception(task->Error);
    TUtilVcl::MsgInformationDlg(DoneText);
    close();
}

// ---- the postal-code catalog export ----------------------------------------------------------

void TFormInstallDB::CreateSepomexXML()
{
    // Each table becomes an element holding a rows element, with one row element per record whose
    // non-null fields are its attributes.
    std::shared_ptr<TDataBaseConnection> cnn;
    const std::shared_ptr<TConnection> definition = BeginRun(cnn);
    if (!definition)
        return;
    TLibXml2Object xml;
    // The blanks between the root's tags are no node of the document.
    xml.Load(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<data></data>"));
    xml.XPathInit();
    const TXmlNodeList roots = xml.SelectNodes(QStringLiteral("//data"));
    // The first of the list: the root just loaded.
    const TXmlNode data = roots.Item.first();
    {
        // The connection closes whether the export ends or throws, before the message is shown.
        const auto close = Finally([&cnn] { cnn->Close(); });
        for (const QString& table : SepomexTables()) {
            const TXmlNode tableNode = data.Add(xml.NewNodeElement(table));
            const TXmlNode rows = tableNode.Add(xml.NewNodeElement(QStringLiteral("rows")));
            TClientDataSet ds;
            // Rows in ID order, so each export lists them the same way.
            cnn->SelectInto(ds, QStringLiteral("SELECT * FROM [{0}] ORDER BY ID"), {Variant(table)});
            for (ds.First(); !ds.Eof(); ds.Next()) {
                const TXmlNode row = rows.Add(xml.NewNodeElement(QStringLiteral("row")));
                row.SetAttribute(QStringLiteral("tableName"), table);
                for (int i = 0; i < ds.FieldCount(); ++i) {
                    const TField* field = ds.Fields(i);
                    // Every row is exported as active.
                    if (field->FieldName() == QLatin1String("RecordStatusID")) {
                        row.SetAttribute(field->FieldName(), QStringLiteral("1"));
                        continue;
                    }
                    // A null field gets no attribute: an absent attribute stands for Null.
                    if (field->IsNull())
                        continue;
                    row.SetAttribute(field->FieldName(), SeedText(*field));
                }
            }
        }
        const QString folder = TUtil::GetCurrentDir() + QStringLiteral("Data");
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(folder))
            throw EFCreateError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
        xml.SaveToFile(folder + QStringLiteral("/Sepomex.xml"));
    }
    TUtilVcl::MsgInformationDlg(SepomexDoneText);
}

// ---- seed texts ------------------------------------------------------------------------------

TDateTime TFormInstallDB::StrToDateEx(const QString& AText)
{
    // These three readers pass the text on unchanged to the XML readers of the same kind.
    return StrToDateXml(AText);
}

TDateTime TFormInstallDB::StrToTimeEx(const QString& AText)
{
    return StrToTimeXml(AText);
}

TDateTime TFormInstallDB::StrToDateTimeEx(const QString& AText)
{
    return StrToDateTimeXml(AText);
}
