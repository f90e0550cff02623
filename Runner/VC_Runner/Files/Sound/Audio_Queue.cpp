#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Base/Console.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/Audio_Capture.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Internal.h"

// Buffer sounds, play queues and recorders.

namespace
{
AudioEngineState& S()
{
    return Audio_State();
}

std::vector<AudioQueueEvent> g_QueueEvents;

// The first empty slot of a table, else a new one at its end.
size_t TakeSlot(std::vector<AudioSound*>& table)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return i;
    table.push_back(nullptr);
    return table.size() - 1;
}

void DestroySound(std::vector<AudioSound*>& table, size_t slot)
{
    AudioSound* sound = table[slot];
    if (sound->alBuffer != 0 && sound->alBuffer != 0xFFFFFFFFu && alIsBuffer(sound->alBuffer))
        alDeleteBuffers(1, &sound->alBuffer);
    delete sound;
    table[slot] = nullptr;
}

// The voice that plays the queue. A queue that ran dry leaves its voice free,
// and the next play of another sound may take it; it is then no longer the
// queue's.
AudioVoice* QueueVoice(AudioSound* queue, int32_t queueId)
{
    AudioVoice* voice = queue->queueVoice;
    if (voice && voice->soundId != queueId) queue->queueVoice = voice = nullptr;
    return voice;
}

// Frees the buffer sound that owns an AL buffer; its script buffer, or -1.
int32_t FreeBufferSoundOf(ALuint buffer)
{
    const std::vector<AudioSound*>& table = S().sounds[AudioTable_Buffer];
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] && table[i]->alBuffer == buffer)
            return Audio_FreeBufferSound(AUDIO_BUFFER_ID_BASE + static_cast<int32_t>(i));
    return -1;
}
} // namespace

int32_t Audio_CreateBufferSound(const uint8_t* base, int32_t bufferId, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t layout)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Buffer];
    const size_t slot = TakeSlot(table);
    auto* sound = new AudioSound();
    table[slot] = sound;
    const int32_t id = AUDIO_BUFFER_ID_BASE + static_cast<int32_t>(slot);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (Audio_CheckALError("Audio_CreateBufferSound(1)") != 0)
    {
        if (buffer) alDeleteBuffers(1, &buffer);
        DestroySound(table, slot);
        return -1;
    }
    sound->alBuffer = buffer;
    const bool stereo = layout == 1;
    const uint32_t format = bytesPerSample == 1 ? (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8)
                                                : (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
    alBufferData(buffer, format, base + offset, length, rate);
    if (Audio_CheckALError("Audio_CreateBufferSound(2)") != 0)
    {
        DestroySound(table, slot);
        g_pDebugConsole->Output(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    sound->channels = stereo ? 2 : 1;
    sound->sampleRate = rate;
    sound->length = static_cast<float>(length / (bytesPerSample * sound->channels)) / static_cast<float>(rate);
    sound->bufferId = bufferId;
    sound->name = "buffer sound";
    return id;
}

int32_t Audio_FreeBufferSound(int32_t id)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Buffer];
    const int32_t slot = id - AUDIO_BUFFER_ID_BASE;
    if (slot < 0 || slot >= static_cast<int32_t>(table.size()) || !table[static_cast<size_t>(slot)]) return -1;
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == id) Audio_StopVoice(voice, true);
    const int32_t bufferId = table[static_cast<size_t>(slot)]->bufferId;
    DestroySound(table, static_cast<size_t>(slot));
    return bufferId;
}

int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t layout, bool events)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Queue];
    const size_t slot = TakeSlot(table);
    auto* sound = new AudioSound();
    table[slot] = sound;
    const int32_t id = AUDIO_QUEUE_ID_BASE + static_cast<int32_t>(slot);
    sound->alBuffer = 0xFFFFFFFFu;
    sound->channels = 1;
    sound->length = 0.0f;
    sound->sampleRate = rate;
    sound->queueFormat = bytesPerSample == 1 ? 1 : 2;
    sound->queueLayout = layout;
    sound->isQueue = true;
    sound->queueEvents = events;
    sound->name = "play queue";
    g_pDebugConsole->Output("create queue %d\n", id);
    return id;
}

