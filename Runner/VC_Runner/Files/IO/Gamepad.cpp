// The pad table: standard-layout pads in slots 0-3, raw controllers in the
// slots from 4 (read through their controller mapping when one is known),
// the frame update, device arrival and loss, and the per-pad readings the
// gamepad built-ins use.
#include "Files/IO/Gamepad.h"

#include "Files/Base/Console.h"
#include "Files/Base/Support.h"
#include "Files/IO/GamepadMapping.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Input.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace
{
// One raw object of a controller: its place in the reading (axes 0..28 in
// steps of 4, hats 32..44, buttons from 48), its kind and its number within
// the kind.
struct PadObject
{
    // SetUp builds this number and PollRaw takes it apart again: axis a sits at 4 * a, hat h at 32
    // + 4 * h and button b at 48 + b. The two must be changed together.
    int32_t offset;
    int32_t kind; // 0 button, 1 axis, 2 hat
    // Counted by SetUp after sorting, separately for each kind; it is the index into the fresh
    // arrays of the frame update.
    int32_t index;
};

// One attached raw controller.
struct RawDevice
{
    RawDevice* next = nullptr;
    // The host's identity for the controller. It is used to open, poll and close it, and to tell
    // in a new listing whether a controller is still there.
    uint64_t instance = 0;
    uint8_t product[16] = {};
    // The key for the mapping lookup. It differs from the product id only when that has the PIDVID
    // form, see MakeRecord.
    uint8_t mappingGuid[16] = {};
    HostPadState state;
    std::string name, productName;
    // Borrowed from g_rawSlots, never freed through this pointer. It is null when all slots were
    // taken; the controller is then polled but its readings go nowhere.
    GamepadDevice* pad = nullptr;
    // axisCount holds at most six axes and sliderCount the rest; the readings use the sum of both.
    int32_t buttonCount = 0, hatCount = 0, axisCount = 0, sliderCount = 0;
    std::vector<PadObject> objects;
};

// Indexed by the pad number scripts use. The table owns its first kStandardPads records, while the
// ones after them belong to g_rawSlots, which is why FreeTable stops early.
std::vector<GamepadDevice*> g_pads;
// Owns the raw pad records. They outlive the controllers: a record freed by one controller is
// given to the next.
GamepadDevice* g_rawSlots[kRawPadSlots] = {};
std::vector<GamepadDevice*> g_freeSlots; // top at the back
// Owned list of the opened controllers, linked through next. Release does not unlink, so a record
// must be taken out of the list before or right after it is freed.
RawDevice* g_devices = nullptr;
bool g_xinput = false;
// Set once the raw controllers have been looked for. Until then device-change messages and the
// frame update leave them alone.
bool g_rawOn = false;

// Scratch arrays of the frame update, kept so that a frame allocates nothing.
std::vector<float> g_freshButtons, g_freshAxes;
std::vector<int32_t> g_freshHats;

HostPadSystem* System()
{
    return Host_GetPadSystem();
}

// The number a system event reports for a pad. A record that is not in the table yet gives -1, so
// the table should be filled before pads are marked connected.
int32_t IndexOf(const GamepadDevice* pad)
{
    for (size_t i = 0; i < g_pads.size(); ++i)
        if (g_pads[i] == pad) return int32_t(i);
    return -1;
}

// ---------------------------------------------------------------------------
// The system event

int32_t EventMap(HTTP_REQ_CONTEXT*, void* userData, int32_t* asyncMap)
{
    // The completion step of the queued entry: it turns the event stored by PostEvent into the map
    // a script reads, with the keys event_type and pad_index.
    const auto* e = static_cast<const GamepadSystemEvent*>(userData);
    DSMapArg type;
    type.key = "event_type";
    type.isString = true;
    type.text = e->type;
    DSMapArg index;
    index.key = "pad_index";
    index.number = e->padIndex;
    *asyncMap = DS_CreateMapFromArgs({type, index});
    return 75;
}

void FreeEvent(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<GamepadSystemEvent*>(entry->userData);
    // Nulled so that the entry does not keep a pointer to the deleted event.
    entry->userData = nullptr;
}

// Uses the HTTP request queue to deliver pad events. The entry is marked done from the start, so
// there is nothing to transfer, and EventMap and FreeEvent do the rest.
void PostEvent(const char* type, int32_t padIndex)
{
    auto* entry = new HTTP_REQ_CONTEXT;
    entry->id = HTTP_NextRequestId();
    entry->userData = new GamepadSystemEvent{type, padIndex};
    entry->completion = EventMap;
    entry->cleanup = FreeEvent;
    entry->status = HTTP_STATUS_DONE;
    HTTP_AddRequest(entry);
}

// ---------------------------------------------------------------------------
// Values

// previous <- current, current <- fresh; a count that changes gives fresh
// zeroed arrays first.
template <typename T>
void Push(std::vector<T>& current, std::vector<T>& previous, const std::vector<T>& fresh, size_t n,
          int32_t& count)
{
    // A new count also clears the previous values, so a button already held at that moment counts
    // as newly pressed. The count and both arrays are brought into step here, which the readers'
    // range tests build on.
    if (size_t(count) != n || current.size() != n || previous.size() != n)
    {
        current.assign(n, T());
        previous.assign(n, T());
        count = int32_t(n);
    }
    // The swap makes the old current values the previous ones without a copy, and the line after
    // overwrites the other array. With current 1 and fresh 0 this leaves previous 1 and current 0,
    // which reads as a release. The fresh array must hold at least n values.
    previous.swap(current);
    std::copy(fresh.begin(), fresh.begin() + std::ptrdiff_t(n), current.begin());
}

float Half(const GamepadDevice* pad, int32_t button, bool previous)
{
    // Takes the flag bits off the button number, which leaves the number of the axis. An axis the
    // pad does not have reads as 0.
    const int32_t axis = button & ~(GP_AXIS_HALF | GP_AXIS_NEGATIVE_HALF | 0x4000);
    const std::vector<float>& values = previous ? pad->axesPrevious : pad->axes;
    const float r =
        axis >= 0 && axis < pad->axisCount && size_t(axis) < values.size() ? values[size_t(axis)] : 0.0f;
    const float d = pad->deadZone;
    // The lower half gives its distance from the centre as a positive number, so it can be held
    // against the button threshold. With a dead zone of 0.2, -0.7 gives 0.7 and -0.1 gives 0.
    if (button & GP_AXIS_NEGATIVE_HALF) return -d > r ? std::fabs(r) : 0.0f;
    return r > -d ? r : 0.0f;
}

// The current and previous value of a button index (plain or an axis half);
// false when the index names nothing.
bool ButtonPair(const GamepadDevice* pad, int32_t button, float* current, float* previous)
{
    if (!pad || button < 0) return false;
    // An axis half is accepted whatever axis it names, and reads 0 where the pad has no such axis.
    // Only plain button numbers can fail the range test below.
    if (button & GP_AXIS_HALF)
    {
        *current = Half(pad, button, false);
        *previous = Half(pad, button, true);
        return true;
    }
    if (button >= pad->buttonCount || size_t(button) >= pad->buttons.size()) return false;
    *current = pad->buttons[size_t(button)];
    *previous = pad->buttonsPrevious[size_t(button)];
    return true;
}

// ---------------------------------------------------------------------------
// Raw controllers

bool IsPidVid(const uint8_t product[16])
{
    // Products whose id ends in these six characters carry the vendor in bytes 0-1 and the product
    // number in bytes 2-3. Skipped and MakeRecord read the numbers only after this test.
    return std::memcmp(product + 10, "PIDVID", 6) == 0;
}

bool Skipped(const uint8_t product[16])
{
    // Virtual and wired Xbox pads the standard-layout slots serve.
    static constexpr uint16_t kSkip[][2] = {{0x28DE, 0x11FF}, {0x045E, 0x02A1}, {0x045E, 0x028E}};
    // Without the PIDVID form the first bytes are not vendor and product numbers, so comparing
    // them could skip a controller by chance.
    if (!IsPidVid(product)) return false;
    // The low byte comes first: 0x5E followed by 0x04 is the vendor 0x045E.
    const uint16_t vendor = uint16_t(product[0] | product[1] << 8),
                   id = uint16_t(product[2] | product[3] << 8);
    for (const auto& s : kSkip)
        if (s[0] == vendor && s[1] == id) return true;
    return false;
}

// Only copies what the listing says; the controller is not opened and has no objects until SetUp.
// The caller owns the record.
RawDevice* MakeRecord(const HostPadDevice& d)
{
    auto* r = new RawDevice;
    r->instance = d.instance;
    std::memcpy(r->product, d.product, 16);
    // The product id itself is the key unless the PIDVID form below replaces it.
    std::memcpy(r->mappingGuid, d.product, 16);
    if (IsPidVid(d.product))
    {
        // The form the mapping database uses: 3, the vendor, the product.
        std::memset(r->mappingGuid, 0, 16);
        // Vendor bytes 34 12 and product bytes 78 56 give 03 00 00 00 34 12, then bytes 6 and 7 of
        // the product id, then 78 56 and zeros.
        r->mappingGuid[0] = 3;
        r->mappingGuid[4] = d.product[0];
        r->mappingGuid[5] = d.product[1];
        r->mappingGuid[6] = d.product[6];
        r->mappingGuid[7] = d.product[7];
        r->mappingGuid[8] = d.product[2];
        r->mappingGuid[9] = d.product[3];
    }
    r->name = d.name;
    r->productName = d.productName;
    return r;
}

// Opens the controller and lays out its objects. On false the record is not usable and the caller
// hands it to Release.
bool SetUp(RawDevice* r)
{
    HostPadCaps caps;
    if (!System() || !System()->Open(r->instance, &caps)) return false;
    // The counts come from the device and are cut to the sizes of the arrays in the reading, so
    // later loops cannot run past them.
    const int32_t axes = std::clamp(caps.axes, 0, kHostPadMaxAxes);
    // Eight axes become six axes and two sliders. The split does not change how they are read: all
    // eight get objects of kind 1 below.
    r->axisCount = std::min(axes, 6);
    r->sliderCount = axes - r->axisCount;
    r->hatCount = std::clamp(caps.hats, 0, kHostPadMaxHats);
    r->buttonCount = std::clamp(caps.buttons, 0, kHostPadMaxButtons);
    r->objects.clear();
    for (int32_t b = 0; b < r->buttonCount; ++b)
        r->objects.push_back({48 + b, 0, 0});
    for (int32_t h = 0; h < r->hatCount; ++h)
        r->objects.push_back({32 + 4 * h, 2, 0});
    for (int32_t a = 0; a < axes; ++a)
        r->objects.push_back({4 * a, 1, 0});
    // The numbering below follows the place in the reading and not the order of the loops above.
    // Two axes, a hat and two buttons sort to the offsets 0, 4, 32, 48 and 49 and become axes 0
    // and 1, hat 0 and buttons 0 and 1.
    std::sort(r->objects.begin(), r->objects.end(),
              [](const PadObject& x, const PadObject& y) { return x.offset < y.offset; });
    int32_t next[3] = {};
    for (PadObject& o : r->objects)
        o.index = next[o.kind]++;
    return true;
}

// Closes by instance, so it ends polling for any other record with the same instance as well. The
// pad slot is not returned here; Gamepad_HandleDeviceChange does that before calling.
void Release(RawDevice* r)
{
    if (System()) System()->Close(r->instance);
    delete r;
}

void GiveSlot(RawDevice* r)
{
    // With more controllers than slots the late ones stay without a pad until Gamepad_CreateTable
    // runs again and finds a free slot.
    if (g_freeSlots.empty()) return;
    r->pad = g_freeSlots.back();
    g_freeSlots.pop_back();
    // The mapping comes first because its name, when one is found, is the description; otherwise
    // the product name is used. The pad is not marked connected here: the first good poll does
    // that.
    Gamepad_AssignMapping(r->pad, r->mappingGuid);
    Gamepad_SetDescription(r->pad, r->pad->mapping ? r->pad->mapping->name.c_str() : r->productName.c_str());
}

// Adds to the front, so the list ends up in the reverse of the host's order. The caller must have
// checked that System() is not null.
void Enumerate(RawDevice** head)
{
    std::vector<HostPadDevice> list;
    System()->Enumerate(&list);
    for (const HostPadDevice& d : list)
    {
        if (Skipped(d.product)) continue;
        RawDevice* r = MakeRecord(d);
        r->next = *head;
        *head = r;
    }
}

void ApplyMapping(GamepadDevice* pad, const RawDevice* r, int32_t axisTotal)
{
    const GamepadMapping* m = pad->mapping;
    const float* axes = g_freshAxes.data();
    const float* buttons = g_freshButtons.data();
    const int32_t* hats = g_freshHats.data();
    auto value = [&](int32_t input)
    {
        return getMappedPadValueForMappingInput(m, input, axes, axisTotal, buttons, r->buttonCount, hats,
                                                r->hatCount);
    };
    // Static so that their memory is reused from frame to frame; clear keeps the capacity.
    static std::vector<float> mappedButtons, mappedAxes;
    mappedButtons.clear();
    mappedAxes.clear();
    // Fixes the layout of a mapped pad: inputs 0-15 are buttons 0-15, MAPPING_BACK is button 16,
    // and the four stick inputs are axes 0-3. Raw buttons left over start at 17 and raw axes at 4,
    // so a pad with 16 buttons of which the mapping uses 14 reports 17 + 2 = 19.
    for (int32_t i = 0; i < 16; ++i)
        mappedButtons.push_back(value(i));
    mappedButtons.push_back(value(MAPPING_BACK));
    for (int32_t input : {MAPPING_LEFTX, MAPPING_LEFTY, MAPPING_RIGHTX, MAPPING_RIGHTY})
        mappedAxes.push_back(value(input));
    // Raw objects the mapping does not name follow, in raw order.
    bool usedButtons[kHostPadMaxButtons] = {};
    Gamepad_MarkMappedButtons(m, usedButtons, r->buttonCount);
    for (int32_t b = 0; b < r->buttonCount; ++b)
        if (!usedButtons[b]) mappedButtons.push_back(buttons[b]);
    bool usedAxes[kHostPadMaxAxes] = {};
    Gamepad_MarkMappedAxes(m, usedAxes, axisTotal);
    for (int32_t a = 0; a < axisTotal; ++a)
        if (!usedAxes[a]) mappedAxes.push_back(axes[a]);
    Push(pad->buttons, pad->buttonsPrevious, mappedButtons, mappedButtons.size(), pad->buttonCount);
    Push(pad->axes, pad->axesPrevious, mappedAxes, mappedAxes.size(), pad->axisCount);
}

void PollRaw()
{
    HostPadSystem* sys = System();
    if (!sys) return;
    // Raw controllers are held for the foreground window only: in the
    // background they cannot be had, as when another program holds them.
    const bool foreground = Win32_GetSharedRunnerBlock().hasFocus != 0;
    for (RawDevice* r = g_devices; r; r = r->next)
    {
        // The background is treated as Busy so that both cases share one path: the last values
        // stay, the pad stays connected, and nothing is shifted into the previous arrays.
        const HostPadResult result = foreground ? sys->Poll(r->instance, &r->state) : HostPadResult::Busy;
        if (result == HostPadResult::Busy) continue;
        if (result == HostPadResult::Lost)
        {
            // The record stays in the list after a loss; the device-change handling removes it. If
            // a later poll works again, the end of this loop marks the pad connected once more.
            r->state = {};
            if (r->pad) Gamepad_SetConnected(r->pad, false);
            g_pReleaseConsole->Output("Lost device -> %s - %08x\n", r->name.c_str(), 0x8007001Eu);
            continue;
        }
        GamepadDevice* pad = r->pad;
        if (!pad) continue;
        const int32_t axisTotal = r->axisCount + r->sliderCount;
        // Zeroed each time, so an object that is not filled below reads as released or centred and
        // does not keep an old value. assign reuses the memory already held.
        g_freshButtons.assign(size_t(r->buttonCount), 0.0f);
        g_freshAxes.assign(size_t(axisTotal), 0.0f);
        g_freshHats.assign(size_t(r->hatCount), 0);
        for (const PadObject& o : r->objects)
        {
            if (o.kind == 1 && o.offset <= 28)
            {
                // The host gives axes in thousandths: 500 becomes 0.5 and -1000 becomes -1.0.
                if (o.index < axisTotal)
                    g_freshAxes[size_t(o.index)] = float(r->state.axes[o.offset / 4]) / 1000.0f;
            }
            else if (o.kind == 2)
            {
                // The system reports hats as direction masks already.
                if (o.index < r->hatCount)
                    g_freshHats[size_t(o.index)] = r->state.hats[(o.offset - 32) / 4] & 15;
            }
            else if (o.kind == 0 && o.index < r->buttonCount)
                g_freshButtons[size_t(o.index)] = r->state.buttons[o.offset - 48] ? 1.0f : 0.0f;
        }
        if (pad->mapping)
            ApplyMapping(pad, r, axisTotal);
        else
        {
            // Without a mapping the pad shows the raw objects as they are numbered, hats included.
            // A mapped pad gets no hat values of its own, since its mapping turns them into
            // buttons or axes.
            Push(pad->buttons, pad->buttonsPrevious, g_freshButtons, g_freshButtons.size(), pad->buttonCount);
            Push(pad->axes, pad->axesPrevious, g_freshAxes, g_freshAxes.size(), pad->axisCount);
            Push(pad->hats, pad->hatsPrevious, g_freshHats, g_freshHats.size(), pad->hatCount);
        }
        // Comes after the new values are in, and raises the discovered event only on the first
        // good poll after the pad was unconnected.
        Gamepad_SetConnected(pad, true);
    }
}

// ---------------------------------------------------------------------------
// Standard-layout pads

bool StandardGate()
{
    // Both must hold: the host's pad support came up, and the game's header has bit 4 of its
    // feature flags set. Without them the standard slots exist but stay unconnected.
    return g_xinput && (g_Header.featureFlags & 4) != 0;
}

const char* KindText(int32_t kind)
{
    switch (kind)
    {
    case 1:
        return "XInput STANDARD GAMEPAD";
    case 2:
        return "XInput WHEEL";
    case 3:
        return "XInput ARCADE STICK";
    case 4:
        return "XInput FLIGHT STICK";
    case 5:
        return "XInput DANCE PAD";
    case 6:
    case 7:
    case 11:
        return "XInput GUITAR";
    case 8:
        return "XInput DRUM KIT";
    case 19:
        return "XInput ARCADE PAD";
    default:
        return "XInput device";
    }
}

float StickValue(int16_t v)
{
    // Maps the whole 16-bit range onto -1 to 1 exactly at both ends: -32768 gives -1 and 32767
    // gives 1. A stick at 0 gives about 0.000015, not a clean 0, as the range has no middle value.
    return float(((double(v) + 32768.0) / 65535.0 - 0.5) * 2.0);
}

void PollStandard()
{
    // Used without a null test, since Gamepad_Update has already returned when there is no system.
    HostPadSystem* sys = System();
    static std::vector<float> fresh(16), axes(4);
    for (int32_t u = 0; u < kStandardPads && u < int32_t(g_pads.size()); ++u)
    {
        GamepadDevice* pad = g_pads[size_t(u)];
        // Only pads already known to be connected are read. New ones are found by
        // Gamepad_UpdateXInputDevices, so an empty slot costs no query each frame.
        if (!pad || !pad->connected) continue;
        HostPadStandardState s;
        if (!sys->StandardState(u, &s))
        {
            Gamepad_SetDescription(pad, "");
            Gamepad_SetConnected(pad, false);
            continue;
        }
        for (int32_t b = 0; b < 16; ++b)
            fresh[size_t(b)] = (s.buttons >> b) & 1 ? 1.0f : 0.0f;
        // Overwrites bits 10 and 11 of the button word with the trigger positions, which makes the
        // triggers buttons with a range: 255 gives 1.0 and 51 gives 0.2. It must stay after the
        // loop that fills all 16.
        fresh[10] = float(s.leftTrigger) / 255.0f;
        fresh[11] = float(s.rightTrigger) / 255.0f;
        axes[0] = StickValue(s.leftX);
        axes[1] = StickValue(s.leftY);
        axes[2] = StickValue(s.rightX);
        axes[3] = StickValue(s.rightY);
        Push(pad->buttons, pad->buttonsPrevious, fresh, 16, pad->buttonCount);
        Push(pad->axes, pad->axesPrevious, axes, 4, pad->axisCount);
        // The motor speeds are sent on each poll, so a change made by Gamepad_SetVibration takes
        // effect with the next one. That method keeps them within 0 to 1, which keeps the products
        // within 16 bits: 0.5 is sent as 32767.
        sys->StandardVibrate(u, uint16_t(pad->vibrationLeft * 65535.0f),
                             uint16_t(pad->vibrationRight * 65535.0f));
    }
}

void FreeTable()
{
    // Stops after the standard pads. The entries behind them are shared with g_rawSlots and would
    // be freed twice if they were deleted here too.
    for (size_t i = 0; i < g_pads.size() && i < size_t(kStandardPads); ++i)
        delete g_pads[i];
    g_pads.clear();
}
} // namespace

