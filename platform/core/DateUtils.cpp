/*
 * Converts between calendar fields and TDateTime, a count of days from 1899-12-30 whose fraction
 * is the time of day. Encoding goes through a proleptic Gregorian day number from DaysFromCivil,
 * shifted by kDateDelta. Decoding first splits a value into whole days and milliseconds with
 * Split, then turns them into fields. For values below zero the time is the absolute fraction, so
 * EncodeDateTime subtracts the time and IncMilliSecond works on a signed millisecond count. ISO
 * 8601 text is read into a local or UTC value, and QDateTime is converted both ways without a zone
 * shift.
 */
#include "platform/core/DateUtils.h"

#include "platform/core/Exception.h"

#include <cmath>

namespace {
// Days from 0001-01-01 to 1899-12-30.
constexpr qint64 kDateDelta = 693594;

qint64 DaysFromCivil(int year, int month, int day)
{
    // Days since 0001-01-01 (day 1) of the proleptic Gregorian calendar.
    qint64 y = year - 1;
    // Days in the whole years before `year`: 365 each, plus a leap day every fourth year, less the
    // centuries not divisible by 400. For 2000-01-01, y = 1999 gives 729635 + 499 - 19 + 4 =
    // 730119; day 1 of January makes 730120, and less kDateDelta that is 36526.
    qint64 days = y * 365 + y / 4 - y / 100 + y / 400;
    // Days before each month in a common year; the leap day is added below only for months after
    // February.
    static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    days += cum[month - 1] + day;
    if (month > 2 && IsLeapYear(year))
        ++days;
    return days;
}

// Splits a date-time into whole days and milliseconds of the day, as the platform does: the date
// is the integer part, the time the absolute fraction.
void Split(TDateTime value, qint64& days, qint64& msecs)
{
    double v = value.Val;
    // Far outside the years 1 to 9999 (a number taken for a date): no day or time to give, and
    // turning it into whole numbers would overflow.
    if (!std::isfinite(v) || std::fabs(v) > 1e15)
        throw EConvertError(QStringLiteral("%1 is not a valid date and time").arg(v, 0, 'g', 17));
    // Truncating toward zero keeps the day of a negative value, and the fraction is taken as
    // positive: -1.25 gives days -1 and 21600000 ms (6:00).
    double ip = std::trunc(v);
    double frac = std::fabs(v - ip);
    msecs = static_cast<qint64>(std::llround(frac * MSecsPerDay));
    days = static_cast<qint64>(ip);
    // Rounding a fraction such as 0.9999999999 can give a whole day; it is carried into the day
    // count away from zero, matching the sign of the value.
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        days += (v < 0 ? -1 : 1);
    }
}

// Reads exactly `count` ASCII digits into `value` and fails on any other character; the caller
// must make sure that `count` characters exist at `p`.
inline bool Digits(const QChar* p, int count, int& value)
{
    value = 0;
    for (int k = 0; k < count; ++k) {
        if (p[k] < u'0' || p[k] > u'9')
            return false;
        value = value * 10 + (p[k].unicode() - u'0');
    }
    return true;
}
}  // namespace

bool IsLeapYear(int year)
{
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInAMonth(int year, int month)
{
    // 0 for a month outside 1 to 12, so TryEncodeDate then rejects every day.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return days[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    // Only years 1 to 9999 are taken, with the day checked against the length of its month.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    result = TDateTime(static_cast<double>(DaysFromCivil(year, month, day) - kDateDelta));
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    // Each field is checked against its range; 24:00:00.000 is the one exception and encodes as
    // 1.0.
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) {
        // The platform accepts 24:00:00.000 as the end of the day.
        if (!(hour == 24 && min == 0 && sec == 0 && msec == 0))
            return false;
    }
    // The fraction of a day: 12:00 gives 0.5 and 06:00 gives 0.25.
    result = TDateTime((hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, min, sec, msec);
    // Before 1899-12-30 the time is stored as a fraction below the day number, so it is
    // subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25, which Split reads back as day -1 and 6
    // hours.
    return TDateTime(d.Val >= 0 ? d.Val + t.Val : d.Val - t.Val);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    qint64 days, msecs;
    Split(value, days, msecs);
    qint64 n = days + kDateDelta;  // day number, 1 = 0001-01-01
    // Days before 0001-01-01 have no civil date; all three fields come back as 0.
    if (n <= 0) {
        year = month = day = 0;
        return;
    }
    // Civil from days (Howard Hinnant's algorithm, shifted to a 0000-03-01 epoch).
    qint64 z = n - 1 + 306;  // days since 0000-03-01
    qint64 era = z / 146097;
    qint64 doe = z - era * 146097;
    qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    qint64 y = yoe + era * 400;
    qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March (0 = March, 11 = February). For 2000-01-01 (n 730120): z
    // 730425, era 4, doe 146037, yoe 399, doy 306, mp 10, giving day 1, month 1, and year 1999 +
    // 1.
    qint64 mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year, because the shifted year begins in
    // March.
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    qint64 days, ms;
    Split(value, days, ms);
    // Split keeps ms within 0 to 86399999, so the hour is always between 0 and 23.
    hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    min = static_cast<int>(ms / 60000);
    ms %= 60000;
    sec = static_cast<int>(ms / 1000);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec)
{
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value)
{
    qint64 days, msecs;
    Split(value, days, msecs);
    qint64 n = days + kDateDelta;  // 0001-01-01 was a Monday
    // 0001-01-01 is n 1, and 1 % 7 + 1 = 2 is Monday when Sunday is 1. The double modulo keeps n
    // below 1 within 0 to 6. For 1899-12-30, 693594 % 7 = 6 gives 7, a Saturday.
    return static_cast<int>(((n % 7) + 7) % 7) + 1;
}

TDateTime DateOf(TDateTime value)
{
    // Truncating toward zero keeps the day of a negative value: -1.25 gives -1.
    return TDateTime(std::trunc(value.Val));
}

TDateTime TimeOf(TDateTime value)
{
    // The time is the absolute fraction, matching Split: -1.25 gives 0.25.
    return TDateTime(std::fabs(value.Val - std::trunc(value.Val)));
}

TDateTime QDateToDateTime(const QDate& d)
{
    return EncodeDate(d.year(), d.month(), d.day());
}

TDateTime QDateTimeToDateTime(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z));
}

