/*
 * Table-driven checks of TUtil::CantidadConLetra, which writes a Currency amount in words followed
 * by its cents as NN/100. Money turns each case's decimal text into a Currency through
 * Currency::FromRaw, scaling by 10000. The parameterised AmountInWords test compares whole strings
 * for Spanish, for English (language "ENU") and for amounts that must be rounded to cents. A
 * separate test passes the extreme qint64 raw values to show that the rounding does not overflow.
 */
#include "common/util/Util.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// One case: the amount as text, the currency code, the language code and the exact expected words,
// blanks included.
struct TAmountCase {
    const char* Amount;  // decimal text, exact in ten-thousandths
    const char* Currency;
    const char* Language;
    const char* Expected;
};

Currency Money(const char* text)
{
    // Parsed by hand so the amount reaches the function exactly as a currency field holds it.
    QString s = QString::fromLatin1(text);
    // The sign is removed first, so both parts parse as positive and the sign is applied once at
    // the end. This keeps "-0.004" negative although its integer part is zero.
    const bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);
    const QStringList parts = s.split(QLatin1Char('.'));
    // Example: "-15.25" gives 15 * 10000 = 150000, plus "25" padded to 2500, so raw 152500, which
    // is then negated to -152500.
    qint64 raw = parts[0].toLongLong() * 10000;
    if (parts.size() > 1)
        raw += parts[1].leftJustified(4, QLatin1Char('0')).toLongLong();
    return Currency::FromRaw(negative ? -raw : raw);
}

// Fixture with no state; each instantiation below supplies its own list of TAmountCase values.
class AmountInWords : public ::testing::TestWithParam<TAmountCase> {};

TEST_P(AmountInWords, Text)
{
    const TAmountCase& c = GetParam();
    // The expected text is compared whole, so doubled and trailing blanks count.
    EXPECT_EQ(TUtil::CantidadConLetra(Money(c.Amount), QString::fromUtf8(c.Currency), QString::fromUtf8(c.Language)),
              QString::fromUtf8(c.Expected))
        << c.Amount << " " << c.Currency << " " << c.Language;
}

