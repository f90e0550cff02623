// Particle types, emitters and systems, and their simulation.
#include "Files/Particle/Particle_Main.h"

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Draw.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Layers.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Keeps and simulates all particle types, systems and emitters. Handles are indexes into the two
// tables; destroying a record leaves a null slot that a later one may take. A system owns its
// array of emitters, and each emitter owns its particle records. Bursts, direct creation and
// spawning by other particles all end in Particle_Create, while the per-step update goes from
// Particle_UpdateSystems down to UpdateParticles for each emitter. Particles refer to their type
// by handle and read it again at each step.
std::vector<ParticleType*> g_ParticleTypes;
std::vector<ParticleSystem*> g_ParticleSystems;
// Counts emitters in use over all systems. It drops when an emitter is destroyed, not when its
// last particles die.
int32_t g_ParticleEmitterCount = 0;

namespace
{
constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

// Random_IRandom of 0 would divide by zero in the generator: a range of 0
// gives 0 and draws nothing.
int32_t RandomI(int32_t n)
{
    return n == 0 ? 0 : int32_t(Random_IRandom(n));
}

// A start value from a range: drawn when the range is positive, else lo.
float RangeF(float lo, float hi)
{
    // Bounds of 2 and 4 with a draw of 0.25 give 2.5. Equal or reversed bounds give the lower
    // argument and use up no random number, so a type's ranges decide how many draws a particle
    // takes.
    if (hi - lo > 0) return float(Random_Real(1) * double(hi - lo) + double(lo));
    return lo;
}

void SetTypeDefaults(ParticleType* t)
{
    t->sprite = -1;
    t->subimage = 0;
    t->animate = true;
    t->stretch = false;
    t->random = false;
    t->shape = 0;
    t->size_xmin = t->size_xmax = t->size_ymin = t->size_ymax = 1;
    t->size_xincr = t->size_yincr = 0;
    t->size_xwiggle = t->size_ywiggle = 0;
    t->xscale = t->yscale = 1;
    t->life_min = t->life_max = 100;
    t->death_type = t->death_number = 0;
    t->step_type = t->step_number = 0;
    t->speed_min = t->speed_max = t->speed_incr = t->speed_wiggle = 0;
    t->dir_min = t->dir_max = t->dir_incr = t->dir_wiggle = 0;
    t->grav_amount = 0;
    t->grav_dir = 270;
    t->ang_min = t->ang_max = t->ang_incr = t->ang_wiggle = 0;
    t->ang_relative = false;
    t->colourMode = 0;
    t->colour[0] = t->colour[1] = t->colour[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1;
}

// The particle array, its count and its capacity are left alone. Clearing an emitter therefore
// keeps its living particles, and a reused slot keeps its allocated records.
void SetEmitterDefaults(ParticleEmitter* e)
{
    e->inUse = true;
    e->retired = false;
    e->name = nullptr;
    e->enabled = true;
    e->mode = -1;
    e->number = 0;
    e->relative = false;
    e->delay_min = e->delay_max = e->delay = 0;
    e->delay_unit = 1;
    // An interval of 0 means a burst at every update. With the number at 0 as well, a fresh
    // emitter makes nothing until a stream is set.
    e->interval_min = e->interval_max = e->interval = 0;
    e->interval_unit = 1;
    e->xmin = e->xmax = e->ymin = e->ymax = 0;
    e->distribution = 0;
    e->shape = 0;
    e->type = 0;
}

// The layer element and the queued-depth flag are not reset, so a cleared system still knows its
// element and ParticleSystem_Clear can move it.
void SetSystemDefaults(ParticleSystem* s)
{
    s->asset = -1;
    s->oldtonew = true;
    s->depth = 0;
    s->x = s->y = 0;
    s->automaticUpdate = true;
    s->automaticDraw = true;
    s->colour = 0xFFFFFF;
    s->alpha = 1;
    s->angle = 0;
    s->globalSpace = false;
    std::memset(s->matrix, 0, sizeof s->matrix);
    s->matrix[0] = s->matrix[5] = s->matrix[10] = s->matrix[15] = 1;
}

void FreeEmitterParticles(ParticleEmitter* e)
{
    // Runs to the capacity and not the count, because dead records are kept behind the living ones
    // for reuse. Entries never filled are null, which delete accepts.
    for (int32_t i = 0; i < e->capacity; ++i)
        delete e->particles[i];
    std::free(e->particles);
    e->particles = nullptr;
    e->capacity = e->count = 0;
}

// False when the array cannot hold that many (it is left as it was).
bool GrowParticles(ParticleEmitter* e, int64_t wanted)
{
    if (wanted > INT32_MAX) return false;
    const int32_t capacity = int32_t(wanted);
    auto* grown = static_cast<Particle**>(std::realloc(e->particles, sizeof(Particle*) * size_t(capacity)));
    if (!grown) return false;
    // New entries must be null, since Particle_Create takes a null entry as the sign to allocate a
    // record. A failed realloc leaves the old array valid, so the emitter is changed only after it
    // succeeds.
    std::fill(grown + e->capacity, grown + capacity, nullptr);
    e->particles = grown;
    e->capacity = capacity;
    return true;
}

void FreeSystemEmitters(ParticleSystem* s)
{
    for (int32_t i = 0; i < s->emitterCount; ++i)
    {
        // A destroyed emitter whose particles are still playing out was already taken off the
        // total, so only those in use are subtracted.
        if (s->emitters[i].inUse) --g_ParticleEmitterCount;
        FreeEmitterParticles(&s->emitters[i]);
    }
    std::free(s->emitters);
    s->emitters = nullptr;
    s->emitterCount = 0;
}

// The lowest empty slot is filled first: a table of A, null, C gives handle 1. A handle kept after
// its record is destroyed can therefore come to mean another record.
template <typename T> int32_t TakeSlot(std::vector<T*>& table, T* record)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i])
        {
            table[i] = record;
            return int32_t(i);
        }
    table.push_back(record);
    return int32_t(table.size() - 1);
}

