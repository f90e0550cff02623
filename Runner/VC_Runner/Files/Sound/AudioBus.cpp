/*
 * Keeps the bus list and effect registry, and carries each block from the bus buffers to the
 * output. For a block, ResizeBuffers clears the buffers, the sources are mixed into them, and
 * Process runs the strips and sums them into the main bus and then the output. Changes to the bus
 * list, slots and emitter arrays take the registry mutex, so they wait for a block in progress,
 * while bus gain and bypass travel through atomics. Registry and slots share ownership of the
 * effects.
 */
#include "Files/Sound/AudioBus.h"

#include <algorithm>

#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Engine.h"

namespace
{
std::mutex g_BusMutex;
std::atomic<uint32_t> g_BusCounter{0};
std::atomic<AudioBusManager*> g_Manager{nullptr};

// Works in place on the bus's own buffer: slots in index order, then the gain stage, so the bus
// gain scales what the effects put out and not the level they see.
void ProcessStrip(AudioBus* bus, int32_t channels, int32_t frames)
{
    float* data = bus->buffer.Data();
    for (auto& slot : bus->slots)
        if (slot) slot->Process(data, channels, frames);
    bus->gainStage.Process(data, channels, frames);
}

void AddInto(float* destination, const float* source, size_t count)
{
    for (size_t i = 0; i < count; ++i) destination[i] += source[i];
}
} // namespace

AudioBus::AudioBus() : id(g_BusCounter.fetch_add(1)) {}

std::mutex& AudioBus_RegistryMutex()
{
    return g_BusMutex;
}

AudioBusManager* AudioBusManager_Get()
{
    return g_Manager.load();
}

void AudioBusManager_Set(AudioBusManager* manager)
{
    g_Manager.store(manager);
}

AudioBusManager* AudioBusManager_Create()
{
    auto* m = new AudioBusManager();
    // The main bus is 0 whatever buses were made outside a manager before.
    g_BusCounter.store(0);
    m->mainBus = std::make_unique<AudioBus>();
    return m;
}

void AudioBusManager_Destroy(AudioBusManager* manager)
{
    if (!manager) return;
    {
        // Waits for a block that holds the mutex, and clears the published pointer only if it
        // still names this manager, so a newer one stays published. This comes before the deletes
        // so that a later block finds no manager to read.
        std::lock_guard<std::mutex> lock(g_BusMutex);
        AudioBusManager* expected = manager;
        g_Manager.compare_exchange_strong(expected, nullptr);
    }
    // The additional buses go too: nothing else owns them once the manager is gone.
    for (AudioBus* bus : manager->buses) delete bus;
    delete manager;
    g_BusCounter.store(0);
}

uint32_t AudioBusManager_CreateBus(AudioBusManager* manager)
{
    std::lock_guard<std::mutex> lock(g_BusMutex);
    auto* bus = new AudioBus();
    manager->buses.push_back(bus);
    return bus->id;
}

AudioBus* AudioBusManager_FindBus(AudioBusManager* manager, uint32_t id)
{
    if (!manager) return nullptr;
    if (manager->mainBus->id == id) return manager->mainBus.get();
    for (AudioBus* bus : manager->buses)
        if (bus->id == id) return bus;
    return nullptr;
}

void AudioBusManager_RemoveBus(AudioBusManager* manager, AudioBus* bus)
{
    // Under the mutex: the mixer may be inside a block reading this bus.
    std::lock_guard<std::mutex> lock(g_BusMutex);
    auto it = std::find(manager->buses.begin(), manager->buses.end(), bus);
    // The main bus is not in this list, so a request to remove it, or a bus already removed, ends
    // here with nothing freed.
    if (it == manager->buses.end()) return;
    AudioBus* main = manager->mainBus.get();
    for (AudioEmitter* emitter : bus->emitters) AudioEmitter_SetBus(emitter, main);
    // A source that still names the bus (a finished voice no emitter lists any
    // more) would be mixed into freed memory when it plays again.
    if (ALContext* ctx = alcGetCurrentContext())
    {
        // The context mutex nests inside the registry mutex, as the lock order demands. Playing
        // and free sources are both walked, since either may name the bus.
        std::lock_guard<std::mutex> ctxLock(ctx->mutex);
        for (ALSource* s = ctx->sourceHead; s; s = s->next)
            if (s->bus == bus) s->bus = main;
        for (ALSource* s = ctx->freeHead; s; s = s->freeNext)
            if (s->bus == bus) s->bus = main;
    }
    manager->buses.erase(it);
    delete bus;
}

AudioBus* AudioBusManager_GetMainBus(AudioBusManager* manager)
{
    return manager ? manager->mainBus.get() : nullptr;
}

// Returns the registry key, or -1 for an unknown type. The key is the effect's own id from a
// counter shared by all effects, so keys need not be consecutive.
int32_t AudioBusManager_AddEffect(AudioBusManager* manager, int32_t type, const double* parameters, int32_t count,
                                  const DeviceInfo& device)
{
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, parameters, count, device);
    if (!effect) return -1;
    const auto id = static_cast<int32_t>(effect->Id());
    manager->registry[id] = std::move(effect);
    return id;
}

