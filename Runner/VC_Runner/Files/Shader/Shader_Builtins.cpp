// The shader built-ins: selecting the pending shader, committing it, writing
// uniforms of the current one, and the textures of the sampler stages; the
// registrar of their run is last.
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Shader/Shader.h"

#include <cstring>
#include <vector>

namespace
{
// The record of a shader argument; "Illegal shader handle" when none.
ShaderRecord* ShaderArg(const RValue* args, int32_t i)
{
    // A null return means the error has been raised here. The callers still test for it and do not
    // count on Error_Raise leaving the built-in for them.
    const int32_t id = Arg_GetResourceChecked(args, i, REFTYPE_SHADER, Shader_Exists, true, true);
    ShaderRecord* r = Shader_Get(id);
    if (!r) Error_Raise("Illegal shader handle");
    return r;
}

// The uniform built-ins act on the current shader after any pending commit.
void PrepareUniforms()
{
    // The flush comes first: vertices already batched belong to the old shader and uniform values,
    // and would otherwise be drawn with the new ones.
    Vertex_FlushBatch();
    if (Shader_CommitNeeded()) Shader_Commit();
}

BUILTIN(F_ShaderSet)
{
    // Only a plain number -1 clears the selection. A reference skips this test and goes through
    // the checked lookup.
    if (args[0].Kind() != VALUE_REF && Arg_GetInt32(args, 0) == -1)
        Shader_SetPending(nullptr);
    else
    {
        ShaderRecord* r = ShaderArg(args, 0);
        if (!r) return;
        Shader_SetPending(r);
    }
    if (Shader_CommitNeeded()) Shader_Commit();
}

BUILTIN(F_ShaderGetName)
{
    const int32_t id = Arg_GetResourceChecked(args, 0, REFTYPE_SHADER, Shader_Exists, true, true);
    if (!Shader_Exists(id))
    {
        Error_Raise("Illegal shader index %d", id);
        return;
    }
    // The old content of result is released before the string is written over it, so a
    // reference-counted value is not leaked.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Shader_GetName(id));
}

BUILTIN(F_ShaderReset)
{
    // Vertices batched so far are drawn with the shader they were queued under, so the flush must
    // precede the change of selection.
    Vertex_FlushBatch();
    Shader_SetPending(nullptr);
    if (Shader_CommitNeeded()) Shader_Commit();
}

BUILTIN(F_ShaderCurrent)
{
    // Reports the selected shader, whether or not it has been committed yet, and -1 when none is
    // selected.
    const ShaderRecord* r = Shader_GetPending();
    SetReal(result, r ? r->id : -1);
}

BUILTIN(F_ShaderGetUniform)
{
    const ShaderRecord* r = ShaderArg(args, 0);
    // The name argument is read only once the shader is known to exist; a bad handle gives -1.
    SetReal(result, r ? Shader_GetUniform(r, Arg_GetString(args, 1)) : -1);
}

BUILTIN(F_ShaderGetSamplerIndex)
{
    const ShaderRecord* r = ShaderArg(args, 0);
    SetReal(result, r ? Shader_GetSampler(r, Arg_GetString(args, 1)) : -1);
}

// Shared by the integer and float forms, which differ only in the final call. Values past the
// fourth are ignored. With argc 3, n is 2 and v holds the two values followed by zeros; with argc
// 1 no uniform is written, though the flush and commit have already run.
void SetUniformValues(int argc, RValue* args, bool integer)
{
    PrepareUniforms();
    const int32_t index = Arg_GetInt32(args, 0);
    double v[4] = {};
    const int32_t n = argc - 1 < 4 ? argc - 1 : 4;
    if (n < 1) return;
    for (int32_t i = 0; i < n; ++i) v[i] = Arg_GetReal(args, i + 1);
    if (integer)
        Shader_SetUniformI(index, n, v);
    else
        Shader_SetUniformF(index, n, v);
}

BUILTIN(F_ShaderSetUniformI)
{
    // The table lists this built-in with -1 instead of a fixed count, so the minimum is asked for
    // here: argument 0, the uniform index, must be present.
    BUILTIN_ARGS_AT_LEAST(1);
    SetUniformValues(argc, args, true);
}

BUILTIN(F_ShaderSetUniformF)
{
    BUILTIN_ARGS_AT_LEAST(1);
    SetUniformValues(argc, args, false);
}

// The array argument of the array built-ins, with its two refusals.
RValueArray* ArrayArg(RValue* args, int32_t minimum)
{
    // The kind is tested before pArray is read, since that member only has meaning for an array
    // value.
    if (args[1].Kind() != VALUE_ARRAY)
    {
        Error_Raise("Illegal argument type");
        return nullptr;
    }
    RValueArray* a = args[1].pArray;
    if (!a || RValueArray_Length(a) < minimum)
    {
        Error_Raise("Illegal array count");
        return nullptr;
    }
    return a;
}

BUILTIN(F_ShaderSetUniformIArray)
{
    PrepareUniforms();
    RValueArray* a = ArrayArg(args, 1);
    if (!a) return;
    std::vector<int32_t> v(size_t(RValueArray_Length(a)));
    // Each item is read as a real and truncated toward zero, so 2.9 becomes 2.
    for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(RValue_AsReal(RValueArray_Item(a, int32_t(i))));
    Shader_SetUniformIArray(Arg_GetInt32(args, 0), int32_t(v.size()), v.data());
}

BUILTIN(F_ShaderSetUniformFArray)
{
    PrepareUniforms();
    RValueArray* a = ArrayArg(args, 1);
    if (!a) return;
    std::vector<float> v(size_t(RValueArray_Length(a)));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(RValue_AsReal(RValueArray_Item(a, int32_t(i))));
    Shader_SetUniformFArray(Arg_GetInt32(args, 0), int32_t(v.size()), v.data());
}

BUILTIN(F_ShaderSetUniformFBuffer)
{
    PrepareUniforms();
    const int32_t index = Arg_GetInt32(args, 0);
    const int32_t id = Arg_GetInt32(args, 1);
    const int32_t offset = Arg_GetInt32(args, 2);
    const int32_t count = Arg_GetInt32(args, 3);
    IBuffer* buffer = Buffer_Get(id);
    if (!buffer)
    {
        Error_Raise("Illegal Buffer Index %d", id);
        return;
    }
    if (offset < 0)
    {
        Error_Raise("Illegal Buffer Offset %d", offset);
        return;
    }
    // The sum is done in 64 bits because 4 * count can pass the 32-bit range: a count of
    // 1073741824 would wrap to 0 and be accepted. With a 64-byte buffer and offset 16, the largest
    // count is 12 (16 + 48 = 64).
    if (count <= 0 || int64_t(offset) + 4 * int64_t(count) > buffer->Size())
    {
        Error_Raise("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    std::vector<float> v(static_cast<size_t>(count));
    // Copied bytewise because the offset need not be a multiple of 4, so the source may not be
    // aligned for float reads.
    std::memcpy(v.data(), buffer->Data() + offset, v.size() * 4);
    Shader_SetUniformFArray(index, count, v.data());
}

BUILTIN(F_ShaderSetUniformMatrix)
{
    PrepareUniforms();
    // The matrix does not come from the arguments: the world matrix in force at the time of the
    // call is sent.
    float world[16];
    Matrix_Get(MATRIX_WORLD, world);
    Shader_SetUniformMatrices(Arg_GetInt32(args, 0), 1, world);
}

BUILTIN(F_ShaderSetUniformMatrixArray)
{
    PrepareUniforms();
    RValueArray* a = ArrayArg(args, 16);
    if (!a) return;
    // Sixteen values make one matrix and a partial one at the end is dropped: 40 items give n = 2
    // and 32 floats. The minimum of 16 asked of ArrayArg keeps n at 1 or more.
    const int32_t n = RValueArray_Length(a) / 16;
    std::vector<float> v(size_t(n) * 16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(RValue_AsReal(RValueArray_Item(a, int32_t(i))));
    Shader_SetUniformMatrices(Arg_GetInt32(args, 0), n, v.data());
}

BUILTIN(F_ShaderIsCompiled)
{
    const ShaderRecord* r = ShaderArg(args, 0);
    SetReal(result, r && !r->hasError ? 1 : 0);
}

BUILTIN(F_ShadersAreSupported)
{
    SetReal(result, Graphics_ShadersSupported() ? 1 : 0);
}

// The texture slot id a texture argument names: a slot id, or the slot of a
// live texture page entry.
int32_t TextureSlotArg(const RValue* args, int32_t i)
{
    // The page entry lookup goes first; only a value that matches no entry is taken as a slot id.
    // The range check is made on the 64-bit value, so a large pointer cannot be cut down to a
    // valid slot number.
    const int64_t v = int64_t(Arg_GetPtrOrNumber(args, i));
    if (const TexturePageEntry* e = Draw_FindPageEntry(v)) return int32_t(uint16_t(e->texture));
    return v >= 0 && v < Texture_GetSlotCount() ? int32_t(v) : -1;
}

BUILTIN(F_TextureSetStage)
{
    const int32_t stage = Arg_GetInt32(args, 0);
    const int32_t slot = TextureSlotArg(args, 1);
    const TexturePage* p = slot >= 0 ? Texture_Get(slot, false, false, false, true) : nullptr;
    // Vertices already batched draw with the stage as it was.
    Vertex_FlushBatch();
    Graphics_SetTexture(stage, p ? p->texture : nullptr);
}

BUILTIN(F_TextureGetTexelWidth)
{
    const TexturePage* p = Texture_GetSlot(TextureSlotArg(args, 0));
    // Without a texture page the answer is 1.0, as if the texture were one texel wide.
    SetReal(result, p ? p->invTextureWidth : 1.0);
}

BUILTIN(F_TextureGetTexelHeight)
{
    const TexturePage* p = Texture_GetSlot(TextureSlotArg(args, 0));
    SetReal(result, p ? p->invTextureHeight : 1.0);
}

// The third column is the argument count, with -1 for built-ins that take a varying number and
// check it themselves.
const BuiltinFunctionEntry kBuiltins[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};
} // namespace

void Shader_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
}