// In these Spanish cases, MXN ends with "M.N." and the other codes with "M.E.". An unknown code
// leaves the currency name empty, giving two blanks, and an empty code also drops the suffix. A
// million or billion with nothing after it takes "DE" before the currency.
INSTANTIATE_TEST_SUITE_P(
    Spanish, AmountInWords,
    ::testing::Values(
        TAmountCase{"1234.57", "MXN", "", "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 57/100 M.N."},
        TAmountCase{"1.00", "MXN", "", "UN PESO 00/100 M.N."},
        TAmountCase{"0.50", "MXN", "", "CERO PESOS 50/100 M.N."},
        TAmountCase{"0", "MXN", "", "CERO PESOS 00/100 M.N."},
        TAmountCase{"100.00", "MXN", "", "CIEN PESOS 00/100 M.N."},
        TAmountCase{"101.00", "MXN", "", "CIENTO UN PESOS 00/100 M.N."},
        TAmountCase{"120.00", "MXN", "", "CIENTO VEINTE PESOS 00/100 M.N."},
        TAmountCase{"15", "MXN", "", "QUINCE PESOS 00/100 M.N."},
        TAmountCase{"21", "MXN", "", "VEINTIUN PESOS 00/100 M.N."},
        TAmountCase{"29", "MXN", "", "VEINTINUEVE PESOS 00/100 M.N."},
        TAmountCase{"30", "MXN", "", "TREINTA PESOS 00/100 M.N."},
        TAmountCase{"31", "MXN", "", "TREINTA Y UN PESOS 00/100 M.N."},
        TAmountCase{"99", "MXN", "", "NOVENTA Y NUEVE PESOS 00/100 M.N."},
        TAmountCase{"200", "MXN", "", "DOSCIENTOS PESOS 00/100 M.N."},
        TAmountCase{"555", "MXN", "", "QUINIENTOS CINCUENTA Y CINCO PESOS 00/100 M.N."},
        TAmountCase{"700", "MXN", "", "SETECIENTOS PESOS 00/100 M.N."},
        TAmountCase{"999", "MXN", "", "NOVECIENTOS NOVENTA Y NUEVE PESOS 00/100 M.N."},
        TAmountCase{"1000", "MXN", "", "UN MIL PESOS 00/100 M.N."},
        TAmountCase{"21000.00", "MXN", "", "VEINTIUN MIL PESOS 00/100 M.N."},
        TAmountCase{"100100", "MXN", "", "CIEN MIL CIEN PESOS 00/100 M.N."},
        TAmountCase{"1000000.00", "MXN", "", "UN MILLON DE PESOS 00/100 M.N."},
        TAmountCase{"1500000.00", "MXN", "", "UN MILLON QUINIENTOS MIL PESOS 00/100 M.N."},
        TAmountCase{"2000000.00", "MXN", "", "DOS MILLONES DE PESOS 00/100 M.N."},
        TAmountCase{"2500000.00", "MXN", "", "DOS MILLONES QUINIENTOS MIL PESOS 00/100 M.N."},
        TAmountCase{"1000000000", "MXN", "", "UN MIL MILLONES DE PESOS 00/100 M.N."},
        TAmountCase{"1000000000000", "MXN", "", "UN BILLON DE PESOS 00/100 M.N."},
        TAmountCase{"1000000000001", "MXN", "", "UN BILLON UN PESOS 00/100 M.N."},
        TAmountCase{"3000000000000", "MXN", "", "TRES BILLONES DE PESOS 00/100 M.N."},
        TAmountCase{"-15.25", "MXN", "", "MENOS QUINCE PESOS 25/100 M.N."},
        // The currency name is singular for an integer part of one, with cents and sign alike.
        TAmountCase{"-1.00", "MXN", "", "MENOS UN PESO 00/100 M.N."},
        TAmountCase{"1.50", "MXN", "", "UN PESO 50/100 M.N."},
        TAmountCase{"1.99", "MXN", "", "UN PESO 99/100 M.N."},
        TAmountCase{"-1.50", "MXN", "", "MENOS UN PESO 50/100 M.N."},
        TAmountCase{"1.50", "USD", "", "UN D\xC3\x93LAR 50/100 M.E."},
        TAmountCase{"0.99", "MXN", "", "CERO PESOS 99/100 M.N."},
        TAmountCase{"1000001", "MXN", "", "UN MILLON UN PESOS 00/100 M.N."},
        TAmountCase{"2.00", "USD", "", "DOS D\xC3\x93LARES 00/100 M.E."},
        TAmountCase{"1.00", "USD", "", "UN D\xC3\x93LAR 00/100 M.E."},
        TAmountCase{"1.00", "EUR", "", "UN EURO 00/100 M.E."},
        TAmountCase{"3.00", "PEN", "", "TRES SOLES 00/100 M.E."},
        TAmountCase{"1.00", "GTQ", "", "UN QUETZAL 00/100 M.E."},
        TAmountCase{"5.00", "XYZ", "", "CINCO  00/100 M.E."},
        TAmountCase{"5.00", "", "", "CINCO  00/100 "},
        // A language code other than exactly "ENU" is Spanish.
        TAmountCase{"5.00", "MXN", "enu", "CINCO PESOS 00/100 M.N."}));

// English output uses MINUS for negatives and the plural currency name except for exactly one. It
// ends with a blank where Spanish has the suffix.
INSTANTIATE_TEST_SUITE_P(
    English, AmountInWords,
    ::testing::Values(
        TAmountCase{"121.05", "USD", "ENU", "ONE HUNDRED TWENTY ONE DOLLARS 05/100 "},
        TAmountCase{"1.00", "USD", "ENU", "ONE DOLLAR 00/100 "},
        TAmountCase{"345", "MXN", "ENU", "THREE HUNDRED FORTY FIVE PESOS 00/100 "},
        TAmountCase{"21000", "EUR", "ENU", "TWENTY ONE THOUSAND EUROS 00/100 "},
        // The zero word is dropped for millions together with its blank.
        TAmountCase{"2000000", "USD", "ENU", "TWO MILLION DOLLARS 00/100 "},
        TAmountCase{"-2000000.25", "USD", "ENU", "MINUS TWO MILLION DOLLARS 25/100 "},
        TAmountCase{"3000000000000", "MXN", "ENU", "THREE BILLIONS PESOS 00/100 "},
        TAmountCase{"-3.10", "USD", "ENU", "MINUS THREE DOLLARS 10/100 "},
        TAmountCase{"-1", "USD", "ENU", "MINUS ONE DOLLAR 00/100 "},
        TAmountCase{"1.50", "EUR", "ENU", "ONE EURO 50/100 "}));

