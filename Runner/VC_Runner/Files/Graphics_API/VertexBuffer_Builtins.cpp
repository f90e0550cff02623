/*
 * Drives a script vertex buffer through its life: begun with a format, filled element by element,
 * ended, then submitted from its store or frozen into a device copy. The checked writers pass
 * through BuilderBuffer, NextElement and FinishElement and track the current vertex as a bit mask,
 * while the unchecked ones pass through Append, which counts elements and moves the write position
 * value by value. Both sets share the same VertexBuffer fields, and VertexBuilder_SetChecked
 * chooses which set the script names call. The end call moves the format from buildingFormat to
 * format, which submitting and freezing rely on. Copies from data buffers and other vertex buffers
 * bypass the builder and set the write position and vertex count themselves.
 */
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexBuffer.h"
#include "Files/Graphics_API/VertexBuffer_Store.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Shader/Shader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// The vertex buffer built-ins: creating, filling vertex by vertex (checked or
// unchecked builder), freezing, drawing and copying from data buffers.

using namespace VertexBufferStore;

namespace
{
// Takes a typed reference or a plain number. The result is still only a candidate index, so
// callers look it up with Get and test for null.
int32_t IndexArg(const RValue* args, int32_t i)
{
    if (args[i].Kind() == VALUE_REF) return Arg_GetRefIndex(args, i, REFTYPE_VERTEX_BUFFER, true);
    return Arg_GetInt32(args, i);
}

BUILTIN(F_CreateBuffer)
{
    if (argc != 0)
    {
        Error_Raise("vertex_create_buffer: Illegal argument count");
        return;
    }
    SetRef(result, Create(32768), REFTYPE_VERTEX_BUFFER);
}

BUILTIN(F_CreateBufferExt)
{
    const int32_t size = Arg_GetInt32(args, 0);
    // The limit is applied while the size is still signed: -1 becomes 256 here, whereas converted
    // first it would ask for about 4 GB.
    SetRef(result, Create(uint32_t(std::max(size, 256))), REFTYPE_VERTEX_BUFFER);
}

BUILTIN(F_DeleteBuffer)
{
    if (argc != 1)
    {
        Error_Raise("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t index = IndexArg(args, 0);
    VertexBuffer* vb = Get(index);
    if (!vb)
    {
        Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    Destroy(index);
}

// Restarts filling from the first byte but keeps the store and its capacity, so a buffer refilled
// every frame stops reallocating once it is large enough. The finished format is not touched until
// vertex_end.
BUILTIN(F_Begin)
{
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb || vb->frozen)
    {
        Error_Raise("Illegal vertex buffer specified");
        return;
    }
    const RValue& f = args[1];
    // A reference supplies the format id from its 32-bit field; a plain number is read as 64 bits
    // and cut down to 32.
    const uint32_t id = f.Kind() == VALUE_REF ? uint32_t(f.v32) : uint32_t(Arg_GetInt64(args, 1));
    const VertexFormat* format = VertexFormat_Get(id);
    if (!format)
    {
        Error_Raise("Illegal vertex format specified");
        return;
    }
    vb->buildingFormat = format->id;
    vb->writePos = 0;
    vb->vertexCount = 0;
    vb->writtenMask = 0;
    vb->elementIndex = 0;
}

BUILTIN(F_End)
{
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb || vb->frozen)
    {
        Error_Raise("Illegal vertex buffer specified.");
        return;
    }
    // A mask that is not zero means some elements of the current vertex are written and others are
    // not. Only the checked writers keep this mask; Append tracks its progress in elementIndex
    // instead.
    if (vb->writtenMask != 0)
    {
        Error_Raise("Must finish writing vertex before end.");
        return;
    }
    // Handing the format over closes the builder: writers need buildingFormat set, freezing needs
    // it unset, and drawing reads format.
    vb->format = vb->buildingFormat;
    vb->buildingFormat = kNoFormat;
}

// The checking builder: the buffer of a write built-in, grown at the start
// of a vertex; null when refused.
VertexBuffer* BuilderBuffer(RValue& result, int argc, RValue* args, int expected, const VertexFormat** format)
{
    // The result is set before any test, so a refused write still leaves a defined 0.
    SetReal(result, 0);
    if (argc != expected)
    {
        Error_Raise("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb || vb->frozen)
    {
        Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (vb->buildingFormat == kNoFormat)
    {
        Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    *format = VertexFormat_Get(vb->buildingFormat);
    if (!*format)
    {
        Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    // The store grows at the start of a vertex, and whenever the vertex would
    // not fit: the unchecked builder may have moved the write position in the
    // middle of one when the release mode changed there.
    const uint32_t stride = (*format)->stride;
    // Grows by half plus one stride, which keeps reallocations rare. With capacity 256, write
    // position 240 and stride 24, 264 bytes are needed, so the store becomes 256 + 128 + 24 = 408.
    // This must happen before NextElement works out an address, because resizing can move the
    // store.
    if (vb->capacity < vb->writePos + stride) Resize(vb, vb->capacity + vb->capacity / 2 + stride);
    return vb;
}

// The place of the next element of a usage (0: any usage) and type; null when refused.
uint8_t* NextElement(VertexBuffer* vb, const VertexFormat* f, uint32_t usage, uint32_t type, const char* name)
{
    // Takes the first matching element not yet written, in declaration order. With two texture
    // coordinates of the same type, the first call fills the first, the second call the second,
    // and a third call within the same vertex is refused. The flag any tells that case apart from
    // a format with no such element at all.
    const VertexFormatElement* found = nullptr;
    bool any = false;
    for (int32_t i = 0; i < f->count; ++i)
    {
        const VertexFormatElement& e = f->elements[i];
        if ((usage && e.usage != usage) || e.type != type) continue;
        any = true;
        if (!(vb->writtenMask & e.bit))
        {
            found = &e;
            break;
        }
    }
    if (!any)
    {
        Error_Raise("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    if (!found)
    {
        Error_Raise("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        return nullptr;
    }
    // The element counts as written from here on, so a caller that gets an address must store the
    // bytes and then call FinishElement.
    vb->writtenMask |= found->bit;
    // Looks for unwritten elements with a lower bit than the one just taken and warns once for
    // each. Writing the element with bit 4 first gives two warnings, for bits 1 and 2. The write
    // still goes ahead, since the address comes from the element's own offset and not from the
    // order of calls.
    if (name)
        for (uint32_t bit = 1; bit < found->bit; bit <<= 1)
            if (!(vb->writtenMask & bit))
                g_pReleaseConsole->Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
                    "format declaration\n",
                    name);
    // The write position stays at the start of the vertex until all its elements are in, so adding
    // the element's offset gives its place.
    return vb->store + vb->writePos + found->offset;
}

// Closes the vertex once the mask holds all the format's element bits. The position then moves by
// a full stride, which also steps over any padding, and the count goes up by one.
void FinishElement(VertexBuffer* vb, const VertexFormat* f)
{
    if (vb->writtenMask != f->elementBits) return;
    vb->writtenMask = 0;
    vb->writePos += f->stride;
    ++vb->vertexCount;
}

// Shared path of the checked float writers. The number of floats follows from the element type,
// and the expected argument count is one more, for the buffer.
void WriteFloats(RValue& result, int argc, RValue* args, uint32_t usage, uint32_t type, const char* name)
{
    const VertexFormat* f = nullptr;
    const int32_t n = int32_t(VertexFormat_TypeComponents(type));
    VertexBuffer* vb = BuilderBuffer(result, argc, args, n + 1, &f);
    if (!vb) return;
    // Callers pass types 1 to 4, which hold as many floats as their number. A type with more
    // components would overrun this array.
    float values[4];
    // The arguments are converted before NextElement marks the element, so nothing comes between
    // the mark and the copy.
    for (int32_t i = 0; i < n; ++i) values[i] = Arg_GetFloat(args, i + 1);
    uint8_t* at = NextElement(vb, f, usage, type, name);
    if (!at) return;
    std::memcpy(at, values, size_t(n) * 4);
    FinishElement(vb, f);
}

// Counterpart of WriteFloats for elements that fit one 32-bit word. The caller has already
// obtained the buffer from BuilderBuffer, which made room for the vertex.
void WriteWord(VertexBuffer* vb, const VertexFormat* f, uint32_t usage, uint32_t type, const char* name, uint32_t v)
{
    uint8_t* at = NextElement(vb, f, usage, type, name);
    if (!at) return;
    std::memcpy(at, &v, 4);
    FinishElement(vb, f);
}

BUILTIN(F_Position)
{
    WriteFloats(result, argc, args, 1, 2, "vertex_position");
}
BUILTIN(F_Position3D)
{
    WriteFloats(result, argc, args, 1, 3, "vertex_position_3d");
}
BUILTIN(F_Texcoord)
{
    WriteFloats(result, argc, args, 4, 2, "vertex_texcoord");
}
BUILTIN(F_Normal)
{
    WriteFloats(result, argc, args, 3, 3, "vertex_normal");
}
// N is both the element type and the number of floats. Usage 0 matches any usage, so the element
// is chosen by type alone.
template <uint32_t N> BUILTIN(F_Float)
{
    WriteFloats(result, argc, args, 0, N, nullptr);
}

BUILTIN(F_Colour)
{
    const VertexFormat* f = nullptr;
    VertexBuffer* vb = BuilderBuffer(result, argc, args, 3, &f);
    if (!vb) return;
    const uint32_t colour = Arg_GetUInt32(args, 1);
    // Alpha is scaled and truncated, then clamped while still a double, because converting an
    // out-of-range double to an unsigned integer is undefined. For example 0.5 gives 127, 1.5
    // gives 255 and -1 gives 0.
    const double a = std::trunc(Arg_GetReal(args, 2) * 255.0);
    const uint32_t alpha = a > 255 ? 255 : a < 0 ? 0 : uint32_t(a);
    // Whatever the colour holds in its top byte is replaced by the alpha: colour 0x0000FF with
    // alpha 0.5 is stored as 0x7F0000FF.
    WriteWord(vb, f, 2, 5, "vertex_colour", (colour & 0xFFFFFF) | alpha << 24);
}

BUILTIN(F_Argb)
{
    const VertexFormat* f = nullptr;
    VertexBuffer* vb = BuilderBuffer(result, argc, args, 2, &f);
    if (!vb) return;
    // The word is stored as given, with its top byte serving as alpha, so unlike vertex_colour
    // nothing is scaled or masked.
    WriteWord(vb, f, 2, 5, "vertex_argb", Arg_GetUInt32(args, 1));
}

BUILTIN(F_Ubyte4)
{
    const VertexFormat* f = nullptr;
    VertexBuffer* vb = BuilderBuffer(result, argc, args, 5, &f);
    if (!vb) return;
    uint32_t v = 0;
    // The first argument lands in the lowest byte: 1, 2, 3, 4 gives 0x04030201, which a
    // little-endian machine stores as the bytes 1, 2, 3, 4. Larger values are not clamped but
    // wrap, so 256 becomes 0.
    for (int32_t i = 0; i < 4; ++i) v |= (Arg_GetUInt32(args, i + 1) & 0xFF) << (8 * i);
    WriteWord(vb, f, 0, 6, nullptr, v);
}

// The device texture a submit draws with: -1 is none, another number a
// texture slot that must be usable, a pointer a texture page entry (only one
// the engine holds: a stray number is never read as memory). The slot's
// texture comes through Texture_Get, which stands in the fallback while the
// slot is not ready. False after the error.
bool SubmitTexture(const RValue* arg, DeviceTexture** out)
{
    *out = nullptr;
    const int64_t value = int64_t(Arg_GetPtrOrNumber(arg, 0));
    // A number is tried as a slot first and only then compared with -1; the range test keeps -1
    // away from Texture_Prepare. A pointer skips both tests and must be found among the known page
    // entries, whose texture field is widened as unsigned so that it cannot turn into a negative
    // slot.
    int32_t slot = -1;
    if (arg->Kind() != VALUE_PTR && value >= 0 && value <= 0x7FFFFFFF &&
        Texture_Prepare(int32_t(value), false, false, false, true))
        slot = int32_t(value);
    else if (arg->Kind() != VALUE_PTR && value == -1)
        return true;
    else if (const TexturePageEntry* entry = arg->Kind() == VALUE_PTR ? Draw_FindPageEntry(value) : nullptr)
        slot = int32_t(uint16_t(entry->texture));
    else
    {
        Error_Raise("vertex_submit: trying to use a texture that does not exist");
        return false;
    }
    // When no page comes back the output stays null and the call still succeeds, so the submit
    // goes on without a texture.
    if (const TexturePage* page = Texture_Get(slot, false, false, false, true)) *out = page->texture;
    return true;
}

// Common end of the checked and unchecked submits. It repeats the index test because the unchecked
// path passes its arguments straight in.
void Submit(int32_t index, int32_t type, const RValue* textureArg)
{
    VertexBuffer* vb = Get(index);
    if (!vb)
    {
        Error_Raise("Vertex Submit being passed an invalid buffer index");
        return;
    }
    DeviceTexture* texture = nullptr;
    // Resolved before the frozen test because both ways of drawing need the texture, and a bad one
    // must stop either.
    if (!SubmitTexture(textureArg, &texture)) return;
    if (vb->frozen)
    {
        // A fan cannot be drawn from the device copy (it is made into a list
        // from the store, which a frozen buffer no longer has): nothing is
        // drawn. Only release mode lets one through.
        if (type != kPrimTriangleFan) Vertex_DrawFrozen(type, vb->vertexCount, 0, vb->format, texture, vb->device);
        return;
    }
    const VertexFormat* f = VertexFormat_Get(vb->format);
    if (!f)
    {
        Error_Raise("vertex_submit: vertex format invalid");
        return;
    }
    // Bits 1 and 2 of the mask stand for usages 1 and 2, position and colour, which together make
    // 6. A format with position alone gives 2 and is refused, but only while no shader program is
    // set.
    if (!Shader_GetCurrentProgram() && (f->usageMask & 6u) != 6u)
    {
        Error_Raise("vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
                    "position and colour)");
        return;
    }
    // Guards the divisions below against a stride of 0.
    const uint32_t stride = f->stride ? f->stride : 1;
    // Only whole vertices that lie in the store are drawn.
    const int32_t count = int32_t(std::min<uint64_t>(uint64_t(vb->vertexCount), vb->capacity / stride));
    // The product is taken in 64 bits so that a large buffer cannot wrap round and appear to fit.
    // Both limits are strict: a buffer exactly at one of them takes the splitting path below.
    if (uint64_t(count) * stride < uint64_t(kMaxBatchBytes) && count < kMaxBatchVerts)
    {
        // An empty buffer reserves nothing in the batch and is not an error.
        if (count > 0) std::memcpy(Vertex_AllocVerts(type, texture, f->id, count), vb->store, size_t(count) * stride);
        return;
    }
    // Only lists can be cut into several batches, since each of their primitives owns its
    // vertices. Strips and fans share vertices across a cut, so they get group 0 and are dropped
    // with a console message.
    const int32_t group = type == kPrimPointList ? 1 : type == kPrimLineList ? 2 : type == kPrimTriangleList ? 3 : 0;
    if (!group)
    {
        g_pDebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int32_t chunk = std::min(int32_t(uint32_t(kMaxBatchBytes) / stride), kMaxBatchVerts);
    // Rounds down to whole primitives, so no triangle or line is split between two batches. If
    // 1000 vertices fitted, a triangle list would go out in chunks of 999.
    chunk -= chunk % group;
    // The test on chunk matters when a stride is so large that not even one primitive fits: chunk
    // is then 0 and the loop would never advance.
    for (int32_t done = 0; done < count && chunk > 0;)
    {
        // The last piece takes what is left: 2500 vertices in chunks of 999 go out as 999, 999 and
        // 502.
        const int32_t n = std::min(count - done, chunk);
        std::memcpy(Vertex_AllocVerts(type, texture, f->id, n), vb->store + size_t(done) * stride, size_t(n) * stride);
        done += n;
    }
}

BUILTIN(F_Submit)
{
    if (argc != 3)
    {
        Error_Raise("vertex_submit: Illegal argument count");
        return;
    }
    const int32_t index = IndexArg(args, 0);
    VertexBuffer* vb = Get(index);
    if (!vb)
    {
        Error_Raise("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    // The format is set by vertex_end or by a copy from another buffer, so a new buffer that has
    // only been begun is stopped here.
    if (vb->format == kNoFormat)
    {
        Error_Raise("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    const int32_t type = Arg_GetInt32(args, 1);
    // Type 6, the fan, raises an error for a frozen buffer here, whereas Submit on its own just
    // draws nothing for it.
    if (type < 1 || type > 6 || (type == 6 && vb->frozen))
    {
        Error_Raise("vertex_submit: Primitive type error.");
        return;
    }
    // The pointer is moved on to the third argument because SubmitTexture reads its value at index
    // 0.
    Submit(index, type, args + 2);
}

BUILTIN(F_Freeze)
{
    if (argc != 1)
    {
        Error_Raise("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb || vb->frozen)
    {
        Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // While the builder is open the new format has not reached vb->format, which the device buffer
    // is created with.
    if (vb->buildingFormat != kNoFormat)
    {
        Error_Raise("vertex_freeze: must end the vertex builder first");
        return;
    }
    // The order matters: the device copy is created and filled from the store before the store is
    // freed. From then on the frozen flag is what keeps the writing and updating functions away
    // from the null store.
    vb->device = new DeviceVertexBuffer;
    DeviceVertexBuffer_Create(vb->device, vb->format, vb->vertexCount, 0);
    DeviceVertexBuffer_Upload(vb->device, vb->store, int32_t(std::min(vb->writePos, vb->capacity)));
    vb->frozen = true;
    std::free(vb->store);
    // Null lets Destroy free the store again without harm. The capacity keeps its value, so
    // vertex_get_buffer_size reports the same number after freezing.
    vb->store = nullptr;
    SetReal(result, 0);
}

BUILTIN(F_GetNumber)
{
    SetReal(result, 0);
    if (argc != 1)
    {
        Error_Raise("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb)
    {
        Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // With the checked writers a vertex is counted once its last element is written, so one in
    // progress is not included.
    SetReal(result, vb->vertexCount);
}

BUILTIN(F_GetBufferSize)
{
    SetReal(result, -1);
    const VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb)
    {
        Error_Raise("Vertex Buffer index is out of range");
        return;
    }
    // This is the allocated size in bytes, not the amount written: a buffer just made by
    // vertex_create_buffer gives 32768.
    SetReal(result, vb->capacity);
}
// Reads a format id the way vertex_begin does, from a reference or a plain number.
uint32_t FormatArg(const RValue* args, int32_t i)
{
    return args[i].Kind() == VALUE_REF ? uint32_t(args[i].v32) : uint32_t(Arg_GetInt64(args, i));
}

// A new vertex buffer holding vertices copied from a data buffer. The copy
// stays inside both blocks whatever the offset and count.
void CreateFromBuffer(RValue& result, int argc, RValue* args, bool ext)
{
    const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    // Scripts see -1 after each refusal below; the reference replaces it only at the very end.
    SetReal(result, -1);
    if (argc != (ext ? 4 : 2))
    {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    IBuffer* buffer = Buffer_Get(Arg_GetInt32(args, 0));
    if (!buffer)
    {
        Error_Raise("%s: specified buffer doesn't exists", name);
        return;
    }
    const VertexFormat* f = VertexFormat_Get(FormatArg(args, 1));
    if (!f || f->stride == 0)
    {
        Error_Raise("%s: specified vertex format doesn't exist", name);
        return;
    }
    int32_t count = -1;
    int32_t offset = 0;
    uint32_t bytes = 0;
    if (ext)
    {
        offset = Arg_GetInt32(args, 2);
        count = Arg_GetInt32(args, 3);
    }
    if (!ext)
    {
        // The plain form takes all used bytes and rounds the count down. With 100 bytes and a
        // stride of 24 there are 4 vertices, and the last 4 bytes are stored but not counted.
        bytes = uint32_t(std::max(buffer->UsedSize(), 0));
        count = int32_t(bytes / f->stride);
    }
    else
    {
        count = std::max(count, 0);
        // The product is formed in 64 bits and capped, then the count is worked out again so that
        // it matches the capped size. Asking for 200 million vertices of 24 bytes caps at
        // 2147483647 bytes, which is 89478485 vertices.
        bytes = uint32_t(std::min<uint64_t>(uint64_t(count) * f->stride, 0x7FFFFFFF));
        count = int32_t(bytes / f->stride);
    }
    const int32_t index = Create(ext ? bytes : std::max(bytes, 256u));
    VertexBuffer* vb = Get(index);
    if (!vb)
    {
        Error_Raise("%s: could not create vertex buffer", name);
        return;
    }
    // Trims the minimum of 256 that the plain form asks for, so in both forms the capacity ends up
    // equal to the bytes copied.
    Resize(vb, bytes);
    // A negative offset is read as 0, and an empty copy is skipped, leaving a valid buffer with no
    // vertices.
    if (bytes > 0)
        Buffer_CopyBlock(vb->store, int32_t(bytes), buffer->Data(), buffer->Size(), std::max(offset, 0),
                         int32_t(bytes), 0, false, buffer->Wraps());
    // Setting the finished format directly makes the buffer ready to submit or freeze without a
    // begin and end.
    vb->format = f->id;
    vb->writePos = bytes;
    vb->vertexCount = count;
    SetRef(result, index, REFTYPE_VERTEX_BUFFER);
}

BUILTIN(F_CreateFromBuffer)
{
    CreateFromBuffer(result, argc, args, false);
}

BUILTIN(F_CreateFromBufferExt)
{
    CreateFromBuffer(result, argc, args, true);
}

// Whether a byte position of a vertex lies on a component of an element.
bool OnElement(const VertexFormat* f, uint32_t r)
{
    for (int32_t i = 0; i < f->count; ++i)
    {
        const VertexFormatElement& e = f->elements[i];
        const uint32_t size = VertexFormat_TypeSize(e.type), component = VertexFormat_TypeComponentSize(e.type);
        // For an element at offset 12 made of two 4-byte components, positions 12 and 16 match but
        // 14 does not. Padding between elements never matches, and a component size of 0 is ruled
        // out before the division.
        if (r >= e.offset && r < e.offset + size && component && (r - e.offset) % component == 0) return true;
    }
    return false;
}

// Settles the buffer after a raw copy ending at byte end. Taking the maximum means a write in the
// middle never shrinks it: with 10 vertices of 24 bytes, a copy ending at 72 leaves 10, and one
// ending at 300 gives 12. The stride must not be 0, which both callers check.
void Written(VertexBuffer* vb, const VertexFormat* f, uint32_t end)
{
    vb->writePos = std::max(vb->writePos, end);
    vb->vertexCount = std::max(vb->vertexCount, int32_t(end / f->stride));
    // A copy also closes an open builder and drops its partial vertex, so further element writes
    // need a new vertex_begin.
    vb->buildingFormat = kNoFormat;
    vb->writtenMask = 0;
}

BUILTIN(F_UpdateFromBuffer)
{
    if (argc < 3 || argc > 5)
    {
        Error_Raise("vertex_update_buffer_from_buffer: Illegal argument count");
        return;
    }
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb)
    {
        Error_Raise("vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
        return;
    }
    const int32_t dest = Arg_GetInt32(args, 1);
    if (dest < 0)
    {
        Error_Raise("vertex_update_buffer_from_buffer: destination offset must be a positive number");
        return;
    }
    IBuffer* buffer = Buffer_Get(Arg_GetInt32(args, 2));
    if (!buffer)
    {
        Error_Raise("vertex_update_buffer_from_buffer: specified buffer doesn't exists");
        return;
    }
    const int32_t src = argc >= 4 ? Arg_GetInt32(args, 3) : 0;
    if (src < 0)
    {
        Error_Raise("vertex_update_buffer_from_buffer: source offset must be a positive number");
        return;
    }
    if (vb->frozen)
    {
        Error_Raise("vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
        return;
    }
    const VertexFormat* f = VertexFormat_Get(vb->format);
    if (!f || f->stride == 0)
    {
        Error_Raise("vertex_update_buffer_from_buffer: unknown vertex buffer format");
        return;
    }
    const int32_t used = std::min(buffer->UsedSize(), buffer->Size());
    int32_t size = argc >= 5 ? Arg_GetInt32(args, 4) : -1;
    // A missing or negative size means everything in use, before the source offset is taken off.
    if (size < 0) size = used;
    // The source range is clamped to the bytes the buffer holds.
    size = std::min(size, used - std::min(src, used));
    // Nothing to copy is not an error, and the alignment tests below are then not made.
    if (size <= 0) return;
    if (!OnElement(f, uint32_t(dest) % f->stride))
    {
        Error_Raise("vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
        return;
    }
    // The end is tested as the place where the next component would start. With a stride of 24,
    // offset 12 and size 12, it is 24 % 24 = 0, the start of the following vertex. The sum is made
    // in 64 bits because two large 32-bit values could overflow.
    if (!OnElement(f, uint32_t(int64_t(dest) + size) % f->stride))
    {
        Error_Raise("vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
        return;
    }
    const uint64_t end = uint64_t(dest) + uint64_t(size);
    // Sizes and offsets are handled as signed 32-bit numbers elsewhere, so a copy reaching past
    // that range is dropped without an error.
    if (end > 0x7FFFFFFF) return;
    // Grows to the exact end with no spare room. If the destination lies beyond the old capacity,
    // the gap before it reads as zeros.
    if (vb->capacity < end) Resize(vb, uint32_t(end));
    std::memcpy(vb->store + dest, buffer->Data() + src, size_t(size));
    Written(vb, f, uint32_t(end));
}

BUILTIN(F_UpdateFromVertex)
{
    if (argc < 3 || argc > 5)
    {
        Error_Raise("vertex_update_buffer_from_vertex: Illegal argument count");
        return;
    }
    const int32_t destIndex = IndexArg(args, 0);
    VertexBuffer* dest = Get(destIndex);
    if (!dest)
    {
        Error_Raise("vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
        return;
    }
    const int32_t destVertex = Arg_GetInt32(args, 1);
    const int32_t srcVertex = argc >= 4 ? Arg_GetInt32(args, 3) : 0;
    if (destVertex < 0 || srcVertex < 0)
    {
        Error_Raise("vertex_update_buffer_from_vertex: vertex index must be a positive number");
        return;
    }
    const int32_t srcIndex = IndexArg(args, 2);
    VertexBuffer* src = Get(srcIndex);
    if (!src)
    {
        Error_Raise("vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
        return;
    }
    // The copy at the end uses memcpy, which does not allow overlapping ranges, so one buffer
    // cannot serve as both sides.
    if (src == dest)
    {
        Error_Raise("vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
        return;
    }
    if (dest->frozen)
    {
        Error_Raise("vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
        return;
    }
    if (src->frozen)
    {
        Error_Raise("vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
        return;
    }
    const VertexFormat* f = VertexFormat_Get(src->format);
    if (!f || f->stride == 0)
    {
        Error_Raise("vertex_update_buffer_from_vertex: unknown source vertex buffer format");
        return;
    }
    const VertexFormat* destFormat = VertexFormat_Get(dest->format);
    // Layouts are compared through VertexFormat_Equals and not by id. A destination whose format
    // cannot be found skips the test.
    if (destFormat && !VertexFormat_Equals(destFormat, f))
    {
        Error_Raise("vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same "
                    "vertex format");
        return;
    }
    // Such a destination takes over the source's format, and keeps it even if no vertex is copied
    // in the end.
    if (!destFormat) dest->format = f->id;
    int32_t count = argc >= 5 ? Arg_GetInt32(args, 4) : -1;
    if (count < 0) count = src->vertexCount;
    // Only vertices the source holds are copied.
    const int64_t available = std::min<int64_t>(src->vertexCount, src->capacity / f->stride) - srcVertex;
    // With 10 source vertices, a start of 7 and a count of 5, only 3 are copied. A start of 12
    // makes available -2, which becomes 0, so the call ends quietly on the next line.
    const int64_t bytes = std::min<int64_t>(count, std::max<int64_t>(available, 0)) * f->stride;
    if (bytes <= 0) return;
    // Worked out in 64 bits so the range test sees the true end before it is narrowed to 32.
    const int64_t at = int64_t(destVertex) * f->stride;
    if (at + bytes > 0x7FFFFFFF) return;
    const uint32_t end = uint32_t(at + bytes);
    if (dest->capacity < end) Resize(dest, end);
    std::memcpy(dest->store + at, src->store + size_t(srcVertex) * f->stride, size_t(bytes));
    Written(dest, f, end);
}
// The unchecked builder of release mode: values are appended in format order
// without validation; a call that names no open buffer does nothing, so the
// store is never written outside.
void Append(const RValue* args, const void* bytes, uint32_t n)
{
    VertexBuffer* vb = Get(IndexArg(args, 0));
    if (!vb || vb->frozen || !vb->store) return;
    const VertexFormat* f = VertexFormat_Get(vb->buildingFormat);
    if (!f || f->count == 0) return;
    // Reserves a whole stride although only n bytes are added, and covers a value larger than the
    // stride too.
    const uint32_t need = std::max(f->stride, n);
    if (vb->capacity < vb->writePos + need) Resize(vb, vb->capacity + vb->capacity / 2 + need);
    std::memcpy(vb->store + vb->writePos, bytes, n);
    vb->writePos += n;
    // A vertex is counted after as many calls as the format has elements, whatever their sizes.
    // The write position moves by n, not by the stride, so position and count agree only when the
    // values match the format in number and size.
    if (++vb->elementIndex >= uint32_t(f->count))
    {
        vb->elementIndex = 0;
        ++vb->vertexCount;
    }
}

// Reads N floats after the buffer argument. The argument count is not looked at, so the script
// must supply them all.
template <uint32_t N> void AppendFloats(RValue* args)
{
    float v[N];
    for (uint32_t i = 0; i < N; ++i) v[i] = Arg_GetFloat(args, int32_t(i) + 1);
    Append(args, v, N * 4);
}

BUILTIN(U_Position)
{
    AppendFloats<2>(args);
}
BUILTIN(U_Position3D)
{
    AppendFloats<3>(args);
}
BUILTIN(U_Texcoord)
{
    AppendFloats<2>(args);
}
BUILTIN(U_Normal)
{
    AppendFloats<3>(args);
}
template <uint32_t N> BUILTIN(U_Float)
{
    AppendFloats<N>(args);
}
BUILTIN(U_Colour)
{
    const double a = std::trunc(Arg_GetReal(args, 2) * 255.0);
    // Packs as vertex_colour does: the alpha is clamped inside the brackets and then shifted into
    // the top byte, so alpha 1 gives 0xFF000000 plus the colour's low 24 bits.
    const uint32_t v = (Arg_GetUInt32(args, 1) & 0xFFFFFF) | (a > 255 ? 255u : a < 0 ? 0u : uint32_t(a)) << 24;
    Append(args, &v, 4);
}
BUILTIN(U_Argb)
{
    const uint32_t v = Arg_GetUInt32(args, 1);
    Append(args, &v, 4);
}
BUILTIN(U_Ubyte4)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v |= (Arg_GetUInt32(args, i + 1) & 0xFF) << (8 * i);
    Append(args, &v, 4);
}
// The submit itself still refuses a buffer or format it cannot read.
BUILTIN(U_Submit)
{
    Submit(IndexArg(args, 0), Arg_GetInt32(args, 1), args + 2);
}
BUILTIN(U_Freeze)
{
    const VertexBuffer* vb = Get(IndexArg(args, 0));
    // Tests first what F_Freeze would raise errors for, so an unsuitable buffer is left as it is
    // without a message. The argument count is passed as 1 for the same reason.
    if (vb && !vb->frozen && vb->buildingFormat == kNoFormat) F_Freeze(result, self, other, 1, args);
}

// The name must match an entry of the built-in table, since the swap finds the function by name.
struct BuilderPair
{
    const char* name;
    TRoutine checked;
    TRoutine unchecked;
};
// Both spellings of the colour writer need a row, or one would stay checked after a switch.
// Functions without a row, such as vertex_begin and vertex_end, behave the same in both modes.
const BuilderPair kBuilderPairs[] = {
    {"vertex_position", F_Position, U_Position},
    {"vertex_position_3d", F_Position3D, U_Position3D},
    {"vertex_colour", F_Colour, U_Colour},
    {"vertex_color", F_Colour, U_Colour},
    {"vertex_argb", F_Argb, U_Argb},
    {"vertex_texcoord", F_Texcoord, U_Texcoord},
    {"vertex_normal", F_Normal, U_Normal},
    {"vertex_float1", F_Float<1>, U_Float<1>},
    {"vertex_float2", F_Float<2>, U_Float<2>},
    {"vertex_float3", F_Float<3>, U_Float<3>},
    {"vertex_float4", F_Float<4>, U_Float<4>},
    {"vertex_ubyte4", F_Ubyte4, U_Ubyte4},
    {"vertex_submit", F_Submit, U_Submit},
    {"vertex_freeze", F_Freeze, U_Freeze},
};

// The last column is the argument count including the buffer, so vertex_position has 3. The two
// update functions use -1 because they accept 3 to 5 arguments and test the count themselves.
const BuiltinFunctionEntry kVertexBufferBuiltins[] = {
    {"vertex_create_buffer", F_CreateBuffer, 0},
    {"vertex_create_buffer_ext", F_CreateBufferExt, 1},
    {"vertex_delete_buffer", F_DeleteBuffer, 1},
    {"vertex_begin", F_Begin, 2},
    {"vertex_end", F_End, 1},
    {"vertex_position", F_Position, 3},
    {"vertex_position_3d", F_Position3D, 4},
    {"vertex_colour", F_Colour, 3},
    {"vertex_color", F_Colour, 3},
    {"vertex_argb", F_Argb, 2},
    {"vertex_texcoord", F_Texcoord, 3},
    {"vertex_normal", F_Normal, 4},
    {"vertex_float1", F_Float<1>, 2},
    {"vertex_float2", F_Float<2>, 3},
    {"vertex_float3", F_Float<3>, 4},
    {"vertex_float4", F_Float<4>, 5},
    {"vertex_ubyte4", F_Ubyte4, 5},
    {"vertex_submit", F_Submit, 3},
    {"vertex_freeze", F_Freeze, 1},
    {"vertex_get_number", F_GetNumber, 1},
    {"vertex_get_buffer_size", F_GetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", F_CreateFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_CreateFromBufferExt, 4},
    {"vertex_update_buffer_from_buffer", F_UpdateFromBuffer, -1},
    {"vertex_update_buffer_from_vertex", F_UpdateFromVertex, -1},
};
} // namespace

// Replaces entries by name, so the table must be registered first. A switch in the middle of a
// vertex carries over the shared write position, but the mask and the element counter are separate
// and do not follow each other.
void VertexBuilder_SetChecked(bool checked)
{
    for (const BuilderPair& p : kBuilderPairs) Function_Replace(p.name, checked ? p.checked : p.unchecked);
}

// Installs the checked versions, which stay in force until VertexBuilder_SetChecked is called with
// false.
void VertexBuffer_RegisterFunctions()
{
    Function_AddTable(kVertexBufferBuiltins);
}
