// Whole-game save and load: the stream's header, rooms and layer records, the
// load queue and the load at the start of a step.
#include "Files/Run/GameSave.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/IO_Playback.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Variable.h"
#include "Orvane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The queued stream's buffer (-1: none) and the buffer made for a file load,
// freed once the load is over (-1: none). The queue keeps indices, not
// pointers: a script may free its buffer before the next step.
int32_t g_QueuedBuffer = -1;
int32_t g_FileLoadBuffer = -1;
// The buffer table's generation when the queue was filled: once every buffer
// has been freed (game end, restart) the queued indices name nothing.
uint32_t g_QueueGeneration = 0;

void ForgetStaleQueue()
{
    if (Buffer_Generation() == g_QueueGeneration) return;
    g_QueuedBuffer = -1;
    g_FileLoadBuffer = -1;
    g_QueueGeneration = Buffer_Generation();
}

// The text the buffer writes for a missing text.
constexpr char kMissingText[] = "\x04";

// ---------------------------------------------------------------------------
// Writing

void PutFlag(IBuffer* b, bool v)
{
    b->WriteS32(v ? 1 : 0);
}

// A room text: empty stands for a missing one.
void PutRoomText(IBuffer* b, const std::string& text)
{
    b->WriteString(text.empty() ? nullptr : text.c_str());
}

const char* CaptionText(const RefCountedString* caption)
{
    return caption ? caption->Text() : "";
}

// A layer's script or effect value as the record keeps it: its number, or -1
// for a method, an object or nothing.
int32_t ValueNumber(const RValue& v)
{
    switch (v.Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return std::isfinite(v.val) && std::fabs(v.val) < 2147483648.0 ? int32_t(v.val) : -1;
    case VALUE_INT32:
        return v.v32;
    case VALUE_INT64:
    case VALUE_REF:
        return int32_t(v.v64);
    default:
        return -1;
    }
}

// The layer's elements of one type, from the tail to the head: the reader
// puts each element it reads at the head of the list, so written this way
// they come back in their order (the order they are drawn in, and the one
// layer_tilemap_get_id and the other look-ups by layer go by).
template <typename T> std::vector<T*> ElementsOf(CLayer* layer, int32_t type)
{
    std::vector<T*> out;
    for (CLayerElement* e = layer->m_elementsTail; e; e = e->m_pPrev)
        if (e->m_type == type) out.push_back(static_cast<T*>(e));
    return out;
}

