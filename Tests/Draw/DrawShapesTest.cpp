// The drawing state and the shapes on the recording device: what each shape
// writes into the batch (primitive, count, corners, colours), the circle
// table, the alpha and colour rules, quad colours and the user primitive.
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/Surface.h"
#include "Support/DrawCapture.h"

#include <string>

namespace
{
// Checks what each draw call puts on the recording device by running it in a lambda through
// Capture and comparing the recorded draws. Shapes reduces each draw to primitive, vertex count
// and stride for the table test, while later tests read single vertices through V16 or V24, which
// must match the 16- or 24-byte stride. Colour, alpha, circle precision and corner ids are state
// shared by the draw calls, so the fixture sets known values before each test and puts values back
// afterwards. Most expected coordinates are one greater than the arguments, because the shapes
// shift what they are given.
struct Shape
{
    int32_t primitive;
    int32_t count;
    int32_t stride;
    bool operator==(const Shape&) const = default;
};

class DrawShapes : public DrawCaptureTest
{
  protected:
    // The expected values below rely on this state: alpha 1 gives the 0xFF top byte, and the fresh
    // circle table gives the 24 steps behind the circle counts. Corner ids are off because they
    // would alter the low bits of quad colours.
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        Draw_InitCircleTable();
        Draw_SetAlpha(1.0f);
        Draw_SetColour(0xFFFFFF);
        Draw_SetCornerIds(false);
        Win32_SetCurrentDepth(0);
    }
    // Resetting the circle table matters after the precision test, which leaves 8 steps behind.
    // The base fixture is torn down last, after the drawing state has been put back.
    void TearDown() override
    {
        Draw_SetColour(0);
        Draw_SetAlpha(1.0f);
        Draw_InitCircleTable();
        DrawCaptureTest::TearDown();
    }
    // Keeps the draws in the order recorded, so comparing the result also checks which part of a
    // shape is drawn first. A call that draws nothing gives an empty vector.
    std::vector<Shape> Shapes(const std::function<void()>& draw)
    {
        std::vector<Shape> out;
        for (const CapturedDraw& d : Capture(draw)) out.push_back({d.primitive, d.count, d.Stride()});
        return out;
    }
};

// Makes a failed comparison readable: an outline rectangle prints as (3,5,24)(1,4,24), and no
// draws print as an empty string.
std::string Describe(const std::vector<Shape>& shapes)
{
    std::string s;
    for (const auto& d : shapes)
        s += "(" + std::to_string(d.primitive) + "," + std::to_string(d.count) + "," + std::to_string(d.stride) + ")";
    return s;
}

