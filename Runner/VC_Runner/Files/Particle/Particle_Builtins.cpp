// The particle built-ins and the registrar of their run.
#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Layers.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite.h"

#include <cmath>

namespace
{
// The name of the running built-in, for error texts. It depends on g_pCurrentBuiltin, so it has
// meaning only during a built-in's call.
const char* Current()
{
    return Function_GetName(g_pCurrentBuiltin);
}

// Argument kinds.
int32_t SystemArg(const RValue* args, int32_t i)
{
    // The table is passed as plain pointers, so one helper can check any kind of resource. Count
    // and data are fetched anew at each call, since the vector may have moved its storage as it
    // grew.
    return Arg_GetResource(args, i, REFTYPE_PARTICLESYSTEM_INSTANCE, ParticleSystem_Count(),
                           reinterpret_cast<const void* const*>(g_ParticleSystems.data()), false, false);
}

// The system, or a scratch record when a raised error returned with a bad handle.
ParticleSystem& Sys(int32_t system)
{
    // Static, so the returned reference stays valid after the call. What is written here reaches
    // no real system but remains for the next bad handle, so its values must not be taken for
    // defaults.
    static ParticleSystem scratch;
    ParticleSystem* s = ParticleSystem_Get(system);
    return s ? *s : scratch;
}

// Reads a type handle and checks it against the type table. The built-ins below read this argument
// first and work with the index it gives.
int32_t TypeArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_PARTICLE_TYPE, ParticleType_Count(),
                           reinterpret_cast<const void* const*>(g_ParticleTypes.data()), false, false);
}

// The system read just before an emitter argument, for its check.
int32_t g_EmitterSystem = -1;
// The check receives only an emitter number, so it takes the system from g_EmitterSystem. That
// makes it usable only after EmitterArg has set the variable.
bool EmitterSlotExists(int32_t emitter)
{
    return ParticleEmitter_GetSlot(g_EmitterSystem, emitter) != nullptr;
}

// An emitter number means something only within its system, so a built-in has to read its system
// argument first and hand it in here.
int32_t EmitterArg(const RValue* args, int32_t i, int32_t system)
{
    g_EmitterSystem = system;
    return Arg_GetResourceChecked(args, i, REFTYPE_PARTICLE_EMITTER, EmitterSlotExists, false, false);
}

int32_t AssetArg(const RValue* args, int32_t i)
{
    return Arg_GetResourceChecked(args, i, REFTYPE_PARTICLESYSTEM_RESOURCE, ParticleSystemAsset_Exists, false,
                                  false);
}

int32_t SpriteArg(const RValue* args, int32_t i)
{
    return Arg_GetResourceChecked(args, i, REFTYPE_SPRITE, Sprite_Exists, false, false);
}

// Gives the index without testing that anything lives there. The destroy built-ins for systems and
// emitters use it, and so do the step and death settings for the type they name.
int32_t UncheckedArg(const RValue* args, int32_t i, RefType type)
{
    return Arg_GetRefIndex(args, i, type, false);
}

// Another reference type reads as -1.
int32_t LenientArg(const RValue* args, int32_t i, RefType type)
{
    // Serves the exists built-ins, where a handle of the wrong kind should reach the test as a
    // plain -1.
    return Arg_GetRefIndex(args, i, type, true);
}

// A layer by name or id in the target room; a missing one raises.
int32_t LayerArg(const RValue* args, int32_t i)
{
    // Text is looked up as a layer name and anything else is read as a numeric id. Positions count
    // from 0 here, so the messages add 1 to name the argument as the game's code counts it.
    if (args[i].Kind() == VALUE_STRING)
    {
        const char* name = Arg_GetString(args, i);
        const int32_t layer = PartLayer_FindByName(name);
        if (layer == -1)
            Error_Raise("%s invalid argument %d layer name (%s) does not exist", Current(), i + 1, name);
        return layer;
    }
    const int32_t id = Arg_GetInt32(args, i);
    const int32_t layer = PartLayer_FindById(id);
    if (layer == -1) Error_Raise("%s invalid argument %d layer ID (%d) does not exist", Current(), i + 1, id);
    return layer;
}

// Accepts 0 or 1 as a unit. The delay and interval built-ins share this check.
int32_t TimeUnitArg(const RValue* args, int32_t i)
{
    const int32_t unit = Arg_GetInt32(args, i);
    if (unit != 0 && unit != 1)
        Error_Raise("%s invalid argument %d expecting a time source unit", Current(), i + 1);
    return unit;
}

// ---------------------------------------------------------------------------
// Types.

