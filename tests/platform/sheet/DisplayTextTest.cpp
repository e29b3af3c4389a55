// Displayed texts where spreadsheet programs do more than print digits: conditional sections,
// fractions, serials that are no date, locale tags that name the language of month names, and
// times rounded to what the format shows. The expected texts are worked out by hand from the
// rules spreadsheet programs follow (a fraction is the closest one whose denominator has as many
// digits as the format; a time is rounded to the second before it is taken apart).
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/sheet/NumberFormat.h"

#include <gtest/gtest.h>

namespace {

// 2024-03-05 (a Tuesday) as a serial, and a time of day in seconds as a fraction of one.
constexpr double kTuesday = 45356;
constexpr double Seconds(double s)
{
    return s / 86400.0;
}

struct TCase {
    const char* Name;
    double Value;  // the number the file holds (a serial for dates)
    const char* Code;
    const char* Shown;
    bool Date1904 = false;
};

// A number cell the way the readers store it: a Date when its format shows dates and the serial
// is a date of the calendar, a Number otherwise.
TSheetCell AsRead(double value, const QString& code, bool date1904)
{
    if (IsDateFormat(code) && IsSheetDateInRange(value, date1904))
        return TSheetCell::FromDate(SheetSerialToDateTime(value, date1904), 1);
    return TSheetCell::FromNumber(value, 1);
}

void Check(const TCase& c)
{
    SCOPED_TRACE(std::string(c.Name) + ": " + c.Code);
    const QString code = QString::fromUtf8(c.Code);
    EXPECT_EQ(FormatCellText(AsRead(c.Value, code, c.Date1904), code, c.Date1904).toStdString(), std::string(c.Shown));
}

TEST(DisplayTextTest, ConditionalSectionsShowTheSectionWhoseConditionHolds)
{
    const TCase cases[] = {
        {"first condition holds", 50, "[Red][<=100]0;\"mes\"", "50"},
        {"at the limit", 100, "[Red][<=100]0;\"mes\"", "100"},
        {"past it: the other section", 150, "[Red][<=100]0;\"mes\"", "mes"},
        {"a negative number meets the first condition, with its sign", -5, "[Red][<=100]0;\"mes\"", "-5"},
        {"colours and conditions only: as the general format", 150, "[Red][<=100];[Blue][>100]", "150"},
        {"thousands above a limit", 1500, "[>=1000]#,##0,\"K\";0", "2K"},
        {"below it", 999, "[>=1000]#,##0,\"K\";0", "999"},
        {"two conditions, the second holds", 0, "[<0]\"neg\";[=0]\"cero\";0", "cero"},
        {"two conditions, neither holds", 7, "[<0]\"neg\";[=0]\"cero\";0", "7"},
        {"two conditions, the first holds", -3, "[<0]\"neg\";[=0]\"cero\";0", "neg"},
        // Without conditions the second section is the negative one and carries its own sign.
        {"plain sections still", -5, "0;(0)", "(5)"},
        {"an empty zero section hides zeros", 0, "0;-0;;@", ""},
    };
    for (const TCase& c : cases)
        Check(c);
}

TEST(DisplayTextTest, FractionsAreTheClosestWithTheDigitsTheFormatGives)
{
    const TCase cases[] = {
        {"a quarter", 1.25, "# ?/?", "1 1/4"},
        {"no whole part", 0.5, "# ?/?", " 1/2"},
        {"negative", -1.25, "# ?/?", "-1 1/4"},
        // A whole number leaves the fraction's place blank, so that columns stay aligned.
        {"whole", 2, "# ?/?", "2    "},
        {"zero", 0, "# ?/?", "0    "},
        // pi - 3 = 0.14159...: 1/7 is the closest with one digit, 14/99 with two.
        {"one digit", 3.14159265358979, "# ?/?", "3 1/7"},
        {"two digits", 3.14159265358979, "# ??/??", "3 14/99"},
        {"three digits", 3.14159265358979, "# ???/???", "3  16/113"},
        {"improper", 1.25, "?/?", "5/4"},
        // A fixed denominator: the numerator rounded, the fraction not reduced (1.3 * 8 = 10.4).
        {"eighths", 1.3, "# ?/8", "1 2/8"},
        {"hundredths", 0.257, "# ??/100", " 26/100"},
        {"with a literal", 2.5, "\"aprox. \"# ?/?", "aprox. 2 1/2"},
    };
    for (const TCase& c : cases)
        Check(c);
}

TEST(DisplayTextTest, SerialsThatAreNoDateShowAsHashes)
{
    const TCase cases[] = {
        {"the calendar's last day", 2958465, "yyyy-mm-dd", "9999-12-31"},
        {"the day after", 2958466, "yyyy-mm-dd", "####"},
        {"far past it", 1e300, "dd/mm/yyyy hh:mm", "####"},
        {"below 0 in the 1900 system", -1, "yyyy-mm-dd", "####"},
        {"a negative time in the 1900 system", -0.5, "h:mm", "####"},
        {"a negative elapsed time in the 1900 system", -1.5, "[h]:mm", "####"},
        // The 1904 system shows a time before its start with a minus sign.
        {"a negative time in the 1904 system", -0.5, "h:mm", "-12:00", true},
        {"day 0 of the 1904 system", 0, "yyyy-mm-dd", "1904-01-01", true},
    };
    for (const TCase& c : cases)
        Check(c);
}

TEST(DisplayTextTest, ALocaleTagNamesTheLanguageOfMonthsAndDays)
{
    // The process's names are Spanish (Mexico) by default; the tag of English (US), 409, gives
    // English ones, that of Spanish (Mexico), 80A, Spanish ones whatever the process has.
    const TFormatSettingsScope spanish(TFormatSettings::SpanishMexico());
    const TCase cases[] = {
        {"English month", kTuesday, "[$-409]mmmm d, yyyy", "March 5, 2024"},
        {"English day", kTuesday, "[$-409]dddd", "Tuesday"},
        {"English short month", kTuesday, "[$-409]d-mmm-yy", "5-Mar-24"},
        {"a tag with a symbol", kTuesday, "[$USD-409]mmm", "USDMar"},
        {"Spanish month", kTuesday, "[$-80A]mmmm", "marzo"},
        {"no tag: the process's names", kTuesday, "mmmm", "marzo"},
    };
    for (const TCase& c : cases)
        Check(c);
    const TFormatSettingsScope english(TFormatSettings::Invariant());
    Check({"Spanish tag, English process", kTuesday, "[$-80A]dddd", "martes"});
}

TEST(DisplayTextTest, TimesAreRoundedToWhatTheFormatShows)
{
    const TCase cases[] = {
        {"to the second", kTuesday + Seconds(10 * 3600 + 30 * 60 + 59.6), "h:mm:ss", "10:31:00"},
        {"down to the second", kTuesday + Seconds(10 * 3600 + 30 * 60 + 59.4), "h:mm:ss", "10:30:59"},
        {"the minutes of a rounded time", kTuesday + Seconds(10 * 3600 + 30 * 60 + 59.6), "hh:mm", "10:31"},
        {"into the next day", kTuesday + Seconds(86399.7), "yyyy-mm-dd hh:mm:ss", "2024-03-06 00:00:00"},
        {"to the tenth", Seconds(62.37), "mm:ss.0", "01:02.4"},
        {"to the hundredth", Seconds(62.371), "mm:ss.00", "01:02.37"},
        {"elapsed hours", 1.5 + Seconds(0.6), "[h]:mm:ss", "36:00:01"},
        {"twelve-hour clock", kTuesday + Seconds(12 * 3600 - 0.4), "h:mm:ss AM/PM", "12:00:00 PM"},
    };
    for (const TCase& c : cases)
        Check(c);
}

TEST(DisplayTextTest, AMinusGoesBeforeTheWholeTextAndTrailingCommasScale)
{
    // A section without a negative one of its own shows a negative number with a minus before
    // everything it shows, its literals too; commas after the last digit scale by a thousand
    // each, after decimals too.
    const TCase cases[] = {
        {"a currency sign in quotes", -1234.5678, "\"$\"#,##0.00", "-$1,234.57"},
        {"an escaped currency sign", -1, "\\$#,##0", "-$1"},
        {"a locale's symbol", -0.5, "[$$-409]#,##0.00", "-$0.50"},
        {"a literal before the digits", -5, "\"Saldo \"0", "-Saldo 5"},
        {"a blank between the digits", -1, "# ##0", "- 1"},
        {"a positive one is as it was", 1234.5678, "\"$\"#,##0.00", "$1,234.57"},
        {"a negative section carries its own sign", -5, "\"Saldo \"0;\"Debe \"0", "Debe 5"},
        {"millions with a decimal", 123456789.123, "0.0,,\"M\"", "123.5M"},
        {"a few millions", 2958465.5, "0.0,,\"M\"", "3.0M"},
        {"thousands after the decimals", 1234567, "#,##0.00,\"K\"", "1,234.57K"},
        {"thousands without decimals", 1234567, "#,##0,", "1,235"},
        {"a negative in millions", -2500000, "0.0,,\"M\"", "-2.5M"},
    };
    for (const TCase& c : cases)
        Check(c);
}

}  // namespace
