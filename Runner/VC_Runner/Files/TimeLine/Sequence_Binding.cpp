/*
 * Ties a sequence's track tree to the running game, with sound emitters for audio keys and game
 * instances for instance keys. Both are stored on the CSequenceInstance under the list of objects
 * that leads to the key. The walks keep that list on one shared stack, pushing each track,
 * keyframe, key and nested sequence on the way down and popping it on the way up. A lookup
 * therefore finds its entry only if the caller pushed the same start, normally the root sequence,
 * before the walk. Binding fills the maps, the control switch marks the bound instances, and the
 * two release methods undo both.
 */
#include "Files/Base/GC.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/TimeLine/Sequence.h"

#include <algorithm>
#include <vector>

// What a playing sequence instance owns in the game: one audio emitter per
// audio key and one game instance per instance key. Both are keyed by the
// key's path, so a nested sequence used twice gets two of each.

namespace
{
// The pointers serve only as identities: they are compared here and never followed.
std::vector<const void*> g_TrackPath;

// The sequence marks a driven game instance carries.
constexpr uint32_t kDrivenFlags = INST_IN_SEQUENCE | INST_MADE_BY_SEQUENCE;

// Visits every channel key of a keyframed track with the keyframe and the key
// pushed on the path.
template <typename Key, typename Visit> void ForEachKey(IKeyframeStore* store, Visit&& visit)
{
    if (!store) return;
    for (Keyframe* keyframe : store->m_keys)
    {
        TrackPath_Push(keyframe);
        for (auto& entry : *keyframe->m_channels)
        {
            // A null result is skipped before the push, so pushes and pops stay paired.
            auto* key = TrackKey_As<Key>(entry.v);
            if (!key) continue;
            TrackPath_Push(key);
            visit(key);
            // Visitors leave early with return, which ends only the lambda, so this pop still
            // runs.
            TrackPath_Pop();
        }
        TrackPath_Pop();
    }
}

// Walks the nested sequences a sequence track's keys name, running `walk` on
// each one's first track with the nested sequence pushed.
template <typename Walk> void ForEachNestedSequence(CSequenceBaseTrack* track, Walk&& walk)
{
    ForEachKey<CSequenceTrackKey>(track->GetKeyframeStore(), [&](CSequenceTrackKey* key) {
        if (key->m_sequence == -1) return;
        CSequence* nested = Sequence_Get(key->m_sequence);
        // A sequence that nests itself would never end the walk.
        if (!nested || TrackPath_Contains(nested)) return;
        // The push puts the nested sequence into the key path and also feeds the cycle test above:
        // A holding B holding A stops at the second A, provided the caller pushed the first.
        TrackPath_Push(nested);
        walk(nested->m_firstTrack);
        TrackPath_Pop();
    });
}

// Layer -1 means no layer, and the instance is then created at depth 0. Both ways start at
// position 0, 0.
CInstance* CreateDriven(CSequenceInstance* owner, int32_t objectIndex, int32_t layer)
{
    if (layer == -1) return Command_InstanceCreateDepth(objectIndex, 0.0f, 0.0f, 0, owner, nullptr);
    return Command_InstanceCreateLayer(objectIndex, 0.0f, 0.0f, layer, owner, nullptr);
}

int32_t IdOf(CInstance* instance)
{
    return instance ? instance->m_id : -1;
}
} // namespace

void TrackPath_Push(const void* object)
{
    g_TrackPath.push_back(object);
}

void TrackPath_Pop()
{
    if (!g_TrackPath.empty()) g_TrackPath.pop_back();
}

int32_t TrackPath_Count()
{
    return int32_t(g_TrackPath.size());
}

bool TrackPath_Contains(const void* object)
{
    return std::find(g_TrackPath.begin(), g_TrackPath.end(), object) != g_TrackPath.end();
}

// Hands out the vector's own buffer and length. A later push may move that buffer, so take the
// path right where it is used.
SequenceKeyPath TrackPath_Current()
{
    return {g_TrackPath.data(), int32_t(g_TrackPath.size())};
}

void Sequence_CreateAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* track)
{
    for (; track; track = track->m_next)
    {
        TrackPath_Push(track);
        if (track->m_type == TRACK_AUDIO)
        {
            ForEachKey<CAudioTrackKey>(track->GetKeyframeStore(), [&](CAudioTrackKey* key) {
                if (key->m_soundIndex == -1) return;
                const SequenceKeyPath at = TrackPath_Current();
                // A start after the first adds only the missing emitters. The same test stops a
                // second emitter when a mask or subject track is reached again through the
                // sub-track walk below, since its path is the same.
                if (instance->m_audio.Contains(at)) return;
                const int32_t emitter = Audio_EmitterCreate();
                // No emitter now: the next start tries again.
                if (!Audio_EmitterExists(emitter)) return;
                instance->m_audio.Insert(at, SequenceAudioEntry{-1, 1, emitter});
            });
        }
        else if (track->m_type == TRACK_CLIPMASK)
        {
            Sequence_CreateAudioEmitters(instance, track->FindSubTrackOfType(TRACK_CLIPMASK_MASK));
            Sequence_CreateAudioEmitters(instance, track->FindSubTrackOfType(TRACK_CLIPMASK_SUBJECT));
        }
        else if (track->m_type == TRACK_SEQUENCE)
        {
            ForEachNestedSequence(track, [&](CSequenceBaseTrack* first) { Sequence_CreateAudioEmitters(instance, first); });
        }
        Sequence_CreateAudioEmitters(instance, track->m_firstSub);
        TrackPath_Pop();
    }
}

