// The layer built-ins: layers, background, sprite and tile elements, instances
// and elements on layers, tilemaps and tile words, draw_tile and draw_tilemap.
#include "Files/Background/Background.h"
#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/LoadGame.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
// Index of the room the layer functions act on; -1 means whichever room is current. It is stored
// unchecked and turned into a room by Layer_GetTargetRoom on each call, so with -1 the functions
// follow room changes by themselves, while another index stays in force until a script or
// Layer_SetTargetRoomIndex changes it.
int32_t g_TargetRoom = -1;

// Replaces the result with a new array holding the ids as reals, in the order given. An empty
// vector gives an array of length 0, not -1, so callers that want another answer for "none" must
// test before calling.
void SetIdArray(RValue& result, const std::vector<int32_t>& ids)
{
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, int32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, int32_t(i));
        // The three fields are written directly because the slot belongs to an array made a few
        // lines above and holds no earlier value to release. An id such as 7 is stored as the real
        // 7.0.
        item->val = double(ids[i]);
        item->flags = 0;
        item->kind = VALUE_REAL;
    }
    // The result can already own an array: layer_get_id_at_depth calls this twice, first with {-1}
    // and then with the ids found. Without this release the first array would lose its reference
    // when the pointer is overwritten.
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

// The count check: raised with the function's own text; the result keeps its preset.
bool Count(int argc, int n, const char* message)
{
    if (argc == n) return true;
    // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
    // message would be printed and not read as a conversion.
    Error_Raise("%s", message);
    return false;
}

// Turns a script argument into a layer: a string is looked up as a name, any other kind is read as
// an id. The string "12" is therefore a layer called 12, not layer id 12. A null room or an
// unknown layer gives null, and each caller decides whether that is silent, a console line or a
// raised error.
CLayer* LayerArg(CRoom* room, const RValue* args, int32_t i)
{
    if (!room) return nullptr;
    if (args[i].Kind() == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(args, i));
    return Layer_FindById(room, Arg_GetInt32(args, i));
}

// Finds an element by id anywhere in the room, whichever layer it is on, and hands it out as the
// type asked for. The type test is what makes the static_cast valid, so T and type must be given
// as a matching pair. A missing id and an id of another element type both come back as null;
// callers cannot tell them apart.
template <typename T> T* ElementArg(CRoom* room, const RValue* args, int32_t i, int32_t type)
{
    CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(args, i));
    return e && e->m_type == type ? static_cast<T*>(e) : nullptr;
}

// Goes one step past the element to its data block, which is where the background's settings live.
// Null covers an unknown id, an element of another type and a background element that has no block
// yet.
LayerBackgroundData* BackgroundArg(CRoom* room, const RValue* args, int32_t i)
{
    auto* e = ElementArg<CLayerBackgroundElement>(room, args, i, LAYER_ELEMENT_BACKGROUND);
    return e ? e->m_pBackground : nullptr;
}

// Writes to the debug console and lets the script run on. The built-ins use it for misses a game
// may expect, such as a layer that is already gone, and Error_Raise for the ones treated as script
// errors.
void Print(const char* text)
{
    g_pDebugConsole->Output("%s", text);
}

// The self pointer of a built-in may be null or refer to an object that is not an instance, so the
// kind is read through the common base first. Reading m_depth from self is valid only after this
// has answered true.
bool IsInstance(CInstance* self)
{
    auto* object = reinterpret_cast<KXObjectBase*>(self);
    return object && object->m_kind == OBJECT_KIND_CINSTANCE;
}

// Holds a depth within -16000 to 16000: 20000 becomes 16000 and -20000 becomes -16000, while 350
// passes unchanged. Forced depths and caller depths go through the same limits.
float ClampDepth(float d)
{
    return std::clamp(d, -16000.0f, 16000.0f);
}

// The depth draw_tile and draw_tilemap draw at: the caller's when it is an
// instance, else that of the layer being drawn.
float CallerDepth(CInstance* self)
{
    // The forced depth wins over both the instance and the layer being drawn. It is returned as it
    // stands because layer_force_draw_depth clamps the value before storing it.
    if (g_LayerForceDrawDepth) return g_LayerForcedDepth;
    return ClampDepth(IsInstance(self) ? self->m_depth : Win32_GetCurrentDepth());
}

// A tileset's tile size and tile count; false when it does not exist.
bool TileInfo(int32_t index, int32_t* tileW, int32_t* tileH, int32_t* count)
{
    // When the tileset does not exist the three outputs are left as they were, so they must not be
    // read after a false. Callers start them at 0 and leave, raise an error or skip their check on
    // false.
    const CBackground* b = Background_Get(index);
    if (!b) return false;
    *tileW = b->m_tileWidth;
    *tileH = b->m_tileHeight;
    *count = b->m_tileCount;
    return true;
}

// ---------------------------------------------------------------------------
// Layers

BUILTIN(F_LayerGetId)
{
    // The result is preset before anything can fail, as in most functions here: Count and the
    // later early returns leave it alone, so this value is what the script sees for a wrong
    // argument count or an unknown name.
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_id() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    // The argument is read as a name even when it is a number, unlike in LayerArg, since the
    // purpose here is to get from a name to an id.
    if (CLayer* l = Layer_FindByName(room, Arg_GetString(args, 0))) SetReal(result, l->m_id);
}

// Answers with an array in each case that gets as far as the preset. Two layers at depth 100 with
// ids 3 and 7 give [3, 7] in list order; no match gives [-1], so a script can index element 0
// without testing the length.
BUILTIN(F_LayerGetIdAtDepth)
{
    SetIdArray(result, {-1});
    if (!Count(argc, 1, "layer_get_id_at_depth() - takes a single argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    int32_t depth = Arg_GetInt32(args, 0);
    std::vector<int32_t> ids;
    // Layers made to hold instances by depth (m_dynamic) are left out, so a script sees the ones
    // that were placed or created by name and not the helper layers the engine adds and drops.
    for (CLayer* l = Layer_GetFirst(room); l; l = l->m_pNext)
        if (!l->m_dynamic && l->m_depth == depth) ids.push_back(l->m_id);
    if (!ids.empty()) SetIdArray(result, ids);
}

// A miss returns -1, which is also a depth a layer may have. The console line is what tells the
// two apart; a script that must know should ask layer_exists first.
BUILTIN(F_LayerGetDepth)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0))
        SetReal(result, l->m_depth);
    else
        Print("layer_get_depth() - layer not found in current room\n");
}

// Takes a depth and, optionally, a name. The count check is a minimum here, so further arguments
// are ignored. The new layer's id is the result.
BUILTIN(F_LayerCreate)
{
    SetReal(result, -1);
    if (argc < 1)
    {
        Error_Raise("layer_create() - must have at least 1 argument");
        return;
    }
    int32_t depth = Arg_GetInt32(args, 0);
    const char* name = argc >= 2 ? Arg_GetString(args, 1) : nullptr;
    CLayer* layer = Layer_CreateNamed(Layer_GetTargetRoom(), depth, name);
    // A layer made without a name gets one built from its id, which is known only after the layer
    // exists; that is why the name is attached afterwards and not passed to Layer_CreateNamed.
    if (!name)
    {
        char buffer[16];
        // The id is written in hexadecimal: id 26 becomes "_layer_1a". The buffer fits the longest
        // case exactly: 7 characters for "_layer_", up to 8 hex digits and the ending zero make
        // 16.
        std::snprintf(buffer, sizeof buffer, "%s_%x", "_layer", unsigned(layer->m_id));
        // Names are owned copies.
        size_t n = std::strlen(buffer) + 1;
        // The stack buffer ends with this block, so the text is copied to the heap before the
        // layer keeps a pointer to it.
        auto* copy = static_cast<char*>(MemoryManager::Alloc(n, "Files/Room/Room_Layers", __LINE__, false));
        std::memcpy(copy, buffer, n);
        layer->m_pName = copy;
        // Marks the text as belonging to the layer. The flag must match how m_pName was obtained,
        // since names that come from the data file are not the layer's to release.
        layer->m_ownsName = true;
    }
    SetReal(result, layer->m_id);
}

// The argument is resolved to a layer first, so that a name works as well as an id, and the layer
// is then destroyed by its id. The result is -1 whether or not a layer was found.
BUILTIN(F_LayerDestroy)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_destroy() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (CLayer* l = LayerArg(room, args, 0))
        Layer_Destroy(room, l->m_id);
    else
        Print("layer_destroy() - layer not found in current room\n");
}

BUILTIN(F_LayerExists)
{
    SetReal(result, 0);
    if (!Count(argc, 1, "layer_exists() - wrong number of arguments")) return;
    if (LayerArg(Layer_GetTargetRoom(), args, 0)) SetReal(result, 1);
}

// Three outcomes: the name, an empty string for a layer that has no name, and the number -1 for a
// layer that is not found. A script can therefore tell "no name" from "no layer" by the type of
// the value.
BUILTIN(F_LayerGetName)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0))
    {
        // A result may hold a counted value, so it is released before the string is put in its
        // place. The preset just above is a plain real, which makes this a no-op today, but it
        // keeps the order right if the preset changes.
        RValue_FreeIfRefCounted(&result);
        RValue_SetString(&result, l->m_pName ? l->m_pName : "");
    }
}

// Lists the layers deepest first, the order of the room's list. A room without such layers gives
// an empty array; a missing room leaves -1, which is a number and not an array.
BUILTIN(F_LayerGetAll)
{
    SetReal(result, -1);
    if (!Count(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    std::vector<int32_t> ids;
    for (CLayer* l = Layer_GetFirst(room); l; l = l->m_pNext)
        if (!l->m_dynamic) ids.push_back(l->m_id);
    SetIdArray(result, ids);
}

// Moves a layer to another depth and takes the instances on it along. The room's list is sorted by
// depth, so the change goes through Layer_SetDepth; writing m_depth alone would leave the layer at
// its old place in the order.
BUILTIN(F_LayerDepth)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Print("layer_depth() - can't find specified layer\n");
        return;
    }
    int32_t depth = Arg_GetInt32(args, 1);
    // A layer already at that depth is left alone. The instances on it are not touched either, so
    // none of them is reported as changed.
    if (depth == l->m_depth) return;
    Layer_SetDepth(room, l, depth, false);
    // Instances keep a depth of their own, so each one on the layer is given the new value and
    // passed to Run_AddDepthChangeOnce. Without this they would go on with the old depth while
    // their layer has the new one. Elements that are not instances yield null and need nothing.
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        if (CInstance* inst = LayerElement_GetInstance(e))
        {
            inst->m_depth = float(depth);
            Run_AddDepthChangeOnce(inst);
        }
}

// Generates a built-in that writes one float field of a layer. The name must be a string literal,
// because it is joined with the error text at compile time. An unknown layer is passed over in
// silence and the result is -1 in all cases.
#define LAYER_FLOAT_SETTER(fn, name, field)                                                                  \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        if (!Count(argc, 2, name "() - wrong number of arguments")) return;                                  \
        if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0)) l->field = Arg_GetFloat(args, 1);          \
    }

// The reading counterpart. The preset is 0 and not -1, so an unknown layer reads as "no offset, no
// speed"; a script cannot tell that from a layer whose value really is 0.
#define LAYER_FLOAT_GETTER(fn, name, field)                                                                  \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, 0);                                                                                   \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                                  \
        if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0)) SetReal(result, l->field);                  \
    }

