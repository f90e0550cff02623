// Surfaces: the table and the target stack on the recording device; drawing
// into surfaces, clears and read-back on OpenGL.
#include "Files/Base/ScriptError.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Orvane.h"
#include "Platform/Bitmap.h"
#include "Platform/MemoryManager.h"
#include "Runner/ConsoleCapture.h"
#include "Files/Function/Families.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Runs the callable and hands back the text of the script error it raised, or an empty string when
// it raised none. Other exception types pass through and fail the test.
template <typename Fn>
std::string Raised(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

// Empties the target stack first and then frees the surfaces, so a test that stopped early with
// targets still pushed leaves nothing for the next one.
void ResetSurfaces()
{
    while (Surface_GetStackDepth() > 0) Surface_PopTarget();
    Surface_FreeAll();
}

// Runs surfaces against the recording device with the built-in shaders made, and empties the stack
// and the table after each test.
class SurfaceTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
    }
    void TearDown() override
    {
        ResetSurfaces();
        Vertex_ReleaseDeviceObjects();
        RecordingDeviceTest::TearDown();
    }
};

// Without a graphics device (a headless run) a game's surface targets still
// nest and balance: the stack is kept, only nothing is drawn, so the reset
// that matches each set raises nothing.
TEST(SurfaceWithoutDevice, TargetsNestAndBalance)
{
    // The test only means something without a device, so a pointer left behind by another test
    // stops it here.
    ASSERT_EQ(g_pGraphicsDevice, nullptr);
    Header_Reset();
    Function_Free();
    Graphics_RegisterFunctions();
    Shader_RegisterBuiltins();
    const RValue outer = CallBuiltin("surface_create", {RValue(16.0), RValue(16.0)});
    const RValue inner = CallBuiltin("surface_create", {RValue(8.0), RValue(8.0)});
    ASSERT_EQ(CallBuiltin("surface_exists", {inner}).val, 1.0);
    EXPECT_EQ(CallBuiltin("surface_set_target", {outer}).val, 1.0);
    EXPECT_EQ(CallBuiltin("surface_set_target", {inner}).val, 1.0);
    // The comparison is on the 32-bit id inside the returned reference, not on the whole value.
    EXPECT_EQ(CallBuiltin("surface_get_target", {}).v32, inner.v32);
    CallBuiltin("draw_clear_alpha", {RValue(0.0), RValue(1.0)});
    CallBuiltin("draw_rectangle", {RValue(0.0), RValue(0.0), RValue(4.0), RValue(4.0), RValue(0.0)});
    // Given a string, the helper stores the raised text there; without one a raised error fails
    // the test.
    std::string error;
    // The outer surface is not the current target, but it lies further down the stack, and that
    // already counts as in use.
    CallBuiltin("surface_free", {outer}, &error);
    EXPECT_NE(error.find("Surface in use via surface_set_target()"), std::string::npos) << error;
    EXPECT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0); // fails the test when it raises
    EXPECT_EQ(CallBuiltin("surface_get_target", {}).v32, outer.v32);
    EXPECT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    // There are no pixels to read without a device, so the answer is 0.
    EXPECT_EQ(CallBuiltin("surface_getpixel", {inner, RValue(1.0), RValue(1.0)}).val, 0.0);
    // Drawing with a surface, copying it and binding its texture do nothing.
    CallBuiltin("surface_copy", {outer, RValue(2.0), RValue(2.0), inner});
    // Rectangles at the ends of the integer range are placed without overflow.
    CallBuiltin("surface_copy_part", {outer, RValue(2147483647.0), RValue(-2147483648.0), inner, RValue(2147483647.0),
                                      RValue(-2147483648.0), RValue(10.0), RValue(-10.0)});
    CallBuiltin("draw_surface", {inner, RValue(0.0), RValue(0.0)});
    CallBuiltin("texture_set_stage", {RValue(1.0), CallBuiltin("surface_get_texture", {inner})});
    CallBuiltin("texture_set_stage", {RValue(1.0), RValue(-1.0)});
    Vertex_FlushBatch();
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    // Both surfaces have left the stack by now, so the call refused earlier goes through.
    CallBuiltin("surface_free", {outer});
    CallBuiltin("surface_free", {inner});
    EXPECT_EQ(CallBuiltin("surface_exists", {outer}).val, 0.0);
    ResetSurfaces();
    Function_Free();
}