// The result is the highest filled index, or -1 when none is filled. A, null, C, null gives 2 with
// a count of 2. The count may be left out by passing null.
template <typename T> int32_t FindLast(const std::vector<T*>& table, int32_t* count)
{
    int32_t last = -1, n = 0;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i])
        {
            ++n;
            last = int32_t(i);
        }
    if (count) *count = n;
    return last;
}

// Set by SpawnFrom during a pass and turned into an error by ParticleSystem_Update once all
// emitters are done.
bool g_SameTypeStepRaised = false;
} // namespace

// ---------------------------------------------------------------------------
// Lookups.

ParticleType* ParticleType_Get(int32_t type)
{
    return type >= 0 && size_t(type) < g_ParticleTypes.size() ? g_ParticleTypes[size_t(type)] : nullptr;
}

ParticleSystem* ParticleSystem_Get(int32_t system)
{
    return system >= 0 && size_t(system) < g_ParticleSystems.size() ? g_ParticleSystems[size_t(system)]
                                                                    : nullptr;
}

// Also returns slots of destroyed emitters, whose remaining particles still need updating. The
// pointer lasts only until ParticleEmitter_Create enlarges the array, so fetch it again after
// anything that can add an emitter.
ParticleEmitter* ParticleEmitter_GetSlot(int32_t system, int32_t emitter)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s || emitter < 0 || emitter >= s->emitterCount) return nullptr;
    return &s->emitters[emitter];
}

ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter)
{
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    return e && e->inUse ? e : nullptr;
}

int32_t Particle_FindLastSystem(int32_t* count)
{
    return FindLast(g_ParticleSystems, count);
}
int32_t Particle_FindLastType(int32_t* count)
{
    return FindLast(g_ParticleTypes, count);
}

// ---------------------------------------------------------------------------
// Types.

int32_t ParticleType_Create()
{
    auto* t = new ParticleType{};
    SetTypeDefaults(t);
    return TakeSlot(g_ParticleTypes, t);
}

void ParticleType_Clear(int32_t type)
{
    if (ParticleType* t = ParticleType_Get(type)) SetTypeDefaults(t);
}

// Living particles keep the handle. Without a type they stop moving and changing but still age and
// die; if a new type takes the slot, they follow that one.
void ParticleType_Destroy(int32_t type)
{
    ParticleType* t = ParticleType_Get(type);
    if (!t) return;
    delete t;
    g_ParticleTypes[size_t(type)] = nullptr;
}

void ParticleType_DestroyAll()
{
    for (ParticleType* t : g_ParticleTypes)
        delete t;
    g_ParticleTypes.clear();
    g_ParticleTypes.shrink_to_fit();
    // The effect types were in this table too, so their handles must not be used again.
    Effect_ForgetTypes();
}

bool ParticleType_Exists(int32_t type)
{
    return ParticleType_Get(type) != nullptr;
}
int32_t ParticleType_Count()
{
    return int32_t(g_ParticleTypes.size());
}

void ParticleType_Shape(int32_t type, int32_t shape)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->shape = shape;
        t->sprite = -1;
    }
}

void ParticleType_Sprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->sprite = sprite;
        t->animate = animate;
        t->stretch = stretch;
        t->random = random;
    }
}

void ParticleType_Subimage(int32_t type, int32_t subimage)
{
    if (ParticleType* t = ParticleType_Get(type)) t->subimage = subimage;
}

void ParticleType_SizeX(int32_t type, float min, float max, float incr, float wiggle)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->size_xmin = min;
        t->size_xmax = max;
        t->size_xincr = incr;
        t->size_xwiggle = wiggle;
    }
}

void ParticleType_SizeY(int32_t type, float min, float max, float incr, float wiggle)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->size_ymin = min;
        t->size_ymax = max;
        t->size_yincr = incr;
        t->size_ywiggle = wiggle;
    }
}

void ParticleType_Scale(int32_t type, float xscale, float yscale)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->xscale = xscale;
        t->yscale = yscale;
    }
}

void ParticleType_Life(int32_t type, int32_t min, int32_t max)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->life_min = min;
        t->life_max = max;
    }
}

void ParticleType_Step(int32_t type, int32_t number, int32_t stepType)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->step_number = number;
        t->step_type = stepType;
    }
}

void ParticleType_Death(int32_t type, int32_t number, int32_t deathType)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->death_number = number;
        t->death_type = deathType;
    }
}

void ParticleType_Speed(int32_t type, float min, float max, float incr, float wiggle)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->speed_min = min;
        t->speed_max = max;
        t->speed_incr = incr;
        t->speed_wiggle = wiggle;
    }
}

void ParticleType_Direction(int32_t type, float min, float max, float incr, float wiggle)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->dir_min = min;
        t->dir_max = max;
        t->dir_incr = incr;
        t->dir_wiggle = wiggle;
    }
}

