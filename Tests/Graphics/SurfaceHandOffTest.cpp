// What other areas take from surfaces and vertex buffers: data buffers made
// from and copied from vertex buffers, buffers written into and read from
// surfaces, GIF frames and video frames from surfaces.
#include "Builtins/MathStringTestSupport.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Video/Video.h"
#include "Support/GraphicsFixture.h"

#include <cstring>

namespace
{
using mathstr::Num;

// Drives the vertex and buffer builtins by name, with the recording device in place of a real one.
// Each test starts from a fresh three-vertex buffer that has been ended but not frozen.
class VertexToDataBufferTest : public mathstr::BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        mathstr::BuiltinFixture::SetUpTestSuite();
        int32_t id = -1;
        // One name stands for its whole family: a family is registered only when its name is not
        // found, so a table filled earlier is not registered twice.
        if (!Function_Find("vertex_format_begin", &id)) VertexFormat_RegisterFunctions();
        if (!Function_Find("vertex_create_buffer", &id)) VertexBuffer_RegisterFunctions();
        if (!Function_Find("buffer_create", &id)) Buffer_RegisterBuiltins();
    }
    void SetUp() override
    {
        // The device has to be in place before the first vertex call. It is a member of the
        // fixture, so the global pointer must be cleared before the fixture is destroyed.
        g_pGraphicsDevice = &device;
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position", {});
        Call("vertex_format_add_colour", {});
        format = Call("vertex_format_end", {});
        // Three vertices of 12 bytes: x, y and a colour whose red byte is the index.
        vb = Call("vertex_create_buffer", {});
        Call("vertex_begin", {vb, format});
        for (int32_t i = 0; i < 3; ++i)
        {
            Call("vertex_position", {vb, Num(i), Num(0)});
            Call("vertex_colour", {vb, Num(i), Num(1)});
        }
        Call("vertex_end", {vb});
    }
    void TearDown() override
    {
        Call("vertex_delete_buffer", {vb});
        // Device objects are released while the global still points at the device; only then is
        // the pointer cleared.
        StateManager_ReleaseObjects();
        g_pGraphicsDevice = nullptr;
        mathstr::BuiltinFixture::TearDown();
    }
    // The buffer index sits in the low 32 bits of the reference, so the casts drop the upper half
    // before the lookup.
    static IBuffer* Buffer(const RValue& ref) { return Buffer_Get(int32_t(uint32_t(ref.v64))); }
    HostRecordingDevice device;
    RValue format, vb;
};

TEST_F(VertexToDataBufferTest, BuffersTakeWholeVerticesAndCutCountsToWhatIsThere)
{
    const RValue all = Call("buffer_create_from_vertex_buffer", {vb, Num(BUFFER_GROW), Num(1)});
    ASSERT_NE(Buffer(all), nullptr);
    EXPECT_EQ(Buffer(all)->Size(), 36);
    // Vertex 1 starts at byte 12, and its colour follows two 4-byte floats, which gives byte 20.
    EXPECT_EQ(Buffer(all)->Data()[12 + 8], 1); // vertex 1's red byte

    // Ten vertices from vertex 1: two are there.
    const RValue part = Call("buffer_create_from_vertex_buffer_ext", {vb, Num(BUFFER_FIXED), Num(1), Num(1), Num(10)});
    ASSERT_NE(Buffer(part), nullptr);
    // The count of 10 is cut to vertices 1 and 2, so 2 * 12 = 24 bytes. The copy starts with
    // source vertex 1, which is why byte 8 holds 1.
    EXPECT_EQ(Buffer(part)->Size(), 24);
    EXPECT_EQ(Buffer(part)->Data()[8], 1);
    EXPECT_EQ(Buffer(part)->Data()[12 + 8], 2);

    // The destination starts with 4 bytes and has to grow. Of the five vertices asked for from
    // vertex 2 only one exists, so 12 bytes land at offset 4 and end at 16.
    const RValue dest = Call("buffer_create", {Num(4), Num(BUFFER_GROW), Num(1)});
    Call("buffer_copy_from_vertex_buffer", {vb, Num(2), Num(5), dest, Num(4)});
    ASSERT_GE(Buffer(dest)->Size(), 16);
    EXPECT_EQ(Buffer(dest)->Data()[4 + 8], 2);
    for (const RValue& b : {all, part, dest}) Call("buffer_delete", {b});
}

