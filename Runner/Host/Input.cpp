/*
 * Reads game controllers through SDL and offers them as numbered user slots, raw devices and the
 * first two joysticks by position. Update has to run regularly: it refreshes the values, frees the
 * slots of detached pads and hands free slots to new ones. Slot readers go through Pad, while Poll
 * reads handles that Open put in m_raw earlier. Callers reach the current system through
 * Host_GetPadSystem, which may be the SDL one or one installed from outside. Shutdown closes the
 * SDL handles before it stops the subsystems.
 */
#include "Host/Input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace
{
// Pads of the Xbox families take the standard-layout user slots; every other
// controller is read raw.
bool IsStandard(int index)
{
    // A pad that SDL has a mapping for but reports as another type also counts as raw.
    if (!SDL_IsGameController(index)) return false;
    const SDL_GameControllerType t = SDL_GameControllerTypeForIndex(index);
    return t == SDL_CONTROLLER_TYPE_XBOX360 || t == SDL_CONTROLLER_TYPE_XBOXONE;
}

// Device indices shift when something is plugged in or out, while instance ids stay, so the index
// is looked up just before it is used. Gives -1 when the device is gone.
int IndexOf(SDL_JoystickID id)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}

int32_t KindOf(SDL_JoystickType t)
{
    switch (t)
    {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
        return 1;
    case SDL_JOYSTICK_TYPE_WHEEL:
        return 2;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
        return 3;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
        return 4;
    case SDL_JOYSTICK_TYPE_DANCE_PAD:
        return 5;
    case SDL_JOYSTICK_TYPE_GUITAR:
        return 6;
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
        return 8;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD:
        return 19;
    default:
        return 0;
    }
}

// SDL's stick range -32768..32767 as the raw range -1000..1000.
int32_t RawAxis(int16_t v)
{
    // Dividing by 32767 makes full positive deflection exactly 1000; -32768 gives -1000.03, which
    // rounds to -1000.
    const long r = std::lround(double(v) * 1000.0 / 32767.0);
    return int32_t(std::clamp(r, -1000L, 1000L));
}

// SDL's sticks are down-positive; the standard layout is up-positive.
int16_t Flip(int16_t v)
{
    // Negating -32768 gives 32768, which int16_t cannot hold, so that one value becomes 32767.
    return v == INT16_MIN ? INT16_MAX : int16_t(-v);
}

// Scales 0..32767 to 0..255, rounding down: 16384 gives 127, and only 32767 gives 255.
uint8_t Trigger(int16_t v)
{
    return uint8_t(std::clamp(int(v), 0, 32767) * 255 / 32767);
}

// One device can be open both in m_raw and in m_legacy. SDL counts the opens of a joystick, so
// each group closes its own handle without cutting off the other.
class SdlPads final : public HostPadSystem
{
  public:
    ~SdlPads() override
    {
        for (User& u : m_users)
            if (u.pad) SDL_GameControllerClose(u.pad);
        for (auto& [id, stick] : m_raw)
            SDL_JoystickClose(stick);
        for (SDL_Joystick* stick : m_legacy)
            if (stick) SDL_JoystickClose(stick);
    }

    // Slots are freed first, then the device list is compared with the last one, and only a change
    // leads to new slot assignments.
    void Update() override
    {
        SDL_JoystickUpdate();
        for (User& u : m_users)
        {
            if (u.pad && !SDL_GameControllerGetAttached(u.pad))
            {
                SDL_GameControllerClose(u.pad);
                // This also forgets the last motor speeds, so the next pad in the slot is not
                // taken to have received them already.
                u = {};
                // A waiting pad may take the freed slot.
                m_userLost = true;
            }
        }
        // Devices are classified again only when the attached set changes.
        const int n = SDL_NumJoysticks();
        // Ids are compared as well as the count, since one device may replace another between two
        // calls: {4, 5} turning into {5, 6} keeps the count but differs at the first entry.
        bool same = n == int(m_seen.size());
        for (int i = 0; i < n && same; ++i)
            same = SDL_JoystickGetDeviceInstanceID(i) == m_seen[size_t(i)];
        if (same && !m_userLost) return;
        m_userLost = false;
        m_seen.clear();
        for (int i = 0; i < n; ++i)
        {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            m_seen.push_back(id);
            // A pad already in a slot keeps it, and a device opened raw is not moved into one
            // while it stays open.
            if (id < 0 || UserOf(id) >= 0 || m_raw.count(id) || !IsStandard(i)) continue;
            // The lowest free user slot, as the system hands them out.
            for (User& u : m_users)
            {
                // With all four slots taken the pad simply waits; m_userLost brings it back here
                // once a slot is freed.
                if (u.pad) continue;
                u.pad = SDL_GameControllerOpen(i);
                u.id = u.pad ? id : -1;
                break;
            }
        }
    }

