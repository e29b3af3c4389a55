#include "platform/report/preview/Progress.h"

#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"
#include "platform/report/preview/Preview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A step that ends sooner shows no window; events are served this often.
constexpr qint64 kShowAfterMs = 300;
constexpr qint64 kStepEveryMs = 40;

}  // namespace

TfrxProgress::TfrxProgress(QWidget* parent, const QString& caption)
    : QDialog(parent), FMessage(new QLabel(this)), FBar(new QProgressBar(this)), FCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(caption);
    // Nothing else of the program takes input while a step runs in the middle of it.
    setWindowModality(Qt::ApplicationModal);
    FMessage->setObjectName(QStringLiteral("Message"));
    FMessage->setText(caption);
    FMessage->setMinimumWidth(320);
    FBar->setObjectName(QStringLiteral("Bar"));
    FBar->setRange(0, 0);
    FCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FMessage);
    layout->addWidget(FBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    connect(FCancel, &QPushButton::clicked, this, &TfrxProgress::reject);
    FClock.start();
}

TfrxProgress::~TfrxProgress() = default;

void TfrxProgress::SetMessage(const QString& text)
{
    if (!FCancelled) FMessage->setText(text);
}

void TfrxProgress::SetRange(int maximum) { FBar->setRange(0, std::max(0, maximum)); }

void TfrxProgress::SetPosition(int position)
{
    if (FBar->maximum() > 0) FBar->setValue(std::clamp(position, 0, FBar->maximum()));
}

bool TfrxProgress::Step()
{
    const qint64 now = FClock.elapsed();
    if (FLastStep >= 0 && now - FLastStep < kStepEveryMs) return FCancelled || ProgramEnding();
    FLastStep = now;
    if (!isVisible() && now >= kShowAfterMs) show();
    // Until the window shows, input goes nowhere (it would reach the window that started the
    // step). The termination signal is served once the step has ended: it closes windows, and
    // the step's own window is not to be taken away under it; the step stops by itself as the
    // signal asks.
    QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeSocketNotifiers;
    if (!isVisible()) flags |= QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
    return FCancelled || ProgramEnding();
}

void TfrxProgress::reject()
{
    // The step stops at its next part and the window goes with it.
    if (FCancelled) return;
    FCancelled = true;
    FMessage->setText(QStringLiteral("Cancelling..."));
    FCancel->setEnabled(false);
}

void TfrxProgress::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

namespace {

// The report's callbacks for one step, put back afterwards.
struct TCallbacks {
    TfrxReport& R;
    std::function<void(int)> Progress;
    std::function<bool()> Check;
    explicit TCallbacks(TfrxReport& r) : R(r), Progress(r.OnProgress), Check(r.OnCheckCancel) {}
    ~TCallbacks()
    {
        R.OnProgress = Progress;
        R.OnCheckCancel = Check;
    }
};

}  // namespace

bool frxPrepareReport(TfrxReport& report, QWidget* parent)
{
    TfrxProgress progress(parent, QStringLiteral("Preparing the report"));
    const TCallbacks saved(report);
    report.OnProgress = [&progress, previous = saved.Progress](int page) {
        progress.SetMessage(QStringLiteral("Preparing the report: page %1").arg(page));
        if (previous) previous(page);
    };
    report.OnCheckCancel = [&progress] { return progress.Step(); };
    try {
        report.PrepareReport();
    } catch (const EfsCancelled&) {
        return false;
    }
    return true;
}

bool frxExportToPDF(const TfrxReport& report, QIODevice* stream, const TfrxPDFExportOptions& options, QWidget* parent)
{
    TfrxProgress progress(parent, QStringLiteral("Exporting to PDF"));
    progress.SetRange(report.PreparedPageCount());
    try {
        report.ExportToPDF(stream, options, [&progress](int page, int count) {
            progress.SetMessage(QStringLiteral("Exporting page %1 of %2").arg(page + 1).arg(count));
            progress.SetPosition(page);
            return progress.Step();
        });
    } catch (const EfsCancelled&) {
        return false;
    }
    return true;
}

bool frxPrint(const TfrxReport& report, QPrinter* printer, int fromPage, int toPage, QWidget* parent)
{
    TfrxProgress progress(parent, QStringLiteral("Printing"));
    try {
        frxPrint(report, printer, fromPage, toPage, [&progress](int page, int count) {
            progress.SetRange(count);
            progress.SetMessage(QStringLiteral("Printing page %1 of %2").arg(page + 1).arg(count));
            progress.SetPosition(page);
            return progress.Step();
        });
    } catch (const EfsCancelled&) {
        return false;
    }
    return true;
}