TEST_F(VertexToDataBufferTest, BadVertexBuffersAndRangesRaiseTheirTexts)
{
    const RValue dest = Call("buffer_create", {Num(4), Num(BUFFER_GROW), Num(1)});
    // A buffer index inside the table that names no buffer.
    const RValue missing = Call("buffer_create", {Num(4), Num(BUFFER_GROW), Num(1)});
    Call("buffer_delete", {missing});
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // Each row has one bad argument and is otherwise valid, so the text can only come from that
    // argument. Start vertex 3 is the first one past the end, since the vertices are 0 to 2.
    const Case cases[] = {
        {"buffer_create_from_vertex_buffer", {vb, Num(BUFFER_GROW), Num(0)},
         "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {"buffer_create_from_vertex_buffer_ext", {vb, Num(BUFFER_GROW), Num(1), Num(0), Num(0)},
         "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
        {"buffer_create_from_vertex_buffer_ext", {vb, Num(BUFFER_GROW), Num(1), Num(3), Num(1)},
         "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer", {vb, Num(-1), Num(1), dest, Num(0)},
         "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer", {vb, Num(0), Num(1), missing, Num(0)},
         "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raised(c.name, c.args), c.error) << c.name;

    // This buffer is created but never begun, so it has no vertices. The arguments are otherwise
    // good, which leaves emptiness as the only reason to refuse.
    const RValue empty = Call("vertex_create_buffer", {});
    EXPECT_EQ(Raised("buffer_create_from_vertex_buffer", {empty, Num(BUFFER_GROW), Num(1)}),
              "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
    EXPECT_EQ(Raised("buffer_copy_from_vertex_buffer", {empty, Num(0), Num(1), dest, Num(0)}),
              "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.");
    Call("vertex_delete_buffer", {empty});
    // Freezing comes last because the cases above need the buffer unfrozen: a frozen one is
    // refused even with a valid range.
    EXPECT_EQ(Real("vertex_freeze", {vb}), 0);
    EXPECT_EQ(Raised("buffer_create_from_vertex_buffer_ext", {vb, Num(BUFFER_GROW), Num(1), Num(0), Num(1)}),
              "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.");
    Call("buffer_delete", {dest});
}

// ---------------------------------------------------------------------------

class SurfaceHandOffGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        // Nothing below can run without a device; TearDown tests the same pointer.
        if (!device) return;
        BindTarget();
        Vertex_CreateBuiltinShaders();
    }
    void TearDown() override
    {
        if (device)
        {
            // Surfaces and shaders are let go while the device still exists, before the base class
            // tears down.
            Surface_FreeAll();
            Vertex_ReleaseDeviceObjects();
        }
        OffscreenGLTest::TearDown();
    }
};

TEST_F(SurfaceHandOffGLTest, BuffersGoIntoSurfacesAndComeBackRowByRow)
{
    const int32_t id = Surface_Create(4, 2, -1, 6);
    // Eight pixels of 4 bytes plus 4 leading bytes make 36, so the surface data fills the buffer
    // exactly from offset 4.
    const int32_t index = Buffer_Create(8 * 4 + 4, BUFFER_FIXED, 1);
    IBuffer* b = Buffer_Get(index);
    ASSERT_NE(b, nullptr);
    for (int32_t i = 0; i < 8; ++i)
    {
        // Each pixel carries its own number, 1 to 8, under a full alpha byte, so a swapped row or
        // column would show up on reading back.
        const uint32_t pixel = 0xFF000000u | uint32_t(i + 1);
        std::memcpy(b->Data() + 4 + i * 4, &pixel, 4);
    }
    // From offset 4 the 32 bytes needed are there. From offset 8 only 28 remain, so the second
    // call must leave the first call's pixels in place.
    b->SetSurface(id, 4);
    // A buffer too small from its offset changes nothing.
    b->SetSurface(id, 8);

    // It starts with no bytes at all, so reading the surface has to grow it to 4 * 2 * 4 = 32.
    const int32_t into = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* c = Buffer_Get(into);
    c->GetSurface(id);
    ASSERT_EQ(c->UsedSize(), 32);
    for (int32_t i = 0; i < 8; ++i)
    {
        uint32_t pixel;
        std::memcpy(&pixel, c->Data() + i * 4, 4);
        EXPECT_EQ(pixel, 0xFF000000u | uint32_t(i + 1)) << i;
    }
    // A fixed buffer keeps the rows that fit.
    const int32_t small = Buffer_Create(20, BUFFER_FIXED, 1);
    Buffer_Get(small)->GetSurface(id);
    // A row is 16 bytes, so 20 bytes hold one whole row. The position stops after it and the last
    // 4 bytes are not given part of the second.
    EXPECT_EQ(Buffer_Get(small)->Position(), 16);

    // A GIF frame reads the same pixels; other formats are named.
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    const char* name = nullptr;
    ASSERT_EQ(Gif_ReadSurfacePixels(id, &pixels, &w, &h, &name), GifSurfaceRead::Ok);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // Index 5 is row 1, column 1 in a surface 4 wide, and the pixels were numbered from 1, hence
    // 6.
    EXPECT_EQ(pixels[5], 0xFF000006u);
    EXPECT_EQ(Gif_ReadSurfacePixels(Surface_Create(2, 2, -1, 12), &pixels, &w, &h, &name), GifSurfaceRead::WrongFormat);
    EXPECT_STREQ(name, "surface_r8unorm");
    EXPECT_EQ(Gif_ReadSurfacePixels(id + 100, &pixels, &w, &h, &name), GifSurfaceRead::NoSurface);
    for (int32_t i : {index, into, small}) Buffer_Free(i);
}

TEST_F(SurfaceHandOffGLTest, VideoFramesLandInASurfaceOfTheirSize)
{
    const int32_t index = Buffer_Create(2 * 2 * 4, BUFFER_FIXED, 1);
    std::memset(Buffer_Get(index)->Data(), 0x80, 16);
    int32_t surface = -1;
    // Turned off beforehand so that the check after the call can tell a restored setting from one
    // left switched on.
    Texture_SetSurfaceDepth(false);
    ASSERT_TRUE(Video_FrameToSurface(&surface, index, 2, 2));
    EXPECT_TRUE(Texture_GetSurfaceDepth() == false); // the setting is put back
    ASSERT_TRUE(Surface_Exists(surface));
    EXPECT_EQ(Surface_GetWidth(surface), 2);
    const int32_t first = surface;
    ASSERT_TRUE(Video_FrameToSurface(&surface, index, 2, 2));
    EXPECT_EQ(surface, first); // same size: same surface
    // With no buffer and no size the call frees the surface and sets the caller's id to -1.
    Video_FrameToSurface(&surface, -1, 0, 0);
    EXPECT_EQ(surface, -1);
    EXPECT_FALSE(Surface_Exists(first));
    // The setting is global and outlives the test, so it is left on.
    Texture_SetSurfaceDepth(true);
    Buffer_Free(index);
}
} // namespace