// ---------------------------------------------------------------------------

GamepadDevice::GamepadDevice(int32_t b, int32_t a, int32_t h)
    : buttonCount(b), axisCount(a), hatCount(h), buttons(size_t(b)), buttonsPrevious(size_t(b)),
      axes(size_t(a)), axesPrevious(size_t(a)), hats(size_t(h)), hatsPrevious(size_t(h))
{
}

GamepadDevice::~GamepadDevice()
{
    Gamepad_FreeOwnedMapping(mapping);
    for (GamepadOption& o : options)
        RValue_Free(&o.value);
}

int32_t Gamepad_Count()
{
    return int32_t(g_pads.size());
}

// Can give null for a number in range as well, since Gamepad_SetCount fills new entries with null;
// the methods that take a pad therefore accept null.
GamepadDevice* Gamepad_Get(int32_t pad)
{
    return pad >= 0 && pad < Gamepad_Count() ? g_pads[size_t(pad)] : nullptr;
}

void Gamepad_SetCount(int32_t count)
{
    g_pReleaseConsole->Output("Attempting to set gamepadcount to %d\n", count);
    // New entries are null and entries cut off are not deleted, so whoever shrinks the table must
    // free its records first, as FreeTable does.
    g_pads.resize(size_t(std::max(count, 0)), nullptr);
}

