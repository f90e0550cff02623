// Particle-system assets of the data file (PSEM emitters with their types,
// PSYS systems), instancing and bursting them, room changes, reset and
// shutdown.
#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Layers.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/LoadGame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Both tables own their records, and a record's position is its asset number. Systems refer to
// emitters by that number, not by pointer.
std::vector<ParticleEmitter*> g_ParticleEmitterAssets;
std::vector<ParticleSystemAsset*> g_ParticleSystemAssets;

namespace
{
// The last field ReadEmitter takes is the 32-bit word at 232, so the record ends at 236.
constexpr uint32_t kEmitterRecordSize = 236;
// The head ends with the emitter count at 20; the list of emitter indexes follows directly at 24.
constexpr uint32_t kSystemRecordHead = 24;

// Names kept at room end for the persistent systems, by system handle.
std::vector<std::string> g_LayerNames;

// Makes a malloc copy that the asset owns and must release with std::free. Null stays null, and
// null is also the result when malloc fails.
char* CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// An emitter asset owns its particle type as well as its name. Live emitters made from it share
// both, so Particle_Shutdown clears the systems before it comes here.
void FreeEmitterAssets()
{
    for (ParticleEmitter* e : g_ParticleEmitterAssets)
    {
        if (!e) continue;
        ParticleType_Destroy(e->type);
        std::free(const_cast<char*>(e->name));
        delete e;
    }
    g_ParticleEmitterAssets.clear();
}

void FreeSystemAssets()
{
    for (ParticleSystemAsset* a : g_ParticleSystemAssets)
    {
        if (!a) continue;
        // The name comes from malloc in CopyText, the list from new[] and the record from new, so
        // each has its own way of release.
        std::free(a->name);
        delete[] a->emitters;
        delete a;
    }
    g_ParticleSystemAssets.clear();
}

// One emitter record into an emitter and its own particle type.
bool ReadEmitter(DataReader& file, uint32_t offset, ParticleEmitter* e)
{
    // Set before the first return: the caller's zeroed record would otherwise name type 0, and
    // FreeEmitterAssets would destroy that type.
    e->type = -1;
    DataReader r = file.Record(offset, kEmitterRecordSize);
    if (!r.ok()) return false;
    // An offset of 0 means that the emitter has no name. The name lies outside the record, so it
    // is read through the reader of the whole file.
    const uint32_t nameOffset = r.U32(0);
    const char* name = nameOffset ? file.String(nameOffset) : nullptr;
    if (!file.ok()) return false;
    std::memset(e, 0, sizeof *e);
    // The memset has just turned the type back into 0, so it has to be set to -1 again.
    e->type = -1;
    e->name = CopyText(name);
    e->enabled = r.U32(4) != 0;
    e->mode = r.I32(8);
    e->number = r.F32(12);
    e->relative = r.U32(16) != 0;
    e->delay_min = r.F32(20);
    e->delay_max = r.F32(24);
    e->delay_unit = r.I32(28);
    e->interval_min = r.F32(32);
    e->interval_max = r.F32(36);
    e->interval_unit = r.I32(40);
    e->distribution = r.I32(44);
    e->shape = r.I32(48);
    // The file holds a centre and a size, the emitter holds edges: cx 100 and w 40 give xmin 80
    // and xmax 120.
    const float cx = r.F32(52), cy = r.F32(56), w = r.F32(60), h = r.F32(64);
    e->xmin = cx - w * 0.5f;
    e->xmax = cx + w * 0.5f;
    e->ymin = cy - h * 0.5f;
    e->ymax = cy + h * 0.5f;

    // The type is made after the early returns, so a record that cannot be read leaves no stray
    // type behind.
    e->type = ParticleType_Create();
    ParticleType* t = ParticleType_Get(e->type);
    t->sprite = r.I32(72);
    t->shape = r.I32(76);
    t->subimage = Particle_TruncInt(r.F32(80));
    t->animate = r.U32(84) != 0;
    t->stretch = r.U32(88) != 0;
    t->random = r.U32(92) != 0;
    // The same mode that part_type_colour3 passes, to match the three colours read here.
    t->colourMode = 2;
    for (int i = 0; i < 3; ++i)
        t->colour[i] = r.U32(96 + 4 * size_t(i));
    // The top byte of a colour word is its alpha: 0x80FFFFFF gives 128 / 255, about 0.502. The
    // word itself is stored whole, alpha byte included.
    t->alpha1 = float(t->colour[0] >> 24) / 255.0f;
    t->alpha2 = float(t->colour[1] >> 24) / 255.0f;
    t->alpha3 = float(t->colour[2] >> 24) / 255.0f;
    t->additive = r.U32(108) != 0;
    t->life_min = Particle_TruncInt(r.F32(112));
    t->life_max = Particle_TruncInt(r.F32(116));
    t->xscale = r.F32(120);
    t->yscale = r.F32(124);
    t->size_xmin = r.F32(128);
    t->size_xmax = r.F32(132);
    t->size_ymin = r.F32(136);
    t->size_ymax = r.F32(140);
    t->size_xincr = r.F32(144);
    t->size_yincr = r.F32(148);
    t->size_xwiggle = r.F32(152);
    t->size_ywiggle = r.F32(156);
    t->speed_min = r.F32(160);
    t->speed_max = r.F32(164);
    t->speed_incr = r.F32(168);
    t->speed_wiggle = r.F32(172);
    t->grav_amount = r.F32(176);
    t->grav_dir = r.F32(180);
    t->dir_min = r.F32(184);
    t->dir_max = r.F32(188);
    t->dir_incr = r.F32(192);
    t->dir_wiggle = r.F32(196);
    t->ang_min = r.F32(200);
    t->ang_max = r.F32(204);
    t->ang_incr = r.F32(208);
    t->ang_wiggle = r.F32(212);
    t->ang_relative = r.U32(216) != 0;
    t->death_type = r.I32(220);
    t->death_number = r.I32(224);
    t->step_type = r.I32(228);
    t->step_number = r.I32(232);
    return r.ok();
}
} // namespace