// One layer in the order the layer reader takes it back.
void WriteLayer(IBuffer* b, CLayer* layer)
{
    b->WriteS32(layer->m_id);
    b->WriteString(layer->m_pName ? layer->m_pName : "");
    b->WriteS32(layer->m_depth);
    b->WriteF32(layer->m_xoffset);
    b->WriteF32(layer->m_yoffset);
    b->WriteF32(layer->m_hspeed);
    b->WriteF32(layer->m_vspeed);
    PutFlag(b, layer->m_visible);
    PutFlag(b, layer->m_dynamic);
    b->WriteS32(ValueNumber(layer->m_beginScript));
    b->WriteS32(ValueNumber(layer->m_endScript));
    b->WriteS32(ValueNumber(layer->m_effect));
    b->WriteS32(layer->m_shaderId);

    const auto backgrounds = ElementsOf<CLayerBackgroundElement>(layer, LAYER_ELEMENT_BACKGROUND);
    b->WriteS32(int32_t(backgrounds.size()));
    for (CLayerBackgroundElement* e : backgrounds)
    {
        static const LayerBackgroundData kNone;
        const LayerBackgroundData& d = e->m_pBackground ? *e->m_pBackground : kNone;
        PutFlag(b, d.visible);
        PutFlag(b, d.foreground);
        b->WriteS32(d.index);
        PutFlag(b, d.htiled);
        PutFlag(b, d.vtiled);
        b->WriteF32(d.xscale);
        b->WriteF32(d.yscale);
        PutFlag(b, d.stretch);
        b->WriteS32(int32_t(d.blend));
        b->WriteF32(d.alpha);
        b->WriteF32(d.imageIndex);
        b->WriteF32(d.imageSpeed);
        b->WriteS32(d.speedType);
    }
    const auto tilemaps = ElementsOf<CLayerTilemapElement>(layer, LAYER_ELEMENT_TILEMAP);
    b->WriteS32(int32_t(tilemaps.size()));
    for (CLayerTilemapElement* e : tilemaps)
    {
        // The size is kept also when one side is 0 (a map made with no
        // cells): it is what the map grows from when it is resized.
        const int32_t w = std::max(e->m_mapWidth, 0), h = std::max(e->m_mapHeight, 0);
        b->WriteS32(e->m_tilesetIndex);
        b->WriteString(e->m_pName ? e->m_pName : "");
        b->WriteF32(e->m_x);
        b->WriteF32(e->m_y);
        b->WriteS32(w);
        b->WriteS32(h);
        b->WriteF32(e->m_frame);
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i)
            b->WriteU32(e->m_pTiles ? e->m_pTiles[i] : 0);
        b->WriteU32(e->m_mask);
    }
    const auto sprites = ElementsOf<CLayerSpriteElement>(layer, LAYER_ELEMENT_SPRITE);
    b->WriteS32(int32_t(sprites.size()));
    for (CLayerSpriteElement* e : sprites)
    {
        b->WriteS32(e->m_spriteIndex);
        b->WriteF32(e->m_imageSpeed);
        b->WriteS32(e->m_speedType);
        b->WriteF32(e->m_xscale);
        b->WriteF32(e->m_yscale);
        b->WriteF32(e->m_angle);
        b->WriteU32(e->m_blend);
        b->WriteF32(e->m_alpha);
        b->WriteF32(e->m_x);
        b->WriteF32(e->m_y);
    }
    // The layer reader takes the region size before the scales and the
    // region's corner last.
    const auto tiles = ElementsOf<CLayerTileElement>(layer, LAYER_ELEMENT_TILE);
    b->WriteS32(int32_t(tiles.size()));
    for (CLayerTileElement* e : tiles)
    {
        PutFlag(b, e->m_visible);
        b->WriteS32(e->m_tilesetIndex);
        b->WriteF32(e->m_x);
        b->WriteF32(e->m_y);
        b->WriteS32(e->m_width);
        b->WriteS32(e->m_height);
        b->WriteF32(e->m_xscale);
        b->WriteF32(e->m_yscale);
        b->WriteF32(e->m_angle);
        b->WriteU32(e->m_blend);
        b->WriteF32(e->m_alpha);
        b->WriteS32(e->m_xo);
        b->WriteS32(e->m_yo);
    }
}

// ---------------------------------------------------------------------------
// Reading: a cursor kept at the buffer's position. Every read goes through a
// bounds-checked reader over the buffer's used bytes; after the first failed
// read the cursor reads zeros and stays failed.

struct Stream
{
    IBuffer* b;
    bool ok = true;

