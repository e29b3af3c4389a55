// The literals of the local copy's rows per target engine, the checks of the connection name and
// the target, without a server.
#include "connections/localcopy/LocalCopy.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DbDriver.h"
#include "support/MSSQLReader.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// One dataset holds one field per case and one row with every value. Each field is then turned
// into its literal for SQLite, SQL Server and MySQL. Every literal ends with a comma, so literals
// can be chained into a value list.
TEST(LocalCopyValues, LiteralPerTarget)
{
    TClientDataSet ds;
    // Name, Type and Size define the case's field, and Value is its row's value. The last three
    // are the literal expected for each target, in the order the loop checks them.
    struct TCase {
        const char* Name;
        TFieldType Type;
        int Size;
        Variant Value;
        const char* SQLite;
        const char* MSSQL;
        const char* MySQL;
    };
    // Only some targets differ. MySQL doubles a backslash. SQL Server builds line breaks with
    // CHAR() and writes a subnormal as 0. BLOBs use X'..' except on SQL Server, which uses 0x...
    // The two FMTBcd cases expect six decimals whatever their Size (-3.5 with Size 2 gives
    // -3.500000).
    const QList<TCase> cases = {
        {"Null", ftWideString, 10, Variant::Null(), "NULL,", "NULL,", "NULL,"},
        {"Text", ftWideString, 40, Variant(QStringLiteral("O'Brien C:\\temp ñ€Ω")), "'O''Brien C:\\temp ñ€Ω',",
         "'O''Brien C:\\temp ñ€Ω',", "'O''Brien C:\\\\temp ñ€Ω',"},
        // SQL Server: no line break inside a literal, where a "GO" line would end the batch.
        {"Memo", ftWideMemo, 0, Variant(QStringLiteral("a\r\nb")), "'a\r\nb',", "'a'+CHAR(13)+CHAR(10)+'b',", "'a\\r\\nb',"},
        {"Breaks", ftWideMemo, 0, Variant(QStringLiteral("\nGO\n")), "'\nGO\n',", "CHAR(10)+'GO'+CHAR(10),", "'\\nGO\\n',"},
        {"Continued", ftWideMemo, 0, Variant(QStringLiteral("C:\\\r\n'x'\t")), "'C:\\\r\n''x''\t',",
         "'C:\\'+CHAR(13)+CHAR(10)+'''x'''+CHAR(9),", "'C:\\\\\\r\\n''x''\t',"},
        {"Empty", ftWideString, 5, Variant(QString()), "'',", "'',", "'',"},
        {"Yes", ftBoolean, 0, Variant(true), "1,", "1,", "1,"},
        {"No", ftBoolean, 0, Variant(false), "0,", "0,", "0,"},
        {"Int", ftInteger, 0, Variant(-42), "-42,", "-42,", "-42,"},
        {"Big", ftLargeint, 0, Variant(static_cast<long long>(9007199254740993LL)), "9007199254740993,",
         "9007199254740993,", "9007199254740993,"},
        // Floats in their shortest exact text: every bit of the double, never six decimals.
        {"Float", ftFloat, 0, Variant(2.5), "2.5,", "2.5,", "2.5,"},
        {"Round", ftFloat, 0, Variant(3.14159265), "3.14159265,", "3.14159265,", "3.14159265,"},
        {"Digits", ftFloat, 0, Variant(0.1234567890123), "0.1234567890123,", "0.1234567890123,", "0.1234567890123,"},
        {"Huge", ftFloat, 0, Variant(1e300), "1e+300,", "1e+300,", "1e+300,"},
        {"Below", ftFloat, 0, Variant(-999999999999999.0), "-999999999999999,", "-999999999999999,", "-999999999999999,"},
        {"Normal", ftFloat, 0, Variant(2.2250738585072014e-308), "2.2250738585072014e-308,", "2.2250738585072014e-308,",
         "2.2250738585072014e-308,"},
        // SQL Server's floats have no subnormal numbers.
        {"Subnormal", ftFloat, 0, Variant(5e-324), "5e-324,", "0,", "5e-324,"},
        // A single's value is its float, widened to a double without change (17 digits needed).
        {"Single", ftSingle, 0, Variant(double(-1.17549e-38f)), "-1.1754900067970481e-38,", "-1.1754900067970481e-38,",
         "-1.1754900067970481e-38,"},
        {"Exact", ftFMTBcd, 6, Variant(TBcd::Parse(QStringLiteral("12345678901234.123456"))), "12345678901234.123456,",
         "12345678901234.123456,", "12345678901234.123456,"},
        {"Cost", ftFMTBcd, 2, Variant(TBcd::Parse(QStringLiteral("-3.5"))), "-3.500000,", "-3.500000,", "-3.500000,"},
        {"Born", ftDate, 0, Variant(EncodeDate(2024, 2, 29)), "'2024-02-29',", "'2024-02-29',", "'2024-02-29',"},
        // The milliseconds a value has.
        {"At", ftTime, 0, Variant(EncodeTime(23, 59, 58, 765)), "'23:59:58.765',", "'23:59:58.765',", "'23:59:58.765',"},
        {"Stamp", ftDateTime, 0, Variant(EncodeDateTime(2024, 1, 15, 9, 0, 0, 0)), "'2024-01-15 09:00:00',",
         "'2024-01-15 09:00:00',", "'2024-01-15 09:00:00',"},
        {"Fraction", ftDateTime, 0, Variant(EncodeDateTime(2024, 1, 15, 23, 59, 59, 123)), "'2024-01-15 23:59:59.123',",
         "'2024-01-15 23:59:59.123',", "'2024-01-15 23:59:59.123',"},
        {"Pdf", ftBlob, 0, Variant(QByteArray("\x00\xFF\x7F", 3)), "X'00FF7F',", "0x00FF7F,", "X'00FF7F',"},
        {"Nothing", ftBlob, 0, Variant(QByteArray("")), "X'',", "0x,", "X'',"},
        {"Ref", ftGuid, 38, Variant(QStringLiteral("{6F0B2C84-51D7-4A3E-9C26-E18B7D40A5F3}")),
         "'{6F0B2C84-51D7-4A3E-9C26-E18B7D40A5F3}',", "'{6F0B2C84-51D7-4A3E-9C26-E18B7D40A5F3}',",
         "'{6F0B2C84-51D7-4A3E-9C26-E18B7D40A5F3}',"},
    };
    // Fields are added in the cases' order, so field i in the check loop below is case i's field.
    for (const TCase& c : cases)
        ds.FieldDefs().Add(QString::fromLatin1(c.Name), c.Type, c.Size);
    ds.CreateDataSet();
    TVariantList row;
    for (const TCase& c : cases)
        row.append(c.Value);
    // A single record carries all values; the row's order must match the field definitions' order.
    ds.AppendRecord(row);
    // Numbers never follow the user's decimal separator.
    TFormatSettings comma = TFormatSettings::Invariant();
    // The decimal separator is a comma here. A literal that followed the active settings would
    // read "2,5", which would also split a value list.
    comma.DecimalSeparator = u',';
    // The literals below are produced while scope holds the comma settings.
    TFormatSettingsScope scope(comma);
    for (int i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const TField& field = *ds.Fields(i);
        // The same field is checked against each target in turn, so one stored value feeds all
        // three expected texts.
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(field, ldSQLite), QString::fromUtf8(c.SQLite));
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(field, ldMSSQL), QString::fromUtf8(c.MSSQL));
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(field, ldMySQL), QString::fromUtf8(c.MySQL));
    }
}

