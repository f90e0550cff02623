#include "Files/Font/Font_Device.h"

#include "Files/Graphics_API/Graphics_Init.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

FontDeviceRecord g_FontDeviceRecord;

namespace
{
std::unordered_map<int32_t, std::pair<int32_t, int32_t>> g_TextureSizes;
int32_t g_NextTexture = 0x4000;
uint32_t g_Frame = 0;
uint32_t g_Colour = 0xFFFFFFFF;
float g_Alpha = 1.0f;
float g_Depth = 0.0f;
} // namespace

FontDeviceRecord& FontDevice_Recorded()
{
    return g_FontDeviceRecord;
}

void FontDevice_ClearRecord()
{
    std::free(g_FontDeviceRecord.quads);
    g_FontDeviceRecord = FontDeviceRecord{};
}

TexturedVertex* FontDevice_ReserveQuadSlow(int32_t texture)
{
    FontDeviceRecord& r = g_FontDeviceRecord;
    ++r.total;
    if (r.wrapAt > 0 && r.count >= r.wrapAt)
        r.count = 0;
    if (r.count == r.capacity)
    {
        r.capacity = r.capacity ? r.capacity * 2 : 64;
        r.quads = static_cast<RecordedQuad*>(std::realloc(r.quads, sizeof(RecordedQuad) * size_t(r.capacity)));
    }
    RecordedQuad& q = r.quads[r.count++];
    q.texture = texture;
    return q.v;
}

void FontDevice_UploadRect(int32_t, const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    ++g_FontDeviceRecord.uploads;
}

int32_t FontDevice_CreateTexture(int32_t width, int32_t height)
{
    const int32_t id = g_NextTexture++;
    g_TextureSizes[id] = {width, height};
    return id;
}

void FontDevice_FreeTexture(int32_t texture)
{
    g_TextureSizes.erase(texture);
}

bool FontDevice_TextureSize(int32_t texture, int32_t* width, int32_t* height)
{
    const auto it = g_TextureSizes.find(texture);
    if (it == g_TextureSizes.end() || it->second.first <= 0 || it->second.second <= 0)
        return false;
    *width = it->second.first;
    *height = it->second.second;
    return true;
}

void FontDevice_SetTextureSize(int32_t texture, int32_t width, int32_t height)
{
    g_TextureSizes[texture] = {width, height};
}

void FontDevice_Flush()
{
    ++g_FontDeviceRecord.flushes;
    Graphics_FlushBatch();
}

uint32_t FontDevice_FrameNumber()
{
    return g_Frame;
}

void FontDevice_AdvanceFrame()
{
    ++g_Frame;
}

uint32_t FontDevice_DrawColour()
{
    return g_Colour;
}

float FontDevice_DrawAlpha()
{
    return g_Alpha;
}

float FontDevice_DrawDepth()
{
    return g_Depth;
}

bool FontDevice_UserShaderSet()
{
    return false;
}

void FontDevice_SetDrawState(uint32_t colour, float alpha, float depth)
{
    g_Colour = colour;
    g_Alpha = alpha;
    g_Depth = depth;
}

namespace
{
int32_t g_SpriteFrames = 0;
}

void FontDevice_DrawSpriteFrame(int32_t, int32_t, float, float, float, float, float, uint32_t, float)
{
    ++g_SpriteFrames;
}

int32_t FontDevice_SpriteFramesDrawn()
{
    return g_SpriteFrames;
}

namespace
{
bool g_CornerIds = false;
}

bool FontDevice_CornerIdsEnabled()
{
    return g_CornerIds;
}

void FontDevice_SetCornerIds(bool on)
{
    g_CornerIds = on;
}
