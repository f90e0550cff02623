// The buffer built-ins and the registrar of their run.
#include "Files/Base/Console.h"
#include "Libs/NumberText.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics_API/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <memory>


namespace
{
// The index a buffer argument names; the reference error is raised for an
// index outside the table.
int32_t BufferIndex(RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_BUFFER, Buffer_TableCapacity(), nullptr, false, false);
}

// The buffer a built-in works on, or null after "Illegal Buffer Index %d".
IBuffer* BufferArg(RValue* args, int32_t i)
{
    const int32_t index = BufferIndex(args, i);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) Error_Raise("Illegal Buffer Index %d", index);
    return buffer;
}

// An index from any value kind that names a number, without errors; -1
// when it names none.
int32_t QuietIndex(const RValue* value)
{
    // Lets buffer_exists, buffer_get_type and buffer_get_alignment answer for a value of any kind
    // instead of raising. A real is truncated, and text such as "3" gives 3.
    switch (value->Kind())
    {
    case VALUE_REAL:
        return NumberText_TruncInt32(value->val);
    case VALUE_INT32:
        return value->v32;
    case VALUE_INT64:
        return int32_t(value->v64);
    case VALUE_BOOL:
        return int32_t(value->val);
    case VALUE_REF:
        // A reference carries its index in the low 32 bits. One of another resource type gives -1,
        // so a surface reference does not pass for the buffer with the same number.
        return RValue_RefType(value) == REFTYPE_BUFFER ? int32_t(uint32_t(value->v64)) : -1;
    case VALUE_STRING:
    {
        double d = 0;
        const char* text = value->pString ? value->pString->Text() : nullptr;
        return text && String_ParseReal(text, &d) ? int32_t(d) : -1;
    }
    default:
        return -1;
    }
}

// A block of bytes as a new buffer of the source's type and alignment.
void NewBufferFromBlock(RValue& result, uint8_t* block, int32_t size, const IBuffer* source)
{
    // Consumes the block on every path. When there are no bytes, result keeps the -1 the caller
    // has set.
    if (!block || size < 1)
    {
        if (block) MemoryManager::Free(block);
        return;
    }
    // The third argument hands the block over to the new buffer. For a fast buffer it is false and
    // the block is freed right afterwards, so the new buffer must not go on using that memory.
    const int32_t index = Buffer_CreateFromData(block, size, source->Type() != BUFFER_FAST,
                                                int32_t(source->Type()), source->Alignment());
    if (source->Type() == BUFFER_FAST) MemoryManager::Free(block);
    SetRef(result, index, REFTYPE_BUFFER);
}

BUILTIN(F_BufferCreate)
{
    // Set before the arguments are converted, so an error raised on the way leaves -1 as the
    // result. Most built-ins here that return a value preset it in this way.
    SetReal(result, -1);
    const int32_t size = Arg_GetInt32(args, 0);
    const int32_t type = Arg_GetInt32(args, 1);
    const int32_t alignment = Arg_GetInt32(args, 2);
    // Size 0 is accepted; only negative sizes are refused.
    if (size < 0)
    {
        Error_Raise("buffer_create: Illegal size %d", size);
        return;
    }
    if (alignment < 1 || alignment > 1024)
    {
        Error_Raise("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    // The reference is set first: an unknown type raises, and a caught raise
    // still hands back the (empty) slot's index.
    const int32_t index = Buffer_Create(size, type, alignment);
    SetRef(result, index, REFTYPE_BUFFER);
}

BUILTIN(F_BufferDelete)
{
    const int32_t index = BufferIndex(args, 0);
    const int32_t users = Buffer_DeleteChecked(index);
    // A positive count means the buffer was kept. A queued asynchronous load is one such user
    // until its completion releases the reference.
    if (users > 0) Error_Raise("Cannot delete buffer, it's in use by %d others", users);
}

BUILTIN(F_BufferWrite)
{
    SetReal(result, -1);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t type = Arg_GetInt32(args, 1);
    // Hands the script the return code of Write: 0 on success, otherwise a negative code. A result
    // of -1 can therefore mean a bad type or the preset left by a missing buffer.
    SetReal(result, b->Write(type, &args[2]));
}

BUILTIN(F_BufferRead)
{
    SetReal(result, 0);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t type = Arg_GetInt32(args, 1);
    RValue value;
    const int32_t r = b->Read(type, &value);
    if (r != BUFFER_OK)
    {
        // Read marks an attempt outside the buffer by a failure code together with the real -3 in
        // value. Testing the code first means a stored -3 that was read properly is returned as
        // data. Other failures give 0 without an error.
        if (value.Kind() == VALUE_REAL && value.val == -3.0)
            Error_Raise("Attempting to read from outside the buffer, returning 0");
        return;
    }
    RValue_FreeIfRefCounted(&result);
    result = value;
}

BUILTIN(F_BufferPoke)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    b->Poke(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &args[3]);
}

BUILTIN(F_BufferPeek)
{
    RValue_FreeIfRefCounted(&result);
    // Peek returns no code, so undefined is what the script gets if the buffer is missing or Peek
    // leaves the result alone.
    RValue_SetUndefined(&result);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    b->Peek(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &result);
}

BUILTIN(F_BufferSeek)
{
    SetReal(result, -1);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    SetReal(result, b->Seek(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)));
}

