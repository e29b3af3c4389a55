// Exact decimals: their texts, rounding, order and conversions, and how Variants carry them.
#include "platform/core/Bcd.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Variant.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Comma as decimal separator and dot for thousands. It is used both as explicit FormatBcd settings
// and inside a TFormatSettingsScope.
TFormatSettings CommaDecimals()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
}

// 35 integer digits plus 30 decimals make 65 digits, the most a decimal holds in these cases. By
// contrast, "1e66" needs 67 integer digits and is refused.
const char* const k65 = "12345678901234567890123456789012345.678901234567890123456789012345";

} // namespace

TEST(Bcd, TextsReadAndWrittenExactly)
{
    const struct {
        const char* text;
        const char* canonical;  // nullptr: not a decimal
        // Precision counts integer digits without leading zeros plus the scale. For example,
        // "0.001" is 3,3, "7.5" is 2,1, and zero is 0,0.
        int precision, scale;
    } cases[] = {
        {"12345678901234.5678", "12345678901234.5678", 18, 4},
        {"-99999999999999.9999", "-99999999999999.9999", 18, 4},
        {"  +007.50  ", "7.5", 2, 1},
        {"0.001", "0.001", 3, 3},
        {".5", "0.5", 1, 1},
        {"-.5", "-0.5", 1, 1},
        {"-0.000", "0", 0, 0},
        {"1000", "1000", 4, 0},
        {"1.5e3", "1500", 4, 0},
        {"25E-4", "0.0025", 4, 4},
        {"18446744073709551615", "18446744073709551615", 20, 0},
        {k65, k65, 65, 30},
        // More digits than a decimal holds: the last ones are rounded off, half away from zero.
        {"0.123456789012345678901234567890123456789012345678901234567890123456789", "0.12345678901234567890123456789012345678901234567890123456789012346", 65, 65},
        {"", nullptr, 0, 0},
        {"-", nullptr, 0, 0},
        {"1.2.3", nullptr, 0, 0},
        {"1,5", nullptr, 0, 0},
        {"12abc", nullptr, 0, 0},
        {"1e", nullptr, 0, 0},
        {"1e66", nullptr, 0, 0},  // 67 integer digits
    };
    // Each text must parse or fail as listed. Parsed ones must also give the canonical text and
    // the expected precision and scale.
    for (const auto& c : cases) {
        TBcd v;
        const bool ok = TBcd::TryParse(QString::fromLatin1(c.text), v);
        // ASSERT stops the test at the first wrong verdict, so the checks below never run on a
        // value left unset by a failed parse.
        ASSERT_EQ(ok, c.canonical != nullptr) << c.text;
        if (!ok)
            continue;
        // The canonical text expands exponents, drops surrounding blanks, the plus sign, leading
        // and trailing zeros and the sign of zero, and puts "0" before a bare point.
        EXPECT_EQ(v.ToString(), QString::fromLatin1(c.canonical)) << c.text;
        EXPECT_EQ(v.Precision(), c.precision) << c.text;
        EXPECT_EQ(v.Scale(), c.scale) << c.text;
        // Parsing the canonical text back must give an equal value.
        EXPECT_EQ(TBcd::Parse(v.ToString()), v) << c.text;
    }
    // Parse throws EConvertError where TryParse only returns false.
    EXPECT_THROW(TBcd::Parse(u"x"), EConvertError);
    // The separator argument is honoured both when reading and when writing, so "-1234,5" survives
    // the round trip.
    EXPECT_EQ(TBcd::Parse(u"-1234,5", u',').ToString(u','), QStringLiteral("-1234,5"));
}

