/*
 * Checks the platform's core helpers against fixed expected text: number patterns and general
 * float text under a point and a comma locale, date encoding, decoding and formatting, strict
 * string readers, Variant conversion and equality, the single-byte code page and resource lookup
 * by name. Each locale-dependent call takes its settings explicitly or from a
 * TFormatSettingsScope, so the results do not depend on the machine.
 */
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/Resources.h"
#include "platform/core/Variant.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>

namespace {

// Settings that swap the separators, so a pattern's "," and "." come out as "." and ","
// respectively.
TFormatSettings Comma()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
}

struct FloatCase {
    const char* format;
    long double value;
    const char* dot;    // with "." decimal and "," thousands
    const char* comma;  // with "," decimal and "." thousands
};

TEST(FormatFloat, PatternsUnderTwoLocales)
{
    // Each pattern and value are formatted twice, and only the separators differ between the
    // expected columns. Halves round away from zero ("0." gives 3 for 2.5 and -3 for -2.5). The
    // value 0.001 takes the third, zero section because it shows as 0.00 under the first.
    const FloatCase cases[] = {
        {"#,##0.00", 1234567.891L, "1,234,567.89", "1.234.567,89"},
        {"#,##0.00", -1234.5L, "-1,234.50", "-1.234,50"},
        {"0.", 2.5L, "3", "3"},
        {"0.", -2.5L, "-3", "-3"},
        {"0.00", 2.675L, "2.68", "2,68"},
        {"0.0000", 3.14159L, "3.1416", "3,1416"},
        {"#.##", 0.5L, ".5", ",5"},
        {"000", 7, "007", "007"},
        {"0", 12345, "12345", "12345"},
        {"0.00;(0.00);'zero'", -3.5L, "(3.50)", "(3,50)"},
        {"0.00;(0.00);'zero'", 0.001L, "zero", "zero"},
        {"\"$\"#,##0.00", 1000, "$1,000.00", "$1.000,00"},
        {"#,##0.00 %", 12.5L, "12.50 %", "12,50 %"},
        {"0.00E+00", 12345, "1.23E+04", "1,23E+04"},
        {"#,##0", 999999, "999,999", "999.999"},
        {"0.##", 1.0L, "1", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.format), c.value, TFormatSettings()), QString::fromUtf8(c.dot))
            << c.format;
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.format), c.value, Comma()), QString::fromUtf8(c.comma)) << c.format;
    }
}

TEST(FormatFloat, GeneralText)
{
    EXPECT_EQ(FloatToStr(3.14159L), "3.14159");
    EXPECT_EQ(FloatToStr(0.1), "0.1");
    // Large values switch to exponent form with an upper-case E and no sign or padding in the
    // exponent.
    EXPECT_EQ(FloatToStr(1e20L), "1E20");
    EXPECT_EQ(FloatToStr(-2.5L, Comma()), "-2,5");
    EXPECT_EQ(FloatToStr(100), "100");
}

TEST(DateTime, EncodeDecodeAndFormat)
{
    TDateTime d = EncodeDateTime(2021, 3, 4, 5, 6, 7, 89);
    // DateOf drops the time part, leaving the whole day count.
    EXPECT_DOUBLE_EQ(DateOf(d).Val, 44259.0);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", d), "2021-03-04 05:06:07.089");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", d), "2021-03-04T05:06:07");
    // After hh, "mm" reads as minutes, not the month, so 06 here is the minutes.
    EXPECT_EQ(FormatDateTime("hh:mm", d), "05:06");
    EXPECT_EQ(FormatDateTime("yyyymmdd", EncodeDate(1899, 12, 30)), "18991230");
    // Days before the zero point still format correctly, and DecodeDate of -1.25 below also lands
    // on 1899-12-29.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(1899, 12, 29)), "1899-12-29");
    int y, m, dd;
    DecodeDate(TDateTime(-1.25), y, m, dd);
    // Packing year, month and day into one number checks all three at once: 1899*10000 + 12*100 +
    // 29 = 18991229.
    EXPECT_EQ(y * 10000 + m * 100 + dd, 18991229);
    // Thursday being 5 means the count starts with Sunday as 1.
    EXPECT_EQ(DayOfWeek(EncodeDate(2021, 3, 4)), 5);  // Thursday
    EXPECT_THROW(EncodeDate(2021, 2, 30), EConvertError);
    // The default settings write day/month/year and omit the time when it is midnight.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2021, 3, 4)), "04/03/2021");
    EXPECT_EQ(DateTimeToStr(d), "04/03/2021 05:06:07");
}

