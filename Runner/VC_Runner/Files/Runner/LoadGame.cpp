#include "Files/Runner/LoadGame.h"

#include "Files/Background/Background.h"
#include "Files/Base/Console.h"
#include "Files/Base/IniFile.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Font/Font.h"
#include "Files/Extension/Extension.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/IO/SaveArea.h"
#include "Files/Language/Language.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Init.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/RefChain.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Runner/Binding.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Tags/TagManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

LoadedGame g_WAD;

namespace
{
struct ChunkSpan
{
    uint32_t tag;
    uint32_t payload;  // file offset
    uint32_t size;
};

void TagText(uint32_t tag, char out[5])
{
    for (int i = 0; i < 4; ++i)
        out[i] = char(tag >> (8 * i));
    out[4] = 0;
}

// The chunk framing of a container: every chunk header and payload must lie
// inside the file. False (with a reason) when the container is damaged.
bool ScanFraming(const uint8_t* block, uint32_t size, std::vector<ChunkSpan>& chunks, const char*& why)
{
    chunks.clear();
    DataReader r(block, size);
    uint32_t pos = 8;
    while (pos < size)
    {
        if (!r.Has(pos, 8))
        {
            why = "chunk header runs past the end of the file";
            return false;
        }
        uint32_t tag = r.U32(pos);
        uint32_t length = r.U32(pos + 4);
        if (!r.Has(size_t(pos) + 8, length))
        {
            why = "chunk runs past the end of the file";
            return false;
        }
        chunks.push_back({tag, pos + 8, length});
        pos += 8 + length;
    }
    return true;
}

// Container check shared by both passes: the stored size must be size - 8.
bool ContainerSizeOk(const uint8_t* block, uint32_t size)
{
    return block && size >= 8 && DataReader::LoadU32(block + 4) == size - 8;
}

bool NoOp(const uint8_t*, uint32_t, const uint8_t*) { return true; }

bool NineSlice(const uint8_t*, uint32_t, const uint8_t*)
{
    g_pDebugConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}

// The particle shapes take their replacement images right after EMBI.
bool LoadEmbeddedImages(const uint8_t* p, uint32_t n, const uint8_t* b)
{
    const bool ok = EmbeddedImage_LoadChunk(p, n, b);
    Particle_FindShapeImages();
    return ok;
}

bool LoadOptions(const uint8_t* p, uint32_t n, const uint8_t* b)
{
    Option_LoadChunk(p, n, b);
    return true;
}

// Sorted by tag value (the order of a binary search over them). The chunks
// the runner skips (DAFL, HELP, RASP, PSPS, STAT) and those the pre-pass has
// read accept their chunk with NoOp.
const ChunkHandler kChunkTable[] = {
    {WAD_Tag("GEN8"), WAD_ReadGEN8},      {WAD_Tag("GLOB"), WAD_LoadGLOB},
    {WAD_Tag("FUNC"), WAD_BindFunctions}, {WAD_Tag("BGND"), Background_LoadChunk},
    {WAD_Tag("SOND"), AudioInterface_LoadSOND},
    {WAD_Tag("CODE"), WAD_ConvertCODE},
    {WAD_Tag("NINE"), NineSlice},         {WAD_Tag("TPAG"), WAD_LoadTPAG},
    {WAD_Tag("LANG"), Language_LoadChunk},
    {WAD_Tag("STRG"), NoOp},              // taken by the pre-pass
    {WAD_Tag("PATH"), Path_LoadChunk},
    {WAD_Tag("EMBI"), LoadEmbeddedImages},
    {WAD_Tag("VARI"), NoOp},              // bound by the pre-pass
    {WAD_Tag("DAFL"), NoOp},              {WAD_Tag("PSEM"), Particle_LoadEmittersChunk},
    {WAD_Tag("ROOM"), Room_LoadChunk},
    {WAD_Tag("OVEN"), WAD_LoadOVEN},      {WAD_Tag("TGIN"), TextureGroup_LoadChunk},
    {WAD_Tag("TMLN"), TimeLine_LoadAll},
    {WAD_Tag("SEQN"), Sequence_LoadAll},
    {WAD_Tag("OPTN"), LoadOptions},       {WAD_Tag("EXTN"), NoOp},  // read by the pre-pass
    {WAD_Tag("AUDO"), AudioInterface_LoadAUDO},
    {WAD_Tag("HELP"), NoOp},              {WAD_Tag("AGRP"), AudioInterface_LoadAGRP},
    {WAD_Tag("RASP"), NoOp},              {WAD_Tag("SHDR"), Shader_LoadChunk},
    {WAD_Tag("TXTR"), Texture_LoadChunk}, {WAD_Tag("FEDS"), Effect_LoadChunk},
    {WAD_Tag("TAGS"), Tags_LoadChunk},
    {WAD_Tag("PSPS"), NoOp},              {WAD_Tag("PSYS"), Particle_LoadSystemsChunk},
    {WAD_Tag("FEAT"), WAD_LoadFEAT},      {WAD_Tag("STAT"), NoOp},
    {WAD_Tag("OBJT"), Object_LoadChunk},
    {WAD_Tag("FONT"), Font_LoadChunk},
    {WAD_Tag("SCPT"), Script_LoadChunk},
    {WAD_Tag("SPRT"), Sprite_LoadChunk},
    {WAD_Tag("ACRV"), AnimCurve_LoadAll},
};

bool SortedTable()
{
    return std::is_sorted(std::begin(kChunkTable), std::end(kChunkTable),
                          [](const ChunkHandler& a, const ChunkHandler& b) { return a.tag < b.tag; });
}

void ReadDebugInfo(const std::string& gameFile);

// Makes block the loaded block (a block read here is freed when replaced).
void AdoptBlock(uint8_t* block, uint32_t size)
{
    LoadedGame& w = g_WAD;
    if (w.base != block && w.owned)
    {
        delete[] w.base;
        w.owned = false;
    }
    w.base = block;
    w.size = block ? size : 0;
}
} // namespace

