/*
 * Turns a room record into a definition, a definition into a room with live instances, and takes
 * both down again. Loading keeps the instance and tile records in shared vectors; copying with
 * buildFromRecords walks those vectors, makes the instances and notes their ids, and a later call
 * runs the creation events for the noted ids. Loading, clearing and destroying all go through one
 * reset to default values. The collision tree is global rather than per room, so each reset is
 * told whether this room may empty it.
 */
#include "Files/Graphics/Camera.h"
#include "Files/Runner/Header.h"
#include "Files/Room/Room_Class.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Code/Code.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Background/Background.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Libs/NumberText.h"

#include <cmath>

namespace
{
// Reads a counted list {i32 count, count u32 offsets} at a file offset; a
// list that does not lie in the file fails the reader.
DataReader::List ReadList(DataReader& file, uint32_t at)
{
    // Offset 0 means the room has no such list, which is an empty result and not a failure.
    if (at == 0) return {};
    DataReader head = file.Record(at, 4);
    // The count has to be read first because it gives the size of the full record: a count of 3
    // needs 4 + 3 * 4 = 16 bytes. A bad head fails the file reader itself, so the caller can read
    // several lists and test file.ok() once.
    DataReader list = file.Record(at, 4 + size_t(head.Count(0)) * 4);
    if (!head.ok()) file.Fail();
    return list.CountedList(0);
}

// Scoped current room (the teardown runs events as if the room were current).
struct CurrentRoomScope
{
    CRoom* previous;
    // The initialiser saves the old current room before the body replaces it; the destructor puts
    // it back on every way out of the scope.
    explicit CurrentRoomScope(CRoom* room) : previous(Room_GetCurrent()) { Room_SetCurrent(room); }
    ~CurrentRoomScope() { Room_SetCurrent(previous); }
};
} // namespace

// m_pSelf doubles as the "not yet destroyed" mark that Destroy tests and clears.
CRoom::CRoom() : m_pSelf(this)
{
    Reset(HoldsTheCollisionTree());
}

CRoom::~CRoom()
{
    Destroy();
    // Needed even after Destroy, whose scope restores the previous current room, and that can be
    // this one. Without it the global would point at a freed room.
    if (Room_GetCurrent() == this) Room_SetCurrent(nullptr);
}

// A definition made or freed while another room runs (room_add,
// room_duplicate, room_assign) must not empty that room's tree.
bool CRoom::HoldsTheCollisionTree() const
{
    const CRoom* current = Room_GetCurrent();
    // With no current room there is no running room whose tree could be lost, so that counts as
    // holding it.
    return !current || current == this;
}

// Leaves m_name, m_pCreationCode, m_effectLayers and the physics world object as they are; Destroy
// releases those itself. The gravity and scale values also stay.
void CRoom::Reset(bool resetTree)
{
    m_hasDefinition = false;
    // Drops only this room's share of the records. A room built from them keeps its own reference,
    // so its vectors live on.
    m_instanceRecords.reset();
    m_tileRecords.reset();
    m_layerList = m_sequenceList = 0;
    m_recordVersion = 0;
    m_caption.clear();
    m_creationCodeText.clear();
    m_width = 640;
    m_height = 480;
    m_speed = 30;
    m_persistent = 0;
    m_colour = 0xC0C0C0;
    m_showColour = 1;
    m_physicsWorld = 0;
    for (RoomBackground& b : m_backgrounds)
        b = RoomBackground{};
    m_viewsEnabled = m_clearViewBackground = m_clearDisplay = 0;
    for (CView& v : m_views)
        v = CView{};
    RemoveAllActive();
    RemoveAllDeactivated();
    m_createdIds.clear();
    m_tiles.clear();
    m_lastTile = -1;
    Layer_ClearRoomLayers(this);
    m_sequenceElements.clear();
    if (resetTree) CollisionTree_Reset();
}

void CRoom::Clear()
{
    Reset(HoldsTheCollisionTree());
}