    // The reading is built in a local and copied at the end, so *out is untouched when the result
    // is false.
    bool StandardState(int32_t user, HostPadStandardState* out) override
    {
        SDL_GameController* c = Pad(user);
        if (!c) return false;
        // Pairs each SDL button with its bit in the button word: A is bit 12, so it adds 0x1000.
        // Bits 10 and 11 stay clear.
        static constexpr std::pair<SDL_GameControllerButton, int> kBits[] = {
            {SDL_CONTROLLER_BUTTON_DPAD_UP, 0},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 2},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 3},
            {SDL_CONTROLLER_BUTTON_START, 4},        {SDL_CONTROLLER_BUTTON_BACK, 5},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, 6},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 7},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 8}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 9},
            {SDL_CONTROLLER_BUTTON_A, 12},           {SDL_CONTROLLER_BUTTON_B, 13},
            {SDL_CONTROLLER_BUTTON_X, 14},           {SDL_CONTROLLER_BUTTON_Y, 15},
        };
        HostPadStandardState s;
        for (const auto& [button, bit] : kBits)
            if (SDL_GameControllerGetButton(c, button)) s.buttons |= uint16_t(1u << bit);
        s.leftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        s.rightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        s.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        s.leftY = Flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        s.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        s.rightY = Flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
        *out = s;
        return true;
    }

    bool StandardKind(int32_t user, int32_t* kind) override
    {
        SDL_GameController* c = Pad(user);
        if (!c) return false;
        *kind = KindOf(SDL_JoystickGetType(SDL_GameControllerGetJoystick(c)));
        return true;
    }

    // Skipping repeats depends on the speeds and time stored in the slot.
    void StandardVibrate(int32_t user, uint16_t left, uint16_t right) override
    {
        SDL_GameController* c = Pad(user);
        if (!c) return;
        User& u = m_users[user];
        // The engine repeats the speeds every frame; the device hears them
        // when they change and often enough to keep a running effect alive.
        const uint64_t now = SDL_GetTicks64();
        // Each rumble is asked to last 1000 ms and equal speeds are sent again after 500 ms, so a
        // steady effect is renewed before it runs out. If the calls stop, the motors stop within
        // about a second.
        if (left == u.left && right == u.right && now - u.sent < 500) return;
        SDL_GameControllerRumble(c, left, right, 1000);
        u.left = left;
        u.right = right;
        u.sent = now;
    }

    // Lists raw controllers without opening them. A standard pad is left out even while it waits
    // for a slot.
    void Enumerate(std::vector<HostPadDevice>* out) override
    {
        out->clear();
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i)
        {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0 || UserOf(id) >= 0 || IsStandard(i)) continue;
            HostPadDevice d;
            d.instance = uint64_t(id);
            const uint16_t vendor = SDL_JoystickGetDeviceVendor(i), product = SDL_JoystickGetDeviceProduct(i);
            if (vendor || product)
            {
                // Vendor 0x1234 with product 0x5678 gives 0x56781234, stored on a little-endian
                // machine as 34 12 78 56.
                const uint32_t both = vendor | uint32_t(product) << 16;
                std::memcpy(d.product, &both, 4);
                std::memcpy(d.product + 10, "PIDVID", 6);
            }
            else
            {
                const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(i);
                std::memcpy(d.product, g.data, 16);
            }
            // SDL may return null for the name, and a std::string must not be built from null.
            const char* name = SDL_JoystickNameForIndex(i);
            d.name = d.productName = name ? name : "";
            out->push_back(std::move(d));
        }
    }

    // Opening an instance again reuses its handle and only fills in caps, so a single Close
    // releases it however often it was opened.
    bool Open(uint64_t instance, HostPadCaps* caps) override
    {
        const SDL_JoystickID id = SDL_JoystickID(instance);
        auto it = m_raw.find(id);
        if (it == m_raw.end())
        {
            const int index = IndexOf(id);
            SDL_Joystick* stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
            if (!stick) return false;
            it = m_raw.emplace(id, stick).first;
        }
        SDL_Joystick* s = it->second;
        // SDL reports a failed count as a negative number, which becomes 0 here; the upper limits
        // match the arrays in HostPadState.
        caps->buttons = std::clamp(SDL_JoystickNumButtons(s), 0, kHostPadMaxButtons);
        caps->axes = std::clamp(SDL_JoystickNumAxes(s), 0, kHostPadMaxAxes);
        caps->hats = std::clamp(SDL_JoystickNumHats(s), 0, kHostPadMaxHats);
        return true;
    }

    // Needs an earlier Open, else the answer is Lost. A Lost answer leaves *out alone and keeps
    // the handle in m_raw until Close. This system does not answer Busy.
    HostPadResult Poll(uint64_t instance, HostPadState* out) override
    {
        auto it = m_raw.find(SDL_JoystickID(instance));
        if (it == m_raw.end() || !SDL_JoystickGetAttached(it->second)) return HostPadResult::Lost;
        SDL_Joystick* s = it->second;
        *out = {};
        const int axes = std::min(SDL_JoystickNumAxes(s), kHostPadMaxAxes);
        for (int a = 0; a < axes; ++a)
            out->axes[a] = RawAxis(SDL_JoystickGetAxis(s, a));
        const int buttons = std::min(SDL_JoystickNumButtons(s), kHostPadMaxButtons);
        for (int b = 0; b < buttons; ++b)
            out->buttons[b] = SDL_JoystickGetButton(s, b) ? 0x80 : 0;
        const int hats = std::min(SDL_JoystickNumHats(s), kHostPadMaxHats);
        // SDL's hat bits already match the documented mask, so up and right together read as 3.
        for (int h = 0; h < hats; ++h)
            out->hats[h] = SDL_JoystickGetHat(s, h) & 15;
        return HostPadResult::Ok;
    }

    void Close(uint64_t instance) override
    {
        auto it = m_raw.find(SDL_JoystickID(instance));
        if (it == m_raw.end()) return;
        SDL_JoystickClose(it->second);
        m_raw.erase(it);
    }

    // Here id is a position in SDL's device list, not an instance. Adding 32768 moves an axis from
    // -32768..32767 to 0..65535.
    bool Legacy(int32_t id, uint32_t* x, uint32_t* y, uint32_t* buttons) override
    {
        if (id < 0 || id > 1) return false;
        SDL_Joystick*& s = m_legacy[id];
        const SDL_JoystickID want = id < SDL_NumJoysticks() ? SDL_JoystickGetDeviceInstanceID(id) : -1;
        // The handle is dropped when its device is detached or another device has moved to this
        // position, and the position is then opened afresh.
        if (s && (!SDL_JoystickGetAttached(s) || SDL_JoystickInstanceID(s) != want))
        {
            SDL_JoystickClose(s);
            s = nullptr;
        }
        if (!s && want >= 0) s = SDL_JoystickOpen(id);
        if (!s) return false;
        *x = uint32_t(int32_t(SDL_JoystickGetAxis(s, 0)) + 32768);
        *y = uint32_t(int32_t(SDL_JoystickGetAxis(s, 1)) + 32768);
        *buttons = 0;
        const int n = std::min(SDL_JoystickNumButtons(s), 32);
        for (int b = 0; b < n; ++b)
            if (SDL_JoystickGetButton(s, b)) *buttons |= 1u << b;
        return true;
    }

  private:
    // A slot is free exactly when pad is null; left, right and sent record the last rumble sent
    // and its time in milliseconds.
    struct User
    {
        SDL_GameController* pad = nullptr;
        SDL_JoystickID id = -1;
        uint16_t left = 0, right = 0;
        uint64_t sent = 0;
    };

    int UserOf(SDL_JoystickID id) const
    {
        for (int u = 0; u < kHostPadUsers; ++u)
            if (m_users[u].pad && m_users[u].id == id) return u;
        return -1;
    }
    // Null for a user out of range, an empty slot, or a pad that is detached but not yet cleared
    // by Update.
    SDL_GameController* Pad(int32_t user) const
    {
        if (user < 0 || user >= kHostPadUsers) return nullptr;
        SDL_GameController* c = m_users[user].pad;
        return c && SDL_GameControllerGetAttached(c) ? c : nullptr;
    }

    User m_users[kHostPadUsers];
    // Handles owned through Open and Close, keyed by instance id.
    std::map<SDL_JoystickID, SDL_Joystick*> m_raw;
    SDL_Joystick* m_legacy[2] = {};
    // Instance ids in SDL's device order at the last classification.
    std::vector<SDL_JoystickID> m_seen;
    bool m_userLost = false;
};

