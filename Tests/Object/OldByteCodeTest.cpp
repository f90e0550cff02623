// A game file of byte-code version 14: its code is in the older opcode
// numbering and its variables are bound by name at load. Loaded, the code
// runs in the virtual machine on instances of the file's object and reads
// and writes instance variables, globals and the engine's own variables.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"
#include "Orvane.h"

#include <cstring>
#include <string>

using namespace ObjectTest;
using namespace DataFile;

namespace
{
// Old opcode bytes: push keeps its number; pop, add, the equality test,
// conv, call and exit are renumbered when the file is loaded.
constexpr uint8_t kPush = 0xC0, kPop = 0x41, kAdd = 0x08, kEqual = 0x13, kConv = 0x03, kCall = 0xDA, kExit = 0x9E;
constexpr uint8_t D = 0, I = 2, V = 5, B = 4;
constexpr uint16_t LOCAL = 0xFFF9, SELF = 0xFFFF, GLOBAL = 0xFFFB, NOONE = 0xFFFC, BUILTIN = 0xFFFA;

// A built-in the code calls: its argument plus the self's x.
void OldProbe(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue(argc == 1 && self ? args[0].val + self->m_x : -1.0);
}

// Byte code of one entry, with the place of every variable use by name.
struct OldCode
{
    std::vector<uint8_t> bytes;
    std::vector<std::pair<std::string, uint32_t>> uses;
    std::vector<std::pair<std::string, uint32_t>> calls;

    OldCode& PushD(double v)
    {
        AppendWord(bytes, Instruction(kPush, D, 0));
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        AppendWord(bytes, uint32_t(bits));
        AppendWord(bytes, uint32_t(bits >> 32));
        return *this;
    }
    OldCode& Var(uint8_t opcode, uint8_t types, uint16_t target, const char* name)
    {
        uses.emplace_back(name, uint32_t(bytes.size()));
        AppendWord(bytes, Instruction(opcode, types, target));
        AppendWord(bytes, 0xA0000000u); // no index; the target is in the instruction
        return *this;
    }
    OldCode& Push(uint16_t target, const char* name) { return Var(kPush, V, target, name); }
    // The second type is that of the value stored.
    OldCode& Pop(uint16_t target, const char* name, uint8_t valueType = V)
    {
        return Var(kPop, uint8_t(valueType << 4 | V), target, name);
    }
    OldCode& Call(const char* name, uint16_t argc)
    {
        calls.emplace_back(name, uint32_t(bytes.size()));
        AppendWord(bytes, Instruction(kCall, I, argc));
        AppendWord(bytes, 0); // the function's number, bound by name
        return *this;
    }
    OldCode& Op(uint8_t opcode, uint8_t types)
    {
        AppendWord(bytes, Instruction(opcode, types, 0));
        return *this;
    }
};

class OldByteCode : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
        // The built-ins of this game alone: the code calls one by its number.
        Function_Free();
        Struct_RegisterBuiltins();
        Function_Add("old_probe", OldProbe, 1, false);
        // The code of the file runs in the virtual machine.
        g_bCompiledCode = false;
    }
    void TearDown() override
    {
        g_bCompiledCode = true;
        g_CodeChunk = CodeChunkInfo{};
        g_RunGlobals.score = 0;
        Fixture::TearDown();
        Variable_InitBuiltins(nullptr, nullptr);
        Function_Free();
    }

    // Loads a version 14 file with one object and these code entries.
    void LoadGame(const std::vector<OldCode>& entries)
    {
        ASSERT_TRUE(Load(14,
                         [&](Writer& w)
                         {
                             std::vector<CodeEntry> code;
                             for (size_t i = 0; i < entries.size(); ++i)
                                 code.push_back({"gml_Object_oThing_Step_" + std::to_string(i), entries[i].bytes});
                             const CodeChunk chunk = w.AddCode(code, false);
                             std::vector<VariableRefs> vars;
                             for (size_t e = 0; e < entries.size(); ++e)
                                 for (const auto& [name, at] : entries[e].uses)
                                 {
                                     VariableRefs* refs = nullptr;
                                     for (VariableRefs& v : vars)
                                         if (v.name == name) refs = &v;
                                     if (!refs)
                                     {
                                         refs = &vars.emplace_back();
                                         refs->name = name;
                                     }
                                     refs->uses.push_back(chunk.At(e, at));
                                 }
                             w.AddVariables(vars, false);
                             std::vector<FunctionRefs> functions;
                             for (size_t e = 0; e < entries.size(); ++e)
                                 for (const auto& [name, at] : entries[e].calls)
                                     functions.push_back({name, {chunk.At(e, at)}});
                             w.AddFunctions(functions, false);
                             std::vector<std::optional<ObjectDef>> objects(1);
                             objects[0] = ObjectDef{};
                             objects[0]->name = "oThing";
                             w.AddObjects(objects, 14);
                         }));
        // The code area of the loaded file, as the code blocks read it.
        g_CodeChunk.base = g_WAD.base;
        g_CodeChunk.size = g_WAD.size;
        g_CodeChunk.recordOffsets = reinterpret_cast<const uint32_t*>(g_WAD.codeTable);
        g_CodeChunk.count = int32_t(g_WAD.codeCount);
        g_CodeChunk.newByteCode = false;
        g_CodeChunk.seen = true;
        UseRoom();
    }

    // Runs code entry i on self; the error text that stopped it, or "".
    static std::string Run(int32_t i, CInstance* self)
    {
        CCode code(i, 0);
        EXPECT_NE(code.m_code, nullptr);
        RValue result;
        try
        {
            Code_Execute(self, self, &code, result, 0);
        }
        catch (const ScriptErrorRaised& e)
        {
            // The game would end here; the next test's game starts afresh.
            const std::string text = e.what();
            Exception_ClearPending();
            Error_ResetState();
            return text;
        }
        return "";
    }

    static RValue Call(const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue r;
        Function_CallByIndex(id, r, nullptr, nullptr, int(args.size()), args.data());
        return r;
    }
    static RValue S(const char* text)
    {
        RValue v;
        RValue_SetString(&v, text);
        return v;
    }
};
} // namespace

