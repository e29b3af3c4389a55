#pragma once
// Date and time arithmetic of the platform: encoding, decoding and the clock.
#include "platform/core/Types.h"

#include <QDateTime>

constexpr int MSecsPerDay = 86400000;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday ... 7 = Saturday, as the platform counts.
int DayOfWeek(TDateTime value);

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime IncDay(TDateTime value, int days = 1);
TDateTime IncMilliSecond(TDateTime value, qint64 msecs);

// ISO 8601 date-times: "yyyy-mm-dd", optionally followed by "T" or a blank and
// "hh:nn[:ss[.fraction]]", and by "Z" or an offset ("+hh:mm", "-hhmm", "+hh"). A value with a
// zone is given in UTC (as SQLite's date functions give it); false for anything else and for
// years outside 1 to 9999.
bool TryISO8601ToDate(QStringView text, TDateTime& value);

// Local-time conversions with Qt's date-time (no time zone shift: both sides are local time).
QDateTime DateTimeToQDateTime(TDateTime value);
TDateTime QDateTimeToDateTime(const QDateTime& value);
TDateTime QDateToDateTime(const QDate& value);
