#pragma once
// "CFDi Catalogs Create/Update": merges a SAT catalog workbook ("Source", by default catCFDI.xls
// beside the program) into the catalogs seed file ("Target", Data/CFDiCatalogs.xml beside the
// program). The run goes on a worker thread while the window shows its progress; meanwhile the
// buttons are off and the window refuses to close. A failure is shown as an error and leaves the
// window open, the seed file unchanged.
#include "workbench/main/CloseQuery.h"

#include <QString>
#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

template <class TWindow>
class TRunGuard;

class TFormCFDiCatalogsUpdate : public QWidget, public ICloseQuery {
    Q_OBJECT
public:
    explicit TFormCFDiCatalogsUpdate(QWidget* parent = nullptr);
    ~TFormCFDiCatalogsUpdate() override;

    static inline const QString DoneText = QStringLiteral("Process is done!");
    static inline const QString FailedText = QStringLiteral("Process failed.");
    // The file dialog of "..." (parent, caption, filter in Qt's form); an empty name when cancelled.
    // Tests put their own here.
    static std::function<QString(QWidget*, const QString&, const QString&)> OpenFileDialog;

    void ButtonSourceFileClick();
    // Runs the update; raises the run's error after the worker has ended.
    void ButtonStartClick();
    void ButtonCloseClick();
    // Callable from any thread: the label and the bar follow on the user-interface thread.
    void DoUpdateProgress(const QString& AText, int APosition, int AMax);
    bool IsRunning() const { return FRunning; }
    // ICloseQuery: a run keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return FRunning ? QStringLiteral("The catalogs update is running.") : QString();
    }

    QGroupBox* GroupFiles = nullptr;
    QLineEdit* EditSource = nullptr;
    QPushButton* ButtonSourceFile = nullptr;
    QLineEdit* EditTarget = nullptr;
    QPushButton* ButtonStart = nullptr;
    QLabel* LabelProgress = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ButtonClose = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    friend class TRunGuard<TFormCFDiCatalogsUpdate>;

    void SetRunning(bool ARunning);

    bool FRunning = false;
};