    const uint8_t* Take(size_t n)
    {
        if (!ok) return nullptr;
        const int32_t at = b->Position();
        DataReader r(b->Data(), size_t(std::max(b->UsedSize(), 0)));
        const uint8_t* p = at >= 0 ? r.Bytes(size_t(at), n) : nullptr;
        if (!p || !r.ok())
        {
            ok = false;
            return nullptr;
        }
        b->Seek(0, at + int32_t(n));
        return p;
    }
    uint32_t U32()
    {
        const uint8_t* p = Take(4);
        return p ? DataReader::LoadU32(p) : 0;
    }
    int32_t S32() { return int32_t(U32()); }
    float F32()
    {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double F64()
    {
        const uint8_t* p = Take(8);
        if (!p) return 0;
        const uint64_t bits = uint64_t(DataReader::LoadU32(p)) | uint64_t(DataReader::LoadU32(p + 4)) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    bool Flag() { return S32() > 0; }
    void Skip(size_t n) { Take(n); }
    // A text ends at its 0 byte, which must lie in the stream.
    std::string Text()
    {
        if (!ok) return {};
        const int32_t at = b->Position();
        const int32_t used = b->UsedSize();
        const void* zero = at >= 0 && at < used ? std::memchr(b->Data() + at, 0, size_t(used - at)) : nullptr;
        if (!zero)
        {
            ok = false;
            return {};
        }
        const size_t len = size_t(static_cast<const uint8_t*>(zero) - (b->Data() + at));
        std::string text(reinterpret_cast<const char*>(b->Data() + at), len);
        b->Seek(0, at + int32_t(len) + 1);
        return text;
    }
    std::string RoomText()
    {
        std::string t = Text();
        return t == kMissingText ? std::string() : t;
    }
    size_t Remaining() const
    {
        const int64_t left = int64_t(b->UsedSize()) - b->Position();
        return left > 0 ? size_t(left) : 0;
    }
    // A count of records of at least minBytes each that the rest can hold.
    int32_t Count(size_t minBytes)
    {
        const int32_t n = S32();
        if (ok && (n < 0 || size_t(n) > Remaining() / minBytes)) ok = false;
        return ok ? n : 0;
    }
};

// The global-variable section reads through the same value encoding as the
// instance records.
struct GlobalsReader : VariableSaveReader
{
    explicit GlobalsReader(Stream& s) : s(s) {}
    Stream& s;
    bool ReadInt32(int32_t* value) override
    {
        *value = s.S32();
        return s.ok;
    }
    bool ReadValue(RValue* value) override
    {
        if (!s.ok) return false;
        if (!SaveRecord_ReadValue(s.b, value)) s.ok = false;
        return s.ok;
    }
};

struct GlobalsWriter : VariableSaveWriter
{
    explicit GlobalsWriter(IBuffer* b) : b(b) {}
    IBuffer* b;
    void WriteInt32(int32_t value) override { b->WriteS32(value); }
    void WriteValue(const RValue* value) override { SaveRecord_WriteValue(b, value); }
};

struct SavedHeader
{
    int32_t format = 0, gameId = 0, room = -1, pending = -1, transition = 0, score = 0;
    bool showScore = false, showScoreChanged = false;
    std::string scoreCaption;
    int32_t lives = 0;
    bool showLives = false;
    std::string livesCaption;
    double health = 0;
    bool showHealth = false;
    std::string healthCaption;
    int32_t cursor = -1, steps = 0;
    bool drawEnabled = true;
};

SavedHeader ReadHeaderFields(Stream& s)
{
    SavedHeader h;
    h.format = s.S32();
    // A foreign stream is not read past its format number.
    if (!s.ok || h.format != GAME_SAVE_FORMAT)
    {
        s.ok = false;
        return h;
    }
    h.gameId = s.S32();
    h.room = s.S32();
    h.pending = s.S32();
    h.transition = s.S32();
    h.score = s.S32();
    h.showScore = s.Flag();
    h.showScoreChanged = s.Flag();
    h.scoreCaption = s.Text();
    h.lives = s.S32();
    h.showLives = s.Flag();
    h.livesCaption = s.Text();
    h.health = s.F64();
    h.showHealth = s.Flag();
    h.healthCaption = s.Text();
    h.cursor = s.S32();
    h.steps = s.S32();
    h.drawEnabled = s.Flag();
    return h;
}

void SetCaption(RefCountedString*& caption, const std::string& text)
{
    if (caption) caption->Release();
    caption = RefCountedString_New(text.c_str());
}

// Field sizes of the fixed parts of a room record.
constexpr size_t kBackgroundBytes = 13 * 4;
constexpr size_t kViewBytes = 17 * 4;
constexpr size_t kTileBytes = 14 * 4;
constexpr size_t kLayerMinBytes = 12 * 4 + 1 + 4 * 4;
constexpr size_t kInstanceMinBytes = 47 * 4;

// Walks one room record as CRoom::Deserialise reads it, changing nothing.
bool CheckRoom(Stream& s)
{
    s.Text();
    s.Skip(7 * 4 - 4);
    s.Text();
    s.Skip(ROOM_SLOTS * kBackgroundBytes + 4 + ROOM_SLOTS * kViewBytes);
    const int32_t tiles = s.Count(kTileBytes);
    s.Skip(size_t(tiles) * kTileBytes);
    const int32_t layers = s.Count(kLayerMinBytes);
    for (int32_t i = 0; s.ok && i < layers; ++i)
        if (!Layer_DeserialiseRoomLayers(nullptr, s.b)) s.ok = false;
    for (int list = 0; list < 2 && s.ok; ++list)
    {
        const int32_t n = s.Count(kInstanceMinBytes);
        for (int32_t i = 0; s.ok && i < n; ++i)
            if (!CInstance::CheckRecord(s.b)) s.ok = false;
    }
    return s.ok;
}

bool CheckVirtualKeys(Stream& s)
{
    if (!s.ok) return false;
    size_t used = 0;
    const int32_t at = s.b->Position();
    if (!IO_CheckVirtualKeys(s.b->Data() + at, s.Remaining(), &used)) return s.ok = false;
    s.Skip(used);
    return s.ok;
}

// A packed copy of a stream: typed reads of the parts never align, whatever
// the alignment of the buffer the stream came in.
std::unique_ptr<IBuffer> PackedCopy(IBuffer* source)
{
    const int32_t used = std::max(source->UsedSize(), 0);
    auto copy = std::make_unique<Buffer_Standard>(std::max(used, 1), BUFFER_FIXED, 1);
    if (used) std::memcpy(copy->Data(), source->Data(), size_t(used));
    copy->SetUsedSize(used);
    copy->Seek(0, 0);
    return copy;
}

void QueueDebuggerMessage(const char* text)
{
    if (g_Header.newGeneration && !g_Header.debugOff) Debug_QueueMessage(2, text);
}

void FreeFileLoadBuffer()
{
    if (g_FileLoadBuffer >= 0) Buffer_Free(g_FileLoadBuffer);
    g_FileLoadBuffer = -1;
}

void MakeInstance(CRoom* room, IBuffer* b, bool current)
{
    auto* inst = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    inst->Deserialise(b, current);
    if (g_GC.enabled) GC_AddToRootContainer(inst);
    // The list follows the saved deactivated flag, as the end of the saving
    // event would have settled it: an instance deactivated or activated in
    // that event was saved in the list it was about to leave.
    if (inst->m_instanceFlags & INST_DEACTIVATED)
    {
        inst->m_instanceFlags |= INST_IN_INACTIVE_LIST;
        room->m_deactivated.Append(inst);
    }
    else
        room->m_active.Append(inst);
}
} // namespace

// ---------------------------------------------------------------------------
// The room record

void CRoom::Serialise(IBuffer* b)
{
    if (m_physicsWorld) Error_Raise("ERROR: game_save unavailable for rooms using physics");
    PutRoomText(b, m_caption);
    b->WriteS32(m_width);
    b->WriteS32(m_height);
    b->WriteS32(m_speed);
    PutFlag(b, m_persistent);
    b->WriteU32(m_colour);
    PutFlag(b, m_showColour);
    PutRoomText(b, m_creationCodeText);
    for (const RoomBackground& g : m_backgrounds)
    {
        PutFlag(b, g.visible);
        PutFlag(b, g.foreground);
        b->WriteS32(g.tileset);
        b->WriteF32(g.x);
        b->WriteF32(g.y);
        PutFlag(b, g.tileH);
        PutFlag(b, g.tileV);
        b->WriteF32(g.hspeed);
        b->WriteF32(g.vspeed);
        b->WriteF32(g.xscale);
        b->WriteF32(g.yscale);
        b->WriteS32(int32_t(g.blend));
        b->WriteF32(g.alpha);
    }
    PutFlag(b, m_viewsEnabled);
    auto whole = [](float v) { return std::isfinite(v) && std::fabs(v) < 2147483648.0f ? int32_t(v) : 0; };
    for (const CView& v : m_views)
    {
        PutFlag(b, v.visible);
        for (float f : {v.viewX, v.viewY, v.viewW, v.viewH})
            b->WriteS32(whole(f));
        for (int32_t i : {v.portX, v.portY, v.portW, v.portH})
            b->WriteS32(i);
        b->WriteF32(v.angle);
        for (int32_t i : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId})
            b->WriteS32(i);
    }
    b->WriteS32(int32_t(m_tiles.size()));
    for (const RoomTile& t : m_tiles)
    {
        b->WriteF32(t.x);
        b->WriteF32(t.y);
        for (int32_t i : {t.tileset, t.left, t.top, t.width, t.height})
            b->WriteS32(i);
        b->WriteF32(t.depth);
        b->WriteS32(t.id);
        b->WriteF32(t.xscale);
        b->WriteF32(t.yscale);
        b->WriteS32(int32_t(t.blend));
        b->WriteF32(t.alpha);
        PutFlag(b, t.visible);
    }
    std::vector<CLayer*> layers;
    for (CLayer* l = Layer_GetFirst(this); l; l = Layer_GetNext(l))
        layers.push_back(l);
    b->WriteS32(int32_t(layers.size()));
    for (CLayer* l : layers)
        WriteLayer(b, l);
    // An instance being destroyed is gone by the end of the saving event.
    // Loaded, it would stay in the room: dead, or alive past its Destroy
    // event and so never to be destroyed again.
    std::vector<CInstance*> kept;
    for (RoomInstanceList* list : {&m_active, &m_deactivated})
    {
        kept.clear();
        for (CInstance* inst = list->head; inst; inst = inst->m_pNext)
            if (!(inst->m_instanceFlags & (INST_DEAD | INST_DESTROY_STARTED))) kept.push_back(inst);
        b->WriteS32(int32_t(kept.size()));
        for (CInstance* inst : kept)
            inst->Serialise(b);
    }
}

