#pragma once
// "Build Local Database": the local copy of one store (connections/localcopy) from a connection of
// the registry, for SQLite, SQL Server or MySQL, built on a worker thread while the window shows
// its progress. The window refuses to close while a build runs; the worker never waits for the
// window, and a window that is gone gets no more progress.
#include "common/threads/ThreadBase.h"
#include "connections/localcopy/LocalCopy.h"
#include "connections/registry/Connections.h"
#include "workbench/main/CloseQuery.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The build on a thread of its own; it frees itself after its end has been handled.
class TThreadBuildLocalDB : public TThreadBase {
    Q_OBJECT
public:
    TThreadBuildLocalDB(std::shared_ptr<TConnection> ASource, int AStoreID, int ADriver, TLocalDBProgressEvent AProgress);

    QString ConnectionName() const { return FSource ? FSource->Name() : QString(); }
    int StoreID() const { return FStoreID; }
    int Driver() const { return FDriver; }

protected:
    void DoExecute() override;

private:
    std::shared_ptr<TConnection> FSource;
    int FStoreID;
    int FDriver;
    TLocalDBProgressEvent FProgress;
};

class TFormBuildLocalDB : public QWidget, public ICloseQuery {
    Q_OBJECT
public:
    explicit TFormBuildLocalDB(QWidget* parent = nullptr);
    ~TFormBuildLocalDB() override;

    static inline const QString DoneText = QStringLiteral("Build local database is done!");
    static inline const QString NoStoreText = QStringLiteral("Store ID must have a value");

    // Fills the store box with the replicated stores of the chosen connection.
    void cmbConnectionsSelect();
    // Start: a build of the chosen connection, store and engine.
    void Button1Click();
    bool IsRunning() const { return FRunning; }
    // ICloseQuery: a build keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return FRunning ? QStringLiteral("The local database is being built.") : QString();
    }

    QComboBox* cmbConnections = nullptr;
    QComboBox* cmbStores = nullptr;
    QComboBox* cmbDriver = nullptr;
    QLabel* LabelMain = nullptr;
    QLabel* LabelDetail = nullptr;
    QProgressBar* ProgressBarMain = nullptr;
    QProgressBar* ProgressBarDetail = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    struct TProgressRelay;

    void SetControlsEnabled(bool AEnabled);
    void ShowBuildProgress(const TLocalDBProgress& AProgress);
    void ThreadTerminated(TThreadBuildLocalDB* AThread);

    std::shared_ptr<TProgressRelay> FRelay;
    bool FRunning = false;
    bool FCentred = false;
};