BUILTIN(F_BufferSave)
{
    SetReal(result, 0);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    // The outcome of Save is not passed on, so the script sees 0 either way. Size -1 asks for
    // everything from the offset to the end of the used part.
    b->Save(Arg_GetString(args, 1), 0, -1);
}

BUILTIN(F_BufferSaveExt)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    b->Save(name, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

BUILTIN(F_BufferLoad)
{
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    auto buffer = std::make_unique<Buffer_Standard>();
    // Reads into a temporary buffer that starts empty and grows to the file. A failed load prints
    // to the console and leaves -1; it raises no error here.
    if (!buffer->Load(name, 0, -1, 0))
    {
        g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name ? name : "");
        return;
    }
    buffer->Seek(0, 0);
    const int32_t size = buffer->Size();
    // The table takes over the loaded block as a grow buffer of alignment 1.
    uint8_t* block =
        static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size) + 1, __FILE__, __LINE__, false));
    if (size > 0) std::memcpy(block, buffer->Data(), size_t(size));
    SetRef(result, Buffer_CreateFromData(block, size, true, BUFFER_GROW, 1), REFTYPE_BUFFER);
}

BUILTIN(F_BufferLoadExt)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    // Takes the whole file from its start; the script chooses just the destination offset.
    b->Load(name, 0, -1, Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferLoadPartial)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    // The script's order is source offset, size, destination offset, the same order Load expects.
    b->Load(name, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4));
}

BUILTIN(F_BufferSaveAsync)
{
    SetReal(result, -1);
    const int32_t index = BufferIndex(args, 0);
    const char* name = Arg_GetString(args, 1);
    const int32_t offset = Arg_GetInt32(args, 2);
    const int32_t size = Arg_GetInt32(args, 3);
    // Returns the request id, or -1 when the save was queued in an open group or refused. The null
    // request name puts the file in the "default" folder unless a group is open.
    SetReal(result, Buffer_SaveAsync(index, name, offset, size, nullptr, nullptr, 0, true, nullptr));
}

BUILTIN(F_BufferLoadAsync)
{
    SetReal(result, -1);
    const int32_t index = BufferIndex(args, 0);
    const char* name = Arg_GetString(args, 1);
    const int32_t offset = Arg_GetInt32(args, 2);
    const int32_t size = Arg_GetInt32(args, 3);
    // Return values and the "default" folder work as in F_BufferSaveAsync. The buffer cannot be
    // deleted until the load completes.
    SetReal(result, Buffer_LoadAsync(index, name, offset, size, nullptr, nullptr, 0, true, nullptr, false));
}

BUILTIN(F_BufferAsyncGroupBegin)
{
    Buffer_AsyncGroupBegin(Arg_GetString(args, 0));
}

BUILTIN(F_BufferAsyncGroupEnd)
{
    // Needed although the next line sets the result again: if ending the group raises and the
    // script catches it, -1 is already in place.
    SetReal(result, -1);
    SetReal(result, Buffer_AsyncGroupEnd());
}

BUILTIN(F_BufferAsyncGroupOption)
{
    SetReal(result, Buffer_AsyncGroupOption(Arg_GetString(args, 0), &args[1]));
}

