// The physics built-ins and the registrar of their run: world, fixture
// definitions, bodies of instances and joints, in that order.
// Room units and degrees are converted here; no handler touches the world
// before its checks pass.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <numbers>

namespace
{
// Multiplying by this turns degrees into radians: 180 gives about 3.1416 and 90 about 1.5708. The
// overlap test angle and two revolute joint arguments go through it.
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;

// These texts are shared by several handlers and are passed as an argument to "%s", not as the
// format itself. M1 and M5 both report a missing world; M5 is the wording used when binding or
// removing a fixture.
const char* const M1 = "The current room does not have a physics world representation";
const char* const M2 = "The instance does not have an associated physics representation";
const char* const M3 = "The physics fixture does not exist";
const char* const M4 = "No room is available to create a physics world for";
const char* const M5 = "Cannot bind a fixture if no physics world exists for the current room";
const char* const M6 = "A joint does not exist";

// May be null, so callers test the result before they use the world or its scale.
PhysicsWorld* World()
{
    return Physics_CurrentWorld();
}

// A null instance and an instance without physics both give null. A non-null result does not yet
// prove there is a body, so callers that need one test body as well.
CPhysicsObject* ObjectOf(CInstance* inst)
{
    return inst ? static_cast<CPhysicsObject*>(inst->m_pPhysicsObject) : nullptr;
}

// The live instances a target selects; the visitor returns false to stop.
template <typename Visit> void ForEachTarget(int32_t target, CInstance* self, CInstance* other, Visit visit)
{
    // self and other are handed to the iterator so that it can resolve targets that are relative
    // to the caller.
    InstanceIterator it;
    InstanceIter_Init(it, target, self, other, false);
    for (; KXObjectBase* o = InstanceIter_Get(it); InstanceIter_Next(it))
    {
        // The cast below is valid only for this kind, so anything else the iterator yields is
        // passed over first.
        if (o->m_kind != OBJECT_KIND_CINSTANCE) continue;
        auto* inst = static_cast<CInstance*>(o);
        if (!inst->IsLive()) continue;
        // Leaving here ends the whole walk, which is how the overlap test stops at its first hit.
        if (!visit(inst)) return;
    }
}

// -1 self, -2 other, an object index its first instance, else an instance id.
CInstance* Physics_FindInstance(int32_t id, CInstance* self, CInstance* other)
{
    if (id == -1) return self;
    if (id == -2) return other;
    // The number alone decides the lookup: 5 means the first instance of object 5, while 100005 is
    // looked up as an instance id. Other negative numbers also take the object path.
    if (id < 100000)
    {
        // An unknown object and an object without instances both give null, which the joint
        // creators report as an instance that cannot be found.
        CObjectDef* def = Object_FindByIndex(id);
        return def && def->m_instances.head ? def->m_instances.head->instance : nullptr;
    }
    return Instance_FindById(id);
}

// ---------------------------------------------------------------------------
// World

BUILTIN(F_PhysicsWorldCreate)
{
    // The world is stored in the room, so without a room there is nothing to attach it to.
    CRoom* room = Room_GetCurrent();
    if (!room)
    {
        Error_Raise("%s", M4);
        return;
    }
    // The scale is passed through Physics_UsableScale before it is stored, because other code
    // divides by it; F_PhysicsDrawDebug takes 1 / scale.
    const float scale = Physics_UsableScale(Arg_GetFloat(args, 0));
    const int32_t speed = Physics_StepsPerSecond(room);
    // The phy_ variables read the scale from the room.
    room->m_pixelsToMetres = scale;
    // A second call in the same room keeps the existing world and changes just its scale and
    // speed. Creating a new one here would lose the pointer to the old world and everything in it.
    if (auto* w = static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject))
    {
        // Bodies already made keep the sizes the old scale gave them.
        w->scale = scale;
        // This replaces any value set earlier through physics_world_update_speed.
        w->updateSpeed = speed;
        return;
    }
    // Reached only when the room had no world, so no earlier pointer is overwritten.
    room->m_pPhysicsWorldObject = PhysicsWorld_Create(scale, speed);
}

