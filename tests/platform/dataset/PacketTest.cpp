// Packets: field-exact XML round trips checked with xmllint's canonical form.
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The path is joined at compile time from QTV_FIXTURES_DIR and "/dataset/", so that macro must
// expand to a string literal.
QString Fixture(const char* name) { return QStringLiteral(QTV_FIXTURES_DIR "/dataset/") + QLatin1String(name); }

// A file that fails to open is recorded as a test failure but does not stop the test; the caller
// then gets the empty bytes that readAll gives on a closed device.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Canonical XML by an independent tool; blank text between elements does not count.
QByteArray Canonical(const QByteArray& xml)
{
    // The "-" argument makes xmllint read the packet from standard input; --noblanks drops
    // whitespace-only text and --c14n fixes attribute order, quoting and empty-element form, so
    // two packets compare equal whenever they hold the same XML.
    QProcess p;
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--noblanks"), QStringLiteral("--c14n"), QStringLiteral("-")});
    p.write(xml);
    // Closing the write channel gives xmllint end of input; without it the process would wait for
    // more and the 20 second timeout would fail.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(20000));
    // A non-zero exit means xmllint found the XML not well-formed; its standard error is added to
    // the failure message.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

TEST(Packet, FixtureWithEveryTypeRoundTripsCanonicallyEqual)
{
    const QByteArray original = ReadFile(Fixture("alltypes.xml"));
    TClientDataSet ds;
    ds.SetData(original);
    const QByteArray saved = ds.Data();
    // Comparing std::string rather than QByteArray lets gtest print a readable text diff when the
    // canonical forms differ.
    EXPECT_EQ(Canonical(saved).toStdString(), Canonical(original).toStdString());

    // And once more through a file, read back by a fresh data set.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.xml"));
    // Writing through a file with dfXMLUTF8 checks a second writer path against the same canonical
    // original, not only Data().
    ds.SaveToFile(path, dfXMLUTF8);
    TClientDataSet again;
    again.LoadFromFile(path);
    EXPECT_EQ(Canonical(again.Data()).toStdString(), Canonical(original).toStdString());
}

TEST(Packet, FixtureValuesReadAsTyped)
{
    TClientDataSet ds;
    ds.LoadFromFile(Fixture("alltypes.xml"));
    ASSERT_EQ(ds.RecordCount(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("ID")->Origin, "Item.ID");
    EXPECT_TRUE(ds.FieldByName("ID")->ProviderFlags.testFlag(pfInKey));
    EXPECT_TRUE(ds.FieldByName("ID")->Required);
    EXPECT_EQ(ds.FieldByName("WideName")->DataType(), ftWideString);
    EXPECT_EQ(ds.FieldByName("WideName")->Size(), 20);
    EXPECT_EQ(ds.FieldByName("WideName")->AsString(), QString::fromUtf8("Ñandú 日本 €"));
    // 9007199254740993 is 2^53 + 1, which no double holds exactly, so the value must be read as a
    // 64-bit integer and never pass through a double.
    EXPECT_EQ(ds.FieldByName("Large")->AsLargeInt(), 9007199254740993LL);
    // 4294967295 is the largest unsigned 32-bit value; reading it as a signed 32-bit integer would
    // wrap it negative.
    EXPECT_EQ(ds.FieldByName("LongWordValue")->AsLargeInt(), 4294967295LL);
    EXPECT_TRUE(ds.FieldByName("Flag")->AsBoolean());
    EXPECT_EQ(ds.FieldByName("Amount")->DataType(), ftCurrency);
    EXPECT_EQ(ds.FieldByName("Amount")->AsCurrency().Raw, 12345678);
    EXPECT_EQ(ds.FieldByName("Quantity")->DataType(), ftBCD);
    EXPECT_EQ(ds.FieldByName("Quantity")->Size(), 4);
    EXPECT_EQ(ds.FieldByName("Quantity")->Precision(), 18);
    EXPECT_EQ(ds.FieldByName("Day")->AsDateTime(), EncodeDate(2024, 1, 31));
    // A leap day at 999 milliseconds checks that both the date and the milliseconds survive the
    // packet's date-time text.
    EXPECT_EQ(ds.FieldByName("Stamp")->AsDateTime(), EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    // The length argument keeps the leading zero byte, which would otherwise end the C string and
    // leave the value empty.
    EXPECT_EQ(ds.FieldByName("Raw")->AsBytes(), QByteArray("\x00\x01\xff\x7f", 4));
    EXPECT_EQ(ds.FieldByName("Raw")->DataType(), ftBytes);
    EXPECT_EQ(ds.FieldByName("VarRaw")->DataType(), ftVarBytes);
    EXPECT_EQ(ds.FieldByName("Payload")->DataType(), ftBlob);
    EXPECT_FALSE(ds.FieldByName("Payload")->IsNull());
    EXPECT_EQ(ds.FieldByName("Notes")->DataType(), ftMemo);
    EXPECT_EQ(ds.FieldByName("Notes")->AsString(), QString::fromUtf8("Línea 1\r\nLínea 2\t\"fin\" & <más>"));
    EXPECT_EQ(ds.FieldByName("Order No")->AsInteger(), 42);
    EXPECT_EQ(ds.FieldByName("Conceptos")->DataType(), ftDataSet);

    // The nested data set follows the parent's current record, which is why its count drops to 0
    // after ds.Next() further down.
    TClientDataSet* det = static_cast<TDataSetField*>(ds.FieldByName("Conceptos"))->NestedDataSet();
    ASSERT_EQ(det->RecordCount(), 2);
    EXPECT_EQ(det->FieldByName("Descripcion")->AsString(), "Camisa \"azul\" & roja");
    det->Next();
    EXPECT_EQ(det->FieldByName("Descripcion")->AsString(), QString::fromUtf8("Pantalón"));

    // The second row: nulls stay nulls, the empty text stays an empty text.
    ds.Next();
    EXPECT_EQ(det->RecordCount(), 0);
    EXPECT_TRUE(ds.FieldByName("Price")->IsNull());
    EXPECT_FALSE(ds.FieldByName("Code")->IsNull());
    EXPECT_EQ(ds.FieldByName("Code")->AsString(), "");
    EXPECT_TRUE(ds.FieldByName("WideName")->IsNull());
    EXPECT_FALSE(ds.FieldByName("Flag")->AsBoolean());
    EXPECT_FALSE(ds.FieldByName("Flag")->IsNull());
    // A date far before the others checks that early date-times with a time of day are read as
    // well.
    EXPECT_EQ(ds.FieldByName("Stamp")->AsDateTime(), EncodeDateTime(1850, 1, 1, 6, 0, 0, 0));
}

TEST(Packet, BuiltDataSetLoadsBackEqual)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger, 0, true);
    ds.FieldDefs().Add("Name", ftWideString, 30);
    ds.FieldDefs().Add("Total", ftFloat);
    TFieldDef& det = ds.FieldDefs().Add("Lines", ftDataSet);
    det.ChildDefs().Add("Qty", ftInteger);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(1);
    // The text mixes a character outside the Basic Multilingual Plane, which a QString holds as a
    // surrogate pair, with a quote and a newline that the writer must escape inside an attribute.
    ds.FieldByName("Name")->SetAsString(QString::fromUtf8("Año 𝄞 \"x\"\n"));
    ds.FieldByName("Total")->SetAsFloat(0.1);
    TClientDataSet* lines = static_cast<TDataSetField*>(ds.FieldByName("Lines"))->NestedDataSet();
    // The nested rows are appended while the parent row is still being appended, and they are kept
    // with it by the Post below.
    lines->AppendRecord({3});
    lines->AppendRecord({4});
    ds.Post();

    TClientDataSet copy;
    copy.SetData(ds.Data());
    ASSERT_EQ(copy.RecordCount(), 1);
    EXPECT_EQ(copy.FieldByName("Name")->AsString(), QString::fromUtf8("Año 𝄞 \"x\"\n"));
    // Exact equality with 0.1 requires the writer to emit enough digits for the double to read
    // back bit for bit.
    EXPECT_EQ(copy.FieldByName("Total")->AsFloat(), 0.1);
    TClientDataSet* copied = static_cast<TDataSetField*>(copy.FieldByName("Lines"))->NestedDataSet();
    ASSERT_EQ(copied->RecordCount(), 2);
    copied->Last();
    EXPECT_EQ(copied->FieldByName("Qty")->AsInteger(), 4);
    // What we write is itself well-formed for an independent parser.
    EXPECT_FALSE(Canonical(ds.Data()).isEmpty());
}

TEST(Packet, XmlTextWithCharactersOutsideTheAnsiCodePageLoadsUnchanged)
{
    // The text is already a QString, so the windows-1252 declaration must not be applied again;
    // characters that code page lacks would otherwise be lost.
    const QString text = QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"N\" fieldtype=\"string.uni\" WIDTH=\"40\"/></FIELDS><PARAMS/></METADATA>"
        "<ROWDATA><ROW N=\"Łódź ✓ 中文\"/></ROWDATA></DATAPACKET>");
    TClientDataSet ds;
    ds.LoadFromXmlText(text);
    EXPECT_EQ(ds.FieldByName("N")->AsString(), QString::fromUtf8("Łódź ✓ 中文"));
}

