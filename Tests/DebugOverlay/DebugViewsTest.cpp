// Debug references, the view tree, the dbg_* built-ins and JSON copy and paste.
#include "OverlayTestSupport.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/DebugOverlay/OverlayViews.h"
#include "Files/Function/Function_Method.h"
#include "Files/IO/IO_Input.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

namespace
{
using OverlayTest::Fixture;

int32_t g_clicks = 0;
void F_OvlClicked(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ++g_clicks;
}

void MouseFrame(float x, float y, bool down)
{
    g_FrameInput.mouseX = int32_t(x);
    g_FrameInput.mouseY = int32_t(y);
    g_FrameInput.buttonDown[0] = down ? 1 : 0;
    DebugView_BeginFrame();
    DebugView_DrawMainWindow();
}

class DebugViews : public Fixture
{
  protected:
    static double Number(const RValue& v) { return RValue_ToReal(&v); }
    // A dbgref to a member of a struct, named after the member.
    RValue RefTo(const RValue& object, const char* member)
    {
        return Call("ref_create", {object, Str(member)});
    }
    static void SetMember(const RValue& object, const char* name, const RValue& value)
    {
        Variable_SetOnObject(object.pObj, Variable_GetSlot(name), ARRAY_INDEX_NONE, &value);
    }
    static RValue GetMember(const RValue& object, const char* name)
    {
        RValue v;
        Variable_GetFromObject(object.pObj, Variable_GetSlot(name), ARRAY_INDEX_NONE, &v, false, false);
        return v;
    }
    static DebugRef* Ref(const RValue& handle) { return DebugRef_FromHandle(handle.v32); }
    // Stores the array [0, 10, 20] in the member; the array.
    static RValueArray* SetTens(const RValue& object, const char* name)
    {
        RValueArray* array = Array_Create();
        RValueArray_Resize(array, 3);
        for (int32_t i = 0; i < 3; ++i)
            *RValueArray_Item(array, i) = RValue(double(10 * i));
        RValue value;
        RValue_SetArray(&value, array);
        SetMember(object, name, value);
        return array;
    }
    static DBGSection* LastSection()
    {
        OVDebugViewControl* root = DebugView_GetViewRoot();
        return root->last ? root->last->last : nullptr;
    }
};

TEST_F(DebugViews, AControlWithoutAViewMakesTheDefaultOne)
{
    const RValue s = NewStruct();
    SetMember(s, "speed", RValue(3.0));
    Call("dbg_watch", {RefTo(s, "speed")});
    OVDebugViewControl* root = DebugView_GetViewRoot();
    ASSERT_NE(root->first, nullptr);
    EXPECT_EQ(root->first, root->last);
    EXPECT_EQ(root->first->name, "Default");
    EXPECT_TRUE(root->first->visible);
    EXPECT_EQ(root->first->width, 500);
    EXPECT_EQ(root->first->height, 400);
    ASSERT_NE(root->first->first, nullptr);
    EXPECT_EQ(root->first->first->name, "Default");
    EXPECT_NE(root->first->first->first, nullptr);
    EXPECT_EQ(g_DebugOverlayVisible, 0x40000100u);

    // Views and sections append at the tail; deleting unlinks them.
    const RValue view = Call("dbg_view", {Str("Tuning"), RValue(1.0), RValue(10.0), RValue(20.0)});
    ASSERT_EQ(view.Kind(), VALUE_PTR);
    const RValue section = Call("dbg_section", {Str("Ship")});
    EXPECT_EQ(root->last->name, "Tuning");
    EXPECT_EQ(root->last->x, 10);
    EXPECT_EQ(root->last->height, 400);
    EXPECT_EQ(LastSection()->name, "Ship");
    Call("dbg_section_delete", {section});
    EXPECT_EQ(root->last->first, nullptr);
    Call("dbg_view_delete", {view});
    EXPECT_EQ(root->last, root->first);
    Call("dbg_view_delete", {RValue(5.0)}); // anything else is ignored

    // The views draw headless without complaint.
    Frame();
    Frame();
}

TEST_F(DebugViews, ReferencesReadAndWriteTheirVariables)
{
    const RValue s = NewStruct();
    SetMember(s, "speed", RValue(2.5));
    const RValue speed = RefTo(s, "speed");
    ASSERT_EQ(speed.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&speed), REFTYPE_DBGREF);
    RValue v;
    ASSERT_TRUE(DebugRef_Get(Ref(speed), &v));
    EXPECT_EQ(Number(v), 2.5);
    const RValue nine(9.0);
    ASSERT_TRUE(DebugRef_Set(Ref(speed), &nine));
    EXPECT_EQ(Number(GetMember(s, "speed")), 9.0);

