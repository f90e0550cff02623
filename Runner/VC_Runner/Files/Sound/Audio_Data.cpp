/*
 * Registers the game's sounds, binds them to encoded data held in memory, and loads and unloads
 * audio groups. Binding sets each sound's data pointer, and preparing turns that pointer into an
 * AL buffer or a view of the compressed bytes. Binding therefore comes first. Audio_PrepareSounds
 * counts each group's sounds and prepares group 0, while other groups are prepared on a thread of
 * their own started by Audio_GroupStartLoad. Audio_GroupStep moves groups on from loading to
 * loaded and from unloading to unloaded, and fills the two queues from which the caller collects
 * finished ids and blocks to free.
 */
#include "Files/Sound/Audio_Data.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Decode.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Memory.h"
#include "Files/Sound/Audio_Stream.h"

namespace
{
AudioEngineState& S()
{
    return Audio_State();
}

// Both 0 and 0xFFFFFFFF count as having no buffer, so neither value reaches the AL calls.
bool HasALBuffer(const AudioSound* s)
{
    return s->alBuffer != 0 && s->alBuffer != 0xFFFFFFFFu;
}

// Ends with alBuffer at 0 in every case, so a second call does nothing more.
void DropALBuffer(AudioSound* s)
{
    if (HasALBuffer(s) && alIsBuffer(s->alBuffer)) alDeleteBuffers(1, &s->alBuffer);
    s->alBuffer = 0;
}

// A group's file data is about to be handed back and freed: its sounds keep
// no buffer over it and no pointer into it. The next load binds them again.
void ForgetGroupData(const std::vector<AudioSound*>& sounds)
{
    for (AudioSound* sound : sounds)
    {
        DropALBuffer(sound);
        sound->data = nullptr;
        sound->compressedData = nullptr;
        sound->compressedSize = 0;
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Registration and preparation

int32_t Audio_RegisterSound(const AudioSoundInput& in)
{
    auto* sound = new AudioSound();
    sound->name = in.name ? in.name : "";
    if (in.fileName) sound->fileName = in.fileName;
    sound->gain.Init(in.gain);
    sound->audioIndex = in.audioIndex;
    sound->audioGroup = in.group;
    // Below 100, kind 0 is a plain sound and 1 or more is both streamed and compressed. From 100
    // up, a kind that is not listed, such as 101, leaves all three flags at their defaults.
    if (in.kind < 100)
        sound->streamed = sound->compressed = in.kind >= 1;
    else if (in.kind == 100)
        sound->streamed = sound->compressed = true;
    else if (in.kind == 102)
        sound->compressed = true;
    else if (in.kind == 103)
        sound->decodeOnLoad = true;

    std::vector<AudioSound*>& table = S().sounds[AudioTable_Asset];
    std::vector<std::string>& names = S().assetNames;
    // The names run parallel to the sound table, so they are brought to its size before either is
    // written by index.
    names.resize(table.size());
    std::string plain = sound->name;
    // Only the last dot and what follows it are cut: "door.open.wav" becomes "door.open". The
    // sound itself keeps the full name.
    const size_t dot = plain.rfind('.');
    if (dot != std::string::npos) plain.resize(dot);
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (table[i]) continue;
        table[i] = sound;
        names[i] = plain;
        return static_cast<int32_t>(i);
    }
    table.push_back(sound);
    names.push_back(plain);
    return static_cast<int32_t>(table.size() - 1);
}

// Stores the pointer without copying, so the block behind entry has to outlive the binding. The
// first sound with this group and index takes it and ends the search.
void Audio_BindAudioData(int32_t group, int32_t audioIndex, const uint8_t* entry)
{
    for (AudioSound* sound : S().sounds[AudioTable_Asset])
    {
        if (sound && sound->audioGroup == group && sound->audioIndex == audioIndex)
        {
            sound->data = entry;
            return;
        }
    }
}

// Returns false only when the offset table itself does not fit. A bad single entry is logged and
// skipped, and the rest still bind.
bool Audio_BindAUDO(const uint8_t* payload, uint32_t payloadSize, const uint8_t* base, uint64_t baseSize,
                    int32_t group)
{
    DataReader table(payload, payloadSize);
    DataReader::List list = table.CountedList(0);
    if (!table.ok())
    {
        g_pDebugConsole->Output("Audio data table of group %d runs past its block\n", group);
        return false;
    }
    for (uint32_t i = 0; i < list.count; ++i)
    {
        // Offsets count from base, not from payload. With baseSize 100, an entry at 90 may hold 6
        // bytes, as 90 + 4 + 6 = 100, but not 7. The sums are 64-bit so that a large offset or
        // length cannot wrap past the test.
        const uint32_t offset = list[i];
        const uint8_t* entry = nullptr;
        if (offset != 0)
        {
            // The entry's length word and its bytes must lie inside the block.
            if (uint64_t(offset) + 4 > baseSize ||
                uint64_t(offset) + 4 + DataReader::LoadU32(base + offset) > baseSize)
            {
                g_pDebugConsole->Output("Audio entry %u of group %d runs past its block\n", i, group);
                continue;
            }
            entry = base + offset;
        }
        // A zero offset arrives here as null and clears the sound's data, whereas a skipped entry
        // leaves the earlier binding in place.
        Audio_BindAudioData(group, static_cast<int32_t>(i), entry);
    }
    return true;
}

// Decodes the whole stream into one 16-bit block and returns an AL buffer filled from it, or 0
// when there is no input, the stream does not open or the block cannot be allocated.
uint32_t Audio_DecodeOgg(AudioSound* sound)
{
    if (!sound || !sound->compressedData || sound->compressedSize <= 0) return 0;
    g_pDebugConsole->Output("Decoding ogg %s ...\n", sound->name.c_str());
    OggMemorySource source{static_cast<const uint8_t*>(sound->compressedData),
                           static_cast<uint32_t>(sound->compressedSize), 0};
    OggVorbis_File file;
    const int32_t e = Ogg_OpenMemory(file, source);
    if (e != 0)
    {
        g_pDebugConsole->Output("Error %d opening ogg stream for %s\n", e, sound->name.c_str());
        return 0;
    }
    vorbis_info* info = ov_info(&file, -1);
    const int32_t channels = info->channels;
    const int64_t frames = ov_pcm_total(&file, -1);
    // A mono frame takes 2 bytes and a stereo frame 4, so 44100 stereo frames need 176400 bytes. A
    // zero or negative frame count gives 0 and ends in the failure branch below.
    const int64_t total = frames > 0 ? frames * (channels == 1 ? 2 : 4) : 0;
    // The AL layer takes 32-bit sizes; a larger stream cannot be held.
    char* samples = total > 0 && total <= 0x7FFFFFFF ? static_cast<char*>(Audio_AlignedAlloc(static_cast<size_t>(total), 16)) : nullptr;
    if (!samples)
    {
        g_pDebugConsole->Output("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                                static_cast<long long>(total), sound->name.c_str());
        ov_clear(&file);
        return 0;
    }
    int64_t read = 0;
    int section = 0;
    while (read < total)
    {
        // The last request shrinks to what is left, so a read never passes the end of the block:
        // 10000 bytes can go as 4096, 4096 and 1808.
        const int want = static_cast<int>(std::min<int64_t>(total - read, 4096));
        const long n = Ogg_Read(file, samples + read, want, &section);
        if (n <= 0)
        {
            if (n < 0) g_pDebugConsole->Output("ov_read error: %ld\n", n);
            break;
        }
        // A later link with another layout would not fit this buffer's format.
        vorbis_info* now = ov_info(&file, section);
        if (!now || now->channels != channels) break;
        read += n;
    }
    // A short decode is logged but not refused: the buffer is given the bytes that were read, not
    // the size expected.
    if (read != total)
        g_pDebugConsole->Output("Ogg unexpected decompressed size: %d (expected: %lld)\n",
                                static_cast<int>(read), static_cast<long long>(total));
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples, static_cast<int32_t>(read),
                 static_cast<int32_t>(info->rate));
    Audio_CheckALError("DecompressOgg: alBufferData");
    // The rate in info belongs to the open file, so the file is closed only after alBufferData has
    // used it.
    ov_clear(&file);
    // Once a buffer exists the samples stay allocated behind it; they are freed here only if none
    // was made.
    if (buffer == 0) Audio_AlignedFree(samples);
    return buffer;
}

// Does nothing for a sound without bound data or one that belongs to another group. With no groups
// at all, every bound sound is moved to group 0 first.
void Audio_PrepareSoundData(AudioSound* sound, int32_t group)
{
    if (!sound || !sound->data) return;
    if (Audio_GroupCount() == 0) sound->audioGroup = 0;
    else if (sound->audioGroup != group) return;
    // A streamed sound with a file name of its own takes nothing from the bound entry.
    if (sound->streamed && !sound->fileName.empty()) return;
    const auto* entry = static_cast<const uint8_t*>(sound->data);
    // An entry is a 32-bit length followed by that many bytes. Below, the length is capped at
    // 0x7FFFFFFF because compressedSize is signed.
    const uint32_t length = DataReader::LoadU32(entry);
    const uint8_t* bytes = entry + 4;
    if (sound->decodeOnLoad)
    {
        sound->compressedData = bytes;
        sound->compressedSize = static_cast<int32_t>(std::min<uint32_t>(length, 0x7FFFFFFF));
        DropALBuffer(sound);
        sound->alBuffer = Audio_DecodeOgg(sound);
        // The decoded samples are a separate allocation, not part of the group's block, so the
        // buffer is made their owner.
        if (sound->alBuffer) alBufferSetOwnsData(sound->alBuffer);
        sound->length = -1.0f;
    }
    else if (sound->compressed)
    {
        // Nothing is decoded here: the sound only points into the block, which must stay in memory
        // while the sound can play.
        sound->compressedData = bytes;
        sound->compressedSize = static_cast<int32_t>(std::min<uint32_t>(length, 0x7FFFFFFF));
    }
    else
    {
        DropALBuffer(sound);
        const uint32_t buffer = WAV_Load(bytes, length);
        // A buffer that comes with an AL error is deleted again, and the sound is left with
        // alBuffer at 0.
        if (buffer != 0 && alGetError() == AL_NO_ERROR) sound->alBuffer = buffer;
        else if (buffer != 0) alDeleteBuffers(1, &buffer);
        sound->length = -1.0f;
    }
}

// ---------------------------------------------------------------------------
// Audio groups

namespace
{
// Indexed by AudioGroup::state, so the order here fixes the meaning of the numbers 0 to 3 used
// below.
const char* const kGroupStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// One group and its load. The id equals the group's index in g_Groups. The load thread writes
// soundsLoaded, percent and threadDone; the last two are atomic because other threads read them
// while it runs.
struct AudioGroup
{
    int32_t state = 0;
    int32_t id = 0;
    int32_t soundCount = 0;
    int32_t soundsListed = 0;
    int32_t soundsLoaded = 0;
    std::atomic<int32_t> percent{0};
    bool threadStarted = false;
    std::atomic<bool> threadDone{false};
    uint8_t* data = nullptr;
    std::string name;
    std::thread thread;
    std::vector<AudioSound*> sounds;
    GainRamp gain;
};

std::vector<AudioGroup*> g_Groups;
// Ids of finished loads, oldest first, waiting for Audio_GroupNextLoaded.
std::deque<int32_t> g_LoadedIds;
// Blocks that no group uses any more, waiting for the caller to free them. They must come from
// new[], since Audio_GroupsClear releases leftovers with delete[].
std::deque<uint8_t*> g_HandedBack;

AudioGroup* Group(int32_t id)
{
    return id >= 0 && id < static_cast<int32_t>(g_Groups.size()) ? g_Groups[static_cast<size_t>(id)] : nullptr;
}

void SetState(AudioGroup* g, int32_t state)
{
    g->state = state;
    g_pDebugConsole->Output("Audio group %d -> %s\n", g->id, kGroupStateNames[state]);
}

// Body of the load thread. It leaves the group's state alone and reports through threadDone, set
// last, so that Audio_GroupStep makes the change.
void LoadGroupSounds(AudioGroup* g)
{
    for (AudioSound* sound : S().sounds[AudioTable_Asset])
    {
        if (!sound || sound->audioGroup != g->id) continue;
        Audio_PrepareSoundData(sound, g->id);
        ++g->soundsLoaded;
        // Whole percent, rounded down: 3 of 8 sounds give 300 / 8 = 37.
        if (g->soundCount > 0) g->percent.store(g->soundsLoaded * 100 / g->soundCount);
    }
    g->threadDone.store(true);
}

// Voices whose id lies outside the asset table are passed over, as only asset sounds are matched
// to groups here.
bool GroupPlaying(int32_t id)
{
    for (AudioVoice* voice : S().voices)
    {
        if (!voice->active) continue;
        const AudioSound* sound =
            voice->soundId / AUDIO_ID_SPACE == AudioTable_Asset ? Audio_GetSound(voice->soundId) : nullptr;
        if (sound && sound->audioGroup == id) return true;
    }
    // A sync group's tracks are no voices, but decode from the group's data.
    return AudioSync_HoldsAudioGroup(id);
}

void JoinLoad(AudioGroup* g)
{
    if (g->thread.joinable()) g->thread.join();
}
} // namespace

int32_t Audio_GroupCreate(const char* name)
{
    auto* g = new AudioGroup();
    g->id = static_cast<int32_t>(g_Groups.size());
    g->name = name ? name : "";
    g->gain.Init(1.0f);
    g_Groups.push_back(g);
    return g->id;
}

int32_t Audio_GroupCount()
{
    return static_cast<int32_t>(g_Groups.size());
}

// Id 0 counts as loaded even if no group was created.
bool Audio_GroupIsLoaded(int32_t id)
{
    if (id == 0) return true;
    const AudioGroup* g = Group(id);
    return g && g->state == 2;
}

bool Audio_GroupIsLoading(int32_t id)
{
    const AudioGroup* g = Group(id);
    return id > 0 && g && g->state == 1;
}

// Can read 100 while the group is still loading, because the state changes only in the next
// Audio_GroupStep.
double Audio_GroupLoadProgress(int32_t id)
{
    if (Audio_GroupIsLoaded(id)) return 100.0;
    const AudioGroup* g = Group(id);
    return g && g->state == 1 ? g->percent.load() : 0.0;
}

const char* Audio_GroupName(int32_t id)
{
    const AudioGroup* g = Group(id);
    return g ? g->name.c_str() : "<undefined>";
}

float Audio_GroupGetGain(int32_t id)
{
    const AudioGroup* g = Group(id);
    return g ? g->gain.current : 1.0f;
}

float Audio_GroupGain(int32_t id)
{
    return Audio_GroupGetGain(id);
}

void Audio_GroupSetGain(int32_t id, float gain, int32_t milliseconds)
{
    AudioGroup* g = Group(id);
    if (!g) return;
    // Written as a >= test so that NaN, like a negative gain, becomes 0.
    g->gain.Set(gain >= 0.0f ? gain : 0.0f, milliseconds > 0 ? milliseconds : 0);
}

int32_t Audio_GroupSoundCount(int32_t id)
{
    const AudioGroup* g = Group(id);
    return g ? g->soundCount : 0;
}

std::vector<int32_t> Audio_GroupSounds(int32_t id)
{
    std::vector<int32_t> out;
    const std::vector<AudioSound*>& table = S().sounds[AudioTable_Asset];
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] && table[i]->audioGroup == id) out.push_back(static_cast<int32_t>(i));
    return out;
}

