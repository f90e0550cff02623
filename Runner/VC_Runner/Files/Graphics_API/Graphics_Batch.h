#pragma once
#include "Host/Graphics.h"

#include <cstdint>

// The vertex batch: every immediate-mode draw reserves vertices here, writes
// them in place, and the batch sends runs of compatible reservations (same
// primitive, texture and format, no state change between them) as one draw.
// Pending vertices go into a ring of dynamic device buffers: appended inside
// a frame, reused from the start (discarding) only once a later frame began,
// so the device never waits for a buffer in flight. Fans are expanded to
// triangle lists on the CPU. The batch also owns the four built-in programs
// and the input layouts of the built-in vertex layouts 16, 24 and 36.

struct DeviceTexture;

enum : int32_t
{
    kPrimPointList = 1,
    kPrimLineList = 2,
    kPrimLineStrip = 3,
    kPrimTriangleList = 4,
    kPrimTriangleStrip = 5,
    kPrimTriangleFan = 6,
};

// The textured vertex (format 24): texture coordinates, colour (red in the
// low byte), position.
struct TexturedVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TexturedVertex) == 24);

constexpr int32_t kMaxBatchVerts = 16384;
constexpr int32_t kMaxBatchBytes = 0x90000;

struct DeviceVertexBuffer
{
    DeviceVertexBuffer* next = nullptr;
    uint32_t flags = 0; // 2: dynamic, written by the CPU
    HostBuffer* buffer = nullptr;
    uint32_t format = 0;
    uint32_t stride = 0;
    int32_t writeOffset = 0;
    int32_t size = 0;
    uint64_t lastFrame = 0;
};

void* Vertex_AllocVerts(int32_t type, DeviceTexture* texture, uint32_t format, int32_t count);
void Vertex_ReturnVerts(int32_t count);
void Vertex_FlushBatch();
int32_t Vertex_GetMaxBatchVerts();
int32_t Vertex_GetMaxBatchBytes();
void Vertex_Draw(int32_t type, int32_t count, int32_t offset, uint32_t format, HostBuffer* buffer);
void Vertex_DrawFrozen(int32_t type, int32_t count, int32_t offset, uint32_t format, DeviceTexture* texture,
                       DeviceVertexBuffer* record);
void Vertex_CreateBuiltinShaders();
void Vertex_ReleaseDeviceObjects();
void Vertex_EndFrame();
// The stride of a format code; an unknown user format reports itself and gives 1.
uint32_t Vertex_GetStride(uint32_t format);
// Draw calls made this frame ("vbatches"); reset when a frame begins.
int32_t Vertex_GetBatchesThisFrame();
void Vertex_ResetFrameBatches();
// Forgets a texture the batch holds (the texture is being freed).
void Vertex_ForgetTexture(DeviceTexture* texture);
// For tests: the CPU store's byte capacity, the ring's entries and the
// pending vertex count.
int32_t Vertex_GetStoreCapacity();
int32_t Vertex_GetRingCount();
const DeviceVertexBuffer* Vertex_GetRing();
int32_t Vertex_GetPendingCount();

bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, uint32_t format, int32_t count, uint32_t flags);
void DeviceVertexBuffer_Upload(DeviceVertexBuffer* record, const void* bytes, int32_t size);
void DeviceVertexBuffer_Release(DeviceVertexBuffer* record);
// Releases the device copies of all frozen vertex buffers (device release).
void VertexBuffer_ReleaseAllDevice();
