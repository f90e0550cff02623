// The shape queries and place tests over a second game's own sprites: a
// precise L-shaped mask, a rotated-rectangle mask, a plain box and a one
// pixel dot, turned, scaled and mirrored, with and without the collision
// compatibility option.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"

#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;
using DataFile::SpriteDef;

namespace
{
enum : int32_t
{
    L_SHAPE = 0, // 8 x 8 precise, origin (0, 0): column 0 and row 7 solid
    ROTATED = 1, // 16 x 16 rotated rectangle, origin (8, 8)
    BOX = 2,     // 16 x 16 box, origin (8, 8)
    DOT = 3,     // 1 x 1 box, origin (0, 0)
};

std::vector<uint8_t> LMask()
{
    std::vector<uint8_t> bits(8, 0x80); // column 0
    bits[7] = 0xff;                     // row 7
    return bits;
}

class MaskShapes : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("collision_point", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        m_compat = g_Options.collisionCompat;
        std::vector<std::optional<ObjectDef>> o(4);
        const char* names[] = {"oL", "oRotated", "oBox", "oDot"};
        for (int32_t i = 0; i < 4; ++i)
        {
            o[size_t(i)] = ObjectDef{};
            o[size_t(i)]->name = names[i];
            o[size_t(i)]->sprite = uint32_t(i);
        }
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             std::vector<DataFile::Ref> entries;
                             w.AddTexturePages({{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}}, &entries);
                             SpriteDef l;
                             l.name = "sL";
                             l.width = l.height = 8;
                             l.bboxRight = l.bboxBottom = 7;
                             l.frames = {0};
                             l.masks = {LMask()};
                             SpriteDef rotated;
                             rotated.name = "sRotated";
                             rotated.width = rotated.height = 16;
                             rotated.xorigin = rotated.yorigin = 8;
                             rotated.bboxRight = rotated.bboxBottom = 15;
                             rotated.collisionKind = 2;
                             rotated.frames = {0};
                             SpriteDef box = rotated;
                             box.name = "sBox";
                             box.collisionKind = 0;
                             SpriteDef dot;
                             dot.name = "sDot";
                             dot.collisionKind = 0;
                             dot.frames = {0};
                             w.AddSprites({l, rotated, box, dot}, 2, entries);
                             w.AddObjects(o, 15);
                         }));
        Room_RunRooms().assign(1, UseRoom());
        Room_SetCurrentIndex(0);
        m_room = nullptr;
    }
    void TearDown() override
    {
        g_Options.collisionCompat = m_compat;
        Run_ClearDeferredLists();
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    CInstance* Make(int32_t object, float x, float y) { return Room_GetCurrent()->AddNewInstance(x, y, object); }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr, CInstance* other = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, other ? other : self, int(args.size()), args.data());
        return result;
    }
    static int32_t Id(const RValue& v) { return v.Kind() == VALUE_REF ? v.v32 : int32_t(v.val); }
    // A shape query of one object, its answer as an instance id or -4.
    int32_t Shape(const std::string& shape, std::vector<float> coords, int32_t object, bool precise)
    {
        std::vector<RValue> args;
        for (float c : coords)
            args.emplace_back(double(c));
        args.emplace_back(double(object));
        args.emplace_back(double(precise));
        args.emplace_back(0.0);
        return Id(Call(("collision_" + shape).c_str(), args));
    }
    // Its box taken again after a change of the compatibility option.
    static void Reset(CInstance* inst, float x)
    {
        inst->SetPosition(x + 1000, 100);
        inst->SetPosition(x, 100);
    }
    static void Place(CInstance* inst, float x, float y, float xscale, float yscale, float angle)
    {
        inst->SetImageXScale(xscale);
        inst->SetImageYScale(yscale);
        inst->SetImageAngle(angle);
        inst->SetPosition(x, y);
    }
    bool m_compat = false;
};
} // namespace

