#pragma once
// Graphics fixtures: the engine's device replaced by a recording device (every
// state send and draw kept), or by an off-screen OpenGL device (EGL
// surfaceless on Mesa; tests skip where none can be made). Both start from
// the default render states with nothing pending.
#include "Files/Graphics_API/Graphics.h"
#include "Host/Graphics.h"
#include "Host/GraphicsRecording.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class RecordingDeviceTest : public testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    HostRecordingDevice* device = nullptr;
};

// Colours are 32-bit words with red in the low byte, as the engine keeps them.
class OffscreenGLTest : public testing::Test
{
  protected:
    static constexpr uint32_t kSize = 16;
    void SetUp() override;
    void TearDown() override;

    // A colour and depth target of kSize x kSize, bound, with a 2-D view of it.
    void BindTarget();
    // BindTarget, then what drawing through the engine's batch needs: an
    // identity world, the built-in shaders, blending off and depth 0.
    // ReleaseBatch draws what is pending and drops the shaders.
    void PrepareBatch();
    void ReleaseBatch();
    // Flushes the cache and back end, then draws coloured vertices
    // {x, y, z, colour} through the matrices' constant block.
    void DrawColoured(HostPrimitive primitive, const std::vector<float>& xyzc);
    // Same for textured vertices {u, v, colour, x, y, z} with a texture on stage 0.
    void DrawTextured(HostTexture* texture, const std::vector<float>& uvcxyz);
    uint32_t Pixel(uint32_t x, uint32_t y);
    std::vector<uint32_t> ReadTarget();
    // A quad of two triangles covering (x0, y0)..(x1, y1) in pixels.
    static std::vector<float> Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour);

    HostGraphicsDevice* device = nullptr;
    HostTexture* colour = nullptr;
    HostTexture* depth = nullptr;
    HostProgram* coloured = nullptr;
    HostProgram* textured = nullptr;
    HostInputLayout* colouredLayout = nullptr;
    HostInputLayout* texturedLayout = nullptr;
    HostBuffer* vertices = nullptr;
};

// Whether two colours match within a tolerance per channel.
bool ColourNear(uint32_t a, uint32_t b, int32_t tolerance = 2);