TEST(Bcd, RoundingAndFixedTexts)
{
    const struct {
        const char* value;
        int decimals;
        const char* awayFromZero;
        const char* toEven;
        const char* fixed;
    } cases[] = {
        {"2.345", 2, "2.35", "2.34", "2.35"},
        {"-2.345", 2, "-2.35", "-2.34", "-2.35"},
        {"2.5", 0, "3", "2", "3"},
        {"3.5", 0, "4", "4", "4"},
        {"-0.4", 0, "0", "0", "0"},
        {"9.995", 2, "10", "10", "10.00"},
        {"0.0004", 3, "0", "0", "0.000"},
        {"0.0005", 3, "0.001", "0", "0.001"},
        {"1.5", 4, "1.5", "1.5", "1.5000"},
        {"12345678901234.56785", 4, "12345678901234.5679", "12345678901234.5678", "12345678901234.5679"},
    };
    for (const auto& c : cases) {
        const TBcd v = TBcd::Parse(QString::fromLatin1(c.value));
        // Round by default takes a tie away from zero and drops trailing zeros. For example, 9.995
        // at 2 decimals gives "10".
        EXPECT_EQ(v.Round(c.decimals).ToString(), QString::fromLatin1(c.awayFromZero)) << c.value;
        // With true, a tie goes to the even digit. So 2.345 gives 2.34, since 4 is even, and
        // 0.0005 at 3 decimals gives 0.
        EXPECT_EQ(v.Round(c.decimals, true).ToString(), QString::fromLatin1(c.toEven)) << c.value;
        // ToFixed rounds away from zero and then pads to exactly the requested decimals. For
        // example, 1.5 at 4 gives "1.5000".
        EXPECT_EQ(v.ToFixed(c.decimals), QString::fromLatin1(c.fixed)) << c.value;
    }
}

TEST(Bcd, OrderIsNumeric)
{
    const char* ascending[] = {"-100", "-99.99", "-0.5", "-0.001", "0", "0.001", "0.01", "0.5", "1", "1.0001",
                               "9.9", "10", "99999999999999.9999", k65};
    // All 14×14 pairs of the strictly ascending list are compared. Compare must return exactly -1,
    // 0 or 1, not just the right sign.
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j) {
            const TBcd a = TBcd::Parse(QString::fromLatin1(ascending[i]));
            const TBcd b = TBcd::Parse(QString::fromLatin1(ascending[j]));
            EXPECT_EQ(TBcd::Compare(a, b), i < j ? -1 : (i > j ? 1 : 0)) << ascending[i] << " vs " << ascending[j];
        }
    // Trailing zeros do not change the value, so 1.50 equals 1.5.
    EXPECT_EQ(TBcd::Parse(u"1.50"), TBcd::Parse(u"1.5"));
}