void CRoom::Destroy()
{
    if (!m_pSelf) return; // already destroyed
    // Must be asked before the scope below makes this room current, because from then on the
    // answer is true for whichever room is destroyed. With room A running and room B freed, it is
    // false here and A keeps its tree.
    const bool resetTree = HoldsTheCollisionTree();
    {
        CurrentRoomScope current(this);
        if (g_Header.newGeneration)
        {
            // Runs the clean-up event on each instance that has none of the skip flags. The
            // destroy-started flag is set before the event so that code run by it can already see
            // it, and the next pointer is taken first so the walk does not read inst after its
            // event.
            auto cleanUp = [](RoomInstanceList& list, uint32_t skip)
            {
                for (CInstance* inst = list.head; inst;)
                {
                    CInstance* next = inst->m_pNext;
                    if (!(inst->m_instanceFlags & skip))
                    {
                        inst->m_instanceFlags |= INST_DESTROY_STARTED;
                        Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
                    }
                    inst = next;
                }
            };
            cleanUp(m_active, INST_DEAD | INST_DEACTIVATED | INST_PERSISTENT);
            // The deactivated flag is left out of this mask, since with it the instances this list
            // is meant for would be skipped. Persistent instances are passed over in both lists.
            cleanUp(m_deactivated, INST_DEAD | INST_PERSISTENT);
        }
        // Comes after the events, which need the instances still in their lists, and before the
        // physics world goes, since the instances' bodies live in it.
        Reset(resetTree);
        m_ownsDefinition = 0;
        Physics_DestroyWorld(m_pPhysicsWorldObject);
        m_pPhysicsWorldObject = nullptr;
    }
    m_name.clear();
    m_pCreationCode.reset();
    m_effectLayers.clear();
    // Makes a second call, such as the destructor's after an explicit Destroy, return at once.
    m_pSelf = nullptr;
}

