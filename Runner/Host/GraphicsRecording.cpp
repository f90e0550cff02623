/*
 * Implements a graphics device with no GPU behind it: recorded calls append to one shared list,
 * and the few effects worth keeping, such as buffer contents, bound states and the back buffer's
 * size, live in plain memory. Create methods allocate an object, count it in liveObjects and hand
 * out a raw pointer; Release leads to Drop, which records, uncounts and deletes. Setters fill in
 * the record that Add returns, and those for pipeline states also update the matching bound field.
 * Failures come from argument checks or from queues of scripted results filled beforehand.
 */
#include "Host/GraphicsRecording.h"

#include <cstring>

namespace
{
// Gives a buffer real memory for UpdateBuffer to write into. CreateBuffer makes every buffer as
// this type, and the downcast in UpdateBuffer relies on that.
struct RecordedBuffer : HostBuffer
{
    std::vector<uint8_t> store;
};

// Waiting for the vertical blank here just runs a callback, so a test decides how long the wait
// takes and what happens during it.
class RecordedOutput final : public HostOutput
{
  public:
    // The callback is held by value: changing vblankWait later does not affect an output already
    // handed out. It must not be empty, since calling an empty std::function throws;
    // GetContainingOutput checks that first.
    explicit RecordedOutput(std::function<void()> wait) : m_wait(std::move(wait)) {}
    HostHResult WaitForVBlank() override
    {
        m_wait();
        return kHostOk;
    }

  private:
    std::function<void()> m_wait;
};
} // namespace

// The back buffer is a member, not a heap object, so it is set up here without a CreateTexture
// record and without counting in liveObjects.
HostRecordingDevice::HostRecordingDevice(uint32_t width, uint32_t height)
{
    m_backBuffer.desc.width = width;
    m_backBuffer.desc.height = height;
    m_backBuffer.desc.format = HostFormat::BGRA8;
    m_backBuffer.desc.bind = kHostBindRenderTarget;
}

HostRecordingDevice::~HostRecordingDevice() = default;

// The returned reference points into the calls vector and lasts only until the next Add or Clear,
// since growth may move the records. Callers fill in the numbers at once and do not keep it.
HostCallRecord& HostRecordingDevice::Add(HostCall call, const void* object)
{
    HostCallRecord& r = calls.emplace_back();
    r.call = call;
    r.object = object;
    return r;
}

// Shared end of every Release overload. A null object leaves no record and no change in the count.
// The template is defined in this source file, so its uses must stay here too.
template <typename T> void HostRecordingDevice::Drop(T* object)
{
    if (!object) return;
    // The record keeps the address after the object is gone: compare it, but never dereference it.
    // A later allocation may get the same address.
    Add(HostCall::Release, object);
    --liveObjects;
    delete object;
}

size_t HostRecordingDevice::Count(HostCall call) const
{
    size_t n = 0;
    // The comparison adds 0 or 1 for each record.
    for (const HostCallRecord& r : calls) n += r.call == call;
    return n;
}

const HostCallRecord* HostRecordingDevice::Last(HostCall call) const
{
    // Searches from the newest record back, so the first match is the latest call. The pointer is
    // valid only until the list next changes.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->call == call) return &*it;
    return nullptr;
}

HostAdapterDesc HostRecordingDevice::GetAdapterDesc() const
{
    HostAdapterDesc d;
    d.description = "Recording device";
    return d;
}

HostHResult HostRecordingDevice::CreateTexture(const HostTextureDesc& desc, const void*, uint32_t, HostTexture** out)
{
    *out = nullptr;
    // Scripted results are used up from the front, one per call. With {0, -1} queued, the first
    // call creates a texture, the second returns -1, and the third finds the queue empty and
    // succeeds.
    if (!createTextureResults.empty())
    {
        const HostHResult r = createTextureResults.front();
        createTextureResults.erase(createTextureResults.begin());
        // A scripted failure leaves no record, no live object and a null output. A result of zero
        // or more is dropped and creation goes on, returning kHostOk.
        if (r < 0) return r;
    }
    auto* t = new HostTexture;
    t->desc = desc;
    HostCallRecord& r = Add(HostCall::CreateTexture, t);
    r.args[0] = desc.width;
    r.args[1] = desc.height;
    r.args[2] = uint32_t(desc.format);
    r.args[3] = desc.bind;
    ++liveObjects;
    *out = t;
    return kHostOk;
}

