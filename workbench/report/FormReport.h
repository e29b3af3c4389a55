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
#include "workbench/main/CloseQuery.h"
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

class TFormReport : public QWidget, public IReportWindow, public ICloseQuery {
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
    // "Send to database": templates are not kept in the database here.
    static inline const QString SendToDatabaseText =
        QStringLiteral("Report templates are kept only as files here: nothing was sent to the database. "
                       "Use File > Save (Ctrl+S) to keep the report as a template file.");
    // The question before a save over a file that changed since this window read or wrote it
    // (%1: the file).
    static inline const QString FileChangedQuestion =
        QStringLiteral("The template file \"%1\" was changed by another window or program since this window opened "
                       "or saved it.\n\nReplace it with this window's report?");

    explicit TFormReport(QWidget* AOwner = nullptr);
    ~TFormReport() override;

    // ---- IReportWindow: the main window's actions ----
    // The report's modified flag: set by the designer when it changed the template and by the
    // window's own edits (data sets, SQL texts, identifier), so that those can be saved too;
    // cleared by opening and saving. SQL typed while no data set is current counts as a change.
    bool Modified() const override;
    // The editor holds SQL that belongs to no data set (Add, or a save, makes it one).
    bool HasUnboundSQL() const;
    int DataSetCount() const override;
    bool CanExecuteQuery() const override;
    bool HasSelectedDataSet() const override;
    bool CanOpenDesigner() const override;
    void Open(const QString& AFileName) override;
    void Save() override;
    void SaveAs() override;
    // Says, once per click, that templates are kept only as files here.
    void SendToDatabase() override;
    QString TemplateFile() const override { return FFileName; }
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
    // window without a file, its caption in the folder of the program's last PDF (else the current
    // folder). Once the window exported a PDF elsewhere, its folder is that one.
    QString ProposedPDFFileName() const;
    // An export that wrote AExported where AProposed was offered: the next one starts there.
    void RememberPDFFolder(const QString& AProposed, const QString& AExported);

    // Whether the window may close: a template changed since it was saved asks Save / Discard /
    // Cancel first. False on Cancel, and when the save was cancelled or failed.
    bool QueryClose();
    // ICloseQuery: a report being prepared or queries under way keep the window open.
    QString CloseRefusal() const override;
    bool QueryCloseWindow() override { return QueryClose(); }
    void SetCloseAsked(bool AAsked) override { FCloseAsked = AAsked; }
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
    // Runs every data set's SQL (or loads its file); on a failure that entry is selected and the
    // message names it. In a shown window the queries run on a worker behind a progress window
    // whose Cancel ends the running statement; false when so cancelled (the data sets then keep
    // what they held). A window that is not shown (the CFDI tools' render) runs them itself.
    bool ResolveDataSets();
    // Whether the window's queries are under way.
    bool IsQuerying() const { return FQuerying; }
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
    // The SQL with every key input replaced by its value, key by key in the editor's order (a key
    // whose text occurs inside a later key is replaced first). A value can never end the literal
    // or name it stands in: between quotes it is escaped as the connection's engine reads quotes
    // (apostrophes doubled, on MySQL backslashes too); outside quotes it must be a number, or
    // numbers separated by commas; inside a comment the key stays as it is. Raises
    // EArgumentException naming the key and the data set (ADataSetName) otherwise.
    QString ReplaceKeyInputs(const QString& AText, const QString& ADataSetName = QString()) const;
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
    // Runs the work with the window's connection: on a worker behind a progress window with Cancel
    // while the window is shown, else right here. False when the user cancelled it (said in a
    // box naming the server); the work's other errors are raised.
    bool RunQueries(const QString& ACaption, const std::function<void(TDataBaseConnection&)>& AWork);
    // The CFDI parse into a new folder (no widgets touched: a worker may run it).
    static std::unique_ptr<QTemporaryDir> ParseInto(TDataBaseConnection& ACnn, const QString& ADocumentUUID,
                                                    const QString& APaymentUUID);
    // A new data set holding the SQL typed without one; false when there is none.
    bool AdoptUnboundSQL();
    QListWidgetItem* NewDataSetEntry();
    // Whether the template file changed since this window read or wrote it (asks before a save
    // over it); false when the user keeps the file.
    bool ConfirmOverwrite(const QString& AFileName);
    // The SHA-256 of the file's bytes; empty when it cannot be read.
    static QByteArray FileDigest(const QString& AFileName);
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
    QString DataFileOf(const QString& ASQL, const QString& AParseFolder) const;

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
    // The data sets' or the editor's queries run on a worker.
    bool FQuerying = false;
    bool FCloseAsked = false;
    // The file's digest when this window last read or wrote it.
    QByteArray FFileDigest;
    // Where this window's last PDF went.
    QString FLastPDFFolder;
    std::unique_ptr<QTemporaryDir> FParseDir;
};

// Lets the main window's New and Open make report windows.
void RegisterReportWindow();
