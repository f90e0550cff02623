#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Files/TimeLine/Sequence.h"

#include <cstring>
#include <memory>

// The SEQN and ACRV chunks. Every record goes through the bounds-checked
// reader: offsets, counts and alignment that lead outside the file mark the
// chunk damaged and nothing half-read is kept.

namespace
{
// Deeper nesting than any editor makes; it keeps a crafted file from
// exhausting the stack.
constexpr int32_t kMaxTrackDepth = 256;

char* CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// A cursor over the whole file: positions are file offsets.
struct Cursor
{
    DataReader& file;
    size_t pos;

    uint32_t U32()
    {
        const uint32_t v = file.U32(pos);
        pos += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32()
    {
        const float v = file.F32(pos);
        pos += 4;
        return v;
    }
    // A string offset: null for 0.
    const char* Str() { return StrAt(U32()); }
    const char* StrAt(uint32_t at) { return at ? file.String(at) : nullptr; }
    // A count that cannot be met by the bytes left (each item needs at least
    // minBytes) fails the reader; a count of 0 or less is an empty list.
    int32_t Count(size_t minBytes)
    {
        const int32_t n = I32();
        if (n <= 0) return 0;
        if (!file.Has(pos, size_t(n) * minBytes))
        {
            file.Fail();
            return 0;
        }
        return n;
    }
    void Align() { pos = (pos + 3) & ~size_t(3); }
    bool ok() const { return file.ok(); }
};

// The collector runs at step ends, never while a chunk is read, so the
// half-read object graph (keys in maps, tracks not yet in a sequence) needs no
// roots; stress mode's collection at every allocation is held meanwhile.
class HoldStressCollections
{
  public:
    HoldStressCollections() : m_stress(GC_GetStressMode()) { GC_SetStressMode(false); }
    ~HoldStressCollections() { GC_SetStressMode(m_stress); }
    HoldStressCollections(const HoldStressCollections&) = delete;
    HoldStressCollections& operator=(const HoldStressCollections&) = delete;

