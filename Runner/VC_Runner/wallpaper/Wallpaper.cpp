/*
 * Links a game running as a desktop wallpaper to a host program over a loopback socket, and paces
 * its frames with a timer of its own. Wallpaper_PollHost cuts the incoming bytes into JSON
 * messages, and Wallpaper_HandlePacket stores their values in two garbage-collector-rooted holder
 * structs, which script reads through built-in variables. Replies go the other way through
 * SendText, Wallpaper_Send and SendFrame. Wallpaper_ConnectHost must have created the link before
 * polling or sending does anything, and the frame timer stays idle until
 * Wallpaper_HookDesktopMouse has made it. Wallpaper_Shutdown resets the link, holders, texts and
 * timer.
 */
#include "wallpaper/Wallpaper.h"
#include "wallpaper/Wallpaper_Link.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Variable.h"
#include "Host/System.h"
#include "Platform/Timing.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace WallpaperLink;

namespace
{
constexpr int32_t kDefaultPort = 38183;
constexpr uint32_t kBufferSize = 65536;
// A message must fit the send frame (buffer size plus one byte) with its
// count in front and a terminator behind.
constexpr uint32_t kMaxSendLength = kBufferSize - 3;
// A frame from the host larger than this is not believed: the link is dropped.
constexpr uint32_t kMaxReceiveFrame = 1u << 20;
constexpr int32_t kEventSubscriptionData = 81;
const char kPing[] = "{\"type\": \"ping\"}";

// The host link.
struct NetworkManager
{
    // Negative means not connected; every send and poll tests this before it touches the socket.
    int fd = -1;
    uint32_t bufferSize = kBufferSize;
    int64_t lastPingTime = 0;
    std::string host = "localhost";
    int32_t port = kDefaultPort;
    // In microseconds, so ten seconds. It is also the pace of reconnection attempts, since
    // PollHost reconnects only when a ping is due.
    int64_t pingInterval = 10000000;
    // Bytes of frames not yet complete, kept from one poll to the next.
    std::vector<uint8_t> pending;
};

// Stays non-null while the connection is down, so that PollHost can connect again; only
// Wallpaper_Shutdown deletes it.
NetworkManager* g_link = nullptr;

// The frame timer of wallpaper mode: made when the desktop mouse is hooked,
// armed for one frame period at a time.
struct FrameTimer
{
    bool created = false;
    int64_t due = 0;
};
FrameTimer g_frameTimer;
int32_t g_hostPort = kDefaultPort;

} // namespace

namespace WallpaperLink
{
std::string g_definitionText;
// Kept as text and parsed afresh at each reset, so changes made to the live configuration cannot
// reach the defaults.
std::string g_defaultsText;
std::string g_subscriptionText;
// Null until a configuration exists; updates from the host are then ignored without a message. A
// holder that is set must be a collector root, because DropHolder takes it out of the root
// container.
KXObjectBase* g_configHolder = nullptr;
KXObjectBase* g_subscriptionHolder = nullptr;

// ---------------------------------------------------------------------------
// Structs and JSON.

KXObjectBase* NewStruct()
{
    // The struct returned is not a root. Callers must root it or attach it to a reachable struct
    // before anything else allocates, as MakeHolder and ParseDefinition do.
    RValue object;
    JS_ObjectConstructor(object, nullptr, nullptr, 0, nullptr);
    GCOwnerScope owner(object.pObj);
    JS_InitGenericStruct(&object);
    return object.pObj;
}

std::string ToJSON(const RValue* value)
{
    json_object* json = JSON_FromValue(value);
    // The text belongs to the json-c object, so it is copied into a std::string before
    // json_object_put releases that object.
    const char* text = json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN);
    std::string out = text ? text : "null";
    json_object_put(json);
    return out;
}

// {"type": type, "value": <value's JSON>} as one text.
std::string Message(const char* type, const std::string& valueJSON)
{
    // The type goes through json-c to be quoted and escaped, while valueJSON is inserted as it
    // stands and must already be valid JSON. Type "config" with {"a":1} gives
    // {"type":"config","value":{"a":1}}.
    json_object* t = json_object_new_string(type);
    std::string out = "{\"type\":";
    out += json_object_to_json_string_ext(t, JSON_C_TO_STRING_PLAIN);
    json_object_put(t);
    out += ",\"value\":" + valueJSON + "}";
    return out;
}

