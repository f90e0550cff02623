// The manifest is the one source of the shooter's indices: the code table,
// the generated header, the link record and the data file must all agree
// with it.
#include "Compiled.h"
#include "Pack/Manifest.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Loads the manifest on first use and hands every test the same object. A failed load leaves the
// flag false, so the next caller tries again and reports the error again instead of quietly using
// an empty game.
const Manifest::Game& Game()
{
    static Manifest::Game game;
    static bool loaded = false;
    if (!loaded)
    {
        std::string error;
        loaded = Manifest::Load(ORVANE_GAME_MANIFEST, game, error);
        // Not fatal, since gtest's fatal assertions need a function that returns void. The caller
        // gets the game even when loading failed.
        EXPECT_TRUE(loaded) << error;
    }
    return game;
}

TEST(ShooterManifest, EveryEventNamesTheCodeTableEntryOfItsObjectAndEvent)
{
    const CompiledFunctionEntry* code = Shooter::CodeTable();
    std::set<int32_t> used;
    for (const auto& o : Game().objects)
    {
        // Unused object indices are kept as empty entries, so each one has to be tested before it
        // is followed.
        if (!o) continue;
        for (const Manifest::Event& e : o->events)
        {
            // The range checks are fatal because the code indexes the table on the next lines.
            ASSERT_GE(e.code, 0);
            ASSERT_LT(e.code, Shooter::kCodeCount);
            EXPECT_EQ(code[e.code].name, Manifest::EventFunctionName(o->name, e)) << o->name;
            // insert reports false when the code is already in the set, which means that two
            // events claim one function.
            EXPECT_TRUE(used.insert(e.code).second) << "code " << e.code << " used twice";
        }
    }
    // Every event function of the table has exactly one event; the rest are
    // the five script functions.
    for (int32_t i = 0; i < Shooter::kCodeCount; ++i)
    {
        if (used.count(i)) continue;
        // rfind with a start of 0 can match at the beginning and nowhere else, so npos means that
        // the name does not start with the prefix.
        EXPECT_EQ(std::string(code[i].name).rfind("tsl_Object_", 0), std::string::npos) << i;
    }
    // With a table of 83 functions, that is 78 events and 5 scripts.
    EXPECT_EQ(used.size() + 5, size_t(Shooter::kCodeCount));
}

TEST(ShooterManifest, TheHeaderAndTheFixedIndicesAgreeWithTheManifest)
{
    const Manifest::Game& g = Game();
    // Compares three sources for each object: the manifest looked up by name, the header's
    // constant, and a number written here. Since the header is generated from the manifest, those
    // two would still agree after an object moved; the written number would not.
    struct Fixed
    {
        const char* name;
        int32_t header, fixed;
    };
    const Fixed objects[] = {
        {"BasicEnemy", Assets::OBJ_BasicEnemy, 0},
        {"objSineEnemyNoPow", Assets::OBJ_objSineEnemyNoPow, 2},
        {"objWarningTest", Assets::OBJ_objWarningTest, 4},
        {"objExplosion", Assets::OBJ_objExplosion, 5},
        {"objEnding", Assets::OBJ_objEnding, 6},
        {"objPow", Assets::OBJ_objPow, 7},
        {"BasicEnemyPow", Assets::OBJ_BasicEnemyPow, 10},
        {"objBasicShot", Assets::OBJ_objBasicShot, 12},
        {"objShip", Assets::OBJ_objShip, 14},
        {"objBoss", Assets::OBJ_objBoss, 21},
        {"objBossDestroyed", Assets::OBJ_objBossDestroyed, 22},
        {"objTripleEnemy", Assets::OBJ_objTripleEnemy, 23},
        {"objDoubleEnemy", Assets::OBJ_objDoubleEnemy, 24},
    };
    for (const Fixed& f : objects)
    {
        EXPECT_EQ(g.FindObject(f.name), f.fixed) << f.name;
        EXPECT_EQ(f.header, f.fixed) << f.name;
    }
    // The order of this array is the expected numbering, from sndBossMusic at 0 to
    // sndBossDestroyed at 7.
    const int32_t sounds[] = {Assets::SND_sndBossMusic, Assets::SND_sndGameStart, Assets::SND_sndConfirm,
                              Assets::SND_sndPickUp,    Assets::SND_sndShot,      Assets::SND_sndExplosion,
                              Assets::SND_sndWarning,   Assets::SND_sndBossDestroyed};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(sounds[i], i);
    // Fatal, because the first entry is read next.
    ASSERT_EQ(g.sounds.size(), 8u);
    EXPECT_TRUE(g.sounds[0]->streamed) << "the boss music streams";
    EXPECT_EQ(g.FindRoom("rmStory"), 0);
    EXPECT_EQ(g.FindRoom("rmGame"), Assets::ROOM_rmGame);
    EXPECT_EQ(Assets::ROOM_rmGame, 2);
    // The gaps have to stay. Closing them would shift what follows: rmGame would no longer be room
    // 2, nor objBoss object 21.
    EXPECT_FALSE(g.rooms[1].has_value());
    EXPECT_FALSE(g.objects[19].has_value());
    EXPECT_FALSE(g.objects[20].has_value());
}