// For MySQL, each date, time and date-time literal must equal the platform's
// FormatDbDate/Time/DateTime text of the field's own value, quoted and followed by a comma.
TEST(LocalCopyValues, DateTextsAreThePlatformsFormats)
{
    // The copy writes dates without the general format engine; its texts must be the database
    // layer's (milliseconds when the value has them).
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("D"), ftDate);
    ds.FieldDefs().Add(QStringLiteral("T"), ftTime);
    ds.FieldDefs().Add(QStringLiteral("DT"), ftDateTime);
    ds.CreateDataSet();
    // The values cover whole days, negatives and the extremes. They also include fractions just
    // short of midnight. For example, 0.99999999 of a day is 86399.999136 s, which is
    // 23:59:59.999. 0.9999999999 of a day is 86399.99999136 s, which only rounds to the next day.
    // 1.0/86400 is exactly one second.
    const QList<double> values = {0,          -1,          -693593.5,  2958465.99999,  45306.375,    45306.99999999,
                                  45306.9999999999, 0.5,   1.0 / 86400, 45306 + 86399.999 / 86400, -0.25, 36525.000011574};
    for (double value : values) {
        const TDateTime v(value);
        // The set is emptied first so each value is the only record and the fields show it.
        ds.EmptyDataSet();
        // One value goes into all three fields, so only the field type decides which text is
        // expected.
        ds.AppendRecord({Variant(v), Variant(v), Variant(v)});
        SCOPED_TRACE(value);
        // The expectation uses AsDateTime after the field stored the value. Any change the field
        // type makes applies to both sides.
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMySQL),
                  u'\'' + FormatDbDate(ds.Fields(0)->AsDateTime()) + QStringLiteral("',"));
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(1), ldMySQL),
                  u'\'' + FormatDbTime(ds.Fields(1)->AsDateTime()) + QStringLiteral("',"));
        EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(2), ldMySQL),
                  u'\'' + FormatDbDateTime(ds.Fields(2)->AsDateTime()) + QStringLiteral("',"));
    }
}