// The debugger hears of surfaces made, resized and freed only from a game of
// the newer data format that was built with debugging left on.
TEST(SurfaceWithoutDevice, DebuggerMessagesOnlyWhileTheGameKeepsDebugging)
{
    ASSERT_EQ(g_pGraphicsDevice, nullptr);
    Function_Free();
    Graphics_RegisterFunctions();
    struct Case
    {
        int32_t major;
        uint8_t debugOff;
        bool told;
    };
    // The first row meets both conditions, and each of the others breaks one: debugging switched
    // off, then the older format.
    const Case cases[] = {{2, 0, true}, {2, 1, false}, {1, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "major " << c.major << " debug off " << int(c.debugOff));
        Header_Reset();
        g_Header.major = c.major;
        // The header fields are set by hand, not loaded from a game, so this flag has to be kept
        // in step with the major number.
        g_Header.newGeneration = c.major >= 2;
        g_Header.debugOff = c.debugOff;
        // Drops what earlier rounds queued, so the list compared below belongs to this case alone.
        Debug_ClearMessages();
        const RValue s = CallBuiltin("surface_create", {RValue(16.0), RValue(8.0)});
        CallBuiltin("surface_resize", {s, RValue(20.0), RValue(10.0)});
        CallBuiltin("surface_free", {s});
        std::vector<std::string> texts;
        // Other kinds of message may be queued as well; only kind 4 is compared.
        for (const DebugMessage& m : Debug_QueuedMessages())
            if (m.kind == 4) texts.push_back(m.text);
        // The reference still holds its number after the surface is freed, so the expected texts
        // can be built from it.
        const std::string id = std::to_string(s.v32);
        const std::vector<std::string> expected = {"Create 16x8 surface (id " + id + ")",
                                                   "Resize surface to 20x10 (id " + id + ")",
                                                   "Free surface (id " + id + ")"};
        // Comparing whole lists checks the order and the count too: one message each for create,
        // resize and free, or none at all.
        EXPECT_EQ(texts, c.told ? expected : std::vector<std::string>{});
    }
    Debug_ClearMessages();
    Header_Reset();
    ResetSurfaces();
    Function_Free();
}

TEST_F(SurfaceTest, IdsComeFromTheCounterAndAreNotReused)
{
    const int32_t a = Surface_Create(8, 8, -1, 6);
    const int32_t b = Surface_Create(8, 8, -1, 6);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    // Both ids are freed before more are made, so a table that filled its gaps would hand them out
    // again. If a were 0 and b 1, the next two must be 2 and 3.
    Surface_Free(a, false);
    Surface_Free(b, false);
    EXPECT_FALSE(Surface_Exists(a));
    const int32_t c = Surface_Create(8, 8, -1, 6);
    const int32_t d = Surface_Create(8, 8, -1, 6);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(d, b + 2);
    EXPECT_EQ(Surface_GetWidth(c), 8);
    // A freed id answers -1 for its width, as it has no record any more.
    EXPECT_EQ(Surface_GetWidth(a), -1);
    // A given id must already have a record.
    EXPECT_EQ(Surface_Create(8, 8, a, 6), -1);
    // A size or format no texture can have leaves no record behind.
    EXPECT_EQ(Surface_Create(0, 8, -1, 6), -1);
    EXPECT_EQ(Surface_Create(8, 8, -1, 7), -1);
    // Only c and d are left: a and b were freed, and the three refused calls added nothing.
    EXPECT_EQ(Surface_GetCount(), 2);
}

TEST_F(SurfaceTest, FormatsAndTheirNames)
{
    struct Case
    {
        int32_t format;
        bool valid;
        const char* name;
    };
    // The valid numbers are 6 and 9 to 15. The last two rows probe the gap between them and the
    // first number past the end.
    const Case cases[] = {{6, true, "surface_rgba8unorm"},  {9, true, "surface_r16float"},
                          {10, true, "surface_r32float"},   {11, true, "surface_rgba4unorm"},
                          {12, true, "surface_r8unorm"},    {13, true, "surface_rg8unorm"},
                          {14, true, "surface_rgba16float"}, {15, true, "surface_rgba32float"},
                          {7, false, "surface_unknown"},    {16, false, "surface_unknown"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Surface_IsValidFormat(c.format), c.valid) << c.format;
        EXPECT_STREQ(Surface_GetFormatName(c.format), c.name);
    }
}

