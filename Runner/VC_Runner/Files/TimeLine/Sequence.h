#pragma once
#include "Files/Base/ObjectModel.h"
#include "Platform/CHashMap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Sequences and animation curves: script-visible objects that the collector
// manages. Every object of the family carries a change stamp; a container's
// stamp is raised to its children's when asked whether it changed, at most
// once per value of the change counter, so caches rebuild only after a real
// change. Keyframe stores stay sorted by frame with no two keys at one frame.

class CAnimCurve;
class CSequence;
class CSequenceBaseTrack;
class DataReader;

extern uint32_t g_SequenceChangeCounter;

// True while the collector manages the family: destructors then free only
// their own storage and tables keep objects alive through the root container.
bool Sequence_CollectorOwns();

class CSequenceBaseClass : public KXObjectBase
{
  public:
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    virtual void PropagateChanges(uint32_t stamp);
    bool HasChangedSince(uint32_t stamp);
    uint32_t MarkChanged();
    // Raises the own stamp to a child's when the child changed since it.
    void TakeChildStamp(CSequenceBaseClass* child);

    uint32_t m_changeStamp;
    uint32_t m_visitStamp;
    uint8_t m_inTable = 0; // held by the sequence, instance or curve table
};

// ---------------------------------------------------------------------------
// Animation curves

class CCurvePoint : public CSequenceBaseClass
{
  public:
    CCurvePoint();
    float m_x = 0.0f, m_value = 0.0f;
    float m_inDx = 0.0f, m_inDy = 0.0f, m_outDx = 0.0f, m_outDy = 0.0f;
};

struct CurveSample
{
    float x, value;
};

// A real track's value, or a colour track's packed colour (red in the low
// byte, alpha in the high byte).
union ParameterValue
{
    float real;
    uint32_t colour;
};

class CAnimCurveChannel : public CSequenceBaseClass
{
  public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void PropagateChanges(uint32_t stamp) override;

    bool CacheNeedsRebuild();
    void RebuildCache();
    void SampleCatmullRom();
    void SampleBezier();
    CurveSample* AppendSample();
    void SetPoints(std::vector<CCurvePoint*> points);

    char* m_name = nullptr;
    int32_t m_type = 0; // 0 linear, 1 catmull-rom, 2 bezier
    int32_t m_iterations = 16;
    std::vector<CCurvePoint*> m_points;
    std::vector<CurveSample> m_samples; // empty: rebuild before use
};

class CAnimCurve : public CSequenceBaseClass
{
  public:
    CAnimCurve();
    ~CAnimCurve() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void PropagateChanges(uint32_t stamp) override;

    int32_t m_index = -1;
    char* m_name = nullptr;
    std::vector<CAnimCurveChannel*> m_channels;
    uint8_t m_fromDataFile = 0;
};

// Appends the channel's samples to a parameter track's point list of one
// channel as (start + length * x, scale * y), rebuilding the samples first
// when the curve changed.
void AnimCurve_AppendChannelSamples(CAnimCurveChannel* channel, std::vector<CurveSample>& points, float start,
                                    float length, float scale);

// Value of a channel at a position clamped to [0, 1]; 0 for a channel whose
// cache holds no sample (one sample gives its value).
float AnimCurve_EvaluateChannel(CAnimCurveChannel* channel, float position);

// The curve table.
CAnimCurve* AnimCurve_Alloc();
CAnimCurve* AnimCurve_Get(int32_t index);
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_FindIndex(const char* name);
void AnimCurve_GetIds(std::vector<int32_t>& ids);
void AnimCurve_Destroy(CAnimCurve* curve);
int32_t AnimCurve_Count();
// One past the highest slot the curve table has handed out.
int32_t AnimCurve_SlotCount();
bool AnimCurve_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t* file);
// Reads a curve record (skipped word, channel count, channels) at pos of the
// file; pos moves past it. Null (nothing kept) on a damaged record.
CAnimCurve* AnimCurve_Read(DataReader& file, size_t& pos, bool inTable);

// ---------------------------------------------------------------------------
// Key data

