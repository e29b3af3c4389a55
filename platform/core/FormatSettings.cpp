/*
 * Builds the two named sets of locale formats and keeps the one process-wide copy that the
 * conversions read. The constructor fills only the month and day name lists in Spanish; the
 * separators, patterns and currency fields come from the field initialisers, so a default object,
 * and SpanishMexico, which returns one, are the Spanish (Mexico) settings. Invariant starts from
 * such an object and overwrites the separators, patterns, AM/PM and currency strings and the name
 * lists with English values. FormatSettings hands out a reference to one function-local object and
 * SetFormatSettings assigns into that same object, which TFormatSettingsScope uses to swap
 * settings for a scope.
 */
#include "platform/core/FormatSettings.h"

#include <mutex>

TFormatSettings::TFormatSettings()
{
    // Month lists run January to December and day lists Sunday to Saturday, the order the struct's
    // fields declare.
    ShortMonthNames = {QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("abr"),
                       QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("ago"),
                       QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")};
    LongMonthNames = {QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
                      QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
                      QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
                      QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")};
    ShortDayNames = {QStringLiteral("dom."), QStringLiteral("lun."), QStringLiteral("mar."), QStringLiteral("mié."),
                     QStringLiteral("jue."), QStringLiteral("vie."), QStringLiteral("sáb.")};
    LongDayNames = {QStringLiteral("domingo"), QStringLiteral("lunes"),   QStringLiteral("martes"),
                    QStringLiteral("miércoles"), QStringLiteral("jueves"), QStringLiteral("viernes"),
                    QStringLiteral("sábado")};
}

TFormatSettings TFormatSettings::SpanishMexico()
{
    return TFormatSettings();
}

TFormatSettings TFormatSettings::Invariant()
{
    // Fields not assigned below, the currency layouts and currency decimals, keep the Spanish
    // defaults.
    TFormatSettings fs;
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    fs.ShortDateFormat = QStringLiteral("MM/dd/yyyy");
    fs.LongDateFormat = QStringLiteral("dddd, dd MMMMM yyyy HH:mm:ss");
    fs.ShortTimeFormat = QStringLiteral("HH:mm");
    fs.LongTimeFormat = QStringLiteral("HH:mm:ss");
    fs.TimeAMString = QStringLiteral("AM");
    fs.TimePMString = QStringLiteral("PM");
    fs.CurrencyString = QString(QChar(0xA4));
    fs.ShortMonthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                          QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                          QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    fs.LongMonthNames = {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
                         QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
                         QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
                         QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    fs.ShortDayNames = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
    fs.LongDayNames = {QStringLiteral("Sunday"),   QStringLiteral("Monday"), QStringLiteral("Tuesday"),
                       QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"),
                       QStringLiteral("Saturday")};
    return fs;
}

namespace {
TFormatSettings& Global()
{
    // Built on first use, and C++ makes that first construction thread-safe, so any caller gets
    // initialised settings.
    static TFormatSettings settings;
    return settings;
}
}  // namespace

TFormatSettings& FormatSettings()
{
    return Global();
}

void SetFormatSettings(const TFormatSettings& settings)
{
    // Copy-assigns into the existing object rather than replacing it, which is why a reference
    // obtained earlier from FormatSettings keeps showing the current settings.
    Global() = settings;
}

// FSaved copies the settings before they are replaced and the destructor writes that copy back, so
// nested scopes unwind to the right settings in reverse order.
TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& settings) : FSaved(FormatSettings())
{
    SetFormatSettings(settings);
}

TFormatSettingsScope::~TFormatSettingsScope()
{
    SetFormatSettings(FSaved);
}