TEST_F(SurfaceTest, ResizingGivesFormatSixAndRefusesASurfaceOnTheStack)
{
    // Starts in format 14, since a surface made in format 6 could not show that resizing changes
    // the format.
    const int32_t id = Surface_Create(8, 8, -1, 14);
    ASSERT_GE(id, 0);
    EXPECT_EQ(Surface_GetFormat(id), 14);
    EXPECT_EQ(Surface_Resize(id, 20, 10), 1);
    EXPECT_EQ(Surface_GetFormat(id), 6);
    EXPECT_EQ(Surface_GetWidth(id), 20);
    EXPECT_EQ(Surface_GetHeight(id), 10);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    EXPECT_EQ(Raised([&] { Surface_Resize(id, 4, 4); }),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
    // The refusal comes before any change: the size is still the one from the earlier resize.
    EXPECT_EQ(Surface_GetWidth(id), 20);
    // An id with no surface returns 0 and raises nothing, unlike a surface on the stack.
    EXPECT_EQ(Surface_Resize(id + 100, 4, 4), 0);
}

TEST_F(SurfaceTest, TheApplicationSurfaceAnswersItsPendingSizeAndIsKeptUnlessForced)
{
    const int32_t id = Surface_Create(8, 8, -1, 6);
    // What makes a surface the application surface is its id standing in this global.
    g_RunGlobals.applicationSurface = uint32_t(id);
    ASSERT_EQ(Surface_Resize(id, 30, 20), 1);
    // Resizing this surface also stores the new size in the run globals, which a plain surface
    // does not need.
    EXPECT_EQ(g_RunGlobals.applicationSurfaceWidth, 30);
    EXPECT_EQ(Surface_GetHeight(id), 20);
    // The second argument is the force flag: without it the application surface survives the call,
    // with it the surface goes.
    Surface_Free(id, false);
    EXPECT_TRUE(Surface_Exists(id));
    Surface_Free(id, true);
    EXPECT_FALSE(Surface_Exists(id));
    // The surface itself is already gone; what is checked here is that freeing everything also
    // clears the global id.
    Surface_FreeAll();
    EXPECT_EQ(g_RunGlobals.applicationSurface, RunnerGlobals::kNoApplicationSurface);
    // The size globals outlive the test, so they are put back to -1 by hand.
    g_RunGlobals.applicationSurfaceWidth = g_RunGlobals.applicationSurfaceHeight = -1;
}

TEST_F(SurfaceTest, TheStackHoldsSeventeenTargetsAndMustBalance)
{
    const int32_t a = Surface_Create(8, 8, -1, 6);
    const int32_t b = Surface_Create(8, 8, -1, 6);
    // The render-target stack below holds fewer entries: repeated pushes of
    // one surface change no target, so they are what reach 17.
    for (int32_t i = 0; i < 17; ++i) ASSERT_TRUE(Surface_PushTarget(0, a)) << i;
    EXPECT_EQ(Surface_GetStackDepth(), 17);
    // This is the eighteenth push. It must raise and leave the stack at 17, because the loop below
    // pops exactly that many.
    EXPECT_EQ(Raised([&] { Surface_PushTarget(0, b); }),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    for (int32_t i = 0; i < 17; ++i) ASSERT_TRUE(Surface_PopTarget()) << i;
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(Raised([] { Surface_PopTarget(); }),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    // A missing surface raises a script error, while a target slot of 4 is refused with a plain
    // false.
    EXPECT_EQ(Raised([] { Surface_PushTarget(0, 12345); }), "Trying to set a surface target that does not exist.");
    EXPECT_FALSE(Surface_PushTarget(4, a));
}

TEST_F(SurfaceTest, PushAndPopRestoreTargetViewportAndView)
{
    // Sizes and offsets unlike those of either surface, so that the values after the pop can only
    // be the restored ones.
    Graphics_SetViewport(0, 0, 640, 480);
    Graphics_SetViewArea(10, 20, 640, 480, 0);
    const int32_t a = Surface_Create(32, 16, -1, 6);
    const int32_t b = Surface_Create(8, 8, -1, 6);
    g_NoViewCulling = 1; // the drawing-state byte the entry keeps
    ASSERT_TRUE(Surface_PushTarget(0, a));
    // Changed after the push, so the pop has to bring back the 1 that was saved with the entry.
    g_NoViewCulling = 0;
    // A second target joins the entry of the current target 0 and adds none of its own, so the
    // single pop below removes both.
    ASSERT_TRUE(Surface_PushTarget(1, b));
    EXPECT_EQ(Surface_GetTarget(), a);
    EXPECT_EQ(Surface_GetTargetExt(1), b);
    // Asking for a slot that holds no surface gives -1, not an error.
    EXPECT_EQ(Surface_GetTargetExt(7), -1);
    EXPECT_TRUE(Surface_IsInUse(b));
    // The four numbers are x, y, width and height, so indexes 2 and 3 are the size of surface a.
    int32_t vp[4];
    Graphics_GetDeviceViewport(vp);
    EXPECT_EQ(vp[2], 32);
    EXPECT_EQ(vp[3], 16);
    // The view now starts at the origin and is as wide as the surface, in place of the 10, 20 set
    // above.
    EXPECT_EQ(Graphics_GetViewArea().x, 0.0f);
    EXPECT_EQ(Graphics_GetViewArea().w, 32.0f);
    EXPECT_EQ(Graphics_GetRenderTarget(0), Texture_GetSlot(Surface_GetTexture(a))->texture);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(Surface_GetTargetExt(1), -1);
    EXPECT_FALSE(Surface_IsInUse(b));
    // With no surface set, target 0 is null at the device level.
    EXPECT_EQ(Graphics_GetRenderTarget(0), nullptr);
    Graphics_GetDeviceViewport(vp);
    EXPECT_EQ(vp[2], 640);
    EXPECT_EQ(Graphics_GetViewArea().x, 10.0f);
    EXPECT_EQ(Graphics_GetViewArea().y, 20.0f);
    EXPECT_EQ(g_NoViewCulling, 1);
    // The flag is a global and other tests read it, so it goes back to 0.
    g_NoViewCulling = 0;
}

TEST_F(SurfaceTest, WithCamerasThePopBringsBackTheActiveCamera)
{
    // Cameras take part only for newer-format games, so the flag is switched on here and put back
    // at the end.
    const bool wasNewGeneration = g_Header.newGeneration;
    g_Header.newGeneration = true;
    CameraManager_Reset(g_CameraManager);
    Graphics_SetViewport(0, 0, 640, 480);
    const int32_t a = Surface_Create(32, 16, -1, 6);
    for (const bool destroyWhilePushed : {false, true})
    {
        CCamera* c = Camera_Create(g_CameraManager);
        // The id is kept apart because the camera object must not be read once it has been
        // destroyed.
        const int32_t id = c->m_id;
        Render_SetCameraView(10, 20, 320, 240, 0, c);
        float view[16], projection[16];
        // The matrices are copied out before the push for the same reason: in the second round c
        // no longer exists when they are compared.
        std::memcpy(view, c->m_view, sizeof view);
        std::memcpy(projection, c->m_proj, sizeof projection);
        g_CameraManager.active = c;
        ASSERT_TRUE(Surface_PushTarget(0, a));
        // The surface draws through the default camera over its whole area.
        CCamera* drawing = Camera_GetActive(g_CameraManager);
        // Pushing a target swaps the active camera, so drawing into the surface leaves the game's
        // own camera untouched.
        ASSERT_NE(drawing, c);
        EXPECT_EQ(drawing->m_viewW, 32.0f);
        // The stack entry was saved while this camera was active, so the pop must cope with the
        // camera having vanished in between.
        if (destroyWhilePushed) Camera_Destroy(g_CameraManager, id);
        ASSERT_TRUE(Surface_PopTarget());
        CCamera* back = Camera_GetActive(g_CameraManager);
        ASSERT_NE(back, nullptr);
        if (destroyWhilePushed)
        {
            // The camera is gone: its rectangle returns through the default
            // camera, with the matrices it drew with.
            EXPECT_EQ(Camera_Find(g_CameraManager, id), nullptr);
            EXPECT_EQ(back->m_viewX, 10.0f);
            EXPECT_EQ(back->m_viewW, 320.0f);
        }
        else
            EXPECT_EQ(back, c);
        // Compared byte for byte, so a matrix rebuilt with slightly different rounding would fail.
        // This holds in both rounds, whichever camera comes back.
        EXPECT_EQ(std::memcmp(back->m_view, view, sizeof view), 0);
        EXPECT_EQ(std::memcmp(back->m_proj, projection, sizeof projection), 0);
    }
    CameraManager_Reset(g_CameraManager);
    g_Header.newGeneration = wasNewGeneration;
}

TEST_F(SurfaceTest, FreeingTheCurrentTargetPopsTheStackFirst)
{
    const int32_t a = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, a));
    // Called directly, this takes the surface off the stack and frees it, whereas the surface_free
    // builtin raises an error for a surface in use.
    Surface_Free(a, false);
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(Graphics_GetRenderTarget(0), nullptr);
}

// A surface set as a second target with no target 0 of its own has no stack
// entry to pop: freeing every surface (device loss, display reset, shutdown)
// lets go of its slot, alone or under a target 0 set after it, whichever of
// the two was made first.
TEST_F(SurfaceTest, FreeingEverySurfaceLetsGoOfOneSetOnlyAsASecondTarget)
{
    // The builtins are registered afresh because this test sets its targets by name, as a game
    // does.
    Function_Free();
    Graphics_RegisterFunctions();
    const struct
    {
        const char* what;
        bool targetZero, secondMadeFirst;
    } cases[] = {{"alone", false, true}, {"under a target 0", true, false}, {"made first, under a target 0", true, true}};
    for (const auto& c : cases)
    {
        // Both surfaces are made in every round, and the flag below only decides which one gets
        // which slot. In the first case the surface for target 0 is made but never set.
        const RValue first = CallBuiltin("surface_create", {RValue(8.0), RValue(8.0)});
        const RValue then = CallBuiltin("surface_create", {RValue(8.0), RValue(8.0)});
        const RValue& second = c.secondMadeFirst ? first : then;
        const RValue& zero = c.secondMadeFirst ? then : first;
        // Slot 1 is set while the stack is empty, so no entry owns it. A target 0 pushed
        // afterwards gets an entry that does not cover it.
        ASSERT_EQ(CallBuiltin("surface_set_target_ext", {RValue(1.0), second}).val, 1.0) << c.what;
        if (c.targetZero)
        {
            ASSERT_EQ(CallBuiltin("surface_set_target", {zero}).val, 1.0) << c.what;
        }
        // An empty text means that freeing raised no error, neither about a surface in use nor
        // about an unbalanced stack.
        EXPECT_EQ(Raised([] { Surface_FreeAll(); }), "") << c.what;
        EXPECT_EQ(Surface_GetCount(), 0) << c.what;
        EXPECT_EQ(Surface_GetStackDepth(), 0) << c.what;
        EXPECT_EQ(Surface_GetTargetExt(1), -1) << c.what;
        // The device-level slots are checked as well as the surface records, since a freed texture
        // left bound here would be used by the next draw.
        EXPECT_EQ(Graphics_GetRenderTarget(1), nullptr) << c.what;
        EXPECT_EQ(Graphics_GetRenderTarget(0), nullptr) << c.what;
    }
    Function_Free();
}

TEST_F(SurfaceTest, ScreenshotsOfOtherFormatsAreRefused)
{
    // The capture must exist before the call, or the message would be missed.
    ConsoleCapture console;
    const int32_t id = Surface_Create(8, 8, -1, 10);
    // Format 10 is refused outright: no bitmap comes back, and the message names the format the
    // surface has.
    EXPECT_EQ(GR_Surface_Screenshot_Part(id, 0, 0, 8, 8), nullptr);
    EXPECT_EQ(console.debug.Text(),
              "GR_Surface_Screenshot_Part - can't add surface with format surface_r32float, must be surface_rgba8unorm\n");
}

// ---------------------------------------------------------------------------

class SurfaceGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0);
        // One white pixel, so that the tint passed to the draw call is exactly the colour that
        // arrives.
        const uint32_t white = 0xFFFFFFFF;
        whiteSlot = Texture_CreateFromData(1, 1, reinterpret_cast<const uint8_t*>(&white), 4, 6);
    }
    void TearDown() override
    {
        if (device)
        {
            // Surfaces and the white texture go before the batch is released, and all of it before
            // the base class takes the device away.
            ResetSurfaces();
            Texture_Free(whiteSlot);
            ReleaseBatch();
        }
        OffscreenGLTest::TearDown();
    }
    // A filled rectangle in a colour, through the textured quads.
    void Fill(float x, float y, float w, float h, uint32_t colour)
    {
        // The texture is 1 x 1, so the scale factors are the size in pixels: a scale of 16 by 4
        // covers 16 x 4.
        ASSERT_TRUE(Texture_DrawExt(whiteSlot, 0, 0, x, y, w, h, 0, colour, 1));
        // Quads wait in the batch, so they are flushed here, while the intended surface is still
        // the target.
        Vertex_FlushBatch();
    }
    // Copies a rectangle of a surface into a vector, one 32-bit value per pixel. The result is
    // empty when there was nothing to read.
    std::vector<uint32_t> Read(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
        uint8_t* p = Graphics_ReadTexturePixels(t, x, y, w, h);
        std::vector<uint32_t> out;
        if (!p) return out;
        out.resize(size_t(w) * size_t(h));
        std::memcpy(out.data(), p, out.size() * 4);
        // The pixel block belongs to the caller and is released through MemoryManager once it has
        // been copied.
        MemoryManager::Free(p);
        return out;
    }
    int32_t whiteSlot = -1;
};