bool CRoom::Deserialise(IBuffer* b, bool isCurrent)
{
    Stream s{b};
    m_caption = s.RoomText();
    m_width = s.S32();
    m_height = s.S32();
    m_speed = s.S32();
    m_persistent = s.Flag();
    m_colour = s.U32();
    m_showColour = s.Flag();
    m_creationCodeText = s.RoomText();
    for (RoomBackground& g : m_backgrounds)
    {
        g.visible = s.Flag();
        g.foreground = s.Flag();
        g.tileset = s.S32();
        g.x = s.F32();
        g.y = s.F32();
        g.tileH = s.Flag();
        g.tileV = s.Flag();
        g.hspeed = s.F32();
        g.vspeed = s.F32();
        g.xscale = s.F32();
        g.yscale = s.F32();
        g.blend = uint32_t(s.S32());
        g.alpha = s.F32();
    }
    m_viewsEnabled = s.Flag();
    for (CView& v : m_views)
    {
        v.visible = s.Flag();
        for (float* f : {&v.viewX, &v.viewY, &v.viewW, &v.viewH})
            *f = float(s.S32());
        for (int32_t* i : {&v.portX, &v.portY, &v.portW, &v.portH})
            *i = s.S32();
        v.angle = s.F32();
        for (int32_t* i : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surfaceId, &v.cameraId})
            *i = s.S32();
    }
    const int32_t tiles = s.Count(kTileBytes);
    m_tiles.clear();
    m_tiles.reserve(size_t(tiles));
    for (int32_t i = 0; s.ok && i < tiles; ++i)
    {
        RoomTile t{};
        t.x = s.F32();
        t.y = s.F32();
        for (int32_t* f : {&t.tileset, &t.left, &t.top, &t.width, &t.height})
            *f = s.S32();
        t.depth = s.F32();
        t.id = s.S32();
        t.xscale = s.F32();
        t.yscale = s.F32();
        t.blend = uint32_t(s.S32());
        t.alpha = s.F32();
        t.visible = s.Flag();
        m_tiles.push_back(t);
    }
    m_lastTile = int32_t(m_tiles.size()) - 1;
    const int32_t layers = s.Count(kLayerMinBytes);
    for (int32_t i = 0; s.ok && i < layers; ++i)
        if (!Layer_DeserialiseRoomLayers(this, b)) s.ok = false;
    for (int list = 0; list < 2 && s.ok; ++list)
    {
        const int32_t n = s.Count(kInstanceMinBytes);
        for (int32_t i = 0; s.ok && i < n; ++i)
        {
            const int32_t at = b->Position();
            if (!CInstance::CheckRecord(b))
            {
                s.ok = false;
                break;
            }
            b->Seek(0, at);
            MakeInstance(this, b, isCurrent);
        }
    }
    return s.ok;
}

