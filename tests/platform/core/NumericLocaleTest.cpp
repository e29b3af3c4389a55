// Numbers read and written the same whatever the C library's locale: on a desktop whose locale
// writes decimals with a comma, the C library's readers and printf follow it, ours must not.
#include "platform/core/Bcd.h"
#include "platform/core/Format.h"
#include "platform/core/Variant.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Comma decimal and point thousands, to show that explicit settings still win over the C library's
// locale.
TFormatSettings CommaSettings()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
}

TEST(NumbersInAnyLocale, ReadWrittenAndRoundedAlike)
{
    // Runs every check once in the C locale and once under each of two locales that write decimals
    // with a comma. TNumericLocaleScope changes LC_NUMERIC for its lifetime and reports a failure
    // through Error() instead of falling back.
    for (const char* locale : {"C", kCommaLocales[0], kCommaLocales[1]}) {
        SCOPED_TRACE(locale);
        // Left empty for the C pass, so the locale is not changed there.
        std::optional<TNumericLocaleScope> numbers;
        if (std::string(locale) != "C") {
            numbers.emplace(locale);
            ASSERT_TRUE(numbers->Error().isEmpty()) << numbers->Error().toStdString();
        }
        const struct {
            const char* Text;
            long double Value;
        } reads[] = {
            {"677.83", 677.83L}, {"1709.12", 1709.12L}, {"-0.5", -0.5L}, {"2010.01", 2010.01L},
            {"1.5e3", 1500.0L},  {"12E-2", 0.12L},      {"+7", 7.0L},     {"-1e+2", -100.0L},
        };
        for (const auto& r : reads) {
            long double v = 0;
            // Invariant settings read a point as the decimal separator and accept exponents and a
            // leading plus.
            EXPECT_TRUE(TryStrToFloat(QString::fromLatin1(r.Text), v, TFormatSettings::Invariant())) << r.Text;
            EXPECT_EQ(v, r.Value) << r.Text;
        }
        long double v = 0;
        EXPECT_TRUE(TryStrToFloat(QStringLiteral("677,83"), v, CommaSettings()));
        EXPECT_EQ(v, 677.83L);
        // With point settings a comma is not a decimal separator, so the text fails to read.
        EXPECT_FALSE(TryStrToFloat(QStringLiteral("677,83"), v, TFormatSettings::Invariant()));
        EXPECT_EQ(StrToFloat(QStringLiteral("2010.01"), TFormatSettings::Invariant()), 2010.01L);

        // Formatting follows the settings passed in, not the process locale: the same value shows
        // as "2,010.01" or "2.010,01".
        EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 2010.01L, TFormatSettings::Invariant()), "2,010.01");
        EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 2010.01L, CommaSettings()), "2.010,01");
        EXPECT_EQ(FormatFloat(QStringLiteral("0.000000"), 677.83L, TFormatSettings::Invariant()), "677.830000");
        EXPECT_EQ(FloatToStr(677.83L, TFormatSettings::Invariant()), "677.83");
        // Halves go away from zero at the given number of decimals: 2010.005 becomes 2010.01 and
        // -677.825 becomes -677.83.
        EXPECT_EQ(RoundHalfAwayFromZero(2010.005L, 2), 2010.01L);
        EXPECT_EQ(RoundHalfAwayFromZero(-677.825L, 2), -677.83L);
        // BCD and Variant conversions from and to text also keep the point, whatever the locale.
        EXPECT_EQ(TBcd::FromDouble(677.83).ToString(), "677.83");
        EXPECT_EQ(Variant(QStringLiteral("677.83")).ToDouble(), 677.83);
    }
}