int32_t Audio_QueueSound(int32_t queueId, const uint8_t* base, int32_t bufferId, int32_t offset, int32_t length)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Queue];
    const int32_t slot = queueId - AUDIO_QUEUE_ID_BASE;
    AudioSound* queue = slot >= 0 && slot < static_cast<int32_t>(table.size()) ? table[static_cast<size_t>(slot)] : nullptr;
    if (!queue)
    {
        g_pDebugConsole->Output("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t soundId = Audio_CreateBufferSound(base, bufferId, queue->queueFormat, queue->sampleRate, offset,
                                                    length, queue->queueLayout);
    AudioSound* bufferSound = Audio_GetSound(soundId);
    if (soundId < 0 || !bufferSound)
    {
        g_pDebugConsole->Output("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    AudioVoice* voice = QueueVoice(queue, queueId);
    if (!voice || voice->stopping != 0)
    {
        AudioPlayRequest request;
        request.sound = queue;
        request.soundId = queueId;
        request.priority = 10.0f;
        voice = Audio_AllocVoice(queueId, 10.0f);
        if (!voice)
        {
            g_pDebugConsole->Output("audio_queue_buffer_sound: Failed to find free voice\n");
            Audio_FreeBufferSound(soundId);
            return -1;
        }
        Audio_InitVoice(voice, request);
        queue->queueVoice = voice;
    }
    const ALuint source = Audio_VoiceSource(voice);
    alSourceQueueBuffers(source, 1, &bufferSound->alBuffer);
    Audio_CheckALError("audio_queue_buffer_sound (queueing buffer)");
    alSourcei(source, AL_LOOPING, 0);
    return voice->instanceId;
}

void Audio_ReleaseQueuedBuffers(AudioVoice* voice, int32_t queueId, bool shutdown)
{
    if (!voice) return;
    const ALuint source = Audio_VoiceSource(voice);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    const AudioSound* sound = Audio_GetSound(voice->soundId);
    const bool events = sound && sound->isQueue && sound->queueEvents;
    for (ALint i = 0; i < processed; ++i)
    {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        const int32_t bufferId = FreeBufferSoundOf(buffer);
        if (events) g_QueueEvents.push_back({queueId, bufferId, static_cast<uint8_t>(shutdown ? 1 : 0)});
    }
}

void Audio_FreePlayQueue(int32_t queueId)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Queue];
    const int32_t slot = queueId - AUDIO_QUEUE_ID_BASE;
    if (slot < 0 || slot >= static_cast<int32_t>(table.size()) || !table[static_cast<size_t>(slot)]) return;
    AudioSound* queue = table[static_cast<size_t>(slot)];
    if (AudioVoice* voice = QueueVoice(queue, queueId))
    {
        const ALuint source = Audio_VoiceSource(voice);
        // Playing and stopping marks every queued buffer processed.
        alSourcePlay(source);
        alSourceStop(source);
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i)
        {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(source, 1, &buffer);
            const int32_t bufferId = FreeBufferSoundOf(buffer);
            if (queue->queueEvents) g_QueueEvents.push_back({queueId, bufferId, 1});
        }
        Audio_StopVoice(voice, true);
        voice->soundId = -1;
    }
    DestroySound(table, static_cast<size_t>(slot));
}

int32_t Audio_QueueEventCount()
{
    return static_cast<int32_t>(g_QueueEvents.size());
}

std::vector<AudioQueueEvent> Audio_TakeQueueEvents()
{
    std::vector<AudioQueueEvent> out;
    out.swap(g_QueueEvents);
    return out;
}

// ---------------------------------------------------------------------------
// Recording

