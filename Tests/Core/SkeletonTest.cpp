/*
 * Queries LC_NUMERIC without changing it; "C" keeps the decimal point a dot.
 */
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

TEST(TestMain, RunsInTheCLocale)
{
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}
