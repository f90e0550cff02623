/*
 * Holds the engine state and the voice map, and runs start-up, the regular tick and shutdown.
 * Audio_Init opens the device, makes the bus manager, listener and AL sources, and sets running
 * last, which is what lets Audio_Tick work. Each tick replaces a lost device, collects ended
 * playbacks, steps groups, streams and gain ramps, and then updates or retires voices. The voice
 * map links this to the mixer thread: RecordStart notes a playback, ReportEnded or MarkStopped
 * notes its end, Drain pairs the two, and TakeFinished hands out the result.
 */
#include "Files/Sound/Audio_Engine.h"

#include <algorithm>
#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/ALMixer.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Memory.h"
#include "Host/Audio.h"

namespace
{
AudioEngineState g_State;
AudioVoiceMap g_VoiceMap;
} // namespace

AudioEngineState& Audio_State()
{
    return g_State;
}

AudioVoiceMap& Audio_VoiceMap()
{
    return g_VoiceMap;
}

// ---------------------------------------------------------------------------
void GainRamp::Init(float value)
{
    SetCurrent(value);
    start = target = value;
    delta = 0.0f;
    startTime = endTime = 0;
    inverseDuration = 0.0f;
}

// A timed change starts from the current value, so a new target in the middle of a ramp causes no
// jump. Times are in nanoseconds: 200 ms becomes 200000000. Zero or negative milliseconds take
// effect at once.
void GainRamp::Set(float value, int64_t milliseconds)
{
    const int64_t now = Audio_Now();
    target = value;
    if (milliseconds > 0)
    {
        start = current;
        delta = target - current;
        startTime = now;
        inverseDuration = 1.0f / static_cast<float>(milliseconds * 1000000);
        endTime = now + milliseconds * 1000000;
    }
    else
    {
        SetCurrent(target);
        endTime = now;
    }
}

// Interpolates linearly from the start value. Going from 1 to 0 over 200 ms, a call after 50 ms
// has t = 0.25 and sets 0.75.
void GainRamp::Advance()
{
    const int64_t now = Audio_Now();
    // Past the end the exact target is stored, free of rounding. A ramp fresh from Init has
    // endTime 0 and also comes through here, holding its value.
    if (now >= endTime)
    {
        SetCurrent(target);
        return;
    }
    float t = static_cast<float>(now - startTime) * inverseDuration;
    t = std::min(std::max(t, 0.0f), 1.0f);
    SetCurrent(start + t * delta);
}

// ---------------------------------------------------------------------------
size_t AudioVoiceMap::CountEnded(uint32_t id) const
{
    // Takes no lock itself: callers already hold it, and std::mutex must not be locked twice by
    // one thread.
    return static_cast<size_t>(std::count(ended.begin(), ended.end(), id));
}

// A source can hold several records when it is started again before an earlier end has been
// drained, hence a queue for each source, oldest first.
void AudioVoiceMap::RecordStart(uint32_t sourceId, int32_t instanceId, int32_t soundId)
{
    std::lock_guard<std::mutex> guard(lock);
    records[sourceId].push_back({instanceId, soundId, 0});
}

void AudioVoiceMap::MarkStopped(uint32_t sourceId)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = records.find(sourceId);
    const size_t held = it == records.end() ? 0 : it->second.size();
    // Each record may have only one pending end. With one record whose end is already queued, 1 >=
    // 1 returns here, so a second stop does not produce a second end.
    if (CountEnded(sourceId) >= held) return;
    // The newest record is the playback being stopped; older ones still queued ended earlier and
    // keep their flag.
    it->second.back().wasStopped = 1;
    ended.push_back(sourceId);
}

void AudioVoiceMap::ReportEnded(const uint32_t* ids, size_t count)
{
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t id = ids[i];
        auto& held = records[id];
        // Drops a repeated report, or one that follows MarkStopped for the same playback. An
        // unknown id gets an empty queue from records[id], and 0 < 0 adds nothing.
        if (CountEnded(id) < held.size()) ended.push_back(id);
    }
}

// Matches each pending end with the oldest record of its source, so ends come out in the order the
// playbacks started on that source.
void AudioVoiceMap::Drain()
{
    std::lock_guard<std::mutex> guard(lock);
    while (!ended.empty())
    {
        const uint32_t id = ended.front();
        ended.pop_front();
        auto it = records.find(id);
        if (it == records.end() || it->second.empty()) continue;
        finished.push_back(it->second.front());
        it->second.pop_front();
    }
}