// Red is the lowest byte and alpha the highest, so kRed lies in memory as FF 00 00 FF on a
// little-endian machine.
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

TEST_F(SurfaceGLTest, ASurfaceDrawnIntoReadsBackRowsTopFirst)
{
    const int32_t id = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    Graphics_Clear(kBlack, 1.0f, 0, 3);
    Fill(0, 0, 16, 4, kRed); // the top four rows
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(id, 0, 0, 16, 16);
    ASSERT_EQ(p.size(), 256u);
    EXPECT_TRUE(ColourNear(p[0], kRed)) << std::hex << p[0];
    // Index 3 * 16 + 15 is the last pixel of the fourth row and 4 * 16 the first pixel of the
    // fifth, so the edge of the fill is checked from both sides.
    EXPECT_TRUE(ColourNear(p[3 * 16 + 15], kRed));
    EXPECT_TRUE(ColourNear(p[4 * 16], kBlack)) << std::hex << p[4 * 16];
    EXPECT_TRUE(ColourNear(p[15 * 16], kBlack));

    // A surface drawn onto another keeps its orientation.
    const int32_t other = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, other));
    Graphics_Clear(kBlue, 1.0f, 0, 1);
    // Drawn 8 rows down, the source's red rows 0 to 3 land on rows 8 to 11 and its black part
    // starts at row 12. Upside down, row 8 would be black.
    Surface_Draw(id, 0, 8);
    Vertex_FlushBatch();
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> q = Read(other, 0, 0, 16, 16);
    EXPECT_TRUE(ColourNear(q[0], kBlue)) << std::hex << q[0];
    EXPECT_TRUE(ColourNear(q[8 * 16], kRed)) << std::hex << q[8 * 16];
    EXPECT_TRUE(ColourNear(q[12 * 16], kBlack)) << std::hex << q[12 * 16];
}