// Has to run before Gamepad_InitDirectInput: the table there copies these pointers, and
// controllers take their pads from the free list filled here.
void Gamepad_InitAll()
{
    for (GamepadDevice*& slot : g_rawSlots)
    {
        delete slot;
        slot = new GamepadDevice(128, 40, 0);
    }
    // The first pop yields pad 4's record.
    g_freeSlots.assign(std::rbegin(g_rawSlots), std::rend(g_rawSlots));
}

// Gives the number of raw controllers opened, 0 when they are turned off, and -1 when the system
// has no pad support. The table is made in all three cases, so the standard pad numbers exist
// either way.
int32_t Gamepad_InitDirectInput()
{
    if (g_RunnerOptions.noDirectInput)
    {
        Gamepad_CreateTable(0);
        return 0;
    }
    if (!System())
    {
        // Without the system's controller support pads 4-11 exist but never connect.
        Gamepad_CreateTable(kRawPadSlots);
        return -1;
    }
    g_rawOn = true;
    System()->Update();
    RawDevice* found = nullptr;
    Enumerate(&found);
    int32_t count = 0;
    while (found)
    {
        RawDevice* r = found;
        found = found->next;
        // A controller that cannot be opened is dropped and not counted; the next device-change
        // message tries it again.
        if (!SetUp(r))
        {
            Release(r);
            continue;
        }
        r->next = nullptr;
        // Keep the enumeration's newest-first order.
        RawDevice** tail = &g_devices;
        while (*tail)
            tail = &(*tail)->next;
        *tail = r;
        ++count;
    }
    // Made after the list is complete, because making the table is what gives the listed
    // controllers their pads.
    Gamepad_CreateTable(kRawPadSlots);
    return count;
}

