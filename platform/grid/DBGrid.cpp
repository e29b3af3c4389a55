/*
 * Shows a TClientDataSet in a QTableView through a TDataSetModel and keeps the view's current row
 * and the data set's record number in step in both directions, with FSyncing stopping each side
 * from echoing the other. A footer widget under the view paints one summary text per column;
 * UpdateFooter recomputes these texts from FSummaries whenever the model's content changes. An
 * item delegate draws a "..." button on binary cells of the current row and passes its clicks to
 * OnBlobButtonClick. SetDataSet swaps the AfterScroll connection, so only the data set shown can
 * move the grid.
 */
#include "platform/grid/DBGrid.h"

#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

// The footer: one cell per column, laid out under the header sections as they move and resize.
class TGridFooter : public QWidget {
public:
    // Starts at 22 pixels; SetHeaderHeight later gives it the header's height.
    TGridFooter(TDBGrid* grid) : QWidget(grid), FGrid(grid) { setFixedHeight(22); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        QTableView* view = FGrid->View();
        QHeaderView* header = view->horizontalHeader();
        // sectionViewportPosition is relative to the view's viewport and already follows
        // horizontal scrolling, so x0 moves it into the footer's coordinates.
        const int x0 = view->viewport()->x() + view->frameWidth();
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width(), 0);
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const int x = x0 + header->sectionViewportPosition(c);
            const int w = header->sectionSize(c);
            // Sections scrolled wholly out of the footer's width are neither drawn nor measured.
            if (x + w < 0 || x > width())
                continue;
            const QRect cell(x, 1, w, height() - 1);
            p.setPen(palette().color(QPalette::Mid));
            // The separator is drawn before the empty-text check, so cells without a summary still
            // line up with the columns above.
            p.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
            const QString text = FGrid->FooterText(c);
            if (text.isEmpty())
                continue;
            QVariant a = FGrid->Model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole);
            // Uses the header's alignment when the model gives one, else right alignment;
            // AlignVCenter is always added when drawing, and the text is inset 3 pixels on the
            // left and 4 on the right.
            Qt::Alignment align = a.isValid() ? a.value<Qt::Alignment>() : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(cell.adjusted(3, 0, -4, 0), int(align | Qt::AlignVCenter), text);
        }
    }

private:
    TDBGrid* FGrid;
};

// Draws the "..." button of binary cells on the current row and reports its clicks.
class TGridBlobDelegate : public QStyledItemDelegate {
public:
    TGridBlobDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is painted first so that the button lands on top of its text.
        QStyledItemDelegate::paint(painter, option, index);
        const QRect r = FGrid->BlobButtonRect(index);
        // An empty rectangle means no button: no handler, not the current row, or not a binary
        // field.
        if (r.isEmpty())
            return;
        QStyleOptionButton button;
        button.rect = r;
        button.text = QStringLiteral("...");
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Only a left release inside the button is taken; it is consumed so that the base
            // class does not handle it as well.
            if (me->button() == Qt::LeftButton && FGrid->BlobButtonRect(index).contains(me->position().toPoint())) {
                FGrid->BlobButtonClicked(index);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    TDBGrid* FGrid;
};

TDBGrid::TDBGrid(QWidget* parent) : QWidget(parent)
{
    FModel = new TDataSetModel(this);
    FView = new QTableView(this);
    FView->setModel(FModel);
    FView->setItemDelegate(new TGridBlobDelegate(this));
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells start read-only; SetReadOnly switches the edit triggers.
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FView->verticalHeader()->setDefaultSectionSize(20);
    FView->verticalHeader()->setVisible(false);
    FView->setAlternatingRowColors(false);
    FView->setWordWrap(false);
    FView->setMouseTracking(true);
    FFooter = new TGridFooter(this);
    FFooter->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FView, 1);
    layout->addWidget(FFooter);

    connect(FModel, &TDataSetModel::ContentChanged, this, [this] { UpdateFooter(); });
    // A reset drops the current index, so the row is taken again from the data set's record
    // number.
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { SyncFromDataSet(); });
    // The footer is positioned from the header sections, so every move, resize or horizontal
    // scroll must repaint it.
    connect(FView->horizontalHeader(), &QHeaderView::sectionResized, FFooter, qOverload<>(&QWidget::update));
    connect(FView->horizontalHeader(), &QHeaderView::sectionMoved, FFooter, qOverload<>(&QWidget::update));
    connect(FView->horizontalScrollBar(), &QScrollBar::valueChanged, FFooter, qOverload<>(&QWidget::update));
    connect(FView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // An invalid current index, as after a reset, leaves the data set's cursor alone.
                if (current.isValid())
                    SyncToDataSet(current.row());
                // The button follows the current row.
                FView->viewport()->update();
                (void)previous;
            });
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetDataSet(TClientDataSet* dataSet)
{
    // Without this the previous data set's AfterScroll would still move this grid.
    if (FScrollConnection)
        disconnect(FScrollConnection);
    FModel->SetDataSet(dataSet);
    if (dataSet)
        FScrollConnection = connect(dataSet, &TClientDataSet::AfterScroll, this, [this] { SyncFromDataSet(); });
    SyncFromDataSet();
    UpdateFooter();
}

