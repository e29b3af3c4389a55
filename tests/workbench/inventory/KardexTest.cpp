// The kardex's running totals, worked out on results made by hand: exact sums rounded at each step,
// NULLs as 0, and columns that no longer carry the narrow type of the query's placeholder literal.
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One addition case: the two operands and the expected sum, all as decimal texts compared with the
// result's ToString.
struct TBcdAddCase {
    const char* A;
    const char* B;
    const char* Sum;
};

TEST(BcdAddTest, AddsExactly)
{
    // The cases cross zero, carry across the decimal point (0.999999 + 0.000001 prints "1",
    // without trailing zeros), cancel to exactly 0 and carry into a twenty-first digit.
    const TBcdAddCase cases[] = {
        {"1", "2", "3"},
        {"-1", "0.5", "-0.5"},
        {"0.999999", "0.000001", "1"},
        {"-12345678901234.123456", "12345678901234.123457", "0.000001"},
        {"5", "-5", "0"},
        {"-0.3", "-0.7", "-1"},
        {"99999999999999999999", "1", "100000000000000000000"},
        {"0.001", "1000", "1000.001"},
        {"0", "-7.25", "-7.25"},
        {"2.5", "-10", "-7.5"},
    };
    for (const TBcdAddCase& c : cases) {
        EXPECT_EQ(BcdAdd(TBcd::Parse(QString::fromLatin1(c.A)), TBcd::Parse(QString::fromLatin1(c.B))).ToString(),
                  QString::fromLatin1(c.Sum))
            << c.A << " + " << c.B;
        // Each case also runs with its operands swapped, so a sum that depends on operand order
        // fails here.
        EXPECT_EQ(BcdAdd(TBcd::Parse(QString::fromLatin1(c.B)), TBcd::Parse(QString::fromLatin1(c.A))).ToString(),
                  QString::fromLatin1(c.Sum))
            << c.B << " + " << c.A;
    }
}

// A kardex result as the query gives it: the placeholders typed as the literal 0.000000 makes them
// (DECIMAL(7,6) on MySQL), or as doubles when placeholderType says so.
QByteArray KardexPacket(const QList<std::optional<QString>>& AQuantities, TFieldType APlaceholderType = ftFMTBcd,
                        TFieldType AValueType = ftFMTBcd)
{
    // Columns in order: ID, then each value column followed by its placeholder total, then
    // TableName; AppendRow below relies on this order.
    TClientDataSet ds;
    auto value = [&](const QString& AName, int APrecision, int AScale) {
        // For ftFMTBcd the size argument is the scale and Precision is set; any other type gets 0
        // for both.
        TFieldDef& d = ds.FieldDefs().Add(AName, AValueType, AValueType == ftFMTBcd ? AScale : 0);
        d.Precision = AValueType == ftFMTBcd ? APrecision : 0;
    };
    auto placeholder = [&](const QString& AName) {
        // Placeholders are DECIMAL(7,6): scale 6, precision 7, unless APlaceholderType asks for
        // another type.
        TFieldDef& d = ds.FieldDefs().Add(AName, APlaceholderType, APlaceholderType == ftFMTBcd ? 6 : 0);
        d.Precision = APlaceholderType == ftFMTBcd ? 7 : 0;
    };
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    value(KardexFields::Quantity, 21, 6);
    placeholder(KardexFields::Kardex);
    value(KardexFields::QuantityOnHand, 21, 6);
    placeholder(KardexFields::KardexOnHand);
    value(KardexFields::TotalCost, 41, 12);
    placeholder(KardexFields::KardexTotalCost);
    ds.FieldDefs().Add(QStringLiteral("TableName"), ftString, 30);
    ds.CreateDataSet();
    ds.BeginBulkLoad();
    int id = 0;
    for (const std::optional<QString>& q : AQuantities) {
        // A missing quantity becomes NULL; otherwise the text is parsed as a BCD or read as a
        // double, following AValueType.
        const Variant v = !q ? Variant::Null()
                          : AValueType == ftFMTBcd ? Variant(TBcd::Parse(*q))
                                                   : Variant(q->toDouble());
        // The same value goes into all three value columns and every placeholder starts as an
        // empty TBcd, so the three running totals must match one expected list.
        ds.AppendRow({++id, v, Variant(TBcd()), v, Variant(TBcd()), v, Variant(TBcd()), QStringLiteral("SaleDocumentDetail")});
    }
    ds.EndBulkLoad();
    return ds.Data();
}

// Reads one column back from a packet and formats each row with six decimals, so a total of 1
// comes back as "1.000000".
QStringList Column(const QByteArray& APacket, const QString& AField)
{
    TClientDataSet ds;
    ds.SetData(APacket);
    QStringList values;
    const int index = ds.FieldByName(AField)->Index();
    for (int r = 0; r < ds.RecordCount(); ++r)
        values << ds.RecordValue(r, index).ToBcd().ToFixed(6);
    return values;
}

