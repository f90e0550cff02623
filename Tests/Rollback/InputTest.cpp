/*
 * Checks how rollback turns an input definition into a packed bit layout and back into the struct
 * a game reads. Definition builds a script struct, Parse hands it to the shared definition, Pack
 * writes values in that definition's order, and Frame sends the bytes through the current input
 * block and returns player 0's struct. The definition and the input blocks are global, so a test
 * that plays frames parses first, then allocates inputs, then packs. The fixture clears the
 * definition before and after a test.
 */
#include "multiplayer/Rollback_Input.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
class RollbackInput : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true; // member names by the instance-variable list
        Rollback_ResetInputDefinition();
    }
    void TearDown() override
    {
        // Takes back each root NewStruct added; a struct left in the global container would stay
        // reachable after its test.
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        Rollback_ResetInputDefinition();
    }

    // The returned pointer stays valid until TearDown because the root container holds the struct;
    // callers do not release it.
    KXObjectBase* NewStruct()
    {
        RValue made;
        made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        made.flags = 0;
        made.kind = VALUE_OBJECT;
        // Rooted before its prototype is made: any allocation may collect.
        GC_AddToRootContainer(made.pObj);
        m_rooted.push_back(made.pObj);
        JS_InitGenericStruct(&made);
        return made.pObj;
    }

    // label: one constant, or several (an array) when more are given.
    using Member = std::pair<const char*, std::vector<double>>;
    KXObjectBase* Definition(const std::vector<Member>& members)
    {
        KXObjectBase* s = NewStruct();
        for (const Member& m : members)
        {
            if (m.second.size() == 1)
            {
                s->SetMemberReal(m.first, m.second[0], 0);
                continue;
            }
            RValue value;
            RValueArray* array = Array_Create();
            RValue_SetArray(&value, array);
            RValueArray_Resize(array, static_cast<int32_t>(m.second.size()));
            for (size_t i = 0; i < m.second.size(); ++i)
                array->m_Array[i] = RValue(m.second[i]);
            s->SetMemberRValue(m.first, &value, 0);
            // Lets go of this function's hold on the array; the parser reads the elements later
            // through the struct's member.
            RValue_FreeIfRefCounted(&value);
        }
        return s;
    }

    // An empty result means the definition was accepted. Exceptions other than ScriptErrorRaised
    // pass through.
    std::string Parse(KXObjectBase* definition)
    {
        try
        {
            Rollback_ParseInputDefinition(definition);
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }

    // Packs the values (in definition order) for one player, as sampling does.
    std::vector<uint8_t> Pack(const std::vector<uint32_t>& values)
    {
        // Sized from the definition now in force, so that has to be set first. The values follow
        // its sorted entries, not the order in which a test lists its labels, and there must be
        // one for each entry because values[i] is not bounds-checked.
        std::vector<uint8_t> block(static_cast<size_t>(Rollback_InputSize()));
        // The running bit offset, carried from entry to entry: a 1-bit key followed by a 9-bit
        // axis takes bit 0, then bits 1 to 9.
        int32_t position = 0;
        const auto& def = Rollback_InputDefinition();
        for (size_t i = 0; i < def.size(); ++i)
            Rollback_WriteBits(block.data(), position, Rollback_InputWidth(def[i].constant), values[i]);
        return block;
    }

    // Plays one frame of one player's packed input and returns the struct.
    double Get(const RValue& input, const char* name)
    {
        // -999 stands for a missing or unset member, so an absent label cannot pass for a 0.
        RValue* v = input.pObj->FindMember(name);
        return v && v->Kind() != VALUE_UNSET ? RValue_AsReal(v) : -999.0;
    }
    RValue Frame(const std::vector<uint8_t>& bytes)
    {
        // Needs Rollback_AllocateInputs beforehand. The bytes replace the whole current block,
        // which suits one-player tests, and the split has to run before Rollback_GetInput for them
        // to reach player 0. The caller frees the returned value.
        Rollback_CurrentAllInputs().data = bytes;
        Rollback_SplitInputs();
        RValue input;
        Rollback_GetInput(input, 0, false);
        return input;
    }

    std::vector<KXObjectBase*> m_rooted;
};

