// The ready-made effects: two shared systems (below and above the room's
// drawing), effect systems of layers, and 35 shared types reconfigured on
// every call so that the effects keep their timing at 30 steps per second.
#include "Files/Base/GameClock.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Layers.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"

#include <cmath>

// Configures and releases twelve kinds of ready-made effect as ordinary particles. Effect_Create
// first has Effect_EnsureSystems make the two shared systems and the type table, scales its
// settings by Effect_SpeedFactor, rewrites the shared types of the kind and size, then creates the
// particles in the system it was given. Layers can also carry an effect system of their own, which
// Effect_GetDepthSystem finds or makes. The stored handles are plain numbers, so they must be
// dropped through the two Forget functions when systems or types are destroyed.
int32_t g_EffectSystemBelow = -1, g_EffectSystemAbove = -1;

namespace
{
constexpr int32_t kEffectTypeCount = 35;
int32_t g_EffectTypes[kEffectTypeCount];
bool g_EffectTypesMade = false;

// Walks the layers of one room and unlinks those that hold this system. A null room is skipped,
// since the callers pass whatever room lookups give them.
void ForgetLayerSystems(CRoom* room, int32_t system)
{
    if (!room) return;
    for (CLayer* l = Layer_GetFirst(room); l; l = Layer_GetNext(l))
        if (l->m_effectSystem == system) l->m_effectSystem = -1;
}

// First type of each kind in the effect-type table.
constexpr int32_t kFirstType[12] = {0, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 34};

// Any size other than 0 or 2, negative ones included, counts as the middle size, so the result can
// index the three-entry tables without a further check.
int32_t SizeIndex(int32_t size)
{
    return size == 0 ? 0 : (size == 2 ? 2 : 1);
}

// The lifetime nearest to t / f, halves to the even whole number.
int32_t Life(double t, double f)
{
    return int32_t(std::nearbyint(t / f));
}

// Without layers the system cannot be made and the effects make nothing.
void EnsureSystem(int32_t& handle, float layeredDepth, float plainDepth)
{
    if (ParticleSystem_Exists(handle)) return;
    // The system is made persistent, so it is not marked for destruction at room end. When
    // creation gives -1, the depth call below finds no system and does nothing, and the next
    // effect tries again.
    handle = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_SetDepth(handle, Particle_UsesLayers() ? layeredDepth : plainDepth);
}

void Make(int32_t system, int32_t type, float x, float y, int32_t n, uint32_t colour)
{
    Particle_CreateInSystem(system, x, y, type, n, true, colour);
}

void Size(int32_t t, float min, float max, float incr, float wiggle)
{
    ParticleType_SizeX(t, min, max, incr, wiggle);
    ParticleType_SizeY(t, min, max, incr, wiggle);
}
} // namespace

// Called when all types are destroyed. The next effect then makes a new set instead of configuring
// whatever types have since taken the old slots.
void Effect_ForgetTypes()
{
    g_EffectTypesMade = false;
}

// A destroyed effect system's handle is forgotten at once: the slot may be
// taken by a script's own system, which must not receive effects.
void Effect_ForgetSystem(int32_t system)
{
    if (g_EffectSystemBelow == system) g_EffectSystemBelow = -1;
    if (g_EffectSystemAbove == system) g_EffectSystemAbove = -1;
    // A layer without an effect system holds -1 as well, so there is nothing to unlink for a
    // negative handle.
    if (system < 0) return;
    ForgetLayerSystems(Room_GetCurrent(), system);
    ForgetLayerSystems(Layer_GetTargetRoom(), system);
    for (int32_t i = 0; i < Room_Count(); ++i)
        ForgetLayerSystems(Room_Get(i), system);
}

int32_t Effect_GetLayerSystem(int32_t layerId)
{
    const CLayer* l = Layer_FindById(Layer_GetTargetRoom(), layerId);
    return l ? l->m_effectSystem : -1;
}

