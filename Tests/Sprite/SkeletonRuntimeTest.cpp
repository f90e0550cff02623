/*
 * Checks the skeleton runtime by loading small JSON and atlas texts, running it, and comparing the
 * result with numbers worked out by hand. Most tests follow one path: Load parses the texts, a
 * Skeleton is built on the resulting data, skins, animations or constraints are applied, and
 * UpdateWorldTransform turns the local pose into the world values that are compared. The page
 * callbacks and the y direction are settings shared by the whole process, so one fixture sets them
 * before a test and puts them back after it. The fixture has several alias names, which only sort
 * the tests into groups. The animation state test also shares a global pointer, through which a
 * plain listener function reaches its log.
 */
#include "SkeletonFixtures.h"

#include "Files/Sprite/Sprite_Skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace skel;

namespace
{
// Owns what a Skeleton points into, so it has to outlive the Skeleton; the tests get this by
// declaring it first. Members are destroyed in reverse order, so the data goes before the atlas
// its reader was given.
struct Loaded
{
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<SkeletonData> data;
    std::string error;
};

// Parses the atlas first because the JSON reader looks up regions in it. On failure data is null
// and error holds the reader's message, copied out because the reader dies on return. Problems in
// the atlas text are not copied here; they stay in atlas->error.
Loaded Load(const char* json, const char* atlasText = SkeletonFixture::kAtlas)
{
    Loaded l;
    l.atlas = Atlas::Parse(atlasText, std::strlen(atlasText), "art/", nullptr);
    SkeletonJson reader(l.atlas.get());
    l.data = reader.Read(json, std::strlen(json));
    l.error = reader.error;
    return l;
}

// Sums half the absolute cross product of two edges of each triangle, so winding does not matter.
// Overlapping triangles count twice: the sum equals a shape's area only if the triangles neither
// overlap nor leave gaps.
float Area(const std::vector<float>& v, const std::vector<uint16_t>& tris)
{
    float a = 0;
    // Written as i + 2 < size, not i < size - 2, because size is unsigned and an empty list would
    // wrap round to a huge limit.
    for (size_t i = 0; i + 2 < tris.size(); i += 3)
    {
        // Vertices lie as x, y pairs in one flat list, so vertex 3 starts at float 6.
        const float* p = &v[tris[i] * 2u];
        const float* q = &v[tris[i + 1] * 2u];
        const float* r = &v[tris[i + 2] * 2u];
        a += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) * 0.5f;
    }
    return a;
}

// The runtime alone: no engine page hooks, y up.
class Runtime : public testing::Test
{
  protected:
    // Sets both values even if they already hold, so a test does not depend on which tests ran
    // earlier in the process.
    void SetUp() override
    {
        SetPageCallbacks(nullptr, nullptr);
        SetYDown(false);
    }
    // Runs even when a test stops at a failed ASSERT, so tests that install their own callback or
    // turn y down need no clean-up of their own.
    void TearDown() override
    {
        SetPageCallbacks(SkeletonAtlasPage_CreateTexture, SkeletonAtlasPage_DisposeTexture);
        SetYDown(false);
    }
};
using YUp = Runtime;
using SkeletonAtlas = Runtime;
using SkeletonJsonRead = Runtime;
using SkeletonClip = Runtime;
using SkeletonCurves = Runtime;
} // namespace

// ---------------------------------------------------------------------------
// Atlas and JSON

