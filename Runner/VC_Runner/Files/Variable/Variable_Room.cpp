// Room, background and view variables: global built-ins over the current
// room. Most tolerate the absence of a room (start-up, between rooms): a read
// then gives -1 and a write does nothing.

#include "Files/Background/Background.h"
#include "Files/Base/Console.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/Run.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Builtins.h"
#include "Orvane.h"

#include <algorithm>
#include <cmath>

namespace
{
// Background and view slots: an index outside 0..7 (none included) means slot 0.
int32_t Slot(int32_t arrayIndex)
{
    // The unsigned cast lets one comparison refuse both ends: -1 turns into 4294967295 and 8 is
    // past the last slot, so both give slot 0, while 7 stays 7. Code that indexes the room's
    // records goes through here, so a script's index cannot run off the arrays.
    return static_cast<uint32_t>(arrayIndex) < ROOM_SLOTS ? arrayIndex : 0;
}

// Shared answer of the getters that need a room. It returns true because the read itself
// succeeded: the script gets -1 and carries on, where false is kept for a raised error, as in
// SV_RoomSpeed.
bool NoRoom(RValue* out)
{
    Variable_ReturnReal(out, -1.0);
    return true;
}

// ---------------------------------------------------------------------------
// Room

bool GV_Room(CInstance*, int32_t, RValue* out)
{
    // Returned as a typed room reference, not a plain number, like room_first and room_last below.
    Variable_ReturnRef(out, REFTYPE_ROOM, Room_GetCurrentIndex());
    return true;
}
bool SV_Room(CInstance*, int32_t, RValue* value)
{
    // As room_goto: the change happens at the end of the step, without a
    // transition; a room that does not exist is an error.
    Command_RoomGoto(Arg_GetInt32(value, 0));
    return true;
}

bool GV_RoomFirst(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnRef(out, REFTYPE_ROOM, Room_First());
    return true;
}
bool GV_RoomLast(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnRef(out, REFTYPE_ROOM, Room_Last());
    return true;
}

bool GV_TransitionKind(CInstance*, int32_t, RValue* out)
{
    // SV_TransitionKind leaves this at 0, so a script that writes 3 reads back 0.
    Variable_ReturnReal(out, g_RunGlobals.transitionKind);
    return true;
}
bool SV_TransitionKind(CInstance*, int32_t, RValue* value)
{
    // Transitions are not drawn: the kind is reported and dropped.
    g_RunGlobals.transitionKind = Variable_SetterInt(value);
    g_pDebugConsole->Output("BUG: Room transitions don't function well - setting to 0 - look at "
                            "Variable_BuiltIn SV_TransitionKind() .\n");
    g_RunGlobals.transitionKind = 0;
    return true;
}

bool GV_TransitionSteps(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, 0.0);
    return true;
}
// Accepts the assignment and drops the value, so scripts that set it still run; a later read gives
// 0 from the getter above.
bool SV_TransitionSteps(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_InstanceCount(CInstance*, int32_t, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    // Counts the same active list that instance_id walks, so the indices that find an instance
    // there run from 0 to instance_count - 1.
    Variable_ReturnReal(out, room->m_active.count);
    return true;
}

bool GV_InstanceId(CInstance*, int32_t arrayIndex, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    // The answer when nothing is found: no room, or an index outside the active list. This getter
    // does not use NoRoom, and a bad index is not folded to 0 as Slot does for backgrounds and
    // views.
    double id = TARGET_NOONE;
    if (room && arrayIndex >= 0 && arrayIndex < room->m_active.count)
    {
        CInstance* instance = room->m_active.head;
        // The list is linked, so entry n costs n steps and a script loop over all instances costs
        // the square of their number. Entries follow the list's order, so an index may name
        // another instance once the list changes. The null test ends the walk should the links run
        // out before the count does.
        for (int32_t i = 0; i < arrayIndex && instance; ++i)
            instance = instance->m_pNext;
        if (instance) id = instance->m_id;
    }
    Variable_ReturnReal(out, id);
    return true;
}

// The field is a template argument, so each room variable gets its own plain function that fits
// the getter signature of the built-in table. A new int32 field of the room needs only a
// registration line, no new accessor.
template <int32_t CRoom::*Field> bool GV_RoomInt(CInstance*, int32_t, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    Variable_ReturnReal(out, room->*Field);
    return true;
}
template <int32_t CRoom::*Field> bool SV_RoomInt(CInstance*, int32_t, RValue* value)
{
    // The value is converted only when there is a room to hold it; without one it is not even
    // looked at.
    if (CRoom* room = Room_GetCurrent()) room->*Field = Variable_SetterInt(value);
    return true;
}

bool GV_RoomCaption(CInstance*, int32_t, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    // Without a room this gives an empty string instead of the -1 of NoRoom, so the result is a
    // string in either case.
    RValue_SetString(out, room ? room->m_caption.c_str() : "");
    return true;
}
bool SV_RoomCaption(CInstance*, int32_t, RValue* value)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return true;
    // Only strings are taken as they are. Any other kind, or a string value with a null pointer,
    // empties the caption: writing the number 5 gives no caption, not the text 5.
    if (value->Kind() == VALUE_STRING && value->pString)
        room->m_caption = value->pString->Text();
    else
        room->m_caption.clear();
    return true;
}

