#pragma once
// The packet monitor: lists the packet files one folder level below a chosen folder (store
// number from the file extension, name, time, size in KB) and refreshes the list periodically.
#include "platform/dataset/ClientDataSet.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class TDBGrid;

class TFormPacketMonitor : public QWidget {
    Q_OBJECT
public:
    explicit TFormPacketMonitor(QWidget* parent = nullptr);
    ~TFormPacketMonitor() override;

    // Lists the folder named in the path edit again (see the file's comment); a path that is not
    // a folder leaves the list as it is and the timer off.
    void RefreshData();
    // The refresh rate chosen in the list: sets the timer and refreshes, or switches it off.
    void CmbRefreshChange();
    void BtnBrowseClick();

    QLineEdit* edtPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QComboBox* cmbRefresh = nullptr;
    QTimer* Timer1 = nullptr;
    TClientDataSet* cdsPackets = nullptr;
    TDBGrid* DBGrid1 = nullptr;

protected:
    // The system's folder browser; false when cancelled.
    virtual bool ExecuteFolderBrowser(QString& APath);

private:
    // Off after "No Refresh": a refresh by hand then leaves the timer off.
    bool FAutoRefresh = true;
};
