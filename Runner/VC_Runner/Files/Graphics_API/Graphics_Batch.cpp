/*
 * Gathers reserved vertices in one growing CPU store and turns each run of them into a device
 * draw. Vertex_AllocVerts either extends the pending run or flushes it and starts another; the
 * flush copies the run into a ring buffer, binds its texture and calls Vertex_Draw, which picks
 * program and layout and sends the state before drawing. Frozen buffers bypass the store and the
 * ring but share Vertex_Draw, after a flush that keeps the draw order. Vertex_CreateBuiltinShaders
 * has to run for a device before built-in draws can work on it, and Vertex_EndFrame belongs after
 * the frame's last flush.
 */
#include "Files/Graphics_API/Graphics_Batch.h"

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Shader/Shader.h"
#include "Files/Shader/Shader_Builtin.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

VertexBatch g_VertexBatch;

namespace
{
// What a built-in pair reads, in attribute order (the layout's element order).
const ShaderInput kNormalInputs[] = {{1, 0}, {3, 0}, {2, 0}, {4, 0}};
const ShaderInput kColouredInputs[] = {{1, 0}, {2, 0}};
// The order must match the elements of k24 below: two floats, the colour bytes, then three floats.
// The first number of each entry is also its bit in the usage masks.
const ShaderInput kTexturedInputs[] = {{4, 0}, {2, 0}, {1, 0}};

struct BuiltinPair
{
    HostProgram* program = nullptr;
    const ShaderInput* inputs = nullptr;
    uint32_t inputCount = 0;
    InputLayoutCache layouts; // user formats
};

// Everything here belongs to the current device and is dropped as a whole by
// Vertex_ReleaseDeviceObjects. The ring is a null-ended list that starts at ring; the search wraps
// round by hand.
struct BatchDevice
{
    DeviceVertexBuffer* ring = nullptr;
    DeviceVertexBuffer* current = nullptr;
    int32_t ringCount = 0;
    BuiltinPair pairs[4];
    HostProgram* plainTextured = nullptr; // pair 4 without fog and alpha test
    HostInputLayout* layout16 = nullptr;
    HostInputLayout* layout24 = nullptr;
    HostInputLayout* layout36 = nullptr;
};

VertexBatch& s_batch = g_VertexBatch;
BatchDevice s_dev;
// Kept between flushes so that expanding a fan does not allocate each time.
std::vector<uint8_t> s_fanScratch;

constexpr uint32_t kMaskColoured = (1u << 1) | (1u << 2);
constexpr uint32_t kMaskTextured = kMaskColoured | (1u << 4);
// Vertex_Draw compares masks for equality, not for containment: coloured is 0x06, textured 0x16,
// normal 0x1E.
constexpr uint32_t kMaskNormal = kMaskTextured | (1u << 3);

DeviceVertexBuffer* NewRingEntry(int32_t bytes, uint32_t stride)
{
    int32_t size = bytes > kMaxBatchBytes ? bytes : kMaxBatchBytes;
    // Rounds down to whole vertices: 589824 bytes at stride 20 become 589820. A request above the
    // minimum is already a multiple of its stride, so it still fits.
    size -= size % int32_t(stride ? stride : 1);
    auto* entry = new DeviceVertexBuffer;
    entry->format = s_batch.format;
    entry->stride = stride;
    entry->flags = 2;
    entry->size = size;
    const HostHResult hr = g_pGraphicsDevice->CreateBuffer(HostBufferKind::Vertex, uint32_t(size), nullptr,
                                                           &entry->buffer);
    Graphics_CheckHResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    if (!s_dev.ring)
        s_dev.ring = entry;
    else
    {
        DeviceVertexBuffer* last = s_dev.ring;
        while (last->next) last = last->next;
        last->next = entry;
    }
    ++s_dev.ringCount;
    s_dev.current = entry;
    return entry;
}

// The ring entry that takes bytes now, with its write offset set.
DeviceVertexBuffer* ChooseRingEntry(int32_t bytes, uint32_t stride)
{
    if (DeviceVertexBuffer* c = s_dev.current)
    {
        const int32_t s = int32_t(stride);
        // Entries are shared by formats of different strides, so the offset is rounded up to a
        // multiple of this one: 2400 with stride 36 becomes (2435 / 36) * 36 = 2412.
        const int32_t offset = (c->writeOffset + s - 1) / s * s;
        if (offset + bytes <= c->size)
        {
            c->writeOffset = offset;
            return c;
        }
        // Starts behind the current entry, wraps at the list's end and stops on coming back to it,
        // so the full current entry is not itself a candidate. An entry written in this frame is
        // passed over because its draws may still be reading it.
        for (DeviceVertexBuffer* e = c->next ? c->next : s_dev.ring; e != c; e = e->next ? e->next : s_dev.ring)
            if (e->size >= bytes && e->lastFrame < s_batch.frame)
            {
                e->writeOffset = 0;
                s_dev.current = e;
                return e;
            }
    }
    return NewRingEntry(bytes, stride);
}

HostPrimitive Topology(int32_t type)
{
    // The first five primitive codes are cast straight to HostPrimitive, so the two enums must
    // keep the same values. Anything else, a fan included, becomes a point list; the flush
    // therefore rewrites fans before they get here.
    return type >= 1 && type <= 5 ? HostPrimitive(type) : HostPrimitive::PointList;
}
} // namespace

