// What the exception machinery holds for a game (the unhandled-exception
// handler, a pending exception) goes with that game: the next game started in
// the same process begins with none, instead of the old game's freed objects.
#include "Support/Harness.h"
#include "Support/TestGame.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"

#include <gtest/gtest.h>

namespace
{
RValue CallBuiltin(const char* name, std::vector<RValue> args)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    try
    {
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
    }
    catch (const ScriptErrorRaised&)
    {
    }
    return result;
}

TEST(ExceptionState, TheNextGameStartsWithoutTheLastGamesHandlerOrPendingException)
{
    {
        Harness::HeadlessGame game(TestGame::Build(), &TestGame::Link);
        ASSERT_TRUE(game.Start());
        CallBuiltin("exception_unhandled_handler", {RValue(0.0)});
        // A constructor that does not exist: the error stays pending, as
        // nothing in a native call catches it.
        CallBuiltin("@@NewTSLObject@@", {});
        EXPECT_TRUE(Exception_IsPending());
    }
    Harness::HeadlessGame game(TestGame::Build(), &TestGame::Link);
    ASSERT_TRUE(game.Start());
    EXPECT_FALSE(Exception_IsPending());
    EXPECT_EQ(CallBuiltin("exception_unhandled_handler", {RValue(0.0)}).Kind(), VALUE_UNDEFINED);
    CallBuiltin("@@finish_finally@@", {}); // throws the pending exception, if any were left
}
} // namespace
