/*
 * Shows one packet file in a read-only grid above a three-panel status bar holding the record
 * count, the current record number and a clipboard note. Open loads the file, rewrites the
 * reader's errors so they name the file, requires an "ID" field and walks every row to put the IDs
 * on the clipboard. Any throw before Open ends closes the window through CloseWindow.
 * DataSetAfterScroll keeps the record-number panel in step with the cursor, and Escape closes the
 * window the same way a failed Open does.
 */
#include "workbench/packets/ReadPacketsForm.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "platform/core/Guard.h"
#include "platform/grid/DBGrid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QVBoxLayout>

TFormReadPackets::TFormReadPackets(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormReadPackets"));
    // The window deletes itself when closed, so its owner must not assume it is still alive after
    // Open fails.
    setAttribute(Qt::WA_DeleteOnClose);
    cdsDataPacket = new TClientDataSet(this);
    cdsDataPacket->SetName(QStringLiteral("cdsDataPacket"));
    DBGrid1 = new TDBGrid(this);
    DBGrid1->SetReadOnly(true);
    DBGrid1->SetDataSet(cdsDataPacket);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(this);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel0->setMinimumWidth(150);
    StatusPanel1 = new QLabel(this);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusPanel2 = new QLabel(this);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusBar1->addWidget(StatusPanel2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(DBGrid1, 1);
    layout->addWidget(StatusBar1);
    resize(700, 450);
    connect(cdsDataPacket, &TClientDataSet::AfterScroll, this, [this] { DataSetAfterScroll(); });
}

TFormReadPackets::~TFormReadPackets() = default;

void TFormReadPackets::Open(const QString& AFileName)
{
    // A packet that cannot be shown closes the window.
    auto close = Finally([this] { CloseWindow(); });
    setWindowTitle(AFileName);
    // EDBClient is handled first. Its two known phrases become NoPacketText, and any other message
    // gets the file name added unless it already holds it.
    try {
        cdsDataPacket->LoadFromFile(AFileName);
    } catch (EDBClient& e) {
        // The reader's own words speak of XML only; both kinds of packet are read here.
        if (e.Message().startsWith(QLatin1String("Unsupported data packet format")) ||
            e.Message().startsWith(QLatin1String("Missing data provider or data packet")))
            e.SetMessage(NoPacketText.arg(AFileName));
        else if (!e.Message().contains(AFileName))
            e.SetMessage(UnreadableText.arg(AFileName, e.Message()));
        // A bare throw rethrows the caught object itself, so the changed message travels on with
        // its original type.
        throw;
    } catch (Exception& e) {
        if (!e.Message().contains(AFileName))
            e.SetMessage(UnreadableText.arg(AFileName, e.Message()));
        throw;
    }
    // The IDs are what the viewer is for: a packet without them is named as such.
    if (!FindFieldEx(cdsDataPacket, QStringLiteral("ID")))
        throw EDatabaseError(NoIDText.arg(AFileName));
    StatusPanel0->setText(TUtil::FormatSQL(QStringLiteral("{0} Records"), {cdsDataPacket->RecordCount()}));
    QString ids;
    {
        // While controls are disabled, the grid is not repainted for each row and
        // DataSetAfterScroll returns at once.
        cdsDataPacket->DisableControls();
        const auto enable = Finally([this] { cdsDataPacket->EnableControls(); });
        TField* id = FieldByNameEx(cdsDataPacket, QStringLiteral("ID"));
        for (cdsDataPacket->First(); !cdsDataPacket->Eof(); cdsDataPacket->Next())
            ids += id->AsString() + QStringLiteral("\r\n");
        // Rewound inside the disabled block, so the grid shows the first row once controls come
        // back.
        cdsDataPacket->First();
    }
    QGuiApplication::clipboard()->setText(ids);
    // The clipboard held something else a moment ago: the user is told what replaced it.
    StatusPanel2->setText(CopiedText.arg(cdsDataPacket->RecordCount()));
    // Called by hand because the scroll events during the walk were skipped. It shows "Rec No."
    // for the first row.
    DataSetAfterScroll();
    close.Dismiss();
}

void TFormReadPackets::CloseWindow()
{
    // As a child window the frame is closed, so no empty frame is left behind; otherwise the
    // widget closes itself.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
        frame->close();
    else
        close();
}

void TFormReadPackets::DataSetAfterScroll()
{
    // Skips the many scrolls of a walk done with controls disabled.
    if (cdsDataPacket->ControlsDisabled())
        return;
    StatusPanel1->setText(TUtil::FormatSQL(QStringLiteral("Rec No.: {0}"), {cdsDataPacket->RecNo()}));
}

void TFormReadPackets::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Accepted, so Escape does not also reach the parent widgets.
        e->accept();
        CloseWindow();
        return;
    }
    QWidget::keyPressEvent(e);
}