TEST(NumbersInAnyLocale, CNumbersAreWholeFiniteNumbers)
{
    // TryParseCNumber takes only the C number syntax over the whole text. It refuses a leading
    // "+", spaces, hex, inf and nan, and values too large to hold, while a value too small becomes
    // zero.
    const struct {
        const char* Text;
        bool Ok;
        long double Value;
    } cases[] = {
        {"677.83", true, 677.83L},
        {"-0.5", true, -0.5L},
        {"1e3", true, 1000.0L},
        {"1E-3", true, 0.001L},
        {".5", true, 0.5L},
        {"1e-5000", true, 0.0L},  // too small: zero, as C reads it
        {"1e5000", false, 0},     // too large
        {"99999999999999999999e99999999999999999999", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1,5", false, 0},
        {"1.2.3", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
        {"1e", false, 0},
    };
    // The comma locale is set so the parser is shown to keep the point regardless.
    TNumericLocaleScope numbers(kCommaLocales[0]);
    ASSERT_TRUE(numbers.Error().isEmpty()) << numbers.Error().toStdString();
    for (const auto& c : cases) {
        // -42 serves as a marker: a failed read must leave the output untouched, and a successful
        // one must overwrite it.
        long double v = -42;
        EXPECT_EQ(TryParseCNumber(QByteArray(c.Text), v), c.Ok) << c.Text;
        EXPECT_EQ(v, c.Ok ? c.Value : -42) << c.Text;
    }
}

TEST(NumbersInAnyLocale, PinningGivesTheCLibraryAPoint)
{
    TNumericLocaleScope numbers(kCommaLocales[1]);
    ASSERT_TRUE(numbers.Error().isEmpty()) << numbers.Error().toStdString();
    char text[32];
    // Before pinning, the C library's printf follows the comma locale.
    std::snprintf(text, sizeof text, "%.2f", 677.83);
    EXPECT_STREQ(text, "677,83");  // what the libraries we call would write
    // PinNumericLocale puts the C library's numeric rules back to the point, as the second
    // snprintf shows.
    PinNumericLocale();
    std::snprintf(text, sizeof text, "%.2f", 677.83);
    EXPECT_STREQ(text, "677.83");
}

// A locale the tests cannot have, or one that writes decimals with a point, is an error that
// fails the test asking for it: it never runs in the C locale instead.
TEST(NumbersInAnyLocale, ALocaleThatCannotBeHadIsAnError)
{
    const struct {
        const char* Name;
        const char* Error;
    } cases[] = {
        {"zz_ZZ.UTF-8", "the definitions of Debian's package 'locales' are missing"},
        {"de_DE", "a locale name with its character set is needed"},
        {"C.UTF-8", "writes decimals with '.'"},
    };
    // Copied into a std::string because the pointer setlocale returns can be overwritten by a
    // later setlocale call.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    for (const auto& c : cases) {
        // Each failed scope must say why in Error(). A name without its character set and a point
        // locale are refused just as a missing one is.
        TNumericLocaleScope numbers(c.Name);
        EXPECT_TRUE(numbers.Error().contains(QLatin1String(c.Error))) << c.Name << ": " << numbers.Error().toStdString();
    }
    // Failed scopes leave the process locale as it was.
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), before);

    // The test programs refuse to run a comma pass they cannot set up.
    QProcess self;
    // Runs this same test program again with QTV_TEST_LC_NUMERIC naming a locale that cannot be
    // had, and the gtest filter limits the run to this suite.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTV_TEST_LC_NUMERIC"), QStringLiteral("zz_ZZ.UTF-8"));
    self.setProcessEnvironment(env);
    self.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=NumbersInAnyLocale.*")});
    // Waits up to 60 seconds. The child must exit with code 1, name the variable and its value on
    // standard error, and print no PASSED line.
    ASSERT_TRUE(self.waitForFinished(60000));
    EXPECT_EQ(self.exitCode(), 1);
    EXPECT_TRUE(self.readAllStandardError().contains("QTV_TEST_LC_NUMERIC: zz_ZZ.UTF-8"));
    EXPECT_FALSE(self.readAllStandardOutput().contains("PASSED"));
}

}  // namespace
