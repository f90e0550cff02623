// The instance built-in variables: the properties every instance has. They
// are registered first, so their ids are the positions in the list at the
// end of this file, and they are only ever called with an instance as self.

#include "Files/Base/ScriptError.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Builtins.h"
#include "Files/Variable/Variable_Registrars.h"

#include <cmath>
#include <cstring>

namespace
{
// Physics_GetBodyState gives angles in radians while the rotation and angular velocity reads
// answer in degrees. The matching setters pass the script's value on without converting it here.
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Answers a real, 1 or 0, and not a boolean value. With a mask of several bits, one set bit would
// be enough for 1.
void ReturnFlag(RValue* out, const CInstance* self, uint32_t flag)
{
    Variable_ReturnReal(out, (self->m_instanceFlags & flag) ? 1.0 : 0.0);
}

// Changes the given bits and nothing else. A flag with dependent state needs its own setter, as
// SV_Solid does for the collision tree.
void SetFlag(CInstance* self, uint32_t flag, bool on)
{
    self->m_instanceFlags = on ? (self->m_instanceFlags | flag) : (self->m_instanceFlags & ~flag);
}

// Flags that take the value narrowed to a float, rounded, and set when not 0.
bool FloatRoundedNotZero(const RValue* value)
{
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 0.5 becomes 0 and clears the flag, 0.6 becomes 1 and sets it. A negative value
    // such as -1 also sets it.
    return std::nearbyint(Variable_SetterFloat(value)) != 0.0f;
}

// Rounds in float precision, halves to even by default: 2.5 gives 2 and 3.5 gives 4. Values an
// int32 can't hold, and NaN, give INT32_MIN.
int32_t FloatRounded(const RValue* value)
{
    float r = std::nearbyint(Variable_SetterFloat(value));
    // The range is tested before the cast because casting an out-of-range float is undefined
    // behaviour. The upper bound is exclusive since 2147483647 has no float form and would round
    // up to 2147483648. NaN fails both comparisons and takes the INT32_MIN branch.
    return (r >= -2147483648.0f && r < 2147483648.0f) ? static_cast<int32_t>(r) : INT32_MIN;
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. Working in double keeps whole
// numbers above 16777216 exact, which a float would not.
int32_t Truncated(const RValue* value)
{
    double d = std::trunc(Variable_SetterReal(value));
    // Here the upper bound can be inclusive, because a double holds 2147483647 exactly. NaN and
    // values out of range become INT32_MIN.
    return (d >= -2147483648.0 && d <= 2147483647.0) ? static_cast<int32_t>(d) : INT32_MIN;
}

// Array index of alarm: one outside 0..11 (no index included) means alarm 0.
uint32_t AlarmIndex(int32_t arrayIndex)
{
    // The unsigned cast folds both range checks into one: -1 becomes 4294967295, which is not
    // below the alarm count, so it falls back to 0 like an index that is too large.
    return static_cast<uint32_t>(arrayIndex) < INSTANCE_ALARMS ? static_cast<uint32_t>(arrayIndex) : 0;
}

// A sprite reference written to sprite_index or mask_index. -1 (no sprite)
// is accepted: games clear a sprite that way.
int32_t SpriteArgument(const RValue* value)
{
    // The bare index is read first so that -1 can leave before the resource lookup, which is
    // bounded by the size of the sprite table.
    int32_t index = Arg_GetRefIndex(value, 0, REFTYPE_SPRITE, false);
    if (index == -1) return -1;
    return Arg_GetResource(value, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, false, false);
}

// ---------------------------------------------------------------------------
// Position and motion

bool GV_X(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->m_x);
    return true;
}
bool SV_X(CInstance* self, int32_t, RValue* value)
{
    // SetPosition takes both coordinates, so the current y is handed back unchanged. The value is
    // narrowed to a float first: 16777217 is stored as 16777216.
    self->SetPosition(Variable_SetterFloat(value), self->m_y);
    return true;
}
bool GV_Y(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->m_y);
    return true;
}
bool SV_Y(CInstance* self, int32_t, RValue* value)
{
    // Mirror of SV_X: the current x goes back in with the new y.
    self->SetPosition(self->m_x, Variable_SetterFloat(value));
    return true;
}

// Plain float fields.
template <float CInstance::*Field> bool GV_Float(CInstance* self, int32_t, RValue* out)
{
    // The field is a template argument, so every field gets a plain function of the signature the
    // registration needs, without a lookup at run time.
    Variable_ReturnReal(out, self->*Field);
    return true;
}
template <float CInstance::*Field> bool SV_Float(CInstance* self, int32_t, RValue* value)
{
    // Writes the field and tells nobody. Use it just for fields from which no other state has to
    // be brought up to date at once; the others go through SV_Through or a setter of their own.
    self->*Field = Variable_SetterFloat(value);
    return true;
}

// Fields with a setter that keeps dependent state consistent.
template <void (CInstance::*Setter)(float)> bool SV_Through(CInstance* self, int32_t, RValue* value)
{
    (self->*Setter)(Variable_SetterFloat(value));
    return true;
}

// Reports whether the instance's tree bit is set. It is registered without a setter, so scripts
// can't change the bit through this variable.
bool GV_InCollisionTree(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_IN_TREE);
    return true;
}

// Answers a typed object reference, not a plain number.
bool GV_ObjectIndex(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnRef(out, REFTYPE_OBJECT, self->m_objectIndex);
    return true;
}

// A self whose class string is "Object" answers the plain number -1; any other self answers an
// instance reference built from m_id.
bool GV_Id(CInstance* self, int32_t, RValue* out)
{
    // The null test must come first, since strcmp may not be given a null pointer.
    if (self->m_class && std::strcmp(self->m_class, "Object") == 0)
        Variable_ReturnReal(out, -1.0);
    else
        Variable_ReturnRef(out, REFTYPE_INSTANCE, self->m_id);
    return true;
}

