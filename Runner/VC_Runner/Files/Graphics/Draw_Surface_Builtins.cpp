/*
 * Connects the script functions for surfaces to the surface, texture and render layers. A typical
 * built-in reads its arguments, checks the surface id, calls the matching Surface_ function and
 * stores its answer in result. Scripts reach the built-ins through two name tables, which the
 * register functions at the end pass to Function_AddTable. Reading or saving a surface goes from
 * its record to a texture slot to the device texture, and flushes the vertex batch first so that
 * queued drawing is in the pixels. The draw_getpixel and screen-save code reads the current render
 * target instead, through one shared reader.
 */
#include "Platform/MemoryManager.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"
#include "Orvane.h"

#include <cmath>
#include <cstdio>
#include <string>

// The surface built-ins, the draw_surface family, and the read-back and
// saving built-ins of the graphics family (draw_getpixel, screen_save).

namespace
{
inline float F(const RValue* a, int32_t i)
{
    return Arg_GetFloat(a, i);
}
inline uint32_t C(const RValue* a, int32_t i)
{
    // The bits are kept and only the sign is dropped, so -1 becomes 0xFFFFFFFF. Colours must come
    // through here and not through F: a float holds 24 significant bits, so 16777217 would turn
    // into 16777216.
    return uint32_t(Arg_GetInt32(a, i));
}

int32_t SurfaceArg(const RValue* args, int32_t i)
{
    // This resolves the argument as a surface reference. Whether the surface exists is a separate
    // question, put by RequireSurface, Surface_Exists or a null record from Surface_Get.
    return Arg_GetResourceChecked(args, i, REFTYPE_SURFACE, nullptr, true, true);
}

// The checked forms: an id that names no surface raises.
bool RequireSurface(int32_t id)
{
    if (Surface_Exists(id)) return true;
    // After the raise, the false result still matters: it is what makes the caller skip its draw
    // call.
    Error_RaiseText("Trying to use non-existing surface.");
    return false;
}

bool DebugMessagesWanted()
{
    // Both conditions come from the loaded header, so the create, resize and free messages stay
    // silent for data with a major version below 2.
    return g_Header.major >= 2 && g_Header.debugOff == 0;
}

// Surface drawing.
BUILTIN(F_DrawSurface)
{
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id)) Surface_Draw(id, F(args, 1), F(args, 2));
}
BUILTIN(F_DrawSurfaceExt)
{
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id))
        Surface_DrawExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}
BUILTIN(F_DrawSurfaceGeneral)
{
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id))
        Surface_DrawGeneral(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                            F(args, 8), F(args, 9), C(args, 10), C(args, 11), C(args, 12), C(args, 13), F(args, 14));
}
BUILTIN(F_DrawSurfacePart)
{
    // The plain form fills in what the _ext form reads from arguments 7 to 10: scale 1 by 1,
    // colour 0xFFFFFF and the current draw alpha. Both end in the same call, so a change to it
    // affects both.
    Surface_DrawPartExt(SurfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                        1, 1, 0xFFFFFF, Draw_GetAlpha());
}
BUILTIN(F_DrawSurfacePartExt)
{
    Surface_DrawPartExt(SurfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                        F(args, 7), F(args, 8), C(args, 9), F(args, 10));
}
BUILTIN(F_DrawSurfaceStretched)
{
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id))
        Surface_DrawStretchedExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0xFFFFFF, Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceStretchedExt)
{
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id))
        Surface_DrawStretchedExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}
BUILTIN(F_DrawSurfaceTiled)
{
    // The room test comes before the arguments are read. With no current room the call does
    // nothing, and even an id that names no surface raises no error.
    if (!Room_GetCurrent()) return;
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id)) Surface_DrawTiledExt(id, F(args, 1), F(args, 2), 1, 1, 0xFFFFFF, Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceTiledExt)
{
    if (!Room_GetCurrent()) return;
    const int32_t id = SurfaceArg(args, 0);
    if (RequireSurface(id))
        Surface_DrawTiledExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}