BUILTIN(F_TypeCreate)
{
    // The result is a typed reference, not a bare number, which lets the argument readers tell a
    // particle type from a system or an emitter.
    SetRef(result, ParticleType_Create(), REFTYPE_PARTICLE_TYPE);
}
BUILTIN(F_TypeDestroy)
{
    ParticleType_Destroy(TypeArg(args, 0));
}
// Answers with the real number 1 or 0, like the other part_ exists built-ins; particle_exists
// answers with a bool.
BUILTIN(F_TypeExists)
{
    SetReal(result, ParticleType_Exists(LenientArg(args, 0, REFTYPE_PARTICLE_TYPE)) ? 1.0 : 0.0);
}
BUILTIN(F_TypeClear)
{
    ParticleType_Clear(TypeArg(args, 0));
}
BUILTIN(F_TypeShape)
{
    const int32_t t = TypeArg(args, 0);
    ParticleType_Shape(t, Arg_GetInt32(args, 1));
}
BUILTIN(F_TypeSprite)
{
    const int32_t t = TypeArg(args, 0);
    // The sprite has to exist at the time of the call, since SpriteArg checks it through
    // Sprite_Exists.
    const int32_t sprite = SpriteArg(args, 1);
    // Arguments are read into locals before the call because C++ does not fix the order in which a
    // call's arguments are evaluated. This way errors come up in the order of the arguments.
    const bool animate = Arg_GetBool(args, 2), stretch = Arg_GetBool(args, 3), random = Arg_GetBool(args, 4);
    ParticleType_Sprite(t, sprite, animate, stretch, random);
}
BUILTIN(F_TypeSubimage)
{
    const int32_t t = TypeArg(args, 0);
    ParticleType_Subimage(t, Arg_GetInt32(args, 1));
}

// Four reals after the type.
struct Four
{
    float a, b, c, d;
};
// Reads arguments 1 to 4. A braced list is evaluated from left to right, so the first bad argument
// is the one reported.
Four ReadFour(const RValue* args)
{
    return {Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4)};
}

// Sets one size range for both axes by giving the same four values to each; part_type_size_x and
// part_type_size_y change one axis alone.
BUILTIN(F_TypeSize)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    ParticleType_SizeX(t, v.a, v.b, v.c, v.d);
    ParticleType_SizeY(t, v.a, v.b, v.c, v.d);
}
BUILTIN(F_TypeSizeX)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    ParticleType_SizeX(t, v.a, v.b, v.c, v.d);
}
BUILTIN(F_TypeSizeY)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    ParticleType_SizeY(t, v.a, v.b, v.c, v.d);
}
BUILTIN(F_TypeScale)
{
    const int32_t t = TypeArg(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    ParticleType_Scale(t, x, y);
}
BUILTIN(F_TypeLife)
{
    const int32_t t = TypeArg(args, 0);
    const int32_t lo = Arg_GetInt32(args, 1), hi = Arg_GetInt32(args, 2);
    ParticleType_Life(t, lo, hi);
}
// The type to be created at each step is read without an existence check, so an index that names
// no live type is passed through to ParticleType_Step as it stands.
BUILTIN(F_TypeStep)
{
    const int32_t t = TypeArg(args, 0);
    const int32_t n = Arg_GetInt32(args, 1);
    ParticleType_Step(t, n, UncheckedArg(args, 2, REFTYPE_PARTICLE_TYPE));
}
// Like F_TypeStep, this checks the type being changed but not the type it names.
BUILTIN(F_TypeDeath)
{
    const int32_t t = TypeArg(args, 0);
    const int32_t n = Arg_GetInt32(args, 1);
    ParticleType_Death(t, n, UncheckedArg(args, 2, REFTYPE_PARTICLE_TYPE));
}
BUILTIN(F_TypeSpeed)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    ParticleType_Speed(t, v.a, v.b, v.c, v.d);
}
BUILTIN(F_TypeDirection)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    ParticleType_Direction(t, v.a, v.b, v.c, v.d);
}
BUILTIN(F_TypeOrientation)
{
    const int32_t t = TypeArg(args, 0);
    const Four v = ReadFour(args);
    // The flag is the sixth argument and is read separately, since ReadFour stops at argument 4.
    ParticleType_Orientation(t, v.a, v.b, v.c, v.d, Arg_GetBool(args, 5));
}
BUILTIN(F_TypeGravity)
{
    const int32_t t = TypeArg(args, 0);
    const float amount = Arg_GetFloat(args, 1), dir = Arg_GetFloat(args, 2);
    ParticleType_Gravity(t, amount, dir);
}

// One body for the whole family of colour built-ins. Mode is handed on unchanged and Count tells
// how many numbers follow the type: F_TypeColour<1, 2> reads arguments 1 and 2 and is registered
// with 3. Count must not exceed the 6 places in values, and the count in kBuiltins has to be Count
// + 1.
template <int32_t Mode, int32_t Count> BUILTIN(F_TypeColour)
{
    const int32_t t = TypeArg(args, 0);
    uint32_t values[6];
    for (int32_t i = 0; i < Count; ++i)
        values[i] = uint32_t(Arg_GetInt32(args, i + 1));
    ParticleType_Colour(t, Mode, Count, values);
}

