// Methods, callables and type tests over the scripts of a small data file:
// a plain script and a constructor, compiled, and an object with an instance.
#include "Core/RuntimeTestSupport.h"
#include "Object/ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Support/BuiltinCall.h"

#include <string>
#include <vector>

namespace
{
enum : int32_t
{
    ADD = 100000,   // tsl_Script_add: records its self and arguments, returns their count
    POINT = 100001, // tsl_Script_Point: a constructor
    THING = 0,      // oThing, the object of the one instance
    THING_ID = 100005,
};

struct Seen
{
    CInstance* self;
    std::vector<double> args;
};
std::vector<Seen> g_Seen;

void AddBody(CInstance* self, CInstance*, RValue* result, int argc, RValue** args)
{
    Seen seen{self, {}};
    for (int i = 0; i < argc; ++i)
        seen.args.push_back(args[i]->Kind() == VALUE_STRING ? -1 : RValue_ToReal(args[i])); // texts as -1
    g_Seen.push_back(seen);
    RValue_FreeIfRefCounted(result);
    *result = RValue(double(argc));
}
void PointBody(CInstance*, CInstance*, RValue*, int, RValue**) {}

template <typename F> void (*Entry(F* f))()
{
    return reinterpret_cast<void (*)()>(f);
}
CompiledFunctionEntry g_Code[] = {
    {"tsl_Script_add", Entry(AddBody), nullptr},
    {"tsl_Script_Point", Entry(PointBody), nullptr},
};

using rt::Num;
using rt::Obj;
using rt::Str;

class MethodScripts : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        // Loading registers every built-in; the table of the tests before
        // these is put back afterwards.
        m_saved.assign(g_BuiltinFunctions, g_BuiltinFunctions + g_BuiltinFunctionCount);
        Function_Free();
        Method_ResetCache(); // its built-in methods are by the ids of that table
        std::vector<std::optional<DataFile::ObjectDef>> objects(1);
        objects[0] = DataFile::ObjectDef{};
        objects[0]->name = "oThing";
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             w.AddObjects(objects, 15);
                             w.AddScripts({DataFile::Script{"tsl_Script_add", 0, false},
                                           DataFile::Script{"tsl_Script_Point", 1, true}});
                         }));
        g_bCompiledCode = true;
        g_pCompiledFunctions = g_Code;
        g_CompiledFunctionCount = 2;
        ASSERT_TRUE(Script_Prepare());
        UseRoom();
        m_thing = new CInstance(0, 0, THING_ID, THING, true);
        GC_AddToRootContainer(m_thing);
        Instance_MapAdd(m_thing);
        g_Seen.clear();
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_kept)
            GC_RemoveFromRootContainer(o);
        m_kept.clear();
        Method_ResetCache();
        // The methods bound to the instance go before the fixture deletes it.
        GC_CollectAll();
        Script_Free();
        ObjectTest::Fixture::TearDown();
        Function_Free();
        for (const BuiltinFunctionEntry& e : m_saved)
            Function_Add(e.name, e.handler, e.argumentCount, true);
    }

    // Calls a built-in; results and arguments that hold objects stay
    // reachable to the end of the test (the collector may run on any call).
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        for (const RValue& a : args)
            Keep(a);
        RValue result = CallBuiltin(name, std::move(args), error);
        Keep(result);
        return result;
    }
    std::string Error(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    void Keep(const RValue& v)
    {
        KXObjectBase* o = v.Kind() == VALUE_OBJECT ? v.pObj
                          : v.Kind() == VALUE_ARRAY && v.pArray
                              ? static_cast<KXObjectBase*>(v.pArray->m_pHolder)
                              : nullptr;
        // What the engine keeps there already (the instance, cached methods) stays its own.
        if (!o || g_pRootContainer->m_pObjects->Contains(o)) return;
        GC_AddToRootContainer(o);
        m_kept.push_back(o);
    }
    RValue Nums(std::initializer_list<double> items)
    {
        RValueArray* array = Array_Create();
        RValue v;
        RValue_SetArray(&v, array);
        Keep(v);
        RValueArray_Resize(array, int32_t(items.size()));
        int32_t i = 0;
        for (double d : items)
            array->m_Array[i++] = RValue(d);
        return v;
    }
    static std::string Show(const RValue& v)
    {
        if (v.Kind() == VALUE_BOOL) return v.val > 0.5 ? "true" : "false";
        if (v.Kind() == VALUE_STRING) return RValue_StringOrEmpty(&v);
        if (v.Kind() == VALUE_UNDEFINED) return "undefined";
        if (v.Kind() == VALUE_ARRAY)
        {
            std::string s = "[";
            for (int32_t i = 0; i < v.pArray->m_Length; ++i)
                s += (i ? "," : "") + Show(v.pArray->m_Array[i]);
            return s + "]";
        }
        if (v.Kind() == VALUE_OBJECT) return "object";
        return std::to_string(int64_t(RValue_ToReal(&v)));
    }

    std::vector<BuiltinFunctionEntry> m_saved;
    CInstance* m_thing = nullptr;
    std::vector<KXObjectBase*> m_kept;
};
} // namespace

