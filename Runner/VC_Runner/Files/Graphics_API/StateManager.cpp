// The device back end: the fields of the blend, depth-stencil, rasteriser and
// sampler descriptions and the fixed-function constants, kept as one plain
// record with a dirty mask over groups. A draw rebuilds each dirty group: the
// old object is released and a new one made from the record and bound.
// Objects are neither looked up by key nor shared.
#include "Files/Graphics_API/Graphics.h"
#include "Host/Graphics.h"

#include <bit>
#include <cfloat>
#include <cstring>

// Render and sampler states are stored in s_record as they arrive, and a bit is raised for the
// group they belong to. StateManager_Flush turns raised bits into new device objects or constant
// blocks, translates the stored values at that point and clears the bits it has dealt with. The
// constant blocks are built from s_record, the current matrices and the light globals. Without a
// device the bits stay raised, so the work waits until there is one. StateManager_SaveState and
// StateManager_RestoreState bracket drawing that sets states here directly, past the cache, as
// Graphics_Clear does.
GraphicsLight g_Lights[kGraphicsLightCount];
uint32_t g_AmbientColour = 0;

namespace
{
struct BackEndRecord
{
    uint32_t srcBlend = 2, dstBlend = 1, srcBlendAlpha = 2, dstBlendAlpha = 1;
    uint32_t colourWriteMask = 15;
    bool blendEnable = false, depthEnable = true;
    uint32_t depthFunc = 4;
    bool depthWrite = true, lightingEnable = true;
    uint32_t cullMode = 0, fillMode = 3;
    // Indexed by kind first and stage second, the reverse of the cache's order. The cache's last
    // kind, 9, has no row here.
    uint32_t sampler[kSamplerKinds - 1][kSamplerStages] = {}; // by the engine's kind order 0..8
    bool alphaTestEnable = false;
    uint32_t alphaRef = 0;
    bool fogEnable = false;
    uint8_t fogColour[3] = {};
    float fogStart = 0.0f, fogEnd = 1.0f;
    bool stencilEnable = false;
    uint32_t stencilRef = 0, stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    uint32_t stencilFunc = 8, stencilFail = 1, stencilDepthFail = 1, stencilPass = 1;
};

// Owns the device objects. The dirty mask starts with all bits raised, so the first draw with a
// device creates everything.
struct StateObjects
{
    uint32_t dirty = ~0u;
    HostBlendState* blend = nullptr;
    HostRasterizerState* rasterizer = nullptr;
    HostDepthStencilState* depthStencil = nullptr;
    HostSamplerState* samplers[kSamplerStages] = {};
    HostBuffer* matrices = nullptr;
    HostBuffer* lights = nullptr;
    HostBuffer* pixel = nullptr;
    HostBuffer* fogLighting = nullptr;
};

BackEndRecord s_record;
// There is room for one saved record: a second save before the restore overwrites the first.
BackEndRecord s_saved;
StateObjects s_objects;
bool s_lighting = false;      // as last set, for the vertex drawing
bool s_savedLighting = false;
// Tells which stages have a texture. Sampler values for the others are stored but raise no bit,
// and StateManager_SetStageBound raises it once a texture arrives.
bool s_stageBound[kSamplerStages] = {};
bool s_newGeneration = true;
bool s_unlimitedMaxLod = false;

// The groups that live in constant blocks rather than state objects. StateManager_Flush leaves
// these bits raised when it is asked not to apply constants.
constexpr uint32_t kConstantBits = kStateDirtyMatrices | kStateDirtyPixelConstants | kStateDirtyFogLighting |
                                   kStateDirtyLights;

float AsFloat(uint32_t v)
{
    return std::bit_cast<float>(v);
}

void Put32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}
void PutF(uint8_t* at, float v)
{
    std::memcpy(at, &v, 4);
}