// Needs the groups, sounds and bindings in place. It counts each group's sounds, sizes the lists,
// then fills them with soundsListed as the write position. Until it has run, soundCount is 0 and
// Audio_GroupStartLoad refuses the group.
void Audio_PrepareSounds()
{
    for (AudioGroup* g : g_Groups)
    {
        g->soundCount = 0;
        g->soundsListed = 0;
        g->sounds.clear();
    }
    const std::vector<AudioSound*>& table = S().sounds[AudioTable_Asset];
    for (AudioSound* sound : table)
        if (AudioGroup* g = sound ? Group(sound->audioGroup) : nullptr) ++g->soundCount;
    for (AudioGroup* g : g_Groups) g->sounds.resize(static_cast<size_t>(g->soundCount));
    for (AudioSound* sound : table)
        if (AudioGroup* g = sound ? Group(sound->audioGroup) : nullptr) g->sounds[static_cast<size_t>(g->soundsListed++)] = sound;
    // Group 0 is prepared at once on the calling thread; sounds of other groups return early and
    // wait for their own load.
    for (AudioSound* sound : table) Audio_PrepareSoundData(sound, 0);
}

bool Audio_GroupCanStartLoad(int32_t id)
{
    const AudioGroup* g = Group(id);
    return g && g->soundCount >= 1 && g->state == 0;
}

