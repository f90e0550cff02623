#pragma once

// The 43 date built-ins, in id order (the date-time values they work on are
// in Files/Base/DateTime.h).
void Date_RegisterBuiltins();
