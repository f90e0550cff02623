#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Builds game data files (and debug-information files) byte for byte: the
// FORM container, chunks in the order they are added, the string pool, and
// every absolute offset between them. Chunks are filled through small append
// calls; positions that refer to other places are left as fix-ups and are
// resolved when the file is built. Tests use the same calls to make files
// with damage in them (raw chunk bytes, wrong sizes, wrong offsets).
namespace DataFile
{

// A place in the file being built: a byte inside a chunk's payload, a string
// of the pool (the first character), or a raw absolute offset. The default
// value is "none" and is written as 0.
struct Ref
{
    enum Kind : uint8_t
    {
        None,
        InChunk,
        String,
        Absolute
    };
    Kind kind = None;
    int32_t chunk = -1; // InChunk: chunk id
    uint32_t value = 0; // InChunk: payload position; String: pool index; Absolute: offset

    static Ref Abs(uint32_t offset) { return {Absolute, -1, offset}; }
    Ref Plus(uint32_t bytes) const
    {
        Ref r = *this;
        r.value += bytes;
        return r;
    }
};

class Chunk
{
  public:
    Chunk(std::string tag, int32_t id) : m_tag(std::move(tag)), m_id(id) {}

    const std::string& Tag() const { return m_tag; }
    int32_t Id() const { return m_id; }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }

    // Appends; each returns the payload position of what it wrote.
    uint32_t U8(uint8_t v);
    uint32_t U16(uint16_t v);
    uint32_t I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    uint32_t U32(uint32_t v);
    uint32_t I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    uint32_t U64(uint64_t v);
    uint32_t F32(float v);
    uint32_t F64(double v);
    uint32_t Bytes(const void* data, size_t n);
    uint32_t Zeros(size_t n);
    uint32_t CString(std::string_view s); // characters and a 0 byte
    // A u32 that receives the absolute offset of r (plus addend) at build time.
    uint32_t Offset(Ref r, int32_t addend = 0);

    // Overwrites at a payload position (the payload grows when needed).
    void SetU16(uint32_t pos, uint16_t v);
    void SetU32(uint32_t pos, uint32_t v);
    void SetOffset(uint32_t pos, Ref r, int32_t addend = 0);

    // A table of count record offsets, then the records: writeOne(i) writes
    // record i, and its slot points where the record begins (a record that
    // writes nothing leaves its slot 0). Returns the table's position.
    template <class WriteOne> uint32_t RecordTable(size_t count, WriteOne&& writeOne)
    {
        const uint32_t table = Size();
        for (size_t i = 0; i < count; ++i)
            U32(0);
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t start = Size();
            writeOne(i);
            if (Size() != start) SetOffset(table + 4 * uint32_t(i), At(start));
        }
        return table;
    }

    Ref At(uint32_t pos) const { return {Ref::InChunk, m_id, pos}; }
    Ref Here() const { return At(Size()); }

    std::vector<uint8_t>& Raw() { return m_bytes; }
    const std::vector<uint8_t>& Raw() const { return m_bytes; }

    // Damage: the size written in the chunk header instead of the real one.
    std::optional<uint32_t> sizeOverride;

    struct Fixup
    {
        uint32_t pos;
        Ref target;
        int32_t addend;
    };
    const std::vector<Fixup>& Fixups() const { return m_fixups; }

  private:
    void Put(uint32_t pos, const void* data, size_t n);
    std::string m_tag;
    int32_t m_id;
    std::vector<uint8_t> m_bytes;
    std::vector<Fixup> m_fixups;
};

// Layout forms of the reference chains of the function and variable chunks.
enum class ChainForm : uint8_t
{
    FunctionOld,
    FunctionNew,
    VariableOld,
    VariableNew
};

// ---------------------------------------------------------------------------
// Record descriptions for the helpers of Writer.

struct Header
{
    uint8_t debugOff = 1;
    uint8_t version = 15;
    std::optional<std::string> gameName, configName, projectName, displayName;
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 0;
    std::array<uint32_t, 4> guid{};
    int32_t major = 2; // not written below version 8, where the room count sits there
    uint32_t width = 640, height = 384, flags = 0;
    uint64_t featureFlags = 0;
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f; // written from version 14 when major >= 2
};

struct OptionConstant
{
    std::string name, value;
};