// The surface table.
BUILTIN(F_SurfaceCreate)
{
    // The table registers this built-in with count -1, so the minimum of two arguments has to be
    // enforced here. The third, the format, is optional.
    BUILTIN_ARGS_AT_LEAST(2);
    const int32_t w = Arg_GetInt32(args, 0), h = Arg_GetInt32(args, 1);
    if (w < 1 || h < 1)
        return Error_RaiseText(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
    // Format 6 is the default, and it is also the one format that SaveSurface and Draw_ScreenSave
    // accept.
    int32_t format = 6;
    if (argc >= 3)
    {
        format = Arg_GetInt32(args, 2);
        // Two separate tests give two separate errors: a number that is no format at all, and a
        // real format that this platform can't provide. The support test runs only on a number
        // that passed the first.
        if (!Surface_IsValidFormat(format)) return Error_Raise("Surface can't be created with format %d\n", format);
        if (!Surface_IsFormatSupported(format))
            return Error_Raise("Platform doesn't support surface created with format %d\n", format);
    }
    const int32_t id = Surface_Create(w, h, -1, format);
    SetRef(result, id, REFTYPE_SURFACE);
    // A negative id is still returned to the script, but no message claims that a surface was
    // made.
    if (DebugMessagesWanted() && id >= 0)
    {
        // Three 32-bit numbers take at most 11 characters each and the fixed text 22, so the
        // longest message is 55 characters plus the terminator.
        char text[96];
        std::snprintf(text, sizeof text, "Create %ix%i surface (id %i)", w, h, id);
        Debug_QueueMessage(4, text);
    }
}

BUILTIN(F_SurfaceCreateExt) { Error_RaiseText("surface_create_ext() not supported"); }

BUILTIN(F_SurfaceExists) { SetReal(result, Surface_Exists(SurfaceArg(args, 0)) ? 1 : 0); }

BUILTIN(F_SurfaceFree)
{
    const int32_t id = SurfaceArg(args, 0);
    // Negative ids are ignored without an error, as are ids that no longer name a surface, so
    // freeing twice is harmless to the script.
    if (id < 0) return;
    // A surface on the target stack must stay alive until it is popped, so this test comes before
    // anything is released.
    if (Surface_IsInUse(id))
        return Error_RaiseText("Surface in use via surface_set_target(). It can not be freed until it has been "
                               "removed from the surface stack.");
    if (!Surface_Exists(id)) return;
    Surface_Free(id, false);
    // Freeing the application surface is left out of the debug messages.
    if (DebugMessagesWanted() && uint32_t(id) != g_RunGlobals.applicationSurface)
    {
        char text[64];
        std::snprintf(text, sizeof text, "Free surface (id %i)", id);
        Debug_QueueMessage(4, text);
    }
}

BUILTIN(F_SurfaceResize)
{
    const int32_t id = SurfaceArg(args, 0);
    const int32_t w = Arg_GetInt32(args, 1), h = Arg_GetInt32(args, 2);
    // Both limits are inclusive: 1 and 8192 pass, 0 and 8193 raise. The test also covers the
    // application surface, whose request is only stored below.
    if (w < 1 || w > 8192 || h < 1 || h > 8192) return Error_RaiseText("Invalid surface dimensions");
    // This branch must come before the existence test and the direct resize. It records the
    // request and answers 1 at once, so until the resize is carried out the script can still read
    // the old size.
    if (uint32_t(id) == g_RunGlobals.applicationSurface)
    {
        // The application surface takes its new size at the next frame.
        g_AppSurface.pendingWidth = w;
        g_AppSurface.pendingHeight = h;
        g_AppSurface.resizePending = true;
        return SetReal(result, 1);
    }
    if (!Surface_Exists(id)) return Error_RaiseText("Surface does not exist");
    const int32_t done = Surface_Resize(id, w, h);
    SetReal(result, done);
    if (done && DebugMessagesWanted())
    {
        char text[96];
        std::snprintf(text, sizeof text, "Resize surface to %ix%i (id %i)", w, h, id);
        Debug_QueueMessage(4, text);
    }
}

BUILTIN(F_SurfaceGetWidth) { SetReal(result, Surface_GetWidth(SurfaceArg(args, 0))); }
BUILTIN(F_SurfaceGetHeight) { SetReal(result, Surface_GetHeight(SurfaceArg(args, 0))); }
BUILTIN(F_SurfaceGetFormat) { SetReal(result, Surface_GetFormat(SurfaceArg(args, 0))); }
BUILTIN(F_SurfaceFormatIsSupported)
{
    const int32_t f = Arg_GetInt32(args, 0);
    // The validity test guards the support test, as in F_SurfaceCreate, so an unknown format
    // number answers 0 and raises nothing.
    SetReal(result, Surface_IsValidFormat(f) && Surface_IsFormatSupported(f) ? 1 : 0);
}
BUILTIN(F_SurfaceGetTexture)
{
    const int32_t id = SurfaceArg(args, 0);
    // The fields are written by hand below, so a reference-counted value already in result must be
    // released first or its reference would be lost.
    RValue_FreeIfRefCounted(&result);
    // A missing surface gives -1 and no error. The value is stored as a 64-bit integer, not as a
    // real.
    result.v64 = Surface_Exists(id) ? Surface_GetTexture(id) : -1;
    result.flags = 0;
    result.kind = VALUE_INT64;
}
BUILTIN(F_SurfaceSetTarget)
{
    // Target index 0 is the main one. A successful push has to be matched by surface_reset_target,
    // and until then F_SurfaceFree refuses this surface.
    SetReal(result, Surface_PushTarget(0, SurfaceArg(args, 0)) ? 1 : 0);
}
BUILTIN(F_SurfaceSetTargetExt)
{
    // The order differs from the other built-ins here: the target index comes first and the
    // surface second.
    SetReal(result, Surface_PushTarget(Arg_GetInt32(args, 0), SurfaceArg(args, 1)) ? 1 : 0);
}
BUILTIN(F_SurfaceResetTarget) { SetReal(result, Surface_PopTarget() ? 1 : 0); }
BUILTIN(F_SurfaceGetTarget) { SetRef(result, Surface_GetTarget(), REFTYPE_SURFACE); }
BUILTIN(F_SurfaceGetTargetExt) { SetRef(result, Surface_GetTargetExt(Arg_GetInt32(args, 0)), REFTYPE_SURFACE); }

// This holds the setting in the script's sense, where true means no depth. The texture layer is
// told the opposite, and the getter answers from this copy.
bool s_surfaceDepthDisabled = false;
BUILTIN(F_SurfaceDepthDisable)
{
    s_surfaceDepthDisabled = Arg_GetBool(args, 0);
    Texture_SetSurfaceDepth(!s_surfaceDepthDisabled);
}
BUILTIN(F_SurfaceGetDepthDisable) { SetReal(result, s_surfaceDepthDisabled ? 1 : 0); }

// The number result of a pixel without its alpha; arrays keep three values.
void WithoutAlpha(RValue& result)
{
    // The value passes through int64_t because converting a negative double straight to an
    // unsigned type is undefined. For example, -1 becomes 0xFFFFFFFF and then 0xFFFFFF, which is
    // 16777215. An array is cut to its first three entries, and other kinds are left alone.
    if (result.Kind() == VALUE_REAL)
        result.val = double(uint32_t(int64_t(result.val)) & 0xFFFFFFu);
    else if (result.Kind() == VALUE_ARRAY && result.pArray)
        RValueArray_Resize(result.pArray, 3);
}

void SurfacePixel(RValue& result, RValue* args)
{
    // Starting with 0 gives the script a defined answer on the paths that return early.
    SetReal(result, 0);
    const int32_t id = SurfaceArg(args, 0);
    const SurfaceRecord* r = Surface_Get(id);
    if (!r) return Error_RaiseText("Trying to use non-existing surface.");
    const TexturePage* page = Texture_GetSlot(r->texture);
    if (!page || !page->texture) return;
    // Vertices still waiting in the batch may belong to this surface, and without the flush the
    // pixel would be read from before they were drawn.
    Vertex_FlushBatch();
    uint8_t* pixel = Graphics_ReadTexturePixels(page->texture, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), 1, 1);
    const int32_t format = int32_t(page->texture->format);
    const int32_t done = Pixel_ToValue(result, pixel, format);
    // The buffer from the read belongs to this function. It is freed before the raise below, so an
    // unsupported format doesn't leak it.
    if (pixel) MemoryManager::Free(pixel);
    if (done < 0)
        Error_Raise("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                    Surface_GetFormatName(format));
}

BUILTIN(F_SurfaceGetPixelExt) { SurfacePixel(result, args); }
BUILTIN(F_SurfaceGetPixel)
{
    SurfacePixel(result, args);
    WithoutAlpha(result);
}

void CopyInto(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    SurfaceRecord* d = Surface_Get(destination);
    const SurfaceRecord* s = Surface_Get(source);
    if (!d || !s) return Error_RaiseText("Trying to use non-existing surface.");
    const TexturePage* page = Texture_GetSlot(s->texture);
    // The push is the last test in the chain, so an early return here never leaves a target on the
    // stack. From this point on, both the render state and the target must be popped.
    if (!page || !page->texture || !Surface_PushTarget(0, destination)) return;
    // The state is saved after the target is pushed and restored before it is popped, so the two
    // stacks unwind in reverse order and the caller's drawing goes on as before.
    g_RenderStateManager.Push();
    g_RenderStateManager.SetRenderState(12, 0);
    g_RenderStateManager.SetRenderState(1, 0);
    Surface_CopyRect(d, x, y, page->texture, sx, sy, w, h);
    g_RenderStateManager.Pop(true);
    Surface_PopTarget();
}

BUILTIN(F_SurfaceCopy)
{
    const int32_t source = SurfaceArg(args, 3);
    const SurfaceRecord* s = Surface_Get(source);
    // The source size is read here, before CopyInto checks the surface. The zeros only keep a
    // missing source from being dereferenced, since CopyInto then raises and copies nothing.
    CopyInto(SurfaceArg(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), source, 0, 0,
             s ? int32_t(s->width) : 0, s ? int32_t(s->height) : 0);
}
BUILTIN(F_SurfaceCopyPart)
{
    CopyInto(SurfaceArg(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), SurfaceArg(args, 3),
             Arg_GetInt32(args, 4), Arg_GetInt32(args, 5), Arg_GetInt32(args, 6), Arg_GetInt32(args, 7));
}

// Writes a rectangle of a surface as an 8-bit RGBA PNG file.
void SaveSurface(int32_t id, const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h, const char* who)
{
    const SurfaceRecord* r = Surface_Get(id);
    if (!r) return Error_RaiseText("Trying to use non-existing surface.");
    const TexturePage* page = Texture_GetSlot(r->texture);
    if (!page || !page->texture) return;
    const int32_t format = int32_t(page->texture->format);
    // The PNG writer gets the buffer as it is, with no conversion, so any other format is refused.
    // The caller's name in who tells the script which built-in failed.
    if (format != 6)
        return Error_Raise("%s: surface format is %s but must be %s", who, Surface_GetFormatName(format),
                           Surface_GetFormatName(6));
    // An empty rectangle writes no file and raises no error. This test comes after the surface and
    // format tests, so those errors still show.
    if (w < 1 || h < 1) return;
    Vertex_FlushBatch();
    uint8_t* pixels = Graphics_ReadTexturePixels(page->texture, x, y, w, h);
    if (!pixels) return;
    write_png_file(fileName, pixels, w, h); // the name goes through the save-area resolver there
    MemoryManager::Free(pixels);
}

BUILTIN(F_SurfaceSave)
{
    const int32_t id = SurfaceArg(args, 0);
    const SurfaceRecord* r = Surface_Get(id);
    // A missing surface passes size 0 by 0, but SaveSurface looks the id up first and raises
    // before it looks at the size.
    SaveSurface(id, Arg_GetString(args, 1), 0, 0, r ? int32_t(r->width) : 0, r ? int32_t(r->height) : 0,
                "F_SurfaceSave");
}
BUILTIN(F_SurfaceSavePart)
{
    SaveSurface(SurfaceArg(args, 0), Arg_GetString(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
                Arg_GetInt32(args, 4), Arg_GetInt32(args, 5), "F_SurfaceSavePart");
}

const BuiltinFunctionEntry kSurfaceDrawBuiltins[] = {
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
};

// The third field is the argument count. With -1 the built-in checks argc itself, as
// surface_create does.
const BuiltinFunctionEntry kSurfaceBuiltins[] = {
    {"surface_create", F_SurfaceCreate, -1},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
};
} // namespace

// ---------------------------------------------------------------------------
// Read-back and screen saving (drawing-state group).

namespace
{
// A rectangle of the current render target: the surface bound as target 0,
// else the frame's back buffer; its format comes back too.
uint8_t* ReadCurrentTarget(int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format)
{
    // A negative target, or one without a record, falls back to the back buffer. That path gets w,
    // h and format as pointers, so callers must use the values they hold afterwards; the surface
    // path sets only the format. A null return means nothing was read, and otherwise the caller
    // frees the buffer.
    const int32_t target = Surface_GetTarget();
    const SurfaceRecord* r = target >= 0 ? Surface_Get(target) : nullptr;
    if (!r) return Graphics_GrabScreenRect(x, y, w, h, format);
    const TexturePage* page = Texture_GetSlot(r->texture);
    if (!page || !page->texture) return nullptr;
    Vertex_FlushBatch();
    *format = int32_t(page->texture->format);
    return Graphics_ReadTexturePixels(page->texture, x, y, *w, *h);
}
} // namespace

// The pixel under a room position of the view being drawn, alpha included.
void Draw_GetPixelExt(RValue& result, float x, float y)
{
    SetReal(result, 0);
    int32_t wx = 0, wy = 0;
    // The target is read in window pixels, so the room position is first mapped through the view
    // being drawn.
    Window_RoomToWindow(g_RunGlobals.viewCurrent, x, y, &wx, &wy);
    int32_t w = 1, h = 1, format = 6;
    uint8_t* pixel = ReadCurrentTarget(wx, wy, &w, &h, &format);
    if (!pixel) return;
    Pixel_ToValue(result, pixel, format);
    MemoryManager::Free(pixel);
    // A packed colour with its top bit set may arrive as a negative number. The round trip makes
    // it unsigned: -16777216 becomes 4278190080, which is 0xFF000000.
    if (result.Kind() == VALUE_REAL) result.val = double(uint32_t(int64_t(result.val)));
}

void Draw_GetPixel(RValue& result, float x, float y)
{
    Draw_GetPixelExt(result, x, y);
    WithoutAlpha(result);
}

void Draw_ScreenSave(const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h, const char* who)
{
    if (w < 1 || h < 1) return;
    int32_t format = 6;
    uint8_t* pixels = ReadCurrentTarget(x, y, &w, &h, &format);
    if (!pixels) return;
    if (format != 6)
    {
        MemoryManager::Free(pixels);
        return Error_Raise("%s trying to save screen from surface with unsupported format %s", who,
                           Surface_GetFormatName(format));
    }
    // The fourth byte of each pixel is its alpha, and setting it to 255 makes the image opaque
    // whatever the target held; SaveSurface keeps the alpha. A 2 by 1 image changes bytes 3 and 7.
    // The count is 64-bit because w times h can exceed an int32_t, as 50000 by 50000 does.
    for (int64_t i = 0; i < int64_t(w) * h; ++i) pixels[i * 4 + 3] = 255;
    write_png_file(fileName, pixels, w, h); // the name goes through the save-area resolver there
    MemoryManager::Free(pixels);
}

void Surface_RegisterBuiltins()
{
    Function_AddTable(kSurfaceBuiltins);
}

void Draw_RegisterSurfaceDrawBuiltins()
{
    Function_AddTable(kSurfaceDrawBuiltins);
}
