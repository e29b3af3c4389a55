#pragma once
// "Item Detail": one item of the ERP database of a named connection, its master data and its
// inventory in the main warehouse of a store (on-hand rows, their serial/batch details, per-unit
// quantities and the kardex with running totals), and the inventory repairs of the selected
// on-hand row.
//
// Every query runs on a pool thread with a connection of its own and reaches the window through a
// call queued to the user-interface thread. A result is shown only while it is still the latest
// one asked for, so the details, unit details and kardex always belong to the selected on-hand row.
// While a load or a repair runs the window refuses to close.
#include "workbench/inventory/InventoryRepairs.h"
#include "workbench/inventory/ItemDetailLoader.h"
#include "workbench/main/CloseQuery.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TClientDataSet;
class TConnection;
class TDataBaseConnection;
class TDBGrid;
struct TGridColumn;

// A spinning wheel shown while the window waits for a load or a repair.
class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TActivityIndicator(QWidget* parent = nullptr);
    bool Animate() const { return FAnimate; }
    void SetAnimate(bool AValue);
    // Milliseconds between two frames.
    int FrameDelay() const;
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* FTimer = nullptr;
    bool FAnimate = false;
    int FFrame = 0;
};

// A titled panel whose content folds away under its title.
class TCollapsiblePanel : public QWidget {
    Q_OBJECT
public:
    TCollapsiblePanel(const QString& ACaption, QWidget* AContent, QWidget* parent = nullptr);
    bool Collapsed() const { return FCollapsed; }
    void SetCollapsed(bool AValue);
    QToolButton* Header() const { return FHeader; }

private:
    QToolButton* FHeader = nullptr;
    QWidget* FContent = nullptr;
    bool FCollapsed = false;
};

// One entry of the store box.
struct TStore {
    int ID = 0;
    int WarehouseID = 0;
    QString Warehouse;
};

class TFormItemDetail : public QWidget, public ICloseQuery {
    Q_OBJECT
public:
    // AQueryHook is called on the pool thread before each of the window's queries runs.
    explicit TFormItemDetail(QWidget* parent = nullptr, TItemDetailLoader::TQueryHook AQueryHook = {});
    ~TFormItemDetail() override;

    static inline const QString ConnectionRequiredText = QStringLiteral("The connection name is a required value.");
    static inline const QString ItemCodeRequiredText = QStringLiteral("The item code is a required value.");
    static inline const QString PriceFormat = QStringLiteral("$ #,##0.000000");
    static inline const QString FixOnHandCaption = QStringLiteral("Fix On Hand");
    // A tax rate stored as a fraction, in percent: 0.16 is "16 %"; "" for NULL.
    static QString TaxRateText(const Variant& ARate);
    static inline const QString FixInventoryQuestion = QStringLiteral("Are you sure to start this process?");

    // An engine connection of the named definition, set up as the window's queries need it
    // (brackets rewritten, values as literals, reads of uncommitted rows).
    static std::shared_ptr<TDataBaseConnection> CreateConnection(const QString& AName);
    static std::shared_ptr<TDataBaseConnection> CreateConnection(TConnection& ADefinition);

    // ---- event handlers ----
    void ButtonOpenClick();
    void ButtonLoadKardexClick();
    void ClientDataSet_IOHAfterScroll();
    void UpdateRepairButtons();
    void ActionCopyGridExecute();
    // The inventory rebuild of the current on-hand row, behind the progress dialog.
    void ButtonFixInventoryClick();
    void ButtonFixOnHandClick();
    void ButtonFixDecimalAmountsClick();
    void ButtonReassignSeriesClick();

    // The definition the window's loads and repairs use: the one of the last successful Open
    // (raises when no item is open).
    std::shared_ptr<TConnection> Definition() const;
    // Applies the selected store entry: its warehouse's on-hand rows (nothing when none is selected).
    void LoadStore();

