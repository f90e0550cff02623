// Layer effects: definitions from FEDS or "_info" globals, effect instances
// and their parameters, the per-update step, the temporary surface pool, and
// the filter host that draws a layer or the whole target through a shader.
#include "Files/Shader/EffectsManager.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Timing.h"

#include <json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

// The one manager shared by the built-ins, the chunk loader and the Effects_ entry points. It
// holds the definitions by name, the temporary surfaces and the frame counter used to step effects
// and age surfaces.
EffectsManager g_EffectsManager;

namespace
{
int32_t s_instanceCounter = 0;

// Gives an owned string, to be freed with VM_MemFree, or null for null. Strings read from JSON go
// through here because json-c keeps them inside the tree, which is released when parsing ends.
char* Copy(const char* text)
{
    return text ? String_Duplicate(text) : nullptr;
}

bool StartsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// ---------------------------------------------------------------------------
// Definitions from JSON.

const char* JsonString(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string)) return nullptr;
    return json_object_get_string(v);
}

// A missing key or a JSON null gives 0. For "elements" that makes ValueCount zero, so ReadValues
// returns null and the parameter has no defaults.
int32_t JsonInt(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(o, key, &v) || !v) return 0;
    return int32_t(json_object_get_int(v));
}

uint32_t ParamType(const char* word)
{
    if (!word) return 0;
    if (!std::strcmp(word, "float")) return kEffectParamFloat;
    if (!std::strcmp(word, "int")) return kEffectParamInt;
    if (!std::strcmp(word, "bool")) return kEffectParamBool;
    if (!std::strcmp(word, "sampler")) return kEffectParamSampler;
    return 0;
}

// One converted element into a values buffer.
void StoreElement(const EffectParameterDef& p, uint8_t* at, json_object* v)
{
    switch (p.type)
    {
    case kEffectParamFloat:
    {
        const float f = float(json_object_get_double(v));
        std::memcpy(at, &f, 4);
        break;
    }
    case kEffectParamInt:
    {
        const int32_t i = int32_t(json_object_get_int(v));
        std::memcpy(at, &i, 4);
        break;
    }
    case kEffectParamBool:
        *at = json_object_get_boolean(v) ? 1 : 0;
        break;
    case kEffectParamSampler:
    {
        char* s = Copy(json_object_get_string(v));
        std::memcpy(at, &s, sizeof s);
        break;
    }
    default:
        break;
    }
}

// A values buffer from "primary" (else "secondary") when it is an array, or,
// for a single value, from a scalar "secondary" (else "primary"): the plural
// name leads for lists, the singular for one value. Null when neither is there.
uint8_t* ReadValues(const EffectParameterDef& p, json_object* o, const char* primary, const char* secondary)
{
    // Both come from the type, elements and arraysize fields, so ParseParameter has to fill those
    // in before it reads values. With elements 2 and arraysize 4 the count is 8, which for floats
    // is 32 bytes.
    const int32_t count = p.ValueCount(), size = p.ElementSize();
    if (count <= 0 || size <= 0) return nullptr;
    json_object* a = nullptr;
    json_object* b = nullptr;
    json_object_object_get_ex(o, primary, &a);
    json_object_object_get_ex(o, secondary, &b);
    json_object* array = json_object_is_type(a, json_type_array)   ? a
                         : json_object_is_type(b, json_type_array) ? b
                                                                   : nullptr;
    auto isScalar = [](json_object* v) {
        return v && !json_object_is_type(v, json_type_array) && !json_object_is_type(v, json_type_null);
    };
    json_object* scalar = isScalar(b) ? b : isScalar(a) ? a : nullptr;
    // A lone scalar is accepted only for a parameter of exactly one element that isn't an array. A
    // scalar given for a vec3, say, yields null, not one value repeated.
    if (!array && !(scalar && p.elements == 1 && p.arraySize == 0)) return nullptr;
    // The trailing parentheses zero the buffer. A list shorter than count therefore leaves zeros
    // behind it, or null names for samplers, and a longer list is cut off by the min below.
    auto* values = new uint8_t[size_t(count) * size_t(size)]();
    if (array)
    {
        const int32_t n = std::min<int32_t>(count, int32_t(json_object_array_length(array)));
        for (int32_t i = 0; i < n; ++i)
            StoreElement(p, values + size_t(i) * size_t(size), json_object_array_get_idx(array, size_t(i)));
    }
    else
        StoreElement(p, values, scalar);
    return values;
}

void ParseParameter(EffectParameterDef& p, json_object* o)
{
    p.name = Copy(JsonString(o, "name"));
    p.displayName = Copy(JsonString(o, "displayname"));
    p.type = ParamType(JsonString(o, "type"));
    p.elements = JsonInt(o, "elements");
    p.arraySize = JsonInt(o, "arraysize");
    p.defaults = ReadValues(p, o, "defaults", "default");
    // Limits are read only for numeric types, so min and max never hold string pointers and can be
    // deleted as plain bytes.
    if (p.type == kEffectParamFloat || p.type == kEffectParamInt)
    {
        p.min = ReadValues(p, o, "min", "min");
        p.max = ReadValues(p, o, "max", "max");
    }
    if (p.type == kEffectParamSampler)
        if (const char* options = JsonString(o, "options"))
        {
            std::string all(options);
            size_t at = 0;
            // Splits the options at '|'. For "repeat|filter" the first word ends at 6 and the next
            // starts at 7; no further bar is found, so end is cut to 13, and at becomes 14 and
            // stops the loop. Unknown words are ignored.
            while (at <= all.size())
            {
                const size_t end = std::min(all.find('|', at), all.size());
                const std::string word = all.substr(at, end - at);
                if (word == "repeat") p.repeat = true;
                if (word == "filter") p.filter = true;
                at = end + 1;
            }
        }
}

// ---------------------------------------------------------------------------
// Values onto struct members.

// One raw element as a script value.
void ElementValue(uint32_t type, const uint8_t* at, RValue* out)
{
    switch (type)
    {
    case kEffectParamFloat:
    {
        float f;
        std::memcpy(&f, at, 4);
        *out = RValue(double(f));
        break;
    }
    case kEffectParamInt:
    {
        int32_t i;
        std::memcpy(&i, at, 4);
        out->v64 = 0;
        out->v32 = i;
        out->flags = 0;
        out->kind = VALUE_INT32;
        break;
    }
    case kEffectParamBool:
        out->v64 = 0;
        out->v32 = *at ? 1 : 0;
        out->flags = 0;
        out->kind = VALUE_INT32;
        break;
    case kEffectParamSampler:
    {
        const char* name;
        std::memcpy(&name, at, sizeof name);
        out->v64 = 0;
        // Samplers are stored by name and become a sprite index only here, so the sprite must be
        // loaded by the time the value is set. A null name gives -1.
        out->v32 = name ? Sprite_Find(name) : -1;
        out->flags = 0;
        out->kind = VALUE_INT32;
        break;
    }
    default:
        break;
    }
}

