#include "Files/Base/Random.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kMask = 0xDA442D24u; // the published WELL512 tempering constant

constexpr RandomState Seeded(uint32_t seed)
{
    RandomState s{};
    s.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : s.state)
    {
        x = (x * 214013u + 2531011u) >> 16; // u32 arithmetic: the product wraps
        word = x;
    }
    s.index = 0;
    return s;
}

// Ready before any code runs, as seed 0 leaves it.
constinit RandomState g_random = Seeded(0);
} // namespace

bool g_RandomSeedLocked = false;

uint32_t Random_SetSeed(uint32_t seed)
{
    g_random = Seeded(seed);
    return seed;
}

uint32_t Random_Next()
{
    uint32_t* state = g_random.state;
    uint32_t i = g_random.index;
    uint32_t a = state[i];
    uint32_t c = state[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state[(i + 9) & 15];
    c ^= c >> 11;
    a = state[i] = b ^ c;
    uint32_t d = a ^ ((a << 5) & kMask);
    i = g_random.index = (i + 15) & 15;
    a = state[i];
    state[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return state[i];
}

uint32_t Random_IRandom(int n)
{
    uint32_t r = Random_Next();
    // |n| as unsigned, so that INT_MIN is 2^31 and not an overflow.
    uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return range != 0 ? r % range : 0; // an empty range gives 0, never a signal
}

double Random_Real(double n)
{
    double r = static_cast<double>(Random_Next()) * (1.0 / 4294967296.0);
    return n == 1.0 ? r : r * n;
}

void Random_SaveState(RandomState* pState)
{
    if (pState)
        *pState = g_random;
}

uint32_t Random_LoadState(const RandomState* pState)
{
    if (!pState)
        return g_random.seed;
    g_random = *pState;
    g_random.index &= 15; // a damaged snapshot must not index outside the state
    return g_random.seed;
}

uint64_t Random_Below64(uint64_t magnitude)
{
    uint64_t first = Random_Next();
    uint64_t second = Random_Next();
    uint64_t value = ((second & 0x7FFFFFFFu) << 32) | first;
    return magnitude ? value % magnitude : value;
}

int64_t Random_IRandom64(int64_t n)
{
    uint64_t magnitude = n >= 0 ? static_cast<uint64_t>(n) : 0 - static_cast<uint64_t>(n);
    if (magnitude == 0) return 0;
    uint64_t r = Random_Below64(magnitude);
    return n >= 0 ? static_cast<int64_t>(r) : -static_cast<int64_t>(r);
}

double Math_RandomRange(double a, double b)
{
    return Random_Real(1.0) * std::fabs(b - a) + std::min(a, b);
}