TEST_F(SkeletonAtlas, PagesRegionsAndTheirKeys)
{
    std::vector<std::string> paths;
    // The lambda below captures nothing, so it can turn into a plain function pointer; it can
    // still use a static. The pointer is set again on each run because the vector it pointed to
    // before is gone.
    static std::vector<std::string>* seen;
    seen = &paths;
    SetPageCallbacks([](AtlasPage*, const char* path) { seen->push_back(path); }, nullptr);
    {
        auto atlas =
            Atlas::Parse(SkeletonFixture::kAtlas, std::strlen(SkeletonFixture::kAtlas), "art/", nullptr);
        ASSERT_TRUE(atlas->error.empty()) << atlas->error;
        ASSERT_EQ(atlas->pages.size(), 2u);
        const AtlasPage& p0 = *atlas->pages[0];
        EXPECT_EQ(p0.name, "hero.png");
        EXPECT_EQ(p0.width, 64);
        EXPECT_EQ(p0.height, 32);
        EXPECT_EQ(p0.minFilter, "Linear");
        EXPECT_TRUE(p0.pma);
        EXPECT_EQ(atlas->pages[1]->uWrap, "Repeat");
        EXPECT_EQ(atlas->pages[1]->vWrap, "Repeat");
        // Only hero.png carries a pma line, so this holds for an atlas in which a single page asks
        // for it.
        EXPECT_TRUE(atlas->IsPremultiplied());
        ASSERT_EQ(atlas->regions.size(), 3u);
        const AtlasRegion* body = atlas->FindRegion("body");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->degrees, 90);
        EXPECT_EQ(body->index, 2);
        EXPECT_EQ(body->page, &p0);
        // A region turned by 90 degrees spans its height across the page.
        EXPECT_FLOAT_EQ(body->u, 16.0f / 64);
        // The body bounds are 16, 0, 32, 16 on a 64 by 32 page. Turned, the region is 16 wide and
        // 32 high there, so u2 is (16 + 16) / 64 = 0.5 and v2 is (0 + 32) / 32 = 1.
        EXPECT_FLOAT_EQ(body->u2, 32.0f / 64);
        EXPECT_FLOAT_EQ(body->v2, 1.0f);
        const AtlasRegion* arm = atlas->FindRegion("arm");
        EXPECT_EQ(arm->page, atlas->pages[1].get());
        // The offsets line gives the untrimmed size: the 8 by 8 picture was cut from a 10 by 10
        // one, starting 1 pixel in.
        EXPECT_EQ(arm->originalWidth, 10);
        EXPECT_FLOAT_EQ(arm->offsetX, 1.0f);
    }
    // Compared after the atlas is destroyed. The callback has to run once per page, in file order,
    // with the directory given to Parse put before the page name.
    EXPECT_EQ(paths, (std::vector<std::string>{"art/hero.png", "art/extra.png"}));
}

TEST_F(SkeletonJsonRead, ReadsBonesSlotsSkinsEventsAndAnimations)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    const SkeletonData& d = *l.data;
    EXPECT_EQ(d.bones.size(), 4u);
    EXPECT_EQ(d.FindBone("arm")->parent, d.FindBone("hip"));
    EXPECT_EQ(d.slots.size(), 5u);
    EXPECT_EQ(d.FindSlot("head")->blendMode, BlendMode::Additive);
    EXPECT_TRUE(d.FindSlot("head")->hasDark);
    // The slot colour is ff800080, so green is hex 80, which is 128 of 255.
    EXPECT_FLOAT_EQ(d.FindSlot("head")->color.g, 128.0f / 255);
    ASSERT_NE(d.defaultSkin, nullptr);
    EXPECT_EQ(d.skins.size(), 2u);
    // Skins are keyed by slot index plus attachment name, and clip is the third slot, index 2.
    // Reordering the slots in the fixture JSON breaks this lookup and the one for the arm mesh at
    // index 4. The cast also gives null for an attachment of another type.
    const auto* clip = dynamic_cast<ClippingAttachment*>(d.defaultSkin->GetAttachment(2, "clipper"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->endSlot, d.FindSlot("head"));
    const auto* mesh = dynamic_cast<MeshAttachment*>(d.defaultSkin->GetAttachment(4, "arm"));
    ASSERT_NE(mesh, nullptr);
    // The list holds a bone count per vertex as well as the bone indices: three counts (2, 1 and
    // 1) plus the four indices they announce make 7.
    EXPECT_EQ(mesh->bones.size(), 7u); // 2 + 1 + 1 counts, 2 + 1 + 1 bones
    // Two floats for each of the three vertices, however many bones weigh on them.
    EXPECT_EQ(mesh->worldVerticesLength, 6);
    EXPECT_EQ(d.FindEvent("step")->intValue, 3);
    ASSERT_NE(d.FindAnimation("walk"), nullptr);
    EXPECT_FLOAT_EQ(d.FindAnimation("walk")->duration, 1.0f);
    EXPECT_EQ(d.ik.size(), 1u);
}

