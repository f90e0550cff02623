#include "Files/Sprite/Sprite.h"

// The sprite table is empty until sprites are loaded.

bool Sprite_Exists(int32_t)
{
    return false;
}

int32_t Sprite_GetFrameCount(int32_t)
{
    return 0;
}

int32_t Sprite_Count()
{
    return 0;
}

bool Sprite_GetGeometry(int32_t, int32_t*, int32_t*, int32_t*, int32_t*)
{
    return false;
}

float Sprite_GetPlaybackSpeed(int32_t, int32_t* speedType)
{
    *speedType = 1;
    return 1.0f;
}
