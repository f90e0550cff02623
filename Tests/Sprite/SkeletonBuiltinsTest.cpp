/*
 * Calls the skeleton script functions by name through the function table, as a script would, and
 * checks their results, console text, raised errors and effects on the instance. The fixture loads
 * a small data file, fills the table and makes the calling instance; its helpers turn results into
 * plain C++ values for comparison. Event handlers are plain functions, so they report through
 * file-level variables. Tests that run events also install a compiled function table, an object
 * and a current room, and must clear these globals before they end.
 */
#include "SkeletonFixtures.h"
#include "SpriteTestSupport.h"

#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Function/Families.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Support/OtherEventObject.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace SpriteTest;

namespace
{
// The object whose Other 58 (skeleton animation update) runs this.
std::function<void(CInstance*)> g_OnAnimationUpdate;
// Compiled events are bare function pointers and can't capture, so this one forwards to whatever
// hook a test has set. Without a hook it returns at once, because calling an empty std::function
// throws.
void AnimationUpdateEvent(CInstance* self, CInstance*)
{
    if (g_OnAnimationUpdate) g_OnAnimationUpdate(self);
}
// The cast only fits the handler to the entry's pointer type. The handler must keep the signature
// events are called with, since a call through another one is undefined.
CompiledFunctionEntry g_AnimationUpdateCode[] = {
    {"gml_Object_obj_skeleton_Other_58", reinterpret_cast<void (*)()>(&AnimationUpdateEvent), nullptr},
};

// Other 59 (skeleton animation event): records "name", "integer" and
// "string" of event_data.
std::vector<std::string> g_AnimationEvents;
// Copies the values while the event runs: the draw test expects g_EventDataMap to be -1 again once
// the call has returned, so nothing could be read from the map later.
void AnimationEventEvent(CInstance*, CInstance*)
{
    CDS_Map* map = DS_GetMap(g_EventDataMap);
    // Recording a marker instead of crashing lets the comparison in the test show what went wrong.
    if (!map)
    {
        g_AnimationEvents.push_back("no map");
        return;
    }
    // Gives "?" for a missing key, text as it is and numbers cut to an integer. An event named
    // "step" with integer 3 and string "s" is thus recorded as "step 3 s".
    auto text = [&](const char* key)
    {
        RValue k;
        RValue_SetConstString(&k, key);
        const CDS_Map::Entry* e = map->Find(&k);
        if (!e) return std::string("?");
        return e->value.Kind() == VALUE_STRING ? std::string(RValue_StringOrEmpty(&e->value))
                                               : std::to_string(int(RValue_AsReal(&e->value)));
    };
    g_AnimationEvents.push_back(text("name") + " " + text("integer") + " " + text("string"));
}
CompiledFunctionEntry g_AnimationEventCode[] = {
    {"gml_Object_obj_skeleton_Other_59", reinterpret_cast<void (*)()>(&AnimationEventEvent), nullptr},
};

RValue Str(const char* s)
{
    RValue v;
    RValue_SetString(&v, s);
    return v;
}

RValue SpriteRef(int32_t index)
{
    RValue v;
    RValue_SetRef(&v, index, REFTYPE_SPRITE);
    return v;
}

// Sprite 0: the fixture skeleton, played at 40 frames a second (its 1-second
// "walk" has 40 frames); sprite 1: a bitmap.
class SkeletonBuiltins : public Fixture
{
  protected:
    // The order matters: the data file is loaded first, then the function table is emptied and
    // filled with the skeleton functions alone. The check on the table's size relies on that, and
    // a test needing another function must register it itself.
    void SetUp() override
    {
        GameSpec spec;
        spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
        DataFile::SpriteDef skel = Bitmap("sHero", 8, 8, {0});
        skel.type = 2;
        skel.speed = 40;
        skel.payload = SkeletonFixture::ChunkPayload(SkeletonFixture::kJson, SkeletonFixture::kAtlas, 64, 32);
        spec.sprites = {skel, Bitmap("sPatch", 8, 8, {0})};
        ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text() << consoles.release.Text();
        Function_Free();
        Skeleton_RegisterFunctions();
        // Game and sprite both run at 40 a second, so one step at image speed 1 advances exactly
        // one frame.
        g_GameClock.SetFPS(40);
        // This instance has -1 where the event tests pass object 0; those tests make instances of
        // their own. It is rooted because only this C++ pointer holds it.
        self = new CInstance(0, 0, 100001, -1, false);
        self->SetSpriteIndex(0);
        GC_AddToRootContainer(self);
    }
    // Objects leave the root container before they go away, so the collector isn't left with a
    // pointer to a deleted instance. The clock and the y direction are process-wide and would
    // otherwise carry over into the next test.
    void TearDown() override
    {
        for (KXObjectBase* o : rooted)
            GC_RemoveFromRootContainer(o);
        GC_RemoveFromRootContainer(self);
        delete self;
        g_GameClock.SetFPS(0);
        skel::SetYDown(false);
        Fixture::TearDown();
    }
    // Looks the function up by name and runs it with one instance as both self and other: `who` if
    // given, else the fixture's own. A raised script error goes into `error` when the caller
    // passes a string and fails the test otherwise, so leaving it out also asserts that nothing is
    // raised.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr,
                CInstance* who = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        try
        {
            Function_CallByIndex(id, result, who ? who : self, who ? who : self, int(args.size()),
                                 args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            // If nothing is raised the string stays untouched. A test that expects an error must
            // therefore check the text, not just pass the pointer.
            if (error)
                *error = e.what();
            else
                ADD_FAILURE() << name << " raised " << e.what();
        }
        // A returned object may be held by nothing but a local RValue, so it is rooted until
        // TearDown to outlive a collection later in the test.
        if (result.Kind() == VALUE_OBJECT && result.pObj)
        {
            GC_AddToRootContainer(result.pObj);
            rooted.push_back(result.pObj);
        }
        return result;
    }
    // Reads the number field without conversion, so it only suits functions that return a number.
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    std::string Text(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        return RValue_StringOrEmpty(&r);
    }
    // Quotes strings and cuts numbers to integers, so that the number 0 and the string "0" stay
    // distinct: [0, ""] becomes 0 and a pair of quotes. A result that is no array gives an empty
    // list, which differs from an array holding -1.
    std::vector<std::string> Items(const RValue& array)
    {
        std::vector<std::string> out;
        if (array.Kind() != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < RValueArray_Length(array.pArray); ++i)
        {
            const RValue* v = RValueArray_Item(array.pArray, i);
            out.push_back(v->Kind() == VALUE_STRING ? std::string("\"") + RValue_StringOrEmpty(v) + "\""
                                                    : std::to_string(int(v->val)));
        }
        return out;
    }
    // Owned by the fixture: made in SetUp, deleted in TearDown.
    CInstance* self = nullptr;
    // Has one entry per rooting done by Call, so an object returned twice is listed twice and
    // removed twice.
    std::vector<KXObjectBase*> rooted;
};
} // namespace

