#pragma once
// The progress dialog of long repairs: a message, a bar and the elapsed time in the caption. It
// cannot be closed until the work says it is done.
#include "platform/core/Types.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

class TFormProcessing : public QDialog {
    Q_OBJECT
public:
    explicit TFormProcessing(QWidget* parent = nullptr);

    // The label shows the text; the bar runs from 0 to ACount and stands at APosition.
    void UpdateProgress(const QString& AText, int APosition, int ACount);
    // Allows the close and closes.
    void Done();
    bool IsDone() const { return FIsDone; }
    void SetIsDone(bool AValue) { FIsDone = AValue; }
    TDateTime Elapsed() const { return FCount; }

    // One second more in the caption (the timer's tick).
    void Timer1Timer();

    QLabel* LabelMessage = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool FIsDone = false;
    TDateTime FCount;
    qint64 FSeconds = 0;
};
