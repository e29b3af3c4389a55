#pragma once
// The report workbench: a child window of the main window in which a report's named data sets
// (each an SQL text run on a chosen connection, or a client data-set file) are edited and tried,
// key inputs are filled for the SQL texts, the designer is opened and the whole is saved as one
// template file. The CFDI tools create it invisible and without owner to render a stored template
// to PDF; TFormReport::RenderPDF does exactly that:
//
//   TFormReport form;                       // no parent, never shown
//   form.SelectConnection("Store");         // cmbConnections + cmbConnectionsSelect
//   form.Open(&templateStream);             // the bytes of the Template column
//   form.XMLParseDocument(documentUUID, paymentUUID);
//   form.ResolveDataSets();
//   GlobalIsCopy = GlobalIsReprint = false;
//   form.frxReport()->PrepareReport();
//   form.frxReport()->ExportToPDF(&pdfStream, form.frxPDFExport1);
#include "platform/report/Report.h"
#include "workbench/main/ReportWindow.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QIODevice;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QTableWidget;
class TClientDataSet;
class TDBGrid;
class TDataBaseConnection;
class TDataSetItem;
class TLibXml2Object;
class QTemporaryDir;

class TFormReport : public QWidget, public IReportWindow {
    Q_OBJECT
public:
    static inline const QString ParameterValuesSection = QStringLiteral("Parameter Values");
    static inline const QString DialogFilter = QStringLiteral("Fast Report Templates (*.fr3)");
    static inline const QString DialogTitle = QStringLiteral("Save as Fast Report File");
    static inline const QString DialogDefaultExt = QStringLiteral("fr3");
    // The SQL editor's hints while no data set is current.
    static inline const QString NoDataSetHint =
        QStringLiteral("No data set yet: type its SQL here and press Add to keep it as a new data set.");
    static inline const QString NoSelectedDataSetHint =
        QStringLiteral("No data set selected: choose one to see its SQL, or type a new one here and press Add.");
    // The identifiers the identifier box offers.
    static const QStringList ReportIds;

    explicit TFormReport(QWidget* AOwner = nullptr);
    ~TFormReport() override;

    // ---- IReportWindow: the main window's actions ----
    // The report's modified flag: set by the designer and by the window's own edits (data sets,
    // SQL texts, identifier), so that those can be saved too; cleared by opening and saving.
    bool Modified() const override;
    int DataSetCount() const override;
    bool CanExecuteQuery() const override;
    bool HasSelectedDataSet() const override;
    bool CanOpenDesigner() const override;
    void Open(const QString& AFileName) override;
    void Save() override;
    void SaveAs() override;
    void SendToDatabase() override {}
    void ExecuteQuery() override;
    void AddDataset() override;
    void DropDataset() override;
    void EditDataset() override;
    void OpenDesigner() override;
    // Resolves the data sets, prepares the report behind a progress window with Cancel and shows it
    // in a preview window (tool bar with paging, zoom, Print and Export to PDF with frxPDFExport1,
    // each with its progress and Cancel; Export proposes the template's name). Cancelled: nothing
    // is shown.
    void ShowPreview();
    // The PDF file name Export to PDF proposes: the template's name with ".pdf", beside it; for a
    // window without a file, its caption in the current folder.
    QString ProposedPDFFileName() const;

    // Whether the window may close: a template changed since it was saved asks Save / Discard /
    // Cancel first. False on Cancel, and when the save was cancelled or failed.
    bool QueryClose();
    // The text of that question.
    QString SaveChangesQuestion() const;