BUILTIN(F_BufferCopy)
{
    SetReal(result, 0);
    const int32_t src = BufferIndex(args, 0);
    IBuffer* source = Buffer_Get(src);
    if (!source)
    {
        Error_Raise("Illegal Source Buffer Index %d", src);
        return;
    }
    const int32_t srcOffset = Arg_GetInt32(args, 1);
    const int32_t size = Arg_GetInt32(args, 2);
    const int32_t dst = BufferIndex(args, 3);
    IBuffer* dest = Buffer_Get(dst);
    if (!dest)
    {
        Error_Raise("Illegal Destination Buffer Index %d", dst);
        return;
    }
    // With one buffer in both roles, growing the destination could replace the memory being read.
    if (source == dest)
    {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    source->Copy(srcOffset, size, dest, Arg_GetInt32(args, 4));
}

// Copies count pieces of size bytes, piece k going from srcOffset + k * srcStride to destOffset +
// k * destStride. With size 4, source stride 12, destination stride 4 and count 3, source bytes
// 0-3, 12-15 and 24-27 end up packed in destination bytes 0-11. Strides may be negative or zero.
BUILTIN(F_BufferCopyStride)
{
    SetReal(result, 0);
    const int32_t src = Arg_GetInt32(args, 0);
    IBuffer* source = Buffer_Get(src);
    if (!source)
    {
        Error_Raise("Illegal Source Buffer Index %d", src);
        return;
    }
    // Offsets and strides are kept in 64 bits so the products below cannot overflow.
    int64_t srcOffset = Arg_GetInt32(args, 1);
    const int32_t size = Arg_GetInt32(args, 2);
    if (size < 0)
    {
        Error_Raise("Size cannot be a negative number");
        return;
    }
    const int64_t srcStride = Arg_GetInt32(args, 3);
    const int32_t count = Arg_GetInt32(args, 4);
    if (count < 0)
    {
        Error_Raise("Count cannot be a negative number");
        return;
    }
    const int32_t dst = Arg_GetInt32(args, 5);
    IBuffer* dest = Buffer_Get(dst);
    if (!dest)
    {
        Error_Raise("Illegal Destination Buffer Index %d", dst);
        return;
    }
    if (source == dest)
    {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    int64_t destOffset = Arg_GetInt32(args, 6);
    const int64_t destStride = Arg_GetInt32(args, 7);
    const int64_t srcSize = source->Size();
    // A negative offset counts back from the end. With 100 bytes, -10 becomes 90, and -230 becomes
    // 70 because -230 % 100 is -30. The destination offset is resolved against its size before any
    // growth.
    if (srcOffset < 0 && srcSize > 0) srcOffset = ((srcSize + srcOffset % srcSize) % srcSize);
    if (destOffset < 0 && dest->Size() > 0)
        destOffset = ((dest->Size() + destOffset % dest->Size()) % dest->Size());
    if (size == 0 || count == 0) return;
    if (dest->Grows())
    {
        // With a positive stride the last piece ends furthest, with a negative one the first does,
        // hence the maximum. Offset 0, stride 4, count 3 and size 4 need max(0, 8) + 4 = 12 bytes.
        const int64_t need = std::max(destOffset, destOffset + int64_t(count - 1) * destStride) + size;
        // A need beyond the signed 32-bit range is not grown for; the loop then stops at the
        // current end.
        if (need > dest->Size() && need <= INT32_MAX) dest->Resize(int32_t(need));
    }
    // Sizes and pointers are read after the resize, which can replace the destination's block.
    const int64_t sSize = source->Size(), dSize = dest->Size();
    if (sSize < 1 || dSize < 1) return;
    uint8_t* s = source->Data();
    uint8_t* d = dest->Data();
    // Going byte by byte lets either side wrap in the middle of a piece.
    for (int64_t k = 0; k < count; ++k)
        for (int64_t j = 0; j < size; ++j)
        {
            int64_t si = srcOffset + k * srcStride + j;
            int64_t di = destOffset + k * destStride + j;
            if (si < 0 || si >= sSize)
            {
                // On a buffer that does not wrap, the first byte outside ends the whole copy, not
                // just this piece. Bytes already copied stay.
                if (!source->Wraps()) return;
                // The second modulo handles negative positions: in 10 bytes, -3 gives -3 + 10 = 7
                // and 12 gives 2.
                si = ((si % sSize) + sSize) % sSize;
            }
            if (di < 0 || di >= dSize)
            {
                if (!dest->Wraps()) return;
                di = ((di % dSize) + dSize) % dSize;
            }
            d[di] = s[si];
            // Direct writes bypass the buffer's own bookkeeping, so the used size is raised here.
            // It stays within the size because di is below dSize.
            if (di + 1 > dest->UsedSize()) dest->SetUsedSize(int32_t(di + 1));
        }
}

BUILTIN(F_BufferExists)
{
    RValue_FreeIfRefCounted(&result);
    result.v64 = 0;
    // Written by hand to give a boolean instead of a real. The truth value sits in val, where
    // QuietIndex also reads booleans.
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = Buffer_Get(QuietIndex(&args[0])) ? 1.0 : 0.0;
}

BUILTIN(F_BufferGetType)
{
    IBuffer* b = Buffer_Get(QuietIndex(&args[0]));
    // A value that names no buffer gives -1 without an error, unlike buffer_get_size and
    // buffer_tell, which raise.
    SetReal(result, b ? double(b->Type()) : -1.0);
}

BUILTIN(F_BufferGetAlignment)
{
    IBuffer* b = Buffer_Get(QuietIndex(&args[0]));
    SetReal(result, b ? double(b->Alignment()) : -1.0);
}

BUILTIN(F_BufferFill)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t offset = Arg_GetInt32(args, 1);
    const int32_t type = Arg_GetInt32(args, 2);
    // The script passes offset, type, value, size, while Fill wants the size before the type.
    b->Fill(offset, Arg_GetInt32(args, 4), type, &args[3], -1, true);
}

BUILTIN(F_BufferGetSize)
{
    SetReal(result, -1);
    // Reports the full size, not the used size.
    if (IBuffer* b = BufferArg(args, 0)) SetReal(result, b->Size());
}

BUILTIN(F_BufferTell)
{
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0)) SetReal(result, b->Position());
}