// ---------------------------------------------------------------------------
// The stream

void GameSave_WriteHeader(IBuffer* b)
{
    const RunnerGlobals& g = g_RunGlobals;
    b->WriteS32(GAME_SAVE_FORMAT);
    b->WriteS32(int32_t(g_Header.gameId));
    b->WriteS32(Room_GetCurrentIndex());
    b->WriteS32(PendingRoom);
    b->WriteS32(g.transitionKind);
    b->WriteS32(g.score);
    PutFlag(b, g.showScore);
    PutFlag(b, g.showScoreChanged);
    b->WriteString(CaptionText(g.scoreCaption));
    b->WriteS32(g.lives);
    PutFlag(b, g.showLives);
    b->WriteString(CaptionText(g.livesCaption));
    b->WriteF64(g.health);
    PutFlag(b, g.showHealth);
    b->WriteString(CaptionText(g.healthCaption));
    b->WriteS32(g.cursorSprite);
    b->WriteS32(g.drawStep);
    PutFlag(b, g.drawEnabled);
}

bool GameSave_ReadHeader(IBuffer* b)
{
    Stream s{b};
    const SavedHeader h = ReadHeaderFields(s);
    if (!s.ok) return false;
    RunnerGlobals& g = g_RunGlobals;
    g_Header.gameId = uint32_t(h.gameId);
    Room_SetCurrentIndex(h.room);
    PendingRoom = h.pending;
    g.transitionKind = h.transition;
    g.score = h.score;
    g.showScore = h.showScore;
    g.showScoreChanged = h.showScoreChanged;
    SetCaption(g.scoreCaption, h.scoreCaption);
    g.lives = h.lives;
    g.showLives = h.showLives;
    SetCaption(g.livesCaption, h.livesCaption);
    g.health = h.health;
    g.showHealth = h.showHealth;
    SetCaption(g.healthCaption, h.healthCaption);
    g.cursorSprite = h.cursor;
    g.drawStep = h.steps;
    g.drawEnabled = h.drawEnabled;
    return true;
}