void Gamepad_CreateTable(int32_t rawSlots)
{
    // The old standard records have to go before the resize, which would otherwise keep or drop
    // their pointers without freeing them.
    FreeTable();
    Gamepad_SetCount(rawSlots + kStandardPads);
    for (int32_t u = 0; u < kStandardPads; ++u)
        g_pads[size_t(u)] = new GamepadDevice(16, 4, 0);
    // Controllers that already have a pad keep it, so making the table again does not change their
    // numbers.
    for (RawDevice* r = g_devices; r; r = r->next)
        if (!r->pad) GiveSlot(r);
    for (int32_t k = 0; k < rawSlots && k < kRawPadSlots; ++k)
        g_pads[size_t(kStandardPads + k)] = g_rawSlots[k];
    // Last, so that a pad found here is already in the table and its event carries the right
    // number.
    Gamepad_UpdateXInputDevices();
}

void Gamepad_UpdateXInputDevices()
{
    HostPadSystem* sys = System();
    if (!sys) return;
    sys->Update();
    // The host is updated even when the standard pads are off, as the raw controllers use the same
    // system.
    if (!StandardGate()) return;
    for (int32_t u = 0; u < kStandardPads && u < Gamepad_Count(); ++u)
    {
        GamepadDevice* pad = g_pads[size_t(u)];
        if (!pad) continue;
        HostPadStandardState s;
        if (!sys->StandardState(u, &s))
        {
            // The description is cleared only when the pad was connected. Gamepad_SetConnected can
            // be called either way, since it posts an event only on a change.
            if (pad->connected) Gamepad_SetDescription(pad, "");
            Gamepad_SetConnected(pad, false);
            continue;
        }
        // The kind is asked once for each connection; a pad already connected keeps its
        // description.
        if (pad->connected) continue;
        Gamepad_SetConnected(pad, true);
        int32_t kind = 0;
        if (sys->StandardKind(u, &kind)) Gamepad_SetDescription(pad, KindText(kind));
    }
}

