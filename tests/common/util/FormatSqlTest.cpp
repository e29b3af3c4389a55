/*
 * Pins the behaviour of TUtil::FormatSQL and FormatParams, which expand "{index:type}"
 * placeholders with values from a list, and of the SQL literal helpers beside them. Most tables
 * run twice, under default settings and under a comma-decimal locale installed by
 * TFormatSettingsScope, to show which outputs ignore the locale. Error cases check the exception
 * class and, where pinned, the message, so a change in wording or in the order of checks shows up
 * here.
 */
#include "common/util/Util.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A locale far from the invariant one: "," decimals, "." thousands and time separator.
TFormatSettings CommaLocale()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.TimeSeparator = u'.';
    fs.DateSeparator = u'-';
    fs.ShortDateFormat = QStringLiteral("dd-mm-yyyy");
    return fs;
}

// Pairs a name, printed with each failure, with the settings a test installs for that pass.
struct TLocale {
    const char* name;
    TFormatSettings settings;
};

// Default-constructed settings act as the dot locale; every locale-sweeping test in this file
// reuses these same two.
std::vector<TLocale> Locales()
{
    return {{"dot", TFormatSettings()}, {"comma", CommaLocale()}};
}

// A fixed stamp with nonzero milliseconds (89), so the "z" types must show .089 and the others
// prove they drop it.
const TDateTime Stamp = EncodeDateTime(2021, 3, 4, 5, 6, 7, 89);

// One row: the format text, the values its indexes pick from, and the text both expanders must
// give.
struct TExpandCase {
    const char* fmt;
    TVariantList values;
    QString expected;
};

// The expander's own table: the results do not depend on the locale.
TEST(FormatSQL, ExpandsEveryTypeUnderTwoLocales)
{
    // The rows fix the type rules: plain and "s" double single quotes, "s" turns null into ''
    // while "sn" gives NULL, "su" and "lk" upper-case only ASCII letters (ñ and é stay), "n"
    // rounds half away from zero (2.5 and -2.5 at n0 give 3 and -3), currency raw 12345 is 1.2345
    // and prints 1.23, zero or empty dates give NULL, and a stray "}" or an empty type after ":"
    // passes through.
    const std::vector<TExpandCase> cases = {
        {"{0}", {"O'Brien"}, "O''Brien"},
        {"{0:s}", {"O'Brien"}, "'O''Brien'"},
        {"{0:s}", {Variant::Null()}, "''"},
        {"{0:sn}", {Variant::Null()}, "NULL"},
        {"{0:sn}", {QString()}, "NULL"},
        {"{0:sn}", {"x"}, "'x'"},
        {"{0:sn}", {Variant()}, "NULL"},
        {"{0:sn}", {0}, "'0'"},
        {"{0:su}", {"o'neil"}, "'O''NEIL'"},
        {"{0:su}", {"añil é"}, "'AñIL é'"},
        {"{0:lk}", {"añil"}, "'%AñIL%'"},
        {"{0:lk}", {"o'n"}, "'%O''N%'"},
        {"{0:n}", {3.14159}, "3.14"},
        {"{0:n4}", {3.14159}, "3.1416"},
        {"{0:N6}", {2.5}, "2.500000"},
        {"{0:n}", {Variant::Null()}, "0.00"},
        {"{0:n}", {QString()}, "0.00"},
        {"{0:n}", {Variant()}, "0.00"},
        {"{0:n0}", {2.5}, "3"},
        {"{0:n0}", {-2.5}, "-3"},
        {"{0:n6x}", {1.5}, "1.50"},  // "6x" is no precision
        {"{0:n2}", {1234567.891L}, "1234567.89"},
        {"{0:n2}", {Currency::FromRaw(12345)}, "1.23"},
        {"{0:n}", {7}, "7.00"},
        {"{0:d}", {Stamp}, "'2021-03-04'"},
        {"{0:t}", {Stamp}, "'05:06:07'"},
        {"{0:tz}", {Stamp}, "'05:06:07.089'"},
        {"{0:dt}", {Stamp}, "'2021-03-04 05:06:07'"},
        {"{0:dtz}", {Stamp}, "'2021-03-04 05:06:07.089'"},
        {"{0:dt}", {0}, "NULL"},
        {"{0:dt}", {TDateTime()}, "NULL"},
        {"{0:dtz}", {0}, "NULL"},
        {"{0:DT}", {Stamp}, "'2021-03-04 05:06:07'"},
        {"{0:s1}", {"a"}, "'a'"},
        {"{0:xml}", {"a<b & Ñ"}, "a&#60;b &#38; &#209;"},
        {"{0:xml}", {"\"'>ÁÉÍÓÚáéíóúñ ü"}, "&#34;&#39;&#62;&#193;&#201;&#205;&#211;&#218;&#225;&#233;&#237;&#243;&#250;&#241; ü"},
        {"{0:nfq}", {"a = 'x'"}, "a = 'x'"},
        {"{0:json}", {"a\"b"}, "\"ab\""},
        {"{0:json}", {Variant::Null()}, "\"null\""},
        {"{0:json}", {Variant()}, "\"\""},
        {"{1} {0} {1}", {"x", "y"}, "y x y"},
        {"{0} {0:s}", {"a", "unused"}, "a 'a'"},
        {"SELECT 1", {}, "SELECT 1"},
        {"X", {}, "X"},
        {"", {}, ""},
        {"a } b", {}, "a } b"},
        {"{0}}", {"v"}, "v}"},
        {"{0:}", {"v"}, "v"},
        {"{ 1}", {"a", "b"}, "b"},
    };
    // Each pass installs its locale through a scope object that lives for that loop iteration.
    for (const TLocale& locale : Locales()) {
        TFormatSettingsScope scope(locale.settings);
        for (const TExpandCase& c : cases) {
            // Both entry points are held to the same table, so they cannot drift apart.
            EXPECT_EQ(TUtil::FormatSQL(QString::fromUtf8(c.fmt), c.values), c.expected)
                << locale.name << ": " << c.fmt;
            EXPECT_EQ(FormatParams(QString::fromUtf8(c.fmt), c.values), c.expected) << locale.name << ": " << c.fmt;
        }
    }
}