TEST_F(SkeletonJsonRead, ErrorsNameWhatIsMissing)
{
    // The messages are compared in full, so changing their wording breaks this table. The last two
    // rows give a vertex count the numbers cannot fill: two billion vertices against two numbers,
    // then three vertices against five. Three plain vertices need six numbers, and read as
    // weighted data the five describe just one vertex.
    struct Case
    {
        const char* json;
        const char* error;
    } cases[] = {
        {"{ not json", "Invalid skeleton JSON"},
        {R"({"bones":[{"name":"a","parent":"nobody"}]})", "Bone not found: nobody"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"b"}]})", "Bone not found: b"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
             "skins":[{"name":"default","attachments":{"s":{"x":{"path":"nowhere"}}}}]})",
         "Region not found in atlas: nowhere (region attachment: x)"},
        {R"({"bones":[{"name":"a"}],"animations":{"run":{"bones":{"a":{"wobble":[]}}}}})",
         "Invalid timeline type for a bone: wobble (a)"},
        {R"({"bones":[{"name":"a"}],"animations":{"run":{"events":[{"name":"nope"}]}}})",
         "Event not found: nope"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
             "skins":[{"name":"default","attachments":{"s":{"hb":{"type":"boundingbox","vertexCount":2000000000,
             "vertices":[0,0]}}}}]})",
         "Bad vertex count in hb"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
             "skins":[{"name":"default","attachments":{"s":{"hb":{"type":"boundingbox","vertexCount":3,
             "vertices":[1,0,0,0,1]}}}}]})",
         "Bad vertex count in hb"},
    };
    for (const Case& c : cases)
    {
        Loaded l = Load(c.json);
        EXPECT_FALSE(l.data) << c.json;
        EXPECT_EQ(l.error, c.error) << c.json;
    }
}

// ---------------------------------------------------------------------------
// Poses

TEST_F(YUp, WorldTransformOfEveryInheritMode)
{
    // A parent turned 90 degrees (or mirrored in x) and scaled by 2; the child
    // sits 10 along the parent's x axis.
    struct Case
    {
        const char* inherit;
        float parentScaleX, parentRotation;
        // The child's world matrix, with a, c as its x axis and b, d as its y axis. In the
        // mirrored rows the parent's x axis points left: noScale keeps the mirroring (-1, 0, 0,
        // 1), while noScaleOrReflection flips the y axis too, leaving a plain half turn (-1, 0, 0,
        // -1).
        float a, b, c, d;
    } cases[] = {
        {"normal", 2, 90, 0, -2, 2, 0},
        {"onlyTranslation", 2, 90, 1, 0, 0, 1},
        {"noRotationOrReflection", 2, 90, 2, 0, 0, 2},
        {"noScale", 2, 90, 0, -1, 1, 0},
        {"noScaleOrReflection", 2, 90, 0, -1, 1, 0},
        {"noScale", -2, 0, -1, 0, 0, 1},
        {"noScaleOrReflection", -2, 0, -1, 0, 0, -1},
    };
    for (const Case& k : cases)
    {
        const std::string json =
            std::string(R"({"bones":[{"name":"p","rotation":)") + std::to_string(k.parentRotation) +
            R"(,"scaleX":)" + std::to_string(k.parentScaleX) +
            R"(,"scaleY":2},{"name":"c","parent":"p","x":10,"transform":")" + k.inherit + R"("}]})";
        Loaded l = Load(json.c_str());
        ASSERT_TRUE(l.data) << l.error;
        Skeleton sk(l.data.get());
        sk.UpdateWorldTransform();
        const Bone& c = sk.bones[1];
        const std::string what = std::string(k.inherit) + " scale " + std::to_string(k.parentScaleX);
        EXPECT_NEAR(c.a, k.a, 1e-4) << what;
        EXPECT_NEAR(c.b, k.b, 1e-4) << what;
        EXPECT_NEAR(c.c, k.c, 1e-4) << what;
        EXPECT_NEAR(c.d, k.d, 1e-4) << what;
        // The position always follows the parent's full transform.
        const Bone& p = sk.bones[0];
        // The child's local position is (10, 0), so only the parent's x axis counts. For the
        // parent turned by 90 degrees and scaled by 2 that gives (0, 20), even for modes that
        // ignore its rotation or scale.
        EXPECT_NEAR(c.worldX, p.a * 10, 1e-4) << what;
        EXPECT_NEAR(c.worldY, p.c * 10, 1e-4) << what;
    }
}

