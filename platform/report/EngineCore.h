#pragma once

// The engine's inner parts, shared by the files that lay out bands (Engine.cpp), compile and
// expand memo texts (EngineTexts.cpp) and answer scripts (EngineScript.cpp). Not for use outside
// the report library: TfrxReport::PrepareReport is the way in.

#include "platform/report/Report.h"

#include <QElapsedTimer>
#include <QSet>

#include <map>
#include <memory>
#include <vector>

// A memo text cut into literal parts and expressions, each expression with its inline display
// format ("[<Sale."Total"> #n%2.2n]") when it has one.
struct TfrxCompiledText {
    struct TSegment {
        bool IsExpr = false;
        QString Text;
        TfsExpr Expr;
        bool HasFormat = false;
        TfrxDisplayFormat Format;
    };
    QString Source, Delimiters;
    bool Allow = true;
    QList<TSegment> Segments;
};

// An aggregate call (SUM, COUNT, MIN, MAX, AVG) of a report, with what it has gathered so far.
struct TAggregate {
    QString Func;
    TfsExpr ValueExpr;
    TfrxBand* DataBand = nullptr;
    TfrxBand* OwnerBand = nullptr;
    int Flags = 0;  // 1: count invisible rows too, 2: running total (not reset)
    long double Sum = 0;
    qint64 Count = 0;
    Variant MinV, MaxV;
    void Reset() { Sum = 0; Count = 0; MinV = Variant(); MaxV = Variant(); }
};

// An aggregate's gathered values, kept to go back to when a band is laid out again.
struct TAggregateState {
    TAggregate* Agg;
    long double Sum;
    qint64 Count;
    Variant MinV, MaxV;
};

// Where the layout stood when a group kept together (KeepTogether) began, to lay it out again from
// there: on a new page when a page break would cut it, and at its place again when it does not fit
// on one page either. What scripts changed in items meanwhile is not taken back.
struct TKeepState {
    int Row = 0;    // the group's first row (index into the band's rows)
    int Group = 0;  // the index of the group header that keeps its group together
    int Phase = 1;  // 1: at its place; 2: laid out again on a page of its own
    QList<Variant> Prev;  // the group values of the row before
    int PageCount = 0, ObjectCount = 0, PageNo = 0, LineNo = 0;
    double CurY = 0, BodyTop = 0, FreshTop = 0, PageBottom = 0, ContentTop = 0;
    bool FirstOfPage = false;
    QList<TfrxBand*> ReprintHeaders;
    QList<TAggregateState> Aggregates;
    QHash<QString, Variant> Vars;
    QHash<QString, TfsValue> Globals;
};

// A page break that would cut the kept group: caught where the group began. No Exception, so that
// nothing on its way takes it for an error.
struct TKeepBreak {
    const TKeepState* Keep;
};

// A data band with the header, footer, groups and detail bands that go with it.
struct TDataBand {
    TfrxDataBand* Band = nullptr;
    TfrxDataSource* DataSet = nullptr;
    TfrxBand* Header = nullptr;
    TfrxBand* Footer = nullptr;
    QList<TfrxGroupHeader*> GroupHeaders;  // outermost first
    QList<TfrxBand*> GroupFooters;         // index-aligned with GroupHeaders (null when missing)
    QList<TDataBand*> Details;
};

class TfrxEngine;

// A report item as scripts see it (or one of its sub-objects such as Font): its properties are the
// item's typed fields.
class TfrxItemObject : public TfsObject {
public:
    TfrxItemObject(TfrxEngine* e, TfrxComponent* item, const QString& prefix = QString()) : E(e), I(item), FPrefix(prefix) {}
    TfrxComponent* Item() const { return I; }
    bool GetProp(const QString& name, TfsValue& v) override;
    bool SetProp(const QString& name, const TfsValue& v) override;

private:
    static bool IsSubObject(const QString& lower)
    {
        static const QSet<QString> s = {"font", "frame", "displayformat", "fill", "highlight", "frame.leftline",
                                        "frame.rightline", "frame.topline", "frame.bottomline"};
        return s.contains(lower);
    }
    TfrxEngine* E;
    TfrxComponent* I;
    QString FPrefix;
};

// The lines of a memo as scripts see them (Memo1.Memo / Memo1.Lines).
class TfrxLinesObject : public TfsObject {
public:
    TfrxLinesObject(TfrxEngine* e, TfrxMemoView* memo) : E(e), M(memo) {}
    bool GetProp(const QString& name, TfsValue& v) override;
    bool SetProp(const QString& name, const TfsValue& v) override;
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override;

private:
    QStringList Lines() const
    {
        QString t = M->Text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    }
    void SetText(const QString& text);
    TfrxEngine* E;
    TfrxMemoView* M;
};

class TfrxEngine : public TfsHost, public TfrxPrepareContext {
public:
    explicit TfrxEngine(TfrxReport& report) : R(report), S(report.Script()) {}

    void Run();
    QList<TfrxPreparedPage> Pages;
    // The run-time variable values as the last pass left them.
    QHash<QString, Variant> PassVars;

    // A script is about to change the item: the object being printed keeps its state to come back to.
    void Changing(TfrxComponent* item)
    {
        if (item == CurrentObject && !CurrentSaved) CurrentSaved = item->Clone();
    }

    // --- host ---
    bool FindIdent(const QString& name, TfsValue& value) override;
    bool SetIdent(const QString& name, const TfsValue& value) override;
    Variant GetField(const QString& dataSet, const QString& field) override;
    bool GetAggregate(const TfsNode* call, Variant& result) override;

