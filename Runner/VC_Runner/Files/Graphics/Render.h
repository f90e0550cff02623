#pragma once
#include "Files/Graphics_API/Graphics.h"

#include <cstdint>

// The frame render of the room: Pre-draw, each view (Draw Begin, the layers
// from deepest to nearest with the instances' Draw events, Draw End),
// Post-draw, the application surface into the window, the GUI events and the
// cursor. It owns the per-frame view update (view following without cameras,
// the ViewMapping table, the port scale) and the fitting of the back buffer
// to the room. What must stay true: the layer passes walk the room's layer
// list from its deepest end, so among equal depths the layer added last is
// drawn first. Main thread only.

struct CLayer;
struct CLayerElement;
struct CLayerTilemapElement;
class CRoom;

// The application surface's per-frame state beside the globals scripts set.
struct ApplicationSurfaceState
{
    bool enabledAtFrameStart = true;
    bool wasEnabled = true;
    bool resizePending = false;
    int32_t pendingWidth = 0, pendingHeight = 0;
    int32_t createdWidth = -1, createdHeight = -1;
};
extern ApplicationSurfaceState g_AppSurface;

struct PortScale
{
    float x = 1.0f, y = 1.0f;
};
extern PortScale g_PortScale;

// Set from the start of the GUI pass to its end.
extern bool g_InGuiPass;

// Frame.
void Render_DrawAllViews();
void Render_DrawView(const ViewClipRect& rect);
void Render_UpdateViews();
void Render_FitApplicationSurface();
void Render_DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                                   bool resetStates);
// The drawn rectangle of a surface sw x sh in (x, y, w, h), letterboxed when
// keepAspect is on.
void Render_LetterboxRect(float sw, float sh, float x, float y, float w, float h, bool keepAspect, float out[4]);
void Render_BuildGuiTransform(float view[16], float inverse[16], float* sx, float* sy, float* tx, float* ty);
void Render_ApplyGuiTransform();
void Render_UpdateGuiTransform();
// Window point to GUI point through the inverse GUI matrix.
void Render_WindowToGui(float x, float y, float* gx, float* gy);
void RenderStateBlock_Restore(const uint32_t block[9]);
// View following without cameras for one view of the current room.
void Render_FollowView(struct CView& view, CRoom* room);

// Layers.
void Render_DrawLayers(const ViewClipRect& rect);
void Render_DrawEventThroughLayers(const ViewClipRect& rect, int32_t type, int32_t subtype);
bool Render_PreDrawThroughLayers(const ViewClipRect& rect, int32_t type, int32_t subtype, bool clear);
void Layer_RunScript(int32_t layerId, const struct RValue& script, int32_t type, int32_t subtype);
void Layer_CallEffectMethod(CLayer* layer, const char* method, int32_t type, int32_t subtype);
void Layer_ApplyShader(int32_t shader);
void Render_DrawBackground(const ViewClipRect& rect, CLayer* layer, CLayerElement* element);
void Render_DrawSequenceElement(const ViewClipRect& rect, CLayer* layer, CLayerElement* element);

// Tiles. rect is the current view clip rectangle.
void Render_DrawTilemap(const ViewClipRect* rect, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                        float depth);
void Render_DrawTile(const ViewClipRect* rect, int32_t tileset, uint32_t tileData, int32_t frame, float x, float y,
                     float depth);

// The draw-event hooks of the frame, replaceable by tests that record the
// order of a frame's passes: null restores the engine's.
struct RenderHooks
{
    void (*perform)(class CInstance* self, int32_t type, int32_t subtype);
    void (*clear)(uint32_t colour, uint32_t flags);
};
void Render_SetHooks(const RenderHooks* hooks);
// Clears the current target (colour word with alpha; flags 1 colour, 2
// depth and stencil), and to the window colour (opaque).
void Render_ClearTarget(uint32_t colour, uint32_t flags);

void Render_ClearWindowColour();

