/*
 * Poses one skeleton per instance and lets scripts inspect and change it. Skeleton_Update is the
 * centre: it turns the change in image frame into seconds, steps the animation state, applies it
 * to the bones, then runs script events and refreshes the bounds. Setters elsewhere change tracks,
 * skins, slots or bones, and those that need a new pose mark the skeleton dirty so that the next
 * update does not skip it. Events raised inside the runtime wait in one shared vector until the
 * runtime has returned. Scripts may release a skeleton during its own update, so deletion goes
 * through Skeleton_Release, which waits for the update to end. Skins made at run time are
 * garbage-collected objects that a skeleton must hold while it uses them.
 */
#include "Files/Base/Console.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Per-instance skeletons: the clock that turns engine frames into runtime
// seconds, animations and mixes, skins, custom attachments, bones and slots.

namespace
{
constexpr float kDegRad = 3.1415927f / 180.0f;

// An animation event the runtime reported during an update; dispatched as
// Other 59 once the runtime has returned.
struct PendingEvent
{
    std::string name, text;
    int32_t track, intValue;
    float floatValue;
};
// Used as a stack shared by nested updates: each update notes the size on entry, handles what lies
// above that mark and cuts the vector back to it.
std::vector<PendingEvent> g_pendingEvents;
int32_t g_updateDepth = 0;
// Number of SkeletonDrawing objects alive. While it is above zero, an update made without an
// instance still dispatches its animation events.
int32_t g_drawingCalls = 0;

// Called by the runtime in the middle of an update, so it runs no script and just copies what the
// event holds. With no drawing instance there is nobody to receive the event, and it is dropped
// here.
void Listener(skel::AnimationState*, skel::EventType type, skel::TrackEntry* entry, const skel::Event* event)
{
    if (type != skel::EventType::Event || !event || !event->data || !g_CurrentDrawInstance) return;
    PendingEvent e;
    e.name = event->data->name;
    e.track = entry ? entry->trackIndex : 0;
    e.intValue = event->intValue;
    e.floatValue = event->floatValue;
    // A string set on the keyed event wins, even an empty one if hasString says it was set.
    // Otherwise the default from the event's definition is used.
    e.text = event->hasString || !event->stringValue.empty() ? event->stringValue : event->data->stringValue;
    g_pendingEvents.push_back(std::move(e));
}

// Runs the events gathered since `from` on the drawing instance.
void DispatchEvents(size_t from)
{
    CInstance* self = g_CurrentDrawInstance;
    // The events are moved to a local vector and the shared one is cut back before any script
    // runs. A script can cause another update that pushes to the shared vector, which could
    // reallocate it under a loop reading from it.
    std::vector<PendingEvent> events(g_pendingEvents.begin() + std::ptrdiff_t(from), g_pendingEvents.end());
    g_pendingEvents.resize(from);
    if (!self) return;
    for (const PendingEvent& e : events)
    {
        const int32_t map = DS_CreateMapFromArgs(
            5, "name", 0.0, e.name.c_str(), "track", double(e.track), nullptr, "integer", double(e.intValue),
            nullptr, "float", double(e.floatValue), nullptr, "string", 0.0, e.text.c_str());
        // The stamp identifies this very map, so the cleanup below can tell it from a later one
        // that reuses the index.
        const uint64_t stamp = DS_MapStamp(map);
        g_EventDataMap = map;
        Event_PerformGuarded(self, self, 7, 59);
        // The map goes only while its slot still holds it: the event may have
        // destroyed it, and a new map (at the same address, even) may have
        // taken the index since.
        if (g_EventDataMap >= 0) DS_MapDestroyIfStamp(g_EventDataMap, stamp);
        g_EventDataMap = -1;
    }
}

float Wrap(float x, float n)
{
    return Sprite_WrapFrame(x, n);
}

// Folds a null skeleton, a missing state and an empty track into one null result, so callers test
// just the entry.
skel::TrackEntry* Track(CInstanceSkeleton* s, int32_t track)
{
    return s && s->m_pState ? s->m_pState->GetCurrent(track) : nullptr;
}

// Gives up the run-time skin, if one is held. The skeleton's raw pointer to it is cleared first,
// because once released the skin object may be collected and its skin deleted. A skin that came
// from the data is left in place.
void ReleaseHeldSkin(CInstanceSkeleton* s)
{
    if (!s->m_pHeldSkin) return;
    if (s->m_pSkeleton && s->m_pSkeleton->skin == s->m_pHeldSkin->m_pSkin) s->m_pSkeleton->skin = nullptr;
    s->m_pHeldSkin->Release();
    s->m_pHeldSkin = nullptr;
}

// Drops the fraction of the rate: 59.94 becomes 59. A rate below 1 becomes 0, which the callers
// that divide by it must rule out.
int32_t GameFPSInt()
{
    return int32_t(Skeleton_GameFPS());
}

void SetReal(int32_t map, const char* key, double v)
{
    DS_MapAddReal(map, key, v);
}

// Leaves *out alone when the key is missing. The bone setters rely on this: they pass in the
// current value, so a script's map may name just the fields it wants to change.
bool MapNumber(CDS_Map* map, const char* key, float* out)
{
    RValue k;
    RValue_SetConstString(&k, key);
    const CDS_Map::Entry* e = map->Find(&k);
    if (!e) return false;
    *out = float(RValue_AsReal(&e->value));
    return true;
}
} // namespace


// Speed type 0 means that the sprite's speed is already in frames per second. Any other type, or
// no sprite, falls back to the rate of the game clock.
double Skeleton_SpriteFPS(const CSprite* sprite)
{
    if (sprite && sprite->m_playbackSpeedType == 0) return sprite->m_playbackSpeed;
    return g_GameClock.GetFPS();
}

// Games with a header major below 2 take their rate from the current room's speed, or 30 when
// there is no room.
double Skeleton_GameFPS()
{
    if (g_Header.major >= 2) return g_GameClock.GetFPS();
    const CRoom* room = Room_GetCurrent();
    return room ? double(room->m_speed) : 30.0;
}

// ---------------------------------------------------------------------------
// Skin objects

CSkeletonSkin::CSkeletonSkin(skel::Skin* skin, bool owns, const skel::SkeletonData* data)
    : m_pSkin(skin), m_pData(data), m_ownsSkin(owns ? 1 : 0)
{
    m_kind = OBJECT_KIND_SKELETON_SKIN;
    Register();
}

// Deletes the skin only if this object owns it; a skin that belongs to skeleton data is merely
// forgotten.
CSkeletonSkin::~CSkeletonSkin()
{
    if (m_ownsSkin) delete m_pSkin;
    m_pSkin = nullptr;
}

