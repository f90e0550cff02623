#pragma once
// Sprites of a data file drawn on an off-screen OpenGL device: their page
// is the 16 x 8 image of CroppedFramesPage, kept in the file's TXTR chunk as
// a PNG; the batch is ready to draw and the save area is a folder of its own.
#include "Sprite/SpriteTestSupport.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Shader/Shader.h"

#include <cstdlib>
#include <optional>
#include <vector>

class SpritePageGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        save.Enter();
    }
    void TearDown() override
    {
        if (device)
        {
            while (Surface_GetStackDepth() > 0) Surface_PopTarget();
            Surface_FreeAll();
            SpriteTest::Unload();
            Shader_FreeAll(); // the engine's own programs, which the load made on the device
            Texture_Shutdown();
            save.Leave();
            Image_ReleasePNGReader();
            ReleaseBatch();
        }
        OffscreenGLTest::TearDown();
    }
    // Writes and loads a data file (format 2) of these page entries on the
    // page and these sprites.
    bool LoadSprites(const std::vector<DataFile::PageEntry>& pages,
                     const std::vector<std::optional<DataFile::SpriteDef>>& sprites)
    {
        const DataFile::Texture texture = SpriteTest::PngTexture(SpriteTest::CroppedFramesPage(), 16, 8);
        if (texture.data.empty()) return false;
        return LoadSpritesOn(texture, pages, sprites);
    }
    // The same with a page of the caller's.
    bool LoadSpritesOn(const DataFile::Texture& texture, const std::vector<DataFile::PageEntry>& pages,
                       const std::vector<std::optional<DataFile::SpriteDef>>& sprites)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.major = 2;
        h.projectName = "Sprites";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        w.AddTexturePages(pages, &entries);
        w.AddTextures({texture});
        w.AddSprites(sprites, 2, entries);
        bytes = w.Build();
        return SpriteTest::Load(bytes) && !g_WAD.damaged;
    }
    SpriteTest::SaveAreaFolder save;
    std::vector<uint8_t> bytes;
    ConsoleCapture consoles;
};