// Making or filling a texture between two draws leaves every stage with the
// texture the engine recorded for it, so a draw that skips an unchanged
// binding still samples the right one.
TEST_F(SurfaceGLTest, TexturesMadeBetweenDrawsLeaveTheStagesAsRecorded)
{
    const uint32_t green = kGreen;
    const int32_t greenSlot = Texture_CreateFromData(1, 1, reinterpret_cast<const uint8_t*>(&green), 4, 6);
    // Made ahead of the loop, so that the third case fills a texture that already exists and does
    // not create one as well.
    DeviceTexture* scratch = Graphics_CreateTexture(2, 2, 0, 0, 6);
    Graphics_PrefetchTexture(scratch);
    const uint32_t red[4] = {kRed, kRed, kRed, kRed};
    enum Between { MakeSurface, MakeTexture, FillTexture };
    struct Case
    {
        const char* what;
        int32_t slot;
        uint32_t colour;
        Between between;
    };
    const Case cases[] = {
        {"a surface made", whiteSlot, 0xFFFFFFFF, MakeSurface},
        {"a texture made", greenSlot, kGreen, MakeTexture},
        {"a texture filled", greenSlot, kGreen, FillTexture},
    };
    for (const Case& c : cases)
    {
        const int32_t id = Surface_Create(16, 16, -1, 6);
        ASSERT_TRUE(Surface_PushTarget(0, id));
        Graphics_Clear(kBlack, 1.0f, 0, 3);
        // The first draw covers rows 0 to 7 and the second rows 8 to 15, both from the same slot.
        // The second may therefore skip the binding and rely on what the stage holds.
        ASSERT_TRUE(Texture_DrawExt(c.slot, 0, 0, 0, 0, 16, 8, 0, 0xFFFFFF, 1));
        Vertex_FlushBatch();
        DeviceTexture* made = nullptr;
        switch (c.between)
        {
        // The id is not kept; ResetSurfaces in TearDown frees this surface with the others.
        case MakeSurface: Surface_Create(8, 8, -1, 6); break;
        case MakeTexture:
            made = Graphics_CreateTexture(2, 2, 0, 0, 6);
            Graphics_PrefetchTexture(made);
            break;
        // The filling is red while the draws use green, so sampling the wrong texture would show
        // in the lower half.
        case FillTexture: Graphics::CopySurface(scratch, 0, 2, 2, red, sizeof red, 6); break;
        }
        ASSERT_TRUE(Texture_DrawExt(c.slot, 0, 0, 0, 8, 16, 8, 0, 0xFFFFFF, 1));
        Vertex_FlushBatch();
        ASSERT_TRUE(Surface_PopTarget());
        const std::vector<uint32_t> p = Read(id, 0, 0, 16, 16);
        // Row 2 lies in the first draw and row 12 in the second. A failure marked as before means
        // the setup is wrong; one marked as after means the step in between disturbed the stage.
        EXPECT_TRUE(ColourNear(p[2 * 16 + 4], c.colour)) << c.what << " (before) " << std::hex << p[2 * 16 + 4];
        EXPECT_TRUE(ColourNear(p[12 * 16 + 4], c.colour)) << c.what << " (after) " << std::hex << p[12 * 16 + 4];
        Graphics_FreeTexture(made);
    }
    Graphics_FreeTexture(scratch);
    Texture_Free(greenSlot);
}