TEST(LocalCopyValues, TextWithNul)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Nul"), ftWideString, 5);
    ds.CreateDataSet();
    // The text is "a", NUL and "b", three characters. The NUL is appended as QChar(0).
    const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    ds.AppendRecord({Variant(text)});
    // SQLite reads a statement only up to a NUL; MySQL has an escape for it.
    EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldSQLite), QStringLiteral("CAST(X'610062' AS TEXT),"));
    EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMySQL), QStringLiteral("'a\\0b',"));
    EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMSSQL), QStringLiteral("'a'+CHAR(0)+'b',"));
}

TEST(LocalCopyValues, LongSQLServerTextWithBreaksStaysWhole)
{
    // Texts joined with "+" are cut at 8000 characters unless one of them is a MAX type.
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Notes"), ftWideMemo);
    ds.CreateDataSet();
    const QString half(4500, u'x');
    // The two halves are joined by a newline, 9001 characters in all. That is past the
    // 8000-character cut.
    ds.AppendRecord({Variant(half + QStringLiteral("\n") + half)});
    // The literal is split at the break into '+'-joined pieces. The leading empty VARCHAR(MAX)
    // makes the whole sum a MAX type.
    EXPECT_EQ(TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMSSQL),
              QStringLiteral("CAST('' AS VARCHAR(MAX))+'") + half + QStringLiteral("'+CHAR(10)+'") + half + QStringLiteral("',"));
}