BUILTIN(F_BufferResize)
{
    if (IBuffer* b = BufferArg(args, 0)) b->Resize(Arg_GetInt32(args, 1));
}

BUILTIN(F_BufferMD5)
{
    // The digest is written straight into result; a missing buffer raises and leaves result
    // untouched. The SHA-1, CRC-32 and Base64 encoders below follow the same pattern.
    if (IBuffer* b = BufferArg(args, 0)) b->MD5(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferSHA1)
{
    if (IBuffer* b = BufferArg(args, 0)) b->SHA1(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferCRC32)
{
    if (IBuffer* b = BufferArg(args, 0)) b->CRC32(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferBase64Encode)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->Base64Encode(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferBase64Decode)
{
    SetReal(result, -1);
    const char* text = Arg_GetString(args, 0);
    Buffer_Standard decoded;
    // Text that cannot be decoded gives -1 without an error from this function.
    if (!decoded.Base64Decode(text, 0, -1)) return;
    const int32_t size = decoded.Size();
    // As in F_BufferLoad, the bytes move to a separate block because the local buffer frees its
    // own on return.
    uint8_t* block =
        static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size) + 1, __FILE__, __LINE__, false));
    std::memcpy(block, decoded.Data(), size_t(size));
    const int32_t index = Buffer_CreateFromData(block, size, true, BUFFER_GROW, 1);
    // A grow buffer can be larger than what was written to it, so the decoder's used size is
    // carried over to keep spare bytes out of later saves and copies.
    Buffer_Get(index)->SetUsedSize(decoded.UsedSize());
    SetRef(result, index, REFTYPE_BUFFER);
}

BUILTIN(F_BufferBase64DecodeExt)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* text = Arg_GetString(args, 1);
    // Decodes into an existing buffer from the given destination offset, with no limit on the size
    // from the script.
    b->Base64Decode(text, Arg_GetInt32(args, 2), -1);
}

BUILTIN(F_BufferSizeof)
{
    SetReal(result, Buffer_SizeOf(Arg_GetInt32(args, 0)));
}

BUILTIN(F_BufferGetAddress)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    RValue_FreeIfRefCounted(&result);
    // The script gets the raw memory address and no reference is taken. A resize, growth or
    // deletion can replace or free the block, after which this pointer must not be used.
    result.ptr = b->Data();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

BUILTIN(F_BufferGetSurface)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t surface = Arg_GetRefIndex(args, 1, REFTYPE_SURFACE, false);
    if (!Surface_Exists(surface))
    {
        Error_Raise("surface does not exist %d", surface);
        return;
    }
    // GetSurface takes no offset and works from the position, so the offset is applied by seeking
    // from the start. The script's earlier position is lost; SetSurface takes its offset directly.
    b->Seek(0, Arg_GetInt32(args, 2));
    b->GetSurface(surface);
}

