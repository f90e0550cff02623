#include "Files/Base/DateTime.h"

namespace
{
bool g_DateLocal = true;

constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
// The calendar range the conversions accept: breakdowns before 3001-01-19
// (earlier dates break down as far as the library goes, so the calendar
// rules hold for the years before 1970 too), assembly from 1970 to the end
// of 3000.
constexpr int64_t kBreakdownEnd = 32536771200; // 3001-01-19 00:00 UTC
constexpr int64_t kAssemblyLast = 32535215999; // 3000-12-31 23:59:59 UTC
} // namespace

double Date_FromSeconds(int64_t seconds)
{
    return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDays;
}

bool Date_ToSeconds(double value, int64_t* seconds)
{
    const double t = (value - kUnixEpochDays) * kSecondsPerDay;
    // NaN and values beyond 64 bits have no seconds (their conversion would
    // be undefined).
    if (!(t > -9.2233720368547758e18 && t < 9.2233720368547758e18)) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

bool Date_Breakdown(int64_t seconds, struct tm* out)
{
    if (seconds >= kBreakdownEnd) return false;
    const time_t t = static_cast<time_t>(seconds);
    return (g_DateLocal ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

int64_t Date_Assemble(struct tm* fields)
{
    const time_t t = g_DateLocal ? mktime(fields) : timegm(fields);
    const int64_t seconds = static_cast<int64_t>(t);
    return seconds < 0 || seconds > kAssemblyLast ? -1 : seconds;
}

bool Date_IsLocal()
{
    return g_DateLocal;
}

void Date_SetLocal(bool local)
{
    g_DateLocal = local;
}

void Date_GetCurrentTime(struct tm* out)
{
    *out = {};
    Date_Breakdown(static_cast<int64_t>(time(nullptr)), out);
}