void ParticleType_Orientation(int32_t type, float min, float max, float incr, float wiggle, bool relative)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->ang_min = min;
        t->ang_max = max;
        t->ang_incr = incr;
        t->ang_wiggle = wiggle;
        t->ang_relative = relative;
    }
}

void ParticleType_Gravity(int32_t type, float amount, float direction)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->grav_amount = amount;
        t->grav_dir = direction;
    }
}

// The mode decides what the values mean. Mode 1 blends two colours over life and mode 2 blends
// three. Modes 3 and 4 read three pairs of low and high bounds, for red, green, blue or for hue,
// saturation, value. Mode 5 mixes two colours at random, and other modes use the first value. At
// most six values are copied; the rest keep their former contents.
void ParticleType_Colour(int32_t type, int32_t mode, int32_t nValues, const uint32_t* values)
{
    ParticleType* t = ParticleType_Get(type);
    if (!t) return;
    t->colourMode = mode;
    for (int32_t i = 0; i < nValues && i < 6; ++i)
        t->colour[i] = values[i];
}

void ParticleType_Alpha1(int32_t type, float a)
{
    if (ParticleType* t = ParticleType_Get(type)) t->alpha1 = t->alpha2 = t->alpha3 = a;
}

void ParticleType_Alpha2(int32_t type, float a1, float a2)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->alpha1 = a1;
        // The midpoint makes the two halves of the fade in AgeLooks form one straight line: 0.6 to
        // 0 passes through 0.3 at half life.
        t->alpha2 = (a1 + a2) * 0.5f;
        t->alpha3 = a2;
    }
}

void ParticleType_Alpha3(int32_t type, float a1, float a2, float a3)
{
    if (ParticleType* t = ParticleType_Get(type))
    {
        t->alpha1 = a1;
        t->alpha2 = a2;
        t->alpha3 = a3;
    }
}

void ParticleType_Blend(int32_t type, bool additive)
{
    if (ParticleType* t = ParticleType_Get(type)) t->additive = additive;
}

// ---------------------------------------------------------------------------
// Systems.

bool Particle_UsesLayers()
{
    return g_Header.major >= 2;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t element)
{
    auto* s = new ParticleSystem{};
    SetSystemDefaults(s);
    s->element = -1;
    const int32_t handle = TakeSlot(g_ParticleSystems, s);
    if (Particle_UsesLayers())
    {
        s->element = element;
        // The element was made before the handle existed and holds -1 until now. Here both sides
        // of the link are completed.
        PartLayer_SetElementSystem(element, handle);
        s->destroyAtRoomEnd = !persistent;
        // When no layer was asked for, the default depth of 0 stays, which matches the depth
        // CreateOnLayer uses for its element in that case.
        if (layerId != -1)
        {
            float depth;
            if (PartLayer_GetElementDepth(element, &depth)) s->depth = depth;
        }
    }
    return handle;
}

int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent)
{
    if (!Particle_UsesLayers()) return -1;
    int32_t element;
    if (layerId == -1)
        element = PartLayer_AddAtDepth(-1, 0);
    else
    {
        if (!PartLayer_TargetHasLayer(layerId)) return -1;
        // Elements are placed in the current room only. If the target room is another one, the
        // layer must exist there, but the element goes to depth 0 of the current room.
        if (PartLayer_TargetIsCurrent())
        {
            element = PartLayer_AddToLayer(-1, layerId);
            if (element == -1) return -1;
        }
        else
            element = PartLayer_AddAtDepth(-1, 0);
    }
    return ParticleSystem_Create(layerId, persistent, element);
}

// Removes all emitters with their particles and restores the defaults, while the handle stays
// valid. ParticleSystem_Destroy passes false for relinking because it deletes the element straight
// afterwards.
void ParticleSystem_Clear(int32_t system, bool relink)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    FreeSystemEmitters(s);
    SetSystemDefaults(s);
    if (relink && Particle_UsesLayers())
    {
        float depth;
        const bool onLayer = PartLayer_GetElementDepth(s->element, &depth);
        // The defaults have just set the depth to 0, so the element must sit at 0 too. It is
        // replaced when it has no layer or lies at another depth; the depth is read only when the
        // lookup succeeded.
        if (!onLayer || depth != 0)
        {
            PartLayer_DeleteElement(s->element);
            s->element = PartLayer_AddAtDepth(system, 0);
        }
    }
}

void ParticleSystem_Destroy(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    ParticleSystem_Clear(system, false);
    if (Particle_UsesLayers() && s->element != -1) PartLayer_DeleteElement(s->element);
    delete s;
    g_ParticleSystems[size_t(system)] = nullptr;
    // Comes after the slot is emptied, so that no effect handle still names it when a new system
    // takes the slot.
    Effect_ForgetSystem(system);
}

void ParticleSystem_DestroyAll()
{
    for (size_t i = 0; i < g_ParticleSystems.size(); ++i)
        ParticleSystem_Destroy(int32_t(i));
    g_ParticleSystems.clear();
    g_ParticleSystems.shrink_to_fit();
}

bool ParticleSystem_Exists(int32_t system)
{
    return ParticleSystem_Get(system) != nullptr;
}
int32_t ParticleSystem_Count()
{
    return int32_t(g_ParticleSystems.size());
}