enum SequenceTrackType : int32_t
{
    TRACK_GRAPHIC = 1,
    TRACK_AUDIO = 2,
    TRACK_REAL = 3,
    TRACK_COLOUR = 4,
    TRACK_BOOL = 5,
    TRACK_STRING = 6,
    TRACK_SEQUENCE = 7,
    TRACK_CLIPMASK = 8,
    TRACK_CLIPMASK_MASK = 9,
    TRACK_CLIPMASK_SUBJECT = 10,
    TRACK_GROUP = 11,
    TRACK_SPRITEFRAMES = 13,
    TRACK_INSTANCE = 14,
    TRACK_TEXT = 17,
    TRACK_PARTICLE = 18,
};
// The key-data kinds of a sequence's event keyframes (no track has them).
constexpr int32_t KEY_KIND_MESSAGE = 100;
constexpr int32_t KEY_KIND_MOMENT = 101;

class CTrackKeyBase : public CSequenceBaseClass
{
  public:
    CTrackKeyBase();
    int32_t m_channel = -1;
    int32_t m_keyKind = 0; // the kind TrackKey_Create made it as
};

// Key data as the class Key, or null when it is of another kind: a
// keyframe's channels take key data of every kind, so a script may put one
// into a track that keeps another, and there it is no key of the track.
template <typename Key> Key* TrackKey_As(CTrackKeyBase* key)
{
    return key && key->m_keyKind == Key::kKind ? static_cast<Key*>(key) : nullptr;
}
template <typename Key> const Key* TrackKey_As(const CTrackKeyBase* key)
{
    return key && key->m_keyKind == Key::kKind ? static_cast<const Key*>(key) : nullptr;
}

class CAudioTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_AUDIO;
    CAudioTrackKey();
    int32_t m_soundIndex = -1, m_emitterIndex = -1, m_playbackMode = 0;
};
class CBoolTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_BOOL;
    CBoolTrackKey();
    uint8_t m_value = 0;
};
// Real and colour keys: a constant, or a curve of the table (by index) or
// one of their own (embedded).
class CParameterKey : public CTrackKeyBase
{
  public:
    ~CParameterKey() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    CAnimCurve* GetCurve() const;
    // A written value takes over from the curve.
    void ClearCurve();
    uint8_t m_embedded = 0;
    int32_t m_curveIndex = -1;
    CAnimCurve* m_curve = nullptr;
};
class CColorTrackKey : public CParameterKey
{
  public:
    static constexpr int32_t kKind = TRACK_COLOUR;
    CColorTrackKey();
    uint32_t m_colour = 0xFFFFFFFFu;
};
class CRealTrackKey : public CParameterKey
{
  public:
    static constexpr int32_t kKind = TRACK_REAL;
    CRealTrackKey();
    float m_value = 0.0f;
};
class CGraphicTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_GRAPHIC;
    CGraphicTrackKey();
    int32_t m_spriteIndex = -1;
};
class CInstanceTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_INSTANCE;
    CInstanceTrackKey();
    int32_t m_objectIndex = -1;
};
class CMessageEventKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = KEY_KIND_MESSAGE;
    CMessageEventKey();
    ~CMessageEventKey() override;
    std::vector<char*> m_messages;
};
class CMomentEventKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = KEY_KIND_MOMENT;
    CMomentEventKey();
    ~CMomentEventKey() override;
    char* m_method = nullptr; // resolved and cleared at game preparation
};
class CParticleTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_PARTICLE;
    CParticleTrackKey();
    int32_t m_particleSystemIndex = -1;
};
class CSequenceTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_SEQUENCE;
    CSequenceTrackKey();
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    int32_t m_sequence = -1;
};
class CSpriteFramesTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_SPRITEFRAMES;
    CSpriteFramesTrackKey();
    int32_t m_imageIndex = 0;
};
class CStringTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_STRING;
    CStringTrackKey();
    ~CStringTrackKey() override;
    char* m_value = nullptr;
};
class CTextTrackKey : public CTrackKeyBase
{
  public:
    static constexpr int32_t kKind = TRACK_TEXT;
    CTextTrackKey();
    ~CTextTrackKey() override;
    char* m_text = nullptr;
    uint8_t m_wrap = 0;
    int32_t m_alignment = 0; // bits 0-7 horizontal, 8-15 vertical
    int32_t m_fontIndex = -1;
};

