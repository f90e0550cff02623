/*
 * Packs the inputs a game declares into a few bits per player and unpacks them into a struct for
 * the game. A definition comes first, parsed or default, because it fixes the bytes per player
 * that Rollback_AllocateInputs sizes the blocks with. Rollback_SampleInputs writes this machine's
 * devices into the local block; Rollback_SplitInputs cuts the combined blocks into one per player,
 * from which Rollback_GetInput builds its result. Writer and reader both walk the sorted
 * definition with a running bit position, so widths and order must agree.
 */
#include "multiplayer/Rollback_Input.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Display.h"
#include "Files/IO/Gamepad.h"
#include "Files/IO/IO_Input.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Counts the shifts until value is empty, which is the number of bits needed to hold it: 250 gives
// 8, 500 gives 9, 16000 gives 14 and 0 gives 0.
int32_t BitsFor(uint32_t value)
{
    int32_t bits = 0;
    while (value)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

const int32_t g_TriggerBits = BitsFor(250);
const int32_t g_AxisBits = BitsFor(500);
const int32_t g_WindowMouseBits = BitsFor(16000);

// The block sizes follow from inputSize, the bytes one player takes: local, current[p] and
// previous[p] hold inputSize bytes, the two combined blocks players * inputSize. A changed
// definition therefore needs a new Rollback_AllocateInputs before the blocks fit again.
struct InputState
{
    std::vector<InputDefinitionEntry> definition;
    int32_t inputSize = 0;
    int32_t players = 0;
    InputBlock local;
    std::vector<InputBlock> current;
    std::vector<InputBlock> previous;
    InputBlock currentAll;
    InputBlock previousAll;
    std::unordered_map<int32_t, std::vector<InputDefinitionEntry>> mocks{8};
};

InputState& State()
{
    static InputState state;
    return state;
}

bool IsTrigger(int32_t c) { return c == 0x8007 || c == 0x8008; }
bool IsAxis(int32_t c) { return c >= 0x8011 && c <= 0x8014; }
bool IsGamepadButton(int32_t c) { return c >= 0x8001 && c <= 0x8010 && !IsTrigger(c); }
bool IsMouseButton(int32_t c) { return c >= 1 && c <= 5; }

// Sorting by constant fixes the bit layout, which then does not depend on the order of the
// struct's member table.
void SortDefinition(std::vector<InputDefinitionEntry>& definition)
{
    std::stable_sort(definition.begin(), definition.end(),
                     [](const InputDefinitionEntry& a, const InputDefinitionEntry& b) { return a.constant < b.constant; });
}

// Visits a struct's members in the order of its member table.
template <typename Visit> void ForEachMember(KXObjectBase* object, Visit visit)
{
    if (!object || !object->m_yyvarsMap)
        return;
    PropertyMap* map = object->m_yyvarsMap;
    for (int32_t i = 0; i < map->GetSize(); ++i)
    {
        const auto& e = map->GetEntries()[i];
        if (e.hash == 0 || !e.v || e.v->Kind() == VALUE_UNSET)
            continue;
        const char* name = Variable_GetName(static_cast<int32_t>(e.k));
        visit(name ? name : "", *e.v);
    }
}

int32_t MemberCount(KXObjectBase* object)
{
    int32_t count = 0;
    ForEachMember(object, [&count](const char*, const RValue&) { ++count; });
    return count;
}

bool IsNumber(const RValue& value)
{
    uint32_t kind = value.Kind();
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

void WindowMouse(float& x, float& y)
{
    x = static_cast<float>(IO_GetDeviceMouseRawX(0));
    y = static_cast<float>(IO_GetDeviceMouseRawY(0));
}
} // namespace

// Asking for the present size keeps the bytes, so repeated Rollback_AllocateInputs calls with
// unchanged sizes lose no input. A negative size counts as 0.
void InputBlock::Resize(int32_t size)
{
    if (size < 0)
        size = 0;
    if (size == Size())
        return;
    data.assign(static_cast<size_t>(size), 0);
}

// Packing and unpacking both take their widths from here, so a changed width moves the bits of the
// entries after it. Constants without a case of their own, such as keys and buttons, take one bit.
int32_t Rollback_InputWidth(int32_t constant)
{
    if (IsTrigger(constant))
        return g_TriggerBits;
    if (IsAxis(constant))
        return g_AxisBits;
    if (constant == 0xA000 || constant == 0xA001)
        return 32;
    if (constant == 0xA002 || constant == 0xA003)
        return g_WindowMouseBits;
    return 1;
}

// Value bits go out from the highest, while each byte fills from its lowest bit. Value 500 (binary
// 111110100) with width 9 at position 0 makes the first byte 0x5F, clears bit 0 of the second and
// leaves position at 9. Zero bits are cleared explicitly, so old contents do not show through. The
// caller must make sure that position + width fits the block.
void Rollback_WriteBits(uint8_t* block, int32_t& position, int32_t width, uint32_t value)
{
    for (int32_t i = width - 1; i >= 0; --i, ++position)
    {
        if ((value >> i) & 1u)
            block[position / 8] |= static_cast<uint8_t>(1u << (position % 8));
        else
            block[position / 8] &= static_cast<uint8_t>(~(1u << (position % 8)));
    }
}

uint32_t Rollback_ReadBits(const uint8_t* block, int32_t constant, int32_t& position)
{
    int32_t width = Rollback_InputWidth(constant);
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i, ++position)
        value = (value << 1) | ((block[position / 8] >> (position % 8)) & 1u);
    return value;
}

