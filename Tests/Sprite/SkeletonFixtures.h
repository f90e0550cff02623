#pragma once
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Libs/Skeleton/Skeleton.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Skeleton and atlas texts written for these tests. Coordinates in the JSON
// are y up, as skeleton files give them.
namespace SkeletonFixture
{
// A skeleton sprite's payload as the data file stores it (version 2): the
// scrambled JSON and atlas texts, then one page record of the given size.
inline std::vector<uint8_t> ChunkPayload(const std::string& json, const std::string& atlas, uint32_t pageWidth,
                                         uint32_t pageHeight)
{
    std::vector<uint8_t> out(20);
    const uint32_t words[5] = {2, 0, uint32_t(json.size()), uint32_t(atlas.size()), 1};
    std::memcpy(out.data(), words, 20);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), atlas.begin(), atlas.end());
    Skeleton_Scramble(out.data() + 20, uint32_t(json.size()));
    Skeleton_Scramble(out.data() + 20 + json.size(), uint32_t(atlas.size()));
    const uint32_t page[3] = {pageWidth, pageHeight, 0};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(page), reinterpret_cast<const uint8_t*>(page) + 12);
    return out;
}

inline const char* kAtlas = R"(hero.png
size: 64, 32
format: RGBA8888
filter: Linear, Linear
repeat: none
pma: true
head
  bounds: 0, 0, 16, 16
body
  bounds: 16, 0, 32, 16
  rotate: 90
  index: 2

extra.png
size: 32, 32
filter: Nearest, Nearest
repeat: xy
arm
  bounds: 2, 4, 8, 8
  offsets: 1, 1, 10, 10
)";

// Bones: root, hip (y 10), arm (on hip, x 5). Slots in draw order: body,
// head (additive), clip (clipping polygon ending at head), box (bounding
// box), arm (weighted mesh over hip and arm).
inline const char* kJson = R"({
"skeleton": { "spine": "4.0.00", "width": 40, "height": 40 },
"bones": [
  { "name": "root" },
  { "name": "hip", "parent": "root", "y": 10 },
  { "name": "arm", "parent": "hip", "x": 5, "length": 10 },
  { "name": "target", "parent": "root", "x": 0, "y": 30 }
],
"slots": [
  { "name": "body", "bone": "hip", "attachment": "body" },
  { "name": "head", "bone": "hip", "attachment": "head", "blend": "additive", "color": "ff800080", "dark": "102030" },
  { "name": "clip", "bone": "root", "attachment": "clipper" },
  { "name": "box", "bone": "root", "attachment": "hitbox" },
  { "name": "arm", "bone": "arm", "attachment": "arm" }
],
"ik": [ { "name": "aim", "bones": [ "arm" ], "target": "target", "mix": 0 } ],
"skins": [
  { "name": "default", "attachments": {
    "body": { "body": { "width": 32, "height": 16 } },
    "head": { "head": { "width": 16, "height": 16, "y": 8 } },
    "clip": { "clipper": { "type": "clipping", "end": "head", "vertexCount": 6,
                            "vertices": [ -20, -20, 20, -20, 20, 0, 0, 0, 0, 20, -20, 20 ] } },
    "box": { "hitbox": { "type": "boundingbox", "vertexCount": 4, "vertices": [ -10, -10, 10, -10, 10, 10, -10, 10 ] } },
    "arm": { "arm": { "type": "mesh", "uvs": [ 0, 0, 1, 0, 1, 1 ], "triangles": [ 0, 1, 2 ],
                      "vertices": [ 2, 1, 0, 0, 0.5, 2, 0, 0, 0.5,  1, 2, 4, 0, 1,  1, 1, 0, 4, 1 ], "hull": 3 } }
  } },
  { "name": "alt", "attachments": { "head": { "head2": { "path": "head", "width": 8, "height": 8 } } } }
],
"events": { "step": { "int": 3, "float": 0.5, "string": "s" } },
"animations": {
  "walk": {
    "bones": { "hip": { "rotate": [ { "time": 0, "value": 0 }, { "time": 1, "value": 90 } ] } },
    "events": [ { "time": 0.25, "name": "step" }, { "time": 0.75, "name": "step", "string": "x", "int": 7 } ]
  },
  "pose": {
    "bones": { "hip": { "rotate": [ { "value": 40 } ] } },
    "slots": {
      "head": { "attachment": [ { "time": 0.5, "name": "head2" } ],
                "rgba": [ { "time": 0, "color": "ffffffff" }, { "time": 1, "color": "00000000" } ] }
    },
    "drawOrder": [ { "time": 0.5, "offsets": [ { "slot": "body", "offset": 1 } ] } ],
    "deform": { "default": { "arm": { "arm": [ { "time": 0 }, { "time": 1, "offset": 0, "vertices": [ 2, 0 ] } ] } } }
  },
  "lift": { "bones": { "hip": { "rotate": [ { "value": 80 } ] } } }
}
})";
} // namespace SkeletonFixture