void Gamepad_HandleDeviceChange()
{
    // Also covers a message that arrives before the first search, when g_rawOn is still false.
    if (!g_rawOn || g_RunnerOptions.noDirectInput || !System()) return;
    System()->Update();
    RawDevice* found = nullptr;
    Enumerate(&found);
    // Compares by instance and not by product, so two controllers of the same model are kept
    // apart.
    auto listed = [&](uint64_t instance)
    {
        for (RawDevice* n = found; n; n = n->next)
            if (n->instance == instance) return true;
        return false;
    };
    // Departures go first, so that a controller unplugged and another plugged
    // in between two looks gives the new one the freed slot.
    for (RawDevice** link = &g_devices; *link;)
    {
        RawDevice* r = *link;
        if (listed(r->instance))
        {
            link = &r->next;
            continue;
        }
        *link = r->next;
        // The pad record survives and goes to the end of the free list, so the next controller to
        // arrive gets the slot freed last. Zeroing its values and raising the lost event are left
        // to Gamepad_SetConnected.
        if (GamepadDevice* pad = r->pad)
        {
            Gamepad_SetConnected(pad, false);
            Gamepad_SetDescription(pad, "");
            g_freeSlots.push_back(pad);
        }
        Release(r);
    }
    while (found)
    {
        RawDevice* r = found;
        found = found->next;
        bool known = false;
        for (RawDevice* k = g_devices; k && !known; k = k->next)
            known = k->instance == r->instance;
        if (known)
        {
            // Plain delete and not Release: this record was never opened, and closing its instance
            // would cut off the record in g_devices that is still being polled.
            delete r;
            continue;
        }
        if (!SetUp(r))
        {
            Release(r);
            continue;
        }
        // Put at the front, which keeps the newest controller first as in the start-up list.
        r->next = g_devices;
        g_devices = r;
        GiveSlot(r);
    }
}

