/*
 * Lets scripts build, delete and inspect vertex formats. Building is a small state machine held in
 * g_VertexFormatBuilding and g_VertexFormatNextBit: begin sets both, the add functions go through
 * AddNamed to append an element and move the bit on, and end files the format in the table and
 * clears both. Only one format can be under construction at a time. Misuse raises a script error
 * and leaves the format being built as it was.
 */
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexFormat.h"

// The vertex format built-ins: a format is built element by element between
// vertex_format_begin and vertex_format_end.

namespace
{
// The add_* built-ins: the two refusals, then the element.
void AddNamed(const char* name, uint32_t type, uint32_t usage)
{
    if (!g_VertexFormatBuilding)
    {
        Error_Raise("%s(): haven't started a new format.", name);
        return;
    }
    // The bit starts at 1 and moves left once per element, so after the 32nd it is shifted out to
    // 0 and a 33rd element is refused.
    if (g_VertexFormatNextBit == 0)
    {
        Error_Raise("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(g_VertexFormatBuilding, type, usage, g_VertexFormatNextBit);
    g_VertexFormatNextBit <<= 1;
}

BUILTIN(F_VertexFormatBegin)
{
    if (argc != 0)
    {
        Error_Raise("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (g_VertexFormatBuilding)
    {
        Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    // Owned by the global until vertex_format_end hands it to the table; VertexFormat_FreeAll
    // frees it if that never happens.
    g_VertexFormatBuilding = new VertexFormat;
    g_VertexFormatNextBit = 1;
    RValue_FreeIfRefCounted(&result);
    // The script gets -1 here; the usable reference comes from vertex_format_end.
    result.kind = VALUE_REAL;
    result.val = -1.0;
}

BUILTIN(F_AddPosition)
{
    AddNamed("vertex_format_add_position", 2, 1);
}
BUILTIN(F_AddPosition3D)
{
    AddNamed("vertex_format_add_position_3d", 3, 1);
}
BUILTIN(F_AddColour)
{
    // Type 5 is the normalised four-byte form, so a colour takes 4 bytes of the vertex.
    AddNamed("vertex_format_add_colour", 5, 2);
}
BUILTIN(F_AddNormal)
{
    AddNamed("vertex_format_add_normal", 3, 3);
}
BUILTIN(F_AddTexcoord)
{
    AddNamed("vertex_format_add_textcoord", 2, 4);
}

BUILTIN(F_AddCustom)
{
    // Both arguments are checked before AddNamed looks for a format in progress, so a bad type is
    // reported even when none was begun.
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
    // The usage passed on is the remapped one: a custom element of usage 5 added after one texture
    // coordinate counts as usage 4 and gets semantic index 1.
    AddNamed("vertex_format_add_custom", uint32_t(type), uint32_t(usage));
}

BUILTIN(F_VertexFormatEnd)
{
    if (!g_VertexFormatBuilding)
    {
        Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    VertexFormat* format = g_VertexFormatBuilding;
    // Inserting assigns the id that the returned reference carries. The table holds the pointer,
    // so the input elements built next belong to the same format.
    VertexFormat_Insert(format);
    VertexFormat_BuildInputElements(format);
    // The table owns the format now; a pointer left here would make VertexFormat_FreeAll free it
    // twice and vertex_format_begin refuse to start.
    g_VertexFormatBuilding = nullptr;
    g_VertexFormatNextBit = 0;
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, int32_t(format->id), REFTYPE_VERTEX_FORMAT);
}

BUILTIN(F_VertexFormatDelete)
{
    const uint32_t id = uint32_t(Arg_GetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, true));
    // Flushed while the format still exists, because VertexFormat_Delete frees it without
    // flushing.
    Vertex_FlushBatch();
    VertexFormat_Delete(id);
}

BUILTIN(F_VertexFormatGetInfo)
{
    // The argument is read before the result is released and overwritten.
    const VertexFormat* f = VertexFormat_Get(uint32_t(Arg_GetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, false)));
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
    // An id that names no format gives undefined rather than an error.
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
        // The size is worked out from the type, as elements store only their offset: type 3
        // reports 12.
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

// Both spellings of colour and of texcoord lead to the same function, so their errors name just
// one of them.
const BuiltinFunctionEntry kVertexFormatBuiltins[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_add_position", F_AddPosition, 0},
    {"vertex_format_add_position_3d", F_AddPosition3D, 0},
    {"vertex_format_add_colour", F_AddColour, 0},
    {"vertex_format_add_color", F_AddColour, 0},
    {"vertex_format_add_normal", F_AddNormal, 0},
    {"vertex_format_add_textcoord", F_AddTexcoord, 0},
    {"vertex_format_add_texcoord", F_AddTexcoord, 0},
    {"vertex_format_add_custom", F_AddCustom, 2},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_delete", F_VertexFormatDelete, 1},
    {"vertex_format_get_info", F_VertexFormatGetInfo, 1},
};
} // namespace

void VertexFormat_RegisterFunctions()
{
    Function_AddTable(kVertexFormatBuiltins);
}
