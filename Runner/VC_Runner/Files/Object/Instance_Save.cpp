// The instance save record of saved games.
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Buffer/Buffer.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <vector>

namespace
{
// Nesting of saved arrays that a record may hold.
constexpr int32_t kMaxDepth = 64;
constexpr int32_t kPathRecordValues = 13;

void WriteValue(IBuffer* b, const RValue* v, int32_t depth)
{
    // An array that holds itself (or nests deeper than a record may) ends in
    // undefined, so the writer stops and the reader accepts the record.
    const uint32_t kind = depth >= kMaxDepth && v->Kind() == VALUE_ARRAY ? VALUE_UNDEFINED : v->Kind();
    b->WriteU32(kind);
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
    {
        RValue r(v->val);
        b->Write(BUFFER_F64, &r);
        break;
    }
    case VALUE_STRING:
        b->WriteString(v->pString ? v->pString->Text() : "");
        break;
    case VALUE_ARRAY:
    {
        RValueArray* a = v->pArray;
        const int32_t n = a ? RValueArray_Length(a) : 0;
        b->WriteS32(n);
        for (int32_t i = 0; i < n; ++i)
            WriteValue(b, RValueArray_Item(a, i), depth + 1);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        b->WriteBytes(&v->v64, 8, 1);
        break;
    case VALUE_INT32:
        b->WriteS32(v->v32);
        break;
    default:
        break;
    }
}

// A cursor over the record's bytes; every read is bounds-checked.
struct Cursor
{
    DataReader& r;
    size_t pos;
    int32_t S32()
    {
        const int32_t v = r.I32(pos);
        pos += 4;
        return v;
    }
    uint32_t U32()
    {
        const uint32_t v = r.U32(pos);
        pos += 4;
        return v;
    }
    float F32()
    {
        const float v = r.F32(pos);
        pos += 4;
        return v;
    }
    double F64()
    {
        const double v = r.F64(pos);
        pos += 8;
        return v;
    }
    uint64_t U64()
    {
        const uint64_t v = r.U64(pos);
        pos += 8;
        return v;
    }
    const char* Text()
    {
        const uint8_t* start = r.Window() + pos;
        const void* zero = pos < r.Size() ? std::memchr(start, 0, r.Size() - pos) : nullptr;
        if (!zero)
        {
            r.Fail();
            return "";
        }
        pos += size_t(static_cast<const uint8_t*>(zero) - start) + 1;
        return reinterpret_cast<const char*>(start);
    }
};

// Arrays made while a record is read, kept from the collector until the
// values are in place.
struct ReadRoots
{
    std::vector<KXObjectBase*> held;
    ~ReadRoots()
    {
        for (KXObjectBase* o : held)
            GC_RemoveFromRootContainer(o);
    }
};

// Reads (out non-null) or only checks one saved value.
bool ReadValue(Cursor& c, RValue* out, int32_t depth, ReadRoots* roots = nullptr)
{
    const uint32_t kind = c.U32();
    if (!c.r.ok() || kind >= 16) return false;
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
    {
        const double d = c.F64();
        if (out)
        {
            out->val = d;
            out->flags = 0;
            out->kind = kind;
        }
        break;
    }
    case VALUE_STRING:
    {
        const char* text = c.Text();
        if (out && c.r.ok()) RValue_SetString(out, text);
        break;
    }
    case VALUE_ARRAY:
    {
        const int32_t n = c.S32();
        // Every element takes at least its 4-byte kind word.
        if (!c.r.ok() || n < 0 || depth >= kMaxDepth || size_t(n) > (c.r.Size() - c.pos) / 4) return false;
        RValueArray* array = nullptr;
        if (out)
        {
            array = Array_Create();
            auto* holder = reinterpret_cast<KXObjectBase*>(array->m_pHolder);
            GC_AddToRootContainer(holder);
            if (roots) roots->held.push_back(holder);
            RValueArray_Resize(array, n);
            RValue_SetArray(out, array);
        }
        for (int32_t i = 0; i < n; ++i)
            if (!ReadValue(c, array ? RValueArray_Item(array, i) : nullptr, depth + 1, roots)) return false;
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
    {
        const uint64_t v = c.U64();
        if (out)
        {
            out->v64 = int64_t(v);
            out->flags = 0;
            out->kind = kind;
        }
        break;
    }
    case VALUE_INT32:
    {
        const int32_t v = c.S32();
        if (out)
        {
            out->v64 = 0;
            out->v32 = v;
            out->flags = 0;
            out->kind = kind;
        }
        break;
    }
    default:
        if (out) RValue_SetUndefined(out); // objects and the like carry nothing
        break;
    }
    return c.r.ok();
}

bool KnownMemberId(int32_t id)
{
    return id >= VARIABLE_ID_USER_BASE && std::strcmp(Variable_GetName(id), "<unknown variable>") != 0;
}

// Walks the whole record without changing anything; its end on success.
bool CheckRecordBytes(DataReader& r, size_t start, size_t* end)
{
    Cursor c{r, start};
    c.pos += 2 * 4;
    // An instance of an object this game does not have cannot come back.
    if (!Object_FindByIndex(c.S32()) || !r.ok()) return false;
    c.pos += 40 * 4; // the rest of fixed fields 1-43: four bytes each
    const int32_t hasPath = c.S32();
    if (hasPath != 0 && hasPath != 1) return false;
    if (hasPath) c.pos += kPathRecordValues * 4;
    c.S32(); // layer id
    const int32_t n = c.S32();
    if (!r.ok() || n < 0 || size_t(n) > (r.Size() - std::min(c.pos, r.Size())) / 8) return false;
    for (int32_t i = 0; i < n; ++i)
    {
        if (!KnownMemberId(c.S32()) || !r.ok()) return false;
        if (!ReadValue(c, nullptr, 0)) return false;
    }
    *end = c.pos;
    return r.ok();
}

RValue* MemberSlot(CInstance* inst, int32_t id)
{
    if (inst->m_yyvars && id >= 0 && id < inst->m_nvars) return &inst->m_yyvars[id];
    return inst->FindOrAddSlotInMap(id);
}
} // namespace