// Untyped placeholders print numbers with the locale's decimal separator while "n" always writes a
// point: under the comma locale 2.5 gives "2,5" but {0:n3} gives "2.500".
TEST(FormatSQL, UntypedNumbersFollowTheLocale)
{
    {
        TFormatSettingsScope scope(TFormatSettings{});
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0} {0:n3}"), {2.5}), QStringLiteral("2.5 2.500"));
    }
    {
        TFormatSettingsScope scope(CommaLocale());
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0} {0:n3}"), {2.5}), QStringLiteral("2,5 2.500"));
        // A text in the locale's number format converts for "n".
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0:n1}"), {"1,25"}), QStringLiteral("1.3"));
    }
}

// Decimal values keep their full precision through both paths: 12345678901234.56785 at n4 gives
// ...5679, and -99999999999999.9999 at n2 rounds half away from zero to -100000000000000.00.
TEST(FormatSQL, DecimalsKeepEveryDigit)
{
    const Variant price(TBcd::Parse(u"12345678901234.56785"));
    const Variant low(TBcd::Parse(u"-99999999999999.9999"));
    const Variant wide(TBcd::Parse(u"12345678901234567890123456789.123456789"));
    for (const TLocale& locale : Locales()) {
        TFormatSettingsScope scope(locale.settings);
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0:n4} {1:n4} {1:n2} {2:n0} {2:n9}"), {price, low, wide}),
                  QStringLiteral("12345678901234.5679 -99999999999999.9999 -100000000000000.00 "
                                 "12345678901234567890123456789 12345678901234567890123456789.123456789"))
            << locale.name;
    }
    // Outside the loop's scopes, the untyped and "s" forms both show the point form of the
    // decimal.
    EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0} {0:s}"), {low}),
              QStringLiteral("-99999999999999.9999 '-99999999999999.9999'"));
    TFormatSettingsScope scope(CommaLocale());
    // Untyped decimals follow the locale just like floats: the point becomes a comma.
    EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0}"), {low}), QStringLiteral("-99999999999999,9999"));
}

// An empty message leaves only the class checked, for errors whose text comes from the variant
// conversion.
struct TErrorCase {
    const char* fmt;
    TVariantList values;
    const char* className;
    QString message;  // empty: not pinned
};

