// Statement texts and literals without a server: the SQL Server texts as golden texts (an
// offline SQL Server connection object with its columns put into the cache), the other engines'
// quoting through the builders, and each literal kind.
#include "RecordsTestSupport.h"

#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "support/MSSQLReader.h"

#include <cmath>
#include <limits>

#include <QtConcurrent/QtConcurrent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a parameter list from (name, type, value, size) tuples in the order given, setting Size
// before the value. The builders do not take their column order from this list: UpdateTexts passes
// C, B, A and expects the key written as A and then B.
TParams TParamsOf(std::initializer_list<std::tuple<QString, TFieldType, Variant, int>> items)
{
    TParams params;
    for (const auto& [name, type, value, size] : items) {
        TParam& p = params.CreateParam(type, name);
        p.Size = size;
        p.SetValue(value);
    }
    return params;
}

// Four parameters for table T. The lowercase "id" still matches column ID, since the texts read
// ":ID". "Unknown" matches no column, so it never appears in any statement. Passing
// Variant::Null() as the name, together with a true last argument to a builder, drops Name from
// the statement.
TParams ItemParams(const Variant& name = Variant(QStringLiteral("O'Brien")), int size = 10)
{
    // "O'Brien" has seven characters, so the default size of 10 leaves it uncut; LiteralStatements
    // varies the size around that length.
    return TParamsOf({{QStringLiteral("id"), ftInteger, Variant(7), 0},
                      {QStringLiteral("UUID"), ftString, Variant(QStringLiteral("u-1")), 36},
                      {QStringLiteral("Name"), ftString, name, size},
                      {QStringLiteral("Unknown"), ftString, Variant(QStringLiteral("x")), 1}});
}

// SQL Server golden texts built offline. The connection has no server, so every table the builders
// read must first go into the schema cache through CacheTable. In the MakeTable column lists, "*"
// marks a key column and "+" an identity column, as the expected texts show: T's "ID*+" is the
// WHERE key and is left out of INSERT.
class OfflineMSSQL : public ::testing::Test {
protected:
    // Members initialize in declaration order, so Conn must stay above the Cnn reference and Rec.
    // Moving Cnn first would dereference Conn before it is made.
    std::unique_ptr<TDataBaseConnection> Conn = MakeOfflineMSSQLConnection();
    TDataBaseConnection& Cnn = *Conn;
    TDBRecords Rec{Cnn};
    void SetUp() override
    {
        // The expected texts use bracket quoting and SQL Server literals, so they hold only for a
        // connection whose driver is drMSSQL.
        ASSERT_EQ(Cnn.Driver(), drMSSQL);
        CacheTable(Cnn, MakeTable(QStringLiteral("T"), {QStringLiteral("ID*+"), QStringLiteral("UUID"), QStringLiteral("Name")}));
        // Identity column that is not the key, and a key of two columns.
        CacheTable(Cnn, MakeTable(QStringLiteral("U"), {QStringLiteral("UUID*"), QStringLiteral("ID+"), QStringLiteral("Name")}));
        // P's key has two columns, A and B, which the update and delete texts join with AND.
        CacheTable(Cnn, MakeTable(QStringLiteral("P"), {QStringLiteral("A*"), QStringLiteral("B*"), QStringLiteral("C")}));
        // A table with no columns. An insert still builds "INSERT INTO [Empty]() VALUES()", while
        // update and delete raise the missing-key message.
        CacheTable(Cnn, MakeTable(QStringLiteral("Empty"), {}));
    }
};

} // namespace

TEST_F(OfflineMSSQL, InsertTexts)
{
    // ID is an identity column, so only UUID and Name are inserted; "Unknown" has no column.
    EXPECT_EQ(Rec.GetSqlInsertSatatement(QStringLiteral("T"), ItemParams(), false),
              QStringLiteral("INSERT INTO [T]([UUID], [Name]) VALUES(:UUID, :Name)"));
    // The table name keeps the case it was passed with ("[t]") while its columns are still found.
    // With the last argument true, the null Name is left out.
    EXPECT_EQ(Rec.GetSqlInsertSatatement(QStringLiteral("t"), ItemParams(Variant::Null()), true),
              QStringLiteral("INSERT INTO [t]([UUID]) VALUES(:UUID)"));
    // Once identity columns are no longer ignored, ID joins the insert under its column's
    // spelling, ":ID", even though the parameter is named "id".
    Cnn.SetIgnoreAutoIncrement(true);
    EXPECT_EQ(Rec.GetSqlInsertSatatement(QStringLiteral("T"), ItemParams(), false),
              QStringLiteral("INSERT INTO [T]([ID], [UUID], [Name]) VALUES(:ID, :UUID, :Name)"));
    EXPECT_EQ(Rec.GetSqlInsertSatatement(QStringLiteral("Empty"), ItemParams(), false),
              QStringLiteral("INSERT INTO [Empty]() VALUES()"));
}