// Replaces the emitter table with the chunk's: a count at 4, then one file offset for each record.
// Loading stops at the first bad record, and the table then holds the records up to and including
// that one.
bool Particle_LoadEmittersChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    FreeEmitterAssets();
    DataReader r = WAD_ChunkReader(payload, size);
    const uint32_t count = r.Count(4);
    // The whole offset table is checked once here, ahead of the loop that reads it. The product is
    // taken as size_t so that a large count does not wrap at 32 bits.
    if (!r.ok() || !r.Has(8, size_t(count) * 4))
        return WAD_ReportDamage("PSEM", "emitter table runs past the chunk");
    // Record offsets count from the start of the file, not of the chunk, so records need a reader
    // over the whole file.
    DataReader file(r.File(), r.FileSize());
    g_ParticleEmitterAssets.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* e = new ParticleEmitter{};
        const bool ok = ReadEmitter(file, r.U32(8 + 4 * size_t(i)), e);
        // Pushed before ok is tested, so the table owns a bad record too and FreeEmitterAssets can
        // release it.
        g_ParticleEmitterAssets.push_back(e);
        if (!ok)
        {
            char why[64];
            std::snprintf(why, sizeof why, "emitter %u has a bad record", i);
            return WAD_ReportDamage("PSEM", why);
        }
    }
    return true;
}

// Reads systems whose records list emitters by index. The indexes are checked against
// g_ParticleEmitterAssets, so the emitter chunk has to be loaded before this one.
bool Particle_LoadSystemsChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    FreeSystemAssets();
    DataReader r = WAD_ChunkReader(payload, size);
    const uint32_t count = r.Count(4);
    if (!r.ok() || !r.Has(8, size_t(count) * 4))
        return WAD_ReportDamage("PSYS", "system table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    for (uint32_t i = 0; i < count; ++i)
    {
        char why[80];
        DataReader rec = file.Record(r.U32(8 + 4 * size_t(i)), kSystemRecordHead);
        const uint32_t k = rec.Count(20);
        // The list is opened only when the head could be read. Otherwise the failed reader is
        // copied in its place, and the one test below catches both cases.
        DataReader list =
            rec.ok() ? file.Record(uint32_t(rec.FileOffset(kSystemRecordHead)), size_t(k) * 4) : rec;
        const uint32_t nameOffset = rec.U32(0);
        const char* name = rec.ok() && nameOffset ? file.String(nameOffset) : nullptr;
        if (!rec.ok() || !list.ok() || !file.ok())
        {
            std::snprintf(why, sizeof why, "system %u has a bad record", i);
            return WAD_ReportDamage("PSYS", why);
        }
        auto* a = new ParticleSystemAsset{};
        a->name = CopyText(name);
        a->xorigin = rec.I32(4);
        a->yorigin = rec.I32(8);
        a->drawOrder = rec.I32(12);
        a->globalSpace = rec.U32(16) != 0;
        // Taken before the push, so it equals the position the asset is about to get in the table.
        a->index = int32_t(g_ParticleSystemAssets.size());
        a->emitterCount = int32_t(k);
        // A system without emitters still gets an array of one element; emitterCount, not the
        // array's size, bounds the loops over it.
        a->emitters = new int32_t[k ? k : 1];
        // The table takes ownership before the indexes are checked, so the return inside the loop
        // leaks nothing.
        g_ParticleSystemAssets.push_back(a);
        for (uint32_t j = 0; j < k; ++j)
        {
            a->emitters[j] = list.I32(4 * size_t(j));
            // An index naming no emitter record would be followed when the asset is instanced.
            if (a->emitters[j] < 0 || size_t(a->emitters[j]) >= g_ParticleEmitterAssets.size())
            {
                std::snprintf(why, sizeof why, "system %u names emitter %d, which does not exist", i,
                              a->emitters[j]);
                return WAD_ReportDamage("PSYS", why);
            }
        }
    }
    return true;
}

