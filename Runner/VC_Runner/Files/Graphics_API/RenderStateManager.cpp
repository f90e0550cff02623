// The render-state cache: the value each state should have and the value last
// handed to the device back end. A state is dirty only while the two differ,
// so a state set and set back within a frame never reaches the device.
#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"

#include <bit>
#include <cstring>

// Setters change the wanted value and a dirty bit. Flush walks the dirty bits, hands those values
// to StateManager_SetRenderState and StateManager_SetSamplerState, and records them as last sent.
// Push and Pop copy whole sets of wanted values, and Pop restores states through the same setters,
// so a restore costs back-end calls just for what differs. ApplyAll resends everything, which is
// needed once the back-end record has been changed behind the cache, as Graphics_ResetStates does.
// Stage textures are remembered beside the states but take no part in the dirty tracking.
RenderStateManager g_RenderStateManager;

namespace
{
// Float states travel as raw bits in the same uint32_t slots as the integer ones: 1.0f is stored
// as 0x3F800000, and the back end turns it back with AsFloat.
constexpr uint32_t FloatBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Defaults of render states 0..35 (state 0 is never set and keeps whatever
// was last sent).
constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    0,          // 0
    0,          // 1 depth test
    3,          // 2 fill mode
    2,          // 3
    1,          // 4 depth write
    0,          // 5 alpha test
    5,          // 6 source blend
    6,          // 7 destination blend
    0,          // 8 cull mode
    4,          // 9 depth comparison
    0,          // 10 alpha reference
    5,          // 11
    1,          // 12 blending
    0,          // 13 fog
    0,          // 14
    0,          // 15 fog colour
    1,          // 16
    FloatBits(0.0f), // 17 fog start
    FloatBits(1.0f), // 18 fog end
    0,          // 19
    0,          // 20
    0,          // 21 lighting
    0,          // 22
    3,          // 23
    15,         // 24 colour write mask
    0,          // 25 stencil test
    1,          // 26 stencil fail
    1,          // 27 stencil depth fail
    1,          // 28 stencil pass
    8,          // 29 stencil comparison
    0,          // 30 stencil reference
    0xFFFFFFFF, // 31 stencil read mask
    0xFFFFFFFF, // 32 stencil write mask
    0,          // 33
    5,          // 34 source alpha blend
    6,          // 35 destination alpha blend
};

// Defaults of sampler kinds 0..9, the same for every stage.
constexpr uint32_t kSamplerDefaults[kSamplerKinds] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2,
};

// Fills the cache during static initialisation. It has to stay below g_RenderStateManager, because
// objects in one source file are constructed in the order they are defined.
struct StaticDefaults
{
    StaticDefaults() { g_RenderStateManager.SetDefaults(); }
} s_staticDefaults;

bool ValidRender(int32_t id)
{
    return id >= 0 && id < kRenderStateCount;
}
bool ValidSampler(int32_t stage, int32_t kind)
{
    return stage >= 0 && stage < kSamplerStages && kind >= 0 && kind < kSamplerKinds;
}
} // namespace

// Both copies receive the defaults, yet all bits are raised: equal copies say nothing about what
// the device holds, so the values still have to be sent. The saved stack and its depth are left
// alone.
void RenderStateManager::SetDefaults()
{
    std::memcpy(lastRender, kRenderDefaults, sizeof lastRender);
    std::memcpy(render, kRenderDefaults, sizeof render);
    render[0] = lastRender[0];
    for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        for (int32_t kind = 0; kind < kSamplerKinds; ++kind)
            sampler[stage * kSamplerKinds + kind] = lastSampler[stage * kSamplerKinds + kind] = kSamplerDefaults[kind];
    for (DeviceTexture*& t : stageTextures) t = nullptr;
    renderDirty = ~uint64_t(0);
    samplerDirty[0] = samplerDirty[1] = ~uint64_t(0);
    anyDirty = renderDirty;
}