    // ---- template file ----
    // Replaces the layout by the stream's and appends the stream's data sets to the list.
    void Open(QIODevice* AStream);
    // A new stream at position 0 holding the whole template; empties the rows of every data set.
    std::unique_ptr<QIODevice> BuildTemplateStream();
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value);

    // ---- data sets and connection ----
    // Runs every data set's SQL (or loads its file); on a failure that entry is selected.
    void ResolveDataSets();
    // Chooses the connection of that name in cmbConnections (-1 when unknown) and applies it.
    void SelectConnection(const QString& AName);
    void cmbConnectionsSelect();
    TDataBaseConnection* DBCnn() const { return FDBCnn.get(); }

    // Renames the entry at that row as the end of an in-place edit with the given caption does.
    void RenameDataSet(int ARow, const QString& ANewCaption);
    TDataSetItem* DataSetItem(int ARow) const;
    TDataSetItem* SelectedDataSetItem() const;
    QString DataSetCaption(int ARow) const;
    void SelectDataSet(int ARow);
    int SelectedDataSetRow() const;

    // ---- key inputs ----
    QStringList KeyNames() const;
    QString KeyValue(const QString& AKey) const;
    // Adds a row at the end for a key not yet present; keys are found without regard to case.
    void SetKeyValue(const QString& AKey, const QString& AValue);
    QString ReplaceKeyInputs(const QString& AText) const;
    void LoadParameterValues();
    void SaveParameterValues();
    // The settings file whose "Parameter Values" the window reads and writes.
    static QString SettingsFileName();

    // The CFDI parse (CFDiParse.h) of the document or payment with that ERP UUID on the window's
    // connection; nothing to do with both values empty. Each parse writes into a new folder of
    // its own (ParseFolder), so windows never read one another's files; from then on a data set
    // whose SQL names one of the parse's files (CFDiParseXMLHeader.xml, ...) reads this window's
    // file. A failed parse leaves no parse files behind.
    virtual void XMLParseDocument(const QString& ADocumentUUID, const QString& APaymentUUID);
    // The folder of the last parse; empty before the first one.
    QString ParseFolder() const;

    // The CFDI tools' render, on the user-interface thread: an invisible window without owner on
    // the connection of that name, the template read from ATemplate, the CFDI parse of the
    // document or payment (whose UUIDs also become the key inputs "@CFDiDocument.UUID" and
    // "@CFDiOnAccountPayment.UUID"), the data sets resolved, both print flags cleared, the report
    // prepared and exported as PDF into APdf with the window's export settings. Raises what a
    // step raises; nothing is shown and no settings are written.
    static void RenderPDF(const QString& AConnectionName, QIODevice* ATemplate, const QString& ADocumentUUID,
                          const QString& APaymentUUID, QIODevice* APdf);

    // ---- parts ----
    TfrxReport* frxReport() const { return FfrxReport.get(); }
    TfrxPDFExportOptions frxPDFExport1;
    TClientDataSet* ClientDataSet() const { return FClientDataSet; }
    TDBGrid* Grid() const { return FGrid; }
    // What the report engine left out of this template (objects it does not print, pictures it
    // cannot decode, properties it does not apply), one line each, as the engine told it; hidden
    // while there is nothing. The program's log gets the same lines.
    QPlainTextEdit* LeftOutList() const { return FLeftOutList; }
    QTableWidget* InputKeys = nullptr;
    QComboBox* cmbIds = nullptr;
    QListWidget* ListViewDataSets = nullptr;
    QComboBox* cmbConnections = nullptr;
    QPlainTextEdit* MemoQuery = nullptr;

    // Opens the blob dialog for the connection and the field (tests replace it).
    static std::function<void(TDataBaseConnection* ACnn, TClientDataSet* ADataSet, const QString& AFieldName)>
        BlobEditor;
    // Shows the report designer modally (tests replace it); without one the action "Open Report
    // Designer" stays off.
    static std::function<void(TfrxReport* AReport, QWidget* AParent)> Designer;

protected:
    // The save dialog; false on Cancel. Tests replace it.
    virtual bool ExecuteSaveDialog(QString& AFileName);
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void FormCreate();
    void CreateKeyInputs();
    QListWidgetItem* AddDataSetItem(const QString& AName);
    QString UniqueDataSetName(const QString& AName, int ASkipRow) const;
    static QString StripDigits(const QString& AText);
    static QString DigitsOnly(const QString& AText);
    void CheckConnection() const;
    void BlobEditButtonClick(const QString& AFieldName);
    void WriteTemplate(const QString& AFileName);
    // The engine's message about something it left out: into the log and the window's list.
    void EngineLeftOut(const QString& AMessage);
    void ShowLeftOut();
    void ListViewSelectItem();
    void MemoQueryChange();
    int KeyRow(const QString& AKey) const;
    // The file a data set's SQL names (this window's parse file for the parse's names), or empty
    // when the SQL is a query.
    QString DataFileOf(const QString& ASQL) const;

    std::unique_ptr<TfrxReport> FfrxReport;
    std::shared_ptr<TDataBaseConnection> FDBCnn;
    int FDataSetCount = 0;
    QString FFileName;
    std::unique_ptr<TLibXml2Object> FXml;
    TClientDataSet* FClientDataSet = nullptr;
    TDBGrid* FGrid = nullptr;
    QLabel* FLeftOutLabel = nullptr;
    QPlainTextEdit* FLeftOutList = nullptr;
    bool FLoadingSQL = false;
    // The SQL editor shows a data set's SQL (not text the user typed without one).
    bool FEditorShowsDataSet = false;
    bool FParametersSaved = false;
    // Preview is preparing the report (behind its progress window).
    bool FPreparing = false;
    std::unique_ptr<QTemporaryDir> FParseDir;
};

// Lets the main window's New and Open make report windows.
void RegisterReportWindow();
