/*
 * Builds complete file images in memory through a Writer and stores them in the folder named on
 * the command line. The builder functions return bytes and share no state, and main does all the
 * disk work. Game runs once per format version and puts the output of VectorPayload inside two of
 * its sprites; main also writes that output on its own. Within Game the order of the Writer calls
 * matters: the code chunk and the texture page list hand back references that later calls take as
 * arguments.
 */
#include "DataFile/Writer.h"

#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <sys/stat.h>

// Writes a few sound data files (every chunk the writer knows) as the fuzzer's starting corpus.
using namespace DataFile;

namespace
{
// A vector payload with every fill kind, fringes, a clipping placement and
// masks; version 7 carries a palette and a raw picture inside.
std::vector<uint8_t> VectorPayload(uint32_t version)
{
    VectorDef v;
    v.version = version;
    VectorItemDef shape;
    shape.id = 1;
    VectorSubShapeDef sub;
    VectorFillDef solid, linear, radial, bitmap;
    solid.colour = 0xFF2040FF;
    linear.kind = radial.kind = 2;
    radial.gradientKind = 1;
    linear.stops = radial.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    if (version >= 8)
        linear.tpe = 0;
    bitmap.kind = 3;
    // Matches picture.id below, so the bitmap fill finds its picture by id.
    bitmap.bitmapId = 2;
    sub.fills = {solid, linear, radial, bitmap};
    sub.lines = {0xFF00FF00};
    // One mesh per entry of sub.fills, so the bound of 4 must follow that list. lineStyle stays 0
    // because sub.lines has a single entry.
    for (int32_t style = 0; style < 4; ++style)
    {
        VectorMeshDef m;
        m.fillStyle = style;
        m.lineStyle = 0;
        m.fillVerts = {0, 0, 80, 0, 80, 80};
        m.fillTris = {0, 1, 2};
        m.lineVerts = {0, 0, 4, 0, 0, 4};
        m.lineTris = {0, 1, 2};
        m.fillFringe = {0, 1, 1, 2};
        m.fillOffsets = {-1, -1, 1, -1, 1, 1};
        m.lineFringe = {0, 1};
        m.lineOffsets = {0, 1, 0, 1, 1, 0};
        sub.meshes.push_back(m);
    }
    shape.subShapes = {sub};
    VectorItemDef picture;
    picture.kind = 2;
    picture.id = 2;
    picture.width = picture.height = 2;
    if (version >= 8)
        picture.tpe = 0;
    else
    {
        // Pixels travel inside the payload below version 8. The bytes of a are only 0 and 1, which
        // fit the two four-byte entries of c.
        picture.format = 5;
        picture.a = {0, 1, 0, 0, 1, 0, 0, 0};
        picture.c = {1, 2, 3, 255, 4, 5, 6, 255};
    }
    // Copied after the version branch, so at version 8 it differs from picture only in its id.
    // Below 8 the pixels are replaced by 2 * 2 * 4 = 16 raw bytes and c is emptied.
    VectorItemDef raw = picture;
    raw.id = 3;
    if (version < 8)
    {
        raw.format = 6;
        raw.a.assign(16, 0x7F);
        raw.c.clear();
    }
    // The shape sits at position 1 and also has id 1, so the placements' item = 1 means the shape
    // by either reading. Keep the two equal when reordering.
    v.items = {picture, shape, raw};
    v.bounds = {0, 80, 0, 80};
    VectorFrameDef frame;
    frame.bounds = {0, 80, 0, 80};
    VectorPlacementDef clip;
    clip.item = 1;
    clip.depth = 1;
    clip.clipDepth = 2;
    VectorPlacementDef drawn;
    drawn.item = 1;
    drawn.depth = 2;
    drawn.mul = {-256, 256, 128, 256};
    drawn.add = {255, 0, 0, 0};
    frame.placements = {clip, drawn, drawn};
    // The list holds copies, so only the last one moves. The depths become 1, 2 and 3, and with
    // clipDepth 2 one drawn copy lies at the clip's limit and the other past it.
    frame.placements[2].depth = 3;
    v.frames = {frame, frame};
    v.maskWidth = v.maskHeight = 4;
    v.masks = {{0x83, 0x03, 0x87}, {0xFF}};
    return BuildVectorPayload(v);
}

// The version picks the layout in three ways: nu switches the code, variable and function chunks
// from 15 on, major serves sprites and tilesets, and objects and fonts take the version itself.
std::vector<uint8_t> Game(uint8_t version)
{
    const bool nu = version >= 15;
    Writer w;
    Header h;
    h.version = version;
    h.projectName = "Fuzz";
    h.displayName = "Fuzz";
    h.roomOrder = {0, 1};
    w.AddHeader(h);
    OptionsNew o;
    o.constants = {{"@@DrawColour", "0xFF00FF"}, {"@@SleepMargin", "2"}, {"k", "v"}};
    w.AddOptions(o);
    w.StringChunk();
    std::vector<uint8_t> code;
    // Each round adds an instruction word and a zero word, 8 bytes together, so the four pairs
    // start at offsets 0, 8, 16 and 24. The At calls below use exactly these: 16 and 24 for the
    // variable, 0 and 8 for the function.
    for (int i = 0; i < 4; ++i)
    {
        AppendWord(code, Instruction(0xD9, 2, 0));
        AppendWord(code, 0);
    }
    // Must come before the variables and functions, which need c to turn an entry number and a
    // byte offset into a reference.
    CodeChunk c = w.AddCode({{"a", code}, {"b", code, 0, 0, 8, 0}}, nu);
    w.AddVariables({{"v", 0, 0, {c.At(0, 16), c.At(0, 24)}}}, nu, 1, 1, 1);
    w.AddFunctions({{"f", {c.At(0, 0), c.At(0, 8)}}}, nu, {{"a", {"x"}}});
    w.AddScripts({Script{"s", 1, false}, std::nullopt});
    w.AddGlobalInit({0});
    w.AddGameEnd({1});
    // Objects with a parent, events and a physics shape; rooms with views,
    // backgrounds, instances and tiles, so the fuzzer starts inside them.
    std::vector<std::optional<ObjectDef>> objects(2);
    objects[0] = ObjectDef{};
    objects[0]->name = "oParent";
    objects[0]->events = {{0, 0, 0}, {3, 0, 1}, {4, 1, 0}};
    objects[1] = ObjectDef{};
    objects[1]->name = "oChild";
    // Index of oParent in this same list.
    objects[1]->parent = 0;
    objects[1]->usesPhysics = true;
    objects[1]->vertices = {{0, 0}, {4, 0}, {4, 4}};
    w.AddObjects(objects, version);
    std::vector<std::optional<RoomDef>> rooms(2);
    rooms[0] = RoomDef{};
    rooms[0]->name = "rFirst";
    rooms[0]->caption = "First";
    rooms[0]->flags = 1;
    rooms[0]->backgrounds.resize(1);
    rooms[0]->views.resize(1);
    rooms[0]->instances = {{16, 32, 1, 100001, 0}, {0, 0, 0, 100002}};
    rooms[0]->tiles = {{1, 2, 0, 0, 0, 16, 16, 5, 10000001}};
    rooms[1] = RoomDef{};
    rooms[1]->name = "rSecond";
    // A layer list of every kind, with effect parameters.
    rooms[1]->version = 2;
    DataFile::LayerDef inst;
    inst.name = "Instances";
    inst.id = 1;
    inst.type = 2;
    inst.instances = {100003};
    DataFile::LayerDef back;
    back.name = "Back";
    back.id = 2;
    back.type = 1;
    back.depth = 100;
    back.effectType = "_filter_tint";
    // The values are all given as strings, even the number and the colour; the leading 0, 1 and 2
    // tell the three apart.
    back.effectProperties = {{0, "g_A", std::string("0.5")}, {1, "g_C", std::string("#FF0000FF")},
                             {2, "g_S", std::string("text")}};
    DataFile::LayerDef assets;
    assets.id = 3;
    assets.type = 3;
    assets.tiles = {{1, 2, 0, 0, 0, 16, 16}};
    assets.sprites = {{"spr", 0, 4, 4}};
    assets.sequences = {{"seq", 0, 4, 4}};
    assets.particles = {{"ps", 0, 4, 4}};
    DataFile::LayerDef map;
    map.name = "Map";
    map.id = 4;
    map.type = 4;
    map.mapWidth = 2;
    map.mapHeight = 2;
    // mapWidth * mapHeight words, here 2 * 2 = 4. Change all three together.
    map.tileWords = {1, 2, 3, 4};
    rooms[1]->layers = {inst, back, assets, map};
    w.AddRooms(rooms);
    // Particle emitters (one without a name) and a system that lists both.
    ParticleEmitterDef burst;
    burst.name = "emBurst";
    burst.mode = 1;
    burst.number = -3;
    ParticleEmitterDef stream;
    stream.delayMin = 2;
    stream.delayMax = 5;
    w.AddParticleEmitters({burst, stream});
    // The closing {0, 1} are the positions of burst and stream in the emitter list just added.
    w.AddParticleSystems({ParticleSystemDef{"psFuzz", 4, 8, 0, 1, {0, 1}}});
    w.AddFeatures({"feat", std::nullopt});
    // Filled by AddTexturePages and then passed to the sprites, tilesets and fonts, so the pages
    // have to be added first. It describes one page entry, which is why the frames and entry
    // fields below all use 0.
    std::vector<Ref> entries;
    w.AddTexturePages({PageEntry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}}, &entries);
    // Sprites in every record layout, with masks and nine-slice settings,
    // and tilesets with an animation table.
    const int32_t major = version >= 8 ? h.major : 1;
    // Slots 0 to 3 come from the loop and 5 and 6 are the vector sprites. Slot 4 stays empty, so
    // the list also has a gap.
    std::vector<std::optional<SpriteDef>> sprites(7);
    for (size_t i = 0; i < 4; ++i)
    {
        SpriteDef s;
        s.name = "spr" + std::to_string(i);
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = {0, 0};
        // One mask per frame. A row of 4 pixels rounds up to one byte, so 4 rows take 4 bytes.
        s.masks = {std::vector<uint8_t>(4, 0xF0), std::vector<uint8_t>(4, 0x60)};
        sprites[i] = s;
    }
    sprites[0]->layout = SpriteDef::Layout::Legacy;
    sprites[1]->layout = SpriteDef::Layout::CountAt60;
    sprites[2]->version = 1;
    sprites[3]->nineSlice = std::array<uint32_t, 10>{1, 1, 1, 1, 1, 0, 1, 2, 3, 4};
    // Vector sprites: one on texture pages (payload version 8), one with its
    // pictures inside (version 7).
    sprites[5] = *sprites[3];
    sprites[5]->name = "vec8";
    sprites[5]->type = 1;
    // The copy of slot 3 brought its nine-slice settings along; they are dropped here, while size,
    // frames and masks are kept.
    sprites[5]->nineSlice.reset();
    sprites[5]->payload = VectorPayload(8);
    sprites[6] = sprites[5];
    sprites[6]->name = "vec7";
    // Has to agree with the version given to VectorPayload on the next line. Slot 5 keeps the
    // default for its version 8 payload.
    sprites[6]->vectorVersion = 7;
    sprites[6]->payload = VectorPayload(7);
    // major is 1 only below game version 8, so of the versions main asks for just 7 takes that
    // path.
    w.AddSprites(sprites, major, entries);
    w.AddPaths({PathDef{"pth", 1, 1, 4, {{0, 0, 100}, {8, 8, 50}}}, std::nullopt});
    TagsDef tags;
    tags.tags = {"t0", "t1"};
    // The key holds a kind in the top byte and an index in the low 24 bits: the first is
    // 0x01000005, the second 0x05000000. The tag names used here all appear in tags.tags.
    tags.assets = {{(1u << 24) | 5u, {"t0", "t1"}}, {(5u << 24) | 0u, {"t1"}}};
    w.AddTags(tags);
    std::vector<std::optional<TilesetDef>> tilesets(3);
    tilesets[0] = TilesetDef{};
    tilesets[0]->name = "tiles";
    tilesets[0]->entry = 0;
    tilesets[0]->tileWidth = tilesets[0]->tileHeight = 2;
    // Two columns of 2-pixel tiles fill the 4-pixel page entry, and two such rows give the
    // tileCount of 4.
    tilesets[0]->columns = 2;
    tilesets[0]->framesPerTile = 2;
    tilesets[0]->tileCount = 4;
    tilesets[0]->frameLength = 100000;
    // framesPerTile * tileCount = 8 values, read in pairs per tile: tiles 0 and 3 stay as they
    // are, while 1 goes to 2 and 2 goes to 1. Values must stay below tileCount.
    tilesets[0]->frames = {0, 0, 1, 2, 2, 1, 3, 3};
    tilesets[2] = TilesetDef{};
    tilesets[2]->name = "old";
    tilesets[2]->version = 1;
    w.AddTilesets(tilesets, major, entries);
    // Fonts in the record layout of the version, one slot empty, glyphs
    // with kerning pairs.
    std::vector<std::optional<DataFile::FontDef>> fonts(2);
    fonts[0] = DataFile::FontDef{};
    fonts[0]->name = "fnt";
    fonts[0]->displayName = "Face";
    fonts[0]->entry = 0;
    fonts[0]->sdfSpread = 4;
    // Makes glyphs for characters 32 to 35, and the kerning pairs name 32 and 33, both in that
    // range. This c hides the CodeChunk of the same name.
    for (uint16_t c = 32; c < 36; ++c)
        fonts[0]->glyphs.push_back({c, 0, 0, 2, 2, 3, 0, {{32, -1}, {33, 1}}});
    w.AddFonts(fonts, version, entries);
    Texture t;
    t.width = t.height = 4;
    t.data = {1, 2, 3, 4};
    w.AddTextures({t});
    return w.Build();
}