// M4 without a room, M1 without a world.
PhysicsWorld* RoomWorld()
{
    // The room is tested before the world so that a call without a room reports M4 rather than M1.
    if (!Room_GetCurrent())
    {
        Error_Raise("%s", M4);
        return nullptr;
    }
    PhysicsWorld* w = World();
    if (!w) Error_Raise("%s", M1);
    return w;
}

// Leaves out the room test of RoomWorld, so handlers using this one raise M1 and never M4.
PhysicsWorld* WorldOrM1()
{
    PhysicsWorld* w = World();
    if (!w) Error_Raise("%s", M1);
    return w;
}

// The two gravity components go to the world as given; the room scale is not applied to them here.
BUILTIN(F_PhysicsWorldGravity)
{
    if (PhysicsWorld* w = RoomWorld()) PhysicsWorld_SetGravity(w, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

// Overrides the steps per second taken from the room or the game clock at creation, until
// physics_world_create is called again for this room.
BUILTIN(F_PhysicsWorldUpdateSpeed)
{
    if (PhysicsWorld* w = RoomWorld()) w->updateSpeed = Arg_GetInt32(args, 0);
}

// Changes a setting of the current world only, so it has to be called after the world is made.
BUILTIN(F_PhysicsWorldUpdateIterations)
{
    if (PhysicsWorld* w = RoomWorld()) w->iterations = Arg_GetInt32(args, 0);
}

// The argument is read as unsigned and handed on whole to the drawing code.
BUILTIN(F_PhysicsWorldDrawDebug)
{
    if (PhysicsWorld* w = WorldOrM1()) PhysicsWorld_DrawDebug(w, Arg_GetUInt32(args, 0));
}

// Sets a flag on the world and does not step it or touch its bodies. Its error text carries the
// function name in front of M1, unlike the other world handlers.
BUILTIN(F_PhysicsPauseEnable)
{
    PhysicsWorld* w = World();
    if (!w)
    {
        Error_Raise("physics_pause_enable() %s", M1);
        return;
    }
    w->paused = Arg_GetBool(args, 0);
}

// ---------------------------------------------------------------------------
// Fixture definitions

PhysicsFixtureDef* Fixture(RValue* args)
{
    // Argument 0 is the fixture id for each handler that calls this. On a missing id the error is
    // raised here, and the null result makes the handler return without further work.
    PhysicsFixtureDef* d = PhysicsFixture_Find(Arg_GetInt32(args, 0));
    if (!d) Error_Raise("%s", M3);
    return d;
}

// Scripts get the id and not a pointer, so each later call finds the definition again through
// PhysicsFixture_Find.
BUILTIN(F_PhysicsFixtureCreate)
{
    SetReal(result, PhysicsFixture_Create()->id);
}

BUILTIN(F_PhysicsFixtureSetKinematic)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->kinematic = true; // there is no way back
}

// The setters from here on change the definition and do not visit any instance. A value therefore
// has to be set before the fixture is bound if the body is to be made with it.
BUILTIN(F_PhysicsFixtureSetAwake)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->awake = Arg_GetBool(args, 1);
}

BUILTIN(F_PhysicsFixtureSetDensity)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->def.density = Arg_GetFloat(args, 1);
}

BUILTIN(F_PhysicsFixtureSetRestitution)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->def.restitution = Arg_GetFloat(args, 1);
}

// Friction goes through its own function, while density and restitution are written straight into
// def.
BUILTIN(F_PhysicsFixtureSetFriction)
{
    if (PhysicsFixtureDef* d = Fixture(args)) PhysicsFixture_SetFriction(d, Arg_GetFloat(args, 1));
}

BUILTIN(F_PhysicsFixtureSetCollisionGroup)
{
    // The group is narrowed to 16 bits: 5 stays 5 and -3 stays -3, but 40000 becomes -25536.
    if (PhysicsFixtureDef* d = Fixture(args)) d->filter.groupIndex = int16_t(Arg_GetInt32(args, 1));
}