uint32_t Vertex_GetStride(uint32_t format)
{
    // A built-in format code is its own stride in bytes: 16, 24 or 36. An unknown user format
    // gives 1 rather than 0 because callers divide by the stride.
    if (!(format & kVertexFormatIdBit)) return format;
    if (const VertexFormat* f = VertexFormat_Get(format)) return f->stride;
    g_pDebugConsole->Output("Invalid vertex format: 0x%x\n", format);
    return 1;
}

// Returns the place for n vertices, which the caller fills before the next flush. The pointer
// holds only until the next reservation, which may move the store or start again at its beginning.
void* Vertex_AllocVerts(int32_t type, DeviceTexture* texture, uint32_t format, int32_t n)
{
    VertexBatch& b = s_batch;
    int32_t start = b.count;
    // A queued state change (anyDirty) ends the run, since the vertices already waiting must draw
    // under the old state. Strips and fans are closed from the start: joining two would connect
    // their shapes.
    const bool joins = texture == b.texture && type == b.type && format == b.format &&
                       g_RenderStateManager.anyDirty == 0 && !b.closed && b.count + n <= b.vertexCapacity;
    if (!joins)
    {
        const int32_t c = b.count;
        Vertex_FlushBatch();
        b.type = type;
        b.texture = texture;
        b.format = format;
        b.stride = int32_t(Vertex_GetStride(format));
        b.closed = type == kPrimLineStrip || type == kPrimTriangleStrip || type == kPrimTriangleFan;
        // The flush has emptied the batch, so start only decides how large the store should be.
        // When the old run plus this one did not fit, room for both is asked for: with capacity
        // 170, 150 pending and 60 new give 210, so later runs of that length stay in one batch.
        // Past kMaxBatchVerts only the new vertices count, which limits this growth but not a
        // single large reservation.
        start = c + n > b.vertexCapacity ? c : 0;
        if (start + n > kMaxBatchVerts) start = 0;
    }
    const int64_t needed = int64_t(start + n) * b.stride;
    if (needed > b.byteCapacity)
    {
        // Grows to a power of two: 100 vertices of 24 bytes need 2400, giving 4096 bytes and room
        // for 170 vertices. realloc keeps the vertices already pending in a joined run.
        const int64_t capacity = int64_t(std::bit_ceil(uint64_t(needed)));
        b.store = static_cast<uint8_t*>(std::realloc(b.store, size_t(capacity)));
        b.byteCapacity = int32_t(capacity);
        b.vertexCapacity = b.byteCapacity / b.stride;
    }
    uint8_t* at = b.store + size_t(b.count) * size_t(b.stride);
    b.count += n;
    return at;
}

