// Playing sequences: the head's advance and wrap, the evaluation of tracks
// into nodes, driven instances, and the events the heads pass.
#include "SequenceTestSupport.h"

#include "Files/Base/GameClock.h"
#include "Files/Code/Method.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence_Play.h"

#include <cmath>
#include <optional>

namespace
{
using namespace SequenceTest;
using DataFile::ObjectDef;

// The events table in SetUp gives this object's Other 76 event the code 3, and the message tests
// put their handler in g_Hooks[3], so the two numbers must stay equal.
constexpr int kListener = 0; // the object with an Other 76 event (code 3)

// Gives each test a room with one layer, two objects and a clock at 60 steps a second. A test
// builds a sequence with NewSequence and Keyed or AddEventKey, puts it on the layer with Place,
// then calls Sequence_Update once per game step and reads the head, nodes or bindings from the
// instance that InstanceOf finds.
class SequenceUpdate : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Both optionals hold an ObjectDef from the start, so they can be filled through -> at
        // once. The position in the vector is the object index: kListener is 0 and the driven
        // object is 1.
        std::vector<std::optional<ObjectDef>> o(2, ObjectDef{});
        o[kListener]->name = "obj_listener";
        o[kListener]->events = {{EV_OTHER, 76, 3}};
        o[1]->name = "obj_driven";
        ASSERT_TRUE(LoadWith([&](Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        UseRoom();
        m_layer = Layer_CreateNamed(m_room, 0, "Sequences");
        // Sequences with speed type 0 are timed against this rate: 30 frames a second at 60 steps
        // a second gives 0.5 frames a step. Changing it changes the expected heads below.
        g_GameClock.SetFPS(60);
    }
    void TearDown() override
    {
        // The clock is global, so the rate set in SetUp is taken back here and does not carry over
        // into the next test.
        g_GameClock.SetFPS(0);
        Fixture::TearDown();
    }

    // The modes used below are 0 (stop at the end), 1 (loop) and 2 (back and forth). With
    // speedType 0 the speed is in frames a second; with 1 it is in frames a step, so speed 1 moves
    // the head from 0 to 1 in one update.
    static CSequence* NewSequence(float length, int32_t loopMode, float speed, int32_t speedType)
    {
        CSequence* s = Sequence_Alloc();
        s->m_length = length;
        s->m_loopMode = loopMode;
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = speedType;
        return s;
    }
    // A keyed track whose keys hold one value on channel 0.
    static CSequenceBaseTrack* Keyed(int32_t type, std::vector<std::pair<float, double>> keys, float length = 1,
                                     const char* name = nullptr)
    {
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(type));
        if (name) t->SetName(name);
        // Each pair becomes a keyframe of its own, with a new map and a new key; all keyframes
        // share the one length.
        for (auto [frame, value] : keys)
        {
            auto* map = new KeyChannelMap(1);
            CTrackKeyBase* k = Keep(TrackKey_Create(type));
            k->m_channel = 0;
            // The double carries whatever the key type needs: a number, a packed colour, an object
            // index or a sequence index. For another type the value is dropped and the key keeps
            // its defaults.
            switch (type)
            {
            case TRACK_REAL: static_cast<CRealTrackKey*>(k)->m_value = float(value); break;
            // A double holds every 32-bit value exactly, and int64_t has room for colours above
            // the int32_t range, such as 0xFF7F7F7F (4286545791), before the cut to 32 bits.
            case TRACK_COLOUR: static_cast<CColorTrackKey*>(k)->m_colour = uint32_t(int64_t(value)); break;
            case TRACK_INSTANCE: static_cast<CInstanceTrackKey*>(k)->m_objectIndex = int32_t(value); break;
            case TRACK_SEQUENCE: static_cast<CSequenceTrackKey*>(k)->m_sequence = int32_t(value); break;
            default: break;
            }
            map->Insert(0, k);
            t->GetKeyframeStore()->AddKeyframe(frame, length, false, false, map);
        }
        return t;
    }
    // An event key: a moment of no length.
    static void AddEventKey(IKeyframeStore* store, float frame, CTrackKeyBase* key)
    {
        // The map and key are handed to the store and not deleted here, so each call needs a fresh
        // key.
        auto* map = new KeyChannelMap(1);
        key->m_channel = 0;
        map->Insert(0, key);
        store->AddKeyframe(frame, 0, false, false, map);
    }
    CLayerSequenceElement* Place(CSequence* s)
    {
        auto* e = static_cast<CLayerSequenceElement*>(Layer_NewElement(LAYER_ELEMENT_SEQUENCE));
        // The index has to be set before the element joins the layer: tests use InstanceOf as soon
        // as Place returns, before any update, so the instance is made for this sequence by then.
        e->m_sequenceIndex = s->m_index;
        Layer_AddElement(m_room, m_layer, e, true);
        return e;
    }
    static CSequenceInstance* InstanceOf(const CLayerSequenceElement* e)
    {
        return Sequence_GetInstance(e->m_instanceIndex);
    }

    CLayer* m_layer = nullptr;
};

// The length is 60 throughout. Looping carries the overshoot over: 61 becomes 1 and -1 becomes 59.
// Mode 2 reflects it: 61 becomes 59 with the direction turned, while 130 reflects at both ends,
// lands on 10 and keeps its direction. Mode 0 clamps and finishes only beyond an end, so a
// backward head at exactly 60 may still start. Mode 3 stands for an unknown mode and leaves the
// head alone, even at 99.
TEST_F(SequenceUpdate, TheHeadWrapsByPlaybackMode)
{
    const struct
    {
        int32_t mode;
        float head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } cases[] = {
        {0, 61, 1, 60, 1, true, true},   {0, 60, -1, 60, -1, false, false}, {0, 0, 1, 0, 1, false, false},
        {0, -2, -1, 0, -1, true, true},  {0, 30, 1, 30, 1, false, false},   {1, 61, 1, 1, 1, false, true},
        {1, -1, -1, 59, -1, false, true}, {2, 61, 1, 59, -1, false, true},  {2, -1, -1, 1, 1, false, true},
        {2, 130, 1, 10, 1, false, true}, {3, 99, 1, 99, 1, false, false},
    };
    for (const auto& c : cases)
    {
        CSequence s;
        s.m_length = 60;
        s.m_loopMode = c.mode;
        float head = c.head, direction = c.direction;
        // Starts as true so that a case expecting false shows that the call wrote the flag, not
        // that it was left untouched.
        bool finished = true, wrapped = false;
        s.WrapHeadPosition(&head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.wantHead) << c.mode << " " << c.head;
        EXPECT_EQ(direction, c.wantDirection) << c.mode << " " << c.head;
        EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.mode << " " << c.head;
    }
}

TEST_F(SequenceUpdate, AOneShotAdvancesByItsSpeedAndFinishesAtItsEnd)
{
    // 30 frames a second in a 60-steps-a-second game: half a frame a step.

    CLayerSequenceElement* e = Place(NewSequence(60, 0, 30, 0));
    CSequenceInstance* i = InstanceOf(e);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(m_room->GetSequenceElements(), std::vector<int32_t>{e->m_id});
    Sequence_Update();
    EXPECT_FLOAT_EQ(i->m_headPosition, 0.5f);
    // One update has already run, so 119 more make 120 steps of 0.5, which is exactly the length
    // of 60.
    for (int32_t step = 1; step < 120; ++step)
        Sequence_Update();
    EXPECT_FLOAT_EQ(i->m_headPosition, 60.0f);
    EXPECT_TRUE(i->m_finished);
    // A finished instance stays at its end; further updates neither move nor wrap it.
    Sequence_Update();
    EXPECT_FLOAT_EQ(i->m_headPosition, 60.0f);

    // Paused: no advance, and nothing until a script moves the element.
    CLayerSequenceElement* paused = Place(NewSequence(60, 1, 1, 1));
    // Paused before its first update; at one frame a step the head would otherwise stand at 1
    // after it.
    Sequence_PauseInstance(InstanceOf(paused));
    Sequence_Update();
    EXPECT_EQ(InstanceOf(paused)->m_headPosition, 0.0f);
    EXPECT_TRUE(InstanceOf(paused)->m_started);
}

TEST_F(SequenceUpdate, ParameterTracksFillTheNodesAndCombineDownTheTree)
{
    CSequence* s = NewSequence(60, 1, 1, 1);
    CSequenceBaseTrack* group = Keep(SequenceTrack_Create(TRACK_GROUP));
    CSequenceBaseTrack* child = Keep(SequenceTrack_Create(TRACK_GRAPHIC));
    // The child's own multiply (0.5, 0.5, 0.5, 1) and its parent's (1, 0.5, 1, 1).
    child->AddSubTrack(Keyed(TRACK_COLOUR, {{0, double(0xFF7F7F7Fu)}}, 60, "blend_multiply"));
    group->AddSubTrack(child);
    group->AddSubTrack(Keyed(TRACK_COLOUR, {{0, double(0xFFFF7FFFu)}}, 60, "blend_multiply"));
    group->AddSubTrack(Keyed(TRACK_REAL, {{0, 0.5f}}, 60, "gain"));
    CSequenceBaseTrack* position = Keyed(TRACK_REAL, {{0, 7}}, 60, "position");
    group->AddSubTrack(position);
    s->SetTracks({group});
    CLayerSequenceElement* e = Place(s);
    // The element's own position stays out of the node's parameters: posx is expected to be 7
    // below, not 107.
    e->m_x = 100;
    Sequence_Update();
    TrackEvalNode* root = InstanceOf(e)->m_rootNode;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_track, group);
    EXPECT_FLOAT_EQ(root->m_params.gain, 0.5f);
    EXPECT_FLOAT_EQ(root->m_params.posx, 7.0f);
    EXPECT_NEAR(root->m_params.colourMultiply[1], 127.0 / 255.0, 1e-6);
    TrackEvalNode* node = root->m_firstChild;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_track, child);
    EXPECT_NEAR(node->m_params.colourMultiply[0], 127.0 / 255.0, 1e-6);
    // Both multiplies have 127 in this component, so the child ends with their product, about
    // 0.248. Component 0 is 255 in the parent and leaves the child's 127/255 as it was.
    EXPECT_NEAR(node->m_params.colourMultiply[1], (127.0 / 255.0) * (127.0 / 255.0), 1e-6);
    EXPECT_FLOAT_EQ(node->m_params.colourMultiply[3], 1.0f);
    // Gain only the parent set is copied; position reaches the child only
    // through the matrices.
    EXPECT_FLOAT_EQ(node->m_params.gain, 0.5f);
    EXPECT_EQ(node->m_params.posx, 0.0f);
    EXPECT_TRUE(node->m_params.evaluationMask & (1u << 14));

    // An apply-once position sets its value on the first evaluation only.
    position->m_applyOnce = 1;
    // The value is written straight into the field, so the key and its store are both marked as
    // changed by hand. The evaluation before this ran without the apply-once flag and does not
    // count: 9 still arrives.
    auto* key = static_cast<CRealTrackKey*>(position->GetKeyframeStore()->At(0)->GetFirstKey());
    key->m_value = 9;
    key->MarkChanged();
    position->GetKeyframeStore()->MarkChanged();
    Sequence_Update();
    EXPECT_FLOAT_EQ(root->m_params.posx, 9.0f);
    key->m_value = 11;
    key->MarkChanged();
    // Marked just as for the 9 that did arrive, so it is the apply-once flag that holds back the
    // 11, not a missed change.
    position->GetKeyframeStore()->MarkChanged();
    Sequence_Update();
    EXPECT_FLOAT_EQ(root->m_params.posx, 9.0f);
}

