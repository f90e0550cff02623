/*
 * Checks the arrays a game passes, turns them into JSON texts and rooted holder structs, and sends
 * the texts to the host. The holders and texts are the globals of WallpaperLink, so the link can
 * send them again when the host connects. Registration adds the two setters to the function table
 * and, in wallpaper mode, points every name in kRefused at one handler that raises an error.
 */
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"
#include "wallpaper/Wallpaper.h"
#include "wallpaper/Wallpaper_Link.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

// The wallpaper built-ins: the configuration and subscriptions the game
// declares to the host, and the built-ins wallpaper mode refuses.

using namespace WallpaperLink;

namespace
{
BUILTIN(F_WallpaperSetConfig)
{
    RValue_SetUndefined(&result);
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY)
        return Error_Raise("Error in LiveWallpaper config definition. Expected array.");
    KXObjectBase* values = NewStruct();
    // Parsing and MakeHolder may allocate, so the struct is rooted by hand until the holder keeps
    // it; both the failure path and the success path must take this root away again.
    GC_AddToRootContainer(values);
    std::string error;
    const bool parsed = ParseDefinition(args[0].pArray, values, &error);
    if (!parsed)
    {
        GC_RemoveFromRootContainer(values);
        g_pDebugConsole->Output("%s\n", error.c_str());
        return Error_Raise("Error parsing LiveWallpaper initial config.");
    }
    // The old configuration is dropped only after the new one has parsed, so a malformed
    // definition leaves the previous holder and texts in place.
    DropHolder(g_configHolder);
    g_definitionText = Message("config_definition", ToJSON(&args[0]));
    g_configHolder = MakeHolder("config", values);
    GC_RemoveFromRootContainer(values); // the holder keeps it now
    // The defaults are recorded before the event runs, so a handler that changes the configuration
    // cannot alter what a reset returns to. The current values are serialised after the event and
    // include such changes.
    g_defaultsText = ToJSON(g_configHolder->FindMember("value"));
    Event_PerformAllInstances(EV_OTHER, kEventConfigChanged);
    SendText(g_definitionText);
    SendText(HolderJSON(g_configHolder));
}

BUILTIN(F_WallpaperSetSubscriptions)
{
    RValue_SetUndefined(&result);
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY)
        return Error_Raise("Error in LiveWallpaper subscriptions definition. Expected array.");
    RValueArray* names = args[0].pArray;
    // All names are checked before anything is built: one bad entry raises an error with no JSON
    // object to free and the old subscriptions untouched.
    for (int32_t i = 0; i < RValueArray_Length(names); ++i)
        if (RValueArray_Item(names, i)->Kind() != VALUE_STRING)
            return Error_Raise("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
    json_object* list = json_object_new_array();
    for (int32_t i = 0; i < RValueArray_Length(names); ++i)
    {
        const RValue* n = RValueArray_Item(names, i);
        const char* text = n->pString ? n->pString->Text() : "";
        json_object_array_add(list, json_object_new_string(text));
        if (std::strcmp(text, "desktop_mouse") == 0)
        {
            g_pReleaseConsole->Output("LiveWallpaper: mouse input enabled\n");
            Wallpaper_HookDesktopMouse();
        }
    }
    json_object* value = json_object_new_object();
    json_object_object_add(value, "subscriber", json_object_new_string("win_runner"));
    // Adding hands the list over to value, so the single put below frees both. The text json-c
    // returns also belongs to value, so Message must build its own string before that.
    json_object_object_add(value, "subscriptions", list);
    g_subscriptionText = Message("subscriptions", json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN));
    json_object_put(value);
    DropHolder(g_subscriptionHolder);
    KXObjectBase* empty = NewStruct();
    GC_AddToRootContainer(empty);
    g_subscriptionHolder = MakeHolder("subscription_data", empty);
    GC_RemoveFromRootContainer(empty);
    SendText(g_subscriptionText);
}

// Built-ins that reach the network, native libraries or audio capture.
const char* const kRefused[] = {
    "external_call",        "external_define",           "external_free",
    "network_connect",      "network_connect_async",     "network_connect_raw",
    "network_connect_raw_async", "network_create_server", "network_create_server_raw",
    "network_create_socket", "network_create_socket_ext", "network_destroy",
    "network_resolve",      "network_send_broadcast",    "network_send_packet",
    "network_send_raw",     "network_send_udp",          "network_send_udp_raw",
    "network_set_config",   "network_set_timeout",       "http_get",
    "http_get_file",        "http_get_request_crossorigin", "http_post_string",
    "http_request",         "http_set_request_crossorigin", "audio_get_recorder_info",
    "audio_start_recording", "audio_stop_recording",
};

BUILTIN(F_RefusedInWallpaper)
{
    RValue_SetUndefined(&result);
    // One handler serves all the refused names, so the name for the message comes from the
    // built-in being called, or is empty if there is none.
    const char* name = g_pCurrentBuiltin ? Function_GetName(g_pCurrentBuiltin) : "";
    if (std::strcmp(name, "network_create_socket_ext") == 0) name = "network_create_socket";
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
}

const BuiltinFunctionEntry kWallpaperBuiltins[] = {
    {"wallpaper_set_config", F_WallpaperSetConfig, 1},
    {"wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1},
};
} // namespace

void Wallpaper_RegisterBuiltins()
{
    Function_AddTable(kWallpaperBuiltins, false);
    if (g_RunnerOptions.wallpaper) Wallpaper_RefuseBuiltins();
}

void Wallpaper_RefuseBuiltins()
{
    for (const char* name : kRefused)
        Function_Replace(name, F_RefusedInWallpaper);
}
