// Cameras: the following rule, the matrices a camera builds, the table and
// its saved-game form, the view matrix cache, and the camera built-ins'
// argument checks.
#include "Files/Base/GCRootScope.h"
#include "Support/BuiltinCall.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Runs the following rule on plain numbers, with no camera or room object, so each row isolates
// one rule. The position is passed by pointer and updated in place.
TEST(CameraFollow, TheViewMovesTowardsItsTargetWithinBordersSpeedAndRoom)
{
    struct Case
    {
        const char* what;
        float ix, iy;         // target
        float x, y, w, h;     // view before
        float bx, by, sx, sy; // borders and speeds (negative: no limit)
        float roomW, roomH;   // -1: no room
        float wantX, wantY;
    };
    // The wanted position puts the target on the border it crossed. Past the right border that is
    // 190 + 32 - 200 = 22, past the left one 40 - 32 = 8. When the borders meet, the target is
    // centred: 150 - 200 / 2 = 50. A speed then caps the step: the target at 250 asks for 50, but
    // speed 3 allows 3. In the narrow room the right limit wins over the left: 300 - 400 = -100.
    // Vertically, 390 + 32 - 200 = 222 is cut to 5.
    const Case cases[] = {
        {"inside the borders: stays", 100, 100, 0, 0, 200, 200, 32, 32, -1, -1, 1000, 1000, 0, 0},
        {"2 x border covers the width: centred", 150, 100, 0, 0, 200, 200, 100, 32, -1, -1, 1000, 1000, 50, 0},
        {"past the right border", 190, 100, 0, 0, 200, 200, 32, 32, -1, -1, 1000, 1000, 22, 0},
        {"past the left border", 40, 100, 20, 0, 200, 200, 32, 32, -1, -1, 1000, 1000, 8, 0},
        {"speed 3, target 50 to the right", 250, 100, 0, 0, 200, 200, 0, 32, 3, -1, 1000, 1000, 3, 0},
        {"speed 3 to the left", 0, 100, 100, 0, 200, 200, 0, 32, 3, -1, 1000, 1000, 97, 0},
        {"room narrower than the view", 290, 100, 0, 0, 400, 200, 32, 32, -1, -1, 300, 1000, -100, 0},
        {"clamped at the room's left", 5, 100, 10, 0, 200, 200, 32, 32, -1, -1, 1000, 1000, 0, 0},
        {"no room: no clamp", 5, 5, 10, 10, 200, 200, 32, 32, -1, -1, -1, -1, 0, 0},
        {"vertically alike", 100, 390, 0, 0, 200, 200, 32, 32, -1, 5, 1000, 1000, 0, 5},
    };
    for (const Case& c : cases)
    {
        float x = c.x, y = c.y;
        Camera_Follow(c.ix, c.iy, c.w, c.h, c.bx, c.by, c.sx, c.sy, c.roomW, c.roomH, &x, &y);
        EXPECT_EQ(x, c.wantX) << c.what;
        EXPECT_EQ(y, c.wantY) << c.what;
    }
}

// Row vector times matrix, divided by w.
void Project(const float m[16], float x, float y, float* ox, float* oy)
{
    // The point has z 0 and w 1, so m[8] to m[11] drop out and m[12] to m[15] are the translation
    // row. Callers must pass points whose w is not zero.
    const float w = m[3] * x + m[7] * y + m[15];
    *ox = (m[0] * x + m[4] * y + m[12]) / w;
    *oy = (m[1] * x + m[5] * y + m[13]) / w;
}

// Gives each test the global camera table in a known state, because the tests check exact ids and
// capacities.
class CameraTable : public testing::Test
{
  protected:
    // Each test starts from the table the program starts with: a reset frees
    // the cameras but keeps the capacity an earlier test grew.
    void SetUp() override
    {
        // The order matters: the reset needs the table to find the cameras, and the table must be
        // deleted before the assignment overwrites its pointer. Deleting a null table does
        // nothing.
        CameraManager_Reset(g_CameraManager);
        delete[] g_CameraManager.table;
        g_CameraManager = CCameraManager{};
    }
    // Frees the cameras a test left behind, also those it inserted itself. The table array stays
    // until the next SetUp deletes it.
    void TearDown() override { CameraManager_Reset(g_CameraManager); }
};