// ---------------------------------------------------------------------------
// Keyframes and their stores

using KeyChannelMap = CHashMap<int32_t, CTrackKeyBase*, IntKeyTraits>;

// One keyframe: its place on the timeline and one key-data object per channel.
class Keyframe : public CSequenceBaseClass
{
  public:
    Keyframe();
    ~Keyframe() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void PropagateChanges(uint32_t stamp) override;
    // The first used channel entry's key data, or null.
    CTrackKeyBase* GetFirstKey() const;
    CTrackKeyBase* GetKey(int32_t channel) const;

    float m_frame = 0.0f;
    float m_length = 0.0f;
    uint8_t m_stretch = 0;
    uint8_t m_disabled = 0;
    KeyChannelMap* m_channels;
};

// The keyframes of one track (or of a sequence's events), ascending by frame.
class IKeyframeStore : public CSequenceBaseClass
{
  public:
    IKeyframeStore();
    ~IKeyframeStore() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void PropagateChanges(uint32_t stamp) override;

    int32_t GetKeyframeCount() const { return int32_t(m_keys.size()); }
    Keyframe* At(int32_t i) const { return i >= 0 && i < GetKeyframeCount() ? m_keys[size_t(i)] : nullptr; }
    // False (the map left with the caller) when a keyframe sits at that frame.
    bool AddKeyframe(float frame, float length, bool stretch, bool disabled, KeyChannelMap* channels);
    // The keyframe under t, or -1; the end rule lets a head resting exactly
    // on the end of the sequence find a keyframe that ends there.
    int32_t FindKeyAt(float t, float sequenceLength, bool endRule = true) const;
    float GetKeyframeLength(int32_t index, float sequenceLength) const;
    // The keyframes the head crossed in one step from `from` to `to`, as up
    // to two index pairs (first[i], last[i]) written in the direction of
    // travel; a pair left at -1 found nothing. False when none was crossed.
    bool GetKeyframeRange(int32_t loopMode, float stepInverse, float sequenceLength, float from, float to,
                          float direction, int32_t first[2], int32_t last[2], bool includeEnd, bool wrapped) const;
    // Replaces the keyframes (the caller checked every element).
    void SetKeyframes(const std::vector<Keyframe*>& keys);

    std::vector<Keyframe*> m_keys;
    int32_t m_keyKind; // the key-data class its keyframes hold (a track type, or the event kinds below)
};

// ---------------------------------------------------------------------------
// Tracks


class TrackTag
{
  public:
    explicit TrackTag(int32_t type) : m_type(type) {}
    virtual ~TrackTag() = default;
    int32_t m_type;
};
class TagLink : public TrackTag
{
  public:
    explicit TagLink(int32_t target) : TrackTag(0), m_targetId(target) {}
    int32_t m_targetId;
    CSequenceBaseTrack* m_target = nullptr;
};
class TagInvisible : public TrackTag
{
  public:
    TagInvisible() : TrackTag(1) {}
};
class TagDisable : public TrackTag
{
  public:
    TagDisable() : TrackTag(2) {}
};
using TrackTagMap = CHashMap<int32_t, TrackTag*, IntKeyTraits>;

class CSequenceBaseTrack : public CSequenceBaseClass
{
  public:
    CSequenceBaseTrack();
    ~CSequenceBaseTrack() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void ClearWeakRefs() override;

    virtual void SetupProperties();
    virtual IKeyframeStore** GetKeyframeStoreRef() { return nullptr; }
    IKeyframeStore* GetKeyframeStore()
    {
        IKeyframeStore** ref = GetKeyframeStoreRef();
        return ref ? *ref : nullptr;
    }

