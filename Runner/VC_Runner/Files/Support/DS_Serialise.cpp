// The ds text form: the upper-case hex of a little-endian byte stream, a
// header number, then the body of tagged values. Readers accept the two older
// value layouts and, for maps, the older text layout.
#include "Files/Base/ByteStream.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Support/DS_Values.h"
#include "Platform/Mutex.h"

#include <cstring>
#include <string>

namespace
{
// Arrays nested deeper than this are not followed: a cyclic array would
// never end, and a crafted text could exhaust the stack.
constexpr int kMaxDepth = 128;

enum Layout
{
    LAYOUT_CURRENT = 0, // header ending in 3
    LAYOUT_LEGACY = 1,  // the legacy argument
    LAYOUT_ROWS = 2,    // header ending in 1
    LAYOUT_FLAT_ROWS = 3, // header ending in 2
};

// ---------------------------------------------------------------------------
// Writing.

void WriteValue(CByteStream& s, const RValue* v, int depth)
{
    const uint32_t kind = v->Kind();
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        s.WriteInteger(int32_t(kind));
        s.WriteReal(v->val);
        return;
    case VALUE_STRING:
        s.WriteInteger(VALUE_STRING);
        s.WriteString(v->pString ? v->pString->Text() : nullptr);
        return;
    case VALUE_ARRAY:
    {
        s.WriteInteger(VALUE_ARRAY);
        const RValueArray* a = v->pArray;
        if (!a || depth >= kMaxDepth)
        {
            s.WriteInteger(0);
            return;
        }
        s.WriteInteger(a->m_Length);
        for (int32_t i = 0; i < a->m_Length; ++i)
            WriteValue(s, &a->m_Array[i], depth + 1);
        return;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        s.WriteInteger(int32_t(kind));
        s.WriteInt64(v->v64);
        return;
    case VALUE_UNDEFINED: s.WriteInteger(VALUE_UNDEFINED); return;
    case VALUE_INT32:
        s.WriteInteger(VALUE_INT32);
        s.WriteInteger(v->v32);
        return;
    default:
        s.WriteInteger(int32_t(kind));
        g_pDebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", int(kind));
        return;
    }
}

std::string ToText(const CByteStream& s)
{
    std::unique_ptr<char[]> hex = s.ToHexString();
    return hex ? std::string(hex.get()) : std::string();
}

// ---------------------------------------------------------------------------
// Reading.

struct Reader
{
    CByteStream s;
    int layout = LAYOUT_CURRENT;