TEST(ShooterManifest, PlacementsGiveTheMeterItsFixedIdsAndKeepEveryEnemyInTheWaves)
{
    const Manifest::Game& g = Game();
    const int32_t active = g.FindObject("objPowMeterActive"), op = g.FindObject("objPowMeterOP");
    std::vector<std::pair<int32_t, int32_t>> segments; // id, object
    std::set<int32_t> ids;
    // The starting values make a missing placement fail: with no warning, -1 is not greater than
    // lastEnemyX, and with no story controller, -1 is not 100000.
    int32_t warningX = -1, lastEnemyX = 0, story = -1;
    std::set<int32_t> kinds;
    // Climbs the chain of parents until it meets object 0, BasicEnemy, or runs out at a negative
    // parent. The object itself is looked at first, so BasicEnemy counts as an enemy too.
    auto isEnemy = [&](int32_t object)
    {
        for (int32_t o = object; o >= 0; o = g.objects[size_t(o)]->parent)
            if (o == 0) return true;
        return false;
    };
    for (const Manifest::Placement& p : g.placements)
    {
        // Ids must be unique over all rooms together, because Instance_FindById is given an id and
        // no room.
        EXPECT_TRUE(ids.insert(p.id).second) << p.id;
        // Segments are gathered in the order of the placements and are not sorted, so the loop
        // below checks their order as well as their ids.
        if (p.object == active || p.object == op) segments.push_back({p.id, p.object});
        if (p.object == g.FindObject("objStoryController") && p.room == 0) story = p.id;
        if (p.object == Assets::OBJ_objWarningTest) warningX = p.x;
        if (isEnemy(p.object))
        {
            EXPECT_EQ(p.room, Assets::ROOM_rmGame);
            // Enemies start to the right of the room's edge and come in from there. Their heights
            // stay within 45 to 348, the range in which the ship is clamped, so it can reach the
            // level of each one.
            EXPECT_GT(p.x, 640);
            EXPECT_GE(p.y, 45);
            EXPECT_LE(p.y, 348);
            lastEnemyX = std::max(lastEnemyX, p.x);
            kinds.insert(p.object);
        }
    }
    EXPECT_EQ(story, 100000);
    ASSERT_EQ(segments.size(), 6u);
    for (int32_t i = 0; i < 6; ++i)
    {
        // The six ids run from 100022 to 100027: the first three belong to the active object, the
        // last three to the OP one. The power script's tests expect segments to light in this
        // order.
        EXPECT_EQ(segments[size_t(i)].first, 100022 + i);
        EXPECT_EQ(segments[size_t(i)].first, Assets::kPowMeterSegments[i]);
        EXPECT_EQ(segments[size_t(i)].second, i < 3 ? active : op);
    }
    EXPECT_GT(warningX, lastEnemyX) << "the warning comes after the waves";
    // Every kind that a weapon or a "P" comes from is in the waves.
    for (int32_t kind : {0, 2, 8, 9, 10, 13, 23, 24})
        EXPECT_TRUE(kinds.count(kind)) << "kind " << kind;
}

