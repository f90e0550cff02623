/*
 * Pins the random generator to known numbers, so that a change in seeding, stepping or range
 * scaling shows up as a failure. All tests share the one global generator state, so each seeds it
 * before drawing and none relies on running first. Range functions are checked against raw draws
 * replayed from the same seed.
 */
#include "Files/Base/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace
{
// Taken during static initialisation, before any test has drawn a number.
const RandomState g_atStart = [] {
    RandomState state;
    Random_SaveState(&state);
    return state;
}();

std::vector<uint32_t> Draw(int count)
{
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(Random_Next());
    return values;
}
} // namespace

TEST(RandomTest, StartsAsSeedZero)
{
    Random_SetSeed(0);
    RandomState seeded;
    Random_SaveState(&seeded);
    EXPECT_EQ(std::memcmp(&g_atStart, &seeded, sizeof seeded), 0);
    EXPECT_EQ(g_atStart.seed, 0u);
    EXPECT_EQ(g_atStart.index, 0u);
    // Seed 0 gives 0 * 214013 + 2531011 = 2531011, and 2531011 >> 16 is 38.
    EXPECT_EQ(g_atStart.state[0], 38u);
    EXPECT_EQ(g_atStart.state[1], 162u);
    EXPECT_EQ(g_atStart.state[2], 567u);
}

TEST(RandomTest, SeedFillsTheStateFromTheLinearCongruence)
{
    EXPECT_EQ(Random_SetSeed(12345), 12345u);
    RandomState state;
    Random_SaveState(&state);
    EXPECT_EQ(state.seed, 12345u);
    EXPECT_EQ(state.index, 0u);
    EXPECT_EQ(state.state[0], 40352u);
    EXPECT_EQ(state.state[1], 739u);
    EXPECT_EQ(state.state[2], 2451u);
    for (uint32_t word : state.state)
        EXPECT_LT(word, 65536u);

    Random_SetSeed(0xFFFFFFFFu); // the product wraps at 32 bits
    Random_SaveState(&state);
    // Modulo 2^32 the sum is 2531011 - 214013 = 2316998, and 2316998 >> 16 is 35.
    EXPECT_EQ(state.state[0], ((0xFFFFFFFFu * 214013u + 2531011u) >> 16));
}

TEST(RandomTest, SequencesOfKnownSeeds)
{
    struct Case
    {
        uint32_t seed;
        std::vector<uint32_t> first;
    } cases[] = {
        {0, {0xCF0C5FECu, 0xE6E40FCEu, 0x4D8D590Eu, 0xEE447205u, 0x8CA676E8u, 0x53EA9F82u}},
        {1, {0xAE0B7C02u, 0x97CDD7C5u, 0x851854DDu, 0xD219384Bu, 0xD9BDBD54u, 0x8145E78Eu}},
        {12345, {0x9F2E1BC8u, 0xEA6D9B00u, 0x3610B680u, 0x57740F7Fu, 0x855F164Bu, 0x7C933449u}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seed);
        Random_SetSeed(c.seed);
        EXPECT_EQ(Draw(6), c.first);
    }
    Random_SetSeed(1);
    EXPECT_EQ(Draw(1000).back(), 0xB6870E87u); // well past a full turn of the index
}

TEST(RandomTest, SavedStateRepeatsTheSameNumbers)
{
    Random_SetSeed(77);
    Draw(21); // mid-way through the state words
    RandomState saved;
    Random_SaveState(&saved);
    std::vector<uint32_t> first = Draw(40);
    // These two calls also advance the state, so the replay below has to make them in the same
    // order after the same 40 draws.
    double real = Random_Real(10.0);
    uint32_t integer = Random_IRandom(1000);

    Random_SetSeed(5); // anything in between
    Draw(3);
    EXPECT_EQ(Random_LoadState(&saved), 77u);
    EXPECT_EQ(Draw(40), first);
    EXPECT_EQ(Random_Real(10.0), real);
    EXPECT_EQ(Random_IRandom(1000), integer);
}

TEST(RandomTest, DamagedStateIndexStaysInside)
{
    Random_SetSeed(3);
    RandomState state;
    Random_SaveState(&state);
    state.index = 0xFFFFFFF3u; // low four bits 3
    // Loading keeps index & 15, so 0xFFFFFFF3 becomes 3. The return value is the seed stored in
    // the record.
    EXPECT_EQ(Random_LoadState(&state), 3u);
    RandomState reloaded;
    Random_SaveState(&reloaded);
    EXPECT_EQ(reloaded.index, 3u);
    Random_Next();
    // A null record still returns the current seed; drawing moves the state but leaves the seed at
    // 3.
    EXPECT_EQ(Random_LoadState(nullptr), 3u);
}

TEST(RandomTest, RangesDrawOnceEach)
{
    struct Case
    {
        int n;
        uint32_t modulus;
    } cases[] = {{1, 1}, {6, 6}, {-6, 6}, {INT_MAX, INT_MAX}, {INT_MIN, 0x80000000u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.n);
        Random_SetSeed(9);
        std::vector<uint32_t> raw = Draw(50);
        Random_SetSeed(9);
        // The sign of n is ignored: -6 acts as 6, and INT_MIN needs the unsigned magnitude
        // 0x80000000, as its negation does not fit an int. A call taking two draws would fall out
        // of step with raw.
        for (uint32_t r : raw)
            ASSERT_EQ(Random_IRandom(c.n), r % c.modulus);
    }

    // An empty range gives 0 and still takes its draw.
    Random_SetSeed(9);
    std::vector<uint32_t> raw = Draw(2);
    Random_SetSeed(9);
    EXPECT_EQ(Random_IRandom(0), 0u);
    EXPECT_EQ(Random_Next(), raw[1]);

    Random_SetSeed(9);
    raw = Draw(3);
    Random_SetSeed(9);
    // Dividing a 32-bit value by 2^32 is exact in a double, so EXPECT_EQ is enough here, and even
    // 0xFFFFFFFF stays below 1.
    EXPECT_EQ(Random_Real(1.0), raw[0] / 4294967296.0);
    EXPECT_EQ(Random_Real(2.5), raw[1] / 4294967296.0 * 2.5);
    EXPECT_EQ(Random_Real(-4.0), raw[2] / 4294967296.0 * -4.0);
    for (int i = 0; i < 1000; ++i)
    {
        double r = Random_Real(1.0);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}
