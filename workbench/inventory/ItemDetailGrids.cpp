#include "workbench/inventory/ItemDetailForm.h"

// The item window's grids: how each is made, how its columns, formats and footers are set up from
// the first result it shows, and how its rows are copied.

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace {

// The row indicator with a check box per row: the box shows whether the row is selected, and a
// click on it adds the row to the selection or takes it out, leaving the other rows as they are.
class TRowCheckHeader : public QHeaderView {
public:
    explicit TRowCheckHeader(QTableView* AView) : QHeaderView(Qt::Vertical, AView), FView(AView)
    {
        setObjectName(QStringLiteral("RowCheckBoxes"));
        setSectionsClickable(false);
    }
    bool IsChecked(int ARow) const
    {
        return FView->selectionModel() && FView->selectionModel()->isRowSelected(ARow, QModelIndex());
    }

protected:
    QSize sizeHint() const override
    {
        QSize size = QHeaderView::sizeHint();
        size.setWidth(std::max(size.width(), 28));
        return size;
    }
    void paintSection(QPainter* APainter, const QRect& ARect, int ARow) const override
    {
        QStyleOptionHeader header;
        initStyleOption(&header);
        header.rect = ARect;
        header.section = ARow;
        style()->drawControl(QStyle::CE_HeaderSection, &header, APainter, this);
        QStyleOptionButton box;
        box.state = QStyle::State_Enabled | (IsChecked(ARow) ? QStyle::State_On : QStyle::State_Off);
        const QSize indicator(style()->pixelMetric(QStyle::PM_IndicatorWidth, &box, this),
                              style()->pixelMetric(QStyle::PM_IndicatorHeight, &box, this));
        box.rect = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, indicator, ARect);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, APainter, this);
    }
    void mousePressEvent(QMouseEvent* AEvent) override
    {
        const int row = logicalIndexAt(AEvent->position().toPoint());
        QAbstractItemModel* model = FView->model();
        if (row < 0 || !model || !FView->selectionModel()) {
            AEvent->ignore();
            return;
        }
        FView->selectionModel()->select(model->index(row, 0),
                                        QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        viewport()->update();
        AEvent->accept();
    }

private:
    QTableView* FView;
};

}  // namespace

TDBGrid* TFormItemDetail::MakeGrid(const QString& AName, TClientDataSet* ADataSet, bool ARowCheckBoxes)
{
    auto* grid = new TDBGrid(TabInventory);
    grid->setObjectName(AName);
    grid->SetDataSet(ADataSet);
    grid->SetRowHeight(25);
    grid->SetHeaderHeight(25);
    grid->SetReadOnly(true);
    QTableView* view = grid->View();
    // The row indicator.
    view->verticalHeader()->setVisible(true);
    view->verticalHeader()->setDefaultSectionSize(25);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Several rows may be picked (for copying), as in the platform's grids.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (ARowCheckBoxes) {
        auto* header = new TRowCheckHeader(view);
        view->setVerticalHeader(header);
        header->setVisible(true);
        header->setDefaultSectionSize(25);
        // The boxes follow the selection however it changes (a click in a cell, Ctrl+A, a reload).
        auto repaint = [header] { header->viewport()->update(); };
        connect(view->model(), &QAbstractItemModel::modelReset, header, repaint);
        if (view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, header, repaint);
    }
    FViews[grid] = TViewSetup();
    return grid;
}

void TFormItemDetail::SetupGridView(TDBGrid* AView)
{
    TViewSetup& setup = FViews[AView];
    TClientDataSet* ds = AView->DataSet();
    if (!ds || !ds->Active())
        return;
    if (!setup.Made) {
        const QString f = TUtil::FormatNumericDisplay();
        QList<TGridColumn> columns;
        QList<TFooterSummary> summaries;
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField* field = ds->Fields(i);
            TGridColumn column;
            column.FieldName = field->FieldName();
            if (i == 0)
                summaries.append({field->FieldName(), skCount, QStringLiteral("\"Rows: \"0")});
            if (IsFloatType(field->DataType())) {
                setup.Formats.insert(field->FieldName(), f + QStringLiteral(";-") + f);
                if (i > 0 && !field->FieldName().toLower().startsWith(QLatin1String("kardex")))
                    summaries.append({field->FieldName(), skSum, f});
            } else {
                column.Alignment = Qt::AlignCenter;
            }
            columns.append(column);
        }
        // Formats first, so the columns fit the texts as shown.
        for (auto it = setup.Formats.cbegin(); it != setup.Formats.cend(); ++it)
            if (TField* field = ds->FindField(it.key()))
                field->DisplayFormat = it.value();
        AView->SetColumns(columns);
        AView->SetFooterSummaries(summaries);
        QTableView* view = AView->View();
        for (int c = 0; c < columns.size(); ++c) {
            view->resizeColumnToContents(c);
            view->setColumnWidth(c, view->columnWidth(c) + 10);
        }
        // The first column also carries the row count of the footer.
        if (!columns.isEmpty()) {
            const int footer = view->fontMetrics().horizontalAdvance(QStringLiteral("Rows: 00000")) + 16;
            view->setColumnWidth(0, std::max(view->columnWidth(0), footer));
        }
        setup.Made = true;
        return;
    }
    // A view keeps its columns and formats whatever fields the next result has.
    for (auto it = setup.Formats.cbegin(); it != setup.Formats.cend(); ++it)
        if (TField* field = ds->FindField(it.key()))
            field->DisplayFormat = it.value();
    AView->View()->viewport()->update();
}

void TFormItemDetail::ActionCopyGridExecute()
{
    QWidget* focus = QApplication::focusWidget();
    for (TDBGrid* grid : {cxGridOnHandView1, cxGridOnHandDetailView1, cxGridOnHandUnitDetailView1, cxGridKardexView1}) {
        if (!focus || !(focus == grid || grid->isAncestorOf(focus)))
            continue;
        const TDataSetModel* model = grid->Model();
        QStringList lines;
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        lines << cells.join(u'\t');
        for (int r = 0; r < model->rowCount(); ++r) {
            cells.clear();
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->CellText(r, c);
            lines << cells.join(u'\t');
        }
        QGuiApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        return;
    }
}
