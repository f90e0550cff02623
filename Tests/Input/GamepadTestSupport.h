/*
 * Drives the pad table without hardware: a test edits the fake's maps and raw list, runs an update
 * or a device change, then compares the queued events as text. PadFixture installs the fake behind
 * the host interface, so the table's polls and enumerations read whatever the test last set. The
 * fixture stops short of Gamepad_InitDirectInput, which tests call themselves once their
 * controllers are plugged in. Events wait on the shared HTTP request list until TakeEvents drains
 * it, so each check covers what happened since the previous drain.
 */
#pragma once
// A controller system of the test's own: standard pads by user slot and raw
// controllers whose readings the test sets, with the calls made recorded.
#include "Files/IO/Gamepad.h"
#include "Files/IO/GamepadMapping.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Header.h"
#include "Host/Input.h"
#include "Platform/Mutex.h"
#include "Win32/Win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace PadTest
{
struct FakePads final : HostPadSystem
{
    struct Raw
    {
        HostPadDevice device;
        HostPadCaps caps;
        HostPadState state;
        // Poll returns this, so a test can make an attached controller busy or lost without
        // unplugging it.
        HostPadResult result = HostPadResult::Ok;
    };
    std::map<int32_t, HostPadStandardState> standard; // attached user slots
    std::map<int32_t, int32_t> kinds;
    std::map<int32_t, std::pair<uint16_t, uint16_t>> vibration;
    std::vector<Raw> raw; // attached raw controllers
    // Opens counts attempts, including those for an instance that is not attached.
    int32_t enumerations = 0, opens = 0;

    void Update() override {}
    bool StandardState(int32_t user, HostPadStandardState* out) override
    {
        auto it = standard.find(user);
        // A user slot missing from the map is an empty one; erasing its entry makes the next read
        // fail.
        if (it == standard.end()) return false;
        *out = it->second;
        return true;
    }
    bool StandardKind(int32_t user, int32_t* kind) override
    {
        auto it = kinds.find(user);
        if (it == kinds.end()) return false;
        *kind = it->second;
        return true;
    }
    void StandardVibrate(int32_t user, uint16_t left, uint16_t right) override
    {
        vibration[user] = {left, right};
    }
    void Enumerate(std::vector<HostPadDevice>* out) override
    {
        ++enumerations;
        out->clear();
        for (const Raw& r : raw)
            out->push_back(r.device);
    }
    Raw* Find(uint64_t instance)
    {
        for (Raw& r : raw)
            if (r.device.instance == instance) return &r;
        return nullptr;
    }
    bool Open(uint64_t instance, HostPadCaps* caps) override
    {
        ++opens;
        Raw* r = Find(instance);
        if (!r) return false;
        *caps = r->caps;
        return true;
    }
    HostPadResult Poll(uint64_t instance, HostPadState* out) override
    {
        Raw* r = Find(instance);
        if (!r) return HostPadResult::Lost;
        // The caller's state is written only on Ok; a busy or lost poll leaves it untouched.
        if (r->result == HostPadResult::Ok) *out = r->state;
        return r->result;
    }
    void Close(uint64_t) override {}
    bool Legacy(int32_t, uint32_t*, uint32_t*, uint32_t*) override { return false; }

    // A raw controller with a vendor and product identity.
    Raw& Plug(uint64_t instance, uint16_t vendor, uint16_t product, int32_t buttons, int32_t axes,
              int32_t hats, const char* name = "Raw Pad")
    {
        Raw r;
        r.device.instance = instance;
        // Vendor 0x1234 and product 0x5678 make 0x56781234, stored on a little-endian machine as
        // the bytes 34 12 78 56.
        const uint32_t both = vendor | uint32_t(product) << 16;
        std::memcpy(r.device.product, &both, 4);
        // DirectInput product GUIDs built from vendor and product ids carry this marker in their
        // last six bytes.
        std::memcpy(r.device.product + 10, "PIDVID", 6);
        r.device.name = r.device.productName = name;
        r.caps = {buttons, axes, hats};
        raw.push_back(r);
        // The reference points into the vector, so a later Plug or Unplug can invalidate it.
        return raw.back();
    }
    void Unplug(uint64_t instance)
    {
        for (size_t i = 0; i < raw.size(); ++i)
            if (raw[i].device.instance == instance) raw.erase(raw.begin() + std::ptrdiff_t(i));
    }
};

// The system events queued so far, oldest first, taken off the list.
inline std::vector<GamepadSystemEvent> TakeEvents()
{
    std::vector<GamepadSystemEvent> out;
    // The lock is held for the whole drain, as the list is shared with HTTP requests.
    MutexLock lock(HTTP_GetMutex());
    while (HTTP_REQ_CONTEXT* e = g_pHttpRequests)
    {
        g_pHttpRequests = e->next;
        // The event is copied out before its entry is cleaned up and deleted; entries that are not
        // pad events are discarded too.
        if (const GamepadSystemEvent* g = Gamepad_EventOf(e)) out.push_back(*g);
        if (e->cleanup) e->cleanup(e);
        delete e;
    }
    return out;
}

inline std::string Describe(const std::vector<GamepadSystemEvent>& events)
{
    std::string s;
    // Every event ends in "; ", so a loss and an arrival on pad 4 read "gamepad lost 4; gamepad
    // discovered 4; ", and no events give an empty string.
    for (const GamepadSystemEvent& e : events)
        s += e.type + " " + std::to_string(e.padIndex) + "; ";
    return s;
}

// What a device-change message runs: the standard pads, then the raw
// controllers.
inline void DeviceChange()
{
    Gamepad_UpdateXInputDevices();
    Gamepad_HandleDeviceChange();
}

// The pad table made as window creation makes it, over a fake system.
class PadFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        m_featureFlags = g_Header.featureFlags;
        m_hasFocus = Win32_GetSharedRunnerBlock().hasFocus;
        g_RunnerOptions.noDirectInput = false;
        g_Header.featureFlags = ~0ull;
        Win32_GetSharedRunnerBlock().hasFocus = 1;
        // The fake goes in before the pads are loaded, so that the table is set up over it.
        Host_SetPadSystem(&pads);
        Gamepad_FreeMappings();
        Gamepad_LoadXInput();
        Gamepad_InitAll();
    }
    void TearDown() override
    {
        // Shutdown comes while the fake is still installed, and the events are drained after it so
        // none reach the next test.
        Gamepad_Shutdown();
        TakeEvents();
        Gamepad_FreeMappings();
        // The fake is a member of the fixture and must be uninstalled before it is destroyed with
        // it.
        Host_SetPadSystem(nullptr);
        g_RunnerOptions.noDirectInput = false;
        g_Header.featureFlags = m_featureFlags;
        Win32_GetSharedRunnerBlock().hasFocus = m_hasFocus;
    }
    static void AddMapping(const std::string& line) { Gamepad_ParseMappings(line.data(), line.size()); }
    FakePads pads;

  private:
    uint64_t m_featureFlags = 0;
    uint8_t m_hasFocus = 1;
};
} // namespace PadTest