bool GV_Alarm(CInstance* self, int32_t arrayIndex, RValue* out)
{
    // Reads and writes share AlarmIndex, so alarm without a usable index means the same slot in
    // both directions.
    Variable_ReturnReal(out, self->GetAlarm(AlarmIndex(arrayIndex)));
    return true;
}
bool SV_Alarm(CInstance* self, int32_t arrayIndex, RValue* value)
{
    // The count is truncated, not rounded: writing 2.9 sets the alarm to 2. NaN or a value too
    // large for an int32 arrives as INT32_MIN.
    self->SetAlarm(AlarmIndex(arrayIndex), Truncated(value));
    return true;
}

// ---------------------------------------------------------------------------
// Flags and depth

bool GV_Solid(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_SOLID);
    return true;
}
// Solidity affects membership of the collision tree, so this setter does more than change its bit:
// switching on reports the instance as moved, switching off may take it out of the tree.
bool SV_Solid(CInstance* self, int32_t, RValue* value)
{
    if (FloatRoundedNotZero(value))
    {
        // The dirty bit goes on together with the solid bit, so the next bbox_ read recomputes the
        // box.
        self->m_instanceFlags |= INST_SOLID | INST_BBOX_DIRTY;
        CollisionTree_MarkMoved(self);
        return true;
    }
    self->m_instanceFlags &= ~INST_SOLID;
    // An instance without an object counts as not interested. One whose object has collision
    // events, or is of interest to another's, must stay in the tree even when it is not solid.
    const bool interested =
        self->m_pObject && (self->m_pObject->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST));
    // Removal needs both conditions: the tree does not cover the whole room, and nothing about the
    // object requires the instance to be found there.
    if (!g_CollisionWholeRoom && !interested) CollisionTree_Remove(self);
    return true;
}

bool GV_Visible(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_VISIBLE);
    return true;
}
bool SV_Visible(CInstance* self, int32_t, RValue* value)
{
    // The value goes through float rounding, so with default rounding 0.5 hides the instance and
    // 0.6 shows it.
    SetFlag(self, INST_VISIBLE, FloatRoundedNotZero(value));
    return true;
}

// Read-only view of the managed bit, registered without a setter.
bool GV_Managed(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_MANAGED);
    return true;
}

bool GV_Persistent(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_PERSISTENT);
    return true;
}
bool SV_Persistent(CInstance* self, int32_t, RValue* value)
{
    // Changes just the bit, with the same rounding rule as visible.
    SetFlag(self, INST_PERSISTENT, FloatRoundedNotZero(value));
    return true;
}

// Stores the new depth at once but leaves the layer move to a queue. Code running in between can
// therefore read the new depth while the instance is still on its former layer.
bool SV_Depth(CInstance* self, int32_t, RValue* value)
{
    float depth = Variable_SetterFloat(value);
    // Writing the same depth queues nothing. The comparison is made after narrowing to float, so
    // writing 0.1 twice counts as no change although 0.1 has no exact float form.
    if (depth == self->m_depth) return true;
    self->m_depth = depth;
    // The layer follows between event phases.
    Run_AddDepthChange(self);
    return true;
}

// ---------------------------------------------------------------------------
// Bounding box: recomputed first when something moved it.

template <float CInstance::*Edge> bool GV_BBox(CInstance* self, int32_t, RValue* out)
{
    // The box is computed lazily: writers set the dirty bit, and the cost falls on the first read
    // that finds it set. Reading an edge field directly, without this test, could give the box of
    // an earlier position.
    if (self->m_instanceFlags & INST_BBOX_DIRTY) self->ComputeBoundingBox(true);
    Variable_ReturnReal(out, self->*Edge);
    return true;
}

// ---------------------------------------------------------------------------
// Sprite and image

bool GV_SpriteIndex(CInstance* self, int32_t, RValue* out)
{
    // A sprite reference is returned even for -1, so "no sprite" keeps the sprite type.
    Variable_ReturnRef(out, REFTYPE_SPRITE, self->m_spriteIndex);
    return true;
}
bool SV_SpriteIndex(CInstance* self, int32_t, RValue* value)
{
    // The change goes through SetSpriteIndex and not straight into m_spriteIndex; -1 from
    // SpriteArgument clears the sprite.
    self->SetSpriteIndex(SpriteArgument(value));
    return true;
}

// Reads through GetImageIndex, whereas the setter registered for image_index writes m_imageIndex
// directly. The value read is what that method makes of the stored one.
bool GV_ImageIndex(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->GetImageIndex());
    return true;
}

// Answers the frame when the animation stands still and -1 when it runs. It takes the raw
// m_imageIndex, not the result of GetImageIndex.
bool GV_ImageSingle(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->m_imageSpeed == 0 ? self->m_imageIndex : -1.0);
    return true;
}
// One write controls two fields. Writing 3 stores frame 3 and speed 0, so reading gives 3; writing
// -1 leaves the frame alone and sets speed 1, so reading gives -1.
bool SV_ImageSingle(CInstance* self, int32_t, RValue* value)
{
    double v = Variable_SetterReal(value);
    // A negative value restarts at speed 1 whatever the speed was before the freeze; the earlier
    // speed is not kept.
    if (v < 0)
        self->m_imageSpeed = 1;
    else
    {
        self->m_imageIndex = static_cast<float>(v);
        self->m_imageSpeed = 0;
    }
    return true;
}

// The count comes from the instance's own method, so no sprite lookup is done here.
bool GV_ImageNumber(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->GetImageNumber());
    return true;
}

