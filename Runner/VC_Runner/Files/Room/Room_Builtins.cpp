/*
 * Gives scripts access to the game's rooms: changing room, ending or restarting the game, and
 * reading or editing room definitions. Most handlers turn argument 0 into a room index, fetch the
 * room and then act on it directly; when there is no such room, writers do nothing and most
 * readers return a fallback. The longest path describes a whole room as nested structs and arrays,
 * built from the outside in so that the garbage collector can reach each part while it grows. The
 * handlers are listed in six tables, each added by its own registration function at the end.
 */
#include "Files/Room/Room_Init.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Method.h"
#include "Files/Graphics/Camera.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Room.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"

#include <vector>

// The room built-ins. Those of the game family (room changes, game end and
// restart) ask the run loop through the room and game flow commands; those
// of the resource family are thin readers and writers over the room table.

BUILTIN(F_RoomGoto)
{
    // Only asks for the change through a command; the room is not switched inside this handler.
    Command_RoomGoto(Arg_GetResource(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, false, false));
}

BUILTIN(F_RoomGotoPrevious)
{
    Command_RoomGotoPrevious();
}

BUILTIN(F_RoomGotoNext)
{
    Command_RoomGotoNext();
}

BUILTIN(F_RoomRestart)
{
    Command_RoomRestart();
}

BUILTIN(F_GameEnd)
{
    // The row in the table has a count of -1, so argc must be tested before argument 0 is read.
    // game_end() passes false and 0, game_end(3) passes true and 3.
    Command_GameEndWithCode(argc > 0, argc > 0 ? Arg_GetInt32(args, 0) : 0);
}

BUILTIN(F_GameRestart)
{
    Command_GameRestart();
}

namespace
{
// The common way to read a room index. F_RoomExists and F_RoomGetName call Arg_GetResource
// themselves because they pass different flags.
int32_t RoomArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_ROOM, Room_Count(), nullptr, false, false);
}

// May be null, so each caller tests it before touching the room.
CRoom* RoomOf(const RValue* args)
{
    return Room_Get(RoomArg(args, 0));
}

BUILTIN(F_RoomExists)
{
    // The index is then tested by Room_Exists, so an index that names no room is answered with 0.
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, true, true);
    SetReal(result, Room_Exists(index) ? 1.0 : 0.0);
}

BUILTIN(F_RoomGetName)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, true, false);
    // The name is fetched only for a room that exists; a missing room and a missing name both end
    // as "<undefined>".
    const char* name = Room_Exists(index) ? Room_GetName(index) : nullptr;
    // RValue_SetString overwrites the value, so a reference still held by result is released
    // first. The array, reference and struct results below do the same.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, name ? name : "<undefined>");
}

BUILTIN(F_RoomSetWidth)
{
    // Writes the definition in the room table directly, as do the setters that follow.
    if (CRoom* r = RoomOf(args))
        r->m_width = Arg_GetInt32(args, 1);
}
BUILTIN(F_RoomSetHeight)
{
    if (CRoom* r = RoomOf(args))
        r->m_height = Arg_GetInt32(args, 1);
}
BUILTIN(F_RoomSetPersistent)
{
    // The flag is stored as exactly 1 or 0, whatever true value the script passed.
    if (CRoom* r = RoomOf(args))
        r->m_persistent = Arg_GetBool(args, 1) ? 1 : 0;
}
BUILTIN(F_RoomSetBackgroundColour)
{
    if (CRoom* r = RoomOf(args))
    {
        // The cast keeps the bits of the number, so -1 is stored as 0xFFFFFFFF.
        r->m_colour = uint32_t(Arg_GetInt32(args, 1));
        // Argument 2 decides whether the colour is shown; the colour itself is stored either way.
        r->m_showColour = Arg_GetBool(args, 2) ? 1 : 0;
    }
}
BUILTIN(F_RoomSetViewEnabled)
{
    if (CRoom* r = RoomOf(args))
        r->m_viewsEnabled = Arg_GetBool(args, 1) ? 1 : 0;
}