// The depth value changes at once, but the layer element moves only when the queued change reaches
// ParticleSystem_FollowDepth. Until then the system still sits on its old layer.
void ParticleSystem_SetDepth(int32_t system, float depth)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    s->depth = depth;
    s->depthQueued = true;
    Run_AddParticleDepthChange(system);
}

void ParticleSystem_ResetLayerElement(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !Particle_UsesLayers()) return;
    PartLayer_DeleteElement(s->element);
    // The element goes to the whole-number depth while the system keeps the exact value: a depth
    // of 12.7 is stored as it is and placed at 12.
    s->element = PartLayer_AddAtDepth(system, std::trunc(s->depth));
}

// The main loop flushes its queued depth changes through here.
void ParticleSystem_FollowDepth(int32_t id)
{
    ParticleSystem* s = ParticleSystem_Get(id);
    // Several changes to one system may be queued. The first one flushed moves the element to the
    // latest depth and clears the flag, so the others do nothing; a system destroyed meanwhile is
    // skipped.
    if (!s || !s->depthQueued) return;
    s->depthQueued = false;
    ParticleSystem_ResetLayerElement(id);
}

void ParticleSystem_SetLayer(int32_t system, int32_t layerId)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !Particle_UsesLayers()) return;
    // The layer asked for now wins over a depth change still waiting for the
    // phase to end, which would take the system off it again.
    s->depthQueued = false;
    PartLayer_DeleteElement(s->element);
    s->element = -1;
    if (PartLayer_TargetIsCurrent() && PartLayer_TargetHasLayer(layerId))
    {
        s->element = PartLayer_AddToLayer(system, layerId);
        float depth;
        if (PartLayer_GetElementDepth(s->element, &depth)) s->depth = depth;
    }
    // When the layer is not in the current room or cannot take the element, the system goes back
    // to a layer at its own depth, so it is not left without an element merely because the request
    // failed.
    if (s->element == -1) s->element = PartLayer_AddAtDepth(system, std::trunc(s->depth));
}

int32_t ParticleSystem_GetLayer(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    return s ? PartLayer_GetElementLayer(s->element) : -1;
}

// Emitters and their settings stay; only the particles and their record arrays are freed, to be
// allocated again at the next spawn.
void ParticleSystem_ClearParticles(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        FreeEmitterParticles(&s->emitters[i]);
}

int32_t ParticleSystem_CountParticles(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        n += s->emitters[i].count;
    return n;
}

void ParticleSystem_SetMatrix(int32_t system, const float* matrix)
{
    if (ParticleSystem* s = ParticleSystem_Get(system)) std::memcpy(s->matrix, matrix, sizeof s->matrix);
}

// ---------------------------------------------------------------------------
// Emitters.

int32_t ParticleEmitter_Create(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return -1;
    int32_t slot = -1;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (!s->emitters[i].inUse && !s->emitters[i].retired)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        // Enlarging may move the whole array, which makes every earlier pointer to an emitter of
        // this system invalid.
        auto* grown = static_cast<ParticleEmitter*>(
            std::realloc(s->emitters, sizeof(ParticleEmitter) * size_t(s->emitterCount + 1)));
        if (!grown) return -1;
        s->emitters = grown;
        slot = s->emitterCount++;
        // realloc leaves the new slot's memory undefined, and the defaults do not touch the
        // particle pointer or counts, so they must be zeroed here.
        std::memset(&s->emitters[slot], 0, sizeof(ParticleEmitter));
    }
    SetEmitterDefaults(&s->emitters[slot]);
    ++g_ParticleEmitterCount;
    return slot;
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter)
{
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) SetEmitterDefaults(e);
}

// The particles are not freed. The emitter stops making new ones, and the slot stays retired until
// the update finds it empty, so what was already emitted finishes normally.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    e->retired = true;
    e->inUse = false;
    --g_ParticleEmitterCount;
}

void ParticleEmitter_DestroyAll(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    for (int32_t i = s->emitterCount - 1; i >= 0; --i)
        ParticleEmitter_Destroy(system, i);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter)
{
    return ParticleEmitter_Get(system, emitter) != nullptr;
}

void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled)
{
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) e->enabled = enabled;
}

void ParticleEmitter_Relative(int32_t system, int32_t emitter, bool relative)
{
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) e->relative = relative;
}

void ParticleEmitter_Region(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                            int32_t shape, int32_t distribution)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    e->delay_min = min;
    e->delay_max = max;
    e->delay_unit = unit;
    // The countdown starts over from the new bounds at once; a delay already running is replaced.
    Particle_RandomiseEmitterTiming(e);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    e->interval_min = min;
    e->interval_max = max;
    e->interval_unit = unit;
    Particle_RandomiseEmitterInterval(e);
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number)
{
    if (!ParticleSystem_Exists(system))
    {
        g_pDebugConsole->Output("part_emitter_stream :: particle system does not exist!");
        return;
    }
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    if (!e)
    {
        g_pDebugConsole->Output("part_emitter_stream :: specified emitter does not exist");
        return;
    }
    e->type = type;
    e->number = number;
}

// ---------------------------------------------------------------------------
// Simulation.

namespace
{
// The bounds may come in either order: 5 and 2 give a low of 2 and a range of 3. Unit 1 draws a
// whole number of steps, other units a fraction. Equal bounds return without drawing.
double Timing(double lo, double hi, int32_t unit)
{
    const double low = std::min(lo, hi);
    const double range = std::max(lo, hi) - low;
    if (range == 0) return low;
    if (unit == 1) return double(RandomI(Particle_TruncInt(range))) + low;
    return Random_Real(range) + low;
}
} // namespace

