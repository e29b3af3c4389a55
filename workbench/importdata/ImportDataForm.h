#pragma once
// "Import Data": master data of the outside ERP from spreadsheet templates to the central server.
// Each kind of data has a definition file in the template folder ("ImportTemplates" in the
// program's folder): a client data-set packet, or two (main and detail rows), named by the
// process name with ".xml". "Generate Excel Template Files" writes for each definition file an
// empty workbook of the same name with ".xlsx" (one sheet "Data <n>" per packet: the process name
// in B1, the field names in row 2); "Process Excel Template Files" reads every workbook on a
// worker thread, builds the data sets and sends them with the server method that the process
// name selects. Every workbook is accounted for at the end: sent, or not sent with its reason; the
// run is a success only when all were sent. Each workbook is sent once: a call whose answer was
// lost is reported as such (the server may have it), never sent again by the transport.
#include "platform/core/Variant.h"
#include "workbench/main/CloseQuery.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLockFile;
class QProgressBar;
class QPushButton;
class TClientDataSet;
class TField;
class TSQLConnection;
class TQTVServerMethodsClient;
class TSheet;

template <class TWindow>
class TRunGuard;

class TFormImportData : public QWidget, public ICloseQuery {
    Q_OBJECT
public:
    explicit TFormImportData(QWidget* parent = nullptr);
    ~TFormImportData() override;

    // The window's texts.
    static inline const QString ConnectionOkText = QStringLiteral("¡Conexión al motor de sincronización éxitosa!");
    static inline const QString TemplatesOkText = QStringLiteral("Templates successful!");
    static inline const QString ProcessOkText = QStringLiteral("Process templates successful!");
    static inline const QString ProcessCancelledText = QStringLiteral("Process templates cancelled.");
    static inline const QString ProcessNotAllSentText =
        QStringLiteral("Process templates finished, but these workbooks were not sent:");
    static inline const QString TemplatesCancelledText = QStringLiteral("Templates cancelled.");
    // What the connection check waits for the server's answer by default, in milliseconds.
    static constexpr int DefaultConnectionCheckTimeoutMs = 15000;
    // The program's register identifier in every request-information packet it sends.
    static inline const QString RegisterID = QStringLiteral("6F0B2C84-51D7-4A3E-9C26-E18B7D40A5F3");

    // The template folder, with a trailing separator.
    static QString TemplateFolder();
    // Opens a folder in the system's file browser (tests put their own here).
    static std::function<void(const QString& AFolder)> OpenFolder;

    // The server's connection: opened, confirmed with a message when asked, closed. Runs on a
    // worker thread while the window keeps painting, and waits ConnectionCheckTimeoutMs at most.
    // A server field that is no host name alone is refused before anything is sent.
    void TestRemoteConnection(bool AConfirm);
    // Why the text cannot be the server's host name (a scheme, path, port, user or space in it);
    // empty when it can.
    static QString HostProblem(const QString& AHost);
    // The main bar one step on, lblMain shows the text.
    void UpdateProgressBar(const QString& AText);
    // All three -1: the detail bar moves without a position; otherwise its range and position.
    void UpdateProgressBarDetail(int AMin, int AMax, const QString& AText, int APosition);
    // The field takes the value by its type (nothing for no field, Null for Unassigned). Refused
    // with EConvertError: a fraction, a Boolean or a date for an integer field, a Boolean or a date
    // for a floating field, a text past the field's width, and a text with characters that an
    // 8-bit text field (Windows-1252) cannot hold.
    static void AssignValue(TField* AField, const Variant& AValue);
    // The request-information packet (binary packet bytes), built at the first call.
    Variant GetRequestInformation();