void Gamepad_Update()
{
    HostPadSystem* sys = System();
    if (!sys) return;
    sys->Update();
    // Focus is not tested here because PollRaw does it for itself and treats the background as
    // Busy.
    if (!g_RunnerOptions.noDirectInput && g_rawOn) PollRaw();
    // A window in the background keeps last frame's standard values.
    if (StandardGate() && Win32_GetSharedRunnerBlock().hasFocus) PollStandard();
}

// Posts the event again for pads already connected, without changing them, so that a listener that
// missed the first one still learns of them.
void IO_RediscoverGamepads()
{
    for (size_t i = 0; i < g_pads.size(); ++i)
        if (g_pads[i] && g_pads[i]->connected) PostEvent("gamepad discovered", int32_t(i));
}

void Gamepad_Shutdown()
{
    // The table goes first, while its raw entries still point to live records; those are then
    // deleted through g_rawSlots.
    FreeTable();
    for (GamepadDevice*& slot : g_rawSlots)
    {
        delete slot;
        slot = nullptr;
    }
    g_freeSlots.clear();
    Gamepad_SetCount(0);
    while (g_devices)
    {
        RawDevice* next = g_devices->next;
        Release(g_devices);
        g_devices = next;
    }
    // A device-change message after this point finds the flag off and does not open controllers
    // again.
    g_rawOn = false;
}

bool Gamepad_XInputLoaded()
{
    return g_xinput;
}

void Gamepad_LoadXInput()
{
    g_xinput = Host_InitPads();
}

bool IO_ReadLegacyJoystick(int32_t id, LegacyJoystickReading* out)
{
    HostPadSystem* sys = System();
    uint32_t x = 0, y = 0, buttons = 0;
    // The caller's reading is written only when everything worked, so on false it is unchanged.
    if (!sys || !out || !sys->Legacy(id, &x, &y, &buttons)) return false;
    out->x = x;
    out->y = y;
    out->buttons = buttons;
    return true;
}

const GamepadSystemEvent* Gamepad_EventOf(const HTTP_REQ_CONTEXT* entry)
{
    // An entry is recognised as a pad event by its completion function, since the queue also
    // carries other requests whose userData is of another type.
    return entry && entry->completion == EventMap ? static_cast<const GamepadSystemEvent*>(entry->userData)
                                                  : nullptr;
}

