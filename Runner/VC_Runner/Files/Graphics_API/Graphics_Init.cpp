#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Base/Console.h"

bool Runner_InitGraphics()
{
    g_pStartupConsole->Output("GR_D3D_Init()\n");
    g_pStartupConsole->Output("Background_InitTextures()\n");
    g_pStartupConsole->Output("Sprite_InitTextures()\n");
    return true;
}

void TextureLoadManager_Startup() {}

void GR_D3D_Start_Frame() {}

void GR_D3D_Finish_Frame(bool) {}

void GR_D3D_Clear(uint32_t) {}

void Graphics_FlushBatch() {}

bool Graphics_GetInterpolation()
{
    return false;
}

void Graphics_SetInterpolation(bool) {}

void Graphics3D_RegisterFunctions() {}

void VertexBuffer_RegisterFunctions() {}

// Stand-in: the vertex builder fills this when it is built.
void VertexBuilder_SetChecked(bool) {}

void Shader_RegisterFunctions() {}

void VertexFormat_RegisterFunctions() {}

void RenderStateManager_PushBase() {}

void VertexFormat_FreeAll() {}

void Graphics_RemoveDeviceResetHook() {}

void Texture_FreeAllSlots() {}

void Graphics_Shutdown() {}

void Graphics_PrepareModalDialog() {}

int32_t Graphics_GetDisplayAA()
{
    return 0;
}

void RenderStateManager_ApplyAll() {}

void RenderStateManager_Reset() {}

void TextureLoadManager_Service() {}

void Graphics_ApplyPendingWindowSize() {}

void Graphics_ResetDisplay() {}

void Effects_Init() {}

void Effects_Clear() {}

void Effects_Step() {}

void Effects_CallRoomMethod(const char*) {}