BUILTIN(F_PhysicsFixtureSetSensor)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->def.isSensor = Arg_GetBool(args, 1);
}

BUILTIN(F_PhysicsFixtureSetLinearDamping)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->linearDamping = Arg_GetFloat(args, 1);
}

BUILTIN(F_PhysicsFixtureSetAngularDamping)
{
    if (PhysicsFixtureDef* d = Fixture(args)) d->angularDamping = Arg_GetFloat(args, 1);
}

// The fixture is looked up before the world, so a call that lacks both reports M3.
BUILTIN(F_PhysicsFixtureSetCircleShape)
{
    PhysicsFixtureDef* d = Fixture(args);
    if (!d) return;
    // The radius is converted with the scale of the moment: at a scale of 0.1, a radius of 32
    // becomes 3.2. That is why a world must exist before a sized shape is set.
    if (PhysicsWorld* w = WorldOrM1()) PhysicsFixture_SetCircleShape(d, Arg_GetFloat(args, 1) * w->scale);
}

// Both sizes are converted as the circle radius is, so this too needs a world first.
BUILTIN(F_PhysicsFixtureSetBoxShape)
{
    PhysicsFixtureDef* d = Fixture(args);
    if (!d) return;
    if (PhysicsWorld* w = WorldOrM1())
        PhysicsFixture_SetBoxShape(d, Arg_GetFloat(args, 1) * w->scale, Arg_GetFloat(args, 2) * w->scale);
}

BUILTIN(F_PhysicsFixtureSetEdgeShape)
{
    PhysicsFixtureDef* d = Fixture(args);
    if (!d) return;
    if (PhysicsWorld* w = WorldOrM1())
    {
        // Both end points use the same scale, so the edge keeps its direction.
        const float s = w->scale;
        PhysicsFixture_SetEdgeShape(d, Arg_GetFloat(args, 1) * s, Arg_GetFloat(args, 2) * s,
                                    Arg_GetFloat(args, 3) * s, Arg_GetFloat(args, 4) * s);
    }
}

// No lengths are given yet, so no world is needed; the points follow through
// physics_fixture_add_point, which does need one.
BUILTIN(F_PhysicsFixtureSetPolygonShape)
{
    if (PhysicsFixtureDef* d = Fixture(args)) PhysicsFixture_SetPolygonShape(d);
}

// Like the polygon, this takes no lengths and works without a world. Argument 1 is handed on as a
// flag for the chain.
BUILTIN(F_PhysicsFixtureSetChainShape)
{
    if (PhysicsFixtureDef* d = Fixture(args)) PhysicsFixture_SetChainShape(d, Arg_GetBool(args, 1));
}

