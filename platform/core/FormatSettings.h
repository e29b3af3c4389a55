#pragma once
// The process's locale formats, as the platform keeps them: read by every conversion of numbers
// and dates to and from text. Tests replace them to pin the locale-sensitive cases.
#include <QChar>
#include <QString>
#include <QStringList>

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("a. m.");
    QString TimePMString = QStringLiteral("p. m.");
    QString CurrencyString = QStringLiteral("$");
    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int CurrencyFormat = 0;
    // The platform's 16 negative currency layouts; 1 is "-$1".
    int NegCurrFormat = 1;
    int CurrencyDecimals = 2;
    QStringList ShortMonthNames;
    QStringList LongMonthNames;
    QStringList ShortDayNames;  // Sunday first
    QStringList LongDayNames;   // Sunday first

    TFormatSettings();
    // The platform's invariant settings: "." and ",", "MM/dd/yyyy", English names.
    static TFormatSettings Invariant();
    // Spanish (Mexico), the settings the program assumes when the system says nothing better.
    static TFormatSettings SpanishMexico();
};

// The process-wide settings (the platform's global FormatSettings). Replace them with
// SetFormatSettings; the returned reference stays valid.
TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// Restores the previous process-wide settings when it goes out of scope (tests).
class TFormatSettingsScope {
public:
    explicit TFormatSettingsScope(const TFormatSettings& settings);
    ~TFormatSettingsScope();
    TFormatSettingsScope(const TFormatSettingsScope&) = delete;
    TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

private:
    TFormatSettings FSaved;
};
