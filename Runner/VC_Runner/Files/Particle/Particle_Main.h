#pragma once
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Particle/Particle_Structs.h"

#include <cstdint>
#include <vector>

// Particle types, emitters and systems, their simulation, drawing, data-file
// assets, room life and the ready-made effects. Every routine that takes a
// handle ignores an invalid one. Main thread only.

// ---------------------------------------------------------------------------
// Tables.
extern std::vector<ParticleType*> g_ParticleTypes;
extern std::vector<ParticleSystem*> g_ParticleSystems;
extern int32_t g_ParticleEmitterCount; // emitters in use, over all systems

ParticleType* ParticleType_Get(int32_t type);
ParticleSystem* ParticleSystem_Get(int32_t system);
// The emitter when its slot exists (in use or retired); null otherwise.
ParticleEmitter* ParticleEmitter_GetSlot(int32_t system, int32_t emitter);
// The emitter when its slot exists and it is in use.
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);

// Resource statistics: the highest index in use, -1 when none; count gets
// the number of existing records.
int32_t Particle_FindLastSystem(int32_t* count);
int32_t Particle_FindLastType(int32_t* count);

// Types.
int32_t ParticleType_Create();
void ParticleType_Clear(int32_t type);
void ParticleType_Destroy(int32_t type);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t type);
int32_t ParticleType_Count();
void ParticleType_Shape(int32_t type, int32_t shape);
void ParticleType_Sprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Subimage(int32_t type, int32_t subimage);
void ParticleType_SizeX(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SizeY(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_Scale(int32_t type, float xscale, float yscale);
void ParticleType_Life(int32_t type, int32_t min, int32_t max);
void ParticleType_Step(int32_t type, int32_t number, int32_t stepType);
void ParticleType_Death(int32_t type, int32_t number, int32_t deathType);
void ParticleType_Speed(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_Direction(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_Orientation(int32_t type, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_Gravity(int32_t type, float amount, float direction);
// mode 0..5 with its values (unused ones pass 0 and are kept as they are).
void ParticleType_Colour(int32_t type, int32_t mode, int32_t nValues, const uint32_t* values);
void ParticleType_Alpha1(int32_t type, float a);
void ParticleType_Alpha2(int32_t type, float a1, float a2);
void ParticleType_Alpha3(int32_t type, float a1, float a2, float a3);
void ParticleType_Blend(int32_t type, bool additive);

// Systems.
bool Particle_UsesLayers();
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t element);
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent);
void ParticleSystem_Clear(int32_t system, bool relink);
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t system);
int32_t ParticleSystem_Count();
void ParticleSystem_SetDepth(int32_t system, float depth);
void ParticleSystem_ResetLayerElement(int32_t system);
void ParticleSystem_SetLayer(int32_t system, int32_t layerId);
int32_t ParticleSystem_GetLayer(int32_t system);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_CountParticles(int32_t system);
void ParticleSystem_SetMatrix(int32_t system, const float* matrix);

// Emitters.
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled);
void ParticleEmitter_Relative(int32_t system, int32_t emitter, bool relative);
void ParticleEmitter_Region(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                            int32_t shape, int32_t distribution);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number);

// Simulation.
float Particle_RandomByDistribution(float min, float max, int32_t distribution);
void Particle_SpawnInRegion(int32_t system, int32_t emitter, float xmin, float ymin, float width,
                            float height, int32_t shape, int32_t distribution, int32_t type, float number);
void Particle_EmitterBurst(int32_t system, int32_t emitter, int32_t type, float number);
void Particle_Create(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count,
                     bool hasColour, uint32_t colour);
void Particle_CreateInSystem(int32_t system, float x, float y, int32_t type, int32_t number, bool hasColour,
                             uint32_t colour);
void Particle_UpdateColours(Particle* particle);
void ParticleSystem_Update(int32_t system);
void Particle_UpdateAll();
void Particle_RandomiseEmitterTiming(ParticleEmitter* emitter);
void Particle_RandomiseEmitterInterval(ParticleEmitter* emitter);
// Triangle wave in [-1, 1] of a particle with period P (the wiggles).
float Particle_Wiggle(const Particle* particle, int32_t k, int32_t period);
// Spawns made while one update's step and death pass runs are bounded: a
// chain of types that spawn each other stops growing at this many.
constexpr int32_t kParticleSpawnChainLimit = 100000;

// A number truncated towards zero into an int: NaN gives 0 and values out of
// range the nearest limit (a damaged file or a wild argument must not make
// the conversion undefined).
inline int32_t Particle_TruncInt(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// The colour product of the drawing (all four bytes).
uint32_t Particle_ColourMultiply(uint32_t a, uint32_t b);

// ---------------------------------------------------------------------------
// Drawing.
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha);
void Particle_DrawSystem(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step,
                         uint32_t colour, float alpha);
void Particle_FindShapeImages();

// One drawing request of the particle code.
struct ParticleDrawOp
{
    enum Kind : uint8_t
    {
        ShapeQuad,     // six vertices on the shape's texture
        ShapeImage,    // a replacement image for a shape
        SpriteFrame,   // a sprite frame
        BlendAdditive, // switch to additive blending
        BlendRestore,  // set the four saved blend states back
        SaveWorld,     // save the world matrix and set the identity
        RestoreWorld,  // set the saved world matrix back
    };
    Kind kind;
    int32_t shape = -1;  // ShapeQuad, ShapeImage
    int32_t sprite = -1; // SpriteFrame
    float frame = 0;
    float x = 0, y = 0; // ShapeImage, SpriteFrame
    float xscale = 1, yscale = 1;
    float angle = 0; // degrees (a replacement image takes radians: angle × 0.017453292)
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
    TexturedVertex vertices[6] = {}; // ShapeQuad: as written into the batch
};

// Every drawing request (quads, images, sprite frames, blend and matrix
// switches) is counted and, while recording is on, recorded for tests.
void Particle_SetDrawRecording(bool on);
const std::vector<ParticleDrawOp>& Particle_GetDrawRecord();
void Particle_ClearDrawRecord();
int64_t Particle_GetDrawCount();

// ---------------------------------------------------------------------------
// Assets and room life.
extern std::vector<ParticleEmitter*> g_ParticleEmitterAssets;
extern std::vector<ParticleSystemAsset*> g_ParticleSystemAssets;
bool Particle_LoadEmittersChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool Particle_LoadSystemsChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
// Frees both asset tables (and the types made for the emitter assets).
void Particle_FreeAssets();
bool ParticleSystemAsset_Exists(int32_t asset);
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t element);
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);
void Particle_OnRoomEnd();
void Particle_OnRoomStart();

// ---------------------------------------------------------------------------
// Ready-made effects.
extern int32_t g_EffectSystemBelow, g_EffectSystemAbove;
void Effect_EnsureSystems();
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour);
void Effect_ClearAll();
double Effect_SpeedFactor();
// Marks the effect types as not made (ParticleType_DestroyAll).
void Effect_ForgetTypes();
// Drops a destroyed system's handle from the effect systems.
void Effect_ForgetSystem(int32_t system);
// Effect system of a layer; -1 when none.
int32_t Effect_GetLayerSystem(int32_t layerId);
void Effect_SetLayerSystem(int32_t layerId, int32_t system);
// The effect system at a depth (effect_create_depth), made when missing.
int32_t Effect_GetDepthSystem(float depth);
