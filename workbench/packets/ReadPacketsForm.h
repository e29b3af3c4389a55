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
    // A packet without the column whose values go to the clipboard (%1: the file).
    static inline const QString NoIDText = QStringLiteral(
        "The packet file \"%1\" has no column \"ID\": Packet View shows a packet whose rows have an ID, and copies "
        "the IDs to the clipboard.");
    // Any other failure to read the file (%1: the file, %2: the reader's message).
    static inline const QString UnreadableText = QStringLiteral("The packet file \"%1\" cannot be read: %2");
    // What the status bar says once the IDs are on the clipboard (%1: how many).
    static inline const QString CopiedText = QStringLiteral("%1 IDs copied to the clipboard");

    explicit TFormReadPackets(QWidget* parent = nullptr);
    ~TFormReadPackets() override;

    // Loads the file and fills the window; the values of the "ID" column go to the clipboard, one
    // a line, and the status bar says so. On failure the window closes and the error, naming the
    // file, goes on.
    void Open(const QString& AFileName);
    // Closes the window (its frame, when it is a child window).
    void CloseWindow();

    TClientDataSet* cdsDataPacket = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;

    QSize sizeHint() const override { return QSize(700, 450); }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void DataSetAfterScroll();
};
