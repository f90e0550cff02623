/*
 * Creates, finds, reads, changes and destroys Box2D joints on behalf of scripts, which know them
 * by integer id. A creator checks its numbers, wakes both bodies, fills a Box2D definition and
 * hands it to Add, which makes the joint and registers an entry; a refused creation returns -1.
 * The entry points at the joint and the joint's user data points back at the entry, and the two
 * links have to be made and cut together. Single joints are destroyed through DestroyEntry, which
 * removes dependent gears first, while world teardown and program exit drop entries and leave the
 * joints to their world. Spring settings live in the entry and reach Box2D through ApplySpring.
 */
#include "Files/Physics/PhysicsJoint.h"

#include "Files/Physics/PhysicsWorld_Class.h"
#include "Platform/CHashMap.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
// Box2D works in radians. Degrees are converted for a weld's reference angle and for revolute
// limits read or written as values, so 90 becomes about 1.5708; the limits given to the revolute
// creator pass through unconverted.
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

// The joint as its own class; only called once its type is known.
template <class T> T* As(b2Joint* j)
{
    return static_cast<T*>(j);
}

// Owns the entries: one that leaves the map is deleted by the code that took it out.
CHashMap<int32_t, PhysicsJointEntry*, IntKeyTraits>& Map()
{
    static CHashMap<int32_t, PhysicsJointEntry*, IntKeyTraits> map{512};
    return map;
}
int32_t g_LastJointId = 0;

// Makes the joint, registers its entry and returns the new id, the first being 1. The frequency
// and damping ratio are merely recorded here; a creator with a spring must call ApplySpring
// afterwards, because the conversion needs the finished joint and its bodies.
int32_t Add(PhysicsWorld* w, const b2JointDef& def, PhysicsJointType type, float frequency = 0,
            float dampingRatio = 0)
{
    auto* e = new PhysicsJointEntry{w, w->world->CreateJoint(&def), ++g_LastJointId, type, frequency, dampingRatio};
    // This back link lets code that starts from Box2D's own joint lists reach the entry without
    // searching the map.
    e->joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(e);
    Map().Insert(e->id, e);
    return e->id;
}

// Box2D does not simulate sleeping bodies, so a joint between two of them would have no effect
// until something else woke them. Creators call this after their checks, so a refused joint leaves
// both bodies as they were.
void Wake(CPhysicsObject* a, CPhysicsObject* b)
{
    a->body->SetAwake(true);
    b->body->SetAwake(true);
}

// Turns a room position into metres: with a scale of 0.1, (50, 20) becomes (5, 2).
b2Vec2 Scaled(const PhysicsWorld* w, float x, float y)
{
    return b2Vec2(x * w->scale, y * w->scale);
}

// A joint's numbers reach the solver as given: each must be finite (a point
// in room units once scaled), and the two bodies must differ.
bool Allowed(CPhysicsObject* a, CPhysicsObject* b, std::initializer_list<float> values)
{
    // Physics_Allowed takes the text of a failed check, or null when the check passed; here the
    // check has already failed, so the text is passed outright.
    if (a->body == b->body) return Physics_Allowed(L"def->bodyA != def->bodyB");
    for (float v : values)
        if (!Physics_Allowed(PhysicsLib_CheckFinite(v))) return false;
    return true;
}

