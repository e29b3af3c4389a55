#pragma once
// The preview of a prepared report: pages one below the other, zoom, page navigation, printing.
#include <QAbstractScrollArea>

class TfrxReport;
class QPrinter;

class TfrxPreviewWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TfrxPreviewWidget(QWidget* parent = nullptr);

    // The report is not owned; call Refresh after it prepared again.
    void SetReport(const TfrxReport* report);
    const TfrxReport* Report() const { return FReport; }
    void Refresh();

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);  // 1 = 100 %, clamped to 0.1 .. 8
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double Scale() const;  // device pixels per layout unit
    double PageTop(int index) const;
    void UpdateScrollBars();

    const TfrxReport* FReport = nullptr;
    double FZoom = 1.0;
    int FLastPage = 0;
    int FCurrentPage = 0;  // the page asked for, when the scroll range cannot bring it to the top
    bool FSettingPage = false;
    int PageAtScroll() const;
    static constexpr int kGap = 10;
};