struct OptionsNew
{
    int32_t marker = -1;
    int32_t format = 2;
    // The runtime's own defaults: cursor shown, Alt+Enter, arrays copy on write.
    uint64_t switches = (1ull << 4) | (1ull << 9) | (1ull << 29);
    uint32_t windowColour = 0;
    std::vector<OptionConstant> constants;
};

struct OptionsOld
{
    bool fullScreen = false, showCursor = true, altEnter = true, freeze = false, errorsFatal = false;
    uint32_t windowColour = 0;
    std::vector<OptionConstant> constants;
};

struct CodeEntry
{
    std::string name;
    std::vector<uint8_t> code;
    uint16_t locals = 0;     // extended layout
    uint16_t argsWord = 0;   // extended layout: low 13 bits arguments, top 3 flags
    uint32_t start = 0;      // extended layout
    int32_t sharesWith = -1; // extended layout: use that earlier entry's byte code
};

struct CodeChunk
{
    int32_t chunk = -1;
    std::vector<Ref> records; // one per entry
    std::vector<Ref> code;    // first byte of each entry's byte code
    // A position inside entry i's byte code.
    Ref At(size_t entry, uint32_t byteOffset) const { return code[entry].Plus(byteOffset); }
};

struct FunctionRefs
{
    std::string name;
    std::vector<Ref> uses; // each use: its instruction word
    std::optional<uint32_t> countOverride{};
    std::optional<Ref> firstOverride{};
};

struct VariableRefs
{
    std::string name;
    int32_t instanceKind = -1;
    int32_t variableId = -1;
    std::vector<Ref> uses; // each use: its instruction word
    std::optional<uint32_t> countOverride{};
    std::optional<Ref> firstOverride{};
};

struct CodeLocals
{
    std::string codeName;
    std::vector<std::string> locals;
};

struct Script
{
    std::string name;
    uint32_t codeIndex = 0;
    bool constructor = false;
};

struct Texture
{
    uint32_t flags = 0, mips = 0, width = 0, height = 0, groupNumber = 0;
    std::vector<uint8_t> data; // empty: the image lives elsewhere (offset 0)
    std::optional<uint32_t> lengthOverride;
};

// A TGIN record: textures are TXTR indices; the other lists hold asset indices.
struct TextureGroupDef
{
    std::string name, directory, extension = ".png";
    uint32_t type = 0; // 0 default, 1 dynamic
    std::vector<uint32_t> textures, sprites, fonts, tilesets;
};

struct PageEntry
{
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int16_t xOffset = 0, yOffset = 0;
    uint16_t cropWidth = 0, cropHeight = 0, frameWidth = 0, frameHeight = 0;
    int16_t texture = 0;
};

struct SoundDef
{
    std::string name;
    int32_t kind = 101;
    float gain = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;
};

// An object event: only the first action is read; its code index is its ninth word.
struct ObjectEvent
{
    int32_t type = 0;
    int32_t subtype = 0;
    int32_t codeIndex = -1;
    uint32_t actionCount = 1; // 0: a record without actions
};

struct ObjectDef
{
    std::string name;
    uint32_t sprite = 0xFFFFFFFF;
    bool visible = true, managed = false, solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1, mask = -1;
    // Physics block (format 6 and later; friction, awake and kinematic from 9).
    bool usesPhysics = false, sensor = false;
    int32_t shape = 0;
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    std::vector<std::pair<float, float>> vertices;
    float friction = 0.2f;
    bool awake = true, kinematic = false;
    std::vector<ObjectEvent> events;
};

struct RoomBackgroundDef
{
    uint32_t visible = 0, foreground = 0;
    int32_t tileset = -1, x = 0, y = 0;
    uint32_t tileH = 1, tileV = 1;
    int32_t hspeed = 0, vspeed = 0;
    uint32_t stretch = 0;
};

struct RoomViewDef
{
    int32_t visible = 0, viewX = 0, viewY = 0, viewW = 640, viewH = 480;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};

struct RoomInstanceDef
{
    int32_t x = 0, y = 0, object = 0, id = 0;
    uint32_t creationCode = 0xFFFFFFFF;
    float xscale = 1, yscale = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
    uint32_t preCreateCode = 0xFFFFFFFF;
};