TDateTime Now()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

TDateTime Date()
{
    return DateOf(Now());
}

TDateTime Time()
{
    return TimeOf(Now());
}

TDateTime IncDay(TDateTime value, int days)
{
    return TDateTime(value.Val + days);
}

TDateTime IncMilliSecond(TDateTime value, qint64 msecs)
{
    // Work on a signed millisecond count so that dates before 1899-12-30 move the right way.
    qint64 days, ms;
    Split(value, days, ms);
    // Rebuilds the value as signed milliseconds, with the time negated for values below zero:
    // -1.25 is -86400000 - 21600000 = -108000000, before msecs is added.
    qint64 total = days * MSecsPerDay + (value.Val < 0 ? -ms : ms) + msecs;
    // Division truncates toward zero, so a negative total with a remainder is written as the day
    // minus the fraction: -108000000 gives d -1 and r -21600000, which is -1 - 0.25 = -1.25 again.
    qint64 d = total / MSecsPerDay;
    qint64 r = total % MSecsPerDay;
    if (total < 0 && r != 0) {
        return TDateTime(static_cast<double>(d) - static_cast<double>(-r) / MSecsPerDay);
    }
    return TDateTime(static_cast<double>(d) + static_cast<double>(r) / MSecsPerDay);
}

bool TryISO8601ToDate(QStringView text, TDateTime& value)
{
    const qsizetype length = text.size();
    const QChar* data = text.data();
    int y, mo, d;
    // The date must sit at fixed places: four digits, '-', two digits, '-', two digits.
    if (length < 10 || data[4] != u'-' || data[7] != u'-' || !Digits(data, 4, y) || !Digits(data + 5, 2, mo) ||
        !Digits(data + 8, 2, d))
        return false;
    TDateTime date;
    if (!TryEncodeDate(y, mo, d, date))
        return false;
    qsizetype i = 10;
    double ms = 0;
    if (i < length && (data[i] == u'T' || data[i] == u' ')) {
        int h, n, s = 0;
        const QChar* p = data + i + 1;
        const qsizetype rest = length - i - 1;
        // The time needs at least "hh:nn" after the 'T' or blank; seconds and a fraction are
        // optional.
        if (rest < 5 || p[2] != u':' || !Digits(p, 2, h) || !Digits(p + 3, 2, n))
            return false;
        i += 6;
        if (i < length && data[i] == u':') {
            if (length - i < 3 || !Digits(data + i + 1, 2, s))
                return false;
            i += 3;
            if (i < length && (data[i] == u'.' || data[i] == u',')) {
                ++i;
                // The first fraction digit is hundreds of milliseconds and each later digit is
                // worth a tenth of the one before, so ".5" adds 500 and ".123456" adds 123.456
                // before rounding; any number of digits is read.
                double scale = 100;
                const qsizetype start = i;
                for (; i < length && data[i] >= u'0' && data[i] <= u'9'; ++i) {
                    ms += (data[i].unicode() - u'0') * scale;
                    scale /= 10;
                }
                if (i == start)
                    return false;
            }
        }
        // The ranges are checked only after parsing; unlike TryEncodeTime, 24:00 is rejected here.
        if (h > 23 || n > 59 || s > 59)
            return false;
        ms += h * 3600000.0 + n * 60000.0 + s * 1000.0;
    }
    // The zone: UTC, or an offset from it.
    double offsetMs = 0;
    if (i < length && data[i] == u'Z') {
        ++i;
    } else if (i < length && (data[i] == u'+' || data[i] == u'-')) {
        const int sign = data[i] == u'-' ? -1 : 1;
        int oh, om = 0;
        // Offsets may be "+hh", "+hhmm" or "+hh:mm". After the optional colon, anything left must
        // be two minute digits.
        if (length - i < 3 || !Digits(data + i + 1, 2, oh))
            return false;
        i += 3;
        if (i < length && data[i] == u':')
            ++i;
        if (i < length) {
            if (length - i < 2 || !Digits(data + i, 2, om))
                return false;
            i += 2;
        }
        if (oh > 23 || om > 59)
            return false;
        // Local time is UTC plus the offset, so the offset is subtracted below.
        offsetMs = sign * (oh * 3600000.0 + om * 60000.0);
    }
    if (i != length)
        return false;
    // Whole milliseconds, so that the shift to UTC may cross midnight.
    const double total = std::floor(date.Val) * 86400000.0 + std::round(ms) - offsetMs;
    const double days = std::floor(total / 86400000.0);
    const double time = (total - days * 86400000.0) / 86400000.0;
    // Rebuilt in the form used for negative days, where the time is subtracted.
    value = TDateTime(days >= 0 ? days + time : days - time);
    int yy, mm, dd;
    // The shift can move a value outside years 1 to 9999 (0001-01-01 with a positive offset), so
    // the result is decoded and checked.
    DecodeDate(value, yy, mm, dd);
    return yy >= 1 && yy <= 9999;
}