void CInstance::Serialise(IBuffer* b)
{
    EnsureBoundingBox(true);
    b->WriteS32(m_id);
    b->WriteU32(m_instanceFlags);
    b->WriteS32(m_objectIndex);
    b->WriteS32(m_spriteIndex);
    for (float f : {m_imageIndex, m_imageSpeed, m_imageXScale, m_imageYScale, m_imageAngle, m_imageAlpha})
        b->WriteF32(f);
    b->WriteU32(m_imageBlend);
    b->WriteS32(m_maskIndex);
    for (float f : {m_depth, m_x, m_y, m_xstart, m_ystart, m_xprevious, m_yprevious, m_direction, m_speed, m_friction,
                    m_gravityDirection, m_gravity, m_hspeed, m_vspeed, m_bboxLeft, m_bboxRight, m_bboxTop,
                    m_bboxBottom})
        b->WriteF32(f);
    b->WriteS32((m_instanceFlags & INST_PERSISTENT) ? 1 : 0);
    for (int32_t a : m_alarm)
        b->WriteS32(a);
    const InstancePathTimeline* p = m_pPathTimeline;
    b->WriteS32(p ? 1 : 0);
    if (p)
    {
        b->WriteS32(p->pathIndex);
        b->WriteF32(p->pathPosition);
        b->WriteF32(p->pathPositionPrevious);
        b->WriteF32(p->pathSpeed);
        b->WriteF32(p->pathScale);
        b->WriteF32(p->pathOrientation);
        b->WriteS32(p->pathEndAction);
        b->WriteF32(p->pathOriginX);
        b->WriteF32(p->pathOriginY);
        b->WriteS32(p->timelineIndex);
        b->WriteF32(p->timelinePrevPosition);
        b->WriteF32(p->timelinePosition);
        b->WriteF32(p->timelineSpeed);
    }
    b->WriteS32(m_layer);
    std::vector<int32_t> ids;
    if (m_yyvarsMap)
        for (auto& e : *m_yyvarsMap)
            ids.push_back(int32_t(e.k));
    b->WriteS32(int32_t(ids.size()));
    for (int32_t id : ids)
    {
        b->WriteS32(id);
        WriteValue(b, MemberSlot(this, id), 0);
    }
}

bool CInstance::CheckRecord(IBuffer* b)
{
    const int32_t start = b->Position();
    if (start < 0 || start > b->UsedSize()) return false;
    DataReader r(b->Data() + start, size_t(b->UsedSize() - start));
    size_t end = 0;
    if (!CheckRecordBytes(r, 0, &end)) return false;
    b->Seek(0, start + int32_t(end));
    return true;
}