TEST_F(CameraTable, AnOrthographicCameraShowsItsRectangle)
{
    CCamera* c = Camera_Create(g_CameraManager);
    c->m_viewW = 320;
    c->m_viewH = 240;
    // The fields are written directly, without the setters, so the test marks the change itself.
    // The rebuild must clear the mark.
    c->m_viewChanged = 1;
    Camera_Rebuild(c);
    EXPECT_EQ(c->m_viewChanged, 0);
    EXPECT_TRUE(c->m_is2D);
    // For a 320 x 240 view at the origin, the centre (160, 120) maps to (0, 0) and the edges to -1
    // and 1: x = 320 gives (320 - 160) / 160 = 1.
    struct Point
    {
        float x, y, nx, ny;
    } points[] = {{160, 120, 0, 0}, {320, 240, 1, 1}, {0, 0, -1, -1}, {320, 0, 1, -1}};
    for (const Point& p : points)
    {
        float nx, ny, rx, ry;
        Project(c->m_viewProj, p.x, p.y, &nx, &ny);
        EXPECT_NEAR(nx, p.nx, 1e-5f) << p.x << "," << p.y;
        EXPECT_NEAR(ny, p.ny, 1e-5f) << p.x << "," << p.y;
        // Sends the result back through the inverse. The tolerance is wider here because these
        // values are room pixels in the hundreds, not units around 1.
        Project(c->m_invViewProj, nx, ny, &rx, &ry);
        EXPECT_NEAR(rx, p.x, 1e-3f);
        EXPECT_NEAR(ry, p.y, 1e-3f);
    }
    // As applied the y axis is flipped: room y grows down the target.
    float applied[16], vp[16], nx, ny;
    Camera_GetAppliedProjection(c, applied);
    // With row vectors the view comes first and the projection second; swapping them would give
    // another matrix.
    Matrix_Multiply(vp, c->m_view, applied);
    // The same corner (0, 0) had y = -1 in m_viewProj and must now have +1.
    Project(vp, 0, 0, &nx, &ny);
    EXPECT_NEAR(ny, 1.0f, 1e-5f);

    // A quarter turn: up is (sin(-90), cos(-90)) = (-1, 0), so the room's
    // -x direction is the top of the view.
    c->m_angle = 90;
    Camera_Rebuild(c);
    // A point 10 pixels left of the centre must land on the vertical middle line, above the
    // centre. Only the sign of y is checked.
    Project(c->m_viewProj, 160 - 10, 120, &nx, &ny);
    EXPECT_NEAR(nx, 0.0f, 1e-5f);
    EXPECT_GT(ny, 0.0f);

    // A perspective projection is not 2-D.
    float p[16];
    Matrix_BuildPerspective(p, 1, -0.75f, 1, 32000);
    // Setting the matrix must update m_is2D at once, as no rebuild is called before the check.
    Camera_SetProjMat(c, p);
    EXPECT_FALSE(c->m_is2D);
}

// The counter is global because the native function signature carries no context of its own. It
// outlives a test, so the test using it sets it to 0 first.
int g_UpdateRuns = 0;
void CountUpdate(CInstance*, CInstance*, RValue*, int, RValue**)
{
    ++g_UpdateRuns;
}

TEST_F(CameraTable, AnUpdateScriptReplacesFollowing)
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    g_UpdateRuns = 0;
    CCamera* c = Camera_Create(g_CameraManager);
    c->m_viewW = 100;
    c->m_viewH = 100;
    c->m_target = 0; // object 0: none exists, so nothing would move anyway
    RValue method;
    // Wraps the native function in a method value, so that the camera calls it as it would call a
    // script method.
    Method_CreateForFunction(&method, CountUpdate, nullptr);
    // Held as a script's stack would hold it: setting the script may collect.
    GCRootScope keepMethod(method.pObj);
    Camera_SetScript(c, &CCamera::m_updateScript, method, "camera_set_update_script");
    ASSERT_NE(c->m_pProxy, nullptr);
    c->m_viewX = 5;
    c->m_viewChanged = 1;
    // One update must run the script exactly once and then rebuild the matrices, which clears
    // m_viewChanged.
    Camera_Update(c);
    EXPECT_EQ(g_UpdateRuns, 1);
    EXPECT_EQ(c->m_viewX, 5.0f);
    EXPECT_EQ(c->m_viewChanged, 0) << "rebuilt after the script";
    // A script given as a number runs nothing without the script instance,
    // and -1 runs nothing at all.
    EXPECT_FALSE(Camera_RunScript(c, RValue(-1.0)));
}