TEST_F(SurfaceGLTest, ReadingPastTheEdgesKeepsTheRequestedSizeWithZerosOutside)
{
    const int32_t id = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    Graphics_Clear(kRed, 1.0f, 0, 1);
    ASSERT_TRUE(Surface_PopTarget());
    // The rectangle starts 2 pixels outside on both axes, so its first two rows and columns are
    // zero. The surface's own corner is at index 2 * 6 + 2 = 14.
    const std::vector<uint32_t> p = Read(id, -2, -2, 6, 6);
    ASSERT_EQ(p.size(), 36u);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(p[size_t(y * 6 + x)], x < 2 || y < 2 ? 0u : kRed) << x << "," << y;
    // These rectangles miss the surface altogether: one starts at column 16, just past the edge,
    // and the other covers columns -4 to -1. Nothing is returned then, not a block of zeros.
    EXPECT_TRUE(Read(id, 16, 0, 4, 4).empty());
    EXPECT_TRUE(Read(id, -4, 0, 4, 4).empty());

    // A screenshot reaching outside says so and is zero there.
    ConsoleCapture console;
    // The bitmap is owned by the caller, hence the unique_ptr. Columns 14 and 15 are inside and 16
    // and 17 outside, so px[1] is the last red pixel and px[2] the first zero.
    std::unique_ptr<TBitmap> bitmap(GR_Surface_Screenshot_Part(id, 14, 0, 4, 2));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(console.debug.Text(), "Trying to grab data from outside surface bounds: x = 14, y = 0, w = 4, h = 2\n");
    EXPECT_EQ(bitmap->GetWidth(), 4);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    bitmap->Lock(1, &row, &stride);
    ASSERT_NE(row, nullptr);
    uint32_t px[4];
    std::memcpy(px, row, sizeof px);
    EXPECT_EQ(px[1], kRed);
    EXPECT_EQ(px[2], 0u);
}

