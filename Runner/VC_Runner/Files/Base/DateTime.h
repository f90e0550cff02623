#pragma once
#include <cstdint>
#include <ctime>

// Date-time values: doubles counting days since 1899-12-30 00:00, the fraction
// being the time of day (25569.0 is 1970-01-01 00:00 UTC). Calendar fields are
// local time or UTC by one process-wide setting (local at start).

// Seconds since 1970 to a date-time value and back (truncating toward zero;
// false for values outside the 64-bit range).
double Date_FromSeconds(int64_t seconds);
bool Date_ToSeconds(double value, int64_t* seconds);
// Breaks seconds down by the current setting; false when out of range.
bool Date_Breakdown(int64_t seconds, struct tm* out);
// Assembles fields by the current setting (normalising overflowing fields);
// -1 when the fields lie outside 1970 to 3000.
int64_t Date_Assemble(struct tm* fields);
// The setting (date_set_timezone): true for local time.
bool Date_IsLocal();
void Date_SetLocal(bool local);
// The current time broken down by the setting (all fields 0 when it cannot be).
void Date_GetCurrentTime(struct tm* out);