// Box2D's springs are stiffness and damping; the entry keeps what scripts gave.
void ApplySpring(PhysicsJointEntry* e)
{
    b2Joint* j = e->joint;
    float stiffness, damping;
    // The last argument is true for a weld alone, whose Box2D spring resists rotation instead of
    // acting along a line.
    PhysicsLib_SpringFromFrequency(e->frequency, e->dampingRatio, j->GetBodyA(), j->GetBodyB(), &stiffness, &damping,
                                   e->type == PJ_WELD);
    switch (e->type)
    {
    case PJ_DISTANCE:
    {
        // A rigid distance joint holds its length; a soft one springs toward it
        // with no limits.
        auto* d = static_cast<b2DistanceJoint*>(j);
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        if (e->frequency > 0)
        {
            // With both limits opened wide the spring alone sets the distance. A later frequency
            // of 0 takes the other branch and pins the length again.
            d->SetMinLength(0);
            d->SetMaxLength(FLT_MAX);
        }
        else
        {
            // Box2D clamps a new minimum to the current maximum, so the maximum is opened first.
            // Going from a rigid 2 m to 5 m, SetMinLength(5) would otherwise be cut to 2; here the
            // maximum becomes FLT_MAX, the minimum 5, and then the maximum 5.
            d->SetMaxLength(FLT_MAX);
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        break;
    }
    case PJ_WHEEL:
        static_cast<b2WheelJoint*>(j)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(j)->SetDamping(damping);
        break;
    case PJ_WELD:
        static_cast<b2WeldJoint*>(j)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(j)->SetDamping(damping);
        break;
    default:
        break;
    }
}

// Cuts both links and frees the entry without destroying the joint. It writes to the joint's user
// data, so the joint must still be alive when this is called.
void Free(PhysicsJointEntry* e)
{
    Map().Remove(e->id);
    e->joint->GetUserData().pointer = 0;
    delete e;
}

// Box2D leaves a gear joint pointing at a joint destroyed under it: gears go first.
void DestroyEntry(PhysicsWorld* world, PhysicsJointEntry* e)
{
    b2World* lib = world->world.get();
    if (e->type == PJ_REVOLUTE || e->type == PJ_PRISMATIC)
    {
        // Gears are collected before any is destroyed, because destroying one while walking the
        // list would free the node the walk continues from.
        std::vector<PhysicsJointEntry*> gears;
        for (b2Joint* j = lib->GetJointList(); j; j = j->GetNext())
            if (j->GetType() == e_gearJoint)
            {
                auto* g = static_cast<b2GearJoint*>(j);
                // A gear depends on either of its two joints, so a match on one is enough. Gears
                // are made only from joints of their own world, so this world's list holds all
                // that matter.
                if (g->GetJoint1() == e->joint || g->GetJoint2() == e->joint)
                    if (PhysicsJointEntry* ge = Physics_JointFindEntry(j)) gears.push_back(ge);
            }
        // The recursion stops after one level: a gear is neither revolute nor prismatic, so it
        // skips the search.
        for (PhysicsJointEntry* g : gears) DestroyEntry(world, g);
    }
    // The joint pointer is saved because Free deletes the entry that holds it. Free has to come
    // before DestroyJoint, since it still writes to the joint.
    b2Joint* joint = e->joint;
    Free(e);
    lib->DestroyJoint(joint);
}
} // namespace

PhysicsJointEntry* Physics_JointLookup(int32_t id)
{
    PhysicsJointEntry** e = Map().FindValue(id);
    return e ? *e : nullptr;
}

// Returns null for a joint whose user data is 0, which is how Free leaves it. The const_cast is
// there because GetUserData is not a const method.
PhysicsJointEntry* Physics_JointFindEntry(const b2Joint* joint)
{
    return reinterpret_cast<PhysicsJointEntry*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}

bool Physics_JointDestroy(PhysicsWorld* world, int32_t id)
{
    PhysicsJointEntry* e = Physics_JointLookup(id);
    // An unknown id is reported as false and changes nothing, so destroying the same id twice is
    // harmless.
    if (!e || !e->joint) return false;
    // The joint lives in the world it was made in, whichever world is asked.
    DestroyEntry(e->world ? e->world : world, e);
    return true;
}

bool PhysicsWorld_DeleteJoint(PhysicsWorld* world, int32_t id)
{
    return Physics_JointDestroy(world, id);
}

// Destroys the body's registered joints while their entries can still be reached; it has to run
// before Box2D destroys the body and its joints. Joints without an entry are skipped and left to
// Box2D.
void Physics_JointForgetBody(const b2Body* body)
{
    for (;;)
    {
        // The walk restarts from the head each time, because one DestroyEntry can also remove
        // gears from this body's list and a remembered next edge might be gone. Each pass removes
        // at least one registered joint, so the loop ends.
        const b2JointEdge* edge = const_cast<b2Body*>(body)->GetJointList();
        while (edge && !Physics_JointFindEntry(edge->joint)) edge = edge->next;
        if (!edge) return;
        PhysicsJointEntry* e = Physics_JointFindEntry(edge->joint);
        DestroyEntry(e->world, e);
    }
}