// Creates a constant block on first use, writes it whole and binds it.
void UploadBlock(HostBuffer*& buffer, const uint8_t* bytes, uint32_t size, bool pixel, uint32_t slot)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    // The buffer is created with the size of the first upload and then reused, so a given buffer
    // has to be passed the same size on later calls.
    if (!buffer)
    {
        const HostHResult hr = d->CreateBuffer(HostBufferKind::Constant, size, bytes, &buffer);
        Graphics_CheckHResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    }
    else
        d->UpdateBuffer(buffer, 0, bytes, size, HostUpdate::Discard);
    if (pixel)
        d->SetPixelConstantBuffer(slot, buffer);
    else
        d->SetVertexConstantBuffer(slot, buffer);
}
} // namespace

// Values 2 to 11, 14 and 15 pass through; the rest, such as 0, 12 and 13, become 1. The result
// also has to fit the uint8_t fields of the blend description.
uint32_t StateManager_TranslateBlend(uint32_t v)
{
    return (v >= 2 && v <= 11) || v == 14 || v == 15 ? v : 1;
}

uint32_t StateManager_TranslateAlphaBlend(uint32_t v)
{
    // Colour factors become their alpha counterparts.
    switch (v)
    {
    case 2: return 2;
    case 3:
    case 5: return 5;
    case 4:
    case 6: return 6;
    case 7:
    case 9: return 7;
    case 8:
    case 10: return 8;
    case 11: return 11;
    case 14: return 14;
    case 15: return 15;
    default: return 1;
    }
}

// Values 1 to 7 pass through, and 0 or anything larger becomes 8, so an unset comparison behaves
// like 8.
uint32_t StateManager_TranslateComparison(uint32_t v)
{
    return v >= 1 && v <= 7 ? v : 8;
}

// Values 2 to 8 pass through and anything else becomes 1.
uint32_t StateManager_TranslateStencilOp(uint32_t v)
{
    return v >= 2 && v <= 8 ? v : 1;
}

void StateManager_SetNewGeneration(bool newGeneration)
{
    s_newGeneration = newGeneration;
}

void StateManager_SetUnlimitedMaxLod(bool unlimited)
{
    s_unlimitedMaxLod = unlimited;
}

// Stores the value and raises the bit of the group that uses it; no device call is made. A few
// states feed two groups: fog, state 13, is read by both the pixel block and the fog block, so
// both bits are needed.
void StateManager_SetRenderState(int32_t id, uint32_t value)
{
    BackEndRecord& r = s_record;
    uint32_t& dirty = s_objects.dirty;
    switch (id)
    {
    case 1:
        r.depthEnable = value != 0;
        // Without the newer generation, depth writing follows the depth test. The cache's Flush
        // sends ids in ascending order, so a state 4 that is dirty in the same flush comes later
        // and has the last word.
        if (!s_newGeneration) r.depthWrite = value != 0;
        dirty |= kStateDirtyDepthStencil;
        break;
    case 2: r.fillMode = value; dirty |= kStateDirtyRasterizer; break;
    case 4: r.depthWrite = value != 0; dirty |= kStateDirtyDepthStencil; break;
    case 5: r.alphaTestEnable = value != 0; dirty |= kStateDirtyPixelConstants; break;
    case 6: r.srcBlend = value; dirty |= kStateDirtyBlend; break;
    case 7: r.dstBlend = value; dirty |= kStateDirtyBlend; break;
    case 8: r.cullMode = value; dirty |= kStateDirtyRasterizer; break;
    case 9: r.depthFunc = value; dirty |= kStateDirtyDepthStencil; break;
    case 10: r.alphaRef = value; dirty |= kStateDirtyPixelConstants; break;
    case 12: r.blendEnable = value != 0; dirty |= kStateDirtyBlend; break;
    case 13:
        r.fogEnable = value != 0;
        dirty |= kStateDirtyPixelConstants | kStateDirtyFogLighting;
        break;
    case 15:
        // The lowest byte comes first: 0x0080FF gives 255, 128, 0. The top byte is dropped.
        r.fogColour[0] = uint8_t(value);
        r.fogColour[1] = uint8_t(value >> 8);
        r.fogColour[2] = uint8_t(value >> 16);
        dirty |= kStateDirtyPixelConstants;
        break;
    case 17: r.fogStart = AsFloat(value); dirty |= kStateDirtyFogLighting; break;
    case 18: r.fogEnd = AsFloat(value); dirty |= kStateDirtyFogLighting; break;
    case 21:
        r.lightingEnable = value != 0;
        // Kept apart from the record for StateManager_GetLighting; StateManager_SetDefaults
        // changes the record's flag and leaves this one as it was.
        s_lighting = value != 0;
        dirty |= kStateDirtyFogLighting;
        break;
    case 24: r.colourWriteMask = value; dirty |= kStateDirtyBlend; break;
    case 25: r.stencilEnable = value != 0; dirty |= kStateDirtyDepthStencil; break;
    case 26: r.stencilFail = value; dirty |= kStateDirtyDepthStencil; break;
    case 27: r.stencilDepthFail = value; dirty |= kStateDirtyDepthStencil; break;
    case 28: r.stencilPass = value; dirty |= kStateDirtyDepthStencil; break;
    case 29: r.stencilFunc = value; dirty |= kStateDirtyDepthStencil; break;
    case 30: r.stencilRef = value; dirty |= kStateDirtyDepthStencil; break;
    case 31: r.stencilReadMask = value; dirty |= kStateDirtyDepthStencil; break;
    case 32: r.stencilWriteMask = value; dirty |= kStateDirtyDepthStencil; break;
    case 34: r.srcBlendAlpha = value; dirty |= kStateDirtyBlend; break;
    case 35: r.dstBlendAlpha = value; dirty |= kStateDirtyBlend; break;
    default: break; // 3, 11, 14, 16, 19, 20, 22, 23, 33 and anything outside 1..35
    }
}

