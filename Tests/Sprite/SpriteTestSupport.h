#pragma once
#include "DataFile/Writer.h"
#include "Files/Background/Background.h"
#include "Files/Base/ScriptError.h"
#include "Files/Function/Function_Init.h"
#include "Files/Graphics/Image.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Code/Function.h"
#include "Files/Option/Option.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"
#include "Support/BuiltinCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Data files with sprites and tilesets, loaded through the chunk loop.
namespace SpriteTest
{
struct GameSpec
{
    int32_t major = 2;
    std::vector<DataFile::PageEntry> pages;
    std::vector<std::optional<DataFile::SpriteDef>> sprites;
    std::vector<std::optional<DataFile::TilesetDef>> tilesets;
    bool withSprites = true, withTilesets = true;
};

// Script arguments.
inline RValue Num(double d)
{
    return RValue(d);
}

inline RValue Text(const char* s)
{
    RValue v;
    RValue_SetString(&v, s);
    return v;
}

inline std::vector<uint8_t> Build(const GameSpec& spec)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.major = spec.major;
    h.projectName = "Sprites";
    w.AddHeader(h);
    std::vector<DataFile::Ref> entries;
    if (!spec.pages.empty())
        w.AddTexturePages(spec.pages, &entries);
    if (spec.withSprites)
        w.AddSprites(spec.sprites, spec.major, entries);
    if (spec.withTilesets)
        w.AddTilesets(spec.tilesets, spec.major, entries);
    return w.Build();
}

inline bool Load(std::vector<uint8_t>& b)
{
    WAD_PreScan(b.data(), uint32_t(b.size()));
    return WAD_ProcessChunks(b.data(), uint32_t(b.size()));
}

// Frees what a loaded data file left: sprites, tilesets, the file itself,
// its header, options and the built-ins it registered.
inline void Unload()
{
    Sprite_Shutdown();
    Background_Shutdown();
    WAD_Free();
    Header_Reset();
    Option_SetDefaults();
    Function_Free();
}

// The shared caller (Support/BuiltinCall.h), by the name these suites use.
using ::CallBuiltin;

// A save area of its own for the project "Sprites" in a temporary folder
// (XDG_DATA_HOME points there until Leave).
struct SaveAreaFolder
{
    void Enter()
    {
        oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        g_Header.projectName = "Sprites";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
    }
    void Leave()
    {
        SaveArea_Reset();
        if (oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }
    bool Has(const char* name) const
    {
        struct stat st;
        return stat((root / ("save/Sprites/" + std::string(name))).c_str(), &st) == 0;
    }
    TempFolder root;
    std::string oldData;
};

class Fixture : public testing::Test
{
protected:
    void TearDown() override { Unload(); }
    // Builds and loads; the bytes stay alive in the fixture.
    bool LoadSpec(const GameSpec& spec)
    {
        bytes = Build(spec);
        return Load(bytes) && !g_WAD.damaged;
    }
    std::vector<uint8_t> bytes;
    ConsoleCapture consoles;
};

// One 16 x 8 page of two 8 x 8 frames. Frame 0 fills the left half: red
// (0xFF0000FF) at columns 2-5, rows 1-6. Frame 1 is stored cropped at (8, 0):
// a 6 x 2 green (0xFF00FF00) block that stands at (1, 2) of its frame.
inline std::vector<uint32_t> CroppedFramesPage()
{
    std::vector<uint32_t> p(16 * 8, 0);
    for (int y = 1; y <= 6; ++y)
        for (int x = 2; x <= 5; ++x) p[size_t(y * 16 + x)] = 0xFF0000FFu;
    for (int y = 0; y < 2; ++y)
        for (int x = 8; x < 14; ++x) p[size_t(y * 16 + x)] = 0xFF00FF00u;
    return p;
}

// A texture of the data file holding the pixels as PNG; the file passes
// through the save area, which the caller has entered. Empty on failure.
inline DataFile::Texture PngTexture(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height)
{
    DataFile::Texture texture;
    if (!write_png_file("page.png", reinterpret_cast<const uint8_t*>(pixels.data()), int32_t(width),
                        int32_t(height)))
        return texture;
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> png(LoadSave_ReadSaveFile("page.png", &size));
    if (!png) return texture;
    texture.width = width;
    texture.height = height;
    texture.data.assign(png.get(), png.get() + size);
    return texture;
}

inline DataFile::SpriteDef Bitmap(const char* name, int32_t w, int32_t h, std::vector<int32_t> frames)
{
    DataFile::SpriteDef s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.frames = std::move(frames);
    return s;
}
// The smallest vector payload: no items and one empty frame.
inline std::vector<uint8_t> OneFrameVector()
{
    DataFile::VectorDef v;
    v.frames.resize(1);
    return DataFile::BuildVectorPayload(v);
}

// Takes the finished sprite-load events (Other 60) off the asynchronous list:
// the value under key of each event's map, in order (99 when it has none).
inline std::vector<double> TakeLoadEvents(const char* key = "status")
{
    std::vector<double> out;
    MutexLock lock(HTTP_GetMutex());
    while (HTTP_REQ_CONTEXT* entry = g_pHttpRequests)
    {
        g_pHttpRequests = entry->next;
        int32_t map = -1;
        entry->completion(entry, entry->userData, &map);
        RValue k;
        RValue_SetString(&k, key);
        const CDS_Map::Entry* e = DS_GetMap(map) ? DS_GetMap(map)->Find(&k) : nullptr;
        RValue_Free(&k);
        out.push_back(e ? e->value.val : 99);
        DS_MapDestroy(map);
        entry->cleanup(entry);
        delete entry;
    }
    return out;
}
} // namespace SpriteTest