    // An array element chosen by another reference follows that reference.
    SetTens(s, "list");
    SetMember(s, "pick", RValue(1.0));
    const RValue element = Call("ref_create", {RefTo(s, "list"), RefTo(s, "pick")});
    ASSERT_TRUE(DebugRef_Get(Ref(element), &v));
    EXPECT_EQ(Number(v), 10.0);
    SetMember(s, "pick", RValue(2.0));
    ASSERT_TRUE(DebugRef_Get(Ref(element), &v));
    EXPECT_EQ(Number(v), 20.0);
    // A fixed index, and a member of a referenced struct.
    const RValue first = Call("ref_create", {RefTo(s, "list"), RValue(0.0)});
    ASSERT_TRUE(DebugRef_Get(Ref(first), &v));
    EXPECT_EQ(Number(v), 0.0);
    SetMember(s, "self", s);
    const RValue viaParent = Call("ref_create", {RefTo(s, "self"), Str("speed")});
    ASSERT_TRUE(DebugRef_Get(Ref(viaParent), &v));
    EXPECT_EQ(Number(v), 9.0);
    // A reference made from another alone follows it, for reading and writing.
    const RValue follow = Call("ref_create", {speed});
    ASSERT_TRUE(DebugRef_Get(Ref(follow), &v));
    EXPECT_EQ(Number(v), 9.0);
    const RValue four(4.0);
    ASSERT_TRUE(DebugRef_Set(Ref(follow), &four));
    EXPECT_EQ(Number(GetMember(s, "speed")), 4.0);
    // Out of range and missing members cannot be read.
    SetMember(s, "pick", RValue(7.0));
    EXPECT_FALSE(DebugRef_Get(Ref(element), &v));
    EXPECT_FALSE(DebugRef_Get(Ref(RefTo(s, "missing")), &v));
}

TEST_F(DebugViews, WrongArgumentsRaiseTheirErrors)
{
    RValue surface;
    RValue_SetRef(&surface, 0, REFTYPE_SURFACE);
    RValue bad;
    RValue_SetRef(&bad, DebugRef_Count() + 5, REFTYPE_DBGREF);
    const RValue s = NewStruct();
    SetMember(s, "speed", RValue(1.0));
    const std::string count = std::to_string(DebugRef_Count() + 1);
    EXPECT_EQ(Raised("ref_create", {surface, Str("x")}), "argument 0 invalid handle, expecting dbgref got surface");
    EXPECT_EQ(Raised("ref_create", {RefTo(s, "speed"), surface}),
              "argument 1 invalid handle, expecting dbgref got surface");
    EXPECT_EQ(Raised("ref_create", {RValue(-4.0), Str("x")}), "Unable to create a ref");
    const std::string wrong = Raised("dbg_watch", {bad});
    EXPECT_NE(wrong.find("argument 1 invalid reference to (dbgref)"), std::string::npos) << wrong;
    EXPECT_EQ(Raised("dbg_button", {Str("Go"), s}), "argument 1 needs to be function");
    // A number as the callback adds nothing.
    Call("dbg_button", {Str("Go"), RValue(3.0)});
    EXPECT_EQ(DebugView_GetViewRoot()->first, nullptr);
}