// Works in two stages: read and check the records, then fill the room. The two early returns
// therefore leave the room as Reset made it.
bool CRoom::LoadFromChunk(DataReader& file, uint32_t at)
{
    Reset(HoldsTheCollisionTree());
    const int headerVersion = g_Header.version;
    // 40 bytes reach just past the 16-bit record version at offset 38, which must be known before
    // the full length can be worked out.
    DataReader head = file.Record(at, 40);
    int16_t recordVersion = head.I16(38);
    // Each length ends after the last field that version has. The base 56 ends with the tile list
    // offset at 52, 88 with the physics scale at 84, 92 with the layer list at 88 and 96 with the
    // sequence list at 92. Header version 6 with record version 3 gives 96.
    size_t length = 56;
    if (headerVersion >= 6) length = 88;
    if (recordVersion >= 2) length = 92;
    if (recordVersion >= 3) length = 96;
    DataReader r = file.Record(at, length);
    if (!r.ok()) return false;
    const char* name = file.String(r.U32(0));
    const char* caption = file.String(r.U32(4));

    // Everything is read and checked before the room takes any of it.
    DataReader::List backgrounds = ReadList(file, r.U32(40));
    DataReader::List views = ReadList(file, r.U32(44));
    DataReader::List instances = ReadList(file, r.U32(48));
    DataReader::List tiles = ReadList(file, r.U32(52));
    if (!file.ok()) return false;
    std::vector<DataReader> bgRecords, viewRecords, instRecords, tileRecords;
    // The cap matches the fixed m_backgrounds and m_views arrays, which the filling loops below
    // index by these vectors' sizes. Of 10 listed backgrounds, 8 are taken and the message below
    // is printed. Instances and tiles have no such cap.
    for (uint32_t i = 0; i < backgrounds.count && i < ROOM_SLOTS; ++i)
        bgRecords.push_back(file.Record(backgrounds[i], 40));
    for (uint32_t i = 0; i < views.count && i < ROOM_SLOTS; ++i)
        viewRecords.push_back(file.Record(views[i], 56));
    for (uint32_t i = 0; i < instances.count; ++i)
        instRecords.push_back(file.Record(instances[i], 48));
    for (uint32_t i = 0; i < tiles.count; ++i)
        tileRecords.push_back(file.Record(tiles[i], 48));
    if (!file.ok()) return false;
    if (backgrounds.count > ROOM_SLOTS || views.count > ROOM_SLOTS)
        g_pDebugConsole->Output("Room %s: only the first %d backgrounds and views are used\n",
                                name ? name : "", ROOM_SLOTS);

    m_hasDefinition = true;
    m_recordVersion = recordVersion;
    m_name = name ? name : "";
    m_caption = caption ? caption : "";
    m_width = r.I32(8);
    m_height = r.I32(12);
    m_speed = r.I32(16);
    m_persistent = r.U32(20) != 0;
    m_colour = r.U32(24);
    m_showColour = r.U32(28) != 0;
    uint32_t codeId = r.U32(32);
    m_creationCodeText.clear();
    m_pCreationCode.reset(Object_NewCode(int32_t(codeId))); // 0xFFFFFFFF: none
    uint16_t flags = r.U16(36);
    m_viewsEnabled = flags & 1;
    m_clearViewBackground = (flags >> 1) & 1;
    // Bit 2 is stored inverted: flags of 5 (binary 101) give views enabled 1 and clear display 0,
    // while flags of 0 give clear display 1.
    m_clearDisplay = !((flags >> 2) & 1);
    if (headerVersion >= 6)
    {
        m_physicsWorld = r.U32(56) != 0;
        m_gravityX = NumberText_TruncInt32(r.F32(76)); // NaN and huge values from a damaged file stay defined
        m_gravityY = NumberText_TruncInt32(r.F32(80));
        m_pixelsToMetres = r.F32(84);
    }

    for (size_t i = 0; i < bgRecords.size(); ++i)
    {
        DataReader& b = bgRecords[i];
        RoomBackground& bg = m_backgrounds[i];
        bg.visible = b.U32(0) != 0;
        bg.foreground = b.U32(4) != 0;
        bg.tileset = b.I32(8);
        bg.x = float(b.I32(12));
        bg.y = float(b.I32(16));
        bg.tileH = b.U32(20) != 0;
        bg.tileV = b.U32(24) != 0;
        bg.hspeed = float(b.I32(28));
        bg.vspeed = float(b.I32(32));
        bg.blend = 0xFFFFFF;
        bg.alpha = 1.0f;
        int32_t w = 0, h = 0;
        // Stretches the background to the room, so m_width and m_height must already be set. A 320
        // wide image in a 640 wide room gets xscale 2. An unknown or zero size keeps the default
        // scale of 1 and avoids a division by zero.
        if (b.U32(36) != 0 && Background_GetSize(bg.tileset, &w, &h))
        {
            if (w > 0) bg.xscale = float(m_width) / float(w);
            if (h > 0) bg.yscale = float(m_height) / float(h);
        }
    }
    for (size_t i = 0; i < viewRecords.size(); ++i)
    {
        DataReader& v = viewRecords[i];
        CView& view = m_views[i];
        view.visible = v.I32(0) != 0;
        view.viewX = float(v.I32(4));
        view.viewY = float(v.I32(8));
        view.viewW = float(v.I32(12));
        view.viewH = float(v.I32(16));
        view.portX = v.I32(20);
        view.portY = v.I32(24);
        view.portW = v.I32(28);
        view.portH = v.I32(32);
        view.angle = 0;
        view.hborder = v.I32(36);
        view.vborder = v.I32(40);
        view.hspeed = v.I32(44);
        view.vspeed = v.I32(48);
        view.object = v.I32(52);
        // Done last because the camera is made from the view's fields. CopyFrom later clones it by
        // this id.
        if (g_Header.newGeneration) view.cameraId = Camera_CreateFromView(g_CameraManager, view)->m_id;
    }
    // Without instances the pointer stays null, which CopyFrom tests for.
    if (!instRecords.empty())
    {
        auto list = std::make_shared<std::vector<RoomInstanceRecord>>();
        for (DataReader& d : instRecords)
        {
            // Fields follow the record's order, four bytes each. The two zeros hold the places of
            // offsets 16 and 44, whose code ids are turned into code-table positions just below.
            RoomInstanceRecord rec{d.I32(0),  d.I32(4),  d.I32(8),  d.I32(12), 0,         d.F32(20),
                                   d.F32(24), d.F32(28), d.I32(32), d.U32(36), d.F32(40), 0};
            rec.creationCode = Code_Add(d.U32(16), 0);
            rec.preCreateCode = Code_Add(d.U32(44), 0);
            list->push_back(rec);
        }
        m_instanceRecords = std::move(list);
    }
    if (tiles.count)
    {
        auto list = std::make_shared<std::vector<RoomTileRecord>>();
        for (DataReader& d : tileRecords)
            list->push_back(RoomTileRecord{d.I32(0), d.I32(4), d.I32(8), d.I32(12), d.I32(16), d.I32(20),
                                           d.I32(24), d.I32(28), d.I32(32), d.F32(36), d.F32(40), d.U32(44)});
        m_tileRecords = std::move(list);
    }
    // These version tests mirror the length choice at the top; reading offset 88 or 92 of an older
    // record would run past its end.
    if (recordVersion >= 2)
    {
        m_layerList = r.U32(88);
        Layer_LoadRoomLayers(this, file, m_layerList);
    }
    if (recordVersion >= 3)
    {
        m_sequenceList = r.U32(92);
        Sequence_CreateRoomElement(this, file, m_sequenceList);
    }
    // A layer or sequence list that leads outside the file is damage, not a
    // room without them.
    return file.ok();
}