TEST_F(OfflineMSSQL, UpdateTexts)
{
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("T"), ItemParams(), false),
              QStringLiteral("UPDATE [T] SET [UUID] = :UUID, [Name] = :Name WHERE [ID] = :ID "));
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("T"), ItemParams(Variant::Null()), true),
              QStringLiteral("UPDATE [T] SET [UUID] = :UUID WHERE [ID] = :ID "));
    // The server refuses writes to identity columns: they stay out of SET.
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("U"), ItemParams(), false),
              QStringLiteral("UPDATE [U] SET [Name] = :Name WHERE [UUID] = :UUID "));
    // The parameters are listed C, B, A, yet the expected SET and WHERE follow the table's order,
    // with A before B.
    const TParams pair = TParamsOf({{QStringLiteral("C"), ftString, Variant(QStringLiteral("c")), 5},
                                    {QStringLiteral("B"), ftString, Variant(QStringLiteral("b")), 5},
                                    {QStringLiteral("A"), ftInteger, Variant(1), 0}});
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("P"), pair, false),
              QStringLiteral("UPDATE [P] SET [C] = :C WHERE [A] = :A AND [B] = :B "));

    // Nothing to set: nothing to run.
    const TParams keyOnly = TParamsOf({{QStringLiteral("ID"), ftInteger, Variant(7), 0}});
    // With only the key given there is nothing to SET, so the builder returns an empty text
    // instead of a statement.
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("T"), keyOnly, false), QString());
    // No expectation is needed here: the offline connection raises on any statement, so Update
    // returning normally shows that it ran nothing for an empty update.
    Rec.Update(QStringLiteral("T"), keyOnly);  // the offline connection would raise on any statement
}

// Each builder must raise the same message, with the quoted table name put in place of 'T'.
TEST_F(OfflineMSSQL, MissingKeysRaiseThePrimaryKeyMessage)
{
    const QString message =
        QStringLiteral("La tabla 'T' no tiene definida una llave primaria. Por favor, verifique la estructura");
    const TParams noKey = TParamsOf({{QStringLiteral("Name"), ftString, Variant(QStringLiteral("n")), 10}});
    const struct {
        const char* Table;
        std::function<QString()> Build;
    } cases[] = {
        {"T", [&] { return Rec.GetSqlUpdateSatatement(QStringLiteral("T"), noKey, false); }},
        {"T", [&] { return Rec.GetSqlDeleteStatement(QStringLiteral("T"), noKey); }},
        // A table the database does not have cannot be updated either.
        {"Empty", [&] { return Rec.GetSqlUpdateSatatement(QStringLiteral("Empty"), ItemParams(), false); }},
        {"Empty", [&] { return Rec.GetSqlDeleteStatement(QStringLiteral("Empty"), ItemParams()); }},
    };
    // Each builder is expected to throw an Exception; returning any text, even an empty one,
    // counts as a failure.
    for (const auto& c : cases) {
        try {
            c.Build();
            ADD_FAILURE() << "no error for " << c.Table;
        } catch (const Exception& e) {
            // For the "Empty" cases, the expected message is the template with 'T' replaced by
            // 'Empty'.
            EXPECT_EQ(e.Message(), QString(message).replace(QStringLiteral("'T'"), u'\'' + QString::fromUtf8(c.Table) + u'\''));
        }
    }
}

TEST_F(OfflineMSSQL, DeleteTexts)
{
    EXPECT_EQ(Rec.GetSqlDeleteStatement(QStringLiteral("T"), ItemParams()), QStringLiteral("DELETE FROM [T] WHERE [ID] = :ID "));
    // The value "b'" carries an apostrophe so that the literal form below shows the doubling.
    const TParams pair = TParamsOf({{QStringLiteral("B"), ftString, Variant(QStringLiteral("b'")), 5},
                                    {QStringLiteral("A"), ftInteger, Variant(1), 0}});
    EXPECT_EQ(Rec.GetSqlDeleteStatement(QStringLiteral("P"), pair), QStringLiteral("DELETE FROM [P] WHERE [A] = :A AND [B] = :B "));
    Cnn.SetNoUseParamsForExecute(true);
    // With parameters off, values are written inline: the integer A as 1, and b' as 'b''' with the
    // apostrophe doubled inside the quotes. The space after the last condition stays.
    EXPECT_EQ(Rec.GetSqlDeleteStatement(QStringLiteral("P"), pair), QStringLiteral("DELETE FROM [P] WHERE [A] = 1 AND [B] = 'b''' "));
}

TEST_F(OfflineMSSQL, LiteralStatements)
{
    Cnn.SetNoUseParamsForExecute(true);
    const struct {
        int Size;
        const char* Expected;
    } cuts[] = {
        {10, "'O''Brien'"},
        {7, "'O''Brien'"},   // exactly the column's size: whole
        {5, "'O''Bri'"},     // longer: cut to the size, the apostrophe counted once
        {0, "'O''Brien'"},   // no size known: no cut
    };
    // Size 5 keeps "O'Bri", the first five characters, and only then is the apostrophe doubled,
    // giving 'O''Bri'. The UUID goes in as 'u-1', and the identity ID stays out.
    for (const auto& c : cuts)
        EXPECT_EQ(Rec.GetSqlInsertSatatement(QStringLiteral("T"), ItemParams(Variant(QStringLiteral("O'Brien")), c.Size), false),
                  QStringLiteral("INSERT INTO [T]([UUID], [Name]) VALUES('u-1', %1)").arg(QString::fromUtf8(c.Expected)))
            << c.Size;

    // An auto-increment key is written as its number: "WHERE [ID] = Null" would change nothing.
    TParams auto_ = ItemParams();
    auto_.ParamByName(QStringLiteral("id")).DataType = ftAutoInc;
    // The SET values follow the same literal rules: 'u-1' and 'O''Brien', with Unknown left out.
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("T"), auto_, false),
              QStringLiteral("UPDATE [T] SET [UUID] = 'u-1', [Name] = 'O''Brien' WHERE [ID] = 7 "));
    EXPECT_EQ(Rec.GetSqlDeleteStatement(QStringLiteral("T"), auto_), QStringLiteral("DELETE FROM [T] WHERE [ID] = 7 "));
}

