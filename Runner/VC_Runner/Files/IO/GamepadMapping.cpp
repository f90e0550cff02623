/*
 * Turns controller mapping text into records on one linked list, finds the record for a device by
 * its GUID, and computes a pad input's value from raw axes, buttons and hats through such a
 * record. Text goes through Gamepad_ParseMappings, which splits it into lines, parses each and
 * links the result at the head of the list, so a later line shadows an earlier one with the same
 * GUID and platform. A lookup walks that list from the head. The list owns the records linked to
 * it; a record that was parsed but not linked belongs to whoever asked for it.
 */
#include "Files/IO/GamepadMapping.h"

#include "Files/Base/Console.h"
#include "Files/IO/SaveArea.h"
#include "Host/Input.h"

#include <climits>
#include <cstring>
#include <strings.h>

namespace
{
// The position of a key is its entry index, so this order has to agree with the MAPPING_
// constants. Each stick axis takes three neighbouring places, whole, plus half, minus half, and
// the value lookup reaches the halves by adding 1 and 2.
constexpr const char* kKeys[kMappingEntries] = {
    "a",
    "b",
    "x",
    "y",
    "leftshoulder",
    "rightshoulder",
    "lefttrigger",
    "righttrigger",
    "guide",
    "start",
    "leftstick",
    "rightstick",
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "leftx",
    "+leftx",
    "-leftx",
    "lefty",
    "+lefty",
    "-lefty",
    "rightx",
    "+rightx",
    "-rightx",
    "righty",
    "+righty",
    "-righty",
    "back",
};

// Newest record first. Linked records stay allocated until Gamepad_FreeMappings.
GamepadMapping* g_head = nullptr;

// Ignores case and gives -1 for an unknown key, which the parser then skips without dropping the
// rest of the line.
int32_t KeyIndex(const std::string& key)
{
    for (int32_t i = 0; i < kMappingEntries; ++i)
        if (strcasecmp(key.c_str(), kKeys[i]) == 0) return i;
    return -1;
}

// Leading decimal digits (none gives 0). A run too long for 32 bits stays at
// the largest value instead of overflowing; no device has such an object.
int32_t Digits(const char*& p)
{
    int64_t n = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Clamping after each digit keeps n small enough that the next multiplication by ten fits
        // in 64 bits. The pointer still moves past the whole run, so the caller sees the character
        // after it, such as '~' or '.'.
        n = n * 10 + (*p++ - '0');
        if (n > INT32_MAX) n = INT32_MAX;
    }
    return int32_t(n);
}

// A name not listed here counts as Windows.
int32_t PlatformCode(const std::string& value)
{
    const char* v = value.c_str();
    if (strcasecmp(v, "windows") == 0) return MAPPING_PLATFORM_WINDOWS;
    if (strcasecmp(v, "mac os x") == 0) return MAPPING_PLATFORM_MAC;
    if (strcasecmp(v, "linux") == 0) return MAPPING_PLATFORM_LINUX;
    if (strcasecmp(v, "android") == 0) return MAPPING_PLATFORM_ANDROID;
    return MAPPING_PLATFORM_WINDOWS;
}

// Reads a value such as "b3", "+a2", "a5~" or "h0.4". For "h0.4" the index is 0 and the mask 4;
// for "+a2" the sign becomes the positive-half flag and the index is 2. An unknown letter is
// reported and leaves type and index as they were.
void ReadValue(GamepadMappingEntry& e, const std::string& value)
{
    const char* p = value.c_str();
    int32_t flags = 0;
    if (*p == '+' || *p == '-') flags = *p++ == '+' ? MAPPING_POSITIVE_HALF : MAPPING_NEGATIVE_HALF;
    switch (*p)
    {
    case 'a':
        ++p;
        e.type = MAPPING_AXIS;
        e.index = Digits(p);
        if (*p == '~') flags |= MAPPING_INVERTED;
        break;
    case 'b':
        ++p;
        e.type = MAPPING_BUTTON;
        e.index = Digits(p);
        break;
    case 'h':
        ++p;
        e.type = MAPPING_HAT;
        e.index = Digits(p);
        e.hatMask = 0;
        if (*p == '.')
        {
            ++p;
            e.hatMask = Digits(p);
        }
        break;
    default:
        g_pReleaseConsole->Output("Unable to parse gamepad mapping value - %s", value.c_str());
        break;
    }
    e.flags = flags;
}