void Rollback_ParseInputDefinition(KXObjectBase* definition)
{
    InputState& s = State();
    // Checked before anything is cleared, so an empty or null struct leaves the earlier definition
    // in force.
    if (MemberCount(definition) == 0)
    {
        Error_Raise("Empty input definition.");
        return;
    }
    s.definition.clear();
    std::unordered_set<int32_t> seen;
    int32_t totalBits = 0;
    auto add = [&](const char* label, int32_t constant) {
        if (!seen.insert(constant).second)
        {
            Error_Raise("Input definition contains constant %d twice which is not allowed.", constant);
            return;
        }
        totalBits += Rollback_InputWidth(constant);
        g_pDebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label,
                                constant, totalBits);
        s.definition.push_back({label, constant});
    };
    // An array gives one entry per element under the shared label: jump: [32, 0x8001] becomes two
    // one-bit entries named jump, which Rollback_GetInput later merges into one member.
    ForEachMember(definition, [&](const char* label, const RValue& value) {
        if (IsNumber(value))
        {
            add(label, static_cast<int32_t>(RValue_AsReal(&value)));
        }
        else if (value.Kind() == VALUE_ARRAY && value.pArray)
        {
            RValueArray* array = value.pArray;
            for (int32_t i = 0; i < array->m_Length; ++i)
            {
                if (!IsNumber(array->m_Array[i]))
                {
                    Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
                    continue;
                }
                add(label, static_cast<int32_t>(RValue_AsReal(&array->m_Array[i])));
            }
        }
        else
        {
            Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
        }
    });
    SortDefinition(s.definition);
    // A player's input travels in a 30-byte record: a wider definition would
    // overrun it, so it is refused and the game keeps no half definition.
    if (totalBits > ROLLBACK_MAX_INPUT_BITS)
    {
        s.definition.clear();
        s.inputSize = 0;
        Error_Raise("Input definition needs %d bits but a player's input may hold at most %d bits.", totalBits,
                    ROLLBACK_MAX_INPUT_BITS);
        return;
    }
    // Rounds up to whole bytes: 12 keys and one axis need 12 + 9 = 21 bits, so 3 bytes, and the
    // limit of 240 bits gives 30.
    s.inputSize = (totalBits + 7) / 8;
}

void Rollback_DefaultInputDefinition()
{
    InputState& s = State();
    if (!s.definition.empty())
        return;
    static const InputDefinitionEntry defaults[] = {
        {"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},    {"z", 90},     {"x", 88},
        {"c", 67},     {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39},
    };
    s.definition.assign(std::begin(defaults), std::end(defaults));
    SortDefinition(s.definition);
    // Counting entries works as a bit count only because these twelve keys are one bit wide: (12 +
    // 7) / 8 = 2 bytes. An entry of another width would need the sum of Rollback_InputWidth.
    s.inputSize = (static_cast<int32_t>(s.definition.size()) + 7) / 8;
}

void Rollback_DefineMockInput(int32_t playerId, KXObjectBase* definition)
{
    if (MemberCount(definition) == 0)
    {
        Error_Raise("Empty mock input definition for player_id %d.", playerId);
        return;
    }
    // The list stays unsorted, as mock inputs are read straight from the devices and have no place
    // in the packed bits.
    std::vector<InputDefinitionEntry> list;
    ForEachMember(definition, [&](const char* label, const RValue& value) {
        if (!IsNumber(value))
            Error_Raise("Mock definition contains non-real value.");
        int32_t constant = static_cast<int32_t>(RValue_AsReal(&value));
        g_pDebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label,
                                constant, playerId);
        list.push_back({label, constant});
    });
    State().mocks[playerId] = std::move(list);
}

// Needs the definition in place, since inputSize sets the lengths: 4 players at 2 bytes give
// combined blocks of 8 bytes. Blocks whose size changes restart at zero, the others keep their
// bytes.
void Rollback_AllocateInputs(int32_t players)
{
    InputState& s = State();
    s.players = std::max(players, 0);
    s.local.Resize(s.inputSize);
    s.current.resize(static_cast<size_t>(s.players));
    s.previous.resize(static_cast<size_t>(s.players));
    for (InputBlock& block : s.current)
        block.Resize(s.inputSize);
    for (InputBlock& block : s.previous)
        block.Resize(s.inputSize);
    s.currentAll.Resize(s.players * s.inputSize);
    s.previousAll.Resize(s.players * s.inputSize);
}