bool Audio_GroupIsUnloading(int32_t id)
{
    const AudioGroup* g = Group(id);
    return g && g->state == 3;
}

// The group's entries must be bound before this call, since the thread reads them straight away.
// On false the block was not taken and stays with the caller; on true the group keeps it until it
// is handed back.
bool Audio_GroupStartLoad(int32_t id, uint8_t* data)
{
    AudioGroup* g = Group(id);
    if (!Audio_GroupCanStartLoad(id)) return false;
    g->data = data;
    SetState(g, 1);
    g->soundsLoaded = 0;
    g->percent.store(0);
    // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
    // joined first. Only then is threadDone cleared, or the next step could take the old result
    // for the new load.
    JoinLoad(g);
    g->threadDone.store(false);
    g->thread = std::thread(LoadGroupSounds, g);
    g->threadStarted = true;
    return true;
}

// Waits for the thread only. The group still reads as loading until Audio_GroupStep runs.
void Audio_GroupWaitForLoad(int32_t id)
{
    if (AudioGroup* g = Group(id)) JoinLoad(g);
}

void Audio_GroupStopAll(int32_t id)
{
    for (AudioVoice* voice : S().voices)
    {
        if (!voice->active) continue;
        const AudioSound* sound =
            voice->soundId / AUDIO_ID_SPACE == AudioTable_Asset ? Audio_GetSound(voice->soundId) : nullptr;
        if (sound && sound->audioGroup == id) Audio_StopVoice(voice, false);
    }
}

