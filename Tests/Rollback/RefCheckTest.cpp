/*
 * Checks that walking a saved instance's variables warns about references to instances outside the
 * saved set. The fixture swaps the global debug console for one that gathers text, so a test sets
 * variables on an instance, hands the saved set to a RollbackReferenceWalk, runs
 * Rollback_WalkInstanceVariables and then inspects the text. Objects are made by hand, without a
 * room, and stay in the GC root container until TearDown.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
struct CountingConsole : tagIConsole
{
    std::string text;
    // Formats into a fixed buffer, so one message keeps at most 2047 characters. Messages are
    // appended with nothing between them.
    void Output(const char* format, ...) override
    {
        char line[2048];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        text += line;
    }
};

std::string Warning(const char* name)
{
    return std::string("Warning! Object referenced in variable '") + name +
           "' does not exist in the current room. Likely caused by creating the object in a different room. This "
           "reference will be replaced with 'undefined' in Rollback state.\n";
}

class RollbackRefCheck : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true;
        m_saved = g_pDebugConsole;
        g_pDebugConsole = &m_console;
    }
    void TearDown() override
    {
        // The global pointer must let go of m_console before the fixture that owns it is
        // destroyed.
        g_pDebugConsole = m_saved;
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
    }
    // Tests hold bare pointers, so the root container is what keeps the instance from being
    // collected; m_rooted lets TearDown undo it.
    CInstance* Make(int32_t id)
    {
        auto* inst = new CInstance(0, 0, id, -1, false);
        GC_AddToRootContainer(inst);
        m_rooted.push_back(inst);
        return inst;
    }
    RValue Struct()
    {
        RValue made;
        made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        made.flags = 0;
        made.kind = VALUE_OBJECT;
        JS_InitGenericStruct(&made);
        GC_AddToRootContainer(made.pObj);
        m_rooted.push_back(made.pObj);
        return made;
    }
    static RValue Ref(int32_t id)
    {
        RValue v;
        RValue_SetRef(&v, id, static_cast<int32_t>(REFTYPE_INSTANCE));
        return v;
    }
    CountingConsole m_console;
    tagIConsole* m_saved = nullptr;
    std::vector<KXObjectBase*> m_rooted;
};

TEST_F(RollbackRefCheck, WarnsOnceForEachReferenceOutsideTheSavedSet)
{
    CInstance* saved = Make(100400);
    CInstance* other = Make(100401); // not in the saved set
    RValue toSaved = Ref(saved->m_id);
    RValue toOther = Ref(other->m_id);
    saved->SetMemberRValue("ok_ref", &toSaved, 0);
    saved->SetMemberRValue("lost_ref", &toOther, 0);

    // A struct inside an array holds the lost reference and itself.
    RValue inner = Struct();
    inner.pObj->SetMemberRValue("deep_ref", &toOther, 0);
    // The struct now reaches itself, so a walk that kept no record of visited structs would not
    // end.
    inner.pObj->SetMemberRValue("loop", &inner, 0);
    RValue list;
    RValue_SetArray(&list, Array_Create());
    // The array is held by a local RValue, so its holder is rooted by hand until the walk is over.
    GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(list.pArray->m_pHolder));
    RValueArray_Resize(list.pArray, 2);
    list.pArray->m_Array[0] = inner;
    // The same struct again: deep_ref can now be reached through both elements and the loop, and
    // must still be reported once.
    list.pArray->m_Array[1] = inner;
    saved->SetMemberRValue("holder", &list, 0);

    RollbackReferenceWalk walk({saved});
    Rollback_WalkInstanceVariables(walk, saved);
    GC_RemoveFromRootContainer(reinterpret_cast<KXObjectBase*>(list.pArray->m_pHolder));

    const std::string& out = m_console.text;
    EXPECT_EQ(out.find(Warning("ok_ref")), std::string::npos);
    // lost_ref and deep_ref name the same missing id, 100401, yet both are reported: warnings go
    // by variable, not by target.
    size_t lost = out.find(Warning("lost_ref"));
    EXPECT_NE(lost, std::string::npos);
    EXPECT_EQ(out.find(Warning("lost_ref"), lost + 1), std::string::npos);
    size_t deep = out.find(Warning("deep_ref"));
    EXPECT_NE(deep, std::string::npos) << out;
    EXPECT_EQ(out.find(Warning("deep_ref"), deep + 1), std::string::npos) << out; // the struct is walked once
}

TEST_F(RollbackRefCheck, HandlesOfOtherKindsNameNoInstance)
{
    // A list, a sprite and a buffer whose numbers happen to be an id that the
    // saved set lacks: none of them is an instance, so nothing is lost.
    CInstance* saved = Make(100410);
    const int32_t types[] = {REFTYPE_DS_LIST, REFTYPE_SPRITE, REFTYPE_BUFFER};
    for (int32_t type : types)
    {
        RValue handle;
        // 100411 differs from the one saved id, 100410, so a walk that looked at the number
        // without the type would warn here.
        RValue_SetRef(&handle, 100411, type);
        saved->SetMemberRValue(("handle_" + std::to_string(type)).c_str(), &handle, 0);
    }
    RollbackReferenceWalk walk({saved});
    Rollback_WalkInstanceVariables(walk, saved);
    EXPECT_EQ(m_console.text, "");
}
} // namespace
