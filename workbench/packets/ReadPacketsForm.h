#pragma once
// The packet viewer: one packet file (XML or binary) in a read-only grid, its record count, and
// the values of its "ID" column on the clipboard, one per line.
#include "platform/dataset/ClientDataSet.h"

#include <QWidget>

class QLabel;
class QStatusBar;
class TDBGrid;

class TFormReadPackets : public QWidget {
    Q_OBJECT
public:
    // What a file that holds no packet at all gives (%1: the file).
    static inline const QString NoPacketText =
        QStringLiteral("\"%1\" is not a packet file: it holds neither an XML nor a binary data packet.");

    explicit TFormReadPackets(QWidget* parent = nullptr);
    ~TFormReadPackets() override;

    // Loads the file and fills the window. On failure the window closes and the error goes on.
    void Open(const QString& AFileName);
    // Closes the window (its frame, when it is a child window).
    void CloseWindow();

    TClientDataSet* cdsDataPacket = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

    QSize sizeHint() const override { return QSize(700, 450); }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void DataSetAfterScroll();
};