TEST_F(RollbackInput, DefaultDefinitionPacksInConstantOrder)
{
    Rollback_DefaultInputDefinition();
    // Twelve one-bit keys need 12 bits, rounded up to 2 bytes.
    ASSERT_EQ(Rollback_InputSize(), 2);
    std::vector<std::string> order;
    for (const auto& e : Rollback_InputDefinition())
        order.push_back(e.label);
    EXPECT_EQ(order, (std::vector<std::string>{"space", "left", "up", "right", "down", "a", "c", "d", "s", "w", "x",
                                               "z"}));
    // "down" bit 4 of byte 0, "s" bit 0 of byte 1, "z" bit 3 of byte 1.
    std::vector<uint32_t> values(12, 0);
    values[4] = values[8] = values[11] = 1;
    EXPECT_EQ(Pack(values), (std::vector<uint8_t>{0x10, 0x09}));
}

TEST_F(RollbackInput, LayoutExamples)
{
    struct Case
    {
        const char* name;
        std::vector<Member> members;
        int32_t size;
        // Listed by ascending constant: in the axis cases key (0x20) comes before stick (0x8011),
        // although stick is declared first.
        std::vector<uint32_t> values;
        std::vector<uint8_t> packed;
    };
    const std::vector<Case> cases = {
        // space at bit 0, left and right at bits 1 and 2.
        {"array label", {{"jump", {32}}, {"move", {37, 39}}}, 1, {1, 1, 1}, {0x07}},
        // key at bit 0, the 9-bit axis in bits 1..9 with its highest bit at bit 1.
        {"axis", {{"stick", {0x8011}}, {"key", {0x20}}}, 2, {0, 0x100}, {0x02, 0x00}},
        {"axis low bit", {{"stick", {0x8011}}, {"key", {0x20}}}, 2, {1, 1}, {0x01, 0x02}},
    };
    for (const Case& c : cases)
    {
        // Each case starts without a definition, so a failed parse cannot pass on the previous
        // case's layout.
        Rollback_ResetInputDefinition();
        EXPECT_EQ(Parse(Definition(c.members)), "") << c.name;
        EXPECT_EQ(Rollback_InputSize(), c.size) << c.name;
        EXPECT_EQ(Pack(c.values), c.packed) << c.name;
    }
}

TEST_F(RollbackInput, ValuesReadBackThroughTheStruct)
{
    ASSERT_EQ(Parse(Definition({{"mx", {0xA000}}, {"stick", {0x8011}}, {"trig", {0x8007}}})), "");
    // 32 bits for mx, 9 for the axis and 8 for the trigger make 49; adding 7 before the division
    // rounds up to 7 bytes.
    EXPECT_EQ(Rollback_InputSize(), (32 + 9 + 8 + 7) / 8);
    Rollback_AllocateInputs(1);
    // Definition order after sorting: trigger, axis, room x.
    RValue a = Frame(Pack({250, 250, static_cast<uint32_t>(-5)}));
    // The room value keeps its sign through the unsigned packing. Raw 250 reads as 1.0 on the
    // trigger but as 0.0 on the axis, whose raw 0 is -1.0 in the second frame.
    EXPECT_EQ(Get(a, "mx"), -5.0);
    EXPECT_EQ(Get(a, "stick"), 0.0);
    EXPECT_EQ(Get(a, "trig"), 1.0);
    RValue b = Frame(Pack({0, 0, 7}));
    EXPECT_EQ(Get(b, "stick"), -1.0);
    EXPECT_EQ(Get(b, "trig"), 0.0);
    RValue_FreeIfRefCounted(&a);
    RValue_FreeIfRefCounted(&b);
}