TEST(FormatSQL, FailuresCarryTheirMessages)
{
    // The rows fix the parse order: an unclosed brace reports the rest of the text ("a {0" names
    // "0"), a type starting with a digit is rejected as invalid while an unknown letter type is
    // unsupported, a non-numeric index raises EConvertError, and an index outside the list names
    // both the index and the value count.
    const std::vector<TErrorCase> cases = {
        {"{}", {"a"}, "Exception", "Parameter not valid \"}\"."},
        {"a {0", {"a"}, "Exception", "Parameter not valid \"0\"."},
        {"{0} and {1", {"a", "b"}, "Exception", "Parameter not valid \"1\"."},
        {"{", {}, "Exception", "Parameter not valid \"\"."},
        {"{0:1s}", {"a"}, "Exception", "Param data type invalid."},
        {"{0:q}", {"a"}, "Exception", "Param data type not supported."},
        {"{0:b}", {true}, "Exception", "Param data type not supported."},
        {"{0:nx}", {1.5}, "Exception", "Param data type not supported."},
        {"{x}", {"a"}, "EConvertError", "'x' is not a valid integer value"},
        {"{:s}", {"a"}, "EConvertError", "'' is not a valid integer value"},
        {"{ 1 }", {"a", "b"}, "EConvertError", "' 1 ' is not a valid integer value"},
        // A type that starts with a digit fails before the index is read; an unknown type only after it.
        {"{x:1s}", {"a"}, "Exception", "Param data type invalid."},
        {"{x:q}", {"a"}, "EConvertError", "'x' is not a valid integer value"},
        {"{0:n}", {"abc"}, "EVariantTypeCastError", ""},
        {"{0:d}", {"not a date"}, "EVariantTypeCastError", ""},
        {"{0:d}", {Variant::Null()}, "EVariantTypeCastError", ""},
        // Outside the value list: a clear error instead of reading past it.
        {"{1}", {"a"}, "EArgumentOutOfRangeException", "Parameter index 1 out of range: 1 value(s) given."},
        {"{0:s}", {}, "EArgumentOutOfRangeException", "Parameter index 0 out of range: 0 value(s) given."},
        {"{-1}", {"a"}, "EArgumentOutOfRangeException", "Parameter index -1 out of range: 1 value(s) given."},
    };
    // A call that returns is itself a failure; errors are then compared by ClassName instead of
    // catch type, so the exact class is pinned, not just a base.
    for (const TErrorCase& c : cases) {
        try {
            const QString r = TUtil::FormatSQL(QString::fromUtf8(c.fmt), c.values);
            ADD_FAILURE() << c.fmt << " gave " << r.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName(), QString::fromUtf8(c.className)) << c.fmt << ": " << e.what();
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.Message(), c.message) << c.fmt;
            }
        }
    }
}

// Both null and an empty variant count as no value for "dt" and "dtz", whereas "d" raises on null
// (see the error table).
TEST(FormatSQL, DateTimeTypesGiveNullForNoValue)
{
    for (const Variant& v : {Variant::Null(), Variant()}) {
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0:dt}"), {v}), QStringLiteral("NULL"));
        EXPECT_EQ(TUtil::FormatSQL(QStringLiteral("{0:dtz}"), {v}), QStringLiteral("NULL"));
    }
}

TEST(FormatSQL, JsonLiteralStaysValidJson)
{
    const QString r = TUtil::FormatSQL(QStringLiteral("{0:json}"), {QString::fromUtf8("C:\\temp\n\"x\"\t\x01é")});
    EXPECT_EQ(r, QStringLiteral("\"C:\\\\temp\\nx\\t\\u0001\u00E9\""));
    const nlohmann::json parsed = nlohmann::json::parse(r.toStdString());
    EXPECT_EQ(QString::fromStdString(parsed.get<std::string>()), QString::fromUtf8("C:\\temp\nx\t\x01é"));
}