BUILTIN(F_PhysicsFixtureAddPoint)
{
    PhysicsFixtureDef* d = Fixture(args);
    if (!d) return;
    PhysicsWorld* w = WorldOrM1();
    if (!w) return;
    // The point is scaled before it is offered to the definition. One message stands for each
    // reason the point can be refused.
    if (!PhysicsFixture_AddPoint(d, Arg_GetFloat(args, 1) * w->scale, Arg_GetFloat(args, 2) * w->scale))
        Error_Raise("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

int32_t Physics_BindFixture(CInstance* self, int32_t fixtureId, int32_t target, float ox, float oy)
{
    // The definition is checked before the world, so a call that lacks both reports M3 and not M5.
    // Either failure returns -1.
    PhysicsFixtureDef* d = PhysicsFixture_Find(fixtureId);
    if (!d)
    {
        Error_Raise("%s", M3);
        return -1;
    }
    PhysicsWorld* w = World();
    if (!w)
    {
        Error_Raise("%s", M5);
        return -1;
    }
    // Stays -1 when the target selects no live instance, which raises no error.
    int32_t id = -1;
    // self is passed as other too, since this function receives no other.
    ForEachTarget(target, self, self, [&](CInstance* inst) {
        // Each instance overwrites the id of the one before. With three matching instances, all
        // three are bound and the caller gets the id of the third.
        id = Physics_CreateObjectBody(w, d, inst, ox, oy, false);
        return true;
    });
    return id;
}

// Same path as the extended form, with both offsets zero.
BUILTIN(F_PhysicsFixtureBind)
{
    SetReal(result, Physics_BindFixture(self, Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), 0, 0));
}

// The offsets are handed on without scaling here; Physics_CreateObjectBody receives the world
// along with them.
BUILTIN(F_PhysicsFixtureBindExt)
{
    SetReal(result, Physics_BindFixture(self, Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetFloat(args, 2),
                                        Arg_GetFloat(args, 3)));
}

// Works without a world, since definitions are found by id and not through a room.
BUILTIN(F_PhysicsFixtureDelete)
{
    PhysicsFixture_Delete(Arg_GetInt32(args, 0)); // a missing id is no error
}

// ---------------------------------------------------------------------------
// Bodies of instances

// The calling instance's physics object, or M2.
CPhysicsObject* SelfObject(CInstance* self)
{
    // A physics object whose body is null counts as missing, so callers may use o->body without
    // testing it again.
    CPhysicsObject* o = ObjectOf(self);
    if (!o || !o->body) Error_Raise("%s", M2);
    return o && o->body ? o : nullptr;
}

// Forces and impulses: a point in room units, a vector passed as is.
template <void (*Apply)(CPhysicsObject*, float, float, float, float)> BUILTIN(F_PhysicsApply)
{
    // The function to apply is a template argument, so this one body serves the force and impulse
    // rows of the table, local ones included. The object is tested before the world, so a call
    // that lacks both reports M2.
    CPhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsWorld* w = WorldOrM1();
    if (!w) return;
    // Just the point is scaled: at a scale of 0.1, the point (100, 50) with vector (0, 20) is
    // applied at (10, 5) with (0, 20).
    Apply(o, Arg_GetFloat(args, 0) * w->scale, Arg_GetFloat(args, 1) * w->scale, Arg_GetFloat(args, 2),
          Arg_GetFloat(args, 3));
}

BUILTIN(F_PhysicsApplyAngularImpulse)
{
    CPhysicsObject* o = SelfObject(self);
    // The && order matters: WorldOrM1 raises its error only when the object was found, so a single
    // call raises at most one message.
    if (o && WorldOrM1()) Physics_ApplyAngularImpulse(o, Arg_GetFloat(args, 0));
}

// The value is neither a length nor an angle to convert, so it goes on as given.
BUILTIN(F_PhysicsApplyTorque)
{
    if (CPhysicsObject* o = SelfObject(self)) Physics_ApplyTorque(o, Arg_GetFloat(args, 0));
}

BUILTIN(F_PhysicsMassProperties)
{
    CPhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsWorld* w = WorldOrM1();
    if (!w) return;
    // Arguments 1 and 2 are lengths and are scaled; arguments 0 and 3 are passed unchanged.
    Physics_SetMassProperties(o, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1) * w->scale,
                              Arg_GetFloat(args, 2) * w->scale, Arg_GetFloat(args, 3));
}

BUILTIN(F_PhysicsDrawDebug)
{
    PhysicsWorld* w = WorldOrM1();
    if (!w) return;
    // An instance without a physics object draws nothing and raises no error. The inverse scale
    // leads from physics units back to room units: a scale of 0.1 gives 10.
    if (CPhysicsObject* o = ObjectOf(self)) Physics_DrawObjectDebug(o, 1.0f / w->scale);
}