void AudioBusManager_RemoveEffect(AudioBusManager* manager, int32_t id)
{
    // Drops only the registry's reference: an effect still held by a bus slot lives on until that
    // slot is replaced.
    manager->registry.erase(id);
}

std::shared_ptr<AudioEffect> AudioBusManager_FindEffect(AudioBusManager* manager, int32_t id)
{
    if (!manager) return {};
    auto it = manager->registry.find(id);
    return it == manager->registry.end() ? std::shared_ptr<AudioEffect>() : it->second;
}

void AudioBusManager_NotifyDeviceChange(AudioBusManager* manager, const DeviceInfo& device)
{
    // A device change may reallocate or recompute state that Process reads, such as a delay line,
    // so it must not overlap a block.
    std::lock_guard<std::mutex> lock(g_BusMutex);
    for (auto& entry : manager->registry)
    {
        std::shared_ptr<AudioEffect> effect = entry.second;
        effect->OnDeviceChange(device);
    }
}

void AudioBusManager_AttachEmitter(AudioBusManager* manager, AudioEmitter* emitter, AudioBus* bus);

void AudioBusManager_DetachEmitter(AudioBusManager* manager, AudioEmitter* emitter)
{
    AudioBusManager_AttachEmitter(manager, emitter, manager->mainBus.get());
}

void AudioBusManager_ResizeBuffers(AudioBusManager* manager, int32_t sourceChannels, int32_t deviceChannels,
                                   int32_t frames)
{
    // Resize zeroes as well as sizes, which keeps the previous block out of the sums that Process
    // builds up.
    manager->scratch.Resize(sourceChannels, frames);
    manager->mainBus->buffer.Resize(deviceChannels, frames);
    for (AudioBus* bus : manager->buses) bus->buffer.Resize(deviceChannels, frames);
}

void AudioBusManager_Process(AudioBusManager* manager, float* output, int32_t channels, int32_t frames)
{
    const size_t count = static_cast<size_t>(channels) * frames;
    AudioBus* main = manager->mainBus.get();
    // Additional buses go first because the main strip must see their sum. A bus that is bypassed
    // or has no emitters skips its effects and gain, yet its buffer is still added.
    for (AudioBus* bus : manager->buses)
    {
        if (!bus->bypass.load(std::memory_order_relaxed) && !bus->emitters.empty())
            ProcessStrip(bus, channels, frames);
        AddInto(main->buffer.Data(), bus->buffer.Data(), count);
    }
    if (!main->bypass.load(std::memory_order_relaxed)) ProcessStrip(main, channels, frames);
    // Added to the output, not copied over it, so what the caller left there stays in the mix.
    AddInto(output, main->buffer.Data(), count);
}

uint32_t AudioBus_GetId(const AudioBus* bus)
{
    return bus->id;
}

bool AudioBus_GetBypass(const AudioBus* bus)
{
    return bus->bypass.load(std::memory_order_relaxed) != 0;
}

void AudioBus_SetBypass(AudioBus* bus, bool bypass)
{
    bus->bypass.store(bypass ? 1 : 0, std::memory_order_relaxed);
}

float AudioBus_GetGain(const AudioBus* bus)
{
    return bus->gainStage.GetParam(1);
}

void AudioBus_SetGain(AudioBus* bus, float gain)
{
    // Limited to 0 or more, and picked up when the gain stage next processes a block.
    bus->gainStage.SetParam(1, gain);
}

std::shared_ptr<AudioEffect> AudioBus_GetEffect(const AudioBus* bus, int32_t slot)
{
    if (slot < 0 || slot > 7) return {};
    std::lock_guard<std::mutex> lock(g_BusMutex);
    return bus->slots[slot];
}

void AudioBus_SetEffect(AudioBus* bus, int32_t slot, std::shared_ptr<AudioEffect> effect)
{
    if (slot >= 0 && slot < 8)
    {
        std::lock_guard<std::mutex> lock(g_BusMutex);
        bus->slots[slot].swap(effect);
    }
    // The caller's reference (or the slot's old one) is released here, outside the lock.
}

const std::vector<AudioEmitter*>& AudioBus_GetEmitters(const AudioBus* bus)
{
    return bus->emitters;
}

AudioBuffer& AudioBus_GetBuffer(AudioBus* bus)
{
    return bus->buffer;
}

void AudioBusManager_AttachEmitter(AudioBusManager* manager, AudioEmitter* emitter, AudioBus* bus)
{
    (void)manager;
    AudioBus* old = emitter->bus;
    if (old == bus) return;
    std::lock_guard<std::mutex> lock(g_BusMutex);
    if (old)
    {
        auto it = std::find(old->emitters.begin(), old->emitters.end(), emitter);
        if (it != old->emitters.end()) old->emitters.erase(it);
    }
    // The duplicate check keeps an emitter listed once per bus, so the single erase above is
    // enough to detach it.
    if (std::find(bus->emitters.begin(), bus->emitters.end(), emitter) == bus->emitters.end())
        bus->emitters.push_back(emitter);
    AudioEmitter_SetBus(emitter, bus);
}