void Particle_FreeAssets()
{
    FreeSystemAssets();
    FreeEmitterAssets();
}

bool ParticleSystemAsset_Exists(int32_t asset)
{
    return asset >= 0 && size_t(asset) < g_ParticleSystemAssets.size() &&
           g_ParticleSystemAssets[size_t(asset)];
}

// The room builder's form, for a particle-system element of a room layer.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, CLayerParticleElement* element)
{
    if (!element) return -1;
    // Passing the element's id makes the general form tie the system to this element instead of
    // calling ParticleSystem_CreateOnLayer.
    const int32_t system = ParticleSystem_CreateFromAsset(asset, layerId, false, element->m_id);
    // The room being built may not be the current room yet: link and place from the element itself.
    if (ParticleSystem* s = ParticleSystem_Get(system))
    {
        element->m_systemID = system;
        if (element->m_pLayer) s->depth = Layer_GetDepth(element->m_pLayer);
    }
    return system;
}

// An asset that does not exist (a room element or a sequence key naming an
// index past the asset table) still gives a system, an empty one.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t element)
{
    int32_t system;
    // With an element the system is created for it directly. Without one it needs a layer, so the
    // call gives -1 when layers are not in use.
    if (element != -1)
        system = ParticleSystem_Create(layerId, persistent, element);
    else if (!Particle_UsesLayers())
        return -1;
    else
        system = ParticleSystem_CreateOnLayer(layerId, persistent);
    if (system < 0) return -1;
    if (!ParticleSystemAsset_Exists(asset)) return system;
    const ParticleSystemAsset* a = g_ParticleSystemAssets[size_t(asset)];
    ParticleSystem* s = ParticleSystem_Get(system);
    s->asset = asset;
    s->oldtonew = a->drawOrder == 0;
    s->globalSpace = a->globalSpace;
    // Runs from the last index to the first: a list of 4, 7, 9 creates emitters for 9, then 7,
    // then 4. ParticleSystem_BurstAsset counts down in the same way.
    for (int32_t k = a->emitterCount - 1; k >= 0; --k)
    {
        const ParticleEmitter* from = g_ParticleEmitterAssets[size_t(a->emitters[k])];
        const int32_t em = ParticleEmitter_Create(system);
        ParticleEmitter* e = ParticleEmitter_Get(system, em);
        // When an emitter cannot be had, copying stops and the system keeps those made so far.
        if (!e) break;
        // The name pointer and, below, the type index are shared with the asset, not copied, so
        // the asset must outlast this emitter.
        e->name = from->name;
        e->enabled = from->enabled;
        e->mode = from->mode;
        e->number = from->number;
        e->relative = from->relative;
        e->distribution = from->distribution;
        e->shape = from->shape;
        e->xmin = from->xmin;
        e->xmax = from->xmax;
        e->ymin = from->ymin;
        e->ymax = from->ymax;
        e->type = from->type;
        ParticleEmitter_SetDelay(system, em, from->delay_min, from->delay_max, from->delay_unit);
        e->delay = float(e->delay);
        ParticleEmitter_SetInterval(system, em, from->interval_min, from->interval_max, from->interval_unit);
        e->interval = float(e->interval);
        // A disabled emitter receives all its settings but gives off nothing here.
        if (!e->enabled) continue;
        // Mode 0 starts a stream. Another mode bursts at once, unless a delay above 0 is still to
        // run, in which case nothing is emitted at this point.
        if (e->mode == 0)
            ParticleEmitter_Stream(system, em, from->type, from->number);
        else if (e->delay <= 0)
            Particle_EmitterBurst(system, em, from->type, from->number);
    }
    return system;
}