// Sequences of every track kind (links, tags, embedded curves, message and
// moment keys), animation curves and timelines. The sequence chunk comes
// before the string pool, which its alignment needs.
std::vector<uint8_t> Sequences()
{
    Writer w;
    Header h;
    h.projectName = "FuzzSeq";
    w.AddHeader(h);
    auto key = [](float frame, std::vector<SeqChannelDef> channels) {
        return SeqKeyframeDef{frame, 4, 0, 0, std::move(channels)};
    };
    CurveDef curve{"curve", {CurveChannelDef{"c", 1, 4, {{0, 0}, {0.5f, 1, 0, 0, 0.1f, 0}, {1, 0}}}}};
    // Takes the type without its prefix: "RealTrack" gives type "GMRealTrack" and name
    // "RealTrack".
    auto track = [](const char* type, std::vector<SeqKeyframeDef> keys) {
        SeqTrackDef t;
        t.type = std::string("GM") + type;
        t.name = type;
        t.keyframes = std::move(keys);
        return t;
    };
    SequenceDef s;
    s.name = "seq";
    s.length = 30;
    // Just short of the length of 30, so the key lies at the very end of the sequence but still
    // inside it.
    s.messages = {key(29.9999f, {{0, {1, "msg"}}})};
    // The first number counts the names that follow, so {1, "f"} has one and {0} has none.
    s.moments = {key(1, {{0, {1, "f"}}}), key(2, {{0, {0}}})};
    SeqTrackDef real = track("RealTrack", {key(0, {{0, {0, 1, uint32_t(-1)}, curve}})});
    real.curves = {std::nullopt, curve};
    real.tags = {{0, 0}, {1, 0}, {2, 0}, {9, 0}};
    SeqTrackDef clip = track("ClipMaskTrack", {});
    clip.subTracks = {track("ClipMask_Mask", {}), track("ClipMask_Subject", {})};
    SeqTrackDef group = track("GroupTrack", {});
    group.subTracks = {track("GraphicTrack", {key(0, {{0, {1}}})})};
    // Both keys of the first track start at frame 0; they differ in channel, 0 and 1.
    s.tracks = {track("GraphicTrack", {key(0, {{0, {1}}}), key(0, {{1, {2}}})}),
                track("AudioTrack", {key(0, {{0, {1, 2, 0}}})}),
                real,
                track("ColourTrack", {key(0, {{0, {0xFF00FF00u, 0, 0}}})}),
                track("BoolTrack", {key(0, {{0, {0x101}}})}),
                track("StringTrack", {key(0, {{0, {"text"}}})}),
                track("SequenceTrack", {key(0, {{0, {0}}})}),
                clip,
                group,
                track("SpriteFramesTrack", {key(0, {{0, {2}}})}),
                track("InstanceTrack", {key(0, {{0, {0}}})}),
                track("TextTrack", {key(0, {{0, {"t", 1, 0x101, 0}}})}),
                track("ParticleTrack", {key(0, {{0, {0}}})})};
    s.events = {{0, "f"}, {3, "g"}};
    w.AddSequences({s, std::nullopt});
    // A sprite whose frames come from a sequence of its own.
    auto own = std::make_shared<SequenceDef>();
    own->name = "own";
    own->length = 4;
    own->tracks = {track("SpriteFramesTrack", {key(0, {{0, {0}}}), key(2, {{0, {1}}})})};
    SpriteDef sprite;
    sprite.name = "spr_own";
    sprite.width = sprite.height = 4;
    sprite.sequence = own;
    // No texture pages are added here and the sprite lists no frames of its own, so the entry list
    // is empty.
    w.AddSprites({sprite}, h.major, {});
    w.AddCurves({curve, CurveDef{}});
    w.AddTimelines({TimelineDef{"tl", {{1, -1}, {5, -2}}}, std::nullopt});
    return w.Build();
}
} // namespace