TEST_F(OfflineMSSQL, DecimalsAndUnsignedNumbersKeepEveryDigit)
{
    // A row as a DECIMAL(18,4), a DECIMAL(38,10) and a BIGINT UNSIGNED column deliver it.
    CacheTable(Cnn, MakeTable(QStringLiteral("Money"), {QStringLiteral("ID*"), QStringLiteral("Price"),
                                                        QStringLiteral("Wide"), QStringLiteral("Big")}));
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    // Precision 18 with scale 4 holds -99999999999999.9999, which is fourteen integer digits and
    // four decimals.
    ds.FieldDefs().Add(QStringLiteral("Price"), ftFMTBcd, 4).Precision = 18;
    ds.FieldDefs().Add(QStringLiteral("Wide"), ftFMTBcd, 10).Precision = 38;
    // Precision 20 with scale 0 holds 18446744073709551615, the largest 64-bit unsigned value.
    ds.FieldDefs().Add(QStringLiteral("Big"), ftFMTBcd, 0).Precision = 20;
    ds.CreateDataSet();
    ds.AppendRecord({1, QStringLiteral("-99999999999999.9999"), QStringLiteral("1234567890123456789012345678.0123456789"),
                     Variant(18446744073709551615ULL)});
    Cnn.SetNoUseParamsForExecute(true);
    // The dataset's fields serve as the parameters here. With literals on, each decimal keeps all
    // its digits, and ID, the key, goes to WHERE.
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(QStringLiteral("Money"), ds.FieldList(), false),
              QStringLiteral("UPDATE [Money] SET [Price] = -99999999999999.9999, "
                             "[Wide] = 1234567890123456789012345678.0123456789, [Big] = 18446744073709551615 "
                             "WHERE [ID] = 1 "));
    QString text;
    bool blob = false;
    // The second argument false marks a value that is not last, so a comma follows. The blob flag
    // is only an output here.
    Rec.GetSqlFieldValue(*ds.FieldByName(QStringLiteral("Price")), false, text, blob);
    EXPECT_EQ(text, QStringLiteral("-99999999999999.999900,"));  // six decimals, as every number
    // With Last true there is no comma; the unsigned value gains ".000000" but keeps every integer
    // digit.
    Rec.GetSqlFieldValue(*ds.FieldByName(QStringLiteral("Big")), true, text, blob);
    EXPECT_EQ(text, QStringLiteral("18446744073709551615.000000"));
}

TEST_F(OfflineMSSQL, LookupsLastIdentityAndLimit)
{
    // The UUID goes into the lookup as a literal with its apostrophe doubled. An empty UUID falls
    // back to SELECT @@Identity.
    EXPECT_EQ(Rec.GetSqlLastInsertID(QStringLiteral("Item"), QStringLiteral("ab'c")),
              QStringLiteral("SELECT ID FROM [Item] WHERE UUID='ab''c'"));
    EXPECT_EQ(Rec.GetSqlLastInsertID(QStringLiteral("Item"), QString()), QStringLiteral("SELECT @@Identity"));
    // A clause is produced only when the connection's driver is in the set and the limit is
    // positive; TOP is SQL Server's form.
    EXPECT_EQ(Rec.GetSqlStatementLimit({drMSSQL}, 10), QStringLiteral("TOP 10"));
    EXPECT_EQ(Rec.GetSqlStatementLimit({drMySQL, drSQLite}, 10), QString());
    EXPECT_EQ(Rec.GetSqlStatementLimit({drMSSQL}, 0), QString());
}