struct RoomTileDef
{
    int32_t x = 0, y = 0, tileset = 0, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

// Layer records of a room (format 2 and later).
struct LayerEffectPropertyDef
{
    uint32_t type = 0; // 0 float, 1 colour, 2 string
    std::string name;
    std::optional<std::string> value; // absent: offset 0
};

struct LayerSpriteDef
{
    std::string name;
    int32_t sprite = 0, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float speed = 1;
    int32_t speedType = 0;
    float frame = 0, angle = 0;
};

struct LayerSequenceDef
{
    std::string name;
    int32_t sequence = 0, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float speed = 1;
    int32_t speedType = 0;
    float headPosition = 0, angle = 0;
};

struct LayerParticleDef
{
    std::string name;
    int32_t system = 0, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
};

struct LayerDef
{
    std::optional<std::string> name;
    int32_t id = 0, type = 0, depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    uint32_t visible = 1, effectEnabled = 1;
    std::optional<std::string> effectType;
    std::vector<LayerEffectPropertyDef> effectProperties;
    // Type 1: background.
    uint32_t bgVisible = 1, bgForeground = 0;
    int32_t bgSprite = 0;
    uint32_t bgHtiled = 0, bgVtiled = 0, bgStretch = 0, bgColour = 0xFFFFFFFF;
    float bgIndex = 0, bgSpeed = 1;
    int32_t bgSpeedType = 0;
    // Type 2: instance ids.
    std::vector<int32_t> instances;
    // Type 3: assets.
    std::vector<RoomTileDef> tiles;
    std::vector<LayerSpriteDef> sprites;
    std::vector<LayerSequenceDef> sequences;
    std::vector<LayerParticleDef> particles;
    // Type 4: tilemap.
    int32_t tileset = 0, mapWidth = 0, mapHeight = 0;
    std::vector<uint32_t> tileWords;
};

struct RoomDef
{
    std::string name, caption;
    uint32_t width = 640, height = 384, speed = 60;
    bool persistent = false;
    uint32_t colour = 0, showColour = 1;
    uint32_t creationCode = 0xFFFFFFFF;
    uint16_t flags = 0;  // bit 0 views, bit 1 clear view background, bit 2 keep the display
    int16_t version = 1; // 2: layers, 3: sequences
    std::vector<RoomBackgroundDef> backgrounds;
    std::vector<RoomViewDef> views;
    std::vector<RoomInstanceDef> instances;
    std::vector<RoomTileDef> tiles;
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    Ref layerList, sequenceList;
    // Written inside the record when layerList is not given.
    std::vector<LayerDef> layers;
    // Sequence indices, written inside the record when sequenceList is not given.
    std::vector<int32_t> sequences;
};

// A SPRT record. Frames name texture page entries by position in the entry
// list handed to AddSprites (-1: no entry).
struct SpriteDef
{
    enum class Layout : uint8_t
    {
        Legacy,
        CountAt60,
        Extended
    };
    std::string name;
    int32_t width = 1, height = 1;
    int32_t bboxLeft = 0, bboxRight = 0, bboxBottom = 0, bboxTop = 0;
    uint32_t transparent = 1, smooth = 0, preload = 1, bboxMode = 0, collisionKind = 1;
    int32_t xorigin = 0, yorigin = 0;
    Layout layout = Layout::Extended;
    uint32_t version = 3; // extended layout
    uint32_t type = 0;    // 0 bitmap, 1 vector, 2 skeleton
    float speed = 30.0f;
    uint32_t speedType = 0;
    std::vector<int32_t> frames;
    std::vector<std::vector<uint8_t>> masks; // each height x ((width + 7) >> 3) bytes
    // left, top, right, bottom, enabled, five tile modes
    std::optional<std::array<uint32_t, 10>> nineSlice;
    uint32_t vectorVersion = 8;   // vector body
    std::vector<uint8_t> payload; // vector or skeleton payload after the entry table
    // Its own sequence (extended layout of version 2 and later, major version 2).
    std::shared_ptr<const struct SequenceDef> sequence;
};

// A vector payload (SPRT vector body or a whole ".kxs" file), written with
// BuildVectorPayload. Every element takes a 4-byte slot.
struct VectorMeshDef
{
    uint32_t h0 = 0;
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillVerts;     // pairs
    std::vector<uint32_t> edges;      // pairs
    std::vector<uint32_t> fillTris;   // triples
    std::vector<float> lineVerts;     // pairs
    std::vector<uint32_t> lineTris;   // triples
    std::vector<uint32_t> fillFringe; // pairs (version 5 and later)
    std::vector<float> fillOffsets;   // pairs (version 5 and later)
    std::vector<uint32_t> lineFringe; // pairs (version 6 and later)
    std::vector<float> lineOffsets;   // pairs (version 6 and later)
    // Damage: counts written instead of the real ones (index: header word).
    std::vector<std::pair<int, uint32_t>> countOverrides;
};
struct VectorFillDef
{
    uint32_t kind = 1;            // 1 solid, 2 gradient, 3 bitmap, other: empty
    uint32_t colour = 0xFFFFFFFF; // solid: red in the low byte
    uint32_t gradientKind = 0;
    int32_t tpe = -1; // gradient, version 8 and later
    std::array<float, 6> matrix{1, 0, 0, 0, 1, 0};
    std::vector<std::pair<uint32_t, uint32_t>> stops; // ratio, colour
    uint32_t fillMode = 0, bitmapId = 0;
};
struct VectorSubShapeDef
{
    std::vector<VectorFillDef> fills;
    std::vector<uint32_t> lines;
    std::vector<VectorMeshDef> meshes;
};
struct VectorItemDef
{
    uint32_t kind = 1; // 1 shape, 2 bitmap
    uint32_t id = 0;
    std::array<uint32_t, 4> bounds{};
    std::vector<VectorSubShapeDef> subShapes;
    // Bitmap: format, size, and either an entry index (version 8 and later)
    // or the A, B and C data.
    uint32_t format = 6;
    int32_t width = 0, height = 0, tpe = -1;
    std::vector<uint8_t> a, b, c;
};
struct VectorPlacementDef
{
    uint32_t present = 1, item = 0;
    int32_t depth = 1, clipDepth = 0;
    std::array<int32_t, 4> mul{256, 256, 256, 256}; // red, green, blue, alpha
    std::array<int32_t, 4> add{};
    std::array<float, 4> bounds{};
    std::array<float, 6> matrix{1, 0, 0, 0, 1, 0};
};
struct VectorFrameDef
{
    std::array<float, 4> bounds{}; // left, right, top, bottom (file units)
    std::vector<VectorPlacementDef> placements;
};
struct VectorDef
{
    bool versionWord = true; // head bit 31; without it the version is 4
    uint32_t version = 8;
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItemDef> items;
    std::array<float, 4> bounds{}; // left, right, top, bottom (file units)
    std::vector<VectorFrameDef> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks; // run-length bytes
};
std::vector<uint8_t> BuildVectorPayload(const VectorDef& v);

// A PATH record.
struct PathDef
{
    std::string name;
    int32_t kind = 0;
    uint32_t closed = 0;
    int32_t precision = 4;
    std::vector<std::array<float, 3>> points; // x, y, speed
};

// Tags: the tag names, and per asset its key (kind << 24 | index) and tags.
struct TagsDef
{
    uint32_t version = 1;
    std::vector<std::string> tags;
    std::vector<std::pair<uint32_t, std::vector<std::string>>> assets;
};

// A BGND record; frames is the animation table (tile-major).
struct TilesetDef
{
    std::string name;
    uint32_t transparent = 0, smooth = 0, preload = 1;
    int32_t entry = -1; // position in the entry list, -1: none
    int32_t version = 2;
    int32_t tileWidth = 0, tileHeight = 0, sepX = 0, sepY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
    int32_t collisionSprite = -1; // the sprite whose masks the tiles collide by, -1: none
    int64_t frameLength = 0;
    std::vector<uint32_t> frames;
};

// One stage of a SHDR record: the reflection container (constant buffers,
// uniforms, samplers, inputs) and the stage's byte code.
struct ShaderStageDef
{
    struct ConstantBuffer
    {
        std::string name;
        int32_t slot = 0;
        uint32_t size = 0;
    };
    struct Uniform
    {
        std::string name;
        uint32_t buffer = 0, offset = 0, size = 0, type = 3, columns = 1, rows = 1, elements = 0;
    };
    struct Sampler
    {
        std::string name;
        int32_t slot = 0;
    };
    std::vector<ConstantBuffer> buffers;
    std::vector<Uniform> uniforms;
    std::vector<Sampler> samplers;
    std::vector<std::pair<std::string, uint32_t>> inputs; // semantic and index
    std::vector<uint8_t> bytecode;
};

// A SHDR record. The GLSL texts go in the record's slots for other targets
// (words 4 and 5); a stage given as text alone is written in place of its
// container (the record of a shader that failed to build).
struct ShaderDef
{
    std::string name;
    uint32_t type = 2;
    std::optional<std::string> glslVertex, glslPixel;
    std::optional<ShaderStageDef> vertex, pixel;
    std::optional<std::string> vertexText, pixelText;
    std::vector<std::string> attributes;
};

// A FONT record in the layout of a format version (below 17, 17 and later).
struct FontGlyphDef
{
    uint16_t ch = 0;
    int16_t x = 0, y = 0, width = 0, height = 0, shift = 0, offset = 0;
    std::vector<std::pair<uint16_t, int16_t>> kerning;
};
struct FontDef
{
    std::string name, displayName;
    float size = 12.0f;
    uint32_t bold = 0, italic = 0;
    uint32_t packedFirst = 32; // first | charset << 16 | (antialias + 1) << 24
    uint32_t last = 127;
    int32_t entry = -1;
    float xScale = 1.0f, yScale = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;
    std::vector<FontGlyphDef> glyphs;
};

struct DebugInfo
{
    // Per code index: an index into lineTables, or -1 for a code block without one.
    std::vector<int32_t> map;
    // Each: the words after the count (pairs of byte offset, source position).
    std::vector<std::optional<std::vector<uint32_t>>> lineTables;
    std::vector<std::string> sources;
    std::vector<std::string> instanceNames;
};

// A PSEM emitter record with its particle type (floats as stored).
struct ParticleEmitterDef
{
    std::optional<std::string> name;
    uint32_t enabled = 1, mode = 0;
    float number = 1;
    uint32_t relative = 0;
    float delayMin = 0, delayMax = 0;
    uint32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    uint32_t intervalUnit = 1;
    int32_t distribution = 0, shape = 0;
    float x = 0, y = 0, width = 64, height = 64;
    int32_t sprite = -1, partShape = 0;
    float frame = 0;
    uint32_t animate = 1, stretch = 0, random = 0;
    uint32_t colour[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; // alpha byte on top
    uint32_t additive = 0;
    float lifeMin = 100, lifeMax = 100, xscale = 1, yscale = 1;
    float size[4] = {1, 1, 1, 1}, sizeIncr[2] = {}, sizeWiggle[2] = {};
    float speed[4] = {}, gravity[2] = {0, 270}, direction[4] = {}, angle[4] = {};
    uint32_t angleRelative = 0;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

// A PSYS record: emitter indices into PSEM.
struct ParticleSystemDef
{
    std::optional<std::string> name;
    int32_t xorigin = 0, yorigin = 0, drawOrder = 0;
    uint32_t globalSpace = 0;
    std::vector<int32_t> emitters;
};

// An animation curve record (ACRV, and curves embedded in sequence tracks).
struct CurvePointDef
{
    float x = 0, value = 0, inDx = 0, inDy = 0, outDx = 0, outDy = 0;
};
struct CurveChannelDef
{
    std::optional<std::string> name;
    int32_t type = 0, iterations = 16;
    std::vector<CurvePointDef> points;
};
struct CurveDef
{
    std::optional<std::string> name; // ACRV records only
    std::vector<CurveChannelDef> channels;
};

// A word of a sequence channel record: a number, or a string offset.
struct SeqWord
{
    uint32_t value = 0;
    std::optional<std::string> text;
    SeqWord(uint32_t v = 0) : value(v) {}
    SeqWord(int v) : value(uint32_t(v)) {}
    SeqWord(const char* t) : text(t) {}
};
// A channel record: its number, the words of its kind, and the curve record
// that real and colour keys with an embedded curve carry after them.
struct SeqChannelDef
{
    SeqChannelDef() = default;
    SeqChannelDef(int32_t c, std::vector<SeqWord> w, std::optional<CurveDef> e = std::nullopt)
        : channel(c), words(std::move(w)), curve(std::move(e))
    {
    }
    int32_t channel = 0;
    std::vector<SeqWord> words;
    std::optional<CurveDef> curve;
};
struct SeqKeyframeDef
{
    float frame = 0, length = 0;
    uint32_t stretch = 0, disabled = 0;
    std::vector<SeqChannelDef> channels;
};
struct SeqTrackDef
{
    std::string type; // with its two-character prefix, e.g. "GMRealTrack"
    std::optional<std::string> name;
    int32_t subType = 0, traits = 0;
    uint32_t claim = 0;
    std::vector<std::pair<int32_t, int32_t>> tags; // kind, link target (written for kind 0 only)
    std::vector<std::optional<CurveDef>> curves;   // none: an entry whose string is not "OVAnimCurve"
    std::vector<SeqTrackDef> subTracks;
    int32_t interpolation = 0;             // real and colour tracks
    std::vector<SeqKeyframeDef> keyframes; // written for types with a keyframe block
};
struct SequenceDef
{
    std::optional<std::string> name;
    int32_t loopMode = 0;
    float speed = 30;
    int32_t speedType = 0;
    float length = 0;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<SeqKeyframeDef> messages;
    std::vector<SeqTrackDef> tracks;
    std::vector<std::pair<int32_t, std::string>> events; // slot, function name
    std::vector<SeqKeyframeDef> moments;
};

// A TMLN record: moments of (time, code index); code index -1 writes an event
// with no action, -2 no event record at all.
struct TimelineDef
{
    std::optional<std::string> name;
    std::vector<std::pair<int32_t, int32_t>> moments;
};

// ---------------------------------------------------------------------------

class Writer
{
  public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A new chunk at the end of the file.
    Chunk& Add(std::string_view tag);
    // A chunk with exactly these payload bytes.
    Chunk& AddRaw(std::string_view tag, std::vector<uint8_t> payload);
    Chunk& Get(int32_t id) { return m_chunks[static_cast<size_t>(id)]; }
    size_t ChunkCount() const { return m_chunks.size(); }

    // A string of the pool (added once per distinct text); the reference is
    // to its first character. The pool is written as STRG where StringChunk
    // was called, else at the end of the file.
    Ref String(std::string_view text);
    Ref OptString(const std::optional<std::string>& text) { return text ? String(*text) : Ref{}; }
    Chunk& StringChunk();

    // Reference chain: uses are linked by distances written into their words.
    void Chain(ChainForm form, const std::vector<Ref>& uses);

    // Helpers writing whole chunks.
    Chunk& AddHeader(const Header& h, std::string_view tag = "GEN8");
    Chunk& AddOptions(const OptionsNew& o);
    Chunk& AddOptions(const OptionsOld& o);
    CodeChunk AddCode(const std::vector<CodeEntry>& entries, bool extended);
    Chunk& AddFunctions(const std::vector<FunctionRefs>& functions, bool newFormat,
                        const std::vector<CodeLocals>& locals = {});
    Chunk& AddVariables(const std::vector<VariableRefs>& variables, bool newFormat, uint32_t globals = 0,
                        uint32_t instances = 0, uint32_t maxLocals = 0);
    Chunk& AddScripts(const std::vector<std::optional<Script>>& scripts);
    Chunk& AddGlobalInit(const std::vector<int32_t>& codeIndices);
    Chunk& AddGameEnd(const std::vector<uint32_t>& codeIndices);
    Chunk& AddFeatures(const std::vector<std::optional<std::string>>& names);
    Chunk& AddTextures(const std::vector<Texture>& textures);
    // TGIN of that version word; it goes before TXTR, as the reader expects.
    Chunk& AddTextureGroups(const std::vector<TextureGroupDef>& groups, uint32_t version = 1);
    // Returns the chunk; the entries' positions are entries[i] (optional out).
    Chunk& AddTexturePages(const std::vector<PageEntry>& pages, std::vector<Ref>* entries = nullptr);
    // OBJT in the record layout of a format version (below 6, 6 to 8, 9 and later).
    Chunk& AddObjects(const std::vector<std::optional<ObjectDef>>& objects, int formatVersion);
    Chunk& AddRooms(const std::vector<std::optional<RoomDef>>& rooms);
    // SOND (an empty optional writes offset 0), AUDO (each entry a length
    // word and the encoded bytes) and AGRP (one name per group).
    Chunk& AddSounds(const std::vector<std::optional<SoundDef>>& sounds);
    Chunk& AddAudio(const std::vector<std::vector<uint8_t>>& entries);
    Chunk& AddAudioGroups(const std::vector<std::string>& names);
    Chunk& AddParticleEmitters(const std::vector<ParticleEmitterDef>& emitters);
    Chunk& AddParticleSystems(const std::vector<ParticleSystemDef>& systems);
    // A layer list (count, record offsets, then the records) at the end of c.
    void WriteLayers(Chunk& c, const std::vector<LayerDef>& layers);
    // SPRT and BGND for a data file of the given major version; entries are
    // the texture page entries (from AddTexturePages) that records name.
    Chunk& AddSprites(const std::vector<std::optional<SpriteDef>>& sprites, int32_t major,
                      const std::vector<Ref>& entries);
    // SEQN: keyframe blocks are aligned to 4 bytes of the file, so every
    // chunk before it must have its final size (the string pool placed after).
    Chunk& AddSequences(const std::vector<std::optional<SequenceDef>>& sequences);
    // A sequence record at the end of c; keyframe blocks align to 4 bytes
    // of the file, so every chunk before c must have its final size.
    void WriteSequence(Chunk& c, const SequenceDef& s);
    Chunk& AddTimelines(const std::vector<std::optional<TimelineDef>>& timelines);
    Chunk& AddCurves(const std::vector<CurveDef>& curves);
    void WriteCurve(Chunk& c, const CurveDef& curve, bool withName);
    Chunk& AddTilesets(const std::vector<std::optional<TilesetDef>>& tilesets, int32_t major,
                       const std::vector<Ref>& entries);
    Chunk& AddFonts(const std::vector<std::optional<FontDef>>& fonts, int formatVersion,
                    const std::vector<Ref>& entries);

    // PATH; an empty optional writes offset 0.
    Chunk& AddPaths(const std::vector<std::optional<PathDef>>& paths);
    // TAGS: the names of an asset entry point at the tag list's strings.
    Chunk& AddTags(const TagsDef& tags);

    // SHDR; an empty optional writes offset 0.
    Chunk& AddShaders(const std::vector<std::optional<ShaderDef>>& shaders);
    // FEDS: per effect or filter, its name and its JSON definition text; an
    // empty optional text writes offset 0.
    Chunk& AddEffects(const std::vector<std::pair<std::string, std::optional<std::string>>>& effects);

    // Container damage.
    std::string containerTag = "FORM";
    std::optional<uint32_t> containerSize;

    // Lays the file out and resolves every fix-up.
    std::vector<uint8_t> Build();
    // After Build: absolute offsets.
    uint32_t Resolve(Ref r) const;
    uint32_t ChunkStart(int32_t id) const { return m_starts[static_cast<size_t>(id)]; } // the tag
    uint32_t PayloadStart(int32_t id) const { return ChunkStart(id) + 8; }

  private:
    uint32_t PayloadStartWhileWriting(const Chunk& c) const;
    void FillStringChunk();

    std::deque<Chunk> m_chunks; // stable references while chunks are added
    std::vector<std::string> m_strings;
    std::unordered_map<std::string, uint32_t> m_stringIndex; // text -> pool index
    std::vector<uint32_t> m_stringPos; // payload position of each string's first character
    int32_t m_strg = -1;
    struct ChainSpec
    {
        ChainForm form;
        std::vector<Ref> uses;
    };
    std::vector<ChainSpec> m_chains;
    std::vector<uint32_t> m_starts;
};

// A debug-information file (".kxdebug"): DBGI, SCPT and INST chunks.
std::vector<uint8_t> BuildDebugInfo(const DebugInfo& info);

// Instruction word helpers for tests: opcode byte, type byte, low 16 bits.
inline uint32_t Instruction(uint8_t opcode, uint8_t type, uint16_t low)
{
    return (uint32_t(opcode) << 24) | (uint32_t(type) << 16) | low;
}
void AppendWord(std::vector<uint8_t>& code, uint32_t word);

// An audio-group file: "FORM", its size, an AUDO chunk with the entries.
std::vector<uint8_t> BuildAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries);

} // namespace DataFile
