#pragma once
#include <cstdint>

// Reduces a frame of 32-bit pixels to a 256-colour palette for GIF capture: a
// self-organising network of 256 colours trained on a sample of the frame,
// then sorted by green with an index for a fast nearest-colour search.
// Entries 0, 1 and 2 are reserved: black, white and the background (the
// colour of the first sampled pixel); training never moves them.
// Component 0 of an entry compares with bits 16-23 of a pixel, component 1
// with bits 8-15, component 2 with bits 0-7.
struct GifQuantiser
{
    int32_t cycles = 100;
    int32_t specials = 3;
    int32_t backgroundEntry = 2;
    int32_t trainable = 253;
    int32_t lastPosition = 255;
    int32_t initialRadius = 32;
    int32_t radiusBiasShift = 6;
    int32_t radiusBias = 64;
    int32_t initialBiasedRadius = 2048;
    int32_t radiusDecrement = 30;
    int32_t alphaBiasShift = 10;
    int32_t initialAlpha = 1024;
    double gamma = 1024.0;
    double beta = 1.0 / 1024.0;
    double betaGamma = 1.0;

    double network[256][3];
    int32_t intNetwork[256][4]; // components, then the position before sorting
    int32_t greenIndex[256];
    double bias[256];
    double frequency[256];

    const uint32_t* pixels = nullptr;
    int32_t pixelCount = 0;
    int32_t sampleFactor = 30;

    // Sets up the initial network for a frame.
    GifQuantiser(const uint32_t* framePixels, int32_t count, int32_t factor = 30);
};

void GifQuantiser_Learn(GifQuantiser& q);
int32_t GifQuantiser_Contest(GifQuantiser& q, double c0, double c1, double c2);
// Rounds the trained network into the integer network (the recorder's step
// before the index), then sorts it by green and fills the green index.
void GifQuantiser_FreezeNetwork(GifQuantiser& q);
void GifQuantiser_BuildIndex(GifQuantiser& q);
int32_t GifQuantiser_Search(const GifQuantiser& q, int32_t c0, int32_t c1, int32_t c2);

// The whole use of the recorder: learn, freeze, index; then palette (256
// entries of R, G, B bytes) and one palette index per pixel.
void GifQuantiser_Quantise(GifQuantiser& q, uint8_t palette[256 * 3], uint8_t* indices);