TEST_F(YUp, YDownFlipsTheSkeletonAboutItsPosition)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    sk.x = 100;
    sk.y = 50;
    sk.UpdateWorldTransform();
    EXPECT_FLOAT_EQ(sk.FindBone("hip")->worldY, 60);
    // The direction is read when the world transform is computed, so the same skeleton can be
    // updated again: the hip, 10 above the position, moves from 50 + 10 to 50 - 10 while x stays.
    SetYDown(true);
    sk.UpdateWorldTransform();
    EXPECT_FLOAT_EQ(sk.FindBone("hip")->worldY, 40);
    EXPECT_FLOAT_EQ(sk.FindBone("hip")->worldX, 100);
}

TEST_F(YUp, WeightedMeshVerticesFollowTheirBonesAndDeforms)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    // The skin is set before the slots, so that it is in place when the setup pose looks up its
    // attachments by name.
    sk.SetSkin(l.data->defaultSkin);
    sk.SetSlotsToSetupPose();
    sk.UpdateWorldTransform();
    const Slot& slot = *sk.FindSlot("arm");
    auto* mesh = static_cast<const MeshAttachment*>(slot.attachment);
    ASSERT_NE(mesh, nullptr);
    float v[6];
    mesh->ComputeWorldVertices(slot, 0, 6, v, 0, 2);
    // The hip is at (0, 10) and the arm at (5, 10), both unturned. Vertex 0 is halfway between
    // them, (2.5, 10); vertex 1 is 4 along x from the arm, (9, 10); vertex 2 is 4 above the hip,
    // (0, 14).
    const float expected[6] = {2.5f, 10, 9, 10, 0, 14};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(v[i], expected[i], 1e-5) << i;
    // Halfway through "pose" the first weight of vertex 0 is pushed by 1 in x.
    l.data->FindAnimation("pose")->Apply(sk, -1, 0.5f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    sk.UpdateWorldTransform();
    mesh->ComputeWorldVertices(slot, 0, 2, v, 0, 2);
    // Hip is turned 40 degrees by the same animation; its offset turns with it.
    const Bone& hip = *sk.FindBone("hip");
    const Bone& arm = *sk.FindBone("arm");
    // Deform values belong to weights, not to vertices. The key at time 1 holds (2, 0), halfway
    // that is (1, 0), and it moves only the hip's share of the vertex. The arm's share sits at the
    // arm's origin, so just the arm's world position enters.
    EXPECT_NEAR(v[0], 0.5f * (hip.a * 1 + hip.worldX) + 0.5f * arm.worldX, 1e-4);
    EXPECT_NEAR(v[1], 0.5f * (hip.c * 1 + hip.worldY) + 0.5f * arm.worldY, 1e-4);
}

TEST_F(YUp, ConstraintsMoveTheirBones)
{
    const char* json = R"({"bones":[
        {"name":"root"},{"name":"arm","parent":"root","length":10},
        {"name":"target","parent":"root","x":0,"y":20},
        {"name":"follower","parent":"root","x":50},{"name":"leader","parent":"root","rotation":30}],
      "ik":[{"name":"aim","bones":["arm"],"target":"target"}],
      "transform":[{"name":"copy","bones":["follower"],"target":"leader","mixX":0,"mixScaleX":0,"mixShearY":0}]})";
    Loaded l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    sk.UpdateWorldTransform();
    // The target is straight above the arm, hence 90 degrees. The JSON gives no mix, so this also
    // checks that the default is full strength.
    EXPECT_NEAR(sk.FindBone("arm")->WorldRotationX(), 90, 1e-3);
    EXPECT_NEAR(sk.FindBone("follower")->WorldRotationX(), 30, 1e-3);
    EXPECT_NEAR(sk.FindBone("follower")->worldX, 50, 1e-3); // x not mixed
    // The update starts again from the local pose, in which the arm is at 0, so half the mix gives
    // 45. Had the earlier result been kept, the arm would still be at 90.
    sk.FindIk("aim")->mix = 0.5f;
    sk.UpdateWorldTransform();
    EXPECT_NEAR(sk.FindBone("arm")->WorldRotationX(), 45, 1e-3);
}