    explicit Reader(const char* text) { s.FromHexString(text ? text : ""); }
    int64_t Remaining() const { return s.GetSize() - s.GetPosition(); }
    // A count that the rest of the data could hold (every value takes at
    // least its 4-byte tag); larger ones are cut so that a damaged count
    // cannot ask for an enormous array. Data that ends early reads as zeros.
    int32_t Count(int32_t n) const
    {
        if (n < 0) return 0;
        return int32_t(std::min<int64_t>(n, Remaining() / 4 + 1));
    }
};

void ReadValue(Reader& r, RValue* out, int layout, int depth);

void SetKind(RValue* out, uint32_t kind)
{
    RValue_FreeIfRefCounted(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = kind;
}

void ReadText(Reader& r, RValue* out)
{
    std::unique_ptr<char[]> text = r.s.ReadString();
    RValue_FreeIfRefCounted(out);
    RValue_SetString(out, text ? text.get() : "");
}

// A new array of count values read with the layout.
void ReadArrayItems(Reader& r, RValue* out, int32_t count, int layout, int depth)
{
    count = r.Count(count);
    RValueArray* array = Array_Create();
    RValue_FreeIfRefCounted(out);
    RValue_SetArray(out, array);
    GCOwnerScope owner(array->m_pHolder);
    RValueArray_Resize(array, count);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue item;
        ReadValue(r, &item, layout, depth + 1);
        Value_AssignCopy(&array->m_Array[i], &item);
    }
}

// An array of row arrays, each an int count and that many values.
void ReadRows(Reader& r, RValue* out, int32_t rows, int layout, int depth)
{
    rows = r.Count(rows);
    RValueArray* array = Array_Create();
    RValue_FreeIfRefCounted(out);
    RValue_SetArray(out, array);
    GCOwnerScope owner(array->m_pHolder);
    RValueArray_Resize(array, rows);
    for (int32_t i = 0; i < rows; ++i)
    {
        RValue row;
        ReadArrayItems(r, &row, r.s.ReadInteger(), layout, depth + 1);
        Value_AssignCopy(&array->m_Array[i], &row);
    }
}

void ReadValue(Reader& r, RValue* out, int layout, int depth)
{
    const int32_t tag = r.s.ReadInteger();
    if (layout == LAYOUT_LEGACY)
    {
        r.s.ReadReal();
        ReadText(r, out);
        return;
    }
    if (tag == VALUE_ARRAY && depth >= kMaxDepth)
    {
        SetKind(out, VALUE_UNDEFINED);
        return;
    }
    if (layout == LAYOUT_ROWS)
    {
        switch (tag)
        {
        case VALUE_REAL: SetKind(out, VALUE_REAL); out->val = r.s.ReadReal(); return;
        case VALUE_STRING: ReadText(r, out); return;
        case VALUE_ARRAY: ReadRows(r, out, r.s.ReadInteger(), layout, depth); return;
        case VALUE_PTR:
        case VALUE_UNDEFINED:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_NULL:
        case VALUE_BOOL:
        case VALUE_REF: SetKind(out, uint32_t(tag)); return;
        default:
            // Kinds whose payload is a pointer would be unusable with a zero
            // payload; they read as undefined.
            SetKind(out, VALUE_UNDEFINED);
            return;
        }
    }
    switch (tag)
    {
    case VALUE_REAL:
    case VALUE_BOOL: SetKind(out, uint32_t(tag)); out->val = r.s.ReadReal(); return;
    case VALUE_STRING: ReadText(r, out); return;
    case VALUE_ARRAY:
    {
        const int32_t n = r.s.ReadInteger();
        if (layout == LAYOUT_FLAT_ROWS && n != 1)
            ReadRows(r, out, n, layout, depth);
        else
            ReadArrayItems(r, out, layout == LAYOUT_FLAT_ROWS ? r.s.ReadInteger() : n, layout, depth);
        return;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: SetKind(out, uint32_t(tag)); out->v64 = r.s.ReadInt64(); return;
    case VALUE_UNDEFINED: SetKind(out, VALUE_UNDEFINED); return;
    case VALUE_INT32: SetKind(out, VALUE_INT32); out->v32 = r.s.ReadInteger(); return;
    default:
        g_pDebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", tag);
        SetKind(out, VALUE_UNDEFINED);
        return;
    }
}

// The header's layout, or -1 when it is not one of base+1 .. base+3.
int LayoutOf(int32_t header, int32_t base, bool legacy)
{
    if (header < base + 1 || header > base + 3) return -1;
    if (legacy) return LAYOUT_LEGACY;
    switch (header - base)
    {
    case 1: return LAYOUT_ROWS;
    case 2: return LAYOUT_FLAT_ROWS;
    default: return LAYOUT_CURRENT;
    }
}

// Reads count values into the first count slots of items.
RValue* ReadValues(Reader& r, int32_t count, DS_GCProxy*& proxy, int32_t kind, void* structure, RValue* items)
{
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v;
        ReadValue(r, &v, r.layout, 0);
        DS_StoreValue(proxy, kind, structure, &items[i], &v);
    }
    return items;
}

// ---------------------------------------------------------------------------
// The older map text.

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void OldField(const char* begin, const char* end, bool isString, RValue* out)
{
    if (isString)
    {
        std::string bytes;
        for (const char* p = begin; p + 1 < end; p += 2)
        {
            const int hi = Hex(p[0]), lo = Hex(p[1]);
            if (hi < 0 || lo < 0) break;
            bytes += char(hi * 16 + lo);
        }
        RValue_SetString(out, bytes.c_str());
        return;
    }
    uint64_t bits = 0;
    int i = 0;
    for (const char* p = begin; p < end && i < 16; ++p, ++i)
    {
        const int d = Hex(*p);
        if (d < 0) break;
        bits |= uint64_t(d) << (60 - 4 * i);
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    *out = RValue(d);
}

void ReadOldMap(CDS_Map* map, const char* text)
{
    const char* end = text + std::strlen(text);
    const char* p = text;
    auto fieldEnd = [end](const char* from) {
        while (from < end && *from != ',' && *from != ':')
            ++from;
        return from;
    };
    while (p + 1 < end)
    {
        const int flag = (*p >= '0' && *p <= '3') ? *p - '0' : 0;
        const char* keyBegin = p + 2;
        if (keyBegin > end) break;
        const char* keyEnd = fieldEnd(keyBegin);
        const char* valueBegin = keyEnd < end ? keyEnd + 1 : end;
        const char* valueEnd = fieldEnd(valueBegin);
        RValue key, value;
        OldField(keyBegin, keyEnd, flag & 1, &key);
        OldField(valueBegin, valueEnd, flag & 2, &value);
        map->AppendRaw(&key, &value);
        if (valueEnd >= end || valueEnd + 1 >= end) break;
        p = valueEnd + 1;
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Writers.

std::string DS_StackWrite(const CDS_Stack* stack)
{
    CByteStream s;
    s.WriteInteger(103);
    s.WriteInteger(stack->m_count);
    for (int32_t i = 0; i < stack->m_count; ++i)
        WriteValue(s, &stack->m_items[i], 0);
    return ToText(s);
}

std::string DS_QueueWrite(const CDS_Queue* queue)
{
    CByteStream s;
    s.WriteInteger(203);
    s.WriteInteger(queue->m_tail);
    s.WriteInteger(queue->m_head);
    s.WriteInteger(queue->m_capacity);
    for (int32_t i = 0; i < queue->m_capacity; ++i)
        WriteValue(s, &queue->m_items[i], 0);
    return ToText(s);
}

std::string DS_ListWrite(const CDS_List* list)
{
    CByteStream s;
    s.WriteInteger(303);
    s.WriteInteger(list->m_count);
    for (int32_t i = 0; i < list->m_count; ++i)
        WriteValue(s, &list->m_items[i], 0);
    return ToText(s);
}

std::string DS_MapWrite(const CDS_Map* map)
{
    MutexLock lock(DS_GetMutex());
    CByteStream s;
    s.WriteInteger(403);
    s.WriteInteger(map->m_count);
    for (CDS_Map::Entry* e = map->First(); e; e = map->Next(e))
    {
        WriteValue(s, &e->key, 0);
        WriteValue(s, &e->value, 0);
    }
    return ToText(s);
}

std::string DS_PriorityWrite(const CDS_Priority* priority)
{
    CByteStream s;
    s.WriteInteger(503);
    s.WriteInteger(priority->m_count);
    for (int32_t i = 0; i < priority->m_count; ++i)
        WriteValue(s, &priority->m_priorities[i], 0);
    for (int32_t i = 0; i < priority->m_count; ++i)
        WriteValue(s, &priority->m_values[i], 0);
    return ToText(s);
}

std::string DS_GridWrite(const CDS_Grid* grid)
{
    CByteStream s;
    s.WriteInteger(603);
    s.WriteInteger(grid->m_width);
    s.WriteInteger(grid->m_height);
    // A grid with a side of 0 has no cells, however long its other side.
    if (!grid->m_cells) return ToText(s);
    for (int32_t x = 0; x < grid->m_width; ++x)
        for (int32_t y = 0; y < grid->m_height; ++y)
            WriteValue(s, grid->Cell(x, y), 0);
    return ToText(s);
}

// ---------------------------------------------------------------------------
// Readers.

void DS_StackRead(CDS_Stack* stack, const char* text, bool legacy)
{
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 100, legacy);
    if (r.layout < 0) return;
    stack->Clear();
    const int32_t count = r.Count(r.s.ReadInteger());
    stack->Allocate(count);
    ReadValues(r, count, stack->m_pProxy, DS_KIND_STACK, stack, stack->m_items);
}

void DS_QueueRead(CDS_Queue* queue, const char* text, bool legacy)
{
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 200, legacy);
    if (r.layout < 0) return;
    queue->Clear();
    int32_t tail = r.s.ReadInteger();
    int32_t head = r.s.ReadInteger();
    const int32_t capacity = r.Count(r.s.ReadInteger());
    queue->Allocate(capacity);
    // A damaged head or tail is kept inside the array read. Both are in place
    // before the values: the proxy keeps the items from head to tail alive, and
    // an array read early must outlive the collections of the later reads.
    tail = std::clamp(tail, 0, capacity);
    head = std::clamp(head, 0, tail);
    queue->m_tail = tail;
    queue->m_head = head;
    for (int32_t i = 0; i < capacity; ++i)
    {
        RValue v;
        ReadValue(r, &v, r.layout, 0);
        // Nothing keeps a passed or unused slot alive, so a damaged text's
        // array or struct there would be freed under it: such a slot holds
        // the 0 that the queue's own passed slots hold.
        const uint32_t kind = v.Kind();
        if ((i < head || i >= tail) && (kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR))
            v = RValue(0.0);
        DS_StoreValue(queue->m_pProxy, DS_KIND_QUEUE, queue, &queue->m_items[i], &v);
    }
}

void DS_ListRead(CDS_List* list, const char* text, bool legacy)
{
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 300, legacy);
    if (r.layout < 0) return;
    list->Clear();
    const int32_t count = r.Count(r.s.ReadInteger());
    DS_FreeValues(list->m_items, list->m_capacity);
    list->m_capacity = 0;
    if (count > 0)
    {
        list->m_items = DS_AllocValues(count);
        list->m_capacity = count;
    }
    list->m_count = count;
    ReadValues(r, count, list->m_pProxy, DS_KIND_LIST, list, list->m_items);
}

void DS_MapRead(CDS_Map* map, const char* text)
{
    MutexLock lock(DS_GetMutex());
    map->Clear();
    if (!text || std::strlen(text) < 2) return;
    if (text[1] == ':')
    {
        ReadOldMap(map, text);
        return;
    }
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 400, false);
    if (r.layout < 0) return;
    const int32_t count = r.Count(r.s.ReadInteger());
    for (int32_t i = 0; i < count; ++i)
    {
        RValue key, value;
        ReadValue(r, &key, r.layout, 0);
        {
            // The key may be a new array that nothing else holds yet.
            KXObjectBase* keyObject = key.Kind() == VALUE_ARRAY ? key.pArray->m_pHolder : nullptr;
            GCOwnerScope keep(keyObject);
            ReadValue(r, &value, r.layout, 0);
            GCOwnerScope keepValue(value.Kind() == VALUE_ARRAY ? value.pArray->m_pHolder : nullptr);
            map->Add(&key, &value);
        }
    }
}