void GameSave_WriteStream(IBuffer* b)
{
    GameSave_WriteHeader(b);
    GlobalsWriter globals(b);
    Variable_SaveGlobals(&globals);
    Camera_SerialiseAll(b);
    std::vector<CRoom*>& rooms = Room_RunRooms();
    b->WriteS32(int32_t(rooms.size()));
    b->WriteS32(Room_GetLastInstanceId());
    b->WriteS32(Room_GetLastTileId());
    for (CRoom* room : rooms)
    {
        PutFlag(b, room != nullptr);
        if (room) room->Serialise(b);
    }
    std::vector<uint8_t> keys;
    IO_SaveVirtualKeys(keys);
    if (!keys.empty()) b->WriteBytes(keys.data(), 1, int32_t(keys.size()));
}

bool GameSave_CheckStream(IBuffer* b)
{
    b->Seek(0, 0);
    Stream s{b};
    ReadHeaderFields(s);
    if (s.ok)
    {
        // Reported here as a line: the check runs outside any script, where a
        // raised error has nothing to unwind to. Nor does it stay flagged, or
        // later Clean Up events would be skipped.
        const bool raised = g_ErrorRaised;
        {
            ErrorSilenceScope quiet;
            GlobalsReader globals(s);
            if (!Variable_CheckGlobals(&globals))
            {
                if (s.ok) g_pDebugConsole->Output("Save game format has changed\n");
                s.ok = false;
            }
        }
        g_ErrorRaised = raised;
    }
    if (s.ok && !Camera_DeserialiseAll(b, true)) s.ok = false;
    const int32_t rooms = s.Count(4);
    s.S32(); // last instance id
    s.S32(); // last tile id
    for (int32_t i = 0; s.ok && i < rooms; ++i)
        if (s.Flag()) CheckRoom(s);
    CheckVirtualKeys(s);
    b->Seek(0, 0);
    return s.ok;
}

