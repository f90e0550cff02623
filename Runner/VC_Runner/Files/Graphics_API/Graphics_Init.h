#pragma once
#include <cstdint>

// Graphics device start-up, frames and shutdown as start-up and shutdown call
// them. Until the device lands these stand for a headless device: start-up
// succeeds and nothing is drawn.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Starts the device for the main window; false stops start-up.
bool Runner_InitGraphics();
// Creates the texture load manager (once per run).
void TextureLoadManager_Startup();
// Begins a frame.
void GR_D3D_Start_Frame();
// Ends a frame, presenting it when asked.
void GR_D3D_Finish_Frame(bool present);
// Clears the render target to a colour.
void GR_D3D_Clear(uint32_t argb);
// Leaves full screen and flushes drawing before a modal dialog.
void Graphics_PrepareModalDialog();
// Draws what the vertex batch holds.
void Graphics_FlushBatch();
// Sampler filtering of all samplers: true linear, false point.
bool Graphics_GetInterpolation();
void Graphics_SetInterpolation(bool linear);
// Matrix built-ins ("3D..").
void Graphics3D_RegisterFunctions();
// Vertex-buffer built-ins ("Buffers..").
void VertexBuffer_RegisterFunctions();
// Switches the vertex-building built-ins, vertex_submit and vertex_freeze
// between their checking and unchecked handlers.
void VertexBuilder_SetChecked(bool checked);
// Shader built-ins ("Shaders..").
void Shader_RegisterFunctions();
// Vertex-format built-ins ("Shaders..").
void VertexFormat_RegisterFunctions();
// Pushes the current render state as the base of the state stack.
void RenderStateManager_PushBase();
// Shutdown, in shutdown order.
void VertexFormat_FreeAll();
void Graphics_RemoveDeviceResetHook();
void Texture_FreeAllSlots();
void Graphics_Shutdown();
// The anti-aliasing capability the device records when it is created (display_aa).
int32_t Graphics_GetDisplayAA();

// Per frame and room, from the run loop.
// Resends every render and sampler state (start of the game step).
void RenderStateManager_ApplyAll();
// Back to the base state (game start and end).
void RenderStateManager_Reset();
// Gives the texture load manager its share of the frame.
void TextureLoadManager_Service();
// Display reset after a window-size change: the pending size while the
// countdown runs, the reset when it ends.
void Graphics_ApplyPendingWindowSize();
void Graphics_ResetDisplay();
// The effects manager: game start and end, its step, and the layer effects'
// "room_start" and "room_end" methods.
void Effects_Init();
void Effects_Clear();
void Effects_Step();
void Effects_CallRoomMethod(const char* method);
