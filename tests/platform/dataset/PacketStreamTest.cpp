// Packets read and written in chunks: what a chunk boundary cuts comes back whole, a failed load or
// save leaves data set and file as they were, and streams are read from where they stand.
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

QString Fixture(const char* name) { return QStringLiteral(QTV_FIXTURES_DIR "/dataset/") + QLatin1String(name); }

// Long texts full of characters written as references ("&#1;", "&#10;", ...) at every distance
// from each other, so that the reader's chunks cut references at every place; the last row holds
// a private-use character of plane 15, which moves where the reader parks the ones XML cannot carry.
std::unique_ptr<TClientDataSet> TextsWithReferences()
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("Text"), ftWideMemo);
    ds->CreateDataSet();
    for (int row = 0; row < 3; ++row) {
        QString s;
        for (int k = 0; s.size() < 150000; ++k) {
            s += QString(k % 19, QChar(u'a' + row));
            s += QChar(char16_t(1 + (k + row) % 31));
            if (k % 7 == 0)
                s += QString::fromUtf8("ñ€&<\"");
        }
        if (row == 2)
            s += QString::fromUtf8("\xF3\xB0\x80\x81");
        ds->AppendRecord({row, s});
    }
    return ds;
}

}  // namespace

TEST(PacketStream, ReferencesCutByTheChunksComeBackWhole)
{
    const auto ds = TextsWithReferences();
    const QByteArray packet = ds->Data();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("texts.xml"));
    ds->SaveToFile(path);

    const std::function<void(TClientDataSet&)> loads[] = {
        [&](TClientDataSet& t) { t.SetData(packet); },
        [&](TClientDataSet& t) { t.LoadFromFile(path); },
        [&](TClientDataSet& t) { t.LoadFromXmlText(QString::fromUtf8(packet)); },
    };
    for (const auto& load : loads) {
        TClientDataSet copy;
        load(copy);
        ASSERT_EQ(copy.RecordCount(), 3);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(copy.RecordValue(row, 1).ToString(), ds->RecordValue(row, 1).ToString()) << row;
    }
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), packet);  // the file and Data() carry the same bytes
}

TEST(PacketStream, StreamsAreReadFromWhereTheyStand)
{
    TClientDataSet ds;
    ds.LoadFromFile(Fixture("alltypes.xml"));
    const QByteArray bytes = QByteArray("HEADER") + ds.Data();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("with-header"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(bytes);
    file.seek(0);
    // A pipe cannot go back: it is read whole.
    QProcess pipe;
    pipe.start(QStringLiteral("cat"), {path});
    ASSERT_TRUE(pipe.waitForFinished(20000));
    for (QIODevice* device : {static_cast<QIODevice*>(&file), static_cast<QIODevice*>(&pipe)}) {
        ASSERT_EQ(device->read(6), "HEADER");
        TClientDataSet copy;
        copy.LoadFromStream(device);
        EXPECT_EQ(copy.Data(), ds.Data()) << device->isSequential();
        EXPECT_TRUE(device->atEnd()) << device->isSequential();
    }
}

TEST(PacketStream, RowsBeforeTheMetadataAreRead)
{
    const QByteArray bytes("<DATAPACKET Version=\"2.0\"><ROWDATA><ROW ID=\"7\" N=\"x\"/><ROW ID=\"8\"/></ROWDATA>"
                           "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
                           "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDS><PARAMS/></METADATA>"
                           "</DATAPACKET>");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    for (bool fromFile : {false, true}) {
        TClientDataSet ds;
        if (fromFile)
            ds.LoadFromFile(path);
        else
            ds.SetData(bytes);
        ASSERT_EQ(ds.RecordCount(), 2) << fromFile;
        EXPECT_EQ(ds.RecordValue(0, 0).ToInt(), 7);
        EXPECT_EQ(ds.RecordValue(0, 1).ToString(), "x");
        EXPECT_TRUE(ds.RecordIsNull(1, 1));
    }
}

// The reader finds most faults only when it gets there; until the packet has been read to its end
// nothing of the data set changes, and a packet that is not well-formed says so first.
TEST(PacketStream, AFailedLoadLeavesTheDataSetAsItWas)
{
    QByteArray rows;
    for (int i = 0; i < 5000; ++i)
        rows += "<ROW I=\"" + QByteArray::number(i) + "\" N=\"row number " + QByteArray::number(i) + "\"/>";
    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                          "<FIELD attrname=\"I\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"20\"/>"
                          "</FIELDS><PARAMS/></METADATA><ROWDATA>");
    const QByteArray tail("</ROWDATA></DATAPACKET>");
    const QByteArray badValue = head + rows + "<ROW I=\"x1\"/>" + rows + tail;
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Message;
    } cases[] = {
        {"cut short", head + rows, "Invalid data packet: "},
        {"bad value", badValue, "Invalid value 'x1' for field 'I'"},
        {"bad value, then cut short", badValue.left(badValue.size() - 30), "Invalid data packet: "},
        {"second root", head + rows + tail + "<DATAPACKET/>", "Invalid data packet: "},
    };
    TClientDataSet ds;
    ds.LoadFromFile(Fixture("alltypes.xml"));
    const QByteArray before = ds.Data();
    for (const auto& c : cases) {
        try {
            ds.SetData(c.Bytes);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EDBClient& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(c.Message))) << c.Name << ": " << e.Message().toStdString();
        }
        ASSERT_TRUE(ds.Active()) << c.Name;
        EXPECT_EQ(ds.Data(), before) << c.Name;
    }
}

TEST(PacketStream, AFailedSaveKeepsTheFileThatWasThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.xml"));
    TClientDataSet old;
    old.LoadFromFile(Fixture("alltypes.xml"));
    old.SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Enough rows that part of the packet has gone out before the bad date is met.
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 60);
    ds.FieldDefs().Add(QStringLiteral("Stamp"), ftDateTime);
    ds.CreateDataSet();
    for (int i = 0; i < 20000; ++i)
        ds.AppendRecord({QStringLiteral("a name long enough to fill the buffer %1").arg(i), EncodeDate(2024, 1, 1)});
    ds.AppendRecord({QStringLiteral("last"), Variant(TDateTime(1614834367.0))});
    EXPECT_THROW(ds.SaveToFile(path), EDBClient);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.xml")});
}
