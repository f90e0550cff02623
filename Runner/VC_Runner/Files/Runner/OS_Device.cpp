#include "Files/Runner/OS_Device.h"

#include "Files/Buffer/Digest.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Variable.h"
#include "Host/System.h"
#include "Host/Window.h"

namespace
{
bool V_OsType(CInstance*, int32_t, RValue* out)
{
    *out = RValue(double(OS_GetType()));
    return true;
}

bool V_MinusOne(CInstance*, int32_t, RValue* out)
{
    *out = RValue(-1.0);
    return true;
}

bool V_OsVersion(CInstance*, int32_t, RValue* out)
{
    *out = RValue(double(OS_GetVersion()));
    return true;
}

bool V_BrowserWidth(CInstance*, int32_t, RValue* out)
{
    int32_t w, h;
    OS_GetClientSize(&w, &h);
    *out = RValue(double(w));
    return true;
}

bool V_BrowserHeight(CInstance*, int32_t, RValue* out)
{
    int32_t w, h;
    OS_GetClientSize(&w, &h);
    *out = RValue(double(h));
    return true;
}
} // namespace

int32_t OS_GetType()
{
    return 0;
}

int32_t OS_GetVersion()
{
    int32_t major = 0, minor = 0;
    if (!Host_GetSystemVersion(&major, &minor)) return -1;
    return major * 65536 + minor;
}

void OS_GetClientSize(int32_t* w, int32_t* h)
{
    *w = *h = 0;
    if (HostWindow* window = Host_GetMainWindow()) Host_GetClientSize(window, w, h);
}

std::string OS_GetDeviceIdentifier()
{
    const std::string machine = Host_GetMachineId();
    if (machine.empty()) return "NOT SUPPORTED";
    const std::string keyed = machine + "/" + g_Header.projectName;
    return Digest_SHA1Hex(keyed.data(), keyed.size());
}

void Tolvo_RegisterVariables()
{
    Variable_AddBuiltin("os_type", V_OsType, nullptr, false);
    Variable_AddBuiltin("os_device", V_MinusOne, nullptr, false);
    Variable_AddBuiltin("os_version", V_OsVersion, nullptr, false);
    Variable_AddBuiltin("os_browser", V_MinusOne, nullptr, false);
    Variable_AddBuiltin("browser_width", V_BrowserWidth, nullptr, false);
    Variable_AddBuiltin("browser_height", V_BrowserHeight, nullptr, false);
}