    // ---- state ----
    int ItemID() const { return FItemID; }
    int WarehouseID() const { return FWarehouseID; }
    bool IsLoading() const { return FIsLoading; }
    int LastIOH_ID() const { return FLastIOH_ID; }
    // A load or a repair is under way (the window refuses to close).
    bool IsBusy() const { return FBusy > 0 || FLoader->Pending() > 0; }
    // ICloseQuery: a load or a repair keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return IsBusy() ? QStringLiteral("The item window is waiting for the database: Cancel ends the wait.") : QString();
    }
    // Queries started and not yet delivered.
    int PendingLoads() const { return FLoader->Pending(); }
    const QList<TStore>& Stores() const { return FStores; }
    // The ID of the current on-hand row; 0 when there is none.
    int CurrentOnHandID() const;
    QLineEdit* ItemEdit(const QString& AFieldName) const { return FItemEdits.value(AFieldName); }
    QCheckBox* ItemCheck(const QString& AFieldName) const { return FItemChecks.value(AFieldName); }
    QPlainTextEdit* EditLargeDescription = nullptr;

    // ---- controls ----
    QComboBox* cmbConnections = nullptr;
    QLineEdit* EditItemCode = nullptr;
    QPushButton* ButtonOpen = nullptr;
    // Shown while the window waits for the database: ends the statements under way.
    QPushButton* ButtonCancel = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* TabGeneral = nullptr;
    QWidget* TabInventory = nullptr;
    QComboBox* ComboBoxStore = nullptr;
    QLineEdit* EditWarehouse = nullptr;
    QPushButton* ButtonLoadKardex = nullptr;
    TActivityIndicator* ActivityIndicator = nullptr;
    // The inventory rebuild's button: made hidden and disabled.
    QPushButton* ButtonFixInventory = nullptr;
    QPushButton* ButtonFixOnHand = nullptr;
    QPushButton* ButtonFixDecimalAmounts = nullptr;
    QPushButton* ButtonReassignSeries = nullptr;
    TCollapsiblePanel* PanelOnHand = nullptr;
    TCollapsiblePanel* PanelOnHandDetail = nullptr;
    TCollapsiblePanel* PanelOnHandUnitDetail = nullptr;
    QLabel* LabelKardex = nullptr;
    TDBGrid* cxGridOnHandView1 = nullptr;
    TDBGrid* cxGridOnHandDetailView1 = nullptr;
    TDBGrid* cxGridOnHandUnitDetailView1 = nullptr;
    TDBGrid* cxGridKardexView1 = nullptr;
    QAction* ActionCopyGrid = nullptr;

    TClientDataSet* ClientDataSet_Item = nullptr;
    TClientDataSet* ClientDataSet_IOH = nullptr;
    TClientDataSet* ClientDataSet_IOHD = nullptr;
    TClientDataSet* ClientDataSet_IOHUD = nullptr;
    TClientDataSet* ClientDataSet_Kardex = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    class TBusyScope;
    struct TViewSetup {
        bool Made = false;
        // Display formats of the numeric columns, by field name: given again to each new result.
        QMap<QString, QString> Formats;
    };

    void MakeGeneralTab();
    void MakeInventoryTab();
    // ARowCheckBoxes: the row indicator shows a check box per row that adds the row to the
    // selection or takes it out.
    TDBGrid* MakeGrid(const QString& AName, TClientDataSet* ADataSet, bool ARowCheckBoxes = false);
    void ShowItem();

    void LoadOnHand(int AItemID, int AWarehouseID);
    // Loads the details, unit details and kardex of the on-hand row.
    void LoadOnHandRow(int AOnHandID);
    // Empties the details, unit details and kardex.
    void ClearRowData();
    void LoadQuery(TDBGrid* AView, TClientDataSet* ADataSet, bool AWait, const QString& ASQL);
    void SetupGridView(TDBGrid* AView);
    // Runs the work on a pool thread while the window keeps painting; raises its failure.
    void RunInBackground(const std::function<void()>& AWork);
    // Runs a repair on a connection of its own on a pool thread, the tab control disabled and the
    // indicator turning meanwhile.
    void RunRepair(const std::function<void(TDataBaseConnection&)>& ARepair);
    // Reloads the details and kardex of the current on-hand row.
    void ReloadCurrentRow();
    // Waits, handling events, until the flag is set.
    static void WaitFor(const bool& ADone);
    // A failure the user's Cancel caused is said once, in a box naming the server, and goes on
    // as an error the exception display does not show again; any other goes on as it is.
    [[noreturn]] void RaiseWaitFailure(std::exception_ptr AError);
    void CancelClick();

    int FItemID = 0;
    int FWarehouseID = 0;
    bool FIsLoading = false;
    int FLastIOH_ID = 0;

    std::shared_ptr<TConnection> FDefinition;
    QList<TStore> FStores;
    int FSelectedStore = -1;
    QMap<QString, QLineEdit*> FItemEdits;
    QMap<QString, QCheckBox*> FItemChecks;
    std::map<TDBGrid*, TViewSetup> FViews;

    // Every new request for the on-hand rows or one row's data is a new request of the loader:
    // results asked for under an older one are dropped.
    TItemDetailLoader* FLoader = nullptr;
    int FBusy = 0;
    // Everything but the Cancel button: what a wait disables.
    QWidget* FContent = nullptr;
    bool FCancelSaid = false;
    bool FRowLoading = false;
    int FRowLoadingID = 0;
    bool FRowPending = false;
};