// layer_x and layer_y write the same offsets that Layer_ScrollOffset advances by the speeds. With
// layer_x at 100 and layer_hspeed at 2 the offset reads 102 after one scroll step.
// Tilemap_CellAtPixel adds these offsets too, so moving a layer also moves which cell lies under a
// room position.
LAYER_FLOAT_SETTER(F_LayerX, "layer_x", m_xoffset)
LAYER_FLOAT_SETTER(F_LayerY, "layer_y", m_yoffset)
LAYER_FLOAT_SETTER(F_LayerHspeed, "layer_hspeed", m_hspeed)
LAYER_FLOAT_SETTER(F_LayerVspeed, "layer_vspeed", m_vspeed)
LAYER_FLOAT_GETTER(F_LayerGetX, "layer_get_x", m_xoffset)
LAYER_FLOAT_GETTER(F_LayerGetY, "layer_get_y", m_yoffset)
LAYER_FLOAT_GETTER(F_LayerGetHspeed, "layer_get_hspeed", m_hspeed)
LAYER_FLOAT_GETTER(F_LayerGetVspeed, "layer_get_vspeed", m_vspeed)

BUILTIN(F_LayerSetVisible)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0))
        l->m_visible = Arg_GetBool(args, 1);
    else
        Print("layer_set_visible() - could not find specified layer in current room\n");
}

// Returns 0 both for a hidden layer and for one that does not exist; the second case also writes a
// console line.
BUILTIN(F_LayerGetVisible)
{
    SetReal(result, 0);
    if (!Count(argc, 1, "layer_get_visible() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0))
        SetReal(result, l->m_visible ? 1 : 0);
    else
        Print("layer_get_visible() - could not find specified layer in current room\n");
}

// Stores the shader id without testing that such a shader exists. The field starts at -1, so
// layer_get_shader answers -1 both for a layer that was never given a shader and for a missing
// layer.
BUILTIN(F_LayerShader)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_shader() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0)) l->m_shaderId = Arg_GetInt32(args, 1);
}

BUILTIN(F_LayerGetShader)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_shader() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0)) SetReal(result, l->m_shaderId);
}

// Shared body of layer_script_begin and layer_script_end; begin picks the message, the setter and
// the test. The value is handed over as the raw argument, so the setter decides what counts as a
// script.
void LayerScript(RValue& result, int argc, RValue* args, bool begin)
{
    SetReal(result, -1);
    if (!Count(argc, 2,
               begin ? "layer_script_begin() - wrong number of arguments"
                     : "layer_script_end() - wrong number of arguments"))
        return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    if (begin)
        Layer_SetBeginScript(l, &args[1]);
    else
        Layer_SetEndScript(l, &args[1]);
    // Asks the layer, after the setter has run, whether it now has a script. The self instance for
    // layer scripts is thus made on first need, and a call that clears a script does not bring it
    // into being.
    if (begin ? Layer_HasBeginScript(l) : Layer_HasEndScript(l)) Layer_EnsureScriptInstance();
}

BUILTIN(F_LayerScriptBegin)
{
    LayerScript(result, argc, args, true);
}
BUILTIN(F_LayerScriptEnd)
{
    LayerScript(result, argc, args, false);
}

// Shared body of the two script getters. It gives back the stored value itself, so a script
// receives the same kind of value the layer holds, and -1 when the layer is not found.
void LayerGetScript(RValue& result, int argc, RValue* args, bool begin)
{
    SetReal(result, -1);
    if (!Count(argc, 1,
               begin ? "layer_get_script_begin() - wrong number of arguments"
                     : "layer_get_script_end() - wrong number of arguments"))
        return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0))
    {
        RValue_FreeIfRefCounted(&result);
        result = begin ? l->m_beginScript : l->m_endScript;
    }
}

BUILTIN(F_LayerGetScriptBegin)
{
    LayerGetScript(result, argc, args, true);
}
BUILTIN(F_LayerGetScriptEnd)
{
    LayerGetScript(result, argc, args, false);
}

// Called without an argument it keeps the target as it is. The index is not checked here; one that
// names no room is dealt with in Layer_GetTargetRoom, which falls back to the current room.
BUILTIN(F_LayerSetTargetRoom)
{
    g_TargetRoom = argc > 0 ? Arg_GetInt32(args, 0) : g_TargetRoom;
}
// Returns the stored index, so -1 means "the current room" and is not replaced by that room's own
// index. A script can save this value and hand it back to layer_set_target_room later.
BUILTIN(F_LayerGetTargetRoom)
{
    SetReal(result, g_TargetRoom);
}
BUILTIN(F_LayerResetTargetRoom)
{
    g_TargetRoom = -1;
}

// Switches one draw depth on or off for draw_tile and draw_tilemap. The switch is shared by the
// whole program and stays on until it is called again with false.
BUILTIN(F_LayerForceDrawDepth)
{
    if (!Count(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    g_LayerForceDrawDepth = Arg_GetBool(args, 0);
    // The depth is stored even when the switch is being turned off, so layer_get_forced_depth
    // reports the last value given, clamped: after (false, 20000) it answers 16000.
    g_LayerForcedDepth = ClampDepth(float(Arg_GetInt32(args, 1)));
}

BUILTIN(F_LayerIsDrawDepthForced)
{
    SetReal(result, g_LayerForceDrawDepth ? 1 : 0);
}
BUILTIN(F_LayerGetForcedDepth)
{
    SetReal(result, g_LayerForcedDepth);
}

// ---------------------------------------------------------------------------
// Instances and elements on layers

void ActivateLayer(RValue& result, int argc, RValue* args, bool activate)
{
    // Shared body of instance_activate_layer and instance_deactivate_layer. It changes the state
    // of the instances on one layer and reports 0 whatever happened.
    SetReal(result, 0);
    if (!Count(argc, 1,
               activate ? "instance_activate_layer() - wrong number of arguments"
                        : "instance_deactivate_layer() - wrong number of arguments"))
        return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    // Activation walks from the tail and deactivation from the head, in keeping with a list where
    // active instances stand before deactivated ones. The direction and the stopping rule in the
    // loop belong together; changing one without the other would leave instances out.
    for (CLayerElement* e = activate ? l->m_elementsTail : l->m_elementsHead; e;
         e = activate ? e->m_pPrev : e->m_pNext)
    {
        CInstance* inst = LayerElement_GetInstance(e);
        // Sprites, tilemaps and other elements may stand between instances. They are stepped over
        // and do not end the walk.
        if (!inst) continue;
        const bool deactivated = (inst->m_instanceFlags & INST_DEACTIVATED) != 0;
        // The first instance already in the wanted state ends the walk. With A and B active
        // followed by C and D deactivated, activation handles D and C and stops at B, while
        // deactivation handles A and B and stops at C.
        if (deactivated != activate) break;
        Instance_SetDeactivated(inst, !activate);
        Run_AddActivationChange(inst);
    }
}

BUILTIN(F_InstanceActivateLayer)
{
    ActivateLayer(result, argc, args, true);
}
BUILTIN(F_InstanceDeactivateLayer)
{
    ActivateLayer(result, argc, args, false);
}

// Puts an instance on a layer, by one of two routes. In the current room the live instance is
// moved; in any other room only the element that records the instance id is moved. A missing layer
// raises an error here, where many other layer functions just print.
BUILTIN(F_LayerAddInstance)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (!layer)
    {
        Error_Raise("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = Arg_GetInt32(args, 1);
    if (room == Room_GetCurrent())
    {
        CInstance* inst = Instance_FindById(id);
        if (!inst)
        {
            Error_Raise("layer_add_instance() - could not find specified instance");
            return;
        }
        // Alone on that depth layer, it stays: taking it off would empty the
        // layer and give it back before the instance is put on it.
        const bool alone = (inst->m_instanceFlags & INST_ON_LAYER) && inst->m_layer == layer->m_id &&
                           layer->m_dynamic && layer->m_elementCount == 1;
        if (alone) return;
        // Taken off its old layer before it is added to the new one, so that an instance has one
        // element on one layer. The order matters for the case handled above, because removal can
        // leave a layer without elements.
        Layer_RemoveInstance(room, inst);
        Layer_AddInstanceToLayer(room, layer, inst);
        return;
    }
    // Another room: its instances are not running, only the id is moved.
    RoomLayers* rl = Layer_RoomData(room);
    if (CLayerInstanceElement* old = rl->instanceMap.Find(id))
    {
        CLayer* owner = old->m_pLayer;
        // The owner is looked up again by its id, and the pointer found is compared with the one
        // the element holds. They agree when the element's layer is still the room's layer of that
        // id; a difference means the records contradict each other, and the element is then left
        // alone with a console message.
        CLayer* found = owner && owner->m_id != -1 ? Layer_FindById(room, owner->m_id) : nullptr;
        if (found && id != -1)
        {
            if (found != owner)
                g_pDebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n",
                                        id, found->m_id);
            else
            {
                // The last argument is false: only the record goes, not an instance, since the id
                // is about to be recorded again on the target layer.
                Layer_FreeElement(room, owner, old, false);
                if (owner->m_dynamic && owner->m_elementCount == 0) Layer_Destroy(room, owner->m_id);
            }
        }
    }
    // The record is built by hand and linked directly instead of going through Layer_AddElement,
    // so it must be given its element id here. No run-time set-up is asked for, as the room is not
    // the current one.
    auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
    e->m_instanceID = id;
    e->m_id = Layer_NextElementId();
    Layer_LinkElement(room, layer, e, false);
}

// The second argument may be an object or an instance. Numbers below 100000 are taken as object
// indices and the layer's list is searched; from 100000 up they are instance ids, and the instance
// itself is asked where it is.
BUILTIN(F_LayerHasInstance)
{
    SetBool(result, false);
    if (!Count(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l)
    {
        Print("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t n = Arg_GetInt32(args, 1);
    if (n < 100000)
    {
        for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        {
            CInstance* inst = LayerElement_GetInstance(e);
            // An instance of a descendant counts as well: asking for object 5 finds an instance of
            // object 9 when 5 is among the ancestors of 9. The first match settles the answer.
            if (inst && (inst->m_objectIndex == n || Object_HasAncestor(inst->m_pObject, n)))
            {
                SetBool(result, true);
                return;
            }
        }
        return;
    }
    CInstance* inst = Instance_FindById(n);
    if (!inst)
    {
        Print("layer_has_instance() - could not find specified instance\n");
        return;
    }
    // The flag has to be tested along with the number. m_layer says something about the instance
    // only while INST_ON_LAYER is set, so an equal id alone is no proof.
    SetBool(result, (inst->m_instanceFlags & INST_ON_LAYER) && inst->m_layer == l->m_id);
}

// Destroys the instances on a layer and keeps the layer, even when it ends up empty. Other
// elements on it are not touched.
BUILTIN(F_LayerDestroyInstances)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Print("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The ids are gathered before anything is destroyed. Deleting an element takes it out of the
    // very list being walked, so following m_pNext after a deletion would read a record that is
    // back in its pool. Elements added while the deletions run are not in this list and stay.
    std::vector<int32_t> ids;
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        if (e->m_type == LAYER_ELEMENT_INSTANCE) ids.push_back(e->m_id);
    for (int32_t id : ids)
        Layer_DeleteElement(room, id, false, true);
}

// Goes from an element id to the instance id it records. The answer for a missing element, or one
// of another type, is -4, not the -1 used by the neighbouring functions.
BUILTIN(F_LayerInstanceGetInstance)
{
    SetReal(result, -4);
    if (!Count(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    if (auto* e = ElementArg<CLayerInstanceElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_INSTANCE))
        SetRef(result, e->m_instanceID, REFTYPE_INSTANCE);
}

// Moves an element to another layer of the same room while it keeps its id. The target is read as
// a layer id; a name is not accepted here, since LayerArg is not used.
BUILTIN(F_LayerElementMove)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
    {
        Print("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(args, 0));
    if (!e)
    {
        Print("layer_element_move() - can't find specified element\n");
        return;
    }
    CLayer* target = Layer_FindById(room, Arg_GetInt32(args, 1));
    if (!target)
    {
        Print("layer_element_move() - can't find target layer\n");
        return;
    }
    // An element already on the target stays exactly where it is in the list, so the call does not
    // change its place among its neighbours.
    if (e->m_pLayer == target) return;
    // This leaves the element in the room's maps, so its id goes on working and nothing is freed.
    // The element is on no layer until Layer_LinkElement below.
    Layer_UnlinkElementFromLayer(room, e);
    CInstance* inst = LayerElement_GetInstance(e);
    if (inst)
    {
        // The instance carries its own note of the layer it is on, which layer_has_instance reads.
        // It must change together with the list, or the two would give different answers.
        inst->m_layer = target->m_id;
        inst->m_instanceFlags |= INST_ON_LAYER;
    }
    Layer_LinkElement(room, target, e, false);
    // Comes after linking because it adjusts the place of an element within the layer that already
    // holds it. Other element types keep the place the link gave them.
    if (inst) Layer_RepositionInstanceElement(room, inst);
}

BUILTIN(F_LayerGetAllElements)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Print("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<int32_t> ids;
    // The count bounds the result as well as the end of the list: no more ids are returned than
    // the layer says it holds, whatever the links look like.
    for (CLayerElement* e = l->m_elementsHead; e && int32_t(ids.size()) < l->m_elementCount; e = e->m_pNext)
    {
        CInstance* inst = LayerElement_GetInstance(e);
        // An instance marked as dead or destroyed by a rollback can still be linked to its layer
        // for a while. It is skipped so that a script does not get the id of something on its way
        // out.
        if (inst && (inst->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY))) continue;
        ids.push_back(e->m_id);
    }
    SetIdArray(result, ids);
}

// Tells three misses apart on the console: no room, no such element, and an element that is linked
// to no layer. The script gets -1 for each of them.
BUILTIN(F_LayerGetElementLayer)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
    {
        Print("layer_get_element_layer() - room is invalid\n");
        return;
    }
    CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(args, 0));
    if (!e)
        Print("layer_get_element_layer() - can't find specified element\n");
    else if (!e->m_pLayer)
        Print("layer_get_element_layer() - element is not on a valid layer\n");
    else
        SetReal(result, e->m_pLayer->m_id);
}

// The number is the LayerElementType value, for example 1 for a background, 4 for a sprite and 5
// for a tilemap. Scripts see these values, so the enum's numbers must not be renumbered.
BUILTIN(F_LayerGetElementType)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
    {
        Print("layer_get_element_type() - room is invalid\n");
        return;
    }
    if (CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(args, 0)))
        SetReal(result, e->m_type);
    else
        Print("layer_get_element_type() - can't find specified element\n");
}

// ---------------------------------------------------------------------------
// Background elements

#define BG_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, name "() - wrong number of arguments")) return;                                      \
    LayerBackgroundData* b = BackgroundArg(Layer_GetTargetRoom(), args, 0)

// Generates a getter for one background setting. BG_COUNT declares b and holds a return that
// leaves the whole function; value is an expression using b and is evaluated only when b is not
// null. So there are two different defaults: layer_background_get_xscale gives -1 for a wrong
// argument count and 1 for an unknown element.
#define BG_GETTER(fn, name, value, missing)                                                                  \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        BG_COUNT(1, name);                                                                                   \
        SetReal(result, b ? double(value) : missing);                                                         \
    }

// Generates a setter. The statement may use b and args, and runs only when the element was found;
// an unknown id changes nothing and prints nothing. The result is -1 either way.
#define BG_SETTER(fn, name, statement)                                                                       \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        BG_COUNT(2, name);                                                                                   \
        if (b) statement;                                                                                    \
    }