// A table name built to end the brackets and add a statement stays one quoted name.
TEST_F(OfflineMSSQL, TableNamesStayOneName)
{
    // This name closes the bracket and appends statements; it must come back as one bracketed
    // name.
    const QString hostile = QStringLiteral("v] WHERE 1=0; DROP TABLE victim; --");
    CacheTable(Cnn, MakeTable(hostile, {QStringLiteral("ID*+"), QStringLiteral("UUID"), QStringLiteral("Na]me")}));
    const TParams params = TParamsOf({{QStringLiteral("ID"), ftInteger, Variant(7), 0},
                                      {QStringLiteral("UUID"), ftString, Variant(QStringLiteral("u")), 36}});
    // Inside brackets a closing bracket is doubled, so "v]" becomes "[v]]", and the whole name
    // stays one identifier that ends at the final "]".
    const QString quoted = QStringLiteral("[v]] WHERE 1=0; DROP TABLE victim; --]");
    EXPECT_EQ(Rec.GetSqlInsertSatatement(hostile, params, false), QStringLiteral("INSERT INTO %1([UUID]) VALUES(:UUID)").arg(quoted));
    EXPECT_EQ(Rec.GetSqlUpdateSatatement(hostile, params, false),
              QStringLiteral("UPDATE %1 SET [UUID] = :UUID WHERE [ID] = :ID ").arg(quoted));
    EXPECT_EQ(Rec.GetSqlDeleteStatement(hostile, params), QStringLiteral("DELETE FROM %1 WHERE [ID] = :ID ").arg(quoted));
    EXPECT_EQ(Rec.GetSqlLastInsertID(hostile, QStringLiteral("u")), QStringLiteral("SELECT ID FROM %1 WHERE UUID='u'").arg(quoted));
    // Names with apostrophes keep them as they are (they are no literal).
    CacheTable(Cnn, MakeTable(QStringLiteral("It's"), {QStringLiteral("ID*"), QStringLiteral("UUID")}));
    // An apostrophe has no meaning inside brackets, so it is not doubled.
    EXPECT_EQ(Rec.GetSqlDeleteStatement(QStringLiteral("It's"), params), QStringLiteral("DELETE FROM [It's] WHERE [ID] = :ID "));

    // A column name is a placeholder's name too: one that is not a plain name is refused there,
    // and quoted where values are literals.
    const TParams odd = TParamsOf({{QStringLiteral("ID"), ftInteger, Variant(7), 0},
                                   {QStringLiteral("Na]me"), ftString, Variant(QStringLiteral("n")), 10}});
    // With parameters on, the column name would also become the placeholder ":Na]me", which is
    // refused with EDatabaseError.
    EXPECT_THROW(Rec.GetSqlInsertSatatement(hostile, odd, false), EDatabaseError);
    Cnn.SetNoUseParamsForExecute(true);
    // With literals there is no placeholder, so the same column is accepted and quoted as
    // [Na]]me].
    EXPECT_EQ(Rec.GetSqlInsertSatatement(hostile, odd, false), QStringLiteral("INSERT INTO %1([Na]]me]) VALUES('n')").arg(quoted));
}