// The list form joins lines with CR-LF before expanding, so a placeholder on any line resolves;
// ConcatLn of no lines is empty and of one line adds no separator.
TEST(FormatSQL, LinesFormJoinsWithCrLfThenExpands)
{
    const QStringList lines = {QStringLiteral("SELECT *"), QStringLiteral("FROM [T] WHERE ID = {0}")};
    const QString expected = QStringLiteral("SELECT *\r\nFROM [T] WHERE ID = 5");
    EXPECT_EQ(TUtil::FormatSQL(lines, {5}), expected);
    EXPECT_EQ(FormatParamsLines(lines, {5}), expected);
    EXPECT_EQ(TUtil::ConcatLn({}), QString());
    EXPECT_EQ(TUtil::ConcatLn({QStringLiteral("a")}), QStringLiteral("a"));
}

// Replace is case-sensitive, scans left to right without overlap ("aaa" with "aa" gives "ba"),
// does not rescan inserted text, and leaves the text alone for an empty pattern; FixQuote doubles
// each single quote.
TEST(FormatSQL, ReplaceAndFixQuote)
{
    EXPECT_EQ(TUtil::Replace(QStringLiteral("aXbXc"), QStringLiteral("X"), QStringLiteral("XX")), QStringLiteral("aXXbXXc"));
    EXPECT_EQ(TUtil::Replace(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b")), QStringLiteral("ba"));
    EXPECT_EQ(TUtil::Replace(QStringLiteral("Abc"), QStringLiteral("a"), QStringLiteral("x")), QStringLiteral("Abc"));
    EXPECT_EQ(TUtil::Replace(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(TUtil::FixQuote(QStringLiteral("it's 'x'")), QStringLiteral("it''s ''x''"));
}

struct TNumericCase {
    long double value;
    int decimals;
    const char* expected;
};

// StrDBNumeric rounds half away from zero and always writes a point with no thousands separator
// under either locale: 2.675 gives 2.68, -2.5 at 0 decimals gives -3, and a negative decimal count
// acts as zero (12.3 gives 12).
TEST(StrDBNumeric, RoundsHalfAwayFromZeroWithAPointUnderTwoLocales)
{
    const TNumericCase cases[] = {
        {2.675L, 2, "2.68"},   {-2.675L, 2, "-2.68"}, {2.5L, 0, "3"},         {-2.5L, 0, "-3"},
        {0.5L, 0, "1"},        {3.14159L, 4, "3.1416"}, {1234567.5L, 1, "1234567.5"}, {0, 2, "0.00"},
        {0.05L, 1, "0.1"},     {12.3L, -1, "12"},     {1e15L, 2, "1000000000000000.00"}, {0.001L, 3, "0.001"},
    };
    for (const TLocale& locale : Locales()) {
        TFormatSettingsScope scope(locale.settings);
        for (const TNumericCase& c : cases)
            EXPECT_EQ(TUtil::StrDBNumeric(c.value, c.decimals), QString::fromUtf8(c.expected))
                << locale.name << ": " << static_cast<double>(c.value) << "/" << c.decimals;
    }
}

// Database literals use fixed "-" and ":" separators whatever the locale; a zero TDateTime prints
// as 1899-12-30, and 23:59:59.999 is cut to 23:59:59 rather than rolling into the next day.
TEST(StrDb, DateLiteralsIgnoreTheLocaleSeparators)
{
    TFormatSettingsScope scope(CommaLocale());
    EXPECT_EQ(TUtil::StrDbDate(Stamp), QStringLiteral("2021-03-04"));
    EXPECT_EQ(TUtil::StrDbDateTime(Stamp), QStringLiteral("2021-03-04 05:06:07"));
    EXPECT_EQ(TUtil::StrDbDateTimeMilliSeconds(Stamp), QStringLiteral("2021-03-04 05:06:07.089"));
    EXPECT_EQ(TUtil::StrDbTime(Stamp), QStringLiteral("05:06:07"));
    EXPECT_EQ(TUtil::StrDbTimeMilliSeconds(Stamp), QStringLiteral("05:06:07.089"));
    EXPECT_EQ(TUtil::StrDbDateTime(EncodeDateTime(2021, 12, 31, 23, 59, 59, 999)), QStringLiteral("2021-12-31 23:59:59"));
    EXPECT_EQ(TUtil::StrDbDateTime(TDateTime()), QStringLiteral("1899-12-30 00:00:00"));
}

}  // namespace