int32_t ElementSizeOf(uint32_t type)
{
    switch (type)
    {
    case kEffectParamFloat:
    case kEffectParamInt:
        return 4;
    case kEffectParamBool:
        return 1;
    case kEffectParamSampler:
        return int32_t(sizeof(char*));
    default:
        return 0;
    }
}

// Every raw value reaches an effect struct through here: one value becomes a plain member, two or
// more become an array. Null input or a type without a size changes nothing.
void SetMemberFromRaw(KXObjectBase* object, const char* name, uint32_t type, int32_t count, const uint8_t* raw)
{
    const int32_t size = ElementSizeOf(type);
    if (!object || !name || !raw || size == 0) return;
    RValue value;
    if (count < 2)
        ElementValue(type, raw, &value);
    else
    {
        RValueArray* array = Array_Create();
        RValueArray_Resize(array, count);
        for (int32_t i = 0; i < count; ++i)
            ElementValue(type, raw + size_t(i) * size_t(size), RValueArray_Item(array, i));
        RValue_SetArray(&value, array);
    }
    object->SetMemberRValue(name, &value, 0);
}

// Tells effects apart by object kind, so a plain struct with the same members is not accepted.
// Null, a non-object value and an object value without an object all give null.
EffectInstance* AsEffect(const RValue* value)
{
    if (!value || value->Kind() != VALUE_OBJECT || !value->pObj) return nullptr;
    return value->pObj->m_kind == OBJECT_KIND_EFFECT_INSTANCE ? static_cast<EffectInstance*>(value->pObj) : nullptr;
}

// ---------------------------------------------------------------------------
// FilterHost native methods (self is the host).

FilterHost* HostOf(CInstance* self)
{
    KXObjectBase* o = AsObject(self);
    return o && o->m_kind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(o) : nullptr;
}

// Both layer callbacks test this, so a begin and its end are skipped together outside the draw
// event.
bool InDrawEvent()
{
    return g_EventType == 8 && g_EventNumber == 0;
}

BUILTIN(FH_Step)
{
    FilterHost* h = HostOf(self);
    if (!h) return;
    const int64_t now = Timing_GetTime();
    // A negative start time means the clock hasn't started. The first step only records the time,
    // and later ones measure from it, so the effect's time starts at its first step and not at its
    // creation.
    if (h->m_startTime < 0)
        h->m_startTime = now;
    else
        h->m_elapsed = now - h->m_startTime;
}

BUILTIN(FH_Cleanup)
{
    // Only the index is forgotten; the surface itself stays with the manager's pool. This also
    // serves as the "@@Dispose@@" member.
    if (FilterHost* h = HostOf(self)) h->m_captureSurface = -1;
}

BUILTIN(FH_RoomStart) {}

BUILTIN(FH_RoomEnd)
{
    FilterHost* h = HostOf(self);
    if (!h) return;
    // Frees the surface directly, without telling the pool. EffectsManager::Step notices that the
    // surface no longer exists and drops its entry, even one marked in use.
    if (h->m_captureSurface >= 0) Surface_Free(h->m_captureSurface, false);
    h->m_captureSurface = -1;
}

BUILTIN(FH_LayerBegin)
{
    if (FilterHost* h = HostOf(self); h && InDrawEvent()) h->LayerBegin();
}

BUILTIN(FH_LayerEnd)
{
    if (FilterHost* h = HostOf(self); h && InDrawEvent()) h->LayerEnd();
}

// The "@@Dispose@@" member of effect structs: their "cleanup", when a method.
BUILTIN(Effect_DisposeStruct)
{
    Effect_CallMethod(AsObject(self), "cleanup", 0, nullptr);
}

BUILTIN(ParameterObjectToString)
{
    JS_StructToString(result, self, other, argc, args);
}

// Making the function object allocates, and a collection may run then, so object must already be
// reachable. The callers hold it in a GCOwnerScope.
void SetNativeMethod(KXObjectBase* object, const char* name, TRoutine fn, int32_t argc)
{
    CScriptRef* method = JS_CreateFunctionObject(fn, argc, false);
    object->SetMemberObject(name, method, 0);
}

// The size of the current render target.
void TargetSize(int32_t* w, int32_t* h)
{
    const int32_t target = Surface_GetTarget();
    if (target >= 0)
    {
        *w = Surface_GetWidth(target);
        *h = Surface_GetHeight(target);
        return;
    }
    Graphics_GetBackBufferSize(w, h);
}

// The default camera takes a view and a projection and is applied.
void ApplyDefaultCamera(const float view[16], const float projection[16])
{
    CCamera* c = Camera_GetDefault(g_CameraManager);
    Camera_SetViewMat(c, view);
    Camera_SetProjMat(c, projection);
    Camera_Apply(c);
}

// Draws a surface over the whole target in clip space.
void DrawWhole(int32_t surface, int32_t w, int32_t h)
{
    // In clip space the target is 2 units wide and high. A surface 1280 wide is scaled by 2/1280
    // and so spans -1 to 1. With a vertical sign of 1 it starts at y = 1 and runs down to -1; with
    // -1 both values are mirrored.
    const float sign = float(Graphics_GetVerticalSign());
    Surface_DrawExt(surface, -1.0f, sign, 2.0f / float(w), -2.0f * sign / float(h), 0, 0xFFFFFF, 1.0f);
    // Drawing is batched, so it is flushed while the shader, textures and render states chosen for
    // it are still set.
    Vertex_FlushBatch();
}

// DrawWhole gives its positions in clip space, so world, view and projection must leave them
// unchanged.
void IdentityMatrices()
{
    float identity[16];
    Matrix_Identity(identity);
    Matrix_SetMatrices(identity, identity, identity);
    Graphics_SetViewDirty();
}
} // namespace

// ---------------------------------------------------------------------------
// Definitions.

int32_t EffectParameterDef::ElementSize() const
{
    return ElementSizeOf(type);
}

int32_t EffectParameterDef::ValueCount() const
{
    // An arraySize of 0 means "not an array" and counts as one, so elements 4 gives 4 values and
    // not 0.
    return (arraySize ? arraySize : 1) * elements;
}

void EffectParameterDef::Release()
{
    // Sampler defaults are owned strings and must be freed before the buffer that points to them.
    // ValueCount needs elements and arraySize, which the reset at the end wipes.
    if (type == kEffectParamSampler && defaults)
        for (int32_t i = 0; i < ValueCount(); ++i)
        {
            char* s;
            std::memcpy(&s, defaults + size_t(i) * sizeof s, sizeof s);
            VM_MemFree(s);
        }
    VM_MemFree(name);
    VM_MemFree(displayName);
    delete[] defaults;
    delete[] min;
    delete[] max;
    *this = EffectParameterDef{};
}