// Sprite size and origin times the scale; 0 without a sprite.
enum SpriteMeasure
{
    SPRITE_WIDTH,
    SPRITE_HEIGHT,
    SPRITE_XOFFSET,
    SPRITE_YOFFSET
};
// One function per measure: the switch tests the template argument, so each instantiation has a
// single case that can run.
template <SpriteMeasure M> bool GV_SpriteMeasure(CInstance* self, int32_t, RValue* out)
{
    int32_t w, h, xo, yo;
    float result = 0;
    // Both calls must succeed before the four integers are used, since they hold no value until
    // Sprite_GetGeometry fills them. On failure the result stays 0.
    if (Sprite_Exists(self->m_spriteIndex) && Sprite_GetGeometry(self->m_spriteIndex, &w, &h, &xo, &yo))
    {
        switch (M)
        {
        case SPRITE_WIDTH:
            // The sign of the scale is kept: a sprite 32 wide with an x scale of -2 gives -64, so
            // the width can be negative for a mirrored instance.
            result = float(w) * self->m_imageXScale;
            break;
        case SPRITE_HEIGHT:
            result = float(h) * self->m_imageYScale;
            break;
        case SPRITE_XOFFSET:
            // The origin scales along with the size: an origin at 16 with scale 0.5 reads as 8.
            result = float(xo) * self->m_imageXScale;
            break;
        case SPRITE_YOFFSET:
            result = float(yo) * self->m_imageYScale;
            break;
        }
    }
    Variable_ReturnReal(out, result);
    return true;
}

bool SV_ImageAlpha(CInstance* self, int32_t, RValue* value)
{
    // The store comes before the update, because UpdateUntransformedFlag takes no argument and can
    // see the new alpha only in the instance.
    self->m_imageAlpha = Variable_SetterFloat(value);
    self->UpdateUntransformedFlag();
    return true;
}

bool GV_ImageBlend(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->m_imageBlend);
    return true;
}
bool SV_ImageBlend(CInstance* self, int32_t, RValue* value)
{
    // Read as a 32-bit integer and not through a float, which keeps just 24 significant bits and
    // would round the low bits of a larger value.
    self->m_imageBlend = Arg_GetUInt32(value, 0);
    // Blend, like alpha, counts toward the untransformed flag, so the flag is refreshed after the
    // store.
    self->UpdateUntransformedFlag();
    return true;
}

bool GV_MaskIndex(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnRef(out, REFTYPE_SPRITE, self->m_maskIndex);
    return true;
}
bool SV_MaskIndex(CInstance* self, int32_t, RValue* value)
{
    // Accepts the same arguments as sprite_index, -1 included, and leaves the follow-up work to
    // SetMaskIndex.
    self->SetMaskIndex(SpriteArgument(value));
    return true;
}

// ---------------------------------------------------------------------------
// Path and timeline: reads without a record give fixed values; most writes
// create the record.

bool GV_PathIndex(CInstance* self, int32_t, RValue* out)
{
    // PathTimelineIfAny returns null where there is no record, so reading does not create one. The
    // answer is then a path reference holding -1.
    const InstancePathTimeline* pt = self->PathTimelineIfAny();
    Variable_ReturnRef(out, REFTYPE_PATH, pt ? pt->pathIndex : -1);
    return true;
}

// Missing is what a read gives for an instance without a record. It is chosen for each variable at
// registration: 1 for path_scale, -1 for the timeline position and speed, 0 for the others.
template <float InstancePathTimeline::*Field, int Missing>
bool GV_PathTimelineFloat(CInstance* self, int32_t, RValue* out)
{
    const InstancePathTimeline* pt = self->PathTimelineIfAny();
    Variable_ReturnReal(out, pt ? double(pt->*Field) : double(Missing));
    return true;
}
template <float InstancePathTimeline::*Field>
bool SV_PathTimelineFloat(CInstance* self, int32_t, RValue* value)
{
    // Uses the creating accessor. From the first write on, the other path and timeline reads take
    // their values from the record and no longer from their Missing values.
    self->PathTimeline().*Field = Variable_SetterFloat(value);
    return true;
}

bool GV_PathEndAction(CInstance* self, int32_t, RValue* out)
{
    const InstancePathTimeline* pt = self->PathTimelineIfAny();
    // Without a record the end action reads as 0.
    Variable_ReturnReal(out, pt ? pt->pathEndAction : 0);
    return true;
}
bool SV_PathEndAction(CInstance* self, int32_t, RValue* value)
{
    // Rounded, unlike alarm, which truncates: 1.6 gives 2 here and 1 there.
    self->SetPathEndAction(FloatRounded(value));
    return true;
}

// Answers a plain number, -1 without a record, while path_index answers a reference.
bool GV_TimelineIndex(CInstance* self, int32_t, RValue* out)
{
    const InstancePathTimeline* pt = self->PathTimelineIfAny();
    Variable_ReturnReal(out, pt ? pt->timelineIndex : -1);
    return true;
}
bool SV_TimelineIndex(CInstance* self, int32_t, RValue* value)
{
    // The rounded index goes through SetTimelineIndex, so the instance can adjust what depends on
    // it.
    self->SetTimelineIndex(FloatRounded(value));
    return true;
}

// Running and looping are bits in the instance flags, not fields of the path and timeline record,
// so reading or writing them works without a record.
bool GV_TimelineRunning(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_TIMELINE_RUNNING);
    return true;
}
bool SV_TimelineRunning(CInstance* self, int32_t, RValue* value)
{
    // Converted by Variable_SetterBool, not by the float rounding used for visible, solid and
    // persistent.
    SetFlag(self, INST_TIMELINE_RUNNING, Variable_SetterBool(value));
    return true;
}
bool GV_TimelineLoop(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_TIMELINE_LOOP);
    return true;
}
bool SV_TimelineLoop(CInstance* self, int32_t, RValue* value)
{
    SetFlag(self, INST_TIMELINE_LOOP, Variable_SetterBool(value));
    return true;
}

// ---------------------------------------------------------------------------
// Engine-wide values reached through an instance

