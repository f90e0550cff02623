#include "DSTestSupport.h"

#include "Files/Base/ByteStream.h"
#include "Runner/ConsoleCapture.h"

using namespace ds;

namespace
{
// Builds a text as the writers do: little-endian ints, reals and strings.
struct Hex
{
    CByteStream s;
    Hex& I(int32_t v)
    {
        s.WriteInteger(v);
        return *this;
    }
    Hex& R(double v)
    {
        s.WriteReal(v);
        return *this;
    }
    Hex& Str(const char* v)
    {
        s.WriteString(v);
        return *this;
    }
    RValue Value() const { return rt::Str(s.ToHexString().get()); }
};
} // namespace

class DsTextFormat : public DsFixture
{
  protected:
    std::string Items(const RValue& list)
    {
        std::string s;
        const int32_t n = static_cast<int32_t>(D("ds_list_size", {list}));
        for (int32_t i = 0; i < n; ++i)
            s += (i ? "," : "") + S("ds_list_find_value", {list, Num(i)});
        return s;
    }
};

TEST_F(DsTextFormat, ListGoldens)
{
    struct Case
    {
        std::vector<RValue> items;
        const char* text;
    };
    const Case cases[] = {
        {{}, "2F01000000000000"},
        {{Num(1)}, "2F0100000100000000000000000000000000F03F"},
        {{Str("abc")}, "2F010000010000000100000003000000616263"},
        {{I32(-2), Kind(VALUE_UNDEFINED)}, "2F0100000200000007000000FEFFFFFF05000000"},
        {{Bool(true), I64(0x0102030405060708)},
         "2F010000020000000D000000000000000000F03F0A0000000807060504030201"},
    };
    for (const Case& c : cases)
    {
        RValue list = Call("ds_list_create", {});
        for (const RValue& v : c.items)
            Call("ds_list_add", {list, v});
        EXPECT_EQ(S("ds_list_write", {list}), std::string("'") + c.text + "'");
        RValue back = Call("ds_list_create", {});
        Call("ds_list_read", {back, Str(c.text)});
        EXPECT_EQ(Items(back), Items(list)) << c.text;
    }
}

TEST_F(DsTextFormat, EveryKindRoundTrips)
{
    RValue nested = Arr({Num(1), Arr({Str("deep")})});
    RValue stack = Call("ds_stack_create", {});
    Call("ds_stack_push", {stack, Num(1), Str("two"), nested});
    RValue pq = Call("ds_priority_create", {});
    Call("ds_priority_add", {pq, Str("a"), Num(5)});
    Call("ds_priority_add", {pq, Str("b"), Num(-5)});
    RValue grid = Call("ds_grid_create", {Num(2), Num(3)});
    Call("ds_grid_set", {grid, Num(1), Num(2), Str("corner")});
    RValue queue = Call("ds_queue_create", {});
    for (int i = 0; i < 5; ++i)
        Call("ds_queue_enqueue", {queue, Num(i)});
    Call("ds_queue_dequeue", {queue});
    Call("ds_queue_dequeue", {queue});

    struct Kind
    {
        const char* create;
        std::vector<RValue> createArgs;
        const char* write;
        const char* read;
        RValue source;
    };
    const Kind kinds[] = {
        {"ds_stack_create", {}, "ds_stack_write", "ds_stack_read", stack},
        {"ds_priority_create", {}, "ds_priority_write", "ds_priority_read", pq},
        {"ds_grid_create", {Num(7), Num(1)}, "ds_grid_write", "ds_grid_read", grid},
        {"ds_queue_create", {}, "ds_queue_write", "ds_queue_read", queue},
    };
    for (const Kind& k : kinds)
    {
        RValue text = Call(k.write, {k.source});
        RValue copy = Call(k.create, k.createArgs);
        Call(k.read, {copy, text});
        EXPECT_EQ(Show(Call(k.write, {copy})), Show(text)) << k.create;
    }
    // The copies hold what the originals held.
    RValue grid2 = Call("ds_grid_create", {Num(1), Num(1)});
    Call("ds_grid_read", {grid2, Call("ds_grid_write", {grid})});
    EXPECT_EQ(D("ds_grid_height", {grid2}), 3);
    EXPECT_EQ(S("ds_grid_get", {grid2, Num(1), Num(2)}), "'corner'");
    RValue queue2 = Call("ds_queue_create", {});
    Call("ds_queue_read", {queue2, Call("ds_queue_write", {queue})});
    EXPECT_EQ(g_DSQueues.slots[Index(queue2)]->m_head, 2);
    EXPECT_EQ(D("ds_queue_dequeue", {queue2}), 2);
    RValue stack2 = Call("ds_stack_create", {});
    Call("ds_stack_read", {stack2, Call("ds_stack_write", {stack})});
    EXPECT_EQ(S("ds_stack_pop", {stack2}), "[1,['deep']]");
}