ChunkLoader WAD_FindChunkLoader(uint32_t tag)
{
    static const bool sorted = SortedTable();
    (void)sorted;
    auto it = std::lower_bound(std::begin(kChunkTable), std::end(kChunkTable), tag,
                               [](const ChunkHandler& h, uint32_t t) { return h.tag < t; });
    return it != std::end(kChunkTable) && it->tag == tag ? it->loader : nullptr;
}

DataReader WAD_ChunkReader(const uint8_t* payload, uint32_t size)
{
    return DataReader(g_WAD.base, g_WAD.size, payload, size);
}

bool WAD_ReportDamage(const char* chunk, const char* what)
{
    g_pDebugConsole->Output("Data file damaged: %s: %s\n", chunk, what);
    g_WAD.damaged = true;
    return false;
}

bool WAD_ContainsPointer(const void* p)
{
    uintptr_t a = uintptr_t(p), b = uintptr_t(g_WAD.base);
    return g_WAD.base && a >= b && a - b <= g_WAD.size;
}

// ---------------------------------------------------------------------------
// Start-up: find and read the files

LoadGameStatus RunnerLoadGame_Read()
{
    g_pStartupConsole->Output("RunnerLoadGame: %s\n", g_RunnerOptions.gameFile.c_str());
    WAD_Free();

    if (GameCode_Link)
    {
        g_WAD.link = new CodeLinkRecord{};
        GameCode_Link(g_WAD.link);
        // The code area builds code blocks and scripts from the game's code table.
        g_pCompiledFunctions = g_WAD.link->code;
        g_CompiledFunctionCount = g_WAD.link->code ? g_WAD.link->functionCount : 0;
    }
    const bool fromLink = g_WAD.link && g_WAD.link->data;

    std::string name;
    if (fromLink)
        name = File_GetProgramPath();
    else
    {
        name = g_RunnerOptions.gameFile;
        if (name.empty())
        {
            if (g_RunnerOptions.headless)
                return LoadGameStatus::NoGameFile;
            char* chosen = File_OpenGameDialog();
            if (!chosen)
                return LoadGameStatus::NoGameFile;
            name = chosen;
            delete[] chosen;
            // The user picked it: reading it is allowed wherever it lies.
            IO_AllowListAdd(IO_READ_LIST, Path_Absolute(name, File_GetCurrentDirectory()).c_str(), false);
        }
        SaveArea_SetGameFilePath(Path_Absolute(name, File_GetCurrentDirectory()));
        std::string full;
        if (LoadSave_BundleFileExists(name.c_str()))
            LoadSave_MakeBundlePath(name.c_str(), full);
        else
        {
            LoadSave_MakeSavePath(name.c_str(), full);
            g_pStartupConsole->Output("not in bundle\n");
            g_WAD.notInBundle = true;
        }
        g_pStartupConsole->Output("RunnerLoadGame() - %s\n", full.c_str());
        // A path the save area refuses maps to nothing: the name as given is
        // what was looked for, and what a failure names.
        if (!full.empty())
            name = full;
    }
    g_WAD.gameFile = name;
    Variable_InitWorkingDirectory(name);

    g_pStartupConsole->Output("KXM Game launching. Game file: %s\n", name.c_str());
    size_t sep = name.find_last_of('/');
    if (sep == std::string::npos)
        sep = name.find_last_of('\\');
    // The options file beside the game; its settings apply (as defaults when
    // there is none).
    std::unique_ptr<IniFile> options(new IniFile());
    if (sep != std::string::npos)
    {
        std::string ini = name.substr(0, sep) + "/options.ini";
        g_pStartupConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
        if (File_Exists(ini.c_str()))
        {
            g_pStartupConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
            options.reset(new IniFile(ini.c_str(), true));
        }
    }
    WAD_ReadOptionsIni(options.get());

    if (!fromLink)
        ReadDebugInfo(name);

    g_pStartupConsole->Output("Reading File %s\n", name.c_str());
    if (fromLink)
    {
        g_WAD.base = const_cast<uint8_t*>(g_WAD.link->data);
        g_WAD.size = g_WAD.link->dataSize;
        g_WAD.owned = false;
    }
    else
    {
        uint32_t size = 0;
        uint8_t* data = g_WAD.notInBundle ? LoadSave_ReadSaveFile(name.c_str(), &size)
                                          : LoadSave_ReadBundleFile(name.c_str(), &size);
        g_WAD.base = data;
        g_WAD.size = data ? size : 0;
        g_WAD.owned = data != nullptr;
    }
    if (!g_WAD.base)
    {
        g_pReleaseConsole->Output("FAILED to load File %s\n", name.c_str());
        return LoadGameStatus::NotFound;
    }
    g_pStartupConsole->Output("Loaded File %s(%d)\n", name.c_str(), int(g_WAD.size));
    return LoadGameStatus::Ok;
}