TEST_F(SequenceUpdate, InstanceTracksDriveAndHideTheirInstances)
{
    CSequence* s = NewSequence(10, 1, 1, 1);
    // The key starts at 2 and is 3 long, so it covers heads 2 up to but not including 5. Its value
    // 1 is the index of obj_driven.
    CSequenceBaseTrack* track = Keyed(TRACK_INSTANCE, {{2, 1}}, 3);
    track->AddSubTrack(Keyed(TRACK_REAL, {{0, 40}}, 10, "position"));
    s->SetTracks({track});
    CLayerSequenceElement* e = Place(s);
    e->m_x = 5;
    Sequence_Update(); // head 1: the key at 2 is not active yet
    CSequenceInstance* i = InstanceOf(e);
    // The instance is made and bound ahead of its key, and kept hidden until the head gets there.
    ASSERT_EQ(i->m_bindings.GetCount(), 1);
    CInstance* driven = Instance_FindById(i->m_bindings.begin()->v.instanceId);
    ASSERT_NE(driven, nullptr);
    EXPECT_EQ(driven->m_pObject->m_index, 1);
    EXPECT_FALSE(driven->m_instanceFlags & INST_VISIBLE);
    EXPECT_TRUE(driven->m_instanceFlags & INST_IN_SEQUENCE);
    Sequence_Update(); // head 2
    EXPECT_TRUE(driven->m_instanceFlags & INST_VISIBLE);
    // The element's 5 plus the position track's 40.
    EXPECT_FLOAT_EQ(driven->m_x, 45.0f);
    EXPECT_EQ(i->m_rootNode->m_params.instanceId, driven->m_id);
    for (int32_t step = 0; step < 3; ++step)
        Sequence_Update(); // head 5: past the key
    EXPECT_FALSE(driven->m_instanceFlags & INST_VISIBLE);
}