void CSkeletonSkin::Free(bool freeMap)
{
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void CSkeletonSkin::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

// Lets go of the skin ahead of the destructor. Clearing both the pointer and the ownership flag
// keeps the destructor from deleting it a second time, and the null m_pSkin makes
// Skeleton_SetSkinObject refuse the object from then on.
void CSkeletonSkin::ClearWeakRefs()
{
    KXObjectBase::ClearWeakRefs();
    if (m_ownsSkin) delete m_pSkin;
    m_pSkin = nullptr;
    m_ownsSkin = 0;
}

// Several skeletons can hold one skin. The first hold makes it a collector root and later ones
// just count: with two holders the count goes 0, 1, 2, and the object stays a root until the
// second Release brings it back to 0.
void CSkeletonSkin::Hold()
{
    if (m_holders++ == 0) GC_AddToRootContainer(this);
}

// A release without a matching hold is ignored, so the count cannot drop below zero.
void CSkeletonSkin::Release()
{
    if (m_holders == 0) return;
    if (--m_holders == 0) GC_RemoveFromRootContainer(this);
}

// ---------------------------------------------------------------------------
// Life

CInstanceSkeleton::~CInstanceSkeleton()
{
    // The held skin and the custom page records are raw pointers, which the members' own
    // destructors would not release.
    Skeleton_FreeInstance(this);
}

// Returns an object even for a null asset; it then has no skeleton or state, and the functions
// here treat it as empty.
CInstanceSkeleton* Skeleton_CreateInstance(CSkeletonAsset* asset)
{
    auto* s = new CInstanceSkeleton;
    Skeleton_InitInstance(s, asset ? asset->m_pData.get() : nullptr);
    return s;
}

// Also serves to reset a skeleton in use, since it frees the old contents first. The data is
// borrowed and must outlive the instance.
void Skeleton_InitInstance(CInstanceSkeleton* s, skel::SkeletonData* data)
{
    Skeleton_FreeInstance(s);
    s->m_lastFrame = 0;
    s->m_lastDirection = 0;
    s->m_drawCollision = 0;
    s->m_dirty = 0;
    s->m_angle = 0;
    if (!data) return;
    s->m_pData = data;
    s->m_pSkeleton = std::make_unique<skel::Skeleton>(data);
    s->m_pStateData = std::make_unique<skel::AnimationStateData>(data);
    s->m_pState = std::make_unique<skel::AnimationState>(s->m_pStateData.get());
    s->m_pState->rendererObject = s;
    s->m_pState->listener = Listener;
    // A null name picks the first animation. This comes after m_dirty was cleared above, because
    // starting an animation without a mix sets it again to force the first pose.
    if (!data->animations.empty()) Skeleton_SetAnimation(s, nullptr, true, nullptr);
    // A null name asks for the data's default skin, if there is one.
    Skeleton_SetSkinByName(s, nullptr);
}

void Skeleton_FreeInstance(CInstanceSkeleton* s)
{
    // Has to come while the skeleton still exists, since it compares and clears the skeleton's
    // skin pointer.
    ReleaseHeldSkin(s);
    // The state was built on a pointer to the state data, so it goes first. The skeleton likewise
    // goes before the custom attachments that its slots may point to.
    s->m_pState.reset();
    s->m_pStateData.reset();
    s->m_bounds = skel::SkeletonBounds();
    s->m_pSkeleton.reset();
    // Custom pages' records are the skeleton's own (their textures are not).
    for (auto& atlas : s->m_customAtlases)
        for (auto& page : atlas->pages)
        {
            delete static_cast<SkeletonPageRecord*>(page->rendererObject);
            page->rendererObject = nullptr;
        }
    s->m_customAtlases.clear();
    s->m_customAttachments.clear();
    s->m_pCurrentAnimation = nullptr;
    s->m_pData = nullptr;
}

// The way for other code to delete a skeleton. If an update is still running on it, the request is
// only noted and the last SkeletonBusy carries it out; deleting at once would leave that update
// working on freed memory.
void Skeleton_Release(CInstanceSkeleton* s)
{
    if (!s) return;
    if (s->m_busy > 0)
    {
        s->m_freePending = 1;
        return;
    }
    delete s;
}

// Keeps a skeleton alive over a call that may run script events.
struct SkeletonBusy
{
    CInstanceSkeleton* s;
    explicit SkeletonBusy(CInstanceSkeleton* sk) : s(sk) { ++s->m_busy; }
    ~SkeletonBusy()
    {
        // Updates can nest when an event causes another one on the same skeleton, so only the
        // outermost guard deletes.
        if (--s->m_busy == 0 && s->m_freePending) delete s;
    }
};

// Marks a drawing call for as long as the object lives; Skeleton_Update reads the count to decide
// whether animation events reach scripts.
SkeletonDrawing::SkeletonDrawing()
{
    ++g_drawingCalls;
}

SkeletonDrawing::~SkeletonDrawing()
{
    --g_drawingCalls;
}

// Brings the pose to the given frame and placement. True means that the pose was applied again;
// false means there was no skeleton or nothing had changed, though events may still have run for
// an instance. After it returns, the caller must allow for scripts having released the skeleton.
bool Skeleton_Update(CInstanceSkeleton* s, float frame, float x, float y, float xscale, float yscale,
                     float angle, CInstance* instance, const CSprite* sprite)
{
    if (!s || !s->m_pSkeleton) return false;
    SkeletonBusy busy(s);
    skel::Skeleton& sk = *s->m_pSkeleton;
    const float eps = float(g_GMLMathEpsilon);
    bool result = false;
    // The frame may differ by the script epsilon, but position, scale and angle are compared
    // exactly. m_dirty overrides all of this for changes that these values don't show, such as a
    // new animation.
    const bool unchanged = !s->m_dirty && !(std::fabs(s->m_lastFrame - frame) > eps) && sk.x == x &&
                           sk.y == y && sk.scaleX == xscale && sk.scaleY == yscale && s->m_angle == angle;
    // With an instance the work goes on even if nothing moved, because its event 58 runs on each
    // such call.
    if (unchanged && !instance) return false;
    // Events below this mark belong to an outer update and must be left for it.
    const size_t firstEvent = g_pendingEvents.size();
    if (!unchanged)
    {
        ++g_updateDepth;
        if (!sprite && instance) sprite = Sprite_Get(instance->m_spriteIndex);
        const double fps = Skeleton_SpriteFPS(sprite);
        skel::TrackEntry* t0 = Track(s, 0);
        // Length of track 0 in frames: 2 seconds at 30 frames per second give 60. It is 0 when the
        // track is empty, and then there is no range to wrap frames into.
        const float n = t0 && t0->animation ? float(double(t0->animation->duration) * fps) : 0.0f;
        float now = Wrap(frame, n), old = Wrap(s->m_lastFrame, n);
        // Without a length no time step can be worked out from frames, so a dirty skeleton gets a
        // fixed step of one second.
        if (s->m_dirty && n == 0)
            s->m_pState->Update(1.0f);
        else if (std::fabs(s->m_lastFrame - frame) > eps && now != old)
        {
            int32_t direction = 0;
            // A jump of half the animation or more is taken for a wrap past the end and leaves the
            // direction at 0.
            if (std::fabs(now - old) < n / 2) direction = now > old ? 1 : (now < old ? -1 : 0);
            // Uses the previous direction to undo a wrap. With 60 frames, playing forward from 58
            // to 2 makes now 62, a step of 4 frames rather than -56. Playing backward from 2 to 58
            // makes old 62, a step of -4.
            if (s->m_lastDirection >= 1 && now < old)
                now += n;
            else if (s->m_lastDirection < 0 && now > old)
                old += n;
            // Frames become seconds: 4 frames at 30 per second are about 0.133. A rate of zero
            // gives no step instead of a division by zero.
            float delta = fps != 0 ? float((now - old) / fps) : 0.0f;
            if (delta < 0)
            {
                // Running backwards: every track and its mixing chain step back.
                for (skel::TrackEntry* e : s->m_pState->tracks)
                {
                    if (!e) continue;
                    e->trackTime += delta;
                    skel::TrackEntry* into = e;
                    // Walks the chain of animations being mixed out, with into trailing one entry
                    // behind from. The mix time sits on the entry being mixed into, while the
                    // track time that steps back is that of the entry it came from.
                    for (skel::TrackEntry* from = e->mixingFrom; from; into = from, from = from->mixingFrom)
                    {
                        from->trackTime = std::max(0.0f, from->trackTime + delta * from->timeScale);
                        // Mixing advances by the size of the step, so a mix still completes while
                        // the animation runs backwards.
                        into->mixTime += std::fabs(delta);
                    }
                    if (e->trackTime < 0)
                    {
                        const float d = e->animation ? e->animation->duration : 0.0f;
                        // A looping track re-enters from its end: at -0.5 seconds in a 2 second
                        // animation it lands on 1.5. Other tracks stop at the start.
                        e->trackTime = e->loop && d > 0 ? d - std::fmod(-e->trackTime, d) : 0.0f;
                    }
                }
                // The times have been moved by hand, so the Update below must add nothing to them.
                delta = 0;
            }
            s->m_pState->Update(delta);
            // Recorded only when a step was taken. If the frame moved by exactly one whole loop,
            // now equals old and the last frame keeps its value.
            s->m_lastDirection = direction;
            s->m_lastFrame = frame;
        }
        s->m_pState->Apply(sk);
        sk.x = x;
        sk.y = y;
        sk.scaleX = xscale;
        sk.scaleY = yscale;
        s->m_angle = angle;
        s->m_dirty = 0;
        result = true;
        --g_updateDepth;
    }
    // The runtime has returned: now scripts may run. Updates they cause (a
    // collision test, say) are not the drawing call's.
    const int32_t drawing = g_drawingCalls;
    g_drawingCalls = 0;
    // Other updates, such as those for collision tests or copies, drop their events.
    // DispatchEvents sends to the drawing instance, not to the instance passed in here.
    if (instance || drawing > 0)
        DispatchEvents(firstEvent);
    else
        g_pendingEvents.resize(firstEvent);
    // Comes after Apply so that bone changes made by the script are not overwritten by the
    // animation in the same update. An animation event just before may have released the skeleton,
    // hence the check.
    if (instance && !s->m_freePending) Event_PerformGuarded(instance, instance, 7, 58);
    g_drawingCalls = drawing;
    // Last, so that the bounds are worked out from whatever pose the scripts left.
    if (!s->m_freePending) Skeleton_UpdateBounds(s);
    return result;
}

// ---------------------------------------------------------------------------
// Animations

bool Skeleton_SetAnimationExt(CInstanceSkeleton* s, const char* name, int32_t track, bool loop,
                              CInstance* instance)
{
    // The result is no success flag. False covers a rejected call, any track other than 0, and
    // track 0 started without a mix; true means that track 0 was set and its frame was not reset.
    if (!s || !s->m_pData || !s->m_pState || track < 0) return false;
    skel::Animation* anim = nullptr;
    // Without a name, track 0 falls back to the first animation in the data, while other tracks
    // fail.
    if (name)
        anim = s->m_pData->FindAnimation(name);
    else if (track == 0 && !s->m_pData->animations.empty())
        anim = s->m_pData->animations[0].get();
    if (!anim) return false;
    skel::TrackEntry* current = Track(s, track);
    // With no mix time between the two animations the track is emptied first, so the new one
    // doesn't start from the old. An instance whose image speed is 0 gets a tiny step at once, as
    // its frame won't move time forward.
    if (current && current->animation && s->m_pStateData->GetMix(current->animation, anim) == 0)
    {
        s->m_pState->SetEmptyAnimation(track, 0);
        if (instance && instance->m_imageSpeed == 0) s->m_pState->Update(0.001f);
    }
    skel::TrackEntry* entry = s->m_pState->SetAnimation(track, anim, loop);
    if (track != 0) return false;
    s->m_pCurrentAnimation = anim;
    // A start without a mix counts frames from 0 again. The dirty flag is needed because the next
    // update may well ask for frame 0 too and would otherwise be skipped as unchanged.
    if (entry && entry->mixDuration == 0)
    {
        s->m_lastFrame = 0;
        s->m_dirty = 1;
        return false;
    }
    return true;
}

bool Skeleton_SetAnimation(CInstanceSkeleton* s, const char* name, bool loop, CInstance* instance)
{
    return Skeleton_SetAnimationExt(s, name, 0, loop, instance);
}

void Skeleton_SetMix(CInstanceSkeleton* s, const char* from, const char* to, float duration)
{
    if (s && s->m_pStateData && from && to) s->m_pStateData->SetMix(from, to, duration);
}

// Both ends of the range are checked, so a track that was never used is ignored.
void Skeleton_ClearTrack(CInstanceSkeleton* s, int32_t track)
{
    if (s && s->m_pState && track >= 0 && track < int32_t(s->m_pState->tracks.size()))
        s->m_pState->ClearTrack(track);
}

// The text belongs to the animation, so callers must not free it or keep it beyond the skeleton
// data.
const char* Skeleton_GetAnimationName(CInstanceSkeleton* s, int32_t track)
{
    skel::TrackEntry* e = Track(s, track);
    return e && e->animation ? e->animation->name.c_str() : "";
}

// A looping track never counts as finished.
bool Skeleton_IsAnimationFinished(CInstanceSkeleton* s, int32_t track)
{
    skel::TrackEntry* e = Track(s, track);
    return e && !e->loop && e->animation && e->trackTime >= e->animation->duration;
}

bool Skeleton_IsAnimationLooping(CInstanceSkeleton* s, int32_t track)
{
    skel::TrackEntry* e = Track(s, track);
    return e && e->loop;
}

// Counts at the sprite's own rate, unlike the frame getter and setter below, which use the game's
// whole-number rate. A 2 second animation gives 30 frames here for a sprite at 15 per second, but
// spans 120 frames there in a game at 60.
float Skeleton_GetAnimationFrameCount(CInstanceSkeleton* s, const CSprite* sprite, int32_t track)
{
    skel::TrackEntry* e = Track(s, track);
    if (!e || !e->animation) return 0;
    return float(double(e->animation->duration) * Skeleton_SpriteFPS(sprite));
}

float Skeleton_GetAnimationFrame(CInstanceSkeleton* s, int32_t track)
{
    skel::TrackEntry* e = Track(s, track);
    if (!e || !e->animation) return 0;
    int32_t f = GameFPSInt();
    if (f < 1) f = 0;
    // Track time keeps growing while an animation loops, so it is wrapped: at 30 per second, 2.5
    // seconds into a 2 second animation is frame 75, which becomes 15.
    return Wrap(float(f) * e->trackTime, float(f) * e->animation->duration);
}

void Skeleton_SetAnimationFrame(CInstanceSkeleton* s, int32_t track, float frame)
{
    skel::TrackEntry* e = Track(s, track);
    const int32_t f = GameFPSInt();
    if (!e || !e->animation || f < 1) return;
    // The reverse of the getter: frame 75 at 30 per second in a 2 second animation wraps to 15 and
    // sets 0.5 seconds. The early return above has already ruled out a rate of 0.
    e->trackTime = Wrap(frame, float(f) * e->animation->duration) / float(f);
    // The image frame passed to the next update may be the same as before, so the change has to be
    // flagged.
    s->m_dirty = 1;
}

float Skeleton_GetAnimationDuration(CInstanceSkeleton* s, const char* name)
{
    skel::Animation* a = s && s->m_pData && name ? s->m_pData->FindAnimation(name) : nullptr;
    if (!a)
    {
        g_pDebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}

int32_t Skeleton_GetAnimationFrames(CInstanceSkeleton* s, const char* name)
{
    skel::Animation* a = s && s->m_pData && name ? s->m_pData->FindAnimation(name) : nullptr;
    if (!a)
    {
        g_pDebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // Rounds to the nearest frame, so a length stored as slightly less than 60 frames gives 60 and
    // not 59.
    return int32_t(std::floor(double(a->duration) * double(GameFPSInt()) + 0.5));
}

// Lists the frames, at the game's rate, where the named event is keyed; an event at 0.5 seconds in
// a game at 60 gives 30. Each way of finding nothing prints its own warning and returns an empty
// list.
std::vector<float> Skeleton_GetEventFrames(CInstanceSkeleton* s, const char* animation, const char* event)
{
    std::vector<float> out;
    skel::Animation* a = s && s->m_pData && animation ? s->m_pData->FindAnimation(animation) : nullptr;
    if (!a)
    {
        g_pDebugConsole->Output("WARNING: Could not find animation \"%s\"\n", animation ? animation : "");
        return out;
    }
    if (a->timelines.empty())
    {
        g_pDebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animation);
        return out;
    }
    const skel::Timeline* events = nullptr;
    // There is no break, so if several event timelines exist the last one is used.
    for (const auto& t : a->timelines)
        if (t->type == skel::TimelineType::Event) events = t.get();
    if (!events)
    {
        g_pDebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animation);
        return out;
    }
    const double f = Skeleton_GameFPS();
    for (const skel::Event& e : events->events)
        if (e.data && event && e.data->name == event) out.push_back(float(double(e.time) * f));
    if (out.empty())
        g_pDebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                                event ? event : "", animation);
    return out;
}