TEST_F(SkeletonBuiltins, RegisteredInOrderWithTheirCounts)
{
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("skeleton_animation_set", &id));
    const char* name = nullptr;
    TRoutine handler = nullptr, first = nullptr;
    int32_t count = 0;
    Function_GetEntry(id, &name, &first, &count);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(Function_Find("draw_skeleton_instance", &id));
    Function_GetEntry(id, &name, &handler, &count);
    EXPECT_EQ(count, 11);
    // Counts the whole table, aliases included. Registering or dropping a skeleton function means
    // changing this number.
    EXPECT_EQ(Function_GetCount(), 52);
    // Aliases share one handler.
    TRoutine colour = nullptr, color = nullptr;
    Function_Find("skeleton_slot_colour_get", &id);
    Function_GetEntry(id, &name, &colour, &count);
    Function_Find("skeleton_slot_color_get", &id);
    Function_GetEntry(id, &name, &color, &count);
    EXPECT_EQ(colour, color);
}

// The steps build on each other: they share one instance, and each call starts from the tracks the
// earlier ones left.
TEST_F(SkeletonBuiltins, PositionsAndFrames)
{
    EXPECT_EQ(Real("skeleton_animation_set", {Str("walk")}), 1);
    EXPECT_EQ(Text("skeleton_animation_get", {}), "walk");
    EXPECT_EQ(Real("skeleton_animation_get_frames", {Str("walk")}), 40);
    // 1.25 keeps its fraction: frame 10 of 40; -0.25 turns into 0.75: frame 30.
    Real("skeleton_animation_set_position", {Num(0), Num(1.25)});
    EXPECT_EQ(Real("skeleton_animation_get_frame", {Num(0)}), 10);
    // Positions are fractions of the animation, with whole turns dropped: 1.25 reads back as 0.25.
    EXPECT_EQ(Real("skeleton_animation_get_position", {Num(0)}), 0.25);
    Real("skeleton_animation_set_position", {Num(0), Num(-0.25)});
    EXPECT_EQ(Real("skeleton_animation_get_frame", {Num(0)}), 30);
    EXPECT_EQ(Real("skeleton_animation_get_duration", {Str("walk")}), 1);
    // "step" is keyed at 0.25 s and 0.75 s, which at 40 frames a second gives 10 and 30.
    EXPECT_EQ(Items(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")})),
              (std::vector<std::string>{"10", "30"}));
    // An unknown event gives an array holding -1, not an empty array.
    EXPECT_EQ(Items(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("nope")})),
              (std::vector<std::string>{"-1"}));
    // A second track: the change is not immediate there, image_index stays.
    self->m_imageIndex = 7;
    // The last argument turns looping off, which the is_looping check below reads back from track
    // 1.
    EXPECT_EQ(Real("skeleton_animation_set_ext", {Str("lift"), Num(1), Num(0)}), 1);
    EXPECT_EQ(self->m_imageIndex, 7);
    EXPECT_EQ(Text("skeleton_animation_get_ext", {Num(1)}), "lift");
    EXPECT_FALSE(Call("skeleton_animation_is_looping", {Num(1)}).val);
    EXPECT_EQ(Real("skeleton_animation_clear", {Num(1)}), 0);
    // A cleared track has no animation, so its name reads as empty.
    EXPECT_EQ(Text("skeleton_animation_get_ext", {Num(1)}), "");
    // Without a mix the change on track 0 is immediate: image_index goes to 0.
    EXPECT_EQ(Real("skeleton_animation_set_ext", {Str("pose"), Num(0)}), 1);
    EXPECT_EQ(self->m_imageIndex, 0);
    // The mix is set last on purpose: the immediate change tested just above depends on no mix
    // being in place.
    EXPECT_EQ(Real("skeleton_animation_mix", {Str("pose"), Str("lift"), Num(0.5)}), 1);
}