bool GameSave_ReadRooms(IBuffer* b)
{
    Stream s{b};
    std::vector<CRoom*>& rooms = Room_RunRooms();
    if (CRoom* current = Room_GetCurrent())
    {
        current->RemoveAllActive();
        current->RemoveAllDeactivated();
    }
    Object_ClearInstanceLists();
    Instance_DeleteAll();

    const int32_t n = s.Count(4);
    const int32_t lastInstance = s.S32();
    const int32_t lastTile = s.S32();
    if (!s.ok) return false;
    Room_SetLastInstanceId(lastInstance);
    Room_SetLastTileId(lastTile);

    // The old rooms go first, whatever the new count: the cameras they named
    // were replaced with the camera table.
    CRoom* oldCurrent = Room_GetCurrent();
    bool currentWasKept = false;
    for (CRoom*& room : rooms)
    {
        if (!room) continue;
        for (CView& v : room->m_views)
            v.cameraId = -1;
        currentWasKept |= room == oldCurrent;
        delete room;
        room = nullptr;
    }
    if (!currentWasKept && oldCurrent) Room_SetCurrent(nullptr);
    rooms.assign(size_t(n), nullptr);

    const int32_t currentIndex = Room_GetCurrentIndex();
    for (int32_t i = 0; s.ok && i < n; ++i)
    {
        if (!s.Flag()) continue;
        auto* room = new CRoom();
        rooms[size_t(i)] = room;
        const bool isCurrent = i == currentIndex;
        // The current room takes its layers' run-time data as it is read.
        if (isCurrent) Room_SetCurrent(room);
        if (!room->Deserialise(b, isCurrent)) s.ok = false;
    }
    CRoom* current = currentIndex >= 0 && currentIndex < n ? rooms[size_t(currentIndex)] : nullptr;
    Room_SetCurrent(current);
    Render_FitApplicationSurface();
    if (current)
    {
        for (RoomInstanceList* list : {&current->m_active, &current->m_deactivated})
            for (CInstance* inst = list->head; inst; inst = inst->m_pNext)
            {
                if (inst->m_id >= 0 && !Instance_FindById(inst->m_id)) Instance_MapAdd(inst);
                Layer_AddInstance(current, inst);
            }
        CollisionTree_Rebuild(false);
    }
    return s.ok;
}

// ---------------------------------------------------------------------------
// Saving and the load queue

bool GameSave_SaveBuffer(int32_t index)
{
    IBuffer* target = Buffer_Get(index);
    if (!target) return false;
    // Written packed, then copied in as raw bytes at the buffer's position.
    Buffer_Standard stream(131072, BUFFER_GROW, 1);
    GameSave_WriteStream(&stream);
    target->WriteBytes(stream.Data(), 1, stream.UsedSize());
    return true;
}