// The last column is the answer for a missing element, chosen per setting: 1 for scale and
// visibility, 0 for speed or tiling. In the setters below, layer_background_index wraps the frame
// by the frame count of the sprite set at that moment, so a script that changes both should set
// the sprite first.
BG_GETTER(F_BgGetSprite, "layer_background_get_sprite", b->index, -1)
BG_GETTER(F_BgGetIndex, "layer_background_get_index", b->imageIndex, -1)
BG_GETTER(F_BgGetSpeed, "layer_background_get_speed", b->imageSpeed, 0)
BG_GETTER(F_BgGetAlpha, "layer_background_get_alpha", b->alpha, 0)
BG_GETTER(F_BgGetBlend, "layer_background_get_blend", b->blend, 0)
BG_GETTER(F_BgGetVisible, "layer_background_get_visible", b->visible ? 1 : 0, 1)
BG_GETTER(F_BgGetHtiled, "layer_background_get_htiled", b->htiled ? 1 : 0, 0)
BG_GETTER(F_BgGetVtiled, "layer_background_get_vtiled", b->vtiled ? 1 : 0, 0)
BG_GETTER(F_BgGetStretch, "layer_background_get_stretch", b->stretch ? 1 : 0, 0)
BG_GETTER(F_BgGetXscale, "layer_background_get_xscale", b->xscale, 1)
BG_GETTER(F_BgGetYscale, "layer_background_get_yscale", b->yscale, 1)

BG_SETTER(F_BgSprite, "layer_background_sprite", b->index = Arg_GetInt32(args, 1))
BG_SETTER(F_BgIndex, "layer_background_index",
          b->imageIndex = Sprite_WrapFrame(Arg_GetFloat(args, 1), float(Sprite_GetAnimationFrameCount(b->index))))
BG_SETTER(F_BgSpeed, "layer_background_speed", b->imageSpeed = Arg_GetFloat(args, 1))
BG_SETTER(F_BgAlpha, "layer_background_alpha", b->alpha = Arg_GetFloat(args, 1))
BG_SETTER(F_BgBlend, "layer_background_blend", b->blend = uint32_t(Arg_GetInt32(args, 1)))
BG_SETTER(F_BgVisible, "layer_background_visible", b->visible = Arg_GetBool(args, 1))
BG_SETTER(F_BgHtiled, "layer_background_htiled", b->htiled = Arg_GetBool(args, 1))
BG_SETTER(F_BgVtiled, "layer_background_vtiled", b->vtiled = Arg_GetBool(args, 1))
BG_SETTER(F_BgStretch, "layer_background_stretch", b->stretch = Arg_GetBool(args, 1))
BG_SETTER(F_BgXscale, "layer_background_xscale", b->xscale = Arg_GetFloat(args, 1))
BG_SETTER(F_BgYscale, "layer_background_yscale", b->yscale = Arg_GetFloat(args, 1))

BUILTIN(F_BgCreate)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_background_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Error_Raise("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // Nothing is taken from the pool until the layer is known to exist, so the error path above
    // has nothing to give back.
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
    // The settings live in a block of their own, which starts out visible, at scale 1, with full
    // alpha and no tiling. Only the sprite index is taken from the script.
    e->m_pBackground = new LayerBackgroundData();
    e->m_pBackground->index = Arg_GetInt32(args, 1);
    // The element gets its run-time part now only when the room is the one running. In any other
    // room it is just recorded, and set-up is left to the room's own start. The create functions
    // for sprites, tiles, tilemaps and sequences follow the same rule.
    SetReal(result, Layer_AddElement(room, l, e, room == Room_GetCurrent()));
}

// Shared body of the destroy functions for backgrounds, sprites, tiles and tilemaps; they differ
// only in the error text. The element's type is not tested, so the id of a background passed to
// layer_sprite_destroy removes that background. A layer emptied by this may be dropped too, as
// dropEmptyLayer is true.
void DestroyAnyElement(RValue& result, int argc, RValue* args, const char* message)
{
    SetReal(result, -1);
    if (!Count(argc, 1, message)) return;
    Layer_DeleteElement(Layer_GetTargetRoom(), Arg_GetInt32(args, 0), true, false);
}

BUILTIN(F_BgDestroy)
{
    DestroyAnyElement(result, argc, args, "layer_background_destroy() - wrong number of arguments");
}

// 1 when the layer's list holds an element of that id and type.
bool LayerHoldsTyped(CLayer* l, int32_t id, int32_t type)
{
    // Searches one layer's list, whereas ElementArg searches the whole room: an element that
    // exists on another layer gives false here. The first element with the id settles it, and a
    // different type is then a plain no.
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        if (e->m_id == id) return e->m_type == type;
    return false;
}

BUILTIN(F_BgExists)
{
    SetReal(result, 0);
    if (!Count(argc, 2, "layer_background_exists() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (l) SetReal(result, LayerHoldsTyped(l, Arg_GetInt32(args, 1), LAYER_ELEMENT_BACKGROUND) ? 1 : 0);
}

// The first element of the layer with that name decides.
CLayerElement* FirstNamed(CLayer* l, const char* name)
{
    // Compares names without regard to case, so "Sky" finds "sky". Elements without a name are
    // passed over, and a null name matches nothing.
    if (!name) return nullptr;
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        if (e->m_pName && strcasecmp(e->m_pName, name) == 0) return e;
    return nullptr;
}

// Takes just a layer and looks for an element that bears the layer's own name. If the first
// element so named is not a background the answer is -1, even if a background of that name follows
// later in the list.
BUILTIN(F_BgGetId)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_background_get_id() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l || !l->m_pName) return;
    CLayerElement* e = FirstNamed(l, l->m_pName);
    if (e && e->m_type == LAYER_ELEMENT_BACKGROUND) SetReal(result, e->m_id);
}

// ---------------------------------------------------------------------------
// Sprite elements

#define SP_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, name "() - wrong number of arguments")) return;                                      \
    auto* s = ElementArg<CLayerSpriteElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_SPRITE)

// Built like BG_GETTER, with s as the element: -1 for a wrong argument count, the given default
// for an id that is not a sprite element. The expression is evaluated only when s is not null.
#define SP_GETTER(fn, name, value, missing)                                                                  \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        SP_COUNT(1, name);                                                                                   \
        SetReal(result, s ? double(value) : missing);                                                         \
    }

// The statement runs with s set and the new value in args[1]. Values are stored as given; an id
// that is not a sprite element is ignored without a message.
#define SP_SETTER(fn, name, statement)                                                                       \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        SP_COUNT(2, name);                                                                                   \
        if (s) statement;                                                                                    \
    }

// Blend is held unsigned and converted as such, so the starting value 0xFFFFFFFF reads as
// 4294967295 and not as -1. Further down, layer_sprite_change swaps the sprite and leaves the
// current frame as it is.
SP_GETTER(F_SpGetSprite, "layer_sprite_get_sprite", s->m_spriteIndex, -1)
SP_GETTER(F_SpGetIndex, "layer_sprite_get_index", s->m_imageIndex, -1)
SP_GETTER(F_SpGetSpeed, "layer_sprite_get_speed", s->m_imageSpeed, 0)
SP_GETTER(F_SpGetXscale, "layer_sprite_get_xscale", s->m_xscale, 1)
SP_GETTER(F_SpGetYscale, "layer_sprite_get_yscale", s->m_yscale, 1)
SP_GETTER(F_SpGetAngle, "layer_sprite_get_angle", s->m_angle, 0)
SP_GETTER(F_SpGetBlend, "layer_sprite_get_blend", s->m_blend, 0)
SP_GETTER(F_SpGetAlpha, "layer_sprite_get_alpha", s->m_alpha, 0)
SP_GETTER(F_SpGetX, "layer_sprite_get_x", s->m_x, 0)
SP_GETTER(F_SpGetY, "layer_sprite_get_y", s->m_y, 0)