// Must run while the Box2D world still exists, since Free writes to each joint. No joint is
// destroyed here, so gears need no special order.
void Physics_JointForgetWorld(PhysicsWorld* world)
{
    std::vector<PhysicsJointEntry*> gone;
    // Matches are gathered first because Free removes from the map being walked.
    for (auto& kv : Map())
        if (kv.v->world == world) gone.push_back(kv.v);
    for (PhysicsJointEntry* e : gone) Free(e);
}

// Unlike Free, this does not touch the joints, so it works whether or not their worlds still
// exist.
void Physics_JointClearAll()
{
    std::vector<PhysicsJointEntry*> all;
    for (auto& kv : Map()) all.push_back(kv.v);
    Map().Clear();
    for (PhysicsJointEntry* e : all) delete e;
}

int32_t PhysicsWorld_CreateDistanceJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                         float x2, float y2, bool collide)
{
    // The differences are checked as well as the points, because two finite anchors can lie too
    // far apart for a float: at scale 1, -3e38 and 3e38 are each finite but their difference
    // overflows to infinity.
    if (!Allowed(a, b, {x1 * w->scale, y1 * w->scale, x2 * w->scale, y2 * w->scale, (x2 - x1) * w->scale,
                        (y2 - y1) * w->scale}))
        return -1;
    Wake(a, b);
    b2DistanceJointDef def;
    // Initialize takes the rest length and both limits from the distance between the anchors. The
    // joint therefore starts rigid, which matches the entry's frequency of 0, and needs no
    // ApplySpring.
    def.Initialize(a->body, b->body, Scaled(w, x1, y1), Scaled(w, x2, y2));
    def.collideConnected = collide;
    return Add(w, def, PJ_DISTANCE);
}

int32_t PhysicsWorld_CreateRopeJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                     float x2, float y2, float maxLength, bool collide)
{
    if (!Allowed(a, b, {x1 * w->scale, y1 * w->scale, x2 * w->scale, y2 * w->scale, maxLength * w->scale})) return -1;
    Wake(a, b);
    // A rope: no spring, free to go slack, never longer than its maximum.
    b2DistanceJointDef def;
    // The fields are filled by hand because Initialize would set the minimum and maximum to the
    // current distance, giving a rigid rod. The anchors have to be turned into each body's local
    // frame here for the same reason.
    def.bodyA = a->body;
    def.bodyB = b->body;
    def.localAnchorA = a->body->GetLocalPoint(Scaled(w, x1, y1));
    def.localAnchorB = b->body->GetLocalPoint(Scaled(w, x2, y2));
    def.maxLength = maxLength * w->scale;
    def.length = def.maxLength;
    def.minLength = 0;
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = collide;
    // Box2D reports this as a distance joint; the entry's type is what tells a rope apart. Reads
    // and writes of length, frequency and damping ratio therefore pass it by.
    return Add(w, def, PJ_ROPE);
}

int32_t PhysicsWorld_CreateRevoluteJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float lowerAngle, float upperAngle, bool limit, float maxMotorTorque,
                                         float motorSpeed, bool motor, bool collide)
{
    if (!Allowed(a, b, {x * w->scale, y * w->scale, lowerAngle, upperAngle, maxMotorTorque, motorSpeed})) return -1;
    Wake(a, b);
    b2RevoluteJointDef def;
    // Initialize also records the bodies' current relative angle as the reference, so joint angle
    // 0, and with it both limits, is measured from the pose at creation.
    def.Initialize(a->body, b->body, Scaled(w, x, y));
    def.lowerAngle = lowerAngle;
    def.upperAngle = upperAngle;
    def.enableLimit = limit;
    def.enableMotor = motor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    return Add(w, def, PJ_REVOLUTE);
}