// Player p owns the bytes from p * inputSize on. Run it once per new set of combined inputs: the
// last step turns the current bytes into the previous ones, so a second run without new input
// would find both equal and lose the pressed and released edges. A slice that does not fit its
// source or target is skipped.
void Rollback_SplitInputs()
{
    InputState& s = State();
    size_t size = static_cast<size_t>(s.inputSize);
    for (int32_t p = 0; p < s.players; ++p)
    {
        size_t from = static_cast<size_t>(p) * size;
        if (from + size <= s.currentAll.data.size() && s.current[p].data.size() == size)
            memcpy(s.current[p].data.data(), s.currentAll.data.data() + from, size);
        if (from + size <= s.previousAll.data.size() && s.previous[p].data.size() == size)
            memcpy(s.previous[p].data.data(), s.previousAll.data.data() + from, size);
    }
    s.previousAll.data = s.currentAll.data;
}

// With players at 0, Rollback_GetInput refuses every id until the next Rollback_AllocateInputs.
// The definition and inputSize stay, so blocks can be allocated again without a new parse.
void Rollback_ClearInputs()
{
    InputState& s = State();
    s.mocks.clear();
    s.current.clear();
    s.previous.clear();
    s.players = 0;
}

void Rollback_ResetInputDefinition()
{
    Rollback_ClearInputs();
    InputState& s = State();
    s.definition.clear();
    s.inputSize = 0;
    s.local.data.clear();
    s.currentAll.data.clear();
    s.previousAll.data.clear();
}

const InputBlock& Rollback_SampleInputs()
{
    InputState& s = State();
    s.local.Resize(s.inputSize);
    std::fill(s.local.data.begin(), s.local.data.end(), 0);
    int32_t position = 0;
    GamepadDevice* pad = Gamepad_Count() > 0 ? Gamepad_Get(0) : nullptr;
    for (const InputDefinitionEntry& entry : s.definition)
    {
        int32_t c = entry.constant;
        int32_t width = Rollback_InputWidth(c);
        if (position + width > s.inputSize * 8)
            break;
        uint32_t value = 0;
        // The keyboard is the fallback after the special ranges, so constants 1 to 5 mean mouse
        // buttons here. A trigger at 0.5 is stored as 125; an axis from -1 to 1 is shifted to 0 to
        // 500, so a centred stick is stored as 250.
        if (IsMouseButton(c))
            value = IO_MouseButtonDown(c, 0);
        else if (IsGamepadButton(c))
            value = pad ? Gamepad_ButtonDown(pad, Gamepad_MapButton(0, c)) : 0;
        else if (IsTrigger(c))
            value = pad ? static_cast<uint32_t>(Gamepad_ButtonValue(pad, Gamepad_MapButton(0, c)) * 250.0f) : 0;
        else if (IsAxis(c))
            value = pad ? static_cast<uint32_t>((Gamepad_AxisValue(pad, Gamepad_MapAxis(0, c)) + 1.0f) * 500.0f * 0.5f)
                        : 0;
        else if (c == 0xA000 || c == 0xA001)
        {
            float wx, wy, rx, ry;
            WindowMouse(wx, wy);
            if (c == 0xA000)
                Window_ToRoom(wx, 0.0f, &rx, &ry);
            else
                Window_ToRoom(0.0f, wy, &rx, &ry);
            value = static_cast<uint32_t>(static_cast<int32_t>(c == 0xA000 ? rx : ry));
        }
        else if (c == 0xA002 || c == 0xA003)
            value = static_cast<uint32_t>(c == 0xA002 ? IO_GetDeviceMouseRawX(0) : IO_GetDeviceMouseRawY(0));
        else if (c == 0xA004)
            value = IO_WheelUp(0);
        else if (c == 0xA005)
            value = IO_WheelDown(0);
        else
            value = IO_KeyDown(c);
        Rollback_WriteBits(s.local.data.data(), position, width, value);
    }
    // The reference is to the shared local block, which the next call overwrites.
    return s.local;
}