// ---------------------------------------------------------------------------
// Skins

void Skeleton_SetSkinByName(CInstanceSkeleton* s, const char* name)
{
    if (!s || !s->m_pSkeleton) return;
    // Done before the names are compared. It clears a run-time skin from the skeleton, so such a
    // skin doesn't pass for a data skin of the same name in the test below.
    ReleaseHeldSkin(s);
    std::string wanted;
    if (name)
        wanted = name;
    else if (s->m_pData->defaultSkin)
        wanted = s->m_pData->defaultSkin->name;
    else
        return;
    skel::Skeleton& sk = *s->m_pSkeleton;
    // Setting the skin already in use returns here, which spares the slots a reset and keeps
    // attachments changed by script.
    if (sk.skin && sk.skin->name == wanted) return;
    sk.SetSkin(wanted);
    // Slots may still show attachments of the previous skin; going back to the setup pose makes
    // them look theirs up again.
    sk.SetSlotsToSetupPose();
}

void Skeleton_SetSkinObject(CInstanceSkeleton* s, CSkeletonSkin* skin)
{
    if (!s || !s->m_pSkeleton || !skin || !skin->m_pSkin) return;
    // Leaves early for the skin in use, which also avoids holding it twice.
    if (s->m_pSkeleton->skin == skin->m_pSkin) return;
    // Its attachments name another skeleton's slots and bones.
    if (skin->m_pData != s->m_pData)
    {
        g_pDebugConsole->Output("Skin %s was made for another skeleton\n", skin->m_pSkin->name.c_str());
        return;
    }
    ReleaseHeldSkin(s);
    s->m_pHeldSkin = skin;
    // The skeleton keeps a raw pointer to the inner skin, so the object must stay a collector root
    // until ReleaseHeldSkin.
    skin->Hold();
    s->m_pSkeleton->SetSkin(skin->m_pSkin);
    s->m_pSkeleton->SetSlotsToSetupPose();
}