// image_number, image_index and the step's wrap follow the current
// animation's frame count, not the sprite's stand-in frame count.
TEST_F(SkeletonBuiltins, TheInstanceCountsAndWrapsTheAnimationsFrames)
{
    ASSERT_EQ(Real("skeleton_animation_set", {Str("walk")}), 1);
    // The count is duration times sprite speed: 1 second at 40 a second.
    EXPECT_EQ(self->GetImageNumber(), 40);
    EXPECT_EQ(Real("skeleton_animation_get_frames", {Str("walk")}), 40);
    // Layer elements wrap by the first animation's frames.
    EXPECT_EQ(Sprite_GetAnimationFrameCount(0), 40);
    // A bitmap counts its own single frame, and an index with no sprite counts 0.
    EXPECT_EQ(Sprite_GetAnimationFrameCount(1), 1);
    EXPECT_EQ(Sprite_GetAnimationFrameCount(7), 0);

    // A change of the frame count (here the sprite's speed) rescales image_index.
    self->m_imageIndex = 10;
    EXPECT_FLOAT_EQ(self->GetImageIndex(), 10);
    // The index keeps its share of the animation: frame 10 of 40 becomes 5 of 20, and returns to
    // 10 when the speed goes back to 40. The step test below needs that restored count.
    Sprite_Get(0)->m_playbackSpeed = 20;
    EXPECT_EQ(self->GetImageNumber(), 20);
    EXPECT_FLOAT_EQ(self->GetImageIndex(), 5);
    Sprite_Get(0)->m_playbackSpeed = 40;
    EXPECT_FLOAT_EQ(self->GetImageIndex(), 10);

    // The step wraps at 40 frames.
    const bool newGeneration = g_Header.newGeneration;
    // The header is global, so the old flag is saved and put back right after the one step that
    // needs it.
    g_Header.newGeneration = true;
    self->m_imageSpeed = 1;
    self->m_imageIndex = 39.5f;
    // 39.5 plus one frame is 40.5, which wraps to 0.5; the fraction must survive the wrap.
    Run_AnimateInstance(self);
    g_Header.newGeneration = newGeneration;
    EXPECT_FLOAT_EQ(self->m_imageIndex, 0.5f);
}

