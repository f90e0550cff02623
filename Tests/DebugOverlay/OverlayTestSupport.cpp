/*
 * Supplies the shared fixture with which overlay tests call script built-ins by name and draw
 * frames headless. Setup creates the global object if needed, registers the built-ins, installs
 * the fake clipboard and resets the overlay's globals before it starts the overlay. Teardown
 * undoes this and releases the structs that tests made.
 */
#include "OverlayTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"
#include "Files/Runner/Asset.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Script/Script.h"

namespace OverlayTest
{
void RegisterBuiltins()
{
    int32_t id = -1;
    // This must come first: it runs only while the function table is empty, and either family
    // below would fill it.
    if (Function_GetCount() == 0) Math_RegisterBuiltins();
    if (!Function_Find("script_execute", &id)) Script_RegisterBuiltins();
    if (!Function_Find("dbg_view", &id)) DebugView_RegisterBuiltins();
}

void Fixture::SetUp()
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    RegisterBuiltins();
    Host_SetDialogProvider(&clipboard);
    g_DebugOverlayVisible = g_DebugOverlayCollapsed = 0;
    g_DebugOverlayScale = 1.0f;
    g_DebugOverlayAlpha = 0.8f;
    DebugView_Init();
}

void Fixture::TearDown()
{
    DebugView_Shutdown();
    DebugView_ClearLog();
    // The provider is a member of this fixture, so the host must let go of it before the fixture
    // dies.
    Host_SetDialogProvider(nullptr);
    g_DebugOverlayVisible = g_DebugOverlayCollapsed = 0;
    g_DebugOverlayScale = g_DebugOverlayAlpha = 1.0f;
    for (KXObjectBase* o : rooted)
        GC_RemoveFromRootContainer(o);
    rooted.clear();
}

void Fixture::Frame()
{
    DebugView_BeginFrame();
    DebugView_DrawMainWindow();
}

RValue Fixture::Call(const char* name, std::vector<RValue> args, std::string* error)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    try
    {
        Function_CallByIndex(id, result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    }
    catch (const ScriptErrorRaised& e)
    {
        // Without an error pointer, a raised error fails the test.
        if (error)
            *error = e.what();
        else
            ADD_FAILURE() << name << " raised " << e.what();
    }
    return result;
}

std::string Fixture::Raised(const char* name, std::vector<RValue> args)
{
    // Stays empty when nothing was raised.
    std::string error;
    Call(name, std::move(args), &error);
    return error;
}

RValue Fixture::Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

RValue Fixture::NewStruct()
{
    KXObjectBase* object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    // Rooted because no script variable holds the struct and a collection could free it.
    GC_AddToRootContainer(object);
    rooted.push_back(object);
    RValue v;
    v.pObj = object;
    v.kind = VALUE_OBJECT;
    return v;
}
} // namespace OverlayTest
