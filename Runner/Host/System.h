#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the engine asks of the system beyond files and processes.

// The machine's identifier (/etc/machine-id, else /var/lib/dbus/machine-id),
// without its line end; empty when neither can be read.
std::string Host_GetMachineId();

// The kernel's version as major and minor numbers (uname); false when the
// release text holds no number.
bool Host_GetSystemVersion(int32_t* major, int32_t* minor);

// The user's locale from LC_ALL, LC_MESSAGES or LANG (the first set, "C" and
// "POSIX" counting as unset): the ISO 639 language (at most 9 characters)
// and the ISO 3166 country, each empty when the locale does not name one.
void Host_GetLocale(std::string* language, std::string* region);

// True when an interface other than loopback is up and running with an
// IPv4 or IPv6 address.
bool Host_IsNetworkConnected();

// The full path of a program found on PATH; empty when there is none.
std::string Host_FindProgram(const char* name);

// Opening a URL in the user's browser or mail program: "xdg-open" started
// with the URL as its one argument (never through a shell). Only http, https
// and mailto addresses, and file addresses when allowFile is set, are handed
// over; 0 when the opener was started, 1 otherwise.
int32_t Host_OpenURL(const char* url, bool allowFile);
// Tests install an opener that receives the program's argument vector in
// place of starting it; it returns whether it "started". Null restores
// xdg-open.
using HostUrlOpener = bool (*)(const char* const* argv);
void Host_SetURLOpener(HostUrlOpener opener);
// The scheme test of Host_OpenURL: true for an address it would hand over.
bool Host_URLAllowed(const char* url, bool allowFile);

// True when the window with this id (Host_GetWindowId) holds the keyboard focus.
bool Host_HasKeyboardFocus(uint32_t windowId);

// A TCP link to a program on this machine (the live-wallpaper host). The
// socket never blocks: connecting is asynchronous and a send or receive
// that cannot go ahead now does nothing.
// The descriptor, or -1 with the system error in *error.
int Host_LoopbackConnect(int32_t port, int* error);
// Bytes sent (possibly fewer than count, 0 while the connection is still
// being made), or -1 with *error when the link failed.
int64_t Host_LoopbackSend(int fd, const void* bytes, size_t count, int* error);
// Bytes waiting to be read now (0 for none), or -1 when the link closed or failed.
int64_t Host_LoopbackPending(int fd);
// Bytes read (0 for none waiting), or -1 when the link closed or failed.
int64_t Host_LoopbackReceive(int fd, void* bytes, size_t capacity);
void Host_LoopbackClose(int fd);

// The rectangles of the displays, the primary one first.
struct HostMonitorRect
{
    int32_t left, top, right, bottom;
};
std::vector<HostMonitorRect> Host_GetMonitorRects();