// Turns every remaining record into a finished one flagged as stopped, even if its end was only
// waiting for Drain. The pending ends go too, since their records are gone. Unlike Reset, it keeps
// the finished queue.
void AudioVoiceMap::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : records)
        for (VoiceEndRecord r : entry.second)
        {
            r.wasStopped = 1;
            finished.push_back(r);
        }
    records.clear();
    ended.clear();
}

void AudioVoiceMap::Reset()
{
    std::lock_guard<std::mutex> guard(lock);
    records.clear();
    ended.clear();
    finished.clear();
}

size_t AudioVoiceMap::FinishedCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return finished.size();
}

// Records beyond capacity stay queued for the next call.
size_t AudioVoiceMap::TakeFinished(VoiceEndRecord* out, size_t capacity)
{
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (; n < capacity && !finished.empty(); ++n)
    {
        out[n] = finished.front();
        finished.pop_front();
    }
    return n;
}

void AudioVoiceMap_ReportEnded(const uint32_t* ids, size_t count)
{
    g_VoiceMap.ReportEnded(ids, count);
}

// ---------------------------------------------------------------------------
int32_t Audio_CheckALError(const char* tag)
{
    // Reading the error also clears it, so the one reported may come from any AL call since the
    // last check, not just the latest.
    const ALenum error = alGetError();
    if (error != 0)
    {
        if (tag)
            g_pDebugConsole->Output("OpenAL error: %d (%s)\n", error, tag);
        else
            g_pDebugConsole->Output("OpenAL error: %d\n", error);
    }
    return error;
}

DeviceInfo Audio_GetDeviceInfo()
{
    ALContext* ctx = alcGetCurrentContext();
    ALCdevice_struct* device = ctx ? alcGetContextsDevice(ctx) : nullptr;
    if (!device) return {};
    return {device->frequency, device->channels};
}

uint32_t Audio_GetDeviceFrequency()
{
    return Audio_GetDeviceInfo().frequency;
}

int32_t Audio_GetFinishedCount()
{
    return static_cast<int32_t>(g_VoiceMap.FinishedCount());
}

void Audio_TakeFinished(VoiceEndRecord* out)
{
    // No capacity limit is applied, so out must have room for the whole queue;
    // Audio_GetFinishedCount gives the number. Only main-thread calls add to that queue, so the
    // count holds until the next tick or Clear.
    g_VoiceMap.TakeFinished(out, static_cast<size_t>(-1));
}

int32_t Audio_GetSourceInfo(std::vector<AudioSourceStats>& out)
{
    out.clear();
    ALContext* ctx = alcGetCurrentContext();
    if (!ctx) return 1;
    // Held for the whole walk, because the source list belongs to the context that the mixer
    // thread also locks.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    for (const ALSource* s = ctx->sourceHead; s; s = s->next)
    {
        AudioSourceStats st{};
        st.sourceId = s->id;
        st.bufferId = s->buffer ? static_cast<int32_t>(s->buffer->id) : -1;
        // The pointer is borrowed from the buffer, not copied, so it is good only as long as the
        // buffer is.
        st.label = s->buffer && s->buffer->label ? s->buffer->label : "none";
        st.buffersProcessed = s->buffersProcessed;
        st.buffersQueued = s->buffersQueued;
        // Truncates, so a gain of 0.5 gives 32767.
        st.gain = static_cast<int32_t>(s->appliedGain * 65535.0f);
        st.offset = s->offset;
        // Without frames the position is 0, which avoids dividing by zero. Offset 22050 in a
        // buffer of 88200 frames gives 0.25.
        st.position = s->buffer && s->buffer->frameCount
                          ? static_cast<float>(s->offset) / static_cast<float>(s->buffer->frameCount)
                          : 0.0f;
        st.state = static_cast<int32_t>(s->state) - AL_INITIAL;
        out.push_back(st);
    }
    return 0;
}

// Counts the sources that exist in the current context, whereas Audio_SourceCount returns the
// number last asked for.
int32_t Audio_GetSourceCount()
{
    ALContext* ctx = alcGetCurrentContext();
    if (!ctx) return 0;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    int32_t n = 0;
    for (const ALSource* s = ctx->sourceHead; s; s = s->next) ++n;
    return n;
}