int32_t PhysicsWorld_CreatePrismaticJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                          float axisX, float axisY, float lower, float upper, bool limit,
                                          float maxMotorForce, float motorSpeed, bool motor, bool collide)
{
    if (!Allowed(a, b, {x * w->scale, y * w->scale, axisX, axisY, lower * w->scale, upper * w->scale, maxMotorForce,
                        motorSpeed}))
        return -1;
    // Box2D asserts on crossed limits when it makes the joint. They act only
    // with the limit on, which nothing switches on later, so a joint without
    // one is made with them in order.
    float lo = lower * w->scale, hi = upper * w->scale;
    if (lo > hi)
    {
        if (limit)
        {
            Physics_AssertHandler(false, L"m_lowerTranslation <= m_upperTranslation");
            return -1;
        }
        // With the limit off, a lower of 50 and an upper of -50 at scale 0.1 arrive as 5 and -5
        // and are stored as -5 and 5.
        std::swap(lo, hi);
    }
    Wake(a, b);
    b2PrismaticJointDef def;
    // The axis is a direction in world space, so it is not scaled. Box2D stores it in the first
    // body's frame, and the slide direction then turns with that body.
    def.Initialize(a->body, b->body, Scaled(w, x, y), b2Vec2(axisX, axisY));
    def.lowerTranslation = lo;
    def.upperTranslation = hi;
    def.enableLimit = limit;
    def.enableMotor = motor;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    return Add(w, def, PJ_PRISMATIC);
}

int32_t PhysicsWorld_CreatePulleyJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float g1x, float g1y,
                                       float g2x, float g2y, float a1x, float a1y, float a2x, float a2y, float ratio,
                                       bool collide)
{
    if (!Allowed(a, b, {g1x * w->scale, g1y * w->scale, g2x * w->scale, g2y * w->scale, a1x, a1y, a2x, a2y}))
        return -1;
    // Written as a negated comparison so that a NaN, for which every ordering test is false, is
    // refused as well; infinity passes the comparison and needs the second test.
    if (!(ratio > b2_epsilon) || !std::isfinite(ratio))
    {
        Physics_AssertHandler(false, L"ratio > b2_epsilon");
        return -1;
    }
    Wake(a, b);
    b2PulleyJointDef def;
    // The body anchors are offsets from each body in metres.
    def.Initialize(a->body, b->body, Scaled(w, g1x, g1y), Scaled(w, g2x, g2y), a->body->GetWorldPoint(b2Vec2(a1x, a1y)),
                   b->body->GetWorldPoint(b2Vec2(a2x, a2y)), ratio);
    def.collideConnected = collide;
    return Add(w, def, PJ_PULLEY);
}

int32_t PhysicsWorld_CreateWheelJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                      float axisX, float axisY, bool motor, float maxMotorTorque, float motorSpeed,
                                      float frequency, float dampingRatio, bool collide)
{
    if (!Allowed(a, b, {x * w->scale, y * w->scale, axisX, axisY, maxMotorTorque, motorSpeed, frequency, dampingRatio}))
        return -1;
    Wake(a, b);
    b2WheelJointDef def;
    def.Initialize(a->body, b->body, Scaled(w, x, y), b2Vec2(axisX, axisY));
    def.enableMotor = motor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    // The definition leaves the stiffness and damping at 0, so the wheel has no spring until
    // ApplySpring runs on the new entry. Add has just registered the id, so the lookup finds it.
    const int32_t id = Add(w, def, PJ_WHEEL, frequency, dampingRatio);
    ApplySpring(Physics_JointLookup(id));
    return id;
}

int32_t PhysicsWorld_CreateWeldJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float referenceAngleDegrees, float frequency, float dampingRatio, bool collide)
{
    if (!Allowed(a, b, {x * w->scale, y * w->scale, referenceAngleDegrees * kDegToRad, frequency, dampingRatio}))
        return -1;
    Wake(a, b);
    b2WeldJointDef def;
    def.Initialize(a->body, b->body, Scaled(w, x, y));
    // Overrides the reference angle Initialize took from the current pose, so it has to come after
    // that call. The sign is reversed: 90 degrees is stored as about -1.5708 radians, and
    // PJV_ANGLE reads back that stored value.
    def.referenceAngle = -referenceAngleDegrees * kDegToRad;
    def.collideConnected = collide;
    const int32_t id = Add(w, def, PJ_WELD, frequency, dampingRatio);
    ApplySpring(Physics_JointLookup(id));
    return id;
}

