/*
 * Implements the date built-ins over date-time values, which are reals counted in days. Most of
 * them break a value down into a struct tm through Breakdown, then read or change its fields;
 * those that yield a new value go back through Date_Assemble and Date_FromSeconds, with -1 seconds
 * standing for failure. Whether fields are local or not is a shared setting that date_set_timezone
 * changes, so the same value can give other fields after that call. Spans and the plain date-time
 * comparison skip the breakdown and work on the numbers themselves.
 */
#include "Files/Function/Function_Date.h"

#include "Files/Base/DateTime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{
// Entry 0 is a filler so that months 1 to 12 index the table directly. February holds its
// common-year length; DaysInMonth handles leap years.
const int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
bool IsLeap(int64_t year)
{
    return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

// The month is used as an index without a check, so callers must pass 1 to 12.
int DaysInMonth(int64_t year, int month)
{
    return month == 2 && IsLeap(year) ? 29 : kDaysInMonth[month];
}

// Seconds from the start of the year to the given moment (months and days
// counting from 1).
int32_t SecondsOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    // Years before 0 have no count here; callers then see 0 for every unit they derive from it.
    if (year < 0) return 0;
    // The first of a month adds no full day.
    int32_t days = day - 1;
    // The cap at 12 keeps the table index in range for larger months.
    for (int32_t m = 1; m < month && m <= 12; ++m)
        days += DaysInMonth(year, m);
    // For 1 March 2024 12:00 the days are 0 + 31 + 29 = 60, giving (60 * 24 + 12) * 3600 =
    // 5227200. A full leap year is about 31.6 million seconds, well within 32 bits.
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// Breaks a date-time value down by the current setting.
bool Breakdown(double value, struct tm* out)
{
    int64_t seconds;
    // The second step runs only when the value converts to seconds, so the fields may be read only
    // after a true return.
    return Date_ToSeconds(value, &seconds) && Date_Breakdown(seconds, out);
}

bool BreakdownArg(RValue* args, int32_t i, struct tm* out)
{
    return Breakdown(Arg_GetReal(args, i), out);
}

// Uses the same setting as Breakdown, so its fields can be compared with those of a broken-down
// argument.
bool BreakdownNow(struct tm* out)
{
    return Date_Breakdown(static_cast<int64_t>(time(nullptr)), out);
}

// Adds to a field; an addition beyond the field's range fails the assembly.
bool AddToField(int* field, int64_t amount)
{
    // The sum is formed in 64 bits because adding to an int near its limit would overflow before
    // it could be checked.
    const int64_t sum = static_cast<int64_t>(*field) + amount;
    if (sum < INT_MIN || sum > INT_MAX) return false;
    *field = static_cast<int>(sum);
    return true;
}

// The date_inc_* built-ins: n units of unitSeconds added to one field.
void IncField(RValue& result, RValue* args, int tm::*field, int64_t factor)
{
    struct tm fields;
    // An unusable date gives -1 before the second argument is read.
    if (!BreakdownArg(args, 0, &fields))
    {
        SetReal(result, -1.0);
        return;
    }
    // Held in 64 bits so that n * factor cannot overflow: the largest int32 times 7 still fits,
    // and AddToField then rejects it.
    const int64_t n = Arg_GetInt32(args, 1);
    // The new moment may lie on the other side of a clock change, so the old daylight-saving flag
    // must not be carried over; -1 marks it as unknown.
    fields.tm_isdst = -1;
    const int64_t seconds = AddToField(&(fields.*field), n * factor) ? Date_Assemble(&fields) : -1;
    SetReal(result, Date_FromSeconds(seconds));
}

BUILTIN(F_DateCurrentDateTime) { SetReal(result, Date_FromSeconds(static_cast<int64_t>(time(nullptr)))); }

BUILTIN(F_DateCreateDateTime)
{
    // Zero-initialised, so that fields not set below hold no stray values.
    struct tm fields {};
    const int32_t year = Arg_GetInt32(args, 0);
    // tm_year counts from 1900, so 2024 becomes 124. Earlier years are clamped to 1900, which also
    // keeps the subtraction from overflowing.
    fields.tm_year = year < 1900 ? 0 : year - 1900;
    const int32_t month = Arg_GetInt32(args, 1);
    fields.tm_mon = month == INT_MIN ? INT_MIN : month - 1; // INT_MIN: a month far outside the range
    fields.tm_mday = Arg_GetInt32(args, 2);
    fields.tm_hour = Arg_GetInt32(args, 3);
    fields.tm_min = Arg_GetInt32(args, 4);
    fields.tm_sec = Arg_GetInt32(args, 5);
    fields.tm_isdst = -1;
    const int64_t seconds = Date_Assemble(&fields);
    // The error path returns without writing result.
    if (seconds == -1)
    {
        Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    SetReal(result, Date_FromSeconds(seconds));
}

BUILTIN(F_DateValidDateTime)
{
    const int32_t year = Arg_GetInt32(args, 0);
    const int32_t month = Arg_GetInt32(args, 1);
    const int32_t day = Arg_GetInt32(args, 2);
    const int32_t hour = Arg_GetInt32(args, 3);
    const int32_t minute = Arg_GetInt32(args, 4);
    const int32_t second = Arg_GetInt32(args, 5);
    // The month range is tested before DaysInMonth because the month indexes its table. 29
    // February passes for 2024 and fails for 2023; second 60 fails.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
                       hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    SetReal(result, valid ? 1.0 : 0.0);
}

// Each of these picks the tm field to change by member pointer. A week has no field of its own, so
// it is added as 7 days to the day of the month.
BUILTIN(F_DateIncYear) { IncField(result, args, &tm::tm_year, 1); }
BUILTIN(F_DateIncMonth) { IncField(result, args, &tm::tm_mon, 1); }
BUILTIN(F_DateIncWeek) { IncField(result, args, &tm::tm_mday, 7); }
BUILTIN(F_DateIncDay) { IncField(result, args, &tm::tm_mday, 1); }
BUILTIN(F_DateIncHour) { IncField(result, args, &tm::tm_hour, 1); }
BUILTIN(F_DateIncMinute) { IncField(result, args, &tm::tm_min, 1); }
BUILTIN(F_DateIncSecond) { IncField(result, args, &tm::tm_sec, 1); }

// The getters of one field: the field plus an offset, or -1.
void GetField(RValue& result, RValue* args, int tm::*field, int offset)
{
    struct tm fields;
    // The offset turns the tm counting into the script's: tm_year 124 plus 1900 is 2024, and
    // tm_mon 0 plus 1 is January.
    SetReal(result, BreakdownArg(args, 0, &fields) ? static_cast<double>(fields.*field) + offset : -1.0);
}

BUILTIN(F_DateGetYear) { GetField(result, args, &tm::tm_year, 1900); }
BUILTIN(F_DateGetMonth) { GetField(result, args, &tm::tm_mon, 1); }
BUILTIN(F_DateGetDay) { GetField(result, args, &tm::tm_mday, 0); }
BUILTIN(F_DateGetHour) { GetField(result, args, &tm::tm_hour, 0); }
BUILTIN(F_DateGetMinute) { GetField(result, args, &tm::tm_min, 0); }
BUILTIN(F_DateGetSecond) { GetField(result, args, &tm::tm_sec, 0); }
// Unlike months, weekdays keep the tm numbering, where Sunday is 0 and Saturday 6.
BUILTIN(F_DateGetWeekday) { GetField(result, args, &tm::tm_wday, 0); }

// Day of the year counting 1 January as 1, or -1.
int32_t DayOfYear(const struct tm& f)
{
    // Passing the day plus one shifts the count by a whole day, so the division starts at 1. 1
    // January 18:00 gives 86400 + 64800 = 151200, and 151200 / 86400 is 1.
    return SecondsOfYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday + 1, f.tm_hour, f.tm_min, f.tm_sec) / 86400;
}

// Seconds since 1 January 00:00 of the value's year.
int32_t SecondOfYear(const struct tm& f)
{
    return SecondsOfYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

BUILTIN(F_DateGetWeek)
{
    struct tm f;
    // Whole division of a count that starts at 1: 1 to 6 January are week 0, 7 January begins week
    // 1, and day 366 is in week 52.
    SetReal(result, BreakdownArg(args, 0, &f) ? static_cast<double>(DayOfYear(f) / 7) : -1.0);
}
BUILTIN(F_DateGetDayOfYear)
{
    struct tm f;
    // An unusable date gives 0 here and in the hour, minute and second counts below, while the
    // week gives -1.
    SetReal(result, BreakdownArg(args, 0, &f) ? static_cast<double>(DayOfYear(f)) : 0.0);
}
BUILTIN(F_DateGetHourOfYear)
{
    struct tm f;
    // Counts completed hours: 2 January 03:30 is 99000 seconds into the year, so the result is 27.
    SetReal(result, BreakdownArg(args, 0, &f) ? static_cast<double>(SecondOfYear(f) / 3600) : 0.0);
}
BUILTIN(F_DateGetMinuteOfYear)
{
    struct tm f;
    SetReal(result, BreakdownArg(args, 0, &f) ? static_cast<double>(SecondOfYear(f) / 60) : 0.0);
}
BUILTIN(F_DateGetSecondOfYear)
{
    struct tm f;
    SetReal(result, BreakdownArg(args, 0, &f) ? static_cast<double>(SecondOfYear(f)) : 0.0);
}

void Span(RValue& result, RValue* args, double factor)
{
    // The difference is absolute, so argument order does not matter. It is in days and keeps its
    // fraction: values 0.5 apart are 12 hours or 720 minutes apart.
    SetReal(result, std::fabs(Arg_GetReal(args, 0) - Arg_GetReal(args, 1)) * factor);
}
// The factor is 1 / 365.25, an average year; the month factor below is 12 / 365.25, a month of
// 30.4375 days. Calendar lengths play no part, so 30 days make about 0.986 months.
BUILTIN(F_DateYearSpan) { Span(result, args, 0.0027378507871321013); }
BUILTIN(F_DateMonthSpan) { Span(result, args, 0.03285420944558522); }
BUILTIN(F_DateWeekSpan) { Span(result, args, 0.14285714285714285); }
BUILTIN(F_DateDaySpan) { Span(result, args, 1.0); }
BUILTIN(F_DateHourSpan) { Span(result, args, 24.0); }
BUILTIN(F_DateMinuteSpan) { Span(result, args, 1440.0); }
BUILTIN(F_DateSecondSpan) { Span(result, args, 86400.0); }

double CompareKeys(int64_t a, int64_t b)
{
    return a == b ? 0.0 : (a > b ? 1.0 : -1.0);
}

// Compares the raw values, so no breakdown can fail and the timezone setting has no effect.
BUILTIN(F_DateCompareDateTime)
{
    const double a = Arg_GetReal(args, 0);
    const double b = Arg_GetReal(args, 1);
    SetReal(result, a == b ? 0.0 : (a > b ? 1.0 : -1.0));
}

// Compares the keys of two broken-down values; values that cannot be broken
// down compare as date-time values. The keys are 64-bit: years long before
// 1970 still break down here, and their day keys would not fit 32 bits.
void CompareParts(RValue& result, RValue* args, int64_t (*key)(const struct tm&))
{
    const double a = Arg_GetReal(args, 0);
    const double b = Arg_GetReal(args, 1);
    struct tm fa, fb;
    // One failed breakdown is enough to switch both sides to the raw comparison, since a key
    // exists only for a value with fields.
    if (!Breakdown(a, &fa) || !Breakdown(b, &fb))
    {
        SetReal(result, a == b ? 0.0 : (a > b ? 1.0 : -1.0));
        return;
    }
    SetReal(result, CompareKeys(key(fa), key(fb)));
}
BUILTIN(F_DateCompareDate)
{
    CompareParts(result, args,
                 [](const struct tm& f) { return int64_t(f.tm_year) * 366 + f.tm_mon * 31 + f.tm_mday; });
}
BUILTIN(F_DateCompareTime)
{
    // The key is the second within the day, so the dates of the two values are ignored: 01:00:30
    // gives 3630 on any day.
    CompareParts(result, args,
                 [](const struct tm& f) { return int64_t(f.tm_hour) * 3600 + f.tm_min * 60 + f.tm_sec; });
}

BUILTIN(F_DateDateOf)
{
    struct tm f;
    if (!BreakdownArg(args, 0, &f))
    {
        SetReal(result, -1.0);
        return;
    }
    f.tm_hour = f.tm_min = f.tm_sec = 0;
    // Midnight can have another daylight-saving state than the original time on the day the clocks
    // change, so the flag is reset.
    f.tm_isdst = -1;
    SetReal(result, Date_FromSeconds(Date_Assemble(&f)));
}

BUILTIN(F_DateTimeOf)
{
    struct tm f;
    if (!BreakdownArg(args, 0, &f))
    {
        SetReal(result, -1.0);
        return;
    }
    // Moves the moment to Thursday, 1 January 1970 and keeps only its time of day. The flag is
    // reset as well, because a summer value would otherwise bring its daylight-saving state into
    // January.
    f.tm_year = 70;
    f.tm_mon = 0;
    f.tm_mday = 1;
    f.tm_wday = 4;
    f.tm_yday = 0;
    f.tm_isdst = -1;
    SetReal(result, Date_FromSeconds(Date_Assemble(&f)));
}

// Formats under the user's locale, taken from the environment. A locale
// object of its own leaves the process locale (and the number formatting of
// other threads) untouched.
void FormatDate(RValue& result, RValue* args, const char* format)
{
    struct tm f;
    if (!BreakdownArg(args, 0, &f))
    {
        // Whatever result held is released before the string replaces it; the same is done before
        // the formatted text is stored.
        RValue_FreeIfRefCounted(&result);
        RValue_SetString(&result, "invalid time");
        return;
    }
    char buffer[1024];
    size_t length;
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (user)
    {
        length = strftime_l(buffer, sizeof buffer, format, &f, user);
        freelocale(user);
    }
    else
    {
        // Without a locale object the text follows the locale the process has at that moment.
        length = strftime(buffer, sizeof buffer, format, &f);
    }
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the
    // terminator at index 0 turns that case into an empty string.
    buffer[length < sizeof buffer ? length : 0] = '\0';
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, buffer);
}
// The formats are the locale's own date with time, date alone and time alone, so the text differs
// between users and is unsuited to being parsed back.
BUILTIN(F_DateDateTimeString) { FormatDate(result, args, "%c"); }
BUILTIN(F_DateDateString) { FormatDate(result, args, "%x"); }
BUILTIN(F_DateTimeString) { FormatDate(result, args, "%X"); }

BUILTIN(F_DateDaysInMonth)
{
    struct tm f;
    SetReal(result, BreakdownArg(args, 0, &f) ? DaysInMonth(f.tm_year + 1900, f.tm_mon + 1) : 0.0);
}
BUILTIN(F_DateDaysInYear)
{
    struct tm f;
    // A value that cannot be broken down counts as a common year: 365 here, and 0 from the leap
    // year test below.
    SetReal(result, BreakdownArg(args, 0, &f) && IsLeap(f.tm_year + 1900) ? 366.0 : 365.0);
}
BUILTIN(F_DateLeapYear)
{
    struct tm f;
    SetReal(result, BreakdownArg(args, 0, &f) && IsLeap(f.tm_year + 1900) ? 1.0 : 0.0);
}
BUILTIN(F_DateIsToday)
{
    struct tm f, now;
    // The chain stops at the first failure, so now is compared only once it has been filled. Both
    // sides follow the timezone setting, which decides where the day begins.
    const bool today = BreakdownArg(args, 0, &f) && BreakdownNow(&now) && f.tm_year == now.tm_year &&
                       f.tm_mon == now.tm_mon && f.tm_yday == now.tm_yday;
    SetReal(result, today ? 1.0 : 0.0);
}
BUILTIN(F_DateSetTimezone)
{
    // Only 0 selects local time; any other number turns it off and reads back as 1. The setting
    // affects later breakdowns and assemblies, not values already computed.
    Date_SetLocal(Arg_GetInt32(args, 0) == 0);
    SetReal(result, 0.0);
}
BUILTIN(F_DateGetTimezone) { SetReal(result, Date_IsLocal() ? 0.0 : 1.0); }
} // namespace

// Each row gives the script name, the function and its argument count, which must match the
// arguments the function reads. The rows are in id order, so moving or inserting one shifts those
// after it.
const BuiltinFunctionEntry kDateBuiltins[] = {
    {"date_current_datetime", F_DateCurrentDateTime, 0},
    {"date_create_datetime", F_DateCreateDateTime, 6},
    {"date_valid_datetime", F_DateValidDateTime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDateTime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDateTimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

void Date_RegisterBuiltins()
{
    Function_AddTable(kDateBuiltins);
}