void StateManager_SetSamplerState(int32_t stage, int32_t kind, uint32_t value)
{
    // Kind 9 is a valid id in the cache but has no row in the record, so it stops here.
    if (stage < 0 || stage >= kSamplerStages || kind < 0 || kind >= kSamplerKinds - 1) return;
    s_record.sampler[kind][stage] = value;
    if (s_stageBound[stage]) s_objects.dirty |= kStateDirtySampler0 << stage;
}

// Binding a texture raises the stage's sampler bit, because values set while the stage was empty
// were stored without one. Unbinding raises nothing and leaves the old sampler object in place.
void StateManager_SetStageBound(int32_t stage, bool bound)
{
    if (stage < 0 || stage >= kSamplerStages) return;
    s_stageBound[stage] = bound;
    if (bound) s_objects.dirty |= kStateDirtySampler0 << stage;
}

void StateManager_SetDefaults()
{
    BackEndRecord& r = s_record;
    // Bits 1 to 13, all the groups including the eight samplers. The fields not named below, such
    // as depth writing, stencil, fog and the sampler values, keep what they hold.
    s_objects.dirty |= 0x3FFE;
    r.srcBlend = r.srcBlendAlpha = 2;
    r.dstBlend = r.dstBlendAlpha = 1;
    r.blendEnable = false;
    r.depthEnable = true;
    r.cullMode = 0;
    r.fillMode = 3;
    r.lightingEnable = true;
}

void StateManager_SaveState()
{
    s_saved = s_record;
    s_savedLighting = s_lighting;
}

void StateManager_RestoreState()
{
    s_record = s_saved;
    // Groups 1..13, but a stage's sampler only while a texture is bound on
    // it (the rule every sampler change follows): the copy to the window
    // would otherwise rebuild eight unused samplers every frame.
    uint32_t samplers = 0;
    for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        if (s_stageBound[stage]) samplers |= kStateDirtySampler0 << stage;
    // 0x3FFE without the sampler bits 4 to 11 is 0x300E; the samplers of bound stages are then
    // added back. With stage 0 alone bound the result is 0x301E.
    s_objects.dirty |= (0x3FFEu & ~(0xFFu << 4)) | samplers;
    s_lighting = s_savedLighting;
}

void StateManager_MarkAllDirty()
{
    // For when the device's bindings can no longer be relied on: the next flush rebuilds the
    // objects from the record, whose values are untouched.
    s_objects.dirty = ~0u;
}

