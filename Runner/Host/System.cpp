#include "Host/System.h"

#include "Host/Process.h"

#include <SDL.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

std::string Host_GetMachineId()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return std::string();
}

bool Host_GetSystemVersion(int32_t* major, int32_t* minor)
{
    utsname name{};
    if (uname(&name) != 0) return false;
    char* end = nullptr;
    const long mj = std::strtol(name.release, &end, 10);
    if (end == name.release) return false;
    long mn = 0;
    if (*end == '.') mn = std::strtol(end + 1, nullptr, 10);
    *major = int32_t(mj);
    *minor = int32_t(mn);
    return true;
}

void Host_GetLocale(std::string* language, std::string* region)
{
    language->clear();
    region->clear();
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* v = std::getenv(var);
        if (v && *v && std::strcmp(v, "C") != 0 && std::strcmp(v, "POSIX") != 0 && std::strncmp(v, "C.", 2) != 0)
        {
            locale = v;
            break;
        }
    }
    if (!locale) return;
    // language[_REGION][.codeset][@modifier]
    size_t i = 0;
    while (locale[i] && std::isalpha(static_cast<unsigned char>(locale[i])) && language->size() < 9)
        language->push_back(char(std::tolower(static_cast<unsigned char>(locale[i++]))));
    if (locale[i] != '_') return;
    ++i;
    while (locale[i] && std::isalpha(static_cast<unsigned char>(locale[i])) && region->size() < 9)
        region->push_back(char(std::toupper(static_cast<unsigned char>(locale[i++]))));
}

bool Host_IsNetworkConnected()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (ifaddrs* a = list; a && !connected; a = a->ifa_next)
    {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING)) continue;
        connected = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

std::string Host_FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!name || !*name || !path) return std::string();
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/')
        {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        start = end + 1;
    }
    return std::string();
}

namespace
{
HostUrlOpener g_opener = nullptr;

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}
} // namespace

void Host_SetURLOpener(HostUrlOpener opener)
{
    g_opener = opener;
}

bool Host_URLAllowed(const char* url, bool allowFile)
{
    if (!url) return false;
    // A leading "-" would read as an option of the opener.
    if (url[0] == '-') return false;
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "mailto:"))
        return true;
    return allowFile && StartsWithNoCase(url, "file:/");
}

int32_t Host_OpenURL(const char* url, bool allowFile)
{
    if (!Host_URLAllowed(url, allowFile)) return 1;
    const char* argv[] = {"xdg-open", url, nullptr};
    if (g_opener) return g_opener(argv) ? 0 : 1;
    HostSpawnRequest request;
    request.program = Host_FindProgram("xdg-open");
    if (request.program.empty()) return 1;
    request.arguments = {"xdg-open", url};
    int error = 0;
    return Host_SpawnProcess(request, &error) > 0 ? 0 : 1;
}

bool Host_HasKeyboardFocus(uint32_t windowId)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Window* focus = SDL_GetKeyboardFocus();
    return focus && SDL_GetWindowID(focus) == windowId;
}
