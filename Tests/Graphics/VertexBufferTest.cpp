// Vertex buffers through their built-ins: the checking builder, store
// growth, submitting in chunks and freezing.
#include "Builtins/MathStringTestSupport.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexBuffer.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Conversions.h"
#include "Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

#include <bit>
#include <cstring>

namespace
{
using mathstr::Num;

// Drives the vertex buffer built-ins by name, as a script would, with no graphics device of its
// own. Each test starts with a finished format of position (8 bytes), colour (4) and texcoord (8),
// so a vertex is 20 bytes, and the sizes and offsets expected below are multiples of that stride
// or derived from it. Buffers made through NewBuffer are recorded and deleted after the test.
// VertexSubmitTest builds on this fixture and adds a device that records its calls.
class VertexBufferTest : public mathstr::BuiltinFixture
{
  protected:
    // Runs once for each suite built on this fixture, and other suites in the same program
    // register the same built-ins, so each group is registered only when one of its names cannot
    // be found yet.
    static void SetUpTestSuite()
    {
        mathstr::BuiltinFixture::SetUpTestSuite();
        int32_t id = -1;
        if (!Function_Find("vertex_format_begin", &id)) VertexFormat_RegisterFunctions();
        if (!Function_Find("vertex_create_buffer", &id)) VertexBuffer_RegisterFunctions();
    }
    // A format is collected between vertex_format_begin and vertex_format_end, and the order of
    // the adds fixes the byte order: position at 0, colour at 8, texcoord at 12.
    void SetUp() override
    {
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position", {});
        Call("vertex_format_add_colour", {});
        Call("vertex_format_add_texcoord", {});
        format = Call("vertex_format_end", {});
    }
    // Deletes whatever is still listed, before the base fixture goes. Deleting a buffer twice
    // raises an error, so a test that deletes one itself must also take it out of the list.
    void TearDown() override
    {
        for (const RValue& b : buffers) Call("vertex_delete_buffer", {b});
        mathstr::BuiltinFixture::TearDown();
    }
    // The size is only a starting capacity in bytes: small requests are raised, and the store
    // grows when vertices need more. A buffer made by another built-in has to be added to the list
    // by the test, or nothing deletes it.
    RValue NewBuffer(int32_t size)
    {
        buffers.push_back(Call("vertex_create_buffer_ext", {Num(size)}));
        return buffers.back();
    }
    // Writes one whole vertex in the format's own order, which keeps the checking builder from
    // warning. Only x varies; y is 0, the colour opaque white and the texture coordinate 0, 0.
    void Vertex(const RValue& vb, float x)
    {
        Call("vertex_position", {vb, Num(x), Num(0)});
        Call("vertex_colour", {vb, Num(0xFFFFFF), Num(1)});
        Call("vertex_texcoord", {vb, Num(0), Num(0)});
    }
    // The handle of the 20-byte format. TearDown does not delete it, so a test may delete it
    // without any bookkeeping.
    RValue format;
    // The buffers still to be deleted, in the order they were made; tests that erase the first
    // entry rely on that order.
    std::vector<RValue> buffers;
};

TEST_F(VertexBufferTest, StoreGrowsByHalfPlusAVertex)
{
    const RValue vb = NewBuffer(10);
    // Ten bytes were asked for, but a store starts at no less than 256.
    EXPECT_EQ(Real("vertex_get_buffer_size", {vb}), 256);
    Call("vertex_begin", {vb, format});
    // When a vertex does not fit, the store grows by half its size plus one vertex. Twelve
    // vertices take 240 bytes and fit in 256; the thirteenth needs 260, giving 256 + 128 + 20 =
    // 404. Twenty take 400 and still fit; the twenty-first needs 420, giving 404 + 202 + 20 = 626.
    const struct
    {
        int32_t vertices;
        double capacity;
    } steps[] = {{12, 256}, {13, 404}, {20, 404}, {21, 626}};
    // Runs on across the steps, so each step writes only the vertices missing from its total: 12,
    // then 1, 7 and 1. Both sides of each growth are seen this way.
    int32_t written = 0;
    for (const auto& s : steps)
    {
        while (written < s.vertices) Vertex(vb, float(written++));
        EXPECT_EQ(Real("vertex_get_buffer_size", {vb}), s.capacity) << s.vertices << " vertices";
    }
    Call("vertex_end", {vb});
    EXPECT_EQ(Real("vertex_get_number", {vb}), 21);
}

TEST_F(VertexBufferTest, CheckingBuilderFollowsTheFormat)
{
    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, format});
    {
        ConsoleCapture console;
        // Colour comes second in the format, so writing it first draws the warning, but the value
        // is still taken. The position after it fills the gap without a second warning, as the
        // exact text shows.
        Call("vertex_colour", {vb, Num(0x0000FF), Num(0.5)});
        Call("vertex_position", {vb, Num(1), Num(2)});
        EXPECT_EQ(console.release.Text(), "warning - vertex_colour - vertex buffer is being filled out of order, should be "
                                        "filled in same order as format declaration\n");
    }
    // Position and colour are now written and texcoord is not, so the vertex is still open. A
    // second position is refused rather than taken as the start of a new vertex.
    EXPECT_EQ(Raised("vertex_position", {vb, Num(1), Num(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(Raised("vertex_normal", {vb, Num(0), Num(0), Num(1)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    // The same open vertex blocks vertex_end, and because the buffer was never ended, the submit
    // is refused as well. The buffer stays in this state until TearDown deletes it.
    EXPECT_EQ(Raised("vertex_end", {vb}), "Must finish writing vertex before end.");
    EXPECT_EQ(Raised("vertex_submit", {vb, Num(4), Num(-1)}),
              "vertex_submit: Must finish with vertex_end() before submitting.");
    EXPECT_EQ(Raised("vertex_position", {Num(9999), Num(1), Num(2)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
}

// Adds a device that only records the calls made to it, so a test can check what was uploaded,
// bound and drawn without any pixels.
class VertexSubmitTest : public VertexBufferTest
{
  protected:
    // The device has to be in place before the built-in shaders are created on it.
    void SetUp() override
    {
        VertexBufferTest::SetUp();
        g_pGraphicsDevice = &device;
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
    }
    // Everything made on the device is given up while g_pGraphicsDevice still points to it:
    // pending vertices first, then the batch's objects, texture views and state objects. The base
    // TearDown comes before the pointer is cleared because deleting a frozen buffer releases its
    // copy on the device.
    void TearDown() override
    {
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        // Texture views made on this device go with it (the white texture's
        // too: it outlives the test); a later fixture's device released them.
        Texture_FlushAll(true);
        Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
        StateManager_ReleaseObjects();
        VertexBufferTest::TearDown();
        g_pGraphicsDevice = nullptr;
    }
    // The vertex count of each recorded draw, in order. Batched vertices show up only after a
    // flush, while a frozen buffer's draw is recorded at the submit itself.
    std::vector<uint32_t> DrawCounts() const
    {
        std::vector<uint32_t> out;
        for (const HostCallRecord& c : device.calls)
            if (c.call == HostCall::Draw) out.push_back(c.args[1]);
        return out;
    }
    // Lives as long as the test object, so it outlasts TearDown, where the last releases are still
    // sent to it.
    HostRecordingDevice device;
};

TEST_F(VertexSubmitTest, LongListsAreSplitIntoWholePrimitives)
{
    // Room for all 20,000 vertices at 20 bytes each, so the store never has to grow while they are
    // written.
    const RValue vb = NewBuffer(20000 * 20);
    Call("vertex_begin", {vb, format});
    for (int32_t i = 0; i < 20000; ++i) Vertex(vb, float(i));
    Call("vertex_end", {vb});
    // Type 4 is a triangle list. The first piece of 16,383 vertices is exactly 5,461 triangles; a
    // cut at 16,384 would leave one triangle split between two pieces.
    Call("vertex_submit", {vb, Num(4), Num(-1)});
    // Reserved as 16,383 and 3,617 vertices; the batch may join the two.
    EXPECT_EQ(Vertex_GetPendingCount(), 20000);
    Vertex_FlushBatch();
    // The counts are added up because the number of draw calls is not fixed: one joined draw and
    // two separate ones are both right, as long as no vertex is lost or repeated.
    uint32_t drawn = 0;
    for (uint32_t n : DrawCounts()) drawn += n;
    EXPECT_EQ(drawn, 20000u);

    // Forgets the list's draws, so that the empty result below speaks for the strip alone. A strip
    // (type 5) shares vertices between neighbouring triangles and is not cut up like a list: one
    // this long is refused with a message to the debug console.
    device.Clear();
    ConsoleCapture console;
    Call("vertex_submit", {vb, Num(5), Num(-1)});
    Vertex_FlushBatch();
    EXPECT_TRUE(DrawCounts().empty());
    EXPECT_EQ(console.debug.Text(), "vertex_submit()::size exceeds maximum allowable size\n");
}

TEST_F(VertexSubmitTest, FrozenBuffersDrawFromTheirDeviceCopy)
{
    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, format});
    for (int32_t i = 0; i < 3; ++i) Vertex(vb, float(i));
    Call("vertex_end", {vb});
    EXPECT_EQ(Real("vertex_freeze", {vb}), 0);
    // The record belongs to the device's list of calls, so it has to be read before device.Clear
    // below.
    const HostCallRecord* upload = device.Last(HostCall::UpdateBuffer);
    ASSERT_NE(upload, nullptr);
    // Only the three written vertices are uploaded, 3 x 20 = 60 bytes, not the whole 256-byte
    // store.
    EXPECT_EQ(upload->bytes.size(), 60u);
    device.Clear();
    Call("vertex_submit", {vb, Num(4), Num(-1)});
    // No flush is needed here: the frozen copy is drawn by the submit itself and does not wait in
    // the batch.
    EXPECT_EQ(DrawCounts(), (std::vector<uint32_t>{3}));
    // Type 6, a triangle fan, cannot be drawn from a device copy, and a buffer that is already
    // frozen cannot be frozen again.
    EXPECT_EQ(Raised("vertex_submit", {vb, Num(6), Num(-1)}), "vertex_submit: Primitive type error.");
    EXPECT_EQ(Raised("vertex_freeze", {vb}), "vertex_freeze: Illegal vertex buffer specified.");
}

TEST_F(VertexSubmitTest, TheTextureArgumentNamesASlotOrNothing)
{
    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, format});
    for (int32_t i = 0; i < 3; ++i) Vertex(vb, float(i));
    Call("vertex_end", {vb});
    const std::vector<uint32_t> pixels(4, 0xFF00FF00u);
    // A 2 x 2 texture of four 4-byte texels, which makes the 16 bytes passed as its size.
    const int32_t slot = Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(pixels.data()), 16, 6);
    ASSERT_GE(slot, 0);
    DeviceTexture* texture = Texture_GetDeviceTexture(slot);
    ASSERT_NE(texture, nullptr);

    Call("vertex_submit", {vb, Num(4), Num(slot)});
    // The submit only queues the vertices, so the texture bound for them is looked up after the
    // flush has drawn them.
    Vertex_FlushBatch();
    ASSERT_NE(texture->views, nullptr);
    EXPECT_EQ(device.Last(HostCall::SetShaderResource)->object, texture->views->texture);

    // -1 draws with no texture of the game's: the stage holds none.
    Call("vertex_submit", {vb, Num(4), Num(-1)});
    Vertex_FlushBatch();
    EXPECT_EQ(Graphics_GetStageTexture(0), nullptr);

    // A number that is no slot, and a pointer that is no page entry, are
    // refused without drawing.
    int stray = 0;
    // Built by hand as a pointer value to a plain int, to reach the path where a script passes a
    // pointer instead of a slot number.
    RValue pointer;
    pointer.kind = VALUE_PTR;
    pointer.flags = 0;
    pointer.ptr = &stray;
    // From here no draw may be recorded. Of the bad numbers, slot + 1000 lies past the slot just
    // made, and -2 shows that -1 alone, not every negative number, stands for no texture.
    device.Clear();
    for (const RValue& bad : {Num(slot + 1000), Num(-2), pointer})
        EXPECT_EQ(Raised("vertex_submit", {vb, Num(4), bad}),
                  "vertex_submit: trying to use a texture that does not exist");
    Vertex_FlushBatch();
    EXPECT_TRUE(DrawCounts().empty());
    Texture_Free(slot);
}
} // namespace

namespace
{
TEST_F(VertexBufferTest, CopiesFromDataBuffersStayInsideBothBlocks)
{
    // Four vertices of stride 20 in a data buffer (type 1 grows).
    const int32_t data = Buffer_Create(80, 1, 1);
    // Each byte holds its own index, so the wrapped copy at the end can be checked byte by byte.
    std::vector<uint8_t> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    Buffer_WriteBytes(data, bytes.data(), 80);

    const RValue whole = Call("vertex_create_buffer_from_buffer", {Num(data), format});
    buffers.push_back(whole);
    EXPECT_EQ(Real("vertex_get_number", {whole}), 4);
    EXPECT_EQ(Real("vertex_get_buffer_size", {whole}), 80); // the store is cut to the data

    // An offset and count past the data copy only what is there.
    const RValue part = Call("vertex_create_buffer_from_buffer_ext", {Num(data), format, Num(60), Num(10)});
    buffers.push_back(part);
    // Ten vertices from byte 60 would need 200 bytes and only 20 are there, one vertex. The new
    // buffer still counts the ten that were asked for.
    EXPECT_EQ(Real("vertex_get_number", {part}), 10);

    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, format});
    Vertex(vb, 0);
    Call("vertex_end", {vb});
    // The destination offset is in bytes and has to fall on a vertex boundary; with a stride of
    // 20, an offset of 2 does not.
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {vb, Num(2), Num(data)}),
              "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    // A source offset past the data copies nothing; a size past it is cut.
    Call("vertex_update_buffer_from_buffer", {vb, Num(0), Num(data), Num(500)});
    EXPECT_EQ(Real("vertex_get_number", {vb}), 1);
    // From byte 40 of 80 only 40 bytes are left, so the size of 1000 is cut to two vertices.
    // Written at byte 20, after the one vertex already there, they end at byte 60 and the count
    // becomes 3.
    Call("vertex_update_buffer_from_buffer", {vb, Num(20), Num(data), Num(40), Num(1000)});
    EXPECT_EQ(Real("vertex_get_number", {vb}), 3);

    // From another vertex buffer: a count past the source's vertices is cut.
    Call("vertex_update_buffer_from_vertex", {vb, Num(3), whole, Num(2), Num(100)});
    EXPECT_EQ(Real("vertex_get_number", {vb}), 5);
    EXPECT_EQ(Raised("vertex_update_buffer_from_vertex", {vb, Num(0), vb}),
              "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    Buffer_Free(data);

    // From a wrap buffer the _ext form reads on from the start past the end.
    const int32_t ring = Buffer_Create(80, 2, 1);
    Buffer_WriteBytes(ring, bytes.data(), 80);
    const RValue wrapped = Call("vertex_create_buffer_from_buffer_ext", {Num(ring), format, Num(60), Num(2)});
    buffers.push_back(wrapped);
    VertexBufferView view;
    ASSERT_TRUE(VertexBuffer_Get(wrapped.v32, &view));
    ASSERT_EQ(view.bytes, 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(view.data[i], uint8_t((60 + i) % 80)) << i;
    Buffer_Free(ring);
}
} // namespace

namespace
{
TEST_F(VertexBufferTest, ReleaseModeAppendsWithoutChecking)
{
    const RValue vb = NewBuffer(256);
    // The setting is shared by all buffers and outlasts the test, so each test that switches
    // checking off switches it on again before it ends.
    VertexBuilder_SetChecked(false);
    Call("vertex_begin", {vb, format});
    // Twenty vertices need 400 bytes, more than the 256 the store starts with, so the unchecked
    // writers have to grow it too.
    for (int32_t i = 0; i < 20; ++i) Vertex(vb, float(i));
    // Writes to a buffer that was never begun are dropped, not raised.
    const RValue other = NewBuffer(256);
    Call("vertex_position", {other, Num(1), Num(2)});
    Call("vertex_end", {vb});
    VertexBuilder_SetChecked(true);
    EXPECT_EQ(Real("vertex_get_number", {vb}), 20);
    EXPECT_EQ(Real("vertex_get_number", {other}), 0);
    EXPECT_GE(Real("vertex_get_buffer_size", {vb}), 400);
    // The same write that release mode dropped without a word is an error once checking is back
    // on.
    EXPECT_EQ(Raised("vertex_position", {other, Num(1), Num(2)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
}

// Release mode switched on and off in the middle of a vertex: the checking
// builder finishes that vertex where the unchecked one left the write
// position, inside the store.
TEST_F(VertexBufferTest, ReleaseModeChangedMidVertexStaysInTheStore)
{
    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, format});
    // Leaves the vertex open after its first 8 bytes, so the checking builder still has colour and
    // texcoord to come when it takes over again.
    Call("vertex_position", {vb, Num(1), Num(2)});
    VertexBuilder_SetChecked(false);
    // Sixty 4-byte writes move the write position from 8 to 248, which is 8 bytes into the vertex
    // that starts at 240.
    for (int32_t i = 0; i < 60; ++i) Call("vertex_argb", {vb, Num(0xFFFFFFFF)}); // 240 bytes on
    VertexBuilder_SetChecked(true);
    Call("vertex_colour", {vb, Num(0xFFFFFF), Num(1)});
    Call("vertex_texcoord", {vb, Num(0.25), Num(0.5)});
    // The colour goes to 248 and the texcoord to 252 to 259, so the last write passes the first
    // 256 bytes and the store must have grown to hold at least 260.
    EXPECT_GE(Real("vertex_get_buffer_size", {vb}), 260);
    VertexBufferView view;
    ASSERT_TRUE(VertexBuffer_Get(vb.v32, &view));
    float uv[2];
    // The vertex at 240 has its texcoord 12 bytes in, after the position and the colour. Had the
    // builder gone by its own earlier position, the two values would not be found here.
    std::memcpy(uv, view.data + 240 + 12, 8);
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.5f);
}
} // namespace

namespace
{
// vertex_submit on the real device: a script's own vertices, in any element
// order, reach the built-in programs by usage, for every primitive kind,
// copied into the batch or drawn from a frozen copy.
class VertexSubmitGLTest : public OffscreenGLTest
{
  protected:
    // Leaves early when there is no device; the tests then skip, and TearDown checks for the
    // device in the same way.
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        int32_t id = -1;
        if (!Function_Find("vertex_format_begin", &id)) VertexFormat_RegisterFunctions();
        if (!Function_Find("vertex_create_buffer", &id)) VertexBuffer_RegisterFunctions();
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
    }
    // The batch's objects were made on the device, so they go before the base fixture takes it
    // down.
    void TearDown() override
    {
        if (device) ReleaseBatch();
        OffscreenGLTest::TearDown();
    }
    // Builds a format from the names of the add built-ins, in the order given. The caller owns the
    // handle and deletes it with vertex_format_delete.
    static RValue Format(const std::vector<const char*>& adds)
    {
        CallBuiltin("vertex_format_begin", {});
        for (const char* a : adds) CallBuiltin(a, {});
        return CallBuiltin("vertex_format_end", {});
    }
};

TEST_F(VertexSubmitGLTest, ElementsInAnyOrderDrawEveryPrimitiveKind)
{
    using mathstr::Num;
    const std::vector<uint32_t> texels(4, 0xFF8040FFu); // red 255, green 64, blue 128
    const int32_t slot = Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(texels.data()), 16, 6);
    ASSERT_GE(slot, 0);
    // One element order to try. The names of the add built-ins also decide which writer is called
    // for each element, and textured tells whether the texture is submitted with it.
    struct Layout
    {
        const char* what;
        std::vector<const char*> adds;
        bool textured;
    };
    const Layout layouts[] = {
        {"position, colour", {"vertex_format_add_position", "vertex_format_add_colour"}, false},
        {"colour, position", {"vertex_format_add_colour", "vertex_format_add_position"}, false},
        {"3-D position, colour", {"vertex_format_add_position_3d", "vertex_format_add_colour"}, false},
        {"position, colour, texcoord",
         {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"},
         true},
        {"texcoord, colour, 3-D position",
         {"vertex_format_add_texcoord", "vertex_format_add_colour", "vertex_format_add_position_3d"},
         true},
    };
    // One primitive kind: its number for vertex_submit, its corner points, and pixels that must be
    // covered or stay black.
    struct Kind
    {
        const char* what;
        int32_t type;
        std::vector<std::pair<float, float>> points;
        std::vector<std::pair<uint32_t, uint32_t>> lit, dark;
    };
    // Points and lines run through pixel centres (4.5 is the middle of pixel 4). The dark pixels
    // tell kinds apart: (8, 8) would be lit if the line strip were closed back to its start, and
    // (2, 13) lies in the half of the square that a three-point fan leaves empty.
    const Kind kinds[] = {
        {"points", 1, {{4.5f, 4.5f}, {11.5f, 11.5f}}, {{4, 4}, {11, 11}}, {{8, 8}, {4, 11}}},
        {"line list", 2, {{0, 8.5f}, {16, 8.5f}}, {{2, 8}, {13, 8}}, {{8, 4}, {8, 12}}},
        {"line strip", 3, {{0, 4.5f}, {16, 4.5f}, {16, 12.5f}}, {{8, 4}}, {{8, 12}, {8, 8}}},
        {"triangle list", 4, {{0, 0}, {16, 0}, {16, 16}, {16, 16}, {0, 16}, {0, 0}}, {{2, 2}, {13, 13}}, {}},
        {"triangle strip", 5, {{0, 0}, {16, 0}, {0, 16}, {16, 16}}, {{2, 2}, {13, 13}}, {}},
        {"triangle fan", 6, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}, {{2, 2}, {13, 13}}, {}},
        {"half a fan", 6, {{0, 0}, {16, 0}, {16, 16}}, {{13, 2}}, {{2, 13}}},
    };
    const uint32_t vertexColour = 0xFFFF80FFu; // halves green
    for (const Layout& l : layouts)
    {
        const RValue format = Format(l.adds);
        for (const Kind& k : kinds)
            for (const bool frozen : {false, true})
            {
                if (frozen && k.type == 6) continue; // refused for frozen buffers
                const std::string what = std::string(l.what) + ", " + k.what + (frozen ? ", frozen" : "");
                const RValue vb = CallBuiltin("vertex_create_buffer", {});
                CallBuiltin("vertex_begin", {vb, format});
                for (auto [x, y] : k.points)
                    for (const char* a : l.adds)
                    {
                        // The 3-D name is tested first because it also contains the word
                        // "position" and would match the 2-D branch.
                        const std::string add = a;
                        if (add.find("position_3d") != std::string::npos)
                            CallBuiltin("vertex_position_3d", {vb, Num(x), Num(y), Num(0)});
                        else if (add.find("position") != std::string::npos)
                            CallBuiltin("vertex_position", {vb, Num(x), Num(y)});
                        else if (add.find("colour") != std::string::npos)
                            CallBuiltin("vertex_colour", {vb, Num(vertexColour & 0xFFFFFF), Num(1)});
                        else
                            CallBuiltin("vertex_texcoord", {vb, Num(0.5), Num(0.5)});
                    }
                CallBuiltin("vertex_end", {vb});
                if (frozen) CallBuiltin("vertex_freeze", {vb});
                const float black[4] = {0, 0, 0, 1};
                // Anything still pending is drawn before the clear; left in the batch, it would
                // land on top of the cleared target.
                Vertex_FlushBatch();
                device->ClearRenderTarget(colour, black);
                CallBuiltin("vertex_submit", {vb, Num(k.type), Num(l.textured ? slot : -1)});
                Vertex_FlushBatch();
                // Texture and vertex colour are multiplied channel by channel: green 0x40 x 0x80 /
                // 255 is about 0x20, while red and blue meet 0xFF in one of the two and keep the
                // other's value, giving 0xFF8020FF.
                const uint32_t want = l.textured ? 0xFF8020FFu : vertexColour;
                for (auto [x, y] : k.lit)
                    EXPECT_TRUE(ColourNear(Pixel(x, y), want)) << what << " at " << x << "," << y << ": " << std::hex
                                                              << Pixel(x, y);
                for (auto [x, y] : k.dark)
                    EXPECT_EQ(Pixel(x, y) & 0xFFFFFF, 0u) << what << " at " << x << "," << y;
                CallBuiltin("vertex_delete_buffer", {vb});
            }
        CallBuiltin("vertex_format_delete", {format});
    }
    Texture_Free(slot);
}
} // namespace