// hp = 5; global.total = hp + 2; x = global.total; score = x;
// same = x == 7; got = global.bonus; { var i = 4; from_local = i; }
// called = old_probe(2)
TEST_F(OldByteCode, CodeReadsAndWritesInstanceGlobalAndEngineVariables)
{
    OldCode step;
    step.PushD(5).Pop(SELF, "hp", D);
    step.Push(SELF, "hp").PushD(2).Op(kAdd, uint8_t(V << 4 | D)).Pop(GLOBAL, "total");
    step.Push(GLOBAL, "total").Pop(SELF, "x");
    step.Push(SELF, "x").Pop(BUILTIN, "score");
    step.Push(SELF, "x").PushD(7).Op(kEqual, uint8_t(V << 4 | D)).Pop(SELF, "same", B);
    step.Push(GLOBAL, "bonus").Pop(SELF, "got");
    step.PushD(4).Pop(LOCAL, "i", D).Push(LOCAL, "i").Pop(SELF, "from_local");
    step.PushD(2).Op(kConv, uint8_t(V << 4 | D)).Call("old_probe", 1).Pop(SELF, "called");
    step.Op(kExit, 0x0F);
    LoadGame({step});

    // Names bound by the file are the names the variable built-ins use.
    Call("variable_global_set", {S("bonus"), RValue(3.0)});
    CInstance* a = m_room->AddNewInstance(10, 20, 0);
    CInstance* b = m_room->AddNewInstance(30, 40, 0);
    ASSERT_EQ(Run(0, a), "");
    EXPECT_EQ(a->m_x, 7.0f);
    EXPECT_EQ(b->m_x, 30.0f);
    EXPECT_EQ(g_RunGlobals.score, 7);
    EXPECT_EQ(Call("variable_global_get", {S("total")}).val, 7.0);
    const RValue id = RValue(double(a->m_id));
    EXPECT_EQ(Call("variable_instance_get", {id, S("hp")}).val, 5.0);
    EXPECT_EQ(Call("variable_instance_get", {id, S("got")}).val, 3.0);
    EXPECT_EQ(Call("variable_instance_get", {id, S("from_local")}).val, 4.0);
    EXPECT_EQ(Call("variable_instance_exists", {id, S("i")}).val, 0.0);
    EXPECT_EQ(Call("variable_instance_get", {id, S("called")}).val, 9.0);
    const RValue same = Call("variable_instance_get", {id, S("same")});
    EXPECT_EQ(same.Kind(), VALUE_BOOL);
    EXPECT_EQ(same.val, 1.0);
    EXPECT_EQ(Call("variable_instance_exists", {RValue(double(b->m_id)), S("hp")}).val, 0.0);
    // The instance variable is the instance's own, not a global.
    EXPECT_EQ(Call("variable_global_exists", {S("hp")}).val, 0.0);
}

// Error messages name the variables the file bound.
TEST_F(OldByteCode, ErrorsNameTheFilesVariables)
{
    // (A variable chunk this old is read from three names on.)
    OldCode write;
    write.PushD(1).Pop(SELF, "hp", D).Push(SELF, "hp").Pop(GLOBAL, "total");
    write.PushD(1).Pop(NOONE, "gone_for_good", D).Op(kExit, 0x0F);
    LoadGame({write});
    CInstance* a = m_room->AddNewInstance(0, 0, 0);
    EXPECT_EQ(Run(0, a), "Pop :: Execution Error - Variable references invalid object (-4).gone_for_good");
}