    // Also sets the sub-type from the name: scripts' names match it in any
    // case, the data file's names exactly.
    void SetName(const char* name, bool anyCase = false);
    void SetTag(TrackTag* tag);
    TrackTag* FindTag(int32_t type) const;
    CSequenceBaseTrack* GetLinkedTrack();
    IKeyframeStore* GetLinkedKeyframeStore();
    int32_t GetKeyframeCount();
    CAnimCurve* FindEmbeddedCurve(int32_t index) const;
    void AddSubTrack(CSequenceBaseTrack* track); // at the head of the list
    CSequenceBaseTrack* FindSubTrackOfType(int32_t type) const;
    // Whether track is this one or lies anywhere under it: it cannot go
    // under this one without making the tree run in a circle.
    bool Holds(const CSequenceBaseTrack* track) const;
    // Puts `track` in place of the first sub-track of that type (or at the
    // head of the list when there is none); null unlinks that sub-track.
    void SetSubTrackOfType(CSequenceBaseTrack* track, int32_t type);
    // Replaces the sub-tracks by these, in this order.
    void SetSubTracks(const std::vector<CSequenceBaseTrack*>& tracks);
    // Takes the track out of the list it is in (a track's sub-tracks or a
    // sequence's tracks), joining its neighbours; it then has no owner.
    void LeaveList();
    // The value of the last track of the link chain (this one unlinked).
    bool GetLinkedValue(int32_t channel, float t, float sequenceLength, ParameterValue* out);

    uint32_t m_id;
    int32_t m_type = 0;
    char* m_name = nullptr;
    int32_t m_subType = 0;
    int32_t m_traits = 0;
    uint8_t m_applyOnce = 0;
    std::vector<CAnimCurve*> m_embeddedCurves;
    CSequenceBaseTrack* m_parent = nullptr;
    // The sequence whose top-level list holds the track (none for a
    // sub-track): a track given to another list must leave this one.
    CSequence* m_sequence = nullptr;
    CSequenceBaseTrack* m_firstSub = nullptr;
    CSequenceBaseTrack* m_lastSub = nullptr;
    TrackTagMap* m_tags = nullptr;
    CSequenceBaseTrack* m_next = nullptr;
    CSequenceBaseTrack* m_prev = nullptr;
};

// A track with keyframes of one key-data class.
class CSequenceKeyedTrack : public CSequenceBaseTrack
{
  public:
    ~CSequenceKeyedTrack() override;
    IKeyframeStore** GetKeyframeStoreRef() override { return &m_store; }
    IKeyframeStore* m_store = nullptr;
};

// Real and colour tracks: keys turned into point lists per channel, rebuilt
// when the keys change, and values looked up in them.
class CSequenceParameterTrack : public CSequenceKeyedTrack
{
  public:
    void BuildChannelPoints(int32_t channel, float sequenceLength);
    bool GetCachedValue(int32_t channel, float t, float sequenceLength, float* out);
    bool GetValue(int32_t channel, float t, float sequenceLength, ParameterValue* out);
    // The area under a channel between a and b (no rebuild here).
    bool IntegrateChannel(int32_t channel, float a, float b, float* out);

    int32_t m_interpolation = 0; // 1: linear between points
    std::vector<int32_t> m_pointCounts; // per channel; -1 never requested
    std::vector<std::vector<CurveSample>> m_channelPoints;
};

class CSequenceGraphicTrack final : public CSequenceKeyedTrack {};
class CSequenceAudioTrack final : public CSequenceKeyedTrack {};
class CSequenceRealTrack final : public CSequenceParameterTrack {};
class CSequenceColorTrack final : public CSequenceParameterTrack {};
class CSequenceBoolTrack final : public CSequenceKeyedTrack {};
class CSequenceStringTrack final : public CSequenceKeyedTrack {};
class CSequenceSequenceTrack final : public CSequenceKeyedTrack {};
class CSequenceClipMaskTrack final : public CSequenceBaseTrack {};
class CSequenceClipMask_MaskTrack final : public CSequenceBaseTrack {};
class CSequenceClipMask_SubjectTrack final : public CSequenceBaseTrack {};
class CSequenceGroupTrack final : public CSequenceBaseTrack {};
class CSequenceInstanceTrack final : public CSequenceKeyedTrack {};
class CSequenceTextTrack final : public CSequenceKeyedTrack {};
class CSequenceParticleTrack final : public CSequenceKeyedTrack {};
class CSequenceSpriteFramesTrack final : public CSequenceKeyedTrack
{
  public:
    // The image at head position t (fractional between keys), or -1.
    float GetFrameAt(float t);
};