// A holder {"type": type, "value": values}, kept alive as a root.
// The caller keeps values alive until this returns.
KXObjectBase* MakeHolder(const char* type, KXObjectBase* values)
{
    KXObjectBase* holder = NewStruct();
    // Rooted before the members are set, because setting them may allocate.
    GC_AddToRootContainer(holder);
    GCOwnerScope owner(holder);
    holder->SetMemberString("type", type, RVALUE_FLAGS_LITERAL);
    holder->SetMemberObject("value", values, RVALUE_FLAGS_LITERAL);
    return holder;
}

void DropHolder(KXObjectBase*& holder)
{
    if (holder) GC_RemoveFromRootContainer(holder);
    holder = nullptr;
}

std::string HolderJSON(KXObjectBase* holder)
{
    // A temporary wrapper that only lends the pointer to ToJSON; it is not freed, as the holder
    // stays owned by the collector. The result is the whole envelope with type and value, the same
    // shape that Message builds.
    RValue v;
    v.kind = VALUE_OBJECT;
    v.flags = 0;
    v.pObj = holder;
    return ToJSON(&v);
}
} // namespace WallpaperLink

namespace
{
// ---------------------------------------------------------------------------
// The link.

void DropSocket(NetworkManager* link)
{
    Host_LoopbackClose(link->fd);
    link->fd = -1;
    // A half-received frame must not outlive its connection: the next connection's first bytes
    // would be taken for the rest of it, and every later byte count would be read from the wrong
    // place.
    link->pending.clear();
}

void Connect(NetworkManager* link)
{
    g_pDebugConsole->Output("Connecting to %s:%i...\n", link->host.c_str(), link->port);
    int error = 0;
    // Only the port is passed on; the host name serves the console lines. On failure fd stays
    // negative and the next due ping tries again.
    link->fd = Host_LoopbackConnect(link->port, &error);
    if (link->fd < 0)
        g_pDebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", link->host.c_str(),
                                link->port, -1, error);
}

// Sends the whole frame; the socket layer's result (negative on failure).
int64_t SendFrame(NetworkManager* link, const char* text, size_t length)
{
    std::vector<uint8_t> frame(4 + length);
    const uint32_t n = uint32_t(length);
    // The count is little-endian and leaves out its own four bytes: a text of 300 bytes starts
    // with 2C 01 00 00.
    frame[0] = uint8_t(n);
    frame[1] = uint8_t(n >> 8);
    frame[2] = uint8_t(n >> 16);
    frame[3] = uint8_t(n >> 24);
    std::memcpy(frame.data() + 4, text, length);
    size_t sent = 0;
    int error = 0;
    // One send may take only part of the frame, so the loop goes on from where it stopped. The
    // limit of 1000 tries keeps a socket that accepts nothing from holding the game here for ever.
    for (int tries = 0; sent < frame.size() && tries < 1000; ++tries)
    {
        const int64_t r = Host_LoopbackSend(link->fd, frame.data() + sent, frame.size() - sent, &error);
        // An error code of 0 is turned into 1, so that a failure is still reported as a negative
        // number.
        if (r < 0) return -int64_t(error ? error : 1);
        sent += size_t(r);
    }
    return sent == frame.size() ? int64_t(sent) : -1;
}

} // namespace

namespace WallpaperLink
{
void SendText(const std::string& text)
{
    // Callers need not check the mode or whether a text was ever set: outside wallpaper mode, and
    // for an empty text, nothing is sent. The result of the send is not passed back.
    if (!g_RunnerOptions.wallpaper || text.empty()) return;
    Wallpaper_Send(text.c_str(), int32_t(text.size()));
}
} // namespace WallpaperLink