    void BtnTestConnectionClick();
    void BtnGenerateClick();
    void BtnProcessClick();
    // Asks the run under way to stop before its next workbook or call to the server.
    void BtnCancelClick();
    // Whether generation, processing or a connection test is under way.
    bool IsRunning() const { return FRunning; }
    // ICloseQuery: a run keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return FRunning ? QStringLiteral("The import is running: Cancel stops it before its next workbook.") : QString();
    }

    // How long the connection check waits for the server's answer, in milliseconds: a server
    // that takes the connection and never answers must not hold the window for long. Set on the
    // window's thread; the check takes its value before its worker starts.
    int ConnectionCheckTimeoutMs() const { return FConnectionCheckTimeoutMs; }
    void SetConnectionCheckTimeoutMs(int AMilliseconds) { FConnectionCheckTimeoutMs = AMilliseconds; }
    // For https: a PEM file of the trust anchors that verify the server's certificate; empty for
    // the system's store (where a company's own authority is installed with
    // update-ca-certificates).
    QString CAFile;

    QGroupBox* GroupRemote = nullptr;
    // "http" or "https": https keeps the access token from travelling readable.
    QComboBox* ComboRemoteProtocol = nullptr;
    QLineEdit* EditRemoteServer = nullptr;
    QLineEdit* EditRemotePort = nullptr;
    QLineEdit* EditRemoteAccessToken = nullptr;
    QPushButton* BtnTestConnection = nullptr;
    QPushButton* BtnGenerate = nullptr;
    QPushButton* BtnProcess = nullptr;
    QPushButton* BtnClose = nullptr;
    // Enabled while a run is under way.
    QPushButton* BtnCancel = nullptr;
    QProgressBar* ProgressBarMain = nullptr;
    QProgressBar* ProgressBarDetail = nullptr;
    QLabel* lblMain = nullptr;
    QLabel* lblDetail = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct TRemoteSettings {
        QString Protocol;  // "http" or "https"
        QString Host;
        QString Port;
        QString AccessToken;
        QString CAFile;
    };
    // What became of one workbook of a run.
    struct TWorkbookOutcome {
        bool Sent = false;
        QString Reason;  // why it was not sent
    };
    friend class TRunGuard<TFormImportData>;

    TRemoteSettings RemoteSettings() const;
    // ACallTimeoutMs: how long a call may take; 0 for the transport's own limit.
    static std::unique_ptr<TSQLConnection> CreateRemoteConnection(const TRemoteSettings& ASettings,
                                                                  int ACallTimeoutMs = 0);
    void SetRunning(bool ARunning);
    // Runs the work on a worker thread and waits, the window painting meanwhile.
    void RunInBackground(const std::function<void()>& AWork);
    // Reads one workbook and sends it, or says why it was not sent. ASheet is the sheet being
    // read (empty once reading is over).
    TWorkbookOutcome ProcessWorkbook(const QString& AFileName, const TRemoteSettings& ASettings, QString& ASheet);
    // Raises nothing; true when the user asked the run to stop.
    bool CancelRequested() const { return FCancelRequested.load(); }
    // False when the process name selects no server method.
    bool SendToCentral(const TRemoteSettings& ASettings, const QString& AProcessName, TClientDataSet& AMain,
                       TClientDataSet& ADetail);
    // The main bar and the labels say how a run ended; the bar is full only for a run that did
    // all its work.
    void ShowRunEnd(const QString& AWords, int ADone);
    // Asks before a workbook that holds rows is replaced by an empty template.
    bool MayReplaceWorkbook(const QString& AFileName);
    // Holds the templates folder for one run (generation or processing) against the runs of other
    // windows and programs; nullptr, with the user told, while another run holds it.
    std::unique_ptr<QLockFile> LockTemplateFolder();
    void QueueProgress(const QString& AText);
    void QueueProgressDetail(int AMin, int AMax, const QString& AText, int APosition);

    std::unique_ptr<TClientDataSet> FRequestInformationDataSet;
    std::mutex FRequestInformationLock;
    bool FRunning = false;
    // Whether the run under way can be cancelled (the connection check alone cannot).
    bool FCancellable = false;
    std::atomic<bool> FCancelRequested{false};
    int FConnectionCheckTimeoutMs = DefaultConnectionCheckTimeoutMs;
};

// The value a cell gives a field: its value, or for a text field the text the sheet shows where
// the number format pads or decorates a number ("0012345" under "0000000", a date as shown).
Variant SheetValueForField(const TSheet& ASheet, int ARow, int ACol, const TField* AField);

// Loads the picture file into the blob field when it is a JPEG file (its first ten bytes hold
// "JFIF" or "Exif"), fitted into 640 by 480 for "IMAGEN" or into its own width by 70 for any
// other field; anything else leaves the field alone and returns the reason (logged by the
// caller). A relative file name is taken from the folder ABaseFolder.
QString LoadPictureField(TClientDataSet* ADataSet, const QString& AFieldName, const QString& AFileName,
                         const QString& ABaseFolder);