// A new track of a type number (with its empty store), or null for a
// number that names no track class.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type);
// The type number of a data-file type name (after its prefix), or 0.
int32_t SequenceTrack_TypeFromName(const char* name);
int32_t SequenceTrack_SubTypeFromName(const char* name, bool anyCase);
// A new empty store whose keyframes hold key data of that kind.
IKeyframeStore* KeyframeStore_Create(int32_t keyKind);
CTrackKeyBase* TrackKey_Create(int32_t keyKind);
CSequenceBaseTrack* SequenceTrack_FindById(uint32_t id);
uint32_t SequenceTrack_NextId();

// ---------------------------------------------------------------------------
// Sequences and their instances

class CSequence : public CSequenceBaseClass
{
  public:
    CSequence();
    ~CSequence() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;

    void AddTrack(CSequenceBaseTrack* track); // at the head of the list
    void SetTracks(const std::vector<CSequenceBaseTrack*>& tracks);
    // Applies the playback mode (0 one-shot, 1 loop, 2 ping-pong) to a head:
    // finished is set only by a one-shot end in the play direction; wrapped
    // is only ever set. Answers finished.
    bool WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const;

    int32_t m_index = 0;
    char* m_name = nullptr;
    int32_t m_loopMode = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    float m_length = 0.0f;
    float m_xOrigin = 0.0f, m_yOrigin = 0.0f;
    float m_volume = 1.0f;
    uint8_t m_fromDataFile = 0;
    IKeyframeStore* m_messageEvents = nullptr;
    IKeyframeStore* m_moments = nullptr;
    CSequenceBaseTrack* m_firstTrack = nullptr;
    CSequenceBaseTrack* m_lastTrack = nullptr;
    int32_t m_eventCount = 0;
    CHashMap<int32_t, int32_t, IntKeyTraits> m_eventMap; // event slot -> function
};

// ---------------------------------------------------------------------------
// Evaluation nodes: a track's parameters at the head position, in a tree that
// mirrors the track tree. Scripts may override parameters before drawing; an
// override sets the bit of the parameter's sub-type in the override mask.

struct TextEffectParams
{
    uint8_t enabled = 0;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu; // red in bits 0-7; alpha in the float beside it
    float coreAlpha = 1.0f;
    uint8_t glowEnabled = 0;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    uint8_t outlineEnabled = 0;
    float outlineDist = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1.0f;
    uint8_t shadowEnabled = 0;
    float shadowSoftness = 0.0f;
    float shadowOffsetX = 0.0f, shadowOffsetY = 0.0f;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1.0f;
};

struct TrackEvalParams
{
    float matrix[16] = {};
    float evaluatedHead = -1.0f;
    uint32_t scriptSet = 0; // bit 0 xorigin, 1 yorigin, 2 imagespeed, 3 imageindex
    uint64_t evaluationMask = 0;
    uint64_t overrideMask = 0;
    float posx = 0.0f, posy = 0.0f, rotation = 0.0f;
    float scalex = 1.0f, scaley = 1.0f;
    float colourMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float colourAdd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float xorigin = 0.0f, yorigin = 0.0f;
    float gain = 1.0f, pitch = 1.0f, falloff = 0.0f;
    float imageIndex = 0.0f, imageSpeed = 1.0f;
    float frameOffset = 0.0f; // the integrated image index: -1 when an image-speed track found none
    uint32_t applyOnceMask = 0;
    TextEffectParams* textEffects = nullptr;
    // By track type: graphic sprite; audio emitter and sound; instance id;
    // nested sequence object and id; text frame size and spacings.
    int32_t spriteIndex = 0;
    int32_t emitterIndex = 0, soundIndex = 0;
    int32_t instanceId = 0;
    class CSequence* sequence = nullptr;
    int32_t sequenceId = 0;
    float frameSizeX = 0.0f, frameSizeY = 0.0f;
    float characterSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
};