const char* Skeleton_GetSkinName(CInstanceSkeleton* s)
{
    return s && s->m_pSkeleton && s->m_pSkeleton->skin ? s->m_pSkeleton->skin->name.c_str() : "";
}

// Builds a skin by copying the named ones into it in order, skipping unknown names with a message.
// The returned object owns the skin, but nothing holds it yet. Made without a skeleton it is empty
// and has no data, so Skeleton_SetSkinObject will refuse it.
CSkeletonSkin* Skeleton_CreateSkin(CInstanceSkeleton* s, const char* name,
                                   const std::vector<std::string>& names)
{
    auto* skin = new skel::Skin(name ? name : "");
    if (s && s->m_pData)
        for (const std::string& n : names)
        {
            skel::Skin* from = s->m_pData->FindSkin(n);
            if (!from)
            {
                g_pDebugConsole->Output("Skin %s not found in skeleton\n", n.c_str());
                continue;
            }
            skin->CopySkin(*from);
        }
    return new CSkeletonSkin(skin, true, s ? s->m_pData : nullptr);
}

// ---------------------------------------------------------------------------
// Attachments

namespace
{
// The index is good for both m_customAttachments and m_customAtlases, which run in parallel; each
// change to one must be made to the other. Adding or removing entries can make a kept index wrong.
int32_t FindCustom(CInstanceSkeleton* s, const std::string& name)
{
    for (size_t i = 0; i < s->m_customAttachments.size(); ++i)
        if (s->m_customAttachments[i]->name == name) return int32_t(i);
    return -1;
}

// Slots hold raw pointers, so this must run before an attachment is freed. A null target empties
// the slots that showed it.
void ReplaceSlotAttachments(CInstanceSkeleton* s, skel::Attachment* from, skel::Attachment* to)
{
    if (!s->m_pSkeleton) return;
    for (skel::Slot& slot : s->m_pSkeleton->slots)
        if (slot.attachment == from) slot.SetAttachment(to);
}
} // namespace