bool GameSave_SaveFile(const char* name)
{
    Buffer_Standard stream(131072, BUFFER_GROW, 1);
    GameSave_WriteStream(&stream);
    QueueDebuggerMessage("Save game");
    std::string path;
    if (!name || LoadSave_MakeSavePath(name, path) != 0 || path.empty()) return false;
    return LoadSave_WriteSaveFile(name, stream.Data(), uint32_t(stream.UsedSize()));
}

void GameSave_QueueLoadFile(const char* name)
{
    ForgetStaleQueue();
    if (!name)
    {
        g_pDebugConsole->Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    std::string path;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (LoadSave_SaveFileExists(name))
    {
        LoadSave_MakeSavePath(name, path);
        bytes = LoadSave_ReadSaveFile(name, &size);
    }
    else if (LoadSave_BundleFileExists(name))
    {
        LoadSave_MakeBundlePath(name, path);
        bytes = LoadSave_ReadBundleFile(name, &size);
    }
    if (!bytes)
    {
        g_pDebugConsole->Output("WARNING: Game load failed, %s not found\n", path.c_str());
        return;
    }
    if (size > uint32_t(INT32_MAX - 1))
    {
        delete[] bytes;
        g_pDebugConsole->Output("WARNING: Game load failed, %s not found\n", path.c_str());
        return;
    }
    const int32_t index = Buffer_Create(int32_t(std::max<uint32_t>(size, 1)), BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer && size) buffer->WriteBytes(bytes, 1, int32_t(size));
    delete[] bytes;
    if (g_FileLoadBuffer >= 0)
    {
        g_pDebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        if (index >= 0) Buffer_Free(index);
        return;
    }
    if (!buffer)
    {
        g_pDebugConsole->Output("WARNING: No buffer available for %d\n", index);
        return;
    }
    buffer->Seek(0, 0);
    g_QueuedBuffer = index;
    g_FileLoadBuffer = index;
    g_QueueGeneration = Buffer_Generation();
    QueueDebuggerMessage("Load game");
}

bool GameSave_QueueLoadBuffer(int32_t index)
{
    ForgetStaleQueue();
    if (g_FileLoadBuffer >= 0)
    {
        g_pDebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(index))
    {
        g_pDebugConsole->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    g_QueuedBuffer = index;
    g_QueueGeneration = Buffer_Generation();
    QueueDebuggerMessage("Load game");
    return true;
}

void GameSave_ClearQueue()
{
    ForgetStaleQueue();
    g_QueuedBuffer = -1;
    FreeFileLoadBuffer();
}

bool GameSave_ApplyQueuedLoad()
{
    ForgetStaleQueue();
    if (g_QueuedBuffer < 0) return true;
    const int32_t index = g_QueuedBuffer;
    g_QueuedBuffer = -1;
    IBuffer* source = Buffer_Get(index);
    if (!source)
    {
        g_pDebugConsole->Output("WARNING: No buffer available for %d\n", index);
        FreeFileLoadBuffer();
        return false;
    }
    if (source->Position() != 0) source->Seek(0, 0);
    std::unique_ptr<IBuffer> stream = PackedCopy(source);
    FreeFileLoadBuffer();

    // Everything is checked before anything changes: a damaged or foreign
    // stream leaves the running game as it is.
    if (!GameSave_CheckStream(stream.get()))
    {
        g_pDebugConsole->Output("WARNING: Game load failed, the saved game is damaged or of another format\n");
        return false;
    }
    IBuffer* b = stream.get();
    if (!GameSave_ReadHeader(b)) return false;
    Stream s{b};
    GlobalsReader globals(s);
    if (!Variable_LoadGlobals(&globals)) return false;
    if (!Camera_DeserialiseAll(b, false)) return false;
    if (!GameSave_ReadRooms(b)) return false;
    const int32_t at = b->Position();
    return IO_LoadVirtualKeys(b->Data() + at, size_t(b->UsedSize() - at), nullptr);
}