namespace
{

// Replaces the holder's values and tells every instance. Values from the
// host that are not structs are dropped with a line on the console.
void UpdateHolder(KXObjectBase* holder, const RValue* value, int32_t event)
{
    if (!holder) return;
    if (!value || value->Kind() != VALUE_OBJECT)
    {
        g_pDebugConsole->Output("Error in LiveWallpaper config update. Expected object as argument.\n");
        return;
    }
    RValue* current = holder->FindMember("value");
    if (!current || current->Kind() != VALUE_OBJECT) return;
    {
        GCOwnerScope owner(holder);
        // The struct is replaced as a whole, not merged: if {"a":1,"b":2} is stored and {"a":3}
        // arrives, b is gone.
        holder->SetMemberRValue("value", value, RVALUE_FLAGS_LITERAL);
    }
    // Runs after the new values are stored, so event code that reads the built-in variable sees
    // them, and after the owner scope has closed.
    Event_PerformAllInstances(EV_OTHER, event);
}

void SendConfig()
{
    if (g_configHolder) SendText(Message("config", ToJSON(g_configHolder->FindMember("value"))));
}

void ResetConfig()
{
    RValue defaults;
    if (!JSON_Parse(&defaults, g_defaultsText.c_str()))
    {
        g_pDebugConsole->Output("JSON parse error of LiveWallpaper config update.\n");
        return;
    }
    // The parsed struct is reachable from nothing else until UpdateHolder stores it, so it is
    // rooted for the call. Defaults that are not a struct are left unrooted, and UpdateHolder
    // turns them down with its console line.
    const bool rooted = defaults.Kind() == VALUE_OBJECT;
    if (rooted) GC_AddToRootContainer(defaults.pObj);
    UpdateHolder(g_configHolder, &defaults, kEventConfigChanged);
    if (rooted) GC_RemoveFromRootContainer(defaults.pObj);
    RValue_Free(&defaults);
    // Sent after the change events have run, so the host receives the configuration as it stands
    // after them.
    SendConfig();
}

// ---------------------------------------------------------------------------
// Definitions.

} // namespace

namespace WallpaperLink
{
// Turns a definition array into a struct of default values, with one nested struct per named
// section. [{"type":"section","name":"A","children":[{"name":"x","value":5}]}] fills into with
// {"A":{"x":5}}. On failure it returns false and sets error, which must not be null; members
// stored before the faulty item stay in into, so a caller should use the struct only on true.
bool ParseDefinition(RValueArray* items, KXObjectBase* into, std::string* error)
{
    GCOwnerScope owner(into);
    for (int32_t i = 0; i < RValueArray_Length(items); ++i)
    {
        const RValue* item = RValueArray_Item(items, i);
        if (item->Kind() != VALUE_OBJECT)
        {
            *error = "Error in LiveWallpaper config definition. Array members should be objects.";
            return false;
        }
        // A member that holds undefined is there: a value of that kind is
        // refused like any other that a setting cannot hold.
        auto member = [&](const char* name) -> RValue* {
            RValue* v = item->pObj->FindMember(name);
            return v && v->Kind() != VALUE_UNSET ? v : nullptr;
        };
        const RValue* type = member("type");
        const RValue* name = member("name");
        const RValue* value = member("value");
        const RValue* children = member("children");
        const char* nameText = name && name->Kind() == VALUE_STRING && name->pString ? name->pString->Text() : nullptr;
        const bool section = type && type->Kind() == VALUE_STRING && type->pString &&
                             std::strcmp(type->pString->Text(), "section") == 0;
        // A section without children is treated like an ordinary item below: it is stored if it
        // has a name and a value, otherwise skipped.
        if (section && children)
        {
            if (children->Kind() != VALUE_ARRAY)
            {
                *error = "Error in LiveWallpaper config definition. Expected array in children property in section.";
                return false;
            }
            // The child is attached to its parent, or rooted when it has no name, before the
            // recursion, because parsing its children allocates.
            KXObjectBase* child = NewStruct();
            // A section without a name is checked but stores nothing.
            if (nameText) into->SetMemberObject(nameText, child, RVALUE_FLAGS_LITERAL);
            else GC_AddToRootContainer(child);
            const bool ok = ParseDefinition(children->pArray, child, error);
            // Unrooted before ok is tested, so the failing path does not leave the child in the
            // root container.
            if (!nameText) GC_RemoveFromRootContainer(child);
            if (!ok) return false;
            continue;
        }
        // Items without a usable name or without a value are passed over and are not errors.
        if (!nameText || !value) continue;
        switch (value->Kind())
        {
        case VALUE_REAL: into->SetMemberReal(nameText, value->val, RVALUE_FLAGS_LITERAL); break;
        case VALUE_STRING:
            into->SetMemberString(nameText, value->pString ? value->pString->Text() : "", RVALUE_FLAGS_LITERAL);
            break;
        case VALUE_INT32:
        // Copied as a whole value so that integers keep their kind; going through a real could
        // round large 64-bit numbers.
        case VALUE_INT64: into->SetMemberRValue(nameText, value, RVALUE_FLAGS_LITERAL); break;
        // Booleans are stored as the reals 1 and 0.
        case VALUE_BOOL: into->SetMemberReal(nameText, value->val != 0.0 ? 1.0 : 0.0, RVALUE_FLAGS_LITERAL); break;
        default:
        {
            char text[512];
            std::snprintf(text, sizeof text,
                          "Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.",
                          nameText, int(value->Kind()));
            *error = text;
            return false;
        }
        }
    }
    return true;
}
} // namespace WallpaperLink