// The amount is rounded to cents before anything else is taken from it, so the words always
// agree with the printed total.
INSTANTIATE_TEST_SUITE_P(
    RoundedToCents, AmountInWords,
    ::testing::Values(
        TAmountCase{"1.999", "MXN", "", "DOS PESOS 00/100 M.N."},
        TAmountCase{"0.995", "MXN", "", "UN PESO 00/100 M.N."},
        TAmountCase{"0.994", "MXN", "", "CERO PESOS 99/100 M.N."},
        TAmountCase{"2.005", "MXN", "", "DOS PESOS 01/100 M.N."},
        TAmountCase{"-2.005", "MXN", "", "MENOS DOS PESOS 01/100 M.N."},
        TAmountCase{"999999.995", "MXN", "", "UN MILLON DE PESOS 00/100 M.N."},
        // Below half a cent a negative amount is zero and carries no sign.
        TAmountCase{"-0.004", "MXN", "", "CERO PESOS 00/100 M.N."},
        // Negative millions read with DE too.
        TAmountCase{"-2000000.00", "MXN", "", "MENOS DOS MILLONES DE PESOS 00/100 M.N."},
        TAmountCase{"1.005", "MXN", "", "UN PESO 01/100 M.N."},
        TAmountCase{"-0.995", "MXN", "", "MENOS UN PESO 00/100 M.N."},
        TAmountCase{"999999999999.99", "MXN", "",
                    "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL "
                    "NOVECIENTOS NOVENTA Y NUEVE PESOS 99/100 M.N."},
        TAmountCase{"999999999999.995", "MXN", "", "UN BILLON DE PESOS 00/100 M.N."},
        TAmountCase{"999999999999.99", "USD", "ENU",
                    "NINE HUNDRED NINETY NINE THOUSAND NINE HUNDRED NINETY NINE MILLION NINE HUNDRED NINETY NINE THOUSAND "
                    "NINE HUNDRED NINETY NINE DOLLARS 99/100 "},
        TAmountCase{"1.005", "USD", "ENU", "ONE DOLLAR 01/100 "},
        TAmountCase{"-0.004", "USD", "ENU", "ZERO DOLLARS 00/100 "}));

// Raw qint64 max is 9223372036854775807 ten-thousandths, i.e. 922337203685477.5807. That rounds to
// 922337203685477.58, hence the leading NOVECIENTOS VEINTIDOS BILLONES and the 58/100 ending.
TEST(AmountInWordsLimits, LargestCurrencyAmount)
{
    // The largest amount a currency holds still reads in words (no overflow in the rounding).
    const QString text = TUtil::CantidadConLetra(Currency::FromRaw(std::numeric_limits<qint64>::max()), "MXN", "");
    EXPECT_TRUE(text.startsWith(QStringLiteral("NOVECIENTOS VEINTIDOS BILLONES"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("PESOS 58/100 M.N."))) << text.toStdString();
    // qint64 min has no positive counterpart in qint64, yet the text must still start with MENOS
    // and the same magnitude in words.
    const QString negative = TUtil::CantidadConLetra(Currency::FromRaw(std::numeric_limits<qint64>::min()), "MXN", "");
    EXPECT_TRUE(negative.startsWith(QStringLiteral("MENOS NOVECIENTOS VEINTIDOS BILLONES"))) << negative.toStdString();
}

}  // namespace
