// Amounts in words as Mexican invoices and receipts print them:
// "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 57/100 M.N.".
#include "common/util/Util.h"

#include <array>

namespace {

// Each enum index below names the same slot in both tables, so a word added to one must go at the
// same place in the other.
constexpr int kWordCount = 57;
using TWordTable = std::array<const char*, kWordCount>;

// Spanish words (UTF-8: DÓLAR and DÓLARES carry their accent).
constexpr TWordTable kSpanish = {
    "CERO", "UN", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE",
    "DIEZ", "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE",
    "VEINTE", "VEINTI",
    "TREINTA", "CUARENTA", "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA",
    " Y ",
    "CIEN", "CIENTO ", "CIENTOS", "QUINIENTOS", "SETECIENTOS", "NOVECIENTOS",
    "MIL", "UN MILLON DE", "UN MILLON", "MILLONES", "UN BILLON DE", "UN BILLON", "BILLONES",
    "MENOS", "DE",
    "PESO", "D\xC3\x93LAR", "EURO", "PESOS", "D\xC3\x93LARES", "EUROS",
    "M.N.", "M.E.",
    "SOL", "SOLES", "QUETZAL", "QUETZALES"};

// Empty strings stand where English has no word (the "DE" that replaces a zero, and the M.N./M.E.
// marks), so those slots print nothing.
constexpr TWordTable kEnglish = {
    "ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE",
    "TEN", "ELEVEN", "TWELVE", "THIRTEEN", "FOURTEEN", "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN",
    "TWENTY", "TWENTY ",
    "THIRTY", "FORTY", "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY",
    " ",
    "ONE HUNDRED", "ONE HUNDRED ", " HUNDRED", "FIVE HUNDRED", "SEVEN HUNDRED", "NINE HUNDRED",
    "THOUSAND", "ONE MILLION", "ONE MILLION", "MILLION", "ONE BILLION", "ONE BILLION", "BILLIONS",
    "MINUS", "",
    "PESO", "DOLLAR", "EURO", "PESOS", "DOLLARS", "EUROS",
    "", "",
    "SOL", "SOLES", "QUETZAL", "QUETZALES"};

enum : int {
    wVeintiPrefix = 21, wTensFirst = 22, wJoiner = 29, wCien = 30, wCientoPrefix = 31, wHundredsSuffix = 32,
    wQuinientos = 33, wSetecientos = 34, wNovecientos = 35, wMil = 36, wMillonExact = 37, wMillon = 38,
    wMillones = 39, wBillonExact = 40, wBillon = 41, wBillones = 42, wMenos = 43, wZeroReplacement = 44,
    wSingularFirst = 45, wPluralFirst = 48, wMarkNational = 51, wMarkForeign = 52, wPenSingular = 53,
    wPenPlural = 54, wGtqSingular = 55, wGtqPlural = 56
};

class TWords {
public:
    explicit TWords(const TWordTable& table) : FTable(table) {}

    QString W(int index) const { return QString::fromUtf8(FTable[index]); }

    // Splits by magnitude and recurses on the parts: 1234 goes to Thousands as Of(1) "UN", " MIL",
    // then Of(234) "DOSCIENTOS TREINTA Y CUATRO".
    QString Of(quint64 n) const
    {
        if (n < 100)
            return Below100(static_cast<int>(n));
        if (n < 1000)
            return Below1000(static_cast<int>(n));
        if (n < 1000000ULL)
            return Thousands(n);
        if (n < 1000000000000ULL)
            return Millions(n);
        return Billions(n);
    }

private:
    // 21 to 29 join "VEINTI" to the unit (23 gives "VEINTITRES"); from 30 the tens word sits at
    // wTensFirst + n/10 - 3, so 47 gives CUARENTA, " Y ", SIETE.
    QString Below100(int n) const
    {
        if (n <= 20)
            return W(n);
        if (n < 30)
            return W(wVeintiPrefix) + W(n - 20);
        if (n % 10 == 0)
            return W(wTensFirst + n / 10 - 3);
        return W(wTensFirst + n / 10 - 3) + W(wJoiner) + W(n % 10);
    }

    QString Below1000(int n) const
    {
        if (n == 100)
            return W(wCien);
        // Only 101 to 199 get here, since 100 was handled above: 115 gives "CIENTO QUINCE".
        if (n < 200)
            return W(wCientoPrefix) + Below100(n % 100);
        if (n % 100 == 0) {
            switch (n) {
            case 500: return W(wQuinientos);
            case 700: return W(wSetecientos);
            case 900: return W(wNovecientos);
            // Joins the digit word and the suffix: 200 gives "DOSCIENTOS", and in English "TWO
            // HUNDRED".
            default: return W(n / 100) + W(wHundredsSuffix);
            }
        }
        // Splits off the hundreds: 534 gives QUINIENTOS, a blank, then TREINTA Y CUATRO.
        return Below1000(n - n % 100) + QLatin1Char(' ') + Below100(n % 100);
    }

