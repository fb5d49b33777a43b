#pragma once
// A calendar date and wall-clock time to the second, as it appears in the
// "Date:" line of a raw file. Plain value; any thread.
namespace LTSpice {

struct DateTime {
    int year = 1;
    int month = 1; // 1 ... 12
    int day = 1;   // 1 ... 31
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;

    // Local wall-clock time, truncated to the second.
    static DateTime Now();

    // A real calendar day in years 1 ... 9999 with a valid time of day.
    bool IsValid() const;

    // 0 = Sunday ... 6 = Saturday; only meaningful when IsValid().
    int DayOfWeek() const;
};

} // namespace LTSpice
