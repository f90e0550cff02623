#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Platform/CHashMap.h"

#include <cstdint>
#include <vector>

// Layer effects: a room layer can carry an effect, a post-process over the
// layer's drawing. The manager holds the effect and filter definitions (the
// FEDS chunk, or JSON text in a global "<name>_info"), makes effect
// instances for layers, steps them once per update, calls their room-start
// and room-end methods and lends them pooled temporary surfaces. An effect
// instance wraps a struct with the methods "cleanup", "step",
// "layer_begin", "layer_end", "room_start" and "room_end": a native
// FilterHost that draws through the shader named after the filter, or a
// struct made by the script constructor named after the effect. What stays
// true: an instance steps at most once per frame, and a capture surface
// exists only between "layer_begin" and "layer_end". Main thread only.

class CInstance;
struct CLayer;
class CRoom;
struct ShaderRecord;

enum : uint32_t
{
    kEffectParamFloat = 1,
    kEffectParamInt = 2,
    kEffectParamBool = 3,
    kEffectParamSampler = 4,
};
enum : uint32_t
{
    kEffectTypeFilter = 1,
    kEffectTypeEffect = 2,
};

struct EffectParameterDef
{
    char* name = nullptr;
    char* displayName = nullptr;
    uint32_t type = 0;
    int32_t elements = 0;
    int32_t arraySize = 0;
    uint8_t* defaults = nullptr; // value count x element size; samplers hold owned char*
    uint8_t* min = nullptr;
    uint8_t* max = nullptr;
    bool repeat = false;
    bool filter = false;

    int32_t ValueCount() const;
    int32_t ElementSize() const;
    void Release();
};

struct EffectDefinition
{
    char* name = nullptr;
    char* displayName = nullptr;
    char* shaderName = nullptr;
    uint32_t type = 0;
    int32_t paramCount = 0;
    EffectParameterDef* params = nullptr;

    EffectDefinition() = default;
    ~EffectDefinition();
    EffectDefinition(const EffectDefinition&) = delete;
    EffectDefinition& operator=(const EffectDefinition&) = delete;
    const EffectParameterDef* FindParam(const char* name) const;
};

class EffectInstance final : public KXObjectBase
{
  public:
    EffectInstance();
    ~EffectInstance() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void ClearWeakRefs() override;
    void SetStruct(KXObjectBase* object);

    KXObjectBase* m_pStruct = nullptr;
    EffectDefinition* m_pDefinition = nullptr;
    int32_t m_id = 0;
    int32_t m_lastStepFrame = -1;
};

class FilterHost final : public KXObjectBase
{
  public:
    FilterHost(ShaderRecord* shader, EffectDefinition* definition);
    ~FilterHost() override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    void LayerBegin();
    void LayerEnd();

    ShaderRecord* m_pShader = nullptr;
    EffectDefinition* m_pDefinition = nullptr;
    int32_t m_captureSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsed = 0;
    int32_t m_timeV = -1, m_timeP = -1, m_surfaceDimensions = -1, m_surfaceTexelSize = -1, m_camOffset = -1,
            m_preMultiplyAlpha = -1;
    int32_t* m_paramHandles = nullptr;
    int32_t* m_paramDimensions = nullptr;
    int32_t* m_paramTexelSizes = nullptr;
    float m_savedWorld[16] = {};
    float m_savedView[16] = {};
    float m_captureProjection[16] = {};
};

struct TempSurfaceEntry
{
    int32_t width = 0, height = 0;
    int32_t surface = -1;
    int32_t lastRelease = -1;
    bool inUse = false;
};

class EffectsManager
{
  public:
    EffectsManager();
    ~EffectsManager();
    void Init();
    void Step(CRoom* room);
    void Shutdown();
    // Never null: a bare definition is made for a name nobody defined.
    EffectDefinition* FindDefinition(const char* name);
    EffectInstance* CreateEffect(const char* name);
    void SetupLayerEffect(CRoom* room, CLayer* layer);
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    void ReleaseTempSurface(int32_t surface);
    // Stores a definition under a name (the old one of that name is freed).
    void StoreDefinition(const char* name, EffectDefinition* definition);
    // Forgets every definition (a new data file).
    void ClearDefinitions();

    CHashMap<const char*, EffectDefinition*, StrKeyTraits> m_definitions{8};
    CInstance* m_pDummyInstance = nullptr;
    int32_t m_frame = 0;
    std::vector<TempSurfaceEntry*> m_tempSurfaces;
    bool m_initialised = false;
};
extern EffectsManager g_EffectsManager;

// FEDS: a count, then per entry the file offsets of a name and of a JSON text.
bool Effect_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
// The same over a reader whose window is the chunk's payload.
class DataReader;
bool Effect_LoadRecords(DataReader& reader);
// Fills a definition from its JSON text; raises "JSON parse error" for a text
// that is not JSON. False when it gave nothing.
bool Effect_ParseDefinition(EffectDefinition* definition, const char* text);

void Effect_ApplyDefaults(EffectInstance* instance);
// Raw typed values (float, int32, byte bools, char* samplers) onto a member.
void Effect_SetParameterValues(EffectInstance* instance, const char* name, uint32_t type, int32_t count,
                               const void* values);
bool Effect_SetParameter(EffectInstance* instance, const char* name, const RValue* value);
bool Effect_SetParameters(EffectInstance* instance, KXObjectBase* source);
// The member of a declared parameter (made when missing); null when undeclared.
RValue* Effect_GetParameter(EffectInstance* instance, const char* name);
void Effect_GetParameterNames(EffectInstance* instance, RValue* result);
KXObjectBase* Effect_GetParameters(EffectInstance* instance);
RValue* Effect_GetMember(EffectInstance* instance, const char* name);
bool Effect_IsInstance(const RValue* value);
KXObjectBase* Effect_GetInstanceStruct(const RValue* value);
RValue* Effect_FindMember(KXObjectBase* object, const char* name, bool* found);
void Effect_CallMethod(KXObjectBase* object, const char* name, int32_t argc, RValue* args);
void Effect_CallMethodOnLayers(EffectsManager* manager, CRoom* room, const char* name, bool visibleOnly);

// The fx_* and layer effect built-ins ("Resource..", major version 2 and later).
void Effect_RegisterBuiltins();