void StateManager_MarkAllConstantsDirty()
{
    // Setting a render state does not raise the lights bit, so code that writes g_Lights or
    // g_AmbientColour has to mark the constants itself, or the old light block stays bound.
    s_objects.dirty |= kConstantBits;
}

void StateManager_MarkMatricesDirty()
{
    s_objects.dirty |= kStateDirtyMatrices;
}

uint32_t StateManager_GetDirty()
{
    return s_objects.dirty;
}

bool StateManager_UsesFogOrAlphaTest()
{
    return s_record.fogEnable || s_record.alphaTestEnable;
}

bool StateManager_GetLighting()
{
    return s_lighting;
}

// Three matrices of 64 bytes: world at 0, world-view at 64 and world-view-projection at 128. The
// last is multiplied here from the current matrices, so the block is right just as long as
// StateManager_MarkMatricesDirty follows a matrix change.
void StateManager_BuildMatrixBlock(uint8_t out[kMatrixBlockSize])
{
    float world[16], worldView[16], projection[16], wvp[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_Get(MATRIX_WORLD_VIEW, worldView);
    Matrix_Get(MATRIX_PROJECTION, projection);
    Matrix_Multiply(wvp, worldView, projection);
    std::memcpy(out, world, 64);
    std::memcpy(out + 64, worldView, 64);
    std::memcpy(out + 128, wvp, 64);
}

void StateManager_BuildFogLightingBlock(uint8_t out[kFogLightingBlockSize])
{
    const BackEndRecord& r = s_record;
    Put32(out, r.lightingEnable ? 1 : 0);
    Put32(out + 4, r.fogEnable ? 1 : 0);
    PutF(out + 8, r.fogStart);
    const float range = r.fogEnd - r.fogStart;
    // The reciprocal is stored so that the fog range need not be divided by later: start 100 and
    // end 300 give 0.005. An end at or before the start gives 1 instead of a division by zero or a
    // negative scale.
    PutF(out + 12, range > 0.0f ? 1.0f / range : 1.0f);
}

void StateManager_BuildPixelBlock(uint8_t out[kPixelBlockSize])
{
    const BackEndRecord& r = s_record;
    // The fields below fill 24 bytes. The block is uploaded whole, so the remainder must hold
    // defined values.
    std::memset(out, 0, kPixelBlockSize);
    Put32(out, r.fogEnable ? 1 : 0);
    PutF(out + 4, float(r.fogColour[0]) / 255.0f);
    PutF(out + 8, float(r.fogColour[1]) / 255.0f);
    PutF(out + 12, float(r.fogColour[2]) / 255.0f);
    Put32(out + 16, r.alphaTestEnable ? 1 : 0);
    // The reference is kept as 0 to 255 and sent as 0 to 1: 128 becomes about 0.502.
    PutF(out + 20, float(r.alphaRef) / 255.0f);
}

void StateManager_BuildLightBlock(uint8_t out[kLightBlockSize])
{
    // Unpacks a colour into four floats from 0 to 1, lowest byte first.
    auto colour = [](uint8_t* at, uint32_t c) {
        for (int32_t i = 0; i < 4; ++i) PutF(at + 4 * i, float((c >> (8 * i)) & 0xFF) / 255.0f);
    };
    colour(out, g_AmbientColour);
    static const float kNeutral[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    for (int32_t kind = 0; kind < 2; ++kind)
        for (int32_t i = 0; i < kGraphicsLightCount; ++i)
        {
            // After the 16-byte ambient colour come two arrays of 256 bytes, one for each light
            // kind, with 32 bytes to a light. Light 2 of kind 1 starts at 16 + 256 + 64 = 336.
            uint8_t* at = out + 16 + kind * 256 + i * 32;
            const GraphicsLight& l = g_Lights[i];
            // A light keeps its index in the array of its own kind, and the other array gets the
            // neutral entry at that index. A disabled light is neutral in both, so no slot holds
            // leftovers.
            if (l.enabled && l.kind == kind)
            {
                PutF(at, l.x);
                PutF(at + 4, l.y);
                PutF(at + 8, l.z);
                PutF(at + 12, l.range);
                colour(at + 16, l.colour);
            }
            else
                std::memcpy(at, kNeutral, sizeof kNeutral);
        }
}

// Runs before a draw. The constant blocks are handled just when applyConstants is set; the state
// objects are rebuilt either way.
void StateManager_Flush(bool applyConstants)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    StateObjects& o = s_objects;
    const BackEndRecord& r = s_record;
    // Without a device the bits are kept, so the changes are not lost.
    if (o.dirty == 0 || !d) return;

    if (applyConstants)
    {
        if (o.dirty & kStateDirtyMatrices)
        {
            uint8_t bytes[kMatrixBlockSize];
            StateManager_BuildMatrixBlock(bytes);
            UploadBlock(o.matrices, bytes, sizeof bytes, false, 0);
        }
        if (o.dirty & kStateDirtyFogLighting)
        {
            uint8_t bytes[kFogLightingBlockSize];
            StateManager_BuildFogLightingBlock(bytes);
            UploadBlock(o.fogLighting, bytes, sizeof bytes, false, 1);
        }
        if (o.dirty & kStateDirtyLights)
        {
            uint8_t bytes[kLightBlockSize];
            StateManager_BuildLightBlock(bytes);
            UploadBlock(o.lights, bytes, sizeof bytes, false, 2);
        }
        if (o.dirty & kStateDirtyPixelConstants)
        {
            uint8_t bytes[kPixelBlockSize];
            StateManager_BuildPixelBlock(bytes);
            UploadBlock(o.pixel, bytes, sizeof bytes, true, 0);
        }
    }

    if (o.dirty & kStateDirtyBlend)
    {
        // The old object goes before the new one is made, and the pointer is cleared so that a
        // failed creation cannot leave a released object to be released again.
        d->Release(o.blend);
        o.blend = nullptr;
        HostBlendDesc desc;
        desc.enable = r.blendEnable;
        desc.srcColour = uint8_t(StateManager_TranslateBlend(r.srcBlend));
        desc.dstColour = uint8_t(StateManager_TranslateBlend(r.dstBlend));
        desc.srcAlpha = uint8_t(StateManager_TranslateAlphaBlend(r.srcBlendAlpha));
        desc.dstAlpha = uint8_t(StateManager_TranslateAlphaBlend(r.dstBlendAlpha));
        desc.writeMask = uint8_t(r.colourWriteMask & 15);
        Graphics_CheckHResult(d->CreateBlendState(desc, &o.blend), "GR_D3D_Device->CreateBlendState", __FILE__,
                              __LINE__);
        static const float kFactor[4] = {0, 0, 0, 0};
        d->SetBlendState(o.blend, kFactor, 0xFFFFFFFF);
    }
    if (o.dirty & kStateDirtyDepthStencil)
    {
        d->Release(o.depthStencil);
        o.depthStencil = nullptr;
        HostDepthStencilDesc desc;
        desc.depthEnable = r.depthEnable;
        desc.depthWrite = r.depthWrite;
        desc.depthFunc = uint8_t(StateManager_TranslateComparison(r.depthFunc));
        desc.stencilEnable = r.stencilEnable;
        // The masks are cut to their low 8 bits, so the cache's default of 0xFFFFFFFF becomes
        // 0xFF.
        desc.readMask = uint8_t(r.stencilReadMask);
        desc.writeMask = uint8_t(r.stencilWriteMask);
        desc.failOp = uint8_t(StateManager_TranslateStencilOp(r.stencilFail));
        desc.depthFailOp = uint8_t(StateManager_TranslateStencilOp(r.stencilDepthFail));
        desc.passOp = uint8_t(StateManager_TranslateStencilOp(r.stencilPass));
        desc.stencilFunc = uint8_t(StateManager_TranslateComparison(r.stencilFunc));
        Graphics_CheckHResult(d->CreateDepthStencilState(desc, &o.depthStencil),
                              "GR_D3D_Device->CreateDepthStencilState", __FILE__, __LINE__);
        // The stencil reference is passed at binding time and is not part of the object, yet it
        // shares the dirty bit, so changing it alone also rebuilds the object.
        d->SetDepthStencilState(o.depthStencil, r.stencilRef);
    }
    if (o.dirty & kStateDirtyRasterizer)
    {
        d->Release(o.rasterizer);
        o.rasterizer = nullptr;
        HostRasterizerDesc desc;
        // Fill modes 1 and 2 both give wireframe, and anything else is solid. For culling,
        // anything but 1 and 2 means none.
        desc.fill = r.fillMode == 1 || r.fillMode == 2 ? HostFill::Wireframe : HostFill::Solid;
        desc.cull = r.cullMode == 1 ? HostCull::Front : r.cullMode == 2 ? HostCull::Back : HostCull::None;
        desc.frontCounterClockwise = false;
        desc.depthClipEnable = true;
        // Scissoring is on in every rasteriser state made here, so the scissor rectangle has to
        // follow the viewport; Graphics_SetDeviceViewport sets both together.
        desc.scissorEnable = true;
        Graphics_CheckHResult(d->CreateRasterizerState(desc, &o.rasterizer), "GR_D3D_Device->CreateRasterizerState",
                              __FILE__, __LINE__);
        d->SetRasterizerState(o.rasterizer);
    }
    if (o.dirty & (0xFFu << 4))
    {
        uint32_t count = 0;
        for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        {
            if (!(o.dirty & (kStateDirtySampler0 << stage))) continue;
            d->Release(o.samplers[stage]);
            o.samplers[stage] = nullptr;
            const uint32_t mag = r.sampler[0][stage], min = r.sampler[1][stage], mip = r.sampler[4][stage];
            HostSamplerDesc desc;
            // The filters add up as separate bits: mag 4, min 16, mip 1. All three at 1 give 21,
            // and mag and min alone give 20. A mip value of 2 overrides the mag and min settings
            // with 0x55.
            desc.filter = mip == 2 ? 0x55 : (mag == 1 ? 4 : 0) + (min == 1 ? 16 : 0) + (mip == 1 ? 1 : 0);
            desc.addressU = r.sampler[2][stage] == 0 ? 1 : 3;
            desc.addressV = r.sampler[3][stage] == 0 ? 1 : 3;
            desc.addressW = 3;
            desc.minLod = AsFloat(r.sampler[5][stage]);
            desc.maxLod = s_unlimitedMaxLod ? FLT_MAX : AsFloat(r.sampler[6][stage]);
            desc.mipBias = AsFloat(r.sampler[7][stage]);
            desc.maxAnisotropy = r.sampler[8][stage];
            const HostHResult hr = d->CreateSamplerState(desc, &o.samplers[stage]);
            if (hr < 0)
            {
                Graphics_CheckHResult(hr, "", "", 0);
                o.dirty &= ~(kStateDirtySampler0 << stage);
            }
            // One past the highest rebuilt stage. If stage 2 alone is dirty the count is 3, and
            // stages 0 and 1 are bound again with the objects they already have.
            count = uint32_t(stage) + 1;
        }
        if (count) d->SetSamplers(0, count, o.samplers);
    }
    // Constant bits that were skipped stay raised for the next flush that applies constants.
    o.dirty = applyConstants ? 0 : (o.dirty & kConstantBits);
}

// Has to run while the device still exists, since without one the pointers are just forgotten.
void StateManager_ReleaseObjects()
{
    StateObjects& o = s_objects;
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        d->Release(o.blend);
        d->Release(o.rasterizer);
        d->Release(o.depthStencil);
        for (HostSamplerState* s : o.samplers) d->Release(s);
        d->Release(o.matrices);
        d->Release(o.lights);
        d->Release(o.pixel);
        d->Release(o.fogLighting);
    }
    // Besides clearing the pointers, this raises all dirty bits again, so the next flush with a
    // device recreates everything from the record, which is kept.
    o = StateObjects{};
}