int32_t Audio_SourceCount()
{
    return g_State.sourceCount;
}

ALuint Audio_SourceId(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_State.sources.size())) return 0;
    return g_State.sources[index];
}

bool Audio_IsRunning()
{
    return g_State.running;
}

// ---------------------------------------------------------------------------
void Audio_GenerateSources(int32_t n)
{
    g_State.sourceCount = n;
    g_State.voiceLimit = n - 1;
    g_State.sources.assign(static_cast<size_t>(n), 0);
    alGenSources(n, g_State.sources.data());
    Audio_CheckALError("Generating AL sources");
    AudioStreams_Init(4, n);
    g_State.voiceLimit = n;
}

void Audio_Init()
{
    // The host reports a lost output device; the tick then re-opens the default.
    HostAudio_SetOutputLostCallback(ALC_MarkDeviceChanged);
    ALC_OpenDeviceAndContext(nullptr, nullptr);
    Audio_CheckALError("Initialising AL");
    // Audio_Shutdown sets the manager and the listener back to null, so a restarted engine builds
    // both again.
    if (!g_State.busManager)
    {
        g_State.busManager = AudioBusManager_Create();
        AudioBusManager_Set(g_State.busManager);
    }
    if (!g_State.listener) g_State.listener = new AudioListener();
    // A restarted engine keeps the source count the last run ended with.
    Audio_GenerateSources(g_State.sourceCount);
    alDistanceModel(AL_INVERSE_DISTANCE);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    // The same pose as a new AudioListener, facing +z with +y up, so the first push changes
    // nothing.
    const float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckALError("Audio_Init");
    g_State.running = true;
}

void Audio_Tick()
{
    if (!g_State.running) return;
    ALContext* ctx = alcGetCurrentContext();
    if (ALC_TakeDeviceChange() && ctx)
    {
        if (ALCdevice_struct* old = alcGetContextsDevice(ctx))
        {
            ALC_CloseDevice(old);
            alcSetContextsDevice(ctx, nullptr);
            alcSetContextsDevice(ctx, ALC_OpenPlaybackDevice());
            // Must follow the attach above, because Audio_GetDeviceInfo reads frequency and
            // channels from the context's device.
            if (g_State.busManager) AudioBusManager_NotifyDeviceChange(g_State.busManager, Audio_GetDeviceInfo());
        }
    }
    g_VoiceMap.Drain();
    const int64_t now = Audio_Now();
    int64_t zero = 0;
    // Replaces the mix time only while it is 0, the value Audio_Shutdown leaves, so a time already
    // set is kept. A failed exchange overwrites its first argument, hence the local variable.
    g_ALMixerLastMixTime.compare_exchange_strong(zero, now);
    g_AudioTickTime.store(now);
    Audio_GroupStep();
    if (g_State.listener && ctx) Audio_PushListener();
    Audio_CheckALError("Audio_Tick Start");
    AudioStreams_Update();

    // Sound ramps move before the voice loop, so the gains computed there can use this tick's
    // values.
    for (int32_t table = AudioTable_Asset; table <= AudioTable_Queue; ++table)
        for (AudioSound* sound : g_State.sounds[table])
            if (sound) sound->gain.Advance();

    for (AudioVoice* voice : g_State.voices)
    {
        if (voice->stopping == 0)
        {
            if (!voice->active) continue;
            voice->gain.Advance();
            if (voice->active && voice->stopping == 0 && voice->sourceIndex >= 0)
                alSourcef(Audio_VoiceSource(voice), AL_GAIN, Audio_VoiceGain(voice));
            continue;
        }
        // Counts ticks of a deferred stop. From 1 it becomes 2 on the first tick and 3 on the
        // second, when the stop is forced; if it is still set after that, the next tick makes it 4
        // and clears it to 0.
        ++voice->stopping;
        if (voice->stopping == 3) Audio_StopVoice(voice, true);
        else if (voice->stopping > 3) voice->stopping = 0;
    }

    for (size_t e = 0; e < g_State.emitters.size(); ++e)
    {
        AudioEmitter* emitter = g_State.emitters[e];
        if (!emitter->active) continue;
        for (AudioVoice*& slot : emitter->voices)
        {
            AudioVoice* voice = slot;
            if (!voice) continue;
            AudioSound* sound = voice->active ? Audio_GetSound(voice->soundId) : nullptr;
            bool finished = !voice->active || !sound;
            // Only sounds played from a whole buffer are judged by the AL source state. Streamed
            // and compressed ones finish here when their voice goes inactive or their sound no
            // longer exists.
            if (!finished && !sound->streamed && !sound->compressed)
            {
                ALint state = 0;
                alGetSourcei(Audio_VoiceSource(voice), AL_SOURCE_STATE, &state);
                finished = state != AL_PLAYING && state != AL_PAUSED;
            }
            if (finished)
            {
                voice->active = false;
                voice->stopping = 0;
                voice->stopRequested = false;
                voice->emitter = nullptr;
                // Emptied in place, since erasing would invalidate this loop;
                // AudioEmitter_AddVoice can fill the slot again.
                slot = nullptr;
                continue;
            }
            const ALuint source = Audio_VoiceSource(voice);
            alSource3f(source, AL_POSITION, emitter->position[0], emitter->position[1], emitter->position[2]);
            alSource3f(source, AL_VELOCITY, emitter->velocity[0], emitter->velocity[1], emitter->velocity[2]);
            if (const ALenum error = alGetError())
                g_pDebugConsole->Output("Error updating audio emitter %d\n", error);
        }
    }

    const std::vector<AudioSound*>& queues = g_State.sounds[AudioTable_Queue];
    for (size_t n = 0; n < queues.size(); ++n)
    {
        // Queue n has sound id 200000 + n, so entry 3 is looked for as 200003. Only the first
        // matching voice that is not stopping is served.
        const auto id = static_cast<int32_t>(AUDIO_QUEUE_ID_BASE + n);
        for (AudioVoice* voice : g_State.voices)
            if (voice->soundId == id && voice->stopping == 0)
            {
                Audio_ReleaseQueuedBuffers(voice, id, false);
                break;
            }
    }
    Audio_CheckALError("Audio_Tick End");
}