struct TKardexCase {
    const char* Name;
    QList<std::optional<QString>> Quantities;
    QStringList Totals;
};

TEST(KardexTest, RunningTotalsRoundEachStepAndCountNullAsZero)
{
    // First case: 1 - 0.3333333 = 0.6666667, which rounds to 0.666667, and adding 2 gives
    // 2.666667. Second case: -0.0000005 rounds to -0.000001, then adding 1.0000005 gives
    // 0.9999995, which rounds to 1.000000. Rounding each row first would have ended at 0.999999.
    const TKardexCase cases[] = {
        {"each step rounded to six decimals",
         {QStringLiteral("1"), QStringLiteral("-0.3333333"), QStringLiteral("2")},
         {QStringLiteral("1.000000"), QStringLiteral("0.666667"), QStringLiteral("2.666667")}},
        {"halves away from zero, on the sum and not on the row",
         {QStringLiteral("-0.0000005"), QStringLiteral("1.0000005"), QStringLiteral("-0.0000005")},
         {QStringLiteral("-0.000001"), QStringLiteral("1.000000"), QStringLiteral("1.000000")}},
        {"a NULL quantity adds nothing",
         {QStringLiteral("2"), std::nullopt, QStringLiteral("3")},
         {QStringLiteral("2.000000"), QStringLiteral("2.000000"), QStringLiteral("5.000000")}},
        {"totals far beyond the placeholder literal's seven digits",
         {QStringLiteral("12345678901234.123456"), QStringLiteral("12345678901234.123456"),
          QStringLiteral("-0.000001")},
         {QStringLiteral("12345678901234.123456"), QStringLiteral("24691357802468.246912"),
          QStringLiteral("24691357802468.246911")}},
        {"no rows", {}, {}},
    };
    for (const TKardexCase& c : cases) {
        // The placeholders keep their default DECIMAL(7,6) type here, yet the fourth case's totals
        // reach fourteen integer digits.
        const QByteArray kardex = BuildKardex(KardexPacket(c.Quantities));
        for (const QString& total : {KardexFields::Kardex, KardexFields::KardexOnHand, KardexFields::KardexTotalCost})
            EXPECT_EQ(Column(kardex, total), c.Totals) << c.Name << ": " << total.toStdString();
    }
}

// 0.333333499999 rounds down to 0.333333; adding 0.333333500001 gives 0.666667 after rounding,
// whether or not the previous total was rounded first.
TEST(KardexTest, TotalCostOfTwelveDecimalsIsRoundedOnTheSum)
{
    // Quantity × cost carries twelve decimals: 0.3333335 rounds up each time it is added.
    const QByteArray kardex =
        BuildKardex(KardexPacket({QStringLiteral("0.333333499999"), QStringLiteral("0.333333500001")}));
    EXPECT_EQ(Column(kardex, KardexFields::KardexTotalCost),
              (QStringList{QStringLiteral("0.333333"), QStringLiteral("0.666667")}));
}

TEST(KardexTest, TotalsBecomeExactDecimalsWhateverThePlaceholderWas)
{
    // SQLite gives the literal 0.000000 as a double and the quantities as doubles too: three times
    // 0.1 is 0.3, not the double sum 0.30000000000000004.
    for (TFieldType placeholder : {ftFMTBcd, ftFloat}) {
        // The quantities arrive as doubles, and the placeholder type alternates between DECIMAL
        // and double.
        const QByteArray kardex = BuildKardex(
            KardexPacket({QStringLiteral("0.1"), QStringLiteral("0.1"), QStringLiteral("0.1")}, placeholder, ftFloat));
        TClientDataSet ds;
        ds.SetData(kardex);
        for (const QString& total : {KardexFields::Kardex, KardexFields::KardexOnHand, KardexFields::KardexTotalCost}) {
            const TField* f = ds.FieldByName(total);
            // Whatever the placeholder was, each total column is rebuilt as an exact decimal of
            // scale 6 and the largest precision TBcd allows.
            EXPECT_EQ(f->DataType(), ftFMTBcd) << total.toStdString();
            EXPECT_EQ(f->Size(), 6);
            EXPECT_EQ(f->Precision(), TBcd::MaxPrecision);
        }
        // The last row holds the total of all three 0.1 quantities.
        ds.Last();
        EXPECT_EQ(ds.FieldByName(KardexFields::Kardex)->AsBCD().ToString(), QStringLiteral("0.3"));
        // The other columns and the rows stay as they came.
        EXPECT_EQ(ds.RecordCount(), 3);
        EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
        EXPECT_EQ(ds.FieldByName(QStringLiteral("TableName"))->AsString(), QStringLiteral("SaleDocumentDetail"));
        // Only the total columns are retyped; the quantity column keeps the double type it came
        // with.
        EXPECT_EQ(ds.FieldByName(KardexFields::Quantity)->DataType(), ftFloat);
    }
}

}  // namespace