BUILTIN(F_PhysicsTestOverlap)
{
    // Set before the checks so that each early return leaves 0.
    SetReal(result, 0);
    if (!SelfObject(self)) return;
    PhysicsWorld* w = WorldOrM1();
    if (!w) return;
    // The position and angle are those to test the calling instance at, in room units and degrees;
    // both are converted once, before the walk over the targets.
    const float x = Arg_GetFloat(args, 0) * w->scale, y = Arg_GetFloat(args, 1) * w->scale;
    const float angle = Arg_GetFloat(args, 2) * kDegToRad;
    int32_t target = Arg_GetInt32(args, 3);
    // Self is replaced by its own id before the walk. Reading self is valid here because
    // SelfObject has already returned an object for it.
    if (target == -1) target = self->m_id;
    bool hit = false;
    ForEachTarget(target, self, other, [&](CInstance* inst) {
        hit = Physics_TestOverlap(w, self, inst, x, y, angle);
        // Returning false after a hit ends the walk, so a later instance cannot overwrite hit with
        // false.
        return !hit;
    });
    SetReal(result, hit ? 1 : 0);
}

BUILTIN(F_PhysicsRemoveFixture)
{
    // -1 remains when there is no world or when no selected instance has a body.
    SetReal(result, -1);
    if (!World())
    {
        Error_Raise("%s", M5);
        return;
    }
    const int32_t target = Arg_GetInt32(args, 0), fixtureId = Arg_GetInt32(args, 1);
    ForEachTarget(target, self, other, [&](CInstance* inst) {
        // Instances without a body are skipped and leave the result alone. Among the others the
        // last one visited decides it, 1 for removed and 0 for not.
        if (CPhysicsObject* o = ObjectOf(inst); o && o->body)
            SetReal(result, Physics_RemoveFixture(o, fixtureId) ? 1 : 0);
        return true;
    });
}

template <float (*Get)(CPhysicsObject*, int32_t)> BUILTIN(F_PhysicsGetFixtureValue)
{
    // -1 is the answer when the calling instance has no body. Otherwise Get, fixed per table row,
    // reads the value for the fixture id in argument 0.
    SetReal(result, -1);
    if (CPhysicsObject* o = SelfObject(self)) SetReal(result, Get(o, Arg_GetInt32(args, 0)));
}

template <void (*Set)(CPhysicsObject*, int32_t, float), bool NotBelowZero>
BUILTIN(F_PhysicsSetFixtureValue)
{
    // The result is 0 whether or not the value was set.
    SetReal(result, 0);
    CPhysicsObject* o = SelfObject(self);
    if (!o) return;
    float v = Arg_GetFloat(args, 1);
    // Only the friction row turns this on: there -0.5 is stored as 0, while density and
    // restitution pass negative values on.
    if (NotBelowZero && v < 0) v = 0;
    Set(o, Arg_GetInt32(args, 0), v);
}

// ---------------------------------------------------------------------------
// Joints

// The two instances' bodies and the world a joint creator needs; false after
// raising the first check that fails.
struct JointBodies
{
    // The members may be used only after FindJointBodies returned true; then all three pointers
    // and both bodies are present.
    PhysicsWorld* world;
    CPhysicsObject* a;
    CPhysicsObject* b;
};
// The checks run in a fixed order: first instance, second instance, then bodies and world. name is
// the script function's name and appears in the missing body message.
bool FindJointBodies(const char* name, CInstance* self, CInstance* other, RValue* args, JointBodies* out)
{
    CInstance* inst[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        // Arguments 0 and 1 of each joint creator name the instances, in the forms
        // Physics_FindInstance accepts.
        const int32_t id = Arg_GetInt32(args, i);
        inst[i] = Physics_FindInstance(id, self, other);
        if (!inst[i])
        {
            Error_Raise("Unable to find instance: %d", id);
            return false;
        }
    }
    // The world is fetched before the body test because the choice of message there depends on it.
    out->world = World();
    out->a = ObjectOf(inst[0]);
    out->b = ObjectOf(inst[1]);
    // When both a body and the world are missing, M1 is raised, as the missing world explains the
    // missing body.
    if (!out->a || !out->a->body || !out->b || !out->b->body)
    {
        if (out->world)
            Error_Raise("%s: An instance does not have an associated physics representation", name);
        else
            Error_Raise("%s", M1);
        return false;
    }
    // Reached when both bodies are present but there is no current world.
    if (!out->world)
    {
        Error_Raise("%s", M1);
        return false;
    }
    return true;
}

