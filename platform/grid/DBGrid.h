#pragma once
// The data-aware grid: a table view over a TDataSetModel, kept on the data set's current record
// both ways, with an optional footer of summaries (count, sum) under the columns it belongs to,
// and a small "..." button in binary cells (bytes, BLOB, graphic) that calls back with the field's
// name.
//
//   TDBGrid* grid = new TDBGrid(parent);
//   grid->SetDataSet(cds);
//   grid->SetColumns({{"FileName", "Name"}, {"FileSize", "Size (KB)"}});
//   grid->SetFooterSummaries({{"FileName", skCount}, {"FileSize", skSum, "#,##0"}});
//   grid->OnBlobButtonClick = [](const QString& fieldName) { ... };
#include "platform/grid/DataSetModel.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QTableView;
class TClientDataSet;
class TGridFooter;

enum TSummaryKind { skCount, skSum };

struct TFooterSummary {
    QString FieldName;
    TSummaryKind Kind = skCount;
    // FormatFloat pattern; empty: the plain number.
    QString Format;
};

class TDBGrid : public QWidget {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    // The data set is not owned.
    void SetDataSet(TClientDataSet* dataSet);
    TClientDataSet* DataSet() const;
    // Empty: every visible field. Columns without a width fit their title and the texts shown.
    void SetColumns(const QList<TGridColumn>& columns);
    // Every column (cells and headers) aligned alike.
    void SetColumnsAlignment(Qt::Alignment alignment);
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    // Heights in pixels of the data rows, the column headers and the footer.
    void SetRowHeight(int height);
    void SetHeaderHeight(int height);

    // Summaries shown in the footer under their field's column; the footer shows when there are any.
    void SetFooterSummaries(const QList<TFooterSummary>& summaries);
    const QList<TFooterSummary>& FooterSummaries() const { return FSummaries; }
    bool FooterVisible() const;
    // The footer text under a column ("" when it has no summary).
    QString FooterText(int column) const;
    // The value of one summary over all visible records: a count of non-empty values, or a sum.
    static long double SummaryValue(const TClientDataSet* dataSet, const TFooterSummary& summary);
    static QString SummaryText(const TClientDataSet* dataSet, const TFooterSummary& summary);
    // The sum of a column whose values are all exact (integers, currency, exact decimals; nulls
    // skipped), digit for digit; false for a count, or when a value is binary floating point.
    static bool ExactSum(const TClientDataSet* dataSet, const TFooterSummary& summary, TBcd& sum);

    // Called with the field's name when the "..." button of a binary cell is clicked (the
    // data set is on that record by then). Without a handler the buttons are not shown.
    std::function<void(const QString& fieldName)> OnBlobButtonClick;
    // Where a cell's button is drawn, in viewport coordinates (empty for cells without one).
    QRect BlobButtonRect(const QModelIndex& index) const;

    TDataSetModel* Model() const { return FModel; }
    QTableView* View() const { return FView; }

private:
    friend class TGridBlobDelegate;
    void UpdateFooter();
    void SyncFromDataSet();
    void SyncToDataSet(int row);
    void BlobButtonClicked(const QModelIndex& index);

    TDataSetModel* FModel = nullptr;
    QTableView* FView = nullptr;
    TGridFooter* FFooter = nullptr;
    QList<TFooterSummary> FSummaries;
    QStringList FFooterTexts;
    QMetaObject::Connection FScrollConnection;
    bool FSyncing = false;
};