TEST_F(DebugViews, DropDownItemsTakeTheirValues)
{
    const RValue s = NewStruct();
    SetMember(s, "level", RValue(11.0));
    Call("dbg_drop_down", {RefTo(s, "level"), Str("Low,Mid:10,High")});
    auto* d = dynamic_cast<DBGDropDown*>(LastSection()->last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->names, (std::vector<std::string>{"Low", "Mid", "High"}));
    EXPECT_EQ(d->integers, (std::vector<int64_t>{0, 10, 11}));
    EXPECT_EQ(d->Selected(RValue(11.0)), 2);
    EXPECT_EQ(d->Selected(RValue(5.0)), -1);
    d->Choose(0);
    EXPECT_EQ(Number(GetMember(s, "level")), 0.0);
    // Values are read as far as they are numbers; the one after the largest wraps.
    Call("dbg_drop_down", {RefTo(s, "level"), Str("A: -4x,B,Top:9223372036854775807,Next")});
    d = dynamic_cast<DBGDropDown*>(LastSection()->last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->integers, (std::vector<int64_t>{-4, -3, INT64_MAX, INT64_MIN}));

    // Arrays: values with their own texts, or a names array (shorter: empty names).
    // Values made here are held while more are made (any allocation may collect).
    RValueArray* values = Array_Create();
    GCRootScope keepValues(values->m_pHolder);
    RValueArray_Resize(values, 2);
    *RValueArray_Item(values, 0) = RValue(1.5);
    RValue_SetString(RValueArray_Item(values, 1), "two");
    RValue valuesValue;
    RValue_SetArray(&valuesValue, values);
    Call("dbg_drop_down", {RefTo(s, "level"), valuesValue, Str("Pick")});
    d = dynamic_cast<DBGDropDown*>(LastSection()->last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->names, (std::vector<std::string>{"1.50", "two"}));
    EXPECT_EQ(d->label, "Pick");
    d->Choose(1);
    const RValue level = GetMember(s, "level");
    EXPECT_STREQ(RValue_StringOrEmpty(&level), "two");
    RValueArray* names = Array_Create();
    GCRootScope keepNames(names->m_pHolder);
    RValueArray_Resize(names, 1);
    RValue_SetString(RValueArray_Item(names, 0), "one");
    RValue namesValue;
    RValue_SetArray(&namesValue, names);
    Call("dbg_drop_down", {RefTo(s, "level"), valuesValue, namesValue, Str("Pick")});
    d = dynamic_cast<DBGDropDown*>(LastSection()->last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->names, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(d->Selected(RValue(1.5)), 0);

    // A struct item stays alive while the control holds it, and is let go with it.
    {
        KXObjectBase* item = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        // Held on the owner stack: the control roots it through the root container.
        GCOwnerScope keepItem(item);
        RValue itemValue;
        itemValue.pObj = item;
        itemValue.kind = VALUE_OBJECT;
        SetMember(itemValue, "tag", RValue(7.0));
        RValueArray* items = Array_Create();
        GCOwnerScope keepItems(items->m_pHolder);
        RValueArray_Resize(items, 1);
        VM_CopyValue(RValueArray_Item(items, 0), &itemValue);
        RValue itemsValue;
        RValue_SetArray(&itemsValue, items);
        Call("dbg_drop_down", {RefTo(s, "level"), itemsValue});
    }
    d = dynamic_cast<DBGDropDown*>(LastSection()->last);
    ASSERT_NE(d, nullptr);
    GC_CollectAll();
    ASSERT_EQ(d->values.size(), 1u);
    EXPECT_EQ(Number(GetMember(d->values[0], "tag")), 7.0);
    Call("dbg_section_delete", {RValue()}); // ignored
    OVDebugViewControl* root = DebugView_GetViewRoot();
    root->RemoveSection(root->last->last);
    GC_CollectAll();

    // An item its owner keeps in the root container stays there when the
    // control that held it goes.
    RValueArray* owned = Array_Create();
    GCRootScope keepOwned(owned->m_pHolder);
    RValueArray_Resize(owned, 1);
    VM_CopyValue(RValueArray_Item(owned, 0), &s);
    RValue ownedValue;
    RValue_SetArray(&ownedValue, owned);
    Call("dbg_drop_down", {RefTo(s, "level"), ownedValue});
    ASSERT_NE(dynamic_cast<DBGDropDown*>(LastSection()->last), nullptr);
    root->RemoveSection(root->last->last);
    EXPECT_TRUE(g_pRootContainer->m_pObjects->Contains(s.pObj));
}

TEST_F(DebugViews, SectionsCopyAndPasteTheirValuesAsJSON)
{
    const RValue a = NewStruct();
    SetMember(a, "speed", RValue(1.0));
    SetMember(a, "gain", RValue(0.5));
    Call("dbg_section", {Str("First")});
    Call("dbg_checkbox", {RefTo(a, "speed")});
    Call("dbg_slider", {RefTo(a, "gain"), RValue(0.0), RValue(1.0)});
    Call("dbg_text", {Str("a fixed line")});
    DBGSection* first = LastSection();
    first->CopyToClipboard();
    EXPECT_NE(clipboard.text.find("\"speed\""), std::string::npos) << clipboard.text;
    EXPECT_NE(clipboard.text.find("\"gain\""), std::string::npos) << clipboard.text;

    const RValue b = NewStruct();
    SetMember(b, "speed", RValue(0.0));
    SetMember(b, "gain", RValue(0.0));
    Call("dbg_section", {Str("Second")});
    Call("dbg_checkbox", {RefTo(b, "speed")});
    Call("dbg_slider", {RefTo(b, "gain")});
    DBGSection* second = LastSection();
    ASSERT_NE(first, second);
    second->PasteFromClipboard();
    EXPECT_EQ(Number(GetMember(b, "speed")), 1.0);
    EXPECT_EQ(Number(GetMember(b, "gain")), 0.5);
    // Text that is not JSON changes nothing.
    clipboard.text = "not json {";
    second->PasteFromClipboard();
    EXPECT_EQ(Number(GetMember(b, "gain")), 0.5);
}

// Controls on elements of an array the game made in one instance's event,
// edited while the overlay draws after another's: the edit reaches the
// array itself, not a copy of it.
TEST_F(DebugViews, EditsOfArrayElementsReachTheGamesArray)
{
    const int64_t owner = g_CurrentArrayOwner;
    const RValue s = NewStruct();
    g_CurrentArrayOwner = 0x1000; // the instance whose event made the array
    RValueArray* array = SetTens(s, "list");
    SetMember(s, "pick", RValue(2.0));
    g_CurrentArrayOwner = 0x2000; // another instance's event ran last

    const RValue list = RefTo(s, "list");
    const RValue fixed = Call("ref_create", {list, RValue(1.0)});
    const RValue picked = Call("ref_create", {list, RefTo(s, "pick")});
    Call("dbg_section", {Str("Levels")});
    Call("dbg_slider", {fixed, RValue(0.0), RValue(100.0)});
    Call("dbg_slider_int", {picked, RValue(0.0), RValue(100.0)});
    clipboard.text = "{ \"list[1]\": 55, \"list[pick]\": 77 }";
    LastSection()->PasteFromClipboard();
    g_CurrentArrayOwner = owner;

    const RValue now = GetMember(s, "list");
    ASSERT_EQ(now.Kind(), VALUE_ARRAY);
    EXPECT_EQ(now.pArray, array);
    EXPECT_EQ(Number(*RValueArray_Item(now.pArray, 0)), 0.0);
    EXPECT_EQ(Number(*RValueArray_Item(now.pArray, 1)), 55.0);
    EXPECT_EQ(Number(*RValueArray_Item(now.pArray, 2)), 77.0);
    RValue v;
    ASSERT_TRUE(DebugRef_Get(Ref(fixed), &v));
    EXPECT_EQ(Number(v), 55.0);
}

TEST_F(DebugViews, ButtonsKeepMethodsInHiddenGlobals)
{
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("ref_create", &id));
    RValue method;
    ASSERT_TRUE(Method_FromFunctionIndex(&method, id));
    Call("dbg_button", {Str("Go"), method});
    DBGSection* section = LastSection();
    ASSERT_NE(section, nullptr);
    auto* button = dynamic_cast<DBGRefControl*>(section->last);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->ref, nullptr);
    EXPECT_EQ(button->ref->name.rfind("@@DbgRef", 0), 0u) << button->ref->name;
    RValue v;
    ASSERT_TRUE(DebugRef_Get(button->ref, &v));
    EXPECT_EQ(v.Kind(), VALUE_OBJECT);
    Frame();
}
} // namespace