TEST_F(SurfaceGLTest, APartialViewportClearsOnlyItself)
{
    const int32_t id = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    Graphics_Clear(kBlack, 1.0f, 0, 3);
    // The smaller viewport covers rows 0 to 3 of a surface that is already black, so green beyond
    // row 3 would mean that the clear ignored it.
    Graphics_SetViewport(0, 0, 16, 4);
    Graphics_Clear(kGreen, 1.0f, 0, 1);
    // The full viewport is put back before the pop, so the surface is left as the push had set it
    // up.
    Graphics_SetViewport(0, 0, 16, 16);
    ASSERT_TRUE(Surface_PopTarget());
    std::vector<uint32_t> p = Read(id, 0, 0, 16, 16);
    EXPECT_TRUE(ColourNear(p[0], kGreen)) << std::hex << p[0];
    EXPECT_TRUE(ColourNear(p[3 * 16 + 7], kGreen));
    EXPECT_TRUE(ColourNear(p[4 * 16 + 7], kBlack)) << std::hex << p[4 * 16 + 7];
    EXPECT_TRUE(ColourNear(p[15 * 16 + 15], kBlack));
    // With the full viewport the whole target is cleared.
    ASSERT_TRUE(Surface_PushTarget(0, id));
    // Pushing sets the viewport to the whole surface again, so this clear reaches the last corner
    // without a call to set it.
    Graphics_Clear(kBlue, 1.0f, 0, 1);
    ASSERT_TRUE(Surface_PopTarget());
    p = Read(id, 0, 0, 16, 16);
    EXPECT_TRUE(ColourNear(p[0], kBlue));
    EXPECT_TRUE(ColourNear(p[15 * 16 + 15], kBlue));
}

