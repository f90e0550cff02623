#pragma once
// The shooter's asset manifest (Game/Assets/manifest.txt): the one list of
// every index that the game code and the data file share. The pack tool
// writes the data file and the game's index header from it; tests read it
// to check the code against the same numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Manifest
{
struct Sprite
{
    std::string name, painter;
    int32_t width = 0, height = 0, xorigin = 0, yorigin = 0, frames = 1;
};

struct Sound
{
    std::string name, synth, licence;
    bool streamed = false;
};

struct Event
{
    int32_t type = 0, subtype = 0, code = -1;
    std::string otherName; // collision events: the other object's name
};

struct Object
{
    std::string name;
    int32_t parent = -1, sprite = -1;
    std::vector<Event> events;
};

struct Placement
{
    int32_t room = 0, object = 0, x = 0, y = 0, id = 0;
    float xscale = 1, yscale = 1;
};

struct Room
{
    std::string name;
};

struct Game
{
    std::vector<std::optional<Sprite>> sprites;
    std::vector<std::optional<Sound>> sounds;
    std::vector<std::optional<Object>> objects;
    std::vector<std::optional<Room>> rooms;
    std::vector<Placement> placements; // in placement order; ids from 100000
    std::vector<std::string> credits;  // as written (\n and \" escapes kept)
    // The code table: each code index's function name, from the script lines
    // and the objects' events (every index named exactly once).
    std::vector<std::string> code;

    int32_t FindObject(const std::string& name) const;
    int32_t FindSprite(const std::string& name) const;
    int32_t FindRoom(const std::string& name) const;
};

constexpr int32_t kFirstInstanceId = 100000;
// A compiled function's own id as stored: this plus its code index.
constexpr int32_t kFirstCodeId = 100000;

// Reads the manifest text; false with a message naming the line when a line
// cannot be read or names something unknown.
bool Parse(const std::string& text, Game& out, std::string& error);
bool Load(const std::string& path, Game& out, std::string& error);

// The event's name as the compiled function names it ("Create_0",
// "Collision_BasicEnemy", "Draw_73", "KeyPress_32", ...).
std::string EventFunctionSuffix(const Event& e);
// The code-table name of an object's event: "tsl_Object_<object>_<suffix>".
std::string EventFunctionName(const std::string& object, const Event& e);

// The C++ header the game code includes.
std::string MakeHeader(const Game& game);
} // namespace Manifest