// Wraps a rectangle of an existing texture as a region attachment, with an atlas of one page and
// one region made just for it. The rectangle is given in texture coordinates, the width and height
// in pixels. A name already taken is an error unless replace is set.
void Skeleton_AddCustomAttachment(CInstanceSkeleton* s, const char* name, const char* pageName,
                                  int32_t textureId, int32_t width, int32_t height, float left, float top,
                                  float right, float bottom, float x, float y, float xscale, float yscale,
                                  float rotation, const skel::Color& colour, bool replace)
{
    if (!s || !name) return;
    const int32_t existing = FindCustom(s, name);
    if (existing >= 0 && !replace)
    {
        Error_Raise("Custom attachment with name '%s' already exists", name);
        return;
    }
    auto atlas = std::make_unique<skel::Atlas>();
    auto page = std::make_unique<skel::AtlasPage>();
    page->name = pageName ? pageName : "";
    page->atlas = atlas.get();
    int32_t tw = width, th = height;
    // The page takes the size of the whole texture where it is known, and that of the region
    // otherwise.
    if (TexturePage* tp = Texture_GetSlot(textureId))
    {
        tw = tp->textureWidth ? tp->textureWidth : tp->width;
        th = tp->textureHeight ? tp->textureHeight : tp->height;
    }
    page->width = tw;
    page->height = th;
    auto* record = new SkeletonPageRecord;
    record->textureId = textureId;
    // The record is freed with the attachment, but the texture it names belongs to someone else.
    record->notOwned = 1;
    page->rendererObject = record;
    auto region = std::make_unique<skel::AtlasRegion>();
    region->name = name;
    region->page = page.get();
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    region->u = left, region->v = top, region->u2 = right, region->v2 = bottom;
    auto att = std::make_shared<skel::RegionAttachment>(name);
    att->path = name;
    att->SetRegion(region.get());
    att->x = x, att->y = y, att->scaleX = xscale, att->scaleY = yscale, att->rotation = rotation;
    att->width = float(width), att->height = float(height);
    att->color = colour;
    // Follows the size, scale and rotation because the corner offsets are worked out from them.
    att->UpdateOffset();
    // Moving the unique pointers leaves the page and region at their addresses, so the raw
    // pointers set up above stay valid. The atlas must live as long as the attachment that refers
    // to its region.
    atlas->pages.push_back(std::move(page));
    atlas->regions.push_back(std::move(region));
    if (existing >= 0)
    {
        // Slots showing the old attachment are switched while it still exists; it is destroyed by
        // the assignment further down.
        ReplaceSlotAttachments(s, s->m_customAttachments[size_t(existing)].get(), att.get());
        // The old page record is the custom attachment's own: freed with it.
        skel::Atlas* old = s->m_customAtlases[size_t(existing)].get();
        for (auto& p : old->pages)
        {
            delete static_cast<SkeletonPageRecord*>(p->rendererObject);
            p->rendererObject = nullptr;
        }
        s->m_customAtlases[size_t(existing)] = std::move(atlas);
        s->m_customAttachments[size_t(existing)] = std::move(att);
        return;
    }
    s->m_customAtlases.push_back(std::move(atlas));
    s->m_customAttachments.push_back(std::move(att));
}

// Makes a custom attachment out of one frame of a sprite. It shares the sprite's texture rather
// than copying pixels.
bool Skeleton_CreateAttachment(CInstanceSkeleton* s, const char* name, const CSprite* sprite, int32_t frame,
                               float xorigin, float yorigin, float xscale, float yscale, float rotation,
                               uint32_t colour, float alpha, bool replace)
{
    if (!s || !sprite) return false;
    if (!sprite->m_ppTPE || sprite->m_numFrames <= 0)
    {
        g_pReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                                  sprite->m_pName ? sprite->m_pName : "");
        return false;
    }
    // Brings any frame into range, negative ones included: with 4 frames, -1 gives 3 and 5 gives
    // 1.
    const int32_t index = ((frame % sprite->m_numFrames) + sprite->m_numFrames) % sprite->m_numFrames;
    const TexturePageEntry* e = sprite->m_ppTPE[index];
    if (!e) return false;
    const TexturePage* tp = Texture_GetSlot(e->texture);
    const float tw = tp ? tp->invTextureWidth : 1.0f, th = tp ? tp->invTextureHeight : 1.0f;
    // Pixels become fractions of the texture: x 256 on a texture 1024 wide gives 0.25.
    const float left = float(e->x) * tw, top = float(e->y) * th;
    const float right = float(e->x + e->width) * tw, bottom = float(e->y + e->height) * th;
    // Only a warning; a cropped frame is still used, at its cropped size.
    if (e->width != e->frameWidth || e->height != e->frameHeight)
        g_pDebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                                sprite->m_pName ? sprite->m_pName : "");
    // Red is in the lowest byte, so 0x0000FF gives full red. Alpha comes separately and is clamped
    // together with the colours.
    skel::Color c{float(colour & 255) / 255.0f, float((colour >> 8) & 255) / 255.0f,
                  float((colour >> 16) & 255) / 255.0f, alpha};
    c.Clamp();
    Skeleton_AddCustomAttachment(s, name, sprite->m_pName ? sprite->m_pName : "", e->texture, e->width,
                                 e->height, left, top, right, bottom, xorigin - float(e->xOffset),
                                 yorigin - float(e->yOffset), xscale, yscale, rotation, c, replace);
    return true;
}

bool Skeleton_DestroyAttachment(CInstanceSkeleton* s, const char* name)
{
    if (!s || !name) return false;
    const int32_t i = FindCustom(s, name);
    if (i < 0) return false;
    // Slots first, then the page records, then both vectors at the same index, so no slot is left
    // pointing to a freed attachment.
    ReplaceSlotAttachments(s, s->m_customAttachments[size_t(i)].get(), nullptr);
    for (auto& p : s->m_customAtlases[size_t(i)]->pages)
    {
        delete static_cast<SkeletonPageRecord*>(p->rendererObject);
        p->rendererObject = nullptr;
    }
    s->m_customAtlases.erase(s->m_customAtlases.begin() + i);
    s->m_customAttachments.erase(s->m_customAttachments.begin() + i);
    return true;
}

// Looks in all of the data's skins for the given slot before the custom attachments. The returned
// text belongs to the attachment found and is gone once that is destroyed.
const char* Skeleton_FindAttachment(CInstanceSkeleton* s, const char* slot, const char* name, bool customOnly)
{
    if (!s || !name) return nullptr;
    if (!customOnly && s->m_pData && slot)
    {
        const skel::SlotData* sd = s->m_pData->FindSlot(slot);
        const int32_t index = sd ? sd->index : -1;
        for (const auto& skin : s->m_pData->skins)
            if (skel::Attachment* a = skin->GetAttachment(index, name)) return a->name.c_str();
    }
    const int32_t i = FindCustom(s, name);
    return i >= 0 ? s->m_customAttachments[size_t(i)]->name.c_str() : nullptr;
}