// With a target, place_empty asks what instance_place asks: -1 and -2 name
// no instance there, while place_meeting takes them as self and other.
TEST_F(MaskShapes, PlaceEmptyWithATargetTakesSelfAndOtherAsNothing)
{
    CInstance* me = Make(BOX, 100, 100);
    CInstance* them = Make(BOX, 104, 100);
    struct Case
    {
        const char* call;
        const char* builtin;
        RValue target;
        double expected;
    };
    auto oneOf = [](double target)
    {
        RValue array;
        RValue_SetArray(&array, Array_Create());
        GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(array.pArray->m_pHolder));
        RValueArray_Resize(array.pArray, 1);
        *RValueArray_Item(array.pArray, 0) = RValue(target);
        return array;
    };
    const RValue otherInArray = oneOf(-2), selfInArray = oneOf(-1);
    const Case cases[] = {
        {"place_empty(x, y, other)", "place_empty", RValue(-2.0), 1},
        {"place_empty(x, y, self)", "place_empty", RValue(-1.0), 1},
        {"place_empty(x, y, [other])", "place_empty", otherInArray, 1},
        {"place_empty(x, y, [self])", "place_empty", selfInArray, 1},
        {"place_empty(x, y, oBox)", "place_empty", RValue(double(BOX)), 0},
        {"place_meeting(x, y, other)", "place_meeting", RValue(-2.0), 1},
        {"place_meeting(x, y, [other])", "place_meeting", otherInArray, 1},
        {"place_meeting(x, y, self)", "place_meeting", RValue(-1.0), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Call(c.builtin, {RValue(100.0), RValue(100.0), c.target}, me, them).val, c.expected);
    }
}

// A box turned 45 degrees collides by its widened box; a rotated-rectangle
// mask only where the turned square lies, for every shape and for pairs.
TEST_F(MaskShapes, ATurnedRotatedRectangleMissesTheCornersOfItsBox)
{
    CInstance* box = Make(BOX, 100, 100);
    CInstance* rotated = Make(ROTATED, 300, 100);
    box->SetImageAngle(45);
    rotated->SetImageAngle(45);
    struct Case
    {
        const char* what;
        const char* shape;
        std::vector<float> coords; // around (100, 100)
        bool rotatedHits;
    };
    const Case cases[] = {
        {"point in the corner", "point", {90, 90}, false},
        {"point in the square", "point", {99.5f, 89}, true},
        {"rectangle over the corner", "rectangle", {88.8f, 88.8f, 92, 92}, false},
        {"rectangle over the middle", "rectangle", {98, 80, 101, 120}, true},
        {"line across the corner", "line", {88, 92, 92, 88}, false},
        {"line through the middle", "line", {80, 80, 120, 120}, true},
        {"circle in the corner", "circle", {90, 90, 2}, false},
        {"circle on the edge", "circle", {93, 93, 2}, true},
        {"ellipse in the corner", "ellipse", {88, 88, 92, 92}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shape(c.shape, c.coords, BOX, false), box->m_id);
        std::vector<float> moved = c.coords;
        moved[0] += 200;
        if (std::string(c.shape) != "point" && std::string(c.shape) != "circle") moved[2] += 200;
        for (bool precise : {false, true})
            EXPECT_EQ(Shape(c.shape, moved, ROTATED, precise), c.rotatedHits ? rotated->m_id : -4);
    }
    // A dot in the corner of the widened box meets the box only.
    CInstance* dot = Make(DOT, 0, 0);
    for (float x : {90.0f, 290.0f})
    {
        SCOPED_TRACE(x);
        EXPECT_EQ(Call("place_meeting", {RValue(double(x)), RValue(90.0), RValue(-3.0)}, dot).val, x < 200 ? 1 : 0);
        EXPECT_EQ(Call("place_meeting", {RValue(double(x + 9.5f)), RValue(90.0), RValue(-3.0)}, dot).val, 1);
    }
}