BUILTIN(F_TypeAlpha1)
{
    const int32_t t = TypeArg(args, 0);
    ParticleType_Alpha1(t, Arg_GetFloat(args, 1));
}
BUILTIN(F_TypeAlpha2)
{
    const int32_t t = TypeArg(args, 0);
    const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2);
    ParticleType_Alpha2(t, a, b);
}
BUILTIN(F_TypeAlpha3)
{
    const int32_t t = TypeArg(args, 0);
    const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2), c = Arg_GetFloat(args, 3);
    ParticleType_Alpha3(t, a, b, c);
}
BUILTIN(F_TypeBlend)
{
    const int32_t t = TypeArg(args, 0);
    ParticleType_Blend(t, Arg_GetBool(args, 1));
}

// ---------------------------------------------------------------------------
// particle_get_info and part_system_get_info.

KXObjectBase* NewStruct(RValue& out)
{
    // Hands out the same new object twice: as a value in out, to be stored somewhere, and as a raw
    // pointer for setting its members. The value is put together by hand because
    // JS_InitGenericStruct works on a value that already holds the object.
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    out = made;
    return made.pObj;
}

// Builds a struct that describes one particle type and stores it in parent as "parttype". When the
// type does not exist, parent gets no such member at all, so a reader of the result cannot count
// on finding it.
void TypeInfo(KXObjectBase* parent, int32_t type)
{
    const ParticleType* t = ParticleType_Get(type);
    if (!t) return;
    RValue value;
    KXObjectBase* o = NewStruct(value);
    {
        // Names o as the owner while its members are set. The block ends before parent is named as
        // the owner for storing the finished struct, so each write happens under the object that
        // receives it.
        GCOwnerScope owner(o);
        o->SetMemberInt("ind", type, 0);
        o->SetMemberInt("sprite", t->sprite, 0);
        o->SetMemberInt("frame", t->subimage, 0);
        o->SetMemberBool("animate", t->animate, 0);
        o->SetMemberBool("stretch", t->stretch, 0);
        o->SetMemberBool("random", t->random, 0);
        o->SetMemberInt("shape", t->shape, 0);
        // The pairs let one loop set the real-valued members, so a further one needs just a line
        // in the table. The integer and bool members need other setters and stay outside.
        const struct
        {
            const char* name;
            float value;
        } sizes[] = {{"size_xmin", t->size_xmin},
                     {"size_xmax", t->size_xmax},
                     {"size_ymin", t->size_ymin},
                     {"size_ymax", t->size_ymax},
                     {"size_xincr", t->size_xincr},
                     {"size_yincr", t->size_yincr},
                     {"size_xwiggle", t->size_xwiggle},
                     {"size_ywiggle", t->size_ywiggle},
                     {"xscale", t->xscale},
                     {"yscale", t->yscale}};
        for (const auto& s : sizes)
            o->SetMemberReal(s.name, s.value, 0);
        o->SetMemberInt("life_min", t->life_min, 0);
        o->SetMemberInt("life_max", t->life_max, 0);
        o->SetMemberInt("death_type", t->death_type, 0);
        o->SetMemberInt("death_number", t->death_number, 0);
        o->SetMemberInt("step_type", t->step_type, 0);
        o->SetMemberInt("step_number", t->step_number, 0);
        const struct
        {
            const char* name;
            float value;
        } motion[] = {
            {"speed_min", t->speed_min},       {"speed_max", t->speed_max},   {"speed_incr", t->speed_incr},
            {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min},       {"dir_max", t->dir_max},
            {"dir_incr", t->dir_incr},         {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
            {"grav_dir", t->grav_dir},         {"ang_min", t->ang_min},       {"ang_max", t->ang_max},
            {"ang_incr", t->ang_incr},         {"ang_wiggle", t->ang_wiggle}};
        for (const auto& m : motion)
            o->SetMemberReal(m.name, m.value, 0);
        o->SetMemberBool("ang_relative", t->ang_relative, 0);
        // Colours are stored as reals because the word may use its top bit: 0xFF0000FF is
        // 4278190335, more than a signed 32-bit integer can hold, while a real keeps it exactly.
        o->SetMemberReal("color1", t->colour[0], 0);
        o->SetMemberReal("color2", t->colour[1], 0);
        o->SetMemberReal("color3", t->colour[2], 0);
        o->SetMemberReal("alpha1", t->alpha1, 0);
        o->SetMemberReal("alpha2", t->alpha2, 0);
        o->SetMemberReal("alpha3", t->alpha3, 0);
        o->SetMemberBool("additive", t->additive, 0);
    }
    GCOwnerScope owner(parent);
    parent->SetMemberRValue("parttype", &value, 0);
}

// Describes one emitter in a struct and puts it at index in the array. It serves asset records and
// live emitters alike, since both are of type ParticleEmitter.
void EmitterInfo(RValue& array, int32_t index, const ParticleEmitter* e)
{
    RValue value;
    KXObjectBase* o = NewStruct(value);
    {
        GCOwnerScope owner(o);
        // An emitter may have no name, for example when its record had a name offset of 0; the
        // struct then holds an empty string.
        o->SetMemberString("name", e->name ? e->name : "", 0);
        o->SetMemberInt("mode", e->mode, 0);
        o->SetMemberReal("number", e->number, 0);
        o->SetMemberBool("relative", e->relative, 0);
        o->SetMemberReal("delay_min", e->delay_min, 0);
        o->SetMemberReal("delay_max", e->delay_max, 0);
        o->SetMemberInt("delay_unit", e->delay_unit, 0);
        o->SetMemberReal("interval_min", e->interval_min, 0);
        o->SetMemberReal("interval_max", e->interval_max, 0);
        o->SetMemberInt("interval_unit", e->interval_unit, 0);
        o->SetMemberReal("xmin", e->xmin, 0);
        o->SetMemberReal("xmax", e->xmax, 0);
        o->SetMemberReal("ymin", e->ymin, 0);
        o->SetMemberReal("ymax", e->ymax, 0);
        o->SetMemberInt("distribution", e->distribution, 0);
        o->SetMemberInt("shape", e->shape, 0);
        o->SetMemberBool("enabled", e->enabled, 0);
        // The type's struct is added while o is still being filled, so the element stored in the
        // array below is complete.
        TypeInfo(o, e->type);
    }
    Array_SetElement(&array, &value, nullptr, index);
}

// Fills result with a struct for an asset or for a live system; fromAsset decides which table the
// handle indexes. Both branches set the same members, but the origin of an asset is its stored
// one, while that of a live system is its present position.
void SystemInfo(RValue& result, bool fromAsset, int32_t handle)
{
    // Releases whatever result held, because NewStruct is about to overwrite it.
    RValue_FreeIfRefCounted(&result);
    KXObjectBase* info = NewStruct(result);
    GCOwnerScope owner(info);
    RValue array;
    RValue_SetArray(&array, Array_Create());
    // Held until "emitters" holds it: every emitter's struct is an allocation.
    GCRootScope keepArray(array.pArray->m_pHolder);
    if (fromAsset)
    {
        const ParticleSystemAsset* a = g_ParticleSystemAssets[size_t(handle)];
        info->SetMemberString("name", a->name ? a->name : "", 0);
        info->SetMemberInt("xorigin", a->xorigin, 0);
        info->SetMemberInt("yorigin", a->yorigin, 0);
        // The same rule as when an asset is instanced: a draw order of 0 means old to new.
        info->SetMemberBool("oldtonew", a->drawOrder == 0, 0);
        info->SetMemberBool("global_space", a->globalSpace, 0);
        int32_t n = 0;
        for (int32_t i = 0; i < a->emitterCount; ++i)
        {
            const int32_t k = a->emitters[i];
            // An index that names no emitter is skipped, and n moves on only after a store, so the
            // array has no gaps. If the second of three is skipped, the other two land at 0 and 1.
            if (k >= 0 && size_t(k) < g_ParticleEmitterAssets.size() && g_ParticleEmitterAssets[size_t(k)])
                EmitterInfo(array, n++, g_ParticleEmitterAssets[size_t(k)]);
        }
    }
    else
    {
        const ParticleSystem* s = ParticleSystem_Get(handle);
        // A live system has no name of its own, so it reports the name of the asset it was made
        // from, or an empty string when its asset index names none.
        const char* name =
            ParticleSystemAsset_Exists(s->asset) ? g_ParticleSystemAssets[size_t(s->asset)]->name : "";
        info->SetMemberString("name", name ? name : "", 0);
        info->SetMemberReal("xorigin", s->x, 0);
        info->SetMemberReal("yorigin", s->y, 0);
        info->SetMemberBool("oldtonew", s->oldtonew, 0);
        info->SetMemberBool("global_space", s->globalSpace, 0);
        // Goes through the slots without asking whether they are in use, so that an element's
        // position in the array equals the emitter's number in the system.
        for (int32_t i = 0; i < s->emitterCount; ++i)
            EmitterInfo(array, i, &s->emitters[i]);
    }
    info->SetMemberRValue("emitters", &array, 0);
    // The struct holds the array from here on, so the local reference is given up.
    RValue_FreeIfRefCounted(&array);
}

// A reference to a live system describes that system; anything else, a plain number included, is
// read as an asset. F_SystemGetInfo reads its argument as a live system in either case.
BUILTIN(F_ParticleGetInfo)
{
    if (args[0].Kind() == VALUE_REF && RValue_RefType(&args[0]) == REFTYPE_PARTICLESYSTEM_INSTANCE)
        SystemInfo(result, false, SystemArg(args, 0));
    else
        SystemInfo(result, true, AssetArg(args, 0));
}

BUILTIN(F_SystemGetInfo)
{
    SystemInfo(result, false, SystemArg(args, 0));
}

BUILTIN(F_ParticleExists)
{
    SetBool(result, ParticleSystemAsset_Exists(LenientArg(args, 0, REFTYPE_PARTICLESYSTEM_RESOURCE)));
}

// ---------------------------------------------------------------------------
// Systems.

int32_t CreateWithAsset(const RValue* args, int32_t i, int32_t layer, bool persistent)
{
    // Stricter than ParticleSystem_CreateFromAsset, which answers an unknown asset with an empty
    // system: asked for by the game's code, an unknown asset raises an error.
    const int32_t asset = Arg_GetRefIndex(args, i, REFTYPE_PARTICLESYSTEM_RESOURCE, false);
    if (!ParticleSystemAsset_Exists(asset))
    {
        Error_Raise("%s particle system resource %d does not exist", Current(), asset);
        return -1;
    }
    // The last -1 says that there is no layer element yet, so the system is created on the layer.
    // Where layers are not in use the result is -1.
    return ParticleSystem_CreateFromAsset(asset, layer, persistent, -1);
}

BUILTIN(F_SystemCreate)
{
    // No layer is named, hence -1. Systems made here are persistent, whereas
    // part_system_create_layer makes them so only on request.
    const int32_t h = argc > 0 ? CreateWithAsset(args, 0, -1, true) : ParticleSystem_CreateOnLayer(-1, true);
    SetRef(result, h, REFTYPE_PARTICLESYSTEM_INSTANCE);
}

BUILTIN(F_SystemCreateLayer)
{
    // The table gives this function no fixed argument count, so the one it cannot do without is
    // checked here. The persistent flag is false when left out. An asset can be given only
    // together with the flag, because arguments go by position.
    BUILTIN_ARGS_AT_LEAST(1);
    const int32_t layer = LayerArg(args, 0);
    const bool persistent = argc > 1 && Arg_GetBool(args, 1);
    const int32_t h = argc > 2 ? CreateWithAsset(args, 2, layer, persistent)
                               : ParticleSystem_CreateOnLayer(layer, persistent);
    SetRef(result, h, REFTYPE_PARTICLESYSTEM_INSTANCE);
}

// The handle is not checked here, so one whose system is already gone is passed on to
// ParticleSystem_Destroy.
BUILTIN(F_SystemDestroy)
{
    ParticleSystem_Destroy(UncheckedArg(args, 0, REFTYPE_PARTICLESYSTEM_INSTANCE));
}
BUILTIN(F_SystemExists)
{
    SetReal(result, ParticleSystem_Exists(LenientArg(args, 0, REFTYPE_PARTICLESYSTEM_INSTANCE)) ? 1.0 : 0.0);
}
BUILTIN(F_SystemClear)
{
    ParticleSystem_Clear(SystemArg(args, 0), true);
}
BUILTIN(F_SystemDrawOrder)
{
    const int32_t s = SystemArg(args, 0);
    // Written through Sys, as in the other setters that change a field directly: when an error was
    // raised and the call still goes on with a bad handle, the write lands in the scratch record
    // instead of going through a null pointer.
    Sys(s).oldtonew = Arg_GetBool(args, 1);
}
BUILTIN(F_SystemDepth)
{
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetDepth(s, Arg_GetFloat(args, 1));
}
BUILTIN(F_SystemColour)
{
    const int32_t s = SystemArg(args, 0);
    // Both values are read before either is stored, so an error that ends the call while the alpha
    // is read leaves the colour unchanged too.
    const uint32_t colour = uint32_t(Arg_GetInt32(args, 1));
    const float alpha = Arg_GetFloat(args, 2);
    Sys(s).colour = colour;
    Sys(s).alpha = alpha;
}
BUILTIN(F_SystemPosition)
{
    const int32_t s = SystemArg(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    Sys(s).x = x;
    Sys(s).y = y;
}
BUILTIN(F_SystemAngle)
{
    const int32_t s = SystemArg(args, 0);
    Sys(s).angle = Arg_GetFloat(args, 1);
}
BUILTIN(F_SystemAutoUpdate)
{
    const int32_t s = SystemArg(args, 0);
    Sys(s).automaticUpdate = Arg_GetBool(args, 1);
}
BUILTIN(F_SystemAutoDraw)
{
    const int32_t s = SystemArg(args, 0);
    Sys(s).automaticDraw = Arg_GetBool(args, 1);
}
BUILTIN(F_SystemUpdate)
{
    ParticleSystem_Update(SystemArg(args, 0));
}
BUILTIN(F_SystemDrawIt)
{
    ParticleSystem_Draw(SystemArg(args, 0), 0xFFFFFF, 1);
}
BUILTIN(F_SystemGetLayer)
{
    SetReal(result, ParticleSystem_GetLayer(SystemArg(args, 0)));
}
BUILTIN(F_SystemLayer)
{
    const int32_t s = SystemArg(args, 0);
    // The layer may be given by name or by id, as LayerArg allows; an unknown one raises an error.
    ParticleSystem_SetLayer(s, LayerArg(args, 1));
}
BUILTIN(F_SystemGlobalSpace)
{
    const int32_t s = SystemArg(args, 0);
    Sys(s).globalSpace = Arg_GetBool(args, 1);
}

// ---------------------------------------------------------------------------
// Particles.

BUILTIN(F_ParticlesCreate)
{
    const int32_t s = SystemArg(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    const int32_t t = TypeArg(args, 3);
    // The false and the 0 say that no colour is given. F_ParticlesCreateColour makes the same call
    // with true and its own colour, and its number of particles moves one argument further on.
    Particle_CreateInSystem(s, x, y, t, Arg_GetInt32(args, 4), false, 0);
}
BUILTIN(F_ParticlesCreateColour)
{
    const int32_t s = SystemArg(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    const int32_t t = TypeArg(args, 3);
    const uint32_t colour = uint32_t(Arg_GetInt32(args, 4));
    Particle_CreateInSystem(s, x, y, t, Arg_GetInt32(args, 5), true, colour);
}
BUILTIN(F_ParticlesBurst)
{
    const int32_t s = SystemArg(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    // Both handles are checked as arguments here, where a bad one raises an error.
    // ParticleSystem_BurstAsset tests them again for itself, but only writes to the debug console.
    ParticleSystem_BurstAsset(s, x, y, AssetArg(args, 3));
}
BUILTIN(F_ParticlesClear)
{
    ParticleSystem_ClearParticles(SystemArg(args, 0));
}
BUILTIN(F_ParticlesCount)
{
    SetReal(result, ParticleSystem_CountParticles(SystemArg(args, 0)));
}

// ---------------------------------------------------------------------------
// Emitters.

BUILTIN(F_EmitterCreate)
{
    // The reference carries the emitter's number within the system but not the system, which is
    // why the other emitter built-ins take the two together.
    SetRef(result, ParticleEmitter_Create(SystemArg(args, 0)), REFTYPE_PARTICLE_EMITTER);
}
BUILTIN(F_EmitterDestroy)
{
    // Neither handle is checked, unlike in F_EmitterEnable or F_EmitterClear, so a system or an
    // emitter that is already gone is passed through to ParticleEmitter_Destroy.
    const int32_t s = UncheckedArg(args, 0, REFTYPE_PARTICLESYSTEM_INSTANCE);
    ParticleEmitter_Destroy(s, UncheckedArg(args, 1, REFTYPE_PARTICLE_EMITTER));
}
BUILTIN(F_EmitterDestroyAll)
{
    ParticleEmitter_DestroyAll(SystemArg(args, 0));
}
BUILTIN(F_EmitterEnable)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    ParticleEmitter_Enable(s, e, Arg_GetBool(args, 2));
}
BUILTIN(F_EmitterExists)
{
    // Both handles are read leniently, so one of another kind becomes -1 and the question is still
    // put to ParticleEmitter_Exists.
    const int32_t s = LenientArg(args, 0, REFTYPE_PARTICLESYSTEM_INSTANCE);
    const int32_t e = LenientArg(args, 1, REFTYPE_PARTICLE_EMITTER);
    SetReal(result, ParticleEmitter_Exists(s, e) ? 1.0 : 0.0);
}
BUILTIN(F_EmitterClear)
{
    const int32_t s = SystemArg(args, 0);
    ParticleEmitter_Clear(s, EmitterArg(args, 1, s));
}
BUILTIN(F_EmitterRegion)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    // The edges come in pairs by axis, not as two corners: 10, 50, 20, 80 means x from 10 to 50
    // and y from 20 to 80.
    const float x0 = Arg_GetFloat(args, 2), x1 = Arg_GetFloat(args, 3);
    const float y0 = Arg_GetFloat(args, 4), y1 = Arg_GetFloat(args, 5);
    const int32_t shape = Arg_GetInt32(args, 6), distribution = Arg_GetInt32(args, 7);
    ParticleEmitter_Region(s, e, x0, x1, y0, y1, shape, distribution);
}
BUILTIN(F_EmitterBurst)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    const int32_t t = TypeArg(args, 2);
    // The number stays a float but loses its fraction toward zero: 3.9 becomes 3 and -2.5 becomes
    // -2. Emitters made from an asset pass the number of their record to the same function without
    // this cut.
    Particle_EmitterBurst(s, e, t, std::trunc(Arg_GetFloat(args, 3)));
}
BUILTIN(F_EmitterStream)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    const int32_t t = TypeArg(args, 2);
    // Cut to a whole number just as for a burst.
    ParticleEmitter_Stream(s, e, t, std::trunc(Arg_GetFloat(args, 3)));
}
BUILTIN(F_EmitterDelay)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    const float lo = Arg_GetFloat(args, 2), hi = Arg_GetFloat(args, 3);
    const int32_t unit = TimeUnitArg(args, 4);
    ParticleEmitter_SetDelay(s, e, lo, hi, unit);
}
BUILTIN(F_EmitterInterval)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    const float lo = Arg_GetFloat(args, 2), hi = Arg_GetFloat(args, 3);
    const int32_t unit = TimeUnitArg(args, 4);
    ParticleEmitter_SetInterval(s, e, lo, hi, unit);
}
BUILTIN(F_EmitterRelative)
{
    const int32_t s = SystemArg(args, 0);
    const int32_t e = EmitterArg(args, 1, s);
    ParticleEmitter_Relative(s, e, Arg_GetBool(args, 2));
}

