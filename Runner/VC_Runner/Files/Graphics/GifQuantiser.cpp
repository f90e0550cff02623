/*
 * Turns a frame into a 256-colour palette and one palette index per pixel. Training pulls a set of
 * colours towards sampled pixels, the result is rounded to integers and sorted by green, and each
 * pixel is then matched against the sorted table. All stages share the one GifQuantiser object and
 * depend on the stage before: the search is meaningful only after the freeze and the index.
 * Training starts from whatever the network holds, so the constructor's initial state is part of
 * the algorithm.
 */
#include "Files/Graphics/GifQuantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

// A null frame or a count that is not positive gives pixelCount 0. Training then takes no samples
// and the palette is simply the initial greys.
GifQuantiser::GifQuantiser(const uint32_t* framePixels, int32_t count, int32_t factor)
    : pixels(framePixels), pixelCount(framePixels && count > 0 ? count : 0),
      sampleFactor(factor > 0 ? factor : 30)
{
    for (int i = 0; i < 256; ++i)
    {
        double grey = 0.0;
        if (i == 1)
            grey = 255.0;
        else if (i >= 3)
            grey = double((i - 3) * 255 / 253);
        // The trainable entries start as an even ramp of greys: entry 3 is 0, entry 100 is 97 and
        // entry 255 is 253. Entry 2 stays black until the first sample sets it.
        network[i][0] = network[i][1] = network[i][2] = grey;
        frequency[i] = 1.0 / 256.0;
        bias[i] = 0.0;
        intNetwork[i][0] = intNetwork[i][1] = intNetwork[i][2] = 0;
        intNetwork[i][3] = i;
        greenIndex[i] = 0;
    }
}

namespace
{
inline void MoveToward(double* entry, double c0, double c1, double c2, double f)
{
    entry[0] -= (entry[0] - c0) * f;
    entry[1] -= (entry[1] - c1) * f;
    entry[2] -= (entry[2] - c2) * f;
}
} // namespace