// SqlStatementLimit(driver, set, limit) gives a clause only when the driver is in the set and the
// limit is above zero. MySQL and SQLite take LIMIT n, and SQL Server takes TOP n. For example,
// drMySQL with {drMSSQL} and 10 gives nothing, and -1 gives nothing for any engine.
TEST(StatementLimit, ByEngine)
{
    const struct {
        TDriverOption Driver;
        TDriverOptions Options;
        int Limit;
        const char* Expected;
    } cases[] = {
        {drMySQL, {drMSSQL}, 10, ""},
        {drMySQL, {drMySQL, drSQLite}, 10, "LIMIT 10"},
        {drSQLite, {drMySQL, drSQLite}, 3, "LIMIT 3"},
        {drMSSQL, {drMSSQL}, 10, "TOP 10"},
        {drMySQL, {drMySQL, drSQLite}, 0, ""},
        {drSQLite, {drSQLite}, -1, ""},
        // A set naming several engines gives each its own clause.
        {drMySQL, {drMySQL, drMSSQL}, 5, "LIMIT 5"},
        {drMSSQL, {drMySQL, drMSSQL}, 5, "TOP 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlStatementLimit(c.Driver, c.Options, c.Limit), QString::fromUtf8(c.Expected)) << c.Driver << " " << c.Limit;
}

TEST(StatementBuilders, OtherEnginesQuoting)
{
    auto table = MakeTable(QStringLiteral("U"), {QStringLiteral("UUID*"), QStringLiteral("ID+"), QStringLiteral("Name")});
    // The dialect supplies the opening quote, the closing quote and the driver. These builders
    // take the table definition directly instead of reading a connection's cache.
    TSqlDialect mysql{QStringLiteral("`"), QStringLiteral("`"), drMySQL};
    const TParams params = TParamsOf({{QStringLiteral("UUID"), ftString, Variant(QStringLiteral("u")), 36},
                                      {QStringLiteral("ID"), ftInteger, Variant(3), 0},
                                      {QStringLiteral("Name"), ftString, Variant(QStringLiteral("n")), 10}});
    // Unlike SQL Server, the MySQL update keeps the identity column ID in SET; only the key UUID
    // goes to WHERE.
    EXPECT_EQ(BuildSqlUpdateStatement(mysql, QStringLiteral("U"), *table, params, false),
              QStringLiteral("UPDATE `U` SET `ID` = :ID, `Name` = :Name WHERE `UUID` = :UUID "));
    TSqlDialect sqlite{QStringLiteral("\""), QStringLiteral("\""), drSQLite};
    // The SQLite insert still leaves the identity column ID out.
    EXPECT_EQ(BuildSqlInsertStatement(sqlite, QStringLiteral("U"), *table, params, false),
              QStringLiteral("INSERT INTO \"U\"(\"UUID\", \"Name\") VALUES(:UUID, :Name)"));
}

// SqlParamValue writes one parameter as a literal for a driver. String kinds are cut to Size
// ("abcdef" with size 3 gives 'abc'), but memos never are. Null and empty Variants both give Null.
// Numbers given as text are written as numbers. 9007199254740993 is 2^53+1, which a double cannot
// hold, so it must stay an integer. 0.1+0.2 comes out as 0.3. Date-times keep their milliseconds,
// the byte form depends on the driver, and ftVariant gives Null.
TEST(SqlParamValue, EachKind)
{
    const QByteArray bytes("\x00\xAB\x10", 3);
    const TDateTime when = EncodeDateTime(2024, 3, 5, 13, 4, 5, 123);
    const struct {
        TFieldType Type;
        Variant Value;
        int Size;
        TDriverOption Driver;
        const char* Expected;
    } cases[] = {
        {ftString, Variant(QStringLiteral("O'Brien")), 10, drMySQL, "'O''Brien'"},
        {ftWideString, Variant(QStringLiteral("abcdef")), 3, drMySQL, "'abc'"},
        {ftFixedChar, Variant(QStringLiteral("ab")), 0, drMySQL, "'ab'"},
        {ftString, Variant::Null(), 10, drMySQL, "Null"},
        {ftString, Variant(), 10, drMySQL, "Null"},
        {ftMemo, Variant(QStringLiteral("it's long")), 2, drMySQL, "'it''s long'"},
        {ftWideMemo, Variant(QStringLiteral("x")), 0, drMySQL, "'x'"},
        {ftGuid, Variant(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")), 38, drMSSQL,
         "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
        {ftInteger, Variant(-42), 0, drMySQL, "-42"},
        {ftSmallint, Variant(QStringLiteral("12")), 0, drMySQL, "12"},
        {ftLargeint, Variant(9007199254740993LL), 0, drMySQL, "9007199254740993"},
        {ftAutoInc, Variant(7), 0, drMSSQL, "7"},
        {ftBoolean, Variant(true), 0, drMSSQL, "1"},
        {ftBoolean, Variant(false), 0, drSQLite, "0"},
        {ftFloat, Variant(2.5), 0, drMySQL, "2.5"},
        {ftFloat, Variant(0.1 + 0.2), 0, drMySQL, "0.3"},
        {ftCurrency, Variant(Currency::FromDouble(12.34)), 0, drMySQL, "12.34"},
        {ftFMTBcd, Variant(static_cast<long double>(1234567.891)), 0, drMySQL, "1234567.891"},
        {ftFMTBcd, Variant(QStringLiteral("12345678901234.5678")), 0, drMSSQL, "12345678901234.5678"},
        {ftBCD, Variant(QStringLiteral("-99999999999999.9999")), 0, drMySQL, "-99999999999999.9999"},
        // SQLite stops reading a statement at a NUL: such a text goes as its bytes, typed as text.
        {ftWideString, Variant(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")), 0, drSQLite,
         "CAST(X'610062' AS TEXT)"},
        {ftWideMemo, Variant(QString(QChar(u'\0'))), 0, drSQLite, "CAST(X'00' AS TEXT)"},
        {ftDate, Variant(when), 0, drMySQL, "'2024-03-05'"},
        {ftTime, Variant(when), 0, drMySQL, "'13:04:05'"},
        {ftDateTime, Variant(when), 0, drMySQL, "'2024-03-05 13:04:05.123'"},
        {ftTimeStamp, Variant(when), 0, drMySQL, "'2024-03-05 13:04:05.123'"},
        {ftBlob, Variant(bytes), 0, drMySQL, "X'00AB10'"},
        {ftVarBytes, Variant(bytes), 0, drSQLite, "X'00AB10'"},
        {ftGraphic, Variant(bytes), 0, drMSSQL, "0x00AB10"},
        {ftBytes, Variant(bytes), 0, drInterbase, "00AB10"},
        {ftBlob, Variant(QByteArray()), 0, drMySQL, "X''"},
        {ftBlob, Variant(QByteArray()), 0, drMSSQL, "0x"},
        {ftVariant, Variant(1), 0, drMySQL, "Null"},
    };
    for (const auto& c : cases) {
        TParam p(QStringLiteral("P"), c.Type);
        p.Size = c.Size;
        p.SetValue(c.Value);
        // The field type name labels a failing case, since several cases share a type.
        EXPECT_EQ(SqlParamValue(p, c.Driver), QString::fromUtf8(c.Expected)) << FieldTypeName(c.Type).toStdString();
    }

    // Numbers never take the locale's separators.
    TFormatSettings comma = FormatSettings();
    // A comma decimal separator and a dot thousands separator would turn 1234.5 into "1.234,5" if
    // the locale's separators were used.
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    // The scope object keeps these settings only until it is destroyed at the end of the test.
    TFormatSettingsScope scope(comma);
    TParam p(QStringLiteral("P"), ftFloat);
    p.SetValue(Variant(1234.5));
    EXPECT_EQ(SqlParamValue(p, drMySQL), QStringLiteral("1234.5"));
}

// SqlFieldValue writes a dataset field's current value, followed by a comma unless Last is true,
// and sets a flag for binary values. Unlike SqlParamValue, it doubles backslashes for MySQL only
// ('a''b\\c'), writes floats with six decimals (2.500000) and drops milliseconds from date-times.
// An empty blob or an unset field is written as NULL, without the blob flag.
TEST(SqlFieldValue, EachKind)
{
    TClientDataSet ds;
    ds.CreateField(QStringLiteral("S"), ftString, 10);
    ds.CreateField(QStringLiteral("M"), ftMemo);
    ds.CreateField(QStringLiteral("I"), ftInteger);
    ds.CreateField(QStringLiteral("L"), ftLargeint);
    ds.CreateField(QStringLiteral("B"), ftBoolean);
    ds.CreateField(QStringLiteral("F"), ftFloat);
    ds.CreateField(QStringLiteral("D"), ftDate);
    ds.CreateField(QStringLiteral("T"), ftTime);
    ds.CreateField(QStringLiteral("DT"), ftDateTime);
    ds.CreateField(QStringLiteral("BL"), ftBlob);
    ds.CreateField(QStringLiteral("E"), ftBlob);
    // N is never given a value, so it is written as NULL below.
    ds.CreateField(QStringLiteral("N"), ftInteger);
    ds.CreateField(QStringLiteral("V"), ftVariant);
    ds.CreateField(QStringLiteral("LN"), ftWideMemo);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName(QStringLiteral("S"))->SetAsString(QStringLiteral("a'b\\c"));
    ds.FieldByName(QStringLiteral("M"))->SetAsString(QStringLiteral("x\\y"));
    ds.FieldByName(QStringLiteral("I"))->SetAsInteger(-5);
    ds.FieldByName(QStringLiteral("L"))->SetAsLargeInt(9007199254740993LL);
    ds.FieldByName(QStringLiteral("B"))->SetAsBoolean(true);
    ds.FieldByName(QStringLiteral("F"))->SetAsFloat(2.5);
    ds.FieldByName(QStringLiteral("D"))->SetAsDateTime(EncodeDate(2024, 3, 5));
    ds.FieldByName(QStringLiteral("T"))->SetAsDateTime(EncodeTime(13, 4, 5, 0));
    ds.FieldByName(QStringLiteral("DT"))->SetAsDateTime(EncodeDateTime(2024, 3, 5, 13, 4, 5, 123));
    ds.FieldByName(QStringLiteral("BL"))->SetAsBytes(QByteArray("\x01\xFE", 2));
    ds.FieldByName(QStringLiteral("E"))->SetAsBytes(QByteArray());
    // V holds a value, yet ftVariant has no SQL form here; the check after the loop expects an
    // exception.
    ds.FieldByName(QStringLiteral("V"))->SetValue(Variant(1));
    ds.FieldByName(QStringLiteral("LN"))->SetAsString(QStringLiteral("a\r\nb"));
    ds.Post();

    const struct {
        const char* Field;
        TDriverOption Driver;
        bool Last;
        const char* Expected;
        bool Blob;
    } cases[] = {
        {"S", drMySQL, false, "'a''b\\\\c',", false},
        {"S", drSQLite, true, "'a''b\\c'", false},
        {"M", drMSSQL, false, "'x\\y',", false},
        {"I", drMySQL, false, "-5,", false},
        {"L", drMySQL, true, "9007199254740993", false},
        {"B", drMySQL, true, "1", false},
        {"F", drMySQL, false, "2.500000,", false},
        {"F", drMySQL, true, "2.500000", false},
        {"D", drMySQL, true, "'2024-03-05'", false},
        {"T", drMySQL, true, "'13:04:05'", false},
        {"DT", drMySQL, true, "'2024-03-05 13:04:05'", false},
        {"BL", drSQLite, true, "X'01FE'", true},
        {"BL", drMSSQL, false, "0x01FE,", true},
        {"E", drMySQL, true, "NULL", false},
        {"N", drMySQL, false, "NULL,", false},
        {"LN", drMySQL, true, "'a\\r\\nb'", false},
        // No control character stays inside SQL Server's quotes (see MSSQLTextLiterals).
        {"LN", drMSSQL, true, "'a'+CHAR(13)+CHAR(10)+'b'", false},
        {"LN", drSQLite, true, "CAST(X'610D0A62' AS TEXT)", false},
    };
    // The text and flag are fresh for each case, so no case can see a previous one's output.
    for (const auto& c : cases) {
        QString text;
        bool blob = false;
        SqlFieldValue(*ds.FieldByName(QString::fromUtf8(c.Field)), c.Last, text, blob, c.Driver);
        EXPECT_EQ(text, QString::fromUtf8(c.Expected)) << c.Field;
        EXPECT_EQ(blob, c.Blob) << c.Field;
    }
    QString text;
    bool blob = false;
    try {
        SqlFieldValue(*ds.FieldByName(QStringLiteral("V")), true, text, blob, drMySQL);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // An ftVariant field raises with this exact message, whereas SqlParamValue writes Null for
        // the same type.
        EXPECT_EQ(e.Message(), QStringLiteral("Field data type not supported: \"32\""));
    }
}

// InitValues gives a new row its starting values: 0 for the autoinc ID, 1 for recordstatusid, an
// empty string, false, a non-null Amount and the current time for Created. It leaves the memo
// null.
TEST(RecordHelpers, ParamsFromFieldsInitValuesAndPackets)
{
    TClientDataSet ds;
    ds.CreateField(QStringLiteral("ID"), ftAutoInc);
    ds.CreateField(QStringLiteral("recordstatusid"), ftInteger);
    ds.CreateField(QStringLiteral("Name"), ftString, 12);
    ds.CreateField(QStringLiteral("Active"), ftBoolean);
    ds.CreateField(QStringLiteral("Amount"), ftFloat);
    ds.CreateField(QStringLiteral("Created"), ftDateTime);
    ds.CreateField(QStringLiteral("Note"), ftMemo);
    ds.CreateDataSet();
    ds.Append();
    const TDateTime before = Now();
    // "before" holds the time just before the call, so Created must be at or after it.
    TDBRecords::InitValues(ds);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 0);
    EXPECT_FALSE(ds.FieldByName(QStringLiteral("ID"))->IsNull());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("recordstatusid"))->AsInteger(), 1);
    EXPECT_FALSE(ds.FieldByName(QStringLiteral("Name"))->IsNull());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Name"))->AsString(), QString());
    EXPECT_FALSE(ds.FieldByName(QStringLiteral("Active"))->AsBoolean());
    EXPECT_FALSE(ds.FieldByName(QStringLiteral("Amount"))->IsNull());
    EXPECT_GE(ds.FieldByName(QStringLiteral("Created"))->AsDateTime().Value(), before.Value());
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("Note"))->IsNull());
    ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("uno"));
    ds.Post();

    // The result has one parameter per field, in field order, each with the field's name, type,
    // size and value and ptInput as its direction. Index 6 is Note, which is still null.
    const auto params = TDBRecords::CreateDBParamsFromFields(ds.FieldList());
    ASSERT_EQ(params->Count(), 7);
    EXPECT_EQ((*params)[2].Name, QStringLiteral("Name"));
    EXPECT_EQ((*params)[2].DataType, ftString);
    EXPECT_EQ((*params)[2].Size, 12);
    EXPECT_EQ((*params)[2].AsString(), QStringLiteral("uno"));
    EXPECT_EQ((*params)[2].ParamType, ptInput);
    EXPECT_TRUE((*params)[6].IsNull());

    // The packet holds the visible rows only, without the change log.
    ds.Append();
    ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("dos"));
    ds.Post();
    // The filter leaves only the "dos" row visible, while the dataset holds two rows and a change
    // log for both appends.
    ds.SetFilter(QStringLiteral("Name = 'dos'"));
    ds.SetFiltered(true);
    TClientDataSet copy;
    // The copy gets only the visible row, with no pending changes and all seven fields.
    copy.SetData(TDBRecords::GetDataFromDataSet(ds));
    ASSERT_EQ(copy.RecordCount(), 1);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("dos"));
    EXPECT_EQ(copy.ChangeCount(), 0);
    EXPECT_EQ(copy.FieldCount(), 7);
}

