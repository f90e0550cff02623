// The matrix built-ins, the script's matrix stack and draw_flush.
#include "Files/Debug/Debug_Init.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Graphics_Lights.h"
#include "Files/Runner/Header.h"

#include <cmath>
#include <cstring>

namespace
{
// Gives scripts the matrix functions: arrays of 16 numbers are checked, read into floats, handed
// to the Matrix functions and returned as new arrays. matrix_set also updates the view clip, since
// a script may change view or projection without setting a view area. The matrix stack is separate
// working storage; pushing or popping does not alter the world matrix, so a script has to pass the
// top to matrix_set itself. Registration must clear the stack before it is used.
constexpr int32_t kStackTop = 50;
// Slot 0 is the base and s_depth is the index of the top, so 50 pushes fit into the 51 slots.
float s_stack[kStackTop + 1][16];
int32_t s_depth = 0;

bool IsArray(const RValue& v)
{
    return v.Kind() == VALUE_ARRAY && v.pArray;
}

bool Is16(const RValue& v)
{
    return IsArray(v) && RValueArray_Length(v.pArray) == 16;
}

// Reads 16 items without checking, so callers must have passed the value through Is16 first.
void ReadMatrix(const RValue& v, float out[16])
{
    for (int32_t i = 0; i < 16; ++i) out[i] = float(RValue_AsReal(RValueArray_Item(v.pArray, i)));
}

void ClearStack()
{
    s_depth = 0;
    Matrix_Identity(s_stack[0]);
}

BUILTIN(F_MatrixGet)
{
    const int32_t type = Arg_GetInt32(args, 0);
    // Scripts reach only types 0 to 2. Matrix_Get would answer a wrong type with identity, so the
    // error has to be raised here.
    if (type < 0 || type > 2)
    {
        Error_Raise("Illegal matrix type");
        return;
    }
    float m[16];
    Matrix_Get(type, m);
    SetRealArray(result, m, 16);
}

BUILTIN(F_MatrixSet)
{
    const int32_t type = Arg_GetInt32(args, 0);
    if (type < 0 || type > 2)
    {
        Error_Raise("Illegal matrix type");
        return;
    }
    if (!IsArray(args[1]))
    {
        Error_Raise("Illegal argument type, expecting matrix");
        return;
    }
    if (!Is16(args[1]))
    {
        Error_Raise("Illegal matrix");
        return;
    }
    float m[16], view[16], projection[16];
    ReadMatrix(args[1], m);
    // Both are fetched before either is replaced, because the clip needs the new matrix together
    // with the current other one.
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, projection);
    if (type == MATRIX_VIEW)
    {
        Matrix_Set(MATRIX_VIEW, m);
        // Mirrors y after projection, for the clip computation only; the stored projection is not
        // changed.
        static const float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float flipped[16];
        Matrix_Multiply(flipped, projection, kFlipY);
        Graphics_UpdateViewClip(m, flipped, nullptr, nullptr);
    }
    else if (type == MATRIX_PROJECTION)
    {
        Matrix_Set(MATRIX_PROJECTION, m);
        Graphics_UpdateViewClip(view, m, nullptr, nullptr);
    }
    else
    {
        // The clip depends on view and projection alone, so a world matrix needs no
        // Graphics_UpdateViewClip call.
        Graphics_SetViewDirty();
        Matrix_Set(MATRIX_WORLD, m);
    }
}

BUILTIN(F_BuildIdentity)
{
    float m[16];
    Matrix_Identity(m);
    SetRealArray(result, m, 16);
}