void Effect_SetLayerSystem(int32_t layerId, int32_t system)
{
    if (CLayer* l = Layer_FindById(Layer_GetTargetRoom(), layerId)) l->m_effectSystem = system;
}

// The effect system of the target room's layer at the depth (a layer is made
// for it when none is there). Without layers, or without a room to hold the
// layer, no system can be made: -1, and the effect makes nothing.
int32_t Effect_GetDepthSystem(float depth)
{
    const int32_t layer = PartLayer_FindOrCreateAtDepth(depth);
    if (layer == -1) return -1;
    int32_t s = Effect_GetLayerSystem(layer);
    if (!ParticleSystem_Exists(s))
    {
        s = ParticleSystem_CreateOnLayer(layer, false);
        Effect_SetLayerSystem(layer, s);
    }
    return s;
}

// The factor is 30 divided by a step rate. A wanted rate of 60 with 58 measured gives 30 / 60 =
// 0.5. With 40 measured, 60 / 40 is 1.5, past the 1.2 limit, so the measured rate is used: 30 / 40
// = 0.75. If either rate is 30 or less, the factor is 1.
double Effect_SpeedFactor()
{
    double rate;
    if (Particle_UsesLayers())
        rate = double(int32_t(g_GameClock.GetFPS()));
    else
    {
        CRoom* room = Room_GetCurrent();
        if (!room) return 1;
        rate = room->m_speed;
    }
    const double measured = Run_GetFPS();
    if (rate > 30 && measured > 30) return rate / measured >= 1.2 ? 30 / measured : 30 / rate;
    return 1;
}

void Effect_EnsureSystems()
{
    EnsureSystem(g_EffectSystemBelow, 50, 100000);
    EnsureSystem(g_EffectSystemAbove, -15000, -100000);
    // The systems are checked on every call because each can be destroyed alone, while the types
    // are made once and stay until Effect_ForgetTypes clears the flag.
    if (g_EffectTypesMade) return;
    for (int32_t& t : g_EffectTypes)
        t = ParticleType_Create();
    g_EffectTypesMade = true;
}

// Only the two shared systems are emptied; effect systems held by layers keep their particles. A
// handle of -1 is ignored.
void Effect_ClearAll()
{
    ParticleSystem_ClearParticles(g_EffectSystemBelow);
    ParticleSystem_ClearParticles(g_EffectSystemAbove);
}

