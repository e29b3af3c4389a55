/*
 * Builds the catalogs update window and runs UpdateCFDiCatalogs on a TBackgroundExecution worker,
 * taking the source workbook path and the fixed target path. The worker's progress reaches the
 * label and bar through DoUpdateProgress, which queues each change onto the window's thread.
 * FRunning is read by closeEvent, CloseRefusal and ButtonStartClick; it keeps the window open and
 * blocks a second start while a run is on. After a successful run the window shows the done text
 * and closes itself.
 */
#include "workbench/catalogs/FormCFDiCatalogsUpdate.h"

#include "common/threads/ThreadBase.h"
#include "common/util/Util.h"
#include "common/vcl/UtilVcl.h"
#include "platform/core/Guard.h"
#include "workbench/catalogs/CFDiCatalogs.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Being static, this function is shared by every window. The default passes an empty directory, so
// the dialog opens in Qt's default folder.
std::function<QString(QWidget*, const QString&, const QString&)> TFormCFDiCatalogsUpdate::OpenFileDialog =
    [](QWidget* AParent, const QString& ACaption, const QString& AFilter) {
        return QFileDialog::getOpenFileName(AParent, ACaption, QString(), AFilter);
    };

TFormCFDiCatalogsUpdate::TFormCFDiCatalogsUpdate(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormCFDiCatalogsUpdate"));
    setWindowTitle(QStringLiteral("CFDi Catalogs Create/Update"));

    GroupFiles = new QGroupBox(QStringLiteral("Files"), this);
    EditSource = new QLineEdit(GroupFiles);
    EditSource->setObjectName(QStringLiteral("EditSource"));
    ButtonSourceFile = new QPushButton(QStringLiteral("..."), GroupFiles);
    ButtonSourceFile->setObjectName(QStringLiteral("ButtonSourceFile"));
    EditTarget = new QLineEdit(GroupFiles);
    EditTarget->setObjectName(QStringLiteral("EditTarget"));
    // The user cannot type a target; only the constructor fills this field.
    EditTarget->setReadOnly(true);
    auto* files = new QGridLayout(GroupFiles);
    files->addWidget(new QLabel(QStringLiteral("Source"), GroupFiles), 0, 0);
    files->addWidget(EditSource, 0, 1);
    files->addWidget(ButtonSourceFile, 0, 2);
    files->addWidget(new QLabel(QStringLiteral("Target"), GroupFiles), 1, 0);
    files->addWidget(EditTarget, 1, 1, 1, 2);

    ButtonStart = new QPushButton(QStringLiteral("Start"), this);
    ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
    LabelProgress = new QLabel(this);
    LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setValue(0);
    ButtonClose = new QPushButton(QStringLiteral("&Cerrar"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(ButtonStart);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupFiles);
    layout->addWidget(LabelProgress);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
    resize(600, 220);

    // The seed folder is made when missing; the workbook is looked for beside the program.
    const QDir program(TUtil::GetCurrentDir());
    const QString data = program.filePath(QStringLiteral("Data"));
    // mkpath also creates missing parent folders and does nothing when the folder already exists.
    // Its result is not checked.
    QDir().mkpath(data);
    EditTarget->setText(QDir(data).filePath(QStringLiteral("CFDiCatalogs.xml")));
    const QString source = program.filePath(QStringLiteral("catCFDI.xls"));
    // Without the workbook the source stays empty for the user to pick.
    if (QFileInfo::exists(source))
        EditSource->setText(source);

    // Source and Start go through GuardedCall, while Close calls its handler directly.
    connect(ButtonSourceFile, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonSourceFileClick(); }); });
    connect(ButtonStart, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonStartClick(); }); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
}

TFormCFDiCatalogsUpdate::~TFormCFDiCatalogsUpdate() = default;

void TFormCFDiCatalogsUpdate::ButtonSourceFileClick()
{
    const QString name = OpenFileDialog(this, QStringLiteral("Open CFDi Catalogs File"),
                                        QStringLiteral("Excel Files (*.xls *.xlsx);;All Files (*)"));
    // A cancelled dialog returns an empty name, which leaves the current source as it was.
    if (!name.isEmpty())
        EditSource->setText(QDir::toNativeSeparators(name));
}

void TFormCFDiCatalogsUpdate::ButtonCloseClick()
{
    close();
}

void TFormCFDiCatalogsUpdate::closeEvent(QCloseEvent* e)
{
    // The worker reports to this window until it ends.
    if (FRunning) {
        // Ignoring the event keeps the window open while the worker still reports to it.
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void TFormCFDiCatalogsUpdate::SetRunning(bool ARunning)
{
    // This method is private and reachable from TRunGuard as a friend. Besides setting FRunning,
    // it toggles all three buttons and locks the source field.
    FRunning = ARunning;
    for (QPushButton* b : {ButtonStart, ButtonClose, ButtonSourceFile})
        b->setEnabled(!ARunning);
    EditSource->setReadOnly(ARunning);
}

void TFormCFDiCatalogsUpdate::DoUpdateProgress(const QString& AText, int APosition, int AMax)
{
    // The QPointer becomes null if the window is destroyed before the queued call runs, so the
    // lambda checks it rather than capturing this.
    QPointer<TFormCFDiCatalogsUpdate> self(this);
    // A queued call runs in the event loop of this window's thread. Widgets are therefore touched
    // only there, whichever thread reports.
    QMetaObject::invokeMethod(
        this,
        [self, AText, APosition, AMax] {
            if (!self)
                return;
            self->LabelProgress->setText(AText);
            // A negative maximum becomes 0, which also keeps clamp's low bound at or below its
            // high bound. For example, AMax 100 with APosition 150 shows 100, and AMax -1 gives
            // the range 0..0.
            self->ProgressBar->setRange(0, std::max(AMax, 0));
            self->ProgressBar->setValue(std::clamp(APosition, 0, std::max(AMax, 0)));
        },
        Qt::QueuedConnection);
}

void TFormCFDiCatalogsUpdate::ButtonStartClick()
{
    // This stops a second start while a run is on.
    if (FRunning)
        return;
    // Surrounding spaces are dropped from the typed source; the target is taken as shown.
    const QString source = EditSource->text().trimmed();
    const QString target = EditTarget->text();
    // A run that fails says so, its bar empty: a full bar is the sign of a run that ended well.
    auto failed = Finally([this] {
        LabelProgress->setText(FailedText);
        ProgressBar->setRange(0, 1);
        ProgressBar->setValue(0);
    });
    {
        TRunGuard<TFormCFDiCatalogsUpdate> busy(this);
        TBackgroundExecution worker;
        // source and target are copied into the lambda, so the worker never reads the line edits.
        worker.SetMethod([this, source, target] {
            UpdateCFDiCatalogs(source, target, [this](const QString& AText, int APosition, int AMax) {
                DoUpdateProgress(AText, APosition, AMax);
            });
        });
        worker.Launch();
    }
    // This line is reached only when the block finished without an exception; from here the run
    // counts as successful.
    failed.Dismiss();
    // The last progress of the run was the save's start; the window shows that it is over.
    LabelProgress->setText(DoneText);
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(1);
    TUtilVcl::MsgInformationDlg(DoneText);
    // close() goes through closeEvent like a user's close.
    close();
}
