/*
 * A modal progress dialog that shows a message and a bar set through UpdateProgress, and counts
 * elapsed whole seconds into its caption with a one-second timer started in the constructor. Both
 * closing paths, closeEvent and reject, refuse until Done or SetIsDone marks the work finished.
 * Done then closes, and the accepted close stops the timer.
 */
#include "workbench/dialogs/ProcessingForm.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

TFormProcessing::TFormProcessing(QWidget* parent) : QDialog(parent), FCount(0.0)
{
    setObjectName(QStringLiteral("FormProcessing"));
    setWindowTitle(QStringLiteral("Processing..."));
    LabelMessage = new QLabel(this);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setAlignment(Qt::AlignCenter);
    LabelMessage->setWordWrap(true);
    LabelMessage->setMinimumWidth(380);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelMessage);
    layout->addWidget(ProgressBar1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFormProcessing::Timer1Timer);
    Timer1->start();
}

void TFormProcessing::UpdateProgress(const QString& AText, int APosition, int ACount)
{
    LabelMessage->setText(AText);
    // A negative count becomes 0, and a range of 0 to 0 draws a busy bar with no position. The
    // value is bounded into the range, so position 12 of count 10 shows a full bar.
    ProgressBar1->setRange(0, qMax(0, ACount));
    ProgressBar1->setValue(qBound(0, APosition, qMax(0, ACount)));
}

void TFormProcessing::Done()
{
    FIsDone = true;
    close();
}

void TFormProcessing::Timer1Timer()
{
    // Whole seconds counted exactly; adding fractions of a day would drift below the second.
    ++FSeconds;
    // Whole seconds become a fraction of a day for the date-time type. For example, 90 seconds is
    // 90/86400 of a day and shows as 00:01:30.
    FCount = TDateTime(static_cast<double>(FSeconds) / 86400.0);
    setWindowTitle(QStringLiteral("Processing...  ") + FormatDateTime(QStringLiteral("hh:nn:ss"), FCount));
}

void TFormProcessing::reject()
{
    // Escape is a request to close like any other.
    if (FIsDone)
        QDialog::reject();
}

void TFormProcessing::closeEvent(QCloseEvent* e)
{
    if (!FIsDone) {
        e->ignore();
        return;
    }
    Timer1->stop();
    QDialog::closeEvent(e);
}
