#include "Pack/Manifest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Manifest
{
namespace
{
template <typename T> int32_t FindByName(const std::vector<std::optional<T>>& table, const std::string& name)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] && table[i]->name == name) return int32_t(i);
    return -1;
}

bool ToInt(const std::string& s, int32_t& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != 0) return false;
    out = int32_t(v);
    return true;
}

// Places a record at its index; the index must be the next free one, so the
// file reads in index order and no index is given twice.
template <typename T> bool PutAt(std::vector<std::optional<T>>& table, int32_t index, std::optional<T> value)
{
    if (index != int32_t(table.size())) return false;
    table.push_back(std::move(value));
    return true;
}

struct NamedEvent
{
    const char* prefix;
    int32_t type;
    bool numbered; // the subtype follows the prefix
    int32_t subtype;
};
constexpr NamedEvent kEvents[] = {
    {"Create", 0, false, 0},    {"Destroy", 1, false, 0},  {"Alarm", 2, true, 0},      {"Step", 3, false, 0},
    {"Keyboard", 5, true, 0},   {"Other", 7, true, 0},     {"DrawEnd", 8, false, 73},  {"KeyPress", 9, true, 0},
    {"PreCreate", 14, false, 0},
};

// "<name>:<code>"; collision names are resolved once every object is known.
bool ParseEvent(const std::string& token, Event& e)
{
    const size_t colon = token.rfind(':');
    if (colon == std::string::npos || !ToInt(token.substr(colon + 1), e.code)) return false;
    const std::string name = token.substr(0, colon);
    if (name.rfind("Collision(", 0) == 0 && name.back() == ')')
    {
        e.type = 4;
        e.otherName = name.substr(10, name.size() - 11);
        return !e.otherName.empty();
    }
    for (const NamedEvent& n : kEvents)
    {
        const std::string prefix = n.prefix;
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        e.type = n.type;
        if (!n.numbered)
        {
            e.subtype = n.subtype;
            if (rest.empty()) return true;
            continue;
        }
        if (ToInt(rest, e.subtype)) return true;
    }
    return false;
}
} // namespace

int32_t Game::FindObject(const std::string& name) const
{
    return FindByName(objects, name);
}
int32_t Game::FindSprite(const std::string& name) const
{
    return FindByName(sprites, name);
}
int32_t Game::FindRoom(const std::string& name) const
{
    return FindByName(rooms, name);
}