// One entry's reading x in 0..1, or false when it yields nothing.
bool Reading(const GamepadMappingEntry& e, const float* axes, int32_t axisCount, const float* buttons,
             int32_t buttonCount, const int32_t* hats, int32_t hatCount, float* x)
{
    switch (e.type)
    {
    case MAPPING_AXIS:
    {
        if (e.index < 0 || e.index >= axisCount)
        {
            *x = 0.0f;
            return true;
        }
        float v = axes[e.index];
        // Inversion comes before the half is chosen, so for "+a2~" a raw -0.7 becomes 0.7 and
        // counts as the positive half.
        if (e.flags & MAPPING_INVERTED) v = -v;
        if (e.flags & MAPPING_POSITIVE_HALF)
        {
            // On the wrong side of centre the entry yields nothing, which lets the caller try its
            // next candidate.
            if (v < 0.0f) return false;
            *x = v;
        }
        else if (e.flags & MAPPING_NEGATIVE_HALF)
        {
            if (v > 0.0f) return false;
            *x = v + 1.0f;
        }
        else
            *x = (v + 1.0f) / 2.0f;
        return true;
    }
    // Text may name any index, so a button or hat the device lacks reads as 0 instead of reaching
    // past the array.
    case MAPPING_BUTTON:
        *x = e.index >= 0 && e.index < buttonCount ? buttons[e.index] : 0.0f;
        return true;
    // One shared bit is enough: with mask 4 (down), a hat at 6 (down and right) still reads 1.
    case MAPPING_HAT:
        *x = e.index >= 0 && e.index < hatCount && (hats[e.index] & e.hatMask) ? 1.0f : 0.0f;
        return true;
    default:
        g_pDebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n",
                                e.type);
        return false;
    }
}

// Only sets flags and never clears them, so the caller prepares the array of n elements.
void Mark(const GamepadMapping* m, int32_t type, bool* used, int32_t n)
{
    if (!m) return;
    for (const GamepadMappingEntry& e : m->entries)
        if (e.type == type && e.index >= 0 && e.index < n) used[e.index] = true;
}

// A line of the controller library's database in the engine's form. Its
// GUIDs carry the bus, vendor, product and driver version; a raw device is
// looked up by bus 3, vendor and product alone (the form the device list
// gives), so such a GUID is rewritten to that form and lines that differ
// only in version collapse onto one GUID, the library's last line winning.
// Its platform field becomes the one the lookup answers to.
std::string EngineMappingLine(const std::string& line)
{
    const size_t comma = line.find(',');
    if (comma == std::string::npos) return {};
    std::string guid = line.substr(0, comma);
    auto hexByte = [&](size_t i) { return guid.substr(2 * i, 2); };
    // The length test comes first because the byte pairs are cut out by position. A GUID that
    // fails any of these tests is kept as it is.
    if (guid.size() == 32 && hexByte(6) + hexByte(7) == "0000" && hexByte(10) + hexByte(11) == "0000" &&
        hexByte(4) + hexByte(5) != "0000")
        guid = "03000000" + hexByte(4) + hexByte(5) + "0000" + hexByte(8) + hexByte(9) + "000000000000";
    const size_t nameEnd = line.find(',', comma + 1);
    if (nameEnd == std::string::npos) return {};
    std::string out = guid + line.substr(comma, nameEnd - comma);
    size_t at = nameEnd;
    while (at != std::string::npos && at + 1 < line.size())
    {
        const size_t next = line.find(',', at + 1);
        const std::string field = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        // Drops the line's own platform field and any empty field. An empty one has no colon and
        // would end parsing early, before the platform added at the end.
        if (!field.empty() && strncasecmp(field.c_str(), "platform:", 9) != 0) out += "," + field;
        at = next;
    }
    return out + ",platform:Windows,\n";
}
} // namespace

const char* Gamepad_MappingKey(int32_t entry)
{
    return entry >= 0 && entry < kMappingEntries ? kKeys[entry] : "";
}