void RunnerLoadGame()
{
    LoadGameStatus status = RunnerLoadGame_Read();
    if (status == LoadGameStatus::NoGameFile)
        std::exit(kExitNoGame);
    if (status == LoadGameStatus::NotFound)
    {
        char text[1024];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", g_WAD.gameFile.c_str());
        Win32_ShowMessage(text);
        std::exit(kExitNoGame);
    }
}

void WAD_Free()
{
    // Tag lists and the language tables name strings inside the file: they
    // go with it.
    TagManager::Reset();
    Language_Free();
    if (g_WAD.owned)
        delete[] g_WAD.base;
    delete[] g_WAD.debugBase;
    if (g_WAD.link && g_pCompiledFunctions == g_WAD.link->code)
    {
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
    }
    delete g_WAD.link;
    g_WAD = LoadedGame{};
}

namespace
{
// Keeps DBGI, SCPT and INST of the debug-information file beside the game.
// The file is optional: a damaged one is dropped with a message.
void ReadDebugInfo(const std::string& gameFile)
{
    std::string path = gameFile;
    size_t dot = path.find_last_of('.');
    size_t sep = path.find_last_of("/\\");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        path.erase(dot);
    path += ".kxdebug";
    if (!LoadSave_BundleFileExists(path.c_str()))
        return;
    uint32_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(path.c_str(), &size);
    if (!data)
        return;
    LoadedGame& w = g_WAD;
    w.debugBase = data;
    w.debugSize = size;
    if (size <= 8 || !ContainerSizeOk(data, size))
        return;

    std::vector<ChunkSpan> chunks;
    const char* why = nullptr;
    bool good = ScanFraming(data, size, chunks, why);
    for (const ChunkSpan& c : good ? chunks : std::vector<ChunkSpan>{})
    {
        char tag[5];
        TagText(c.tag, tag);
        g_pStartupConsole->Output("Process Chunk: %s   %d\n", tag, int(c.size));
        DataReader r(data, size, data + c.payload, c.size);
        if (c.tag == WAD_Tag("DBGI"))
        {
            DataReader::List map = r.CountedList(0);
            DataReader::List records = r.CountedList(4 + size_t(map.count) * 4);
            for (uint32_t i = 0; r.ok() && i < records.count; ++i)
                if (uint32_t at = records[i])
                {
                    // A line table: a word count, then the words.
                    DataReader rec = r.Record(at, 4);
                    r.Record(at + 4, size_t(rec.U32(0)) * 4);
                }
            w.dbgiCount = map.count;
            w.dbgiMap = map.table;
            w.dbgiRecordCount = records.count;
            w.dbgiRecords = records.table;
        }
        else if (c.tag == WAD_Tag("SCPT") || c.tag == WAD_Tag("INST"))
        {
            // Offsets of texts in this file (0: none).
            DataReader::List list = r.CountedList(0);
            for (uint32_t i = 0; r.ok() && i < list.count; ++i)
                r.String(list[i]);
            if (c.tag == WAD_Tag("SCPT"))
                w.debugScripts = list.table;
            else
            {
                w.debugInstanceCount = list.count;
                w.debugInstances = list.table;
            }
        }
        if (!r.ok())
        {
            good = false;
            why = "bad table";
            break;
        }
    }
    if (!good)
    {
        g_pDebugConsole->Output("Ignoring damaged debug information %s: %s\n", path.c_str(), why);
        delete[] w.debugBase;
        w.debugBase = nullptr;
        w.debugSize = 0;
        w.dbgiCount = w.dbgiRecordCount = w.debugInstanceCount = 0;
        w.dbgiMap = w.dbgiRecords = w.debugScripts = w.debugInstances = nullptr;
    }
}
} // namespace

