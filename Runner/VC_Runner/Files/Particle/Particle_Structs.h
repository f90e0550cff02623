#pragma once
#include <cstdint>

// The particle records. Types and systems live in tables of pointers reached
// by handle; emitters live in their system's emitter array and particles in
// their emitter's particle array (oldest first). Widths matter: the
// simulation's results depend on which values are floats and which doubles.

struct ParticleType
{
    int32_t sprite;
    int32_t subimage;
    bool animate, stretch, random;
    int32_t shape;
    float size_xmin, size_xmax, size_ymin, size_ymax;
    float size_xincr, size_yincr;
    float size_xwiggle, size_ywiggle;
    float xscale, yscale;
    int32_t life_min, life_max;
    int32_t death_type, death_number;
    int32_t step_type, step_number;
    float speed_min, speed_max, speed_incr, speed_wiggle;
    float dir_min, dir_max, dir_incr, dir_wiggle;
    float grav_amount, grav_dir;
    float ang_min, ang_max, ang_incr, ang_wiggle;
    bool ang_relative;
    int32_t colourMode; // 0 one, 1 two, 2 three colours, 3 RGB, 4 HSV, 5 mix
    uint32_t colour[6];
    float alpha1, alpha2, alpha3;
    bool additive;
};

struct Particle
{
    bool alive;
    int32_t type;
    int32_t age;
    int32_t lifetime;
    float x, y;
    float xprevious, yprevious;
    float speed;
    float direction;
    float angle;
    uint32_t colour;
    float alpha;
    float xsize, ysize;
    int32_t imageStart;
    float image;
    int32_t seed;
    // The last motion angle in degrees with its sine and cosine: most
    // particles keep their direction, and the pair is the dearest part of a step.
    float moveDir, moveSin, moveCos;
};

struct ParticleEmitter
{
    int32_t capacity;
    Particle** particles; // records allocated once per slot and reused
    int32_t count;
    bool inUse;
    bool retired;
    const char* name; // shared with the emitter asset, never freed here
    bool enabled;
    int32_t mode; // 0 stream, 1 burst, -1 made by a script
    float number;
    bool relative;
    double delay_min, delay_max, delay;
    int32_t delay_unit; // 1 steps, 0 seconds
    double interval_min, interval_max, interval;
    int32_t interval_unit;
    float xmin, xmax, ymin, ymax;
    int32_t distribution; // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape;        // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t type;
};

struct ParticleSystem
{
    int32_t asset;
    int32_t emitterCount; // capacity and count are always equal
    ParticleEmitter* emitters;
    bool oldtonew;
    float depth;
    float x, y;
    bool automaticUpdate;
    bool automaticDraw;
    uint32_t colour;
    float alpha;
    float angle;
    bool globalSpace;
    float matrix[16];
    int32_t element;
    bool destroyAtRoomEnd;
    // A depth change waits in the main loop's queue by handle; a system made
    // on the handle of a destroyed one does not take up its change.
    bool depthQueued;
};

struct ParticleSystemAsset
{
    char* name;
    int32_t xorigin, yorigin;
    int32_t drawOrder; // 0 old to new
    bool globalSpace;
    int32_t index;
    int32_t emitterCount;
    int32_t* emitters; // indices in the emitter-asset table
};
