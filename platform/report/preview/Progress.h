#pragma once
// The progress window of a report's long steps: preparing, exporting to PDF and printing. They run
// on the user-interface thread (they lay out text and paint); between their parts they call
// Step(), which serves the window's events every few dozen milliseconds, so the window repaints
// and its Cancel answers. The window is modal and shows only once a step takes a moment.
#include "platform/report/Report.h"

#include <QDialog>
#include <QElapsedTimer>

class QIODevice;
class QLabel;
class QPrinter;
class QProgressBar;
class QPushButton;

class TfrxProgress : public QDialog {
    Q_OBJECT
public:
    TfrxProgress(QWidget* parent, const QString& caption);
    ~TfrxProgress() override;

    void SetMessage(const QString& text);
    // The bar runs from 0 to maximum; 0: a step whose end is not known.
    void SetRange(int maximum);
    void SetPosition(int position);
    // Serves the window's events (not more often than every few dozen milliseconds); true once the
    // step is to stop: Cancel, Escape, the window closed, or the program asked to end.
    bool Step();
    bool Cancelled() const { return FCancelled; }

    QLabel* Message() const { return FMessage; }
    QProgressBar* Bar() const { return FBar; }
    QPushButton* CancelButton() const { return FCancel; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* FMessage;
    QProgressBar* FBar;
    QPushButton* FCancel;
    QElapsedTimer FClock;
    qint64 FLastStep = -1;
    bool FCancelled = false;
};

// Prepares the report behind a progress window. False when the user cancelled it (or the program
// is ending): the report then keeps no pages. Other failures raise as PrepareReport raises them.
bool frxPrepareReport(TfrxReport& report, QWidget* parent);
// Writes the prepared pages as a PDF into the stream behind a progress window; false when
// cancelled (the stream then holds an incomplete document that is not to be kept).
bool frxExportToPDF(const TfrxReport& report, QIODevice* stream, const TfrxPDFExportOptions& options, QWidget* parent);
// Prints the pages (all, or fromPage..toPage, 1-based) behind a progress window; false when
// cancelled (the print job is aborted).
bool frxPrint(const TfrxReport& report, QPrinter* printer, int fromPage, int toPage, QWidget* parent);