bool GV_RoomSpeed(CInstance*, int32_t, RValue* out)
{
    // Reads the rate of the game clock and not the room's own field, so it needs no room and has
    // no -1 case.
    Variable_ReturnReal(out, g_GameClock.GetFPS());
    return true;
}
bool SV_RoomSpeed(CInstance*, int32_t, RValue* value)
{
    const double speed = Variable_SetterReal(value);
    // Written as a negated test so that NaN, which fails every comparison, is refused together
    // with zero and negative speeds. The check is on the rounded value: 0.4 rounds to 0 and is
    // refused.
    if (!(std::nearbyint(speed) >= 1))
    {
        // Leaving here with false keeps both the clock and the room's speed as they were.
        Error_Raise("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // The header decides who owns the speed: the clock for the whole game, taking the fraction as
    // given, or the current room as a whole number. In the second case a write without a room is
    // dropped.
    if (g_Header.newGeneration)
        g_GameClock.SetFPS(speed);
    else if (CRoom* room = Room_GetCurrent())
        room->m_speed = static_cast<int32_t>(std::min(std::trunc(speed), 2147483647.0));
    // The cap is applied while the value is still a double, because converting a double beyond the
    // int32 range is undefined: 3000000000 is stored as 2147483647, and 59.9 as 59. The check
    // above has already ruled out NaN and negative values, so no lower bound is needed.
    return true;
}

// Room flags (uint8 fields): a flag is set when the rounded value is greater than 0.5.
template <uint8_t CRoom::*Field> bool GV_RoomFlag(CInstance*, int32_t, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    // Any non-zero byte reads as exactly 1, whatever value the field was filled with.
    Variable_ReturnReal(out, room->*Field ? 1.0 : 0.0);
    return true;
}
template <uint8_t CRoom::*Field> bool SV_RoomFlag(CInstance*, int32_t, RValue* value)
{
    if (CRoom* room = Room_GetCurrent()) room->*Field = Variable_SetterBool(value);
    return true;
}

bool GV_BackgroundColour(CInstance*, int32_t, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    // The colour is kept unsigned but read through int32, so a value with the top bit set comes
    // out negative: 0xFFFFFFFF reads as -1. The setter makes the reverse cast, so the bits survive
    // a read followed by a write.
    Variable_ReturnReal(out, static_cast<int32_t>(room->m_colour));
    return true;
}
bool SV_BackgroundColour(CInstance*, int32_t, RValue* value)
{
    if (CRoom* room = Room_GetCurrent()) room->m_colour = static_cast<uint32_t>(Variable_SetterInt(value));
    return true;
}

// ---------------------------------------------------------------------------
// Backgrounds and views: fields of one of the room's eight records. The
// kind of field decides the conversion: uint8 flags, floats, integers.

template <typename Record> Record* RecordOf(CRoom* room, int32_t arrayIndex);
// The general template above has no body, so a record type works with GV_Record and SV_Record only
// once it has a specialisation like these two. The caller must have checked the room for null, as
// it is dereferenced here.
template <> RoomBackground* RecordOf(CRoom* room, int32_t arrayIndex)
{
    return &room->m_backgrounds[Slot(arrayIndex)];
}
template <> CView* RecordOf(CRoom* room, int32_t arrayIndex)
{
    return &room->m_views[Slot(arrayIndex)];
}

// The ReadField overloads are chosen by the type of the record's field, so changing a field's type
// in its struct also changes how scripts see it. For bytes, any non-zero value reads as 1.
double ReadField(uint8_t v)
{
    return v ? 1.0 : 0.0;
}
// Widening is exact, but the field has already lost precision: a script that stores 0.1 reads back
// about 0.1000000015.
double ReadField(float v)
{
    return v;
}
double ReadField(int32_t v)
{
    return v;
}
// Goes through int32 like background_colour, so 0xFFFFFFFF reads as -1 and not as 4294967295. Of
// the fields registered below, only the background blend is unsigned.
double ReadField(uint32_t v)
{
    return static_cast<int32_t>(v);
}
// The WriteField overloads take the field by non-const reference, so they bind only to a field of
// exactly that type. A field of another width fails to compile instead of being converted
// silently.
void WriteField(uint8_t& field, const RValue* value)
{
    field = Variable_SetterBool(value);
}
void WriteField(float& field, const RValue* value)
{
    field = Variable_SetterFloat(value);
}
void WriteField(int32_t& field, const RValue* value)
{
    field = Variable_SetterInt(value);
}
// Counterpart of the unsigned ReadField: the value is converted as a signed integer first, so -1
// stores 0xFFFFFFFF.
void WriteField(uint32_t& field, const RValue* value)
{
    field = static_cast<uint32_t>(Variable_SetterInt(value));
}

// Builds one getter per field: find the record by index, pick the field, let ReadField convert it.
// For example background_x[3] reads m_backgrounds[3].x, and background_x[9] reads slot 0. T has to
// be spelled out at registration because the type of Field depends on it.
template <typename Record, typename T, T Record::*Field>
bool GV_Record(CInstance*, int32_t arrayIndex, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    Variable_ReturnReal(out, ReadField(RecordOf<Record>(room, arrayIndex)->*Field));
    return true;
}
// Dirty: the view setters that move or resize what is drawn mark the view
// changed, with or without a room.
template <typename Record, typename T, T Record::*Field, bool Dirty = false>
bool SV_Record(CInstance*, int32_t arrayIndex, RValue* value)
{
    // As in the other room setters, the value is left unconverted when there is no room.
    if (CRoom* room = Room_GetCurrent()) WriteField(RecordOf<Record>(room, arrayIndex)->*Field, value);
    if (Dirty) Graphics_SetViewDirty();
    return true;
}

// The size is not stored in the room's record: it is looked up from the slot's tileset on each
// read, so it follows a write to background_index at once. That is also why there is no setter.
template <bool Height> bool GV_BackgroundSize(CInstance*, int32_t arrayIndex, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    int32_t width = 0, height = 0;
    // No room and a failed lookup both read as 0, not -1. Both sizes are set back to 0 so that
    // nothing a failed call may have written reaches the script. The room test has to come first,
    // since the lookup dereferences it.
    if (!room || !Background_GetSize(room->m_backgrounds[Slot(arrayIndex)].tileset, &width, &height))
        width = height = 0;
    Variable_ReturnReal(out, Height ? height : width);
    return true;
}

bool GV_ViewCurrent(CInstance*, int32_t, RValue* out)
{
    // The room is only tested for presence; the index itself is run state shared by the whole
    // game, not a field of the room.
    if (!Room_GetCurrent()) return NoRoom(out);
    Variable_ReturnReal(out, g_RunGlobals.viewCurrent);
    return true;
}

using BG = RoomBackground;
} // namespace

// ---------------------------------------------------------------------------
// The view variables the camera built-ins share.

bool GV_ViewVisible(CInstance* self, int32_t i, RValue* out)
{
    // These wrappers stand outside the unnamed namespace, so other source files can link to them
    // by name, which they cannot do with the templates. Each one only fixes the record, type and
    // field.
    return GV_Record<CView, uint8_t, &CView::visible>(self, i, out);
}
bool SV_ViewVisible(CInstance* self, int32_t i, RValue* value)
{
    // Leaves Dirty at false, unlike the port setters below: showing or hiding a view does not mark
    // the view changed here.
    return SV_Record<CView, uint8_t, &CView::visible>(self, i, value);
}
bool GV_ViewXport(CInstance* self, int32_t i, RValue* out)
{
    return GV_Record<CView, int32_t, &CView::portX>(self, i, out);
}
bool SV_ViewXport(CInstance* self, int32_t i, RValue* value)
{
    // The last argument turns Dirty on. The four port setters must keep it, or a moved or resized
    // port would not be marked through this path.
    return SV_Record<CView, int32_t, &CView::portX, true>(self, i, value);
}
bool GV_ViewYport(CInstance* self, int32_t i, RValue* out)
{
    return GV_Record<CView, int32_t, &CView::portY>(self, i, out);
}
bool SV_ViewYport(CInstance* self, int32_t i, RValue* value)
{
    return SV_Record<CView, int32_t, &CView::portY, true>(self, i, value);
}
bool GV_ViewWport(CInstance* self, int32_t i, RValue* out)
{
    return GV_Record<CView, int32_t, &CView::portW>(self, i, out);
}
bool SV_ViewWport(CInstance* self, int32_t i, RValue* value)
{
    return SV_Record<CView, int32_t, &CView::portW, true>(self, i, value);
}
bool GV_ViewHport(CInstance* self, int32_t i, RValue* out)
{
    return GV_Record<CView, int32_t, &CView::portH>(self, i, out);
}
bool SV_ViewHport(CInstance* self, int32_t i, RValue* value)
{
    return SV_Record<CView, int32_t, &CView::portH, true>(self, i, value);
}

// Without a room there is no view to read or write.
bool GV_ViewSurfaceId(CInstance*, int32_t arrayIndex, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return NoRoom(out);
    // Gives a surface reference when there is a room, but the plain number -1 from NoRoom when
    // there is none.
    Variable_ReturnRef(out, REFTYPE_SURFACE, room->m_views[Slot(arrayIndex)].surfaceId);
    return true;
}
bool SV_ViewSurfaceId(CInstance*, int32_t arrayIndex, RValue* value)
{
    // Checked before the room is looked up, so the value goes through the resource check even when
    // there is no room to store it. The value is passed as an argument list of one, hence index 0.
    const int32_t surface = Arg_GetResourceChecked(value, 0, REFTYPE_SURFACE, nullptr, false, false);
    if (CRoom* room = Room_GetCurrent()) room->m_views[Slot(arrayIndex)].surfaceId = surface;
    return true;
}

bool GV_ViewCamera(CInstance*, int32_t arrayIndex, RValue* out)
{
    CRoom* room = Room_GetCurrent();
    // Without a room this gives 0, not the -1 of the other view fields, so 0 alone does not tell a
    // script that a room exists.
    Variable_ReturnReal(out, room ? room->m_views[Slot(arrayIndex)].cameraId : 0);
    return true;
}
bool SV_ViewCamera(CInstance* self, int32_t i, RValue* value)
{
    // Only the id in the view's slot changes; the view is not marked changed.
    return SV_Record<CView, int32_t, &CView::cameraId>(self, i, value);
}

// Each entry ties a script name to its getter and setter; a null setter marks a variable that has
// no write path, such as room_first.
void Variable_RegisterRoomBuiltins()
{
    Variable_AddBuiltin("room", GV_Room, SV_Room, true);
    Variable_AddBuiltin("room_first", GV_RoomFirst, nullptr, false);
    Variable_AddBuiltin("room_last", GV_RoomLast, nullptr, false);
    Variable_AddBuiltin("transition_kind", GV_TransitionKind, SV_TransitionKind, true);
    Variable_AddBuiltin("transition_steps", GV_TransitionSteps, SV_TransitionSteps, true);
}

void Variable_RegisterRoomStateBuiltins()
{
    Variable_AddBuiltin("instance_count", GV_InstanceCount, nullptr, false);
    Variable_AddBuiltin("instance_id", GV_InstanceId, nullptr, false);
    // Width and height have setters but pass false as the last argument, while the other entries
    // with a setter in this file pass true.
    Variable_AddBuiltin("room_width", GV_RoomInt<&CRoom::m_width>, SV_RoomInt<&CRoom::m_width>, false);
    Variable_AddBuiltin("room_height", GV_RoomInt<&CRoom::m_height>, SV_RoomInt<&CRoom::m_height>, false);
    Variable_AddBuiltin("room_caption", GV_RoomCaption, SV_RoomCaption, true);
    Variable_AddBuiltin("room_speed", GV_RoomSpeed, SV_RoomSpeed, true);
    Variable_AddBuiltin("room_persistent", GV_RoomFlag<&CRoom::m_persistent>,
                        SV_RoomFlag<&CRoom::m_persistent>, true);
    // Both spellings, color and colour, are separate entries over the same functions and the same
    // field, so a write through one is seen through the other. A change to one pair has to be made
    // to both.
    Variable_AddBuiltin("background_color", GV_BackgroundColour, SV_BackgroundColour, true);
    Variable_AddBuiltin("background_showcolor", GV_RoomFlag<&CRoom::m_showColour>,
                        SV_RoomFlag<&CRoom::m_showColour>, true);
    Variable_AddBuiltin("background_colour", GV_BackgroundColour, SV_BackgroundColour, true);
    Variable_AddBuiltin("background_showcolour", GV_RoomFlag<&CRoom::m_showColour>,
                        SV_RoomFlag<&CRoom::m_showColour>, true);
    Variable_AddBuiltin("background_visible", GV_Record<BG, uint8_t, &BG::visible>,
                        SV_Record<BG, uint8_t, &BG::visible>, true);
    Variable_AddBuiltin("background_foreground", GV_Record<BG, uint8_t, &BG::foreground>,
                        SV_Record<BG, uint8_t, &BG::foreground>, true);
    Variable_AddBuiltin("background_index", GV_Record<BG, int32_t, &BG::tileset>,
                        SV_Record<BG, int32_t, &BG::tileset>, true);
    Variable_AddBuiltin("background_x", GV_Record<BG, float, &BG::x>, SV_Record<BG, float, &BG::x>, true);
    Variable_AddBuiltin("background_y", GV_Record<BG, float, &BG::y>, SV_Record<BG, float, &BG::y>, true);
    Variable_AddBuiltin("background_width", GV_BackgroundSize<false>, nullptr, false);
    Variable_AddBuiltin("background_height", GV_BackgroundSize<true>, nullptr, false);
    Variable_AddBuiltin("background_htiled", GV_Record<BG, uint8_t, &BG::tileH>,
                        SV_Record<BG, uint8_t, &BG::tileH>, true);
    Variable_AddBuiltin("background_vtiled", GV_Record<BG, uint8_t, &BG::tileV>,
                        SV_Record<BG, uint8_t, &BG::tileV>, true);
    Variable_AddBuiltin("background_xscale", GV_Record<BG, float, &BG::xscale>,
                        SV_Record<BG, float, &BG::xscale>, true);
    Variable_AddBuiltin("background_yscale", GV_Record<BG, float, &BG::yscale>,
                        SV_Record<BG, float, &BG::yscale>, true);
    Variable_AddBuiltin("background_hspeed", GV_Record<BG, float, &BG::hspeed>,
                        SV_Record<BG, float, &BG::hspeed>, true);
    Variable_AddBuiltin("background_vspeed", GV_Record<BG, float, &BG::vspeed>,
                        SV_Record<BG, float, &BG::vspeed>, true);
    Variable_AddBuiltin("background_blend", GV_Record<BG, uint32_t, &BG::blend>,
                        SV_Record<BG, uint32_t, &BG::blend>, true);
    Variable_AddBuiltin("background_alpha", GV_Record<BG, float, &BG::alpha>,
                        SV_Record<BG, float, &BG::alpha>, true);
    Variable_AddBuiltin("view_enabled", GV_RoomFlag<&CRoom::m_viewsEnabled>,
                        SV_RoomFlag<&CRoom::m_viewsEnabled>, true);
    Variable_AddBuiltin("view_current", GV_ViewCurrent, nullptr, false);
    Variable_AddBuiltin("view_visible", GV_ViewVisible, SV_ViewVisible, true);
    // The view rectangle is kept in floats and the port rectangle in integers, so a fractional
    // position such as 10.5 can be held by view_xview but not by view_xport.
    Variable_AddBuiltin("view_xview", GV_Record<CView, float, &CView::viewX>,
                        SV_Record<CView, float, &CView::viewX, true>, true);
    Variable_AddBuiltin("view_yview", GV_Record<CView, float, &CView::viewY>,
                        SV_Record<CView, float, &CView::viewY, true>, true);
    Variable_AddBuiltin("view_wview", GV_Record<CView, float, &CView::viewW>,
                        SV_Record<CView, float, &CView::viewW, true>, true);
    Variable_AddBuiltin("view_hview", GV_Record<CView, float, &CView::viewH>,
                        SV_Record<CView, float, &CView::viewH, true>, true);
    Variable_AddBuiltin("view_xport", GV_ViewXport, SV_ViewXport, true);
    Variable_AddBuiltin("view_yport", GV_ViewYport, SV_ViewYport, true);
    Variable_AddBuiltin("view_wport", GV_ViewWport, SV_ViewWport, true);
    Variable_AddBuiltin("view_hport", GV_ViewHport, SV_ViewHport, true);
    Variable_AddBuiltin("view_angle", GV_Record<CView, float, &CView::angle>,
                        SV_Record<CView, float, &CView::angle, true>, true);
    // From here on the setters leave Dirty off: borders, speeds and the followed object store
    // their value without marking the view changed, unlike the rectangle and angle above.
    Variable_AddBuiltin("view_hborder", GV_Record<CView, int32_t, &CView::hborder>,
                        SV_Record<CView, int32_t, &CView::hborder>, true);
    Variable_AddBuiltin("view_vborder", GV_Record<CView, int32_t, &CView::vborder>,
                        SV_Record<CView, int32_t, &CView::vborder>, true);
    Variable_AddBuiltin("view_hspeed", GV_Record<CView, int32_t, &CView::hspeed>,
                        SV_Record<CView, int32_t, &CView::hspeed>, true);
    Variable_AddBuiltin("view_vspeed", GV_Record<CView, int32_t, &CView::vspeed>,
                        SV_Record<CView, int32_t, &CView::vspeed>, true);
    Variable_AddBuiltin("view_object", GV_Record<CView, int32_t, &CView::object>,
                        SV_Record<CView, int32_t, &CView::object>, true);
    Variable_AddBuiltin("view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId, true);
    Variable_AddBuiltin("view_camera", GV_ViewCamera, SV_ViewCamera, true);
}