BUILTIN(F_Build)
{
    if (argc != 9)
    {
        Error_Raise("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, i);
    const float k = 0.017453292f;
    // Angles arrive in degrees and are negated, which makes the turn about z agree with
    // Matrix_BuildRotationZ: with z angle 90 and scales of 1, (1, 0, 0) becomes (0, -1, 0).
    const float a = -v[3] * k, b = -v[4] * k, c = -v[5] * k;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                cc = std::cos(c);
    const float sx = v[6], sy = v[7], sz = v[8];
    // For row vectors the rotation is applied about y first, then x, then z. The position fills
    // the last row and is not scaled.
    const float m[16] = {(cc * cb - sa * sc * sb) * sx, (sc * cb + sa * cc * sb) * sy, -sb * ca * sz, 0,
                         -sc * ca * sx,                 cc * ca * sy,                  sa * sz,       0,
                         (sa * sc * cb + cc * sb) * sx, (sc * sb - sa * cc * cb) * sy, cb * ca * sz,  0,
                         v[0],                          v[1],                          v[2],          1};
    SetRealArray(result, m, 16);
}

BUILTIN(F_BuildLookAt)
{
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, i);
    float m[16];
    // The nine numbers are three points in a row: eye, target and up.
    Matrix_BuildLookAt(m, v, v + 3, v + 6);
    SetRealArray(result, m, 16);
}

BUILTIN(F_BuildOrtho)
{
    float m[16];
    Matrix_BuildOrtho(m, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
    SetRealArray(result, m, 16);
}

BUILTIN(F_BuildPerspective)
{
    const float w = Arg_GetFloat(args, 0), h = Arg_GetFloat(args, 1);
    // Raised here because Matrix_BuildPerspective would quietly return identity for a zero size.
    // Equal near and far distances still give identity without an error.
    if (w == 0.0f || h == 0.0f)
    {
        Error_Raise("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, w, h, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
    SetRealArray(result, m, 16);
}

BUILTIN(F_BuildPerspectiveFov)
{
    const float fov = Arg_GetFloat(args, 0), aspect = Arg_GetFloat(args, 1);
    if (fov == 0.0f || aspect == 0.0f)
    {
        Error_Raise("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // Scripts give the angle in degrees, the builder takes radians.
    Matrix_BuildPerspectiveFov(m, fov * 0.017453292f, aspect, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
    SetRealArray(result, m, 16);
}

BUILTIN(F_Multiply)
{
    if (argc != 2)
    {
        Error_Raise("Illegal argument count expected 2 got %d", argc);
        return;
    }
    if (!IsArray(args[0]) || !IsArray(args[1]))
    {
        Error_Raise("Illegal argument type expected array");
        return;
    }
    if (!Is16(args[0]) || !Is16(args[1]))
    {
        Error_Raise("Illegal matrix expected array with 16 elements");
        return;
    }
    float a[16], b[16], m[16];
    ReadMatrix(args[0], a);
    ReadMatrix(args[1], b);
    // m is separate from both inputs, as Matrix_Multiply requires. The first argument is the
    // transformation applied first.
    Matrix_Multiply(m, a, b);
    SetRealArray(result, m, 16);
}

BUILTIN(F_TransformVertex)
{
    if (!IsArray(args[0]))
    {
        Error_Raise("Illegal argument type");
        return;
    }
    // Fewer than 16 elements read as zeros rather than past the array.
    float m[16] = {};
    const int32_t n = RValueArray_Length(args[0].pArray);
    for (int32_t i = 0; i < 16 && i < n; ++i) m[i] = float(RValue_AsReal(RValueArray_Item(args[0].pArray, i)));
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
    // Without a fifth argument w counts as 1, so the translation applies in full, and three
    // numbers are returned. With it, the fourth result is returned too; in neither case is the
    // result divided by w.
    const float w = argc >= 5 ? Arg_GetFloat(args, 4) : 1.0f;
    const float out[4] = {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
                          m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
    SetRealArray(result, out, argc >= 5 ? 4 : 3);
}

BUILTIN(F_StackPush)
{
    // Slot s_depth + 1 is written below, so a top already at 50 must be refused.
    if (s_depth >= kStackTop)
    {
        Error_Raise("matrix_stack_push() - stack is full");
        return;
    }
    if (argc >= 1)
    {
        if (!IsArray(args[0]))
        {
            Error_Raise("matrix_stack_push() - argument must be matrix");
            return;
        }
        if (!Is16(args[0]))
        {
            Error_Raise("matrix_stack_push() - matrix not valid");
            return;
        }
        float m[16];
        ReadMatrix(args[0], m);
        // The new matrix goes on the left, so it acts before everything already stacked, as a
        // child placed relative to its parent. Source and target are different slots, so the plain
        // multiply is enough.
        Matrix_Multiply(s_stack[s_depth + 1], m, s_stack[s_depth]);
    }
    else
        std::memcpy(s_stack[s_depth + 1], s_stack[s_depth], sizeof s_stack[0]);
    ++s_depth;
}

BUILTIN(F_StackPop)
{
    // The popped slot needs no clearing, as the next push overwrites it. A pop on an empty stack
    // raises no error but resets the base to identity, even if matrix_stack_set had changed it.
    if (--s_depth < 0) ClearStack();
}

BUILTIN(F_StackSet)
{
    if (argc != 1 || !IsArray(args[0]))
    {
        Error_Raise("matrix_stack_set() - expects matrix");
        return;
    }
    if (!Is16(args[0]))
    {
        Error_Raise("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Read whole before the top changes: an element that reads as no number
    // raises and must leave the top as it was.
    float m[16];
    ReadMatrix(args[0], m);
    // The matrix replaces the top without being multiplied by the one below. At depth 0 it
    // replaces the base, and the stack still counts as empty.
    std::memcpy(s_stack[s_depth], m, sizeof m);
}

BUILTIN(F_StackClear)
{
    ClearStack();
}

BUILTIN(F_StackTop)
{
    SetRealArray(result, s_stack[s_depth], 16);
}

BUILTIN(F_StackIsEmpty)
{
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_REAL;
    // Empty means nothing is pushed; the base matrix is still there for matrix_stack_top to
    // return.
    result.val = s_depth == 0 ? 1 : 0;
}

BUILTIN(F_DrawFlush)
{
    Vertex_FlushBatch();
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_REAL;
    result.val = 0;
}

BUILTIN(F_DrawTextureFlush)
{
    // Batched vertices are drawn first, while the textures they use still have their device
    // copies.
    Vertex_FlushBatch();
    // Every texture not marked to stay (the back buffer stays) gives up its
    // device copy; each is made again from its pixels on its next use.
    Texture_FlushAll(false);
    if (g_Header.newGeneration && !g_Header.debugOff) Debug_QueueMessage(4, "Flushed all textures");
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_REAL;
    result.val = 0;
}
} // namespace

const BuiltinFunctionEntry kMatrixBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_BuildIdentity, 0},
    {"matrix_build", F_Build, 9},
    {"matrix_build_lookat", F_BuildLookAt, 9},
    {"matrix_build_projection_ortho", F_BuildOrtho, 4},
    {"matrix_build_projection_perspective", F_BuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_BuildPerspectiveFov, 4},
    {"matrix_multiply", F_Multiply, 2},
    {"matrix_transform_vertex", F_TransformVertex, 4},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
};

void Matrix_RegisterBuiltins()
{
    // The stack storage starts as zeros, not identity, and a push onto a zero base would yield a
    // zero matrix.
    ClearStack();
    Function_AddTable(kMatrixBuiltins);
}

const BuiltinFunctionEntry kMatrixStackBuiltins[] = {
    {"matrix_stack_push", F_StackPush, 0},
    {"matrix_stack_pop", F_StackPop, 0},
    {"matrix_stack_set", F_StackSet, 1},
    {"matrix_stack_clear", F_StackClear, 0},
    {"matrix_stack_top", F_StackTop, 0},
    {"matrix_stack_is_empty", F_StackIsEmpty, 0},
};

// Besides adding the stack functions, this sets the draw colour word to all ones and empties the
// stack again, so anything pushed before the call is lost.
void Matrix_RegisterStackBuiltins()
{
    Function_AddTable(kMatrixStackBuiltins);
    Draw_SetColourWord(0xFFFFFFFFu);
    ClearStack();
}
