#pragma once
// The preview of a prepared report: the page view (pages one below the other, zoom, navigation),
// the tool bar users expect of it (first, previous, next and last page, page number, zoom to the
// whole page, the page width or a percentage, Print through the print dialog, Export to PDF
// through a file dialog, Close on Escape; Home, End, Page Up and Page Down page through), a
// preview window, and printing.
#include "platform/report/Report.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QPrinter;
class QSpinBox;
class QToolBar;

// Prints the prepared pages (all, or fromPage..toPage, 1-based) on the printer. onPage, when given,
// is called before each page (its index among those printed, their count): true aborts the print
// job and raises EfsCancelled.
void frxPrint(const TfrxReport& report, QPrinter* printer, int fromPage = 0, int toPage = 0,
              const std::function<bool(int, int)>& onPage = {});

class TfrxPreviewWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum TZoomMode { zmPercent, zmWholePage, zmPageWidth };

    explicit TfrxPreviewWidget(QWidget* parent = nullptr);

    // The report is not owned; call Refresh after it prepared again.
    void SetReport(const TfrxReport* report);
    const TfrxReport* Report() const { return FReport; }
    void Refresh();

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);  // 1 = 100 %, clamped to 0.1 .. 8; the zoom mode becomes zmPercent
    TZoomMode ZoomMode() const { return FZoomMode; }
    // Whole page and page width follow the window's size.
    void SetZoomMode(TZoomMode mode);
    int PageCount() const;
    int PageNo() const;         // 1-based page at the top of the view; 0 without pages
    void SetPageNo(int pageNo);
    void First() { SetPageNo(1); }
    void Prior() { SetPageNo(PageNo() - 1); }
    void Next() { SetPageNo(PageNo() + 1); }
    void Last() { SetPageNo(PageCount()); }
    void Print(QPrinter* printer) const;

signals:
    void PageChanged(int pageNo);
    void ZoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double Scale() const;  // device pixels per layout unit
    double PageTop(int index) const;
    // The first page whose bottom (gap included) lies below y (view pixels); 0-based.
    int PageIndexAt(double y) const;
    // The pages' heights added up (layout units), one more entry than pages: reports of thousands
    // of pages scroll and paint without adding them up again for every page.
    const QList<double>& Tops() const;
    mutable QList<double> FTops;
    mutable const TfrxPreparedPage* FTopsFirst = nullptr;
    void UpdateScrollBars();
    void ApplyZoom(double zoom);
    double FitZoom() const;

    const TfrxReport* FReport = nullptr;
    double FZoom = 1.0;
    TZoomMode FZoomMode = zmPercent;
    int FLastPage = 0;
    int FCurrentPage = 0;  // the page asked for, when the scroll range cannot bring it to the top
    bool FSettingPage = false;
    int PageAtScroll() const;
    static constexpr int kGap = 10;
};

// The page view under its tool bar.
class TfrxPreview : public QWidget {
    Q_OBJECT
public:
    explicit TfrxPreview(QWidget* parent = nullptr);
    ~TfrxPreview() override;

    // The report is not owned; call Refresh after it prepared again.
    void SetReport(const TfrxReport* report);
    const TfrxReport* Report() const { return FView->Report(); }
    void Refresh();

    // The settings of Export to PDF (the owner's export settings).
    TfrxPDFExportOptions PDFExportOptions;
    // The file Export to PDF proposes (its folder and name); empty: none. An export sets it to
    // the file it wrote.
    QString ExportFileName;
    // The printer the print dialog sets up; it keeps the choices from one print to the next.
    QPrinter* Printer() const { return FPrinter.get(); }

    // Print: the print dialog, then the pages chosen there; false when the dialog was cancelled.
    bool Print();
    // Export to PDF: a file dialog, then the PDF; false when the dialog was cancelled.
    bool ExportToPDF();
    // Writes the PDF into the file (replacing it).
    void ExportToPDF(const QString& fileName) const;

    TfrxPreviewWidget* View() const { return FView; }
    QToolBar* ToolBar() const { return FToolBar; }
    QSpinBox* PageEdit() const { return FPageEdit; }
    QLabel* PageCountLabel() const { return FPageCount; }
    QComboBox* ZoomBox() const { return FZoomBox; }
    // The notice above the pages that names what the engine left out of the report (the report's
    // LeftOut()); hidden when nothing was left out.
    QLabel* LeftOutNotice() const { return FLeftOutNotice; }
    QAction* ActionFirst = nullptr;
    QAction* ActionPrior = nullptr;
    QAction* ActionNext = nullptr;
    QAction* ActionLast = nullptr;
    QAction* ActionWholePage = nullptr;
    QAction* ActionPageWidth = nullptr;
    QAction* ActionPrint = nullptr;
    QAction* ActionExportPDF = nullptr;
    QAction* ActionClose = nullptr;

signals:
    // Close or Escape.
    void CloseRequested();

private:
    void UpdateState();
    void UpdateLeftOutNotice();
    void ZoomTextEntered();
    // Runs an action and shows its failure in a message box.
    void Guarded(const std::function<void()>& fn);

    TfrxPreviewWidget* FView = nullptr;
    QToolBar* FToolBar = nullptr;
    QSpinBox* FPageEdit = nullptr;
    QLabel* FPageCount = nullptr;
    QComboBox* FZoomBox = nullptr;
    QLabel* FLeftOutNotice = nullptr;
    std::unique_ptr<QPrinter> FPrinter;
    bool FUpdating = false;
};

// The preview window of a prepared report.
class TfrxPreviewForm : public QDialog {
    Q_OBJECT
public:
    // The report is not owned and must stay prepared while the window is open.
    explicit TfrxPreviewForm(const TfrxReport* report, QWidget* parent = nullptr);
    TfrxPreview* Preview() const { return FPreview; }

private:
    TfrxPreview* FPreview;
};
