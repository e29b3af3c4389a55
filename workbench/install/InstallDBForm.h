#pragma once
// "Install/Update Database": installs or upgrades the ERP database of a named connection from the
// schema file beside the program (connections/install does the work). The window chooses the
// connection, keeps the connection's list of tables whose seed data is not loaded ("SkipTables"
// in the connection's section of the settings file and in the registry), runs the install on a
// thread-pool task while it keeps handling events, and shows the install's progress.
//
// It also offers the export of the postal-code catalog tables to "Data/Sepomex.xml" in the seed
// file format, and the readers of the seed files' date and time texts.
#include "connections/ddl/DDL.h"
#include "platform/core/Types.h"
#include "workbench/main/CloseQuery.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class TConnection;
class TDataBaseConnection;

template <class TWindow>
class TRunGuard;

class TFormInstallDB : public QWidget, public ICloseQuery {
    Q_OBJECT
public:
    explicit TFormInstallDB(QWidget* parent = nullptr);
    ~TFormInstallDB() override;

    static inline const QString Caption = QStringLiteral("Install/Update Database");
    static inline const QString DoneText = QStringLiteral("Install/Update schema is done.");
    static inline const QString NameRequiredText = QStringLiteral("The connection name is a required value.");
    static inline const QString SepomexDoneText = QStringLiteral("Sepomex is done!");
    // Start on a connection whose engine the install does not serve (%1: the connection).
    static inline const QString SQLiteText = QStringLiteral(
        "The database install works on a MySQL or SQL Server database; the connection \"%1\" is a SQLite database.");
    // The postal-code catalog tables of the export, in their order.
    static const QStringList& SepomexTables();

    // The schema version, the connection names; raises when the schema file is missing or
    // unreadable. The constructor keeps that error (CreateError): a window that cannot install is
    // not opened, its opener shows the error instead.
    void FormCreate();
    std::exception_ptr CreateError() const { return FCreateError; }
    // The tables and skip list of the connection named in the box (nothing when they are shown).
    void LoadSkipTables();
    // The table named in the table box joins the skip list, once.
    void AddSkipTable();
    // The ticked entries leave the skip list.
    void DropSkipTables();
    // "Start": the install of the connection named in the box; the window closes when it is done.
    void Button1Click();
    // The postal-code catalog tables of the connection named in the box to "Data/Sepomex.xml".
    void CreateSepomexXML();

    // Progress of the install, called on the install's thread: queued to the window; a long step
    // (a maximum above 1000) is shown at most once a second.
    TCreateUpdateDataBaseEvent ProgressEvent();

    // The seed files' texts by character positions: "yyyy-mm-dd", "hh:nn:ss", and a date, a blank
    // and a time. Raise EConvertError for a part that is no number or an impossible value.
    static TDateTime StrToDateEx(const QString& AText);
    static TDateTime StrToTimeEx(const QString& AText);
    static TDateTime StrToDateTimeEx(const QString& AText);

    // Whether an install is under way (buttons off, closing refused).
    bool IsRunning() const { return FRunning; }
    // ICloseQuery: an install keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return FRunning ? QStringLiteral("The database install is running.") : QString();
    }
    int LastItemIndex() const { return FLastItemIndex; }
    // The skip list as shown.
    QStringList SkipTables() const;

    QLabel* lblConnection = nullptr;
    QComboBox* cmbConnections = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* lblSchemaVersion = nullptr;
    QLabel* lblSkipTables = nullptr;
    QComboBox* ComboBoxTables = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonDrop = nullptr;
    QListWidget* CheckListBoxSkipTables = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;
    void showEvent(QShowEvent* e) override;

private:
    friend class TRunGuard<TFormInstallDB>;

    void Install();
    void SaveSkipTables();
    void ShowProgressText(const QString& AText);
    void ShowProgress(int AMax, int APosition, const QString& AText);
    void SetRunning(bool ARunning);
    // The entry of the connection box that its text names (letter case aside); -1 when none.
    int ConnectionIndex() const;
    // The registry's definition for the connection box's text; null when it names none.
    std::shared_ptr<TConnection> SelectedConnection() const;
    // The engine connection for the definition, set up as the install wants it.
    static std::shared_ptr<TDataBaseConnection> CreateInstallConnection(const std::shared_ptr<TConnection>& ADefinition);
    // The start of a run on the chosen connection: its definition, and a session for the work in
    // ACnn, the progress bar at zero. Null, after a warning, when no connection is named; raises
    // when the name is not in the registry.
    std::shared_ptr<TConnection> BeginRun(std::shared_ptr<TDataBaseConnection>& ACnn);
    // The database's tables; for a database the server does not have yet, the schema's tables
    // (the ones the install will make).
    QStringList ListTables(TDataBaseConnection& ACnn) const;

    int FLastItemIndex = -1;
    // The tables the schema file names, in its order.
    QStringList FSchemaTables;
    bool FRunning = false;
    bool FCentred = false;
    std::exception_ptr FCreateError;
};