TEST_F(SurfaceGLTest, WrittenPixelsAreClippedToTheTexture)
{
    const int32_t id = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    // The surface starts as all zeros, alpha included, so every written pixel differs from the
    // background.
    Graphics_Clear(0, 1.0f, 0, 1);
    ASSERT_TRUE(Surface_PopTarget());
    std::vector<uint32_t> pixels(16);
    // Each pixel holds its own index in the block, which shows which part of the block landed
    // where.
    for (uint32_t i = 0; i < 16; ++i) pixels[i] = 0xFF000000 | i;
    DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
    // A 4 x 4 block at (14, 14): only its top-left 2 x 2 lands.
    Graphics_WriteTexturePixels(pixels.data(), t, 14, 14, 4, 4);
    // The block is 4 wide, so its second row starts at index 4. The four corner pixels are
    // therefore 0, 1, 4 and 5, not 0 to 3.
    const std::vector<uint32_t> p = Read(id, 14, 14, 2, 2);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], 0xFF000000u);
    EXPECT_EQ(p[1], 0xFF000001u);
    EXPECT_EQ(p[2], 0xFF000004u);
    EXPECT_EQ(p[3], 0xFF000005u);
    // A block at (-2, -2) writes its lower-right part at the origin.
    Graphics_WriteTexturePixels(pixels.data(), t, -2, -2, 4, 4);
    // The block's pixel (2, 2) falls on the origin, and its index is 2 * 4 + 2 = 10, or 0x0A.
    EXPECT_EQ(Read(id, 0, 0, 1, 1)[0], 0xFF00000Au);
}
TEST_F(SurfaceGLTest, CopyingARectanglePutsItAtTheDestinationAndKeepsTheViewport)
{
    const int32_t source = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, source));
    Graphics_Clear(kBlack, 1.0f, 0, 1);
    Fill(4, 0, 4, 4, kRed); // a red 4 x 4 block at (4, 0)
    ASSERT_TRUE(Surface_PopTarget());
    const int32_t dest = Surface_Create(16, 16, -1, 6);
    // The destination stays the current target during the copy, so there is a viewport in use for
    // the copy to disturb.
    ASSERT_TRUE(Surface_PushTarget(0, dest));
    Graphics_Clear(kBlue, 1.0f, 0, 1);
    int32_t before[4];
    Graphics_GetDeviceViewport(before);
    g_RenderStateManager.SetRenderState(12, 0);
    // Copies the 4 x 4 block at (4, 0) to (8, 10), so red should fill columns 8 to 11 and rows 10
    // to 13.
    Surface_CopyRect(Surface_Get(dest), 8, 10, Texture_GetSlot(Surface_GetTexture(source))->texture, 4, 0, 4, 4);
    int32_t after[4];
    Graphics_GetDeviceViewport(after);
    EXPECT_EQ(std::vector<int32_t>(before, before + 4), std::vector<int32_t>(after, after + 4));
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(dest, 0, 0, 16, 16);
    EXPECT_TRUE(ColourNear(p[10 * 16 + 8], kRed)) << std::hex << p[10 * 16 + 8];
    EXPECT_TRUE(ColourNear(p[13 * 16 + 11], kRed));
    // This pixel is just below the copied block and the next one just left of it; both stay blue
    // if nothing outside the rectangle was written.
    EXPECT_TRUE(ColourNear(p[14 * 16 + 8], kBlue)) << std::hex << p[14 * 16 + 8];
    EXPECT_TRUE(ColourNear(p[10 * 16 + 7], kBlue));
}
} // namespace