HostHResult HostRecordingDevice::UpdateTexture(HostTexture* texture, uint32_t, uint32_t x, uint32_t y, uint32_t w,
                                               uint32_t h, const void*, uint32_t)
{
    // Recorded before the null check, so a refused update still shows up, with a null object. The
    // pixels and the mip level are not kept.
    HostCallRecord& r = Add(HostCall::UpdateTexture, texture);
    r.args[0] = x;
    r.args[1] = y;
    r.args[2] = w;
    r.args[3] = h;
    return texture ? kHostOk : kHostInvalidArg;
}

HostHResult HostRecordingDevice::ReadTexture(HostTexture* texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                             void* out, uint32_t pitch)
{
    HostCallRecord& r = Add(HostCall::ReadTexture, texture);
    r.args[0] = x;
    r.args[1] = y;
    r.args[2] = w;
    r.args[3] = h;
    if (!texture || !out) return kHostInvalidArg;
    // There are no pixels to read, so the caller gets zeros. Only the visible part of each row is
    // written: 2 pixels of 4 bytes with a pitch of 16 clear bytes 0-7 and 16-23, leaving the
    // padding alone. The caller's memory must cover the last row.
    for (uint32_t row = 0; row < h; ++row)
        std::memset(static_cast<uint8_t*>(out) + size_t(row) * pitch, 0,
                    size_t(w) * Host_FormatBytesPerPixel(texture->desc.format));
    return kHostOk;
}

HostHResult HostRecordingDevice::ResolveTexture(HostTexture* destination, HostTexture* source)
{
    HostCallRecord& r = Add(HostCall::ResolveTexture, destination);
    r.bytes.resize(sizeof source);
    // Stores the source's address, not its contents. Copy the bytes back into a HostTexture
    // pointer to compare it.
    std::memcpy(r.bytes.data(), &source, sizeof source);
    return destination && source ? kHostOk : kHostInvalidArg;
}

HostHResult HostRecordingDevice::CopyToSamples(HostTexture* destination, HostTexture* source, uint32_t x, uint32_t y,
                                               uint32_t w, uint32_t h)
{
    HostCallRecord& r = Add(HostCall::CopyToSamples, destination);
    r.args[0] = x;
    r.args[1] = y;
    r.args[2] = w;
    r.args[3] = h;
    // Same layout as in ResolveTexture: the source's address goes in bytes, because the four
    // numbers already fill args.
    r.bytes.resize(sizeof source);
    std::memcpy(r.bytes.data(), &source, sizeof source);
    return destination && source ? kHostOk : kHostInvalidArg;
}

HostHResult HostRecordingDevice::CreateBlendState(const HostBlendDesc& desc, HostBlendState** out)
{
    // The state keeps its own copy of the description, so a test can follow boundBlend to the
    // exact settings in force.
    auto* s = new HostBlendState;
    s->desc = desc;
    Add(HostCall::CreateBlendState, s);
    ++liveObjects;
    *out = s;
    return kHostOk;
}

HostHResult HostRecordingDevice::CreateDepthStencilState(const HostDepthStencilDesc& desc,
                                                         HostDepthStencilState** out)
{
    auto* s = new HostDepthStencilState;
    s->desc = desc;
    Add(HostCall::CreateDepthStencilState, s);
    ++liveObjects;
    *out = s;
    return kHostOk;
}

HostHResult HostRecordingDevice::CreateRasterizerState(const HostRasterizerDesc& desc, HostRasterizerState** out)
{
    auto* s = new HostRasterizerState;
    s->desc = desc;
    Add(HostCall::CreateRasterizerState, s);
    ++liveObjects;
    *out = s;
    return kHostOk;
}

HostHResult HostRecordingDevice::CreateSamplerState(const HostSamplerDesc& desc, HostSamplerState** out)
{
    auto* s = new HostSamplerState;
    s->desc = desc;
    Add(HostCall::CreateSamplerState, s);
    ++liveObjects;
    *out = s;
    return kHostOk;
}

void HostRecordingDevice::SetBlendState(HostBlendState* state, const float factor[4], uint32_t sampleMask)
{
    HostCallRecord& r = Add(HostCall::SetBlendState, state);
    r.args[0] = sampleMask;
    // With a null factor the record's values stay at zero.
    if (factor) std::memcpy(r.values, factor, 4 * sizeof(float));
    boundBlend = state;
}

void HostRecordingDevice::SetDepthStencilState(HostDepthStencilState* state, uint32_t stencilRef)
{
    Add(HostCall::SetDepthStencilState, state).args[0] = stencilRef;
    boundDepthStencil = state;
    // Kept apart from the state object because the same state can be bound with different
    // reference values.
    boundStencilRef = stencilRef;
}

void HostRecordingDevice::SetRasterizerState(HostRasterizerState* state)
{
    Add(HostCall::SetRasterizerState, state);
    boundRasterizer = state;
}