// ---------------------------------------------------------------------------
// Per pad

int32_t Gamepad_ButtonCount(const GamepadDevice* pad)
{
    // An unconnected pad reports no buttons although its arrays keep their size, so a script's
    // loop over the count does nothing.
    return pad && pad->connected ? pad->buttonCount : 0;
}

int32_t Gamepad_AxisCount(const GamepadDevice* pad)
{
    return pad && pad->connected ? pad->axisCount : 0;
}

int32_t Gamepad_HatCount(const GamepadDevice* pad)
{
    return pad && pad->connected ? pad->hatCount : 0;
}

bool Gamepad_ButtonDown(const GamepadDevice* pad, int32_t button)
{
    float c = 0, p = 0;
    // ButtonPair refuses a null pad, so the threshold is read only when there is one. The other
    // button tests lean on the same order.
    return ButtonPair(pad, button, &c, &p) && c >= pad->threshold;
}

bool Gamepad_ButtonPressed(const GamepadDevice* pad, int32_t button)
{
    float c = 0, p = 0;
    // True for the one update in which the value reaches the threshold: with 0.5, a step from 0.3
    // to 0.7 counts, and 0.7 followed by 0.8 does not.
    return ButtonPair(pad, button, &c, &p) && c >= pad->threshold && pad->threshold > p;
}

bool Gamepad_ButtonReleased(const GamepadDevice* pad, int32_t button)
{
    float c = 0, p = 0;
    return ButtonPair(pad, button, &c, &p) && pad->threshold > c && p >= pad->threshold;
}

float Gamepad_ButtonValue(const GamepadDevice* pad, int32_t button)
{
    float c = 0, p = 0;
    return ButtonPair(pad, button, &c, &p) ? c : 0.0f;
}

float Gamepad_AxisValue(const GamepadDevice* pad, int32_t axis)
{
    if (!pad || axis < 0) return 0.0f;
    // With this flag the number names a button read as an axis. It gives the button's value
    // directly, without dead zone or sign.
    if (axis & GP_AXIS_HALF)
    {
        const int32_t b = axis & ~GP_AXIS_HALF;
        return b < pad->buttonCount && size_t(b) < pad->buttons.size() ? pad->buttons[size_t(b)] : 0.0f;
    }
    const int32_t i = axis & ~GP_NEGATE;
    const float s = (axis & GP_NEGATE) ? -1.0f : 1.0f;
    const float v = i < pad->axisCount && size_t(i) < pad->axes.size() ? pad->axes[size_t(i)] : 0.0f;
    const float d = pad->deadZone;
    if (d <= 0.0f) return v * s;
    if (std::fabs(v) < d) return 0.0f;
    const float sign = v < 0.0f ? -1.0f : 1.0f;
    // Avoids dividing by zero below. Only a value at least as large as the dead zone gets this
    // far, so it counts as full deflection.
    if (d >= 1.0f) return sign * s;
    // Stretches what lies beyond the dead zone back to the full range, so the value does not jump
    // at its edge. With a dead zone of 0.2, -0.6 gives (0.6 - 0.2) / 0.8 = 0.5 and with its sign
    // -0.5; GP_NEGATE turns that into 0.5.
    return (std::fabs(v) - d) / (1.0f - d) * sign * s;
}

int32_t Gamepad_HatValue(const GamepadDevice* pad, int32_t hat)
{
    if (!pad || hat < 0 || hat >= pad->hatCount || size_t(hat) >= pad->hats.size()) return 0;
    return pad->hats[size_t(hat)];
}

void Gamepad_SetVibration(GamepadDevice* pad, float left, float right)
{
    if (!pad) return;
    // NaN counts as 0, so the motor speed sent stays in range.
    pad->vibrationLeft = left > 0.0f ? std::min(left, 1.0f) : 0.0f;
    pad->vibrationRight = right > 0.0f ? std::min(right, 1.0f) : 0.0f;
}

void Gamepad_SetDescription(GamepadDevice* pad, const char* text)
{
    if (!pad) return;
    if (!text) text = "";
    if (std::strncmp(pad->description, text, sizeof pad->description - 1) == 0) return;
    std::strncpy(pad->description, text, sizeof pad->description - 1);
    // strncpy writes no end mark when the text fills the space, so a long description is cut and
    // closed by hand.
    pad->description[sizeof pad->description - 1] = '\0';
}

// The one place where a pad changes between connected and lost, so the event and the clearing
// cannot get out of step. Calling it with the state the pad already has posts nothing.
void Gamepad_SetConnected(GamepadDevice* pad, bool connected)
{
    if (!pad) return;
    const bool was = pad->connected != 0;
    pad->connected = connected ? 1 : 0;
    if (was != connected) PostEvent(connected ? "gamepad discovered" : "gamepad lost", IndexOf(pad));
    if (connected) return;
    // Current and previous are both zeroed, so a button held when the pad went does not stick and
    // does not count as released either.
    std::fill(pad->buttons.begin(), pad->buttons.end(), 0.0f);
    std::fill(pad->buttonsPrevious.begin(), pad->buttonsPrevious.end(), 0.0f);
    std::fill(pad->axes.begin(), pad->axes.end(), 0.0f);
    std::fill(pad->axesPrevious.begin(), pad->axesPrevious.end(), 0.0f);
    std::fill(pad->hats.begin(), pad->hats.end(), 0);
    std::fill(pad->hatsPrevious.begin(), pad->hatsPrevious.end(), 0);
    for (GamepadOption& o : pad->options)
    {
        // The option keeps its entry and name but loses its value, so a controller that takes the
        // slot later does not inherit the settings of the one before.
        RValue_Free(&o.value);
        o.set = false;
    }
}