// The view of argument 1 when the room exists and the number is 0..7.
CView* ViewOf(const RValue* args)
{
    CRoom* r = RoomOf(args);
    if (!r)
        return nullptr;
    // Going through unsigned lets one comparison reject both ends: -1 becomes 4294967295 and fails
    // just as 8 does.
    const uint32_t view = uint32_t(Arg_GetInt32(args, 1));
    return view < uint32_t(ROOM_SLOTS) ? &r->m_views[view] : nullptr;
}

BUILTIN(F_RoomSetViewport)
{
    // Replaces all five viewport fields together; without a valid view none of them changes.
    if (CView* v = ViewOf(args))
    {
        v->visible = Arg_GetBool(args, 2) ? 1 : 0;
        v->portX = Arg_GetInt32(args, 3);
        v->portY = Arg_GetInt32(args, 4);
        v->portW = Arg_GetInt32(args, 5);
        v->portH = Arg_GetInt32(args, 6);
    }
}

BUILTIN(F_RoomGetViewport)
{
    // v may be null here, and the script still gets an array of five numbers, all 0.
    const CView* v = ViewOf(args);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, 5);
    // The order is visible, x, y, width, height, the same as arguments 2 to 6 of
    // room_set_viewport.
    const double values[5] = {v ? double(v->visible) : 0.0, v ? double(v->portX) : 0.0, v ? double(v->portY) : 0.0,
                              v ? double(v->portW) : 0.0, v ? double(v->portH) : 0.0};
    for (int32_t i = 0; i < 5; ++i)
        *RValueArray_Item(array, i) = RValue(values[i]);
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

BUILTIN(F_RoomGetCamera)
{
    const CView* v = ViewOf(args);
    // -1 stands for a missing room or a view number out of range.
    SetReal(result, v ? double(v->cameraId) : -1.0);
}

BUILTIN(F_RoomSetCamera)
{
    // The id is stored as given, without looking the camera up.
    if (CView* v = ViewOf(args))
        v->cameraId = Arg_GetInt32(args, 2);
}

BUILTIN(F_RoomAdd)
{
    // The new room's index is returned for use in the other calls.
    SetReal(result, Room_Add());
}

// The cameras of a definition's views were cloned as a room's temporary
// ones: the definition keeps them past the end of the current room.
void KeepViewCameras(int32_t room)
{
    // Views whose camera id is -1 and ids that no longer name a camera are skipped, and a missing
    // room does nothing.
    if (const CRoom* r = Room_Get(room))
        for (const CView& v : r->m_views)
            if (v.cameraId != -1)
                if (CCamera* c = Camera_Find(g_CameraManager, v.cameraId)) c->m_roomView = 0;
}

BUILTIN(F_RoomDuplicate)
{
    const int32_t index = RoomArg(args, 0);
    // Tested before duplicating, so a bad index gives -1 and creates no room.
    if (!Room_Get(index))
    {
        SetReal(result, -1.0);
        return;
    }
    const int32_t copy = Room_Duplicate(index);
    // Has to follow the duplication, since it marks the cameras held by the new room's views.
    KeepViewCameras(copy);
    SetReal(result, copy);
}

BUILTIN(F_RoomAssign)
{
    // The target comes first and the source second: room_assign(a, b) makes a like b.
    const int32_t to = RoomArg(args, 0), from = RoomArg(args, 1);
    if (!Room_Assign(to, from))
        Error_RaiseText("Error assigning a room.");
    // Only the target's views are treated; the source keeps its own cameras as they were.
    KeepViewCameras(to);
}

BUILTIN(F_RoomInstanceAdd)
{
    CRoom* r = RoomOf(args);
    // Without a room the script still gets an instance reference, one holding -1.
    int32_t id = -1;
    // Arguments 1 and 2 are the position and argument 3 the object, in the order Room_InstanceAdd
    // takes them.
    if (r)
        id = Room_InstanceAdd(r, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetInt32(args, 3));
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, id, REFTYPE_INSTANCE);
}