namespace
{
// A buffer deleted after its vertices were submitted or frozen, and a format
// deleted while buffers still use it: pending drawing keeps what it copied,
// and what uses the lost format is refused or skipped, never read.
TEST_F(VertexSubmitTest, DeletedBuffersAndFormatsLeaveNothingDangling)
{
    // Made in this order, so copied is the first entry in the list and can be erased from the
    // front once it is deleted.
    const RValue copied = NewBuffer(256), frozen = NewBuffer(256), building = NewBuffer(256);
    for (const RValue& vb : {copied, frozen})
    {
        Call("vertex_begin", {vb, format});
        for (int32_t i = 0; i < 3; ++i) Vertex(vb, float(i));
        Call("vertex_end", {vb});
    }
    Call("vertex_freeze", {frozen});
    Call("vertex_begin", {building, format});
    // Only the position is written, so this buffer is in the middle of a vertex when its format is
    // deleted.
    Call("vertex_position", {building, Num(0), Num(0)});

    // Deleted after the submit: the batch still draws its three vertices,
    // and deleting their format draws them first, while it is there.
    Call("vertex_submit", {copied, Num(4), Num(-1)});
    Call("vertex_delete_buffer", {copied});
    buffers.erase(buffers.begin());
    // The format goes while one buffer is mid-vertex and another is frozen in it.
    Call("vertex_format_delete", {format});
    // No flush was asked for: the deletion of the format drew the waiting vertices, and from the
    // batch's own copy, as their buffer was already gone.
    EXPECT_EQ(DrawCounts(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(Raised("vertex_colour", {building, Num(0xFFFFFF), Num(1)}), "VERTEX BUILDER: vertex format invalid\n\n");
    EXPECT_EQ(Raised("vertex_begin", {building, format}), "Illegal vertex format specified");
    // Drops the record of that draw, so that the empty list below is about the frozen buffer
    // alone.
    device.Clear();
    {
        ConsoleCapture console;
        // The frozen buffer itself is still valid, so the submit raises nothing; the draw fails
        // for want of a layout and is reported on the debug console only.
        Call("vertex_submit", {frozen, Num(4), Num(-1)});
        EXPECT_NE(console.debug.Text().find("Draw failed due to invalid input layout\n"), std::string::npos);
    }
    EXPECT_TRUE(DrawCounts().empty());
    VertexBuilder_SetChecked(false);
    // The same write that raised an error under checking is passed over in release mode, and no
    // vertex is counted.
    Call("vertex_colour", {building, Num(0xFFFFFF), Num(1)}); // dropped
    VertexBuilder_SetChecked(true);
    EXPECT_EQ(Real("vertex_get_number", {building}), 0);

    // The frozen buffer's device copy goes with it.
    device.Clear();
    Call("vertex_delete_buffer", {frozen});
    // Looked up by its index, since its place in the list shifted when the first buffer was
    // erased. Without this, TearDown would delete it a second time.
    buffers.erase(std::find_if(buffers.begin(), buffers.end(), [&](const RValue& b) { return b.v32 == frozen.v32; }));
    EXPECT_NE(device.Last(HostCall::Release), nullptr);
    EXPECT_EQ(Raised("vertex_submit", {frozen, Num(4), Num(-1)}), "vertex_submit: Illegal vertex buffer specified.");
    EXPECT_EQ(Raised("vertex_delete_buffer", {frozen}), "vertex_delete_buffer: Invalid vertex buffer specified");
}
} // namespace

namespace
{
// Every writer puts its value where the format says, in the format's bytes,
// whichever builder takes it.
TEST_F(VertexBufferTest, EveryWriterWritesItsElement)
{
    Call("vertex_format_begin", {});
    for (const char* add : {"vertex_format_add_position", "vertex_format_add_position_3d", "vertex_format_add_colour",
                            "vertex_format_add_normal", "vertex_format_add_texcoord"})
        Call(add, {});
    // Types 1 to 6 add, in turn, one to four floats, a colour and four bytes: 4, 8, 12, 16, 4 and
    // 4 bytes, which leads to the offsets below.
    for (int32_t type = 1; type <= 6; ++type) Call("vertex_format_add_custom", {Num(type), Num(type == 5 ? 2 : 7)});
    const RValue all = Call("vertex_format_end", {});
    // position 0, position_3d 8, colour 20, normal 24, texcoord 36, float1 44,
    // float2 48, float3 56, float4 68, colour 84, ubyte4 88: stride 92.
    struct Write
    {
        const char* name;
        std::vector<double> values;
        uint32_t offset;
        std::vector<uint32_t> words; // what lands there
    };
    // Floats are compared by their bit patterns, so one list of words serves for floats, colours
    // and bytes alike.
    auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    // The list follows the format's order, so the checking builder takes each write in turn. Alpha
    // 0.5 becomes 127 (0x7F), as 127.5 is cut, not rounded. vertex_ubyte4 keeps the low eight bits
    // of each value and puts the first one lowest: 258 gives 0x02 and -1 gives 0xFF, hence
    // 0xFFFF0201.
    const Write writes[] = {
        {"vertex_position", {1.5, -2}, 0, {f(1.5f), f(-2)}},
        {"vertex_position_3d", {3, 4, 5}, 8, {f(3), f(4), f(5)}},
        {"vertex_colour", {0x123456, 0.5}, 20, {0x7F123456}},
        {"vertex_normal", {0, 0, -1}, 24, {f(0), f(0), f(-1)}},
        {"vertex_texcoord", {0.25, 0.75}, 36, {f(0.25f), f(0.75f)}},
        {"vertex_float1", {7}, 44, {f(7)}},
        {"vertex_float2", {8, 9}, 48, {f(8), f(9)}},
        {"vertex_float3", {10, 11, 12}, 56, {f(10), f(11), f(12)}},
        {"vertex_float4", {13, 14, 15, 16}, 68, {f(13), f(14), f(15), f(16)}},
        {"vertex_argb", {4278190335.0}, 84, {0xFF0000FF}},
        {"vertex_ubyte4", {1, 258, 0xFF, -1}, 88, {0xFFFF0201}},
    };
    for (const bool checked : {true, false})
    {
        const RValue vb = NewBuffer(256);
        VertexBuilder_SetChecked(checked);
        Call("vertex_begin", {vb, all});
        for (const Write& w : writes)
        {
            std::vector<RValue> args{vb};
            for (double v : w.values) args.push_back(Num(v));
            Call(w.name, args);
        }
        Call("vertex_end", {vb});
        // Switched back before the checks: a failed ASSERT leaves the test at once and would
        // otherwise leave checking off for the tests after it.
        VertexBuilder_SetChecked(true);
        EXPECT_EQ(Real("vertex_get_number", {vb}), 1) << checked;
        VertexBufferView view;
        ASSERT_TRUE(VertexBuffer_Get(vb.v32, &view));
        for (const Write& w : writes)
        {
            std::vector<uint32_t> got(w.words.size());
            std::memcpy(got.data(), view.data + w.offset, got.size() * 4);
            EXPECT_EQ(got, w.words) << w.name << (checked ? "" : ", unchecked");
        }
    }
    // The colour's alpha is cut to 0..255.
    struct Alpha
    {
        double alpha;
        uint32_t top;
    };
    Call("vertex_format_begin", {});
    Call("vertex_format_add_colour", {});
    const RValue colourOnly = Call("vertex_format_end", {});
    const RValue vb = NewBuffer(256);
    Call("vertex_begin", {vb, colourOnly});
    // Alpha is held within 0 to 1, scaled by 255 and cut to a whole number: 2 gives 255, -1 gives
    // 0, and 0.999 gives 254.745 and so 254.
    const Alpha alphas[] = {{2, 255}, {-1, 0}, {1, 255}, {0.999, 254}, {0, 0}};
    // The colour -1 has all its bits set, and just the low 24 are used; its top bits do not leak
    // into the alpha. With colour as the only element, each call completes one 4-byte vertex.
    for (Alpha a : alphas) Call("vertex_colour", {vb, Num(-1), Num(a.alpha)});
    Call("vertex_end", {vb});
    VertexBufferView view;
    ASSERT_TRUE(VertexBuffer_Get(vb.v32, &view));
    for (size_t i = 0; i < std::size(alphas); ++i)
    {
        uint32_t word;
        std::memcpy(&word, view.data + i * 4, 4);
        EXPECT_EQ(word, alphas[i].top << 24 | 0xFFFFFF) << alphas[i].alpha;
    }
}
} // namespace

namespace
{
// In release mode the submit skips the argument checks, but a buffer it
// cannot read is still refused, in the submit's own words, and nothing is
// drawn.
TEST_F(VertexSubmitTest, ReleaseModeSubmitsRefuseWhatTheyCannotRead)
{
    // Four ways for a buffer to be unreadable. The first is deleted and erased from the front of
    // the list; unended is never given to vertex_begin, so it has no format at all.
    const RValue deleted = NewBuffer(256), unended = NewBuffer(256), lostFormat = NewBuffer(256),
                 noColour = NewBuffer(256);
    Call("vertex_delete_buffer", {deleted});
    buffers.erase(buffers.begin());
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    const RValue positionOnly = Call("vertex_format_end", {});
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_add_colour", {});
    const RValue gone = Call("vertex_format_end", {});
    for (const auto& [vb, f] : {std::pair{lostFormat, gone}, std::pair{noColour, positionOnly}})
    {
        Call("vertex_begin", {vb, f});
        Call("vertex_position", {vb, Num(0), Num(0)});
        // Only the format with a colour element gets one; the position-only buffer is already
        // complete after its position.
        if (f.v32 == gone.v32) Call("vertex_colour", {vb, Num(0xFFFFFF), Num(1)});
        Call("vertex_end", {vb});
    }
    // Deleted only now, after lostFormat was properly ended with it, so that the missing format is
    // the one thing wrong with that buffer.
    Call("vertex_format_delete", {gone});
    const struct
    {
        const char* what;
        RValue vb;
        const char* error;
    } cases[] = {
        {"no such index", Num(9999), "Vertex Submit being passed an invalid buffer index"},
        {"a deleted buffer", deleted, "Vertex Submit being passed an invalid buffer index"},
        {"never ended", unended, "vertex_submit: vertex format invalid"},
        {"its format deleted", lostFormat, "vertex_submit: vertex format invalid"},
        {"no colour", noColour,
         "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and "
         "colour)"},
    };
    VertexBuilder_SetChecked(false);
    // The submit's own refusals are still raised as errors in release mode, each with a text that
    // differs from the one the checked submit gives.
    for (const auto& c : cases) EXPECT_EQ(Raised("vertex_submit", {c.vb, Num(4), Num(-1)}), c.error) << c.what;
    VertexBuilder_SetChecked(true);
    Vertex_FlushBatch();
    EXPECT_TRUE(DrawCounts().empty());
}

// A buffer frozen with no vertices, as a game freezes every piece of a mesh
// whether or not it has any, needs no device buffer: it reports no device
// failure and draws nothing, and the next draw is unharmed.
TEST_F(VertexSubmitGLTest, ABufferFrozenWithoutVerticesDrawsNothingAndReportsNoFailure)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    using mathstr::Num;
    // Kept so that the option can be put back at the end of the test, as it is shared by the whole
    // program.
    const bool headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true; // device failures go to the debug console
    const RValue format = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    const RValue empty = CallBuiltin("vertex_create_buffer", {}), full = CallBuiltin("vertex_create_buffer", {});
    CallBuiltin("vertex_begin", {empty, format});
    CallBuiltin("vertex_end", {empty});
    CallBuiltin("vertex_begin", {full, format});
    // Two triangles that together cover the whole 16 x 16 target, so the middle pixel shows
    // whether this buffer was drawn.
    for (auto [x, y] : {std::pair{0, 0}, {16, 0}, {16, 16}, {16, 16}, {0, 16}, {0, 0}})
    {
        CallBuiltin("vertex_position", {full, Num(x), Num(y)});
        CallBuiltin("vertex_colour", {full, Num(0x00FF00), Num(1)});
    }
    CallBuiltin("vertex_end", {full});
    const float black[4] = {0, 0, 0, 1};
    device->ClearRenderTarget(colour, black);
    {
        ConsoleCapture console;
        EXPECT_EQ(CallBuiltin("vertex_freeze", {empty}).val, 0);
        EXPECT_EQ(CallBuiltin("vertex_get_number", {empty}).val, 0);
        CallBuiltin("vertex_submit", {empty, Num(4), Num(-1)});
        Vertex_FlushBatch();
        // With device failures sent to the debug console, empty text means that neither the
        // freeze, the submit nor the flush reported one.
        EXPECT_EQ(console.debug.Text(), "");
    }
    // Still the clear colour, so the empty buffer drew nothing. The full buffer is then frozen and
    // submitted in the same way and has to turn this pixel green.
    EXPECT_EQ(Pixel(8, 8), 0xFF000000u);
    CallBuiltin("vertex_freeze", {full});
    CallBuiltin("vertex_submit", {full, Num(4), Num(-1)});
    Vertex_FlushBatch();
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u) << std::hex << Pixel(8, 8);
    for (const RValue& vb : {empty, full}) CallBuiltin("vertex_delete_buffer", {vb});
    CallBuiltin("vertex_format_delete", {format});
    g_RunnerOptions.headless = headless;
}
} // namespace

