#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Function/Function_OS.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Stubs.h"
#include "Files/Runner/OS_Device.h"
#include "Files/Graphics_API/Graphics.h"
#include "Host/Graphics.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable.h"
#include "Files/Video/Video.h"
#include "Host/Dialogs.h"
#include "Host/System.h"
#include "Host/Window.h"
#include "Orvane.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/InputHooks.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Whether the kernel string is a string (argument type checks).
bool IsString(const RValue& v)
{
    return v.Kind() == VALUE_STRING;
}

// ---------------------------------------------------------------------------
// Operating system and device.

BUILTIN(F_OsGetConfig)
{
    RValue_SetString(&result, g_Header.configName.empty() ? "Default" : g_Header.configName.c_str());
}

BUILTIN(F_OsGetInfo)
{
    MutexLock lock(DS_GetMutex());
    const int32_t map = DS_MapCreate();
    // The adapter as the graphics device describes it (nothing without one).
    const HostAdapterDesc adapter =
        g_pGraphicsDevice ? g_pGraphicsDevice->GetAdapterDesc() : HostAdapterDesc{};
    DS_MapAddString(map, "video_adapter_description", adapter.description.c_str());
    DS_MapAddReal(map, "video_adapter_vendorid", double(adapter.vendorId));
    DS_MapAddReal(map, "video_adapter_deviceid", double(adapter.deviceId));
    DS_MapAddReal(map, "video_adapter_subsysid", double(adapter.subSysId));
    DS_MapAddReal(map, "video_adapter_revision", double(adapter.revision));
    DS_MapAddReal(map, "video_adapter_dedicatedvideomemory", double(adapter.dedicatedVideoMemory));
    DS_MapAddReal(map, "video_adapter_dedicatedsystemmemory", double(adapter.dedicatedSystemMemory));
    DS_MapAddReal(map, "video_adapter_sharedsystemmemory", double(adapter.sharedSystemMemory));
    // Our device is also its own immediate context; it has no swap chain
    // object of its own.
    RValue device;
    SetPtr(device, reinterpret_cast<void*>(OS_GraphicsContext()));
    DS_MapAddValue(map, "video_d3d11_device", &device);
    DS_MapAddValue(map, "video_d3d11_context", &device);
    RValue none;
    SetPtr(none, nullptr);
    DS_MapAddValue(map, "video_d3d11_swapchain", &none);
    const std::string id = OS_GetDeviceIdentifier();
    if (id != "NOT YET SUPPORTED") DS_MapAddString(map, "udid", id.substr(0, 2047).c_str());
    DS_MapAddReal(map, "is64bit", 1.0);
    SetReal(result, map);
}

BUILTIN(F_OsGetLanguage)
{
    RValue_SetString(&result, OS_GetLanguage().c_str());
}

BUILTIN(F_OsGetRegion)
{
    RValue_SetString(&result, OS_GetRegion().c_str());
}

BUILTIN(F_OsIsNetworkConnected)
{
    const int32_t mode = argc > 0 ? Arg_GetInt32(args, 0) : 1;
    if (mode < 0 || mode > 3)
    {
        SetBool(result, false);
        Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
        return;
    }
    SetBool(result, OS_IsNetworkConnected());
}

BUILTIN(F_OsIsPaused)
{
    SetReal(result, PauseEvent_IsActive() ? 1.0 : 0.0);
}

BUILTIN(F_ReturnZero)
{
    SetReal(result, 0.0);
}

BUILTIN(F_OsPowersaveEnable)
{
    if (argc > 0) (void)Arg_GetBool(args, 0);
    SetReal(result, 0.0);
}

BUILTIN(F_WindowHasFocus)
{
    SetReal(result, Window_HasFocus() ? 1.0 : 0.0);
}

BUILTIN(F_GetTimer)
{
    SetReal(result, double(Timing_GetTime()));
}

BUILTIN(F_DisplayGetDpiX)
{
    SetReal(result, OS_GetDisplayDpiX());
}

BUILTIN(F_DisplayGetDpiY)
{
    SetReal(result, OS_GetDisplayDpiY());
}

// ---------------------------------------------------------------------------
// The GUI layer.

void RebuildGuiTransform()
{
    Render_UpdateGuiTransform();
}

double GuiExtent(bool horizontal)
{
    const RunnerGlobals& g = g_RunGlobals;
    int32_t size = horizontal ? g.guiWidth : g.guiHeight;
    if (size < 0)
    {
        int32_t w, h;
        OS_GetClientSize(&w, &h);
        const bool surface = g.applicationSurfaceWidth >= 0 && g.applicationSurfaceHeight >= 0;
        if (g.guiMaximiseMode == 1 || !surface) size = horizontal ? w : h;
        else size = horizontal ? g.applicationSurfaceWidth : g.applicationSurfaceHeight;
    }
    float scale = horizontal ? g.guiScaleX : g.guiScaleY;
    if (scale == 0.0f) scale = 1.0f;
    return double(int64_t(double(size) / double(scale)));
}

