#pragma once
#include <cstdint>

// The engine's one random-number generator: WELL512. Used from the main
// thread only; it takes no lock. At program start it holds the state that
// Random_SetSeed(0) gives.

// What rollback snapshots save and restore; 72 bytes in this order.
struct RandomState
{
    uint32_t state[16];
    uint32_t index; // 0 to 15
    uint32_t seed;  // the last seed given to Random_SetSeed
};
static_assert(sizeof(RandomState) == 72);

// Set by the rollback code while a rollback game is created, joined or
// re-simulated: the random seed may not change then.
extern bool g_RandomSeedLocked;

uint32_t Random_SetSeed(uint32_t seed); // returns the seed
uint32_t Random_Next();
uint32_t Random_IRandom(int n); // in [0, |n|); 0 for n = 0 (still draws once)
double Random_Real(double n);   // in [0, n)
void Random_SaveState(RandomState* pState);
uint32_t Random_LoadState(const RandomState* pState); // returns the restored seed

// Uniform in [0, magnitude) for magnitude > 0 from a 63-bit draw (two outputs);
// a magnitude of 2^64 (wrapped to 0) takes the draw as it is.
uint64_t Random_Below64(uint64_t magnitude);
// Random integer with |result| < |n| and the sign of n; n = 0 gives 0.
int64_t Random_IRandom64(int64_t n);
// Random real in [min(a, b), max(a, b)); the compiled game's random_range.
double Math_RandomRange(double a, double b);