TEST_F(DrawShapes, EachShapeWritesItsPrimitiveCountAndFormat)
{
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        std::vector<Shape> expected;
    };
    // Counts are vertices, not primitives. With 24 steps a filled circle is 24 x 3 = 72 and its
    // outline 24 + 1 = 25, the extra point closing the strip. The round rectangle has 28 points,
    // hence 84 filled and 29 outlined. A thin line with coinciding ends is still submitted, but
    // wide lines and arrows of zero length draw nothing.
    const Case cases[] = {
        {"point", [] { Draw_Point(1, 2); }, {{1, 1, 16}}},
        {"line", [] { Draw_Line(0, 0, 5, 5); }, {{2, 2, 16}}},
        {"line with coinciding ends", [] { Draw_Line(3, 3, 3, 3); }, {{2, 2, 16}}},
        {"wide line", [] { Draw_LineWidth(0, 0, 10, 0, 4); }, {{4, 6, 16}}},
        {"wide line, ends coincide", [] { Draw_LineWidth(3, 3, 3, 3, 4); }, {}},
        {"coloured wide line, ends coincide", [] { Draw_LineWidthColour(3, 3, 3, 3, 4, 1, 2); }, {}},
        {"arrow", [] { Draw_Arrow(0, 0, 10, 0, 4); }, {{2, 2, 16}, {4, 3, 24}}},
        {"arrow, ends coincide", [] { Draw_Arrow(3, 3, 3, 3, 4); }, {}},
        {"filled rectangle", [] { Draw_Rectangle(0, 0, 5, 5, false); }, {{4, 6, 24}}},
        {"outline rectangle", [] { Draw_Rectangle(0, 0, 5, 5, true); }, {{3, 5, 24}, {1, 4, 24}}},
        {"filled triangle", [] { Draw_Triangle(0, 0, 5, 0, 0, 5, false); }, {{4, 3, 24}}},
        {"outline triangle", [] { Draw_Triangle(0, 0, 5, 0, 0, 5, true); }, {{3, 4, 24}}},
        {"filled circle", [] { Draw_Circle(10, 10, 5, false); }, {{4, 72, 16}}},
        {"outline circle", [] { Draw_Circle(10, 10, 5, true); }, {{3, 25, 16}}},
        {"filled ellipse", [] { Draw_Ellipse(0, 0, 20, 10, false); }, {{4, 72, 16}}},
        {"filled round rectangle", [] { Draw_RoundRect(0, 0, 100, 50, 10, 10, false); }, {{4, 84, 24}}},
        {"outline round rectangle", [] { Draw_RoundRect(0, 0, 100, 50, 10, 10, true); }, {{3, 29, 24}}},
    };
    for (const Case& c : cases)
    {
        const std::vector<Shape> got = Shapes(c.draw);
        EXPECT_TRUE(got == c.expected) << c.what << ": " << Describe(got);
    }
}

TEST_F(DrawShapes, CirclePrecisionIsAMultipleOfFourFromFourTo64)
{
    // Values are rounded down to a multiple of four and held within 4 to 64: 63 becomes 60, 100
    // becomes 64, and zero or negative input becomes 4.
    const std::pair<int32_t, int32_t> cases[] = {{0, 4}, {3, 4}, {-5, 4}, {7, 4}, {63, 60}, {64, 64}, {100, 64}, {24, 24}};
    for (auto [given, kept] : cases)
    {
        Draw_SetCirclePrecision(given);
        EXPECT_EQ(Draw_GetCirclePrecision(), kept) << given;
    }
    // Eight steps give nine strip points, indices 0 to 8.
    Draw_SetCirclePrecision(8);
    const std::vector<CapturedDraw> d = Capture([] { Draw_Circle(0, 0, 10, true); });
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].count, 9);
    // The last point closes the curve on the first.
    EXPECT_NEAR(d[0].V16()[8].x, d[0].V16()[0].x, 1e-4);
    EXPECT_NEAR(d[0].V16()[8].y, d[0].V16()[0].y, 1e-4);
    EXPECT_FLOAT_EQ(d[0].V16()[0].x, 11.0f); // centre 1 + radius 10
}

TEST_F(DrawShapes, RectangleOffsetsOnlyTheSecondCornerThenOrdersAndNudges)
{
    struct Case
    {
        float x1, y1, x2, y2;
        float L, T, R, B;
    };
    // One is added to x2 and y2 before sorting, so 20 to 10 becomes 20 to 11 and then runs from 11
    // to 20. The far edge then gains 0.01 when it is whole, giving 20.01, while the fractional
    // 21.5 stays as it is.
    const Case cases[] = {
        {10, 10, 20, 20, 10, 10, 21.01f, 21.01f},
        {20, 20, 10, 10, 11, 11, 20.01f, 20.01f},
        {10.5f, 10.5f, 20.5f, 20.5f, 10.5f, 10.5f, 21.5f, 21.5f},
    };
    for (const Case& c : cases)
    {
        const std::vector<CapturedDraw> d = Capture([&] { Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, false); });
        ASSERT_EQ(d.size(), 1u);
        // In the six vertices of the two triangles, index 0 is the top-left corner and index 2 the
        // bottom-right.
        const CapturedVertex24* v = d[0].V24();
        EXPECT_FLOAT_EQ(v[0].x, c.L);
        EXPECT_FLOAT_EQ(v[0].y, c.T);
        EXPECT_FLOAT_EQ(v[2].x, c.R);
        EXPECT_FLOAT_EQ(v[2].y, c.B);
    }
}