// ---------------------------------------------------------------------------
// Ready-made effects.

struct EffectArgs
{
    int32_t kind;
    float x, y;
    int32_t size;
    uint32_t colour;
};
// Reads the five values that the effect built-ins share, starting at first. That is 0 when the
// effect's kind is the first argument, and 1 when a layer or a depth comes before it, which makes
// it read arguments 1 to 5.
EffectArgs ReadEffect(const RValue* args, int32_t first)
{
    return {Arg_GetInt32(args, first), Arg_GetFloat(args, first + 1), Arg_GetFloat(args, first + 2),
            Arg_GetInt32(args, first + 3), uint32_t(Arg_GetInt32(args, first + 4))};
}

BUILTIN(F_EffectBelow)
{
    const EffectArgs a = ReadEffect(args, 0);
    // Has to come before the next line, which reads the handle in g_EffectSystemBelow.
    Effect_EnsureSystems();
    Effect_Create(g_EffectSystemBelow, a.kind, a.x, a.y, a.size, a.colour);
}
BUILTIN(F_EffectAbove)
{
    const EffectArgs a = ReadEffect(args, 0);
    // Needed first here as well, since g_EffectSystemAbove is read right after it.
    Effect_EnsureSystems();
    Effect_Create(g_EffectSystemAbove, a.kind, a.x, a.y, a.size, a.colour);
}
BUILTIN(F_EffectLayer)
{
    // For text the id lookup is given -1 and the name lookup below finds the layer; for anything
    // else the name lookup is skipped. Whichever finds a layer supplies the id.
    const int32_t layer = PartLayer_FindById(args[0].Kind() == VALUE_STRING ? -1 : Arg_GetInt32(args, 0));
    const int32_t named = args[0].Kind() == VALUE_STRING ? PartLayer_FindByName(Arg_GetString(args, 0)) : -1;
    const int32_t id = layer != -1 ? layer : named;
    if (id == -1)
    {
        Error_Raise("Specified layer does not exist");
        // Error_Raise may come back, and the return then keeps an effect system from being looked
        // up for layer -1.
        return;
    }
    const EffectArgs a = ReadEffect(args, 1);
    int32_t system = Effect_GetLayerSystem(id);
    // A layer's effect system is made at its first effect and remembered, so later effects on that
    // layer share it. Testing that it exists, not just that the handle is set, also replaces a
    // system that has been destroyed since.
    if (!ParticleSystem_Exists(system))
    {
        system = ParticleSystem_CreateOnLayer(id, false);
        Effect_SetLayerSystem(id, system);
    }
    Effect_Create(system, a.kind, a.x, a.y, a.size, a.colour);
}
BUILTIN(F_EffectDepth)
{
    // The depth is read as a whole number and only then turned into the float that
    // Effect_GetDepthSystem takes.
    const int32_t depth = Arg_GetInt32(args, 0);
    const EffectArgs a = ReadEffect(args, 1);
    Effect_Create(Effect_GetDepthSystem(float(depth)), a.kind, a.x, a.y, a.size, a.colour);
}
BUILTIN(F_EffectClear)
{
    Effect_ClearAll();
}