void Vertex_ReturnVerts(int32_t count)
{
    // Gives back the tail of the last reservation; returning more than is pending empties the
    // batch.
    s_batch.count = count > s_batch.count ? 0 : s_batch.count - count;
}

void Vertex_FlushBatch()
{
    VertexBatch& b = s_batch;
    if (b.type >= 0 && b.count > 0 && g_pGraphicsDevice)
    {
        int32_t type = b.type;
        int32_t count = b.count;
        const uint8_t* source = b.store;
        const size_t stride = size_t(b.stride);
        if (type == kPrimTriangleFan)
        {
            // A fan of 5 gives 3 * (5 - 2) = 9 vertices: 0 1 2, 0 2 3, 0 3 4. Fewer than three
            // give none, and nothing is drawn.
            count = b.count >= 3 ? 3 * (b.count - 2) : 0;
            s_fanScratch.resize(size_t(count) * stride);
            uint8_t* out = s_fanScratch.data();
            for (int32_t i = 1; i + 1 < b.count; ++i)
            {
                std::memcpy(out, b.store, stride);
                // Vertices i and i + 1 lie next to each other in the store, so one copy takes
                // both.
                std::memcpy(out + stride, b.store + size_t(i) * stride, 2 * stride);
                out += 3 * stride;
            }
            source = s_fanScratch.data();
            type = kPrimTriangleList;
        }
        const int32_t bytes = int32_t(size_t(count) * stride);
        if (count > 0)
        {
            DeviceVertexBuffer* entry = ChooseRingEntry(bytes, uint32_t(stride));
            if (entry->buffer)
            {
                // Offset 0 means a new entry or one last used in an earlier frame, so its old
                // content may be discarded. Further on, earlier draws of this frame may still read
                // the buffer, and NoOverwrite promises that their bytes are left alone.
                g_pGraphicsDevice->UpdateBuffer(entry->buffer, uint32_t(entry->writeOffset), source, uint32_t(bytes),
                                                entry->writeOffset == 0 ? HostUpdate::Discard
                                                                        : HostUpdate::NoOverwrite);
                entry->lastFrame = b.frame;
                Graphics_SetTexture(Shader_GetBaseTextureStage(), b.texture);
                Vertex_Draw(type, count, entry->writeOffset, b.format, entry->buffer);
                entry->writeOffset += bytes;
                ++b.batchesThisFrame;
            }
        }
    }
    // Done even without a device or when nothing was drawn, so the next reservation always starts
    // a fresh run. The queued render states are sent last, once the old vertices have been drawn
    // without them.
    b.count = 0;
    b.type = -1;
    b.closed = true;
    g_RenderStateManager.Flush();
}

void Graphics_FlushBatch()
{
    Vertex_FlushBatch();
}

int32_t Vertex_GetMaxBatchVerts()
{
    return kMaxBatchVerts;
}

int32_t Vertex_GetMaxBatchBytes()
{
    return kMaxBatchBytes;
}