bool Parse(const std::string& text, Game& out, std::string& error)
{
    out = Game{};
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    struct Pending
    {
        int line;
        std::string parent, sprite;
    };
    std::vector<Pending> pending; // per object: names resolved after the last line
    std::vector<std::vector<std::string>> placeLines;
    std::vector<int> placeLineNumbers;
    struct CodeLine
    {
        int32_t code;
        std::string name;
        int line;
    };
    std::vector<CodeLine> codeLines; // every code index named, with its line
    auto fail = [&](int n, const std::string& what)
    {
        error = "manifest line " + std::to_string(n) + ": " + what;
        return false;
    };
    while (std::getline(lines, line))
    {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<std::string> t;
        for (std::string w; in >> w;)
            t.push_back(w);
        if (t.empty()) continue;
        const std::string& kind = t[0];
        int32_t index = -1;
        if (kind == "credit")
        {
            out.credits.push_back(line.substr(line.find("credit") + 7));
            continue;
        }
        if (kind == "script")
        {
            int32_t code = -1;
            if (t.size() != 3 || !ToInt(t[1], code) ||
                (t[2].rfind("tsl_Script_", 0) != 0 && t[2].rfind("tsl_GlobalScript_", 0) != 0))
                return fail(lineNumber, "a script needs <code index> <tsl_(Global)Script_ name>");
            codeLines.push_back({code, t[2], lineNumber});
            continue;
        }
        if (kind == "place")
        {
            placeLines.push_back(t);
            placeLineNumbers.push_back(lineNumber);
            continue;
        }
        if (t.size() < 3 || !ToInt(t[1], index)) return fail(lineNumber, "expected <kind> <index> <name>");
        const bool empty = t[2] == "-";
        bool placed = false;
        if (kind == "sprite")
        {
            std::optional<Sprite> s;
            if (!empty)
            {
                if (t.size() != 9) return fail(lineNumber, "a sprite needs 7 fields");
                s = Sprite{};
                s->name = t[2];
                s->painter = t[8];
                if (!ToInt(t[3], s->width) || !ToInt(t[4], s->height) || !ToInt(t[5], s->xorigin) ||
                    !ToInt(t[6], s->yorigin) || !ToInt(t[7], s->frames) || s->width <= 0 || s->height <= 0 ||
                    s->frames <= 0)
                    return fail(lineNumber, "bad sprite size, origin or frame count");
            }
            placed = PutAt(out.sprites, index, std::move(s));
        }
        else if (kind == "sound")
        {
            std::optional<Sound> s;
            if (!empty)
            {
                if (t.size() != 6 || (t[4] != "stream" && t[4] != "memory"))
                    return fail(lineNumber, "a sound needs <name> <synth> <stream|memory> <licence>");
                s = Sound{t[2], t[3], t[5], t[4] == "stream"};
            }
            placed = PutAt(out.sounds, index, std::move(s));
        }
        else if (kind == "object")
        {
            std::optional<Object> o;
            Pending p{lineNumber, "-", "-"};
            if (!empty)
            {
                if (t.size() < 5) return fail(lineNumber, "an object needs <name> <parent> <sprite>");
                o = Object{};
                o->name = t[2];
                p.parent = t[3];
                p.sprite = t[4];
                for (size_t i = 5; i < t.size(); ++i)
                {
                    Event e;
                    if (!ParseEvent(t[i], e)) return fail(lineNumber, "unknown event '" + t[i] + "'");
                    o->events.push_back(e);
                }
            }
            pending.push_back(p);
            placed = PutAt(out.objects, index, std::move(o));
        }
        else if (kind == "room")
        {
            std::optional<Room> r;
            if (!empty) r = Room{t[2]};
            placed = PutAt(out.rooms, index, std::move(r));
        }
        else
            return fail(lineNumber, "unknown kind '" + kind + "'");
        if (!placed) return fail(lineNumber, "index out of order");
    }

    for (size_t i = 0; i < out.objects.size(); ++i)
    {
        if (!out.objects[i]) continue;
        Object& o = *out.objects[i];
        const Pending& p = pending[i];
        if (p.parent != "-" && (o.parent = out.FindObject(p.parent)) < 0)
            return fail(p.line, "unknown parent '" + p.parent + "'");
        if (p.sprite != "-" && (o.sprite = out.FindSprite(p.sprite)) < 0)
            return fail(p.line, "unknown sprite '" + p.sprite + "'");
        for (Event& e : o.events)
        {
            if (e.type == 4 && (e.subtype = out.FindObject(e.otherName)) < 0)
                return fail(p.line, "unknown collision object '" + e.otherName + "'");
            codeLines.push_back({e.code, EventFunctionName(o.name, e), p.line});
        }
    }

    // The code table's order is the data file's code indices: no gap, no index twice.
    for (const CodeLine& c : codeLines)
    {
        // Code ids are 100000 + the index, so the table stays below that.
        if (c.code < 0 || c.code >= kFirstCodeId) return fail(c.line, "code index out of range");
        if (size_t(c.code) >= out.code.size()) out.code.resize(size_t(c.code) + 1);
        std::string& slot = out.code[size_t(c.code)];
        if (!slot.empty()) return fail(c.line, "code " + std::to_string(c.code) + " named twice");
        slot = c.name;
    }
    for (size_t i = 0; i < out.code.size(); ++i)
        if (out.code[i].empty()) return fail(lineNumber, "code " + std::to_string(i) + " named by nothing");

    // Instance ids follow placement order across the rooms, in room order.
    int32_t nextId = kFirstInstanceId;
    for (size_t r = 0; r < out.rooms.size(); ++r)
        for (size_t i = 0; i < placeLines.size(); ++i)
        {
            const std::vector<std::string>& t = placeLines[i];
            if (t.size() != 5 && t.size() != 7) return fail(placeLineNumbers[i], "a placement needs 4 or 6 fields");
            const int32_t room = out.FindRoom(t[1]);
            if (room < 0) return fail(placeLineNumbers[i], "unknown room '" + t[1] + "'");
            if (room != int32_t(r)) continue;
            Placement p;
            p.room = room;
            p.object = out.FindObject(t[2]);
            if (p.object < 0) return fail(placeLineNumbers[i], "unknown object '" + t[2] + "'");
            if (!ToInt(t[3], p.x) || !ToInt(t[4], p.y)) return fail(placeLineNumbers[i], "bad position");
            if (t.size() == 7)
            {
                p.xscale = std::strtof(t[5].c_str(), nullptr);
                p.yscale = std::strtof(t[6].c_str(), nullptr);
            }
            p.id = nextId++;
            out.placements.push_back(p);
        }
    return true;
}