TEST_F(SequenceUpdate, AMirroredMatrixKeepsTheNodesAngle)
{
    CSequence* s = NewSequence(10, 1, 1, 1);
    CSequenceBaseTrack* track = Keyed(TRACK_INSTANCE, {{0, 1}}, 10);
    track->AddSubTrack(Keyed(TRACK_REAL, {{0, 1}}, 10, "scale")); // evaluated: the scales are applied
    s->SetTracks({track});
    CLayerSequenceElement* e = Place(s);
    e->m_xscale = -1;
    e->m_overrideFlags = 1ull << 15;
    Sequence_Update();
    CInstance* driven = Instance_FindById(InstanceOf(e)->m_bindings.begin()->v.instanceId);
    ASSERT_NE(driven, nullptr);
    // A mirror in x equals a half turn with a mirror in y, so the same matrix could also be split
    // into scales of 1 and -1 with an angle of 180. The pair -1 and 1 pins the first reading.
    EXPECT_FLOAT_EQ(driven->m_imageXScale, -1.0f);
    EXPECT_FLOAT_EQ(driven->m_imageYScale, 1.0f);
}

// The outer head goes from 30.2 to 30.7, which is 10.7 frames into the key at 20. The inner
// sequence runs at 60 against the outer's 30, so its head stands at twice that, 21.4.
TEST_F(SequenceUpdate, NestedSequencesPlayInTheirOwnTime)
{
    // Allocated first because the outer track's key stores its index.
    CSequence* inner = NewSequence(100, 0, 60, 0);
    CSequence* outer = NewSequence(100, 0, 30, 0);
    CSequenceBaseTrack* nested = Keyed(TRACK_SEQUENCE, {{20, double(inner->m_index)}}, 40);
    outer->SetTracks({nested});
    inner->SetTracks({Keyed(TRACK_REAL, {{0, 1}}, 1, "gain")});
    inner->SetTracks({Keep(SequenceTrack_Create(TRACK_GROUP))});
    CLayerSequenceElement* e = Place(outer);
    CSequenceInstance* i = InstanceOf(e);
    i->m_headPosition = 30.2f;
    Sequence_Update(); // +0.5
    TrackEvalNode* node = i->m_rootNode;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_params.sequence, inner);
    EXPECT_EQ(node->m_params.sequenceId, inner->m_index);
    ASSERT_NE(node->m_firstChild, nullptr);
    EXPECT_NEAR(node->m_firstChild->m_params.evaluatedHead, (30.7 - 20) * 2, 1e-4);
}