namespace
{
TEST_F(DebugViews, AButtonClickCallsItsMethodOnALaterStep)
{
    int32_t id = -1;
    if (!Function_Find("ovl_clicked", &id))
    {
        Function_Add("ovl_clicked", F_OvlClicked, 0, true);
        Function_Find("ovl_clicked", &id);
    }
    RValue method;
    ASSERT_TRUE(Method_FromFunctionIndex(&method, id));
    Call("dbg_view", {Str("Buttons"), RValue(1.0), RValue(0.0), RValue(30.0), RValue(300.0), RValue(200.0)});
    Call("dbg_button", {Str("Go"), method});
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayDebugViewBit;
    Frame();
    Frame();
    ImGuiWindow* view = ImGui::FindWindowByName("Buttons");
    ASSERT_TRUE(view && view->Active);
    ASSERT_FALSE(view->DC.ChildWindows.empty());
    const ImGuiWindow* sections = view->DC.ChildWindows[0];
    const ImGuiStyle& style = ImGui::GetStyle();
    const float header = ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y;
    const float x = sections->DC.CursorStartPos.x + 20, y = sections->DC.CursorStartPos.y + header + 12;
    g_clicks = 0;
    MouseFrame(x, y, false);
    MouseFrame(x, y, true);
    MouseFrame(x, y, false);
    g_FrameInput.mouseX = g_FrameInput.mouseY = 0;
    EXPECT_EQ(g_clicks, 0); // not inside the overlay's drawing
    Event_DispatchAsyncHttp();
    EXPECT_EQ(g_clicks, 1);
}
} // namespace

