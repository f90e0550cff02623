// Text drawn into the vertex batch gives exactly the quads the test record
// shows for the same call: glyphs found by their slot and by search, kerning,
// a missing glyph and a space, byte for byte.
#include "FontTestSupport.h"

#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Host/GraphicsRecording.h"

#include <algorithm>
#include <cstring>

using namespace FontTest;

namespace
{
class FontBatchTest : public Fixture
{
};

TEST_F(FontBatchTest, TheBatchGetsTheQuadsTheRecordShows)
{
    FontDef f = Mono("gap");
    f.sdfSpread = 0;
    // Without '$' the characters after it no longer sit at their slot.
    f.glyphs.erase(std::find_if(f.glyphs.begin(), f.glyphs.end(), [](const FontGlyphDef& g) { return g.ch == '$'; }));
    std::find_if(f.glyphs.begin(), f.glyphs.end(), [](const FontGlyphDef& g) { return g.ch == 'B'; })->kerning = {
        {65, -3}};
    ASSERT_TRUE(LoadFonts({f}));
    Text_SetFont(0);
    const char* const text = "!\"# AB$AB ~\xC3\xA9 xyz";

    Text_Draw(3.25f, 7.5f, text, -1, -1);
    const std::vector<RecordedQuad> recorded = Quads();
    ASSERT_EQ(recorded.size(), 11u);

    FontDevice_SetRecording(false);
    auto* device = new HostRecordingDevice;
    g_pGraphicsDevice = device;
    Vertex_CreateBuiltinShaders();
    Text_Draw(3.25f, 7.5f, text, -1, -1);
    EXPECT_EQ(Vertex_GetPendingCount(), 66);
    Vertex_FlushBatch();
    const HostCallRecord* upload = device->Last(HostCall::UpdateBuffer);
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->bytes.size(), recorded.size() * 6 * sizeof(TexturedVertex));
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(std::memcmp(upload->bytes.data() + i * 6 * sizeof(TexturedVertex), recorded[i].v,
                              6 * sizeof(TexturedVertex)),
                  0)
            << i;
    Vertex_ReleaseDeviceObjects();
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
    delete device;
}
} // namespace