TEST_F(YUp, TransformConstraintsInEveryMode)
{
    // A follower turned 20 degrees at x 50 and a leader turned 30 degrees at x
    // 10; rotation is mixed fully, x by half. Absolute forms copy, relative
    // forms add.
    struct Case
    {
        const char* flags;
        // Absolute rows move x halfway to the leader, 50 + (10 - 50) * 0.5 = 30, and take its
        // rotation of 30. Relative rows add half its x, 50 + 10 * 0.5 = 55, and its rotation, 20 +
        // 30 = 50. Local and world forms agree because the root is neither moved nor turned.
        float rotation, x;
    } cases[] = {
        {R"("local":false,"relative":false)", 30, 30},
        {R"("local":false,"relative":true)", 50, 55},
        {R"("local":true,"relative":false)", 30, 30},
        {R"("local":true,"relative":true)", 50, 55},
    };
    for (const Case& c : cases)
    {
        const std::string json = std::string(R"({"bones":[{"name":"root"},
            {"name":"follower","parent":"root","x":50,"rotation":20},
            {"name":"leader","parent":"root","x":10,"rotation":30}],
          "transform":[{"name":"t","bones":["follower"],"target":"leader","mixX":0.5,"mixY":0,
            "mixScaleX":0,"mixShearY":0,)") +
                                 c.flags + "}]}";
        Loaded l = Load(json.c_str());
        ASSERT_TRUE(l.data) << l.error;
        Skeleton sk(l.data.get());
        sk.UpdateWorldTransform();
        const Bone& f = *sk.FindBone("follower");
        EXPECT_NEAR(f.WorldRotationX(), c.rotation, 1e-3) << c.flags;
        EXPECT_NEAR(f.worldX, c.x, 1e-3) << c.flags;
    }
}

TEST_F(YUp, TwoBoneIkPutsTheChildsTipOnTheTarget)
{
    // Uniform and non-uniform parent scales; bending either way.
    struct Case
    {
        // Set on the upper bone, so a value other than 1 stretches the lower bone by an amount
        // that depends on its direction.
        float parentScaleY;
        bool bendPositive;
    } cases[] = {{1, true}, {1, false}, {1.5f, true}, {1.5f, false}};
    for (const Case& k : cases)
    {
        const std::string json = std::string(R"({"bones":[{"name":"root"},
            {"name":"upper","parent":"root","length":10,"scaleY":)") +
                                 std::to_string(k.parentScaleY) + R"(},
            {"name":"lower","parent":"upper","x":10,"length":10},{"name":"goal","parent":"root","x":12,"y":9}],
          "ik":[{"name":"limb","bones":["upper","lower"],"target":"goal","bendPositive":)" +
                                 (k.bendPositive ? "true" : "false") + "}]}";
        Loaded l = Load(json.c_str());
        ASSERT_TRUE(l.data) << l.error;
        Skeleton sk(l.data.get());
        sk.UpdateWorldTransform();
        const Bone& lower = *sk.FindBone("lower");
        // The lower bone's x axis in world space, (a, c), already contains the parent's stretch,
        // so multiplying by the plain length of 10 gives the true tip.
        const float tipX = lower.worldX + lower.a * 10, tipY = lower.worldY + lower.c * 10;
        EXPECT_NEAR(tipX, 12, 1e-2) << k.parentScaleY << " " << k.bendPositive;
        EXPECT_NEAR(tipY, 9, 1e-2) << k.parentScaleY << " " << k.bendPositive;
        // A positive bend turns the lower bone counter-clockwise: the elbow sits
        // clockwise of the line to the goal.
        const float cross = lower.worldX * 9 - lower.worldY * 12;
        EXPECT_EQ(cross > 0, k.bendPositive) << k.parentScaleY;
    }
}

TEST_F(YUp, PathConstraintsLayBonesAlongThePath)
{
    // A straight path up the y axis, 100 long; two 10-long bones placed from 10 along it.
    const char* json = R"({"bones":[{"name":"root"},{"name":"b1","parent":"root","length":10},
        {"name":"b2","parent":"b1","x":10,"length":10}],
      "slots":[{"name":"p","bone":"root","attachment":"path"}],
      "path":[{"name":"follow","bones":["b1","b2"],"target":"p","positionMode":"fixed","position":10}],
      "skins":[{"name":"default","attachments":{"p":{"path":{"type":"path","vertexCount":6,"lengths":[100],
         "vertices":[0,-33.333333,0,0,0,33.333333,0,66.666667,0,100,0,133.333333]}}}}],
      "animations":{"slide":{"path":{"follow":{"position":[{"time":0,"value":10},{"time":1,"value":50}]}}}}})";
    Loaded l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    // The path is an attachment, so its slot must hold it before the update that runs the
    // constraint.
    sk.SetSkin(l.data->defaultSkin);
    sk.SetSlotsToSetupPose();
    sk.UpdateWorldTransform();
    const Bone& b1 = *sk.FindBone("b1");
    const Bone& b2 = *sk.FindBone("b2");
    EXPECT_NEAR(b1.worldX, 0, 1e-3);
    // b1 starts at the position, 10, and b2 follows one bone length further on, at 20. Both turn
    // to 90 degrees because the path runs straight up.
    EXPECT_NEAR(b1.worldY, 10, 1e-2);
    EXPECT_NEAR(b2.worldY, 20, 1e-2);
    EXPECT_NEAR(b1.WorldRotationX(), 90, 1e-2);
    EXPECT_NEAR(b2.WorldRotationX(), 90, 1e-2);
    // Halfway through "slide" the position is 30.
    l.data->FindAnimation("slide")->Apply(sk, -1, 0.5f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    sk.UpdateWorldTransform();
    // Halfway from 10 to 50 is 30. The references to the bones are still good because the update
    // changes them in place.
    EXPECT_NEAR(b1.worldY, 30, 1e-2);
    EXPECT_NEAR(b2.worldY, 40, 1e-2);
}