TEST(Bcd, ConversionsKeepOrRefuseTheValue)
{
    // FromDouble yields the shortest decimal that reads back as the same double. That gives "0.1"
    // for 0.1, but 17 digits for 0.1+0.2.
    EXPECT_EQ(TBcd::FromDouble(0.1).ToString(), QStringLiteral("0.1"));
    EXPECT_EQ(TBcd::FromDouble(0.1 + 0.2).ToString(), QStringLiteral("0.30000000000000004"));
    // Large doubles are written out in full, never in exponent form.
    EXPECT_EQ(TBcd::FromDouble(1e21).ToString(), QStringLiteral("1000000000000000000000"));
    // A double passed through FromExtended keeps its short form, not the long binary expansion of
    // the widened value.
    EXPECT_EQ(TBcd::FromExtended(1234567.891).ToString(), QStringLiteral("1234567.891"));  // a widened double
    EXPECT_EQ(TBcd::FromExtended(0.1L).ToString(), QStringLiteral("0.1"));
    EXPECT_THROW(TBcd::FromDouble(std::numeric_limits<double>::quiet_NaN()), EConvertError);
    // 1e70 has more integer digits than a decimal holds, so it overflows rather than failing to
    // convert.
    EXPECT_THROW(TBcd::FromDouble(1e70), EBcdOverflowException);
    EXPECT_EQ(TBcd::FromInt64(std::numeric_limits<qint64>::min()).ToString(), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(TBcd::FromUInt64(std::numeric_limits<quint64>::max()).ToString(), QStringLiteral("18446744073709551615"));
    // A Currency raw value is the amount times 10000, so -12345678 reads as -1234.5678.
    EXPECT_EQ(TBcd::FromCurrency(Currency::FromRaw(-12345678)).ToString(), QStringLiteral("-1234.5678"));

    qint64 i = 0;
    EXPECT_TRUE(TBcd::Parse(u"-9223372036854775808").TryToInt64(i));
    EXPECT_EQ(i, std::numeric_limits<qint64>::min());
    // One past qint64's maximum is refused instead of wrapping.
    EXPECT_FALSE(TBcd::Parse(u"9223372036854775808").TryToInt64(i));
    EXPECT_TRUE(TBcd::Parse(u"2.5").TryToInt64(i));
    EXPECT_EQ(i, 2);  // half to even, as the platform's Round
    quint64 u = 0;
    EXPECT_TRUE(TBcd::Parse(u"18446744073709551615").TryToUInt64(u));
    EXPECT_EQ(u, std::numeric_limits<quint64>::max());
    // One past quint64's maximum is refused, and so is any negative value.
    EXPECT_FALSE(TBcd::Parse(u"18446744073709551616").TryToUInt64(u));
    EXPECT_FALSE(TBcd::Parse(u"-1").TryToUInt64(u));
    Currency c;
    EXPECT_TRUE(TBcd::Parse(u"-99999999999999.9999").TryToCurrency(c));
    EXPECT_EQ(c.Raw, -999999999999999999LL);
    // 922337203685478 × 10000 is 9223372036854780000, which is above qint64's maximum, so the
    // conversion fails.
    EXPECT_FALSE(TBcd::Parse(u"922337203685478").TryToCurrency(c));
    EXPECT_DOUBLE_EQ(TBcd::Parse(u"12345678901234.5678").ToDouble(), 12345678901234.5678);
}

TEST(Bcd, VariantsCarryDecimalsExactly)
{
    const TBcd big = TBcd::Parse(u"12345678901234.5678");
    const Variant v(big);
    EXPECT_TRUE(v.IsBcd());
    EXPECT_TRUE(v.IsNumeric());
    // The Variant reports its decimal type under the name "FMTBcd".
    EXPECT_EQ(v.TypeName(), QStringLiteral("FMTBcd"));
    EXPECT_EQ(v.RawString(), QStringLiteral("12345678901234.5678"));
    EXPECT_EQ(v.ToBcd(), big);
    EXPECT_EQ(v.ToString(), QStringLiteral("12345678901234.5678"));
    {
        // The scope applies comma settings for this block only. ToString and text-to-Bcd
        // conversion follow them, and the dot form returns after the block.
        TFormatSettingsScope scope(CommaDecimals());
        EXPECT_EQ(v.ToString(), QStringLiteral("12345678901234,5678"));
        EXPECT_EQ(Variant(QStringLiteral("12345678901234,5678")).ToBcd(), big);
    }
    // The raw Currency value is the decimal times 10000.
    EXPECT_EQ(v.ToCurrency().Raw, 123456789012345678LL);
    EXPECT_EQ(Variant(TBcd::Parse(u"-2.5")).ToInt64(), -2);
    // 1e30 is outside qint64, so the Variant conversion throws EVariantError.
    EXPECT_THROW(Variant(TBcd::Parse(u"1e30")).ToInt64(), EVariantError);

    // Exact equality: one unit in the last place is a different value.
    EXPECT_TRUE(v == Variant(QStringLiteral("12345678901234.5678")));
    EXPECT_FALSE(v == Variant(TBcd::Parse(u"12345678901234.5679")));
    // The double nearest 12345678901234.5678 is not exactly that decimal, so the two Variants are
    // unequal.
    EXPECT_FALSE(v == Variant(12345678901234.5678));
    // Decimal 0.1 equals the double 0.1, and decimal 3 equals the integer 3. A NaN equals neither.
    EXPECT_TRUE(Variant(TBcd::Parse(u"0.1")) == Variant(0.1));
    EXPECT_TRUE(Variant(TBcd::Parse(u"3")) == Variant(3));
    EXPECT_FALSE(Variant(TBcd::Parse(u"3")) == Variant(std::numeric_limits<double>::quiet_NaN()));

    // Unsigned 64-bit values beyond the signed range are carried as decimals, not wrapped.
    const Variant top(std::numeric_limits<unsigned long long>::max());
    // The unsigned maximum becomes a decimal. qint64's maximum at 410 still fits and stays an
    // Integer.
    EXPECT_TRUE(top.IsBcd());
    EXPECT_EQ(top.ToString(), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(Variant(9223372036854775807ULL).Type(), TVarType::Integer);
}

TEST(Bcd, PatternsFormatEveryDigit)
{
    const struct {
        const char* format;
        const char* value;
        const char* dot;
        const char* comma;
    } cases[] = {
        {"#,##0.00", "12345678901234567890.125", "12,345,678,901,234,567,890.13", "12.345.678.901.234.567.890,13"},
        {"0.0000", "-99999999999999.9999", "-99999999999999.9999", "-99999999999999,9999"},
        {"#,##0.00;(#,##0.00)", "-1234.5", "(1,234.50)", "(1.234,50)"},
        {"0.00;-0.00;'cero'", "0.001", "cero", "cero"},
        {"0.###", "2.5", "2.5", "2,5"},
        {"0.00E+00", "12345678901234.5678", "1.23E+13", "1,23E+13"},
        {"", "-1234.5678", "-1234.5678", "-1234,5678"},
    };
    // Each pattern is formatted twice, with invariant settings and with comma settings. Only the
    // separators may differ between the two results.
    for (const auto& c : cases) {
        const TBcd v = TBcd::Parse(QString::fromLatin1(c.value));
        // A ';' splits the pattern into positive, negative and zero sections. 0.001 rounds to 0.00
        // under "0.00", so the zero section 'cero' applies.
        EXPECT_EQ(FormatBcd(QString::fromLatin1(c.format), v, TFormatSettings::Invariant()), QString::fromLatin1(c.dot))
            << c.format << " " << c.value;
        EXPECT_EQ(FormatBcd(QString::fromLatin1(c.format), v, CommaDecimals()), QString::fromLatin1(c.comma))
            << c.format << " " << c.value;
    }
}

// A zone suffix (Z, ±hh:mm, ±hhmm or ±hh) is converted to UTC. For example, 05:06 at -06:00
// becomes 11:06, and 22:30 at -0600 moves to the next day.
TEST(ISO8601, DatesTimesAndZones)
{
    const struct {
        const char* text;
        bool ok;
        int y, mo, d, h, mi, s, ms;
    } cases[] = {
        {"2021-03-04", true, 2021, 3, 4, 0, 0, 0, 0},
        {"2021-03-04 05:06:07", true, 2021, 3, 4, 5, 6, 7, 0},
        {"2021-03-04T05:06:07.089", true, 2021, 3, 4, 5, 6, 7, 89},
        {"2021-03-04T05:06", true, 2021, 3, 4, 5, 6, 0, 0},
        {"2021-03-04T05:06:07Z", true, 2021, 3, 4, 5, 6, 7, 0},
        {"2021-03-04T05:06:07-06:00", true, 2021, 3, 4, 11, 6, 7, 0},
        {"2021-03-04T22:30:00-0600", true, 2021, 3, 5, 4, 30, 0, 0},  // past midnight in UTC
        {"2021-03-04T01:00:00+02", true, 2021, 3, 3, 23, 0, 0, 0},
        {"1899-12-29T06:00:00", true, 1899, 12, 29, 6, 0, 0, 0},  // before day 0 the time still counts forward
        {"2021-02-30", false, 0, 0, 0, 0, 0, 0, 0},
        {"2021-03-04T25:00:00", false, 0, 0, 0, 0, 0, 0, 0},
        {"2021-03-04T05:06:07+", false, 0, 0, 0, 0, 0, 0, 0},
        {"2021-03-04X05:06", false, 0, 0, 0, 0, 0, 0, 0},
        {"1614834367", false, 0, 0, 0, 0, 0, 0, 0},
        {"04/03/2021", false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TDateTime v;
        // ASSERT stops at the first wrong verdict, so v is never decoded after a failed parse.
        ASSERT_EQ(TryISO8601ToDate(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (!c.ok)
            continue;
        int y, mo, d, h, mi, s, ms;
        // The expected fields are compared as one list, so a single failure message shows all
        // seven values.
        DecodeDateTime(v, y, mo, d, h, mi, s, ms);
        EXPECT_EQ(QList<int>({y, mo, d, h, mi, s, ms}), QList<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms})) << c.text;
    }
}