SP_SETTER(F_SpChange, "layer_sprite_change", s->m_spriteIndex = Arg_GetInt32(args, 1))
SP_SETTER(F_SpSpeed, "layer_sprite_speed", s->m_imageSpeed = Arg_GetFloat(args, 1))
SP_SETTER(F_SpXscale, "layer_sprite_xscale", s->m_xscale = Arg_GetFloat(args, 1))
SP_SETTER(F_SpYscale, "layer_sprite_yscale", s->m_yscale = Arg_GetFloat(args, 1))
SP_SETTER(F_SpAngle, "layer_sprite_angle", s->m_angle = Arg_GetFloat(args, 1))
SP_SETTER(F_SpBlend, "layer_sprite_blend", s->m_blend = uint32_t(Arg_GetInt32(args, 1)))
SP_SETTER(F_SpAlpha, "layer_sprite_alpha", s->m_alpha = Arg_GetFloat(args, 1))
SP_SETTER(F_SpX, "layer_sprite_x", s->m_x = Arg_GetFloat(args, 1))
SP_SETTER(F_SpY, "layer_sprite_y", s->m_y = Arg_GetFloat(args, 1))

BUILTIN(F_SpIndex)
{
    // Stands apart from the setters above because the frame may have to be mapped first. Its
    // preset is also 0 where theirs is -1.
    SetReal(result, 0);
    SP_COUNT(2, "layer_sprite_index");
    if (!s) return;
    float value = Arg_GetFloat(args, 1);
    // Sprites whose frames come from a sequence of their own map the frame
    // through its frames track; those come with the sequence work.
    float pos = 0;
    // value serves as input and output: the frame the script asked for goes in, and what is in it
    // afterwards becomes m_imageIndex. The position in the sequence is taken over only when the
    // call reports that the sprite is driven by one; otherwise m_sequencePos keeps its old value.
    if (Sequence_MapSpriteFrame(s->m_spriteIndex, value, &value, &pos)) s->m_sequencePos = pos;
    s->m_imageIndex = value;
}

BUILTIN(F_SpCreate)
{
    SetReal(result, -1);
    if (!Count(argc, 4, "layer_sprite_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Error_Raise("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // Only position and sprite come from the script. Scale, angle, blend, alpha and speed keep the
    // starting values of a new element, to be changed with the setters above.
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    e->m_x = Arg_GetFloat(args, 1);
    e->m_y = Arg_GetFloat(args, 2);
    e->m_spriteIndex = Arg_GetInt32(args, 3);
    SetReal(result, Layer_AddElement(room, l, e, room == Room_GetCurrent()));
}

BUILTIN(F_SpDestroy)
{
    DestroyAnyElement(result, argc, args, "layer_sprite_destroy() - wrong number of arguments");
}

BUILTIN(F_SpExists)
{
    SetReal(result, 0);
    if (!Count(argc, 2, "layer_sprite_exists() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (l) SetReal(result, LayerHoldsTyped(l, Arg_GetInt32(args, 1), LAYER_ELEMENT_SPRITE) ? 1 : 0);
}

// Unlike layer_background_get_id, this takes the element's name as a second argument. The first
// element of that name decides, so a non-sprite with the same name earlier in the list gives -1.
BUILTIN(F_SpGetId)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_sprite_get_id() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    CLayerElement* e = FirstNamed(l, Arg_GetString(args, 1));
    if (e && e->m_type == LAYER_ELEMENT_SPRITE) SetReal(result, e->m_id);
}

// ---------------------------------------------------------------------------
// Legacy tiles

#define TL_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, "\"" name "\"() - wrong number of arguments")) return;                               \
    auto* t = ElementArg<CLayerTileElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_TILE)

// Generates a getter for tile elements that has no separate default: an unknown id and a wrong
// argument count both read as -1.
#define TL_GETTER(fn, name, value)                                                                           \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        TL_COUNT(1, name);                                                                                   \
        if (t) SetReal(result, double(value));                                                                \
    }

// Generates a tile setter, with t as the element and args[1] as the new value. Nothing is stored
// for an id that is not a tile element.
#define TL_SETTER(fn, name, statement)                                                                       \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        TL_COUNT(2, name);                                                                                   \
        if (t) statement;                                                                                    \
    }

TL_GETTER(F_TlGetSprite, "layer_tile_get_sprite", t->m_tilesetIndex)
TL_GETTER(F_TlGetX, "layer_tile_get_x", t->m_x)
TL_GETTER(F_TlGetY, "layer_tile_get_y", t->m_y)
TL_GETTER(F_TlGetBlend, "layer_tile_get_blend", t->m_blend)
TL_GETTER(F_TlGetAlpha, "layer_tile_get_alpha", t->m_alpha)
TL_GETTER(F_TlGetVisible, "layer_tile_get_visible", t->m_visible ? 1 : 0)

BUILTIN(F_TlGetXscale)
{
    // The two scale getters are written out because a missing tile must read as 1, a neutral
    // scale, where TL_GETTER would leave -1.
    SetReal(result, -1);
    TL_COUNT(1, "layer_tile_get_xscale");
    SetReal(result, t ? t->m_xscale : 1);
}

BUILTIN(F_TlGetYscale)
{
    SetReal(result, -1);
    TL_COUNT(1, "layer_tile_get_yscale");
    SetReal(result, t ? t->m_yscale : 1);
}

// layer_tile_visible, last in this group, reads its argument as a number and compares it with 0,
// so 0.25 and -1 both make the tile visible.
TL_SETTER(F_TlChange, "layer_tile_change", t->m_tilesetIndex = Arg_GetInt32(args, 1))
TL_SETTER(F_TlX, "layer_tile_x", t->m_x = Arg_GetFloat(args, 1))
TL_SETTER(F_TlY, "layer_tile_y", t->m_y = Arg_GetFloat(args, 1))
TL_SETTER(F_TlXscale, "layer_tile_xscale", t->m_xscale = Arg_GetFloat(args, 1))
TL_SETTER(F_TlYscale, "layer_tile_yscale", t->m_yscale = Arg_GetFloat(args, 1))
TL_SETTER(F_TlBlend, "layer_tile_blend", t->m_blend = uint32_t(Arg_GetInt32(args, 1)))
TL_SETTER(F_TlAlpha, "layer_tile_alpha", t->m_alpha = Arg_GetFloat(args, 1))
TL_SETTER(F_TlVisible, "layer_tile_visible", t->m_visible = Arg_GetFloat(args, 1) != 0 ? 1 : 0)

BUILTIN(F_TlRegion)
{
    // Sets which part of the tileset the tile shows, as left, top, width and height. All four
    // change together, and none is checked against the size of the image.
    SetReal(result, -1);
    if (!Count(argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    auto* t = ElementArg<CLayerTileElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_TILE);
    if (!t) return;
    t->m_xo = Arg_GetInt32(args, 1);
    t->m_yo = Arg_GetInt32(args, 2);
    t->m_width = Arg_GetInt32(args, 3);
    t->m_height = Arg_GetInt32(args, 4);
}

BUILTIN(F_TlGetRegion)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    auto* t = ElementArg<CLayerTileElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_TILE);
    // Same order as the arguments of layer_tile_region, so a region set to 32, 0, 16, 16 reads
    // back as [32, 0, 16, 16] and can be passed on to another tile as it is.
    if (t) SetIdArray(result, {t->m_xo, t->m_yo, t->m_width, t->m_height});
}