const char* Debug_GetInstanceName(uint32_t n)
{
    // The offsets were checked to lead to terminated texts when the file was read.
    const LoadedGame& w = g_WAD;
    if (!w.debugInstances || n >= w.debugInstanceCount)
        return nullptr;
    const uint32_t offset = DataReader::LoadU32(w.debugInstances + size_t(n) * 4);
    return offset ? reinterpret_cast<const char*>(w.debugBase + offset) : nullptr;
}

const uint8_t* Debug_GetCodeDebugInfo(int32_t codeIndex)
{
    const LoadedGame& w = g_WAD;
    if (!w.dbgiMap || codeIndex < 0 || uint32_t(codeIndex) >= w.dbgiCount)
        return nullptr;
    uint32_t record = DataReader::LoadU32(w.dbgiMap + size_t(codeIndex) * 4);
    if (record >= w.dbgiRecordCount)
        return nullptr;
    uint32_t offset = DataReader::LoadU32(w.dbgiRecords + size_t(record) * 4);
    return offset ? w.debugBase + offset : nullptr;
}

// ---------------------------------------------------------------------------
// The header pre-pass

void WAD_PreScan(uint8_t* block, uint32_t size)
{
    LoadedGame& w = g_WAD;
    AdoptBlock(block, size);
    w.damaged = false;
    w.stringCount = 0;
    w.stringTable = nullptr;
    g_CodeChunk.seen = false;
    w.codeCount = 0;
    w.codeTable = nullptr;
    w.codeBegin = w.codeEnd = 0;
    Header_Reset();
    Binding_Reset();

    if (!block || size < 8 || DataReader::LoadU32(block + 4) != size - 8)
    {
        // The chunk loop refuses such a file too.
        g_pDebugConsole->Output("Error attempting to load wad file with unexpected size %d szFORM %u\n", int(size),
                                block && size >= 8 ? unsigned(DataReader::LoadU32(block + 4)) : 0u);
        w.damaged = true;
        return;
    }
    if (size <= 8)
        return;

    std::vector<ChunkSpan> chunks;
    const char* why = nullptr;
    if (!ScanFraming(block, size, chunks, why))
    {
        WAD_ReportDamage("FORM", why);
        return;
    }

    // The code area comes first: reference chains are checked against it
    // whatever the order of the chunks.
    for (const ChunkSpan& c : chunks)
        if (c.tag == WAD_Tag("CODE") && c.size)
        {
            w.codeBegin = c.payload;
            w.codeEnd = c.payload + c.size;
        }

    for (const ChunkSpan& c : chunks)
    {
        if (c.size == 0)
            continue;
        const uint8_t* payload = block + c.payload;
        if (c.tag == WAD_Tag("GEN7") || c.tag == WAD_Tag("GEN8") || c.tag == WAD_Tag("GENL"))
        {
            g_pStartupConsole->Output("Get Header Information\n");
            DataReader r = WAD_ChunkReader(payload, c.size);
            if (!Header_PreScan(r))
                WAD_ReportDamage("GEN8", "header field out of bounds");
        }
        else if (c.tag == WAD_Tag("STRG"))
        {
            g_pStartupConsole->Output("ID_STRG\n");
            DataReader r = WAD_ChunkReader(payload, c.size);
            DataReader::List list = r.CountedList(0);
            // Each entry: {u32 length, characters, 0}. Read directly (the
            // list lies in the chunk), as there may be hundreds of thousands.
            for (uint32_t i = 0; r.ok() && i < list.count; ++i)
            {
                const size_t at = DataReader::LoadU32(list.table + size_t(i) * 4);
                if (!r.FileHas(at, 4))
                {
                    r.Fail();
                    break;
                }
                const size_t length = DataReader::LoadU32(r.File() + at);
                if (!r.FileHas(at + 4, length + 1) || r.File()[at + 4 + length] != 0) r.Fail();
            }
            if (!r.ok())
            {
                WAD_ReportDamage("STRG", "bad string table");
                continue;
            }
            w.stringCount = list.count;
            w.stringTable = list.table;
        }
        else if (c.tag == WAD_Tag("CODE"))
        {
            g_pStartupConsole->Output("Code_Load()\n");
            g_CodeChunk.seen = true;
            WAD_CheckCODE(payload, c.size, block);
        }
        else if (c.tag == WAD_Tag("VARI"))
        {
            g_pStartupConsole->Output("VARI_Load()\n");
            VARI_Load(payload, c.size, block);
        }
        else if (c.tag == WAD_Tag("EXTN"))
        {
            // Packages are read, their native functions defined and each
            // library's entry point called before any game code runs.
            DataReader r = WAD_ChunkReader(payload, c.size);
            if (!Extension_LoadChunk(r)) WAD_ReportDamage("EXTN", "extension record out of bounds");
            Extension_InitialiseAll();
        }
    }
}

