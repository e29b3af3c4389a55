/*
 * Builds a local copy of a store's database from a chosen connection. The window lists the
 * registered connections and reads the store IDs of the one picked. On Start it runs a
 * TLocalDBBuilder on a thread of its own. Progress reaches the window through a shared relay that
 * keeps only the latest state, with at most one queued call waiting. The relay outlives the
 * window, so a report that comes after the window is gone finds no form and is dropped. The
 * thread's finished signal turns the controls back on and shows the error or the end.
 */
#include "workbench/localdb/LocalDBForm.h"

#include "connections/ddl/DDL.h"

#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/dialogs/DatabaseWork.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <mutex>

// Progress from the worker, handed to the window without making the worker wait: only the latest
// state is kept, and one queued call at a time shows it.
struct TFormBuildLocalDB::TProgressRelay {
    std::mutex Lock;
    // Set to null by the destructor; it is read and written only under Lock.
    TFormBuildLocalDB* Form = nullptr;
    // Each report overwrites this, so a busy window skips the states in between and shows the
    // newest one.
    TLocalDBProgress Pending;
    // True from posting a call until that call takes Pending; reports in between only update
    // Pending.
    bool Posted = false;
};

TThreadBuildLocalDB::TThreadBuildLocalDB(std::shared_ptr<TConnection> ASource, int AStoreID, int ADriver,
                                         TLocalDBProgressEvent AProgress)
    : FSource(std::move(ASource)), FStoreID(AStoreID), FDriver(ADriver), FProgress(std::move(AProgress))
{
}

void TThreadBuildLocalDB::DoExecute()
{
    try {
        // The builder runs on the worker thread itself, and anything it throws leaves DoExecute
        // through the handlers below.
        TLocalDBBuilder builder(FSource, FStoreID, FDriver, FProgress);
        builder.Execute();
    } catch (const Exception&) {
        // The program's own exceptions pass unchanged and keep their message.
        throw;
    } catch (const std::exception& e) {
        // Only the program's exceptions carry their message to MsgErr.
        throw Exception(QString::fromLocal8Bit(e.what()));
    }
}

