/*
 * Builds the shared CFDI tool window and drives a run. The connection list sets FDBConnection, and
 * Start checks it and calls ProcessUUIDs. ProcessUUIDs hands RunCFDiUUIDs a set of event callbacks
 * plus a per-UUID step that runs the tool's operation on a TBackgroundExecution. Log lines written
 * off the GUI thread are queued in FPending under FPendingLock and drained by FlushLog before any
 * later line, so the order is kept. Stepped uses FLineFailed, which AppendLog sets on an "[ERROR]"
 * line, to count failed UUIDs, and Finished shows the outcome and re-enables the controls.
 */
#include "workbench/cfdi/FormCFDiTool.h"

#include "common/threads/ThreadBase.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/Guard.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

// The combo starts with no selection, so no connection exists until the user picks one. Memo1 is
// created only when a description is given.
TFormCFDiTool::TFormCFDiTool(const QString& ACaption, const QStringList& ADescription, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(ACaption);
    resize(900, 640);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("QTV Database Connection:"), this);
    cmbConnections = new QComboBox(this);
    cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
    label->setBuddy(cmbConnections);
    top->addWidget(label);
    top->addWidget(cmbConnections, 1);
    layout->addLayout(top);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!ADescription.isEmpty()) {
        Memo1 = new QPlainTextEdit(this);
        Memo1->setObjectName(QStringLiteral("Memo1"));
        Memo1->setReadOnly(true);
        Memo1->setPlainText(ADescription.join(QLatin1Char('\n')));
        Memo1->setMaximumHeight(150);
        layout->addWidget(Memo1);
    }

    auto* middle = new QHBoxLayout();
    MemoUUIDs = new QPlainTextEdit(this);
    MemoUUIDs->setObjectName(QStringLiteral("MemoUUIDs"));
    MemoUUIDs->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoUUIDs->setFont(fixed);
    MemoUUIDs->setMinimumWidth(320);
    MemoUUIDs->setMaximumWidth(360);
    MemoLog = new QPlainTextEdit(this);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    // A long line (a PAC's answer, an error) wraps instead of running off the window.
    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    MemoLog->setFont(fixed);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    middle->addWidget(MemoUUIDs);
    middle->addWidget(MemoLog, 1);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout();
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // A range of 0..1 at value 0 shows an empty bar until Started sets the real maximum.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ButtonStart = new QPushButton(QStringLiteral("Start"), this);
    ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
    ButtonClose = new QPushButton(QStringLiteral("&Close"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(ButtonStart);
    bottom->addWidget(ButtonClose);
    layout->addLayout(bottom);

    // Without GlobalConnections the list stays empty, and Start then fails in CheckConnection.
    if (GlobalConnections)
        for (const std::shared_ptr<TConnection>& c : *GlobalConnections)
            cmbConnections->addItem(c->Name());
    cmbConnections->setCurrentIndex(-1);
    MemoUUIDs->clear();

    // The selection handlers and Start go through GuardedCall, so an exception such as "Connection
    // not found" is handled there rather than escaping the Qt slot.
    connect(cmbConnections, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { GuardedCall([this] { SelectConnection(); }); });
    cmbConnections->installEventFilter(this);
    connect(ButtonStart, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonStartClick(); }); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
}

TFormCFDiTool::~TFormCFDiTool() = default;

// Leaving the combo also re-selects. This rebuilds the connection even when the index did not
// change, but never during a run, because SelectConnection returns early then.
bool TFormCFDiTool::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cmbConnections && event->type() == QEvent::FocusOut)
        GuardedCall([this] { SelectConnection(); });
    return QWidget::eventFilter(watched, event);
}

// A worker thread only queues the text and posts a flush to this object's thread. On the GUI
// thread, lines queued earlier are flushed before this one so the log stays in order, and
// processEvents keeps the window answering during long steps.
void TFormCFDiTool::AddLog(const QString& AText)
{
    if (QThread::currentThread() != thread()) {
        {
            QMutexLocker lock(&FPendingLock);
            FPending.append(AText);
        }
        QMetaObject::invokeMethod(this, [this] { FlushLog(); }, Qt::QueuedConnection);
        return;
    }
    FlushLog();
    AppendLog(AText);
    QCoreApplication::processEvents();
}

// With a maximum of 3000, the log is cleared once it holds 3001 blocks, before this line is added.
// The "[ERROR]" prefix is checked before line breaks are normalised. CR LF and lone CR become LF
// so each break shows as one new line.
void TFormCFDiTool::AppendLog(QString AText)
{
    if (FMaxLogLines > 0 && MemoLog->document()->blockCount() > FMaxLogLines)
        MemoLog->clear();
    if (AText.startsWith(QLatin1String("[ERROR]")))
        FLineFailed = true;
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    MemoLog->appendPlainText(AText);
}