// Draws from any device buffer; offset is in bytes. The program is the current user shader if
// there is one, otherwise a built-in pair chosen by format and lighting.
void Vertex_Draw(int32_t type, int32_t count, int32_t offset, uint32_t format, HostBuffer* buffer)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d) return;
    const uint32_t stride = Vertex_GetStride(format);
    HostInputLayout* layout = nullptr;
    HostProgram* program = nullptr;
    ShaderProgram* user = Shader_GetCurrentProgram();
    const bool lit = StateManager_GetLighting();
    if (user)
    {
        program = user->device;
        Shader_BindConstantBuffers(user);
        layout = Shader_GetInputLayout(user, format);
        // The user shader's own constant blocks replace the built-in ones, so the next built-in
        // draw has to send all of its blocks again.
        StateManager_MarkAllConstantsDirty();
    }
    else if (format & kVertexFormatIdBit)
    {
        const VertexFormat* f = VertexFormat_Get(format);
        const uint32_t mask = f ? f->usageMask : 0;
        // Pairs count from 1: 1 normal unlit, 2 normal lit, 3 coloured, 4 textured. A user format
        // whose mask is none of the known ones, such as 0x12, takes pair 3.
        const int32_t pair = mask == kMaskNormal ? (lit ? 2 : 1) : mask == kMaskTextured ? 4 : 3;
        BuiltinPair& p = s_dev.pairs[pair - 1];
        program = p.program;
        if (f) layout = Shader_CreateInputLayout(p.layouts, p.inputs, p.inputCount, format);
    }
    else
    {
        const int32_t pair = format == 16 ? 3 : format == 24 ? 4 : (lit ? 2 : 1);
        program = s_dev.pairs[pair - 1].program;
        // The cheaper program is used only for built-in format 24, and only while neither fog nor
        // alpha test is on.
        if (pair == 4 && s_dev.plainTextured && !StateManager_UsesFogOrAlphaTest()) program = s_dev.plainTextured;
        layout = format == 16 ? s_dev.layout16 : format == 24 ? s_dev.layout24 : format == 36 ? s_dev.layout36 : nullptr;
    }
    if (!layout)
    {
        g_pDebugConsole->Output("Draw failed due to invalid input layout\n");
        return;
    }
    d->SetVertexBuffer(buffer, stride, uint32_t(offset));
    d->SetInputLayout(layout);
    d->SetProgram(program);
    // Comes after the program is set and before the draw; the built-in constants are applied only
    // when no user shader is current.
    StateManager_Flush(user == nullptr);
    d->Draw(Topology(type), uint32_t(count), 0);
}

void Vertex_DrawFrozen(int32_t type, int32_t count, int32_t offset, uint32_t format, DeviceTexture* texture,
                       DeviceVertexBuffer* record)
{
    if (!record || !record->buffer) return;
    // Draws what was waiting first, so it stays beneath this draw, and also sends the queued
    // render states this draw relies on.
    Vertex_FlushBatch();
    Graphics_SetTexture(Shader_GetBaseTextureStage(), texture);
    Vertex_Draw(type, count, offset, format, record->buffer);
    ++s_batch.batchesThisFrame;
}

void Vertex_CreateBuiltinShaders()
{
    // Makes a repeated call replace the old objects instead of leaking them.
    Vertex_ReleaseDeviceObjects();
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d) return;
    static const ShaderInput* const kInputs[4] = {kNormalInputs, kNormalInputs, kColouredInputs, kTexturedInputs};
    static const uint32_t kCounts[4] = {4, 4, 2, 3};
    for (int32_t i = 0; i < 4; ++i)
    {
        std::string log;
        BuiltinPair& p = s_dev.pairs[i];
        const HostHResult hr = d->CreateProgram(Shader_GetBuiltinProgram(i + 1), &p.program, &log);
        if (hr < 0 && !log.empty()) g_pDebugConsole->Output("%s\n", log.c_str());
        Graphics_CheckHResult(hr, "", __FILE__, __LINE__);
        p.inputs = kInputs[i];
        p.inputCount = kCounts[i];
    }
    {
        std::string log;
        // Optional: without it every textured draw takes the full program.
        if (d->CreateProgram(Shader_GetPlainTexturedProgram(), &s_dev.plainTextured, &log) < 0)
            s_dev.plainTextured = nullptr;
    }
    const HostInputElement k16[] = {{HostElementFormat::Float3, 0}, {HostElementFormat::UByte4Norm, 12}};
    const HostInputElement k24[] = {{HostElementFormat::Float2, 0},
                                    {HostElementFormat::UByte4Norm, 8},
                                    {HostElementFormat::Float3, 12}};
    const HostInputElement k36[] = {{HostElementFormat::Float3, 0},
                                    {HostElementFormat::Float3, 12},
                                    {HostElementFormat::UByte4Norm, 24},
                                    {HostElementFormat::Float2, 28}};
    Graphics_CheckHResult(d->CreateInputLayout(k36, 4, &s_dev.layout36), "GR_D3D_Device->CreateInputLayout",
                          __FILE__, __LINE__);
    Graphics_CheckHResult(d->CreateInputLayout(k16, 2, &s_dev.layout16), "GR_D3D_Device->CreateInputLayout",
                          __FILE__, __LINE__);
    Graphics_CheckHResult(d->CreateInputLayout(k24, 3, &s_dev.layout24), "GR_D3D_Device->CreateInputLayout",
                          __FILE__, __LINE__);
}