BUILTIN(F_RoomInstanceClear)
{
    if (CRoom* r = RoomOf(args))
        Room_InstanceClear(r);
}

// room_get_info: nested plain structs. Lists are made by their first
// element, so an empty list is stored as the number 0.
struct Info
{
    // A plain pointer that owns nothing. The struct must stay reachable through its owner or the
    // result for as long as an Info to it is in use.
    KXObjectBase* o;
    // The value is stored as 32 bits. v64 is cleared first because v32 covers only half of it, and
    // the other half would otherwise keep stale bits.
    void Int(const char* name, int64_t v) const
    {
        RValue value;
        value.v64 = 0;
        value.v32 = int32_t(v);
        value.kind = VALUE_INT32;
        o->SetMemberRValue(name, &value, 0);
    }
    void Int64(const char* name, int64_t v) const
    {
        RValue value;
        value.v64 = v;
        value.kind = VALUE_INT64;
        o->SetMemberRValue(name, &value, 0);
    }
    void Real(const char* name, double v) const { o->SetMemberReal(name, v, 0); }
    void Bool(const char* name, bool v) const { o->SetMemberBool(name, v, 0); }
    // A null text is stored as an empty string, so the member still exists.
    void String(const char* name, const char* v) const { o->SetMemberString(name, v ? v : "", 0); }
};

// A list member of a struct under construction. The array is made by the
// first element and stored in its owner at once, and each new struct goes
// into the array as soon as it is made, so that everything built so far is
// reachable from the result when a collection runs.
class List
{
public:
    // Keeps the name pointer without copying it, so the text must outlive the list; the callers
    // pass string literals.
    List(const Info& owner, const char* name) : m_owner(owner), m_name(name) {}
    // Runs at the end of the enclosing scope, and only then is an empty list written to its owner.
    // Where a list is declared therefore decides when it is finished.
    ~List()
    {
        if (m_array.Kind() != VALUE_ARRAY)
        {
            RValue zero(0.0);
            m_owner.o->SetMemberRValue(m_name, &zero, 0);
        }
        // Releases this object's own reference; the array lives on through the member of the
        // owner.
        RValue_Free(&m_array);
    }
    // Appends a new struct and returns it.
    Info AddStruct()
    {
        // The array first: making it may collect, and the new struct must
        // not exist unreachable by then.
        EnsureArray();
        RValue value;
        // From here until Push the struct is held only by the local value, so nothing should be
        // allocated in between.
        Struct_Create(&value);
        // Takes the pointer before Push releases value. It stays usable afterwards because the
        // array now holds the struct.
        const Info info{value.pObj};
        Push(value);
        return info;
    }
    // Stores a copy of value as the next element (through the array's owner,
    // so the collector sees the new reference), then releases value.
    void Push(RValue& value)
    {
        // Needed here too, since tile words and effect values are pushed without AddStruct.
        EnsureArray();
        // Writing at the current length appends: with three elements, the new one goes to index 3.
        // The caller must not use value after the release below.
        Array_SetElement(&m_array, &value, nullptr, RValueArray_Length(m_array.pArray));
        RValue_Free(&value);
    }

private:
    void EnsureArray()
    {
        // The kind of m_array doubles as the sign that the list has been started, so the array is
        // created and stored only once.
        if (m_array.Kind() == VALUE_ARRAY)
            return;
        RValue_SetArray(&m_array, Array_Create());
        m_owner.o->SetMemberRValue(m_name, &m_array, 0);
    }
    // A copy of the small wrapper, not of the struct it points to.
    Info m_owner;
    const char* m_name;
    // Not an array until the first element arrives, which is what the destructor tests.
    RValue m_array;
};