bool GV_AsyncLoad(CInstance*, int32_t, RValue* out)
{
    // The unnamed self shows that the instance plays no part: every instance reads the same global
    // map reference.
    Variable_ReturnRef(out, REFTYPE_DS_MAP, g_AsyncLoad);
    return true;
}
bool GV_EventData(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnRef(out, REFTYPE_DS_MAP, g_EventDataMap);
    return true;
}
bool GV_DisplayAA(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, Graphics_GetDisplayAA());
    return true;
}
bool GV_DeltaTime(CInstance*, int32_t, RValue* out)
{
    // Converted to double explicitly, since the script value is a real.
    Variable_ReturnReal(out, double(Run_GetStepDelta()));
    return true;
}
bool GV_WebGLEnabled(CInstance*, int32_t, RValue* out)
{
    // A constant: the answer depends neither on the platform nor on the graphics state.
    Variable_ReturnReal(out, 1.0);
    return true;
}

// ---------------------------------------------------------------------------
// Physics: every variable works on the instance's body.

// The room's world and its metres-per-pixel scale; null without a room or world.
void* PhysicsWorld(float* scale)
{
    // The scale is written only when a world is returned. A caller must give it a starting value
    // or test the result before using it.
    CRoom* room = Room_GetCurrent();
    if (!room || !room->m_pPhysicsWorldObject) return nullptr;
    *scale = room->m_pixelsToMetres;
    return room->m_pPhysicsWorldObject;
}

// Converts between velocity per second and speed per step: the speed reads divide by it and the
// speed writes multiply by it.
double StepsPerSecond()
{
    return Physics_StepsPerSecond(Room_GetCurrent());
}

// The body of self, or false (result undefined) when it has none.
bool BodyOf(CInstance* self, PhysicsBodyState* body, RValue* out)
{
    // The state in body may be used only after true. On false the result has already been set, so
    // a getter can return at once.
    if (self->m_pPhysicsObject && Physics_GetBodyState(self->m_pPhysicsObject, body)) return true;
    RValue_SetUndefined(out);
    return false;
}

// Setters need a physics object; those of positions and velocities also the room's world.
bool CanSetPhysics(CInstance* self)
{
    // Raises the script error itself, so a setter just returns false when this does. An instance
    // without an object or a name is reported as "<undefined>".
    if (self->m_pPhysicsObject) return true;
    Error_Raise("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                "this object.",
                self->m_pObject && self->m_pObject->m_name ? self->m_pObject->m_name : "<undefined>");
    return false;
}
// Two kinds of failure are kept apart because SV_PhysicsVector treats them differently: without a
// room the write is dropped quietly, without a world it is an error.
enum class WorldCheck
{
    NoRoom,
    NoWorld,
    Ready
};
WorldCheck WorldForSetter(float* scale)
{
    // Tested separately because PhysicsWorld returns null in both cases and could not tell a
    // missing room from a room without physics.
    if (!Room_GetCurrent()) return WorldCheck::NoRoom;
    if (PhysicsWorld(scale)) return WorldCheck::Ready;
    Error_Raise("Can not set any physics properties as physics has not been in this room.");
    return WorldCheck::NoWorld;
}

// Selects the case inside GV_Physics; these are not variable ids, so their order is free. A new
// entry needs a case there, and one in UsesScale too if it is a distance or a velocity in pixels.
enum PhysicsRead
{
    PHY_ROTATION,
    PHY_X,
    PHY_Y,
    PHY_ANGULAR_VELOCITY,
    PHY_VX,
    PHY_VY,
    PHY_SPEED_X,
    PHY_SPEED_Y,
    PHY_ANGULAR_DAMPING,
    PHY_LINEAR_DAMPING,
    PHY_BULLET,
    PHY_FIXED_ROTATION,
    PHY_ACTIVE,
    PHY_MASS,
    PHY_INERTIA,
    PHY_COM_X,
    PHY_COM_Y,
    PHY_SPEED,
    PHY_DYNAMIC,
    PHY_KINEMATIC,
    PHY_SLEEPING,
    PHY_XPREVIOUS,
    PHY_YPREVIOUS,
};

// Decides which reads need the room's world. The others, such as mass or damping, can be answered
// from the body alone. A length left out of this list would be divided by the default scale of 1
// and come out in metres.
constexpr bool UsesScale(PhysicsRead r)
{
    switch (r)
    {
    case PHY_X:
    case PHY_Y:
    case PHY_VX:
    case PHY_VY:
    case PHY_SPEED_X:
    case PHY_SPEED_Y:
    case PHY_COM_X:
    case PHY_COM_Y:
    case PHY_SPEED:
    case PHY_XPREVIOUS:
    case PHY_YPREVIOUS:
        return true;
    default:
        return false;
    }
}

// A zero scale or step rate reads as 0 rather than dividing by zero.
double Over(double a, double b)
{
    // With 0.1 metres per pixel, a position of 32 metres gives 32 / 0.1 = 320 pixels.
    return b != 0 ? a / b : 0.0;
}