// Builds one handler per joint type by pasting names: JOINT_CREATOR(F_JointRope, ...) calls
// Create_F_JointRope. The result is set to -1 first, so a failed check leaves -1 as the joint id.
#define JOINT_CREATOR(fn, name) \
    BUILTIN(fn) \
    { \
        SetReal(result, -1); \
        JointBodies j; \
        if (!FindJointBodies(name, self, other, args, &j)) return; \
        SetReal(result, Create_##fn(j, args)); \
    }

// Short readers for the creators below. Their indexes start at 2 because FindJointBodies has used
// arguments 0 and 1.
float F(RValue* args, int32_t i)
{
    return Arg_GetFloat(args, i);
}
bool B(RValue* args, int32_t i)
{
    return Arg_GetBool(args, i);
}

// Coordinates are handed on unscaled in the creators, together with the world, which holds the
// scale.
int32_t Create_F_JointDistance(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateDistanceJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), B(a, 6));
}
int32_t Create_F_JointRope(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateRopeJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), B(a, 7));
}
// Arguments 4 and 5 are degrees and become radians here: 45 gives about 0.785. No other joint
// creator converts an angle.
int32_t Create_F_JointRevolute(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateRevoluteJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4) * kDegToRad,
                                            F(a, 5) * kDegToRad, B(a, 6), F(a, 7), F(a, 8), B(a, 9), B(a, 10));
}
// The argument order follows the script call one to one, so an index changed here must match the
// count in kRows.
int32_t Create_F_JointPrismatic(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreatePrismaticJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6),
                                             F(a, 7), B(a, 8), F(a, 9), F(a, 10), B(a, 11), B(a, 12));
}
int32_t Create_F_JointPulley(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreatePulleyJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7),
                                          F(a, 8), F(a, 9), F(a, 10), B(a, 11));
}
int32_t Create_F_JointWheel(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateWheelJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), B(a, 6), F(a, 7),
                                         F(a, 8), F(a, 9), F(a, 10), B(a, 11));
}
int32_t Create_F_JointWeld(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateWeldJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), B(a, 7));
}
int32_t Create_F_JointFriction(const JointBodies& j, RValue* a)
{
    return PhysicsWorld_CreateFrictionJoint(j.world, j.a, j.b, F(a, 2), F(a, 3), F(a, 4), F(a, 5), B(a, 6));
}

// Each line needs its Create_ function declared above, since the macro calls it by name.
JOINT_CREATOR(F_JointDistance, "physics_joint_distance_create")
JOINT_CREATOR(F_JointRope, "physics_joint_rope_create")
JOINT_CREATOR(F_JointRevolute, "physics_joint_revolute_create")
JOINT_CREATOR(F_JointPrismatic, "physics_joint_prismatic_create")
JOINT_CREATOR(F_JointPulley, "physics_joint_pulley_create")
JOINT_CREATOR(F_JointWheel, "physics_joint_wheel_create")
JOINT_CREATOR(F_JointWeld, "physics_joint_weld_create")
JOINT_CREATOR(F_JointFriction, "physics_joint_friction_create")

BUILTIN(F_JointGear)
{
    // Left at -1 by each of the failing checks below.
    SetReal(result, -1);
    JointBodies j;
    // The world is checked after the joints here.
    CInstance* inst[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t id = Arg_GetInt32(args, i);
        inst[i] = Physics_FindInstance(id, self, other);
        if (!inst[i])
        {
            Error_Raise("Unable to find instance: %d", id);
            return;
        }
    }
    j.world = World();
    // The same two-step test as in FindJointBodies, repeated here because joint lookups must come
    // between the body test and the final world test.
    j.a = ObjectOf(inst[0]);
    j.b = ObjectOf(inst[1]);
    if (!j.a || !j.a->body || !j.b || !j.b->body)
    {
        if (j.world)
            Error_Raise("physics_joint_gear_create: An instance does not have an associated physics representation");
        else
            Error_Raise("%s", M1);
        return;
    }
    // Arguments 2 and 3 are ids of existing joints, so the two joints to be geared have to be
    // created first.
    PhysicsJointEntry* j1 = Physics_JointLookup(Arg_GetInt32(args, 2));
    PhysicsJointEntry* j2 = Physics_JointLookup(Arg_GetInt32(args, 3));
    if (!j1 || !j2)
    {
        Error_Raise("%s", M6);
        return;
    }
    if (!j.world)
    {
        Error_Raise("%s", M1);
        return;
    }
    // The creator receives the joint entries already looked up, not their ids.
    SetReal(result, PhysicsWorld_CreateGearJoint(j.world, j.a, j.b, j1, j2, Arg_GetFloat(args, 4)));
}