// Each entry gives the name in the game's language, the function and its argument count, handle
// included: part_type_life takes a type and two limits, so 3. A count of -1 leaves the checking to
// the function, which then looks at argc. The other bodies index args directly, so a count must
// cover the highest index its function reads. The colour and color spellings share one function
// and need the same count.
const BuiltinFunctionEntry kBuiltins[] = {
    {"part_type_create", F_TypeCreate, 0},
    {"part_type_destroy", F_TypeDestroy, 1},
    {"part_type_exists", F_TypeExists, 1},
    {"part_type_clear", F_TypeClear, 1},
    {"part_type_shape", F_TypeShape, 2},
    {"part_type_sprite", F_TypeSprite, 5},
    {"part_type_subimage", F_TypeSubimage, 2},
    {"part_type_size", F_TypeSize, 5},
    {"part_type_size_x", F_TypeSizeX, 5},
    {"part_type_size_y", F_TypeSizeY, 5},
    {"part_type_scale", F_TypeScale, 3},
    {"part_type_life", F_TypeLife, 3},
    {"part_type_step", F_TypeStep, 3},
    {"part_type_death", F_TypeDeath, 3},
    {"part_type_speed", F_TypeSpeed, 5},
    {"part_type_direction", F_TypeDirection, 5},
    {"part_type_orientation", F_TypeOrientation, 6},
    {"part_type_gravity", F_TypeGravity, 3},
    {"part_type_colour1", F_TypeColour<0, 1>, 2},
    {"part_type_color1", F_TypeColour<0, 1>, 2},
    {"part_type_colour2", F_TypeColour<1, 2>, 3},
    {"part_type_color2", F_TypeColour<1, 2>, 3},
    {"part_type_colour3", F_TypeColour<2, 3>, 4},
    {"part_type_color3", F_TypeColour<2, 3>, 4},
    {"part_type_colour_rgb", F_TypeColour<3, 6>, 7},
    {"part_type_color_rgb", F_TypeColour<3, 6>, 7},
    {"part_type_colour_hsv", F_TypeColour<4, 6>, 7},
    {"part_type_color_hsv", F_TypeColour<4, 6>, 7},
    {"part_type_colour_mix", F_TypeColour<5, 2>, 3},
    {"part_type_color_mix", F_TypeColour<5, 2>, 3},
    {"part_type_alpha1", F_TypeAlpha1, 2},
    {"part_type_alpha2", F_TypeAlpha2, 3},
    {"part_type_alpha3", F_TypeAlpha3, 4},
    {"part_type_blend", F_TypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_SystemCreate, -1},
    {"part_system_create_layer", F_SystemCreateLayer, -1},
    {"part_system_destroy", F_SystemDestroy, 1},
    {"part_system_exists", F_SystemExists, 1},
    {"part_system_clear", F_SystemClear, 1},
    {"part_system_draw_order", F_SystemDrawOrder, 2},
    {"part_system_depth", F_SystemDepth, 2},
    {"part_system_colour", F_SystemColour, 3},
    {"part_system_color", F_SystemColour, 3},
    {"part_system_position", F_SystemPosition, 3},
    {"part_system_angle", F_SystemAngle, 2},
    {"part_system_automatic_update", F_SystemAutoUpdate, 2},
    {"part_system_automatic_draw", F_SystemAutoDraw, 2},
    {"part_system_update", F_SystemUpdate, 1},
    {"part_system_drawit", F_SystemDrawIt, 1},
    {"part_system_get_layer", F_SystemGetLayer, 1},
    {"part_system_layer", F_SystemLayer, 2},
    {"part_system_global_space", F_SystemGlobalSpace, 2},
    {"part_system_get_info", F_SystemGetInfo, 1},
    {"part_particles_create", F_ParticlesCreate, 5},
    {"part_particles_create_colour", F_ParticlesCreateColour, 6},
    {"part_particles_create_color", F_ParticlesCreateColour, 6},
    {"part_particles_burst", F_ParticlesBurst, 4},
    {"part_particles_clear", F_ParticlesClear, 1},
    {"part_particles_count", F_ParticlesCount, 1},
    {"part_emitter_create", F_EmitterCreate, 1},
    {"part_emitter_destroy", F_EmitterDestroy, 2},
    {"part_emitter_destroy_all", F_EmitterDestroyAll, 1},
    {"part_emitter_enable", F_EmitterEnable, 3},
    {"part_emitter_exists", F_EmitterExists, 2},
    {"part_emitter_clear", F_EmitterClear, 2},
    {"part_emitter_region", F_EmitterRegion, 8},
    {"part_emitter_burst", F_EmitterBurst, 4},
    {"part_emitter_stream", F_EmitterStream, 4},
    {"part_emitter_delay", F_EmitterDelay, 5},
    {"part_emitter_interval", F_EmitterInterval, 5},
    {"part_emitter_relative", F_EmitterRelative, 3},
    {"effect_create_below", F_EffectBelow, 5},
    {"effect_create_above", F_EffectAbove, 5},
    {"effect_create_layer", F_EffectLayer, 6},
    {"effect_create_depth", F_EffectDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Stops the build when an entry is added or lost without this number being changed as well.
static_assert(std::size(kBuiltins) == 78);
} // namespace

void Particle_RegisterBuiltins()
{
    // The table has static storage, so its entries and names stay valid for the whole run.
    Function_AddTable(kBuiltins);
}
