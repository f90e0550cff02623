// Vertex formats through their built-ins: layout, ids, semantic indices and
// the builder's refusals.
#include "Builtins/MathStringTestSupport.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Variable/Conversions.h"

namespace
{
using mathstr::Num;

// Fixture that drives the built-ins by name, as a script would, and lets the tests inspect the
// result through VertexFormat_Get. Only one format can be under construction at a time, so each
// begin has to be matched by an end before the next one.
class VertexFormatTest : public mathstr::BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        mathstr::BuiltinFixture::SetUpTestSuite();
        int32_t id = -1;
        // Registers only when the lookup fails, so a function table that already holds these
        // built-ins does not get them twice.
        if (!Function_Find("vertex_format_begin", &id)) VertexFormat_RegisterFunctions();
    }
    // Builds a format from add_* built-ins (name, or {type, usage} for custom).
    uint32_t Make(const std::vector<const char*>& adds)
    {
        Call("vertex_format_begin", {});
        for (const char* a : adds) Call(a, {});
        const RValue ref = Call("vertex_format_end", {});
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(RValue_RefType(&ref), REFTYPE_VERTEX_FORMAT);
        return uint32_t(ref.v32);
    }
    static double Member(const RValue& s, const char* name)
    {
        RValue* v = s.pObj->FindMember(name);
        // A missing member reads as -1, which matches none of the expected sizes or counts, so the
        // comparison fails instead of dereferencing null.
        return v ? RValue_AsReal(v) : -1;
    }
    // Wraps a bare id as a typed reference without looking it up, so tests can also pass ids that
    // were deleted or never handed out.
    RValue Ref(uint32_t id)
    {
        RValue r;
        RValue_SetRef(&r, int32_t(id), REFTYPE_VERTEX_FORMAT);
        return r;
    }
};

TEST_F(VertexFormatTest, PositionColourTexcoordLayout)
{
    const uint32_t id = Make({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stride, 20u);
    // One bit per usage, 1 << usage: texcoord is usage 4 and gives 0x10, position and colour give
    // the remaining 0x06.
    EXPECT_EQ(f->usageMask, 0x16u);
    // One bit per element: three elements give binary 111, which is 7.
    EXPECT_EQ(f->elementBits, 7u);
    // Each offset is the sum of the sizes before it: 0, then 8, then 8 + 4 = 12; the last 8 bytes
    // bring the stride to 20.
    const uint32_t offsets[] = {0, 8, 12};
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f->elements[i].offset, offsets[i]);

    const RValue info = Call("vertex_format_get_info", {Ref(id)});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    Root(info.pObj);
    EXPECT_EQ(Member(info, "stride"), 20);
    EXPECT_EQ(Member(info, "num_elements"), 3);
    RValue* elements = info.pObj->FindMember("elements");
    ASSERT_TRUE(elements && elements->Kind() == VALUE_ARRAY);
    const double sizes[] = {8, 4, 8};
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Member(*RValueArray_Item(elements->pArray, i), "size"), sizes[i]);
    EXPECT_EQ(Call("vertex_format_get_info", {Ref(0x1FFFFFF)}).Kind(), VALUE_UNDEFINED);
}

TEST_F(VertexFormatTest, RepeatedUsagesCountSemanticIndicesAndBlendUsagesBecomeTexcoords)
{
    Call("vertex_format_begin", {});
    Call("vertex_format_add_texcoord", {});
    Call("vertex_format_add_textcoord", {});
    // Type 4 with usage 5. The usage is stored as 4, and the type shows up below as Float4.
    Call("vertex_format_add_custom", {Num(4), Num(5)});
    const uint32_t id = uint32_t(Call("vertex_format_end", {}).v32);
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(f->elements[i].usage, 4u);
        // The indices run 0, 1, 2, so the custom element is counted after its usage has become 4;
        // counted under 5 it would start again at 0.
        EXPECT_EQ(f->semanticIndex[i], i);
    }
    EXPECT_STREQ(VertexFormat_UsageName(f->elements[2].usage), "TEXCOORD");
    EXPECT_EQ(f->inputElements[2].format, HostElementFormat::Float4);
}

TEST_F(VertexFormatTest, IdsCountUpAndAreNeverReused)
{
    const uint32_t first = Make({"vertex_format_add_position"});
    // The top byte of an id is a fixed tag of 1 and the counter sits below it.
    EXPECT_EQ(first & 0xFF000000u, 0x1000000u);
    Call("vertex_format_delete", {Ref(first)});
    EXPECT_EQ(VertexFormat_Get(first), nullptr);
    // The freed id is skipped, so a stale reference to it cannot come to name a newer format.
    EXPECT_EQ(Make({"vertex_format_add_position"}), first + 1);
    // Deleting what does not exist is quiet.
    Call("vertex_format_delete", {Ref(first)});
}

TEST_F(VertexFormatTest, EqualElementListsMakeEqualFormats)
{
    const uint32_t a = Make({"vertex_format_add_position_3d", "vertex_format_add_normal"});
    const uint32_t b = Make({"vertex_format_add_position_3d", "vertex_format_add_normal"});
    // Same element count and same first element as the other two, so only the second element can
    // make the comparison fail.
    const uint32_t c = Make({"vertex_format_add_position_3d", "vertex_format_add_colour"});
    EXPECT_NE(a, b);
    EXPECT_TRUE(VertexFormat_Equals(VertexFormat_Get(a), VertexFormat_Get(b)));
    EXPECT_FALSE(VertexFormat_Equals(VertexFormat_Get(a), VertexFormat_Get(c)));
}

TEST_F(VertexFormatTest, BuilderRefusals)
{
    // These refusals need no format under construction, so they run before the begin that
    // succeeds.
    EXPECT_EQ(Raised("vertex_format_end", {}), "vertex_format_end(): Can't end format, you haven't started one yet.");
    EXPECT_EQ(Raised("vertex_format_add_color", {}), "vertex_format_add_colour(): haven't started a new format.");
    EXPECT_EQ(Raised("vertex_format_add_custom", {Num(1), Num(1)}),
              "vertex_format_add_custom(): haven't started a new format.");
    EXPECT_EQ(Raised("vertex_format_begin", {Num(1)}), "vertex_format_begin(): Illegal argument count");
    Call("vertex_format_begin", {});
    EXPECT_EQ(Raised("vertex_format_begin", {}),
              "vertex_format_begin(): Can't start a new format, still creating another one.");
    EXPECT_EQ(Raised("vertex_format_add_custom", {Num(7), Num(1)}), "vertex_format_add_custom(): illegal types");
    EXPECT_EQ(Raised("vertex_format_add_custom", {Num(1), Num(15)}), "vertex_format_add_custom(): illegal usage");
    // The two refused custom adds took no slot, so all 32 adds fit and the 33rd is the first to be
    // turned away.
    for (int32_t i = 0; i < 32; ++i) Call("vertex_format_add_normal", {});
    EXPECT_EQ(Raised("vertex_format_add_normal", {}), "vertex_format_add_normal(): Too many elements");
    // The refused add leaves the format open and intact, so it can still be ended with its 32
    // elements.
    const VertexFormat* f = VertexFormat_Get(uint32_t(Call("vertex_format_end", {}).v32));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 32);
    // The full case of the bit-per-element mask: 32 elements fill all 32 bits, where computing (1u
    // << count) - 1 would shift by the whole width, which is undefined.
    EXPECT_EQ(f->elementBits, 0xFFFFFFFFu);
}
} // namespace
