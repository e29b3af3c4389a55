#pragma once
// The platform's conversions between numbers, dates and text, with its pattern languages.
#include "platform/core/FormatSettings.h"
#include "platform/core/Types.h"

#include <QString>

// FormatFloat pattern language: "0" mandatory digit, "#" optional digit, "." decimal point and
// "," thousands separator (both written with the settings' characters), "E+"/"E-"/"e+"/"e-"
// scientific, text in '...' or "..." copied as it stands, up to three sections separated by ";"
// (positive; negative; zero). An empty pattern gives the general format.
QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs = FormatSettings());
QString FormatCurr(const QString& format, Currency value, const TFormatSettings& fs = FormatSettings());
// The same patterns on an exact decimal, every digit of it (no 18-digit limit); an empty pattern
// gives all its digits with the settings' decimal separator.
class TBcd;
QString FormatBcd(const QString& format, const TBcd& value, const TFormatSettings& fs = FormatSettings());

// FormatDateTime pattern language: c d dd ddd dddd ddddd dddddd m mm mmm mmmm (minutes after h)
// yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm / : '...' "...".
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs = FormatSettings());

// The platform's general texts.
QString FloatToStr(long double value, const TFormatSettings& fs = FormatSettings());   // 15 significant digits
QString CurrToStr(Currency value, const TFormatSettings& fs = FormatSettings());
QString DateToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
QString TimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
// Short date and long time; the time is left out when it is midnight.
QString DateTimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
QString IntToStr(qint64 value);
QString IntToHex(quint64 value, int digits);

// Strict readers: decimal (or "$"/"0x" hexadecimal) integers with optional sign and surrounding
// blanks; the Str* forms raise EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(const QString& text, int& value);
bool TryStrToInt64(const QString& text, qint64& value);
int StrToInt(const QString& text);
qint64 StrToInt64(const QString& text);
int StrToIntDef(const QString& text, int def);
// Numbers in the settings' format (decimal separator, optional exponent, no thousands separator);
// StrToFloat raises EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(const QString& text, long double& value, const TFormatSettings& fs = FormatSettings());
long double StrToFloat(const QString& text, const TFormatSettings& fs = FormatSettings());
bool TryStrToCurr(const QString& text, Currency& value, const TFormatSettings& fs = FormatSettings());
// Dates in the order of the settings' short date format, times with the time separator;
// StrToDateTime raises EConvertError "'%s' is not a valid date and time".
bool TryStrToDate(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToTime(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToDateTime(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings());
TDateTime StrToDate(const QString& text, const TFormatSettings& fs = FormatSettings());
TDateTime StrToTime(const QString& text, const TFormatSettings& fs = FormatSettings());
TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs = FormatSettings());
bool TryStrToBool(const QString& text, bool& value);
bool StrToBool(const QString& text);  // raises EConvertError "'%s' is not a valid boolean value"

// Rounds half away from zero to the given number of decimals, on the 80-bit value.
long double RoundHalfAwayFromZero(long double value, int decimals);
// Rounds to the nearest integer, ties to even (the platform's Round).
qint64 RoundBankers(long double value);

// A number written as C writes it ("-12.5", "1e-3"; no blanks, no "+"), read whatever the C
// library's locale says: false unless the whole text is one finite number.
bool TryParseCNumber(const char* first, const char* last, long double& value);
bool TryParseCNumber(const QByteArray& text, long double& value);

// Qt sets the C library's locale from the environment when the application object is made; the
// numbers the libraries we call read and write (printf, strtod, streams) must not follow it.
// Called right after the application object exists.
void PinNumericLocale();

// The calling thread reads and writes numbers as C does while the scope lives, whatever the
// process's locale (uselocale): around C libraries that write numbers with printf.
class TCNumericThreadScope {
public:
    TCNumericThreadScope();
    ~TCNumericThreadScope();
    TCNumericThreadScope(const TCNumericThreadScope&) = delete;
    TCNumericThreadScope& operator=(const TCNumericThreadScope&) = delete;

private:
    void* FLocale;    // locale_t
    void* FPrevious;  // locale_t
};
