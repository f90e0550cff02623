/*
 * Declares a device that stands in for the real graphics interface in tests, with its log and
 * state open to direct inspection. A test queues results or sets a wait, runs the code under test
 * against the device, then reads the records, the bound fields and the live object count. Calls
 * with no useful effect here are answered inline with fixed values or empty bodies and leave no
 * record.
 */
#pragma once
#include "Host/Graphics.h"

#include <functional>
#include <vector>

// A null graphics device that draws nothing and keeps every call made to it,
// in order, for tests: state binds with the description bound, constant
// uploads with their bytes, draws with their counts. Results of the swap
// chain calls and the output's vertical-blank wait can be scripted.

enum class HostCall : uint8_t
{
    CreateTexture,
    UpdateTexture,
    ReadTexture,
    ResolveTexture,
    CreateBlendState,
    CreateDepthStencilState,
    CreateRasterizerState,
    CreateSamplerState,
    SetBlendState,
    SetDepthStencilState,
    SetRasterizerState,
    SetSamplers,
    SetShaderResource,
    CreateBuffer,
    UpdateBuffer,
    SetVertexConstantBuffer,
    SetPixelConstantBuffer,
    SetInputLayout,
    SetVertexBuffer,
    SetProgram,
    SetRenderTargets,
    SetViewport,
    SetScissorRect,
    ClearRenderTarget,
    ClearDepthStencil,
    Draw,
    // One value serves every kind of object; tell them apart by the address in the record.
    Release,
    ResizeSwapChain,
    SetFullscreenState,
    Present,
    CopyToSamples,
};

// One logged call. The meaning of each number depends on the call and is set by the method that
// records it; for Draw, args holds primitive, vertex count and start vertex. Entries a call does
// not use stay zero, so a zero alone does not prove that a value was passed.
struct HostCallRecord
{
    HostCall call;
    const void* object = nullptr; // the object made, bound or released
    uint32_t args[4] = {};        // the call's numbers (slot, count, size ...)
    float values[6] = {};         // viewport, clear colour, depth
    std::vector<uint8_t> bytes;   // constant and texture uploads
};

// Objects passed to this device must have been created by it, because Release deletes them and
// counts them down. Nothing here locks, so calls from several threads need outside ordering.
class HostRecordingDevice final : public HostGraphicsDevice
{
  public:
    explicit HostRecordingDevice(uint32_t width = 640, uint32_t height = 480);
    ~HostRecordingDevice() override;

    // Oldest call first. Adding to the list may move the records, so pointers and references into
    // it do not outlast the next recorded call.
    std::vector<HostCallRecord> calls;
    // What is bound now (null: default state).
    HostBlendState* boundBlend = nullptr;
    HostDepthStencilState* boundDepthStencil = nullptr;
    HostRasterizerState* boundRasterizer = nullptr;
    // Indexed by stage. Releasing a sampler clears every slot that holds it.
    HostSamplerState* boundSamplers[kHostMaxStages] = {};
    // Changed only by SetDepthStencilState; releasing the bound state leaves the last value in
    // place.
    uint32_t boundStencilRef = 0;
    // Scripted results: Present and ResizeSwapChain return these (then Ok).
    std::vector<HostHResult> presentResults;
    // Results for coming CreateTexture calls, used up from the front. A negative one makes that
    // call fail; after the last one, calls succeed again.
    std::vector<HostHResult> createTextureResults;
    // When set, GetContainingOutput gives an output whose wait calls this.
    std::function<void()> vblankWait;
    // Objects created and not yet released, without the back buffer. A test can expect it to
    // return to its starting value; anything above that is an object nobody released.
    uint32_t liveObjects = 0;

    // Counts since the last Clear, including calls that were recorded and then refused.
    size_t Count(HostCall call) const;
    // Gives null when no such call is in the list, so check before reading through it.
    const HostCallRecord* Last(HostCall call) const;
    // Empties the log only. Bound states, queued results and liveObjects carry on, so a test can
    // drop its setup calls and look at what follows.
    void Clear() { calls.clear(); }