void Rollback_GetInput(RValue& result, int32_t playerId, bool syncTest)
{
    InputState& s = State();
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    RValue_FreeIfRefCounted(&result);
    result = made;
    KXObjectBase* out = made.pObj;
    GCOwnerScope owner(out);
    if (playerId < 0 || playerId >= s.players)
    {
        Error_Raise("Input player_id %d is out of range.", playerId);
        return;
    }
    std::unordered_set<std::string> given;
    // Merges entries that share a label: a zero may be overwritten, the first non-zero value
    // stays. With jump on key 32 and on a pad button, a held key gives 1 and the released button
    // after it cannot turn it back to 0.
    auto set = [&](const std::string& name, double value) {
        if (given.count(name))
            return;
        out->SetMemberReal(name.c_str(), value, 0);
        if (value != 0.0)
            given.insert(name);
    };
    const InputBlock& current = s.current[static_cast<size_t>(playerId)];
    const InputBlock& previous = s.previous[static_cast<size_t>(playerId)];
    int32_t position = 0;
    for (const InputDefinitionEntry& entry : s.definition)
    {
        int32_t c = entry.constant;
        if (position + Rollback_InputWidth(c) > current.Size() * 8)
            break;
        if (c >= 0xA000 && c <= 0xA003)
            set(entry.label, static_cast<int32_t>(Rollback_ReadBits(current.data.data(), c, position)));
        else if (IsTrigger(c))
            set(entry.label, Rollback_ReadBits(current.data.data(), c, position) / 250.0);
        else if (IsAxis(c))
        {
            // Undoes the shift made when sampling: 375 / 500 * 2 - 1 gives 0.5.
            float v = static_cast<float>(Rollback_ReadBits(current.data.data(), c, position));
            set(entry.label, static_cast<double>(v / 500.0f * 2.0f - 1.0f));
        }
        else
        {
            // Keeps the entry's start, because reading the current block moves position and the
            // previous block must be read from the same bit. Without a previous block of equal
            // size the old bit counts as 0, so a held key reads as pressed.
            int32_t at = position;
            uint32_t b = Rollback_ReadBits(current.data.data(), c, position);
            uint32_t p = previous.Size() == current.Size() ? Rollback_ReadBits(previous.data.data(), c, at) : 0;
            set(entry.label, b);
            set(entry.label + "_pressed", (b == 1 && p == 0) ? 1.0 : 0.0);
            set(entry.label + "_released", (b == 0 && p == 1) ? 1.0 : 0.0);
        }
    }
    if (!syncTest)
        return;
    // Mock values come last and straight from the devices, bypassing the packed blocks and the
    // first-non-zero rule, so they replace members of the same label. Without a gamepad, pad
    // entries leave those members as they were.
    auto mock = s.mocks.find(playerId);
    if (mock == s.mocks.end())
        return;
    GamepadDevice* pad = Gamepad_Count() > 0 ? Gamepad_Get(0) : nullptr;
    for (const InputDefinitionEntry& entry : mock->second)
    {
        int32_t c = entry.constant;
        const char* label = entry.label.c_str();
        auto triple = [&](bool down, bool pressed, bool released) {
            out->SetMemberBool(label, down, 0);
            out->SetMemberBool((entry.label + "_pressed").c_str(), pressed, 0);
            out->SetMemberBool((entry.label + "_released").c_str(), released, 0);
        };
        if (c == 0xA000 || c == 0xA001)
        {
            float wx, wy, rx, ry;
            WindowMouse(wx, wy);
            Window_ToRoom(wx, wy, &rx, &ry);
            out->SetMemberInt(label, static_cast<int32_t>(c == 0xA000 ? rx : ry), 0);
        }
        else if (c == 0xA002 || c == 0xA003)
            out->SetMemberInt(label, c == 0xA002 ? IO_GetDeviceMouseRawX(0) : IO_GetDeviceMouseRawY(0), 0);
        else if (IsTrigger(c))
        {
            if (pad)
                out->SetMemberReal(label, Gamepad_ButtonValue(pad, Gamepad_MapButton(0, c)), 0);
        }
        else if (IsAxis(c))
        {
            if (pad)
                out->SetMemberReal(label, Gamepad_AxisValue(pad, Gamepad_MapAxis(0, c)), 0);
        }
        else if (IsGamepadButton(c))
        {
            if (pad)
            {
                int32_t b = Gamepad_MapButton(0, c);
                triple(Gamepad_ButtonDown(pad, b), Gamepad_ButtonPressed(pad, b), Gamepad_ButtonReleased(pad, b));
            }
        }
        else if (IsMouseButton(c))
            triple(IO_MouseButtonDown(c, 0), IO_MouseButtonPressed(c, 0), IO_MouseButtonReleased(c, 0));
        else
            triple(IO_KeyDown(c), IO_KeyPressed(c), IO_KeyReleased(c));
    }
}

const std::vector<InputDefinitionEntry>& Rollback_InputDefinition() { return State().definition; }
int32_t Rollback_InputSize() { return State().inputSize; }
int32_t Rollback_InputPlayers() { return State().players; }
InputBlock& Rollback_CurrentAllInputs() { return State().currentAll; }
InputBlock& Rollback_PreviousAllInputs() { return State().previousAll; }