BUILTIN(F_DisplayGetGuiWidth)
{
    SetReal(result, GuiExtent(true));
}

BUILTIN(F_DisplayGetGuiHeight)
{
    SetReal(result, GuiExtent(false));
}

BUILTIN(F_DisplaySetGuiSize)
{
    RunnerGlobals& g = g_RunGlobals;
    g.guiWidth = Arg_GetInt32(args, 0);
    g.guiHeight = Arg_GetInt32(args, 1);
    g.guiSizeSet = 1;
    g.guiMaximiseMode = 0;
    g.guiOffsetX = g.guiOffsetY = 2147483648.0f;
    g.guiScaleX = g.guiScaleY = 1.0f;
    if (g.guiTransformInUse) RebuildGuiTransform();
    SetReal(result, 0.0);
}

BUILTIN(F_DisplaySetGuiMaximise)
{
    RunnerGlobals& g = g_RunGlobals;
    g.guiMaximiseMode = 1;
    g.guiOffsetX = g.guiOffsetY = 2147483648.0f;
    g.guiScaleX = g.guiScaleY = 1.0f;
    g.guiWidth = g.guiHeight = -1;
    const bool reset = argc == 2 && Arg_GetReal(args, 0) == -1.0 && Arg_GetReal(args, 1) == -1.0;
    if (!reset)
    {
        float* fields[] = {&g.guiScaleX, &g.guiScaleY, &g.guiOffsetX, &g.guiOffsetY};
        for (int i = 0; i < argc && i < 4; ++i)
            *fields[i] = Arg_GetFloat(args, i);
    }
    if (g.guiTransformInUse) RebuildGuiTransform();
}

// ---------------------------------------------------------------------------
// URLs.

// A file name given to url_open becomes the full path of the file in the
// save area or the bundle; empty when it is in neither.
std::string FilePath(const char* name)
{
    std::string path;
    if (LoadSave_SaveFileExists(name)) LoadSave_MakeSavePath(name, path);
    else if (LoadSave_BundleFileExists(name)) LoadSave_MakeBundlePath(name, path);
    return path;
}