// A camera's own script may destroy it: what runs after the script must not
// touch the freed camera.
int32_t g_DestroyId = -1;
// Takes the id from the global, which the test must set before the update runs.
void DestroyCamera(CInstance*, CInstance*, RValue*, int, RValue**)
{
    Camera_Destroy(g_CameraManager, g_DestroyId);
}

TEST_F(CameraTable, AnUpdateScriptThatDestroysItsCamera)
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    CCamera* c = Camera_Create(g_CameraManager);
    g_DestroyId = c->m_id;
    RValue method;
    Method_CreateForFunction(&method, DestroyCamera, nullptr);
    GCRootScope keepMethod(method.pObj);
    Camera_SetScript(c, &CCamera::m_updateScript, method, "camera_set_update_script");
    // Leaves a rebuild pending, so there is work to do after the script, just where a freed camera
    // could be touched.
    c->m_viewChanged = 1;
    Camera_Update(c);
    // The check goes by id, because c dangles once the script has run.
    EXPECT_EQ(Camera_Find(g_CameraManager, g_DestroyId), nullptr);
}

TEST_F(CameraTable, SlotsFindingAndDestroying)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Camera_Create(g_CameraManager)->m_id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Five cameras give a capacity of 8. The number depends on SetUp having thrown away any larger
    // table.
    EXPECT_EQ(g_CameraManager.capacity, 8);
    EXPECT_EQ(Camera_Find(g_CameraManager, -1), nullptr);
    // Id 9 lies beyond the 8 slots and -1 below them, so both ends of the range are tried.
    EXPECT_EQ(Camera_Find(g_CameraManager, 9), nullptr);

    Camera_SetActiveById(g_CameraManager, 2);
    ASSERT_NE(g_CameraManager.active, nullptr);
    // Destroying the active camera must also clear the active pointer, or it would point at freed
    // memory.
    Camera_Destroy(g_CameraManager, 2);
    EXPECT_EQ(g_CameraManager.active, nullptr);
    EXPECT_EQ(Camera_Find(g_CameraManager, 2), nullptr);
    EXPECT_EQ(Camera_Create(g_CameraManager)->m_id, 2); // the freed slot first

    // Inserting past the table grows it to the id + 16.
    auto* far = new CCamera();
    // 40 + 16 = 56. The table now owns the camera, and the reset in TearDown frees it.
    Camera_InsertAt(g_CameraManager, far, 40);
    EXPECT_EQ(g_CameraManager.capacity, 56);
    EXPECT_EQ(Camera_Find(g_CameraManager, 40), far);
}

