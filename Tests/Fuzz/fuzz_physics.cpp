#include "DataFile/Writer.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Random sequences of the physics built-ins, the phy_ variables and world
// steps, with any arguments, in a room whose world holds four instances with
// box fixtures bound (two of them collision partners). No input may reach an
// assertion of the physics library (which would end the process) or a
// sanitizer report; bad arguments are script errors. Every input builds its
// game, room and world afresh and frees them, so nothing is kept between inputs.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

enum : int32_t
{
    A,     // Collision with B
    B,     // Collision with A
    CHILD, // child of A
    LONE,  // no pairs
};

void Nothing(CInstance*, CInstance*) {}
CompiledFunctionEntry g_code[] = {{"gml_Object_event", reinterpret_cast<void (*)()>(&Nothing), nullptr}};

const std::vector<uint8_t>& GameBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<std::optional<DataFile::ObjectDef>> o(4);
        for (auto& d : o) d = DataFile::ObjectDef{};
        o[A]->name = "oA";
        o[A]->events = {{EV_COLLISION, B, 0}};
        o[B]->name = "oB";
        o[B]->events = {{EV_COLLISION, A, 0}};
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = A;
        o[LONE]->name = "oLone";
        DataFile::Writer w;
        DataFile::Header h;
        h.version = 15;
        h.projectName = "FuzzPhysics";
        h.lastInstanceId = 100100;
        w.AddHeader(h);
        w.AddObjects(o, 15);
        return w.Build();
    }();
    return bytes;
}

struct Builtin
{
    int32_t id;
    int32_t argc;
    std::string name;
};

// Every registered physics built-in, and the instance variables that write a
// body or feed the making of one.
struct Surface
{
    std::vector<Builtin> builtins;
    std::vector<int32_t> variables;
};

const Surface& Functions()
{
    static const Surface s = [] {
        Surface out;
        int32_t probe;
        if (!Function_Find("physics_world_create", &probe)) Physics_RegisterFunctions();
        Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
        for (int32_t id = 0; id < Function_GetCount(); ++id)
        {
            const char* name = nullptr;
            TRoutine handler = nullptr;
            int32_t argc = 0;
            Function_GetEntry(id, &name, &handler, &argc);
            if (name && std::strncmp(name, "physics_", 8) == 0) out.builtins.push_back({id, argc, name});
        }
        for (const char* v :
             {"phy_active", "phy_angular_damping", "phy_angular_velocity", "phy_bullet", "phy_fixed_rotation",
              "phy_linear_damping", "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_position_x",
              "phy_position_y", "phy_rotation", "phy_speed_x", "phy_speed_y", "x", "y", "image_angle"})
            if (const int32_t i = Variable_FindBuiltin(v); i >= 0) out.variables.push_back(i);
        return out;
    }();
    return s;
}

// The input, read from the front; zeros once it is used up.
struct Reader
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    double Raw()
    {
        double d = 0;
        uint8_t b[8] = {};
        for (uint8_t& x : b) x = Byte();
        std::memcpy(&d, b, 8);
        return d;
    }
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kEdges[] = {0,    1,     -1,    2,     3,     0.5,   45,    90,    -45,    19,     20,     100,
                         -100, 1e-6,  1e-30, -1e-30, 1e6,   1e20,  -1e20, 1e30,  3e38,   1e39,   -1e39,  1e300,
                         kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 100000, 100001, 100002, 100003};

struct Session
{
    CRoom* room = nullptr;
    CInstance* inst[4] = {};
    std::vector<double> recent; // results of earlier calls: fixture, joint and group ids
    int32_t list = -1, buffer = -1;

    double Arg(Reader& in)
    {
        const uint8_t k = in.Byte();
        if (k < 64) return kEdges[k % std::size(kEdges)];
        if (k < 96) return double(int32_t(k) - 80); // small whole numbers: ids, kinds, flags
        if (k < 128 && !recent.empty()) return recent[k % recent.size()];
        if (k < 160) return inst[k % 4] ? double(inst[k % 4]->m_id) : -1;
        if (k < 176) return list;
        if (k < 192) return buffer;
        return in.Raw();
    }
};

constexpr double kMaxParticles = 2000;

// Values that only make the engine slow (a billion sub-steps or solver
// iterations, millions of particles) are held to a range so that an input runs
// in milliseconds; everything else is passed as given.
void Tame(const std::string& name, std::vector<RValue>& args)
{
    auto clamp = [&](size_t i, double lo, double hi) {
        if (i < args.size() && !(args[i].val >= lo && args[i].val <= hi)) args[i] = RValue(lo);
    };
    if (name == "physics_world_update_speed") clamp(0, -5, 600);
    if (name == "physics_world_update_iterations") clamp(0, -5, 40);
    if (name == "physics_particle_set_max_count") clamp(0, 1, kMaxParticles);
}

// ORVANE_FUZZ_TRACE=1 prints each call, to turn a finding into a test.
bool Trace()
{
    static const bool on = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;
    return on;
}