void Particle_RandomiseEmitterTiming(ParticleEmitter* e)
{
    e->delay = Timing(e->delay_min, e->delay_max, e->delay_unit);
}

void Particle_RandomiseEmitterInterval(ParticleEmitter* e)
{
    e->interval = Timing(e->interval_min, e->interval_max, e->interval_unit);
}

// Maps a draw onto the range. An empty or reversed range returns the lower argument without
// drawing; distributions other than 1 and 2 are even.
float Particle_RandomByDistribution(float min, float max, int32_t distribution)
{
    const float range = max - min;
    if (range <= 0) return min;
    if (distribution == 1 || distribution == 2)
    {
        float x;
        for (;;)
        {
            // Rejection sampling: x is even over -3 to 3 and kept with the chance exp(-x * x / 2),
            // so values near 0 survive most often. The number of draws varies from call to call.
            x = float((Random_Real(1) - 0.5) * 6);
            const float p = expf(-(x * x) * 0.5f);
            const double r = Random_Real(1);
            if (p > r) break;
        }
        // Distribution 1 shifts the bell to the middle of the range, so x = -1 becomes 2 / 6, a
        // third of the way. Distribution 2 moves the negative half to the far end, so x = -1
        // becomes 5 / 6 and values gather at both ends.
        if (distribution == 1)
            x = x + 3;
        else if (x < 0)
            x = x + 6;
        return x * 0.16666667f * range + min;
    }
    return float(Random_Real(1) * range + min);
}

// A triangle wave from -1 to 1 and back. With a period of 24, phase 0 gives -1, 6 gives 0, 12
// gives 1 and 18 gives 0 again. The seed puts particles out of step with one another, and a
// different k separates the wiggles of one particle.
float Particle_Wiggle(const Particle* p, int32_t k, int32_t period)
{
    const int64_t phase = int64_t(p->age) + int64_t(k) * p->seed;
    const int64_t m = phase % period;
    float t = float(m) / (float(period) / 4.0f);
    if (t > 2) t = 4 - t;
    return t - 1;
}

// Each of the four bytes is treated as a fraction of 255 and rounded down: 255 leaves the other
// byte unchanged, and 128 times 128 gives 64.
uint32_t Particle_ColourMultiply(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) * ((b >> shift) & 0xFF)) / 255) << shift;
    return out;
}

void Particle_UpdateColours(Particle* p)
{
    const ParticleType* t = ParticleType_Get(p->type);
    if (!t) return;
    // At birth the starting colour is chosen, and modes 3 to 5 draw random numbers only here.
    // Later calls change the colour in modes 1 and 2 alone.
    if (p->age <= 0 || p->lifetime <= 0)
    {
        auto draw = [&](int32_t i) {
            return uint32_t(
                int64_t(Particle_RandomByDistribution(float(t->colour[i]), float(t->colour[i + 1]), 0)));
        };
        switch (t->colourMode)
        {
        case 3:
        {
            const uint32_t r = draw(0) & 0xFF, g = draw(2) & 0xFF, b = draw(4) & 0xFF;
            p->colour = r | g << 8 | b << 16;
            break;
        }
        case 4:
        {
            // As make_colour_hsv converts them.
            const int32_t h = int32_t(draw(0)), s = int32_t(draw(2)), v = int32_t(draw(4));
            p->colour = Colour_FromHSV(Colour_ClampHSV(float(h), float(s), float(v)));
            break;
        }
        case 5:
            p->colour = Colour_Merge(t->colour[0], t->colour[1], float(Random_Real(1)));
            break;
        default:
            p->colour = t->colour[0];
            break;
        }
        return;
    }
    if (t->colourMode == 1)
    {
        const double k = std::min(double(p->age) / p->lifetime, 1.0);
        p->colour = Colour_Merge(t->colour[0], t->colour[1], float(k));
    }
    else if (t->colourMode == 2)
    {
        // Runs from 0 to 2 over the life. At age 75 of 100 it is 1.5, which lies halfway between
        // the second and third colours.
        const double k = std::min(2.0 * p->age / p->lifetime, 2.0);
        p->colour = k < 1 ? Colour_Merge(t->colour[0], t->colour[1], float(k))
                          : Colour_Merge(t->colour[1], t->colour[2], float(k - 1));
    }
}