// Shared getter for the body's properties. It takes the body state, then the scale if the property
// needs it, then computes one value. A missing body or world gives undefined and still returns
// true, so a read raises no error here.
template <PhysicsRead R> bool GV_Physics(CInstance* self, int32_t, RValue* out)
{
    PhysicsBodyState b;
    if (!BodyOf(self, &b, out)) return true;
    // Stays 1 for reads that don't use the scale, since PhysicsWorld is not called for them.
    float scale = 1;
    if (UsesScale(R) && !PhysicsWorld(&scale))
    {
        RValue_SetUndefined(out);
        return true;
    }
    const double sps = StepsPerSecond();
    double v = 0;
    switch (R)
    {
    case PHY_ROTATION:
        // Narrowed to a float after the conversion, unlike the angular velocity below, which keeps
        // double precision.
        v = float(b.angle * kRadToDeg);
        break;
    case PHY_X:
        v = Over(b.x, scale);
        break;
    case PHY_Y:
        v = Over(b.y, scale);
        break;
    case PHY_ANGULAR_VELOCITY:
        v = b.angularVelocity * kRadToDeg;
        break;
    case PHY_VX:
        v = Over(b.vx, scale);
        break;
    case PHY_VY:
        v = Over(b.vy, scale);
        break;
    case PHY_SPEED_X:
        // Two divisions: metres per second to pixels per second, then to pixels per step. With vx
        // 6, scale 0.1 and 60 steps per second, 6 / 0.1 = 60 and 60 / 60 = 1 pixel per step.
        v = Over(Over(b.vx, scale), sps);
        break;
    case PHY_SPEED_Y:
        v = Over(Over(b.vy, scale), sps);
        break;
    case PHY_ANGULAR_DAMPING:
        v = b.angularDamping;
        break;
    case PHY_LINEAR_DAMPING:
        v = b.linearDamping;
        break;
    case PHY_BULLET:
        v = b.bullet;
        break;
    case PHY_FIXED_ROTATION:
        v = b.fixedRotation;
        break;
    case PHY_ACTIVE:
        v = b.active;
        break;
    case PHY_MASS:
        v = b.mass;
        break;
    case PHY_INERTIA:
        // Parallel axis theorem: mass times the squared distance moves the inertia from the centre
        // of mass to the body's origin. With inertia 2, mass 3 and a centre at (1, 2) the result
        // is 2 + 3 * 5 = 17.
        v = b.inertia + b.mass * (b.localCentreX * b.localCentreX + b.localCentreY * b.localCentreY);
        break;
    case PHY_COM_X:
        v = Over(b.worldCentreX, scale);
        break;
    case PHY_COM_Y:
        v = Over(b.worldCentreY, scale);
        break;
    case PHY_SPEED:
        // Length of the per-step velocity: components of 3 and 4 pixels per step give 5. The sign
        // is lost, so this can't be negative.
        v = std::hypot(Over(Over(b.vx, scale), sps), Over(Over(b.vy, scale), sps));
        break;
    case PHY_DYNAMIC:
        // Body types follow Box2D's numbering: 2 is dynamic, 1 is kinematic. A static body, 0,
        // reads as 0 from both variables.
        v = b.type == 2;
        break;
    case PHY_KINEMATIC:
        v = b.type == 1;
        break;
    case PHY_SLEEPING:
        // The body state stores the opposite, awake, so it is inverted here.
        v = !b.awake;
        break;
    case PHY_XPREVIOUS:
        // The stored previous position is in metres as well and is converted with the room's
        // current scale.
        v = Over(b.previousX, scale);
        break;
    case PHY_YPREVIOUS:
        v = Over(b.previousY, scale);
        break;
    }
    Variable_ReturnReal(out, v);
    return true;
}

// Needs the body but not the room's world, as no pixel scale is involved. The value goes to
// Physics_SetRotation as the script gave it.
bool SV_PhyRotation(CInstance* self, int32_t, RValue* value)
{
    if (!CanSetPhysics(self)) return false;
    Physics_SetRotation(self->m_pPhysicsObject, Variable_SetterFloat(value));
    return true;
}
bool SV_PhyAngularVelocity(CInstance* self, int32_t, RValue* value)
{
    // Returning false after the error tells the caller that the write failed.
    if (!CanSetPhysics(self)) return false;
    Physics_SetAngularVelocity(self->m_pPhysicsObject, Variable_SetterFloat(value));
    return true;
}

// Position, velocity and speed: one component replaced, the other kept.
enum PhysicsWrite
{
    SET_X,
    SET_Y,
    SET_VX,
    SET_VY,
    SET_SPEED_X,
    SET_SPEED_Y
};
// Reads the body's state, replaces one component and writes the pair back, because the physics
// calls take x and y together. Units are the inverse of those in GV_Physics.
template <PhysicsWrite W> bool SV_PhysicsVector(CInstance* self, int32_t, RValue* value)
{
    // The room and its world are asked about before the instance's body.
    float scale = 1;
    switch (WorldForSetter(&scale))
    {
    case WorldCheck::NoRoom:
        // Without a room the write counts as done and has no effect.
        return true;
    case WorldCheck::NoWorld:
        // WorldForSetter has already raised the error.
        return false;
    case WorldCheck::Ready:
        break;
    }
    if (!CanSetPhysics(self)) return false;
    PhysicsBodyState b;
    // Supplies the component that is kept; it is already in metres, so it goes back without
    // scaling.
    Physics_GetBodyState(self->m_pPhysicsObject, &b);
    const double v = Variable_SetterReal(value);
    void* o = self->m_pPhysicsObject;
    switch (W)
    {
    case SET_X:
        // Pixels to metres: 320 at a scale of 0.1 becomes 32. The product is formed in double and
        // narrowed once at the end.
        Physics_SetPosition(o, float(v * scale), b.y);
        break;
    case SET_Y:
        Physics_SetPosition(o, b.x, float(v * scale));
        break;
    case SET_VX:
        Physics_SetLinearVelocity(o, float(v * scale), b.vy);
        break;
    case SET_VY:
        Physics_SetLinearVelocity(o, b.vx, float(v * scale));
        break;
    case SET_SPEED_X:
        // Pixels per step to metres per second: 1 * 0.1 * 60 = 6, the reverse of the example in
        // GV_Physics. Leaving out the step rate would make the body 60 times too slow in that
        // case.
        Physics_SetLinearVelocity(o, float(v * scale * StepsPerSecond()), b.vy);
        break;
    case SET_SPEED_Y:
        Physics_SetLinearVelocity(o, b.vx, float(v * scale * StepsPerSecond()));
        break;
    }
    return true;
}