// Arrays read from a text are kept alive by the structure they go into while
// the rest of the text is read: with a collection before every new object, an
// array read first must still be there when the last value has been read.
TEST_F(DsTextFormat, ReadArraysLiveWhileTheRestIsRead)
{
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(true);
    RValue first = Arr({Num(1), Arr({Str("deep")})});
    RValue second = Arr({Num(2), Arr({Num(3)})});
    RValue stack = Call("ds_stack_create", {});
    Call("ds_stack_push", {stack, first, second});
    RValue queue = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {queue, Num(0), first, second});
    Call("ds_queue_dequeue", {queue});
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, first, second});
    RValue pq = Call("ds_priority_create", {});
    Call("ds_priority_add", {pq, first, second});
    RValue grid = Call("ds_grid_create", {Num(2), Num(1)});
    Call("ds_grid_set", {grid, Num(0), Num(0), first});
    Call("ds_grid_set", {grid, Num(1), Num(0), second});
    RValue map = Call("ds_map_create", {});
    Call("ds_map_add", {map, Num(1), first});
    Call("ds_map_add", {map, Num(2), second});
    struct Kind
    {
        const char* create;
        std::vector<RValue> createArgs;
        const char* write;
        const char* read;
        RValue source;
    };
    const Kind kinds[] = {
        {"ds_stack_create", {}, "ds_stack_write", "ds_stack_read", stack},
        {"ds_queue_create", {}, "ds_queue_write", "ds_queue_read", queue},
        {"ds_list_create", {}, "ds_list_write", "ds_list_read", list},
        {"ds_priority_create", {}, "ds_priority_write", "ds_priority_read", pq},
        {"ds_grid_create", {Num(1), Num(1)}, "ds_grid_write", "ds_grid_read", grid},
        {"ds_map_create", {}, "ds_map_write", "ds_map_read", map},
    };
    for (const Kind& k : kinds)
    {
        RValue text = Call(k.write, {k.source});
        RValue copy = Call(k.create, k.createArgs);
        Call(k.read, {copy, text});
        Arr({Num(0)}); // one more object made: a collection runs
        EXPECT_EQ(Show(Call(k.write, {copy})), Show(text)) << k.create;
    }
    RValue queue2 = Call("ds_queue_create", {});
    Call("ds_queue_read", {queue2, Call("ds_queue_write", {queue})});
    Arr({Num(0)});
    EXPECT_EQ(S("ds_queue_dequeue", {queue2}), "[1,['deep']]");

    // A damaged text with an array in a slot the queue has already passed:
    // nothing keeps that slot alive, so it reads as the 0 a passed slot holds.
    RValue damaged = Call("ds_queue_create", {});
    Call("ds_queue_read", {damaged, Hex().I(203).I(2).I(1).I(2).I(2).I(1).I(0).R(7).I(0).R(8).Value()});
    Arr({Num(0)});
    EXPECT_EQ(S("ds_queue_write", {damaged}),
              Show(Hex().I(203).I(2).I(1).I(2).I(0).R(0).I(0).R(8).Value()));
    EXPECT_EQ(S("ds_queue_dequeue", {damaged}), "8");
    GC_SetStressMode(stress);
}

TEST_F(DsTextFormat, MarksAreNotKept)
{
    RValue list = Call("ds_list_create", {});
    RValue map = Call("ds_map_create", {});
    Call("ds_list_add", {list, Num(Index(map))});
    Call("ds_list_mark_as_map", {list, Num(0)});
    RValue copy = Call("ds_list_create", {});
    Call("ds_list_read", {copy, Call("ds_list_write", {list})});
    EXPECT_EQ(S("ds_list_is_map", {copy, Num(0)}), "false");
    EXPECT_EQ(S("ds_list_find_value", {copy, Num(0)}), std::to_string(Index(map)));
}