// Sixteen tasks, each with its own connection to the same definition, build the same insert at
// once. Afterwards the shared schema holds one table entry for T, not one per task.
TEST(RecordsSchema, ConcurrentBuildersReadATableOnce)
{
    QTemporaryDir dir;
    auto definition = RecordsSQLiteDefinition(dir.filePath(QStringLiteral("c.db")));
    definition->CreateDBConnection()->Execute(QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT)"));
    const TParams params = TParamsOf({{QStringLiteral("ID"), ftInteger, Variant(1), 0},
                                      {QStringLiteral("Name"), ftString, Variant(QStringLiteral("n")), 0}});
    // Only the list's length matters; the lambda ignores its sixteen zero values.
    QList<int> runs(16);
    const QStringList texts = QtConcurrent::blockingMapped(runs, [&](int) {
        auto cnn = definition->CreateDBConnection();
        // Every result is compared against one expected text, so a task that saw a partly read
        // table would fail.
        return TDBRecords(*cnn).GetSqlInsertSatatement(QStringLiteral("T"), params, false);
    });
    for (const QString& t : texts)
        EXPECT_EQ(t, QStringLiteral("INSERT INTO \"T\"(\"ID\", \"Name\") VALUES(:ID, :Name)"));
    EXPECT_EQ(GlobalDBSchemas().GetItem(definition->Name())->Tables().Count(), 1);
}