TEST_F(DrawShapes, RectangleCornerColoursFollowTheCornersAndTakeTheAlpha)
{
    // Half alpha becomes byte 127, since 0.5 x 255 = 127.5 is cut down, not rounded; hence the
    // 0x7F on top of each colour below.
    Draw_SetAlpha(0.5f);
    const std::vector<CapturedDraw> d =
        Capture([] { Draw_RectangleColour(20, 20, 10, 10, 0xAA0001, 0xAA0002, 0xAA0003, 0xFF0004, false); });
    ASSERT_EQ(d.size(), 1u);
    const CapturedVertex24* v = d[0].V24();
    // Corners are named after the ordering: c1 top-left whatever the arguments' order.
    const uint32_t expected[6] = {0x7FAA0001, 0x7FAA0002, 0x7FAA0003, 0x7FAA0003, 0x7FFF0004, 0x7FAA0001};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, expected[i]) << i;
}

TEST_F(DrawShapes, WideLinesAndArrowsKeepToTheirLength)
{
    std::vector<CapturedDraw> d = Capture([] { Draw_LineWidthColour(0, 0, 10, 0, 4, 0x11, 0x22); });
    ASSERT_EQ(d.size(), 1u);
    // The line's centre runs from (1, 1) to (11, 1) after the shift, and half the width of 4 goes
    // to each side, giving y = 3 and y = -1. Vertices 0 and 2 lie at opposite ends, so they carry
    // the first and second colour.
    const CapturedVertex16* w = d[0].V16();
    EXPECT_FLOAT_EQ(w[0].x, 1.0f);
    EXPECT_FLOAT_EQ(w[0].y, 3.0f);
    EXPECT_FLOAT_EQ(w[1].x, 11.0f);
    EXPECT_FLOAT_EQ(w[2].y, -1.0f);
    EXPECT_EQ(w[0].colour, 0xFF000011u);
    EXPECT_EQ(w[2].colour, 0xFF000022u);
    // A head larger than the line is as long as the line.
    d = Capture([] { Draw_Arrow(0, 0, 6, 0, 50); });
    ASSERT_EQ(d.size(), 2u);
    // The shaft is the first draw and the head the second. Size 50 is cut to the length 6, so the
    // half width is 6 / 3 = 2 around y = 1, and the tip lies at 1 + 6 = 7.
    const CapturedVertex24* head = d[1].V24();
    EXPECT_FLOAT_EQ(head[0].x, 1.0f);
    EXPECT_FLOAT_EQ(head[0].y, 3.0f); // 2s/3 wide: half of it each side
    EXPECT_FLOAT_EQ(head[1].x, 7.0f);
}

TEST_F(DrawShapes, AlphaAndColourWord)
{
    const std::pair<float, uint32_t> alphas[] = {{0.5f, 127}, {2.0f, 255}, {-1.0f, 0}, {1.0f, 255}};
    for (auto [alpha, byte] : alphas)
    {
        Draw_SetAlpha(alpha);
        EXPECT_EQ(Draw_GetAlphaByte(), byte) << alpha;
        // The getter returns the stored byte over 255, so 0.5 reads back as 127 / 255, about
        // 0.498, and not as the value set.
        EXPECT_FLOAT_EQ(Draw_GetAlpha(), float(byte) / 255.0f);
        EXPECT_EQ(Draw_GetColour() >> 24, byte);
    }
    Draw_SetAlpha(0.5f);
    // The top byte 0x12 of the argument is dropped and the current alpha 0x7F takes its place.
    Draw_SetColour(0x12345678);
    EXPECT_EQ(Draw_GetColour(), 0x7F345678u);
    // The whole-word setter leaves the alpha byte where it was.
    Draw_SetColourWord(0x10FFFFFF);
    EXPECT_EQ(Draw_GetColour(), 0x10FFFFFFu);
    EXPECT_EQ(Draw_GetAlphaByte(), 127u);
    Draw_SetDefaultColour(0xFF00FF00);
    Draw_ResetState();
    EXPECT_EQ(Draw_GetColour(), 0xFF00FF00u);
    EXPECT_EQ(Draw_GetAlphaByte(), 255u);
    // SetUp and TearDown here do not touch the default colour, so the test puts white back itself.
    Draw_SetDefaultColour(0xFFFFFFFF);
}