// The L's solid pixels where a turned, scaled or mirrored instance shows
// them, asked by every precise shape; the box tests hit anywhere in the box.
TEST_F(MaskShapes, PreciseShapesFollowTheTransformedMask)
{
    CInstance* l = Make(L_SHAPE, 50, 50);
    struct Case
    {
        const char* what;
        float xscale, yscale, angle;
        const char* shape;
        std::vector<float> coords;
        bool hit;
    };
    // Unturned the L is column x 50, y 50..57 and row y 57, x 50..57.
    const Case cases[] = {
        {"point on the column", 1, 1, 0, "point", {50, 53}, true},
        {"point in the hollow", 1, 1, 0, "point", {54, 53}, false},
        {"rectangle in the hollow", 1, 1, 0, "rectangle", {52, 51, 56, 56}, false},
        {"rectangle reaching the row", 1, 1, 0, "rectangle", {52, 51, 56, 57}, true},
        {"line in the hollow", 1, 1, 0, "line", {52, 50, 57, 55}, false},
        {"line reaching the row", 1, 1, 0, "line", {52, 51, 57, 58}, true},
        {"ellipse in the hollow", 1, 1, 0, "ellipse", {52, 51, 56, 55}, false},
        {"ellipse over the row", 1, 1, 0, "ellipse", {52, 54, 56, 58}, true},
        // Mirrored: column x 49, y 50..57; row y 57, x 42..49.
        {"mirrored: point on the column", -1, 1, 0, "point", {49, 53}, true},
        {"mirrored: point in the hollow", -1, 1, 0, "point", {43, 53}, false},
        {"mirrored: ellipse in the hollow", -1, 1, 0, "ellipse", {43, 51, 47, 55}, false},
        {"mirrored: ellipse over the row", -1, 1, 0, "ellipse", {43, 53, 47, 58}, true},
        {"mirrored: rectangle over the row", -1, 1, 0, "rectangle", {43, 56, 44, 57}, true},
        // Flipped: column x 50, y 42..49; row y 42, x 50..57.
        {"flipped: point on the row", 1, -1, 0, "point", {53, 42}, true},
        {"flipped: point in the hollow", 1, -1, 0, "point", {53, 45}, false},
        {"flipped: line in the hollow", 1, -1, 0, "line", {52, 44, 57, 49}, false},
        {"flipped: steep line over the row", 1, -1, 0, "line", {52, 49, 57, 41}, true},
        // Turned 90: row y 49, x 50..57; column x 57, y 42..49.
        {"turned: point on the row", 1, 1, 90, "point", {53, 49}, true},
        {"turned: point on the column", 1, 1, 90, "point", {57, 45}, true},
        {"turned: point in the hollow", 1, 1, 90, "point", {53, 45}, false},
        {"turned: rectangle in the hollow", 1, 1, 90, "rectangle", {52, 44, 55, 47}, false},
        {"turned: rectangle reaching the row", 1, 1, 90, "rectangle", {52, 44, 55, 49}, true},
        // Scaled 2: column x 50..51, y 50..65; row y 64..65.
        {"scaled: point on the column", 2, 2, 0, "point", {51, 60}, true},
        {"scaled: point in the hollow", 2, 2, 0, "point", {52, 60}, false},
        {"scaled: line in the hollow", 2, 2, 0, "line", {53, 52, 63, 62}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Place(l, 50, 50, c.xscale, c.yscale, c.angle);
        EXPECT_EQ(Shape(c.shape, c.coords, L_SHAPE, true), c.hit ? l->m_id : -4);
        EXPECT_EQ(Shape(c.shape, c.coords, L_SHAPE, false), l->m_id);
    }
}

// The compatibility option: inclusive box edges with a margin of 1, whole
// numbers for boxes, and precise pairs tested at rounded positions.
TEST_F(MaskShapes, CompatibilityModeCountsInclusiveEdges)
{
    CInstance* a = Make(BOX, 100, 100);
    CInstance* b = Make(BOX, 0, 0);
    struct Case
    {
        const char* what;
        bool compat;
        float bx; // b's x, both at y 100
        bool meet;
    };
    const Case cases[] = {
        {"edge to edge", false, 116, false},
        {"edge to edge, compatible", true, 116, false},
        {"one column shared, compatible", true, 115, true},
        {"overlap of 0.4 without a pixel centre", false, 115.6f, false},
        {"overlap of 0.6 over a pixel centre", false, 115.4f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_Options.collisionCompat = c.compat;
        Reset(a, 100);
        Reset(b, c.bx);
        EXPECT_EQ(Call("place_meeting", {RValue(double(c.bx)), RValue(100.0), RValue(-3.0)}, b).val, c.meet);
    }
    struct Edge
    {
        bool compat;
        float x;
        bool hit;
    };
    // a's box: 92..108 exclusive, or 92..107 inclusive.
    const Edge edges[] = {{false, 107.9f, true}, {false, 108, false}, {true, 107.9f, true},
                          {true, 108, false},    {true, 91.9f, false}, {false, 91.9f, false}};
    for (const Edge& e : edges)
    {
        SCOPED_TRACE(std::to_string(e.compat) + " " + std::to_string(e.x));
        g_Options.collisionCompat = e.compat;
        Reset(a, 100);
        b->SetPosition(0, 0);
        EXPECT_EQ(Shape("point", {e.x, 100}, BOX, false), e.hit ? a->m_id : -4);
    }
    // An unscaled precise instance is tested at its position rounded, ties to
    // even: the L at 2.5 stands at 2, at 3.5 at 4.
    g_Options.collisionCompat = true;
    a->SetPosition(500, 500);
    CInstance* l = Make(L_SHAPE, 2.5f, 0);
    CInstance* dot = Make(DOT, 50, 50);
    EXPECT_EQ(Call("place_meeting", {RValue(2.0), RValue(3.0), RValue(double(L_SHAPE))}, dot).val, 1);
    EXPECT_EQ(Call("place_meeting", {RValue(3.0), RValue(3.0), RValue(double(L_SHAPE))}, dot).val, 0);
    l->SetPosition(3.5f, 0);
    EXPECT_EQ(Call("place_meeting", {RValue(4.0), RValue(3.0), RValue(double(L_SHAPE))}, dot).val, 1);
    EXPECT_EQ(Call("place_meeting", {RValue(5.0), RValue(3.0), RValue(double(L_SHAPE))}, dot).val, 0);
}

// Between rooms nothing is found, and place_empty answers that self's place
// is empty.
TEST_F(MaskShapes, WithoutARoomNothingIsMet)
{
    CInstance* me = Make(BOX, 100, 100);
    Make(BOX, 100, 100);
    CRoom* room = Room_GetCurrent();
    Room_SetCurrent(nullptr);
    const int32_t list = DS_ListCreate();
    const RValue here[] = {RValue(100.0), RValue(100.0)};
    EXPECT_EQ(Call("place_empty", {here[0], here[1]}, me).val, 1);
    EXPECT_EQ(Call("place_empty", {here[0], here[1], RValue(double(BOX))}, me).val, 1);
    EXPECT_EQ(Call("place_free", {here[0], here[1]}, me).val, 1);
    EXPECT_EQ(Call("place_meeting", {here[0], here[1], RValue(-3.0)}, me).val, 0);
    EXPECT_EQ(Id(Call("instance_place", {here[0], here[1], RValue(-3.0)}, me)), -4);
    EXPECT_EQ(Call("instance_place_list", {here[0], here[1], RValue(-3.0), RValue(double(list)), RValue(1.0)}, me).val,
              0);
    for (const char* shape : {"point", "circle"})
        EXPECT_EQ(Shape(shape, std::string(shape) == "point" ? std::vector<float>{100, 100}
                                                             : std::vector<float>{100, 100, 5},
                        -3, true),
                  -4)
            << shape;
    for (const char* shape : {"rectangle", "line", "ellipse"})
        EXPECT_EQ(Shape(shape, {90, 90, 110, 110}, -3, true), -4) << shape;
    EXPECT_EQ(DS_GetList(list)->Size(), 0);
    DS_ListDestroy(list);
    Room_SetCurrent(room);
}

// An instance without a sprite collides by its mask_index: the shapes find it
// through the collision tree and the lists, by the mask's own kind.
TEST_F(MaskShapes, AMaskWithoutASpriteCollidesByItsOwnKind)
{
    CInstance* turned = Make(BOX, 100, 100);
    turned->SetSpriteIndex(-1);
    turned->SetMaskIndex(ROTATED);
    turned->SetImageAngle(45);
    CInstance* l = Make(DOT, 0, 0);
    l->SetSpriteIndex(-1);
    l->SetMaskIndex(L_SHAPE);
    EXPECT_EQ(Shape("rectangle", {95, 95, 105, 105}, -3, true), turned->m_id);
    EXPECT_EQ(Shape("rectangle", {88.8f, 88.8f, 92, 92}, -3, false), -4); // a corner of its box
    EXPECT_EQ(Shape("line", {95, 95, 105, 105}, -3, true), turned->m_id);
    EXPECT_EQ(Shape("point", {100, 100}, BOX, true), turned->m_id);
    EXPECT_EQ(Shape("rectangle", {0, 5, 3, 7}, DOT, true), l->m_id);
    EXPECT_EQ(Shape("rectangle", {2, 2, 5, 5}, DOT, true), -4); // the L's hollow
    // The L's row (7 below its place) reaches into the turned square's top
    // corner, or stops above its box.
    EXPECT_EQ(Call("place_meeting", {RValue(96.0), RValue(83.0), RValue(-3.0)}, l).val, 1);
    EXPECT_EQ(Call("place_meeting", {RValue(96.0), RValue(79.0), RValue(-3.0)}, l).val, 0);
}