TEST(LocalCopyValues, SqlServerTextsReadBackAsTheyWere)
{
    // The script's texts, read as SQL Server reads them (a backslash before a line break would be
    // a line continuation), are the source's texts; texts that may pass 8000 bytes once joined
    // start as VARCHAR(MAX).
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Notes"), ftWideMemo);
    ds.CreateDataSet();
    // 2700 copies of ñ, later followed by a line break, give a 2702-character text.
    const QString wide(2700, u'\u00F1');
    // The texts are a backslash before CR LF, a backslash before LF and at the end, an apostrophe
    // with a GO line, and the long text.
    for (const QString& text : {QStringLiteral("C:\\\r\nnext"), QStringLiteral("a\\\nb\\"), QStringLiteral("it's\r\nGO\r\n"),
                                wide + QStringLiteral("\r\n")}) {
        ds.EmptyDataSet();
        ds.AppendRecord({Variant(text)});
        QString literal = TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMSSQL);
        ASSERT_TRUE(literal.endsWith(u','));
        // The trailing comma is dropped so the reader gets just the expression.
        literal.chop(1);
        QString value;
        bool isNull = false;
        QString error;
        // ReadTextExpression evaluates the expression as SQL Server reads it. It fills value and
        // isNull, or it fails and leaves its reason in error.
        ASSERT_TRUE(mssql_reader::ReadTextExpression(literal, value, isNull, error)) << error.toStdString();
        EXPECT_EQ(value, text);
        // Only the 2702-character text is above 2666, so only its literal must start with the MAX
        // cast. The three short texts must not.
        EXPECT_EQ(literal.startsWith(QLatin1String("CAST('' AS VARCHAR(MAX))")), text.size() > 2666);
    }
}

// A field type with no literal form makes GetValueFromField throw. The message holds the field's
// name, type name and size on CRLF-separated lines, then the cause.
TEST(LocalCopyValues, UnsupportedTypeNamesTheField)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Shape"), ftVariant);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(1)});
    try {
        TLocalDBBuilder::GetValueFromField(*ds.Fields(0), ldMySQL);
        FAIL() << "a variant field was written";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("GetValueFromField:\r\nField: Shape\r\nType: ftVariant\r\nSize: 0\r\n"
                                              "Exception\r\nField data type not supported: \"ftVariant\""));
    }
}

TEST(LocalCopyValues, NamesAndTargets)
{
    // The list of table names has 185 entries, from Address to ZipCode.
    EXPECT_EQ(TLocalDBBuilder::TableNames().size(), 185);
    EXPECT_EQ(TLocalDBBuilder::TableNames().first(), QStringLiteral("Address"));
    EXPECT_EQ(TLocalDBBuilder::TableNames().last(), QStringLiteral("ZipCode"));
    // The base name is "qtv.db.", then the connection name, a dot and the number.
    EXPECT_EQ(TLocalDBBuilder::BaseName(QStringLiteral("Central"), 12), QStringLiteral("qtv.db.Central.12"));
    // A file name, not SQL: an apostrophe stays one.
    EXPECT_EQ(TLocalDBBuilder::BaseName(QStringLiteral("O'Brien's"), 7), QStringLiteral("qtv.db.O'Brien's.7"));

    // The rejected names are empty, blank, with a slash or backslash, "..", an embedded ".." or a
    // tab. "x.y" below shows that a single dot is accepted.
    for (const char* bad : {"", "  ", "../x", "a/b", "a\\b", "..", "a..b", "a\tb"})
        EXPECT_THROW(TLocalDBBuilder::CheckConnectionName(QString::fromLatin1(bad)), Exception) << bad;
    for (const char* good : {"Central", "Sucursal Norte", "ERP-01", "x.y"})
        EXPECT_NO_THROW(TLocalDBBuilder::CheckConnectionName(QString::fromLatin1(good))) << good;

    // The name is checked before anything is reached or written.
    auto definition = TConnection::Create();
    definition->SetName(QStringLiteral("../../etc"));
    definition->SetDriver(QStringLiteral("MySQL"));
    // The folder does not exist, so only a check made before the folder is used can produce the
    // expected name error.
    TLocalDBBuilder bad(definition, 1, ldSQLite);
    bad.SetFolder(QStringLiteral("/nonexistent-qtv-folder"));
    try {
        bad.Execute();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The connection name \"../../etc\""))) << e.Message().toStdString();
    }
    // With a valid name the name check passes. A target of 3 then makes Execute throw "Driver not
    // supported yet".
    definition->SetName(QStringLiteral("Central"));
    TLocalDBBuilder unknown(definition, 1, 3);
    try {
        unknown.Execute();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Driver not supported yet"));
    }
}