// The physics call is the template argument. This suits values without a pixel unit, such as
// damping, as neither scale nor world is consulted.
template <void (*Set)(void*, float)> bool SV_PhysicsFloat(CInstance* self, int32_t, RValue* value)
{
    if (!CanSetPhysics(self)) return false;
    Set(self->m_pPhysicsObject, Variable_SetterFloat(value));
    return true;
}
template <void (*Set)(void*, bool)> bool SV_PhysicsFlag(CInstance* self, int32_t, RValue* value)
{
    if (!CanSetPhysics(self)) return false;
    // A threshold, not rounding: 0.5 and every negative number mean false, whereas visible or
    // persistent take -1 as true.
    Set(self->m_pPhysicsObject, Variable_SetterReal(value) > 0.5);
    return true;
}

bool GV_PhyCollisionPoints(CInstance* self, int32_t, RValue* out)
{
    PhysicsBodyState b;
    float scale;
    void* world;
    // The state itself goes unused; the call checks that there is a body and sets undefined if
    // not. The count below is looked up by instance.
    if (!BodyOf(self, &b, out)) return true;
    if (!(world = PhysicsWorld(&scale)))
    {
        RValue_SetUndefined(out);
        return true;
    }
    Variable_ReturnReal(out, PhysicsWorld_GetContactPointCount(world, self));
    return true;
}

// Contact n of self in the current collision event: its point or its normal.
template <bool Normal, bool Y> bool GV_PhyContact(CInstance* self, int32_t arrayIndex, RValue* out)
{
    // Used in the error message, so that it names the variable the script read.
    static const char* const kName =
        Normal ? (Y ? "phy_col_normal_y" : "phy_col_normal_x") : (Y ? "phy_collision_y" : "phy_collision_x");
    PhysicsBodyState b;
    if (!BodyOf(self, &b, out)) return true;
    // The room is checked before the index: without a room even a negative index gives undefined
    // and no error.
    if (!Room_GetCurrent())
    {
        RValue_SetUndefined(out);
        return true;
    }
    // Unlike alarm, which maps a bad index to slot 0, a negative contact index is a script error.
    if (arrayIndex < 0)
    {
        Error_Raise("Invalid index passed to %s %d", kName, arrayIndex);
        return false;
    }
    float scale;
    // The scale is fetched because PhysicsWorld requires the argument, but it is not applied: the
    // point or normal is returned as the world call gives it.
    void* world = PhysicsWorld(&scale);
    if (!world)
    {
        RValue_SetUndefined(out);
        return true;
    }
    float x, y;
    const bool found = Normal ? PhysicsWorld_GetContactNormal(world, self, arrayIndex, &x, &y)
                              : PhysicsWorld_GetContactPoint(world, self, arrayIndex, &x, &y);
    // No such contact: the result stays as the caller prepared it.
    if (found) Variable_ReturnReal(out, Y ? y : x);
    return true;
}

// ---------------------------------------------------------------------------
// Layer and sequence

bool GV_Layer(CInstance* self, int32_t, RValue* out)
{
    // The id stays -1 in three cases: the instance is on no layer, the current room has no layer
    // with that id, or the layer was created for a depth, so scripts don't see such layers here.
    int32_t id = -1;
    if (self->m_instanceFlags & INST_ON_LAYER)
    {
        CLayer* layer = Layer_FindById(Room_GetCurrent(), self->m_layer);
        if (layer && !Layer_IsCreatedForDepth(layer)) id = self->m_layer;
    }
    Variable_ReturnReal(out, id);
    return true;
}
bool SV_Layer(CInstance* self, int32_t, RValue* value)
{
    CRoom* room = Room_GetCurrent();
    // Must come before m_layer is overwritten, while the instance still carries the id of the
    // layer it is leaving.
    Layer_RemoveInstance(room, self);
    // The id is stored even if no layer in the room matches it; the instance is then added to
    // none.
    self->m_layer = Truncated(value);
    if (CLayer* layer = Layer_FindById(room, self->m_layer)) Layer_AddInstanceToLayer(room, layer, self);
    return true;
}

bool GV_InSequence(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_IN_SEQUENCE);
    return true;
}
bool GV_SequenceInstance(CInstance* self, int32_t, RValue* out)
{
    // Without a sequence the answer is undefined and not a null object.
    if (!self->m_pSequenceInstance)
    {
        RValue_SetUndefined(out);
        return true;
    }
    // The value is filled in by hand: it points at the sequence instance itself, with no copy made
    // and no reference counted here.
    out->pObj = self->m_pSequenceInstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}
bool GV_DrawnBySequence(CInstance* self, int32_t, RValue* out)
{
    ReturnFlag(out, self, INST_DRAWN_BY_SEQUENCE);
    return true;
}
bool SV_DrawnBySequence(CInstance* self, int32_t, RValue* value)
{
    // Converted by Arg_GetBool, a third route beside float rounding and Variable_SetterBool, so
    // don't assume that all flags treat odd values alike.
    SetFlag(self, INST_DRAWN_BY_SEQUENCE, Arg_GetBool(value, 0));
    return true;
}

using PT = InstancePathTimeline;
} // namespace

