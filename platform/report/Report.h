#pragma once
// The report: a template (TfrxDocument) with its named data sets, its script with the registered
// function modules, the layout of bands into prepared pages (Engine.cpp, over the item classes of
// Items.h), and PDF and image output. It needs QtGui only; preview and printing, which need
// widgets, live in platform/report/preview.
#include "platform/report/DataSource.h"
#include "platform/report/Items.h"
#include "platform/report/Prepared.h"
#include "platform/report/ReportModel.h"
#include "platform/report/Script.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

class QIODevice;
class QPainter;

struct TfrxPDFExportOptions {
    QString Author = QStringLiteral("FastReport");
    QString Subject = QStringLiteral("FastReport PDF export");
    QString Title;
    QString Creator = QStringLiteral("FastReport");
    int Quality = 95;       // JPEG quality of pictures
    bool Outline = false;   // no document outline is written
    int Resolution = 1200;  // device dots per inch of the PDF painter
    bool OverwritePrompt = false;  // whether a file dialog asks before replacing a file
};

class TfrxReport {
public:
    TfrxReport();
    ~TfrxReport();
    TfrxReport(const TfrxReport&) = delete;
    TfrxReport& operator=(const TfrxReport&) = delete;

    // A new report: one page 72 mm wide and 3003 mm high with 10 mm margins, PascalScript.
    void Clear();
    void LoadFromData(const QByteArray& data);
    void LoadFromStream(QIODevice* stream);
    void LoadFromFile(const QString& fileName);
    QByteArray SaveToData() const;
    void SaveToStream(QIODevice* stream) const;
    void SaveToFile(const QString& fileName) const;

    TfrxDocument& Document() { return FDoc; }
    TfrxNode* Root() const { return FDoc.Root(); }
    QList<TfrxNode*> Pages() const;  // TfrxReportPage elements
    // The modified flag: set by a designer, cleared by loading and by the owner after a save.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    QString ScriptLanguage() const;
    QString ScriptText() const;
    void SetScriptText(const QString& text);
    bool DoublePass() const;
    // Variable names and expressions of the template (category lines left out).
    QList<QPair<QString, QString>> Variables() const;
    // A run-time value for a variable; a text is read as an expression, as the template's are.
    void SetVariable(const QString& name, const Variant& value);
    // The run-time values set so far (by the owner, or by the last run's script).
    const QHash<QString, Variant>& VariableValues() const { return FVariableValues; }
    // Data sets named in the template's "Datasets" list.
    QStringList TemplateDataSets() const;

    // Named data sets (not owned): bands and expressions find them by user name.
    void AddDataSet(TfrxDataSource* dataSet);
    void RemoveDataSet(TfrxDataSource* dataSet);
    void ClearDataSets() { FDataSets.clear(); }
    const QList<TfrxDataSource*>& DataSets() const { return FDataSets; }
    TfrxDataSource* FindDataSet(const QString& name) const;

    // The report's script; its function modules live as long as the report.
    TfsScript& Script() { return *FScript; }

    // Lays the template out over the data into prepared pages. Raises EfrxError or
    // EfsScriptError (with the object's name) on failure; the previous pages are then dropped.
    bool PrepareReport();
    const QList<TfrxPreparedPage>& PreparedPages() const { return FPages; }
    int PreparedPageCount() const { return static_cast<int>(FPages.size()); }
    // Called after each page is finished while preparing (page number, total so far).
    std::function<void(int)> OnProgress;
    // Asked every few milliseconds while preparing (between bands and between statements of the
    // script), on the preparing thread: the owner may serve its window there; true stops the run,
    // which then raises EfsCancelled and keeps no pages.
    std::function<bool()> OnCheckCancel;
    // Messages about what the engine leaves out (each case once per template), naming the objects.
    std::function<void(const QString&)> OnLog;
    // Those messages since the template was loaded, in order, for a window to show.
    const QStringList& LeftOut() const { return FLeftOut; }

    // Output of the prepared pages. onPage, when given, is called before each page (its index, the
    // page count): true stops the export, which then raises EfsCancelled (the stream holds a
    // part).
    void ExportToPDF(QIODevice* stream, const TfrxPDFExportOptions& options = TfrxPDFExportOptions(),
                     const std::function<bool(int, int)>& onPage = {}) const;
    QByteArray ExportToPDF(const TfrxPDFExportOptions& options = TfrxPDFExportOptions()) const;
    QImage PageImage(int index, double dpi = 96) const;
    // Paints one page with the painter's device at the given dots per inch.
    void PaintPage(QPainter& painter, int index, double dpi, const QPointF& offset = QPointF()) const;

    void Log(const QString& message);
    void LogOnce(const QString& key, const QString& message);

private:
    TfrxDocument FDoc;
    bool FModified = false;
    QList<TfrxDataSource*> FDataSets;
    std::unique_ptr<TfsScript> FScript;
    QList<TfrxPreparedPage> FPages;
    QHash<QString, Variant> FVariableValues;
    QSet<QString> FLogged;
    QStringList FLeftOut;
};

