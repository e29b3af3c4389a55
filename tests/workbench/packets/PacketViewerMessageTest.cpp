// The packet viewer on a file that holds no packet: the message names the file and says that
// neither kind of packet was found (binary packets are read as well as XML ones), and a file
// that is a packet of either kind still opens.
#include "platform/dataset/ClientDataSet.h"
#include "workbench/packets/ReadPacketsForm.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PacketViewerMessage, AFileThatIsNoPacketIsNamedAndCalledSo)
{
    QTemporaryDir dir;
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"text.12", "store 12 closing notes\r\n"},
        {"picture.3", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")},
        {"empty.4", QByteArray()},
        {"blanks.5", "   \r\n\t "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath(QString::fromUtf8(c.Name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.Bytes);
        f.close();
        TFormReadPackets form;
        QString message;
        try {
            form.Open(path);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, TFormReadPackets::NoPacketText.arg(path));
        EXPECT_FALSE(message.contains(QLatin1String("only XML")));
    }

    // Both kinds of packet open.
    for (const TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
        TClientDataSet cds;
        cds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        cds.CreateDataSet();
        cds.AppendRecord({7});
        const QString path = dir.filePath(QStringLiteral("packet.%1").arg(static_cast<int>(format)));
        cds.SaveToFile(path, format);
        TFormReadPackets form;
        EXPECT_NO_THROW(form.Open(path));
        EXPECT_EQ(form.cdsDataPacket->RecordCount(), 1);
    }
}