// The queue is swapped out under the lock and shown after it is released, so a worker calling
// AddLog never waits on the widget updates.
void TFormCFDiTool::FlushLog()
{
    QStringList pending;
    {
        QMutexLocker lock(&FPendingLock);
        pending.swap(FPending);
    }
    for (const QString& text : std::as_const(pending))
        AppendLog(text);
}

// The old connection is dropped before the lookup, so a failed lookup leaves the window with none
// rather than the previous one.
void TFormCFDiTool::SelectConnection()
{
    // A run keeps the connection it started with; the list is off meanwhile.
    if (FRunning)
        return;
    FDBConnection.reset();
    if (cmbConnections->currentIndex() < 0 || !GlobalConnections)
        return;
    const QString name = cmbConnections->currentText();
    const std::shared_ptr<TConnection> connection = GlobalConnections->GetItem(name);
    if (!connection)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(name));
    FDBConnection = connection->CreateDBConnection();
}

void TFormCFDiTool::CheckConnection() const
{
    if (!FDBConnection)
        throw Exception(QStringLiteral("No ha seleccionado una conexión"));
}

void TFormCFDiTool::ButtonStartClick()
{
    CheckConnection();
    ProcessUUIDs();
}

void TFormCFDiTool::SetRunning(bool ARunning)
{
    FRunning = ARunning;
    ButtonStart->setEnabled(!ARunning);
    ButtonClose->setEnabled(!ARunning);
    cmbConnections->setEnabled(!ARunning);
}

void TFormCFDiTool::ProcessUUIDs()
{
    CheckConnection();
    // A local shared_ptr keeps the connection alive for the whole run even if FDBConnection were
    // replaced.
    const std::shared_ptr<TDataBaseConnection> connection = FDBConnection;
    connection->SetParseQueryBeforeRun(true);
    connection->SetNoUseParamsForExecute(true);
    const std::unique_ptr<TCFDiToolOperation> operation = NewOperation(*connection);
    const QStringList lines = CFDiUUIDLines(MemoUUIDs->toPlainText());

    TCFDiRunEvents events;
    // FRunLines counts the UUID lines, while the bar's maximum is whatever RunCFDiUUIDs passes.
    // Counters and the failure flag reset here so that each run reports only its own lines.
    events.Started = [this, &lines](int AMaximum) {
        SetRunning(true);
        FRunLines = int(lines.size());
        FFailedLines = 0;
        FDoneLines = 0;
        FLineFailed = false;
        ProgressBar1->setPalette(QPalette());
        ProgressBar1->setFormat(QStringLiteral("%p%"));
        ProgressBar1->setMinimum(0);
        ProgressBar1->setValue(0);
        ProgressBar1->setMaximum(AMaximum);
        MemoLog->clear();
        MemoLog->setFocus();
        RunStarted();
    };
    // The flush comes first so that an "[ERROR]" line queued by the worker for this UUID sets
    // FLineFailed before it is counted and cleared for the next UUID.
    events.Stepped = [this] {
        FlushLog();
        if (FLineFailed)
            ++FFailedLines;
        FLineFailed = false;
        ++FDoneLines;
        ProgressBar1->setValue(ProgressBar1->value() + 1);
    };
    // RunEnding's exceptions are swallowed so that SetRunning(false) always runs and the window
    // can close again.
    events.Finished = [this] {
        ShowOutcome();
        // The controls come back whatever the tool's last line does.
        try {
            RunEnding();
        } catch (...) {
        }
        SetRunning(false);
    };
    events.ProcessMessages = [] { QCoreApplication::processEvents(); };
    RunCFDiUUIDs(lines, *this, events, [this, &operation](const QString& AUUID) {
        TBackgroundExecution worker;
        worker.SetMethod([&operation, AUUID] { operation->ProcessUUID(AUUID); });
        // Finally flushes what the worker logged even when Launch throws, so the lines reach the
        // log before the exception leaves.
        const auto flush = Finally([this] { FlushLog(); });
        worker.Launch();
    });
}

// A run with no failures and every line done keeps the default palette and "%p%" text reset in
// Started. Otherwise the bar turns red, and failures take precedence over an early stop in the
// text.
void TFormCFDiTool::ShowOutcome()
{
    if (!RunFailed())
        return;
    QPalette failed = ProgressBar1->palette();
    failed.setColor(QPalette::Highlight, QColor(0xC0, 0x39, 0x2B));
    ProgressBar1->setPalette(failed);
    if (FFailedLines > 0)
        ProgressBar1->setFormat(QStringLiteral("%1 of %2 failed").arg(FFailedLines).arg(FRunLines));
    else
        ProgressBar1->setFormat(QStringLiteral("stopped after %1 of %2").arg(FDoneLines).arg(FRunLines));
}

// A disabled Close button also refuses the close, so the window cannot be closed by its frame or
// by the main window while a run holds the controls.
void TFormCFDiTool::closeEvent(QCloseEvent* e)
{
    if (FRunning || !ButtonClose->isEnabled()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}