class TrackEvalNode : public CSequenceBaseClass
{
  public:
    TrackEvalNode();
    ~TrackEvalNode() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;

    bool IsTextTrack() const { return m_track && m_track->m_type == TRACK_TEXT; }
    TextEffectParams& TextEffects();
    // Rebuilds the matrix from position, scale, rotation and origin.
    void ComposeMatrix();

    CSequenceBaseTrack* m_track = nullptr;
    TrackEvalParams m_params;
    TrackEvalNode* m_next = nullptr;
    TrackEvalNode* m_parent = nullptr;
    TrackEvalNode* m_firstChild = nullptr;
};

// The hash of an evaluation path (a stack of object identities).
uint32_t Sequence_KeyPathHash(const void* const* path, int32_t count);

// A key's path (a key reached through nested sequences): the objects from the
// played sequence down to the key. A view; the path maps own their copies.
struct SequenceKeyPath
{
    const void* const* items = nullptr;
    int32_t count = 0;
};

// Paths are placed by their hash but told apart by their items: the hash of
// heap addresses is far from one-to-one, and two keys must never share an
// emitter or a game instance.
struct SequenceKeyPathTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = true;
    static uint32_t Hash(SequenceKeyPath path) { return Sequence_KeyPathHash(path.items, path.count) & 0x7FFFFFFFu; }
    static bool Equal(SequenceKeyPath a, SequenceKeyPath b)
    {
        return a.count == b.count && (a.items == b.items || std::equal(a.items, a.items + a.count, b.items));
    }
};

// A map from key paths to V. Each entry owns a copy of its path, made when the
// entry is placed and freed when it is replaced, removed or cleared; lookups
// take a view and allocate nothing.
template <typename V> class SequencePathMap
{
  public:
    using Map = CHashMap<SequenceKeyPath, V, SequenceKeyPathTraits>;

    SequencePathMap() { m_map.SetDeleteHook(&FreePath); }
    ~SequencePathMap() { FreePaths(); }
    SequencePathMap(const SequencePathMap&) = delete;
    SequencePathMap& operator=(const SequencePathMap&) = delete;

    V* Find(SequenceKeyPath path) const { return m_map.FindValue(path); }
    bool Contains(SequenceKeyPath path) const { return m_map.Contains(path); }
    void Insert(SequenceKeyPath path, V value) { m_map.Insert(Copy(path), std::move(value)); }
    bool Remove(SequenceKeyPath path) { return m_map.Remove(path); }
    void Clear()
    {
        FreePaths();
        m_map.Clear();
    }
    int32_t GetCount() const { return m_map.GetCount(); }
    auto begin() const { return m_map.begin(); }
    auto end() const { return m_map.end(); }

  private:
    static SequenceKeyPath Copy(SequenceKeyPath path)
    {
        auto* items = new const void*[size_t(path.count)];
        std::copy_n(path.items, path.count, items);
        return {items, path.count};
    }
    static void FreePath(SequenceKeyPath* path, typename Map::Entry*)
    {
        delete[] path->items;
        path->items = nullptr;
    }
    void FreePaths()
    {
        for (auto& e : m_map)
            FreePath(&e.k, nullptr);
    }

    Map m_map;
};

// The entries a playing instance keeps per key path: its audio emitter and
// sound, and its bound game instance.
struct SequenceAudioEntry
{
    int32_t soundId = -1;
    int32_t flag = 1;
    int32_t emitter = -1;
};
struct SequenceBindingEntry
{
    CInstanceTrackKey* key = nullptr;
    int32_t overrideObject = -1;
    int32_t instanceId = -1;
    uint8_t created = 0;
};
using SequenceAudioMap = SequencePathMap<SequenceAudioEntry>;
using SequenceBindingMap = SequencePathMap<SequenceBindingEntry>;