EffectDefinition::~EffectDefinition()
{
    // Only the first paramCount entries were filled in. The array can be longer, since malformed
    // parameters are skipped while parsing.
    for (int32_t i = 0; i < paramCount; ++i) params[i].Release();
    delete[] params;
    VM_MemFree(name);
    VM_MemFree(displayName);
    VM_MemFree(shaderName);
}

// Parameters without a name are passed over. The pointer leads into params and lasts as long as
// the definition does.
const EffectParameterDef* EffectDefinition::FindParam(const char* n) const
{
    if (!n) return nullptr;
    for (int32_t i = 0; i < paramCount; ++i)
        if (params[i].name && !std::strcmp(params[i].name, n)) return &params[i];
    return nullptr;
}

// Fills d from JSON. Text that is broken or cut short raises an error; text that parses but isn't
// an object only returns false. In both cases d has not been touched yet.
bool Effect_ParseDefinition(EffectDefinition* d, const char* text)
{
    if (!d || !text) return false;
    json_tokener* tokener = json_tokener_new();
    // Through the terminating NUL, so that a number at the very end is complete.
    json_object* root = json_tokener_parse_ex(tokener, text, -1);
    const bool complete = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!complete)
    {
        if (root) json_object_put(root);
        Error_RaiseText("JSON parse error");
        return false;
    }
    // The text "null" parses with success and gives a null root, which also fails this type test.
    if (!json_object_is_type(root, json_type_object))
    {
        json_object_put(root);
        return false;
    }
    const char* name = JsonString(root, "name");
    d->name = Copy(name);
    d->displayName = Copy(JsonString(root, "displayname"));
    const char* type = JsonString(root, "type");
    d->type = 0;
    if (type && !std::strcmp(type, "filter")) d->type = kEffectTypeFilter;
    if (type && !std::strcmp(type, "effect")) d->type = kEffectTypeEffect;
    // For an effect this is the name of a script, for a filter the name of a shader asset:
    // "_filter_blur" gives "_filter_blur_shader". CreateEffect later searches for exactly this
    // name.
    if (name)
        d->shaderName = d->type == kEffectTypeEffect ? Copy(name) : String_Concat(name, "_shader");
    json_object* params = nullptr;
    if (json_object_object_get_ex(root, "parameters", &params) && json_object_is_type(params, json_type_array))
    {
        const size_t n = json_object_array_length(params);
        d->params = new EffectParameterDef[n ? n : 1];
        for (size_t i = 0; i < n; ++i)
        {
            json_object* p = json_object_array_get_idx(params, i);
            if (!json_object_is_type(p, json_type_object))
            {
                g_pDebugConsole->Output("Malformed parameter in filter/effect %s", d->name ? d->name : "");
                continue;
            }
            // The index moves on only for entries that were parsed, so params has no gaps and a
            // malformed entry doesn't end the loop.
            ParseParameter(d->params[d->paramCount++], p);
        }
    }
    json_object_put(root);
    return true;
}

bool Effect_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    if (!Effect_LoadRecords(r)) return WAD_ReportDamage("FEDS", "bad effect entry");
    return true;
}

bool Effect_LoadRecords(DataReader& r)
{
    // The count is at byte 4 and the table of entry offsets follows at byte 8, so entry 3 has its
    // offset at 20. An entry holds two offsets, name and then text, where 0 means absent.
    const int32_t count = r.I32(4);
    if (!r.ok()) return false;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t entry = r.U32(8 + size_t(i) * 4);
        DataReader e = r.Record(entry, 8);
        const uint32_t nameAt = e.U32(0), textAt = e.U32(4);
        const char* name = nameAt ? e.String(nameAt) : nullptr;
        const char* text = textAt ? e.String(textAt) : nullptr;
        // Both readers are tested before the definition is allocated, so a bad offset ends the
        // load with nothing to clean up. Definitions stored by earlier entries stay.
        if (!r.ok() || !e.ok()) return false;
        auto* d = new EffectDefinition;
        try
        {
            Effect_ParseDefinition(d, text);
        }
        catch (const ScriptErrorRaised& error)
        {
            // A damaged definition text fails only its own effect.
            g_pDebugConsole->Output("%s\n", error.what());
        }
        // The map takes ownership, under the record's name and not the name inside the JSON. A
        // definition whose text failed to parse is stored too, so FindDefinition returns it and
        // does not build a default one. Without a name it could never be found and is deleted.
        if (name)
            g_EffectsManager.StoreDefinition(name, d);
        else
            delete d;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Effect instances.

EffectInstance::EffectInstance()
{
    m_kind = OBJECT_KIND_EFFECT_INSTANCE;
    Register();
    if (++s_instanceCounter < 0) s_instanceCounter = 0;
    m_id = s_instanceCounter;
}

EffectInstance::~EffectInstance() = default;

bool EffectInstance::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    const bool goOn = KXObjectBase::Mark(liveBits, sizeBits);
    // Through the stack, as any member: a young struct marked in place would
    // be kept but never promoted with the effect.
    if (goOn && m_pStruct) GC_MarkPush(m_pStruct, false);
    return goOn;
}

// The struct is not freed here: it is a collected object that the effect refers to but doesn't
// own, so only the pointer is dropped.
void EffectInstance::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void EffectInstance::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

void EffectInstance::ClearWeakRefs()
{
    m_pStruct = nullptr;
    KXObjectBase::ClearWeakRefs();
}

// Use this for setting the struct, not a plain assignment. The write barrier tells the collector
// about the new reference from this object, and null needs none.
void EffectInstance::SetStruct(KXObjectBase* object)
{
    m_pStruct = object;
    if (object) GC_WriteBarrier(this, object);
}