TEST(MSSQLTextLiterals, TheReaderKnowsTheLineContinuation)
{
    // The rule the writers must meet, on the reader itself: a backslash right before a line break
    // inside a string constant vanishes with it.
    QString value;
    bool isNull = false;
    QString error;
    // The constant holds C:, a backslash, CR LF and "next". The backslash and the break vanish
    // together, leaving "C:next".
    ASSERT_TRUE(mssql_reader::ReadTextExpression(QStringLiteral("'C:\\\r\nnext'"), value, isNull, error)) << error.toStdString();
    EXPECT_EQ(value, QStringLiteral("C:next"));
    // This constant has an N prefix, a backslash before a lone LF, a CHAR(9) join and a doubled
    // apostrophe. The value read is "ab", a tab, then O'B.
    ASSERT_TRUE(mssql_reader::ReadTextExpression(QStringLiteral("N'a\\\nb'+CHAR(9)+'O''B'"), value, isNull, error));
    EXPECT_EQ(value, QStringLiteral("ab\tO'B"));
    // 'It's' ends the constant after "It" and leaves s' unparsed, so the reader fails.
    EXPECT_FALSE(mssql_reader::ReadTextExpression(QStringLiteral("'It's'"), value, isNull, error));
}

// Every text goes through SqlParamValue with four string types and through SqlFieldValue. Each
// resulting literal must read back to the same text through the SQL Server reader.
TEST(MSSQLTextLiterals, SqlServerStoresEveryTextAsItWas)
{
    // 3000 characters on each side of the backslash and LF make 6002 characters. At the three
    // bytes per character assumed by the check below, that is 18006 bytes, well past 8000.
    const QString longLine = QString(3000, u'x');
    const QString texts[] = {
        QStringLiteral("C:\\\r\nnext"),          // the path of a Windows folder, then a new line
        QStringLiteral("C:\\\nnext"),
        QStringLiteral("ends in a backslash\\"),
        QStringLiteral("\\\r\n\\\r\n"),
        QStringLiteral("O'Brien \\ 'quoted'"),
        QStringLiteral("line\r\nGO\r\nlast"),     // a GO line inside a value must not end a batch
        QStringLiteral("tab\there\x01"),
        QStringLiteral("ñ€Ω"),
        QString(),
        longLine + QStringLiteral("\\\n") + longLine,  // joined beyond 8000 bytes
    };
    TClientDataSet ds;
    ds.CreateField(QStringLiteral("Note"), ftWideMemo);
    ds.CreateDataSet();
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        QStringList literals;
        // The four types differ in width and size handling, but none is given a Size here, so no
        // text is cut.
        for (const TFieldType type : {ftString, ftWideString, ftMemo, ftWideMemo}) {
            TParam p(QStringLiteral("Note"), type);
            p.SetValue(Variant(text));
            literals.append(SqlParamValue(p, drMSSQL));
        }
        ds.Append();
        ds.FieldByName(QStringLiteral("Note"))->SetAsString(text);
        ds.Post();
        QString field;
        bool blob = false;
        // The field's literal joins the four parameter literals; it has no trailing comma because
        // Last is true.
        SqlFieldValue(*ds.FieldByName(QStringLiteral("Note")), true, field, blob, drMSSQL);
        literals.append(field);
        for (const QString& literal : literals) {
            QString value;
            bool isNull = false;
            QString error;
            // The empty text must also read back as a non-null value, so it is written as a quoted
            // constant, not Null.
            ASSERT_TRUE(mssql_reader::ReadTextExpression(literal, value, isNull, error)) << error.toStdString();
            EXPECT_FALSE(isNull);
            EXPECT_EQ(value, text);
            // No line of a statement or script starts inside a string constant.
            EXPECT_FALSE(literal.contains(u'\n') || literal.contains(u'\r'));
            // A join that could pass 8000 bytes is made as VARCHAR(MAX), or SQL Server cuts it.
            if (literal.contains(u'+') && text.size() * 3 > 8000)
                EXPECT_TRUE(literal.startsWith(QLatin1String("CAST('' AS VARCHAR(MAX))+"))) << literal.left(60).toStdString();
        }
    }
    // The text that was lost: the backslash stays in its own constant, the break comes after it.
    TParam p(QStringLiteral("Path"), ftString);
    p.SetValue(Variant(QStringLiteral("C:\\\r\nnext")));
    // The backslash ends its own constant 'C:\', and the break follows as CHAR(13)+CHAR(10), so no
    // backslash stands right before a break inside quotes.
    EXPECT_EQ(SqlParamValue(p, drMSSQL), QStringLiteral("'C:\\'+CHAR(13)+CHAR(10)+'next'"));
}