// Only starts the unload, and only for a loaded group other than 0. The block is released by a
// later Audio_GroupStep, once no voice or sync group uses it.
bool Audio_GroupUnload(int32_t id)
{
    AudioGroup* g = Group(id);
    if (id <= 0 || !g || g->state != 2) return false;
    SetState(g, 3);
    Audio_GroupStopAll(id);
    return true;
}

// Has to be called regularly: loads, unloads and gain ramps advance only here. A group changes
// state at most once per call.
void Audio_GroupStep()
{
    for (size_t i = 1; i < g_Groups.size(); ++i)
    {
        AudioGroup* g = g_Groups[i];
        if (g->state == 3 && !GroupPlaying(g->id))
        {
            // The sounds let go of the block before it is queued, as the caller may free it as
            // soon as it is collected.
            ForgetGroupData(g->sounds);
            if (g->data) g_HandedBack.push_back(g->data);
            g->data = nullptr;
            SetState(g, 0);
        }
        else if (g->state == 1 && g->threadDone.load())
        {
            SetState(g, 2);
            JoinLoad(g);
            g_LoadedIds.push_back(g->id);
        }
    }
    for (AudioGroup* g : g_Groups) g->gain.Advance();
}

// Reports each finished load once, and -1 when none is left.
int32_t Audio_GroupNextLoaded()
{
    if (g_LoadedIds.empty()) return -1;
    const int32_t id = g_LoadedIds.front();
    g_LoadedIds.pop_front();
    return id;
}

// Passes ownership of one block to the caller, or returns null when none is waiting.
uint8_t* Audio_GroupNextDataToFree()
{
    if (g_HandedBack.empty()) return nullptr;
    uint8_t* data = g_HandedBack.front();
    g_HandedBack.pop_front();
    return data;
}

void Audio_GroupsClear()
{
    for (AudioGroup* g : g_Groups)
    {
        // A load still running finishes first: its thread reads the group.
        JoinLoad(g);
        if (g->data)
        {
            ForgetGroupData(g->sounds);
            g_HandedBack.push_back(g->data);
        }
        delete g;
    }
    g_Groups.clear();
    g_LoadedIds.clear();
    // Nothing frees the handed-back blocks once the engine is gone.
    for (uint8_t* data : g_HandedBack) delete[] data;
    g_HandedBack.clear();
}