// Keeps shader and definition as borrowed pointers, so both must outlive the host. The host itself
// is the struct of a filter effect: parameters become its members, and Effect_CallMethod finds its
// native methods by name.
FilterHost::FilterHost(ShaderRecord* shader, EffectDefinition* definition)
    : m_pShader(shader), m_pDefinition(definition)
{
    m_kind = OBJECT_KIND_FILTER_HOST;
    Register();
    // Reachable while its prototype and methods are made.
    GCOwnerScope owner(this);
    // Static, so hosts share one prototype object.
    static KXObjectBase* prototype = nullptr;
    SetupNativeClass(this, &prototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    {
        SetNativeMethod(this, "cleanup", FH_Cleanup, 0);
        SetNativeMethod(this, "step", FH_Step, 0);
        SetNativeMethod(this, "layer_begin", FH_LayerBegin, 1);
        SetNativeMethod(this, "layer_end", FH_LayerEnd, 1);
        SetNativeMethod(this, "room_start", FH_RoomStart, 0);
        SetNativeMethod(this, "room_end", FH_RoomEnd, 0);
        SetNativeMethod(this, "@@Dispose@@", FH_Cleanup, 0);
    }
    const int32_t n = definition ? definition->paramCount : 0;
    // One spare slot keeps the arrays non-empty for a definition without parameters.
    m_paramHandles = new int32_t[size_t(n) + 1];
    m_paramDimensions = new int32_t[size_t(n) + 1];
    m_paramTexelSizes = new int32_t[size_t(n) + 1];
    if (!shader) return;
    m_timeV = Shader_GetUniform(shader, "ov_vTime");
    m_timeP = Shader_GetUniform(shader, "ov_pTime");
    m_surfaceDimensions = Shader_GetUniform(shader, "ov_pSurfaceDimensions");
    m_surfaceTexelSize = Shader_GetUniform(shader, "ov_pSurfaceTexelSize");
    m_camOffset = Shader_GetUniform(shader, "ov_pCamOffset");
    m_preMultiplyAlpha = Shader_GetUniform(shader, "ov_pPreMultiplyAlpha");
    for (int32_t i = 0; i < n; ++i)
    {
        const EffectParameterDef& p = definition->params[i];
        const std::string name = p.name ? p.name : "";
        if (p.type == kEffectParamSampler)
        {
            // A sampler named "mask" also asks for the uniforms "maskDimensions" and
            // "maskTexelSize". Handles are looked up once here, in parameter order, and LayerEnd
            // uses the same index for all three arrays.
            m_paramHandles[i] = Shader_GetSampler(shader, name.c_str());
            m_paramDimensions[i] = Shader_GetUniform(shader, (name + "Dimensions").c_str());
            m_paramTexelSizes[i] = Shader_GetUniform(shader, (name + "TexelSize").c_str());
        }
        else
        {
            m_paramHandles[i] = Shader_GetUniform(shader, name.c_str());
            m_paramDimensions[i] = m_paramTexelSizes[i] = -1;
        }
    }
}

// Frees only the handle arrays. The definition belongs to the manager's map.
FilterHost::~FilterHost()
{
    delete[] m_paramHandles;
    delete[] m_paramDimensions;
    delete[] m_paramTexelSizes;
}

void FilterHost::Free(bool freeMap)
{
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void FilterHost::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

// Prepares a single-layer filter by redirecting drawing into a clear temporary surface, so that
// LayerEnd finds this layer's pixels alone. Without the flag it does nothing, and LayerEnd then
// filters whatever is on the target so far. The state push and target push made here are undone in
// LayerEnd, so the two calls must stay paired.
void FilterHost::LayerBegin()
{
    bool found = false;
    RValue* single = Effect_FindMember(this, "ovAffectsSingleLayerOnly", &found);
    if (!found || !single || !JS_ToBoolean(single)) return;
    int32_t w = 0, h = 0;
    TargetSize(&w, &h);
    // The surface has the size of the current target, so the layer lands on the same pixels as it
    // would have without the filter. Holding its index also tells LayerEnd that a capture is
    // running.
    m_captureSurface = g_EffectsManager.AcquireTempSurface(w, h);
    float projection[16];
    Matrix_Get(MATRIX_WORLD, m_savedWorld);
    Matrix_Get(MATRIX_VIEW, m_savedView);
    Matrix_Get(MATRIX_PROJECTION, projection);
    // The projection read back is the one applied, which the camera flips in
    // y on a device of vertical sign +1: undo that here so that applying the
    // default camera gives the very projection the layer would have had.
    std::memcpy(m_captureProjection, projection, sizeof projection);
    // With sign 1, elements 1, 5, 9 and 13 are negated, which is the y term of every row.
    if (Graphics_GetVerticalSign() != -1)
        for (int32_t r = 0; r < 4; ++r)
            m_captureProjection[r * 4 + 1] = -m_captureProjection[r * 4 + 1];
    Surface_PushTarget(0, m_captureSurface);
    Graphics_Clear(0, 1.0f, 0, 1);
    // The matrices are set again after the target push, since the layer has to be drawn with the
    // view it had before.
    Matrix_Set(MATRIX_WORLD, m_savedWorld);
    ApplyDefaultCamera(m_savedView, m_captureProjection);
    RenderStateManager& rs = g_RenderStateManager;
    rs.Push();
    // Alpha accumulates in the transparent capture as it would on screen.
    if (rs.GetRenderState(33) == 0 && rs.GetRenderState(6) == 5 && rs.GetRenderState(7) == 6)
    {
        rs.SetRenderState(33, 1);
        rs.SetRenderState(34, 8);
        rs.SetRenderState(35, 2);
    }
}

// Draws the surface through the filter's shader. With a capture, the layer is drawn once onto the
// target below it. Without one, the target is filtered into a scratch surface and copied back.
// Shader, depth, matrices and render states are saved first and put back at the end, so later
// layers see no difference.
void FilterHost::LayerEnd()
{
    const int32_t source = Surface_GetTarget();
    // The back buffer is not a surface that can be drawn from, so there is nothing to filter when
    // it is the target.
    if (source < 0) return;
    const int32_t w = Surface_GetWidth(source), h = Surface_GetHeight(source);
    const bool capture = m_captureSurface >= 0;
    RenderStateManager& rs = g_RenderStateManager;
    int32_t scratch = -1;
    int32_t drawn = source;
    // A surface can't be read and written in the same draw, so the filtered image needs a second
    // surface of equal size.
    if (!capture)
        scratch = g_EffectsManager.AcquireTempSurface(w, h);
    else
    {
        // Undoes LayerBegin in reverse order: states first, then the target. What was the target
        // becomes the surface to draw, and the one under it becomes the target again.
        rs.Pop(true);
        Surface_PopTarget();
        Matrix_Set(MATRIX_WORLD, m_savedWorld);
        // Takes the projection with the y flip undone, because applying the camera flips it again.
        ApplyDefaultCamera(m_savedView, m_captureProjection);
        drawn = m_captureSurface;
    }
    ShaderRecord* remembered = Shader_GetPending();
    rs.Push();
    // Read after the capture has been undone, so these are the matrices of the real target and can
    // be put back as they are at the end.
    float projection[16], view[16], world[16];
    Matrix_Get(MATRIX_PROJECTION, projection);
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_WORLD, world);
    const float depth = Win32_GetCurrentDepth();
    // Without an active camera the offset is 0, 0.
    const CCamera* active = Camera_GetActive(g_CameraManager);
    const float camX = active ? active->m_viewX : 0, camY = active ? active->m_viewY : 0;
    if (!capture) Surface_PushTarget(0, scratch);

    // The shader has to be committed before the uniforms below, which are set on the current
    // shader.
    Shader_SetPending(m_pShader);
    Shader_Commit();
    rs.SetRenderState(1, 0);
    rs.SetRenderState(4, 0);
    rs.SetRenderState(12, 0);
    rs.SetRenderState(24, 0xFFFFFFFF);
    rs.SetRenderState(8, 0);
    IdentityMatrices();

    // Time is counted in microseconds, so an elapsed value of 2500000 reaches the shader as 2.5
    // seconds.
    const double seconds[4] = {double(m_elapsed) / 1000000.0, 0, 0, 0};
    Shader_SetUniformF(m_timeV, 1, seconds);
    Shader_SetUniformF(m_timeP, 1, seconds);
    const double dims[4] = {double(w), double(h), 0, 0};
    Shader_SetUniformF(m_surfaceDimensions, 2, dims);
    // The size of one pixel in texture coordinates: 1280 by 720 gives about 0.00078 and 0.00139.
    // The test avoids dividing by zero.
    const double texel[4] = {w >= 1 ? 1.0 / w : 0.0, h >= 1 ? 1.0 / h : 0.0, 0, 0};
    Shader_SetUniformF(m_surfaceTexelSize, 2, texel);
    const double cam[4] = {camX, camY, 0, 0};
    Shader_SetUniformF(m_camOffset, 2, cam);
    // Set only for a capture, to match the premultiplied blend chosen before that draw.
    const double premultiply[4] = {capture ? 1.0 : 0.0, 0, 0, 0};
    Shader_SetUniformF(m_preMultiplyAlpha, 1, premultiply);

    const int32_t n = m_pDefinition ? m_pDefinition->paramCount : 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const EffectParameterDef& p = m_pDefinition->params[i];
        bool found = false;
        // Values are read from the host's members at every draw, so a parameter changed by a
        // script shows in the next one. A missing or unset member skips the upload.
        RValue* member = Effect_FindMember(this, p.name, &found);
        if (!found || !member) continue;
        if (member->Kind() == VALUE_ARRAY && member->pArray)
        {
            // The count comes from the member, not from the definition. Elements are converted by
            // the declared type, so room parameters kept as reals still reach an int uniform as
            // integers. Array members of sampler parameters are passed over.
            const int32_t count = RValueArray_Length(member->pArray);
            if (p.type == kEffectParamFloat)
            {
                std::vector<float> values(static_cast<size_t>(count));
                for (int32_t k = 0; k < count; ++k) values[size_t(k)] = float(RValue_AsReal(RValueArray_Item(member->pArray, k)));
                Shader_SetUniformFArray(m_paramHandles[i], count, values.data());
            }
            else if (p.type == kEffectParamInt || p.type == kEffectParamBool)
            {
                std::vector<int32_t> values(static_cast<size_t>(count));
                for (int32_t k = 0; k < count; ++k) values[size_t(k)] = int32_t(RValue_AsReal(RValueArray_Item(member->pArray, k)));
                Shader_SetUniformIArray(m_paramHandles[i], count, values.data());
            }
            continue;
        }
        const double v[4] = {RValue_AsReal(member), 0, 0, 0};
        if (p.type == kEffectParamFloat)
            Shader_SetUniformF(m_paramHandles[i], 1, v);
        else if (p.type == kEffectParamInt || p.type == kEffectParamBool)
            Shader_SetUniformI(m_paramHandles[i], 1, v);
        else if (p.type == kEffectParamSampler)
        {
            // Bounded by the table, not by how many sprites exist: a deleted
            // sprite below this one leaves a hole, not a shorter table.
            const int32_t index =
                Arg_GetResource(member, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, false, false);
            CSprite* sprite = Sprite_Get(index);
            if (!sprite || sprite->m_spriteType != SPRITE_BITMAP) continue;
            const intptr_t t = sprite->GetTexture(0);
            // GetTexture gives either a texture slot, with -1 for none, or the address of a page
            // entry. Values up to the slot count are taken as slots: with 40 slots, 7 is slot 7.
            // Anything larger is treated as a pointer, and the slot is read from the entry.
            const int32_t slot = t == -1 || t <= intptr_t(Texture_GetSlotCount())
                                     ? int32_t(t)
                                     : int32_t(uint16_t(reinterpret_cast<const TexturePageEntry*>(t)->texture));
            const int32_t stage = m_paramHandles[i];
            // A sampler the shader doesn't have, or one beyond the table of stages, binds nothing.
            // The size uniforms below are still set.
            if (stage >= 0 && stage < kSamplerStages)
            {
                TexturePage* page = Texture_Get(slot, false, false, false, true);
                Graphics_SetTexture(stage, page ? page->texture : nullptr);
                rs.SetSamplerState(stage, 2, p.repeat ? 0 : 1);
                rs.SetSamplerState(stage, 3, p.repeat ? 0 : 1);
                rs.SetSamplerState(stage, 0, p.filter ? 1 : 0);
                rs.SetSamplerState(stage, 1, p.filter ? 1 : 0);
            }
            // The size is that of the sprite, which may be only part of the texture page bound
            // above.
            const double sw = sprite->m_width, sh = sprite->m_height;
            const double size[4] = {sw, sh, 0, 0};
            const double texelSize[4] = {sw >= 1 ? 1.0 / sw : 0.0, sh >= 1 ? 1.0 / sh : 0.0, 0, 0};
            Shader_SetUniformF(m_paramDimensions[i], 2, size);
            Shader_SetUniformF(m_paramTexelSizes[i], 2, texelSize);
        }
    }
    if (capture)
    {
        // Premultiplied compositing of the captured layer onto the target.
        rs.SetRenderState(12, 1);
        rs.SetRenderState(33, 0);
        rs.SetRenderState(6, 2);
        rs.SetRenderState(7, 6);
    }
    // The full-target draws use depth 0 whatever depth the layer had; the saved depth comes back
    // at the end.
    Win32_SetCurrentDepth(0);
    DrawWhole(drawn, w, h);
    if (!capture)
    {
        // The target must be popped before the copy, so that the scratch surface becomes the
        // source. The copy uses no filter shader, or the effect would be applied twice, and the
        // matrices are made identity again for drawing in clip space.
        Surface_PopTarget();
        IdentityMatrices();
        Shader_SetPending(nullptr);
        Shader_Commit();
        DrawWhole(scratch, w, h);
        g_EffectsManager.ReleaseTempSurface(scratch);
    }
    else
    {
        // Released only after the draw that reads it. Clearing the index lets the next LayerBegin
        // and LayerEnd start afresh.
        g_EffectsManager.ReleaseTempSurface(m_captureSurface);
        m_captureSurface = -1;
    }
    // Matches the second push, made in this method; the one from LayerBegin was popped earlier.
    rs.Pop(true);
    Shader_SetPending(remembered);
    Shader_Commit();
    Win32_SetCurrentDepth(depth);
    Matrix_SetMatrices(world, view, projection);
    Graphics_SetViewDirty();
}