TFormBuildLocalDB::TFormBuildLocalDB(QWidget* parent)
    : QWidget(parent, Qt::Tool), FRelay(std::make_shared<TProgressRelay>())
{
    // Points back to the window until the destructor clears it.
    FRelay->Form = this;
    setObjectName(QStringLiteral("FormBuildLocalDB"));
    setWindowTitle(QStringLiteral("Build Local Database"));

    cmbConnections = new QComboBox(this);
    cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
    cmbStores = new QComboBox(this);
    cmbStores->setObjectName(QStringLiteral("cmbStores"));
    cmbDriver = new QComboBox(this);
    cmbDriver->setObjectName(QStringLiteral("cmbDriver"));
    cmbDriver->addItems({QStringLiteral("SQLite"), QStringLiteral("MSSQL"), QStringLiteral("MySQL")});
    // The driver's index is what the thread receives, so the items' order has to follow the ld
    // constants.
    cmbDriver->setCurrentIndex(ldSQLite);
    // Long connection names must not widen the window.
    for (QComboBox* box : {cmbConnections, cmbStores, cmbDriver}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Six characters is the narrowest each box becomes.
        box->setMinimumContentsLength(6);
    }
    LabelMain = new QLabel(this);
    LabelMain->setObjectName(QStringLiteral("LabelMain"));
    LabelDetail = new QLabel(this);
    LabelDetail->setObjectName(QStringLiteral("LabelDetail"));
    // A long table name or path must not widen the window either.
    for (QLabel* label : {LabelMain, LabelDetail})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ProgressBarMain = new QProgressBar(this);
    ProgressBarMain->setObjectName(QStringLiteral("ProgressBarMain"));
    ProgressBarDetail = new QProgressBar(this);
    ProgressBarDetail->setObjectName(QStringLiteral("ProgressBarDetail"));
    Button1 = new QPushButton(QStringLiteral("Start"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    // Compact, to fit the window's 649 x 158.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(3);
    grid->addWidget(new QLabel(QStringLiteral("QTV Database Connection:"), this), 0, 0);
    grid->addWidget(cmbConnections, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Store ID"), this), 0, 2);
    grid->addWidget(cmbStores, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Driver"), this), 0, 4);
    grid->addWidget(cmbDriver, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("Progress main"), this), 1, 0);
    grid->addWidget(LabelMain, 1, 1, 1, 5);
    grid->addWidget(ProgressBarMain, 2, 0, 1, 6);
    grid->addWidget(new QLabel(QStringLiteral("Progress detail"), this), 3, 0);
    grid->addWidget(LabelDetail, 3, 1, 1, 5);
    grid->addWidget(ProgressBarDetail, 4, 0, 1, 5);
    grid->addWidget(Button1, 4, 5);
    grid->setColumnStretch(1, 1);
    resize(649, 158);

    // The progress texts start empty; the connection box holds the registry's names in its order.
    LabelMain->clear();
    LabelDetail->clear();
    if (GlobalConnections)
        for (const std::shared_ptr<TConnection>& c : *GlobalConnections)
            cmbConnections->addItem(c->Name());
    // No connection starts selected; the stores are read only once the user picks one.
    cmbConnections->setCurrentIndex(-1);

    // activated fires only on a user's choice, also when the same item is picked again, and that
    // reloads the stores.
    connect(cmbConnections, &QComboBox::activated, this, [this] { GuardedCall([this] { cmbConnectionsSelect(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { GuardedCall([this] { Button1Click(); }); });
}

TFormBuildLocalDB::~TFormBuildLocalDB()
{
    // A worker still running reports to nobody from now on.
    std::lock_guard<std::mutex> guard(FRelay->Lock);
    // This is cleared under the lock: a later report sees null and drops its state, and a call
    // already queued finds no form.
    FRelay->Form = nullptr;
}

void TFormBuildLocalDB::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // FCentred limits centring to the first show, so showing the window again does not undo a move
    // by the user.
    if (!FCentred && screen()) {
        FCentred = true;
        move(screen()->availableGeometry().center() - rect().center());
    }
}

void TFormBuildLocalDB::closeEvent(QCloseEvent* e)
{
    // The build goes on until it ends; the window stays until then, without waiting for it here.
    if (FRunning) {
        // The close is refused while the build runs.
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void TFormBuildLocalDB::cmbConnectionsSelect()
{
    // The old stores are cleared first, so if the connection is not found or the read is
    // cancelled, none of them are left in the box.
    cmbStores->clear();
    const std::shared_ptr<TConnection> definition =
        GlobalConnections ? GlobalConnections->GetItem(cmbConnections->currentText()) : nullptr;
    if (!definition)
        return;
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    QStringList stores;
    QString cancelled;
    // A server that takes the connection and says nothing must not hold the program: the stores
    // are read behind a progress window whose Cancel ends the wait.
    const TDatabaseWorkEnd end = RunDatabaseWork(
        this, QStringLiteral("Reading the stores of \"%1\"").arg(definition->Name()), *cnn,
        [&stores](TDataBaseConnection& ACnn) {
            // The connection is closed on every exit from the work, also when the read throws.
            const auto close = Finally([&ACnn] { ACnn.Close(); });
            // The builder finds its tables whatever their letter case; so does this list, on
            // servers that tell cases apart.
            QStringList tables;
            ACnn.GetTableNames(tables);
            // The name is resolved from the actual table list and then quoted the way this engine
            // needs.
            const QString store = ACnn.QuoteName(TDBDdl::ResolveTableName(QStringLiteral("Store"), tables));
            TClientDataSet ds;
            // Only the IDs are read, as text; Button1Click turns the chosen one back into a
            // number.
            ACnn.SelectInto(ds, QStringLiteral("select ID from ") + store + QStringLiteral(" where Vorn='T'"));
            for (ds.First(); !ds.Eof(); ds.Next())
                stores.append(ds.Fields(0)->AsString());
        },
        &cancelled);
    if (end == TDatabaseWorkEnd::Cancelled) {
        // No dialog is shown when the program is ending. The stores read before the cancel are not
        // added.
        if (!ProgramEnding())
            TUtilVcl::MsgInformationDlg(cancelled, 0, windowTitle());
        return;
    }
    cmbStores->addItems(stores);
}

void TFormBuildLocalDB::Button1Click()
{
    // A second Start while a build runs does nothing.
    if (FRunning)
        return;
    if (cmbStores->currentText().isEmpty()) {
        TUtilVcl::MsgWarningDlg(NoStoreText);
        return;
    }
    const std::shared_ptr<TConnection> definition =
        GlobalConnections ? GlobalConnections->GetItem(cmbConnections->currentText()) : nullptr;
    // A name missing from the registry is thrown as an error, unlike the checks around it, which
    // only warn.
    if (!definition)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(cmbConnections->currentText()));
    // The copy reads the source's index schema, which only the server engines describe.
    if (definition->Driver().compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        TUtilVcl::MsgWarningDlg(QStringLiteral("A local copy is made from a MySQL or SQL Server database; "
                                               "the connection \"%1\" is a SQLite database.")
                                    .arg(definition->Name()));
        return;
    }
    // The texts and bars of an earlier run are reset before the new one starts.
    LabelMain->clear();
    LabelDetail->clear();
    ProgressBarMain->setValue(0);
    ProgressBarDetail->setValue(0);

    // The worker's callback holds the relay, not the window, so it stays valid after the window is
    // destroyed.
    const std::shared_ptr<TProgressRelay> relay = FRelay;
    // The store text is an ID read in cmbConnectionsSelect; toInt gives 0 for text that is not a
    // number.
    auto* thread = new TThreadBuildLocalDB(definition, cmbStores->currentText().toInt(), cmbDriver->currentIndex(),
                                           [relay](const TLocalDBProgress& p) {
                                               std::lock_guard<std::mutex> guard(relay->Lock);
                                               if (!relay->Form)
                                                   return;
                                               // The latest state is stored even when a call is
                                               // already waiting, and that call will show it.
                                               relay->Pending = p;
                                               if (relay->Posted)
                                                   return;
                                               relay->Posted = true;
                                               // With the form as context, the call runs on the
                                               // window's thread.
                                               QMetaObject::invokeMethod(
                                                   relay->Form,
                                                   [relay] {
                                                       TLocalDBProgress shown;
                                                       TFormBuildLocalDB* form = nullptr;
                                                       {
                                                           std::lock_guard<std::mutex> inner(relay->Lock);
                                                           // Posted is cleared in the same locked step that
                                                           // takes Pending, so a report just after posts a new
                                                           // call instead of being lost.
                                                           shown = relay->Pending;
                                                           relay->Posted = false;
                                                           form = relay->Form;
                                                       }
                                                       // The form may have been destroyed after the call
                                                       // was posted.
                                                       if (form)
                                                           form->ShowBuildProgress(shown);
                                                   },
                                                   Qt::QueuedConnection);
                                           });
    connect(thread, &QThread::finished, this, [this, thread] { ThreadTerminated(thread); });
    // deleteLater waits for the event loop, so ThreadTerminated can still read the thread's
    // MsgErr.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // This is set before the start, so closeEvent refuses a close from the first moment.
    FRunning = true;
    SetControlsEnabled(false);
    thread->start();
}

void TFormBuildLocalDB::SetControlsEnabled(bool AEnabled)
{
    // What is being built cannot change under the build.
    for (QWidget* w : std::initializer_list<QWidget*>{cmbConnections, cmbStores, cmbDriver, Button1})
        w->setEnabled(AEnabled);
}

void TFormBuildLocalDB::ShowBuildProgress(const TLocalDBProgress& AProgress)
{
    LabelMain->setText(AProgress.CaptionMain);
    LabelDetail->setText(AProgress.CaptionDetail);
    // The maximum is set before the value, because QProgressBar ignores a value outside its
    // current range.
    ProgressBarMain->setMaximum(AProgress.TableCount);
    ProgressBarMain->setValue(AProgress.TableNo);
    // A table without rows shows an empty bar (a maximum of 0 would make it a busy indicator).
    ProgressBarDetail->setMaximum(qMax(AProgress.RecordCount, 1));
    ProgressBarDetail->setValue(AProgress.RecNo);
}

void TFormBuildLocalDB::ThreadTerminated(TThreadBuildLocalDB* AThread)
{
    // An empty MsgErr means the build ended without error.
    FRunning = false;
    SetControlsEnabled(true);
    const QString message = AThread->MsgErr();
    if (!message.isEmpty())
        TUtilVcl::MsgWarningDlg(message);
    else
        TUtilVcl::MsgInformationDlg(DoneText);
}