void Skeleton_SetAttachment(CInstanceSkeleton* s, const char* slotName, const char* name, bool customOnly)
{
    if (!s || !s->m_pSkeleton)
    {
        g_pDebugConsole->Output(
            "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
            name ? name : "", slotName ? slotName : "");
        return;
    }
    skel::Skeleton& sk = *s->m_pSkeleton;
    if (!sk.skin)
    {
        g_pDebugConsole->Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
            name ? name : "", slotName ? slotName : "");
        return;
    }
    skel::Slot* slot = slotName ? sk.FindSlot(slotName) : nullptr;
    if (!slot) return;
    if (!name)
    {
        // A null name empties the slot.
        slot->SetAttachment(nullptr);
        return;
    }
    skel::Attachment* found = nullptr;
    if (!customOnly)
    {
        // The order decides between equal names: the current skin, then the data's other skins,
        // then custom attachments. The current skin needs its own lookup, as one made at run time
        // is not in the data's list.
        found = sk.skin->GetAttachment(slot->data->index, name);
        for (size_t i = 0; !found && i < s->m_pData->skins.size(); ++i)
            if (s->m_pData->skins[i].get() != sk.skin)
                found = s->m_pData->skins[i]->GetAttachment(slot->data->index, name);
    }
    if (!found)
    {
        const int32_t i = FindCustom(s, name);
        if (i >= 0) found = s->m_customAttachments[size_t(i)].get();
    }
    // An unknown name leaves the slot showing what it had.
    if (found) slot->SetAttachment(found);
}

const char* Skeleton_GetSlotAttachmentName(CInstanceSkeleton* s, const char* slotName)
{
    if (!s || !s->m_pSkeleton || !slotName) return "";
    skel::Slot* slot = s->m_pSkeleton->FindSlot(slotName);
    return slot && slot->attachment ? slot->attachment->name.c_str() : "";
}