// Spawns the particles of an asset once into a system that already exists. The system's emitters
// only hold the particles; region, shape, type and number come from the asset, and the emitters'
// own settings are not changed.
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s)
    {
        g_pDebugConsole->Output("part_particles_burst :: particle system does not exist!");
        return;
    }
    if (!ParticleSystemAsset_Exists(asset))
    {
        g_pDebugConsole->Output("part_particles_burst :: particle system asset does not exist!");
        return;
    }
    const ParticleSystemAsset* a = g_ParticleSystemAssets[size_t(asset)];
    std::vector<int32_t> listed;
    // Only live slots: a free slot is neither updated nor drawn, so particles put there would freeze.
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i].enabled && (s->emitters[i].inUse || s->emitters[i].retired)) listed.push_back(i);
    // Tops the list up to one slot for each emitter of the asset. With 2 usable slots and 5
    // emitters, three more are created; slots beyond the fifth go unused.
    while (int32_t(listed.size()) < a->emitterCount)
    {
        const int32_t em = ParticleEmitter_Create(system);
        if (em < 0) return;
        listed.push_back(em);
    }
    for (int32_t i = 0; i < a->emitterCount; ++i)
    {
        // Counts down as instancing does: with 3 emitters, i 0 takes list entry 2 and i 2 takes
        // entry 0.
        const ParticleEmitter* from = g_ParticleEmitterAssets[size_t(a->emitters[a->emitterCount - 1 - i])];
        if (!from->enabled) continue;
        // The region is moved by x and y and passed as corner and size, not as edges: xmin 80 and
        // xmax 120 with x 10 become corner 90 and width 40.
        Particle_SpawnInRegion(system, listed[size_t(i)], from->xmin + x, from->ymin + y,
                               from->xmax - from->xmin, from->ymax - from->ymin, from->shape,
                               from->distribution, from->type, from->number);
    }
}

// ---------------------------------------------------------------------------
// Room life.

void Particle_OnRoomEnd()
{
    if (!Particle_UsesLayers()) return;
    // One name for each system handle. Particle_OnRoomStart reads them by the same index, and an
    // empty name there means placing by depth.
    g_LayerNames.assign(g_ParticleSystems.size(), std::string());
    for (size_t i = 0; i < g_ParticleSystems.size(); ++i)
    {
        ParticleSystem* s = g_ParticleSystems[i];
        if (!s) continue;
        if (s->destroyAtRoomEnd)
        {
            // An element on one of the room's own layers stays there, without its system.
            if (s->element != -1 && !PartLayer_ElementOnDepthLayer(s->element))
            {
                // Both ends of the link are cut before the system is destroyed, so the element
                // that stays and the system that goes no longer refer to each other.
                PartLayer_SetElementSystem(s->element, -1);
                s->element = -1;
            }
            ParticleSystem_Destroy(int32_t(i));
            continue;
        }
        const bool depthLayer = PartLayer_ElementOnDepthLayer(s->element);
        const char* name = PartLayer_GetElementLayerName(s->element);
        // Kept before the element is deleted, because the layer's name can be reached only through
        // the element.
        if (name && !depthLayer) g_LayerNames[i] = name;
        PartLayer_DeleteElement(s->element);
        // Particle_OnRoomStart looks for this -1 to find the systems that need a new element.
        s->element = -1;
    }
}

void Particle_OnRoomStart()
{
    if (!Particle_UsesLayers()) return;
    // Systems created after the names were kept, or a start with no room end before it, have no
    // entry yet; they get an empty name.
    if (g_LayerNames.size() < g_ParticleSystems.size()) g_LayerNames.resize(g_ParticleSystems.size());
    for (size_t i = 0; i < g_ParticleSystems.size(); ++i)
    {
        ParticleSystem* s = g_ParticleSystems[i];
        if (!s || s->element != -1) continue;
        // Cut toward zero, so -10.7 becomes -10. The system's own depth keeps its fraction.
        const float depth = std::trunc(s->depth);
        int32_t element = -1;
        if (!g_LayerNames[i].empty())
        {
            const int32_t layer = PartLayer_FindOrCreateNamed(g_LayerNames[i].c_str(), depth);
            if (layer != -1) element = PartLayer_AddToLayer(int32_t(i), layer);
        }
        // Reached without a kept name, and also when the named layer could not be had or could not
        // take the system.
        if (element == -1) element = PartLayer_AddAtDepth(int32_t(i), depth);
        s->element = element;
    }
    // The names serve a single room change, so they are dropped along with their memory.
    g_LayerNames.clear();
    g_LayerNames.shrink_to_fit();
}

void Particle_RoomEnd()
{
    Particle_OnRoomEnd();
}
void Particle_RoomStart()
{
    Particle_OnRoomStart();
}
void Particle_ClearEffects()
{
    Effect_ClearAll();
}

// ---------------------------------------------------------------------------
// Reset and shutdown.

void Particle_Reset()
{
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
}

void Particle_Shutdown()
{
    // The order matters: live emitters share the types and names of the emitter assets, so the
    // systems are emptied while these still exist. Freeing the assets destroys the types they own,
    // and ParticleType_DestroyAll then takes the remaining ones.
    for (size_t i = 0; i < g_ParticleSystems.size(); ++i)
        ParticleSystem_Clear(int32_t(i), false);
    Particle_FreeAssets();
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
    Particle_FreeShapeTextures();
    Particle_ForgetShapeImages();
    g_LayerNames.clear();
}