// Keys whose object equals `from`, or all of them for -3, have their entry replaced; the others
// get an instance if they lack one. With from 5 and to 9, a key of object 5 only records object 9,
// and a later pass that does not match 5 creates it. With to 10042 the entry takes that existing
// instance and leaves `created` at 0. A `from` of -1 matches nothing, because keys without an
// object are skipped first.
void Sequence_BindInstanceTracks(CSequenceInstance* instance, CSequenceBaseTrack* track, int32_t from, int32_t to,
                                 int32_t layer)
{
    for (; track; track = track->m_next)
    {
        TrackPath_Push(track);
        if (track->m_type == TRACK_INSTANCE)
        {
            ForEachKey<CInstanceTrackKey>(track->GetKeyframeStore(), [&](CInstanceTrackKey* key) {
                if (key->m_objectIndex == -1) return;
                // Creating and destroying game instances runs their events, which
                // may play sequences: the path and the map are read afresh after.
                SequenceBindingEntry* entry = instance->m_bindings.Find(TrackPath_Current());
                if (from == -3 || from == key->m_objectIndex)
                {
                    if (entry)
                    {
                        // Only an instance made for the sequence is destroyed; one supplied by id
                        // belongs to someone else and is merely unbound.
                        if (entry->created && entry->instanceId >= 0)
                        {
                            CInstance* driven = Instance_FindById(entry->instanceId);
                            if (driven) Command_InstanceDestroy(driven);
                        }
                        instance->m_bindings.Remove(TrackPath_Current());
                    }
                    SequenceBindingEntry fresh{key, -1, -1, 0};
                    // Ids start at 10000: below that `to` names an object.
                    if (to >= 10000)
                        fresh.instanceId = to;
                    else
                        fresh.overrideObject = to, fresh.created = 1;
                    instance->m_bindings.Insert(TrackPath_Current(), fresh);
                }
                else if (entry)
                {
                    // This is the second half of an override: the replacement object is recorded
                    // but has no instance yet.
                    if (entry->overrideObject != -1 && entry->instanceId == -1)
                    {
                        const int32_t id = IdOf(CreateDriven(instance, entry->overrideObject, layer));
                        if ((entry = instance->m_bindings.Find(TrackPath_Current()))) entry->instanceId = id;
                    }
                }
                else
                {
                    const int32_t id = IdOf(CreateDriven(instance, key->m_objectIndex, layer));
                    instance->m_bindings.Insert(TrackPath_Current(), SequenceBindingEntry{key, -1, id, 1});
                }
                // The binding stores a pointer to the key, so the collector is told that the
                // sequence instance now refers to it.
                GC_WriteBarrier(instance, key);
            });
        }
        else if (track->m_type == TRACK_SEQUENCE)
        {
            ForEachNestedSequence(track, [&](CSequenceBaseTrack* first) {
                Sequence_BindInstanceTracks(instance, first, from, to, layer);
            });
        }
        Sequence_BindInstanceTracks(instance, track->m_firstSub, from, to, layer);
        TrackPath_Pop();
    }
}

// Switches INST_IN_SEQUENCE and the back pointer together. INST_MADE_BY_SEQUENCE stays as it is
// and is cleared in ReleaseInstances.
void Sequence_SetInstancesControlled(CSequenceInstance* instance, bool on)
{
    if (!instance) return;
    for (auto& e : instance->m_bindings)
    {
        if (e.v.instanceId < 0) continue;
        CInstance* driven = Instance_FindById(e.v.instanceId);
        if (!driven) continue;
        if (on)
        {
            driven->m_instanceFlags |= INST_IN_SEQUENCE;
            driven->m_pSequenceInstance = instance;
            GC_WriteBarrier(driven, instance);
        }
        else
        {
            driven->m_instanceFlags &= ~uint32_t(INST_IN_SEQUENCE);
            driven->m_pSequenceInstance = nullptr;
        }
    }
}

void CSequenceInstance::ReleaseInstances()
{
    for (auto& e : m_bindings)
    {
        if (e.v.instanceId < 0) continue;
        CInstance* driven = Instance_FindById(e.v.instanceId);
        if (driven)
        {
            // Marks and back pointer go before the destroy, so events run by it see an instance
            // that no longer belongs to the sequence.
            driven->m_instanceFlags &= ~kDrivenFlags;
            driven->m_pSequenceInstance = nullptr;
            if (e.v.created) Command_InstanceDestroy(driven);
        }
        // The entry stays in the map, so a recorded override can create its replacement again on a
        // later bind.
        e.v.instanceId = -1;
    }
}

void CSequenceInstance::ReleaseAudio()
{
    for (auto& e : m_audio)
    {
        if (!Audio_EmitterExists(e.v.emitter)) continue;
        // The sound is stopped while its emitter still exists, and only then is the emitter freed.
        if (e.v.soundId >= 0) Audio_StopSound(e.v.soundId);
        Audio_EmitterFree(e.v.emitter);
        e.v.soundId = -1;
        e.v.emitter = -1;
    }
    m_audio.Clear();
}