std::vector<std::string> Skeleton_GetSlotAttachmentNames(const CSkeletonAsset* asset, const char* slotName)
{
    std::vector<std::string> out;
    if (!asset || !asset->m_pData || !slotName) return out;
    const skel::SlotData* sd = asset->m_pData->FindSlot(slotName);
    if (!sd) return out;
    for (const auto& skin : asset->m_pData->skins)
        for (const auto& [key, a] : skin->attachments)
            if (key.first == sd->index) out.push_back(a->name);
    // Several skins can have an attachment of the same name in this slot. Sorting puts equal names
    // side by side, which std::unique needs to drop the repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// Bones and slots

namespace
{
// Holds the data structure mutex for a whole function, so that a map found by its index stays the
// same one while it is read or filled.
struct DsLock
{
    MutexLock lock{DS_GetMutex()};
};

skel::Bone* FindBone(CInstanceSkeleton* s, const char* name)
{
    return s && s->m_pSkeleton && name ? s->m_pSkeleton->FindBone(name) : nullptr;
}

// Rotates (x, y) about (cx, cy) by degrees.
void Rotate(float cx, float cy, float degrees, float& x, float& y)
{
    // For example, (1, 0) turned by 90 degrees about the origin becomes (0, 1).
    const float t = degrees * kDegRad, c = std::cos(t), sn = std::sin(t);
    const float dx = x - cx, dy = y - cy;
    x = dx * c - dy * sn + cx;
    y = dx * sn + dy * c + cy;
}
} // namespace

bool Skeleton_GetBoneData(CInstanceSkeleton* s, const char* bone, int32_t map)
{
    DsLock lock;
    skel::Bone* b = FindBone(s, bone);
    if (!b || !DS_GetMap(map)) return false;
    // Cleared after both checks, so a failed call leaves the script's map as it was.
    DS_MapClear(map);
    const skel::BoneData& d = *b->data;
    SetReal(map, "length", d.length);
    SetReal(map, "x", d.x);
    SetReal(map, "y", d.y);
    SetReal(map, "angle", d.rotation);
    SetReal(map, "xscale", d.scaleX);
    SetReal(map, "yscale", d.scaleY);
    DS_MapAddString(map, "parent", d.parent ? d.parent->name.c_str() : "");
    return true;
}

// Writes the bone's setup values, which are part of the skeleton data and so shared by each
// skeleton built on it. Keys missing from the map keep their values, and "parent" is not read.
bool Skeleton_SetBoneData(CInstanceSkeleton* s, const char* bone, int32_t map)
{
    DsLock lock;
    skel::Bone* b = FindBone(s, bone);
    CDS_Map* m = DS_GetMap(map);
    if (!b || !m) return false;
    skel::BoneData& d = *b->data;
    MapNumber(m, "length", &d.length);
    MapNumber(m, "x", &d.x);
    MapNumber(m, "y", &d.y);
    MapNumber(m, "angle", &d.rotation);
    MapNumber(m, "xscale", &d.scaleX);
    MapNumber(m, "yscale", &d.scaleY);
    return true;
}

bool Skeleton_GetBoneState(CInstanceSkeleton* s, CInstance* instance, const char* bone, int32_t map)
{
    DsLock lock;
    skel::Bone* b = FindBone(s, bone);
    if (!b || !DS_GetMap(map)) return false;
    const float angle = instance ? instance->m_imageAngle : 0.0f;
    DS_MapClear(map);
    SetReal(map, "x", b->x);
    SetReal(map, "y", b->y);
    SetReal(map, "angle", b->rotation);
    SetReal(map, "xscale", b->scaleX);
    SetReal(map, "yscale", b->scaleY);
    float wx = b->worldX, wy = b->worldY;
    // World positions include the instance's image angle. Turning them back about the skeleton's
    // position gives scripts values as if the instance were not rotated: at angle 90 with the
    // skeleton at the origin, a bone at (0, 10) is reported at (10, 0).
    Rotate(s->m_pSkeleton->x, s->m_pSkeleton->y, -angle, wx, wy);
    SetReal(map, "worldX", wx);
    SetReal(map, "worldY", wy);
    SetReal(map, "worldAngleX", b->WorldRotationX() - angle);
    SetReal(map, "worldAngleY", b->WorldRotationY() - angle);
    SetReal(map, "worldScaleX", b->WorldScaleX());
    SetReal(map, "worldScaleY", b->WorldScaleY());
    SetReal(map, "appliedAngle", b->arotation);
    // A root bone gets no "parent" key here, whereas Skeleton_GetBoneData gives it an empty
    // string.
    if (b->parent) DS_MapAddString(map, "parent", b->parent->data->name.c_str());
    return true;
}

bool Skeleton_SetBoneState(CInstanceSkeleton* s, CInstance* instance, const char* bone, int32_t map)
{
    DsLock lock;
    skel::Bone* b = FindBone(s, bone);
    CDS_Map* m = DS_GetMap(map);
    if (!b || !m) return false;
    const float angle = instance ? instance->m_imageAngle : 0.0f;
    const float sx = s->m_pSkeleton->x, sy = s->m_pSkeleton->y;
    MapNumber(m, "angle", &b->rotation);
    MapNumber(m, "xscale", &b->scaleX);
    MapNumber(m, "yscale", &b->scaleY);
    // Starts from the current position, turned back as in Skeleton_GetBoneState, so a map without
    // world keys gives the same point again after the second rotation.
    float wx = b->worldX, wy = b->worldY;
    Rotate(sx, sy, -angle, wx, wy);
    MapNumber(m, "worldX", &wx);
    MapNumber(m, "worldY", &wy);
    Rotate(sx, sy, angle, wx, wy);
    // A map filled by Skeleton_GetBoneState has both local and world positions, and this test
    // finds which the script changed. If the world position is within 0.01 of the current one, "x"
    // and "y" count; otherwise the world position wins. The margin absorbs rounding from the two
    // rotations.
    if (std::fabs(wx - b->worldX) <= 0.01f && std::fabs(wy - b->worldY) <= 0.01f)
    {
        MapNumber(m, "x", &b->x);
        MapNumber(m, "y", &b->y);
    }
    else
    {
        // A bone's x and y are relative to its parent, so the parent converts the point. A root
        // bone has none and uses itself.
        float lx, ly;
        (b->parent ? b->parent : b)->WorldToLocal(wx, wy, lx, ly);
        b->x = lx;
        b->y = ly;
    }
    return true;
}

// Packs blue, green and red from high to low under an alpha byte of 255; the slot's alpha has its
// own getter. Fractions are cut off, so 0.5 gives 127. An unknown slot reads as white.
uint32_t Skeleton_GetSlotColour(CInstanceSkeleton* s, const char* slotName)
{
    skel::Slot* slot = s && s->m_pSkeleton && slotName ? s->m_pSkeleton->FindSlot(slotName) : nullptr;
    if (!slot) return 0xFFFFFFFFu;
    skel::Color c = slot->color;
    // Without the clamp a channel above 1 would spill into the byte next to it.
    c.Clamp();
    return 0xFF000000u | uint32_t(c.b * 255) << 16 | uint32_t(c.g * 255) << 8 | uint32_t(c.r * 255);
}

// Sets the three colours and leaves alpha alone; the top byte of the value is ignored.
void Skeleton_SetSlotColour(CInstanceSkeleton* s, const char* slotName, uint32_t colour)
{
    skel::Slot* slot = s && s->m_pSkeleton && slotName ? s->m_pSkeleton->FindSlot(slotName) : nullptr;
    if (!slot) return;
    slot->color.r = float(colour & 255) / 255.0f;
    slot->color.g = float((colour >> 8) & 255) / 255.0f;
    slot->color.b = float((colour >> 16) & 255) / 255.0f;
}

float Skeleton_GetSlotAlpha(CInstanceSkeleton* s, const char* slotName)
{
    skel::Slot* slot = s && s->m_pSkeleton && slotName ? s->m_pSkeleton->FindSlot(slotName) : nullptr;
    return slot ? slot->color.a : 1.0f;
}

void Skeleton_SetSlotAlpha(CInstanceSkeleton* s, const char* slotName, float alpha)
{
    skel::Slot* slot = s && s->m_pSkeleton && slotName ? s->m_pSkeleton->FindSlot(slotName) : nullptr;
    if (slot) slot->color.a = std::clamp(alpha, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Lists

namespace
{
// Looks the list up for each string, so an index without a list simply adds nothing.
void AddString(int32_t list, const std::string& text)
{
    CDS_List* l = DS_GetList(list);
    if (!l) return;
    RValue v;
    RValue_SetString(&v, text.c_str());
    l->Add(&v);
    RValue_Free(&v);
}

int32_t SlotMap(const char* name, const char* bone, const char* attachment)
{
    return DS_CreateMapFromArgs(3, "name", 0.0, name, "bone", 0.0, bone, "attachment", 0.0, attachment);
}
} // namespace

void Skeleton_ListAnimations(const CSkeletonAsset* asset, int32_t list)
{
    if (!asset || !asset->m_pData) return;
    for (const auto& a : asset->m_pData->animations)
        AddString(list, a->name);
}

void Skeleton_ListSkins(const CSkeletonAsset* asset, int32_t list)
{
    if (!asset || !asset->m_pData) return;
    for (const auto& a : asset->m_pData->skins)
        AddString(list, a->name);
}

void Skeleton_ListBones(const CSkeletonAsset* asset, int32_t list)
{
    if (!asset || !asset->m_pData) return;
    for (const auto& a : asset->m_pData->bones)
        AddString(list, a->name);
}

void Skeleton_ListSlots(const CSkeletonAsset* asset, int32_t list)
{
    if (!asset || !asset->m_pData) return;
    for (const auto& a : asset->m_pData->slots)
        AddString(list, a->name);
}

// Reports the attachments of the setup pose. The list is checked before any map is made, as a map
// with no list to go into would be left behind.
void Skeleton_ListSlotData(const CSkeletonAsset* asset, int32_t list)
{
    if (!asset || !asset->m_pData || !DS_GetList(list)) return;
    for (const auto& sd : asset->m_pData->slots)
        DS_ListAddMap(list, SlotMap(sd->name.c_str(), sd->bone->name.c_str(),
                                    sd->attachmentName.empty() ? "(none)" : sd->attachmentName.c_str()));
}

// Like Skeleton_ListSlotData, but with the attachments that this skeleton's slots show now.
void Skeleton_ListInstanceSlots(CInstanceSkeleton* s, int32_t list)
{
    if (!s || !s->m_pSkeleton || !DS_GetList(list)) return;
    for (const skel::Slot& slot : s->m_pSkeleton->slots)
        DS_ListAddMap(list, SlotMap(slot.data->name.c_str(), slot.data->bone->name.c_str(),
                                    slot.attachment ? slot.attachment->name.c_str() : "(none)"));
}

// ---------------------------------------------------------------------------
// Copy

void Skeleton_CopyInstance(CInstanceSkeleton* copy, CInstanceSkeleton* source)
{
    if (!copy || !source) return;
    // Throws away all that the copy had and starts it on the same data. If the source has no data,
    // the copy stays empty and the next line returns.
    Skeleton_InitInstance(copy, source->m_pData);
    if (!copy->m_pSkeleton || !source->m_pSkeleton) return;
    for (size_t i = 0; i < source->m_pState->tracks.size(); ++i)
    {
        // Tracks are restarted by name and set to loop; their times are not carried over. The
        // runtime's empty animation is a placeholder and is skipped.
        skel::TrackEntry* e = source->m_pState->tracks[i];
        if (e && e->animation && e->animation != skel::AnimationState::EmptyAnimation())
            Skeleton_SetAnimationExt(copy, e->animation->name.c_str(), int32_t(i), true, nullptr);
    }
    // A run-time skin can't be found by name in the data, so both skeletons hold the same object.
    if (source->m_pHeldSkin)
        Skeleton_SetSkinObject(copy, source->m_pHeldSkin);
    else if (source->m_pSkeleton->skin)
        Skeleton_SetSkinByName(copy, source->m_pSkeleton->skin->name.c_str());
    copy->m_pSkeleton->SetSlotsToSetupPose();
    // Custom attachments must exist before the slots are copied below, since that step finds them
    // by name. Each gets an atlas and record of its own but names the same texture.
    for (size_t i = 0; i < source->m_customAttachments.size(); ++i)
    {
        const skel::RegionAttachment& a = *source->m_customAttachments[i];
        const skel::AtlasPage* page = a.region ? a.region->page : nullptr;
        const auto* record = page ? static_cast<const SkeletonPageRecord*>(page->rendererObject) : nullptr;
        Skeleton_AddCustomAttachment(
            copy, a.name.c_str(), page ? page->name.c_str() : "", record ? record->textureId : -1,
            a.region ? a.region->width : 0, a.region ? a.region->height : 0, a.region ? a.region->u : 0,
            a.region ? a.region->v : 0, a.region ? a.region->u2 : 0, a.region ? a.region->v2 : 0, a.x, a.y,
            a.scaleX, a.scaleY, a.rotation, a.color, true);
    }
    for (size_t i = 0; i < source->m_pSkeleton->slots.size(); ++i)
    {
        const skel::Slot& from = source->m_pSkeleton->slots[i];
        Skeleton_SetAttachment(copy, from.data->name.c_str(),
                               from.attachment ? from.attachment->name.c_str() : nullptr, false);
    }
    copy->m_pStateData->defaultMix = source->m_pStateData->defaultMix;
    // The mixes come after the tracks were set, so they affect later animation changes and not the
    // ones started above.
    for (const auto& [pair, d] : source->m_pStateData->mixes)
        copy->m_pStateData->SetMix(pair.first, pair.second, d);
    copy->m_drawCollision = source->m_drawCollision;
    const skel::Skeleton& ss = *source->m_pSkeleton;
    // Placing the copy at the mirrored x, such as -100 for 100, makes the update below see a
    // change and apply the pose.
    copy->m_pSkeleton->x = -ss.x;
    // The scale is taken from the first bone, or 1 when there are no bones.
    const float rsx = ss.bones.empty() ? 1.0f : ss.bones[0].scaleX;
    const float rsy = ss.bones.empty() ? 1.0f : ss.bones[0].scaleY;
    // Passing no instance means that event 58 doesn't run for the copy.
    Skeleton_Update(copy, source->m_lastFrame, ss.x, ss.y, rsx, rsy, source->m_angle, nullptr, nullptr);
    copy->m_lastDirection = 0;
    copy->m_dirty = 0;
}

// ---------------------------------------------------------------------------
// The instance's skeletons

namespace
{
// The type check must come before the cast, which is valid for skeleton sprites only.
CSkeletonAsset* AssetOf(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    return s && s->m_spriteType == SPRITE_SKELETON ? static_cast<CSkeletonAsset*>(s->m_pSkeleton) : nullptr;
}
} // namespace

int32_t Sprite_GetAnimationFrameCount(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return 0;
    if (s->m_spriteType != SPRITE_SKELETON) return s->m_numFrames;
    CSkeletonAsset* asset = AssetOf(sprite);
    if (!SkeletonAsset_IsValid(asset)) return 1;
    // The length depends on the animation a new skeleton starts with, so one is made just to be
    // measured. The result is cut to a whole number: 59.7 frames give 59.
    CInstanceSkeleton* temporary = Skeleton_CreateInstance(asset);
    const float n = Skeleton_GetAnimationFrameCount(temporary, s, 0);
    Skeleton_Release(temporary);
    return int32_t(n);
}

// Keeps the same relative place when the frame count changes, through a new animation or a new
// rate. Going from 30 frames to 60 doubles the image index from 10 to 20 and the time of track 0
// with it.
float Skeleton_KeepFrameInAnimation(CInstance* inst)
{
    if (!inst->m_pSkeletonInstance || !AssetOf(inst->m_spriteIndex)) return inst->m_imageIndex;
    CInstanceSkeleton* s = Skeleton_FromSlot(inst->m_pSkeletonInstance);
    const float n = Skeleton_GetAnimationFrameCount(s, Sprite_Get(inst->m_spriteIndex), 0);
    // Needs a count from an earlier call; the first time there is nothing to compare, and the
    // count is just stored.
    if (n > 0 && inst->m_skeletonFramesSeen > 0 && inst->m_skeletonFramesSeen != n)
    {
        const float ratio = n / inst->m_skeletonFramesSeen;
        inst->m_imageIndex *= ratio;
        if (skel::TrackEntry* e = Track(s, 0)) e->trackTime *= ratio;
    }
    inst->m_skeletonFramesSeen = n;
    return inst->m_imageIndex;
}

// Makes the skeleton on first use. Callers must allow for null, which is returned when the sprite
// isn't a valid skeleton sprite.
CInstanceSkeleton* CInstance::GetSkeletonInstance()
{
    if (!m_pSkeletonInstance)
    {
        CSkeletonAsset* asset = AssetOf(m_spriteIndex);
        if (!SkeletonAsset_IsValid(asset)) return nullptr;
        m_pSkeletonInstance = Skeleton_CreateInstance(asset);
    }
    return Skeleton_FromSlot(m_pSkeletonInstance);
}

CInstanceSkeleton* CInstance::GetMaskSkeletonInstance()
{
    // Without a separate mask the drawn skeleton serves for collisions too, so they see the same
    // pose. A different mask sprite gets a second skeleton, also made on first use.
    if (m_maskIndex < 0 || m_maskIndex == m_spriteIndex) return GetSkeletonInstance();
    if (!m_pCollisionSkeleton)
    {
        CSkeletonAsset* asset = AssetOf(m_maskIndex);
        if (!SkeletonAsset_IsValid(asset)) return nullptr;
        m_pCollisionSkeleton = Skeleton_CreateInstance(asset);
    }
    return Skeleton_FromSlot(m_pCollisionSkeleton);
}

// Uses Skeleton_Release rather than delete, since a script event of the skeleton's own update may
// lead here. With the pointers cleared, the next request builds a new skeleton.
void CInstance::FreeSkeletons()
{
    Skeleton_Release(Skeleton_FromSlot(m_pSkeletonInstance));
    Skeleton_Release(Skeleton_FromSlot(m_pCollisionSkeleton));
    m_pSkeletonInstance = nullptr;
    m_pCollisionSkeleton = nullptr;
}