    bool IsSoftware() const override { return false; }
    HostAdapterDesc GetAdapterDesc() const override;
    // Only reported to callers; CreateTexture does not enforce it.
    uint32_t MaxTextureSize() const override { return 16384; }
    // Offers one quality level for up to 8 samples and none above: 4 gives 1, 16 gives 0. The
    // format plays no part.
    uint32_t CheckMultisampleQualityLevels(HostFormat, uint32_t samples) override { return samples <= 8 ? 1 : 0; }
    HostHResult GetDeviceRemovedReason() override { return kHostOk; }
    HostHResult CreateTexture(const HostTextureDesc& desc, const void* data, uint32_t pitch,
                              HostTexture** out) override;
    HostHResult UpdateTexture(HostTexture* texture, uint32_t mip, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              const void* data, uint32_t pitch) override;
    HostHResult ReadTexture(HostTexture* texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* out,
                            uint32_t pitch) override;
    // Leaves no record, so a test cannot tell from the log whether it was called.
    void GenerateMips(HostTexture*) override {}
    // Records the pair: object is the destination, the source is in bytes.
    HostHResult ResolveTexture(HostTexture* destination, HostTexture* source) override;
    // Recorded like ResolveTexture, with the rectangle in args as x, y, width and height.
    HostHResult CopyToSamples(HostTexture* destination, HostTexture* source, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h) override;
    HostHResult CreateBlendState(const HostBlendDesc& desc, HostBlendState** out) override;
    HostHResult CreateDepthStencilState(const HostDepthStencilDesc& desc, HostDepthStencilState** out) override;
    HostHResult CreateRasterizerState(const HostRasterizerDesc& desc, HostRasterizerState** out) override;
    HostHResult CreateSamplerState(const HostSamplerDesc& desc, HostSamplerState** out) override;
    void SetBlendState(HostBlendState* state, const float factor[4], uint32_t sampleMask) override;
    void SetDepthStencilState(HostDepthStencilState* state, uint32_t stencilRef) override;
    void SetRasterizerState(HostRasterizerState* state) override;
    void SetSamplers(uint32_t first, uint32_t count, HostSamplerState* const* states) override;
    void SetShaderResource(uint32_t stage, HostTexture* texture) override;
    HostHResult CreateBuffer(HostBufferKind kind, uint32_t size, const void* data, HostBuffer** out) override;
    HostHResult UpdateBuffer(HostBuffer* buffer, uint32_t offset, const void* data, uint32_t size,
                             HostUpdate mode) override;
    void SetVertexConstantBuffer(uint32_t slot, HostBuffer* buffer) override;
    void SetPixelConstantBuffer(uint32_t slot, HostBuffer* buffer) override;
    HostHResult CreateInputLayout(const HostInputElement* elements, uint32_t count, HostInputLayout** out) override;
    void SetInputLayout(HostInputLayout* layout) override;
    void SetVertexBuffer(HostBuffer* buffer, uint32_t stride, uint32_t offset) override;
    HostHResult CreateProgram(const HostProgramDesc& desc, HostProgram** out, std::string* log) override;
    void SetProgram(HostProgram* program) override;
    // No uniform is ever found, which fits the empty setters below: values sent to them are
    // dropped.
    int32_t GetUniformLocation(HostProgram*, const char*) override { return -1; }
    void SetUniformFloats(int32_t, uint32_t, uint32_t, const float*) override {}
    void SetUniformInts(int32_t, uint32_t, uint32_t, const int32_t*) override {}
    void SetUniformMatrices(int32_t, uint32_t, const float*) override {}
    void SetRenderTargets(uint32_t count, HostTexture* const* colour, HostTexture* depth) override;
    void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) override;
    void SetScissorRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void ClearRenderTarget(HostTexture* target, const float rgba[4]) override;
    void ClearDepthStencil(HostTexture* target, uint32_t flags, float depth, uint8_t stencil) override;
    void Draw(HostPrimitive primitive, uint32_t vertexCount, uint32_t startVertex) override;
    void Flush() override {}
    void Release(HostTexture* object) override;
    void Release(HostBlendState* object) override;
    void Release(HostDepthStencilState* object) override;
    void Release(HostRasterizerState* object) override;
    void Release(HostSamplerState* object) override;
    void Release(HostBuffer* object) override;
    void Release(HostInputLayout* object) override;
    void Release(HostProgram* object) override;
    // The same address for the device's whole life, also after ResizeSwapChain, which changes only
    // the size in the description. It stays owned by the device.
    HostTexture* GetBackBuffer() override { return &m_backBuffer; }
    HostHResult ResizeSwapChain(uint32_t width, uint32_t height) override;
    HostHResult SetFullscreenState(bool fullScreen) override;
    HostHResult Present(uint32_t syncInterval) override;
    HostOutput* GetContainingOutput() override;

  private:
    HostTexture m_backBuffer;
    // Appends a record and returns it for the caller to fill in. Calls about no single object
    // leave the pointer null.
    HostCallRecord& Add(HostCall call, const void* object = nullptr);
    template <typename T> void Drop(T* object);
};