// The file address of an absolute path: "file:/" and the path after its
// first "/". Every byte but letters, digits, "-._~" and the separators is
// escaped, so that the opener reads the very file that was found: a "#" or
// "?" in a name would otherwise cut it, and a "%" would let the name spell
// other folders. The whole path is kept: a shortened one names another file.
std::string FileAddress(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string address = "file:/";
    for (size_t i = path[0] == '/' ? 1 : 0; i < path.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            address += char(c);
        else
        {
            address += '%';
            address += kHex[c >> 4];
            address += kHex[c & 15];
        }
    }
    return address;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

void OpenGiven(RValue& result, RValue* args)
{
    if (!IsString(args[0])) return Error_Raise("Illegal argument type");
    const char* url = Arg_GetString(args, 0);
    if (!url) url = "";
    const char* colon = std::strchr(url, ':');
    if (!colon || colon - url == 1)
    {
        const bool exists = LoadSave_SaveFileExists(url) || LoadSave_BundleFileExists(url);
        if (!exists)
            return Error_Raise("Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                               "saved or included file.");
        const std::string path = FilePath(url);
        if (!path.empty())
        {
            SetReal(result, OS_OpenURLChecked(FileAddress(path).c_str(), true));
            return;
        }
    }
    if (StartsWithNoCase(url, "file:/") || StartsWithNoCase(url, "javascript:"))
        return Error_Raise("Requested URI protocol is not supported.");
    SetReal(result, OS_OpenURL(url));
}

// url_open_ext and url_open_full act as url_open on their first argument.
BUILTIN(F_UrlOpenExt)
{
    SetReal(result, 0.0);
    if (argc < 1) return Error_Raise("Illegal argument count");
    OpenGiven(result, args);
}

BUILTIN(F_UrlOpen)
{
    SetReal(result, 0.0);
    if (argc != 1) return Error_Raise("Illegal argument count");
    OpenGiven(result, args);
}
BUILTIN(F_UrlGetDomain)
{
    RValue_SetString(&result, "localhost");
}

// ---------------------------------------------------------------------------
// Base64.

BUILTIN(F_Base64Encode)
{
    const char* text = Arg_GetString(args, 0);
    RValue_SetString(&result, Base64_Encode(text ? text : "", text ? std::strlen(text) : 0).c_str());
}

BUILTIN(F_Base64Decode)
{
    const char* text = Arg_GetString(args, 0);
    if (!text) text = "";
    const size_t n = std::strlen(text);
    std::vector<uint8_t> bytes(n * 3 / 4 + 4, 0);
    Base64_Decode(text, int32_t(bytes.size()), bytes.data(), true);
    RValue_SetString(&result, reinterpret_cast<const char*>(bytes.data()));
}

// ---------------------------------------------------------------------------
// Analytics, cloud and shop: no such services on this platform.

BUILTIN(F_AnalyticsEvent)
{
    SetReal(result, 0.0);
}

BUILTIN(F_AnalyticsEventExt)
{
    SetReal(result, 0.0);
    for (int i = 1; i + 1 < argc; i += 2)
        if (!IsString(args[i]) || !(args[i + 1].Kind() == VALUE_REAL || args[i + 1].Kind() == VALUE_INT32 ||
                                    args[i + 1].Kind() == VALUE_INT64 || args[i + 1].Kind() == VALUE_BOOL))
            return Error_Raise("malformed analytics parameter must be string, number pair");
}

// The cloud checks: two arguments, at least one of them a string.
bool CloudArgsOk(int argc, RValue* args)
{
    if (argc != 2)
    {
        Error_Raise("Illegal argument count");
        return false;
    }
    if (!IsString(args[0]) && !IsString(args[1]))
    {
        Error_Raise("Illegal argument type");
        return false;
    }
    return true;
}

BUILTIN(F_CloudFileSave)
{
    SetReal(result, 0.0);
    if (!CloudArgsOk(argc, args)) return;
    const char* name = Arg_GetString(args, 0);
    std::string path;
    if (LoadSave_SaveFileExists(name)) LoadSave_MakeSavePath(name, path);
    else if (LoadSave_BundleFileExists(name)) LoadSave_MakeBundlePath(name, path);
    else
    {
        g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size)
                                                   : LoadSave_ReadBundleFile(name, &size);
    if (!bytes)
    {
        g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    // The platform's cloud save does nothing here.
    delete[] bytes;
    SetReal(result, HTTP_PeekRequestId());
}

BUILTIN(F_CloudStringSave)
{
    SetReal(result, 0.0);
    if (!CloudArgsOk(argc, args)) return;
    SetReal(result, HTTP_PeekRequestId());
}

BUILTIN(F_CloudSynchronise)
{
    SetReal(result, HTTP_PeekRequestId());
}

BUILTIN(F_ShopLeaveRating)
{
    for (int i = 0; i < argc && i < 4; ++i)
        (void)Arg_GetString(args, i);
}

// ---------------------------------------------------------------------------
// The application surface.

BUILTIN(F_AppSurfaceEnable)
{
    RunnerGlobals& g = g_RunGlobals;
    if (g.useApplicationSurface)
    {
        g.applicationSurfaceRememberedWidth = g.applicationSurfaceWidth;
        g.applicationSurfaceRememberedHeight = g.applicationSurfaceHeight;
    }
    g.useApplicationSurface = Arg_GetReal(args, 0) > 0.5;
    SetReal(result, 0.0);
}

BUILTIN(F_AppSurfaceIsEnabled)
{
    SetReal(result, g_RunGlobals.useApplicationSurface ? 1.0 : 0.0);
}

BUILTIN(F_AppSurfaceDrawEnable)
{
    g_RunGlobals.applicationSurfaceAutoDraw = Arg_GetReal(args, 0) > 0.5;
    SetReal(result, 0.0);
}

BUILTIN(F_ApplicationGetPosition)
{
    int32_t l, t, r, b;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, 4);
    const double rect[4] = {double(l), double(t), double(r), double(b)};
    for (int32_t i = 0; i < 4; ++i)
        *RValueArray_Item(array, i) = RValue(rect[i]);
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

BUILTIN(F_CodeIsCompiled)
{
    SetReal(result, 1.0);
}

BUILTIN(F_TslReleaseMode)
{
    Runner_SetReleaseMode(!(argc > 0 && Arg_GetReal(args, 0) >= 0.5));
}

BUILTIN(F_ExtensionStubfuncString)
{
    RValue_SetString(&result, "");
}

// ---------------------------------------------------------------------------
// Clipboard and window handles.

BUILTIN(F_ClipboardHasText)
{
    SetReal(result, Host_Dialogs().HasClipboardText() ? 1.0 : 0.0);
}

BUILTIN(F_ClipboardGetText)
{
    RValue_SetString(&result, Host_Dialogs().GetClipboardText().c_str());
}

BUILTIN(F_ClipboardSetText)
{
    const char* text = Arg_GetString(args, 0);
    if (!text)
    {
        SetReal(result, 0.0);
        return;
    }
    // An empty text empties the clipboard.
    Host_Dialogs().SetClipboardText(text);
}

// Native extensions take these as the window and the device to draw with.
BUILTIN(F_WindowHandle)
{
    SetPtr(result, reinterpret_cast<void*>(Host_GetSystemWindowHandle(Host_GetMainWindow())));
}

BUILTIN(F_WindowDevice)
{
    SetPtr(result, reinterpret_cast<void*>(OS_GraphicsContext()));
}

// ---------------------------------------------------------------------------
// Read-only variables.

const BuiltinFunctionEntry kOsBuiltins[] = {
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"os_check_permission", F_ReturnZero, 1},
    {"os_request_permission", F_ReturnZero, 1},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_ReturnZero, 1},
    {"os_set_orientation_lock", F_ReturnZero, 2},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"get_timer", F_GetTimer, 0},
    {"device_get_tilt_x", F_ReturnZero, 0},
    {"device_get_tilt_y", F_ReturnZero, 0},
    {"device_get_tilt_z", F_ReturnZero, 0},
    {"device_is_keypad_open", F_ReturnZero, 0},
    {"Tolvo_IsKeypadOpen", F_ReturnZero, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenExt, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"application_surface_enable", F_AppSurfaceEnable, 1},
    {"application_surface_is_enabled", F_AppSurfaceIsEnabled, 0},
    {"application_surface_draw_enable", F_AppSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"tsl_release_mode", F_TslReleaseMode, 1},
    {"extension_stubfunc_string", F_ExtensionStubfuncString, 0},
};

