// Animation curves: the ACRV chunk, the curve table, the sample caches of
// the three channel types and evaluation.
#include "SequenceTestSupport.h"

namespace
{
using namespace SequenceTest;

// Most tests build their channels in memory through Channel(); the chunk test loads a written data
// file instead, and the table test works on bare curves.
class Curves : public Fixture
{
  protected:
    // The channel hangs on a newly allocated curve, so the first call in a test fills table slot
    // 0, which ArraySettersCheckEveryElementFirst relies on. The fields are written straight into
    // the objects, without the property setters.
    CAnimCurveChannel* Channel(int32_t type, int32_t iterations, std::vector<std::pair<float, float>> points)
    {
        CAnimCurve* curve = AnimCurve_Alloc();
        auto* channel = Keep(new CAnimCurveChannel());
        channel->m_type = type;
        channel->m_iterations = iterations;
        std::vector<CCurvePoint*> made;
        for (auto [x, v] : points)
        {
            auto* p = Keep(new CCurvePoint());
            p->m_x = x;
            p->m_value = v;
            made.push_back(p);
        }
        channel->SetPoints(made);
        curve->m_channels.push_back(channel);
        return channel;
    }
};

TEST_F(Curves, TheChunkFillsTheTableInChunkOrder)
{
    // Curve 1 keeps its defaults and so has no name: its lookup gives null, just as index 3 beyond
    // the table does.
    std::vector<CurveDef> curves(3);
    curves[0].name = "first";
    curves[2].name = "third";
    // In a point the third number comes back as m_inDx and the fifth as m_outDx, which is why the
    // two 0.25 values sit in different places.
    curves[2].channels = {CurveChannelDef{"c", 2, 8, {{0, 1, 0, 0, 0.25f, 0}, {1, 3, -0.25f, 0, 0, 0}}},
                          CurveChannelDef{std::nullopt, 0, 16, {}}};
    ASSERT_TRUE(LoadWith([&](Writer& w) { w.AddCurves(curves); }));
    EXPECT_EQ(AnimCurve_Count(), 3);
    CAnimCurve* third = AnimCurve_Get(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->m_index, 2);
    EXPECT_EQ(third->m_fromDataFile, 1);
    EXPECT_EQ(AnimCurve_FindIndex("third"), 2);
    EXPECT_EQ(AnimCurve_FindIndex("second"), -1);
    EXPECT_STREQ(AnimCurve_GetName(0), "first");
    EXPECT_EQ(AnimCurve_GetName(1), nullptr);
    EXPECT_EQ(AnimCurve_GetName(3), nullptr);
    ASSERT_EQ(third->m_channels.size(), 2u);
    CAnimCurveChannel* c = third->m_channels[0];
    EXPECT_EQ(Text(c, "name"), "c");
    EXPECT_EQ(Num(c, "type"), 2);
    EXPECT_EQ(Num(c, "iterations"), 8);
    ASSERT_EQ(c->m_points.size(), 2u);
    EXPECT_EQ(c->m_points[0]->m_outDx, 0.25f);
    EXPECT_EQ(c->m_points[1]->m_inDx, -0.25f);
    EXPECT_TRUE(c->m_samples.empty()); // built on first use
    EXPECT_EQ(Get(third, "channels", 1).pObj, third->m_channels[1]);
    std::string error;
    Get(third, "channels", 2, &error);
    EXPECT_EQ(error, "Trying to access entry 2 in an array with 2 elements");

    // The capture has to exist before the load, since the test looks for the chunk's name in what
    // the failing load prints.
    ConsoleCapture console;
    EXPECT_FALSE(LoadWith([](Writer& w) {
        Chunk& c = w.Add("ACRV");
        c.U32(0);
        c.U32(1);
        const uint32_t slot = c.U32(0);
        c.SetOffset(slot, c.Here());
        c.U32(0);
        c.U32(0);
        c.U32(1);
        c.U32(0);
        c.U32(0);
        c.U32(16);
        c.I32(1 << 26); // points the file does not hold
    }));
    EXPECT_NE(console.debug.Text().find("ACRV"), std::string::npos);
}

// The expected counts follow from the formulas: 2 points at 16 iterations give 1 x 2 x 16 + 1 = 33
// bezier samples, 3 points at 4 give 2 x 2 x 4 + 1 = 17, and 3 catmull-rom points at 16 give 2 x
// 16 + 1 = 33. Doubling 0x40000000 reaches 2^31, one more than a signed 32-bit integer holds. A
// refused channel ends with an empty cache and a message.
TEST_F(Curves, SampleCountsFollowTypeAndIterations)
{
    const char* const kFewPoints = "a minimum of 2 points is required";
    const char* const kTooMany = "more samples than a channel holds";
    const struct
    {
        int32_t type, iterations;
        std::vector<std::pair<float, float>> points;
        size_t samples;
        const char* message; // on the debug console when there are none
    } cases[] = {
        {0, 16, {{0, 0}, {0.5f, 1}, {1, 0}}, 3, nullptr}, // linear: one per point
        {2, 16, {{0, 0}, {1, 10}}, 33, nullptr},          // bezier: (P-1) x 2 x iterations + 1
        {2, 4, {{0, 0}, {0.5f, 1}, {1, 0}}, 17, nullptr},
        {1, 16, {{0, 0}, {0.5f, 4}, {1, 0}}, 33, nullptr}, // catmull-rom: (P-1) x iterations + 1
        {1, 16, {{0, 0}}, 0, kFewPoints},                 // too few points
        {2, 16, {}, 0, kFewPoints},
        {7, 16, {{0, 0}, {1, 1}}, 2, nullptr}, // unknown types sample as linear
        // Iterations from a damaged file or a script that no cache could hold
        // (2 x iterations overflows for the first) are refused, not sampled.
        {2, 0x40000000, {{0, 0}, {1, 10}}, 0, kTooMany},
        {1, 5000000, {{0, 0}, {1, 10}}, 0, kTooMany},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture console;
        CAnimCurveChannel* channel = Channel(c.type, c.iterations, c.points);
        // Called for its side effect of filling m_samples; the result is not looked at.
        AnimCurve_EvaluateChannel(channel, 0.5f);
        EXPECT_EQ(channel->m_samples.size(), c.samples) << c.type << "/" << c.points.size() << "/" << c.iterations;
        if (c.message)
        {
            EXPECT_NE(console.debug.Text().find(c.message), std::string::npos) << c.type << "/" << c.iterations;
        }
    }
}

// The outer spans are 0.1 wide and the middle one 0.8, a spacing at which a plain Catmull-Rom
// spline through x overshoots and runs backwards. The samples must still be ordered by x; equal
// neighbours are allowed.
TEST_F(Curves, CatmullRomSamplesNeverStepBackInsideASpan)
{
    CAnimCurveChannel* channel = Channel(1, 16, {{0, 0}, {0.1f, 50}, {0.9f, -50}, {1, 0}});
    AnimCurve_EvaluateChannel(channel, 0);
    for (size_t i = 1; i < channel->m_samples.size(); ++i)
        EXPECT_LE(channel->m_samples[i - 1].x, channel->m_samples[i].x) << i;
    EXPECT_EQ(channel->m_samples.front().value, 0.0f);
    EXPECT_EQ(channel->m_samples.back().x, 1.0f);
}

// Positions are clamped to the range of the points: -3 reads the value at 0, 7 the value at 1, and
// 0.25 interpolates to 0.25 x 10 = 2.5.
TEST_F(Curves, LinearEvaluationClampsThePosition)
{
    CAnimCurveChannel* channel = Channel(0, 16, {{0, 0}, {1, 10}});
    const struct
    {
        float at, value;
    } cases[] = {{0.5f, 5}, {-3, 0}, {7, 10}, {0, 0}, {1, 10}, {0.25f, 2.5f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(AnimCurve_EvaluateChannel(channel, c.at), c.value) << c.at;
    // Two samples at one x: the first one's value.
    CAnimCurveChannel* step = Channel(0, 16, {{0.5f, 3}, {0.5f, 9}});
    EXPECT_EQ(AnimCurve_EvaluateChannel(step, 0.5f), 3.0f);
    // The span between the samples has no width to interpolate over, so a position past both keeps
    // 3 and does not go on to 9.
    EXPECT_EQ(AnimCurve_EvaluateChannel(step, 0.9f), 3.0f);
}

TEST_F(Curves, ChangesRebuildTheCacheOnlyWhenNeeded)
{
    CAnimCurveChannel* channel = Channel(0, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(AnimCurve_EvaluateChannel(channel, 0.5f), 5);
    EXPECT_FALSE(channel->CacheNeedsRebuild());
    // A point that changes right after an evaluation is seen at the next one.
    EXPECT_EQ(Set(channel->m_points[1], "value", RValue(20.0)), "");
    // The raised end point gives 0.5 x 20 = 10; a stale cache would still give 5.
    EXPECT_FLOAT_EQ(AnimCurve_EvaluateChannel(channel, 0.5f), 10);
    // Setting the iterations (or the type) empties the cache.
    EXPECT_EQ(Set(channel, "iterations", RValue(4.0)), "");
    EXPECT_TRUE(channel->m_samples.empty());
    EXPECT_TRUE(channel->CacheNeedsRebuild());
}

TEST_F(Curves, ArraySettersCheckEveryElementFirst)
{
    CAnimCurveChannel* channel = Channel(0, 16, {{0, 0}, {1, 10}});
    // A copy, so a setter that replaced part of the list before failing would show up in the
    // comparison.
    std::vector<CCurvePoint*> before = channel->m_points;
    EXPECT_EQ(Set(channel, "points", ArrayOf({RValue(1.0), Obj(before[0])})),
              "Entry 0 in array passed to points property is not a point");
    // The second element is an object of the wrong class and follows a good one: the good one must
    // not have been taken over.
    EXPECT_EQ(Set(channel, "points", ArrayOf({Obj(before[0]), Obj(channel)})),
              "Entry 1 in array passed to points property is not a point");
    EXPECT_EQ(channel->m_points, before);
    EXPECT_EQ(Set(channel, "points", RValue(3.0)), ""); // not an array: ignored
    EXPECT_EQ(channel->m_points, before);
    EXPECT_EQ(Set(channel, "points", ArrayOf({Obj(before[1])}), 0),
              "Can't currently set an individual element of the points property");
    // The given order is kept as it is; the points are not sorted by x.
    EXPECT_EQ(Set(channel, "points", ArrayOf({Obj(before[1]), Obj(before[0])})), "");
    EXPECT_EQ(channel->m_points, (std::vector<CCurvePoint*>{before[1], before[0]}));

    CAnimCurve* curve = AnimCurve_Get(0);
    EXPECT_EQ(Set(curve, "channels", ArrayOf({Obj(before[0])})),
              "Entry 0 in array passed to channels property is not an animation curve channel");
    EXPECT_EQ(curve->m_channels.size(), 1u);
    EXPECT_EQ(Set(curve, "name", RValue(2.0), 1), "trying to index a property which is not an array");
    // Without an index the name accepts a number too, turned into the text "2".
    EXPECT_EQ(Set(curve, "name", RValue(2.0)), "");
    EXPECT_EQ(Text(curve, "name"), "2");
}

TEST_F(Curves, TheTableReusesSlotsAndForgetsDestroyedCurves)
{
    CAnimCurve* a = AnimCurve_Alloc();
    CAnimCurve* b = AnimCurve_Alloc();
    AnimCurve_Alloc();
    AnimCurve_Destroy(b);
    // The count is of live curves, not of the highest slot: slots 0 and 2 are taken and it reads
    // 2.
    EXPECT_EQ(AnimCurve_Count(), 2);
    EXPECT_FALSE(AnimCurve_Exists(1));
    AnimCurve_Destroy(b); // a second time: nothing
    EXPECT_EQ(AnimCurve_Count(), 2);
    std::vector<int32_t> ids;
    AnimCurve_GetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2})); // slot 2 above the count is listed too
    CAnimCurve* c = AnimCurve_Alloc();
    // The freed slot 1 is filled before the table grows.
    EXPECT_EQ(c->m_index, 1);
    EXPECT_EQ(AnimCurve_Get(0), a);
    EXPECT_EQ(AnimCurve_Get(-1), nullptr);
}
} // namespace