// Needs at least two commas, after the GUID and after the name; otherwise returns null. The GUID
// is not checked here. The caller owns the record until it links it. A repeated key overwrites the
// earlier value.
GamepadMapping* Gamepad_ParseMappingString(const char* text)
{
    if (!text) return nullptr;
    const char* first = std::strchr(text, ',');
    const char* second = first ? std::strchr(first + 1, ',') : nullptr;
    if (!second) return nullptr;
    auto* m = new GamepadMapping;
    m->guid.assign(text, first);
    m->name.assign(first + 1, second);
    const char* p = second + 1;
    for (;;)
    {
        const char* end = std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        // The search stops at the end of this field, so a colon in a later field is not taken for
        // this one.
        const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(end - p)));
        // A field without a colon (the empty one after the last comma
        // included) ends the line.
        if (!colon) break;
        const std::string key(p, colon), value(colon + 1, end);
        if (strcasecmp(key.c_str(), "platform") == 0)
            m->platform = PlatformCode(value);
        else if (!value.empty())
        {
            const int32_t i = KeyIndex(key);
            if (i >= 0) ReadValue(m->entries[i], value);
        }
        // At the terminating zero there is no next field, and stepping on would leave the string.
        if (!*end) break;
        p = end + 1;
    }
    return m;
}

// Hands the record to the list. The database flag makes Gamepad_FreeOwnedMapping leave it alone. A
// record must not be linked twice: linking the head again would make it point to itself.
void Gamepad_LinkMapping(GamepadMapping* m)
{
    m->database = 1;
    m->next = g_head;
    g_head = m;
}

// Returns the number of records linked, counting lines that repeat a GUID. Comment lines and lines
// that fail to parse add nothing.
int32_t Gamepad_ParseMappings(const char* text, size_t length)
{
    if (!text || length == 0) return 0;
    // The buffer comes with a length and need not end in a zero.
    const std::string copy(text, length);
    int32_t added = 0;
    size_t pos = 0;
    bool first = true;
    while (pos < copy.size())
    {
        size_t end = copy.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = copy.size();
        const std::string line = copy.substr(pos, end - pos);
        pos = copy.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = copy.size();
        // Only a text that begins with a line break yields an empty line.
        if (line.empty() && !first) continue;
        first = false;
        if (!line.empty() && line[0] == '#') continue;
        if (GamepadMapping* m = Gamepad_ParseMappingString(line.c_str()))
        {
            Gamepad_LinkMapping(m);
            ++added;
        }
        else
            g_pDebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
    }
    return added;
}

GamepadMapping* Gamepad_MappingHead()
{
    return g_head;
}

// Pointers that Gamepad_FindMapping returned earlier are invalid after this.
void Gamepad_FreeMappings()
{
    while (g_head)
    {
        GamepadMapping* next = g_head->next;
        delete g_head;
        g_head = next;
    }
}

// Deletes only a record that was never linked; null and database records are left as they are.
void Gamepad_FreeOwnedMapping(GamepadMapping* m)
{
    if (m && !m->database) delete m;
}

// A file in the save area takes precedence over a bundled one of the same name, which is not tried
// even if reading the first fails. A result of 0 means either no file or no usable line.
int32_t Gamepad_AddMappingsFromFile(const char* name)
{
    if (!name || !*name) return 0;
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(name))
        bytes = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name))
        bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return 0;
    const int32_t added = Gamepad_ParseMappings(reinterpret_cast<const char*>(bytes), size);
    delete[] bytes;
    return added;
}

// Writes bytes in order, high digit first, in lower case: the byte 0x5e gives "5e".
std::string Gamepad_GuidText(const uint8_t guid[16])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i)
    {
        text[size_t(2 * i)] = kHex[guid[i] >> 4];
        text[size_t(2 * i + 1)] = kHex[guid[i] & 15];
    }
    return text;
}

GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16])
{
    const std::string text = Gamepad_GuidText(guid);
    // The first match is the record linked last. Records for other platforms are passed over, and
    // case is ignored because GUIDs from text keep their spelling.
    for (GamepadMapping* m = g_head; m; m = m->next)
        if (m->platform == kRunningPlatform && strcasecmp(m->guid.c_str(), text.c_str()) == 0) return m;
    return nullptr;
}

