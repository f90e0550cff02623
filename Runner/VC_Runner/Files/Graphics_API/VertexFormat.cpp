#include "Files/Graphics_API/VertexFormat.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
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

constexpr uint32_t kBuckets = 128;
Bucket s_buckets[kBuckets];
int32_t s_count = 0;
VertexFormat* s_cache = nullptr;
VertexFormat* s_building = nullptr;
uint32_t s_nextBit = 0;
uint32_t s_nextId = 0;

const char* const kUsageNames[] = {"INVALID", "POSITION", "COLOR",    "NORMAL",     "TEXCOORD",
                                   "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                   "TESSFACTOR", "POSITIONT", "FOG",  "DEPTH",      "SAMPLE"};

void FreeFormat(VertexFormat* format)
{
    VertexFormat_FreeInputElements(format);
    std::free(format->elements);
    delete format;
}

// The add_* built-ins: the two refusals, then the element.
void AddNamed(const char* name, uint32_t type, uint32_t usage)
{
    if (!s_building)
    {
        Error_Raise("%s(): haven't started a new format.", name);
        return;
    }
    if (s_nextBit == 0)
    {
        Error_Raise("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(s_building, type, usage, s_nextBit);
    s_nextBit <<= 1;
}

void F_VertexFormatBegin(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    if (argc != 0)
    {
        Error_Raise("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (s_building)
    {
        Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    s_building = new VertexFormat;
    s_nextBit = 1;
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_REAL;
    result.val = -1.0;
}

void F_AddPosition(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddNamed("vertex_format_add_position", 2, 1);
}
void F_AddPosition3D(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddNamed("vertex_format_add_position_3d", 3, 1);
}
void F_AddColour(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddNamed("vertex_format_add_colour", 5, 2);
}
void F_AddNormal(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddNamed("vertex_format_add_normal", 3, 3);
}
void F_AddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddNamed("vertex_format_add_textcoord", 2, 4);
}

void F_AddCustom(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t type = Arg_GetInt32(args, 0);
    int32_t usage = Arg_GetInt32(args, 1);
    if (type < 1 || type > 6)
    {
        Error_Raise("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14)
    {
        Error_Raise("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Blend weights and indices reach shaders as further texture coordinates.
    if (usage == 5 || usage == 6) usage = 4;
    AddNamed("vertex_format_add_custom", uint32_t(type), uint32_t(usage));
}

void F_VertexFormatEnd(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (!s_building)
    {
        Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    VertexFormat* format = s_building;
    format->id = kVertexFormatIdBit | s_nextId++;
    Bucket& b = s_buckets[format->id & (kBuckets - 1)];
    FormatNode* node = new FormatNode{b.tail, nullptr, format->id, format};
    if (b.tail)
        b.tail->next = node;
    else
        b.head = node;
    b.tail = node;
    ++s_count;
    VertexFormat_BuildInputElements(format);
    s_building = nullptr;
    s_nextBit = 0;
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, int32_t(format->id), REFTYPE_VERTEX_FORMAT);
}

void F_VertexFormatDelete(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const uint32_t id = uint32_t(Arg_GetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, true));
    Vertex_FlushBatch();
    Bucket& b = s_buckets[id & (kBuckets - 1)];
    for (FormatNode* n = b.head; n; n = n->next)
    {
        if (n->key != id) continue;
        if (s_cache == n->format) s_cache = nullptr;
        (n->prev ? n->prev->next : b.head) = n->next;
        (n->next ? n->next->prev : b.tail) = n->prev;
        FreeFormat(n->format);
        delete n;
        --s_count;
        return;
    }
}

void F_VertexFormatGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const VertexFormat* f = VertexFormat_Get(uint32_t(Arg_GetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, false)));
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
    if (!f) return;
    Struct_Create(&result);
    KXObjectBase* info = result.pObj;
    // The result and its list are held by nothing else while the elements are made.
    GCRootScope keepInfo(info);
    info->SetMemberInt("stride", f->stride, 0);
    info->SetMemberInt("num_elements", f->count, 0);
    RValueArray* array = Array_Create();
    GCRootScope keepArray(array->m_pHolder);
    RValueArray_Resize(array, f->count);
    for (int32_t i = 0; i < f->count; ++i)
    {
        RValue element;
        Struct_Create(&element);
        GCRootScope keepElement(element.pObj);
        element.pObj->SetMemberInt("usage", f->elements[i].usage, 0);
        element.pObj->SetMemberInt("type", f->elements[i].type, 0);
        element.pObj->SetMemberInt("size", VertexFormat_TypeSize(f->elements[i].type), 0);
        element.pObj->SetMemberInt("offset", f->elements[i].offset, 0);
        *RValueArray_Item(array, i) = element;
        RValue_Free(&element);
    }
    RValue value;
    RValue_SetArray(&value, array);
    info->SetMemberRValue("elements", &value, 0);
    RValue_Free(&value);
}
} // namespace

uint32_t VertexFormat_TypeSize(uint32_t type)
{
    static const uint32_t kSizes[] = {0, 4, 8, 12, 16, 4, 4};
    return type <= 6 ? kSizes[type] : 0;
}

uint32_t VertexFormat_TypeComponents(uint32_t type)
{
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
    s_cache = found;
    return found;
}

void VertexFormat_AddElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit)
{
    if (format->count == format->capacity)
    {
        format->capacity = format->capacity ? format->capacity * 2 : 4;
        format->elements = static_cast<VertexFormatElement*>(
            std::realloc(format->elements, sizeof(VertexFormatElement) * size_t(format->capacity)));
    }
    format->elements[format->count++] = {format->stride, type, usage, bit};
    format->elementBits |= bit;
    format->usageMask |= 1u << usage;
    format->stride += VertexFormat_TypeSize(type);
}

bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b)
{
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

void VertexFormat_FreeAll()
{
    Vertex_FlushBatch();
    for (Bucket& b : s_buckets)
    {
        for (FormatNode* n = b.head; n;)
        {
            FormatNode* next = n->next;
            FreeFormat(n->format);
            delete n;
            n = next;
        }
        b = Bucket{};
    }
    if (s_building) FreeFormat(s_building);
    s_building = nullptr;
    s_nextBit = 0;
    s_count = 0;
    s_cache = nullptr;
}

void VertexFormat_RegisterFunctions()
{
    Function_Add("vertex_format_begin", F_VertexFormatBegin, 0, true);
    Function_Add("vertex_format_add_position", F_AddPosition, 0, true);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3D, 0, true);
    Function_Add("vertex_format_add_colour", F_AddColour, 0, true);
    Function_Add("vertex_format_add_color", F_AddColour, 0, true);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0, true);
    Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0, true);
    Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0, true);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2, true);
    Function_Add("vertex_format_end", F_VertexFormatEnd, 0, true);
    Function_Add("vertex_format_delete", F_VertexFormatDelete, 1, true);
    Function_Add("vertex_format_get_info", F_VertexFormatGetInfo, 1, true);
}