void Play(Session& s, Reader& in)
{
    const Surface& f = Functions();
    const size_t ops = f.builtins.size() + f.variables.size() + 1;
    for (int32_t step = 0; step < 48 && in.n; ++step)
    {
        const size_t op = (size_t(in.Byte()) << 8 | in.Byte()) % ops;
        CInstance* self = s.inst[in.Byte() % 4];
        try
        {
            if (op == ops - 1)
            {
                const uint32_t speed = 30 + in.Byte() % 60;
                const bool paths = (in.Byte() & 1) != 0;
                if (Trace()) std::fprintf(stderr, "step %u\n", speed);
                if (auto* w = static_cast<PhysicsWorld*>(s.room->m_pPhysicsWorldObject))
                    PhysicsWorld_Step(w, speed, paths);
            }
            else if (op >= f.builtins.size())
            {
                RValue v(s.Arg(in));
                if (Trace())
                    std::fprintf(stderr, "%s = %.9g\n", g_BuiltinVariables[f.variables[op - f.builtins.size()]].name,
                                 v.val);
                if (self && !(self->m_instanceFlags & INST_DEAD))
                    g_BuiltinVariables[f.variables[op - f.builtins.size()]].setter(self, ARRAY_INDEX_NONE, &v);
            }
            else
            {
                const Builtin& b = f.builtins[op];
                std::vector<RValue> args;
                for (int32_t i = 0; i < b.argc; ++i) args.emplace_back(s.Arg(in));
                Tame(b.name, args);
                if (Trace())
                {
                    std::fprintf(stderr, "%s(", b.name.c_str());
                    for (const RValue& a : args) std::fprintf(stderr, " %.9g", a.val);
                    std::fprintf(stderr, " ) self %d\n", self ? self->m_id : -1);
                }
                RValue result;
                Function_CallByIndex(b.id, result, self, self, int(args.size()), args.data());
                if (result.kind == VALUE_REAL && s.recent.size() < 16) s.recent.push_back(result.val);
            }
        }
        catch (const ScriptErrorRaised&)
        {
        }
    }
}
} // namespace

// The game (objects and their collision pairs) is loaded once and kept; the
// room, its world, instances, fixture definitions and joints are made and
// freed for every input.
bool LoadGame()
{
    static std::vector<uint8_t> bytes = GameBytes(); // the loader works in place
    static const bool loaded = [] {
        g_pCompiledFunctions = g_code;
        g_CompiledFunctionCount = 1;
        WAD_PreScan(bytes.data(), uint32_t(bytes.size()));
        if (!WAD_ProcessChunks(bytes.data(), uint32_t(bytes.size()))) return false;
        ObjectLists_Build();
        std::atexit([] {
            Object_FreeAll();
            ObjectLists_Free();
            Code_FreeTable();
            Header_Reset();
        });
        return true;
    }();
    return loaded;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    g_pDebugConsole = &g_silent;
    g_pReleaseConsole = &g_silent;
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    if (!LoadGame()) return 0;
    Functions();

    Session s;
    s.room = new CRoom();
    Room_SetCurrent(s.room);
    s.room->m_speed = 60;
    s.room->m_pixelsToMetres = 0.1f;
    auto* world = PhysicsWorld_Create(0.1f, 60);
    s.room->m_pPhysicsWorldObject = world;
    PhysicsWorld_SetParticleParam(world, kParticleParamMaxCount, kMaxParticles);
    s.list = DS_ListCreate();
    if (CDS_List* l = DS_GetList(s.list))
        for (double v : {0.0, 0.0, 50.0, 0.0, 50.0, 50.0})
        {
            RValue r(v);
            l->Add(&r);
        }
    s.buffer = Buffer_Create(64, BUFFER_GROW, 1);
    const float at[4][2] = {{100, 0}, {100, 200}, {140, 0}, {300, 300}};
    const int32_t objects[4] = {A, B, CHILD, LONE};
    for (int32_t i = 0; i < 4; ++i)
    {
        s.inst[i] = s.room->AddNewInstance(at[i][0], at[i][1], objects[i]);
        PhysicsFixtureDef* d = PhysicsFixture_Create();
        PhysicsFixture_SetBoxShape(d, 1, 1);
        d->def.density = i == 1 ? 0.0f : 1.0f; // B is the static ground
        Physics_CreateObjectBody(world, d, s.inst[i], 0, 0, false);
        PhysicsFixture_Delete(d->id);
    }
    Reader in{data, size};
    Play(s, in);

    PhysicsWorld_Destroy(static_cast<PhysicsWorld*>(s.room->m_pPhysicsWorldObject));
    s.room->m_pPhysicsWorldObject = nullptr;
    Buffer_Free(s.buffer);
    DS_FreeAll();
    Room_SetCurrent(nullptr);
    delete s.room;
    Instance_DeleteAll();
    PhysicsFixture_ClearAll();
    Physics_JointClearAll();
    GC_CollectAll();
    return 0;
}