// The types are shared by all calls of a kind and size. Speed, direction and lifetime are fixed at
// a particle's birth, but growth, gravity, wiggle and fading are read from the type at each step,
// so a new call also changes these for particles still alive.
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour)
{
    Effect_EnsureSystems();
    if (kind < 0 || kind > 11) return;
    const double f = Effect_SpeedFactor();
    const float F = float(f);
    const int32_t z = SizeIndex(size);
    const int32_t* types = &g_EffectTypes[kFirstType[kind]];
    // Kind 0 steps by two because each size owns a pair of types. Kind 3 uses its middle entry for
    // all sizes, and kinds 10 and 11 have a single entry.
    int32_t t = types[kind == 0 ? 2 * z : (kind == 3 ? 1 : (kind >= 10 ? 0 : z))];
    CRoom* room = Room_GetCurrent();
    switch (kind)
    {
    case 0:
    {
        static const float s[3] = {0.1f, 0.3f, 0.4f}, i[3] = {0.05f, 0.1f, 0.2f}, j[3] = {0.1f, 0.2f, 0.4f};
        static const float v[3] = {2, 4, 7}, a[3] = {-0.1f, -0.18f, -0.2f};
        static const double lo[3] = {10, 12, 15}, hi[3] = {15, 17, 20}, second[3] = {15, 17, 20};
        const int32_t t2 = types[2 * z + 1];
        ParticleType_Shape(t, 10);
        Size(t, s[z], s[z], F * i[z], 0);
        ParticleType_Orientation(t, 0, 360, 0, 0, false);
        ParticleType_Direction(t, 0, 360, 0, 0);
        ParticleType_Speed(t, F * v[z], F * v[z], F * a[z], 0);
        ParticleType_Alpha2(t, 0.6f, 0);
        ParticleType_Life(t, Life(lo[z], f), Life(hi[z], f));
        ParticleType_Shape(t2, 10);
        Size(t2, s[z], s[z], F * j[z], 0);
        ParticleType_Orientation(t2, 0, 360, 0, 0, false);
        ParticleType_Alpha2(t2, 0.8f, 0);
        ParticleType_Life(t2, Life(second[z], f), Life(second[z], f));
        Make(system, t, x, y, 20, colour);
        // The second type is given no speed here, so this one particle grows in place. Its colour
        // is a fixed 0 and ignores the caller's colour.
        Make(system, t2, x, y, 1, 0);
        break;
    }
    case 1:
    case 2:
    {
        static const float i1[3] = {0.15f, 0.25f, 0.4f}, i2[3] = {0.2f, 0.35f, 0.6f};
        static const double lo[3] = {10, 13, 18}, hi[3] = {12, 15, 20};
        ParticleType_Shape(t, 6);
        ParticleType_Alpha2(t, 1, 0);
        // It grows from nothing: the middle size of kind 1 gains 0.25 a step and reaches 3.75
        // after 15 steps. At a factor of 0.5 it gains 0.125 over 30 steps and ends at the same
        // size.
        Size(t, 0, 0, F * (kind == 1 ? i1[z] : i2[z]), 0);
        ParticleType_Life(t, Life(lo[z], f), Life(hi[z], f));
        if (kind == 2) ParticleType_Scale(t, 1, 0.5f);
        Make(system, t, x, y, 1, colour);
        break;
    }
    case 3:
    {
        static const float v[3] = {3, 6, 8}, g[3] = {0.1f, 0.15f, 0.17f};
        static const double lo[3] = {15, 20, 30}, hi[3] = {25, 30, 40};
        static const int32_t n[3] = {75, 150, 250};
        ParticleType_Shape(t, 8);
        Size(t, 0.1f, 0.2f, 0, 0);
        ParticleType_Speed(t, F * 0.5f, F * v[z], 0, 0);
        ParticleType_Direction(t, 0, 360, 0, 0);
        ParticleType_Alpha2(t, 1, 0.4f);
        ParticleType_Life(t, Life(lo[z], f), Life(hi[z], f));
        // Direction 270 points down the screen, so the burst spreads evenly and then falls.
        ParticleType_Gravity(t, F * g[z], 270);
        Make(system, t, x, y, n[z], colour);
        break;
    }
    case 4:
    case 5:
    {
        static const float a[3] = {0.2f, 0.4f, 0.4f}, b[3] = {0.4f, 0.7f, 1.0f};
        static const float sa[3] = {3, 5, 6}, sb[3] = {4, 6, 7};
        static const double life[3] = {25, 30, 50};
        static const int32_t n[3] = {6, 11, 16}, h[3] = {5, 15, 30};
        ParticleType_Shape(t, 10);
        // Sizes shrink by 0.01 a step. A small one starting at 0.2 reaches 0 after 20 of its 25
        // steps and is then held at 0 by AgeLooks.
        Size(t, a[z], b[z], F * -0.01f, 0);
        ParticleType_Alpha2(t, 0.4f, 0);
        ParticleType_Life(t, Life(life[z], f), Life(life[z], f));
        if (kind == 5)
        {
            ParticleType_Speed(t, F * sa[z], F * sb[z], 0, 0);
            ParticleType_Direction(t, 90, 90, 0, 0);
        }
        for (int32_t k = 0; k < n[z]; ++k)
        {
            // The vertical offset is drawn before the horizontal one; swapping the two lines would
            // change the positions a given random sequence produces.
            const float dy = float(Random_IRandom(2 * h[z]));
            const float dx = float(Random_IRandom(2 * h[z]));
            Make(system, t, x - float(h[z]) + dx, y - float(h[z]) + dy, 1, colour);
        }
        break;
    }
    case 6:
    case 7:
    case 8:
    {
        static const float a6[3] = {0.4f, 0.75f, 1.2f}, b6[3] = {0.3f, 0.75f, 1.2f};
        static const float i[3] = {-0.02f, -0.03f, -0.04f};
        static const double life[3] = {20, 25, 30};
        ParticleType_Shape(t, kind == 6 ? 4 : (kind == 7 ? 9 : 8));
        // Shrinking ends together with life: 0.75 - 25 * 0.03 = 0 at the middle size. The small
        // size of kind 6 has its bounds reversed, which still gives a value between 0.3 and 0.4,
        // since creation interpolates between them.
        Size(t, a6[z], kind == 6 ? b6[z] : a6[z], F * i[z], 0);
        ParticleType_Orientation(t, 0, 360, 0, 0, false);
        ParticleType_Life(t, Life(life[z], f), Life(life[z], f));
        Make(system, t, x, y, 1, colour);
        break;
    }
    case 9:
    {
        static const float s[3] = {2, 4, 8};
        ParticleType_Shape(t, 10);
        Size(t, s[z], s[z], 0, 0);
        ParticleType_Scale(t, 1, 0.5f);
        // Opacity rises from 0 to 0.3 at half life and falls back to 0, so the particle neither
        // pops in nor out.
        ParticleType_Alpha3(t, 0, 0.3f, 0);
        ParticleType_Life(t, Life(100, f), Life(100, f));
        Make(system, t, x, y, 1, colour);
        break;
    }
    case 10:
    {
        if (!room) return;
        static const int32_t n[3] = {2, 5, 9};
        ParticleType_Shape(t, 3);
        Size(t, 0.2f, 0.3f, 0, 0);
        ParticleType_Orientation(t, 0, 0, 0, 0, true);
        ParticleType_Speed(t, F * 7, F * 7, 0, 0);
        ParticleType_Direction(t, 260, 260, 0, 0);
        ParticleType_Alpha1(t, 0.4f);
        // The lifetime follows the room height so that the fall crosses the room. A height of 768
        // gives 154 steps, about 1,060 pixels downwards at speed 7. The caller's position is not
        // used by this kind.
        const int32_t life = Life(room->m_height * 0.2, f);
        ParticleType_Life(t, life, life);
        for (int32_t k = 0; k < n[z]; ++k)
        {
            // Direction 260 drifts left while falling, so starts reach 20 percent past the right
            // edge to cover that side. The vertical start lies 10 to 30 pixels above the room.
            const float px = float(room->m_width * (Random_Real(1) * 1.2));
            const float py = float(Random_Real(20) - 30);
            Make(system, t, px, py, 1, colour);
        }
        break;
    }
    default:
    {
        if (!room) return;
        static const int32_t n[3] = {1, 3, 7};
        ParticleType_Shape(t, 13);
        Size(t, 0.1f, 0.25f, 0, 0);
        ParticleType_Alpha1(t, 0.6f);
        ParticleType_Orientation(t, 0, 360, 0, 0, false);
        ParticleType_Speed(t, F * 2.5f, F * 3, 0, 0);
        // The wiggle swings the heading up to 20 degrees to either side, on top of the heading
        // drawn at birth.
        ParticleType_Direction(t, 240, 300, 0, 20);
        const int32_t life = Life(room->m_height * 0.5, f);
        ParticleType_Life(t, life, life);
        for (int32_t k = 0; k < n[z]; ++k)
        {
            const float px = float(room->m_width * (Random_Real(1) * 1.2) - 60);
            const float py = float(Random_Real(20) - 30);
            Make(system, t, px, py, 1, colour);
        }
        break;
    }
    }
}
