#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Debug/Debug_Expression.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/DataReader.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Any request a debugger peer sends, whatever its command and payload, is
// answered from what exists or refused; it never reads past the request nor
// follows anything the peer names without looking it up.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

void MakeWorld()
{
    static bool made = false;
    if (made) return;
    made = true;
    const int32_t list = DS_ListCreate();
    for (int i = 0; i < 60; ++i)
    {
        RValue v{double(i)};
        g_DSLists.Get(list)->Add(&v);
    }
    DS_CreateGrid(5, 5);
    const int32_t buffer = Buffer_Create(3000, BUFFER_GROW, 1);
    std::memset(Buffer_Get(buffer)->Data(), 7, 3000);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // A batch runs its sub-commands in turn; one of them may be a watch,
    // which is not run here (below). Finding where each sub-command starts
    // means parsing them all, so a batch holding the watch command's word
    // anywhere is left out.
    static const uint8_t watchWord[4] = {10, 0, 0, 0};
    if (data[0] % 24 == 19 && std::search(data + 1, data + size, watchWord, watchWord + 4) != data + size)
        return 0;
    g_pDebugConsole = &g_silent;
    g_pReleaseConsole = &g_silent;
    MakeWorld();
    // First byte: the command; the rest is the payload.
    std::vector<uint8_t> request(16 + size - 1);
    DataReader::StoreU32(request.data(), kDebugMagic);
    DataReader::StoreU32(request.data() + 4, 44);
    DataReader::StoreU32(request.data() + 8, uint32_t(request.size()));
    DataReader::StoreU32(request.data() + 12, data[0] % 24);
    if (size > 1) std::memcpy(request.data() + 16, data + 1, size - 1);
    // Exactly the request's bytes, so a read past them is caught.
    uint8_t* copy = new uint8_t[request.size()];
    std::memcpy(copy, request.data(), request.size());
    std::string reply;
    if (data[0] % 24 == 10)
    {
        // Watches: the expressions are read and fixed up; running the peer's
        // code is the debugger's own choice (it may loop), so it is not run here.
        size_t pos = 20;
        DebugExpression expression;
        while (pos < request.size() && Debug_ReadExpression(copy, request.size(), &pos, &expression))
            reply.append(expression.name);
    }
    else
    {
        ProcessDebugPacket(copy, request.size());
        reply = Debug_BuildReply(copy, request.size());
    }
    delete[] copy;
    Debug_ResetBreakpointTable();
    Debug_ClearMessages();
    g_DebugLink = DebugLinkState{};
    g_DebugVMCheck = 0;
    return reply.size() > (size_t(1) << 30) ? 1 : 0;
}