namespace
{
void FreeSounds()
{
    for (auto& table : g_State.sounds)
    {
        for (AudioSound* sound : table)
        {
            if (!sound) continue;
            // The sound holds the buffer's name, so the buffer has to be deleted before the sound
            // is.
            if (sound->alBuffer != 0 && sound->alBuffer != 0xFFFFFFFFu && alIsBuffer(sound->alBuffer))
                alDeleteBuffers(1, &sound->alBuffer);
            delete sound;
        }
        table.clear();
    }
    g_State.assetNames.clear();
}
} // namespace

void Audio_Shutdown()
{
    if (!g_State.running)
    {
        // The data file registers sounds and groups whether or not a device
        // ever started (-noaudio, no driver); they go with the run all the same,
        // as do emitters a script made.
        Audio_GroupsClear();
        FreeSounds();
        for (AudioEmitter* emitter : g_State.emitters) delete emitter;
        g_State.emitters.clear();
        return;
    }
    Audio_StopAll(true);
    AudioStreams_Shutdown();
    // Fetched now because, once the current context is set to null below, it could no longer be
    // asked for, and it still has to be destroyed.
    ALContext* ctx = alcGetCurrentContext();
    if (ctx)
        if (ALCdevice_struct* device = alcGetContextsDevice(ctx)) ALC_CloseDevice(device);
    Audio_RecordersShutdown();
    if (!g_State.sources.empty())
    {
        // Sources go before the sound buffers in FreeSounds, as AL refuses to delete a buffer that
        // is attached to a source. Both need the context to be current still.
        alDeleteSources(static_cast<int32_t>(g_State.sources.size()), g_State.sources.data());
        Audio_CheckALError("Deleting AL sources");
        g_State.sources.clear();
    }
    delete g_State.listener;
    g_State.listener = nullptr;
    Audio_GroupsClear();
    for (AudioEmitter* emitter : g_State.emitters) delete emitter;
    g_State.emitters.clear();
    FreeSounds();
    for (AudioVoice* voice : g_State.voices) delete voice;
    g_State.voices.clear();
    // A context must not be current when it is destroyed.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(ctx);
    AudioBusManager_Destroy(g_State.busManager);
    g_State.busManager = nullptr;
    // Records of this run must not turn into events of the next one, whose
    // source ids start again at 1.
    g_VoiceMap.Reset();
    // Back to 0 so that the first tick of the next run sets the time afresh.
    g_ALMixerLastMixTime.store(0);
    g_State.running = false;
}