// ---------------------------------------------------------------------------
// Parameters.

void Effect_ApplyDefaults(EffectInstance* instance)
{
    if (!instance || !instance->m_pStruct || !instance->m_pDefinition) return;
    const EffectDefinition* d = instance->m_pDefinition;
    for (int32_t i = 0; i < d->paramCount; ++i)
    {
        const EffectParameterDef& p = d->params[i];
        if (!p.name || !p.defaults || p.ValueCount() <= 0) continue;
        SetMemberFromRaw(instance->m_pStruct, p.name, p.type, p.ValueCount(), p.defaults);
    }
}

// Unlike Effect_SetParameter, this doesn't check the name against the definition. That is how
// "ovAffectsSingleLayerOnly", which the manager adds itself, can be written. values must hold
// count elements packed by type.
void Effect_SetParameterValues(EffectInstance* instance, const char* name, uint32_t type, int32_t count,
                               const void* values)
{
    if (!instance || !instance->m_pStruct) return;
    SetMemberFromRaw(instance->m_pStruct, name, type, count, static_cast<const uint8_t*>(values));
}

bool Effect_SetParameter(EffectInstance* instance, const char* name, const RValue* value)
{
    if (!instance || !instance->m_pStruct || !instance->m_pDefinition || !value) return false;
    // Scripts may set only declared parameters through this path; an unknown name changes nothing
    // and returns false.
    if (!instance->m_pDefinition->FindParam(name)) return false;
    instance->m_pStruct->SetMemberRValue(name, value, 0);
    return true;
}

