#pragma once
#include "Host/Graphics.h"

#include <cstdint>

// Script-described vertex layouts: an ordered list of typed elements, each
// with a usage. A finished format gets the id 0x1000000 + n (n counting from
// 0 in each run, never reused) and lives in a fixed table of 128 buckets
// until it is deleted or the run ends. The built-in layouts 16, 24 and 36 are
// not in the table: their codes are their strides.

constexpr uint32_t kVertexFormatIdBit = 0x1000000;

struct VertexFormatElement
{
    uint32_t offset;
    uint32_t type;
    uint32_t usage;
    uint32_t bit;
};

struct VertexFormat
{
    uint32_t id = 0;
    int32_t count = 0;
    VertexFormatElement* elements = nullptr;
    int32_t capacity = 0;
    HostInputElement* inputElements = nullptr; // one per element, made at the end of building
    uint32_t semanticIndex[32] = {};           // of each element, among the earlier ones of its usage
    uint32_t elementBits = 0;
    uint32_t stride = 0;
    uint32_t usageMask = 0;
};

VertexFormat* VertexFormat_Get(uint32_t id);
void VertexFormat_AddElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit);
bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b);
void VertexFormat_BuildInputElements(VertexFormat* format);
void VertexFormat_FreeInputElements(VertexFormat* format);
// Size in bytes, 32-bit components and component size of an element type
// (0 for types outside 1..6).
uint32_t VertexFormat_TypeSize(uint32_t type);
uint32_t VertexFormat_TypeComponents(uint32_t type);
uint32_t VertexFormat_TypeComponentSize(uint32_t type);
// The semantic name of a usage ("INVALID" outside 0..14).
const char* VertexFormat_UsageName(uint32_t usage);
// The number of formats in the table.
int32_t VertexFormat_Count();
// The format being built between vertex_format_begin and vertex_format_end
// (null outside), and the bit its next element takes (0 once all 32 are used).
extern VertexFormat* g_VertexFormatBuilding;
extern uint32_t g_VertexFormatNextBit;
// Files a finished format in the table under the next id.
void VertexFormat_Insert(VertexFormat* format);
// Takes the format with this id out of the table and frees it; no such format is no change.
void VertexFormat_Delete(uint32_t id);