TClientDataSet* TDBGrid::DataSet() const { return FModel->DataSet(); }

void TDBGrid::SetColumns(const QList<TGridColumn>& columns)
{
    FModel->SetColumns(columns);
    // A column without a width fits its title and the texts shown, up to a limit, so that long
    // texts do not push the other columns out of sight.
    constexpr int kMaxFittedWidth = 320;
    // Columns beyond the list given are fitted as well. A column with width 0 whose contents need
    // 500 pixels ends up 320 wide; one needing 80 stays at 80.
    for (int i = 0; i < FModel->columnCount(); ++i) {
        const int width = i < columns.size() ? columns[i].Width : 0;
        if (width > 0) {
            FView->setColumnWidth(i, width);
        } else {
            FView->resizeColumnToContents(i);
            FView->setColumnWidth(i, qMin(FView->columnWidth(i), kMaxFittedWidth));
        }
    }
}

void TDBGrid::SetColumnsAlignment(Qt::Alignment alignment) { FModel->SetAlignment(alignment); }

bool TDBGrid::ReadOnly() const { return FModel->ReadOnly(); }

void TDBGrid::SetReadOnly(bool value)
{
    FModel->SetReadOnly(value);
    FView->setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                                 : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                       QAbstractItemView::AnyKeyPressed);
}

void TDBGrid::SetRowHeight(int height)
{
    // The minimum is lowered only when the new height is below it: with a minimum of 25, a height
    // of 18 sets it to 18, while a height of 30 leaves it at 25.
    FView->verticalHeader()->setMinimumSectionSize(qMin(height, FView->verticalHeader()->minimumSectionSize()));
    FView->verticalHeader()->setDefaultSectionSize(height);
}

void TDBGrid::SetHeaderHeight(int height)
{
    FView->horizontalHeader()->setFixedHeight(height);
    FFooter->setFixedHeight(height);
}

void TDBGrid::SetFooterSummaries(const QList<TFooterSummary>& summaries)
{
    FSummaries = summaries;
    // With no summaries the footer is hidden, and UpdateFooter clears its texts.
    FFooter->setVisible(!summaries.isEmpty());
    UpdateFooter();
}

bool TDBGrid::FooterVisible() const { return !FFooter->isHidden(); }

// Returns 0 for a missing data set, an inactive one or an unknown field. Null and empty values are
// skipped; skCount counts the rest, and any other kind adds the numeric or ordinal values and
// ignores the others. For 2, null and 3.5 a count gives 2 and a sum gives 5.5.
long double TDBGrid::SummaryValue(const TClientDataSet* dataSet, const TFooterSummary& summary)
{
    if (!dataSet || !dataSet->Active())
        return 0;
    TField* f = dataSet->FindField(summary.FieldName);
    if (!f)
        return 0;
    const int n = dataSet->RecordCount();
    long double total = 0;
    for (int row = 0; row < n; ++row) {
        const Variant v = dataSet->RecordValue(row, f->Index());
        if (v.IsNullOrEmpty())
            continue;
        if (summary.Kind == skCount) {
            total += 1;
        } else if (v.IsNumeric() || v.IsOrdinal()) {
            total += v.ToExtended();
        }
    }
    return total;
}

// Only skSum qualifies. The first value that is not Integer, Currency or FMTBcd makes it return
// false, and the caller then falls back to the binary sum. A data set with no non-null values
// gives true with a zero sum.
bool TDBGrid::ExactSum(const TClientDataSet* dataSet, const TFooterSummary& summary, TBcd& sum)
{
    sum = TBcd();
    if (summary.Kind != skSum || !dataSet || !dataSet->Active())
        return false;
    TField* f = dataSet->FindField(summary.FieldName);
    if (!f)
        return false;
    const int n = dataSet->RecordCount();
    for (int row = 0; row < n; ++row) {
        const Variant v = dataSet->RecordValue(row, f->Index());
        if (v.IsNullOrEmpty())
            continue;
        switch (v.Type()) {
        case TVarType::Integer:
        case TVarType::Currency:
        case TVarType::FMTBcd: sum = BcdAdd(sum, v.ToBcd()); break;
        default: return false;  // a binary number has no exact sum to give
        }
    }
    return true;
}