void DS_PriorityRead(CDS_Priority* priority, const char* text, bool legacy)
{
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 500, legacy);
    if (r.layout < 0) return;
    priority->Clear();
    const int32_t count = r.Count(r.s.ReadInteger());
    priority->Allocate(count);
    ReadValues(r, count, priority->m_pProxy, DS_KIND_PRIORITY, priority, priority->m_priorities);
    ReadValues(r, count, priority->m_pProxy, DS_KIND_PRIORITY, priority, priority->m_values);
}

void DS_GridRead(CDS_Grid* grid, const char* text, bool legacy)
{
    Reader r(text);
    r.layout = LayoutOf(r.s.ReadInteger(), 600, legacy);
    if (r.layout < 0) return;
    const int32_t width = r.s.ReadInteger();
    const int32_t height = r.s.ReadInteger();
    // Sides whose cells the data could not hold are damaged: no cells.
    if (width > 0 && height > 0 && int64_t(width) * height > r.Remaining() / 4 + 1)
    {
        grid->SetSize(0, 0);
        return;
    }
    grid->SetSize(width, height);
    // A side of 0 leaves no cells to read: a damaged text's other side can be
    // up to two billion, and walking it would take seconds.
    if (!grid->m_cells) return;
    for (int32_t x = 0; x < grid->m_width; ++x)
        for (int32_t y = 0; y < grid->m_height; ++y)
        {
            RValue v;
            ReadValue(r, &v, r.layout, 0);
            DS_StoreValue(grid->m_pProxy, DS_KIND_GRID, grid, grid->Cell(x, y), &v);
        }
}