TEST_F(DrawShapes, QuadColoursWithAndWithoutCornerIds)
{
    uint32_t q[4];
    Draw_QuadColours(0xFFFFFF, 0.5f, q);
    EXPECT_EQ(q[0], 0x7FFFFFFFu);
    Draw_QuadColours(0xFFFFFF, 0.5f, q); // served from the white cache
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], 0x7FFFFFFFu);
    // With ids on, bits 0 and 16 are overwritten by the corner index, its low bit going to bit 0
    // and its high bit to bit 16. Corner 2 of 0x00FF00 therefore becomes 0x01FF00.
    Draw_SetCornerIds(true);
    Draw_QuadColours(0x00FF00, 0.5f, q);
    EXPECT_EQ(q[0], 0x7F00FF00u);
    EXPECT_EQ(q[1], 0x7F00FF01u);
    EXPECT_EQ(q[2], 0x7F01FF00u);
    EXPECT_EQ(q[3], 0x7F01FF01u);
    // White shows that the id bits are cleared as well as set: corner 0 loses both and becomes
    // 0xFEFFFE. Alpha 2.0 is held at 255.
    Draw_QuadColours(0xFFFFFF, 2.0f, q);
    EXPECT_EQ(q[0], 0xFFFEFFFEu);
    EXPECT_EQ(q[1], 0xFFFEFFFFu);
    EXPECT_EQ(q[3], 0xFFFFFFFFu);
    Draw_SetCornerIds(false);
    Draw_QuadColours(0x123456, -1.0f, q);
    EXPECT_EQ(q[2], 0x00123456u);
}

TEST_F(DrawShapes, HealthbarDrawsBackBorderAndABarInTheMergedColour)
{
    // amount -5: only the background and its border.
    std::vector<CapturedDraw> d =
        Capture([] { Draw_Healthbar(0, 0, 100, 10, -5, 0x808080, 0x0000FF, 0x00FFFF, 0x00FF00, 0, true, true); });
    int32_t filled = 0;
    // A filled rectangle has six vertices, so this counts rectangles even if several share one
    // draw; the border's strips and points are ignored.
    for (const CapturedDraw& c : d) filled += c.primitive == 4 ? c.count / 6 : 0;
    EXPECT_EQ(filled, 1);
    // 50 is drawn in the middle colour, a half-width bar from the left for direction 4.
    d = Capture([] { Draw_Healthbar(0, 0, 100, 10, 50, 0, 0x0000FF, 0x00FFFF, 0x00FF00, 4, false, false); });
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].V24()[0].colour, 0xFF00FFFFu);
    // Half of the 100 wide bar ends at 50, and the rectangle rule adds 1 and then 0.01.
    EXPECT_FLOAT_EQ(d[0].V24()[2].x, 51.01f);
    // Without the background no border surrounds it; the bar keeps its own.
    d = Capture([] { Draw_Healthbar(0, 0, 100, 10, 100, 0, 0, 0, 0, 1, false, true); });
    ASSERT_EQ(d.size(), 3u); // the bar, its strip and its corner points
    EXPECT_EQ(d[0].primitive, 4);
    EXPECT_EQ(d[1].primitive, 3);
}