// ---------------------------------------------------------------------------
// The chunk loop

bool LoadGameData()
{
    g_pStartupConsole->Output("LoadGameData()\n");
    return WAD_ProcessChunks(g_WAD.base, g_WAD.size);
}

bool WAD_ProcessChunks(uint8_t* block, uint32_t size)
{
    g_pStartupConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(block), size);
    LoadedGame& w = g_WAD;

    // Reset what the chunks fill.
    Path_Reset();
    Script_Init();
    Option_SetDefaults();
    w.globCount = 0;
    w.glob = nullptr;
    w.ovenCount = 0;
    w.oven = nullptr;
    w.features.clear();
    w.tpag = nullptr;
    w.tpagSize = 0;
    w.txtrCount = 0;
    w.txtrTable = nullptr;
    EmbeddedImage_Clear();
    Sprite_Init();
    Background_FreeTables();
    TagManager::Reset();
    Language_Free();
    Font_Init();
    Object_InitTable();
    Room_ResetForLoad();
    CameraManager_Reset(g_CameraManager);
    if (w.link)
        CodeLink_BindVariables(*w.link);
    // The global object holds the root container: without it every
    // instance would be unreachable to the collector.
    if (!g_pGlobal)
        ObjectModel_CreateGlobal();
    // Dead objects are freed off the main thread from the first frame on.
    if (g_GC.enabled)
        GC_StartThread();

    if (!block)
        return false;
    AdoptBlock(block, size);
    // A wrong container size is a damaged file: refuse it rather than start
    // a game with no content.
    if (!ContainerSizeOk(block, size) || w.damaged)
        return false;
    if (size <= 8)
        return true;

    std::vector<ChunkSpan> chunks;
    const char* why = nullptr;
    if (!ScanFraming(block, size, chunks, why))
        return WAD_ReportDamage("FORM", why);

    bool result = true;
    for (const ChunkSpan& c : chunks)
    {
        char tag[5];
        TagText(c.tag, tag);
        g_pStartupConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", tag, c.size,
                                  double(float(c.size) * 9.536743e-7f));
        if (c.size == 0)
            continue;
        ChunkLoader loader = WAD_FindChunkLoader(c.tag);
        if (!loader)
        {
            g_pDebugConsole->Output("unknown Chunk %s:%d\n", tag, int32_t(c.tag));
            result = false;
            continue;
        }
        // A loader's false says only that it took nothing (no audio, a later
        // layout of its chunk). Damage fails the load: every loader reports
        // it through WAD_ReportDamage, and the walk stops there.
        loader(block + c.payload, c.size, block);
        if (w.damaged)
            return false;
    }
    Texture_FindFallback();
    Font_InitSdfShaders();
    if (g_Header.newGeneration) Render_CreateDefaultCamera();
    if (w.link)
        CodeLink_BindReferences(*w.link);
    return result;
}

