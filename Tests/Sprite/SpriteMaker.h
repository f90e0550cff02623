/*
 * Turns rows of text into sprites with one bit mask per frame and reads single mask bits back. The
 * form for one frame wraps its rows and calls the form for several. Writer and reader share one
 * layout, rows padded to whole bytes with the leftmost pixel in the high bit, so they must change
 * together.
 */
#pragma once
#include "Files/Sprite/Sprite_Class.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// In-memory sprites drawn as text: '#' solid, anything else clear. The
// masks are built as a run-time sprite's would be, one per frame.
namespace SpriteTest
{
inline std::unique_ptr<CSprite> MaskSprite(const std::vector<std::vector<std::string>>& frames, int32_t ox = 0,
                                           int32_t oy = 0)
{
    auto s = std::make_unique<CSprite>();
    // The first row of the first frame sets the size for all, so there must be one, and no other
    // row or frame may be smaller.
    const int32_t h = int32_t(frames[0].size()), w = int32_t(frames[0][0].size());
    s->m_width = w;
    s->m_height = h;
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
    s->m_numFrames = int32_t(frames.size());
    s->m_bboxRight = float(w - 1);
    s->m_bboxBottom = float(h - 1);
    // A width of 9 takes (9 + 7) >> 3 = 2 bytes.
    const int32_t stride = (w + 7) >> 3;
    s->m_numMasks = s->m_numFrames;
    s->m_pMasks = new SpriteMask[frames.size()];
    for (size_t f = 0; f < frames.size(); ++f)
    {
        s->m_pMasks[f].size = stride * h;
        s->m_pMasks[f].bits = new uint8_t[size_t(stride * h)]();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (frames[f][size_t(y)][size_t(x)] == '#')
                    s->m_pMasks[f].bits[y * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    }
    s->m_masksBuilt = 1;
    return s;
}

inline std::unique_ptr<CSprite> MaskSprite(const std::vector<std::string>& rows, int32_t ox = 0, int32_t oy = 0)
{
    return MaskSprite(std::vector<std::vector<std::string>>{rows}, ox, oy);
}

inline bool MaskBitAt(const CSprite& s, int32_t frame, int32_t x, int32_t y)
{
    const uint8_t* m = s.GetMaskData(frame);
    // A frame without a mask reads as clear.
    return m && (m[y * ((s.m_width + 7) >> 3) + (x >> 3)] >> (7 - (x & 7))) & 1;
}
} // namespace SpriteTest