namespace
{
// ---------------------------------------------------------------------------
// Variables.

bool HolderValue(KXObjectBase* holder, RValue* out)
{
    if (!holder) return false;
    const RValue* v = holder->FindMember("value");
    if (!v || v->Kind() != VALUE_OBJECT) return false;
    out->kind = VALUE_OBJECT;
    out->flags = 0;
    // Hands out the stored struct itself rather than a copy, so script works on the live values.
    out->pObj = v->pObj;
    return true;
}

bool V_WallpaperConfig(CInstance*, int32_t, RValue* out)
{
    return HolderValue(g_configHolder, out);
}

bool V_WallpaperSubscriptionData(CInstance*, int32_t, RValue* out)
{
    return HolderValue(g_subscriptionHolder, out);
}

} // namespace

// ---------------------------------------------------------------------------

void Wallpaper_StartupHook() {}

void Wallpaper_SetHostPort(int32_t port)
{
    g_hostPort = port;
}

void Wallpaper_ConnectHost()
{
    if (!g_RunnerOptions.wallpaper) return;
    if (!g_link)
    {
        g_link = new NetworkManager;
        g_link->port = g_hostPort;
    }
    // Calling this again is harmless: an open connection is kept, and a lost one is tried again at
    // once.
    if (g_link->fd < 0) Connect(g_link);
}

bool Wallpaper_HasHostLink()
{
    // Tells whether the link object exists, not whether it is connected at the moment.
    return g_link != nullptr;
}

int32_t Wallpaper_Send(const char* text, int32_t length)
{
    if (!g_link || g_link->fd < 0 || !text || length < 0) return -1;
    if (uint32_t(length) > kMaxSendLength)
    {
        g_pDebugConsole->Output("Error sending packet. Message of %i bytes is too large.\n", length);
        return -1;
    }
    const int64_t r = SendFrame(g_link, text, size_t(length));
    if (r < 0)
    {
        g_pDebugConsole->Output("Error sending packet. Error code: %i!\n", int(r));
        return int32_t(r);
    }
    // On success this counts the four header bytes too: a message of 10 bytes returns 14.
    return int32_t(r);
}