TEST_F(SkeletonBuiltins, AttachmentsSkinsAndBounds)
{
    // -1 clears the slot; a sprite makes its custom attachment once.
    EXPECT_EQ(Real("skeleton_attachment_set", {Str("head"), Num(-1)}), 1);
    EXPECT_EQ(Text("skeleton_attachment_get", {Str("head")}), "");
    EXPECT_EQ(Real("skeleton_attachment_set", {Str("head"), SpriteRef(1)}), 1);
    // The second slot must reuse the attachment made for the first, which is why the count below
    // stays at one. The attachment goes by the sprite's name.
    EXPECT_EQ(Real("skeleton_attachment_set", {Str("body"), SpriteRef(1)}), 1);
    EXPECT_EQ(Text("skeleton_attachment_get", {Str("body")}), "sPatch");
    CInstanceSkeleton* s = self->GetSkeletonInstance();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_customAttachments.size(), 1u);
    EXPECT_TRUE(Call("skeleton_attachment_exists", {Str("sPatch")}).val);
    // A skeleton sprite cannot be an attachment.
    EXPECT_EQ(Real("skeleton_attachment_create",
                   {Str("x"), SpriteRef(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)}),
              -1);
    // Compares the whole release text, so the calls before this one must have printed nothing
    // there.
    EXPECT_EQ(consoles.release.Text(),
              "ERROR: Sprite 'sHero' is not valid for use as an attachment (must be a bitmap)\n");
    // Destroying an unknown name only logs a line; raising an error would fail the test inside
    // Call.
    Call("skeleton_attachment_destroy", {Str("nothing")});
    // Searches instead of comparing, as earlier calls may have written to the debug console too.
    EXPECT_EQ(consoles.debug.Text().find(
                  "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'nothing'\n") !=
                  std::string::npos,
              true);

    // A made skin shown by the instance: rooted while held.
    RValueArray* names = Array_Create();
    RValueArray_Resize(names, 1);
    RValue_SetString(RValueArray_Item(names, 0), "alt");
    RValue list;
    RValue_SetArray(&list, names);
    RValue skin = Call("skeleton_skin_create", {Str("mine"), list});
    ASSERT_EQ(skin.Kind(), VALUE_OBJECT);
    // Takes the skin object itself, not a name. The instance then counts as its one holder, which
    // m_holders shows below.
    EXPECT_EQ(Real("skeleton_skin_set", {skin}), 1);
    EXPECT_EQ(Text("skeleton_skin_get", {}), "mine");
    EXPECT_EQ(static_cast<CSkeletonSkin*>(skin.pObj)->m_holders, 1u);
    std::string error;
    // The message counts arguments from 1, so the number passed in place of the array is argument
    // 2.
    Call("skeleton_skin_create", {Str("bad"), Num(3)}, &error);
    EXPECT_NE(error.find("skeleton_skin_create argument 2 incorrect type (number) expecting an Array"),
              std::string::npos)
        << error;

    // Bounds: one box; asking for a sixth gives [0, ""].
    EXPECT_EQ(Real("skeleton_get_num_bounds", {}), 1);
    EXPECT_EQ(Items(Call("skeleton_get_bounds", {Num(5)})), (std::vector<std::string>{"0", "\"\""}));
    EXPECT_EQ(Items(Call("skeleton_get_bounds", {Num(0)}))[1], "\"hitbox\"");
    EXPECT_EQ(Items(Call("skeleton_get_minmax", {})), (std::vector<std::string>{"-10", "-10", "10", "10"}));
}

