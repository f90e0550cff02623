#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_JSON.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

// Any bytes read as JSON text, as the ds text form of every kind or as buffer
// contents must give a value or a clean refusal; what was built must convert
// back and free cleanly. The first byte chooses the reader (below 32 JSON;
// 32 to 63 a buffer, bits 0-1 its type and bits 2-4 its alignment; else bits
// 0-2: list, map, grid, queue, stack, priority; bit 3 the legacy layout), the
// rest is the text or the buffer's bytes.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

void ReadJson(const std::string& text)
{
    if (json_object* json = JSON_ParseText(text.data(), text.size()))
    {
        RValue value;
        JSON_ToValue(&value, json);
        json_object* back = JSON_FromValue(&value);
        (void)json_object_to_json_string_ext(back, JSON_C_TO_STRING_PRETTY);
        json_object_put(back);
        json_object_put(json);
        RValue_FreeIfRefCounted(&value);
    }
    const int32_t map = JSON_DecodeToMap(text.c_str(), -1);
    std::string again;
    JSON_MapToString(map, again);
}

void ReadDs(uint8_t kind, const std::string& text)
{
    const bool legacy = kind & 8;
    switch (kind & 7)
    {
    case 0:
    {
        CDS_List list;
        DS_ListRead(&list, text.c_str(), legacy);
        (void)DS_ListWrite(&list);
        break;
    }
    case 1:
    {
        CDS_Map map;
        DS_MapRead(&map, text.c_str());
        (void)DS_MapWrite(&map);
        break;
    }
    case 2:
    {
        CDS_Grid grid(1, 1);
        DS_GridRead(&grid, text.c_str(), legacy);
        (void)DS_GridWrite(&grid);
        break;
    }
    case 3:
    {
        CDS_Queue queue;
        DS_QueueRead(&queue, text.c_str(), legacy);
        RValue v;
        while (queue.Dequeue(&v))
            RValue_FreeIfRefCounted(&v);
        (void)DS_QueueWrite(&queue);
        break;
    }
    case 4:
    {
        CDS_Stack stack;
        DS_StackRead(&stack, text.c_str(), legacy);
        (void)DS_StackWrite(&stack);
        break;
    }
    default:
    {
        CDS_Priority priority;
        DS_PriorityRead(&priority, text.c_str(), legacy);
        (void)DS_PriorityWrite(&priority);
        break;
    }
    }
}
// Bytes as a buffer's contents: typed reads of every kind driven by the bytes
// themselves, peeks and hashes at offsets they give, inflating, base64.
void ReadBuffer(uint8_t mode, const std::string& bytes)
{
    const uint32_t type = mode & 3;
    const int32_t alignment = 1 << ((mode >> 2) & 7);
    const int32_t size = int32_t(bytes.size());
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, false));
    std::memcpy(block, bytes.data(), bytes.size());
    IBuffer* buffer = type == BUFFER_FAST ? static_cast<IBuffer*>(new Buffer_Fast(size, type, alignment))
                                          : new Buffer_Standard(block, size, type, alignment, true);
    if (type == BUFFER_FAST)
    {
        buffer->WriteArray(BUFFER_U8, block, size);
        MemoryManager::Free(block);
        buffer->Seek(0, 0);
    }
    buffer->SetUsedSize(size);

    RValue out;
    for (int32_t i = 0; i < 256 && size > 0; ++i)
    {
        const int32_t kind = 1 + bytes[size_t(i) % bytes.size()] % 13;
        const int32_t before = buffer->Position();
        buffer->Read(kind, &out);
        buffer->Peek(int32_t(uint8_t(bytes[size_t(i * 7) % bytes.size()])) - 8, kind, &out);
        if (buffer->Position() == before && !buffer->Wraps()) break;
    }
    const int32_t offset = size > 1 ? int32_t(uint8_t(bytes[1])) - 16 : 0;
    buffer->CRC32(&out, offset, size / 2);
    buffer->MD5(&out, offset, -1);
    buffer->Base64Encode(&out, offset, size);
    int32_t n = 0;
    MemoryManager::Free(buffer->Decompress(&n));
    MemoryManager::Free(buffer->Compress(offset, -1, &n));
    buffer->Seek(0, 0);
    MemoryManager::Free(buffer->ReadString());

    Buffer_Standard decoded;
    decoded.Base64Decode(bytes.c_str(), offset, -1);
    Buffer_Standard wrap(size > 64 ? 64 : size, BUFFER_WRAP, alignment);
    wrap.CopyFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), size, offset, size, -offset, false, true,
                        true);
    RValue_FreeIfRefCounted(&out);
    delete buffer;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    g_pDebugConsole = g_pReleaseConsole = g_pStartupConsole = &g_silent;
    if (!g_pGlobal)
    {
        ObjectModel_CreateGlobal();
        Error_SetThrowBeforeBinding(true);
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try
    {
        if (data[0] < 32)
            ReadJson(text);
        else if (data[0] < 64)
            ReadBuffer(data[0], text);
        else
            ReadDs(data[0], text);
    }
    catch (const ScriptErrorRaised&)
    {
        // A clear script error is a clean refusal.
    }
    DS_FreeAll();
    GC_CollectAll();
    return 0;
}