void HostRecordingDevice::SetSamplers(uint32_t first, uint32_t count, HostSamplerState* const* states)
{
    HostCallRecord& r = Add(HostCall::SetSamplers);
    // The record keeps the range as asked for, even where the loop below stops short of it.
    r.args[0] = first;
    r.args[1] = count;
    // Slots at or past kHostMaxStages are skipped, which keeps the writes inside boundSamplers.
    // With first 2 and count 3, slots 2, 3 and 4 are set if they exist; a null array unbinds them
    // instead.
    for (uint32_t i = 0; i < count && first + i < kHostMaxStages; ++i)
        boundSamplers[first + i] = states ? states[i] : nullptr;
}

void HostRecordingDevice::SetShaderResource(uint32_t stage, HostTexture* texture)
{
    Add(HostCall::SetShaderResource, texture).args[0] = stage;
}

HostHResult HostRecordingDevice::CreateBuffer(HostBufferKind kind, uint32_t size, const void* data, HostBuffer** out)
{
    *out = nullptr;
    // An empty buffer is refused before anything is allocated or recorded.
    if (size == 0) return kHostInvalidArg;
    auto* b = new RecordedBuffer;
    b->kind = kind;
    b->size = size;
    // Without initial data the contents start as zeros, while the record's bytes stay empty, so a
    // test can tell the two cases apart.
    b->store.assign(size, 0);
    if (data) std::memcpy(b->store.data(), data, size);
    HostCallRecord& r = Add(HostCall::CreateBuffer, b);
    r.args[0] = uint32_t(kind);
    r.args[1] = size;
    if (data) r.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    ++liveObjects;
    *out = b;
    return kHostOk;
}

HostHResult HostRecordingDevice::UpdateBuffer(HostBuffer* buffer, uint32_t offset, const void* data, uint32_t size,
                                              HostUpdate mode)
{
    auto* b = static_cast<RecordedBuffer*>(buffer);
    // Checking the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could. For a 16-byte buffer at offset 4, a size of 0xFFFFFFFF would add up to 3 and
    // pass, but it is more than the 12 bytes left. Refused updates are not recorded.
    if (!b || !data || offset > b->size || size > b->size - offset) return kHostInvalidArg;
    std::memcpy(b->store.data() + offset, data, size);
    HostCallRecord& r = Add(HostCall::UpdateBuffer, b);
    r.args[0] = offset;
    r.args[1] = size;
    // The mode is only noted; bytes outside the updated range keep their old contents whatever it
    // says.
    r.args[2] = uint32_t(mode);
    r.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return kHostOk;
}

void HostRecordingDevice::SetVertexConstantBuffer(uint32_t slot, HostBuffer* buffer)
{
    Add(HostCall::SetVertexConstantBuffer, buffer).args[0] = slot;
}

void HostRecordingDevice::SetPixelConstantBuffer(uint32_t slot, HostBuffer* buffer)
{
    Add(HostCall::SetPixelConstantBuffer, buffer).args[0] = slot;
}

HostHResult HostRecordingDevice::CreateInputLayout(const HostInputElement* elements, uint32_t count,
                                                   HostInputLayout** out)
{
    *out = nullptr;
    // The count is limited before the loop copies into the layout's own array.
    if (!elements || count == 0 || count > 16) return kHostInvalidArg;
    auto* l = new HostInputLayout;
    for (uint32_t i = 0; i < count; ++i) l->elements[i] = elements[i];
    l->count = count;
    // No record is made for a new layout, but it counts as live because Drop will count it down.
    ++liveObjects;
    *out = l;
    return kHostOk;
}

void HostRecordingDevice::SetInputLayout(HostInputLayout* layout)
{
    Add(HostCall::SetInputLayout, layout);
}

void HostRecordingDevice::SetVertexBuffer(HostBuffer* buffer, uint32_t stride, uint32_t offset)
{
    HostCallRecord& r = Add(HostCall::SetVertexBuffer, buffer);
    r.args[0] = stride;
    r.args[1] = offset;
}

HostHResult HostRecordingDevice::CreateProgram(const HostProgramDesc& desc, HostProgram** out, std::string*)
{
    *out = nullptr;
    // Both texts must be present, but they are neither compiled nor kept, and the log string is
    // left untouched.
    if (!desc.vertexText || !desc.fragmentText) return kHostInvalidArg;
    *out = new HostProgram;
    ++liveObjects;
    return kHostOk;
}

void HostRecordingDevice::SetProgram(HostProgram* program)
{
    Add(HostCall::SetProgram, program);
}