bool Effect_SetParameters(EffectInstance* instance, KXObjectBase* source)
{
    if (!instance || !instance->m_pStruct || !source || !instance->m_pDefinition ||
        instance->m_pDefinition->paramCount == 0)
        return false;
    const EffectDefinition* d = instance->m_pDefinition;
    for (int32_t i = 0; i < d->paramCount; ++i)
    {
        bool found = false;
        // The definition drives the copy, not the source: extra members of source are ignored, and
        // a parameter missing there keeps its present value.
        RValue* v = d->params[i].name ? Effect_FindMember(source, d->params[i].name, &found) : nullptr;
        if (found && v) instance->m_pStruct->SetMemberRValue(d->params[i].name, v, 0);
    }
    return true;
}

RValue* Effect_GetParameter(EffectInstance* instance, const char* name)
{
    if (!instance || !instance->m_pStruct || !instance->m_pDefinition) return nullptr;
    if (!instance->m_pDefinition->FindParam(name)) return nullptr;
    // A declared parameter that was never given a value is added as a member here, so the pointer
    // is to a slot in the struct itself. The struct keeps ownership.
    return instance->m_pStruct->FindOrAddMember(name);
}

void Effect_GetParameterNames(EffectInstance* instance, RValue* result)
{
    if (!instance || !instance->m_pStruct || !instance->m_pDefinition || instance->m_pDefinition->paramCount == 0)
        return;
    const EffectDefinition* d = instance->m_pDefinition;
    // The result is replaced only when there are names to return. With none, the caller's preset
    // value stays.
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, d->paramCount);
    for (int32_t i = 0; i < d->paramCount; ++i)
        RValue_SetString(RValueArray_Item(array, i), d->params[i].name ? d->params[i].name : "");
    RValue_FreeIfRefCounted(result);
    RValue_SetArray(result, array);
}

// Builds a new struct holding the declared parameters that are set, or returns null when none are
// declared. The object is held only until this returns, so the caller must store it before
// anything else allocates.
KXObjectBase* Effect_GetParameters(EffectInstance* instance)
{
    if (!instance || !instance->m_pStruct || !instance->m_pDefinition || instance->m_pDefinition->paramCount == 0)
        return nullptr;
    RValue made;
    JS_ObjectConstructor(made, nullptr, nullptr, 0, nullptr);
    KXObjectBase* out = made.pObj;
    GCOwnerScope owner(out);
    out->m_class = "EffectParameterObject";
    RValue protoValue;
    JS_ObjectConstructor(protoValue, nullptr, nullptr, 0, nullptr);
    KXObjectBase* prototype = protoValue.pObj;
    prototype->m_class = "[[EffectParameterObject]]";
    prototype->m_kind = OBJECT_KIND_STRUCT_CONSTRUCTED;
    {
        // The prototype needs its own scope while toString is made, because nothing refers to it
        // until SetPrototype links it to out.
        GCOwnerScope protoOwner(prototype);
        SetNativeMethod(prototype, "toString", ParameterObjectToString, 0);
    }
    out->SetPrototype(prototype);
    const EffectDefinition* d = instance->m_pDefinition;
    for (int32_t i = 0; i < d->paramCount; ++i)
    {
        bool found = false;
        RValue* v = d->params[i].name ? Effect_FindMember(instance->m_pStruct, d->params[i].name, &found) : nullptr;
        if (found && v) out->SetMemberRValue(d->params[i].name, v, 0);
    }
    return out;
}

// May return a member that exists but is unset, so callers test the kind; Effect_FindMember treats
// such a member as absent.
RValue* Effect_GetMember(EffectInstance* instance, const char* name)
{
    if (!instance || !instance->m_pStruct) return nullptr;
    return instance->m_pStruct->FindMember(name);
}

bool Effect_IsInstance(const RValue* value)
{
    return AsEffect(value) != nullptr;
}

KXObjectBase* Effect_GetInstanceStruct(const RValue* value)
{
    EffectInstance* e = AsEffect(value);
    return e ? e->m_pStruct : nullptr;
}

// Null object, null name, missing member and unset member all come back as null. found may be null
// and otherwise agrees with the returned pointer.
RValue* Effect_FindMember(KXObjectBase* object, const char* name, bool* found)
{
    RValue* v = object && name ? object->FindMember(name) : nullptr;
    if (v && v->Kind() == VALUE_UNSET) v = nullptr;
    if (found) *found = v != nullptr;
    return v;
}

