/*
 * Keeps finished vertex formats in a hash table of doubly linked buckets, with a one-entry cache
 * in front of lookups. A format under construction stays outside the table, in
 * g_VertexFormatBuilding, while VertexFormat_AddElement extends it and works out offsets and
 * stride. VertexFormat_Insert then gives it an id and makes the table its owner, until
 * VertexFormat_Delete or VertexFormat_FreeAll frees it.
 */
#include "Files/Graphics_API/VertexFormat.h"

#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"

#include <cstdlib>
#include <cstring>

namespace
{
struct FormatNode
{
    FormatNode* prev;
    FormatNode* next;
    uint32_t key;
    VertexFormat* format;
};

struct Bucket
{
    FormatNode* head = nullptr;
    FormatNode* tail = nullptr;
};

// Must stay a power of two, because a bucket is picked with id & (kBuckets - 1): id 0x1000082
// lands in bucket 2.
constexpr uint32_t kBuckets = 128;
Bucket s_buckets[kBuckets];
int32_t s_count = 0;
VertexFormat* s_cache = nullptr;
uint32_t s_nextId = 0;

const char* const kUsageNames[] = {"INVALID", "POSITION", "COLOR",    "NORMAL",     "TEXCOORD",
                                   "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                   "TESSFACTOR", "POSITIONT", "FOG",  "DEPTH",      "SAMPLE"};

// Each allocation goes back the way it was made: elements came from realloc, the format from new.
// Table links and s_cache are left to the caller.
void FreeFormat(VertexFormat* format)
{
    VertexFormat_FreeInputElements(format);
    std::free(format->elements);
    delete format;
}

} // namespace

VertexFormat* g_VertexFormatBuilding = nullptr;
uint32_t g_VertexFormatNextBit = 0;

uint32_t VertexFormat_TypeSize(uint32_t type)
{
    static const uint32_t kSizes[] = {0, 4, 8, 12, 16, 4, 4};
    return type <= 6 ? kSizes[type] : 0;
}

uint32_t VertexFormat_TypeComponents(uint32_t type)
{
    // Types 5 and 6 pack four bytes into a single 32-bit component, hence 1 here and 4 in the size
    // table.
    static const uint32_t kComponents[] = {0, 1, 2, 3, 4, 1, 1};
    return type <= 6 ? kComponents[type] : 0;
}

uint32_t VertexFormat_TypeComponentSize(uint32_t type)
{
    return type >= 1 && type <= 6 ? 4 : 0;
}

const char* VertexFormat_UsageName(uint32_t usage)
{
    return usage <= 14 ? kUsageNames[usage] : kUsageNames[0];
}

int32_t VertexFormat_Count()
{
    return s_count;
}

VertexFormat* VertexFormat_Get(uint32_t id)
{
    if (s_cache && s_cache->id == id) return s_cache;
    VertexFormat* found = nullptr;
    for (FormatNode* n = s_buckets[id & (kBuckets - 1)].head; n; n = n->next)
        if (n->key == id)
        {
            found = n->format;
            break;
        }
    // A miss stores null, so the next lookup searches its bucket again.
    s_cache = found;
    return found;
}

void VertexFormat_AddElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit)
{
    if (format->count == format->capacity)
    {
        // Capacity runs 4, 8, 16, 32; realloc on the initial null pointer acts as the first
        // allocation.
        format->capacity = format->capacity ? format->capacity * 2 : 4;
        format->elements = static_cast<VertexFormatElement*>(
            std::realloc(format->elements, sizeof(VertexFormatElement) * size_t(format->capacity)));
    }
    // The new element starts where the format so far ends. Types 3, 5 and 2 added in turn get
    // offsets 0, 12 and 16 and leave a stride of 24.
    format->elements[format->count++] = {format->stride, type, usage, bit};
    format->elementBits |= bit;
    format->usageMask |= 1u << usage;
    format->stride += VertexFormat_TypeSize(type);
}

bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b)
{
    // Order counts but ids do not, so two formats built separately from the same elements are
    // equal.
    if (a->count != b->count) return false;
    for (int32_t i = 0; i < a->count; ++i)
    {
        const VertexFormatElement &x = a->elements[i], &y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

void VertexFormat_BuildInputElements(VertexFormat* format)
{
    // Dropping the old array first lets this run again on the same format; one without elements
    // ends up with null.
    VertexFormat_FreeInputElements(format);
    if (format->count == 0) return;
    static const HostElementFormat kFormats[] = {HostElementFormat::Float1, HostElementFormat::Float1,
                                                 HostElementFormat::Float2, HostElementFormat::Float3,
                                                 HostElementFormat::Float4, HostElementFormat::UByte4Norm,
                                                 HostElementFormat::UByte4};
    format->inputElements = new HostInputElement[size_t(format->count)];
    for (int32_t i = 0; i < format->count; ++i)
    {
        const VertexFormatElement& e = format->elements[i];
        uint32_t index = 0;
        // Usages 1, 4, 4 get the indices 0, 0, 1: only earlier elements of the same usage count.
        for (int32_t j = 0; j < i; ++j) index += format->elements[j].usage == e.usage ? 1 : 0;
        format->semanticIndex[i] = index;
        format->inputElements[i] = {kFormats[e.type <= 6 ? e.type : 0], e.offset};
    }
}

void VertexFormat_FreeInputElements(VertexFormat* format)
{
    delete[] format->inputElements;
    format->inputElements = nullptr;
}

void VertexFormat_Insert(VertexFormat* format)
{
    format->id = kVertexFormatIdBit | s_nextId++;
    Bucket& b = s_buckets[format->id & (kBuckets - 1)];
    FormatNode* node = new FormatNode{b.tail, nullptr, format->id, format};
    if (b.tail)
        b.tail->next = node;
    else
        b.head = node;
    b.tail = node;
    ++s_count;
}

void VertexFormat_Delete(uint32_t id)
{
    Bucket& b = s_buckets[id & (kBuckets - 1)];
    for (FormatNode* n = b.head; n; n = n->next)
    {
        if (n->key != id) continue;
        // The cache has to let go before the format is freed, since VertexFormat_Get reads the id
        // through that pointer.
        if (s_cache == n->format) s_cache = nullptr;
        (n->prev ? n->prev->next : b.head) = n->next;
        (n->next ? n->next->prev : b.tail) = n->prev;
        FreeFormat(n->format);
        delete n;
        --s_count;
        return;
    }
}

void VertexFormat_FreeAll()
{
    // The batch is flushed first, while the formats still exist.
    Vertex_FlushBatch();
    for (Bucket& b : s_buckets)
    {
        for (FormatNode* n = b.head; n;)
        {
            // Read before the node that holds it is deleted.
            FormatNode* next = n->next;
            FreeFormat(n->format);
            delete n;
            n = next;
        }
        b = Bucket{};
    }
    // An unfinished format is in no bucket, so the loop above has not freed it.
    if (g_VertexFormatBuilding) FreeFormat(g_VertexFormatBuilding);
    g_VertexFormatBuilding = nullptr;
    g_VertexFormatNextBit = 0;
    s_count = 0;
    s_cache = nullptr;
}