TEST(Readers, StrictIntegersFloatsAndDates)
{
    EXPECT_EQ(StrToInt(" 42"), 42);
    // Leading spaces and a "$" hex prefix are accepted, while trailing spaces, letters and empty
    // text throw.
    EXPECT_EQ(StrToInt("$FF"), 255);
    EXPECT_THROW(StrToInt("42 "), EConvertError);
    EXPECT_THROW(StrToInt("x"), EConvertError);
    EXPECT_THROW(StrToInt(""), EConvertError);
    long double f;
    EXPECT_TRUE(TryStrToFloat("1,5", f, Comma()));
    EXPECT_EQ(f, 1.5L);
    EXPECT_FALSE(TryStrToFloat("1,5", f, TFormatSettings()));
    // Thousands separators are not accepted when reading, even in the locale that writes them.
    EXPECT_FALSE(TryStrToFloat("1,000.5", f, TFormatSettings()));
    TDateTime d;
    ASSERT_TRUE(TryStrToDateTime("04/03/2021 05:06", d));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", d), "2021-03-04 05:06");
    // Date text is read day first, and an impossible day fails instead of rolling over.
    EXPECT_FALSE(TryStrToDate("31/02/2021", d));
}

TEST(VariantTest, ValueTextConversionsAndEquality)
{
    // Null turns into empty text, but its ToInt throws, while a default-constructed Variant reads
    // as 0.
    EXPECT_EQ(Variant::Null().ToString(), "");
    EXPECT_EQ(Variant(true).ToString(), "True");
    EXPECT_EQ(Variant(2.5).ToString(), "2.5");
    {
        // The scope replaces the default settings only until the closing brace, so Variant(2.5)
        // writes a comma inside the braces and a point again after them.
        TFormatSettingsScope scope(Comma());
        EXPECT_EQ(Variant(2.5).ToString(), "2,5");
    }
    EXPECT_EQ(Variant("42").ToInt(), 42);
    EXPECT_THROW(Variant("abc").ToInt(), EVariantTypeCastError);
    EXPECT_THROW(Variant::Null().ToInt(), EVariantTypeCastError);
    EXPECT_EQ(Variant().ToInt(), 0);
    // Null equals only Null, while other values compare across types, so a date of 0 equals 0 and
    // 1 equals 1.0.
    EXPECT_TRUE(Variant::Null() == Variant::Null());
    EXPECT_FALSE(Variant::Null() == Variant(""));
    EXPECT_FALSE(Variant::Null() == Variant(0));
    EXPECT_TRUE(Variant("") == Variant(""));
    EXPECT_TRUE(Variant(TDateTime(0)) == Variant(0));
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    // Raw holds the amount times 10000, rounded: 1.23455 becomes 12345.5, rounded up to 12346.
    EXPECT_EQ(Variant(Currency::FromDouble(1.23455L)).ToCurrency().Raw, 12346);
}

TEST(AnsiCodePage, Windows1252)
{
    // Characters the code page lacks, such as the check mark and the emoji below, encode as "?",
    // and decoding gives back the text with those marks replaced.
    const QString text = QStringLiteral("Contraseña €ŽŸ ✓");
    const QByteArray bytes = AnsiEncode(text);
    EXPECT_EQ(bytes, QByteArray("Contrase\xF1" "a \x80\x8E\x9F ?"));
    EXPECT_EQ(AnsiDecode(bytes), QStringLiteral("Contraseña €ŽŸ ?"));
    EXPECT_EQ(AnsiEncode(QString::fromUtf8("\xF0\x9F\x98\x80")), QByteArray("?"));
}

TEST(Resources, SatFilesByNameInAnyCase)
{
    QTV_REQUIRE_SAT_RESOURCES();
    // The same resource names written in several mixes of case must all be found.
    for (const char* name : {"cfdv3_3xsd", "CFDV3_3XSD", "Cfdv3_3Xsd", "tdCFDIxsd", "tfd1_1xslt", "utileriasxslt"}) {
        auto data = TResources::Find(QString::fromLatin1(name));
        ASSERT_TRUE(data.has_value()) << name;
        EXPECT_TRUE(data->contains("<?xml") || data->contains("<xs") || data->contains("<xsl")) << name;
    }
    EXPECT_FALSE(TResources::Exists("nosuchresource"));
    try {
        TResources::Get("nosuchresource");
        FAIL();
    } catch (const EResNotFound& e) {
        // Get throws EResNotFound, and both the message and the class name it reports are checked.
        EXPECT_EQ(e.Message(), "Resource \"nosuchresource\" not found");
        EXPECT_EQ(e.ClassName(), "EResNotFound");
    }
}

}  // namespace