TEST_F(SequenceUpdate, PassedMessagesReachTheRoomsListenersOncePerText)
{
    CSequence* s = NewSequence(60, 1, 1, 1);
    auto* message = static_cast<CMessageEventKey*>(Keep(TrackKey_Create(KEY_KIND_MESSAGE)));
    for (const char* text : {"one", "two", "three"})
    {
        // The key holds plain char pointers, so each text gets an array of its own, with one more
        // char for the terminator, and is left to the key.
        char* copy = new char[std::strlen(text) + 1];
        std::strcpy(copy, text);
        message->m_messages.push_back(copy);
    }
    AddEventKey(s->m_messageEvents, 0, message);
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* i = InstanceOf(e);
    CInstance* listener = Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(listener, nullptr);
    std::vector<std::string> heard;
    ObjectTest::g_Hooks[3] = [&](CInstance*, CInstance*) {
        RValue k;
        RValue_SetString(&k, "message");
        const CDS_Map* map = DS_GetMap(g_AsyncLoad);
        const CDS_Map::Entry* entry = map ? map->Find(&k) : nullptr;
        // Only the lookup key is freed; the entry found belongs to the map and is still read on
        // the next line.
        RValue_Free(&k);
        heard.push_back(entry ? RValue_StringOrEmpty(&entry->value) : "<none>");
        // An instance made by the handler does not hear the same message.
        if (heard.size() == 1) Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr);
    };
    i->m_headPosition = 59.5f;
    Sequence_Update(); // wraps from 59.5 to 0.5 over the key at 0
    // The listener made while "one" was sent hears only the later messages.
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two", "two", "three", "three"}));
    EXPECT_EQ(g_AsyncLoad, -1);
    heard.clear();
    // The head goes from 0.5 to 1.5 and passes no key, so nothing is sent again.
    Sequence_Update();
    EXPECT_TRUE(heard.empty());
    // A paused instance lists nothing.
    Sequence_PauseInstance(i);
    // The same position that wrapped over the key before, so only the pause can keep the list
    // empty.
    i->m_headPosition = 59.5f;
    Sequence_Update();
    EXPECT_TRUE(heard.empty());
}