// Does for joints what Fixture does for definitions: argument 0 is the id, and a null result means
// the error has been raised.
PhysicsJointEntry* Joint(RValue* args)
{
    PhysicsJointEntry* e = Physics_JointLookup(Arg_GetInt32(args, 0));
    if (!e) Error_Raise("%s", M6);
    return e;
}

BUILTIN(F_JointEnableMotor)
{
    if (PhysicsJointEntry* e = Joint(args)) Physics_JointEnableMotor(e, Arg_GetBool(args, 1));
}

// With an unknown joint the result is left untouched. Argument 1 selects which value is read.
BUILTIN(F_JointGetValue)
{
    if (PhysicsJointEntry* e = Joint(args)) SetReal(result, Physics_JointGetValue(e, Arg_GetInt32(args, 1)));
}

BUILTIN(F_JointSetValue)
{
    if (PhysicsJointEntry* e = Joint(args)) Physics_JointSetValue(e, Arg_GetInt32(args, 1), Arg_GetFloat(args, 2));
}

// Needs the world, unlike the other handlers that take a joint id, and hands the id on without
// looking it up here.
BUILTIN(F_JointDelete)
{
    if (PhysicsWorld* w = WorldOrM1()) PhysicsWorld_DeleteJoint(w, Arg_GetInt32(args, 0));
}

// Each row gives the script name, the handler and the argument count. The count has to cover the
// highest index read: the revolute creator reads up to argument 10, so its row says 11.
const BuiltinFunctionEntry kRows[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},

    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},

    {"physics_apply_force", F_PhysicsApply<Physics_ApplyForce>, 4},
    {"physics_apply_impulse", F_PhysicsApply<Physics_ApplyImpulse>, 4},
    {"physics_apply_local_force", F_PhysicsApply<Physics_ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", F_PhysicsApply<Physics_ApplyLocalImpulse>, 4},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFixtureValue<Physics_GetFixtureFriction>, 1},
    {"physics_get_density", F_PhysicsGetFixtureValue<Physics_GetFixtureDensity>, 1},
    {"physics_get_restitution", F_PhysicsGetFixtureValue<Physics_GetFixtureRestitution>, 1},
    {"physics_set_friction", F_PhysicsSetFixtureValue<Physics_SetFixtureFriction, true>, 2},
    {"physics_set_density", F_PhysicsSetFixtureValue<Physics_SetFixtureDensity, false>, 2},
    {"physics_set_restitution", F_PhysicsSetFixtureValue<Physics_SetFixtureRestitution, false>, 2},

    {"physics_joint_distance_create", F_JointDistance, 7},
    {"physics_joint_rope_create", F_JointRope, 8},
    {"physics_joint_revolute_create", F_JointRevolute, 11},
    {"physics_joint_prismatic_create", F_JointPrismatic, 13},
    {"physics_joint_pulley_create", F_JointPulley, 12},
    {"physics_joint_wheel_create", F_JointWheel, 12},
    {"physics_joint_gear_create", F_JointGear, 5},
    {"physics_joint_weld_create", F_JointWeld, 8},
    {"physics_joint_friction_create", F_JointFriction, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
};
} // namespace

// The only function here visible outside the file; the handlers are reached through the table it
// adds.
void Physics_RegisterBuiltins()
{
    Function_AddTable(kRows);
}