QString TDBGrid::SummaryText(const TClientDataSet* dataSet, const TFooterSummary& summary)
{
    // Exact decimals (and integers, currency) add up digit by digit, as their cells show them:
    // past about 10^12 a binary sum would get the last decimals wrong.
    TBcd exact;
    if (ExactSum(dataSet, summary, exact))
        return summary.Format.isEmpty() ? exact.ToString() : FormatBcd(summary.Format, exact);
    // Reached for counts and for sums over binary numbers.
    const long double v = SummaryValue(dataSet, summary);
    return summary.Format.isEmpty() ? FloatToStr(v) : FormatFloat(summary.Format, v);
}

QString TDBGrid::FooterText(int column) const
{
    return column >= 0 && column < FFooterTexts.size() ? FFooterTexts[column] : QString();
}

void TDBGrid::UpdateFooter()
{
    FFooterTexts.clear();
    if (!FSummaries.isEmpty()) {
        // Builds one text per model column, so FooterText's index follows the view's logical
        // columns.
        for (int c = 0; c < FModel->columnCount(); ++c) {
            QString text;
            // Field names are matched case-insensitively; when several summaries name the same
            // field, the last one wins.
            for (const TFooterSummary& s : FSummaries)
                if (s.FieldName.compare(FModel->Columns()[c].FieldName, Qt::CaseInsensitive) == 0)
                    text = SummaryText(FModel->DataSet(), s);
            FFooterTexts << text;
        }
    }
    // Repaints even when the texts were only cleared, so that old summaries disappear.
    FFooter->update();
}

void TDBGrid::SyncFromDataSet()
{
    TClientDataSet* ds = FModel->DataSet();
    // A data set walked with its controls off does not drag the grid along.
    if (FSyncing || !ds || !ds->Active() || ds->ControlsDisabled())
        return;
    // RecNo counts from 1 and view rows from 0: record 1 is row 0, and a RecNo of 0 is ignored.
    const int row = ds->RecNo() - 1;
    if (row < 0 || row >= FModel->rowCount())
        return;
    // setCurrentIndex fires currentRowChanged, and SyncToDataSet returns at once while this flag
    // is set.
    FSyncing = true;
    // Keeps the current column and clamps it to the last one; column 0 is used when nothing is
    // current.
    const int column = qMax(0, FView->currentIndex().column());
    if (FView->currentIndex().row() != row)
        FView->setCurrentIndex(FModel->index(row, qMin(column, qMax(0, FModel->columnCount() - 1))));
    FSyncing = false;
}

void TDBGrid::SyncToDataSet(int row)
{
    TClientDataSet* ds = FModel->DataSet();
    // Returns early when the record is already current, so setting the view to the row that the
    // data set itself chose does not move it again.
    if (FSyncing || !ds || !ds->Active() || ds->RecNo() == row + 1)
        return;
    FSyncing = true;
    // SetRecNo may throw; the exception is swallowed here, and the flag is reset on both paths.
    try {
        ds->SetRecNo(row + 1);
    } catch (...) {
        // A record that cannot be left (a refused post) keeps the cursor where it is.
    }
    FSyncing = false;
}

QRect TDBGrid::BlobButtonRect(const QModelIndex& index) const
{
    // The button exists only while a handler is set, and only on the view's current row.
    if (!OnBlobButtonClick || !index.isValid() || index.row() != FView->currentIndex().row())
        return QRect();
    TField* f = FModel->ColumnField(index.column());
    // Memo texts have no button: the blob dialog saves and loads binary contents.
    if (!f || !IsBinaryType(f->DataType()))
        return QRect();
    const QRect cell = FView->visualRect(index);
    // The button is square-ish and hugs the right edge: in a cell 20 high and 100 wide it is 22
    // wide, starting at cell.right() - 21; in a cell 15 wide it fills the whole cell.
    const int w = qMin(cell.height() + 2, cell.width());
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
}

void TDBGrid::BlobButtonClicked(const QModelIndex& index)
{
    TField* f = FModel->ColumnField(index.column());
    if (!f || !OnBlobButtonClick)
        return;
    // The data set moves to the clicked row first, so the handler sees that record as current.
    SyncToDataSet(index.row());
    // Copied: the handler may replace itself.
    const auto handler = OnBlobButtonClick;
    handler(f->FieldName());
}
