#pragma once
// The platform's numeric and date types as the rest of the program sees them.
#include <QtGlobal>
#include <compare>
#include <cstdint>

// Quantities and amounts: the 80-bit extended type.
using Decimal = long double;
using Extended = long double;

// Days since 1899-12-30 as a double; the fraction is the time of day. The zero date-time
// (0.0) is significant: many operations treat it as "no date".
class TDateTime {
public:
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double value) : Val(value) {}
    constexpr operator double() const { return Val; }
    constexpr double Value() const { return Val; }
    constexpr bool IsZero() const { return Val == 0.0; }
    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.Val == b.Val; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.Val <=> b.Val; }

    double Val = 0.0;
};

// Fixed-point money: a 64-bit integer of ten-thousandths.
class Currency {
public:
    constexpr Currency() = default;
    static constexpr Currency FromRaw(qint64 raw) { Currency c; c.Raw = raw; return c; }
    // Rounds to the nearest ten-thousandth, ties to even (the platform's conversion).
    static Currency FromDouble(long double value);
    long double ToExtended() const { return static_cast<long double>(Raw) / 10000.0L; }
    double ToDouble() const { return static_cast<double>(Raw) / 10000.0; }
    friend constexpr bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.Raw <=> b.Raw; }

    qint64 Raw = 0;
};
