/*
 * Checks the built-ins that stand in for console, Windows 8 and UWP features by giving a fixed
 * answer. One group of tests reads the function table, finding entries by handler address or by
 * name, and compares their number, order and argument counts. The other calls built-ins by name
 * and compares the results and the notices they print. The console hook collects those notices in
 * g_printed, which is emptied before each test.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Stubs.h"

#include <map>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
std::vector<std::string> g_printed;
void Capture(const char* text)
{
    g_printed.emplace_back(text);
}

class PlaceholderBuiltins : public BuiltinFixture
{
protected:
    // The Tolvo family goes in before the stubs, an order the id comparison in the first test
    // relies on. The lookups keep a family that is already in the table from being registered
    // again.
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("os_get_config", &id)) Tolvo_RegisterBuiltins();
        if (!Function_Find("win8_share_url", &id)) Stubs_RegisterBuiltins();
    }
    void SetUp() override
    {
        g_printed.clear();
        Console_SetOutputHook(Capture);
    }
    void TearDown() override
    {
        Console_SetOutputHook(nullptr);
        BuiltinFixture::TearDown();
    }

    struct Registered
    {
        std::string name;
        TRoutine handler;
        int32_t argumentCount;
    };
    // The table entries of one handler, in registration order.
    static std::vector<Registered> EntriesOf(TRoutine handler)
    {
        std::vector<Registered> out;
        // Ids run from 0 to the count less one, so walking them gives registration order. A name
        // registered twice appears twice, since each registration has its own id.
        for (int32_t i = 0; i < Function_GetCount(); ++i)
        {
            const char* name = nullptr;
            TRoutine h = nullptr;
            int32_t count = 0;
            Function_GetEntry(i, &name, &h, &count);
            if (h == handler) out.push_back({name, h, count});
        }
        return out;
    }
};

TEST_F(PlaceholderBuiltins, EachHandlerServesItsFamiliesInOrder)
{
    struct Case
    {
        TRoutine handler;
        size_t entries;
        const char* first;
        const char* last;
    };
    // The counts cover whole handlers, so adding or removing a single name changes a number here,
    // and a change at either end of a group changes its first or last name too.
    const Case cases[] = {
        // 386 names, one of them twice.
        {Stub_ReturnMinusOne, 387, "ps4_share_screenshot_enable", "switch_mask_profanity"},
        {Stub_ReturnZero, 53, "push_local_notification", "zqc_file_sync"},
        {Stubs_Win8NotSupported, 33, "win8_livetile_tile_notification", "win8_livetile_notification_end"},
        {Stubs_UWPNotSupported, 21, "uwp_livetile_tile_clear", "uwp_device_touchscreen_available"},
    };
    for (const Case& c : cases)
    {
        const std::vector<Registered> entries = EntriesOf(c.handler);
        // Has to be an ASSERT, because front and back are undefined on an empty vector.
        ASSERT_EQ(entries.size(), c.entries) << c.first;
        EXPECT_EQ(entries.front().name, c.first);
        EXPECT_EQ(entries.back().name, c.last);
    }
    // psn_account_id_for_pad twice in a row; no other name repeats.
    std::map<std::string, int> seen;
    // Counts by name: the 387 entries fall on 386 keys, one of which reaches 2.
    for (const Registered& r : EntriesOf(Stub_ReturnMinusOne))
        ++seen[r.name];
    for (const auto& [name, n] : seen)
        EXPECT_EQ(n, name == "psn_account_id_for_pad" ? 2 : 1) << name;
    // Silent names come after the platform family, the video names between.
    int32_t stub = -1, family = -1;
    ASSERT_TRUE(Function_Find("ps4_share_screenshot_enable", &stub));
    ASSERT_TRUE(Function_Find("extension_stubfunc_string", &family));
    // Ids are handed out in registration order, so the larger id was registered later.
    EXPECT_GT(stub, family);
}

TEST_F(PlaceholderBuiltins, ArgumentCountsAsRegistered)
{
    struct Case
    {
        const char* name;
        int32_t count;
    };
    // A count of -1 stands for any number of arguments.
    const Case cases[] = {{"psn_unlock_trophy", 2},
                          {"switch_controller_support_set_all", 8},
                          {"achievement_login", 0},
                          {"switch_controller_acceleration", -1}};
    for (const Case& c : cases)
    {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
        const char* name;
        TRoutine h;
        int32_t count;
        // Reads the entry back by the id just found.
        Function_GetEntry(id, &name, &h, &count);
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST_F(PlaceholderBuiltins, FixedResultsWhateverTheArguments)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double result;
    };
    // psn_unlock_trophy is registered with two arguments and still answers -1 when called with
    // none, so the handler does not depend on what it is given.
    const Case cases[] = {
        {"psn_unlock_trophy", {Num(0), Str("trophy")}, -1},
        {"psn_unlock_trophy", {}, -1},
        {"xboxone_get_user_count", {Str("x"), Str("y"), Num(3)}, -1},
        {"achievement_login", {Num(9)}, 0},
        {"extension_stubfunc_real", {}, 0},
        {"win8_share_url", {Str("a"), Str("b")}, 0},
        {"uwp_appbar_enable", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Real(c.name, c.args), c.result) << c.name;
    // Seven calls were made and two notices are expected, which also proves that the other five
    // print nothing.
    EXPECT_EQ(g_printed, (std::vector<std::string>{"Windows8 functionality not supported\n",
                                                    "Windows UWP functionality not supported\n"}));
}

TEST_F(PlaceholderBuiltins, NoticeAtEveryCall)
{
    Call("win8_appbar_enable", {});
    Call("win8_appbar_enable", {});
    // Two calls give two notices, so the handler does not hold back a repeated message.
    EXPECT_EQ(g_printed.size(), 2u);
}
} // namespace