TEST_F(SkeletonBuiltins, ListsAndTheirErrors)
{
    const int32_t list = DS_ListCreate();
    // The call returns -1 even when it succeeds, so the list's size is what shows that it worked.
    EXPECT_EQ(Real("skeleton_animation_list", {SpriteRef(0), Num(list)}), -1);
    EXPECT_EQ(DS_GetList(list)->Size(), 3);
    // Emptied between calls so that each size comes from one function alone.
    DS_ListClear(list);
    Real("skeleton_bone_list", {SpriteRef(0), Num(list)});
    EXPECT_EQ(DS_GetList(list)->Size(), 4);
    DS_ListClear(list);
    EXPECT_EQ(Real("skeleton_slot_data", {SpriteRef(0), Num(list)}), 1);
    EXPECT_EQ(DS_GetList(list)->Size(), 5);
    // The first three cases pass the bitmap sprite with a valid list, the last one the skeleton
    // with a list that doesn't exist, so each has one cause of failure.
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"skeleton_animation_list",
         {SpriteRef(1), Num(list)},
         "skeleton_animation_list: Sprite is not a Skeleton"},
        {"skeleton_skin_list", {SpriteRef(1), Num(list)}, "skeleton_skin_list: Sprite is not a Skeleton"},
        {"skeleton_slot_data", {SpriteRef(1), Num(list)}, "skeleton_slot_map: Sprite is not a Skeleton"},
        {"skeleton_animation_list", {SpriteRef(0), Num(9999)}, "Data structure with index does not exist."},
    };
    for (Case& c : cases)
    {
        std::string error;
        Call(c.name, c.args, &error);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    DS_ListDestroy(list);
}

TEST_F(SkeletonBuiltins, InstanceFunctionsOutsideAnInstanceOrWithoutASkeleton)
{
    std::string error;
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("skeleton_animation_get_frame", &id));
    RValue result;
    RValue arg = Num(0);
    try
    {
        // Goes past the Call helper, which would put the fixture's instance in place of a null
        // one.
        Function_CallByIndex(id, result, nullptr, nullptr, 1, &arg);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_NE(error.find("skeleton_animation_get_frame() must be called in an instance context"),
              std::string::npos)
        << error;
    // An instance showing a bitmap sprite gets the defaults.
    auto* plain = new CInstance(0, 0, 100002, -1, false);
    plain->SetSpriteIndex(1);
    // No error string is passed in these calls, so they also assert that a missing skeleton raises
    // nothing.
    EXPECT_EQ(Call("skeleton_animation_get_frame", {Num(0)}, nullptr, plain).val, -1);
    EXPECT_EQ(Call("skeleton_animation_set", {Str("walk")}, nullptr, plain).val, 0);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("head")}, nullptr, plain).val, -1);
    delete plain;
}

TEST_F(SkeletonBuiltins, PrefetchReportsPagesWithoutTextures)
{
    // sprite_prefetch isn't among the skeleton functions, and SetUp left only those in the table.
    Resource_RegisterFunctions();
    // The data file has no texture pages, so neither atlas page has a slot.
    EXPECT_EQ(Real("sprite_prefetch", {SpriteRef(0)}), -1);
    const std::string line = "sprite_prefetch: spine sprite atlas texture not valid (sprite id 0)\n";
    // One line is expected for each of the two atlas pages, and nothing else in the debug text.
    EXPECT_EQ(consoles.debug.Text(), line + line);
}