TEST_F(RollbackInput, PressedAndReleasedFollowThePreviousFrame)
{
    ASSERT_EQ(Parse(Definition({{"fire", {32}}, {"move", {37, 39}}})), "");
    Rollback_AllocateInputs(1);
    struct Step
    {
        std::vector<uint32_t> values; // space, left, right
        double fire, pressed, released, move;
    };
    // The rows run in order, each compared with the one before: fire goes down, is held, goes up
    // and stays up, so pressed is 1 in the first row alone and released in the third alone.
    const Step steps[] = {
        {{1, 0, 1}, 1, 1, 0, 1}, // only the second key of "move" is down: still 1
        {{1, 0, 0}, 1, 0, 0, 0},
        {{0, 0, 0}, 0, 0, 1, 0},
        {{0, 0, 0}, 0, 0, 0, 0},
    };
    int frame = 0;
    for (const Step& s : steps)
    {
        RValue in = Frame(Pack(s.values));
        EXPECT_EQ(Get(in, "fire"), s.fire) << frame;
        EXPECT_EQ(Get(in, "fire_pressed"), s.pressed) << frame;
        EXPECT_EQ(Get(in, "fire_released"), s.released) << frame;
        EXPECT_EQ(Get(in, "move"), s.move) << frame;
        RValue_FreeIfRefCounted(&in);
        ++frame;
    }
}

TEST_F(RollbackInput, DefinitionErrors)
{
    EXPECT_EQ(Parse(NewStruct()), "Empty input definition.");
    EXPECT_EQ(Parse(Definition({{"a", {37}}, {"b", {37}}})),
              "Input definition contains constant 37 twice which is not allowed.");
    KXObjectBase* bad = NewStruct();
    bad->SetMemberString("title", "text", 0);
    EXPECT_EQ(Parse(bad), "Input definition with label title is not a real value or array of reals.");

    // Two 32-bit mouse values and 177 keys: one bit more than a player's
    // 30-byte record holds; 176 keys fit exactly.
    KXObjectBase* fits = NewStruct();
    fits->SetMemberReal("mx", 0xA000, 0);
    fits->SetMemberReal("my", 0xA001, 0);
    // These constants take one bit each, so 2 * 32 + 176 = 240 bits fill 30 bytes exactly.
    for (int k = 0; k < 176; ++k)
        fits->SetMemberReal(("k" + std::to_string(k)).c_str(), 1000 + k, 0);
    EXPECT_EQ(Parse(fits), "");
    EXPECT_EQ(Rollback_InputSize(), 30);
    KXObjectBase* over = NewStruct();
    over->SetMemberReal("mx", 0xA000, 0);
    over->SetMemberReal("my", 0xA001, 0);
    for (int k = 0; k < 177; ++k)
        over->SetMemberReal(("k" + std::to_string(k)).c_str(), 1000 + k, 0);
    EXPECT_EQ(Parse(over), "Input definition needs 241 bits but a player's input may hold at most 240 bits.");
    // The rejected definition also clears the valid 30-byte one parsed before it.
    EXPECT_EQ(Rollback_InputSize(), 0);
    EXPECT_TRUE(Rollback_InputDefinition().empty());
}

TEST_F(RollbackInput, PlayerOutOfRange)
{
    ASSERT_EQ(Parse(Definition({{"fire", {32}}})), "");
    Rollback_AllocateInputs(2);
    // With two players the valid ids are 0 and 1, so these are the nearest values outside at each
    // end.
    for (int32_t id : {-1, 2})
    {
        RValue in;
        std::string error;
        try
        {
            Rollback_GetInput(in, id, false);
        }
        catch (const ScriptErrorRaised& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, "Input player_id " + std::to_string(id) + " is out of range.");
        RValue_FreeIfRefCounted(&in);
    }
}
} // namespace