// Returns 2 when the folder argument is missing, 1 as soon as a file cannot be opened, leaving the
// earlier files in place, and 0 at the end.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // The result is ignored because the folder may exist already. If it cannot be made, for
    // example because its parent is missing, the first fopen fails and ends the run.
    mkdir(dir.c_str(), 0755);
    // The values lie on both sides of the switches in Game: 7 is below the major switch at 8, and
    // 14 and 15 are either side of nu.
    for (uint8_t v : {uint8_t(7), uint8_t(13), uint8_t(14), uint8_t(15), uint8_t(17)})
    {
        std::vector<uint8_t> f = Game(v);
        std::string name = dir + "/game_v" + std::to_string(v) + ".win";
        FILE* out = std::fopen(name.c_str(), "wb");
        if (!out)
            return 1;
        std::fwrite(f.data(), 1, f.size(), out);
        std::fclose(out);
    }
    // Bare payloads with no game file around them, one for each side of the version 8 branch in
    // VectorPayload.
    for (uint32_t v : {7u, 8u})
    {
        const std::vector<uint8_t> payload = VectorPayload(v);
        FILE* out = std::fopen((dir + "/vector_v" + std::to_string(v) + ".kxs").c_str(), "wb");
        if (!out)
            return 1;
        std::fwrite(payload.data(), 1, payload.size(), out);
        std::fclose(out);
    }
    std::vector<uint8_t> f = Sequences();
    FILE* out = std::fopen((dir + "/sequences.win").c_str(), "wb");
    if (!out)
        return 1;
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
    return 0;
}