void SaveRecord_WriteValue(IBuffer* b, const RValue* value)
{
    WriteValue(b, value, 0);
}

bool SaveRecord_ReadValue(IBuffer* b, RValue* out)
{
    const int32_t start = b->Position();
    if (start < 0 || start > b->UsedSize()) return false;
    DataReader r(b->Data() + start, size_t(b->UsedSize() - start));
    Cursor c{r, 0};
    // Checked whole first, so a damaged value leaves nothing half made.
    if (!ReadValue(c, nullptr, 0)) return false;
    if (out)
    {
        Cursor again{r, 0};
        ReadRoots roots;
        ReadValue(again, out, 0, &roots);
    }
    b->Seek(0, start + int32_t(c.pos));
    return true;
}

bool CInstance::Deserialise(IBuffer* b, bool addToObjectList)
{
    // Records are packed: saved games use buffers of alignment 1.
    const int32_t start = b->Position();
    if (start < 0 || start > b->UsedSize()) return false;
    DataReader r(b->Data() + start, size_t(b->UsedSize() - start));
    size_t end = 0;
    if (!CheckRecordBytes(r, 0, &end))
    {
        g_pDebugConsole->Output("Load game: damaged instance record refused\n");
        return false;
    }

    Cursor c{r, 0};
    m_id = c.S32();
    const uint32_t flags = c.U32();
    // Membership of the layer, the collision tree, the room's lists and the
    // step's changed-object list is this instance's own, never the saved
    // one's: a record saved right after an object change is linked to its
    // object below and waits for no relink.
    constexpr uint32_t kMembership = INST_ON_LAYER | INST_IN_TREE | INST_IN_INACTIVE_LIST | INST_OBJECT_CHANGED;
    const uint32_t onLayer = m_instanceFlags & kMembership;
    const int32_t object = c.S32();
    SetObjectIndex(object, addToObjectList && !(flags & INST_DEACTIVATED));
    // After the object's settings: the saved word keeps what scripts changed
    // (solid, visible) instead of the object's defaults.
    m_instanceFlags = (flags & ~kMembership) | onLayer;
    m_skeletonFramesSeen = -1;
    FreeSkeletons(); // remade for the loaded sprite on first need
    m_spriteIndex = c.S32();
    m_imageIndex = c.F32();
    m_imageSpeed = c.F32();
    m_imageXScale = c.F32();
    m_imageYScale = c.F32();
    m_imageAngle = c.F32();
    m_imageAlpha = c.F32();
    m_imageBlend = c.U32();
    m_maskIndex = c.S32();
    for (float* f : {&m_depth, &m_x, &m_y, &m_xstart, &m_ystart, &m_xprevious, &m_yprevious, &m_direction, &m_speed,
                     &m_friction, &m_gravityDirection, &m_gravity, &m_hspeed, &m_vspeed, &m_bboxLeft, &m_bboxRight,
                     &m_bboxTop, &m_bboxBottom})
        *f = c.F32();
    if (c.S32() != 0)
        m_instanceFlags |= INST_PERSISTENT;
    else
        m_instanceFlags &= ~uint32_t(INST_PERSISTENT);
    for (int32_t& a : m_alarm)
        a = c.S32();
    if (c.S32() != 0)
    {
        SetPathIndex(c.S32());
        SetPathPosition(c.F32());
        SetPathPositionPrevious(c.F32());
        SetPathSpeed(c.F32());
        SetPathScale(c.F32());
        SetPathOrientation(c.F32());
        SetPathEndAction(c.S32());
        SetPathOriginX(c.F32());
        SetPathOriginY(c.F32());
        SetTimelineIndex(c.S32());
        SetTimelinePrevPosition(c.F32());
        SetTimelinePosition(c.F32());
        SetTimelineSpeed(c.F32());
    }
    m_layer = c.S32();
    const int32_t n = c.S32();
    GCOwnerScope owner(this);
    ReadRoots roots;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t id = c.S32();
        RValue value;
        ReadValue(c, &value, 0, &roots);
        RValue* slot = MemberSlot(this, id);
        Value_AssignCopy(slot, &value);
    }
    b->Seek(0, start + int32_t(end));
    return true;
}