void Wallpaper_HandlePacket(const char* text, size_t length)
{
    RValue packet;
    // JSON_Parse takes a zero-terminated text, which the caller's buffer need not be.
    const std::string copy(text, length);
    if (!JSON_Parse(&packet, copy.c_str()))
    {
        g_pDebugConsole->Output("JSON parse error of packet.\n");
        return;
    }
    if (packet.Kind() != VALUE_OBJECT)
    {
        RValue_Free(&packet);
        g_pDebugConsole->Output("Unsupported structure of packet.\n");
        return;
    }
    // Rooted while it is handled: its value may be stored only after
    // further allocations.
    GC_AddToRootContainer(packet.pObj);
    const RValue* type = packet.pObj->FindMember("type");
    const RValue* value = packet.pObj->FindMember("value");
    // An undefined value counts as missing. The update messages then get UpdateHolder's console
    // line, while "connected" just leaves the configuration alone.
    if (value && (value->Kind() == VALUE_UNSET)) value = nullptr;
    if (type && type->Kind() == VALUE_STRING && type->pString)
    {
        const std::string t = type->pString->Text();
        if (t == "config_update") UpdateHolder(g_configHolder, value, kEventConfigChanged);
        else if (t == "config_reset") ResetConfig();
        else if (t == "connected")
        {
            // The host's values go in before the replies, so the configuration sent back already
            // contains them.
            if (value) UpdateHolder(g_configHolder, value, kEventConfigChanged);
            SendText(g_definitionText);
            if (g_configHolder) SendText(HolderJSON(g_configHolder));
            SendText(g_subscriptionText);
        }
        else if (t == "subscription_data") UpdateHolder(g_subscriptionHolder, value, kEventSubscriptionData);
    }
    GC_RemoveFromRootContainer(packet.pObj);
    RValue_Free(&packet);
}

void Wallpaper_PollHost()
{
    NetworkManager* link = g_link;
    if (!link) return;
    const int64_t now = Timing_GetTime();
    if (now - link->lastPingTime >= link->pingInterval)
    {
        // Set before the attempt, so a failed connection waits a full interval instead of being
        // retried at every poll.
        link->lastPingTime = now;
        if (link->fd < 0) Connect(link);
        if (link->fd < 0) return;
        // The size is reduced by one to leave out the terminating zero.
        const int64_t r = SendFrame(link, kPing, sizeof kPing - 1);
        if (r < 0)
        {
            g_pDebugConsole->Output("Error sending packet. Error code: %i!\n", int(r));
            DropSocket(link);
            return;
        }
    }
    if (link->fd < 0) return;
    std::vector<uint8_t> chunk(link->bufferSize);
    for (;;)
    {
        // Asking first keeps the receive from waiting on an idle socket. Zero ends the poll, and a
        // negative result is handled like a failed receive.
        const int64_t waiting = Host_LoopbackPending(link->fd);
        if (waiting == 0) break;
        const int64_t got = waiting < 0 ? -1 : Host_LoopbackReceive(link->fd, chunk.data(), chunk.size());
        if (got < 0)
        {
            g_pDebugConsole->Output("NetworkManager::Process, the host closed the link.\n");
            DropSocket(link);
            return;
        }
        g_pDebugConsole->Output("NetworkManager::Process, read %i bytes.\n", int(got));
        if (got == 0) break;
        link->pending.insert(link->pending.end(), chunk.begin(), chunk.begin() + got);
        size_t at = 0;
        // Handles each whole frame in the buffer. With 10 bytes pending and a first count of 4,
        // that frame takes 8 bytes and the last 2 wait for more data.
        while (link->pending.size() - at >= 4)
        {
            const uint8_t* p = link->pending.data() + at;
            const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            // Tested before the body is awaited; otherwise pending would keep growing towards
            // whatever size the count claims.
            if (n > kMaxReceiveFrame)
            {
                g_pDebugConsole->Output("NetworkManager::Process, frame of %u bytes is too large; link dropped.\n", n);
                DropSocket(link);
                return;
            }
            // The loop condition guarantees at least four bytes, so this unsigned subtraction
            // cannot wrap.
            if (link->pending.size() - at - 4 < n) break;
            const std::string text(reinterpret_cast<const char*>(p + 4), n);
            g_pDebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", int(n),
                                    text.c_str());
            at += 4 + size_t(n);
            Wallpaper_HandlePacket(text.data(), text.size());
            if (link->fd < 0) return;
        }
        // Handled frames are removed in one go after the loop, because at is an offset from the
        // buffer's unchanged start.
        link->pending.erase(link->pending.begin(), link->pending.begin() + ptrdiff_t(at));
    }
}