void RenderStateManager::SetRenderState(int32_t id, uint32_t value)
{
    // An id outside the table would write past it: ignored.
    if (!ValidRender(id) || render[id] == value) return;
    // The ids run up to 35, so the shift is done in 64 bits; a 32-bit mask has no room for ids 32
    // to 35.
    const uint64_t bit = uint64_t(1) << id;
    if (value != lastRender[id])
        renderDirty |= bit;
    else
        renderDirty &= ~bit;
    render[id] = value;
    // A nonzero anyDirty means something waits for Flush. Sampler changes add no more than bit 0,
    // so its bits cannot be read back as state ids.
    anyDirty = renderDirty | ((samplerDirty[0] | samplerDirty[1]) ? 1 : 0);
}

// Gives the wanted value, which the device may not have yet. A bad id gives 0, the same as a state
// that is really 0.
uint32_t RenderStateManager::GetRenderState(int32_t id) const
{
    return ValidRender(id) ? render[id] : 0;
}

void RenderStateManager::SetSamplerState(int32_t stage, int32_t kind, uint32_t value)
{
    if (!ValidSampler(stage, kind)) return;
    // Stages lie one after another, with ten kinds to a stage. Stage 6, kind 4 is index 64, which
    // is bit 0 of the second dirty word.
    const int32_t index = stage * kSamplerKinds + kind;
    if (sampler[index] == value) return;
    uint64_t& word = samplerDirty[index / 64];
    const uint64_t bit = uint64_t(1) << (index % 64);
    if (value != lastSampler[index])
        word |= bit;
    else
        word &= ~bit;
    sampler[index] = value;
    anyDirty = renderDirty | ((samplerDirty[0] | samplerDirty[1]) ? 1 : 0);
}

uint32_t RenderStateManager::GetSamplerState(int32_t stage, int32_t kind) const
{
    return ValidSampler(stage, kind) ? sampler[stage * kSamplerKinds + kind] : 0;
}

// Gives the value of the last flush, where GetSamplerState gives the wanted one; the two differ
// while the sampler's bit is raised.
uint32_t RenderStateManager::GetAppliedSamplerState(int32_t stage, int32_t kind) const
{
    return ValidSampler(stage, kind) ? lastSampler[stage * kSamplerKinds + kind] : 0;
}

// Records the pointer for Push to save and binds nothing.
void RenderStateManager::SetTexture(int32_t stage, DeviceTexture* texture)
{
    if (stage >= 0 && stage < kSamplerStages) stageTextures[stage] = texture;
}

// Has to run when a texture goes away, or a later Pop would hand the dangling pointer to
// Graphics_SetTexture. Null marks an empty stage, so there is nothing to purge for it.
void RenderStateManager::PurgeTexture(DeviceTexture* texture)
{
    if (!texture) return;
    for (DeviceTexture*& t : stageTextures)
        if (t == texture) t = nullptr;
    for (int32_t i = 0; i < depth && i < kGPUStateStackSize; ++i)
        for (DeviceTexture*& t : stack[i].textures)
            if (t == texture) t = nullptr;
}

void RenderStateManager::Flush()
{
    if (renderDirty)
    {
        for (int32_t id = 0; id < kRenderStateCount; ++id)
        {
            if (!(renderDirty & (uint64_t(1) << id))) continue;
            StateManager_SetRenderState(id, render[id]);
            lastRender[id] = render[id];
        }
        // This also clears the bits above 35, which SetDefaults and ApplyAll raise and the loop
        // does not visit.
        renderDirty = 0;
    }
    if (samplerDirty[0] | samplerDirty[1])
    {
        for (int32_t index = 0; index < kSamplerStateCount; ++index)
        {
            if (!(samplerDirty[index / 64] & (uint64_t(1) << (index % 64)))) continue;
            StateManager_SetSamplerState(index / kSamplerKinds, index % kSamplerKinds, sampler[index]);
            lastSampler[index] = sampler[index];
        }
        samplerDirty[0] = samplerDirty[1] = 0;
    }
    anyDirty = 0;
}