// Gives the function index of a script reference. A value of another kind, such as one never set,
// gives -1.
int32_t CallableIndex(const RValue& v)
{
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        return Method_GetFunctionIndex(static_cast<const CScriptRef*>(v.pObj));
    return -1;
}

// The code index of a record's code-table position, as a function id.
int32_t CodeId(int32_t position)
{
    // A negative position means no code and is not looked up. A code entry with index 4 gives
    // SCRIPT_ID_BASE + 4; a missing one gives -1.
    const CCode* code = position >= 0 ? Code_GetByIndex(position) : nullptr;
    return code && code->m_index >= 0 ? code->m_index + SCRIPT_ID_BASE : -1;
}

void DescribeElement(const Info& e, const CLayerElement* el, bool tiles)
{
    // The type decides which class the element is cast to, so a case and its cast must agree. A
    // type not listed adds no members here.
    switch (el->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND: {
        const LayerBackgroundData* b = static_cast<const CLayerBackgroundElement*>(el)->m_pBackground;
        // Without background data a default value is used, so the struct has the same members in
        // either case.
        const LayerBackgroundData d = b ? *b : LayerBackgroundData{};
        e.Bool("visible", d.visible);
        e.Int("sprite_index", d.index);
        e.Bool("htiled", d.htiled);
        e.Bool("vtiled", d.vtiled);
        e.Real("xscale", d.xscale);
        e.Real("yscale", d.yscale);
        e.Bool("stretch", d.stretch);
        // Colours go through a 32-bit signed number with their bits kept, so 0xFFFFFFFF is
        // reported as -1.
        e.Int("blendColour", int32_t(d.blend));
        e.Real("blendAlpha", d.alpha);
        e.Real("image_index", d.imageIndex);
        e.Real("image_speed", d.imageSpeed);
        e.Int("speed_type", d.speedType);
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
        e.Int("inst_id", static_cast<const CLayerInstanceElement*>(el)->m_instanceID);
        break;
    case LAYER_ELEMENT_SPRITE: {
        const auto* s = static_cast<const CLayerSpriteElement*>(el);
        e.Int("sprite_index", s->m_spriteIndex);
        e.Real("image_index", s->m_imageIndex);
        e.Real("image_speed", s->m_imageSpeed);
        e.Int("speed_type", s->m_speedType);
        e.Real("image_xscale", s->m_xscale);
        e.Real("image_yscale", s->m_yscale);
        e.Real("image_angle", s->m_angle);
        e.Int("image_blend", int32_t(s->m_blend));
        e.Real("image_alpha", s->m_alpha);
        e.Real("x", s->m_x);
        e.Real("y", s->m_y);
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        const auto* t = static_cast<const CLayerTilemapElement*>(el);
        e.Real("x", t->m_x);
        e.Real("y", t->m_y);
        e.Int("width", t->m_mapWidth);
        e.Int("height", t->m_mapHeight);
        e.Int("data_mask", int32_t(t->m_mask));
        e.Int("background_index", t->m_tilesetIndex);
        // When tiles are not wanted the member is left out altogether, whereas an empty map stores
        // 0 in it.
        if (tiles)
        {
            List words(e, "tiles");
            // The product is formed in 64 bits: 65536 by 65536 cells would not fit in 32. A
            // missing tile array or a size of zero or less counts as no cells.
            const int64_t cells = (t->m_mapWidth > 0 && t->m_mapHeight > 0 && t->m_pTiles)
                                      ? int64_t(t->m_mapWidth) * t->m_mapHeight
                                      : 0;
            for (int64_t k = 0; k < cells; ++k)
            {
                RValue word;
                // Each cell is reported as its whole 64-bit word, with no mask applied; data_mask
                // is given separately above.
                word.v64 = int64_t(t->m_pTiles[k]);
                word.kind = VALUE_INT64;
                words.Push(word);
            }
        }
        break;
    }
    case LAYER_ELEMENT_PARTICLE: {
        const auto* p = static_cast<const CLayerParticleElement*>(el);
        e.Real("x", p->m_x);
        e.Real("y", p->m_y);
        e.Int("ps", p->m_assetIndex);
        e.Real("xscale", p->m_xscale);
        e.Real("yscale", p->m_yscale);
        e.Real("angle", p->m_angle);
        e.Int("blend", int32_t(p->m_blend));
        e.Real("alpha", p->m_alpha);
        break;
    }
    case LAYER_ELEMENT_TILE: {
        const auto* t = static_cast<const CLayerTileElement*>(el);
        e.Bool("visible", t->m_visible);
        e.Int("sprite_index", t->m_tilesetIndex);
        e.Real("x", t->m_x);
        e.Real("y", t->m_y);
        e.Int("width", t->m_width);
        e.Int("height", t->m_height);
        e.Real("image_xscale", t->m_xscale);
        e.Real("image_yscale", t->m_yscale);
        e.Real("image_angle", t->m_angle);
        e.Int("image_blend", int32_t(t->m_blend));
        // Stored as a whole number, while the alpha of a sprite element is stored as a real.
        e.Int("image_alpha", int32_t(t->m_alpha));
        e.Int("xo", t->m_xo);
        e.Int("yo", t->m_yo);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        const auto* s = static_cast<const CLayerSequenceElement*>(el);
        e.Int("seq_id", s->m_sequenceIndex);
        e.Real("image_speed", s->m_imageSpeed);
        e.Int("speedType", s->m_speedType);
        e.Real("image_xscale", s->m_xscale);
        e.Real("image_yscale", s->m_yscale);
        e.Real("image_angle", s->m_angle);
        e.Int("image_blend", int32_t(s->m_blend));
        e.Int("image_alpha", int32_t(s->m_alpha));
        // Position and head position are reported as whole numbers for sequences, so a fraction is
        // dropped: 12.75 becomes 12.
        e.Int("x", int32_t(s->m_x));
        e.Int("y", int32_t(s->m_y));
        e.Int("head_position", int32_t(s->m_headPosition));
        break;
    }
    default:
        break;
    }
}

void DescribeEffect(const Info& layer, const LayerEffectInfo* fx)
{
    RValue value;
    Struct_Create(&value);
    // The struct is stored in the layer before anything is added, so it is reachable while its
    // strings and lists are allocated.
    layer.o->SetMemberRValue("effectInfo", &value, 0);
    Info info{value.pObj};
    // Drops only the local reference; info goes on using the struct that the layer now holds.
    RValue_Free(&value);
    info.String("name", fx->m_pEffectType);
    info.Bool("singleLayerOnly", fx->m_singleLayerOnly != 0);
    List params(info, "effectParams");
    // A null parameter array ends the loop at once, and effectParams is then stored as 0.
    for (int32_t i = 0; i < fx->m_numParams && fx->m_pParams; ++i)
    {
        const LayerEffectParam& p = fx->m_pParams[i];
        Info param = params.AddStruct();
        param.String("name", p.m_pName);
        // Declared inside the loop, so each parameter's values are finished before the next
        // parameter struct is made.
        List values(param, "values");
        for (int32_t k = 0; k < p.m_count; ++k)
        {
            // The starting value 0.0 is what gets pushed for a parameter type not listed below.
            RValue v(0.0);
            // Types 1 to 3 all read the float array and differ only in how the number is stored:
            // 2.75 becomes 2.75, 2 or true. Type 4 reads the string array instead.
            switch (p.m_type)
            {
            case 1:
                v = RValue(p.m_pFloats ? double(p.m_pFloats[k]) : 0.0);
                break;
            case 2:
                v.v64 = 0;
                v.v32 = p.m_pFloats ? int32_t(p.m_pFloats[k]) : 0;
                v.kind = VALUE_INT32;
                break;
            case 3:
                v.v64 = (p.m_pFloats && p.m_pFloats[k] != 0.0f) ? 1 : 0;
                v.kind = VALUE_BOOL;
                break;
            case 4:
                // A null array or entry becomes an empty string, so the list keeps one element per
                // count.
                RValue_SetString(&v, p.m_pStrings && p.m_pStrings[k] ? p.m_pStrings[k] : "");
                break;
            default:
                break;
            }
            // Push releases v, so the string made above needs no separate release.
            values.Push(v);
        }
    }
}

BUILTIN(F_RoomGetInfo)
{
    const CRoom* r = RoomOf(args);
    // Leaves the result as it was; no struct is created for a missing room.
    if (!r)
        return;
    // A left-out argument counts as true: with the room alone everything is described, and with a
    // single false after it only the views are left out.
    auto flag = [&](int32_t i) { return argc <= i || Arg_GetBool(args, i); };
    const bool views = flag(1), instances = flag(2), layers = flag(3), elements = flag(4), tiles = flag(5);

    RValue_FreeIfRefCounted(&result);
    // The struct must be created before the root below, which needs its pointer.
    Struct_Create(&result);
    const Info room{result.pObj};
    // The result is reachable from nothing else until the call returns.
    GCRootScope rooted(result.pObj);
    room.Int("width", r->m_width);
    room.Int("height", r->m_height);
    room.Bool("persistent", r->m_persistent != 0);
    room.Int("colour", int32_t(r->m_colour));
    // The room holds a pointer to its code, so the id is formed here and not through CodeId, which
    // starts from a table position.
    room.Int("creationCode", r->m_pCreationCode ? r->m_pCreationCode->m_index + SCRIPT_ID_BASE : -1);
    room.Bool("physicsWorld", r->m_physicsWorld != 0);
    room.Int("physicsGravityX", r->m_gravityX);
    room.Int("physicsGravityY", r->m_gravityY);
    room.Real("physicsPixToMeters", r->m_pixelsToMetres);
    room.Bool("enableViews", r->m_viewsEnabled != 0);
    room.Bool("clearDisplayBuffer", r->m_clearDisplay != 0);
    room.Bool("clearViewportBackground", r->m_clearViewBackground != 0);

    if (views)
    {
        // A part that was not asked for has no member at all, unlike an empty list, which is 0.
        List list(room, "views");
        // All view slots are listed, also invisible ones, so the index in the list is the view
        // number.
        for (const CView& v : r->m_views)
        {
            Info s = list.AddStruct();
            s.Bool("visible", v.visible != 0);
            s.Real("xview", v.viewX);
            s.Real("yview", v.viewY);
            s.Real("wview", v.viewW);
            s.Real("hview", v.viewH);
            s.Int("xport", v.portX);
            s.Int("yport", v.portY);
            s.Int("wport", v.portW);
            s.Int("hport", v.portH);
            s.Int("hborder", v.hborder);
            s.Int("vborder", v.vborder);
            s.Int("hspeed", v.hspeed);
            s.Int("vspeed", v.vspeed);
            s.Int("object", v.object);
            s.Int("cameraID", v.cameraId);
        }
    }
    if (layers)
    {
        List list(room, "layers");
        // A room without a layer list gives a null start, so the loop does not run and layers
        // becomes 0. The order is that of the linked list.
        for (const CLayer* l = r->m_pLayers ? r->m_pLayers->head : nullptr; l; l = l->m_pNext)
        {
            Info s = list.AddStruct();
            s.Int("id", l->m_id);
            s.String("name", l->m_pName);
            s.Int("depth", l->m_depth);
            s.Real("xoffset", l->m_xoffset);
            s.Real("yoffset", l->m_yoffset);
            s.Real("hspeed", l->m_hspeed);
            s.Real("vspeed", l->m_vspeed);
            s.Bool("visible", l->m_visible != 0);
            // Callbacks are reported as function indexes, -1 where none is set.
            s.Int("beginScript", CallableIndex(l->m_beginScript));
            s.Int("endScript", CallableIndex(l->m_endScript));
            s.Int("effect", CallableIndex(l->m_effect));
            s.Bool("effectEnabled", l->m_effectEnabled != 0);
            s.Bool("effectToBeEnabled", l->m_effectEnabledPending != 0);
            s.Int("shaderID", l->m_shaderId);
            // effectInfo exists only on layers that have effect data, so a script has to test for
            // it.
            if (l->m_pEffectInfo)
                DescribeEffect(s, l->m_pEffectInfo);
            if (elements)
            {
                // Lives inside this layer's pass of the loop, so its elements are complete before
                // the next layer struct is made.
                List els(s, "elements");
                for (const CLayerElement* el = l->m_elementsHead; el; el = el->m_pNext)
                {
                    Info e = els.AddStruct();
                    // An element without a name gets no name member, while a layer without one
                    // gets an empty string.
                    if (el->m_pName)
                        e.String("name", el->m_pName);
                    e.Int("id", el->m_id);
                    // Tells the script which of the members added by DescribeElement to expect.
                    e.Int("type", el->m_type);
                    DescribeElement(e, el, tiles);
                }
            }
        }
    }
    if (instances)
    {
        List list(room, "instances");
        // Without records the list receives no element and its destructor stores 0.
        if (r->m_instanceRecords)
            for (const RoomInstanceRecord& rec : *r->m_instanceRecords)
            {
                Info s = list.AddStruct();
                s.Int("x", rec.x);
                s.Int("y", rec.y);
                // A record naming no object definition (never in room data)
                // reports "<undefined>".
                const CObjectDef* def = Object_FindByIndex(rec.object);
                // The object is given by name, although the member is called object_index.
                s.String("object_index", def && def->m_name ? def->m_name : "<undefined>");
                s.Int("id", rec.id);
                // Records hold positions in the code table, which CodeId turns into function ids
                // or -1.
                s.Int("creation_code", CodeId(rec.creationCode));
                s.Int("pre_creation_code", CodeId(rec.preCreateCode));
                s.Real("xscale", rec.xscale);
                s.Real("yscale", rec.yscale);
                s.Real("image_speed", rec.imageSpeed);
                s.Int("image_index", rec.imageIndex);
                s.Int("colour", int32_t(rec.colour));
                s.Real("angle", rec.angle);
            }
    }
}

// Rows hold the script name, the handler and the argument count.
const BuiltinFunctionEntry kGotoBuiltins[] = {
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
};

// The -1 for game_end marks a call with an optional argument, which its handler sorts out through
// argc.
const BuiltinFunctionEntry kRestartBuiltins[] = {
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
};

// Both spellings of the background colour function lead to the same handler.
const BuiltinFunctionEntry kRoomBuiltins[] = {
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
};

// Setting takes the room, the view and five values, hence 7; reading needs just the first two.
const BuiltinFunctionEntry kRoomViewportBuiltins[] = {
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
};

const BuiltinFunctionEntry kRoomEditBuiltins[] = {
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
};

const BuiltinFunctionEntry kRoomCameraBuiltins[] = {
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
};
} // namespace

// Each table has its own registrar, so the caller can place every group separately in the order of
// registration.
void Room_RegisterGotoBuiltins()
{
    Function_AddTable(kGotoBuiltins);
}

void Room_RegisterRestartBuiltins()
{
    Function_AddTable(kRestartBuiltins);
}

void Room_RegisterBuiltins()
{
    Function_AddTable(kRoomBuiltins);
}

void Room_RegisterViewportBuiltins()
{
    Function_AddTable(kRoomViewportBuiltins);
}

void Room_RegisterEditBuiltins()
{
    Function_AddTable(kRoomEditBuiltins);
}

void Room_RegisterCameraBuiltins()
{
    Function_AddTable(kRoomCameraBuiltins);
}