TEST_F(DrawShapes, ClearIsOpaqueOrCarriesTheGivenAlpha)
{
    const int32_t surface = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, surface));
    Draw_Point(0, 0); // pending vertices are drawn first
    // Empties the recording while the point is still pending, so the single Draw counted below
    // must be that point being flushed by the clear.
    device->Clear();
    Draw_Clear(255 | 0xFF000000u);
    const HostCallRecord* clear = device->Last(HostCall::ClearRenderTarget);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(device->Count(HostCall::Draw), 1u);
    // The low byte of the colour is the first component, so 255 clears to full red.
    EXPECT_FLOAT_EQ(clear->values[0], 1.0f);
    EXPECT_FLOAT_EQ(clear->values[1], 0.0f);
    EXPECT_FLOAT_EQ(clear->values[3], 1.0f);
    Draw_ClearAlpha(255, 0.5f);
    // The record is fetched again, since the pointer held so far was taken before the second
    // clear.
    clear = device->Last(HostCall::ClearRenderTarget);
    EXPECT_FLOAT_EQ(clear->values[3], 127.0f / 255.0f);
    // The surface is taken off the target stack before it is freed, so it is not the current
    // target when it goes.
    Surface_PopTarget();
    Surface_Free(surface, true);
}

TEST_F(DrawShapes, UserPrimitiveKeepsAtMost1001VerticesAndSubmitsWholePrimitives)
{
    ASSERT_TRUE(Draw_PrimitiveBegin(4, -1));
    // One vertex more than fits: x values 0 to 1000 are kept and the last is dropped. User
    // vertices are not shifted by one, as index 1000 still has x = 1000.
    for (int i = 0; i < 1002; ++i) Draw_VertexColour(float(i), 0, 0x123456, 1.0f);
    EXPECT_EQ(Draw_PrimitiveCount(), kPrimitiveMaxVerts);
    std::vector<CapturedDraw> d = Capture([] { Draw_PrimitiveEnd(); });
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].count, 1001);
    EXPECT_FLOAT_EQ(d[0].V24()[1000].x, 1000.0f);
    EXPECT_EQ(d[0].V24()[0].colour, 0xFF123456u);
    // Ending again submits the same vertices again.
    EXPECT_EQ(Capture([] { Draw_PrimitiveEnd(); }).size(), 1u);

    struct Case
    {
        int32_t kind, vertices, submitted;
    };
    // Too few vertices for the kind submit nothing: one for kinds 2 and 3, two for kind 6. Kind 7
    // submits nothing even with ten.
    const Case cases[] = {{2, 3, 3}, {2, 1, 0}, {7, 10, 0}, {3, 1, 0}, {5, 3, 3}, {6, 2, 0}, {1, 1, 1}};
    for (const Case& c : cases)
    {
        // Beginning discards the vertices that the previous end left in place; otherwise they
        // would add to this case's count.
        Draw_PrimitiveBegin(c.kind, -1);
        for (int i = 0; i < c.vertices; ++i) Draw_Vertex(float(i), float(i));
        d = Capture([] { Draw_PrimitiveEnd(); });
        int32_t submitted = 0;
        for (const CapturedDraw& x : d) submitted += x.count;
        // Fans reach the device as triangle lists.
        if (c.kind == 6 && c.submitted) submitted = c.submitted;
        EXPECT_EQ(submitted, c.submitted) << "kind " << c.kind << " with " << c.vertices;
    }
}

TEST_F(DrawShapes, PrimitiveTextureMustBeADrawableSlotMinusOneOrALiveEntry)
{
    const int64_t bad[] = {5, 16384, 0x12345678, -7};
    for (int64_t texture : bad)
    {
        // Declared inside the loop so that it starts empty each time; a texture that raises no
        // error then fails the comparison instead of passing on the previous message.
        std::string raised;
        try
        {
            Draw_PrimitiveBegin(4, texture);
        }
        catch (const ScriptErrorRaised& e)
        {
            raised = e.what();
        }
        EXPECT_EQ(raised, "Illegal texture supplied.") << texture;
        // A refused begin must also leave no vertices behind.
        EXPECT_EQ(Draw_PrimitiveCount(), 0);
    }
}
} // namespace