// A handler that destroys the message's map and makes one of its own (which
// takes the freed index) keeps its own: only the message's map goes after.
TEST_F(SequenceUpdate, AHandlerThatDestroysTheMessageMapKeepsTheMapItMakes)
{
    CSequence* s = NewSequence(60, 1, 1, 1);
    auto* message = static_cast<CMessageEventKey*>(Keep(TrackKey_Create(KEY_KIND_MESSAGE)));
    char* text = new char[4];
    std::strcpy(text, "one");
    message->m_messages.push_back(text);
    AddEventKey(s->m_messageEvents, 0, message);
    CSequenceInstance* i = InstanceOf(Place(s));
    ASSERT_NE(Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr), nullptr);
    int32_t sent = -1, made = -1;
    ObjectTest::g_Hooks[3] = [&](CInstance*, CInstance*) {
        sent = g_AsyncLoad;
        // Destroying before creating is what frees the index for the new map; the other order
        // would give two different indices.
        DS_MapDestroy(g_AsyncLoad);
        made = DS_MapCreate();
    };
    i->m_headPosition = 59.5f;
    Sequence_Update();
    // Without the reused index the test would prove nothing, as a sender that destroys its map by
    // index alone would then miss the handler's map.
    ASSERT_EQ(made, sent) << "the new map takes the freed index";
    EXPECT_NE(DS_GetMap(made), nullptr) << "the handler's own map was destroyed";
    // The sender leaves this map alone, so the test removes it. The check is needed because a
    // failed EXPECT does not stop the test.
    if (DS_GetMap(made)) DS_MapDestroy(made);
}

// CountMoment is passed as a plain function and cannot capture a local, so the count is global and
// is set back to 0 for each case.
int g_MomentRuns = 0;
void CountMoment(CInstance*, CInstance*, RValue*, int, RValue**)
{
    ++g_MomentRuns;
}

