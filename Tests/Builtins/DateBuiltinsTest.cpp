/*
 * Calls the date built-ins by name through the function table and compares the results with values
 * from timegm or worked out by hand. Dates are doubles counting days from 1899-12-30, and an
 * assembled date carries an extra half second, which UtcValue adds as well. The fixture pins the
 * zone and locale and selects UTC mode, so expectations can be written as UTC moments; tests of
 * local time call Local() first. The time mode and the environment are process-wide, so TearDown
 * resets them after each case.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/DateTime.h"
#include "Files/Runner/Header.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace mathstr;

namespace
{
// Days since 1899-12-30 of a UTC moment, as the engine converts seconds.
double UtcValue(int year, int month, int day, int hour, int minute, int second)
{
    // timegm reads these fields as UTC whatever TZ says, so expected values do not move with the
    // zone the fixture sets.
    struct tm f {};
    f.tm_year = year - 1900;
    f.tm_mon = month - 1;
    f.tm_mday = day;
    f.tm_hour = hour;
    f.tm_min = minute;
    f.tm_sec = second;
    // The half second keeps rounding in the double from pushing a whole second down into the one
    // before when the value is turned back into seconds. The epoch itself gives 25569 + 0.5 /
    // 86400.
    return (static_cast<double>(timegm(&f)) + 0.5) / 86400.0 + 25569.0;
}

// Runs every case under a fixed time zone (a daylight-saving rule that needs
// no zone database) and in the C locale; both are restored afterwards.
class DateBuiltins : public BuiltinFixture
{
protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("date_get_year", &id))
        {
            // The header holds major 2 only while the built-ins register and gets its own value
            // back at once, so later suites in the process see it unchanged. The lookup above
            // skips this when the date functions are already in the table.
            const int32_t major = g_Header.major;
            g_Header.major = 2;
            Misc_RegisterBuiltins();
            g_Header.major = major;
        }
    }
    void SetUp() override
    {
        // Both variables have to be saved before the setenv calls below overwrite them.
        Save("TZ", m_tz, m_hadTz);
        Save("LC_ALL", m_lcAll, m_hadLcAll);
        // POSIX zone offsets count westwards, so CET-1 is one hour ahead of UTC. Summer time, two
        // hours ahead, runs from the last Sunday of March to the last Sunday of October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        setenv("LC_ALL", "C", 1);
        // Makes the C library read the new TZ; it must follow the setenv above.
        tzset();
        // 1 selects UTC mode, 0 local time.
        Call("date_set_timezone", {Num(1)});
    }
    void TearDown() override
    {
        // Runs while the fixture is still up, since Call needs it; the base TearDown therefore
        // comes last.
        Call("date_set_timezone", {Num(0)});
        Restore("TZ", m_tz, m_hadTz);
        Restore("LC_ALL", m_lcAll, m_hadLcAll);
        tzset();
        BuiltinFixture::TearDown();
    }
    // Records whether the variable existed as well as its text, so Restore can tell an unset
    // variable from an empty one. The text is copied because a later setenv may invalidate the
    // pointer from getenv.
    static void Save(const char* name, std::string& value, bool& had)
    {
        const char* v = getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    // Leaves UTC mode for the rest of the test; the next SetUp selects it again.
    void Local() { Call("date_set_timezone", {Num(0)}); }

    std::string m_tz, m_lcAll;
    bool m_hadTz = false, m_hadLcAll = false;
};

TEST_F(DateBuiltins, CreateAssemblesFieldsWithTheHalfSecond)
{
    // EXPECT_DOUBLE_EQ allows four units in the last place, about a few microseconds at this size,
    // so a missing half second would still fail.
    EXPECT_DOUBLE_EQ(Real("date_create_datetime", {Num(1970), Num(1), Num(1), Num(0), Num(0), Num(0)}),
                     25569.0 + 0.5 / 86400.0);
    EXPECT_DOUBLE_EQ(Real("date_create_datetime", {Num(2024), Num(2), Num(29), Num(13), Num(45), Num(30)}),
                     UtcValue(2024, 2, 29, 13, 45, 30));
    // Overflowing fields normalise.
    EXPECT_DOUBLE_EQ(Real("date_create_datetime", {Num(2023), Num(13), Num(1), Num(0), Num(0), Num(0)}),
                     UtcValue(2024, 1, 1, 0, 0, 0));
}

TEST_F(DateBuiltins, CreateOutsideTheAssemblyRangeRaises)
{
    const char* message = "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect";
    EXPECT_EQ(Raised("date_create_datetime", {Num(1969), Num(12), Num(31), Num(23), Num(59), Num(59)}), message);
    EXPECT_EQ(Raised("date_create_datetime", {Num(3001), Num(1), Num(1), Num(0), Num(0), Num(0)}), message);
    EXPECT_EQ(Raised("date_create_datetime", {Num(-5), Num(1), Num(1), Num(0), Num(0), Num(0)}), message);
    // The month here is the smallest int32. Taking 1 from it to get a zero-based month would
    // overflow, so it has to end in the same error as a bad year.
    EXPECT_EQ(Raised("date_create_datetime", {Num(2000), Num(-2147483648.0), Num(1), Num(0), Num(0), Num(0)}),
              message);
    // In local mode 1970-01-01 00:00 lies an hour before the epoch here.
    Local();
    EXPECT_EQ(Raised("date_create_datetime", {Num(1970), Num(1), Num(1), Num(0), Num(0), Num(0)}), message);
}

TEST_F(DateBuiltins, ValidDateTime)
{
    struct Case
    {
        double y, mo, d, h, mi, s, expected;
    };
    // Unlike date_create_datetime, the check does not normalise: month 13, hour 24 and second 60
    // are refused. 1969-12-31 is a real date but lies before 1970, and 2100 is no leap year while
    // 2000 is.
    const Case cases[] = {
        {1969, 12, 31, 23, 59, 59, 0}, {1970, 1, 1, 0, 0, 0, 1},   {2024, 2, 29, 0, 0, 0, 1},
        {2023, 2, 29, 0, 0, 0, 0},     {2000, 2, 29, 0, 0, 0, 1},  {2100, 2, 29, 0, 0, 0, 0},
        {2023, 4, 31, 0, 0, 0, 0},     {2023, 13, 1, 0, 0, 0, 0},  {2023, 0, 1, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0},      {2023, 1, 1, 24, 0, 0, 0},  {2023, 1, 1, 0, 60, 0, 0},
        {2023, 1, 1, 0, 0, 60, 0},     {2023, 1, 1, -1, 0, 0, 0},  {2023, 12, 31, 23, 59, 59, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real("date_valid_datetime", {Num(c.y), Num(c.mo), Num(c.d), Num(c.h), Num(c.mi), Num(c.s)}),
                  c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

TEST_F(DateBuiltins, FieldGetters)
{
    const double d = UtcValue(2024, 3, 9, 17, 4, 59); // a Saturday
    struct Case
    {
        const char* name;
        double expected;
    };
    // 9 March 2024 is day 31 + 29 + 9 = 69, and 69 / 7 gives week 9. The running totals count
    // completed days instead: 68 * 24 + 17 = 1649 hours, 1649 * 60 + 4 = 98944 minutes, 98944 * 60
    // + 59 = 5936699 seconds.
    const Case cases[] = {
        {"date_get_year", 2024},         {"date_get_month", 3},          {"date_get_day", 9},
        {"date_get_hour", 17},           {"date_get_minute", 4},         {"date_get_second", 59},
        {"date_get_weekday", 6},         {"date_get_day_of_year", 69},   {"date_get_week", 9},
        {"date_get_hour_of_year", 1649}, {"date_get_minute_of_year", 98944},
        {"date_get_second_of_year", 5936699}, {"date_days_in_month", 31}, {"date_days_in_year", 366},
        {"date_leap_year", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real(c.name, {Num(d)}), c.expected) << c.name;
}

TEST_F(DateBuiltins, WeekAndDayOfYearCountFromOne)
{
    // The week is the one-based day of the year divided by 7 and rounded down, so 1 to 6 January
    // fall in week 0 and 7 January starts week 1.
    EXPECT_EQ(Real("date_get_week", {Num(UtcValue(2023, 1, 6, 12, 0, 0))}), 0);
    EXPECT_EQ(Real("date_get_week", {Num(UtcValue(2023, 1, 7, 0, 0, 0))}), 1);
    EXPECT_EQ(Real("date_get_day_of_year", {Num(UtcValue(2023, 1, 1, 0, 0, 0))}), 1);
    EXPECT_EQ(Real("date_get_day_of_year", {Num(UtcValue(2023, 12, 31, 23, 0, 0))}), 365);
    EXPECT_EQ(Real("date_get_hour_of_year", {Num(UtcValue(2023, 1, 1, 5, 30, 0))}), 5);
}

TEST_F(DateBuiltins, DaysInMonthFollowsTheLeapRule)
{
    // 15 February 1900 and 2000 (day 47 after 1899-12-30 is 1900-02-15).
    EXPECT_EQ(Real("date_days_in_month", {Num(47.5)}), 28);
    EXPECT_EQ(Real("date_days_in_month", {Num(UtcValue(2000, 2, 15, 0, 0, 0))}), 29);
    // 1900 is divisible by 100 but not by 400, hence 365 days, while 2000 is a leap year. The
    // getters accept this date although date_create_datetime refuses years before 1970.
    EXPECT_EQ(Real("date_days_in_year", {Num(47.5)}), 365);
    EXPECT_EQ(Real("date_leap_year", {Num(UtcValue(2000, 6, 1, 0, 0, 0))}), 1);
}

TEST_F(DateBuiltins, ValuesThatCannotBeBrokenDownGiveTheDefaults)
{
    // timegm has no trouble with the year 3001, so the last entry is a correct moment that lies
    // past the range the built-ins break down.
    for (double bad : {std::nan(""), 1e300, -1e300, UtcValue(3001, 1, 19, 0, 0, 0)})
    {
        EXPECT_EQ(Real("date_get_year", {Num(bad)}), -1);
        EXPECT_EQ(Real("date_get_week", {Num(bad)}), -1);
        EXPECT_EQ(Real("date_get_day_of_year", {Num(bad)}), 0);
        EXPECT_EQ(Real("date_get_second_of_year", {Num(bad)}), 0);
        // The result is a plain -1, not a date. An increment that breaks its input down but cannot
        // assemble the shifted fields gives a different value, tested in the increments case.
        EXPECT_EQ(Real("date_inc_day", {Num(bad), Num(1)}), -1);
        EXPECT_EQ(Real("date_date_of", {Num(bad)}), -1);
        EXPECT_EQ(Real("date_time_of", {Num(bad)}), -1);
        EXPECT_EQ(Real("date_days_in_month", {Num(bad)}), 0);
        // A failed breakdown counts as a common year, so this default is 365, not 0, and agrees
        // with date_leap_year giving 0.
        EXPECT_EQ(Real("date_days_in_year", {Num(bad)}), 365);
        EXPECT_EQ(Real("date_leap_year", {Num(bad)}), 0);
        EXPECT_EQ(Real("date_is_today", {Num(bad)}), 0);
        EXPECT_EQ(Txt("date_datetime_string", {Num(bad)}), "invalid time");
    }
    // The last hour of the year 3000 still works, so the upper limit lies between this moment and
    // 19 January 3001.
    EXPECT_EQ(Real("date_get_year", {Num(UtcValue(3000, 12, 31, 23, 0, 0))}), 3000);
}

TEST_F(DateBuiltins, IncrementsNormaliseThroughTheAssembly)
{
    const double d = UtcValue(2023, 1, 31, 10, 20, 30);
    struct Case
    {
        const char* name;
        double n;
        double expected;
    };
    // Each shift changes one field and lets the assembly carry. One month after 31 January is 31
    // February, which becomes 3 March; two months before is 31 November, which becomes 1 December;
    // 10:20 less 21 minutes is 10:-1, which becomes 9:59.
    const Case cases[] = {
        {"date_inc_year", 1, UtcValue(2024, 1, 31, 10, 20, 30)},
        {"date_inc_month", 1, UtcValue(2023, 3, 3, 10, 20, 30)},
        {"date_inc_month", -2, UtcValue(2022, 12, 1, 10, 20, 30)},
        {"date_inc_week", 2, UtcValue(2023, 2, 14, 10, 20, 30)},
        {"date_inc_day", -31, UtcValue(2022, 12, 31, 10, 20, 30)},
        {"date_inc_hour", 14, UtcValue(2023, 2, 1, 0, 20, 30)},
        {"date_inc_minute", -21, UtcValue(2023, 1, 31, 9, 59, 30)},
        {"date_inc_second", 30, UtcValue(2023, 1, 31, 10, 21, 0)},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Real(c.name, {Num(d), Num(c.n)}), c.expected) << c.name << " " << c.n;
    // February has 29 days in 2024, so 31 February lands on 2 March, a day earlier than in 2023.
    EXPECT_DOUBLE_EQ(Real("date_inc_month", {Num(UtcValue(2024, 1, 31, 0, 0, 0)), Num(1)}),
                     UtcValue(2024, 3, 2, 0, 0, 0));
    // A failed assembly is converted like any other seconds value; a shift
    // beyond the field's range fails instead of overflowing.
    const double failed = (-1.0 + 0.5) / 86400.0 + 25569.0;
    // The year 1923 is before the assembly range, so the seconds value is -1 and the result lies
    // half a second before the 1970 value.
    EXPECT_DOUBLE_EQ(Real("date_inc_year", {Num(d), Num(-100)}), failed);
    // Seven times this count does not fit in 32 bits, and in the next line adding it to the year
    // does not either.
    EXPECT_DOUBLE_EQ(Real("date_inc_week", {Num(d), Num(2147483647.0)}), failed);
    EXPECT_DOUBLE_EQ(Real("date_inc_year", {Num(d), Num(2147483647.0)}), failed);
}

TEST_F(DateBuiltins, SpansAndComparisons)
{
    // A month is 365.25 / 12 = 30.4375 days and a year 365.25. Spans carry no sign: the arguments
    // come in both orders below and the results stay positive.
    EXPECT_DOUBLE_EQ(Real("date_month_span", {Num(100.0), Num(130.4375)}), 1.0);
    EXPECT_DOUBLE_EQ(Real("date_year_span", {Num(365.25), Num(0)}), 1.0);
    EXPECT_DOUBLE_EQ(Real("date_week_span", {Num(0), Num(14)}), 2.0);
    EXPECT_DOUBLE_EQ(Real("date_day_span", {Num(3), Num(1.5)}), 1.5);
    EXPECT_DOUBLE_EQ(Real("date_hour_span", {Num(1), Num(1.5)}), 12.0);
    EXPECT_DOUBLE_EQ(Real("date_minute_span", {Num(1), Num(2)}), 1440.0);
    EXPECT_DOUBLE_EQ(Real("date_second_span", {Num(2), Num(1)}), 86400.0);

    const double morning = UtcValue(2023, 5, 5, 8, 0, 0);
    const double evening = UtcValue(2023, 5, 5, 20, 0, 0);
    const double nextMorning = UtcValue(2023, 5, 6, 8, 0, 0);
    // Some six million years before 1970: still broken down here, its day key
    // past 32 bits.
    const double ancient = -2.2e9;
    struct Case
    {
        const char* name;
        double a, b, expected;
    };
    // The date comparison ignores the time of day and the time comparison ignores the date, so
    // morning equals evening in one and the next morning in the other. Cut to 32 bits, -2200000000
    // would wrap to 2094967296 and turn the order of the ancient cases round.
    const Case cases[] = {
        {"date_compare_datetime", morning, morning, 0}, {"date_compare_datetime", evening, morning, 1},
        {"date_compare_datetime", morning, evening, -1}, {"date_compare_date", morning, evening, 0},
        {"date_compare_date", nextMorning, evening, 1},  {"date_compare_date", morning, nextMorning, -1},
        {"date_compare_time", morning, nextMorning, 0},  {"date_compare_time", evening, nextMorning, 1},
        {"date_compare_time", nextMorning, evening, -1}, {"date_compare_date", ancient, 0, -1},
        {"date_compare_date", 0, ancient, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real(c.name, {Num(c.a), Num(c.b)}), c.expected) << c.name << " " << c.a << " " << c.b;
}

TEST_F(DateBuiltins, DateOfAndTimeOf)
{
    const double d = UtcValue(2023, 5, 5, 20, 15, 10);
    EXPECT_DOUBLE_EQ(Real("date_date_of", {Num(d)}), UtcValue(2023, 5, 5, 0, 0, 0));
    // The time of day is returned as a moment on 1 January 1970, not as a fraction of a day.
    EXPECT_DOUBLE_EQ(Real("date_time_of", {Num(d)}), UtcValue(1970, 1, 1, 20, 15, 10));
}

TEST_F(DateBuiltins, LocalModeUsesTheZoneAndItsDaylightSaving)
{
    Local();
    EXPECT_EQ(Real("date_get_timezone", {}), 0);
    // Summer: two hours ahead of UTC; winter: one.
    EXPECT_DOUBLE_EQ(Real("date_create_datetime", {Num(2024), Num(7), Num(1), Num(12), Num(0), Num(0)}),
                     UtcValue(2024, 7, 1, 10, 0, 0));
    EXPECT_DOUBLE_EQ(Real("date_create_datetime", {Num(2024), Num(1), Num(1), Num(12), Num(0), Num(0)}),
                     UtcValue(2024, 1, 1, 11, 0, 0));
    EXPECT_EQ(Real("date_get_hour", {Num(UtcValue(2024, 7, 1, 10, 0, 0))}), 12);
    // A day added across the change to summer time keeps the wall-clock hour.
    EXPECT_DOUBLE_EQ(Real("date_inc_day", {Num(UtcValue(2024, 3, 30, 11, 0, 0)), Num(1)}),
                     UtcValue(2024, 3, 31, 10, 0, 0));
    Call("date_set_timezone", {Num(5)});
    // The 5 set above reads back as 1 and selects UTC, as the hour below shows. The setter returns
    // 0, not the mode.
    EXPECT_EQ(Real("date_get_timezone", {}), 1);
    EXPECT_EQ(Real("date_get_hour", {Num(UtcValue(2024, 7, 1, 10, 0, 0))}), 10);
    EXPECT_EQ(Real("date_set_timezone", {Num(1)}), 0);
}

TEST_F(DateBuiltins, CurrentTimeAndToday)
{
    const double now = Real("date_current_datetime", {});
    const double expected = (static_cast<double>(time(nullptr)) + 0.5) / 86400.0 + 25569.0;
    // The clock is read twice, so the two values may differ by a second or so; the tolerance is
    // two seconds expressed in days.
    EXPECT_NEAR(now, expected, 2.0 / 86400.0);
    EXPECT_EQ(Real("date_is_today", {Num(now)}), 1);
    EXPECT_EQ(Real("date_is_today", {Num(now - 1.0)}), 0);
    // After 366 days the month and day match again if a 29 February lies between, so the year has
    // to count too.
    EXPECT_EQ(Real("date_is_today", {Num(now + 366.0)}), 0);
    Local();
    EXPECT_EQ(Real("date_is_today", {Num(now)}), 1);
    struct tm current;
    Date_GetCurrentTime(&current);
    EXPECT_EQ(current.tm_year + 1900, Real("date_get_year", {Num(now)}));
}

TEST_F(DateBuiltins, FormattingUsesTheEnvironmentLocale)
{
    const double d = UtcValue(2024, 7, 1, 9, 5, 3);
    // The C locale pads the day to two columns, hence the two spaces before the 1, and writes the
    // short date as month/day/year.
    EXPECT_EQ(Txt("date_datetime_string", {Num(d)}), "Mon Jul  1 09:05:03 2024");
    EXPECT_EQ(Txt("date_date_string", {Num(d)}), "07/01/24");
    EXPECT_EQ(Txt("date_time_string", {Num(d)}), "09:05:03");
}
} // namespace