namespace
{
struct AudioRecorder
{
    uint32_t frequency = 0;
    uint32_t format = 0;
    std::string deviceName;
    bool recording = false;
    ALCdevice_struct* device = nullptr;
};

std::vector<AudioRecorder*> g_Recorders;
std::vector<std::string> g_CaptureNames;
std::string g_FirstCaptureName;
bool g_HaveFirstName = false;

std::vector<std::string> HostList()
{
    std::vector<std::string> names;
    const char* list = alcGetString(nullptr, 0x310);
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

uint32_t HostAvailable(ALCdevice_struct* device)
{
    return device ? device->AvailableSamples() : 0;
}

const AudioCaptureBackend kHostCapture = {HostList, ALC_CaptureOpenDevice, ALC_CaptureStart, ALC_CaptureStop,
                                          HostAvailable, ALC_CaptureSamples, ALC_CaptureCloseDevice};
const AudioCaptureBackend* g_Capture = &kHostCapture;

AudioRecorder* Recorder(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(g_Recorders.size()) ? g_Recorders[static_cast<size_t>(index)]
                                                                           : nullptr;
}
} // namespace

void Audio_SetCaptureBackend(const AudioCaptureBackend* backend)
{
    g_Capture = backend ? backend : &kHostCapture;
    g_HaveFirstName = false;
    g_FirstCaptureName.clear();
    g_CaptureNames.clear();
}

int32_t Audio_RefreshCaptureDevices()
{
    const std::vector<std::string> names = g_Capture->list();
    const bool same = names.empty() ? !g_HaveFirstName : (g_HaveFirstName && names[0] == g_FirstCaptureName);
    if (same && (!names.empty() || g_CaptureNames.empty())) return static_cast<int32_t>(g_CaptureNames.size());
    g_HaveFirstName = !names.empty();
    g_FirstCaptureName = names.empty() ? std::string() : names[0];
    g_CaptureNames = names;
    return static_cast<int32_t>(g_CaptureNames.size());
}

int32_t Audio_RecorderCount()
{
    return Audio_RefreshCaptureDevices();
}

int32_t Audio_RecorderInfo(int32_t index, std::string& name)
{
    Audio_RefreshCaptureDevices();
    if (index < 0 || index >= static_cast<int32_t>(g_CaptureNames.size()))
    {
        g_pDebugConsole->Output("audio_get_recorder_info: device %d not available\n", index);
        return 1;
    }
    if (g_CaptureNames[static_cast<size_t>(index)].empty())
    {
        g_pDebugConsole->Output("audio_get_recorder_info: device %d no longer attached\n", index);
        return 1;
    }
    name = g_CaptureNames[static_cast<size_t>(index)];
    return 0;
}

int32_t Audio_StartRecording(int32_t index)
{
    Audio_RefreshCaptureDevices();
    if (index < 0 || index >= static_cast<int32_t>(g_CaptureNames.size()))
    {
        g_pDebugConsole->Output("audio_start_recording: device %d out of range\n", index);
        return -1;
    }
    const std::string& name = g_CaptureNames[static_cast<size_t>(index)];
    if (name.empty())
    {
        g_pDebugConsole->Output("audio_start_recording: device %d not available\n", index);
        return -1;
    }
    AudioRecorder* recorder = nullptr;
    for (AudioRecorder* r : g_Recorders)
        if (r && r->deviceName == name)
        {
            recorder = r;
            break;
        }
    if (recorder && recorder->recording)
    {
        g_pDebugConsole->Output("audio_start_recording: device %d already recording\n", index);
        return -1;
    }
    if (!recorder)
    {
        size_t slot = g_Recorders.size();
        for (size_t i = 0; i < g_Recorders.size(); ++i)
            if (!g_Recorders[i])
            {
                slot = i;
                break;
            }
        if (slot == g_Recorders.size()) g_Recorders.push_back(nullptr);
        recorder = new AudioRecorder();
        g_Recorders[slot] = recorder;
        recorder->device = g_Capture->open(name.c_str());
        Audio_CheckALError("alcCaptureOpenDevice");
        if (!recorder->device)
        {
            delete recorder;
            g_Recorders[slot] = nullptr;
            g_pDebugConsole->Output("audio_start_recording : Unable to open recording device '%s'\n",
                                    name.c_str());
            return -1;
        }
        recorder->frequency = 16000;
        recorder->format = AL_FORMAT_MONO16;
        recorder->deviceName = name;
    }
    g_Capture->start(recorder->device);
    Audio_CheckALError("alcCaptureStart");
    recorder->recording = true;
    for (size_t i = 0; i < g_Recorders.size(); ++i)
        if (g_Recorders[i] == recorder) return static_cast<int32_t>(i);
    g_pDebugConsole->Output("audio_start_recording: error finding recording device\n");
    return -1;
}

int32_t Audio_StopRecording(int32_t index)
{
    AudioRecorder* r = Recorder(index);
    if (!r || !r->recording)
    {
        g_pDebugConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", index);
        return -1;
    }
    g_Capture->stop(r->device);
    g_Capture->close(r->device);
    delete r;
    g_Recorders[static_cast<size_t>(index)] = nullptr;
    return 0;
}

int32_t Audio_RecorderSlotCount()
{
    return static_cast<int32_t>(g_Recorders.size());
}

int32_t Audio_RecorderAvailable(int32_t index)
{
    const AudioRecorder* r = Recorder(index);
    if (!r || !r->recording) return 0;
    return static_cast<int32_t>(2 * g_Capture->available(r->device));
}

void Audio_RecorderRead(int32_t index, void* destination, int32_t bytes)
{
    AudioRecorder* r = Recorder(index);
    if (!r || !r->recording || bytes <= 0 || !destination) return;
    g_Capture->read(r->device, destination, static_cast<uint32_t>(bytes) / 2);
}

void Audio_RecordersShutdown()
{
    for (size_t i = 0; i < g_Recorders.size(); ++i)
    {
        if (!g_Recorders[i]) continue;
        if (g_Recorders[i]->recording) g_Capture->stop(g_Recorders[i]->device);
        g_Capture->close(g_Recorders[i]->device);
        delete g_Recorders[i];
    }
    g_Recorders.clear();
}