// Gives 0 for a null mapping, an input out of range, or an input with no entry that yields a
// reading. Otherwise the first candidate that yields one decides.
float getMappedPadValueForMappingInput(const GamepadMapping* m, int32_t input, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount)
{
    if (!m || input < 0 || input >= kMappingEntries) return 0.0f;
    int32_t candidates[3] = {input, -1, -1};
    if (input == MAPPING_LEFTX || input == MAPPING_LEFTY || input == MAPPING_RIGHTX ||
        input == MAPPING_RIGHTY)
    {
        // The half entries of a stick come before the whole one.
        candidates[0] = input + 1;
        candidates[1] = input + 2;
        candidates[2] = input;
    }
    for (int32_t c : candidates)
    {
        if (c < 0 || m->entries[c].type == MAPPING_UNSET) continue;
        float x = 0.0f;
        // With "+leftx:+a0" and "-leftx:-a0", an axis at -0.5 yields nothing for the plus half, so
        // the minus half is tried next.
        if (!Reading(m->entries[c], axes, axisCount, buttons, buttonCount, hats, hatCount, &x)) continue;
        float low = 0.0f, high = 1.0f;
        if (c == MAPPING_LEFTX || c == MAPPING_LEFTY || c == MAPPING_RIGHTX || c == MAPPING_RIGHTY)
            low = -1.0f;
        else if (c == MAPPING_LEFTX + 2 || c == MAPPING_LEFTY + 2 || c == MAPPING_RIGHTX + 2 ||
                 c == MAPPING_RIGHTY + 2)
            low = -1.0f, high = 0.0f;
        // Stretches x from 0..1 to the target's range. A whole stick at 0.5 has x 0.75 and comes
        // back as -1 + 2 * 0.75 = 0.5; a minus half at -0.5 has x 0.5 and gives -1 + 0.5 = -0.5.
        return low + (high - low) * x;
    }
    return 0.0f;
}

void Gamepad_MarkMappedAxes(const GamepadMapping* m, bool* used, int32_t n)
{
    Mark(m, MAPPING_AXIS, used, n);
}

void Gamepad_MarkMappedButtons(const GamepadMapping* m, bool* used, int32_t n)
{
    Mark(m, MAPPING_BUTTON, used, n);
}

// Builds one line without a line break, in the order of the key table, with unset entries left
// out. A hat entry comes out as "dpup:h0.1,". Null gives an empty string.
std::string Gamepad_ExportMappings(const GamepadMapping* m)
{
    if (!m) return std::string();
    const char* platform = "Windows";
    if (m->platform == MAPPING_PLATFORM_MAC) platform = "Mac OS X";
    if (m->platform == MAPPING_PLATFORM_ANDROID) platform = "android";
    if (m->platform == MAPPING_PLATFORM_LINUX) platform = "linux";
    std::string out = m->guid + "," + m->name + ",platform:" + platform + ",";
    for (int32_t i = 0; i < kMappingEntries; ++i)
    {
        const GamepadMappingEntry& e = m->entries[i];
        switch (e.type)
        {
        case MAPPING_AXIS:
            out += std::string(kKeys[i]) + ":a" + std::to_string(e.index) + ",";
            break;
        case MAPPING_BUTTON:
            out += std::string(kKeys[i]) + ":b" + std::to_string(e.index) + ",";
            break;
        case MAPPING_HAT:
            out += std::string(kKeys[i]) + ":h" + std::to_string(e.index) + "." + std::to_string(e.hatMask) +
                   ",";
            break;
        default:
            break;
        }
    }
    return out;
}

// The text is built on the first call, and the pointer stays valid afterwards because the string
// is static.
const char* Gamepad_BuiltInMappings()
{
    // Made once: the database does not change while the program runs.
    static const std::string text = []
    {
        // Starts with '#', so Gamepad_ParseMappings skips this line.
        std::string t = "# Windows\n";
        for (const std::string& line : Host_PadMappingDatabase())
            t += EngineMappingLine(line);
        return t;
    }();
    return text.c_str();
}