void GifQuantiser_Learn(GifQuantiser& q)
{
    const int32_t alphaDecrement = 30 + (q.sampleFactor - 1) / 3;
    // With the default factor of 30, a 640 by 480 frame gives 307200 / 30 = 10240 samples. The
    // interval below is then 102 samples, so the rates decay 100 times.
    const int32_t samples = q.pixelCount / q.sampleFactor;
    // A frame with fewer samples than cycles still decays once per sample
    // (a zero interval would divide by zero).
    const int32_t delta = std::max(samples / q.cycles, 1);
    int32_t alpha = q.initialAlpha;
    int32_t radius = q.initialBiasedRadius;
    int32_t rad = radius >> q.radiusBiasShift;
    if (rad <= 1) rad = 0;

    // The step is a prime that does not divide the pixel count, so the walk spreads over the frame
    // without returning to a pixel before all have been visited. For 307200 pixels, 499 already
    // qualifies.
    int32_t step = 503;
    if (q.pixelCount % 499 != 0)
        step = 499;
    else if (q.pixelCount % 491 != 0)
        step = 491;
    else if (q.pixelCount % 487 != 0)
        step = 487;

    int64_t position = 0;
    for (int32_t i = 0; i < samples; ++i)
    {
        const uint32_t p = q.pixels[position];
        const double c0 = double(p >> 16 & 0xFF), c1 = double(p >> 8 & 0xFF), c2 = double(p & 0xFF);
        // The background is set before the search below, so the first sample matches a reserved
        // entry and trains nothing.
        if (i == 0)
        {
            q.network[q.backgroundEntry][0] = c0;
            q.network[q.backgroundEntry][1] = c1;
            q.network[q.backgroundEntry][2] = c2;
        }
        int32_t j = -1;
        for (int32_t k = 0; k < q.specials && k < 256; ++k)
            if (q.network[k][0] == c0 && q.network[k][1] == c1 && q.network[k][2] == c2)
            {
                j = k;
                break;
            }
        // Only a colour that equals no reserved entry enters the contest. If no entry is trainable
        // the contest gives -1, which the test below skips.
        if (j < 0) j = GifQuantiser_Contest(q, c0, c1, c2);

        if (j >= q.specials)
        {
            const double f = double(alpha) / double(q.initialAlpha);
            MoveToward(q.network[j], c0, c1, c2, f);
            if (rad > 0)
            {
                // Both bounds are exclusive and keep the neighbours off the reserved entries. For
                // j = 10 and rad = 32, lo is 2 and hi is 42, so entries 3 to 41 can move.
                const int32_t lo = std::max(j - rad, q.specials - 1);
                const int32_t hi = std::min(j + rad, 256);
                const double rad2 = double(rad) * double(rad);
                for (int32_t k = 0; j + 1 + k < hi || j - 1 - k > lo; ++k)
                {
                    // The pull weakens with the square of the distance. At rad 32, k = 0 moves the
                    // adjacent entries as strongly as the winner, and k = 16 moves them at (1024 -
                    // 256) / 1024 = 0.75 of that.
                    const double fk = (rad2 - double(k) * double(k)) * f / rad2;
                    if (j + 1 + k < hi) MoveToward(q.network[j + 1 + k], c0, c1, c2, fk);
                    if (j - 1 - k > lo) MoveToward(q.network[j - 1 - k], c0, c1, c2, fk);
                }
            }
        }

        position += step;
        // A loop, not a single subtraction, because the step can exceed the pixel count of a tiny
        // frame several times over.
        while (position >= q.pixelCount)
            position -= q.pixelCount;

        if ((i + 1) % delta == 0)
        {
            // Integer decay: with factor 30 the divisor is 39, so alpha goes from 1024 to 998 at
            // the first interval. The radius goes from 2048 to 1980, which shifts down to 30
            // entries.
            alpha -= alpha / alphaDecrement;
            radius -= radius / q.radiusDecrement;
            rad = radius >> q.radiusBiasShift;
            if (rad < 2) rad = 0;
        }
    }
}

// Finds two winners by the sum of absolute differences. The plainly nearest entry is charged for
// winning, but the one returned is nearest after its bias is subtracted. Entries that seldom win
// gain bias and so get picked for training, which stops a few entries from taking every sample.
int32_t GifQuantiser_Contest(GifQuantiser& q, double c0, double c1, double c2)
{
    if (q.specials >= 256) return -1;
    double best = 3.4028234663852886e38, bestBiased = 3.4028234663852886e38;
    int32_t bestPos = -1, bestBiasedPos = -1;
    for (int32_t i = std::max(q.specials, 0); i < 256; ++i)
    {
        const double* e = q.network[i];
        const double d = std::fabs(e[0] - c0) + std::fabs(e[1] - c1) + std::fabs(e[2] - c2);
        if (d < best)
        {
            best = d;
            bestPos = i;
        }
        const double biased = d - q.bias[i];
        if (biased < bestBiased)
        {
            bestBiased = biased;
            bestBiasedPos = i;
        }
        q.frequency[i] -= q.frequency[i] * q.beta;
        q.bias[i] += q.frequency[i] * q.beta * q.gamma;
    }
    q.frequency[bestPos] += q.beta;
    q.bias[bestPos] -= q.betaGamma;
    return bestBiasedPos;
}

void GifQuantiser_FreezeNetwork(GifQuantiser& q)
{
    for (int i = 0; i < 256; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Adding a half makes the truncation round to nearest: 127.6 becomes 128.1 and then
            // 128.
            const double v = q.network[i][c] + 0.5;
            q.intNetwork[i][c] = v <= 0.0 ? 0 : v >= 255.0 ? 255 : int32_t(v);
        }
        q.intNetwork[i][3] = i;
    }
}