// Takes any slot of the system, retired ones included, because dying particles of a destroyed
// emitter may still spawn. The order of the random draws below is part of the result: moving one
// changes what follows in the sequence.
void Particle_Create(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count,
                     bool hasColour, uint32_t colour)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    if (!s || !e || count <= 0) return;
    // Grows with 100 records to spare, so single spawns rarely reallocate: 95 living of 100 plus
    // 10 more gives room for 205. If growing fails, the loop fills only what is left.
    if (int64_t(e->capacity) <= int64_t(e->count) + count) GrowParticles(e, int64_t(e->count) + count + 100);
    for (int32_t n = 0; n < count && e->count < e->capacity; ++n)
    {
        const ParticleType* t = ParticleType_Get(type);
        if (!t) return;
        Particle*& slot = e->particles[e->count];
        // Records of dead particles are used again, so every field that matters must be set below;
        // a skipped one would carry over from the former particle.
        if (!slot) slot = new Particle{};
        Particle* p = slot;
        p->x = p->xprevious = x;
        p->y = p->yprevious = y;
        p->alive = true;
        p->type = type;
        p->speed = RangeF(t->speed_min, t->speed_max);
        p->direction = RangeF(t->dir_min, t->dir_max);
        p->angle = RangeF(t->ang_min, t->ang_max);
        p->lifetime = Particle_TruncInt(RangeF(float(t->life_min), float(t->life_max)));
        p->age = 0;
        Particle_UpdateColours(p);
        p->alpha = t->alpha1;
        // One draw serves both axes, so a type with equal width and height ranges gives particles
        // that keep their proportions.
        const double r = Random_Real(1);
        p->xsize = float(double(t->size_xmax - t->size_xmin) * r + t->size_xmin);
        p->ysize = float(double(t->size_ymax - t->size_ymin) * r + t->size_ymin);
        p->imageStart = t->random ? RandomI(10000) : t->subimage;
        p->image = float(p->imageStart);
        if (s->globalSpace) p->direction += atan2f(s->matrix[4], s->matrix[0]) * 57.295776f;
        p->seed = RandomI(100000);
        // NaN equals nothing, so the first Move has to compute the sine and cosine.
        p->moveDir = NAN; // no angle cached yet
        // Applied after the type's own colour was chosen, so the random draws are the same with or
        // without it. In colour modes 1 and 2 the next ageing overwrites this colour.
        if (hasColour) p->colour = colour;
        ++e->count;
    }
}

void Particle_SpawnInRegion(int32_t system, int32_t emitter, float xmin, float ymin, float width,
                            float height, int32_t shape, int32_t distribution, int32_t type, float number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    if (!s || !e) return;
    float n = number;
    // A relative number is a density: 10 over a region of 100 by 100 gives 100 * 100 * 10 *
    // 0.00003 = 3 particles.
    if (e->relative) n = width * height * number * 0.00003f;
    if (n < 0)
    {
        // A negative number means one particle now and then: -5 goes on only when the draw from a
        // range of 5 is 0. Between -1 and 0 the range is 0, so one particle is made each time.
        const int32_t k = Particle_TruncInt(-double(n));
        if (RandomI(k) != 0) return;
        n = 1;
    }
    int32_t c = Particle_TruncInt(n);
    const float f = c == INT32_MAX ? 0.0f : n - float(c); // no fraction past the largest count
    // The fraction becomes a chance of one more: 2.25 makes 2 particles and, about one time in
    // four, a third.
    if (f > 0)
    {
        const double r = Random_Real(1);
        if (f >= r) ++c;
    }
    if (c <= 0) return;
    // Room for the whole burst is secured first, so a failed allocation makes no particles at all
    // instead of a part of them.
    if (int64_t(e->capacity) <= int64_t(e->count) + c && !GrowParticles(e, int64_t(e->count) + c + 100))
        return;

    float x0 = xmin, y0 = ymin, ux = width, uy = 0, vx = 0, vy = height;
    // The region is turned into a corner and two edge vectors in global space. The translation
    // goes into the corner only; adding it to the edges would shift points by their position in
    // the region.
    if (s->globalSpace)
    {
        const float* m = s->matrix;
        const float X = xmin + s->x, Y = ymin + s->y;
        x0 = X * m[0] + Y * m[4] + m[12];
        y0 = X * m[1] + Y * m[5] + m[13];
        ux = width * m[0];
        uy = width * m[1];
        vx = height * m[4];
        vy = height * m[5];
    }
    // The counter rises only when a particle is made, so points rejected by the shape tests are
    // drawn again and the burst keeps its full number.
    for (int32_t made = 0; made < c;)
    {
        float a = Particle_RandomByDistribution(0, 1, distribution);
        float b = Particle_RandomByDistribution(0, 1, distribution);
        // With both coordinates favouring the ends, points would gather in the corners. Making one
        // of them even spreads them along all four edges. A line has one coordinate in effect and
        // is left out.
        if (distribution == 2 && shape != 3)
        {
            if (Random_Real(1) < 0.5)
                a = float(Random_Real(1));
            else
                b = float(Random_Real(1));
        }
        // The tests are done in the unit square: a circle of radius 0.5 becomes an ellipse filling
        // the region, and the next test keeps a diamond. Shape 3 then ties both coordinates
        // together, giving the diagonal.
        if (shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.25f) continue;
        if (shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5f) continue;
        if (shape == 3) b = a;
        Particle_Create(system, emitter, x0 + a * ux + b * vx, y0 + a * uy + b * vy, type, 1, false, 0);
        ++made;
    }
}

void Particle_EmitterBurst(int32_t system, int32_t emitter, int32_t type, float number)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    // Destroyed and disabled emitters make nothing, so the update may call this for a retired one
    // without reviving it.
    if (!e || !e->enabled) return;
    Particle_SpawnInRegion(system, emitter, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape,
                           e->distribution, type, number);
}