// Handlers run between the listing of passed keyframes and their sending; a
// keyframe, key or instance they let go of (and a collection frees) is
// skipped, never used.
TEST_F(SequenceUpdate, PassedKeyframesAreFoundAgainBeforeEachUse)
{
    enum Action
    {
        kNothing,
        kDropMoments,
        kShortenMessages,
        kDropMessages,
        kDestroyInstance, // last: its instance slot is not reused by a later case
    };
    // Each action runs while "one" is being handled, before "two" and before the moment, so the
    // expected values show what the rest of the update still finds. Shortening or dropping the
    // messages loses "two" but not the moment. Dropping the moments, or destroying the instance,
    // loses only the moment, since both texts are still heard.
    const struct
    {
        Action action;
        std::vector<std::string> heard;
        int moments;
    } cases[] = {
        {kNothing, {"one", "two"}, 1},    {kDropMoments, {"one", "two"}, 0}, {kShortenMessages, {"one"}, 1},
        {kDropMessages, {"one"}, 1},      {kDestroyInstance, {"one", "two"}, 0},
    };
    // Made once for all cases; one made in the loop would add a listener each time, and each text
    // would be heard more often from case to case.
    ASSERT_NE(Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr), nullptr);
    for (const auto& c : cases)
    {
        CSequence* s = NewSequence(60, 1, 1, 1);
        auto* message = static_cast<CMessageEventKey*>(Keep(TrackKey_Create(KEY_KIND_MESSAGE)));
        for (const char* text : {"one", "two"})
        {
            char* copy = new char[std::strlen(text) + 1];
            std::strcpy(copy, text);
            message->m_messages.push_back(copy);
        }
        AddEventKey(s->m_messageEvents, 0, message);
        CTrackKeyBase* moment = Keep(TrackKey_Create(KEY_KIND_MOMENT));
        RValue method;
        Method_CreateForFunction(&method, CountMoment, nullptr);
        moment->SetMemberRValue("event", &method, 0);
        // Placed at frame 0 like the message key, so one wrap passes both in the same update.
        AddEventKey(s->m_moments, 0, moment);
        CLayerSequenceElement* e = Place(s);
        CSequenceInstance* i = InstanceOf(e);
        std::vector<std::string> heard;
        ObjectTest::g_Hooks[3] = [&](CInstance*, CInstance*) {
            RValue k;
            RValue_SetString(&k, "message");
            const CDS_Map* map = DS_GetMap(g_AsyncLoad);
            const CDS_Map::Entry* entry = map ? map->Find(&k) : nullptr;
            RValue_Free(&k);
            heard.push_back(entry ? RValue_StringOrEmpty(&entry->value) : "<none>");
            // The action is taken on the first message only; later ones are just recorded.
            if (heard.size() > 1) return;
            RValue one;
            RValue_SetString(&one, "one");
            switch (c.action)
            {
            case kNothing: break;
            case kDropMoments: EXPECT_EQ(Set(s, "momentKeyframes", ArrayOf({})), ""); break;
            case kShortenMessages: EXPECT_EQ(Set(message, "events", ArrayOf({one})), ""); break;
            case kDropMessages: EXPECT_EQ(Set(s, "messageEventKeyframes", ArrayOf({})), ""); break;
            case kDestroyInstance: Sequence_DestroyInstance(i); break;
            }
            // Collecting inside the handler frees what the action let go of while the update is
            // still under way, which is the state this test is about.
            GC_CollectAll();
        };
        g_MomentRuns = 0;
        i->m_headPosition = 59.5f;
        Sequence_Update(); // wraps over the keys at 0
        EXPECT_EQ(heard, c.heard) << c.action;
        EXPECT_EQ(g_MomentRuns, c.moments) << c.action;
        // The handler captures this pass's locals by reference, so it must be gone before they
        // leave scope.
        ObjectTest::g_Hooks[3] = nullptr;
        Layer_DeleteElement(m_room, e->m_id, false, c.action != kDestroyInstance);
    }
}

// A glow colour or a thickness of 0 alone leaves the effects off, while a thickness of 2 or a core
// colour turns on just the main switch. A glow end or a shadow offset turns on its own effect as
// well. No case expects an outline.
TEST_F(SequenceUpdate, TextEffectTracksTurnTheirEffectsOn)
{
    const struct
    {
        const char* track;
        int32_t type;
        double value;
        bool effects, glow, outline, shadow;
    } cases[] = {
        {"texteffect_glowColour", TRACK_COLOUR, double(0xFF00FF00u), false, false, false, false},
        {"texteffect_thickness", TRACK_REAL, 2, true, false, false, false},
        {"texteffect_thickness", TRACK_REAL, 0, false, false, false, false},
        {"texteffect_glowEnd", TRACK_REAL, 4, true, true, false, false},
        {"textEffect_shadowOffset", TRACK_REAL, 1, true, false, false, true},
        {"texteffect_coreColour", TRACK_COLOUR, double(0x80FFFFFFu), true, false, false, false},
    };
    for (const auto& c : cases)
    {
        CSequence* s = NewSequence(10, 1, 1, 1);
        CSequenceBaseTrack* text = Keep(SequenceTrack_Create(TRACK_TEXT));
        auto* key = static_cast<CTextTrackKey*>(Keep(TrackKey_Create(TRACK_TEXT)));
        AddEventKey(text->GetKeyframeStore(), 0, key);
        // AddEventKey makes a key of no length; stretched to 10 it covers head 1, where the first
        // update leaves the head.
        text->GetKeyframeStore()->At(0)->m_length = 10;
        text->AddSubTrack(Keyed(c.type, {{0, c.value}}, 10, c.track));
        s->SetTracks({text});
        CLayerSequenceElement* e = Place(s);
        Sequence_Update();
        const TextEffectParams* t = InstanceOf(e)->m_rootNode->m_params.textEffects;
        // The block is expected even where every effect stays off, so the flags can be read in all
        // cases.
        ASSERT_NE(t, nullptr) << c.track;
        EXPECT_EQ(t->enabled != 0, c.effects) << c.track << " " << c.value;
        EXPECT_EQ(t->glowEnabled != 0, c.glow) << c.track;
        EXPECT_EQ(t->outlineEnabled != 0, c.outline) << c.track;
        EXPECT_EQ(t->shadowEnabled != 0, c.shadow) << c.track;
    }
}
} // namespace