// ---------------------------------------------------------------------------
// Curves and timelines

TEST_F(SkeletonCurves, LinearSteppedAndBezier)
{
    const char* json = R"({"bones":[{"name":"b"}],"animations":{
        "lin":{"bones":{"b":{"rotate":[{"time":0,"value":0},{"time":1,"value":100}]}}},
        "step":{"bones":{"b":{"rotate":[{"time":0,"value":0,"curve":"stepped"},{"time":1,"value":100}]}}},
        "ease":{"bones":{"b":{"rotate":[{"time":0,"value":0,"curve":[0.5,0,1,100]},{"time":1,"value":100}]}}}}})";
    Loaded l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    struct Case
    {
        const char* animation;
        // The rows sit at the edges: a time past the last key holds its value, and a stepped key
        // keeps 0 until the next key's exact time.
        float time, value;
    } cases[] = {{"lin", 0.25f, 25}, {"lin", 2, 100}, {"step", 0.99f, 0},
                 {"step", 1, 100},   {"ease", 0, 0},  {"ease", 1, 100}};
    for (const Case& c : cases)
    {
        const Timeline& t = *l.data->FindAnimation(c.animation)->timelines[0];
        EXPECT_NEAR(t.Value(c.time, 0), c.value, 1e-3) << c.animation << " at " << c.time;
    }
    // An ease-in starts slower than the straight line.
    const Timeline& ease = *l.data->FindAnimation("ease")->timelines[0];
    // The exact cubic through these handles is at about 7.5 here, against 25 on the line. The
    // loose bounds leave room for a runtime that approximates the curve.
    EXPECT_LT(ease.Value(0.25f, 0), 25);
    EXPECT_GT(ease.Value(0.25f, 0), 0);
}