bool Load(const std::string& path, Game& out, std::string& error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
    {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    return Parse(s.str(), out, error);
}

std::string EventFunctionSuffix(const Event& e)
{
    switch (e.type)
    {
    case 0: return "Create_0";
    case 1: return "Destroy_0";
    case 2: return "Alarm_" + std::to_string(e.subtype);
    case 3: return "Step_" + std::to_string(e.subtype);
    case 4: return "Collision_" + e.otherName;
    case 5: return "Keyboard_" + std::to_string(e.subtype);
    case 7: return "Other_" + std::to_string(e.subtype);
    case 8: return "Draw_" + std::to_string(e.subtype);
    case 9: return "KeyPress_" + std::to_string(e.subtype);
    case 14: return "PreCreate_" + std::to_string(e.subtype);
    default: return "Event" + std::to_string(e.type) + "_" + std::to_string(e.subtype);
    }
}

std::string EventFunctionName(const std::string& object, const Event& e)
{
    return "tsl_Object_" + object + "_" + EventFunctionSuffix(e);
}

std::string MakeHeader(const Game& game)
{
    std::ostringstream h;
    h << "#pragma once\n// Generated by orvane-pack from Game/Assets/manifest.txt: do not edit.\n"
         "#include <cstdint>\n\nnamespace Assets\n{\n";
    auto table = [&](const char* type, const char* prefix, const auto& list)
    {
        h << "enum " << type << " : int32_t\n{\n";
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) h << "    " << prefix << list[i]->name << " = " << i << ",\n";
        h << "};\n";
    };
    table("Object", "OBJ_", game.objects);
    table("Sprite", "SPR_", game.sprites);
    table("Sound", "SND_", game.sounds);
    table("Room", "ROOM_", game.rooms);
    // The events the manifest names by a word alone, as the engine numbers them.
    h << "struct Event\n{\n    int32_t type, subtype;\n};\n";
    for (const NamedEvent& n : kEvents)
        if (!n.numbered)
            h << "constexpr Event EV_" << n.prefix << "{" << n.type << ", " << n.subtype << "};\n";
    // The code table in code-index order: X(S, name) a script, X(E, name) an event.
    h << "constexpr int32_t kCodeCount = " << game.code.size() << ";\n";
    h << "#define ASSETS_CODE_TABLE(X)";
    for (const std::string& name : game.code)
        h << " \\\n    X(" << (name.rfind("tsl_Object_", 0) == 0 ? "E" : "S") << ", " << name << ")";
    h << "\n";
    h << "constexpr int32_t kObjectCount = " << game.objects.size() << ";\n";
    h << "constexpr int32_t kSoundCount = " << game.sounds.size() << ";\n";
    h << "constexpr int32_t kRoomCount = " << game.rooms.size() << ";\n";
    // The power meter's segments: the placements of its two segment objects.
    h << "constexpr int32_t kPowMeterSegments[] = {";
    bool first = true;
    for (const Placement& p : game.placements)
    {
        const std::string& name = game.objects[size_t(p.object)]->name;
        if (name != "objPowMeterActive" && name != "objPowMeterOP") continue;
        h << (first ? "" : ", ") << p.id;
        first = false;
    }
    h << "};\n";
    h << "constexpr const char* kCredits[] = {\n";
    for (const std::string& c : game.credits)
        h << "    \"" << c << "\",\n";
    h << "};\n} // namespace Assets\n";
    return h.str();
}
} // namespace Manifest