int32_t PhysicsWorld_CreateFrictionJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float maxForce, float maxTorque, bool collide)
{
    if (!Allowed(a, b, {x * w->scale, y * w->scale, maxForce, maxTorque})) return -1;
    Wake(a, b);
    b2FrictionJointDef def;
    def.Initialize(a->body, b->body, Scaled(w, x, y));
    // The force and torque limits go to Box2D as given; only the position is in room units and
    // scaled.
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return Add(w, def, PJ_FRICTION);
}

int32_t PhysicsWorld_CreateGearJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, PhysicsJointEntry* j1,
                                     PhysicsJointEntry* j2, float ratio)
{
    // A gear ties together two joint coordinates, an angle for a revolute joint or a translation
    // for a prismatic one, and Box2D accepts no other types. Both entries are read at once, so the
    // caller must have looked them up successfully.
    auto geared = [](const PhysicsJointEntry* e) { return e->type == PJ_REVOLUTE || e->type == PJ_PRISMATIC; };
    if (!geared(j1) || !geared(j2)) return -1;
    // Joints of another room's world cannot be geared in this one.
    if (j1->world != w || j2->world != w) return -1;
    if (!Allowed(a, b, {ratio})) return -1;
    // The gear drives the second body of each joint, which Box2D asserts is dynamic.
    if (!Physics_Allowed(j1->joint->GetBodyB()->GetType() == b2_dynamicBody ? nullptr
                                                                              : L"m_bodyA->m_type == b2_dynamicBody") ||
        !Physics_Allowed(j2->joint->GetBodyB()->GetType() == b2_dynamicBody ? nullptr
                                                                              : L"m_bodyB->m_type == b2_dynamicBody"))
        return -1;
    Wake(a, b);
    b2GearJointDef def;
    def.bodyA = a->body;
    def.bodyB = b->body;
    def.joint1 = j1->joint;
    def.joint2 = j2->joint;
    // The gear holds coordinate 1 plus ratio times coordinate 2 constant, so with a ratio of 2 a
    // change of 1 in the second joint is met by a change of -2 in the first.
    def.ratio = ratio;
    def.collideConnected = false;
    return Add(w, def, PJ_GEAR);
}