TEST_F(YUp, SlotTimelinesSetAttachmentColourAndDrawOrder)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    sk.SetSkin(l.data->defaultSkin);
    sk.SetSlotsToSetupPose();
    const Animation& pose = *l.data->FindAnimation("pose");
    // Time 0.25 lies before the attachment and draw order keys at 0.5, so the setup attachment and
    // order must show, while the colour has already faded a quarter of the way.
    pose.Apply(sk, -1, 0.25f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    EXPECT_EQ(sk.FindSlot("head")->attachment->name, "head");
    EXPECT_NEAR(sk.FindSlot("head")->color.r, 0.75f, 1e-5);
    EXPECT_EQ(sk.drawOrder[0]->data->name, "body");
    EXPECT_FLOAT_EQ(sk.FindBone("hip")->rotation, 40);
    pose.Apply(sk, 0.25f, 0.5f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    // "head2" lives in another skin: the skeleton's skin lookup finds none.
    EXPECT_EQ(sk.FindSlot("head")->attachment, nullptr);
    // The key moves body by 1, from place 0 to place 1, which pushes head to the front of the
    // list.
    EXPECT_EQ(sk.drawOrder[0]->data->name, "head");
    EXPECT_EQ(sk.drawOrder[1]->data->name, "body");
    sk.SetSkin(l.data->FindSkin("alt"));
    // The timeline stores a name and looks it up when applied, so the new skin shows only after
    // applying again.
    pose.Apply(sk, 0.25f, 0.5f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    EXPECT_EQ(sk.FindSlot("head")->attachment->name, "head2");
}

// ---------------------------------------------------------------------------
// Animation state

namespace
{
struct Heard
{
    std::vector<std::string> log;
};
// Listen uses this without a null check, so it must point to a live log before the first
// SetAnimation, which already sends a start event. The test clears it because the log is a local
// variable.
Heard* g_heard = nullptr;

void Listen(AnimationState*, EventType type, TrackEntry* entry, const Event* e)
{
    // Indexed by the value of EventType, so the order here must match that enum.
    static const char* names[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    std::string line = std::string(names[int(type)]) + " " + entry->animation->name;
    // Only calls that carry an event add its name, number and text, as in "event walk step 7 x";
    // the others end after the animation name.
    if (e) line += " " + e->data->name + " " + std::to_string(e->intValue) + " " + e->stringValue;
    g_heard->log.push_back(line);
}
} // namespace

TEST_F(YUp, TracksFireEventsOnceAndLoopFiresThemAgain)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    AnimationStateData sd(l.data.get());
    AnimationState state(&sd);
    Heard heard;
    g_heard = &heard;
    state.listener = Listen;
    state.SetAnimation(0, "walk", true);
    state.Update(0);
    state.Apply(sk);
    // Passes the key at 0.25, which sets no values of its own and so reports the event's defaults,
    // 3 and s. The next step, to 1.0, passes the key at 0.75 with its own 7 and x, and then
    // completes the loop.
    state.Update(0.5f);
    state.Apply(sk);
    state.Update(0.5f);
    state.Apply(sk);
    state.Update(0.3f); // wraps to 0.3: step at 0.25 fires again
    state.Apply(sk);
    EXPECT_EQ(heard.log, (std::vector<std::string>{"start walk", "event walk step 3 s", "event walk step 7 x",
                                                   "complete walk", "event walk step 3 s"}));
    // The hip turns from 0 to 90 in one second, so at 0.3 in the second loop it is at 27.
    EXPECT_NEAR(sk.FindBone("hip")->rotation, 27, 1e-3);
    g_heard = nullptr;
}

TEST_F(YUp, MixingCrossFadesAndEmptyAnimationsReturnToSetup)
{
    Loaded l = Load(SkeletonFixture::kJson);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton sk(l.data.get());
    AnimationStateData sd(l.data.get());
    ASSERT_TRUE(sd.SetMix("pose", "lift", 1.0f));
    // An unknown animation name is reported by the return value.
    EXPECT_FALSE(sd.SetMix("pose", "nothing", 1.0f));
    AnimationState state(&sd);
    const Bone& hip = *sk.FindBone("hip");
    state.SetAnimation(0, "pose", true);
    state.Update(0.1f);
    state.Apply(sk);
    EXPECT_NEAR(hip.rotation, 40, 1e-4);
    TrackEntry* lift = state.SetAnimation(0, "lift", true);
    EXPECT_FLOAT_EQ(lift->mixDuration, 1.0f);
    state.Update(0.5f);
    state.Apply(sk);
    EXPECT_NEAR(hip.rotation, 60, 1e-3); // halfway from 40 to 80
    // Brings the mix time to 1.1, past its duration of 1, so lift counts in full.
    state.Update(0.6f);
    state.Apply(sk);
    EXPECT_NEAR(hip.rotation, 80, 1e-3);
    state.Update(0.1f); // the finished mix drops the entry it came from
    EXPECT_EQ(state.GetCurrent(0)->mixingFrom, nullptr);
    // Without a mix the change is immediate.
    state.SetAnimation(0, "walk", false);
    state.Update(0);
    state.Apply(sk);
    EXPECT_NEAR(hip.rotation, 0, 1e-3);
    // An empty animation fades the pose back to the setup pose, then the track clears.
    state.SetAnimation(0, "lift", true);
    state.Update(0);
    state.Apply(sk);
    state.SetEmptyAnimation(0, 0.5f);
    state.Update(0.25f);
    state.Apply(sk);
    // Half of the 0.5 second fade has passed, so half of lift's 80 degrees is left.
    EXPECT_NEAR(hip.rotation, 40, 1e-3);
    state.Update(0.3f);
    state.Apply(sk);
    // The fade ended at the step before. The track may take up to two more updates to empty, with
    // no Apply between them.
    state.Update(0.1f);
    state.Update(0.1f);
    EXPECT_EQ(state.GetCurrent(0), nullptr);
    state.SetAnimation(1, "walk", true);
    state.ClearTrack(1);
    EXPECT_EQ(state.GetCurrent(1), nullptr);
}

// ---------------------------------------------------------------------------
// Bounds and clipping

TEST(SkeletonBoundsTest, PointsAndSegments)
{
    const std::vector<float> square = {0, 0, 10, 0, 10, 10, 0, 10};
    struct Case
    {
        float x, y;
        bool inside;
    } points[] = {{5, 5, true}, {-1, 5, false}, {11, 5, false}, {5, 10.5f, false}};
    for (const Case& c : points)
        EXPECT_EQ(SkeletonBounds::PolygonContainsPoint(square, c.x, c.y), c.inside) << c.x << "," << c.y;
    struct Seg
    {
        float x1, y1, x2, y2;
        // True only if an edge is crossed, so the segment wholly inside the square gives false.
        // The last one passes exactly through the corners (0, 10) and (10, 0), so meeting the
        // outline at corners has to count.
        bool crosses;
    } segs[] = {{-5, 5, 5, 5, true}, {2, 2, 8, 8, false}, {-5, -5, -1, 20, false}, {-5, 15, 15, -5, true}};
    for (const Seg& s : segs)
        EXPECT_EQ(SkeletonBounds::PolygonIntersectsSegment(square, s.x1, s.y1, s.x2, s.y2), s.crosses)
            << s.x1 << "," << s.y1 << " " << s.x2 << "," << s.y2;
}

TEST_F(SkeletonClip, ConcavePolygonClipsTrianglesToItsShape)
{
    // An L of area 300 inside a 20 x 20 square; either winding.
    const std::vector<float> shapes[] = {{0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20},
                                         {0, 20, 10, 20, 10, 10, 20, 10, 20, 0, 0, 0}};
    for (const auto& l : shapes)
    {
        const std::vector<uint16_t> tris = SkeletonClipping::Triangulate(l);
        // A polygon of n corners splits into n - 2 triangles: six corners give four, or 12
        // indices.
        EXPECT_EQ(tris.size(), 12u);
        EXPECT_NEAR(Area(l, tris), 300, 1e-3);
    }
    const char* json = R"({"bones":[{"name":"root"}],"slots":[{"name":"c","bone":"root","attachment":"c"}],
        "skins":[{"name":"default","attachments":{"c":{"c":{"type":"clipping","vertexCount":6,
        "vertices":[0,0,20,0,20,10,10,10,10,20,0,20]}}}}]})";
    Loaded data = Load(json);
    ASSERT_TRUE(data.data) << data.error;
    Skeleton sk(data.data.get());
    sk.SetSkin(data.data->defaultSkin);
    sk.SetSlotsToSetupPose();
    // Needed before ClipStart, since the clipping shape is placed by its bone's world transform.
    sk.UpdateWorldTransform();
    SkeletonClipping clipper;
    EXPECT_EQ(clipper.ClipStart(sk.slots[0], static_cast<ClippingAttachment*>(sk.slots[0].attachment)), 4);
    ASSERT_TRUE(clipper.IsClipping());
    // A quad over the whole square, as two triangles, with UVs 0..1.
    const float quad[8] = {-5, -5, 25, -5, 25, 25, -5, 25};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t idx[6] = {0, 1, 2, 2, 3, 0};
    clipper.ClipTriangles(quad, idx, 6, uvs, 2);
    // Equal area means the pieces neither lose part of the L nor cover any of it twice; the loop
    // below checks that none reach into the missing corner.
    EXPECT_NEAR(Area(clipper.clippedVertices, clipper.clippedTriangles), 300, 1e-2);
    for (size_t i = 0; i < clipper.clippedVertices.size(); i += 2)
    {
        const float x = clipper.clippedVertices[i], y = clipper.clippedVertices[i + 1];
        EXPECT_FALSE(x > 10.001f && y > 10.001f) << x << "," << y; // never in the cut-out corner
        // UVs follow the position linearly.
        EXPECT_NEAR(clipper.clippedUVs[i], (x + 5) / 30, 1e-4);
        EXPECT_NEAR(clipper.clippedUVs[i + 1], (y + 5) / 30, 1e-4);
    }
    clipper.ClipEnd();
    EXPECT_FALSE(clipper.IsClipping());
}