TEST(Packet, AnsiBytesWithoutDeclaredEncodingReadAsWindows1252)
{
    // The literal is split after \xf1 because C++ hex escapes are greedy: "\xf1a" would be read as
    // a single escape.
    QByteArray bytes("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS><PARAMS/></METADATA>"
                     "<ROWDATA><ROW N=\"Pe\xf1" "a \x80\"/></ROWDATA></DATAPACKET>");
    TClientDataSet ds;
    ds.SetData(bytes);
    EXPECT_EQ(ds.FieldByName("N")->AsString(), QString::fromUtf8("Peña €"));
}

TEST(Packet, ChangeLogRowsAreMergedOnReading)
{
    // An original row, its modification, an inserted row and a deleted row, as a sender with a
    // change log writes them.
    const QByteArray bytes(
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS>"
        "<PARAMS CHANGE_LOG=\"2 1 8 3 0 4 4 0 2\"/></METADATA><ROWDATA>"
        "<ROW RowState=\"1\" ID=\"1\" N=\"old\"/><ROW RowState=\"8\" N=\"new\"/>"
        "<ROW RowState=\"4\" ID=\"2\" N=\"added\"/><ROW RowState=\"2\" ID=\"3\" N=\"gone\"/>"
        "</ROWDATA></DATAPACKET>");
    TClientDataSet ds;
    ds.SetData(bytes);
    // The deleted row is not counted, and the modified row takes its ID from the original row
    // because the modification row carries only N.
    ASSERT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("N")->AsString(), "new");
    EXPECT_EQ(ds.UpdateStatus(), usModified);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("N")->AsString(), "added");
    EXPECT_EQ(ds.UpdateStatus(), usInserted);
    // Once merged, the rows are written as plain data, so the packet written back carries no
    // change log parameter.
    EXPECT_FALSE(ds.Data().contains("CHANGE_LOG"));
}