namespace
{
int32_t g_calls = 0;
int32_t g_argumentKind = -1;
void F_OvlRecord(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_calls;
    g_argumentKind = argc > 0 ? int32_t(args[0].Kind()) : -1;
}

// Watches an object without holding it: the target goes null once it is freed.
CWeakRef* Watch(KXObjectBase* target, std::vector<KXObjectBase*>& rooted)
{
    auto* weak = new CWeakRef();
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    GC_AddToRootContainer(weak);
    rooted.push_back(weak);
    return weak;
}

bool Rooted(KXObjectBase* o)
{
    return g_pRootContainer->m_pObjects->Contains(o);
}

// A queued call holds its callable and argument until it runs, then lets go of
// them, and leaves rooted what something else keeps in the root container (the
// method cache, a caller) once the call has run: the button's click used to
// take the cache's method out of the root container, and a later game freed it
// under the cache.
TEST_F(DebugViews, QueuedCallsHoldTheirValuesUntilTheyRunAndLeaveOtherRootsAlone)
{
    int32_t id = -1;
    if (!Function_Find("ovl_record", &id))
    {
        Function_Add("ovl_record", F_OvlRecord, 1, true);
        Function_Find("ovl_record", &id);
    }
    enum Argument { None, RootedStruct, LooseStruct, LooseArray };
    struct Case
    {
        bool cachedMethod; // else a method held by nothing but the queue
        Argument argument;
        int32_t kind;      // what the call sees as its one argument
    };
    const Case cases[] = {
        {false, LooseStruct, VALUE_OBJECT},
        {false, LooseArray, VALUE_ARRAY},
        {false, RootedStruct, VALUE_OBJECT},
        {true, None, VALUE_UNDEFINED},
        {true, RootedStruct, VALUE_OBJECT},
        {true, LooseArray, VALUE_ARRAY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "cached " << c.cachedMethod << " argument " << c.argument);
        RValue callable, argument;
        KXObjectBase* argumentObject = nullptr;
        CWeakRef *method = nullptr, *held = nullptr;
        {
            // What the test makes is held on the owner stack until it is queued.
            if (c.cachedMethod)
                ASSERT_TRUE(Method_FromFunctionIndex(&callable, id));
            else
                ASSERT_TRUE(Method_CreateFromIndex(&callable, id));
            GCOwnerScope keepMethod(callable.pObj);
            if (c.argument == RootedStruct)
            {
                argument = NewStruct();
                argumentObject = argument.pObj;
            }
            else if (c.argument == LooseStruct)
            {
                argumentObject = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
                argument.pObj = argumentObject;
                argument.kind = VALUE_OBJECT;
            }
            else if (c.argument == LooseArray)
            {
                RValueArray* array = Array_Create();
                RValue_SetArray(&argument, array);
                argumentObject = array->m_pHolder;
            }
            GCOwnerScope keepArgument(argumentObject);
            method = Watch(callable.pObj, rooted);
            held = argumentObject ? Watch(argumentObject, rooted) : nullptr;
            Event_QueueCallback(&callable, c.argument == None ? nullptr : &argument);
        }

        GC_CollectAll();
        EXPECT_EQ(method->m_pWeakRef, callable.pObj);
        if (held)
        {
            EXPECT_EQ(held->m_pWeakRef, argumentObject);
        }
        g_calls = 0;
        Event_DispatchAsyncHttp();
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_argumentKind, c.kind);

        GC_CollectAll();
        if (c.cachedMethod)
        {
            EXPECT_EQ(method->m_pWeakRef, callable.pObj);
            EXPECT_TRUE(Rooted(callable.pObj));
        }
        else
            EXPECT_EQ(method->m_pWeakRef, nullptr);
        if (c.argument == RootedStruct)
        {
            EXPECT_TRUE(Rooted(argumentObject));
        }
        else if (held)
        {
            EXPECT_EQ(held->m_pWeakRef, nullptr);
        }
    }
}
} // namespace