// g_sdl owns the SDL system; g_system is only the one callers see, and may point elsewhere or be
// null.
SdlPads* g_sdl = nullptr;
HostPadSystem* g_system = nullptr;
} // namespace

// A system already installed is kept and SDL is not started. If g_system was set to null while the
// SDL system still exists, that one is installed again.
bool Host_InitPads()
{
    if (g_system) return true;
    if (g_sdl)
    {
        g_system = g_sdl;
        return true;
    }
    // While another program has the focus SDL holds the controllers' values,
    // as the platform's exclusive foreground access did.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
    g_sdl = new SdlPads;
    g_system = g_sdl;
    // Pads attached before the start get their slots here, before the first caller reads them.
    g_sdl->Update();
    return true;
}

// The delete must come before the subsystems quit, because the destructor still closes SDL
// handles. A system installed from outside stays in place.
void Host_ShutdownPads()
{
    if (!g_sdl) return;
    if (g_system == g_sdl) g_system = nullptr;
    delete g_sdl;
    g_sdl = nullptr;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

HostPadSystem* Host_GetPadSystem()
{
    return g_system;
}

// Neither system is deleted here; the SDL one lives on until Host_ShutdownPads.
void Host_SetPadSystem(HostPadSystem* system)
{
    g_system = system;
}

std::vector<std::string> Host_PadMappingDatabase()
{
    std::vector<std::string> lines;
    // The database is filled when the subsystem starts; the count keeps the
    // subsystem up when the pads already run.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return lines;
    const int n = SDL_GameControllerNumMappings();
    lines.reserve(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        if (char* mapping = SDL_GameControllerMappingForIndex(i))
        {
            // SDL allocates a new string for each mapping, so it is copied and then released with
            // SDL_free.
            lines.emplace_back(mapping);
            SDL_free(mapping);
        }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return lines;
}
