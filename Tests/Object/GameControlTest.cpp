// Room order neighbours of the game family.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Object/Object_Init.h"

using namespace ObjectTest;
using DataFile::RoomDef;

namespace
{
// Before each test, loads a game of three rooms whose order lists only 2 and 0, then calls the
// room built-ins by name with one real argument and compares the number returned.
class GameControl : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        // Finding room_next stands for the whole family being registered, so an earlier
        // registration is not repeated.
        if (!Function_Find("room_next", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<RoomDef>> rooms(3);
        for (int i = 0; i < 3; ++i)
        {
            // The optionals start empty; each needs a value before its name can be set through the
            // arrow.
            rooms[size_t(i)] = RoomDef{};
            rooms[size_t(i)]->name = "r" + std::to_string(i);
        }
        // Order: 2, 0 (room 1 is not in the order).
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddRooms(rooms); }, {2, 0}));
    }
    double Real(const char* name, double arg)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id));
        RValue a{arg}, result;
        Function_CallByIndex(id, result, nullptr, nullptr, 1, &a);
        return result.val;
    }
};
} // namespace

TEST_F(GameControl, RoomNextAndPreviousFollowTheOrder)
{
    EXPECT_EQ(Real("room_next", 2), 0);
    EXPECT_EQ(Real("room_next", 0), -1); // the last room: no error
    EXPECT_EQ(Real("room_previous", 0), 2);
    EXPECT_EQ(Real("room_previous", 2), -1);
    // Room 7 is outside the loaded rooms 0 to 2 and raises, whereas running off either end of the
    // order just gives -1.
    EXPECT_THROW(Real("room_next", 7), ScriptErrorRaised);
}