    QString Thousands(quint64 n) const
    {
        // Below one thousand the count is written plainly: 21000 gives "VEINTIUN MIL".
        QString result = Of(n / 1000) + QLatin1Char(' ') + W(wMil);
        if (n % 1000 != 0)
            result += QLatin1Char(' ') + Of(n % 1000);
        return result;
    }

    QString Millions(quint64 n) const
    {
        constexpr quint64 kMillion = 1000000ULL;
        if (n == kMillion)
            return W(wMillonExact);
        if (n < 2 * kMillion)
            return W(wMillon) + QLatin1Char(' ') + Of(n % kMillion);
        // A zero remainder writes "CERO" (2000000 gives "DOS MILLONES CERO"); CantidadConLetra
        // later replaces that zero for amounts this large.
        return (Of(n / kMillion) + QLatin1Char(' ') + W(wMillones) + QLatin1Char(' ') + Of(n % kMillion)).trimmed();
    }

    QString Billions(quint64 n) const
    {
        // One million millions: the threshold Of uses for this branch.
        constexpr quint64 kBillion = 1000000000000ULL;
        if (n == kBillion)
            return W(wBillonExact);
        if (n < 2 * kBillion)
            return W(wBillon) + QLatin1Char(' ') + Of(n % kBillion);
        return (Of(n / kBillion) + QLatin1Char(' ') + W(wBillones) + QLatin1Char(' ') + Of(n % kBillion)).trimmed();
    }

    const TWordTable& FTable;
};

// Offset of a currency inside the singular and plural groups; -1 for a code outside the table.
int CurrencyName(const QString& code, bool singular)
{
    if (code == QLatin1String("MXN"))
        return singular ? wSingularFirst : wPluralFirst;
    if (code == QLatin1String("USD"))
        return singular ? wSingularFirst + 1 : wPluralFirst + 1;
    if (code == QLatin1String("EUR"))
        return singular ? wSingularFirst + 2 : wPluralFirst + 2;
    if (code == QLatin1String("PEN"))
        return singular ? wPenSingular : wPenPlural;
    if (code == QLatin1String("GTQ"))
        return singular ? wGtqSingular : wGtqPlural;
    return -1;
}

}  // namespace

QString TUtil::CantidadConLetra(Currency ACantidad, const QString& ADivisa, const QString& ALanguageCode)
{
    // Any code other than "ENU" selects Spanish.
    const TWords words(ALanguageCode == QLatin1String("ENU") ? kEnglish : kSpanish);

    // Round to cents (half away from zero) first, so the words, the cents and the currency name
    // all describe the same printed total.
    const qint64 raw = ACantidad.Raw;
    // The absolute value is taken without negating raw itself, so the most negative qint64 does
    // not overflow.
    const quint64 absRaw = raw < 0 ? static_cast<quint64>(-(raw + 1)) + 1 : static_cast<quint64>(raw);
    // Raw is in hundredths of a cent: 12345750 gives (12345750 + 50) / 100 = 123458 cents, printed
    // as 1234 and 58/100.
    const quint64 absCents = (absRaw + 50) / 100;
    // An amount that rounds to zero cents prints with no minus word.
    const bool negative = raw < 0 && absCents != 0;

    const QString prefix = negative ? words.W(wMenos) + QLatin1Char(' ') : QString();
    // Always two digits: 5 cents gives "05".
    const QString cents = QStringLiteral("%1").arg(absCents % 100, 2, 10, QLatin1Char('0'));
    // One peso and some cents is still one peso ("UN PESO 50/100"), whatever the sign.
    const int nameIndex = CurrencyName(ADivisa, absCents / 100 == 1);
    const QString name = nameIndex < 0 ? QString() : words.W(nameIndex);
    QString mark;
    // MXN takes the national mark, any other non-empty code the foreign one, and no code takes
    // none.
    if (!ADivisa.isEmpty())
        mark = words.W(ADivisa == QLatin1String("MXN") ? wMarkNational : wMarkForeign);

    QString result = prefix + words.Of(absCents / 100) + QLatin1Char(' ') + name + QLatin1Char(' ') + cents +
                     QStringLiteral("/100 ") + mark;
    // "DOS MILLONES CERO PESOS" reads "DOS MILLONES DE PESOS"; negative amounts alike. English has
    // no such word: the zero goes with its blank, so no two blanks are left.
    if (absCents >= 100000000ULL) {
        const QString replacement = words.W(wZeroReplacement);
        result.replace(words.W(0) + QLatin1Char(' '), replacement.isEmpty() ? QString() : replacement + QLatin1Char(' '));
    }
    return result;
}