// Not-a-number and both infinities have no SQL literal. For each driver, both writers must raise
// EConvertError, and the parameter path's message must name the field and the kind of value.
TEST(FloatLiterals, NaNAndInfinitiesAreRefusedNamingTheField)
{
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    TClientDataSet ds;
    ds.CreateField(QStringLiteral("Amount"), ftFloat);
    ds.CreateDataSet();
    // Three values times three drivers give nine checks per writer. Each pass appends a row, so
    // the field path always sees the value just set.
    for (const double v : values) {
        for (const TDriverOption driver : {drMSSQL, drMySQL, drSQLite}) {
            TParam p(QStringLiteral("Amount"), ftFloat);
            p.SetValue(Variant(v));
            // If a text comes back, the value was written after all, and the failure shows what
            // was written.
            try {
                const QString text = SqlParamValue(p, driver);
                ADD_FAILURE() << "written as " << text.toStdString();
            } catch (const EConvertError& e) {
                EXPECT_TRUE(e.Message().startsWith(QLatin1String("Field \"Amount\": the value "))) << e.Message().toStdString();
                EXPECT_TRUE(e.Message().contains(std::isnan(v) ? QStringLiteral("NaN") : QStringLiteral("infinity")));
            }
            ds.Append();
            ds.FieldByName(QStringLiteral("Amount"))->SetAsFloat(v);
            ds.Post();
            QString text;
            bool blob = false;
            EXPECT_THROW(SqlFieldValue(*ds.FieldByName(QStringLiteral("Amount")), true, text, blob, driver), EConvertError);
        }
    }
}
