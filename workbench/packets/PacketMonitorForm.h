#pragma once
// The packet monitor: lists the packet files one folder level below a chosen folder (store
// number from the file extension, name, time, size in KB) and refreshes the list periodically.
#include "platform/dataset/ClientDataSet.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TDBGrid;

class TFormPacketMonitor : public QWidget {
    Q_OBJECT
public:
    explicit TFormPacketMonitor(QWidget* parent = nullptr);
    ~TFormPacketMonitor() override;

    // Lists the folder named in the path edit again (see the file's comment). A path that is not
    // a folder empties the list and says so; the timer keeps running, so the list follows once
    // the folder is there.
    void RefreshData();
    // The refresh rate chosen in the list: sets the timer and refreshes, or switches it off.
    void CmbRefreshChange();
    void BtnBrowseClick();

    // What the path is missing: "The folder "%1" does not exist."
    static inline const QString NoFolderText = QStringLiteral("The folder \"%1\" does not exist.");
    static inline const QString NoPathText = QStringLiteral("Type or choose the folder of the packets.");

    QLineEdit* edtPath = nullptr;
    // Says why the list is empty; hidden while the path names a folder.
    QLabel* LabelStatus = nullptr;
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