TEST_F(CameraTable, ASavedTableReplacesTheCamerasAtTheirIds)
{
    for (int i = 0; i < 3; ++i)
        Camera_Create(g_CameraManager);
    // Leaves a gap, so the save holds ids 0 and 2. A load that numbered cameras afresh would give
    // 0 and 1.
    Camera_Destroy(g_CameraManager, 1);
    CCamera* c = Camera_Find(g_CameraManager, 2);
    c->m_viewX = 12;
    c->m_target = 100004;
    c->m_beginScript = RValue(7.0);
    IBuffer saved;
    Camera_SerialiseAll(g_CameraManager, &saved);

    // Fills the gap at 1 and adds 3, 4 and 5. The load must remove these as well as restore the
    // saved ones.
    for (int i = 0; i < 4; ++i)
        Camera_Create(g_CameraManager);
    // Writing left the position at the end of the data, so the buffer is rewound before reading.
    saved.Seek(0, 0);
    ASSERT_TRUE(Camera_DeserialiseAll(g_CameraManager, &saved));
    std::vector<int32_t> ids;
    // Walks the whole table, not just the expected ids, so that a leftover camera would show up.
    // Free slots are null.
    for (int32_t i = 0; i < g_CameraManager.capacity; ++i)
        if (g_CameraManager.table[i]) ids.push_back(g_CameraManager.table[i]->m_id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    // Looked up again because the load replaced the cameras and the earlier pointer is stale.
    c = Camera_Find(g_CameraManager, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_viewX, 12.0f);
    EXPECT_EQ(c->m_target, 100004);
    EXPECT_EQ(RValue_AsReal(&c->m_beginScript), 7.0);

    // A stream cut short keeps nothing of the damaged record.
    IBuffer cut;
    Camera_SerialiseAll(g_CameraManager, &cut);
    // Leaves only the first 40 bytes, less than the two cameras need, so reading runs out of data
    // and the load must report failure.
    cut.Resize(40);
    cut.Seek(0, 0);
    EXPECT_FALSE(Camera_DeserialiseAll(g_CameraManager, &cut));
}

TEST_F(CameraTable, TheViewCacheServesARepeatedRectangle)
{
    // Entries from earlier tests would otherwise answer the first call, which should compute its
    // matrices.
    Camera_ClearViewCache();
    CCamera* a = Camera_Create(g_CameraManager);
    Render_SetCameraView(10, 20, 300, 200, 0, a);
    float first[16];
    std::copy(std::begin(a->m_viewProj), std::end(a->m_viewProj), first);
    CCamera* b = Camera_Create(g_CameraManager);
    // The rectangle and angle are the same but the camera is another one. The matrices must match
    // bit for bit, and the camera must still receive its own position and size.
    Render_SetCameraView(10, 20, 300, 200, 0, b);
    EXPECT_TRUE(std::equal(std::begin(first), std::end(first), std::begin(b->m_viewProj)));
    EXPECT_EQ(b->m_viewX, 10.0f);
    EXPECT_EQ(b->m_viewH, 200.0f);
    const ViewClipRect& clip = Graphics_GetViewClip();
    // The clip rectangle is the view widened by 0.999 on each side: 10 to 310 becomes 9.001 to
    // 310.999.
    EXPECT_NEAR(clip.left, 10 - 0.999f, 1e-3f);
    EXPECT_NEAR(clip.right, 310 + 0.999f, 1e-3f);
    Camera_ClearViewCache();
}

// Adds calls by name through the function table, as a script makes them, on top of the clean
// camera table.
class CameraBuiltins : public CameraTable
{
  protected:
    void SetUp() override
    {
        CameraTable::SetUp();
        int32_t id;
        // The function table lasts for the whole run, so the family is registered only by the
        // first test that needs it.
        if (!Function_Find("camera_create", &id)) Camera_RegisterBuiltins();
    }
    // Passes no self or other instance, so it suits built-ins that need neither. A raised error
    // leaves as an exception; use Error to get its text.
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
    std::string Error(const char* name, std::vector<RValue> args)
    {
        try
        {
            Call(name, std::move(args));
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        // An empty text means that the call raised nothing.
        return "";
    }
};

RValue N(double d)
{
    return RValue(d);
}

TEST_F(CameraBuiltins, CreatingAViewCameraAndReadingItBack)
{
    const RValue id = Call("camera_create_view", {N(0), N(0), N(320), N(240)});
    // Scripts receive a camera as its id, which is turned back into the object here so its fields
    // can be checked directly.
    CCamera* c = Camera_Find(g_CameraManager, int32_t(RValue_AsReal(&id)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_angle, 0.0f);
    EXPECT_EQ(c->m_target, -1);
    EXPECT_EQ(c->m_speedX, -1.0f);
    EXPECT_EQ(c->m_speedY, -1.0f);
    EXPECT_EQ(c->m_borderX, 0.0f);
    // The view matrix moves the centre to the origin: 0 + 320 / 2 = 160 and 0 + 240 / 2 = 120,
    // both negated.
    EXPECT_EQ(c->m_view[12], -160.0f); // centred on (160, 120)
    EXPECT_EQ(c->m_view[13], -120.0f);

    Call("camera_set_view_target", {id, N(3)});
    const RValue target = Call("camera_get_view_target", {id});
    // The target was set as the plain number 3 but is read back as a typed reference.
    EXPECT_EQ(target.Kind(), uint32_t(VALUE_REF));
    // An instance given as the reference a script holds is followed by its id.
    RValue instance;
    RValue_SetRef(&instance, 100005, REFTYPE_INSTANCE);
    Call("camera_set_view_target", {id, instance});
    EXPECT_EQ(c->m_target, 100005);
    const RValue mat = Call("camera_get_view_mat", {id});
    ASSERT_EQ(mat.Kind(), uint32_t(VALUE_ARRAY));
    EXPECT_EQ(RValueArray_Length(mat.pArray), 16);

    // An id that names no camera does nothing and answers -1.
    const RValue missing = Call("camera_get_view_x", {N(77)});
    EXPECT_EQ(RValue_AsReal(&missing), -1.0);
    Call("camera_set_default", {N(77)});
    // The default was -1 before the call, and an unknown id must not replace it.
    EXPECT_EQ(g_DefaultCameraId, -1);

    // The camera is applied and active when it is destroyed, so the built-in must then answer -1
    // instead of a stale id.
    Call("camera_apply", {id});
    Camera_SetActiveById(g_CameraManager, c->m_id);
    Call("camera_destroy", {id});
    const RValue active = Call("camera_get_active", {});
    EXPECT_EQ(RValue_AsReal(&active), -1.0);
}

TEST_F(CameraBuiltins, CopiedTransformsShowTheRectangleTheSourceWasGiven)
{
    // The source was given its rectangle by the setters and not drawn since:
    // the copy shows that rectangle, as a camera made with it does.
    const RValue source = Call("camera_create", {});
    Call("camera_set_view_pos", {source, N(40), N(50)});
    Call("camera_set_view_size", {source, N(300), N(200)});
    // Starts with a different rectangle, so a copy that did nothing would fail the comparison.
    const RValue copy = Call("camera_create_view", {N(0), N(0), N(10), N(10)});
    Call("camera_copy_transforms", {copy, source});
    // The yardstick: a camera created with the source's final rectangle. Its centre is (40 + 150,
    // 50 + 100) = (190, 150).
    const RValue made = Call("camera_create_view", {N(40), N(50), N(300), N(200)});
    for (const char* get : {"camera_get_view_mat", "camera_get_proj_mat"})
    {
        const std::vector<double> want = RealsOf(Call(get, {made}));
        const std::vector<double> got = RealsOf(Call(get, {copy}));
        // The sizes are asserted first because the loop below indexes 16 entries of both lists.
        ASSERT_EQ(got.size(), 16u) << get;
        ASSERT_EQ(want.size(), 16u) << get;
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6) << get << " " << i;
    }
}

TEST_F(CameraBuiltins, ViewBuiltInsGoThroughTheViewVariables)
{
    CRoom room;
    Room_SetCurrent(&room);
    Call("view_set_visible", {N(9), N(1)});
    EXPECT_EQ(room.m_views[0].visible, 1) << "an index past 7 is view 0";
    // 10.5 lies halfway between 10 and 11 and goes to the even one; 11.5 would become 12.
    Call("view_set_xport", {N(0), N(10.5)});
    EXPECT_EQ(room.m_views[0].portX, 10) << "ties to even";
    // No camera 7 exists in this test. The view keeps the number as given and hands it back.
    Call("view_set_camera", {N(2), N(7)});
    const RValue camera = Call("view_get_camera", {N(2)});
    EXPECT_EQ(RValue_AsReal(&camera), 7.0);
    // The room is a local object, so it must stop being the current one before it goes out of
    // scope.
    Room_SetCurrent(nullptr);
}

TEST_F(CameraBuiltins, ArgumentErrorsNameTheBuiltIn)
{
    // Two real cameras, so that a row fails for the reason it names and not for a missing camera.
    const RValue a = Call("camera_create", {});
    const RValue b = Call("camera_create", {});
    RValue fifteen;
    RValue_SetArray(&fifteen, Array_Create());
    // One entry short of the 16 that a matrix needs.
    RValueArray_Resize(fifteen.pArray, 15);
    RValue text;
    RValue_SetString(&text, "no");
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* want;
    };
    // The texts are compared in full, including their differing punctuation. The last row is the
    // counterpart: a valid pair of cameras must raise nothing.
    const Case cases[] = {
        {"camera_create", {N(1)}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {N(0), N(0), N(1)}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_get_view_x", {}, "camera_get_view_x() - wrong number of arguments"},
        {"camera_set_view_border", {a, N(1)}, "camera_set_view_border() - wrong number of arguments"},
        {"camera_copy_transforms", {a}, "camera_copy_transforms() - wrong number of arguments"},
        {"camera_copy_transforms", {N(50), a}, "camera_copy_transforms() - camera to copy to doesn't exist"},
        {"camera_copy_transforms", {a, N(50)}, "camera_copy_transforms() - camera to copy from doesn't exist"},
        {"camera_copy_transforms", {a, a}, "camera_copy_transforms() - source and destination cameras are the same"},
        {"camera_set_view_mat", {a, N(3)}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_proj_mat", {a, fifteen}, "camera_set_proj_mat() - must be 16 entries in array"},
        {"camera_set_begin_script", {a, text}, "camera_set_begin_script :: invalid script reference"},
        {"camera_copy_transforms", {a, b}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error(c.name, c.args), c.want) << c.name;
    // A refused matrix leaves the camera's own.
    CCamera* cam = Camera_Find(g_CameraManager, int32_t(RValue_AsReal(&a)));
    // An unrotated view has 1 here, so the refused view matrix call above must have written
    // nothing to this entry.
    EXPECT_EQ(cam->m_view[0], 1.0f);
}
} // namespace
