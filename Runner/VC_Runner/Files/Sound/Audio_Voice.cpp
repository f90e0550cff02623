/*
 * Plays sounds on a table of voices, where each voice is tied to one OpenAL source. An id names
 * either a sound, as table number times AUDIO_ID_SPACE plus index, or one playback, by its
 * instance id; most functions branch on that first, and a change to a sound is passed on to its
 * voices. Playing checks the request, takes or frees a voice, copies the request into it and
 * starts the source. Streamed and compressed sounds go through the AudioStreams functions instead,
 * and their voices stay active after a stop until the stream thread lets go.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Files/Sound/AudioBus.h"
#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Internal.h"

namespace
{
AudioEngineState& S()
{
    return Audio_State();
}

bool IsQueueId(int32_t id)
{
    return id >= AUDIO_QUEUE_ID_BASE && id < AUDIO_STREAM_ID_BASE;
}

// Compressed sounds count as streamed here: both are decoded by the stream threads and have no
// single buffer to attach to a source.
bool IsStreamed(const AudioSound* sound)
{
    return sound->streamed || sound->compressed;
}

// The signed cast makes 0 and names above the int32 range count as no buffer.
bool HasBuffer(const AudioSound* sound)
{
    return static_cast<int32_t>(sound->alBuffer) >= 1;
}

// A voice without a source gives 0, which equals none of the AL states, so callers see it as
// neither playing nor paused.
ALint SourceState(const AudioVoice* voice)
{
    ALint state = 0;
    if (voice->sourceIndex >= 0) alGetSourcei(Audio_VoiceSource(voice), AL_SOURCE_STATE, &state);
    return state;
}

// True if the voice plays and changes may be pushed to its source. A voice in a soft stop is left
// out, or a gain pushed to it could make it audible again.
bool Usable(const AudioVoice* voice)
{
    return voice && voice->active && voice->stopping == 0 && voice->sourceIndex >= 0;
}

// Every voice (in table order) whose sound id equals the id.
template <typename F>
void ForVoicesOf(int32_t soundId, F f)
{
    // Voices keep their sound id after a playback ends, so f also gets idle ones and has to test
    // for that. It must not add or remove voices during the walk.
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == soundId) f(voice);
}

void PushGain(AudioVoice* voice)
{
    alSourcef(Audio_VoiceSource(voice), AL_GAIN, Audio_VoiceGain(voice));
}

void PushPitch(AudioVoice* voice)
{
    alSourcef(Audio_VoiceSource(voice), AL_PITCH, Audio_VoicePitch(voice));
}

float ClampGain(float gain)
{
    return gain >= 0.0f ? gain : 0.0f; // NaN gives 0
}

// Copies the settings to the source. Gain, pitch, bus, offset and loop points are worked out from
// the voice, so InitVoice has to fill its fields first. A queue keeps the buffers already on its
// source, so none is attached here.
void ApplyVoice(AudioVoice* voice, const AudioPlayRequest& request)
{
    AudioSound* sound = request.sound;
    const ALuint source = Audio_VoiceSource(voice);
    // The source plays a stream as a queue of short buffers, so source looping would repeat those;
    // the stream code handles the loop itself.
    if (IsStreamed(sound))
        alSourcei(source, AL_LOOPING, 0);
    else if (!sound->isQueue)
    {
        alSourcei(source, AL_BUFFER, static_cast<ALint>(sound->alBuffer));
        alSourcef(source, AL_SEC_OFFSET, Audio_VoiceOffset(voice));
        alSourcei(source, AL_LOOPING, request.loop ? 1 : 0);
        alSourceLoopPointd(source, AL_LOOP_START, voice->loopStart);
        alSourceLoopPointd(source, AL_LOOP_END, voice->loopEnd);
    }
    alSourcef(source, AL_GAIN, Audio_VoiceGain(voice));
    alSourcef(source, AL_PITCH, Audio_VoicePitch(voice));
    alSourceSetBus(source, Audio_VoiceBus(voice));
    // A source takes over this default when it is played, so it has to be set before the start
    // that follows.
    alSetDefaultListenerMask(voice->listenerMask);
    switch (request.kind)
    {
    // Without a position: the source sits at the listener's own origin, so neither distance nor
    // movement changes the sound.
    case 0:
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        break;
    case 1:
        alSourcef(source, AL_MAX_DISTANCE, request.falloffMaximum);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSource3f(source, AL_POSITION, request.x, request.y, request.z);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcef(source, AL_REFERENCE_DISTANCE, request.falloffReference);
        alSourcef(source, AL_ROLLOFF_FACTOR, request.falloffFactor);
        alSourcei(source, AL_DISTANCE_MODEL, Audio_FalloffToALModel());
        break;
    case 2:
    {
        const AudioEmitter* e = request.emitter;
        alSourcef(source, AL_MAX_DISTANCE, e->falloffMaximum);
        alSource3f(source, AL_POSITION, e->position[0], e->position[1], e->position[2]);
        alSource3f(source, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
        alSourcef(source, AL_REFERENCE_DISTANCE, e->falloffReference);
        alSourcef(source, AL_ROLLOFF_FACTOR, e->falloffFactor);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSourcei(source, AL_DISTANCE_MODEL, Audio_FalloffToALModel());
        break;
    }
    default: break;
    }
}

// Gives the voice a new instance id, so ids held for its earlier playback no longer find it. For
// kind 2 the emitter must not be null; Audio_PlaySound checks that beforehand, and other callers
// have to do it too.
void InitVoice(AudioVoice* voice, const AudioPlayRequest& request)
{
    voice->stopping = 0;
    voice->instanceId = ++S().nextInstanceId;
    voice->soundId = request.soundId;
    voice->priority = request.priority;
    voice->loop = request.loop && !request.sound->isQueue;
    voice->gain.Set(request.gain, 0);
    voice->offset = request.offset;
    voice->pitch = request.pitch;
    voice->listenerMask = request.listenerMask;
    // A voice taken from a playback on an emitter (a streamed one stays
    // active until its thread lets go) leaves that emitter's list, or the
    // emitter would move, bus and free the new playback as its own.
    AudioEmitter_RemoveVoice(voice);
    voice->emitter = request.emitter;
    voice->loopStart = request.sound->loopStart;
    voice->loopEnd = request.sound->loopEnd;
    if (request.kind == 2 && request.emitter) AudioEmitter_AddVoice(request.emitter, voice);
    ApplyVoice(voice, request);
}

// Starts a voice that InitVoice has prepared. It fails if the stream code has no place for it, or
// if a plain sound has no buffer; the voice then leaves the emitter list that InitVoice put it on.
bool StartVoice(AudioVoice* voice, AudioSound* sound)
{
    bool ok = false;
    const ALuint source = Audio_VoiceSource(voice);
    if (sound->isQueue)
    {
        alSetDefaultListenerMask(voice->listenerMask);
        alSourcePlay(source);
        ok = true;
    }
    else if (IsStreamed(sound))
        ok = AudioStreams_Play(voice, sound) != -1;
    else if (HasBuffer(sound))
    {
        alBufferSetLabel(sound->alBuffer, sound->name.c_str());
        alSourcePlay(source);
        ok = true;
    }
    if (ok)
    {
        voice->stopRequested = false;
        voice->streamed = IsStreamed(sound);
        voice->active = true;
    }
    else
        AudioEmitter_RemoveVoice(voice);
    return ok;
}
} // namespace

void Audio_InitVoice(AudioVoice* voice, const AudioPlayRequest& request)
{
    InitVoice(voice, request);
}

// Null gives 0, which is not a valid source name in OpenAL.
ALuint Audio_VoiceSource(const AudioVoice* voice)
{
    return voice ? Audio_SourceId(voice->sourceIndex) : 0;
}

AudioBus* Audio_VoiceBus(const AudioVoice* voice)
{
    if (voice->emitter && voice->emitter->bus) return voice->emitter->bus;
    return AudioBusManager_GetMainBus(S().busManager);
}

const std::vector<AudioVoice*>& Audio_Voices()
{
    return S().voices;
}

// Returns the new sound's id, or -1 for a bad table or a null sound. Entries are appended, so ids
// given out earlier keep their meaning.
int32_t Audio_AddSound(int32_t table, AudioSound* sound)
{
    if (table < AudioTable_Asset || table > AudioTable_Stream || !sound) return -1;
    std::vector<AudioSound*>& t = S().sounds[table];
    t.push_back(sound);
    if (table == AudioTable_Asset)
    {
        std::string name = sound->name;
        // Cuts the name at the last dot only: "a.b.ogg" is stored as "a.b". One name is added per
        // asset, which keeps assetNames in step with the asset table.
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.resize(dot);
        S().assetNames.push_back(name);
    }
    return table * AUDIO_ID_SPACE + static_cast<int32_t>(t.size() - 1);
}

AudioSound* Audio_GetSound(int32_t id)
{
    if (id < 0) return nullptr;
    const int32_t kind = id / AUDIO_ID_SPACE;
    // Kinds 1 to 3 choose their own table and anything else falls back to assets: 2 *
    // AUDIO_ID_SPACE + 5 is entry 5 of table 2, while plain 5 is asset 5.
    const int32_t table = (kind >= 1 && kind <= 3) ? kind : AudioTable_Asset;
    const auto index = static_cast<size_t>(id % AUDIO_ID_SPACE);
    const std::vector<AudioSound*>& t = S().sounds[table];
    if (index >= t.size())
    {
        g_pDebugConsole->Output("invalid vector subscript\n");
        return nullptr;
    }
    AudioSound* sound = t[index];
    // A stream waiting to be destroyed is hidden from callers, although its record still exists.
    if (sound && table == AudioTable_Stream && sound->destroyPending) return nullptr;
    return sound;
}

AudioVoice* Audio_FindInstance(int32_t instanceId)
{
    // A streamed voice stays active after its stop until its stream thread
    // has let go of the channel; the playback is over all the same.
    for (AudioVoice* voice : S().voices)
        if (voice->active && voice->stopping == 0 && !voice->stopRequested && voice->instanceId == instanceId)
            return voice;
    return nullptr;
}

// The product of four gains: voice 0.5, sound 0.8, emitter 1.0 and group 0.5 give 0.2. Where the
// sound or emitter is missing, its factor is 1. The current values are used, not the targets of a
// running fade.
float Audio_VoiceGain(const AudioVoice* voice)
{
    const AudioSound* sound = Audio_GetSound(voice->soundId);
    const float soundGain = sound ? sound->gain.current : 1.0f;
    const float emitterGain = voice->emitter ? voice->emitter->gain : 1.0f;
    const float groupGain = sound ? Audio_GroupGain(sound->audioGroup) : 1.0f;
    return voice->gain.current * soundGain * emitterGain * groupGain;
}

float Audio_VoicePitch(const AudioVoice* voice)
{
    const AudioSound* sound = Audio_GetSound(voice->soundId);
    const float emitterPitch = voice->emitter ? voice->emitter->pitch : 1.0f;
    return (sound ? sound->pitch : 1.0f) * voice->pitch * emitterPitch;
}

float Audio_VoiceOffset(const AudioVoice* voice)
{
    // -1 means the play request set no offset, so the sound's own start offset applies.
    if (voice->offset != -1.0f) return voice->offset;
    const AudioSound* sound = Audio_GetSound(voice->soundId);
    return sound ? sound->startOffset : 0.0f;
}

// ---------------------------------------------------------------------------
AudioVoice* Audio_AllocVoice(int32_t soundId, float priority)
{
    // Finds a voice in stages: the queue's own voice, then an idle or finished one, then a new
    // one, and last one taken from a less important playback. Null means the sound cannot be
    // played now.
    AudioSound* sound = Audio_GetSound(soundId);
    if (!sound) return nullptr;
    const bool newStreamed = IsStreamed(sound);
    std::vector<AudioVoice*>& voices = S().voices;

    // A queue is tied to one voice, since its buffers are queued on that voice's source. If that
    // is still playing or paused, a second instance is refused.
    if (sound->isQueue)
    {
        for (AudioVoice* voice : voices)
        {
            if (voice->soundId != soundId || voice->stopping != 0) continue;
            if (!voice->active) return voice;
            const ALint state = SourceState(voice);
            if (state != AL_PLAYING && state != AL_PAUSED) return voice;
            g_pDebugConsole->Output("Warning: Can only play one instance of each audio queue.\n");
            return nullptr;
        }
    }

    for (AudioVoice* voice : voices)
    {
        if (IsQueueId(voice->soundId))
        {
            ALint queued = 0;
            alGetSourcei(Audio_VoiceSource(voice), AL_BUFFERS_QUEUED, &queued);
            // Buffers queued on this source still belong to its queue, even if nothing is playing,
            // so the voice is not free.
            if (queued >= 1) continue;
        }
        if (!voice->active && voice->stopping == 0) return voice;
        // A buffered voice stays active after its source has run out, so the source state tells
        // whether it is finished. This does not hold for streamed voices, whose source may stop
        // while the thread still owns them.
        if (!voice->streamed)
        {
            const ALint state = SourceState(voice);
            if (state == AL_STOPPED || state == AL_INITIAL)
            {
                Audio_ReleaseVoice(voice);
                return voice;
            }
        }
    }

    if (static_cast<int32_t>(voices.size()) < S().voiceLimit)
    {
        auto* voice = new AudioVoice();
        // Voice i uses source i, which is why voices are only appended here and are deleted
        // together with the sources in Audio_ChannelNum.
        voice->sourceIndex = static_cast<int32_t>(voices.size());
        voice->listenerMask = S().defaultListenerMask;
        voices.push_back(voice);
        return voice;
    }

    AudioVoice* best = nullptr;
    float limit = priority;
    for (AudioVoice* voice : voices)
    {
        // An inactive voice that gets this far was passed over above, for queued buffers or a stop
        // under way. It is taken before any active one, whatever its priority.
        if (!voice->active)
        {
            Audio_StopVoice(voice, true);
            return voice;
        }
        // The comparison is strict, so equal priority is never displaced, and the limit sinks with
        // each find: for a request of 5 against voices of 3, 1 and 1, the first voice with 1 is
        // taken. A streamed voice gives way only to another streamed sound.
        if (voice->priority < limit && (!voice->streamed || newStreamed))
        {
            best = voice;
            limit = voice->priority;
        }
    }
    if (best) Audio_StopVoice(best, true);
    return best;
}

// Returns the instance id of the new playback, or -1.
int32_t Audio_PlaySound(const AudioPlayRequest& request)
{
    AudioSound* sound = request.sound;
    if (!sound)
    {
        g_pDebugConsole->Output("Error: No sound found for asset index %d\n", request.soundId);
        return -1;
    }
    if (!Audio_GroupIsLoaded(sound->audioGroup))
    {
        const int32_t index = request.soundId % AUDIO_ID_SPACE;
        const char* name = request.soundId / AUDIO_ID_SPACE == AudioTable_Asset &&
                                   index < static_cast<int32_t>(S().assetNames.size())
                               ? S().assetNames[index].c_str()
                               : sound->name.c_str();
        g_pDebugConsole->Output("Error: Audio group for %s (%d) is not loaded\n", name, sound->audioGroup);
        return -1;
    }
    if (request.kind == 2 && !request.emitter)
    {
        g_pDebugConsole->Output("Error: No emitter found for index %d\n", request.emitterIndex);
        return -1;
    }
    if (request.kind == 2 && !request.emitter->active)
    {
        g_pDebugConsole->Output("Error: Emitter %d is inactive\n", request.emitterIndex);
        return -1;
    }
    // Comes after the checks, because it may cut off another playback, which a request that is
    // bound to fail should not do.
    AudioVoice* voice = Audio_AllocVoice(request.soundId, request.priority);
    if (!voice) return -1;
    Audio_CheckALError("Before playing sound");
    InitVoice(voice, request);
    if (!StartVoice(voice, sound)) return -1;
    Audio_CheckALError("After playing sound");
    // A queue played before anything was queued to it plays on this voice:
    // what is queued next goes to it, or the queue could never be fed.
    if (sound->isQueue)
        sound->queueVoice = voice;
    else
        Audio_VoiceMap().RecordStart(Audio_VoiceSource(voice), voice->instanceId, voice->soundId);
    return voice->instanceId;
}

// A soft stop silences the voice at once and marks it as stopping, leaving its source running for
// now; an immediate stop ends the playback and frees the voice. For streamed voices the freeing is
// left to the stream thread.
void Audio_StopVoice(AudioVoice* voice, bool immediate)
{
    // An inactive queue voice is let through, since its source may still hold buffers that have to
    // be released.
    if (!voice || (!voice->active && !IsQueueId(voice->soundId))) return;
    const AudioSound* sound = Audio_GetSound(voice->soundId);
    const bool queue = sound && sound->isQueue;
    const ALuint source = Audio_VoiceSource(voice);
    if (!immediate)
    {
        if (voice->stopping != 0) return;
        voice->stopping = 1;
        voice->gain.Set(0.0f, 0);
        // Puts the voice below normal priorities, so AllocVoice picks it first when it has to
        // displace one.
        voice->priority = -1000000000.0f;
        alSourcef(source, AL_GAIN, Audio_VoiceGain(voice));
        if (!queue) Audio_VoiceMap().MarkStopped(source);
        return;
    }
    // A soft stop has already marked the voice map, so a stop under way is not marked twice.
    // Queues are never recorded there at their start and are skipped.
    if (!queue && voice->stopping == 0) Audio_VoiceMap().MarkStopped(source);
    voice->stopRequested = true;
    if (!sound) return;
    if (!voice->streamed)
    {
        alSourceStop(source);
        if (const ALenum error = alGetError())
            g_pDebugConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
        Audio_ReleaseVoice(voice);
    }
    else
        AudioStreams_Stop(voice);
}

// Makes the voice free for AllocVoice. The source must already be stopped, because OpenAL refuses
// to change the buffer of one that is playing or paused.
void Audio_ReleaseVoice(AudioVoice* voice)
{
    voice->active = false;
    voice->stopping = 0;
    voice->stopRequested = false;
    AudioEmitter_RemoveVoice(voice);
    Audio_ReleaseQueuedBuffers(voice, voice->soundId, true);
    // Detaching the buffer also lets it be deleted later; OpenAL does not delete a buffer that is
    // attached to a source.
    alSourcei(Audio_VoiceSource(voice), AL_BUFFER, 0);
}

void Audio_PauseVoice(AudioVoice* voice)
{
    if (!voice || !voice->active) return;
    if (voice->streamed) return AudioStreams_Pause(voice);
    if (SourceState(voice) != AL_PLAYING) return;
    alSourcePause(Audio_VoiceSource(voice));
    if (const ALenum error = alGetError())
        g_pDebugConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
}

void Audio_ResumeVoice(AudioVoice* voice)
{
    if (!voice || !voice->active) return;
    if (voice->streamed) return AudioStreams_Resume(voice);
    if (SourceState(voice) != AL_PAUSED) return;
    // Starting the source again makes it take the default mask, which another sound may have
    // changed since this one was paused.
    alSetDefaultListenerMask(voice->listenerMask);
    alSourcePlay(Audio_VoiceSource(voice));
    if (const ALenum error = alGetError())
        g_pDebugConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
}

void Audio_StopSound(int32_t id)
{
    if (Audio_IsVoiceId(id)) return Audio_StopVoice(Audio_FindInstance(id), false);
    // A sound id stops each of its playbacks. Voices already asked to stop are skipped, as a
    // streamed one can remain active for a while.
    ForVoicesOf(id, [](AudioVoice* v) {
        if (!v->stopRequested) Audio_StopVoice(v, false);
    });
}

void Audio_StopAll(bool immediate)
{
    for (AudioVoice* voice : S().voices) Audio_StopVoice(voice, immediate);
}

void Audio_PauseSound(int32_t id)
{
    if (Audio_IsVoiceId(id)) return Audio_PauseVoice(Audio_FindInstance(id));
    ForVoicesOf(id, Audio_PauseVoice);
}

void Audio_ResumeSound(int32_t id)
{
    if (Audio_IsVoiceId(id)) return Audio_ResumeVoice(Audio_FindInstance(id));
    ForVoicesOf(id, Audio_ResumeVoice);
}

void Audio_PauseAll()
{
    for (AudioVoice* voice : S().voices)
        if (voice->active) Audio_PauseVoice(voice);
}

void Audio_ResumeAll()
{
    for (AudioVoice* voice : S().voices)
        if (voice->active) Audio_ResumeVoice(voice);
}

void Audio_ChannelNum(int32_t n)
{
    // Rounded up to a multiple of 4: the stream manager shares the sources out
    // among its four threads, and a count that is not a multiple of 4 left
    // voices without a channel.
    const int32_t m = std::max(n, 2);
    // 0 becomes 2 and then 4; 5 becomes 8; 128 stays 128.
    const int32_t count = (m + 3) / 4 * 4;
    // An unchanged count leaves running sounds alone, while a new one ends all playback.
    if (count == S().sourceCount) return;
    g_pDebugConsole->Output("Audio setting channel count to %d\n", count);
    Audio_StopAll(true);
    // The stream code has to shut down before the sources and voices go, since it works on both.
    AudioStreams_Shutdown();
    for (ALuint source : S().sources) alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(static_cast<int32_t>(S().sources.size()), S().sources.data());
    S().sources.clear();
    for (AudioVoice* voice : S().voices)
    {
        // Emitters keep lists of voices, so each voice leaves its list before it is deleted.
        AudioEmitter_RemoveVoice(voice);
        delete voice;
    }
    S().voices.clear();
    // The play queues take a new voice when next queued to.
    for (AudioSound* queue : S().sounds[AudioTable_Queue])
        if (queue) queue->queueVoice = nullptr;
    // Entries are recorded by source name, and those names have just been deleted.
    Audio_VoiceMap().Clear();
    Audio_GenerateSources(count);
}

// ---------------------------------------------------------------------------
void Audio_SoundGain(int32_t id, float gain, int64_t milliseconds)
{
    gain = ClampGain(gain);
    if (Audio_IsVoiceId(id))
    {
        AudioVoice* voice = Audio_FindInstance(id);
        if (!voice) return;
        voice->gain.Set(gain, milliseconds);
        // With a fade time nothing is pushed here; only the target is set. The same holds for a
        // sound id below, where a change without a fade reaches the voices at once.
        if (milliseconds == 0 && Usable(voice)) PushGain(voice);
        return;
    }
    AudioSound* sound = Audio_GetSound(id);
    if (!sound) return;
    sound->gain.Set(gain, milliseconds);
    if (milliseconds != 0) return;
    ForVoicesOf(id, [](AudioVoice* v) {
        if (Usable(v)) PushGain(v);
    });
}

float Audio_GetSoundGain(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        return voice ? voice->gain.current : 0.0f;
    }
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? sound->gain.current : 0.0f;
}

void Audio_SoundPitch(int32_t id, float pitch)
{
    // Keeps the pitch between roughly 1/256 and 256, so zero and negative values never reach the
    // source.
    pitch = std::min(std::max(pitch, 0.0039f), 256.0f);
    if (Audio_IsVoiceId(id))
    {
        AudioVoice* voice = Audio_FindInstance(id);
        if (!voice) return;
        voice->pitch = pitch;
        if (voice->sourceIndex >= 0) PushPitch(voice);
        return;
    }
    AudioSound* sound = Audio_GetSound(id);
    if (!sound) return;
    sound->pitch = pitch;
    ForVoicesOf(id, [](AudioVoice* v) {
        if (Usable(v)) PushPitch(v);
    });
}

float Audio_GetSoundPitch(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        return voice ? voice->pitch : 1.0f;
    }
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? sound->pitch : 1.0f;
}

void Audio_SetListenerMask(int32_t id, uint32_t mask)
{
    if (!Audio_IsVoiceId(id)) return;
    if (AudioVoice* voice = Audio_FindInstance(id)) Audio_VoiceSetListenerMask(voice, mask);
}

void Audio_VoiceSetListenerMask(AudioVoice* voice, uint32_t mask)
{
    // The mask is kept on the voice as well as the source, because Audio_ResumeVoice applies it
    // again. Streamed voices also pass it to the stream code.
    voice->listenerMask = mask;
    alSourceSetListenerMask(Audio_VoiceSource(voice), mask);
    if (voice->streamed) AudioStreams_SetListenerMask(voice, mask);
}

uint32_t Audio_GetListenerMask(int32_t id)
{
    if (!Audio_IsVoiceId(id)) return 1;
    const AudioVoice* voice = Audio_FindInstance(id);
    return voice ? voice->listenerMask : 1;
}

int32_t Audio_GetSoundGroup(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        // If the playback is gone, -1 makes the lookup below fail, so the result is -1 too.
        id = voice ? voice->soundId : -1;
    }
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? sound->audioGroup : -1;
}

// An asset id gives the name without its extension, a voice id the name as the sound record holds
// it. The pointer belongs to the engine's tables and must not be kept past a change to them; ids
// of the other tables give null.
const char* Audio_GetSoundName(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        const AudioSound* sound = voice ? Audio_GetSound(voice->soundId) : nullptr;
        return sound ? sound->name.c_str() : nullptr;
    }
    if (id < 0 || id >= static_cast<int32_t>(S().assetNames.size())) return nullptr;
    return S().assetNames[id].c_str();
}

int32_t Audio_GetSoundType(int32_t id)
{
    if (Audio_IsVoiceId(id)) id %= AUDIO_ID_SPACE;
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? (sound->streamed ? 1 : 0) : -1;
}

bool Audio_SoundExists(int32_t id)
{
    if (!Audio_IsVoiceId(id)) return Audio_GetSound(id) != nullptr;
    const AudioVoice* voice = Audio_FindInstance(id);
    const AudioSound* sound = voice ? Audio_GetSound(voice->soundId) : nullptr;
    if (!sound) return false;
    // For a stream, being found is enough: Audio_FindInstance already leaves out voices that were
    // asked to stop. A buffered voice stays active after its source has run out, so its state is
    // checked below.
    if (IsStreamed(sound)) return true;
    const ALint state = SourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

// Paused playbacks count as playing. For a sound id, one live voice is enough.
bool Audio_IsPlaying(int32_t id)
{
    if (Audio_IsVoiceId(id)) return Audio_SoundExists(id);
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == id && voice->active && voice->stopping == 0 && Audio_SoundExists(voice->instanceId))
            return true;
    return false;
}

bool Audio_IsPaused(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        return voice && SourceState(voice) == AL_PAUSED;
    }
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == id && voice->active && SourceState(voice) == AL_PAUSED) return true;
    return false;
}

std::vector<int32_t> Audio_ListSounds()
{
    std::vector<int32_t> ids;
    for (int32_t table = 0; table < 4; ++table)
    {
        const std::vector<AudioSound*>& t = S().sounds[table];
        for (size_t i = 0; i < t.size(); ++i)
        {
            // Skips gaps and streams waiting to be destroyed, in line with what Audio_GetSound
            // would return for these ids.
            if (!t[i] || (table == AudioTable_Stream && t[i]->destroyPending)) continue;
            ids.push_back(table * AUDIO_ID_SPACE + static_cast<int32_t>(i));
        }
    }
    return ids;
}

int32_t Audio_FindSoundByName(const char* name)
{
    if (!name) return -1;
    const std::vector<std::string>& names = S().assetNames;
    // Searches from the end, so the asset added last wins among equal names: "a", "b", "a" gives 2
    // for "a". The test before the decrement lets the unsigned index stop at 0.
    for (size_t i = names.size(); i-- > 0;)
        if (names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

// ---------------------------------------------------------------------------
namespace
{
// The voice behind an id: an instance, or for a play queue its playing voice.
AudioVoice* PositionVoice(int32_t id)
{
    if (Audio_IsVoiceId(id)) return Audio_FindInstance(id);
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == id && voice->stopping == 0) return voice;
    return nullptr;
}

double ClampD(double v, double lo, double hi)
{
    // If lo is above hi, hi wins.
    return std::min(std::max(v, lo), hi);
}

// The length that bounds a loop point: a sound whose length is not known yet
// (its group not loaded, its data unreadable) reports -1, which bounds
// nothing rather than turning every loop point into -1.
double LoopBound(double length)
{
    return length > 0.0 ? length : std::numeric_limits<double>::infinity();
}

void VoiceLoopStart(AudioVoice* voice, double seconds)
{
    if (!Usable(voice)) return;
    const double length = LoopBound(Audio_SoundLength(voice->soundId));
    // A loop end of 0 means none is set, and the length is then the bound. With a length of 10 and
    // an end of 4, asking for 6 gives 4.
    const double upper = voice->loopEnd > 0.0 ? voice->loopEnd : length;
    voice->loopStart = ClampD(seconds, 0.0, upper);
    if (voice->streamed) return AudioStreams_SetLoopStart(voice, voice->loopStart);
    alSourceLoopPointd(Audio_VoiceSource(voice), AL_LOOP_START, voice->loopStart);
}

void VoiceLoopEnd(AudioVoice* voice, double seconds)
{
    if (!Usable(voice)) return;
    const double length = LoopBound(Audio_SoundLength(voice->soundId));
    // Zero or less clears the loop end, so the loop start must not lift it then. Otherwise the end
    // cannot come before the start: with a start of 2, asking for 1 gives 2.
    const double lower = seconds > 0.0 ? voice->loopStart : 0.0;
    voice->loopEnd = ClampD(seconds, lower, length);
    if (voice->streamed) return AudioStreams_SetLoopEnd(voice, voice->loopEnd);
    alSourceLoopPointd(Audio_VoiceSource(voice), AL_LOOP_END, voice->loopEnd);
}
} // namespace

void Audio_SetTrackPosition(int32_t id, float seconds)
{
    seconds = std::max(seconds, 0.0f);
    if (IsQueueId(id))
    {
        g_pDebugConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id >= 0 && !Audio_IsVoiceId(id))
    {
        AudioSound* sound = Audio_GetSound(id);
        // For a sound this sets where later playbacks begin; running ones do not move. A position
        // at or past the end is ignored, as is any position while the length is unknown, which
        // reads as -1.
        if (sound && Audio_SoundLength(id) > seconds) sound->startOffset = seconds;
        return;
    }
    AudioVoice* voice = Audio_FindInstance(id);
    if (!voice) return;
    if (voice->streamed) return AudioStreams_Seek(voice, seconds);
    const ALint state = SourceState(voice);
    // A source that has finished is left alone, although its voice may still be active.
    if (state != AL_PLAYING && state != AL_PAUSED) return;
    alSourcef(Audio_VoiceSource(voice), AL_SEC_OFFSET, seconds);
    Audio_CheckALError("Set track position failed");
}

float Audio_GetTrackPosition(int32_t id)
{
    // Mirrors the setter: a sound id gives the start offset, a voice id the place in the running
    // playback. A queue id is answered from the voice that plays it.
    if (id >= 0 && !Audio_IsVoiceId(id) && !IsQueueId(id))
    {
        const AudioSound* sound = Audio_GetSound(id);
        return sound ? sound->startOffset : 0.0f;
    }
    AudioVoice* voice = PositionVoice(id);
    if (!voice) return 0.0f;
    if (!voice->streamed)
    {
        float seconds = 0.0f;
        alGetSourcef(Audio_VoiceSource(voice), AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (voice->stopRequested) return 0.0f;
    return AudioStreams_GetPosition(voice);
}

// In seconds, or not above 0 if it cannot be found. The result is stored on the sound, so the
// buffer or stream is examined only until a length is known.
float Audio_SoundLength(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        if (!voice) return -1.0f;
        id = voice->soundId;
    }
    AudioSound* sound = Audio_GetSound(id);
    if (!sound) return -1.0f;
    if (sound->length > 0.0f) return sound->length;
    if (!IsStreamed(sound))
    {
        if (sound->alBuffer == 0) return sound->length;
        ALint size = 0, bits = 0, channels = 0, frequency = 0;
        alGetBufferi(sound->alBuffer, AL_SIZE, &size);
        alGetBufferi(sound->alBuffer, AL_BITS, &bits);
        alGetBufferi(sound->alBuffer, AL_CHANNELS, &channels);
        alGetBufferi(sound->alBuffer, AL_FREQUENCY, &frequency);
        if (alGetError() != 0) return -1.0f;
        // A buffer that was never filled has no format: no length yet, rather
        // than a division by zero.
        if (channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
        // For 176400 bytes of 16-bit stereo: 176400 / 2 / 2 = 44100 frames, or one second at 44100
        // Hz. The check above for at least 8 bits keeps the second divisor from being 0.
        const int32_t frames = (size / channels) / (bits / 8);
        sound->length = static_cast<float>(frames) / static_cast<float>(frequency);
        return sound->length;
    }
    if (sound->fileName.empty() && sound->streamed)
    {
        g_pDebugConsole->Output("Warning: No path found for asset '%s'\n", sound->name.c_str());
        return sound->length;
    }
    AudioStreams_FillInfo(sound);
    return sound->length;
}

void Audio_SoundLoopStart(int32_t id, double seconds)
{
    if (Audio_IsVoiceId(id))
    {
        AudioVoice* voice = Audio_FindInstance(id);
        const AudioSound* sound = voice ? Audio_GetSound(voice->soundId) : nullptr;
        if (sound && !sound->isQueue) VoiceLoopStart(voice, seconds);
        return;
    }
    AudioSound* sound = Audio_GetSound(id);
    if (!sound || sound->isQueue) return;
    const double length = LoopBound(Audio_SoundLength(id));
    const double upper = sound->loopEnd > 0.0 ? sound->loopEnd : length;
    sound->loopStart = ClampD(seconds, 0.0, upper);
    const double value = sound->loopStart;
    // The voices get the value already limited for the sound, and each limits it again by its own
    // loop end, which may have been set separately.
    ForVoicesOf(id, [value](AudioVoice* v) { VoiceLoopStart(v, value); });
}

void Audio_SoundLoopEnd(int32_t id, double seconds)
{
    if (Audio_IsVoiceId(id))
    {
        AudioVoice* voice = Audio_FindInstance(id);
        const AudioSound* sound = voice ? Audio_GetSound(voice->soundId) : nullptr;
        if (sound && !sound->isQueue) VoiceLoopEnd(voice, seconds);
        return;
    }
    AudioSound* sound = Audio_GetSound(id);
    if (!sound || sound->isQueue) return;
    const double length = LoopBound(Audio_SoundLength(id));
    // Zero or less removes the loop end, and the loop then runs to the end of the sound. Other
    // values are held between the loop start and the length.
    sound->loopEnd = seconds <= 0.0 ? 0.0 : ClampD(seconds, sound->loopStart, length);
    const double value = sound->loopEnd;
    ForVoicesOf(id, [value](AudioVoice* v) { VoiceLoopEnd(v, value); });
}

double Audio_GetSoundLoopStart(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        return Usable(voice) ? voice->loopStart : 0.0;
    }
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? sound->loopStart : 0.0;
}

double Audio_GetSoundLoopEnd(int32_t id)
{
    if (Audio_IsVoiceId(id))
    {
        const AudioVoice* voice = Audio_FindInstance(id);
        return Usable(voice) ? voice->loopEnd : 0.0;
    }
    const AudioSound* sound = Audio_GetSound(id);
    return sound ? sound->loopEnd : 0.0;
}

// Looping belongs to a playback, not to a sound, so sound ids are ignored here and
// Audio_GetSoundLoop answers false for them.
void Audio_SoundLoop(int32_t id, bool loop)
{
    if (!Audio_IsVoiceId(id)) return;
    AudioVoice* voice = Audio_FindInstance(id);
    const AudioSound* sound = voice ? Audio_GetSound(voice->soundId) : nullptr;
    if (!sound || sound->isQueue || !Usable(voice)) return;
    // Stored for Audio_GetSoundLoop; the source or the stream code gets its own copy below.
    voice->loop = loop;
    if (voice->streamed) return AudioStreams_SetLooping(voice, loop);
    alSourcei(Audio_VoiceSource(voice), AL_LOOPING, loop ? 1 : 0);
}

bool Audio_GetSoundLoop(int32_t id)
{
    if (!Audio_IsVoiceId(id)) return false;
    const AudioVoice* voice = Audio_FindInstance(id);
    return Usable(voice) && voice->loop;
}