class CSequenceInstance : public CSequenceBaseClass
{
  public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void ClearWeakRefs() override;
    // Stops every sound the instance plays and frees its emitters.
    void ReleaseAudio();
    // Lets go of the game instances the instance drives, destroying the ones
    // it created.
    void ReleaseInstances();

    TrackEvalNode* m_rootNode = nullptr;
    SequenceAudioMap m_audio;
    SequenceBindingMap m_bindings;
    CHashMap<int32_t, int32_t, IntKeyTraits> m_particles{8}; // particle track id -> system
    // Particle track id -> the key data its system was made for (compared only, never read).
    CHashMap<int32_t, const void*, IntKeyTraits> m_particleKeys{8};

    int32_t m_index = -1;
    int32_t m_sequenceIndex = -1;
    float m_headPosition = 0.0f;
    float m_lastHeadPosition = 0.0f;
    float m_headDirection = 1.0f;
    float m_speedScale = 1.0f;
    float m_volume = 1.0f;
    uint8_t m_paused = 0, m_finished = 0, m_started = 0, m_wrapped = 0;
    int32_t m_elementId = -1;
};

// The sequence table.
CSequence* Sequence_Alloc();
CSequenceInstance* Sequence_AllocInstance();
CSequence* Sequence_Get(int32_t index);
CSequenceInstance* Sequence_GetInstance(int32_t index);
bool Sequence_Exists(int32_t index);
CSequence* Sequence_FindByName(const char* name);
int32_t Sequence_FindIndex(const char* name);
const char* Sequence_GetName(int32_t index);
void Sequence_GetIds(std::vector<int32_t>& ids);
int32_t Sequence_Count();
// One past the highest slot the sequence table has handed out.
int32_t Sequence_SlotCount();
void Sequence_Destroy(CSequence* sequence);
void Sequence_DestroyInstance(CSequenceInstance* instance);
void Sequence_FreeTable();
// Puts every sequence, instance and curve of the tables in the root
// container (what was loaded before the container existed).
void Sequence_RootTables();
// The objects the sequence's instance tracks create, through sub-tracks and
// nested sequences, each once, in order of first appearance.
std::vector<int32_t> Sequence_GetObjects(CSequence* sequence);

bool Sequence_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t* file);
// A sprite's own sequence, read from its block (after the block's first word)
// at a file offset; it takes no table slot. Null for a damaged block.
CSequence* Sequence_LoadEmbedded(DataReader& file, uint32_t at);
// Lets go of a sprite's own sequence.
void Sequence_ReleaseEmbedded(CSequence* sequence);

// The stack of sequence objects a walk of a track tree is inside: its
// contents at a key name that key through nested sequences.
void TrackPath_Push(const void* object);
void TrackPath_Pop();
int32_t TrackPath_Count();
bool TrackPath_Contains(const void* object);
// The path on the stack now (valid until the next push or pop).
SequenceKeyPath TrackPath_Current();

// Each audio key below `track` (and its siblings) gets its own emitter.
void Sequence_CreateAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* track);
// Creates or adopts the game instances the instance tracks drive. from: the
// object whose keys are overridden (-3 every key, -1 none); to: an object
// index, or an instance id from 10000; layer: -1 for depth 0.
void Sequence_BindInstanceTracks(CSequenceInstance* instance, CSequenceBaseTrack* track, int32_t from, int32_t to,
                                 int32_t layer);
void Sequence_SetInstancesControlled(CSequenceInstance* instance, bool on);

// Script values as sequence objects: a struct of the right kind, else (for
// curves and sequences) an index or reference tested against the table with
// the argument errors naming argument i; a sequence may also be named.
CAnimCurve* AnimCurve_FromValue(const RValue* args, int32_t i);
CSequence* Sequence_FromValue(const RValue* args, int32_t i);
// A struct of kind 10, or the object of the id in the track map (no kind test).
CSequenceBaseTrack* SequenceTrack_FromValue(const RValue* args, int32_t i);
