/*
 * Builds the packet monitor: a path edit, a browse button, a refresh-rate list and a read-only
 * grid bound to an in-memory data set of four fields. Enter in the edit, the browse button, the
 * rate list and the timer all reach RefreshData through GuardedCall, and each refresh empties and
 * refills the data set from the files in each subfolder of the path. FAutoRefresh is set by
 * CmbRefreshChange and read by RefreshData. The timer is stopped while a refresh runs and
 * restarted at its end only when FAutoRefresh is on.
 */
#include "workbench/packets/PacketMonitorForm.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/grid/DBGrid.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

TFormPacketMonitor::TFormPacketMonitor(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormPacketMonitor"));
    setWindowTitle(QStringLiteral("Packet Monitor"));
    // Closing the window frees it together with its timer, data set and grid.
    setAttribute(Qt::WA_DeleteOnClose);

    // The constructor neither lists this folder nor starts the timer, so the list stays empty
    // until one of the triggers below runs.
    edtPath = new QLineEdit(QDir::homePath(), this);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    BtnBrowse = new QPushButton(QStringLiteral("..."), this);
    BtnBrowse->setFixedWidth(32);
    cmbRefresh = new QComboBox(this);
    cmbRefresh->setObjectName(QStringLiteral("cmbRefresh"));
    // Each entry but the last begins with its number of seconds, which CmbRefreshChange reads from
    // the text before the first space. "No Refresh" is matched by its whole text.
    cmbRefresh->addItems({QStringLiteral("1 Second"), QStringLiteral("2 Seconds"), QStringLiteral("3 Seconds"),
                          QStringLiteral("4 Seconds"), QStringLiteral("5 Seconds"), QStringLiteral("10 Seconds"),
                          QStringLiteral("15 Seconds"), QStringLiteral("30 Seconds"), QStringLiteral("60 Seconds"),
                          QStringLiteral("No Refresh")});
    // setCurrentText does not emit activated, so the matching 5000 ms interval is set on the timer
    // by hand below.
    cmbRefresh->setCurrentText(QStringLiteral("5 Seconds"));
    Timer1 = new QTimer(this);
    Timer1->setInterval(5000);

    cdsPackets = new TClientDataSet(this);
    cdsPackets->SetName(QStringLiteral("cdsPackets"));
    // The order of these fields is the order of the values that RefreshData passes to
    // AppendRecord.
    cdsPackets->FieldDefs().Add(QStringLiteral("StoreID"), ftInteger);
    cdsPackets->FieldDefs().Add(QStringLiteral("FileName"), ftString, 250);
    cdsPackets->FieldDefs().Add(QStringLiteral("FileDateTime"), ftDateTime);
    cdsPackets->FieldDefs().Add(QStringLiteral("FileSize"), ftInteger);
    cdsPackets->CreateDataSet();

    DBGrid1 = new TDBGrid(this);
    DBGrid1->SetReadOnly(true);
    DBGrid1->SetDataSet(cdsPackets);
    DBGrid1->SetColumns({{QStringLiteral("StoreID"), QStringLiteral("Store ID"), Qt::AlignHCenter, 90},
                         {QStringLiteral("FileName"), QStringLiteral("Name"), Qt::AlignHCenter, 320},
                         {QStringLiteral("FileDateTime"), QStringLiteral("Date Time"), Qt::AlignHCenter, 180},
                         {QStringLiteral("FileSize"), QStringLiteral("Size (KB)"), Qt::AlignHCenter, 110}});
    // The footer counts the rows by name and sums their sizes with thousands separators.
    DBGrid1->SetFooterSummaries({{QStringLiteral("FileName"), skCount, QString()},
                                 {QStringLiteral("FileSize"), skSum, QStringLiteral("#,##0")}});
    DBGrid1->SetRowHeight(25);
    DBGrid1->SetHeaderHeight(25);

    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("Path:"), this));
    top->addWidget(edtPath, 1);
    top->addWidget(BtnBrowse);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Refresh Rate:"), this));
    top->addWidget(cmbRefresh);
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(LabelStatus);
    layout->addWidget(DBGrid1, 1);
    resize(800, 500);

    connect(edtPath, &QLineEdit::returnPressed, this, [this] { GuardedCall([this] { RefreshData(); }); });
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnBrowseClick(); }); });
    // activated fires only on the user's choice, not on the setCurrentText call above.
    connect(cmbRefresh, &QComboBox::activated, this, [this] { GuardedCall([this] { CmbRefreshChange(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { GuardedCall([this] { RefreshData(); }); });
}

TFormPacketMonitor::~TFormPacketMonitor() = default;

void TFormPacketMonitor::RefreshData()
{
    // Stopping first means a slow scan cannot leave timeouts waiting behind it, and the restart at
    // the end counts the interval from the end of this pass.
    Timer1->stop();
    cdsPackets->DisableControls();
    // Finally turns the grid's updates back on at every exit, including the early return and a
    // throw.
    const auto enable = Finally([this] { cdsPackets->EnableControls(); });
    const QString path = edtPath->text();
    // The list is emptied before the path is checked.
    cdsPackets->EmptyDataSet();
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        // The rows of the folder shown before would pass for this one's.
        LabelStatus->setText(path.isEmpty() ? NoPathText : NoFolderText.arg(path));
        LabelStatus->show();
        // The timer keeps running on a bad path, so the list fills on its own once the folder
        // appears.
        if (FAutoRefresh)
            Timer1->start();
        return;
    }
    LabelStatus->hide();
    LabelStatus->clear();
    const QDir root(path);
    // By name, so the list reads the same on every file system.
    for (const QFileInfo& dir : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        for (const QFileInfo& file : QDir(dir.filePath()).entryInfoList(QDir::Files, QDir::Name)) {
            // Times and sizes come from the directory entry; the file itself is not opened,
            // so a store writing it is never in our way.
            const QString ext = file.suffix().left(20);
            const int storeId = StrToIntDef(ext, 0);
            // Sizes round up to whole KB: 0 bytes gives 0, 1 byte gives 1, 1024 gives 1 and 1025
            // gives 2.
            const qint64 kb = (file.size() + 1023) / 1024;
            QDateTime created = file.birthTime();
            if (!created.isValid())
                created = file.lastModified();  // file systems that keep no creation time
            // With neither time valid, the row's time is null rather than some arbitrary date.
            const Variant when = created.isValid() ? Variant(QDateTimeToDateTime(created.toLocalTime()))
                                                   : Variant::Null();
            // Sizes above the int range show as the int maximum instead of wrapping.
            cdsPackets->AppendRecord({storeId, file.fileName(), when,
                                      static_cast<int>(qMin<qint64>(kb, std::numeric_limits<int>::max()))});
        }
    }
    if (FAutoRefresh)
        Timer1->start();
    // The cursor starts on the first row after each refill.
    cdsPackets->First();
}

void TFormPacketMonitor::CmbRefreshChange()
{
    const QString text = cmbRefresh->currentText();
    // Matched by exact text, so this branch depends on the entry's wording.
    if (text == u"No Refresh") {
        FAutoRefresh = false;
        Timer1->stop();
        return;
    }
    FAutoRefresh = true;
    // "10 Seconds" gives 10, so the interval is 10000 ms. Text whose first word is not a number
    // gives 60 s.
    const int seconds = StrToIntDef(text.section(u' ', 0, 0), 60);
    Timer1->setInterval(seconds * 1000);
    // RefreshData restarts the timer with the new interval, since FAutoRefresh is now on.
    RefreshData();
}

bool TFormPacketMonitor::ExecuteFolderBrowser(QString& APath)
{
    // The dialog opens at the current path. Cancelling returns an empty string, and APath is then
    // left as it was.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Seleccione un directorio"), APath);
    if (chosen.isEmpty())
        return false;
    // On Windows the chosen folder is written with backslashes.
    APath = QDir::toNativeSeparators(chosen);
    return true;
}

void TFormPacketMonitor::BtnBrowseClick()
{
    QString path = edtPath->text();
    // The path is passed in and out: the browser starts at the edit's text and, if not cancelled,
    // returns the choice.
    if (!ExecuteFolderBrowser(path))
        return;
    edtPath->setText(path);
    RefreshData();
}
