#pragma once
// Captures what drawing code sends through the vertex batch on the recording
// device: one record per draw call with its primitive, its vertex count and
// the vertex bytes uploaded for it.
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Support/GraphicsFixture.h"

#include <cstring>
#include <functional>
#include <set>
#include <vector>

struct CapturedVertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct CapturedVertex16
{
    float x, y, z;
    uint32_t colour;
};

struct CapturedDraw
{
    int32_t primitive = 0;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
    const CapturedVertex24* V24() const { return reinterpret_cast<const CapturedVertex24*>(bytes.data()); }
    const CapturedVertex16* V16() const { return reinterpret_cast<const CapturedVertex16*>(bytes.data()); }
    int32_t Stride() const { return count ? int32_t(bytes.size()) / count : 0; }
};

class DrawCaptureTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        Graphics_CreateWhiteTexture();
        device->Clear();
    }
    void TearDown() override
    {
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        RecordingDeviceTest::TearDown();
    }
    // Runs the drawing code with the batch flushed before and after, and
    // returns its draw calls.
    std::vector<CapturedDraw> Capture(const std::function<void()>& draw)
    {
        Vertex_FlushBatch();
        device->Clear();
        draw();
        Vertex_FlushBatch();
        std::vector<CapturedDraw> out;
        // Only uploads into vertex buffers carry vertices (constant blocks are buffers too).
        std::set<const void*> vertexBuffers;
        for (const HostCallRecord& c : device->calls)
            if (c.call == HostCall::SetVertexBuffer) vertexBuffers.insert(c.object);
        const std::vector<uint8_t>* pending = nullptr;
        for (const HostCallRecord& c : device->calls)
        {
            if (c.call == HostCall::UpdateBuffer && vertexBuffers.count(c.object)) pending = &c.bytes;
            if (c.call != HostCall::Draw) continue;
            CapturedDraw d;
            d.primitive = int32_t(c.args[0]);
            d.count = int32_t(c.args[1]);
            if (pending) d.bytes = *pending;
            out.push_back(std::move(d));
        }
        return out;
    }
};