// skeleton_find_slot poses the instance's own skeleton, which performs its
// Other 58 event; a list that event destroys must not be written to after.
TEST_F(SkeletonBuiltins, FindSlotSurvivesItsListGoingInTheUpdateEvent)
{
    g_pCompiledFunctions = g_AnimationUpdateCode;
    g_CompiledFunctionCount = 1;
    // Ties Other 58 to entry 0 of the compiled table installed above.
    TestObject_WithOtherEvents("obj_skeleton", {{58, 0}});
    CRoom room; // events run only in a room
    Room_SetCurrent(&room);
    auto* inst = new CInstance(100, 100, 100002, 0, false);
    GC_AddToRootContainer(inst);
    inst->SetSpriteIndex(0);
    int32_t list = DS_ListCreate();
    int32_t updates = 0;
    // The hook captures locals by reference, so it must be cleared before this test returns.
    g_OnAnimationUpdate = [&](CInstance*)
    {
        ++updates;
        if (list >= 0) DS_ListDestroy(list);
    };
    // `index` keeps the list's number for the calls, while `list` tells the hook whether to
    // destroy it: -1 spares it in the first call, the real number dooms it in the second.
    const int32_t index = list;
    list = -1; // the first call keeps its list
    Call("skeleton_find_slot", {Num(100), Num(88), Num(index)}, nullptr, inst);
    EXPECT_EQ(updates, 1);
    ASSERT_NE(DS_GetList(index), nullptr);
    EXPECT_EQ(DS_GetList(index)->Size(), 2); // head and body
    list = index;
    // Without a changed frame the pose could be reused and the update event might not run again,
    // leaving the case untested.
    inst->m_imageIndex = 3; // a new pose
    Call("skeleton_find_slot", {Num(100), Num(88), Num(index)}, nullptr, inst);
    EXPECT_EQ(updates, 2);
    // The list must still be gone: the function may neither write to it nor bring it back.
    EXPECT_EQ(g_DSLists.Get(index), nullptr);
    g_OnAnimationUpdate = nullptr;
    GC_RemoveFromRootContainer(inst);
    delete inst;
    // The room is a local variable, so the global pointer to it has to go before the scope ends.
    Room_SetCurrent(nullptr);
    Object_FreeAll();
    g_pCompiledFunctions = nullptr;
    g_CompiledFunctionCount = 0;
}

TEST_F(SkeletonBuiltins, DrawSkeletonInADrawEventFiresTheAnimationsEventsOnTheDrawingInstance)
{
    g_pCompiledFunctions = g_AnimationEventCode;
    g_CompiledFunctionCount = 1;
    TestObject_WithOtherEvents("obj_skeleton", {{59, 0}});
    CRoom room; // events run only in a room
    Room_SetCurrent(&room);
    struct Case
    {
        const char* what;
        int32_t spriteIndex; // the drawing instance's own sprite
    };
    // Its own sprite poses its own skeleton; another draws a temporary one.
    const Case cases[] = {{"own skeleton", 0}, {"temporary skeleton", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new instance for each case starts with a fresh skeleton, so no animation time carries
        // over from the case before.
        auto* inst = new CInstance(100, 100, 100002, 0, false);
        GC_AddToRootContainer(inst);
        inst->SetSpriteIndex(c.spriteIndex);
        g_AnimationEvents.clear();
        // This global decides who receives the events; the last part of the test leaves it null
        // and expects none.
        g_CurrentDrawInstance = inst; // as while its Draw event runs
        // "walk" keys "step" at 0.25 s and 0.75 s: frames 10 and 30 at 40 a second.
        for (double frame : {0.0, 20.0, 35.0})
            Call("draw_skeleton",
                 {SpriteRef(0), Str("walk"), Str("default"), Num(frame), Num(100), Num(100), Num(1), Num(1),
                  Num(0), Num(16777215), Num(1)},
                 nullptr, inst);
        g_CurrentDrawInstance = nullptr;
        // The instance's own skeleton moves on from call to call: 0 to 20 passes frame 10, and 20
        // to 35 passes frame 30. A temporary one restarts, so drawing frame 35 passes both keys
        // again.
        if (c.spriteIndex == 0)
            EXPECT_EQ(g_AnimationEvents, (std::vector<std::string>{"step 3 s", "step 7 x"}));
        else // a fresh skeleton each call runs from frame 0 to the frame drawn
            EXPECT_EQ(g_AnimationEvents, (std::vector<std::string>{"step 3 s", "step 3 s", "step 7 x"}));
        // The event data must not outlast the draw call that fired the events.
        EXPECT_EQ(g_EventDataMap, -1);
        GC_RemoveFromRootContainer(inst);
        delete inst;
    }
    // Drawn outside any instance's draw: no event.
    g_AnimationEvents.clear();
    Call("draw_skeleton", {SpriteRef(0), Str("walk"), Str("default"), Num(20), Num(100), Num(100), Num(1),
                           Num(1), Num(0), Num(16777215), Num(1)});
    EXPECT_TRUE(g_AnimationEvents.empty());
    Room_SetCurrent(nullptr);
    Object_FreeAll();
    g_pCompiledFunctions = nullptr;
    g_CompiledFunctionCount = 0;
}