// Gives a room made at run time empty vectors rather than null ones, so records can be added
// directly and CopyFrom accepts it as a definition.
void CRoom::CreateDefinitionRecord()
{
    m_hasDefinition = true;
    m_speed = 30;
    m_instanceRecords = std::make_shared<std::vector<RoomInstanceRecord>>();
    m_tileRecords = std::make_shared<std::vector<RoomTileRecord>>();
}

// With buildFromRecords and a source that has a definition, tiles and instances are made from the
// records. Otherwise the live tiles are copied at most, and no instances are made.
void CRoom::CopyFrom(CRoom* source, bool clearFirst, bool buildFromRecords)
{
    if (clearFirst) Clear();
    // Tested after the clear, so a null source with clearFirst simply empties the room.
    if (!source) return;
    m_caption = source->m_caption;
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_persistent = source->m_persistent;
    m_colour = source->m_colour;
    m_showColour = source->m_showColour;
    m_creationCodeText = source->m_creationCodeText;
    m_pCreationCode = source->m_pCreationCode;
    m_physicsWorld = source->m_physicsWorld;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;
    // The world comes before the instances, whose bodies live in it.
    if (m_physicsWorld && !m_pPhysicsWorldObject) m_pPhysicsWorldObject = Physics_CreateRoomWorld(this);
    for (int i = 0; i < ROOM_SLOTS; ++i)
    {
        m_backgrounds[i] = source->m_backgrounds[i];
        // The surface belongs to this room's view, so its id is saved around the whole-struct
        // copy, which would overwrite it with the source's.
        int32_t surface = m_views[i].surfaceId;
        m_views[i] = source->m_views[i];
        m_views[i].surfaceId = surface;
        // A room built from its definition owns clones of its view cameras.
        CCamera* camera = g_Header.newGeneration ? Camera_Clone(g_CameraManager, source->m_views[i].cameraId) : nullptr;
        // Also replaces the id just copied from the source, which would leave both rooms' views on
        // one camera. It is -1 when no clone was made.
        m_views[i].cameraId = camera ? camera->m_id : -1;
    }
    m_viewsEnabled = source->m_viewsEnabled;
    m_clearViewBackground = source->m_clearViewBackground;
    m_clearDisplay = source->m_clearDisplay;
    // Must precede the instance loop, which looks up each instance's layer in this room.
    Layer_BuildRoomLayers(this, source);
    // The copied layers carry their effects: the list of them comes along.
    m_effectLayers = source->m_effectLayers;

    m_hasDefinition = source->m_hasDefinition;
    m_recordVersion = source->m_recordVersion;
    m_layerList = source->m_layerList;
    m_sequenceList = source->m_sequenceList;
    // A room that does not own its definition shares the source's vectors. An owner gets its own
    // copies, so changes to its records do not reach the source, and a null source vector becomes
    // an empty one.
    if (!m_ownsDefinition)
    {
        m_instanceRecords = source->m_instanceRecords;
        m_tileRecords = source->m_tileRecords;
    }
    else
    {
        m_hasDefinition = true;
        m_instanceRecords = std::make_shared<std::vector<RoomInstanceRecord>>(
            source->m_instanceRecords ? *source->m_instanceRecords : std::vector<RoomInstanceRecord>{});
        m_tileRecords = std::make_shared<std::vector<RoomTileRecord>>(
            source->m_tileRecords ? *source->m_tileRecords : std::vector<RoomTileRecord>{});
    }

    if (!buildFromRecords || !source->m_hasDefinition)
    {
        if (!m_ownsDefinition) m_tiles = source->m_tiles;
    }
    else
    {
        if (source->m_tileRecords)
        {
            m_tiles.clear();
            // Colour is split into blend and alpha: 0x80FFFFFF gives blend 0xFFFFFF and alpha 128
            // / 255, about 0.5.
            for (const RoomTileRecord& t : *source->m_tileRecords)
                m_tiles.push_back(RoomTile{float(t.x), float(t.y), t.tileset, t.left, t.top, t.width,
                                           t.height, float(t.depth), t.id, t.xscale, t.yscale,
                                           t.colour & 0xFFFFFF, float(t.colour >> 24) / 255.0f, 1});
        }
        if (source->m_instanceRecords)
        {
            // The records stay alive while instances are made, whatever the events do.
            std::shared_ptr<std::vector<RoomInstanceRecord>> records = source->m_instanceRecords;
            m_createdIds.reserve(records->size());
            for (const RoomInstanceRecord& rec : *records)
            {
                // A negative object index names no object, and an id reported as carried must not
                // get a second instance.
                if (rec.object < 0 || Run_IsCarriedInstanceId(rec.id)) continue;
                auto* inst = new CInstance(float(rec.x), float(rec.y), rec.id, rec.object, true);
                inst->m_pCreationCode = Code_GetByIndex(rec.creationCode);
                inst->m_pPreCreationCode = Code_GetByIndex(rec.preCreateCode);
                inst->m_imageXScale = rec.xscale;
                inst->m_imageYScale = rec.yscale;
                inst->m_imageSpeed = rec.imageSpeed;
                inst->m_imageIndex = float(rec.imageIndex);
                inst->m_imageBlend = rec.colour & 0xFFFFFF;
                inst->m_imageAlpha = float(rec.colour >> 24) / 255.0f;
                inst->m_imageAngle = rec.angle;
                int32_t layerId = Layer_GetInstanceLayerId(this, inst->m_id);
                // An instance without a layer is still made and joins the active list.
                if (CLayer* layer = Layer_FindById(this, layerId))
                    Layer_AddInstanceToLayer(this, layer, inst);
                if (g_GC.enabled) GC_AddToRootContainer(inst);
                m_active.Append(inst);
                Instance_MapAdd(inst);
                CollisionTree_Add(inst);
                // Only the id is noted here. The creation events wait for
                // RunCreatedInstanceEvents, so that the first Create event can already find the
                // room's other instances.
                m_createdIds.push_back(inst->m_id);
                // Last, as for an instance a script makes: a refused shape's
                // error leaves the instance in the room.
                inst->CreatePhysicsBody(this);
            }
        }
    }
}

