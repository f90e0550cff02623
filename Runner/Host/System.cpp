#include "Host/System.h"

#include "Host/Process.h"

#include <SDL.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

std::string Host_GetMachineId()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    {
        std::ifstream in(path);
        std::string id;
        // A file that opens but has an empty first line does not end the search; the next path is
        // tried.
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return std::string();
}

bool Host_GetSystemVersion(int32_t* major, int32_t* minor)
{
    utsname name{};
    if (uname(&name) != 0) return false;
    char* end = nullptr;
    // For "6.8.0-45-generic" this reads 6 and stops at the dot; the second strtol reads 8 and
    // stops at the next dot. A release without a dot keeps minor 0.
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
        // The "C." prefix test skips values such as "C.UTF-8", so LC_ALL=C.UTF-8 with
        // LANG=de_DE.UTF-8 yields de and DE.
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
    // "pt_BR.UTF-8" arrives here at the underscore and goes on to give BR. A language part cut off
    // at nine letters stops on a letter instead, so the region stays empty.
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
    // Finding a match ends the loop through its condition rather than a return, so the list is
    // still freed below.
    for (ifaddrs* a = list; a && !connected; a = a->ifa_next)
    {
        // getifaddrs gives a null address for an interface that has none, so this test must come
        // before sa_family is read.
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
    // With "/usr/bin:/bin" start goes 0, 9, 14; the last value is past the size of 13 and ends the
    // loop.
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Empty and relative entries, which depend on the current directory, are skipped, so a
        // result is an absolute path.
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

// The prefix must be given in lower case, as just the text is folded. A text shorter than the
// prefix fails at its terminator, so nothing beyond it is read.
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

namespace
{
// Openers started earlier; reaped once they have ended.
std::vector<int32_t> g_openers;

void ReapOpeners()
{
    for (size_t i = 0; i < g_openers.size();)
    {
        int32_t code = 0;
        if (Host_PollProcess(g_openers[i], &code) != HostProcessState::Running)
        {
            // The last entry fills the gap, and i stays put so that the moved entry is polled too.
            // The order of the list carries no meaning.
            g_openers[i] = g_openers.back();
            g_openers.pop_back();
        }
        else
            ++i;
    }
}
} // namespace

int32_t Host_OpenURL(const char* url, bool allowFile)
{
    // Children are collected here, at the next call, so that opening a URL does not wait for the
    // program to end.
    ReapOpeners();
    if (!Host_URLAllowed(url, allowFile)) return 1;
    const char* argv[] = {"xdg-open", url, nullptr};
    if (g_opener) return g_opener(argv) ? 0 : 1;
    HostSpawnRequest request;
    request.program = Host_FindProgram("xdg-open");
    if (request.program.empty()) return 1;
    request.arguments = {"xdg-open", url};
    int error = 0;
    const int32_t pid = Host_SpawnProcess(request, &error);
    if (pid <= 0) return 1;
    g_openers.push_back(pid);
    return 0;
}

bool Host_HasKeyboardFocus(uint32_t windowId)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Window* focus = SDL_GetKeyboardFocus();
    return focus && SDL_GetWindowID(focus) == windowId;
}

int Host_LoopbackConnect(int32_t port, int* error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *error = errno;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal result on a non-blocking socket; whether the connection succeeds
    // shows later, in Host_LoopbackSend.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    {
        *error = errno;
        // errno has been copied already because close may overwrite it.
        close(fd);
        return -1;
    }
    return fd;
}

int64_t Host_LoopbackSend(int fd, const void* bytes, size_t count, int* error)
{
    // MSG_NOSIGNAL turns a write to a closed link into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == ENOTCONN)
    {
        // Still connecting: a refused connection shows as an error here.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
        {
            *error = pending;
            return -1;
        }
        return 0;
    }
    *error = errno;
    return -1;
}

int64_t Host_LoopbackPending(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    // POLLHUP is left out of this test so that bytes received before the other end closed are
    // still counted below.
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) return -1;
    // Readable with nothing to read: the other end closed.
    return available > 0 ? available : -1;
}

int64_t Host_LoopbackReceive(int fd, void* bytes, size_t capacity)
{
    const ssize_t n = recv(fd, bytes, capacity, 0);
    if (n > 0) return n;
    // A recv of 0, which with a non-zero capacity means the other end closed, falls through to -1.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
}

void Host_LoopbackClose(int fd)
{
    if (fd >= 0) close(fd);
}

std::vector<HostMonitorRect> Host_GetMonitorRects()
{
    std::vector<HostMonitorRect> out;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i)
    {
        SDL_Rect r;
        // Right and bottom lie one past the last pixel: a 1920x1080 display at x 1920 gives 1920,
        // 0, 3840, 1080. A display whose bounds cannot be read is left out, which shifts the later
        // ones down.
        if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
    }
    return out;
}