namespace
{
// Arguments the UI library would stop the program on draw all the same: an
// empty view name, the float slider's default bounds (to the largest double),
// NaN bounds, integer bounds over the whole 32-bit range; the controls keep
// the bounds they were given.
TEST_F(DebugViews, OddArgumentsDrawWithoutStoppingTheGame)
{
    const RValue s = NewStruct();
    SetMember(s, "speed", RValue(3.0));
    const double nan = std::nan("");
    Call("dbg_view", {Str(""), RValue(1.0)});
    Call("dbg_section", {Str("")});
    Call("dbg_watch", {RefTo(s, "speed"), Str("")});
    Call("dbg_slider", {RefTo(s, "speed")});
    auto* slider = dynamic_cast<DBGSlider*>(LastSection()->last);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->lo, DBL_MIN);
    EXPECT_EQ(slider->hi, DBL_MAX);
    Call("dbg_slider", {RefTo(s, "speed"), RValue(nan), RValue(nan)});
    Call("dbg_slider", {RefTo(s, "speed"), RValue(-1e300), RValue(5.0)});
    Call("dbg_slider_int", {RefTo(s, "speed"), RValue(-2147483648.0), RValue(2147483647.0)});
    Call("dbg_slider_int", {RefTo(s, "speed")});
    RValueArray* none = Array_Create();
    GCRootScope keepNone(none->m_pHolder); // held while more is made
    RValue empty;
    RValue_SetArray(&empty, none);
    Call("dbg_drop_down", {RefTo(s, "speed"), empty});
    Call("dbg_drop_down", {RefTo(s, "speed"), Str("")});
    Call("dbg_button", {Str(""), RefTo(s, "speed"), RValue(1e12), RValue(-1e12)});
    Frame();
    Frame();
    EXPECT_EQ(Number(GetMember(s, "speed")), 3.0);
}
} // namespace
