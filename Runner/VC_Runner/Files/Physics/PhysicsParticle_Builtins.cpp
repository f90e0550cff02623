// The liquid-particle and particle-group built-ins: each checks the current
// room's world first (raising "<prefix>() The current room does not have a
// physics world representation"), converts room units and degrees, and calls
// the world's particle layer. The registrar of their run is last.
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"

#include <numbers>
#include <vector>

namespace
{
// Finds the current room's physics world, or raises the error under the given prefix and returns
// null. Callers return at once on null, so no handler reaches the particle layer without a world.
PhysicsWorld* World(const char* prefix)
{
    CRoom* room = Room_GetCurrent();
    // Two cases give null: there is no current room, or the room's m_pPhysicsWorldObject is unset.
    // Both end in the same message. The cast relies on that pointer holding nothing but a
    // PhysicsWorld.
    auto* world = room ? static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject) : nullptr;
    if (!world) Error_Raise("%s() The current room does not have a physics world representation", prefix);
    return world;
}

// The handlers read their arguments by position: a call with fewer is refused.
bool Given(int argc, int needed)
{
    // Only the lower bound is tested; arguments past the needed ones are ignored. Handlers that
    // use this call it before World, so the count error comes first.
    if (argc >= needed) return true;
    // The name comes from the built-in now running, so this helper needs no prefix of its own.
    Error_Raise("%s() - wrong number of arguments", Function_GetName(g_pCurrentBuiltin));
    return false;
}

// The buffer argument, or null after "Illegal Buffer Index".
IBuffer* BufferArg(const RValue* args, int32_t i)
{
    IBuffer* buffer = Buffer_Get(Arg_GetResource(args, i, REFTYPE_BUFFER, 0, nullptr, true, false));
    if (!buffer) Error_RaiseText("Illegal Buffer Index");
    return buffer;
}

// Resolves the argument with Sprite_Exists as the test, then fetches the sprite. The draw handlers
// still check the pointer before they use it.
CSprite* SpriteArg(const RValue* args, int32_t i)
{
    return Sprite_Get(Arg_GetResourceChecked(args, i, REFTYPE_SPRITE, Sprite_Exists, false, false));
}

// ---------------------------------------------------------------------------
// Particles

BUILTIN(F_ParticleCreate)
{
    // The -1 is stored before any check, so each early return leaves the script with -1 in place
    // of an index.
    SetReal(result, -1);
    if (!Given(argc, 8)) return;
    PhysicsWorld* w = World("physics_particle_create");
    if (!w) return;
    // The order is flags, x, y, x speed, y speed, colour, alpha, category. Positions and speeds go
    // on in room units; the particle layer scales them.
    SetReal(result, PhysicsWorld_CreateParticle(w, Arg_GetUInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                                                Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetUInt32(args, 5),
                                                Arg_GetFloat(args, 6), Arg_GetInt32(args, 7)));
}

BUILTIN(F_ParticleDelete)
{
    if (!Given(argc, 1)) return;
    // Declaring the world in the condition skips the call when World has raised its error. The
    // other short handlers use the same form.
    if (PhysicsWorld* w = World("physics_particle_delete")) PhysicsWorld_DeleteParticle(w, Arg_GetInt32(args, 0));
}