void Physics_JointEnableMotor(PhysicsJointEntry* e, bool on)
{
    b2Joint* j = e->joint;
    switch (e->type)
    {
    case PJ_REVOLUTE:
        static_cast<b2RevoluteJoint*>(j)->EnableMotor(on);
        break;
    case PJ_PRISMATIC:
        static_cast<b2PrismaticJoint*>(j)->EnableMotor(on);
        break;
    case PJ_WHEEL:
        static_cast<b2WheelJoint*>(j)->EnableMotor(on);
        break;
    default:
        // Types without a motor leave here, before the wake-up below, so the call does not disturb
        // their sleeping bodies.
        return;
    }
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

float Physics_JointGetValue(PhysicsJointEntry* e, int32_t kind)
{
    b2Joint* j = e->joint;
    // Positions and lengths are divided by this to return to room units: at a scale of 0.1, an
    // anchor at 5 m reads as 50.
    const float scale = e->world->scale;
    // An update speed of 0 would make every reaction infinite.
    const float invDt = e->world->updateSpeed > 0 ? 1.0f / float(e->world->updateSpeed) : 0.0f;
    const PhysicsJointType t = e->type;
    switch (kind)
    {
    case PJV_ANCHOR_A_X:
        return j->GetAnchorA().x / scale;
    case PJV_ANCHOR_A_Y:
        return j->GetAnchorA().y / scale;
    case PJV_ANCHOR_B_X:
        return j->GetAnchorB().x / scale;
    case PJV_ANCHOR_B_Y:
        return j->GetAnchorB().y / scale;
    case PJV_REACTION_FORCE_X:
        // Box2D multiplies the impulse of the last step by invDt, so reactions, motor torque and
        // motor force read 0 when the update speed is not above 0.
        return j->GetReactionForce(invDt).x;
    case PJV_REACTION_FORCE_Y:
        return j->GetReactionForce(invDt).y;
    case PJV_REACTION_TORQUE:
        return j->GetReactionTorque(invDt);
    case PJV_MOTOR_SPEED:
        if (t == PJ_REVOLUTE) return As<b2RevoluteJoint>(j)->GetMotorSpeed();
        if (t == PJ_PRISMATIC) return As<b2PrismaticJoint>(j)->GetMotorSpeed();
        if (t == PJ_WHEEL) return As<b2WheelJoint>(j)->GetMotorSpeed();
        return 0;
    case PJV_ANGLE:
        // Angles come back in radians, while the angle limits below are converted to degrees.
        if (t == PJ_REVOLUTE) return As<b2RevoluteJoint>(j)->GetJointAngle();
        // For a weld this is the fixed angle the joint aims for, not the bodies' present relative
        // angle.
        if (t == PJ_WELD) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
        return 0;
    case PJV_MOTOR_TORQUE:
        if (t == PJ_REVOLUTE) return As<b2RevoluteJoint>(j)->GetMotorTorque(invDt);
        if (t == PJ_WHEEL) return As<b2WheelJoint>(j)->GetMotorTorque(invDt);
        return 0;
    case PJV_MAX_MOTOR_TORQUE:
        if (t == PJ_REVOLUTE) return As<b2RevoluteJoint>(j)->GetMaxMotorTorque();
        if (t == PJ_WHEEL) return As<b2WheelJoint>(j)->GetMaxMotorTorque();
        return 0;
    case PJV_TRANSLATION:
        if (t == PJ_PRISMATIC) return As<b2PrismaticJoint>(j)->GetJointTranslation() / scale;
        if (t == PJ_WHEEL) return As<b2WheelJoint>(j)->GetJointTranslation() / scale;
        return 0;
    case PJV_SPEED:
        // Speeds are returned in Box2D's units, without the division by scale that translations
        // get.
        if (t == PJ_PRISMATIC) return As<b2PrismaticJoint>(j)->GetJointSpeed();
        if (t == PJ_WHEEL) return As<b2WheelJoint>(j)->GetJointLinearSpeed();
        return 0;
    case PJV_MOTOR_FORCE:
        return t == PJ_PRISMATIC ? As<b2PrismaticJoint>(j)->GetMotorForce(invDt) : 0;
    case PJV_MAX_MOTOR_FORCE:
        return t == PJ_PRISMATIC ? As<b2PrismaticJoint>(j)->GetMaxMotorForce() : 0;
    case PJV_LENGTH:
        // This is the rest length the joint aims for, not the present distance between the
        // anchors. The pulley lengths are likewise those recorded at creation.
        if (t == PJ_DISTANCE) return As<b2DistanceJoint>(j)->GetLength() / scale;
        if (t == PJ_PULLEY) return As<b2PulleyJoint>(j)->GetLengthA() / scale;
        return 0;
    case PJV_LENGTH_2:
        return t == PJ_PULLEY ? As<b2PulleyJoint>(j)->GetLengthB() / scale : 0;
    case PJV_DAMPING_RATIO:
        // Answered from the entry, because Box2D holds only the derived stiffness and damping.
        return t == PJ_DISTANCE || t == PJ_WHEEL || t == PJ_WELD ? e->dampingRatio : 0;
    case PJV_FREQUENCY:
        return t == PJ_DISTANCE || t == PJ_WHEEL || t == PJ_WELD ? e->frequency : 0;
    case PJV_LOWER_ANGLE_LIMIT:
        return t == PJ_REVOLUTE ? As<b2RevoluteJoint>(j)->GetLowerLimit() * kRadToDeg : 0;
    case PJV_UPPER_ANGLE_LIMIT:
        return t == PJ_REVOLUTE ? As<b2RevoluteJoint>(j)->GetUpperLimit() * kRadToDeg : 0;
    case PJV_ANGLE_LIMITS:
        return t == PJ_REVOLUTE && As<b2RevoluteJoint>(j)->IsLimitEnabled() ? 1.0f : 0.0f;
    case PJV_MAX_LENGTH:
        // A plain distance joint also has a maximum in Box2D, but there it serves ApplySpring, so
        // it is not reported.
        return t == PJ_ROPE ? As<b2DistanceJoint>(j)->GetMaxLength() / scale : 0;
    case PJV_MAX_TORQUE:
        return t == PJ_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
    case PJV_MAX_FORCE:
        return t == PJ_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
    default:
        return 0;
    }
}

void Physics_JointSetValue(PhysicsJointEntry* e, int32_t kind, float value)
{
    b2Joint* j = e->joint;
    const PhysicsJointType t = e->type;
    // Every value written reaches the solver: a NaN or an infinity is refused
    // where a write would happen.
    auto finite = [&] { return Physics_Allowed(PhysicsLib_CheckFinite(value)); };
    switch (kind)
    {
    case PJV_MOTOR_SPEED:
        // The type is tested before the number, so a kind that does not apply to the joint is
        // ignored silently even when the value is not finite.
        if (t != PJ_REVOLUTE && t != PJ_PRISMATIC && t != PJ_WHEEL) return;
        if (!finite()) return;
        j->GetBodyA()->SetAwake(true);
        j->GetBodyB()->SetAwake(true);
        if (t == PJ_REVOLUTE) As<b2RevoluteJoint>(j)->SetMotorSpeed(value);
        if (t == PJ_PRISMATIC) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
        if (t == PJ_WHEEL) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
        return;
    case PJV_MAX_MOTOR_TORQUE:
        if ((t != PJ_REVOLUTE && t != PJ_WHEEL) || !finite()) return;
        if (t == PJ_REVOLUTE) As<b2RevoluteJoint>(j)->SetMaxMotorTorque(value);
        if (t == PJ_WHEEL) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
        return;
    case PJV_MAX_MOTOR_FORCE:
        if (t == PJ_PRISMATIC && finite()) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
        return;
    case PJV_LENGTH:
        if (t != PJ_DISTANCE || !finite()) return;
        // Reading divides by the scale but writing does not multiply: at a scale of 0.1, writing 5
        // reads back as 50.
        static_cast<b2DistanceJoint*>(j)->SetLength(value); // metres, as given
        // A rigid joint's limits still hold the old length at this point; without this call they
        // would keep the bodies at that distance.
        ApplySpring(e);
        return;
    case PJV_DAMPING_RATIO:
    case PJV_FREQUENCY:
        if ((t != PJ_DISTANCE && t != PJ_WHEEL && t != PJ_WELD) || !finite()) return;
        (kind == PJV_FREQUENCY ? e->frequency : e->dampingRatio) = value;
        // Stiffness and damping both depend on the frequency, so the whole spring is recomputed
        // whichever value changed. On a distance joint, this is also where a frequency crossing 0
        // switches between rigid and soft.
        ApplySpring(e);
        return;
    case PJV_LOWER_ANGLE_LIMIT:
    case PJV_UPPER_ANGLE_LIMIT:
    {
        if (t != PJ_REVOLUTE || !finite()) return;
        auto* r = As<b2RevoluteJoint>(j);
        // One limit is replaced and the other is read back, so the order of two writes matters. To
        // move a range of -10 to 10 degrees to 20 to 30, the upper limit goes first; writing 20 as
        // the lower limit first would cross the old upper 10 and be refused.
        const float lower = kind == PJV_LOWER_ANGLE_LIMIT ? value * kDegToRad : r->GetLowerLimit();
        const float upper = kind == PJV_UPPER_ANGLE_LIMIT ? value * kDegToRad : r->GetUpperLimit();
        // Box2D asserts on crossed limits.
        if (Physics_Allowed(lower <= upper ? nullptr : L"lower <= upper")) r->SetLimits(lower, upper);
        return;
    }
    case PJV_ANGLE_LIMITS:
        // No finiteness test is needed, since the value is only compared: a NaN fails the
        // comparison and turns the limit off.
        if (t == PJ_REVOLUTE) As<b2RevoluteJoint>(j)->EnableLimit(value > 0.5f);
        return;
    case PJV_MAX_LENGTH:
        // The minimum stays as it was at creation, so the rope can still go slack after the
        // change.
        if (t == PJ_ROPE && finite()) static_cast<b2DistanceJoint*>(j)->SetMaxLength(value);
        return;
    case PJV_MAX_TORQUE:
    case PJV_MAX_FORCE:
        if (t != PJ_FRICTION) return;
        // Box2D asserts on a negative maximum.
        if (!Physics_Allowed(PhysicsLib_CheckNonNegative(value))) return;
        if (kind == PJV_MAX_TORQUE) static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
        else static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
        return;
    default:
        return;
    }
}