    // --- prepare context ---
    QString MemoText(const TfrxMemoView& memo) override;
    QString BarcodeData(const TfrxBarCodeView& barcode) override;
    QImage Picture(const TfrxPictureView& picture) override;
    void NotDrawn(const TfrxView&, const QString& key, const QString& message) override { R.LogOnce(key, message); }

    bool FindVariable(const QString& name, Variant& value);
    void SetVariable(const QString& name, const Variant& value);
    void NewPage(bool first);
    void EndPage();
    // Engine.NewPage of scripts: ends the page under way and starts the next one.
    void NewPageFromScript();
    // The page footer prints on the page under way (it may be kept off a report page's first).
    bool FooterPrints() const;

    // Read by the Engine object of scripts.
    int PageNo = 0, TotalPages = 0, LineNo = 0;
    bool FinalPass = true;
    double CurY = 0, PageBottom = 0, ContentTop = 0;
    TfrxReportPage* Page = nullptr;
    // Below the page-level bands (title, page header, reprinted headers) the page's own content
    // starts: a band that starts a new page does so only when content stands above it. FreshTop
    // is where content would start on the next page (the title prints on the first page only):
    // a band that does not fit moves to the next page only when that page offers more room.
    double BodyTop = 0, FreshTop = 0;
    // Set once the run was cancelled or the program asked to end: every later check raises.
    bool Cancelled = false;
    // Raises EfsCancelled when the run is to stop; asks the report's owner every few milliseconds.
    void CheckCancel();

private:
    TfsExpr Expr(const QString& text);
    std::shared_ptr<const TfrxCompiledText> Compile(const QString& text, const QString& delimiters, bool allow, const QString& objName);
    const TfrxCompiledText& CompiledOf(const TfrxMemoView& memo);
    QString Expand(const TfrxCompiledText& text, const TfrxMemoView* memo, const QString& objName);
    QString FormatValue(const TfrxMemoView* memo, const Variant& v, const TfrxDisplayFormat* inlineFormat);
    TfsValue ObjectOf(TfrxComponent* item);
    // The Engine, Report and Variables objects of a fresh pass.
    void MakeScriptObjects();
    void RunEvent(TfrxComponent* item, const QString& proc, const char* event);

    void Pass();
    void Collect(TfrxReportPage* page);
    void RegisterAggregates(TfrxReportPage* page, TfrxBand* firstMaster);
    void ShowBand(TfrxBand* band);
    // One band without its child bands; false when it did not print (invisible).
    bool ShowOne(TfrxBand* band);
    // The band's child, the child's child and so on, each once.
    void ShowChildren(TfrxBand* band);
    // Ends the page and starts the next one, unless that would cut a kept group.
    void BreakPage();
    QList<TAggregateState> SaveAggregates(TfrxBand* band) const;
    void RestoreAggregates(const QList<TAggregateState>& states);
    std::unique_ptr<TKeepState> SaveKeep(int row, int group, const QList<Variant>& prev) const;
    void RestoreKeep(const TKeepState& keep);
    void Accumulate(TfrxBand* band, bool visible);
    void RunDataBand(TDataBand* d);
    double RenderBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& out);
    double SplitBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height,
                     const QList<TAggregateState>& before);
    // Conditional highlights of a memo applied to what it prepared; false when they hide it.
    bool ApplyHighlights(const TfrxMemoView& memo, TfrxPreparedObject& prepared);
    void Place(TfrxBand* band, const QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height);

    TfrxReport& R;
    TfsScript& S;
    std::unique_ptr<TfrxComponent> Pristine, Work;
    QHash<QString, TfrxComponent*> Components;
    std::map<TfrxComponent*, std::shared_ptr<TfrxItemObject>> Proxies;
    QHash<QString, std::shared_ptr<const TfrxCompiledText>> TextCache;
    QHash<QString, TfsExpr> ExprCache;
    std::vector<std::unique_ptr<TAggregate>> Aggregates;
    QHash<const TfsNode*, TAggregate*> AggByCall;
    QMultiHash<TfrxBand*, TAggregate*> AggByDataBand;
    QMultiHash<TfrxBand*, TAggregate*> AggByOwner;
    std::vector<std::unique_ptr<TDataBand>> DataBands;
    TfrxPreparedPage* CurPage = nullptr;
    TfrxBand* PageHeader = nullptr;
    TfrxBand* PageFooter = nullptr;
    QList<TfrxBand*> ReprintHeaders;
    QList<QPair<QString, QString>> TemplateVars;
    QHash<QString, Variant> StartVars;
    bool InPageFooter = false;
    // The page under way is the first of its report page.
    bool FirstOfPage = false;
    // Page-level bands are being printed at the top of a page: they neither start nor move pages.
    bool InPageStart = false;
    // The kept group whose page break raises TKeepBreak; null when none.
    TKeepState* Keep = nullptr;
    QElapsedTimer CheckClock;
    qint64 LastCheck = 0;
    // The value of the memo last printed (its field, or its last expression): "Value" of highlights.
    Variant MemoValue;
    bool InHighlight = false;
    TfrxComponent* CurrentObject = nullptr;
    std::unique_ptr<TfrxComponent> CurrentSaved;
    std::shared_ptr<TfsObject> EngineObj, ReportObj, VariablesObj;
};