// Takes eight arguments: layer, x, y, tileset, then the region as left, top, width, height. A
// missing layer prints a line and returns -1; it does not raise an error as layer_sprite_create
// does.
BUILTIN(F_TlCreate)
{
    SetReal(result, -1);
    if (!Count(argc, 8, "layer_tile_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Print("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    t->m_x = Arg_GetFloat(args, 1);
    t->m_y = Arg_GetFloat(args, 2);
    t->m_tilesetIndex = Arg_GetInt32(args, 3);
    t->m_xo = Arg_GetInt32(args, 4);
    t->m_yo = Arg_GetInt32(args, 5);
    t->m_width = Arg_GetInt32(args, 6);
    t->m_height = Arg_GetInt32(args, 7);
    // A tile record starts with m_visible at 0, unlike sprites and backgrounds, which need no such
    // step. Without this line the new tile would be hidden.
    t->m_visible = 1;
    SetReal(result, Layer_AddElement(room, l, t, room == Room_GetCurrent()));
}

BUILTIN(F_TlDestroy)
{
    DestroyAnyElement(result, argc, args, "layer_tile_destroy() - wrong number of arguments");
}

// Has two forms. With a layer and an id it asks whether that layer holds a tile element of that
// id; with one argument it asks whether the room has an element of that id at all.
BUILTIN(F_TlExists)
{
    SetReal(result, 0);
    if (argc != 1 && argc != 2)
    {
        Error_Raise("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (argc == 1)
    {
        // The type is not tested in this form, so the id of a sprite or tilemap also answers 1.
        SetReal(result, Layer_FindElement(room, Arg_GetInt32(args, 0)) ? 1 : 0);
        return;
    }
    CLayer* l = LayerArg(room, args, 0);
    if (l) SetReal(result, LayerHoldsTyped(l, Arg_GetInt32(args, 1), LAYER_ELEMENT_TILE) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Tile words

int32_t FlagBit(int32_t tile, float flag, uint32_t bit)
{
    // The work is done on an unsigned copy, so the complement and the mask act on plain bits
    // without a sign getting in the way.
    uint32_t t = uint32_t(tile);
    // Sets or clears one bit and leaves the others alone. The flag counts as true above 0.5, so 1
    // sets and 0.5 clears. Tile 5 with the bit 1u << 28 set becomes 0x10000005, and clearing it
    // gives 5 back.
    return int32_t(flag > 0.5f ? (t | bit) : (t & ~bit));
}

// Generates a function that works on a tile word passed by value. No tilemap is touched: the
// script gets a new word and has to write it back, for example with tilemap_set. The expression
// sees the word as tile and may read args[1].
#define TILE_FN(fn, n, message, expression)                                                                  \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        if (!Count(argc, n, message)) return;                                                                \
        int32_t tile = Arg_GetInt32(args, 0);                                                                \
        SetReal(result, double(expression));                                                                  \
    }

// Layout of a tile word: the low 19 bits (mask 0x7FFFF, up to 524287) are the index, bit 28 is
// mirror, bit 29 flip and bit 30 rotate. Emptying clears just the index, so 0x10000005 becomes
// 0x10000000; setting index 9 on 0x10000005 gives 0x10000009 with the mirror bit kept.
TILE_FN(F_TileSetEmpty, 1, "tile_set_empty() - wrong number of arguments",
        int32_t(uint32_t(tile) & ~0x7FFFFu))
TILE_FN(F_TileSetIndex, 2, "tile_set_index() - wrong number of arguments",
        int32_t((uint32_t(tile) & 0xFFF80000u) | uint32_t(Arg_GetInt32(args, 1))))
TILE_FN(F_TileSetFlip, 2, "tile_set_flip() - wrong number of arguments",
        FlagBit(tile, Arg_GetFloat(args, 1), 1u << 29))
TILE_FN(F_TileSetMirror, 2, "tile_set_mirror() - wrong number of arguments",
        FlagBit(tile, Arg_GetFloat(args, 1), 1u << 28))
TILE_FN(F_TileSetRotate, 2, "tile_set_rotate() - wrong number of arguments",
        FlagBit(tile, Arg_GetFloat(args, 1), 1u << 30))
TILE_FN(F_TileGetEmpty, 1, "tilemap_tile_get_empty() - wrong number of arguments",
        (uint32_t(tile) & 0x7FFFF) == 0)
TILE_FN(F_TileGetIndex, 1, "tilemap_tile_get_index() - wrong number of arguments", uint32_t(tile) & 0x7FFFF)
TILE_FN(F_TileGetFlip, 1, "tilemap_tile_get_flip() - wrong number of arguments", (uint32_t(tile) >> 29) & 1)
TILE_FN(F_TileGetMirror, 1, "tilemap_tile_get_mirror() - wrong number of arguments",
        (uint32_t(tile) >> 28) & 1)
TILE_FN(F_TileGetRotate, 1, "tilemap_tile_get_rotate() - wrong number of arguments",
        (uint32_t(tile) >> 30) & 1)

// ---------------------------------------------------------------------------
// Tilemaps

CLayerTilemapElement* TilemapArg(const RValue* args, bool needLayer)
{
    // needLayer is for functions that want a tilemap standing on a layer, such as the pixel
    // lookups, where the layer's offset enters the result. The others also accept a tilemap that
    // is linked to no layer.
    auto* e = ElementArg<CLayerTilemapElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_TILEMAP);
    return e && (!needLayer || e->m_pLayer) ? e : nullptr;
}

// Ends in a bare return that the caller completes with a semicolon. That return leaves the
// built-in itself, so the result must be preset before this macro is used.
#define TM_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, name "() - wrong number of arguments")) return

// The expression uses m, which exists only inside the if, so it is evaluated only for a tilemap
// that was found. Anything else reads as -1.
#define TM_GETTER(fn, name, value)                                                                           \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        TM_COUNT(1, name);                                                                                   \
        if (auto* m = TilemapArg(args, false)) SetReal(result, double(value));                                \
    }

// Generates a tilemap setter; m is the element and args[1] the new value. The result is -1 whether
// or not a tilemap was found.
#define TM_SETTER(fn, name, statement)                                                                       \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        TM_COUNT(2, name);                                                                                   \
        if (auto* m = TilemapArg(args, false)) statement;                                                    \
    }

// Width and height are counted in cells, x and y are the map's own position without the layer's
// offset. The mask is unsigned, so a full mask reads as a large positive number.
TM_GETTER(F_TmGetTileset, "tilemap_get_tileset", m->m_tilesetIndex)
TM_GETTER(F_TmGetWidth, "tilemap_get_width", m->m_mapWidth)
TM_GETTER(F_TmGetHeight, "tilemap_get_height", m->m_mapHeight)
TM_GETTER(F_TmGetX, "tilemap_get_x", m->m_x)
TM_GETTER(F_TmGetY, "tilemap_get_y", m->m_y)
TM_GETTER(F_TmGetMask, "tilemap_get_mask", m->m_mask)

// The animation frame is held within the new tileset's frames per tile: a
// frame left from another tileset would show the next tile's frames.
void SetTileset(CLayerTilemapElement* m, int32_t tileset)
{
    // The index is taken over even when no such tileset exists. The functions that need tile sizes
    // find that out later, through TileInfo.
    m->m_tilesetIndex = tileset;
    const CBackground* b = Background_Get(tileset);
    // With no tileset, or one without a frame count, there is nothing to wrap by and the frame
    // stays as it was. The count must be tested first because it is the divisor-like limit of the
    // wrap.
    if (b && b->m_framesPerTile > 0) m->m_frame = Sprite_WrapFrame(m->m_frame, float(b->m_framesPerTile));
}

// Setting the width or height goes through Tilemap_Resize with the other dimension unchanged, so
// cells that fit both sizes survive. A size of 0 or less is raised to 1 there: tilemap_set_width
// with 0 leaves a map one cell wide.
TM_SETTER(F_TmTileset, "tilemap_tileset", SetTileset(m, Arg_GetInt32(args, 1)))
TM_SETTER(F_TmX, "tilemap_x", m->m_x = Arg_GetFloat(args, 1))
TM_SETTER(F_TmY, "tilemap_y", m->m_y = Arg_GetFloat(args, 1))
TM_SETTER(F_TmSetWidth, "tilemap_set_width", Tilemap_Resize(m, Arg_GetInt32(args, 1), m->m_mapHeight))
TM_SETTER(F_TmSetHeight, "tilemap_set_height", Tilemap_Resize(m, m->m_mapWidth, Arg_GetInt32(args, 1)))

BUILTIN(F_TmGetFrame)
{
    SetReal(result, -1);
    TM_COUNT(1, "tilemap_get_frame");
    if (auto* m = TilemapArg(args, false))
        SetReal(result, m->m_frame);
    else
        Print("tilemap_get_frame() - couldn't find specified tilemap\n");
}

// The mask limits which bits of the map's tile words count. The stored words are not altered, so a
// wider mask set later brings the hidden bits back. It is read unsigned because a mask may use bit
// 31.
BUILTIN(F_TmSetMask)
{
    SetReal(result, -1);
    TM_COUNT(2, "tilemap_set_mask");
    if (auto* m = TilemapArg(args, false))
        m->m_mask = Arg_GetUInt32(args, 1);
    else
        Print("tilemap_set_mask() - couldn't find specified tilemap\n");
}

// This mask belongs to the program, not to a room or map: it is combined with each map's own mask
// by a bitwise and, so a bit counts only when both keep it.
BUILTIN(F_TmSetGlobalMask)
{
    SetReal(result, -1);
    TM_COUNT(1, "tilemap_set_global_mask");
    g_TilemapGlobalMask = Arg_GetUInt32(args, 0);
}

BUILTIN(F_TmGetGlobalMask)
{
    SetReal(result, g_TilemapGlobalMask);
}

// Shared body of the tile width and height getters. The size comes from the tileset, not from the
// map. An unknown tilemap silently gives -1, whereas a map whose tileset is missing raises an
// error.
void TileSize(RValue& result, int argc, RValue* args, bool width)
{
    SetReal(result, -1);
    if (!Count(argc, 1,
               width ? "tilemap_get_tile_width() - wrong number of arguments"
                     : "tilemap_get_tile_height() - wrong number of arguments"))
        return;
    auto* m = TilemapArg(args, false);
    if (!m) return;
    int32_t tw = 0, th = 0, count = 0;
    if (!TileInfo(m->m_tilesetIndex, &tw, &th, &count))
    {
        Error_Raise(width ? "tilemap_get_tile_width() - could not find tileset for this map"
                          : "tilemap_get_tile_height() - could not find tileset for this map");
        return;
    }
    SetReal(result, width ? tw : th);
}

BUILTIN(F_TmGetTileWidth)
{
    TileSize(result, argc, args, true);
}
BUILTIN(F_TmGetTileHeight)
{
    TileSize(result, argc, args, false);
}

BUILTIN(F_TmGet)
{
    SetReal(result, -1);
    TM_COUNT(3, "tilemap_get");
    auto* m = TilemapArg(args, false);
    if (!m)
    {
        Print("tilemap_get() - couldn't find specified tilemap\n");
        return;
    }
    if (!m->m_pTiles)
    {
        Error_Raise("tilemap_get() - tilemap element corrupted");
        return;
    }
    int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    // A cell outside the map is not an error: the result stays -1, so a script may probe
    // neighbours at the edge without testing first. The test is also what keeps the index below
    // within the array.
    if (x < 0 || y < 0 || x >= m->m_mapWidth || y >= m->m_mapHeight) return;
    // Cells are stored row by row: in a map 10 wide, column 3 of row 2 is entry 2 * 10 + 3 = 23.
    // The factors are widened before multiplying. The word is returned as stored, without the
    // masks.
    SetReal(result, m->m_pTiles[size_t(y) * size_t(m->m_mapWidth) + size_t(x)]);
}

// The tile word comes before the position in the arguments: map, tile, x, y. True is returned only
// when the cell was written.
BUILTIN(F_TmSet)
{
    SetBool(result, false);
    if (!Count(argc, 4, "tilemap_set() - wrong number of arguments\n")) return;
    auto* m = TilemapArg(args, false);
    if (!m)
    {
        Print("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    // A map of 0 by 0 has no cell array, as layer_tilemap_create allocates none for it. Here that
    // is a console line, while tilemap_get raises an error for the same state.
    if (!m->m_pTiles)
    {
        Print("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int32_t x = Arg_GetInt32(args, 2), y = Arg_GetInt32(args, 3);
    if (x < 0 || y < 0 || x >= m->m_mapWidth || y >= m->m_mapHeight) return;
    const uint32_t tile = uint32_t(Arg_GetInt32(args, 1));
    int32_t tw = 0, th = 0, count = 0;
    // The index alone is compared, after both masks, so flag bits do not count against the limit.
    // With 64 tiles, index 63 passes and 64 is refused. A map whose tileset does not exist skips
    // the test, since there is no count to compare with.
    if (TileInfo(m->m_tilesetIndex, &tw, &th, &count) &&
        int64_t(tile & (m->m_mask & g_TilemapGlobalMask) & 0x7FFFF) >= count)
    {
        Print("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The word is stored as the script gave it. The masks were used for the test only, so bits
    // they hide are still kept in the cell.
    m->m_pTiles[size_t(y) * size_t(m->m_mapWidth) + size_t(x)] = tile;
    SetBool(result, true);
}

// Writes one tile word to all cells. The tilemap must be on a layer, and one without a cell array
// raises an error.
BUILTIN(F_TmClear)
{
    SetReal(result, -1);
    TM_COUNT(2, "tilemap_clear");
    auto* m = TilemapArg(args, true);
    if (!m) return;
    if (!m->m_pTiles)
    {
        Error_Raise("tilemap_clear() - tilemap element corrupted");
        return;
    }
    uint32_t tile = uint32_t(Arg_GetInt32(args, 1));
    // Both dimensions are widened before the multiplication, so the cell count is not computed in
    // 32 bits. The word goes in as given, flags included.
    std::fill_n(m->m_pTiles, size_t(m->m_mapWidth) * size_t(m->m_mapHeight), tile);
}

// The pixel functions: which = 0 word, 1 column, 2 row.
void TilemapAtPixel(RValue& result, int argc, RValue* args, int which)
{
    // The table order must match the values of which, since the name for the messages is picked by
    // it.
    static const char* const kNames[] = {"tilemap_get_at_pixel", "tilemap_get_cell_x_at_pixel",
                                         "tilemap_get_cell_y_at_pixel"};
    const char* name = kNames[which];
    SetReal(result, -1);
    // The count is tested here and not with Count because the message is put together from the
    // name at run time.
    if (argc != 3)
    {
        Error_Raise("%s() - wrong number of arguments", name);
        return;
    }
    auto* m = TilemapArg(args, true);
    if (!m)
    {
        g_pDebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
        return;
    }
    if (!m->m_pTiles)
    {
        Error_Raise("%s() - tilemap element corrupted", name);
        return;
    }
    int32_t tw = 0, th = 0, count = 0;
    if (!TileInfo(m->m_tilesetIndex, &tw, &th, &count))
    {
        Error_Raise("%s() - could not find tileset for this map", name);
        return;
    }
    int32_t col = 0, row = 0;
    // A position off the map leaves -1. The position is in room coordinates; the offsets of map
    // and layer are taken off inside Tilemap_CellAtPixel.
    if (!Tilemap_CellAtPixel(m, tw, th, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), &col, &row)) return;
    if (which == 1)
        SetReal(result, col);
    else if (which == 2)
        SetReal(result, row);
    else
    {
        // The cell is computed with a float reciprocal, which can round up to one past the last
        // column. With tiles 3 wide and 10 columns, a position of 29.999998 is inside the map, yet
        // times the float 1/3 it rounds to 10. Clamping brings that back to 9, so the array is not
        // read past its row or end.
        col = std::clamp(col, 0, m->m_mapWidth - 1);
        row = std::clamp(row, 0, m->m_mapHeight - 1);
        SetReal(result, m->m_pTiles[size_t(row) * size_t(m->m_mapWidth) + size_t(col)]);
    }
}

BUILTIN(F_TmGetAtPixel)
{
    TilemapAtPixel(result, argc, args, 0);
}
BUILTIN(F_TmGetCellXAtPixel)
{
    TilemapAtPixel(result, argc, args, 1);
}
BUILTIN(F_TmGetCellYAtPixel)
{
    TilemapAtPixel(result, argc, args, 2);
}

// The bits of a tile word that count for this map: those kept by its own mask and by the
// program-wide one. Either mask can hide a bit, neither can bring back one the other hides.
uint32_t EffectiveMask(const CLayerTilemapElement* m)
{
    return m->m_mask & g_TilemapGlobalMask;
}

// Writes the cell under a room position. The order of arguments is map, tile, x, y. False covers
// the quiet cases, a position off the map included; a missing cell array or tileset raises an
// error.
BUILTIN(F_TmSetAtPixel)
{
    SetBool(result, false);
    TM_COUNT(4, "tilemap_set_at_pixel");
    auto* m = TilemapArg(args, true);
    if (!m)
    {
        Print("tilemap_set_at_pixel() - couldn't find specified tilemap\n");
        return;
    }
    if (!m->m_pTiles)
    {
        Error_Raise("tilemap_set_at_pixel() - tilemap element corrupted\n");
        return;
    }
    int32_t tw = 0, th = 0, count = 0;
    if (!TileInfo(m->m_tilesetIndex, &tw, &th, &count))
    {
        Error_Raise("tilemap_set_at_pixel() - could not find tileset for this map\n");
        return;
    }
    int32_t col = 0, row = 0;
    if (!Tilemap_CellAtPixel(m, tw, th, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), &col, &row)) return;
    uint32_t tile = uint32_t(Arg_GetInt32(args, 1));
    // Unlike in tilemap_set this test always runs, because the tileset had to exist for the
    // position to be turned into a cell. The compare is done in 64 bits, so the unsigned index and
    // the signed count do not mix.
    if (int64_t(tile & EffectiveMask(m) & 0x7FFFF) >= count)
    {
        Print("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    // The same rounding guard as in TilemapAtPixel. It matters more here, since the cell is
    // written and not just read.
    col = std::clamp(col, 0, m->m_mapWidth - 1);
    row = std::clamp(row, 0, m->m_mapHeight - 1);
    m->m_pTiles[size_t(row) * size_t(m->m_mapWidth) + size_t(col)] = tile;
    SetBool(result, true);
}

BUILTIN(F_TmCreate)
{
    // The result is a typed reference, also when nothing was made: a failed call gives a reference
    // holding -1, not the plain number -1 of the other create functions.
    SetRef(result, -1, REFTYPE_BACKGROUND);
    TM_COUNT(6, "layer_tilemap_create");
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Error_Raise("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    const int32_t tileset = Arg_GetInt32(args, 3), w = Arg_GetInt32(args, 4), h = Arg_GetInt32(args, 5);
    // A size the memory cannot describe is refused before anything is made.
    if (w < 0 || h < 0 || int64_t(w) * int64_t(h) > int64_t(INT32_MAX) / 4)
    {
        // The limit is INT32_MAX / 4 = 536870911 cells, which at 4 bytes a cell keeps the size in
        // bytes within a signed 32-bit number. The product is formed in 64 bits, as 65536 * 65536
        // would wrap to 0 in 32 and pass.
        Error_Raise("layer_tilemap_create() - invalid tilemap size");
        return;
    }
    auto* m = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    m->m_tilesetIndex = tileset;
    m->m_x = x;
    m->m_y = y;
    m->m_mapWidth = w;
    m->m_mapHeight = h;
    size_t cells = size_t(w) * size_t(h);
    // A width or height of 0 is allowed and leaves m_pTiles null. That is why the functions that
    // read or write cells test the pointer first.
    if (cells)
        m->m_pTiles =
            static_cast<uint32_t*>(MemoryManager::Alloc(cells * 4, "Files/Room/Room_Layers", __LINE__, true));
    SetRef(result, Layer_AddElement(room, l, m, room == Room_GetCurrent()), REFTYPE_BACKGROUND);
}

BUILTIN(F_TmExists)
{
    SetReal(result, 0);
    TM_COUNT(2, "layer_tilemap_exists");
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l)
    {
        Print("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    SetReal(result, LayerHoldsTyped(l, Arg_GetInt32(args, 1), LAYER_ELEMENT_TILEMAP) ? 1 : 0);
}

// Searches from the tail, so when a layer holds several tilemaps the last one in its list is
// returned. With none, the reference holding -1 stays.
BUILTIN(F_TmGetId)
{
    SetRef(result, -1, REFTYPE_BACKGROUND);
    TM_COUNT(1, "layer_tilemap_get_id");
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l)
    {
        Print("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    for (CLayerElement* e = l->m_elementsTail; e; e = e->m_pPrev)
        if (e->m_type == LAYER_ELEMENT_TILEMAP)
        {
            SetRef(result, e->m_id, REFTYPE_BACKGROUND);
            return;
        }
}

BUILTIN(F_TmDestroy)
{
    DestroyAnyElement(result, argc, args, "layer_tilemap_destroy() - wrong number of arguments");
}

// Draws one tile straight from a tileset, with no tilemap involved. The arguments are tileset,
// tile word, frame, x and y.
BUILTIN(F_DrawTile)
{
    SetReal(result, -1);
    if (!Count(argc, 5, "draw_tile() - wrong number of arguments")) return;
    const int32_t tileset = Arg_GetInt32(args, 0);
    int32_t tw = 0, th = 0, count = 0;
    if (!TileInfo(tileset, &tw, &th, &count))
    {
        Print("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t tile = uint32_t(Arg_GetInt32(args, 1));
    // Only the index bits are compared. The tilemap masks play no part here, as the word belongs
    // to no map. The flag bits are passed on to the renderer with the word.
    if (int64_t(tile & 0x7FFFF) >= count)
    {
        Print("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = Arg_GetInt32(args, 2);
    const float x = Arg_GetFloat(args, 3), y = Arg_GetFloat(args, 4);
    Render_DrawTile(&Graphics_GetViewClip(), tileset, tile, frame, x, y, CallerDepth(self));
}

// Draws a whole tilemap at a position given by the script, at the caller's depth. The tilemap need
// not be on a layer, so a map can be kept just for drawing this way.
BUILTIN(F_DrawTilemap)
{
    SetReal(result, -1);
    if (!Count(argc, 3, "draw_tilemap() - wrong number of arguments")) return;
    auto* m = TilemapArg(args, false);
    if (!m)
    {
        Print("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    if (!m->m_pTiles)
    {
        Error_Raise("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    Render_DrawTilemap(&Graphics_GetViewClip(), nullptr, m, x, y, CallerDepth(self));
}

// A tileset's texture page entry, or its texture coordinates.
BUILTIN(F_TilesetGetTexture)
{
    const int32_t tileset = Arg_GetInt32(args, 0);
    // Raised before the result is touched, so a failed call leaves it as it came in. The test has
    // to come first, because the texture is fetched by index further down.
    if (!Background_Get(tileset)) return Error_RaiseText("Trying to get texture from non-existing background.");
    // Any counted value is released before kind and pointer are overwritten; afterwards its
    // reference could no longer be reached.
    RValue_FreeIfRefCounted(&result);
    result.flags = 0;
    result.kind = VALUE_PTR;
    result.ptr = reinterpret_cast<void*>(Background_GetTexture(tileset));
}

BUILTIN(F_TilesetGetUVs)
{
    const CBackground* b = Background_Get(Arg_GetInt32(args, 0));
    // This test also guards the read of the texture page entry through b on the next line.
    if (!b) return Error_RaiseText("Trying to get texture from non-existing background.");
    Draw_EntryUVArray(result, b->m_pTPE);
}

// ---------------------------------------------------------------------------
// Sequence elements

CLayerSequenceElement* SequenceElementArg(const RValue* args)
{
    return ElementArg<CLayerSequenceElement>(Layer_GetTargetRoom(), args, 0, LAYER_ELEMENT_SEQUENCE);
}

// The playing instance of the element named by argument 0; null when the
// element is missing or has no live instance.
CSequenceInstance* SequenceInstanceArg(const RValue* args, CLayerSequenceElement** elementOut = nullptr)
{
    // The element is reported through elementOut even when it has no live instance, so a caller
    // can tell "no element" from "not playing". An instance that is not null implies an element
    // that is not null.
    CLayerSequenceElement* e = SequenceElementArg(args);
    if (elementOut) *elementOut = e;
    return e ? Sequence_GetInstance(e->m_instanceIndex) : nullptr;
}

BUILTIN(F_SqCreate)
{
    SetReal(result, -1);
    if (!Count(argc, 4, "layer_sequence_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l)
    {
        Error_Raise("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // The sequence is resolved before an element is taken from the pool, so neither error path has
    // anything to undo. What is stored in the element is the sequence's index, not the pointer.
    CSequence* sequence = Sequence_FromValue(args, 3);
    if (!sequence)
    {
        Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    auto* e = static_cast<CLayerSequenceElement*>(Layer_NewElement(LAYER_ELEMENT_SEQUENCE));
    e->m_x = float(Arg_GetReal(args, 1));
    e->m_y = float(Arg_GetReal(args, 2));
    e->m_sequenceIndex = sequence->m_index;
    SetReal(result, Layer_AddElement(room, l, e, room == Room_GetCurrent()));
}

BUILTIN(F_SqDestroy)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_destroy() - wrong number of arguments")) return;
    // The event runs while the instance still exists, which is why it comes before the deletion.
    // The element is then deleted by looking its id up again and not through a pointer kept from
    // before, since the event may have changed the layer.
    if (CSequenceInstance* instance = SequenceInstanceArg(args)) Sequence_CallInstanceEvent(instance, 1, 0);
    Layer_DeleteElement(Layer_GetTargetRoom(), Arg_GetInt32(args, 0), true, false);
}

BUILTIN(F_SqExists)
{
    SetReal(result, 0);
    if (!Count(argc, 2, "layer_sequence_exists() - wrong number of arguments")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (l) SetReal(result, LayerHoldsTyped(l, Arg_GetInt32(args, 1), LAYER_ELEMENT_SEQUENCE) ? 1 : 0);
}

// Generates a setter that writes a field of the element and records in m_overrideFlags that it was
// set by hand. Both are needed: the value alone would leave no trace of having been changed. It
// acts on the element, so it works without a playing instance.
#define SQ_SETTER(fn, name, field, flag)                                                                     \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        if (!Count(argc, 2, name "() - wrong number of arguments")) return;                                  \
        CLayerSequenceElement* e = SequenceElementArg(args);                                                 \
        if (!e) return Print(name "() - invalid sequence element specified");                                \
        e->field = Arg_GetFloat(args, 1);                                                                    \
        e->m_overrideFlags |= (flag);                                                                        \
    }

// The flags stand for pairs: x and y share 0x4000, and the two scales share 0x8000. Setting x
// alone therefore marks y as well, with the value the element already holds.
SQ_SETTER(F_SqX, "layer_sequence_x", m_x, 0x4000)
SQ_SETTER(F_SqY, "layer_sequence_y", m_y, 0x4000)
SQ_SETTER(F_SqAngle, "layer_sequence_angle", m_angle, 0x100)
SQ_SETTER(F_SqXscale, "layer_sequence_xscale", m_xscale, 0x8000)
SQ_SETTER(F_SqYscale, "layer_sequence_yscale", m_yscale, 0x8000)

BUILTIN(F_SqHeadpos)
{
    // Moves the playhead of the live instance. Without one the call does nothing, as the position
    // is not kept for later in the element.
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_headpos() - wrong number of arguments")) return;
    CLayerSequenceElement* e = nullptr;
    CSequenceInstance* instance = SequenceInstanceArg(args, &e);
    if (!instance) return;
    // Not above 0 (NaN included) is 0.
    const float position = Arg_GetFloat(args, 1);
    float p = position > 0.0f ? position : 0.0f;
    // Held between 0 and the length: in a sequence of length 60, 75 becomes 60 and -3 becomes 0.
    // If the sequence is gone there is no upper limit to apply.
    if (CSequence* sequence = Sequence_Get(instance->m_sequenceIndex)) p = std::min(p, sequence->m_length);
    // Already there with both heads: nothing is written and the override flag is not set either.
    // If the last head still lags behind, the call goes on and brings it up.
    if (instance->m_headPosition == p && instance->m_lastHeadPosition == p) return;
    // Both heads move, so the jump itself passes no moments or events.
    instance->m_headPosition = p;
    instance->m_lastHeadPosition = p;
    // Bit 36 lies beyond a 32-bit integer, so the 1 must be widened before the shift.
    e->m_overrideFlags |= uint64_t(1) << 36;
}

BUILTIN(F_SqHeaddir)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_headdir() - wrong number of arguments")) return;
    CSequenceInstance* instance = SequenceInstanceArg(args);
    if (!instance) return;
    const float d = Arg_GetFloat(args, 1);
    // Only the sign counts: 2.5 gives 1 and -0.5 gives -1. Zero and NaN fail both tests and leave
    // the direction as it was. The pace is set separately, with layer_sequence_speedscale.
    if (d > 0) instance->m_headDirection = 1;
    else if (d < 0) instance->m_headDirection = -1;
}

BUILTIN(F_SqPause)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_pause() - wrong number of arguments")) return;
    if (CSequenceInstance* instance = SequenceInstanceArg(args)) Sequence_PauseInstance(instance);
}

BUILTIN(F_SqPlay)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_play() - wrong number of arguments")) return;
    CSequenceInstance* instance = SequenceInstanceArg(args);
    if (!instance) return;
    // Enough for an instance that was paused part way: it goes on from where its head stands. The
    // rest of the function is for one that has run to its end.
    Sequence_ResumeInstance(instance);
    if (instance->m_finished != 1) return;
    // A finished sequence starts over from the end it plays away from: at 0 when running forwards,
    // at length - 1 when running backwards, so 59 for a length of 60. Both heads are set, as in
    // layer_sequence_headpos.
    if (instance->m_headDirection < 0)
    {
        if (CSequence* sequence = Sequence_Get(instance->m_sequenceIndex))
            instance->m_headPosition = instance->m_lastHeadPosition = sequence->m_length - 1;
    }
    else
    {
        instance->m_headPosition = instance->m_lastHeadPosition = 0;
    }
    // Cleared last, once the head is back at a starting point.
    instance->m_finished = 0;
}

BUILTIN(F_SqSpeedscale)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_speedscale() - wrong number of arguments")) return;
    if (CSequenceInstance* instance = SequenceInstanceArg(args)) instance->m_speedScale = Arg_GetFloat(args, 1);
}

// Generates a getter for a field of the element, so it answers whether or not the sequence is
// playing. The getters for head, pause, finish and speed further down read the live instance
// instead and keep their preset without one.
#define SQ_GETTER(fn, name, value)                                                                           \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                                  \
        if (CLayerSequenceElement* e = SequenceElementArg(args)) SetReal(result, double(value));              \
    }

SQ_GETTER(F_SqGetX, "layer_sequence_get_x", e->m_x)
SQ_GETTER(F_SqGetY, "layer_sequence_get_y", e->m_y)
SQ_GETTER(F_SqGetAngle, "layer_sequence_get_angle", e->m_angle)
SQ_GETTER(F_SqGetXscale, "layer_sequence_get_xscale", e->m_xscale)
SQ_GETTER(F_SqGetYscale, "layer_sequence_get_yscale", e->m_yscale)

#define SQ_INSTANCE_GETTER(fn, name, preset, value)                                                          \
    BUILTIN(fn)                                                                                        \
    {                                                                                                        \
        SetReal(result, preset);                                                                              \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                                  \
        if (CSequenceInstance* i = SequenceInstanceArg(args)) SetReal(result, double(value));                 \
    }

SQ_INSTANCE_GETTER(F_SqGetHeadpos, "layer_sequence_get_headpos", -1, i->m_headPosition)
SQ_INSTANCE_GETTER(F_SqGetHeaddir, "layer_sequence_get_headdir", 1, i->m_headDirection)
SQ_INSTANCE_GETTER(F_SqIsPaused, "layer_sequence_is_paused", -1, i->m_paused ? 1 : 0)
SQ_INSTANCE_GETTER(F_SqIsFinished, "layer_sequence_is_finished", -1, i->m_finished ? 1 : 0)
SQ_INSTANCE_GETTER(F_SqGetSpeedscale, "layer_sequence_get_speedscale", -1, i->m_speedScale)

BUILTIN(F_SqGetSequence)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_get_sequence() - wrong number of arguments")) return;
    CSequenceInstance* instance = SequenceInstanceArg(args);
    // Two steps can fail: there may be no live instance, or its sequence may no longer be found.
    // Both leave -1. On success the script gets the sequence as a struct, not its index.
    if (CSequence* sequence = instance ? Sequence_Get(instance->m_sequenceIndex) : nullptr)
        SetStruct(result, sequence);
}

// Gives the script the live instance as a struct. Unlike an element id it stands for the playing
// state, so before the element has been set up there is nothing to return and the answer is -1.
BUILTIN(F_SqGetInstance)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_get_instance() - wrong number of arguments")) return;
    if (CSequenceInstance* instance = SequenceInstanceArg(args)) SetStruct(result, instance);
}

BUILTIN(F_SqGetLength)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_get_length() - wrong number of arguments")) return;
    CSequenceInstance* instance = SequenceInstanceArg(args);
    if (CSequence* sequence = instance ? Sequence_Get(instance->m_sequenceIndex) : nullptr)
        SetReal(result, sequence->m_length);
}

// Asks whether the target room has an element for a given sequence. It compares the sequence index
// held by each element, so an element counts even when it has no live instance.
BUILTIN(F_SequenceInstanceExists)
{
    SetBool(result, false);
    if (!Count(argc, 1, "sequence_instance_exists() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    const int32_t sequence = Arg_GetInt32(args, 0);
    for (int32_t id : room->GetSequenceElements())
    {
        // The list holds sequence element ids only; the type test keeps a
        // reused id of another element from being read as one.
        CLayerElement* e = Layer_FindElement(room, id);
        if (e && e->m_type == LAYER_ELEMENT_SEQUENCE &&
            static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex == sequence)
            return SetBool(result, true);
    }
}

} // namespace

// ---------------------------------------------------------------------------

CRoom* Layer_GetTargetRoom()
{
    // The usual case, and the one that gives the room being played. The create functions compare
    // their room with Room_GetCurrent to decide on run-time set-up, so what is returned here also
    // settles that.
    if (g_TargetRoom == -1) return Room_GetCurrent();
    std::vector<CRoom*>& rooms = Room_RunRooms();
    // The index comes from a script unchecked, so both ends are tested before it is used on the
    // vector.
    if (g_TargetRoom >= 0 && size_t(g_TargetRoom) < rooms.size())
    {
        CRoom* live = rooms[size_t(g_TargetRoom)];
        // A live room is used only when it is persistent. One that is not is passed over for its
        // definition below, so a change made through its index goes into the definition.
        if (live && live->m_persistent) return live;
    }
    if (CRoom* definition = Room_Get(g_TargetRoom)) return definition;
    // An index with neither a persistent live room nor a definition ends up at the current room,
    // not at null. Callers still have to allow for null, since there may be no current room.
    return Room_GetCurrent();
}

// The stored index as it is, -1 included, so it can be saved and put back unchanged with
// Layer_SetTargetRoomIndex.
int32_t Layer_GetTargetRoomIndex()
{
    return g_TargetRoom;
}

void Layer_SetTargetRoomIndex(int32_t index)
{
    g_TargetRoom = index;
}

// Example: a map at x 100 on a layer with offset 8, tiles 16 wide. Room position 125 is 17 into
// the map, and 17 / 16 rounded down is column 1. The outputs are written only when the answer is
// true.
bool Tilemap_CellAtPixel(const CLayerTilemapElement* m, int32_t tw, int32_t th, float x, float y,
                         int32_t* column, int32_t* row)
{
    if (!m || tw <= 0 || th <= 0) return false;
    float ox = m->m_x, oy = m->m_y;
    // A tilemap that is on no layer is placed by its own position alone.
    if (m->m_pLayer)
    {
        ox += m->m_pLayer->m_xoffset;
        oy += m->m_pLayer->m_yoffset;
    }
    const float px = x - ox, py = y - oy;
    // The size in pixels is multiplied in 64 bits before it becomes a float, so a wide map of
    // large tiles does not overflow.
    const float w = float(int64_t(tw) * m->m_mapWidth), h = float(int64_t(th) * m->m_mapHeight);
    // Left and top edges belong to the map, right and bottom edges do not: with w at 160, 0 is
    // inside and 160 outside. The test is written as a negated "inside", so NaN, which fails each
    // comparison, counts as outside; an empty map has w or h of 0 and refuses all positions.
    if (!(px >= 0 && px < w && py >= 0 && py < h)) return false;
    *column = int32_t(std::floor((1.0f / float(tw)) * px));
    *row = int32_t(std::floor((1.0f / float(th)) * py));
    return true;
}

// Gives the map a new size and keeps the cells that lie within both. The new array is made and
// filled before the old one is released, since the cells are copied between them.
void Tilemap_Resize(CLayerTilemapElement* m, int32_t w, int32_t h)
{
    if (!m || (w == m->m_mapWidth && h == m->m_mapHeight)) return;
    // Neither side goes below 1, so a map that has been resized has at least one cell. The sizes
    // are raised after the test for "no change", which compares what the caller asked for.
    w = std::max(w, 1);
    h = std::max(h, 1);
    // The same limit as in layer_tilemap_create. It is tested before anything is allocated, so on
    // an error the map keeps its old size and cells.
    if (int64_t(w) * int64_t(h) > int64_t(INT32_MAX) / 4)
    {
        Error_Raise("tilemap size too large");
        return;
    }
    auto* tiles = static_cast<uint32_t*>(
        MemoryManager::Alloc(size_t(w) * size_t(h) * 4, "Files/Room/Room_Layers", __LINE__, true));
    if (m->m_pTiles)
    {
        // Copied row by row because a new width moves each row. Going from 4 by 3 to 6 by 2, two
        // rows of four cells are kept, and row 1 moves from entry 4 to entry 6. One block copy
        // would shear the picture.
        const int32_t rows = std::min(h, m->m_mapHeight), cols = std::min(w, m->m_mapWidth);
        for (int32_t r = 0; r < rows; ++r)
            std::copy_n(m->m_pTiles + size_t(r) * size_t(m->m_mapWidth), std::max(cols, 0),
                        tiles + size_t(r) * size_t(w));
        // After a load the cells may lie inside the data file's memory, which is not an allocation
        // of their own and must not be freed. From here on the map owns its array.
        if (!WAD_ContainsPointer(m->m_pTiles)) MemoryManager::Free(m->m_pTiles);
    }
    // Pointer and sizes change together: width is the row stride for all cell lookups, so a new
    // array with the old width would be read at the wrong places.
    m->m_pTiles = tiles;
    m->m_mapWidth = w;
    m->m_mapHeight = h;
}

// Makes the functions above callable from scripts under their script names. A built-in that is not
// in this table cannot be reached by name, whatever its macro generates.
void Layer_RegisterBuiltins()
{
    // Each entry gives the script name, the function and an argument count. The functions still
    // test argc themselves, and a few take fewer than the number here: layer_create and
    // layer_tile_exists are listed with 2 and accept 1. Two names may share a function, as
    // layer_background_sprite and layer_background_change do. The table is static, so its entries
    // stay valid after this returns.
    static const BuiltinFunctionEntry kEntries[] = {
        {"layer_get_id", F_LayerGetId, 1},
        {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
        {"layer_get_depth", F_LayerGetDepth, 1},
        {"layer_create", F_LayerCreate, 2},
        {"layer_destroy", F_LayerDestroy, 1},
        {"layer_destroy_instances", F_LayerDestroyInstances, 1},
        {"layer_add_instance", F_LayerAddInstance, 2},
        {"layer_has_instance", F_LayerHasInstance, 2},
        {"layer_set_visible", F_LayerSetVisible, 2},
        {"layer_get_visible", F_LayerGetVisible, 1},
        {"layer_exists", F_LayerExists, 1},
        {"layer_x", F_LayerX, 2},
        {"layer_y", F_LayerY, 2},
        {"layer_get_x", F_LayerGetX, 1},
        {"layer_get_y", F_LayerGetY, 1},
        {"layer_hspeed", F_LayerHspeed, 2},
        {"layer_vspeed", F_LayerVspeed, 2},
        {"layer_get_hspeed", F_LayerGetHspeed, 1},
        {"layer_get_vspeed", F_LayerGetVspeed, 1},
        {"layer_script_begin", F_LayerScriptBegin, 2},
        {"layer_script_end", F_LayerScriptEnd, 2},
        {"layer_shader", F_LayerShader, 2},
        {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
        {"layer_get_script_end", F_LayerGetScriptEnd, 1},
        {"layer_get_shader", F_LayerGetShader, 1},
        {"layer_set_target_room", F_LayerSetTargetRoom, 1},
        {"layer_get_target_room", F_LayerGetTargetRoom, 0},
        {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
        {"layer_get_all", F_LayerGetAll, 0},
        {"layer_get_all_elements", F_LayerGetAllElements, 1},
        {"layer_get_name", F_LayerGetName, 1},
        {"layer_depth", F_LayerDepth, 2},
        {"layer_get_element_layer", F_LayerGetElementLayer, 1},
        {"layer_get_element_type", F_LayerGetElementType, 1},
        {"layer_element_move", F_LayerElementMove, 2},
        {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
        {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
        {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
        {"layer_background_get_id", F_BgGetId, 1},
        {"layer_background_exists", F_BgExists, 2},
        {"layer_background_create", F_BgCreate, 2},
        {"layer_background_destroy", F_BgDestroy, 1},
        {"layer_background_visible", F_BgVisible, 2},
        {"layer_background_htiled", F_BgHtiled, 2},
        {"layer_background_vtiled", F_BgVtiled, 2},
        {"layer_background_xscale", F_BgXscale, 2},
        {"layer_background_yscale", F_BgYscale, 2},
        {"layer_background_stretch", F_BgStretch, 2},
        {"layer_background_blend", F_BgBlend, 2},
        {"layer_background_alpha", F_BgAlpha, 2},
        {"layer_background_index", F_BgIndex, 2},
        {"layer_background_speed", F_BgSpeed, 2},
        {"layer_background_sprite", F_BgSprite, 2},
        {"layer_background_change", F_BgSprite, 2},
        {"layer_background_get_visible", F_BgGetVisible, 1},
        {"layer_background_get_sprite", F_BgGetSprite, 1},
        {"layer_background_get_htiled", F_BgGetHtiled, 1},
        {"layer_background_get_vtiled", F_BgGetVtiled, 1},
        {"layer_background_get_xscale", F_BgGetXscale, 1},
        {"layer_background_get_yscale", F_BgGetYscale, 1},
        {"layer_background_get_stretch", F_BgGetStretch, 1},
        {"layer_background_get_blend", F_BgGetBlend, 1},
        {"layer_background_get_alpha", F_BgGetAlpha, 1},
        {"layer_background_get_index", F_BgGetIndex, 1},
        {"layer_background_get_speed", F_BgGetSpeed, 1},
        {"layer_sprite_get_id", F_SpGetId, 2},
        {"layer_sprite_exists", F_SpExists, 2},
        {"layer_sprite_create", F_SpCreate, 4},
        {"layer_sprite_destroy", F_SpDestroy, 1},
        {"layer_sprite_change", F_SpChange, 2},
        {"layer_sprite_index", F_SpIndex, 2},
        {"layer_sprite_speed", F_SpSpeed, 2},
        {"layer_sprite_xscale", F_SpXscale, 2},
        {"layer_sprite_yscale", F_SpYscale, 2},
        {"layer_sprite_angle", F_SpAngle, 2},
        {"layer_sprite_blend", F_SpBlend, 2},
        {"layer_sprite_alpha", F_SpAlpha, 2},
        {"layer_sprite_x", F_SpX, 2},
        {"layer_sprite_y", F_SpY, 2},
        {"layer_sprite_get_sprite", F_SpGetSprite, 1},
        {"layer_sprite_get_index", F_SpGetIndex, 1},
        {"layer_sprite_get_speed", F_SpGetSpeed, 1},
        {"layer_sprite_get_xscale", F_SpGetXscale, 1},
        {"layer_sprite_get_yscale", F_SpGetYscale, 1},
        {"layer_sprite_get_angle", F_SpGetAngle, 1},
        {"layer_sprite_get_blend", F_SpGetBlend, 1},
        {"layer_sprite_get_alpha", F_SpGetAlpha, 1},
        {"layer_sprite_get_x", F_SpGetX, 1},
        {"layer_sprite_get_y", F_SpGetY, 1},
        {"instance_activate_layer", F_InstanceActivateLayer, 1},
        {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
        {"layer_tilemap_get_id", F_TmGetId, 1},
        {"layer_tilemap_exists", F_TmExists, 2},
        {"layer_tilemap_create", F_TmCreate, 6},
        {"layer_tilemap_destroy", F_TmDestroy, 1},
        {"tilemap_tileset", F_TmTileset, 2},
        {"tilemap_x", F_TmX, 2},
        {"tilemap_y", F_TmY, 2},
        {"tilemap_set", F_TmSet, 4},
        {"tilemap_set_at_pixel", F_TmSetAtPixel, 4},
        {"tileset_get_texture", F_TilesetGetTexture, 1},
        {"tileset_get_uvs", F_TilesetGetUVs, 1},
        {"tileset_get_name", F_TilesetGetName, 1},
        {"tileset_get_info", F_TilesetGetInfo, 1},
        {"tilemap_get_tileset", F_TmGetTileset, 1},
        {"tilemap_get_tile_width", F_TmGetTileWidth, 1},
        {"tilemap_get_tile_height", F_TmGetTileHeight, 1},
        {"tilemap_get_width", F_TmGetWidth, 1},
        {"tilemap_get_height", F_TmGetHeight, 1},
        {"tilemap_set_width", F_TmSetWidth, 2},
        {"tilemap_set_height", F_TmSetHeight, 2},
        {"tilemap_get_x", F_TmGetX, 1},
        {"tilemap_get_y", F_TmGetY, 1},
        {"tilemap_get", F_TmGet, 3},
        {"tilemap_get_at_pixel", F_TmGetAtPixel, 3},
        {"tilemap_get_cell_x_at_pixel", F_TmGetCellXAtPixel, 3},
        {"tilemap_get_cell_y_at_pixel", F_TmGetCellYAtPixel, 3},
        {"tilemap_clear", F_TmClear, 2},
        {"draw_tilemap", F_DrawTilemap, 3},
        {"draw_tile", F_DrawTile, 5},
        {"tilemap_set_global_mask", F_TmSetGlobalMask, 1},
        {"tilemap_get_global_mask", F_TmGetGlobalMask, 0},
        {"tilemap_set_mask", F_TmSetMask, 2},
        {"tilemap_get_mask", F_TmGetMask, 1},
        {"tilemap_get_frame", F_TmGetFrame, 1},
        {"tile_set_empty", F_TileSetEmpty, 1},
        {"tile_set_index", F_TileSetIndex, 2},
        {"tile_set_flip", F_TileSetFlip, 2},
        {"tile_set_mirror", F_TileSetMirror, 2},
        {"tile_set_rotate", F_TileSetRotate, 2},
        {"tile_get_empty", F_TileGetEmpty, 1},
        {"tile_get_index", F_TileGetIndex, 1},
        {"tile_get_flip", F_TileGetFlip, 1},
        {"tile_get_mirror", F_TileGetMirror, 1},
        {"tile_get_rotate", F_TileGetRotate, 1},
        {"layer_tile_exists", F_TlExists, 2},
        {"layer_tile_create", F_TlCreate, 8},
        {"layer_tile_destroy", F_TlDestroy, 1},
        {"layer_tile_change", F_TlChange, 2},
        {"layer_tile_xscale", F_TlXscale, 2},
        {"layer_tile_yscale", F_TlYscale, 2},
        {"layer_tile_blend", F_TlBlend, 2},
        {"layer_tile_alpha", F_TlAlpha, 2},
        {"layer_tile_x", F_TlX, 2},
        {"layer_tile_y", F_TlY, 2},
        {"layer_tile_region", F_TlRegion, 5},
        {"layer_tile_visible", F_TlVisible, 2},
        {"layer_tile_get_sprite", F_TlGetSprite, 1},
        {"layer_tile_get_xscale", F_TlGetXscale, 1},
        {"layer_tile_get_yscale", F_TlGetYscale, 1},
        {"layer_tile_get_blend", F_TlGetBlend, 1},
        {"layer_tile_get_alpha", F_TlGetAlpha, 1},
        {"layer_tile_get_x", F_TlGetX, 1},
        {"layer_tile_get_y", F_TlGetY, 1},
        {"layer_tile_get_region", F_TlGetRegion, 1},
        {"layer_tile_get_visible", F_TlGetVisible, 1},
        {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
        {"layer_sequence_create", F_SqCreate, 4},
        {"layer_sequence_destroy", F_SqDestroy, 1},
        {"layer_sequence_exists", F_SqExists, 2},
        {"layer_sequence_x", F_SqX, 2},
        {"layer_sequence_y", F_SqY, 2},
        {"layer_sequence_angle", F_SqAngle, 2},
        {"layer_sequence_xscale", F_SqXscale, 2},
        {"layer_sequence_yscale", F_SqYscale, 2},
        {"layer_sequence_headpos", F_SqHeadpos, 2},
        {"layer_sequence_headdir", F_SqHeaddir, 2},
        {"layer_sequence_pause", F_SqPause, 1},
        {"layer_sequence_play", F_SqPlay, 1},
        {"layer_sequence_speedscale", F_SqSpeedscale, 2},
        {"layer_sequence_get_x", F_SqGetX, 1},
        {"layer_sequence_get_y", F_SqGetY, 1},
        {"layer_sequence_get_angle", F_SqGetAngle, 1},
        {"layer_sequence_get_xscale", F_SqGetXscale, 1},
        {"layer_sequence_get_yscale", F_SqGetYscale, 1},
        {"layer_sequence_get_headpos", F_SqGetHeadpos, 1},
        {"layer_sequence_get_headdir", F_SqGetHeaddir, 1},
        {"layer_sequence_get_sequence", F_SqGetSequence, 1},
        {"layer_sequence_get_instance", F_SqGetInstance, 1},
        {"layer_sequence_is_paused", F_SqIsPaused, 1},
        {"layer_sequence_is_finished", F_SqIsFinished, 1},
        {"layer_sequence_get_speedscale", F_SqGetSpeedscale, 1},
        {"layer_sequence_get_length", F_SqGetLength, 1},
        {"sequence_instance_exists", F_SequenceInstanceExists, 1},
    };
    Function_AddTable(kEntries);
}
