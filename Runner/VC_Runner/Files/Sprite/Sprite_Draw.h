#pragma once
#include <cstdint>

// Shared state of sprite drawing. Main thread only.

class CInstance;
class CSprite;

// The instance whose skeleton animation state skeleton sprites draw with, or
// none: the layer pass, draw_self and draw_sprite_ext set it around a draw.
extern CInstance* g_CurrentDrawInstance;
// While 1 nothing is culled against the view (2-D view setting, the cursor).
extern uint8_t g_NoViewCulling;

// Whether a sphere (world matrix applied) touches the current view frustum.
bool Sprite_InViewFrustum(float x, float y, float z, float radius);

// The skeleton renderer's entry for the sprite draw operations (the
// skeleton sprites' area, Sprite_Skeleton_Draw.cpp).
class CSkeletonAsset;
void Skeleton_DrawCurrentInstance(CSkeletonAsset* asset, float frame, float x, float y, float xscale, float yscale,
                                  float angle, uint32_t colour, float alpha);