void Particle_CreateInSystem(int32_t system, float x, float y, int32_t type, int32_t number, bool hasColour,
                             uint32_t colour)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s)
    {
        g_pDebugConsole->Output("part_particles_create :: particle system does not exist!");
        return;
    }
    if (!ParticleType_Exists(type))
    {
        g_pDebugConsole->Output("part_particles_create :: particle type does not exist!");
        return;
    }
    // Particles made without naming an emitter go to the first one that is in use and enabled; one
    // is created when there is none. This happens before the number is tested, so a request for
    // zero particles can still create the emitter.
    int32_t emitter = -1;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i].enabled && s->emitters[i].inUse)
        {
            emitter = i;
            break;
        }
    if (emitter < 0) emitter = ParticleEmitter_Create(system);
    if (number <= 0) return;
    Particle_Create(system, emitter, x, y, type, number, hasColour, colour);
}

namespace
{
// 1 with the chance 1/|n| for a negative number, else the number.
int32_t SpawnCount(int32_t n)
{
    if (n >= 0) return n;
    // For -4 a draw of 0.2 gives 0.8, cut to 0, so one spawns; 0.3 gives 1.2 and none does.
    // Widening before the negation keeps the lowest 32-bit value from overflowing.
    const double r = Random_Real(1);
    return int32_t(r * double(-int64_t(n))) == 0 ? 1 : 0;
}

// The type of the particle before is usually the type of this one: its
// lookup and the gravity direction's sine and cosine are kept between them.
struct TypeCache
{
    int32_t handle = -2;
    const ParticleType* type = nullptr;
    float gravSin = 0, gravCos = 0;

    const ParticleType* Get(int32_t h)
    {
        if (h != handle)
        {
            handle = h;
            type = ParticleType_Get(h);
            if (type) sincosf(type->grav_dir * kDegToRad, &gravSin, &gravCos);
        }
        return type;
    }
    // Makes the next Get look the type up afresh. It is called after each spawn, so a type pointer
    // taken earlier should be fetched again.
    void Forget() { handle = -2; }
};

// Step and death spawning of one particle (its age already raised).
void SpawnFrom(int32_t system, int32_t emitter, Particle* p, const ParticleType* t, int32_t& spawnBudget,
               TypeCache& cache)
{
    // Death is decided first, so a particle in its last step makes its death spawn but no step
    // spawn.
    if (p->age >= p->lifetime)
    {
        p->alive = false;
        if (!t) return;
        const int32_t n = std::min(SpawnCount(t->death_number), spawnBudget);
        if (n > 0)
        {
            spawnBudget -= n;
            // Creating particles can move the emitter's array of pointers, but p stays valid
            // because each record has its own allocation.
            Particle_Create(system, emitter, p->x, p->y, t->death_type, n, false, 0);
            cache.Forget();
        }
        return;
    }
    if (!t) return;
    const int32_t n = std::min(SpawnCount(t->step_number), spawnBudget);
    if (n <= 0) return;
    // A type that spawned itself at each step would multiply without end. Nothing is spawned, and
    // the error waits until the pass is over.
    if (t->step_type == p->type)
    {
        g_SameTypeStepRaised = true;
        return;
    }
    spawnBudget -= n;
    Particle_Create(system, emitter, p->x, p->y, t->step_type, n, false, 0);
    cache.Forget();
}

void Move(Particle* p, const ParticleType* t, const TypeCache& cache)
{
    p->xprevious = p->x;
    p->yprevious = p->y;
    p->speed += t->speed_incr;
    if (p->speed < 0) p->speed = 0;
    p->direction += t->dir_incr;
    p->angle += t->ang_incr;
    if (t->grav_amount != 0)
    {
        float ds, dc;
        // The stored sine and cosine belong to moveDir, which may include wiggle, so they serve
        // here only when the plain direction equals it.
        if (p->direction == p->moveDir)
        {
            ds = p->moveSin;
            dc = p->moveCos;
        }
        else
            sincosf(p->direction * kDegToRad, &ds, &dc);
        // The y axis points down while angles run anticlockwise, hence the minus signs on the
        // vertical part. Gravity is added to the velocity as a vector, and direction and speed are
        // then derived from the sum.
        const float vx = dc * p->speed + cache.gravCos * t->grav_amount;
        const float vy = -ds * p->speed - cache.gravSin * t->grav_amount;
        // With no horizontal part the direction is set to straight down or up exactly. When both
        // parts are zero the old direction is kept.
        if (vx == 0)
        {
            if (vy > 0)
                p->direction = 270;
            else if (vy < 0)
                p->direction = 90;
        }
        else
        {
            const float a = atan2f(vy, vx) * kRadToDeg;
            // Turns the downward screen angle back into 0 to 360 anticlockwise: moving right and
            // down equally gives 45, stored as 315; right and up gives -45, stored as 45.
            p->direction = a <= 0 ? -a : 360 - a;
        }
        // Already in [0, 360) the wrap subtracts exactly zero, so only the
        // rare other values (360 itself, an unchanged direction, NaN) pay for it.
        if (!(p->direction >= 0 && p->direction < 360))
            p->direction -= float(Particle_TruncInt(std::floor(p->direction / 360))) * 360;
        p->speed = sqrtf(vx * vx + vy * vy);
    }
    // Wiggle goes into copies only. Added to the stored direction and speed, it would build up
    // from step to step instead of swinging around them.
    float d = p->direction, sp = p->speed;
    if (t->dir_wiggle != 0) d += Particle_Wiggle(p, 3, 24) * t->dir_wiggle;
    if (t->speed_wiggle != 0) sp += Particle_Wiggle(p, 4, 20) * t->speed_wiggle;
    if (d != p->moveDir)
    {
        p->moveDir = d;
        sincosf(d * kDegToRad, &p->moveSin, &p->moveCos);
    }
    p->x += p->moveCos * sp;
    p->y -= p->moveSin * sp;
}

void AgeLooks(Particle* p, const ParticleType* t)
{
    p->xsize += t->size_xincr;
    if (p->xsize < 0) p->xsize = 0;
    p->ysize += t->size_yincr;
    if (p->ysize < 0) p->ysize = 0;
    if (t->colourMode == 1 || t->colourMode == 2) Particle_UpdateColours(p);
    // Runs from 0 at birth to 2 at the end of life, with the middle alpha reached at 1. At age 10
    // of 40 it is 0.5, giving half alpha1 and half alpha2.
    const float k = p->lifetime <= 0 ? 1.0f : 2.0f * float(p->age) / float(p->lifetime);
    p->alpha = k < 1 ? (1 - k) * t->alpha1 + k * t->alpha2 : (k - 1) * t->alpha3 + (2 - k) * t->alpha2;
}

// One emitter's particles in a single pass: ageing with step and death
// spawning, then motion, then size, colour and alpha. Only the spawning draws
// random numbers, so doing each particle's three stages together keeps every
// draw in the order of separate passes; particles spawned here are appended
// and reached later in the same pass, as they would be. The living move to
// the front in their order; dead records stay behind for reuse.
void UpdateParticles(int32_t system, int32_t emitter)
{
    // Spawning inside the loop adds particles but no emitters, so this pointer holds for the whole
    // pass. The particle array may move, so it is read through the emitter each time.
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    // Chains of types that spawn each other with short lives would keep this
    // pass running for ever: past the limit nothing more is spawned.
    int32_t spawnBudget = kParticleSpawnChainLimit;
    TypeCache cache;
    int32_t live = 0;
    for (int32_t i = 0; i < e->count; ++i)
    {
        Particle* p = e->particles[i];
        // Records are allocated apart: fetch the next ones while this one moves.
        if (i + 2 < e->count) __builtin_prefetch(e->particles[i + 2]);
        ++p->age;
        const ParticleType* t = cache.Get(p->type);
        if (p->age >= p->lifetime || (t && t->step_number != 0))
            SpawnFrom(system, emitter, p, t, spawnBudget, cache);
        if (!p->alive) continue;
        if (t)
        {
            // Spawning may have cleared the cache, and Move needs the gravity sine and cosine of
            // this particle's type.
            t = cache.Get(p->type);
            Move(p, t, cache);
            AgeLooks(p, t);
        }
        // Swapping keeps the dead record in the array. With A dead and B and C living, the order
        // becomes B, A, C and then B, C, A; the count ends at 2 and A waits for reuse.
        if (i != live) std::swap(e->particles[i], e->particles[live]);
        ++live;
    }
    e->count = live;
}
} // namespace