void CRoom::RunCreatedInstanceEvents()
{
    std::vector<int32_t> ids;
    // Swapping empties the member first, so a repeated call does not run the events twice, and ids
    // added while events run cannot disturb this loop.
    ids.swap(m_createdIds);
    for (int32_t id : ids)
    {
        // Looked up afresh on each turn, because an earlier instance's event may have removed this
        // one.
        CInstance* inst = Instance_FindById(id);
        if (!inst) continue;
        if (inst->m_instanceFlags & INST_CARRIED_OVER)
        {
            // The flag is used up here: this pass skips the creation events for the instance and a
            // later one will not.
            inst->m_instanceFlags &= ~INST_CARRIED_OVER;
            continue;
        }
        // An instance destroyed by an earlier one's Create event gets no creation events of its
        // own.
        if (inst->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) continue;
        Event_PerformGuarded(inst, inst, EV_PRECREATE, 0);
        if (inst->m_pPreCreationCode) Object_RunCode(inst, inst, inst->m_pPreCreationCode);
        Event_PerformGuarded(inst, inst, EV_CREATE, 0);
        if (inst->m_pCreationCode) Object_RunCode(inst, inst, inst->m_pCreationCode);
        // Set only after all four steps, so code run by them still sees the flag as it was before.
        inst->m_instanceFlags |= INST_CREATE_RUN;
    }
}