void Wallpaper_Shutdown()
{
    if (g_link)
    {
        DropSocket(g_link);
        delete g_link;
        g_link = nullptr;
    }
    DropHolder(g_configHolder);
    DropHolder(g_subscriptionHolder);
    // Back to not created, so Wallpaper_FrameTimerActive reports false until the mouse is hooked
    // again.
    g_frameTimer = FrameTimer();
    g_definitionText.clear();
    g_defaultsText.clear();
    g_subscriptionText.clear();
}

void Wallpaper_RegisterVariables()
{
    Variable_AddBuiltin("wallpaper_config", V_WallpaperConfig, nullptr, false);
    Variable_AddBuiltin("wallpaper_subscription_data", V_WallpaperSubscriptionData, nullptr, false);
}

void Wallpaper_HookDesktopMouse()
{
    g_pReleaseConsole->Output("#######!!!!!####### Hooking Mouse Input\n");
    // A Linux desktop gives no other program its mouse events, so nothing is
    // forwarded to the window procedure here; the frame timer below is this
    // mode's own.
    if (g_frameTimer.created) return;
    g_frameTimer.created = true;
    // The timer paces the frames from now on.
    g_FrameTiming.timedWaits = false;
}

void Wallpaper_StartFrameTimer()
{
    if (!g_RunnerOptions.wallpaper || !g_frameTimer.created) return;
    // Counted from now and not from the previous due time, so a late frame moves the later ones
    // back instead of causing a burst to catch up. At 60 frames a second the period is 16666
    // microseconds.
    g_frameTimer.due = Timing_GetTime() + Wallpaper_FramePeriod(g_GameClock.GetTargetFPS());
}

bool Wallpaper_FrameTimerActive()
{
    return g_RunnerOptions.wallpaper && g_frameTimer.created;
}

bool Wallpaper_WaitFrameTimer()
{
    // The cap gives the caller control back regularly at low rates. At 10 frames a second the
    // period is 100000 microseconds: with exact sleeps, three calls of 33000 return false and the
    // fourth sleeps the last 1000 and returns true. A due time already past gives no sleep at all.
    const int64_t wait = std::min<int64_t>(g_frameTimer.due - Timing_GetTime(), 33000);
    if (wait > 0) Timing_Sleep(wait, false);
    if (Timing_GetTime() < g_frameTimer.due) return false;
    Wallpaper_StartFrameTimer();
    return true;
}

// Linux desktops do not tell other programs which windows cover their
// background, so the wallpaper always counts as visible.
bool Wallpaper_TestCovered()
{
    return false;
}

HostMonitorArea Wallpaper_ChooseMonitorArea(const std::vector<HostMonitorArea>& monitors, int32_t primary,
                                            int32_t choice)
{
    if (monitors.empty()) return {0, 0, 0, 0};
    // An invalid primary index becomes the first monitor, so the fallback at the end is always in
    // range.
    if (primary < 0 || size_t(primary) >= monitors.size()) primary = 0;
    if (choice == kMonitorSpan)
    {
        // Starts from a real monitor and not from zeros, which would wrongly pull the origin into
        // the union. Left, top, right, bottom of 0, 0, 1920, 1080 and 1920, -200, 3840, 880 give
        // 0, -200, 3840, 1080.
        HostMonitorArea all = monitors[0];
        for (const HostMonitorArea& m : monitors)
        {
            all.left = std::min(all.left, m.left);
            all.top = std::min(all.top, m.top);
            all.right = std::max(all.right, m.right);
            all.bottom = std::max(all.bottom, m.bottom);
        }
        return all;
    }
    if (choice >= 0 && size_t(choice) < monitors.size()) return monitors[size_t(choice)];
    return monitors[size_t(primary)];
}

HostMonitorArea Wallpaper_GetMonitorArea()
{
    // The system lists the primary display first.
    return Wallpaper_ChooseMonitorArea(Host_GetMonitorRects(), 0, g_RunnerOptions.monitor);
}

int64_t Wallpaper_FramePeriod(double fps)
{
    // The fraction is cut off: 59.94 counts as 59 and gives 16949 microseconds. Rates below 1,
    // including zero and negative ones, would divide by zero or give a negative period, so they
    // get the 33333 of 30 frames a second.
    const int64_t whole = int64_t(fps);
    return whole > 0 ? 1000000 / whole : 1000000 / 30;
}
