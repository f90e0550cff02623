/*
 * Turns the instances of the current room into a flat byte stream and puts such a stream back into
 * the room. Saving numbers the instances by position and writes their records in that order;
 * loading removes instances the saved frame lacks, makes missing ones, then reads the records into
 * them. Both directions recurse through nested values with a context that numbers arrays and
 * objects, so shared data stays shared and cycles end. The fields carry no tags, so writer and
 * reader must keep the same order and widths.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr uint32_t STRING_MISSING_MARK = 0x04;

// Names kinds that Rollback_SerializeValue has no case for, for use in its error text. The mask
// drops extra bits of the kind word before the comparison.
const char* KindName(uint32_t kind)
{
    switch (kind & KIND_MASK)
    {
    case VALUE_VEC3: return "vec3";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
    }
}

// Gives the new struct twice: as a script value in the caller's slot, which holds the reference,
// and as a bare pointer for further work. The value is given its kind and pointer before the init
// call, because that call takes the value and not the object.
KXObjectBase* NewPlainStruct(RValue& into)
{
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    into = made;
    return made.pObj;
}
} // namespace

// ---------------------------------------------------------------------------
// Writer.

void RollbackWriter::U8(uint8_t v) { bytes.push_back(v); }

void RollbackWriter::S16(int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
}

// Low byte first, whatever the byte order of the machine: 0x01020304 goes out as 04 03 02 01.
void RollbackWriter::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void RollbackWriter::F32(float v)
{
    uint32_t u;
    memcpy(&u, &v, sizeof(u));
    U32(u);
}

void RollbackWriter::U64(uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void RollbackWriter::F64(double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof(u));
    U64(u);
}

// Text is written with its closing zero and no length, so "hp" takes three bytes. A null pointer
// becomes the mark byte and a zero, which keeps it apart from an empty text, a lone zero.
void RollbackWriter::Text(const char* text)
{
    if (!text)
    {
        U8(STRING_MISSING_MARK);
        U8(0);
        return;
    }
    size_t n = strlen(text);
    bytes.insert(bytes.end(), text, text + n);
    bytes.push_back(0);
}

// Maps an instance id to its position in the saved list: ids 100 and 205 give 100 to 0 and 205 to
// 1. Instance references are written as these positions, so the order of the list must be the
// order in which the records are written.
RollbackSerializeContext::RollbackSerializeContext(const std::vector<CInstance*>& instances)
{
    for (size_t i = 0; i < instances.size(); ++i)
        instanceMap[instances[i]->m_id] = static_cast<int32_t>(i);
}

// Returns true when the header alone says everything, and false when the caller must write the
// body next. The first meeting with an identity writes "new" and a number, say 4; a later meeting
// writes "seen" and 4 with no body. Arrays pass their holder and objects pass themselves, and both
// draw from one numbering.
bool Rollback_WriteReference(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                             const void* identity)
{
    if (root && identity == root)
    {
        out.U8(REFERENCE_ROOT);
        return true;
    }
    auto seen = context.registry.find(identity);
    if (seen != context.registry.end())
    {
        out.U8(REFERENCE_SEEN);
        out.S32(seen->second);
        return true;
    }
    int32_t ref = static_cast<int32_t>(context.nextRef++);
    out.U8(REFERENCE_NEW);
    out.S32(ref);
    // Registered before the body, so a cycle back to it is written as seen.
    context.registry.emplace(identity, ref);
    return false;
}

// Writes name and value pairs and adds to count for each pair, so a caller can store the number
// afterwards. Names are written rather than ids, and the reader looks the slots up by name. An
// object without a variable map counts as a success with nothing written.
bool Rollback_SerializeVariables(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                                 KXObjectBase* object, int32_t& count)
{
    if (!object || !object->m_yyvarsMap)
        return true;
    std::vector<std::pair<int32_t, RValue*>> entries;
    PropertyMap* map = object->m_yyvarsMap;
    for (int32_t i = 0; i < map->GetSize(); ++i)
    {
        const auto& e = map->GetEntries()[i];
        if (e.hash == 0 || !e.v || e.v->Kind() == VALUE_UNSET)
            continue;
        entries.emplace_back(static_cast<int32_t>(e.k), e.v);
    }
    // Map order depends on the slots the entries fell into. Sorting by variable id gives the same
    // variables the same order in the stream.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, value] : entries)
    {
        out.Text(Variable_GetName(id));
        if (!Rollback_SerializeValue(context, out, root, *value))
            return false;
        ++count;
    }
    return true;
}

namespace
{
void WritePoint(RollbackWriter& out, const CCurvePoint* point)
{
    // A null point is written as a default one. It still takes its six floats, so the point count
    // written before it stays true.
    const CCurvePoint empty;
    const CCurvePoint* p = point ? point : &empty;
    for (float f : {p->m_x, p->m_value, p->m_inDx, p->m_inDy, p->m_outDx, p->m_outDy})
        out.F32(f);
}

// A null channel is written as a complete header with a missing name, zeros and no points, so the
// reader needs no separate case for it.
void WriteChannel(RollbackWriter& out, const CAnimCurveChannel* channel)
{
    out.Text(channel ? channel->m_name : nullptr);
    out.S32(channel ? channel->m_type : 0);
    out.S32(channel ? channel->m_iterations : 0);
    out.S32(channel ? static_cast<int32_t>(channel->m_points.size()) : 0);
    if (channel)
        for (const CCurvePoint* point : channel->m_points)
            WritePoint(out, point);
}

// The count is reserved, the entries written, then the count filled in place.
bool WriteVariableList(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                       KXObjectBase* object)
{
    // Kept as an offset and not as a pointer, because the vector may move its storage while the
    // variables are written. With three variables written, the four reserved zeros become 03 00 00
    // 00.
    size_t at = out.bytes.size();
    out.S32(0);
    int32_t count = 0;
    bool ok = Rollback_SerializeVariables(context, out, root, object, count);
    uint32_t u = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i)
        out.bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    return ok;
}
} // namespace

// The layout is a null flag (1 means null), the object kind, then either an instance id with its
// object index or a reference header. A new object goes on with the data of its kind and ends with
// its variable list. An instance stops before the reference step: it gets no number, and its
// variables belong to its own record.
bool Rollback_SerializeObject(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                              KXObjectBase* object)
{
    out.S32(object ? 0 : 1);
    if (!object)
        return true;
    out.S32(object->m_kind);
    if (object->m_kind == OBJECT_KIND_CINSTANCE)
    {
        CInstance* instance = static_cast<CInstance*>(object);
        // -1 stands for the instance whose record is being written. It reads back as the owner
        // even when loading had to make that instance anew under another id. The object index that
        // follows serves the error text when the instance can't be found.
        out.S32(object == root ? -1 : instance->m_id);
        out.S32(instance->m_objectIndex);
        return true;
    }
    if (Rollback_WriteReference(context, out, root, object))
        return true;
    switch (object->m_kind)
    {
    case OBJECT_KIND_SCRIPTREF:
    {
        auto* method = static_cast<CScriptRef*>(object);
        out.S32(Method_GetFunctionIndex(method));
        // The flag tells the reader whether a value follows, so a method without a bound self
        // costs four bytes here and no value.
        bool hasSelf = method->m_boundSelf.Kind() != VALUE_UNSET;
        out.S32(hasSelf ? 1 : 0);
        if (hasSelf && !Rollback_SerializeValue(context, out, root, method->m_boundSelf))
            return false;
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
    {
        auto* curve = static_cast<CAnimCurve*>(object);
        out.Text(curve->m_name);
        out.S32(static_cast<int32_t>(curve->m_channels.size()));
        out.S32(curve->m_fromDataFile ? 1 : 0);
        for (CAnimCurveChannel* channel : curve->m_channels)
            WriteChannel(out, channel);
        break;
    }
    case OBJECT_KIND_ANIMCURVE_CHANNEL: WriteChannel(out, static_cast<CAnimCurveChannel*>(object)); break;
    case OBJECT_KIND_ANIMCURVE_POINT: WritePoint(out, static_cast<CCurvePoint*>(object)); break;
    default: break;
    }
    return WriteVariableList(context, out, root, object);
}

// Writes a kind word and then the payload of that kind. References are dealt with before the
// common kind word goes out, because their word may differ from the value's own: marked for a
// handle, or undefined for a lost instance. Calls itself for array elements and, through
// Rollback_SerializeObject, for members.
bool Rollback_SerializeValue(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                             const RValue& value)
{
    uint32_t kind = value.Kind();
    if (kind == VALUE_REF && RValue_RefType(&value) != REFTYPE_INSTANCE)
    {
        // A list, map, buffer or asset handle names no instance: it is kept
        // whole, type and index, under a marked kind word.
        out.U32(VALUE_REF | KIND_WORD_HANDLE);
        out.U64(static_cast<uint64_t>(value.v64));
        return true;
    }
    if (kind == VALUE_REF)
    {
        int32_t index = static_cast<int32_t>(static_cast<uint64_t>(value.v64) & 0xFFFFFFFFu);
        // With a known instance list the id becomes a position, so with saved ids 100 and 205 a
        // reference to 205 is written as 1. With an empty map, as in Rollback_PackValue, the raw
        // id is written.
        if (!context.instanceMap.empty())
        {
            auto found = context.instanceMap.find(index);
            if (found == context.instanceMap.end())
            {
                out.S32(VALUE_UNDEFINED); // an instance the state does not hold
                return true;
            }
            index = found->second;
        }
        out.U32(value.kind);
        out.S32(index);
        return true;
    }
    out.U32(value.kind);
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL: out.F64(value.val); return true;
    case VALUE_STRING: out.Text(value.pString ? value.pString->m_thing : nullptr); return true;
    case VALUE_ARRAY:
    {
        RValueArray* array = value.pArray;
        if (!array)
        {
            // A null array is written with a zero in place of a number. The reader takes the zero,
            // ignores it and makes a new empty array, so null comes back as empty.
            out.U8(REFERENCE_EMPTY_ARRAY);
            out.S32(0);
            return true;
        }
        if (Rollback_WriteReference(context, out, root, array->m_pHolder))
            return true;
        out.S32(array->m_Length);
        for (int32_t i = 0; i < array->m_Length; ++i)
            if (!Rollback_SerializeValue(context, out, root, array->m_Array[i]))
                return false;
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64: out.U64(static_cast<uint64_t>(value.v64)); return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return Rollback_SerializeObject(context, out, root, value.pObj);
    case VALUE_INT32: out.S32(value.v32); return true;
    default:
        Error_Raise("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(value.kind),
                    KindName(value.kind));
        return true;
    }
}

// ---------------------------------------------------------------------------
// Reader.

RollbackDeserializeContext::~RollbackDeserializeContext() = default;

namespace
{
// Reads a zero-terminated text at pos; a missing terminator fails the reader.
const char* ReadText(DataReader& in, size_t& pos)
{
    const uint8_t* start = in.Bytes(pos, 0);
    if (!start)
        return nullptr;
    size_t n = 0;
    while (in.Has(pos + n, 1) && start[n] != 0)
        ++n;
    if (!in.Has(pos + n, 1))
    {
        in.Fail();
        return nullptr;
    }
    pos += n + 1;
    // Points into the input buffer and is valid as long as that buffer is. Names that must outlast
    // it go through CopyText.
    return reinterpret_cast<const char*>(start);
}

// Callers read a group of fields and then call this once, before the values are used for counts,
// lookups or new objects.
void Malformed(DataReader& in)
{
    if (!in.ok())
        Error_Raise("Invalid RValue in deserialisation.");
}

// Gives the caller an array of its own made with new[], closing zero included. Null stays null, so
// an unnamed curve or channel remains unnamed.
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

CCurvePoint* ReadPoint(DataReader& in, size_t& pos)
{
    // The order is that of WritePoint: position, value, then the incoming and the outgoing pair.
    // Six floats of 4 bytes make the 24 bytes that ReadChannel counts for a point.
    float f[6];
    for (float& v : f)
    {
        v = in.F32(pos);
        pos += 4;
    }
    Malformed(in);
    auto* point = new CCurvePoint();
    point->m_x = f[0];
    point->m_value = f[1];
    point->m_inDx = f[2];
    point->m_inDy = f[3];
    point->m_outDx = f[4];
    point->m_outDy = f[5];
    return point;
}

CAnimCurveChannel* ReadChannel(DataReader& in, size_t& pos)
{
    const char* name = ReadText(in, pos);
    Malformed(in);
    int32_t type = in.I32(pos);
    int32_t iterations = in.I32(pos + 4);
    // Taken from the stream, so it is tested against the bytes left before it drives the loop: 10
    // points need 240 more bytes.
    int32_t points = in.I32(pos + 8);
    pos += 12;
    Malformed(in);
    // Each point is 24 bytes: a larger count is damage.
    if (points < 0 || !in.Has(pos, static_cast<size_t>(points) * 24))
    {
        Error_Raise("Invalid RValue in deserialisation.");
        return nullptr;
    }
    auto* channel = new CAnimCurveChannel();
    channel->m_name = CopyText(name);
    channel->m_type = type;
    channel->m_iterations = iterations;
    GCOwnerScope owner(channel);
    for (int32_t k = 0; k < points; ++k)
    {
        CCurvePoint* point = ReadPoint(in, pos);
        channel->m_points.push_back(point);
        GC_WriteBarrier(channel, point);
    }
    // The samples are not part of the record, so the channel starts without them and has its
    // points alone.
    channel->m_samples.clear();
    return channel;
}

CAnimCurve* ReadCurve(DataReader& in, size_t& pos)
{
    const char* name = ReadText(in, pos);
    Malformed(in);
    // The smallest channel is the closing zero of its name plus type, iterations and point count,
    // 1 + 12 = 13 bytes. A count of 3 is therefore refused when fewer than 39 bytes are left.
    int32_t channels = in.I32(pos);
    int32_t flag = in.I32(pos + 4);
    pos += 8;
    Malformed(in);
    // Each channel takes at least 13 bytes: a larger count is damage.
    if (channels < 0 || !in.Has(pos, static_cast<size_t>(channels) * 13))
    {
        Error_Raise("Invalid RValue in deserialisation.");
        return nullptr;
    }
    CAnimCurve* curve = AnimCurve_Alloc();
    if (!curve)
        return nullptr;
    curve->m_name = CopyText(name);
    curve->m_fromDataFile = flag ? 1 : 0;
    GCOwnerScope owner(curve);
    for (int32_t k = 0; k < channels; ++k)
    {
        CAnimCurveChannel* channel = ReadChannel(in, pos);
        if (!channel)
            return curve;
        curve->m_channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
    }
    return curve;
}

// A method: made by the method built-in for its function, bound to a fresh
// holder (never the shared unbound method), then given its saved self.
KXObjectBase* ReadMethodHead(RollbackDeserializeContext& context, DataReader& in, size_t& pos, KXObjectBase* root,
                             RValue& out)
{
    int32_t function = in.I32(pos);
    pos += 4;
    Malformed(in);
    int32_t methodId = -1;
    if (!Function_Find("method", &methodId))
    {
        Error_Raise("No idea how to create OBJECT_KIND=%d.", static_cast<int32_t>(OBJECT_KIND_SCRIPTREF));
        return nullptr;
    }
    // The method built-in needs an object to bind to. Without a root, as in Rollback_UnpackValue,
    // a temporary struct takes that place, and its self is replaced below by what the stream says.
    RValue holder;
    KXObjectBase* owner = root;
    if (!owner)
        owner = NewPlainStruct(holder);
    RValue args[2];
    args[0].kind = VALUE_OBJECT;
    args[0].flags = 0;
    args[0].pObj = owner;
    args[1] = RValue(static_cast<double>(function));
    RValue made;
    made.kind = VALUE_UNDEFINED;
    Function_CallByIndex(methodId, made, nullptr, nullptr, 2, args);
    if (made.Kind() != VALUE_OBJECT || !made.pObj || made.pObj->m_kind != OBJECT_KIND_SCRIPTREF)
    {
        RValue_FreeIfRefCounted(&made);
        Error_Raise("No idea how to create OBJECT_KIND=%d.", static_cast<int32_t>(OBJECT_KIND_SCRIPTREF));
        return nullptr;
    }
    auto* method = static_cast<CScriptRef*>(made.pObj);
    GCOwnerScope scope(method);
    int32_t hasSelf = in.I32(pos);
    pos += 4;
    Malformed(in);
    // The self bound by the built-in call is released and the slot set to unset before reading,
    // because Rollback_DeserializeValue writes over its target. If the flag is 0 the slot stays
    // unset, which is how the writer recognised a method without a self.
    RValue_FreeIfRefCounted(&method->m_boundSelf);
    method->m_boundSelf.kind = VALUE_UNSET;
    method->m_boundSelf.v64 = 0;
    if (hasSelf && !Rollback_DeserializeValue(context, in, pos, root, method->m_boundSelf))
        return nullptr;
    out = made;
    return method;
}

// Mirrors Rollback_SerializeObject: null flag, kind, then an instance or a reference header, the
// data of the kind, and the variables. The result goes straight into the caller's slot, and that
// slot may still be waiting for its instance when this returns true.
bool ReadObject(RollbackDeserializeContext& context, DataReader& in, size_t& pos, KXObjectBase* root, RValue& out)
{
    int32_t isNull = in.I32(pos);
    pos += 4;
    Malformed(in);
    out.kind = VALUE_OBJECT;
    out.flags = 0;
    out.pObj = nullptr;
    if (isNull)
        return true;
    int32_t objectKind = in.I32(pos);
    pos += 4;
    Malformed(in);
    if (objectKind == OBJECT_KIND_CINSTANCE)
    {
        int32_t id = in.I32(pos);
        int32_t objectIndex = in.I32(pos + 4);
        pos += 8;
        Malformed(in);
        if (id == -1)
        {
            out.pObj = root;
            return true;
        }
        // An instance made anew by Rollback_LoadState has another id than the saved one. If 205
        // came back as 310, the stored 205 is turned into 310 before the lookup.
        auto moved = context.renamed.find(id);
        if (moved != context.renamed.end())
            id = moved->second;
        if (CInstance* instance = Instance_FindById(id))
        {
            out.pObj = instance;
            return true;
        }
        // The slot's address is kept and filled in by Rollback_ResolvePendingInstances. Until then
        // the slot is an object value with a null pointer, and it must not move. The object index
        // goes into a parallel list at the same position.
        context.pending.emplace_back(&out, id);
        context.pendingObjects.push_back(objectIndex);
        return true;
    }
    uint8_t refKind = in.U8(pos);
    pos += 1;
    Malformed(in);
    switch (refKind)
    {
    case REFERENCE_ROOT: out.pObj = root; return true;
    case REFERENCE_EMPTY_ARRAY: break;
    case REFERENCE_SEEN:
    {
        int32_t ref = in.I32(pos);
        pos += 4;
        Malformed(in);
        // Arrays and objects share one numbering, so a number within range may still belong to an
        // array. The kind check refuses that.
        if (ref < 0 || static_cast<size_t>(ref) >= context.refs.size() || context.refs[ref].Kind() != VALUE_OBJECT)
        {
            Error_Raise("RefID %d has no object (malformed input?).", ref);
            return false;
        }
        out = context.refs[static_cast<size_t>(ref)];
        return true;
    }
    case REFERENCE_NEW: break;
    default: Error_Raise("Invalid ReferenceKind %d (malformed input?).", refKind); return false;
    }
    // A kind-3 header (an object made fresh, not numbered) carries no number.
    const bool numbered = refKind == REFERENCE_NEW;
    int32_t ref = 0;
    if (numbered)
    {
        ref = in.I32(pos);
        pos += 4;
        Malformed(in);
        if (ref < 0 || static_cast<size_t>(ref) > 0x7FFFFFF)
        {
            Error_Raise("RefID %d has no object (malformed input?).", ref);
            return false;
        }
    }
    KXObjectBase* object = nullptr;
    switch (objectKind)
    {
    case OBJECT_KIND_PLAIN: object = NewPlainStruct(out); break;
    case OBJECT_KIND_SCRIPTREF: object = ReadMethodHead(context, in, pos, root, out); break;
    case OBJECT_KIND_ANIMCURVE: object = ReadCurve(in, pos); break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL: object = ReadChannel(in, pos); break;
    case OBJECT_KIND_ANIMCURVE_POINT: object = ReadPoint(in, pos); break;
    default: Error_Raise("No idea how to create OBJECT_KIND=%d.", objectKind); return false;
    }
    if (!object)
        return false;
    if (objectKind != OBJECT_KIND_PLAIN)
    {
        out.kind = VALUE_OBJECT;
        out.flags = 0;
        out.pObj = object;
    }
    // Registered before the members are read. A struct that holds itself is written as new 4 with
    // a member that says seen 4, and that member is looked up while the struct is still being
    // filled.
    if (numbered)
    {
        if (context.refs.size() <= static_cast<size_t>(ref))
            context.refs.resize(static_cast<size_t>(ref) + 1);
        context.refs[static_cast<size_t>(ref)] = out;
    }
    GCOwnerScope owner(object);
    int32_t count = in.I32(pos);
    pos += 4;
    Malformed(in);
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = ReadText(in, pos);
        Malformed(in);
        // The stream holds the name, so the slot is found or made by name on this object and
        // doesn't depend on the variable id in use at save time.
        RValue* slot = object->FindOrAddMember(name);
        if (!slot)
            return false;
        RValue_FreeIfRefCounted(slot);
        if (!Rollback_DeserializeValue(context, in, pos, root, *slot))
            return false;
    }
    return true;
}
} // namespace

// Reads one value at pos and moves pos past it. The old content of out is overwritten without
// being released, so callers free a used slot first. On false, pos and out may be left partly
// advanced or filled. Kind words are masked before the switch, so extra bits the writer copied
// along do not change the case taken.
bool Rollback_DeserializeValue(RollbackDeserializeContext& context, DataReader& in, size_t& pos, KXObjectBase* root,
                               RValue& out)
{
    uint32_t word = in.U32(pos);
    pos += 4;
    Malformed(in);
    out.flags = 0;
    switch (word & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        out.val = in.F64(pos);
        pos += 8;
        out.kind = word & KIND_MASK;
        break;
    case VALUE_STRING:
    {
        const char* text = ReadText(in, pos);
        Malformed(in);
        out.kind = VALUE_UNDEFINED;
        RValue_SetString(&out, text);
        break;
    }
    case VALUE_ARRAY:
    {
        uint8_t refKind = in.U8(pos);
        pos += 1;
        Malformed(in);
        // Both forms carry a number, but the empty one stops after it. A new array is registered
        // before its length and elements are read, so an element that refers back to the array
        // finds it.
        if (refKind == REFERENCE_EMPTY_ARRAY || refKind == REFERENCE_NEW)
        {
            int32_t ref = in.I32(pos);
            pos += 4;
            Malformed(in);
            RValueArray* array = Array_Create();
            RValue_SetArray(&out, array);
            if (refKind == REFERENCE_EMPTY_ARRAY)
                return true;
            if (ref < 0 || ref > 0x7FFFFFF)
            {
                Error_Raise("RefID %d has no object (malformed input?).", ref);
                return false;
            }
            if (context.refs.size() <= static_cast<size_t>(ref))
                context.refs.resize(static_cast<size_t>(ref) + 1);
            context.refs[static_cast<size_t>(ref)] = out;
            int32_t length = in.I32(pos);
            pos += 4;
            Malformed(in);
            // Each element takes at least its kind word: a longer count is damage.
            if (length < 0 || !in.Has(pos, static_cast<size_t>(length) * 4))
            {
                Error_Raise("Invalid RValue in deserialisation.");
                return false;
            }
            // The array is brought to its full length before the first element is read. Elements
            // may leave their address in the pending list, and growing the array during the loop
            // could move them.
            GCOwnerScope owner(reinterpret_cast<KXObjectBase*>(array->m_pHolder));
            RValueArray_Resize(array, length);
            for (int32_t i = 0; i < length; ++i)
                if (!Rollback_DeserializeValue(context, in, pos, root, array->m_Array[i]))
                    return false;
            return true;
        }
        if (refKind == REFERENCE_SEEN)
        {
            int32_t ref = in.I32(pos);
            pos += 4;
            Malformed(in);
            if (ref < 0 || static_cast<size_t>(ref) >= context.refs.size() || context.refs[ref].Kind() != VALUE_ARRAY)
            {
                Error_Raise("RefID %d has no object (malformed input?).", ref);
                return false;
            }
            out = context.refs[static_cast<size_t>(ref)];
            return true;
        }
        Error_Raise("Invalid ReferenceKind %d (malformed input?).", refKind);
        return false;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        out.v64 = static_cast<int64_t>(in.U64(pos));
        pos += 8;
        out.kind = word & KIND_MASK;
        break;
    case VALUE_UNDEFINED:
    case VALUE_NULL: out.kind = word & KIND_MASK; break;
    case VALUE_OBJECT: return ReadObject(context, in, pos, root, out);
    case VALUE_INT32:
        // Clears the whole 64-bit payload first, since the 32-bit value fills half of it and the
        // rest would keep old bits.
        out.v64 = 0;
        out.v32 = in.I32(pos);
        pos += 4;
        out.kind = VALUE_INT32;
        break;
    case VALUE_REF:
    {
        // The mark says that a whole 64-bit handle follows, type and index together. Without it
        // the payload is four bytes and means an instance.
        if (word & KIND_WORD_HANDLE)
        {
            out.v64 = static_cast<int64_t>(in.U64(pos));
            pos += 8;
            out.kind = VALUE_REF;
            break;
        }
        int32_t index = in.I32(pos);
        pos += 4;
        Malformed(in);
        // Here the number is a position in the saved list, and context.ids gives the instance that
        // now stands there. With ids 100 and 310, position 1 becomes a reference to 310. Without
        // mapping the number is used as the id itself.
        if (context.mapInstances)
        {
            if (index < 0 || static_cast<size_t>(index) >= context.ids.size())
            {
                Error_Raise("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not "
                            "in [0, %d].",
                            index, static_cast<int32_t>(context.ids.size()) - 1);
                return false;
            }
            index = context.ids[static_cast<size_t>(index)];
        }
        RValue_SetRef(&out, index, static_cast<int32_t>(REFTYPE_INSTANCE));
        break;
    }
    default: Error_Raise("Invalid RValue in deserialisation."); return false;
    }
    Malformed(in);
    return true;
}

// Run after the values are read and before a slot that may be waiting is moved or copied. The two
// lists run in step; the object index is used just for the error text. A missing instance ends the
// loop at once and leaves the lists as they are.
void Rollback_ResolvePendingInstances(RollbackDeserializeContext& context)
{
    for (size_t i = 0; i < context.pending.size(); ++i)
    {
        auto [value, id] = context.pending[i];
        CInstance* instance = Instance_FindById(id);
        if (!instance)
        {
            int32_t objectIndex = context.pendingObjects[i];
            const char* name = Object_GetName(static_cast<uint32_t>(objectIndex));
            Error_Raise("Couldn't find instance %d of object %d (%s) referenced in rollback data.", id, objectIndex,
                        name ? name : "");
            return;
        }
        value->kind = VALUE_OBJECT;
        value->pObj = instance;
    }
    context.pending.clear();
    context.pendingObjects.clear();
}

// Packs a single value outside a room state. There is no root and the instance list is empty, so
// instance references keep their raw ids and mean something only where those ids are valid.
std::vector<uint8_t> Rollback_PackValue(const RValue& value)
{
    RollbackSerializeContext context({});
    RollbackWriter out;
    Rollback_SerializeValue(context, out, nullptr, value);
    return std::move(out.bytes);
}

bool Rollback_UnpackValue(const uint8_t* bytes, size_t size, RValue& out)
{
    DataReader in(bytes, size);
    RollbackDeserializeContext context;
    size_t pos = 0;
    // Read into a local first, so a failed read leaves out as it was. Waiting instances are
    // resolved before the copy, because the pending list may hold the address of this very local.
    // Bytes after the value are not looked at.
    RValue read;
    if (!Rollback_DeserializeValue(context, in, pos, nullptr, read))
        return false;
    Rollback_ResolvePendingInstances(context);
    RValue_FreeIfRefCounted(&out);
    out = read;
    return true;
}

// ---------------------------------------------------------------------------
// Instance records.

bool Rollback_SerializeInstance(RollbackSerializeContext& context, RollbackWriter& out, CInstance* instance)
{
    CInstance* i = instance;
    // A stale box is computed now, because the four box edges are written as part of the record
    // below.
    if (i->m_instanceFlags & INST_BBOX_DIRTY)
        i->ComputeBoundingBox(false);
    // Layer and tree membership describe where the instance lies at this moment and are left out
    // of the saved word.
    out.U32(i->m_instanceFlags & ~(static_cast<uint32_t>(INST_ON_LAYER) | static_cast<uint32_t>(INST_IN_TREE)));
    out.S32(i->m_objectIndex);
    out.S32(i->m_spriteIndex);
    for (float f : {i->m_sequenceHead, i->m_sequenceHeadPrevious, i->m_sequenceHeadDirection, i->m_imageIndex,
                    i->m_imageSpeed, i->m_imageXScale, i->m_imageYScale, i->m_imageAngle, i->m_imageAlpha})
        out.F32(f);
    out.U32(i->m_imageBlend);
    out.S32(i->m_maskIndex);
    out.F32(i->m_depth);
    for (float f : {i->m_x, i->m_y, i->m_xstart, i->m_ystart, i->m_xprevious, i->m_yprevious, i->m_direction,
                    i->m_speed, i->m_friction, i->m_gravityDirection, i->m_gravity, i->m_hspeed, i->m_vspeed,
                    i->m_bboxLeft, i->m_bboxRight, i->m_bboxTop, i->m_bboxBottom})
        out.F32(f);
    out.S32((i->m_instanceFlags & INST_PERSISTENT) ? 1 : 0);
    for (int32_t a = 0; a < INSTANCE_ALARMS; ++a)
        out.S32(i->m_alarm[a]);
    // The flag decides whether 13 fields of four bytes, 52 in all, follow. The reader must skip
    // none and add none, or the mouse and variable fields after them would be read from the wrong
    // place.
    out.S32(i->m_pPathTimeline ? 1 : 0);
    if (const InstancePathTimeline* p = i->m_pPathTimeline)
    {
        out.S32(p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            out.F32(f);
        out.S32(p->pathEndAction);
        out.F32(p->pathOriginX);
        out.F32(p->pathOriginY);
        out.S32(p->timelineIndex);
        out.F32(p->timelinePrevPosition);
        out.F32(p->timelinePosition);
        out.F32(p->timelineSpeed);
    }
    out.S16(static_cast<int16_t>(i->m_mouseOver));
    out.F32(i->m_skeletonFramesSeen);
    // The instance is both the root and the object, so a variable that holds the instance itself
    // is written as -1.
    return WriteVariableList(context, out, i, i);
}

namespace
{
// Holds references to the caller's reader and position, so the helper moves the same cursor that
// the variable loop goes on with afterwards.
struct FieldReader
{
    DataReader& in;
    size_t& pos;
    int32_t S32()
    {
        int32_t v = in.I32(pos);
        pos += 4;
        return v;
    }
    uint32_t U32()
    {
        uint32_t v = in.U32(pos);
        pos += 4;
        return v;
    }
    float F32()
    {
        float v = in.F32(pos);
        pos += 4;
        return v;
    }
    int16_t S16()
    {
        int16_t v = in.I16(pos);
        pos += 2;
        return v;
    }
};
} // namespace

// Reads a record in the field order of Rollback_SerializeInstance. The mode decides what the saved
// object index does: APPLY sets it through SetObjectIndex, STORE_ONLY just stores the number and
// asks for no activation change, and KEEP acts when the live object differs and the saved one
// exists. KEEP also unsets variables that the record does not name.
bool Rollback_DeserializeInstance(RollbackDeserializeContext& context, DataReader& in, size_t& pos,
                                  CInstance* instance, RollbackObjectIndex mode)
{
    CInstance* i = instance;
    FieldReader r{in, pos};
    // The fields up to the alarms take 132 bytes: flags, object and sprite 12, nine image floats
    // 36, blend, mask and depth 12, seventeen motion floats 68, and the persistent word 4. They go
    // into locals first and reach the instance further down.
    uint32_t flags = r.U32();
    int32_t objectIndex = r.S32();
    int32_t spriteIndex = r.S32();
    float image[9];
    for (float& f : image)
        f = r.F32();
    uint32_t blend = r.U32();
    int32_t mask = r.S32();
    float depth = r.F32();
    float motion[17];
    for (float& f : motion)
        f = r.F32();
    r.S32(); // persistent: carried in the flags as well
    int32_t alarms[INSTANCE_ALARMS];
    for (int32_t& a : alarms)
        a = r.S32();
    int32_t hasPath = r.S32();
    InstancePathTimeline path;
    if (hasPath)
    {
        path.pathIndex = r.S32();
        path.pathPosition = r.F32();
        path.pathPositionPrevious = r.F32();
        path.pathSpeed = r.F32();
        path.pathScale = r.F32();
        path.pathOrientation = r.F32();
        path.pathEndAction = r.S32();
        path.pathOriginX = r.F32();
        path.pathOriginY = r.F32();
        path.timelineIndex = r.S32();
        path.timelinePrevPosition = r.F32();
        path.timelinePosition = r.F32();
        path.timelineSpeed = r.F32();
    }
    int16_t mouseOver = r.S16();
    float lastImageNumber = r.F32();
    Malformed(in);

    // Only a whole record changes the instance.
    const uint32_t streamFlags =
        flags & ~(static_cast<uint32_t>(INST_ON_LAYER) | static_cast<uint32_t>(INST_IN_TREE));
    if (mode == RollbackObjectIndex::APPLY)
        i->SetObjectIndex(objectIndex, !(flags & INST_DEACTIVATED));
    else if (mode == RollbackObjectIndex::STORE_ONLY)
        i->m_objectIndex = objectIndex;
    else if (objectIndex != i->m_objectIndex && Object_Exists(static_cast<uint32_t>(objectIndex)))
    {
        // Changed into another object since the save: it goes back, lists
        // and all, or the frames played again run the later object's events.
        if (i->m_pPreviousObject)
            Instance_RelinkObjectLists(i);
        i->SetObjectIndex(objectIndex, !(flags & INST_DEACTIVATED));
    }
    // The object's own settings do not override the saved flags; a pending
    // destroy the record clears leaves the pending count.
    if ((i->m_instanceFlags & INST_ROLLBACK_DESTROY) && !(streamFlags & INST_ROLLBACK_DESTROY) &&
        g_RollbackDestroyCount > 0)
        --g_RollbackDestroyCount;
    // Which lists the instance lies in is its own, never the saved word's; a
    // record that wakes it or puts it to sleep asks for the move.
    constexpr uint32_t kMembership = INST_ON_LAYER | INST_IN_INACTIVE_LIST | INST_OBJECT_CHANGED;
    const bool asleep = (i->m_instanceFlags & INST_IN_INACTIVE_LIST) != 0;
    // Membership bits come from the live instance and the rest from the record. An instance now in
    // the inactive list keeps that bit even if the saved frame had it awake. INST_IN_TREE is in
    // neither part, so it ends up clear.
    i->m_instanceFlags = (streamFlags & ~kMembership) | (i->m_instanceFlags & kMembership);
    // Compares where the instance lies with what the record wants. One in the inactive list whose
    // record lacks INST_DEACTIVATED is queued to wake; one that already lies right is not queued.
    // The move itself happens when Run_FlushActivation is called, which Rollback_LoadState does at
    // its end.
    if (mode != RollbackObjectIndex::STORE_ONLY && asleep != ((streamFlags & INST_DEACTIVATED) != 0))
        Run_AddActivationChange(i);
    // Sprite, image, mask and motion fields are stored after SetObjectIndex, so whatever that call
    // set in them gives way to the saved values.
    i->m_spriteIndex = spriteIndex;
    float* imageFields[] = {&i->m_sequenceHead, &i->m_sequenceHeadPrevious, &i->m_sequenceHeadDirection,
                            &i->m_imageIndex,   &i->m_imageSpeed,           &i->m_imageXScale,
                            &i->m_imageYScale,  &i->m_imageAngle,           &i->m_imageAlpha};
    for (int k = 0; k < 9; ++k)
        *imageFields[k] = image[k];
    i->m_imageBlend = blend;
    i->m_maskIndex = mask;
    i->m_depth = depth;
    float* motionFields[] = {&i->m_x,        &i->m_y,        &i->m_xstart,    &i->m_ystart,
                             &i->m_xprevious, &i->m_yprevious, &i->m_direction, &i->m_speed,
                             &i->m_friction, &i->m_gravityDirection, &i->m_gravity, &i->m_hspeed,
                             &i->m_vspeed,   &i->m_bboxLeft, &i->m_bboxRight, &i->m_bboxTop,
                             &i->m_bboxBottom};
    for (int k = 0; k < 17; ++k)
        *motionFields[k] = motion[k];
    for (int32_t a = 0; a < INSTANCE_ALARMS; ++a)
        i->m_alarm[a] = alarms[a];
    // A record without a path leaves the instance's own path record alone.
    if (hasPath)
        i->PathTimeline() = path;
    i->m_mouseOver = static_cast<uint16_t>(mouseOver);
    i->m_skeletonFramesSeen = lastImageNumber;

    int32_t count = r.S32();
    Malformed(in);
    GCOwnerScope owner(i);
    // Collects the addresses of the slots filled from the record. The pass below tells saved
    // variables from later ones by these addresses, without comparing names.
    std::unordered_set<const RValue*> read;
    for (int32_t k = 0; k < count; ++k)
    {
        const char* name = ReadText(in, pos);
        Malformed(in);
        RValue* slot = i->FindOrAddMember(name);
        if (!slot)
            return false;
        RValue_FreeIfRefCounted(slot);
        if (!Rollback_DeserializeValue(context, in, pos, i, *slot))
            return false;
        read.insert(slot);
    }
    // A live instance may have gained variables since the save: the saved
    // frame did not have them, so they go unset again.
    if (mode == RollbackObjectIndex::KEEP && i->m_yyvarsMap)
    {
        // If the record named hp and the live instance has hp and combo, combo is released and set
        // to unset. The writer skips unset entries, so a save made after this does not contain it.
        PropertyMap* map = i->m_yyvarsMap;
        for (int32_t k = 0; k < map->GetSize(); ++k)
        {
            const auto& e = map->GetEntries()[k];
            if (e.hash == 0 || !e.v || e.v->Kind() == VALUE_UNSET || read.count(e.v))
                continue;
            RValue_FreeIfRefCounted(e.v);
            e.v->v64 = 0;
            e.v->flags = 0;
            e.v->kind = VALUE_UNSET;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// State body.

namespace
{
// The room's instances in iteration order, then those asleep in its inactive
// list: a frame played again may wake a sleeping instance or put one to
// sleep, so the state holds both.
std::vector<CInstance*> RoomInstances()
{
    std::vector<CInstance*> list;
    InstanceIterator it;
    InstanceIter_Init(it, -3, nullptr, nullptr, false);
    while (KXObjectBase* object = InstanceIter_Get(it))
    {
        list.push_back(static_cast<CInstance*>(object));
        InstanceIter_Next(it);
    }
    if (CRoom* room = Room_GetCurrent())
        for (CInstance* instance = room->m_deactivated.head; instance; instance = instance->m_pNext)
            list.push_back(instance);
    return list;
}
} // namespace

// Keeps managed instances that are neither dead nor waiting for a rollback destroy. The position
// in this list is the number used for instance references, and records and ids follow the same
// order.
std::vector<CInstance*> Rollback_SavedInstances()
{
    std::vector<CInstance*> list;
    for (CInstance* instance : RoomInstances())
    {
        uint32_t flags = instance->m_instanceFlags;
        if ((flags & INST_MANAGED) && !(flags & INST_DEAD) && !(flags & INST_ROLLBACK_DESTROY))
            list.push_back(instance);
    }
    return list;
}

// Puts the count in front of the ids, so two instances 100 and 205 give the list 2, 100, 205. One
// context serves the whole save: an array held by two instances is written once and then referred
// to by number.
bool Rollback_SaveState(RollbackWriter& out, std::vector<int32_t>& idList)
{
    std::vector<CInstance*> instances = Rollback_SavedInstances();
    idList.clear();
    idList.push_back(static_cast<int32_t>(instances.size()));
    for (CInstance* instance : instances)
        idList.push_back(instance->m_id);
    RollbackSerializeContext context(instances);
    out.S32(static_cast<int32_t>(instances.size()));
    for (CInstance* instance : instances)
        Rollback_SerializeInstance(context, out, instance);
    return true;
}

// Here ids holds the ids alone, without the leading count that Rollback_SaveState puts in its
// list, and its size must equal the count in the stream. With a null ids no live instance can be
// matched, so new instances are made for the records.
bool Rollback_LoadState(DataReader& in, size_t& pos, const std::vector<int32_t>* ids)
{
    int32_t count = in.I32(pos);
    pos += 4;
    Malformed(in);
    if (count < 0 || (ids && static_cast<size_t>(count) != ids->size()))
    {
        Error_Raise("Invalid RValue in deserialisation.");
        return false;
    }
    // Each record takes far more than a byte: a larger count is damage.
    if (!in.Has(pos, static_cast<size_t>(count)))
    {
        Error_Raise("Invalid RValue in deserialisation.");
        return false;
    }
    std::unordered_map<int32_t, CInstance*> listed;
    if (ids)
        for (int32_t id : *ids)
            listed.emplace(id, nullptr);
    // Managed instances the saved frame does not hold were made after it:
    // they go, unless their destroy was asked for by the loaded frame already.
    std::vector<CInstance*> doomed;
    // Matches live instances to saved ids and collects the others. Destroying waits until the walk
    // is over, and an id that is still null afterwards has no live instance.
    for (CInstance* instance : RoomInstances())
    {
        if (!(instance->m_instanceFlags & INST_MANAGED))
            continue;
        auto found = listed.find(instance->m_id);
        if (found != listed.end())
        {
            found->second = instance;
            continue;
        }
        // With a current frame of 40, an instance whose destroy was asked for at frame 38 is left
        // for that destroy, while one asked for at 43 is removed here.
        if ((instance->m_instanceFlags & INST_ROLLBACK_DESTROY) &&
            instance->m_rollbackDestroyFrame <= Run_GetCurrentFrame())
            continue;
        doomed.push_back(instance);
    }
    // One asleep is woken first: only an awake instance is destroyed.
    for (CInstance* instance : doomed)
        if ((instance->m_instanceFlags & (INST_DEAD | INST_DEACTIVATED)) == INST_DEACTIVATED)
        {
            instance->m_instanceFlags &= ~static_cast<uint32_t>(INST_DEACTIVATED);
            Run_AddActivationChange(instance);
        }
    // The wake requests are queued, so they are carried out before the loop below starts to
    // destroy.
    Run_FlushActivation();
    for (CInstance* instance : doomed)
        Instance_Destroy(instance, false, true);

    RollbackDeserializeContext context;
    context.mapInstances = true;
    CRoom* room = Room_GetCurrent();
    // The instances the records go into, made before any record is read so
    // that references to a new instance name its new id.
    std::vector<std::pair<CInstance*, bool>> targets; // instance, made anew
    for (int32_t k = 0; k < count; ++k)
    {
        CInstance* instance = ids ? listed[(*ids)[static_cast<size_t>(k)]] : nullptr;
        bool fresh = instance == nullptr;
        if (fresh)
        {
            if (!room)
                return false;
            // The position and object given here are placeholders: the record is read with APPLY
            // and sets both. The saved id is tied to the new one at once, so object values in
            // records read earlier than its own already find the new instance.
            instance = room->AddNewInstance(0, 0, g_InternalObjectIndex);
            if (ids)
                context.renamed[(*ids)[static_cast<size_t>(k)]] = instance->m_id;
        }
        targets.emplace_back(instance, fresh);
        // Filled for matched and new instances alike, in record order, so that a saved position
        // leads to the right instance.
        context.ids.push_back(instance->m_id);
    }
    // The records follow one another without lengths, so a record that fails ends the load: the
    // start of the next one is not known.
    for (auto& [instance, fresh] : targets)
        if (!Rollback_DeserializeInstance(context, in, pos, instance,
                                          fresh ? RollbackObjectIndex::APPLY : RollbackObjectIndex::KEEP))
            return false;
    // Comes after the last record, when the targets exist and the slots waiting for an instance
    // have been read.
    Rollback_ResolvePendingInstances(context);
    // Instances woken or put to sleep by the records move between the lists.
    Run_FlushActivation();
    return true;
}