void ParticleSystem_Update(int32_t system)
{
    if (!ParticleSystem_Exists(system)) return;
    g_SameTypeStepRaised = false;
    for (int32_t i = 0; i < ParticleSystem_Get(system)->emitterCount; ++i)
    {
        ParticleEmitter* e = ParticleEmitter_GetSlot(system, i);
        // A disabled emitter is frozen: its particles neither age nor move until it is enabled
        // again. Retired emitters go on so that their particles can finish.
        if (!e->enabled || (!e->inUse && !e->retired)) continue;
        UpdateParticles(system, i);
        e = ParticleEmitter_GetSlot(system, i);

        // Unit 1 counts updates. Other units count seconds from the microseconds of the step:
        // 33,333 becomes about 0.033.
        const auto stepOf = [](int32_t unit)
        { return unit == 1 ? 1.0 : double(float(double(Run_GetStepDelta()) * 0.000001)); };
        if (e->delay > 0)
        {
            e->delay -= stepOf(e->delay_unit);
            // The end of the delay makes the first burst itself; the interval starts counting at
            // the next update.
            if (e->delay <= 0) Particle_EmitterBurst(system, i, e->type, e->number);
        }
        else
        {
            // Mode 1 makes no interval bursts, so such an emitter bursts from here only when its
            // delay runs out.
            if (e->mode != 1)
            {
                e->interval -= stepOf(e->interval_unit);
                // An interval of 3 steps counts 2, 1, 0 and bursts at every third update. The next
                // interval is drawn anew, and any overshoot is not carried over.
                if (e->interval <= 0)
                {
                    Particle_EmitterBurst(system, i, e->type, e->number);
                    Particle_RandomiseEmitterInterval(e);
                }
            }
            // The last particle is gone, so ParticleEmitter_Create may now hand the slot out
            // again.
            if (e->retired && e->count == 0) e->retired = false;
        }
    }
    // Raised once the pass is done, so that a thrown error leaves every
    // emitter compacted and consistent.
    if (g_SameTypeStepRaised)
    {
        g_SameTypeStepRaised = false;
        Error_Raise("Error: a particle cannot spawn another of the same type");
    }
}

void Particle_UpdateAll()
{
    for (size_t i = 0; i < g_ParticleSystems.size(); ++i)
    {
        ParticleSystem* s = g_ParticleSystems[i];
        // Systems with automatic updating off advance only when ParticleSystem_Update is called
        // for them directly.
        if (s && s->automaticUpdate) ParticleSystem_Update(int32_t(i));
    }
}

void Particle_UpdateSystems()
{
    Particle_UpdateAll();
}
