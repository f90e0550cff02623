#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <functional>
#include <vector>

// Liquid particles beside a Box2D world (Box2D has none): single particles
// and groups that share one radius, pushed apart by pressure, damped, made
// viscous, springy, elastic, powdery or tense by their flags, kept out of the
// world's fixtures (pushing dynamic bodies back) and stepped after each world
// step. A group's particles are always one run of indices. Destroyed
// particles are marked and removed at the start of the next step, so indices
// stay put until then.

// Particle flags.
enum : uint32_t
{
    kParticleWater = 0,
    kParticleZombie = 1u << 1, // removed at the next step
    kParticleWall = 1u << 2,   // never moves
    kParticleSpring = 1u << 3, // keeps the distances to its group's neighbours
    kParticleElastic = 1u << 4, // keeps the shape of its group's neighbourhood
    kParticleViscous = 1u << 5,
    kParticlePowder = 1u << 6, // repels close neighbours, no pressure build-up
    kParticleTensile = 1u << 7, // surface tension
    kParticleColourMixing = 1u << 8,
    kParticleDestructionListener = 1u << 9,
};

// Group flags.
enum : uint32_t
{
    kParticleGroupSolid = 1u << 0,
    kParticleGroupRigid = 1u << 1, // moves and turns as one body
};

struct ParticleColour
{
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct ParticleDef
{
    uint32_t flags = 0;
    b2Vec2 position{0, 0};
    b2Vec2 velocity{0, 0};
    ParticleColour colour;
    intptr_t userData = 0;
};

struct ParticleGroupDef
{
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1;                // scales the springs and triangles of the group
    const b2Shape* shape = nullptr;    // filled with particles; none gives an empty group
    bool destroyAutomatically = true;  // an emptied group goes at the next step
    intptr_t userData = 0;
};

class ParticleSystem;

class ParticleGroup
{
  public:
    int32_t GetBufferIndex() const { return m_first; }
    int32_t GetParticleCount() const { return m_last - m_first; }
    uint32_t GetGroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags) { m_groupFlags = flags; }
    intptr_t GetUserData() const { return m_userData; }
    // Measured over the group's particles now.
    float GetMass() const;
    float GetInertia() const; // about the centre
    b2Vec2 GetCenter() const;
    b2Vec2 GetLinearVelocity() const;
    float GetAngularVelocity() const;
    // Where the group was made; a rigid group's transform follows it.
    const b2Transform& GetTransform() const { return m_transform; }
    b2Vec2 GetPosition() const { return m_transform.p; }
    float GetAngle() const { return m_transform.q.GetAngle(); }

  private:
    friend class ParticleSystem;
    struct Moments
    {
        float mass = 0, inertia = 0, angularVelocity = 0;
        b2Vec2 centre{0, 0}, velocity{0, 0};
    };
    Moments Measure() const;

    ParticleSystem* m_system = nullptr;
    int32_t m_first = 0, m_last = 0;
    uint32_t m_groupFlags = 0;
    float m_strength = 1;
    bool m_destroyAutomatically = true;
    intptr_t m_userData = 0;
    b2Transform m_transform;
    float m_angle = 0;
    b2Vec2 m_localCentre{0, 0}; // a rigid group's centre in its own frame
};

class ParticleSystem
{
    friend class ParticleGroup;

  public:
    explicit ParticleSystem(b2World* world);
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // The new particle's index; -1 when the maximum count is reached.
    int32_t CreateParticle(const ParticleDef& def);
    // Marks the particle; it goes at the next step.
    void DestroyParticle(int32_t index);
    // Marks the particles whose centres the shape holds; returns how many.
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
    ParticleGroup* CreateParticleGroup(const ParticleGroupDef& def);
    // Moves b's particles into a (after a's own) and destroys b.
    void JoinParticleGroups(ParticleGroup* a, ParticleGroup* b);
    void DestroyParticlesInGroup(ParticleGroup* group);
    // Told when a group goes (emptied, or joined into another).
    std::function<void(ParticleGroup*)> onGroupDestroyed;

    void Step(float dt);

    int32_t GetParticleCount() const { return int32_t(m_flags.size()); }
    // Particle pairs touching in the last step.
    int32_t GetContactCount() const { return int32_t(m_contacts.size()); }
    // Particles touching a fixture in the last step.
    int32_t GetBodyContactCount() const { return int32_t(m_bodyContacts.size()); }
    int32_t GetMaxParticleCount() const { return m_maxCount; }
    void SetMaxParticleCount(int32_t count) { m_maxCount = count; }
    float GetRadius() const { return m_radius; }
    void SetRadius(float radius) { m_radius = radius; }
    float GetDensity() const { return m_density; }
    void SetDensity(float density) { m_density = density; }
    float GetDamping() const { return m_damping; }
    void SetDamping(float damping) { m_damping = damping; }
    float GetGravityScale() const { return m_gravityScale; }
    void SetGravityScale(float scale) { m_gravityScale = scale; }
    // The mass of one particle.
    float GetParticleMass() const;

    const uint32_t* GetFlagsBuffer() const { return m_flags.data(); }
    void SetParticleFlags(int32_t index, uint32_t flags);
    const b2Vec2* GetPositionBuffer() const { return m_position.data(); }
    const b2Vec2* GetVelocityBuffer() const { return m_velocity.data(); }
    const ParticleColour* GetColourBuffer() const { return m_colour.data(); }
    const intptr_t* GetUserDataBuffer() const { return m_userData.data(); }
    ParticleGroup* const* GetGroupBuffer() const { return m_group.data(); }
    const std::vector<ParticleGroup*>& GetGroups() const { return m_groups; }

  private:
    struct Contact
    {
        int32_t a, b;
        float weight;
        b2Vec2 normal; // from a to b
    };
    struct BodyContact
    {
        int32_t index;
        b2Fixture* fixture;
        int32_t child;
        float weight;
        b2Vec2 normal; // from the particle into the body
    };
    struct Pair
    {
        int32_t a, b;
        float rest, strength;
    };
    struct Triad
    {
        int32_t a, b, c;
        b2Vec2 oa, ob, oc; // rest offsets from the triangle's centre
        float strength;
    };

    int32_t Append(const ParticleDef& def, ParticleGroup* group);
    // Keeps the particles listed (old indices, in their new order).
    void Reorder(const std::vector<int32_t>& order);
    void RemoveZombies();
    void Connect(int32_t first, int32_t last, int32_t split);
    void SortProxies();
    void FindContacts();
    void FindBodyContacts();
    void SolveRigid(float dt);

    b2World* m_world;
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
    int32_t m_maxCount = 0; // 0: no limit
    float m_lastDt = 0;     // the last step's length

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<ParticleColour> m_colour;
    std::vector<intptr_t> m_userData;
    std::vector<ParticleGroup*> m_group;
    std::vector<ParticleGroup*> m_groups;
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;

    // Scratch reused from step to step.
    struct SortedParticle
    {
        b2Vec2 position;
        bool wall;
    };
    std::vector<std::pair<uint64_t, int32_t>> m_proxies; // (grid cell, index), sorted
    std::vector<SortedParticle> m_sorted;                  // in proxy order
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<std::pair<b2Fixture*, int32_t>> m_fixtures; // fixture children near the particles
    std::vector<float> m_weight;
};

// The signed distance from a point to a fixture's child shape (negative
// inside) and the outward normal there.
float ParticleSystem_ShapeDistance(const b2Fixture* fixture, int32_t child, b2Vec2 point, b2Vec2* normal);
