/*
 * Reads the local clock and checks calendar dates, leaving month lengths, leap years and weekdays
 * to std::chrono.
 */
#include "waveform/date_time.h"

#include <chrono>
#include <ctime>

namespace LTSpice {

namespace {

std::chrono::year_month_day ToYmd(const DateTime& d)
{
    return std::chrono::year_month_day{std::chrono::year{d.year},
                                       std::chrono::month{static_cast<unsigned>(d.month)},
                                       std::chrono::day{static_cast<unsigned>(d.day)}};
}

} // namespace

DateTime DateTime::Now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills this local tm, not the static buffer that localtime shares between
    // threads.
    localtime_r(&t, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool DateTime::IsValid() const
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    // The range checks above keep the casts in ToYmd within bounds; ok() then refuses days the
    // month lacks, such as 30 February.
    return ToYmd(*this).ok();
}

int DateTime::DayOfWeek() const
{
    return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{ToYmd(*this)}}.c_encoding());
}

} // namespace LTSpice