// ---------------------------------------------------------------------------
// Chunks kept by this module

namespace
{
// GLOB and OVEN are both a counted list of code indices.
bool LoadCodeList(const char* tag, const uint8_t* payload, uint32_t size, int32_t& count,
                  decltype(g_WAD.glob)& table)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok())
        return WAD_ReportDamage(tag, "bad count");
    count = int32_t(list.count);
    table = list.table;
    return true;
}
} // namespace

bool WAD_LoadGLOB(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    return LoadCodeList("GLOB", payload, size, g_WAD.globCount, g_WAD.glob);
}

bool WAD_LoadOVEN(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    return LoadCodeList("OVEN", payload, size, g_WAD.ovenCount, g_WAD.oven);
}

bool WAD_LoadFEAT(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    std::vector<const char*> names(list.count);
    for (uint32_t i = 0; r.ok() && i < list.count; ++i)
        names[i] = r.String(list[i]);
    if (!r.ok())
        return WAD_ReportDamage("FEAT", "bad feature list");
    g_WAD.features = std::move(names);
    return true;
}

bool WAD_LoadTPAG(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    for (uint32_t i = 0; r.ok() && i < list.count; ++i)
        if (list[i])
            r.Record(list[i], 22);
    if (!r.ok())
        return WAD_ReportDamage("TPAG", "bad texture page entry");
    g_WAD.tpag = payload;
    g_WAD.tpagSize = size;
    return true;
}

bool WAD_CheckCODE(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    const bool extended = g_Header.newByteCode;
    const uint32_t begin = g_WAD.codeBegin, end = g_WAD.codeEnd;
    for (uint32_t i = 0; r.ok() && i < list.count; ++i)
    {
        uint32_t at = list[i];
        DataReader rec = r.Record(at, extended ? 20 : 8);
        r.String(rec.U32(0));
        uint64_t length = rec.U32(4);
        int64_t code = extended ? int64_t(at) + 12 + rec.I32(12) : int64_t(at) + 8;
        if (!rec.ok() || code < begin || uint64_t(code) + length > end)
            r.Fail();
    }
    if (!r.ok())
        return WAD_ReportDamage("CODE", "bad code entry");
    // In compiled mode (g_bCompiledCode) code comes from the link record, not CODE.
    if (!g_bCompiledCode)
    {
        g_WAD.codeCount = list.count;
        g_WAD.codeTable = list.table;
    }
    return true;
}

int32_t WAD_GetGlobalInitCode(int32_t i)
{
    return g_WAD.glob && i >= 0 && i < g_WAD.globCount ? int32_t(DataReader::LoadU32(g_WAD.glob + size_t(i) * 4))
                                                       : -1;
}

uint32_t WAD_GetGameEndCode(int32_t i)
{
    return g_WAD.oven && i >= 0 && i < g_WAD.ovenCount ? DataReader::LoadU32(g_WAD.oven + size_t(i) * 4) : 0;
}

const char* WAD_GetString(uint32_t i)
{
    if (!g_WAD.stringTable || i >= g_WAD.stringCount)
        return nullptr;
    // Checked by the pre-pass: the text follows the length word.
    return reinterpret_cast<const char*>(g_WAD.base + DataReader::LoadU32(g_WAD.stringTable + size_t(i) * 4) + 4);
}