namespace
{
// A frozen buffer has no store: everything that would write or read it is
// refused in its own words, while what the buffer still answers goes on.
TEST_F(VertexSubmitTest, AFrozenBufferRefusesEveryWriteAndCopy)
{
    const RValue frozen = NewBuffer(256), other = NewBuffer(256);
    for (const RValue& vb : {frozen, other})
    {
        Call("vertex_begin", {vb, format});
        for (int32_t i = 0; i < 3; ++i) Vertex(vb, float(i));
        Call("vertex_end", {vb});
    }
    Call("vertex_freeze", {frozen});
    const int32_t data = Buffer_Create(64, 1, 1);
    // The calls are made in turn on the same two buffers. Each one must be refused without
    // changing either, because the counts are checked afterwards.
    const struct
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"vertex_begin", {frozen, format}, "Illegal vertex buffer specified"},
        {"vertex_end", {frozen}, "Illegal vertex buffer specified."},
        {"vertex_position", {frozen, Num(0), Num(0)}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_float2", {frozen, Num(0), Num(0)}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_freeze", {frozen}, "vertex_freeze: Illegal vertex buffer specified."},
        {"vertex_submit", {frozen, Num(6), Num(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_update_buffer_from_buffer", {frozen, Num(0), Num(data)},
         "vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer"},
        {"vertex_update_buffer_from_vertex", {frozen, Num(0), other},
         "vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen"},
        {"vertex_update_buffer_from_vertex", {other, Num(0), frozen},
         "vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen"},
    };
    for (const auto& c : cases) EXPECT_EQ(Raised(c.name, c.args), c.error) << c.name;
    Buffer_Free(data);
    EXPECT_EQ(Real("vertex_get_number", {frozen}), 3);
    // The size from before the freeze is still reported, although only 3 x 20 = 60 bytes hold
    // vertices.
    EXPECT_EQ(Real("vertex_get_buffer_size", {frozen}), 256);
    // The refused copies, both into and out of the frozen buffer, left the other buffer as it was.
    EXPECT_EQ(Real("vertex_get_number", {other}), 3);
    device.Clear();
    Call("vertex_submit", {frozen, Num(4), Num(-1)});
    EXPECT_EQ(DrawCounts(), (std::vector<uint32_t>{3}));
    // Release mode lets a fan through, which the device copy cannot give:
    // nothing is drawn (not the vertices as something else).
    device.Clear();
    VertexBuilder_SetChecked(false);
    Call("vertex_submit", {frozen, Num(6), Num(-1)});
    VertexBuilder_SetChecked(true);
    // Flushed before the check, so that a fan wrongly sent to the batch instead of the device copy
    // would show up as a draw as well.
    Vertex_FlushBatch();
    EXPECT_TRUE(DrawCounts().empty());
}
} // namespace