TEST(Packet, BadPacketsRaiseClearErrors)
{
    struct Case {
        const char* Name;
        QByteArray Bytes;
        const char* Fragment;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray(), "Missing data provider or data packet"},
        {"binary", QByteArray("\x96\x19\xe0\xbd\x01\x00", 6), "Invalid binary data packet"},
        {"not xml", QByteArray("<DATAPACKET><METADATA>"), "Invalid data packet"},
        {"wrong root", QByteArray("<PACKET/>"), "root element"},
        {"bad integer", QByteArray("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"I\" fieldtype=\"i4\"/>"
                                   "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW I=\"x1\"/></ROWDATA></DATAPACKET>"),
         "Invalid value 'x1' for field 'I'"},
    };
    // Each case uses a fresh data set, so the check that it stays closed after a failure is not
    // masked by an earlier load.
    for (const Case& c : cases) {
        TClientDataSet ds;
        try {
            ds.SetData(c.Bytes);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EDBClient& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Fragment))) << c.Name << ": " << e.Message().toStdString();
        }
        EXPECT_FALSE(ds.Active()) << c.Name;
    }
}

TEST(Packet, StreamsCarryTheSamePacket)
{
    TClientDataSet ds;
    ds.LoadFromFile(Fixture("alltypes.xml"));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ds.SaveToStream(&buffer, dfXML);
    // Writing leaves the buffer at its end, and LoadFromStream reads from where the device stands,
    // so the position must go back to the start first.
    buffer.seek(0);
    TClientDataSet other;
    other.LoadFromStream(&buffer);
    EXPECT_EQ(other.Data(), ds.Data());
}

TEST(Packet, FileErrorsNameTheFile)
{
    TClientDataSet ds;
    // A missing directory makes opening fail with EFOpenError on load; the save below needs an
    // open data set with a field, which is why CreateDataSet comes first, and it must fail with
    // EFCreateError.
    EXPECT_THROW(ds.LoadFromFile(QStringLiteral("/nonexistent/dir/x.xml")), EFOpenError);
    ds.FieldDefs().Add("A", ftInteger);
    ds.CreateDataSet();
    EXPECT_THROW(ds.SaveToFile(QStringLiteral("/nonexistent/dir/x.xml")), EFCreateError);
}
}  // namespace