void Gamepad_AssignMapping(GamepadDevice* pad, const uint8_t guid[16])
{
    if (!pad) return;
    // The old mapping is let go before the pointer is replaced. When no mapping is found the
    // pointer is null, and PollRaw then shows the raw objects.
    Gamepad_FreeOwnedMapping(pad->mapping);
    pad->guid = Gamepad_GuidText(guid);
    pad->mapping = Gamepad_FindMapping(guid);
    if (!pad->mapping) g_pDebugConsole->Output("No gamepad mapping found for GUID %s\n", pad->guid.c_str());
}

// The pad takes the mapping over: the next assignment or the pad's own end passes it to
// Gamepad_FreeOwnedMapping, so the caller must not free it. Null simply removes the mapping.
void Gamepad_SetOwnMapping(GamepadDevice* pad, GamepadMapping* mapping)
{
    if (!pad) return;
    Gamepad_FreeOwnedMapping(pad->mapping);
    if (mapping) mapping->database = 0;
    pad->mapping = mapping;
}

GamepadOption* Gamepad_FindOption(GamepadDevice* pad, const char* name)
{
    if (!pad || !name) return nullptr;
    for (GamepadOption& o : pad->options)
        if (strcasecmp(o.name.c_str(), name) == 0) return &o;
    return nullptr;
}

int32_t Gamepad_MapButton(int32_t pad, int32_t button)
{
    // Small numbers are raw indexes, or ones mapped already, and pass through unchanged.
    if (button < 0x8000) return button;
    // Raw pads use the constants in order, so GP_FACE1 + 5 is button 5, and unknown constants pass
    // through. That order fits the layout ApplyMapping builds.
    if (pad >= kStandardPads)
        return button >= GP_FACE1 && button <= GP_FACE1 + 15 ? button - GP_FACE1 : button;
    // The bit numbers of the standard button word; 10 and 11 hold the triggers.
    static constexpr int32_t kBits[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
    // GP_FACE1 gives 12 and GP_FACE1 + 6 gives 10, where PollStandard puts the left trigger. A
    // constant outside the sixteen falls back to button 0.
    return button >= GP_FACE1 && button <= GP_FACE1 + 15 ? kBits[button - GP_FACE1] : 0;
}

int32_t Gamepad_MapAxis(int32_t pad, int32_t axis)
{
    if (axis < 0x8000) return axis;
    if (pad >= kStandardPads) return axis >= GP_AXIS_LH && axis <= GP_AXIS_LH + 3 ? axis - GP_AXIS_LH : axis;
    // The standard sticks are up-positive: the vertical axes are negated so
    // that down reads positive.
    static constexpr int32_t kAxes[4] = {0, 1 | GP_NEGATE, 2, 3 | GP_NEGATE};
    // GP_AXIS_LH + 1 gives axis 1 with GP_NEGATE, which Gamepad_AxisValue takes off again to flip
    // the sign: a stick pushed fully up reads -1.
    return axis >= GP_AXIS_LH && axis <= GP_AXIS_LH + 3 ? kAxes[axis - GP_AXIS_LH] : 0;
}

namespace
{
// Drops the count that the search returns, so that the hook gets a function without a result.
void StartRawControllers()
{
    Gamepad_InitDirectInput();
}
} // namespace

void Gamepad_StartSupport()
{
    // Later sources hide earlier ones: the newest record of a GUID is found.
    Gamepad_FreeMappings();
    // Loaded first so that a mapping from the file or the environment for the same GUID takes its
    // place.
    const char* builtIn = Gamepad_BuiltInMappings();
    Gamepad_ParseMappings(builtIn, std::strlen(builtIn));
    Gamepad_AddMappingsFromFile("gamecontrollerdb.txt");
    if (const auto env = Platform_GetEnvironmentVariable("SDL_GAMECONTROLLERCONFIG"))
        if (GamepadMapping* m = Gamepad_ParseMappingString(env->c_str())) Gamepad_LinkMapping(m);

    Gamepad_LoadXInput();
    // Window creation makes the slots and finds the raw controllers; a
    // device-change message looks for them again (the input part's probe
    // hook looks for the standard pads).
    Win32InputHooks hooks = g_Win32InputHooks;
    // The hooks set by others stay, as the present set is copied and only these three are
    // replaced. createGamepads makes the records that startDirectInput then puts into the table.
    hooks.createGamepads = Gamepad_InitAll;
    hooks.startDirectInput = StartRawControllers;
    hooks.enumerateDirectInput = Gamepad_HandleDeviceChange;
    Win32_SetInputHooks(hooks);
}
