/*
 * Reads the general-information chunk into g_Header and the room order into g_RoomOrder, in two
 * passes over the same payload. WAD_PreScan resets both and runs Header_PreScan, which also
 * registers the built-ins. The chunk loop later runs WAD_ReadGEN8, which rereads the version, game
 * id and window fields and adds ids, room order and game speed. The second pass relies on
 * newGeneration, which is set only in the first.
 */
#include "Files/Runner/Header.h"
#include "Files/Room/Room_Main.h"

#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Orvane.h"

GameHeader g_Header;
std::vector<int32_t> g_RoomOrder;

void Header_Reset()
{
    g_Header = GameHeader{};
    g_RoomOrder.clear();
}

// Fields added before the list push it back: the display name at 100 moves it to 104 in version
// 10, and the feature flags at 112 to 119 move it to 120 in version 12.
uint32_t Header_RoomOrderPosition(int version)
{
    if (version < 8)
        return 44;
    if (version < 10)
        return 100;
    if (version == 10)
        return 104;
    if (version == 11)
        return 112;
    if (version == 12)
        return 120;
    if (version == 13)
        return 124;
    return 128;
}

namespace
{
void ReadWindow(DataReader& r, GameHeader& h)
{
    h.windowWidth = r.U32(60);
    h.windowHeight = r.U32(64);
    h.flags = r.U32(68);
    // Both passes reload flags from the payload, so the option has to clear this bit each time.
    if (g_RunnerOptions.inAWindow)
        h.flags &= ~HEADER_FULLSCREEN;
    h.baseWidth = h.windowWidth;
    h.baseHeight = h.windowHeight;
}
} // namespace

bool Header_PreScan(DataReader& r)
{
    GameHeader& h = g_Header;
    h.header = r.Window();
    h.debugOff = r.U8(0);
    h.version = r.U8(1);

    const char* config = r.String(r.U32(8));
    h.configName = config ? config : "Default";
    const char* project = r.String(r.U32(40));
    h.projectName = project ? project : "";
    h.gameId = r.U32(20);

    // A header older than version 8 may end before the flags word; it then
    // has no flags to act on.
    if (r.Has(68, 4))
    {
        uint32_t flags = r.U32(68);
        if (flags & HEADER_STORE_BUILD)
            h.storeBuild = true;
        if (flags & HEADER_EXTENSION_VISIBLE)
            h.extensionVisible = true;
    }
    if (h.version >= 10)
        if (const char* display = r.String(r.U32(100)))
            h.displayName = display;
    // The low word comes first: 1 at 112 and 2 at 116 give 0x200000001. Older headers get every
    // bit set.
    if (h.version >= 12)
        h.featureFlags = uint64_t(r.U32(112)) | uint64_t(r.U32(116)) << 32;
    else
        h.featureFlags = ~0ull;
    if (h.version >= 8)
        ReadWindow(r, h);

    // WAD_CheckCODE picks 20-byte or 8-byte code entries by this.
    h.newByteCode = h.version >= 15;
    g_pStartupConsole->Output("InitTSLFunctions\n");
    h.major = r.I32(44);
    h.newGeneration = h.major >= 2;
    Runner_RegisterBuiltinFunctions();
    return r.ok();
}

bool Room_LoadOrder(DataReader& r, int version)
{
    uint32_t at = Header_RoomOrderPosition(version);
    DataReader::List order = r.CountedList(at);
    if (!r.ok())
        return false;
    g_RoomOrder.resize(order.count);
    if (order.count == 0)
        g_RoomOrder.shrink_to_fit();
    for (uint32_t i = 0; i < order.count; ++i)
        g_RoomOrder[i] = int32_t(order[i]);
    return true;
}

bool WAD_ReadGEN8(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    GameHeader& h = g_Header;
    h.header = payload;
    h.version = r.U8(1);
    h.gameId = r.U32(20);
    for (int i = 0; i < 4; ++i)
        h.guid[i] = r.U32(24 + 4 * size_t(i));
    // New instances and tiles get ids after these.
    h.lastInstanceId = r.U32(12);
    h.lastTileId = r.U32(16);
    Room_SetLastInstanceId(int32_t(h.lastInstanceId));
    Room_SetLastTileId(int32_t(h.lastTileId));
    if (h.version >= 8)
        ReadWindow(r, h);
    if (!Room_LoadOrder(r, h.version) || !r.ok())
        return WAD_ReportDamage("GEN8", "header field out of bounds");

    if (h.version >= 14 && h.newGeneration)
    {
        // With 3 rooms the count is at 128, the entries end at 144 and the speed is at 184.
        float speed = r.F32(172 + 4 * size_t(g_RoomOrder.size()));
        if (!r.ok())
            return WAD_ReportDamage("GEN8", "header shorter than its game speed");
        h.gameSpeed = speed;
        h.gameSpeedSet = true;
        // Game preparation hands this rate to the game clock.
    }
    return true;
}