TEST_F(DsTextFormat, OlderLayouts)
{
    // Header 302: an array with one row is flat; more rows are row arrays.
    RValue list = Call("ds_list_create", {});
    Call("ds_list_read", {list, Hex().I(302).I(2).I(2).I(1).I(2).I(0).R(7).I(0).R(8)
                                    .I(2).I(2).I(1).I(0).R(1).I(1).I(1).Str("r").Value()});
    EXPECT_EQ(Items(list), "[7,8],[[1],['r']]");
    // Header 301: tag 2 is always rows; other tags take their kind with no payload.
    Call("ds_list_read", {list, Hex().I(301).I(3).I(2).I(1).I(1).I(0).R(4).I(5).I(1).Str("s").Value()});
    EXPECT_EQ(Items(list), "[[4]],undefined,'s'");
    // The legacy argument: tag, real and text, the value being the text.
    Call("ds_list_read", {list, Hex().I(303).I(1).I(0).R(9).Str("legacy").Value(), Num(1)});
    EXPECT_EQ(Items(list), "'legacy'");
    // The older map text: flag, key and value fields in hex.
    RValue map = Call("ds_map_create", {});
    Call("ds_map_read", {map, Str("1:41,3FF0000000000000,")});
    EXPECT_EQ(D("ds_map_size", {map}), 1);
    EXPECT_EQ(S("ds_map_find_value", {map, Str("A")}), "1");
    Call("ds_map_read", {map, Str("3:41,4243:0:4,")});
    EXPECT_EQ(S("ds_map_find_value", {map, Str("A")}), "'BC'");
    EXPECT_EQ(D("ds_map_size", {map}), 2);
}

TEST_F(DsTextFormat, DamagedTextsStayInsideTheirData)
{
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Str("kept")});
    // An unknown header leaves a list as it was and a map cleared.
    Call("ds_list_read", {list, Hex().I(304).I(1).Value()});
    EXPECT_EQ(Items(list), "'kept'");
    RValue map = Call("ds_map_create", {});
    Call("ds_map_add", {map, Num(1), Num(1)});
    Call("ds_map_read", {map, Str("Z")});
    EXPECT_EQ(D("ds_map_size", {map}), 0);

    ConsoleCapture console;
    struct Case
    {
        RValue text;
        const char* items;
    };
    const Case cases[] = {
        {Hex().I(303).I(2).I(0).R(5).Value(), "5,0"},              // ends early: zeros
        {Hex().I(303).I(0x7FFFFFFF).Value(), "0"},                 // count beyond the data
        {Hex().I(303).I(-5).Value(), ""},                          // negative count
        {Hex().I(303).I(1).I(1).I(0x7FFFFFF0).Str("").Value(), "''"}, // text length beyond the data
        {Hex().I(303).I(1).I(99).Value(), "undefined"},            // unknown tag
        {Hex().I(303).I(1).I(2).I(-1).Value(), "[]"},
        {Str("2F0100000"), ""},                                     // odd digit
        {Str("2F010000010000000x"), "0"},
    };
    for (const Case& c : cases)
    {
        Call("ds_list_read", {list, c.text});
        EXPECT_EQ(Items(list), c.items) << Show(c.text);
    }
    EXPECT_NE(console.debug.Text().find("Attempting to ReadValue for unsupported type 99\n"), std::string::npos);

    // Arrays nested without end stop at the depth limit.
    Hex deep;
    deep.I(303).I(1);
    for (int i = 0; i < 5000; ++i)
        deep.I(2).I(1);
    Call("ds_list_read", {list, deep.Value()});
    EXPECT_EQ(D("ds_list_size", {list}), 1);

    RValue grid = Call("ds_grid_create", {Num(2), Num(2)});
    Call("ds_grid_read", {grid, Hex().I(603).I(100000).I(100000).Value()});
    EXPECT_EQ(D("ds_grid_width", {grid}) * D("ds_grid_height", {grid}), 0);
    // A side of 0 and a damaged other side: no cells, read and written back
    // without walking two billion columns.
    Call("ds_grid_read", {grid, Hex().I(603).I(0x7FFFFFFF).I(0).Value()});
    EXPECT_EQ(D("ds_grid_height", {grid}), 0);
    EXPECT_EQ(S("ds_grid_write", {grid}), "'5B020000FFFFFF7F00000000'");
    RValue queue = Call("ds_queue_create", {});
    Call("ds_queue_read", {queue, Hex().I(203).I(50).I(-3).I(2).I(0).R(1).I(0).R(2).Value()});
    EXPECT_EQ(D("ds_queue_size", {queue}), 2);
    Call("ds_map_read", {map, Str("1:4,3FF00000000000001234,:")});
    Call("ds_map_read", {map, Str("3:")});
}

TEST_F(DsTextFormat, UnsupportedKindsWriteTheirTagAlone)
{
    ConsoleCapture console;
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Obj(NewStruct())});
    EXPECT_EQ(S("ds_list_write", {list}), "'2F0100000100000006000000'");
    EXPECT_EQ(console.debug.Text(), "Attempting to WriteValue for unsupported type 6\n");
}
