#pragma once
#include "Files/Graphics_API/Graphics.h"

#include <cstdint>

// Entry points of the graphics areas that start-up, the frame loop and
// shutdown call. The device's own (frames, states, matrices, window size)
// are declared in Graphics.h; those below belong to the texture, batch,
// shader and effects areas.

// Starts the device for the main window (none when headless); false stops start-up.
bool Runner_InitGraphics();
// Creates the texture load manager (once per run).
void TextureLoadManager_Startup();
// Draws what the vertex batch holds.
void Graphics_FlushBatch();
// The matrix built-ins and draw_flush; the matrix stack built-ins (which also
// start the stack empty and the colour white); the GPU state built-ins. Each
// in its family's order.
void Matrix_RegisterBuiltins();
void Matrix_RegisterStackBuiltins();
void GpuState_RegisterFunctions();
// Vertex-buffer built-ins ("Buffers..").
void VertexBuffer_RegisterFunctions();
// Switches the vertex-building built-ins, vertex_submit and vertex_freeze
// between their checking and unchecked handlers.
void VertexBuilder_SetChecked(bool checked);
// The shader built-ins, in their family's order.
void Shader_RegisterBuiltins();
// Vertex-format built-ins ("Shaders..").
void VertexFormat_RegisterFunctions();
// Shutdown, in shutdown order.
void VertexFormat_FreeAll();
// Frees every script vertex buffer (the runner's shutdown).
void VertexBuffer_FreeAll();
void Graphics_RemoveDeviceResetHook();
void Texture_FreeAllSlots();
void Graphics_Shutdown();
// Leaves full screen and flushes drawing before a modal dialog.
void Graphics_PrepareModalDialog();
// The anti-aliasing capability the device records when it is created (display_aa).
int32_t Graphics_GetDisplayAA();

// Gives the texture load manager its share of the frame.
void TextureLoadManager_Service();
// The effects manager: game start and end, its step, and the layer effects'
// "room_start" and "room_end" methods.
void Effects_Init();
void Effects_Clear();
void Effects_Step();
void Effects_CallRoomMethod(const char* method);
