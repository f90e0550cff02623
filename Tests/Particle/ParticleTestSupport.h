/*
 * Puts the process-wide particle, random, console and header state into a known condition around
 * each particle test. Console text arrives through a hook that appends to one shared list, emptied
 * during setup, so a test reads only its own output. Helpers then build a system with one emitter
 * and look into its slot.
 */
#pragma once
#include "Builtins/MathStringTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Layers.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"

#include <string>
#include <vector>

// Particle tests start from empty tables with a seeded generator, layers on
// (a data file of major version 2), and the console captured.
namespace parttest
{
inline std::vector<std::string>& Printed()
{
    static std::vector<std::string> printed;
    return printed;
}
inline void Capture(const char* text)
{
    Printed().emplace_back(text);
}

class Fixture : public mathstr::BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        mathstr::BuiltinFixture::SetUpTestSuite();
        int32_t id;
        // Looks up one particle name first, so a suite that finds the built-ins already registered
        // does not add them again.
        if (!Function_Find("part_type_create", &id)) Particle_RegisterBuiltins();
    }
    void SetUp() override
    {
        // Must be read before the next line overwrites it; TearDown puts it back.
        m_major = g_Header.major;
        g_Header.major = 2;
        Particle_Shutdown();
        Random_SetSeed(1234);
        Printed().clear();
        Console_SetOutputHook(Capture);
        Particle_SetDrawRecording(true);
        Particle_ClearDrawRecord();
    }
    void TearDown() override
    {
        Particle_SetDrawRecording(false);
        Particle_ClearDrawRecord();
        Console_SetOutputHook(nullptr);
        Particle_Shutdown();
        g_Header.major = m_major;
        mathstr::BuiltinFixture::TearDown();
    }
    // A system with one emitter over a region.
    int32_t System(int32_t* emitter, float x0 = 0, float x1 = 0, float y0 = 0, float y1 = 0)
    {
        const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
        *emitter = ParticleEmitter_Create(s);
        // With the default bounds the region shrinks to the single point (0, 0).
        ParticleEmitter_Region(s, *emitter, x0, x1, y0, y1, 0, 0);
        return s;
    }
    // Nothing is checked here: the emitter must exist and i must be below Count(s, e).
    Particle* At(int32_t s, int32_t e, int32_t i) { return ParticleEmitter_GetSlot(s, e)->particles[i]; }
    int32_t Count(int32_t s, int32_t e) { return ParticleEmitter_GetSlot(s, e)->count; }
    static RValue Ref(int32_t handle, RefType type)
    {
        RValue v;
        RValue_SetRef(&v, handle, type);
        return v;
    }
    int32_t m_major = 0;
};
} // namespace parttest