  private:
    bool m_stress;
};

// Frees a whole object tree at once when loading gives up on it.
template <typename T> void Discard(T* object)
{
    if (!object) return;
    // Nothing references a half-read object yet: it can go at once.
    if (g_pRootContainer) GC_RemoveFromRootContainer(object);
    const bool enabled = g_GC.enabled;
    g_GC.enabled = false;
    delete object;
    g_GC.enabled = enabled;
}

bool ReadCurveChannels(Cursor& c, CAnimCurve* curve)
{
    const int32_t count = c.Count(16);
    curve->m_channels.reserve(size_t(count));
    curve->MarkChanged();
    for (int32_t i = 0; i < count && c.ok(); ++i)
    {
        auto* channel = new CAnimCurveChannel();
        curve->m_channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
        channel->m_name = CopyText(c.Str());
        channel->m_type = c.I32();
        channel->m_iterations = c.I32();
        const int32_t points = c.Count(24);
        channel->MarkChanged();
        for (int32_t p = 0; p < points && c.ok(); ++p)
        {
            auto* point = new CCurvePoint();
            point->m_x = c.F32();
            point->m_value = c.F32();
            point->m_inDx = c.F32();
            point->m_inDy = c.F32();
            point->m_outDx = c.F32();
            point->m_outDy = c.F32();
            point->MarkChanged();
            channel->m_points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
    }
    return c.ok();
}

// An embedded curve: a skipped word, then the channels.
CAnimCurve* ReadEmbeddedCurve(Cursor& c, bool inTable)
{
    CAnimCurve* curve = inTable ? AnimCurve_Alloc() : new CAnimCurve();
    if (!curve) return nullptr;
    c.U32();
    if (ReadCurveChannels(c, curve)) return curve;
    Discard(curve);
    return nullptr;
}

template <typename K> K* NewKey(int32_t kind)
{
    return static_cast<K*>(TrackKey_Create(kind));
}

// One channel record of a keyframe block into key data of the track's kind.
CTrackKeyBase* ReadKey(Cursor& c, int32_t kind, CSequenceBaseTrack* track)
{
    CTrackKeyBase* key = TrackKey_Create(kind);
    key->m_channel = c.I32();
    switch (kind)
    {
    case TRACK_GRAPHIC: static_cast<CGraphicTrackKey*>(key)->m_spriteIndex = c.I32(); break;
    case TRACK_AUDIO:
    {
        auto* k = static_cast<CAudioTrackKey*>(key);
        k->m_soundIndex = c.I32();
        k->m_emitterIndex = c.I32();
        k->m_playbackMode = c.I32();
        break;
    }
    case TRACK_REAL:
    case TRACK_COLOUR:
    {
        auto* k = static_cast<CParameterKey*>(key);
        if (kind == TRACK_REAL)
            static_cast<CRealTrackKey*>(key)->m_value = c.F32();
        else
            static_cast<CColorTrackKey*>(key)->m_colour = c.U32();
        k->m_embedded = c.U32() != 0 ? 1 : 0;
        k->m_curveIndex = c.I32();
        if (k->m_embedded)
        {
            k->m_curve = ReadEmbeddedCurve(c, false);
            if (!k->m_curve) c.file.Fail();
            GC_WriteBarrier(k, k->m_curve);
        }
        break;
    }
    // Only the lowest byte of the word counts.
    case TRACK_BOOL: static_cast<CBoolTrackKey*>(key)->m_value = uint8_t(c.U32() & 0xFF); break;
    case TRACK_STRING: static_cast<CStringTrackKey*>(key)->m_value = CopyText(c.Str()); break;
    case TRACK_SEQUENCE: static_cast<CSequenceTrackKey*>(key)->m_sequence = c.I32(); break;
    case TRACK_SPRITEFRAMES: static_cast<CSpriteFramesTrackKey*>(key)->m_imageIndex = c.I32(); break;
    case TRACK_INSTANCE: static_cast<CInstanceTrackKey*>(key)->m_objectIndex = c.I32(); break;
    case TRACK_TEXT:
    {
        auto* k = static_cast<CTextTrackKey*>(key);
        k->m_text = CopyText(c.Str());
        k->m_wrap = c.I32() == 1 ? 1 : 0;
        k->m_alignment = c.I32();
        k->m_fontIndex = c.I32();
        break;
    }
    case TRACK_PARTICLE: static_cast<CParticleTrackKey*>(key)->m_particleSystemIndex = c.I32(); break;
    case KEY_KIND_MESSAGE:
    {
        auto* k = static_cast<CMessageEventKey*>(key);
        const int32_t m = c.Count(4);
        for (int32_t i = 0; i < m && c.ok(); ++i)
            k->m_messages.push_back(CopyText(c.Str()));
        break;
    }
    case KEY_KIND_MOMENT:
    {
        auto* k = static_cast<CMomentEventKey*>(key);
        if (c.I32() > 0) k->m_method = CopyText(c.Str());
        break;
    }
    default: break;
    }
    (void)track;
    return key;
}

void DiscardMap(KeyChannelMap* map)
{
    for (auto& e : *map)
        Discard(e.v);
    delete map;
}

// A list of keyframes into a store: the header, then the channel records.
// Event keyframes (message, moment) take length 0, and one a hair before
// the end of the sequence sits on the end.
bool ReadKeyframes(Cursor& c, IKeyframeStore* store, int32_t kind, CSequenceBaseTrack* track, float sequenceLength)
{
    const bool events = kind == KEY_KIND_MESSAGE || kind == KEY_KIND_MOMENT;
    const int32_t count = c.Count(20);
    for (int32_t i = 0; i < count && c.ok(); ++i)
    {
        float frame = c.F32();
        float length = c.F32();
        const bool stretch = c.U32() != 0;
        const bool disabled = c.U32() != 0;
        const int32_t channels = c.Count(8);
        if (events && frame > sequenceLength - 0.0002f && frame < sequenceLength) frame = sequenceLength;
        if (events) length = 0.0f;
        auto* map = new KeyChannelMap(1);
        for (int32_t j = 0; j < channels && c.ok(); ++j)
        {
            CTrackKeyBase* key = ReadKey(c, kind, track);
            // A channel given twice keeps the later record.
            if (CTrackKeyBase* old = map->Find(key->m_channel))
            {
                map->Remove(key->m_channel);
                Discard(old);
            }
            map->Insert(key->m_channel, key);
        }
        if (!c.ok() || !store->AddKeyframe(frame, length, stretch, disabled, map))
        {
            DiscardMap(map);
            continue;
        }
        if (kind == TRACK_REAL)
            for (auto& e : *map)
                if (CAnimCurve* curve = AnimCurve_Get(static_cast<CRealTrackKey*>(e.v)->m_curveIndex))
                    GC_WriteBarrier(store, curve);
    }
    return c.ok();
}

CSequenceBaseTrack* ReadTrack(Cursor& c, int32_t depth);

bool ReadTrackBody(Cursor& c, CSequenceBaseTrack* track, int32_t depth)
{
    // The data file's names match sub-type names exactly (scripts' names in
    // any case); the record's own sub-type then stands.
    track->SetName(c.Str(), false);
    track->m_subType = c.I32();
    track->m_traits = c.I32();
    track->m_applyOnce = c.U32() != 0 ? 1 : 0;
    const int32_t tags = c.Count(4);
    const int32_t curves = c.Count(4);
    const int32_t subs = c.Count(32);
    if (!c.ok()) return false;
    for (int32_t i = 0; i < tags && c.ok(); ++i)
    {
        const int32_t kind = c.I32();
        if (kind == 0)
            track->SetTag(new TagLink(c.I32()));
        else if (kind == 1)
            track->SetTag(new TagInvisible());
        else if (kind == 2)
            track->SetTag(new TagDisable());
    }
    for (int32_t i = 0; i < curves && c.ok(); ++i)
    {
        const char* tag = c.Str();
        if (!tag || std::strcmp(tag, "OVAnimCurve") != 0) continue;
        CAnimCurve* curve = ReadEmbeddedCurve(c, true);
        if (!curve) return false;
        track->m_embeddedCurves.push_back(curve);
        GC_WriteBarrier(track, curve);
    }
    for (int32_t i = 0; i < subs && c.ok(); ++i)
    {
        CSequenceBaseTrack* sub = ReadTrack(c, depth + 1);
        if (!sub) return false;
        track->AddSubTrack(sub);
    }
    if (!c.ok() || !track->GetKeyframeStore()) return c.ok();
    c.Align();
    // A track linked to one read before it gives its keyframes to the end of
    // the link chain; otherwise (or when that end has no store) it keeps them.
    IKeyframeStore* store = track->GetLinkedTrack() ? track->GetLinkedKeyframeStore() : nullptr;
    if (!store) store = track->GetKeyframeStore();
    if (track->m_type == TRACK_REAL || track->m_type == TRACK_COLOUR)
        static_cast<CSequenceParameterTrack*>(track)->m_interpolation = c.I32();
    return ReadKeyframes(c, store, track->m_type, track, 0.0f);
}

CSequenceBaseTrack* ReadTrack(Cursor& c, int32_t depth)
{
    if (depth > kMaxTrackDepth)
    {
        c.file.Fail();
        return nullptr;
    }
    const char* typeName = c.Str();
    // The type name carries a two-character prefix; a name that is shorter,
    // missing or unknown leaves a record whose length cannot be known.
    const int32_t type =
        typeName && std::strlen(typeName) >= 2 ? SequenceTrack_TypeFromName(typeName + 2) : 0;
    CSequenceBaseTrack* track = SequenceTrack_Create(type);
    if (!track)
    {
        c.file.Fail();
        return nullptr;
    }
    if (ReadTrackBody(c, track, depth)) return track;
    Discard(track);
    return nullptr;
}

bool ReadSequence(Cursor& c, CSequence* s)
{
    s->m_name = CopyText(c.Str());
    s->m_loopMode = c.I32();
    s->m_playbackSpeed = c.F32();
    s->m_playbackSpeedType = c.I32();
    s->m_length = c.F32();
    s->m_xOrigin = float(c.I32());
    s->m_yOrigin = float(c.I32());
    s->m_volume = c.F32();
    if (!ReadKeyframes(c, s->m_messageEvents, KEY_KIND_MESSAGE, nullptr, s->m_length)) return false;
    const int32_t tracks = c.Count(32);
    for (int32_t i = 0; i < tracks && c.ok(); ++i)
    {
        CSequenceBaseTrack* track = ReadTrack(c, 0);
        if (!track) return false;
        s->AddTrack(track);
    }
    const int32_t events = c.Count(8);
    s->m_eventCount = events;
    for (int32_t i = 0; i < events && c.ok(); ++i)
    {
        const int32_t slot = c.I32();
        const char* name = c.Str();
        int32_t function = -1;
        if (slot != -1 && name && *name && Function_Find(name, &function)) s->m_eventMap.Insert(slot, function);
    }
    return c.ok() && ReadKeyframes(c, s->m_moments, KEY_KIND_MOMENT, nullptr, s->m_length);
}
} // namespace

bool Sequence_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    HoldStressCollections hold;
    DataReader r = WAD_ChunkReader(payload, size);
    const int32_t n = r.I32(4);
    if (!r.ok() || n < 0 || !r.Has(8, size_t(n) * 4)) return WAD_ReportDamage("SEQN", "sequence table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    for (int32_t i = 0; i < n; ++i)
    {
        CSequence* s = Sequence_Alloc();
        if (!s) return WAD_ReportDamage("SEQN", "no room for a sequence");
        const uint32_t at = r.U32(8 + size_t(i) * 4);
        if (at)
        {
            Cursor c{file, at};
            if (!ReadSequence(c, s))
            {
                Discard(s);
                return WAD_ReportDamage("SEQN", "sequence record runs past the file");
            }
        }
        s->m_index = i;
        s->m_fromDataFile = 1;
    }
    return true;
}

bool AnimCurve_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    HoldStressCollections hold;
    DataReader r = WAD_ChunkReader(payload, size);
    const int32_t n = r.I32(4);
    if (!r.ok() || n < 0 || !r.Has(8, size_t(n) * 4)) return WAD_ReportDamage("ACRV", "curve table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    for (int32_t i = 0; i < n; ++i)
    {
        CAnimCurve* curve = AnimCurve_Alloc();
        if (!curve) return WAD_ReportDamage("ACRV", "no room for a curve");
        Cursor c{file, r.U32(8 + size_t(i) * 4)};
        curve->m_name = CopyText(c.Str());
        c.U32();
        if (!ReadCurveChannels(c, curve))
        {
            Discard(curve);
            return WAD_ReportDamage("ACRV", "curve record runs past the file");
        }
        curve->m_index = i;
        curve->m_fromDataFile = 1;
    }
    return true;
}

CSequence* Sequence_LoadEmbedded(DataReader& file, uint32_t at)
{
    HoldStressCollections hold;
    DataReader whole(file.File(), file.FileSize());
    auto* s = new CSequence();
    s->m_index = -1;
    // Held from the start: its tracks and keys are allocations that may collect.
    if (Sequence_CollectorOwns()) GC_AddToRootContainer(s);
    Cursor c{whole, size_t(at) + 4};
    if (!ReadSequence(c, s))
    {
        Discard(s);
        return nullptr;
    }
    s->m_fromDataFile = 1;
    return s;
}