void HostRecordingDevice::SetRenderTargets(uint32_t count, HostTexture* const* colour, HostTexture* depth)
{
    // Only the first colour target is remembered. The count tells how many were given, and the
    // depth target is reduced to a present-or-not flag.
    HostCallRecord& r = Add(HostCall::SetRenderTargets, count && colour ? colour[0] : nullptr);
    r.args[0] = count;
    r.args[1] = depth ? 1 : 0;
}

void HostRecordingDevice::SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth)
{
    HostCallRecord& r = Add(HostCall::SetViewport);
    const float v[6] = {x, y, w, h, minDepth, maxDepth};
    std::memcpy(r.values, v, sizeof v);
}

void HostRecordingDevice::SetScissorRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    HostCallRecord& r = Add(HostCall::SetScissorRect);
    // Negative edges keep their bits: -1 is stored as 0xFFFFFFFF and reads back as -1 when cast to
    // int32_t.
    r.args[0] = uint32_t(left);
    r.args[1] = uint32_t(top);
    r.args[2] = uint32_t(right);
    r.args[3] = uint32_t(bottom);
}

void HostRecordingDevice::ClearRenderTarget(HostTexture* target, const float rgba[4])
{
    HostCallRecord& r = Add(HostCall::ClearRenderTarget, target);
    if (rgba) std::memcpy(r.values, rgba, 4 * sizeof(float));
}

void HostRecordingDevice::ClearDepthStencil(HostTexture* target, uint32_t flags, float depth, uint8_t stencil)
{
    HostCallRecord& r = Add(HostCall::ClearDepthStencil, target);
    r.args[0] = flags;
    r.args[1] = stencil;
    r.values[0] = depth;
}

void HostRecordingDevice::Draw(HostPrimitive primitive, uint32_t vertexCount, uint32_t startVertex)
{
    HostCallRecord& r = Add(HostCall::Draw);
    r.args[0] = uint32_t(primitive);
    r.args[1] = vertexCount;
    r.args[2] = startVertex;
}

void HostRecordingDevice::Release(HostTexture* object)
{
    // The back buffer was not allocated with new, so it must not reach delete. Releasing it does
    // nothing and leaves no record.
    if (object != &m_backBuffer) Drop(object);
}
void HostRecordingDevice::Release(HostBlendState* object)
{
    // Unbinding first keeps boundBlend from pointing at freed memory. The other state overloads do
    // the same with their own fields.
    if (boundBlend == object) boundBlend = nullptr;
    Drop(object);
}
void HostRecordingDevice::Release(HostDepthStencilState* object)
{
    if (boundDepthStencil == object) boundDepthStencil = nullptr;
    Drop(object);
}
void HostRecordingDevice::Release(HostRasterizerState* object)
{
    if (boundRasterizer == object) boundRasterizer = nullptr;
    Drop(object);
}
void HostRecordingDevice::Release(HostSamplerState* object)
{
    // One sampler may sit in several slots, so all are checked. The loop variable is a reference,
    // so the assignment changes the slot itself.
    for (HostSamplerState*& s : boundSamplers)
        if (s == object) s = nullptr;
    Drop(object);
}
void HostRecordingDevice::Release(HostBuffer* object)
{
    Drop(object);
}
void HostRecordingDevice::Release(HostInputLayout* object)
{
    Drop(object);
}
void HostRecordingDevice::Release(HostProgram* object)
{
    Drop(object);
}

HostHResult HostRecordingDevice::ResizeSwapChain(uint32_t width, uint32_t height)
{
    HostCallRecord& r = Add(HostCall::ResizeSwapChain, &m_backBuffer);
    r.args[0] = width;
    r.args[1] = height;
    // A zero size is refused after being recorded, and the back buffer keeps its former size.
    if (width == 0 || height == 0) return kHostInvalidArg;
    m_backBuffer.desc.width = width;
    m_backBuffer.desc.height = height;
    return kHostOk;
}

HostHResult HostRecordingDevice::SetFullscreenState(bool fullScreen)
{
    Add(HostCall::SetFullscreenState).args[0] = fullScreen ? 1 : 0;
    return kHostOk;
}

HostHResult HostRecordingDevice::Present(uint32_t syncInterval)
{
    Add(HostCall::Present).args[0] = syncInterval;
    // Results are taken in the order queued, and once they run out each call succeeds. The call is
    // recorded whatever it returns.
    if (presentResults.empty()) return kHostOk;
    const HostHResult r = presentResults.front();
    presentResults.erase(presentResults.begin());
    return r;
}

HostOutput* HostRecordingDevice::GetContainingOutput()
{
    // Each call makes a new output; with no wait set there is none, and callers get null.
    return vblankWait ? new RecordedOutput(vblankWait) : nullptr;
}