BUILTIN(F_ParticleDeleteCircle)
{
    if (!Given(argc, 3)) return;
    if (PhysicsWorld* w = World("physics_particle_delete_region_circle"))
        PhysicsWorld_DeleteParticlesInCircle(w, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

BUILTIN(F_ParticleDeleteBox)
{
    if (!Given(argc, 4)) return;
    // The last two arguments are half sizes: a centre of (100, 50) with 20 and 10 clears x from 80
    // to 120 and y from 40 to 60.
    if (PhysicsWorld* w = World("physics_particle_delete_region_box"))
        PhysicsWorld_DeleteParticlesInBox(w, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                                          Arg_GetFloat(args, 3));
}

// Takes the id of a list that holds the corners as x, y, x, y and so on, in room units. A missing
// or empty list ends the call without deleting anything.
BUILTIN(F_ParticleDeletePoly)
{
    if (!Given(argc, 1)) return;
    PhysicsWorld* w = World("physics_particle_delete_region_poly");
    if (!w) return;
    CDS_List* list = DS_GetList(Arg_GetInt32(args, 0));
    if (!list) return;
    const int32_t n = list->Size();
    if (n <= 0) return;
    // An odd last value is dropped: 7 values give 7 / 2 = 3 points and 6 floats. The loop below is
    // bound by this size, so it stays inside the list.
    std::vector<float> points(size_t(n / 2) * 2);
    for (size_t i = 0; i < points.size(); ++i) points[i] = float(RValue_AsReal(list->GetValue(int32_t(i))));
    // The callee checks the points before it builds the shape, so no minimum is set here; a list
    // of one value arrives with a count of 0.
    PhysicsWorld_DeleteParticlesInPolygon(w, points.data(), n / 2);
}

BUILTIN(F_ParticleSetFlags)
{
    if (!Given(argc, 2)) return;
    if (PhysicsWorld* w = World("physics_particle_set_flags"))
        PhysicsWorld_SetParticleFlags(w, Arg_GetInt32(args, 0), Arg_GetUInt32(args, 1));
}

// A category of 0 stands for all particles here, not just for those created with category 0.
BUILTIN(F_ParticleSetCategoryFlags)
{
    if (!Given(argc, 2)) return;
    if (PhysicsWorld* w = World("physics_particle_set_category_flags"))
        PhysicsWorld_SetParticleCategoryFlags(w, Arg_GetInt32(args, 0), Arg_GetUInt32(args, 1));
}

BUILTIN(F_ParticleDraw)
{
    if (!Given(argc, 4)) return;
    PhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    // The mask picks particles by their flags and the category narrows the choice, with 0 for any
    // category. A particle whose flags are 0 passes whatever the mask.
    const uint32_t mask = Arg_GetUInt32(args, 0);
    const int32_t category = Arg_GetInt32(args, 1);
    CSprite* sprite = SpriteArg(args, 2);
    const int32_t subimage = Arg_GetInt32(args, 3);
    if (sprite) PhysicsWorld_DrawParticles(w, mask, category, sprite, subimage);
}

// Adds scale, angle, colour and alpha to the plain draw. They hold for the whole set, and the
// colour and alpha replace those stored with the particles.
BUILTIN(F_ParticleDrawExt)
{
    if (!Given(argc, 9)) return;
    PhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    const uint32_t mask = Arg_GetUInt32(args, 0);
    const int32_t category = Arg_GetInt32(args, 1);
    CSprite* sprite = SpriteArg(args, 2);
    const int32_t subimage = Arg_GetInt32(args, 3);
    const float xscale = Arg_GetFloat(args, 4), yscale = Arg_GetFloat(args, 5);
    // The drawing code feeds the angle straight to sin and cos, so it has to be in radians: 90
    // becomes about 1.571.
    const float angle = Arg_GetFloat(args, 6) * std::numbers::pi_v<float> / 180.0f;
    const uint32_t colour = Arg_GetUInt32(args, 7);
    const float alpha = Arg_GetFloat(args, 8);
    if (sprite) PhysicsWorld_DrawParticlesExt(w, mask, category, sprite, subimage, xscale, yscale, angle, colour, alpha);
}

// There are no arguments to count, so only the world is checked. Asking a world that has not used
// particles yet also sets up its particle layer.
BUILTIN(F_ParticleCount)
{
    SetReal(result, -1);
    if (PhysicsWorld* w = World("physics_particle_count")) SetReal(result, PhysicsWorld_GetParticleCount(w));
}

// The result is -1 on success too: the data reach the script through the buffer alone, whose
// position is put back to where the writing began.
BUILTIN(F_ParticleGetData)
{
    SetReal(result, -1);
    if (!Given(argc, 2)) return;
    PhysicsWorld* w = World("physics_particle_data");
    if (!w) return;
    IBuffer* buffer = BufferArg(args, 0);
    if (!buffer) return;
    // The range is half-open, from 0 up to the count. With no particles the callee's range check
    // refuses it and nothing is written.
    PhysicsWorld_WriteParticleData(w, buffer, Arg_GetUInt32(args, 1), 0, PhysicsWorld_GetParticleCount(w));
}

BUILTIN(F_ParticleGetDataParticle)
{
    SetReal(result, -1);
    if (!Given(argc, 3)) return;
    PhysicsWorld* w = World("physics_particle_get_data_particle");
    if (!w) return;
    const int32_t index = Arg_GetInt32(args, 0);
    IBuffer* buffer = BufferArg(args, 1);
    if (!buffer) return;
    // One particle is the range from index to index + 1: index 5 writes particle 5 and stops
    // before 6. The callee ignores an index outside the current particles.
    PhysicsWorld_WriteParticleData(w, buffer, Arg_GetUInt32(args, 2), index, index + 1);
}

// The parameter getters and setters share one shape each.
template <PhysicsParticleParam Which> void GetParam(RValue& result, const char* prefix)
{
    // Which is fixed at compile time, so one body serves all the getters. Without a world the
    // result stays -1.
    SetReal(result, -1);
    if (PhysicsWorld* w = World(prefix)) SetReal(result, PhysicsWorld_GetParticleParam(w, Which));
}

template <PhysicsParticleParam Which> void SetParam(int argc, RValue* args, const char* prefix)
{
    if (!Given(argc, 1)) return;
    PhysicsWorld* w = World(prefix);
    if (!w) return;
    // Counts are read as int32 and the rest as float, and the double carries both: a count of
    // 16777217 stays exact, where a float would round it to 16777216.
    const double value = Which == kParticleParamMaxCount ? double(Arg_GetInt32(args, 0)) : double(Arg_GetFloat(args, 0));
    // The callee tests the radius, density, damping and gravity scale before it applies them, so a
    // refused value leaves the old one in force.
    PhysicsWorld_SetParticleParam(w, Which, value);
}

// The body uses result by name, so the macro depends on the parameter names that BUILTIN gives its
// handlers. The setter macro depends on argc and args in the same way.
#define PARAM_GETTER(fn, which, prefix)                                                                               \
    BUILTIN(fn) { GetParam<which>(result, prefix); }
#define PARAM_SETTER(fn, which, prefix)                                                                               \
    BUILTIN(fn) { SetParam<which>(argc, args, prefix); }

// Each line defines a whole handler; kRows needs a row naming the same function before scripts can
// reach it.
PARAM_GETTER(F_GetMaxCount, kParticleParamMaxCount, "physics_particle_max_count")
PARAM_GETTER(F_GetRadius, kParticleParamRadius, "physics_particle_radius")
PARAM_GETTER(F_GetDensity, kParticleParamDensity, "physics_particle_density")
PARAM_GETTER(F_GetDamping, kParticleParamDamping, "physics_particle_damping")
PARAM_GETTER(F_GetGravityScale, kParticleParamGravityScale, "physics_particle_gravity_scale")
PARAM_SETTER(F_SetMaxCount, kParticleParamMaxCount, "physics_particle_set_max_count")
PARAM_SETTER(F_SetRadius, kParticleParamRadius, "physics_particle_set_radius")
PARAM_SETTER(F_SetDensity, kParticleParamDensity, "physics_particle_set_density")
PARAM_SETTER(F_SetDamping, kParticleParamDamping, "physics_particle_set_damping")
PARAM_SETTER(F_SetGravityScale, kParticleParamGravityScale, "physics_particle_set_gravity_scale")

// ---------------------------------------------------------------------------
// Groups

BUILTIN(F_GroupBegin)
{
    // Building a group is a sequence: begin, one shape, points if the shape is a polygon, then
    // end. This call only stores settings; the group is made by the end call.
    if (!Given(argc, 12)) return;
    PhysicsWorld* w = World("physics_particle_group_begin");
    if (!w) return;
    // The order is particle flags, group flags, x, y, angle, x speed, y speed, angular speed,
    // colour, alpha, strength, category. Both angular values are in degrees and are converted by
    // the callee.
    PhysicsWorld_BeginParticleGroup(w, Arg_GetUInt32(args, 0), Arg_GetUInt32(args, 1), Arg_GetFloat(args, 2),
                                    Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                                    Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), Arg_GetUInt32(args, 8),
                                    Arg_GetFloat(args, 9), Arg_GetFloat(args, 10), Arg_GetInt32(args, 11));
}

// The four shape built-ins are registered with one argument more than they
// take: they read only the arguments they use, so calls with or without the
// extra one both work.
BUILTIN(F_GroupCircle)
{
    if (!Given(argc, 1)) return;
    // The callee drops the sign of the radius, so -10 gives the same circle as 10.
    if (PhysicsWorld* w = World("physics_particle_group_circle"))
        PhysicsWorld_SetParticleGroupCircle(w, Arg_GetFloat(args, 0));
}

BUILTIN(F_GroupBox)
{
    if (!Given(argc, 2)) return;
    // These are half sizes, and the callee takes 0 as 1 room unit, so 0 and 20 give a box 2 wide
    // and 40 high.
    if (PhysicsWorld* w = World("physics_particle_group_box"))
        PhysicsWorld_SetParticleGroupBox(w, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

// Starts an empty polygon in place of whatever shape was pending, so it has to come before the
// first point.
BUILTIN(F_GroupPolygon)
{
    if (PhysicsWorld* w = World("physics_particle_group_polygon")) PhysicsWorld_SetParticleGroupPolygon(w);
}

BUILTIN(F_GroupAddPoint)
{
    if (!Given(argc, 2)) return;
    // A point is dropped without an error when no polygon is pending or the polygon is already
    // full.
    if (PhysicsWorld* w = World("physics_particle_group_add_point"))
        PhysicsWorld_AddParticleGroupPoint(w, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

BUILTIN(F_GroupEnd)
{
    SetReal(result, -1);
    // The value is the group's slot, which the other group built-ins take. It is -1 without a
    // world or when the polygon is refused.
    if (PhysicsWorld* w = World("physics_particle_group_end")) SetReal(result, PhysicsWorld_EndParticleGroup(w));
}

BUILTIN(F_GroupJoin)
{
    if (!Given(argc, 2)) return;
    // The first group takes in the second and keeps its slot. The second slot is emptied and can
    // be handed to a later group.
    if (PhysicsWorld* w = World("physics_particle_group_join"))
        PhysicsWorld_JoinParticleGroups(w, Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

BUILTIN(F_GroupDelete)
{
    if (!Given(argc, 1)) return;
    // The slot can be given to the next group, so a script must not go on using the old number.
    if (PhysicsWorld* w = World("physics_particle_group_delete"))
        PhysicsWorld_DeleteParticleGroup(w, Arg_GetInt32(args, 0));
}

BUILTIN(F_GroupGetData)
{
    SetReal(result, -1);
    if (!Given(argc, 3)) return;
    PhysicsWorld* w = World("physics_particle_group_get_data");
    if (!w) return;
    const int32_t slot = Arg_GetInt32(args, 0);
    IBuffer* buffer = BufferArg(args, 1);
    if (!buffer) return;
    // The particles are found by slot and written in the same layout as for the whole world. An
    // empty slot writes nothing.
    PhysicsWorld_WriteGroupParticleData(w, buffer, Arg_GetUInt32(args, 2), slot);
}

BUILTIN(F_GroupSetFlags)
{
    if (!Given(argc, 2)) return;
    if (PhysicsWorld* w = World("physics_particle_set_group_flags"))
        PhysicsWorld_SetParticleGroupFlags(w, Arg_GetInt32(args, 0), Arg_GetUInt32(args, 1));
}

template <PhysicsGroupValue Which> void GroupValue(RValue& result, int argc, RValue* args, const char* prefix)
{
    if (!Given(argc, 1)) return;
    PhysicsWorld* w = World(prefix);
    if (!w) return;
    // A slot that is out of range or empty reads as 0.
    SetReal(result, PhysicsWorld_GetParticleGroupValue(w, Arg_GetInt32(args, 0), Which));
}

#define GROUP_READER(fn, which, prefix)                                                                               \
    BUILTIN(fn) { GroupValue<which>(result, argc, args, prefix); }

// Positions, centres and speeds come back in room units and angles in degrees, while mass and
// inertia are not converted.
GROUP_READER(F_GroupCount, kGroupCount, "physics_particle_group_count")
GROUP_READER(F_GroupMass, kGroupMass, "physics_particle_group_get_mass")
GROUP_READER(F_GroupInertia, kGroupInertia, "physics_particle_group_get_inertia")
GROUP_READER(F_GroupCentreX, kGroupCentreX, "physics_particle_group_get_centre_x")
GROUP_READER(F_GroupCentreY, kGroupCentreY, "physics_particle_group_get_centre_y")
GROUP_READER(F_GroupVelX, kGroupVelocityX, "physics_particle_group_get_vel_x")
GROUP_READER(F_GroupVelY, kGroupVelocityY, "physics_particle_group_get_vel_y")
GROUP_READER(F_GroupAngVel, kGroupAngularVelocity, "physics_particle_group_get_ang_vel")
GROUP_READER(F_GroupX, kGroupX, "physics_particle_group_get_x")
GROUP_READER(F_GroupY, kGroupY, "physics_particle_group_get_y")
GROUP_READER(F_GroupAngle, kGroupAngle, "physics_particle_group_get_angle")
GROUP_READER(F_GroupGetFlags, kGroupFlags, "physics_particle_get_group_flags")

const BuiltinFunctionEntry kRows[] = {
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeletePoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 3},
    {"physics_particle_get_max_count", F_GetMaxCount, 0},
    {"physics_particle_get_radius", F_GetRadius, 0},
    {"physics_particle_get_density", F_GetDensity, 0},
    {"physics_particle_get_damping", F_GetDamping, 0},
    {"physics_particle_get_gravity_scale", F_GetGravityScale, 0},
    {"physics_particle_set_max_count", F_SetMaxCount, 1},
    {"physics_particle_set_radius", F_SetRadius, 1},
    {"physics_particle_set_density", F_SetDensity, 1},
    {"physics_particle_set_damping", F_SetDamping, 1},
    {"physics_particle_set_gravity_scale", F_SetGravityScale, 1},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupMass, 1},
    {"physics_particle_group_get_inertia", F_GroupInertia, 1},
    {"physics_particle_group_get_centre_x", F_GroupCentreX, 1},
    {"physics_particle_group_get_centre_y", F_GroupCentreY, 1},
    {"physics_particle_group_get_vel_x", F_GroupVelX, 1},
    {"physics_particle_group_get_vel_y", F_GroupVelY, 1},
    {"physics_particle_group_get_ang_vel", F_GroupAngVel, 1},
    {"physics_particle_group_get_x", F_GroupX, 1},
    {"physics_particle_group_get_y", F_GroupY, 1},
    {"physics_particle_group_get_angle", F_GroupAngle, 1},
    {"physics_particle_set_group_flags", F_GroupSetFlags, 2},
    {"physics_particle_get_group_flags", F_GroupGetFlags, 1},
};
} // namespace

// The handlers and kRows are private to this file, so this call is what makes them reachable. A
// new built-in needs both a handler and a row.
void PhysicsParticle_RegisterBuiltins()
{
    Function_AddTable(kRows);
}