TEST(ShooterManifest, LinkRecordCarriesTheTablesAndTheirCounts)
{
    // Cleared first, so a field that Link does not fill reads as null or 0 here and not as
    // leftover memory.
    CodeLinkRecord r{};
    Shooter::Link(&r);
    EXPECT_EQ(r.data, nullptr);
    // The counts are the tables' own: the game's names, then the built-ins.
    EXPECT_EQ(r.globalCount, Shooter::kGameVariableCount);
    EXPECT_EQ(r.instanceCount, Shooter::kGameVariableCount);
    EXPECT_EQ(r.functionCount, 83);
    EXPECT_EQ(r.functionCount, int32_t(Game().code.size()));
    int32_t variables = 0, functions = 0;
    // Both lists end with a null pointer and are counted by walking to it. Comparing the result
    // with the constants shows an entry too many or too few.
    while (r.variables[variables])
        ++variables;
    while (r.functions[functions])
        ++functions;
    EXPECT_EQ(variables, Shooter::kVariableRefCount);
    EXPECT_EQ(functions, Shooter::kFunctionRefCount);
    // These four names pin the border inside the one list: the game's own variables fill 0 to
    // globalCount - 1, and the built-ins start at globalCount with "visible".
    EXPECT_STREQ(r.variables[0]->name, "CloseTutorialKey");
    EXPECT_STREQ(r.variables[r.globalCount - 1]->name, "updatePowLevel");
    EXPECT_STREQ(r.variables[r.globalCount]->name, "visible");
    EXPECT_STREQ(r.variables[variables - 1]->name, "id");
    EXPECT_EQ(r.functions[0], &Shooter::Fn::sin);
    EXPECT_STREQ(r.functions[9]->name, "@@Other@@");
    EXPECT_STREQ(r.functions[11]->name, "tsl_Script_updatePowLevel");
    EXPECT_STREQ(r.functions[functions - 1]->name, "string_concat");
    // The scripts take codes 0 to 4, which leaves 5 to 82 for the 78 object events.
    const char* const first[] = {"tsl_GlobalScript_updatePowLevel", "tsl_Script_updatePowLevel",
                                 "tsl_GlobalScript_scr_sine", "tsl_Script_sine_wave", "tsl_Script_sine_between"};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(r.code[i].name, first[i]);
    EXPECT_STREQ(r.code[82].name, "tsl_Object_objStoryController_KeyPress_1");
    for (int32_t i = 0; i < r.functionCount; ++i)
    {
        // The order counts as well as the content: an event's code is a plain index into this
        // table.
        EXPECT_EQ(r.code[i].name, Game().code[size_t(i)]) << i;
        ASSERT_NE(r.code[i].ref, nullptr);
        EXPECT_STREQ(r.code[i].ref->name, r.code[i].name);
        EXPECT_NE(r.code[i].function, nullptr);
    }
    // The record must point at the very variable that the script tests read when they check that
    // every frame was popped.
    EXPECT_EQ(r.stackHead, &g_pStackTrace);
}

TEST(ShooterManifest, DamagedManifestLinesAreRefusedWithTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Each case gets past the checks before the one it is meant for. The first sprite has six
    // fields after its index; the second has the seventh and so fails later, on index 1 where 0 is
    // due. The "place" case shows the line count moving on to 2.
    const Case cases[] = {
        {"sprite 0 a 1 1 0 0 1\n", "manifest line 1: a sprite needs 7 fields"},
        {"sprite 1 a 1 1 0 0 1 ship\n", "manifest line 1: index out of order"},
        {"object 0 A Missing -\n", "manifest line 1: unknown parent 'Missing'"},
        {"object 0 A - - Collision(Nobody):3\n", "manifest line 1: unknown collision object 'Nobody'"},
        {"object 0 A - - Jump:3\n", "manifest line 1: unknown event 'Jump:3'"},
        {"room 0 r\nplace r Nobody 0 0\n", "manifest line 2: unknown object 'Nobody'"},
        {"what 0 x\n", "manifest line 1: unknown kind 'what'"},
        // The code table: every index once, none left out, scripts by their prefix.
        {"script 0 sine\n", "manifest line 1: a script needs <code index> <tsl_(Global)Script_ name>"},
        {"script 0 tsl_Script_a\nobject 0 A - - Create:0\n", "manifest line 2: code 0 named twice"},
        {"script 1 tsl_Script_a\n\n", "manifest line 2: code 0 named by nothing"},
        {"object 0 A - - Create:-1\n", "manifest line 1: code index out of range"},
    };
    for (const Case& c : cases)
    {
        // A new game for each case, so nothing read before one refusal can affect the next.
        Manifest::Game g;
        std::string error;
        EXPECT_FALSE(Manifest::Parse(c.text, g, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}
} // namespace