void GifQuantiser_BuildIndex(GifQuantiser& q)
{
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < 256; ++i)
    {
        int32_t smallest = i;
        for (int32_t k = i + 1; k < 256; ++k)
            if (q.intNetwork[k][1] < q.intNetwork[smallest][1]) smallest = k;
        // All four components are swapped, so the position before sorting travels with its colour.
        if (smallest != i)
            for (int c = 0; c < 4; ++c)
                std::swap(q.intNetwork[i][c], q.intNetwork[smallest][c]);
        const int32_t g = q.intNetwork[i][1];
        if (g != previous)
        {
            // A green value that occurs points to the middle of its run, and the absent values
            // before the next run point to that run's first entry. If entries 0 to 9 have green 0
            // and 10 to 13 have green 5, greenIndex[0] is 5, values 1 to 4 give 10, and value 5
            // gives 12.
            q.greenIndex[previous] = (start + i) >> 1;
            for (int32_t k = previous + 1; k < g; ++k)
                q.greenIndex[k] = i;
            previous = g;
            start = i;
        }
    }
    q.greenIndex[previous] = (start + 255) >> 1;
    for (int32_t k = previous + 1; k < 256; ++k)
        q.greenIndex[k] = 255;
}

int32_t GifQuantiser_Search(const GifQuantiser& q, int32_t c0, int32_t c1, int32_t c2)
{
    int32_t i = q.greenIndex[c1 & 0xFF];
    int32_t j = i - 1;
    // The largest possible distance is 3 * 255 = 765, so starting at 1000 lets the first entry
    // examined win.
    int32_t best = 1000, bestPos = -1;
    while (i < 256 || j >= 0)
    {
        if (i < 256)
        {
            const int32_t* e = q.intNetwork[i];
            int32_t d = e[1] - c1;
            // The table is sorted by green, so once the green difference alone reaches the best
            // distance, nothing further in this direction can be closer. The downward walk ends by
            // the same rule.
            if (d >= best)
                i = 256;
            else
            {
                d = std::abs(d) + std::abs(e[0] - c0);
                if (d < best)
                {
                    d += std::abs(e[2] - c2);
                    if (d < best)
                    {
                        best = d;
                        bestPos = i;
                    }
                }
                ++i;
            }
        }
        if (j >= 0)
        {
            const int32_t* e = q.intNetwork[j];
            int32_t d = c1 - e[1];
            if (d >= best)
                j = -1;
            else
            {
                d = std::abs(d) + std::abs(e[0] - c0);
                if (d < best)
                {
                    d += std::abs(e[2] - c2);
                    if (d < best)
                    {
                        best = d;
                        bestPos = j;
                    }
                }
                --j;
            }
        }
    }
    return bestPos;
}

void GifQuantiser_Quantise(GifQuantiser& q, uint8_t palette[256 * 3], uint8_t* indices)
{
    GifQuantiser_Learn(q);
    GifQuantiser_FreezeNetwork(q);
    GifQuantiser_BuildIndex(q);
    for (int i = 0; i < 256; ++i)
    {
        // Component 2 goes first because it came from bits 0-7 of the pixel. A pixel 0xFF102030
        // that is matched exactly yields the palette bytes 0x30, 0x20, 0x10.
        palette[i * 3 + 0] = uint8_t(q.intNetwork[i][2]);
        palette[i * 3 + 1] = uint8_t(q.intNetwork[i][1]);
        palette[i * 3 + 2] = uint8_t(q.intNetwork[i][0]);
    }
    for (int32_t n = 0; n < q.pixelCount; ++n)
    {
        const uint32_t p = q.pixels[n];
        const int32_t index =
            GifQuantiser_Search(q, int32_t(p >> 16 & 0xFF), int32_t(p >> 8 & 0xFF), int32_t(p & 0xFF));
        // Search returns positions in the sorted table, the order in which the palette was just
        // written. Sorting again between the two would break the match.
        indices[n] = uint8_t(index < 0 ? 0 : index);
    }
}