const BuiltinFunctionEntry kClipboardBuiltins[] = {
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};
} // namespace

// ---------------------------------------------------------------------------

std::string OS_GetLanguage()
{
    std::string language, region;
    Host_GetLocale(&language, &region);
    return language;
}

std::string OS_GetRegion()
{
    std::string language, region;
    Host_GetLocale(&language, &region);
    return region;
}

bool OS_IsNetworkConnected()
{
    return Host_IsNetworkConnected();
}

double OS_GetDisplayDpiX()
{
    float x = 96.0f, y = 96.0f;
    Host_GetDisplayDpi(Host_GetMainWindow(), &x, &y);
    return x > 0.0f ? x : 96.0;
}

double OS_GetDisplayDpiY()
{
    float x = 96.0f, y = 96.0f;
    Host_GetDisplayDpi(Host_GetMainWindow(), &x, &y);
    return y > 0.0f ? y : 96.0;
}

std::string OS_NormaliseURL(const char* url)
{
    std::string out = url ? url : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    size_t i = 0;
    while ((i = out.find("//", i)) != std::string::npos)
    {
        if (i > 0 && out[i - 1] == ':')
        {
            // The scheme's two slashes stay; any further ones collapse.
            i += 2;
            while (i < out.size() && out[i] == '/')
                out.erase(i, 1);
            continue;
        }
        out.erase(i, 1);
    }
    return out;
}

int32_t OS_OpenURLChecked(const char* url, bool allowFile)
{
    const std::string normal = OS_NormaliseURL(url);
    if (!Host_URLAllowed(normal.c_str(), allowFile))
    {
        g_pDebugConsole->Output("OpenURL: Refused to open an address that is not http, https or mailto.\n");
        return 1;
    }
    if (Host_OpenURL(normal.c_str(), allowFile) != 0)
    {
        g_pDebugConsole->Output("OpenURL: ShellExecute failed.\n");
        return 1;
    }
    return 0;
}

int32_t OS_OpenURL(const char* url)
{
    return OS_OpenURLChecked(url, false);
}

uintptr_t OS_GraphicsContext()
{
    return g_pGraphicsDevice ? reinterpret_cast<uintptr_t>(g_pGraphicsDevice->NativeContext()) : 0;
}

void Tolvo_TransformByGUIMatrix(const float m[16], float* x, float* y)
{
    const float px = *x, py = *y;
    *x = px * m[0] + py * m[4] + m[12];
    *y = px * m[1] + py * m[5] + m[13];
}

void OS_RegisterBuiltins()
{
    // Deactivating the main window requests the pause event.
    Win32InputHooks hooks = g_Win32InputHooks;
    hooks.requestPauseEvent = PauseEvent_Request;
    Win32_SetInputHooks(hooks);
    Function_AddTable(kOsBuiltins);
}

void Clipboard_RegisterBuiltins()
{
    Function_AddTable(kClipboardBuiltins);
}
