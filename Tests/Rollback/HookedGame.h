#pragma once
// Rollback games in the headless harness: the data file's object events are
// the compiled functions of a table whose entry N runs the test's hook N, and
// the built-ins are called as compiled game code calls them.
#include "Support/Harness.h"

#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_Step.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Random.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/LoadGame.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace RollbackTest
{
using Hook = std::function<void(CInstance*)>;

// One hook array per suite: Codes is the suite's own enumeration of events.
template <typename Codes, int Count> Hook (&Hooks())[Count]
{
    static Hook hooks[Count];
    return hooks;
}

template <typename Codes, int Count, int N> void HookEvent(CInstance* self, CInstance*)
{
    if (Hook& hook = Hooks<Codes, Count>()[N]) hook(self);
}

template <typename Codes, int Count, int... N> CompiledFunctionEntry* HookTable(std::integer_sequence<int, N...>)
{
    static CompiledFunctionEntry entries[] = {
        {"tsl_Object_event", reinterpret_cast<void (*)()>(&HookEvent<Codes, Count, N>), nullptr}...};
    return entries;
}

// The link record of the hooked game.
template <typename Codes, int Count> void LinkHooks(CodeLinkRecord* record)
{
    record->functionCount = Count;
    record->code = HookTable<Codes, Count>(std::make_integer_sequence<int, Count>{});
}

inline RValue Call(const char* name, CInstance* self, std::vector<RValue> args)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    Function_CallByIndex(id, result, self, self, static_cast<int>(args.size()), args.data());
    return result;
}

// A member as a number; -999 when it is not set.
inline double Member(KXObjectBase* object, const char* name)
{
    RValue* v = object->FindMember(name);
    return v && v->Kind() != VALUE_UNSET ? RValue_AsReal(v) : -999.0;
}

// A new empty struct in into; the caller keeps it reachable.
inline KXObjectBase* NewStruct(RValue& into)
{
    into.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    into.flags = 0;
    into.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&into);
    return into.pObj;
}

// The live instances of an object in the current room, in list order.
inline std::vector<CInstance*> Live(int32_t object)
{
    std::vector<CInstance*> out;
    if (CRoom* room = Room_GetCurrent())
        for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
            if (i->m_objectIndex == object && i->IsLive()) out.push_back(i);
    return out;
}

// Everything a rollback game leaves behind goes with it: the session, the
// game marks, the seed lock, the game, the hooks, the inputs and the state.
template <typename Codes, int Count> void EndGame(std::unique_ptr<Harness::HeadlessGame>& game)
{
    if (Rollback_State().session || Rollback_State().gameCreated) Rollback_ResetGame();
    Run_UnmarkRollbackGame();
    g_RandomSeedLocked = false;
    game.reset();
    for (Hook& hook : Hooks<Codes, Count>())
        hook = nullptr;
    Rollback_ResetInputDefinition();
    Rollback_State() = RollbackState{};
}
} // namespace RollbackTest