void Vertex_ReleaseDeviceObjects()
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    for (DeviceVertexBuffer* e = s_dev.ring; e;)
    {
        // Read before the entry is deleted. Without a device the records are still freed, but no
        // device object is released.
        DeviceVertexBuffer* next = e->next;
        if (d) d->Release(e->buffer);
        delete e;
        e = next;
    }
    for (BuiltinPair& p : s_dev.pairs)
    {
        if (d) d->Release(p.program);
        Shader_ReleaseLayouts(p.layouts);
    }
    if (d)
    {
        d->Release(s_dev.plainTextured);
        d->Release(s_dev.layout16);
        d->Release(s_dev.layout24);
        d->Release(s_dev.layout36);
    }
    s_dev = BatchDevice{};
}

uint64_t Vertex_GetFrameNumber()
{
    return s_batch.frame;
}

void Vertex_EndFrame()
{
    // Ring entries written up to now become reusable once the number moves on. Vertices still
    // pending are dropped, not drawn.
    ++s_batch.frame;
    s_batch.type = -1;
    s_batch.count = 0;
    s_batch.closed = true;
}

int32_t Vertex_GetBatchesThisFrame()
{
    return s_batch.batchesThisFrame;
}

void Vertex_ResetFrameBatches()
{
    s_batch.batchesThisFrame = 0;
}

void Vertex_ForgetTexture(DeviceTexture* texture)
{
    // Pending vertices stay and would draw with no texture. Without this, a new texture at the
    // same address could wrongly join the old run.
    if (s_batch.texture == texture) s_batch.texture = nullptr;
}

int32_t Vertex_GetStoreCapacity()
{
    return s_batch.byteCapacity;
}

int32_t Vertex_GetRingCount()
{
    return s_dev.ringCount;
}

const DeviceVertexBuffer* Vertex_GetRing()
{
    return s_dev.ring;
}

int32_t Vertex_GetPendingCount()
{
    return s_batch.count;
}

// Expects a record without a buffer, since the handle is written over here. The result is true in
// every case; record->buffer tells whether a device buffer exists.
bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, uint32_t format, int32_t count, uint32_t flags)
{
    record->format = format;
    record->stride = Vertex_GetStride(format);
    record->size = int32_t(record->stride) * count;
    record->flags = flags;
    // No vertices need no device buffer (the device refuses one of no bytes).
    if (record->size <= 0) return true;
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        const HostHResult hr = d->CreateBuffer(HostBufferKind::Vertex, uint32_t(record->size), nullptr,
                                               &record->buffer);
        Graphics_CheckHResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    }
    return true;
}

void DeviceVertexBuffer_Upload(DeviceVertexBuffer* record, const void* bytes, int32_t size)
{
    if (!record->buffer || !g_pGraphicsDevice) return;
    // Bytes beyond the record's size are cut off, and an empty upload never reaches the device.
    const int32_t n = size < record->size ? size : record->size;
    if (n > 0) g_pGraphicsDevice->UpdateBuffer(record->buffer, 0, bytes, uint32_t(n), HostUpdate::Discard);
}

void DeviceVertexBuffer_Release(DeviceVertexBuffer* record)
{
    // With the device already gone, only the handle is cleared; the record itself stays the
    // caller's and may be created again.
    if (record->buffer && g_pGraphicsDevice) g_pGraphicsDevice->Release(record->buffer);
    record->buffer = nullptr;
}