// Each entry gives a name, a getter, a setter and whether scripts may write; entries with a null
// setter pass false. As ids are positions, inserting or moving an entry shifts the ids of those
// after it.
void Variable_RegisterInstanceBuiltins()
{
    // The ids follow this order.
    Variable_AddBuiltin("x", GV_X, SV_X, true);
    Variable_AddBuiltin("y", GV_Y, SV_Y, true);
    Variable_AddBuiltin("xprevious", GV_Float<&CInstance::m_xprevious>, SV_Float<&CInstance::m_xprevious>,
                        true);
    Variable_AddBuiltin("yprevious", GV_Float<&CInstance::m_yprevious>, SV_Float<&CInstance::m_yprevious>,
                        true);
    Variable_AddBuiltin("xstart", GV_Float<&CInstance::m_xstart>, SV_Float<&CInstance::m_xstart>, true);
    Variable_AddBuiltin("ystart", GV_Float<&CInstance::m_ystart>, SV_Float<&CInstance::m_ystart>, true);
    // The four motion variables read their stored fields directly but write through methods,
    // because hspeed and vspeed describe the same motion as speed and direction and the two forms
    // have to agree.
    Variable_AddBuiltin("hspeed", GV_Float<&CInstance::m_hspeed>, SV_Through<&CInstance::SetHSpeed>, true);
    Variable_AddBuiltin("vspeed", GV_Float<&CInstance::m_vspeed>, SV_Through<&CInstance::SetVSpeed>, true);
    Variable_AddBuiltin("direction", GV_Float<&CInstance::m_direction>, SV_Through<&CInstance::SetDirection>,
                        true);
    Variable_AddBuiltin("speed", GV_Float<&CInstance::m_speed>, SV_Through<&CInstance::SetSpeed>, true);
    Variable_AddBuiltin("friction", GV_Float<&CInstance::m_friction>, SV_Float<&CInstance::m_friction>, true);
    Variable_AddBuiltin("gravity", GV_Float<&CInstance::m_gravity>, SV_Float<&CInstance::m_gravity>, true);
    Variable_AddBuiltin("gravity_direction", GV_Float<&CInstance::m_gravityDirection>,
                        SV_Float<&CInstance::m_gravityDirection>, true);
    Variable_AddBuiltin("in_collision_tree", GV_InCollisionTree, nullptr, false);
    Variable_AddBuiltin("object_index", GV_ObjectIndex, nullptr, false);
    Variable_AddBuiltin("id", GV_Id, nullptr, false);
    Variable_AddBuiltin("alarm", GV_Alarm, SV_Alarm, true);
    Variable_AddBuiltin("solid", GV_Solid, SV_Solid, true);
    Variable_AddBuiltin("visible", GV_Visible, SV_Visible, true);
    Variable_AddBuiltin("managed", GV_Managed, nullptr, false);
    Variable_AddBuiltin("persistent", GV_Persistent, SV_Persistent, true);
    Variable_AddBuiltin("depth", GV_Float<&CInstance::m_depth>, SV_Depth, true);
    Variable_AddBuiltin("bbox_left", GV_BBox<&CInstance::m_bboxLeft>, nullptr, false);
    Variable_AddBuiltin("bbox_right", GV_BBox<&CInstance::m_bboxRight>, nullptr, false);
    Variable_AddBuiltin("bbox_top", GV_BBox<&CInstance::m_bboxTop>, nullptr, false);
    Variable_AddBuiltin("bbox_bottom", GV_BBox<&CInstance::m_bboxBottom>, nullptr, false);
    Variable_AddBuiltin("sprite_index", GV_SpriteIndex, SV_SpriteIndex, true);
    // Getter and setter differ on purpose: the read goes through GetImageIndex, the write straight
    // to the field.
    Variable_AddBuiltin("image_index", GV_ImageIndex, SV_Float<&CInstance::m_imageIndex>, true);
    Variable_AddBuiltin("image_single", GV_ImageSingle, SV_ImageSingle, true);
    Variable_AddBuiltin("image_number", GV_ImageNumber, nullptr, false);
    Variable_AddBuiltin("sprite_width", GV_SpriteMeasure<SPRITE_WIDTH>, nullptr, false);
    Variable_AddBuiltin("sprite_height", GV_SpriteMeasure<SPRITE_HEIGHT>, nullptr, false);
    Variable_AddBuiltin("sprite_xoffset", GV_SpriteMeasure<SPRITE_XOFFSET>, nullptr, false);
    Variable_AddBuiltin("sprite_yoffset", GV_SpriteMeasure<SPRITE_YOFFSET>, nullptr, false);
    Variable_AddBuiltin("image_xscale", GV_Float<&CInstance::m_imageXScale>,
                        SV_Through<&CInstance::SetImageXScale>, true);
    Variable_AddBuiltin("image_yscale", GV_Float<&CInstance::m_imageYScale>,
                        SV_Through<&CInstance::SetImageYScale>, true);
    Variable_AddBuiltin("image_angle", GV_Float<&CInstance::m_imageAngle>,
                        SV_Through<&CInstance::SetImageAngle>, true);
    Variable_AddBuiltin("image_alpha", GV_Float<&CInstance::m_imageAlpha>, SV_ImageAlpha, true);
    Variable_AddBuiltin("image_blend", GV_ImageBlend, SV_ImageBlend, true);
    Variable_AddBuiltin("image_speed", GV_Float<&CInstance::m_imageSpeed>, SV_Float<&CInstance::m_imageSpeed>,
                        true);
    Variable_AddBuiltin("mask_index", GV_MaskIndex, SV_MaskIndex, true);
    Variable_AddBuiltin("path_index", GV_PathIndex, nullptr, false);
    // The two position variables write through instance methods, while path_speed, path_scale and
    // path_orientation write the record's fields directly.
    Variable_AddBuiltin("path_position", GV_PathTimelineFloat<&PT::pathPosition, 0>,
                        SV_Through<&CInstance::SetPathPosition>, true);
    Variable_AddBuiltin("path_positionprevious", GV_PathTimelineFloat<&PT::pathPositionPrevious, 0>,
                        SV_Through<&CInstance::SetPathPositionPrevious>, true);
    Variable_AddBuiltin("path_speed", GV_PathTimelineFloat<&PT::pathSpeed, 0>,
                        SV_PathTimelineFloat<&PT::pathSpeed>, true);
    // Missing is 1 here, so an instance without a record reads as unscaled and not as size zero.
    Variable_AddBuiltin("path_scale", GV_PathTimelineFloat<&PT::pathScale, 1>,
                        SV_PathTimelineFloat<&PT::pathScale>, true);
    Variable_AddBuiltin("path_orientation", GV_PathTimelineFloat<&PT::pathOrientation, 0>,
                        SV_PathTimelineFloat<&PT::pathOrientation>, true);
    Variable_AddBuiltin("path_endaction", GV_PathEndAction, SV_PathEndAction, true);
    Variable_AddBuiltin("timeline_index", GV_TimelineIndex, SV_TimelineIndex, true);
    Variable_AddBuiltin("timeline_position", GV_PathTimelineFloat<&PT::timelinePosition, -1>,
                        SV_PathTimelineFloat<&PT::timelinePosition>, true);
    Variable_AddBuiltin("timeline_speed", GV_PathTimelineFloat<&PT::timelineSpeed, -1>,
                        SV_PathTimelineFloat<&PT::timelineSpeed>, true);
    Variable_AddBuiltin("timeline_running", GV_TimelineRunning, SV_TimelineRunning, true);
    Variable_AddBuiltin("timeline_loop", GV_TimelineLoop, SV_TimelineLoop, true);
    Variable_AddBuiltin("async_load", GV_AsyncLoad, nullptr, false);
    Variable_AddBuiltin("event_data", GV_EventData, nullptr, false);
    Variable_AddBuiltin("phy_rotation", GV_Physics<PHY_ROTATION>, SV_PhyRotation, true);
    Variable_AddBuiltin("phy_position_x", GV_Physics<PHY_X>, SV_PhysicsVector<SET_X>, true);
    Variable_AddBuiltin("phy_position_y", GV_Physics<PHY_Y>, SV_PhysicsVector<SET_Y>, true);
    Variable_AddBuiltin("phy_angular_velocity", GV_Physics<PHY_ANGULAR_VELOCITY>, SV_PhyAngularVelocity,
                        true);
    Variable_AddBuiltin("phy_linear_velocity_x", GV_Physics<PHY_VX>, SV_PhysicsVector<SET_VX>, true);
    Variable_AddBuiltin("phy_linear_velocity_y", GV_Physics<PHY_VY>, SV_PhysicsVector<SET_VY>, true);
    Variable_AddBuiltin("phy_speed_x", GV_Physics<PHY_SPEED_X>, SV_PhysicsVector<SET_SPEED_X>, true);
    Variable_AddBuiltin("phy_speed_y", GV_Physics<PHY_SPEED_Y>, SV_PhysicsVector<SET_SPEED_Y>, true);
    Variable_AddBuiltin("phy_angular_damping", GV_Physics<PHY_ANGULAR_DAMPING>,
                        SV_PhysicsFloat<Physics_SetAngularDamping>, true);
    Variable_AddBuiltin("phy_linear_damping", GV_Physics<PHY_LINEAR_DAMPING>,
                        SV_PhysicsFloat<Physics_SetLinearDamping>, true);
    Variable_AddBuiltin("phy_bullet", GV_Physics<PHY_BULLET>, SV_PhysicsFlag<Physics_SetBullet>, true);
    Variable_AddBuiltin("phy_fixed_rotation", GV_Physics<PHY_FIXED_ROTATION>,
                        SV_PhysicsFlag<Physics_SetFixedRotation>, true);
    Variable_AddBuiltin("phy_active", GV_Physics<PHY_ACTIVE>, SV_PhysicsFlag<Physics_SetActive>, true);
    // From here to phy_col_normal_y the physics variables are derived or reported by the
    // simulation and can't be written.
    Variable_AddBuiltin("phy_mass", GV_Physics<PHY_MASS>, nullptr, false);
    Variable_AddBuiltin("phy_inertia", GV_Physics<PHY_INERTIA>, nullptr, false);
    Variable_AddBuiltin("phy_com_x", GV_Physics<PHY_COM_X>, nullptr, false);
    Variable_AddBuiltin("phy_com_y", GV_Physics<PHY_COM_Y>, nullptr, false);
    Variable_AddBuiltin("phy_speed", GV_Physics<PHY_SPEED>, nullptr, false);
    Variable_AddBuiltin("phy_dynamic", GV_Physics<PHY_DYNAMIC>, nullptr, false);
    Variable_AddBuiltin("phy_kinematic", GV_Physics<PHY_KINEMATIC>, nullptr, false);
    Variable_AddBuiltin("phy_sleeping", GV_Physics<PHY_SLEEPING>, nullptr, false);
    Variable_AddBuiltin("phy_position_xprevious", GV_Physics<PHY_XPREVIOUS>, nullptr, false);
    Variable_AddBuiltin("phy_position_yprevious", GV_Physics<PHY_YPREVIOUS>, nullptr, false);
    Variable_AddBuiltin("phy_collision_points", GV_PhyCollisionPoints, nullptr, false);
    // The first template argument picks the normal instead of the point, the second picks y
    // instead of x.
    Variable_AddBuiltin("phy_collision_x", GV_PhyContact<false, false>, nullptr, false);
    Variable_AddBuiltin("phy_collision_y", GV_PhyContact<false, true>, nullptr, false);
    Variable_AddBuiltin("phy_col_normal_x", GV_PhyContact<true, false>, nullptr, false);
    Variable_AddBuiltin("phy_col_normal_y", GV_PhyContact<true, true>, nullptr, false);
    Variable_AddBuiltin("display_aa", GV_DisplayAA, nullptr, false);
    Variable_AddBuiltin("delta_time", GV_DeltaTime, nullptr, false);
    Variable_AddBuiltin("webgl_enabled", GV_WebGLEnabled, nullptr, false);
    Variable_AddBuiltin("layer", GV_Layer, SV_Layer, true);
    Variable_AddBuiltin("in_sequence", GV_InSequence, nullptr, false);
    Variable_AddBuiltin("sequence_instance", GV_SequenceInstance, nullptr, false);
    Variable_AddBuiltin("drawn_by_sequence", GV_DrawnBySequence, SV_DrawnBySequence, true);
}