// Does nothing when the member is absent or isn't a method, so an effect struct may leave out
// callbacks it doesn't need. The method's own result is not passed on.
void Effect_CallMethod(KXObjectBase* object, const char* name, int32_t argc, RValue* args)
{
    bool found = false;
    RValue* member = Effect_FindMember(object, name, &found);
    if (!found || member->Kind() != VALUE_OBJECT || !member->pObj || member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    // The call goes through a copy because member points into the struct, which the method is free
    // to change while it runs.
    RValue callee = *member;
    RValue result;
    JS_CallRValue(object, &result, &callee, argc, args);
}

void Effect_CallMethodOnLayers(EffectsManager*, CRoom* room, const char* name, bool visibleOnly)
{
    if (!room) room = Room_GetCurrent();
    if (!room) return;
    // Copied because a callback may add or remove effect layers. Layers are then looked up by id
    // again, so one that has gone meanwhile is skipped.
    const std::vector<int32_t> ids = room->m_effectLayers;
    for (int32_t id : ids)
    {
        CLayer* layer = Layer_FindById(room, id);
        if (!layer || (visibleOnly && !layer->m_visible)) continue;
        EffectInstance* e = AsEffect(&layer->m_effect);
        if (e && e->m_pStruct) Effect_CallMethod(e->m_pStruct, name, 0, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The manager.

EffectsManager::EffectsManager()
{
    // The map owns both its key and its definition, and this hook frees them on removal. Keys must
    // therefore come from String_Duplicate, as they do in StoreDefinition.
    m_definitions.SetDeleteHook([](const char** key, CHashMapEntry<const char*, EffectDefinition*>* entry) {
        VM_MemFree(const_cast<char*>(*key));
        delete entry->v;
    });
}

EffectsManager::~EffectsManager()
{
    ClearDefinitions();
    // Only the pool entries are deleted here; the surfaces themselves are freed in Shutdown.
    for (TempSurfaceEntry* e : m_tempSurfaces) delete e;
}

void EffectsManager::StoreDefinition(const char* name, EffectDefinition* definition)
{
    char* key = String_Duplicate(name);
    m_definitions.Insert(key, definition);
}

void EffectsManager::ClearDefinitions()
{
    // The keys are gathered first, since removing entries while walking the map would disturb the
    // walk.
    std::vector<const char*> keys;
    for (const auto& e : m_definitions) keys.push_back(e.k);
    for (const char* k : keys) m_definitions.Remove(k);
}

// Looks among the stored definitions, then for a global called name plus "_info", and finally
// makes a default from the name. The outcome is stored each time, so a global set after the first
// lookup is not seen, and a normal return is never null.
EffectDefinition* EffectsManager::FindDefinition(const char* name)
{
    if (EffectDefinition** found = m_definitions.FindValue(name)) return *found;
    const std::string info = std::string(name) + "_info";
    RValue* global = g_pGlobal ? g_pGlobal->FindMember(info.c_str()) : nullptr;
    if (global && global->Kind() != VALUE_UNSET && global->Kind() != VALUE_UNDEFINED)
    {
        // Any value is read as text, as a built-in reads a text argument.
        const char* text = Arg_GetString(global, 0);
        g_pDebugConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        auto* d = new EffectDefinition;
        // Stored before parsing, because parsing can raise; the map then already owns the
        // definition and it isn't lost.
        StoreDefinition(name, d);
        Effect_ParseDefinition(d, text);
        return d;
    }
    auto* d = new EffectDefinition;
    d->name = Copy(name);
    d->displayName = Copy(name);
    // The prefix decides the type: "_effect_rain" runs the script "_effect_rain", while
    // "_filter_blur", or a name with neither prefix, becomes a filter using the shader
    // "_filter_blur_shader" or its like.
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_"))
    {
        d->type = kEffectTypeEffect;
        d->shaderName = Copy(name);
    }
    else
    {
        d->type = kEffectTypeFilter;
        d->shaderName = String_Concat(name, "_shader");
    }
    StoreDefinition(name, d);
    return d;
}

// Makes the struct that does the work, a constructed script struct for an effect or a FilterHost
// for a filter, and wraps it in an EffectInstance. Returns null when the script or shader is
// missing or the definition has neither type.
EffectInstance* EffectsManager::CreateEffect(const char* name)
{
    if (!name) return nullptr;
    EffectDefinition* d = FindDefinition(name);
    KXObjectBase* object = nullptr;
    if (d->type == kEffectTypeEffect)
    {
        const int32_t script = d->shaderName ? Script_FindByName(d->shaderName) : -1;
        int32_t constructor = -1;
        if (script < 0 || !Function_Find("@@NewTSLObject@@", &constructor)) return nullptr;
        RValue made;
        RValue arg{static_cast<double>(script)};
        // No instance is calling, so the dummy made in Init serves as both self and other for the
        // constructor.
        Function_CallByIndex(constructor, made, m_pDummyInstance, m_pDummyInstance, 1, &arg);
        if (made.Kind() != VALUE_OBJECT || !made.pObj) return nullptr;
        object = made.pObj;
        // Needed because adding the dispose method allocates. This scope ends with the block, and
        // keepStruct takes over below.
        GCOwnerScope owner(object);
        bool found = false;
        RValue* cleanup = Effect_FindMember(object, "cleanup", &found);
        // The dispose hook is added only when there is a cleanup method for it to call.
        if (found && cleanup->Kind() == VALUE_OBJECT && cleanup->pObj &&
            cleanup->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
            SetNativeMethod(object, "@@Dispose@@", Effect_DisposeStruct, 0);
    }
    else if (d->type == kEffectTypeFilter)
    {
        const int32_t shader = d->shaderName ? Shader_FindByName(d->shaderName) : -1;
        if (shader < 0) return nullptr;
        object = new FilterHost(Shader_Get(shader), d);
    }
    else
        return nullptr;
    // Both stay reachable through the allocations below (a collection may
    // run at any of them).
    GCOwnerScope keepStruct(object);
    auto* instance = new EffectInstance;
    GCOwnerScope keepInstance(instance);
    instance->m_pDefinition = d;
    instance->SetStruct(object);
    Effect_ApplyDefaults(instance);
    // The flag is set after the defaults, so a new effect always starts by acting on everything
    // below it. The member is then given the integer kind that ElementValue uses for bools.
    object->SetMemberInt("ovAffectsSingleLayerOnly", 0, 0);
    RValue* single = object->FindMember("ovAffectsSingleLayerOnly");
    if (single) single->kind = VALUE_INT32, single->v64 = 0;
    return instance;
}

void EffectsManager::SetupLayerEffect(CRoom* room, CLayer* layer)
{
    if (!room || !layer) return;
    EffectInstance* e = nullptr;
    const LayerEffectInfo* info = layer->m_pEffectInfo;
    // An effect type stored with the layer comes first. Otherwise the layer's name is used, with
    // an underscore in front: "filter_blur" asks for "_filter_blur". The name counts only while
    // the layer holds no effect, so one set earlier isn't replaced.
    if (info && info->m_pEffectType)
        e = CreateEffect(info->m_pEffectType);
    else if ((StartsWith(layer->m_pName, "effect_") || StartsWith(layer->m_pName, "filter_")) &&
             (layer->m_effect.Kind() == VALUE_UNDEFINED || layer->m_effect.Kind() == VALUE_UNSET))
        e = CreateEffect((std::string("_") + layer->m_pName).c_str());
    else
        return;
    if (!e) return;
    GCOwnerScope keep(e); // until the layer holds it
    RValue value;
    value.pObj = e;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    Layer_SetEffect(layer, &value);
    room->AddEffectLayer(layer->m_id);
    uint8_t single = 0;
    if (info)
    {
        // These are written after CreateEffect has applied the defaults, so values from the room
        // win over those of the definition.
        for (int32_t i = 0; i < info->m_numParams; ++i)
        {
            const LayerEffectParam& p = info->m_pParams[i];
            // Stored numbers stay reals whatever the declared type: the room
            // keeps floats, and the filter converts when it uploads them.
            Effect_SetParameterValues(e, p.m_pName, p.m_type == 4 ? kEffectParamSampler : kEffectParamFloat,
                                      p.m_count, p.m_type == 4 ? static_cast<const void*>(p.m_pStrings)
                                                               : static_cast<const void*>(p.m_pFloats));
        }
        single = info->m_singleLayerOnly;
    }
    Effect_SetParameterValues(e, "ovAffectsSingleLayerOnly", kEffectParamBool, 1, &single);
}

void EffectsManager::Init()
{
    // Repeated calls do nothing until Shutdown clears the flag.
    if (m_initialised) return;
    if (m_pDummyInstance) GC_RemoveFromRootContainer(m_pDummyInstance);
    m_pDummyInstance = new CInstance(0, 0, 0, g_ObjectCount, false);
    // No room holds this instance, so without a root the collector could free it while
    // CreateEffect still uses it.
    GC_AddToRootContainer(m_pDummyInstance);
    for (int32_t r = 0; r < Room_Count(); ++r)
    {
        CRoom* room = Room_Get(r);
        RoomLayers* layers = room ? Layer_RoomData(room) : nullptr;
        if (!layers) continue;
        for (CLayer* layer = layers->head; layer; layer = layer->m_pNext)
        {
            // Looked up even when the layer already holds an effect, so the definition is stored
            // early. SetupLayerEffect then finds it without a second search.
            if (!layer->m_pEffectInfo && (StartsWith(layer->m_pName, "effect_") || StartsWith(layer->m_pName, "filter_")))
                FindDefinition((std::string("_") + layer->m_pName).c_str());
            SetupLayerEffect(room, layer);
        }
    }
    m_initialised = true;
}

void EffectsManager::Step(CRoom* room)
{
    if (!room) room = Room_GetCurrent();
    if (room)
    {
        const std::vector<int32_t> ids = room->m_effectLayers;
        for (int32_t id : ids)
        {
            CLayer* layer = Layer_FindById(room, id);
            if (!layer) continue;
            // This is where a change made by layer_enable_fx takes hold. It happens for hidden
            // layers too, although their effects are not stepped.
            layer->m_effectEnabled = layer->m_effectEnabledPending;
            EffectInstance* e = AsEffect(&layer->m_effect);
            // The frame stamp makes an effect shared by two layers step once per update and not
            // twice.
            if (!layer->m_visible || !layer->m_effectEnabled || !e || e->m_lastStepFrame == m_frame) continue;
            if (e->m_pStruct) Effect_CallMethod(e->m_pStruct, "step", 0, nullptr);
            e->m_lastStepFrame = m_frame;
        }
    }
    for (size_t i = 0; i < m_tempSurfaces.size();)
    {
        TempSurfaceEntry* t = m_tempSurfaces[i];
        // A free surface is kept for a short while so that the next draw can reuse it. One
        // released in frame 10 survives frame 11, as 10 is not below 10, and is freed in frame 12.
        // Entries whose surface was freed elsewhere go at once.
        if ((!t->inUse && t->lastRelease < m_frame - 1) || !Surface_Exists(t->surface))
        {
            if (Surface_Exists(t->surface)) Surface_Free(t->surface, false);
            delete t;
            // The last entry takes the freed place, and i stays where it is so that this entry is
            // tested too.
            m_tempSurfaces[i] = m_tempSurfaces.back();
            m_tempSurfaces.pop_back();
        }
        else
            ++i;
    }
    ++m_frame;
}

void EffectsManager::Shutdown()
{
    for (int32_t r = 0; r < Room_Count(); ++r)
    {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        RValue undefined;
        // The effects come off the layers before the list is cleared, since the list is the only
        // record of which layers to visit.
        for (int32_t id : room->m_effectLayers)
            if (CLayer* layer = Layer_FindById(room, id)) Layer_SetEffect(layer, &undefined);
        room->ClearEffectLayers();
    }
    if (m_pDummyInstance)
    {
        GC_RemoveFromRootContainer(m_pDummyInstance);
        m_pDummyInstance = nullptr;
    }
    for (TempSurfaceEntry* t : m_tempSurfaces)
    {
        if (Surface_Exists(t->surface)) Surface_Free(t->surface, false);
        delete t;
    }
    m_tempSurfaces.clear();
    // Lets Init run again. The definitions are kept, so a later Init finds them already stored.
    m_initialised = false;
}

// Hands out a free surface of exactly this size, or makes one. The caller must give it back with
// ReleaseTempSurface; until then it is never handed out again.
int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height)
{
    for (TempSurfaceEntry* t : m_tempSurfaces)
        if (!t->inUse && t->width == width && t->height == height && Surface_Exists(t->surface))
        {
            t->inUse = true;
            return t->surface;
        }
    auto* t = new TempSurfaceEntry;
    t->width = width;
    t->height = height;
    t->surface = Surface_Create(width, height, -1, 6);
    t->inUse = true;
    m_tempSurfaces.push_back(t);
    return t->surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface)
{
    for (TempSurfaceEntry* t : m_tempSurfaces)
    {
        if (t->surface != surface) continue;
        if (t->inUse)
        {
            t->inUse = false;
            // Step compares this stamp with the current frame to decide when the surface is old
            // enough to free.
            t->lastRelease = m_frame;
        }
        else
            g_pDebugConsole->Output("Trying to release temp surface %d which isn't in use", surface);
    }
}

// ---------------------------------------------------------------------------
// The entry points start-up, the update and room changes call.

void Effects_Init()
{
    g_EffectsManager.Init();
}

void Effects_Clear()
{
    g_EffectsManager.Shutdown();
}

void Effects_Step()
{
    g_EffectsManager.Step(nullptr);
}

void Effects_CallRoomMethod(const char* method)
{
    // A null room means the current one. Hidden layers are called too, so their effects don't miss
    // a room change.
    Effect_CallMethodOnLayers(&g_EffectsManager, nullptr, method, false);
}