BUILTIN(F_BufferSetSurface)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t surface = Arg_GetRefIndex(args, 1, REFTYPE_SURFACE, false);
    if (!Surface_Exists(surface))
    {
        Error_Raise("surface does not exist %d", surface);
        return;
    }
    b->SetSurface(surface, Arg_GetInt32(args, 2));
}

BUILTIN(F_BufferSetUsedSize)
{
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t size = Arg_GetInt32(args, 1);
    if (size < 0)
    {
        Error_Raise("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // Raises the used size up to the buffer's size and does not lower it. With 40 of 64 bytes
    // used, asking for 20 leaves 40, 50 gives 50 and 100 gives 64.
    b->SetUsedSize(std::min(std::max(b->UsedSize(), size), b->Size()));
}

// A script vertex buffer whose bytes a data buffer may take, with its vertex
// size; null after the error of the first check that fails.
struct VertexSource
{
    VertexBufferView view;
    // 0 means the format gave no size. GetVertexSource lets that through, so each caller must test
    // it before using it as a factor.
    int32_t vertexSize = 0;
};

int32_t VertexSize(uint32_t format)
{
    // These three format values are themselves the vertex size in bytes. Other values must carry
    // the id bit and name a registered format, whose stride is used; otherwise the size is 0.
    if (format == 16 || format == 24 || format == 36) return int32_t(format);
    const VertexFormat* f = (format & kVertexFormatIdBit) ? VertexFormat_Get(format) : nullptr;
    return f ? int32_t(f->stride) : 0;
}

// The checks shared by the three built-ins, in their order: missing, frozen,
// empty. name prefixes the messages; missing is the text for no buffer.
bool GetVertexSource(RValue* args, const char* name, const char* missing, const char* verb, VertexSource* out)
{
    // verb completes the message: "create buffer" gives "Can't create buffer from frozen vertex
    // buffer." On success out is filled, and on failure the error has already been raised.
    const int32_t index = Arg_GetRefIndex(args, 0, REFTYPE_VERTEX_BUFFER, false);
    if (!VertexBuffer_Get(index, &out->view))
    {
        Error_Raise("%s: %s", name, missing);
        return false;
    }
    if (out->view.frozen)
    {
        Error_Raise("%s: Can't %s from frozen vertex buffer.", name, verb);
        return false;
    }
    out->vertexSize = VertexSize(out->view.format);
    if (out->view.vertexCount <= 0 || !out->view.data)
    {
        Error_Raise("%s: Can't %s from empty vertex buffer.", name, verb);
        return false;
    }
    return true;
}

// The vertex bytes as a source: never past what was written.
int32_t SourceLength(const VertexSource& v)
{
    // 100 vertices of 24 bytes make 2400, but if only 2000 bytes were written the result is 2000.
    // The product is taken in 64 bits before the cap.
    return int32_t(std::min<int64_t>(int64_t(v.view.vertexCount) * v.vertexSize, v.view.bytes));
}

BUILTIN(F_BufferCreateFromVertexBuffer)
{
    SetReal(result, -1);
    VertexSource v;
    if (!GetVertexSource(args, "buffer_create_from_vertex_buffer", "Specified vertex buffer doesn't exist.",
                         "create buffer", &v))
        return;
    // Without a vertex format the buffer counts as empty here.
    if (v.vertexSize <= 0)
    {
        Error_Raise("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
        return;
    }
    const int32_t type = Arg_GetInt32(args, 1), alignment = Arg_GetInt32(args, 2);
    if (alignment < 1 || alignment > 1024)
    {
        Error_Raise("buffer_create_from_vertex_buffer: Illegal alignment size");
        return;
    }
    const int32_t length = SourceLength(v);
    const int32_t index = Buffer_Create(length, type, alignment);
    // As in F_BufferCreate, the reference is stored before the buffer is looked up.
    SetRef(result, index, REFTYPE_BUFFER);
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The new buffer was made exactly this long, so neither growth nor wrapping is needed.
    b->CopyFromMemory(v.view.data, length, 0, length, 0, false, false, false);
}

BUILTIN(F_BufferCreateFromVertexBufferExt)
{
    SetReal(result, -1);
    const char* name = "buffer_create_from_vertex_buffer_ext";
    VertexSource v;
    if (!GetVertexSource(args, name, "Specified vertex buffer doesn't exist.", "create buffer", &v)) return;
    const int32_t type = Arg_GetInt32(args, 1), alignment = Arg_GetInt32(args, 2);
    const int32_t start = Arg_GetInt32(args, 3);
    int32_t count = Arg_GetInt32(args, 4);
    if (alignment < 1 || alignment > 1024)
    {
        Error_Raise("%s: Illegal alignment size", name);
        return;
    }
    if (count <= 0)
    {
        Error_Raise("%s: Specified number of verts invalid.", name);
        return;
    }
    // Runs before count is cut below and guarantees that at least one vertex is left after start.
    if (start < 0 || start >= v.view.vertexCount)
    {
        Error_Raise("%s: Specified start vertex out of range.", name);
        return;
    }
    if (v.vertexSize <= 0)
    {
        Error_Raise("%s: vertex format is invalid.", name);
        return;
    }
    // Asking for too many vertices is not an error: with 100 vertices, start 90 and count 50 copy
    // 10.
    count = std::min(count, v.view.vertexCount - start);
    const int32_t size = count * v.vertexSize;
    const int32_t index = Buffer_Create(size, type, alignment);
    SetRef(result, index, REFTYPE_BUFFER);
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // Start and count are in vertices, so start becomes a byte offset here: 90 with 24-byte
    // vertices is 2160. SourceLength tells the copy where the written bytes end.
    b->CopyFromMemory(v.view.data, SourceLength(v), start * v.vertexSize, size, 0, false, false, false);
}

BUILTIN(F_BufferCopyFromVertexBuffer)
{
    const char* name = "buffer_copy_from_vertex_buffer";
    VertexSource v;
    if (!GetVertexSource(args, name, "Illegal Vertex Buffer Index", "copy", &v)) return;
    const int32_t start = Arg_GetInt32(args, 1);
    int32_t count = Arg_GetInt32(args, 2);
    if (count <= 0)
    {
        Error_Raise("%s: Specified number of verts invalid.", name);
        return;
    }
    if (start < 0 || start >= v.view.vertexCount)
    {
        Error_Raise("%s: Specified start vertex out of range.", name);
        return;
    }
    if (v.vertexSize <= 0)
    {
        Error_Raise("%s: vertex format is invalid.", name);
        return;
    }
    // Looked up after the vertex checks, so a bad source is reported ahead of a bad destination.
    IBuffer* dest = Buffer_Get(BufferIndex(args, 3));
    if (!dest)
    {
        Error_Raise("%s: Illegal Destination Buffer Index", name);
        return;
    }
    count = std::min(count, v.view.vertexCount - start);
    // Growth and wrapping follow the destination's type. The last argument is a destination offset
    // in bytes, unlike start and count.
    dest->CopyFromMemory(v.view.data, SourceLength(v), start * v.vertexSize, count * v.vertexSize,
                         Arg_GetInt32(args, 4), dest->Grows(), dest->Wraps(), false);
}

BUILTIN(F_BufferCompress)
{
    SetReal(result, -1);
    IBuffer* b = Buffer_Get(BufferIndex(args, 0));
    if (!b)
    {
        Error_Raise("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t size = 0;
    uint8_t* block = b->Compress(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &size);
    // The compressed bytes become a new buffer of the source's type and alignment, which takes
    // care of the block. If nothing was produced, the script gets -1.
    NewBufferFromBlock(result, block, size, b);
}

BUILTIN(F_BufferDecompress)
{
    SetReal(result, -1);
    IBuffer* b = Buffer_Get(BufferIndex(args, 0));
    if (!b)
    {
        Error_Raise("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t size = 0;
    // Takes no range from the script, unlike Compress. The output is bounded by the decompression
    // limit, and a null or empty block again gives -1.
    uint8_t* block = b->Decompress(&size);
    NewBufferFromBlock(result, block, size, b);
}

// The number is the argument count. The functions index args without checking how many were
// passed, so it must cover the highest index used: F_BufferCopyStride reads args[7] and is listed
// with 8.
const BuiltinFunctionEntry kBufferFunctions[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};
// Adding or removing an entry means changing this number too, which catches a line lost from the
// table by accident.
static_assert(sizeof(kBufferFunctions) / sizeof(kBufferFunctions[0]) == 42);
} // namespace

void Buffer_RegisterBuiltins()
{
    // The results of both calls are dropped; they run for their effect alone, before the table
    // makes the built-ins available to scripts.
    Run_GetBufferMutex();
    Buffer_GetAllocMutex();
    Function_AddTable(kBufferFunctions);
}