// A script's reference, as asset_get_index gives it, holds the function id:
// everything that takes a callable calls the script through it.
TEST_F(MethodScripts, ScriptReferencesAreCallable)
{
    RValue ref = Call("asset_get_index", {Str("add")});
    ASSERT_EQ(ref.Kind(), VALUE_REF);
    ASSERT_EQ(RValue_RefType(&ref), REFTYPE_SCRIPT);
    ASSERT_EQ(ref.v32, ADD);
    EXPECT_EQ(Show(Call("is_callable", {ref})), "true");

    struct Case
    {
        const char* name;
        std::vector<RValue> args; // the reference goes in at callee
        size_t callee;
        const char* result;
        size_t calls;
    };
    const Case cases[] = {
        {"array_map", {Nums({5, 6}), RValue()}, 1, "[2,2]", 2},
        {"array_foreach", {Nums({5, 6}), RValue()}, 1, "undefined", 2},
        {"array_any", {Nums({5, 6}), RValue()}, 1, "true", 1},
        {"array_create_ext", {Num(3), RValue()}, 1, "[1,1,1]", 3},
        {"string_foreach", {Str("ab"), RValue()}, 1, "undefined", 2},
        {"method_call", {RValue(), Nums({1, 2, 3})}, 0, "3", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args = c.args;
        args[c.callee] = ref;
        g_Seen.clear();
        EXPECT_EQ(Show(Call(c.name, args)), c.result);
        EXPECT_EQ(g_Seen.size(), c.calls);
    }
    RValue method = Call("method", {RValue(), ref});
    EXPECT_EQ(Show(Call("method_get_index", {method})), "100000");

    // A reference to a script that does not exist names nothing callable.
    RValue missing;
    RValue_SetRef(&missing, ADD + 7, REFTYPE_SCRIPT);
    EXPECT_EQ(Show(Call("is_callable", {missing})), "false");
    EXPECT_EQ(Error("array_map", {Nums({1}), missing}),
              "array_map :: argument 1 is neither a method or a function");
}

// Methods of scripts bound to an instance (by id, by object, by reference)
// or to a struct run with that self, through method_call as well.
TEST_F(MethodScripts, MethodsOfScriptsRunWithTheirBoundSelf)
{
    RValue unbound = Call("method", {RValue(), Num(ADD)});
    EXPECT_EQ(Call("method", {RValue(), Num(ADD)}).pObj, unbound.pObj) << "one unbound method per id";
    EXPECT_EQ(Show(Call("method_get_index", {unbound})), "100000");
    EXPECT_EQ(Show(Call("method_get_self", {unbound})), "undefined");

    RValue instanceRef;
    RValue_SetRef(&instanceRef, THING_ID, REFTYPE_INSTANCE);
    for (const RValue& self : {Num(THING_ID), Num(THING), instanceRef})
    {
        SCOPED_TRACE(Show(self));
        for (const RValue& function : {Num(ADD), unbound})
        {
            RValue bound = Call("method", {self, function});
            ASSERT_EQ(bound.Kind(), VALUE_OBJECT);
            EXPECT_NE(bound.pObj, unbound.pObj);
            EXPECT_EQ(Show(Call("method_get_self", {bound})), "100005");
            EXPECT_EQ(Show(Call("method_get_index", {bound})), "100000");
            g_Seen.clear();
            EXPECT_EQ(Show(Call("method_call", {bound, Nums({7, 8})})), "2");
            ASSERT_EQ(g_Seen.size(), 1u);
            EXPECT_EQ(g_Seen[0].self, m_thing);
            EXPECT_EQ(g_Seen[0].args, (std::vector<double>{7, 8}));
        }
    }

    // A destroyed instance not yet removed is still found by its id, and a
    // method made before keeps its self: both run with it.
    RValue before = Call("method", {Num(THING_ID), unbound});
    Instance_Destroy(m_thing, false, true);
    ASSERT_TRUE(m_thing->m_instanceFlags & INST_DEAD);
    for (const RValue& bound : {before, Call("method", {Num(THING_ID), unbound})})
    {
        EXPECT_EQ(Show(Call("method_get_self", {bound})), "100005");
        g_Seen.clear();
        Call("method_call", {bound, Nums({})});
        ASSERT_EQ(g_Seen.size(), 1u);
        EXPECT_EQ(g_Seen[0].self, m_thing);
    }

    RValue s;
    Struct_Create(&s);
    Keep(s);
    RValue onStruct = Call("method", {s, unbound});
    EXPECT_EQ(Call("method_get_self", {onStruct}).pObj, s.pObj);
    g_Seen.clear();
    Call("method_call", {onStruct, Nums({})});
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(reinterpret_cast<KXObjectBase*>(g_Seen[0].self), s.pObj);
}

// A struct made by a constructor script names that script, and tests as
// its instance by function id and by method, and as nothing else's.
TEST_F(MethodScripts, StructsOfAConstructorTestAsItsInstances)
{
    RValue point = Call("@@NewTSLObject@@", {Num(POINT)});
    ASSERT_EQ(point.Kind(), VALUE_OBJECT);
    EXPECT_EQ(Show(Call("instanceof", {point})), "Point");
    EXPECT_EQ(Show(Call("typeof", {point})), "struct");
    EXPECT_EQ(Show(Call("is_struct", {point})), "true");
    RValue constructor = Call("method", {RValue(), Num(POINT)});
    struct Case
    {
        RValue value, constructor;
        const char* expected;
    };
    const Case cases[] = {
        {point, Num(POINT), "true"},         {point, constructor, "true"},       {point, Num(ADD), "false"},
        {Obj(m_thing), Num(POINT), "false"}, {constructor, Num(POINT), "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(Call("is_instanceof", {c.value, c.constructor})), c.expected) << Show(c.constructor);
    EXPECT_EQ(Show(Call("instanceof", {Obj(m_thing)})), "instance");
}

// A script reached indirectly: by its id, by the reference asset_get_index
// gives, or by a method; script_execute_ext takes the arguments from a range
// of an array.
TEST_F(MethodScripts, ScriptExecuteRunsAScriptByIdReferenceOrMethod)
{
    const RValue ref = Call("asset_get_index", {Str("add")});
    const RValue method = Call("method", {RValue(), Num(ADD)});
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        std::vector<double> seen;
    };
    const Case cases[] = {
        {"script_execute", {Num(ADD), Num(1), Num(2), Num(3)}, {1, 2, 3}},
        {"script_execute", {ref, Num(4)}, {4}},
        {"script_execute", {method}, {}},
        {"script_execute_ext", {ref, Nums({4, 5, 6}), Num(1), Num(1)}, {5}},
        {"script_execute_ext", {method, Nums({4, 5, 6}), Num(1)}, {5, 6}},
        {"script_execute_ext", {Num(ADD)}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args.size()));
        g_Seen.clear();
        EXPECT_EQ(Show(Call(c.name, c.args)), std::to_string(c.seen.size()));
        ASSERT_EQ(g_Seen.size(), 1u);
        EXPECT_EQ(g_Seen[0].args, c.seen);
    }
    EXPECT_EQ(Show(Call("script_exists", {ref})), "1");
    EXPECT_EQ(Show(Call("script_get_name", {ref})), "add");
    EXPECT_EQ(Show(Call("asset_get_ids", {Num(6)})), "[100000,100001]");
}