void RenderStateManager::ApplyAll()
{
    renderDirty = ~uint64_t(0);
    samplerDirty[0] = samplerDirty[1] = ~uint64_t(0);
    anyDirty = renderDirty;
    Flush();
}

void RenderStateManager::Push()
{
    GPUStateEntry& e = stack[depth];
    std::memcpy(e.render, render, sizeof render);
    std::memcpy(e.sampler, sampler, sizeof sampler);
    std::memcpy(e.textures, stageTextures, sizeof stageTextures);
    // The last entry is written but not counted. Depth therefore stops at kGPUStateStackSize - 1,
    // and stack[depth] stays a valid index for the next Push.
    if (depth >= kGPUStateStackSize - 1)
    {
        g_pDebugConsole->Output("GPU state stack has run out of space\n");
        return;
    }
    ++depth;
}

void RenderStateManager::Pop(bool restoreTextures)
{
    if (depth < 1)
    {
        g_pDebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
        depth = 0;
    }
    else
        --depth;
    const GPUStateEntry& e = stack[depth];
    // Going through the setters recomputes each dirty bit against what was last sent. The restored
    // states reach the back end at the next Flush, not here.
    for (int32_t id = 0; id < kRenderStateCount; ++id) SetRenderState(id, e.render[id]);
    for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        for (int32_t kind = 0; kind < kSamplerKinds; ++kind)
            SetSamplerState(stage, kind, e.sampler[stage * kSamplerKinds + kind]);
    if (restoreTextures)
    {
        // Textures are bound at once, unlike the states, so the batch is flushed before they
        // change under it.
        Graphics_FlushBatch();
        for (int32_t stage = 0; stage < kSamplerStages; ++stage) Graphics_SetTexture(stage, e.textures[stage]);
    }
}

uint32_t RenderStateManager::PeekPrevState(int32_t id) const
{
    if (depth < 1)
    {
        g_pDebugConsole->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return ValidRender(id) ? stack[depth - 1].render[id] : 0;
}

void RenderStateManager::SetSamplerLinear(bool linear)
{
    // Kinds 0 and 1 are what StateManager_Flush reads as the mag and min filters. The mip filter,
    // kind 4, keeps its value.
    for (int32_t stage = 0; stage < kSamplerStages; ++stage)
    {
        SetSamplerState(stage, 0, linear ? 1 : 0);
        SetSamplerState(stage, 1, linear ? 1 : 0);
    }
}

bool Graphics_IsInterpolating()
{
    return g_RenderStateManager.GetSamplerState(0, 0) == 1;
}

void Graphics_SetLighting(bool on)
{
    g_RenderStateManager.SetRenderState(21, on ? 1 : 0);
}

void Graphics_SetBlendMode(int32_t mode)
{
    // The same pair goes to the colour and the alpha states, and the back end adapts the alpha
    // one. Mode 2 sends 5 and 4 to both, and StateManager_TranslateAlphaBlend then turns the alpha
    // 4 into 6. Mode 0 and unknown modes keep 5 and 6.
    uint32_t src = 5, dst = 6;
    switch (mode)
    {
    case 1: dst = 2; break;
    case 2: dst = 4; break;
    case 3:
        src = 1;
        dst = 4;
        break;
    default: break;
    }
    RenderStateManager& c = g_RenderStateManager;
    c.SetRenderState(6, src);
    c.SetRenderState(34, src);
    c.SetRenderState(7, dst);
    c.SetRenderState(35, dst);
}

void Graphics_ResetStates()
{
    if (!g_pGraphicsDevice) return;
    // This rewrites the back-end record without telling the cache, so the two may disagree from
    // here on. ApplyAll at the end sends the whole cache again, whatever its dirty bits say, and
    // brings them back together.
    StateManager_SetDefaults();
    g_RenderStateManager.SetRenderState(12, 1);
    Graphics_SetTexture(0, nullptr);
    g_RenderStateManager.SetSamplerLinear(Graphics_GetInterpolationOption());
    Graphics_FlushBatch();
    g_RenderStateManager.ApplyAll();
}
