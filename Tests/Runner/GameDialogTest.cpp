#include "TempFolder.h"

#include "Files/IO/SaveArea.h"
#include "Host/Dialogs.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

// Asking for a game file: the chooser's answer, checked to name an existing
// file; zenity is run with an argument vector, found on the PATH.
namespace
{
class PathVariable
{
  public:
    explicit PathVariable(const std::string& front)
    {
        const char* old = std::getenv("PATH");
        m_old = old ? old : "";
        setenv("PATH", (front + ":" + m_old).c_str(), 1);
    }
    ~PathVariable() { setenv("PATH", m_old.c_str(), 1); }

  private:
    std::string m_old;
};

std::string g_answer;
bool g_answers = true;
bool Scripted(const char*, std::string* chosen)
{
    *chosen = g_answer;
    return g_answers;
}

TEST(GameDialog, ScriptedChooserAnswersTheGameDialog)
{
    TempFolder dir;
    dir.Write("game.win", std::string("FORM"));
    Host_SetFileChooser(Scripted);
    struct Case
    {
        std::string answer;
        bool answers;
        const char* expected;  // null: no file
    };
    const Case cases[] = {
        {dir / "game.win", true, "game.win"},
        {dir / "game.win", false, nullptr},  // cancelled
        {dir / "absent.win", true, nullptr},
        {dir.path, true, nullptr},           // a folder is not a game file
        {"", true, nullptr},
    };
    for (const Case& c : cases)
    {
        g_answer = c.answer;
        g_answers = c.answers;
        char* chosen = File_OpenGameDialog();
        if (c.expected)
        {
            ASSERT_NE(chosen, nullptr) << c.answer;
            EXPECT_EQ(std::string(chosen), dir / c.expected);
        }
        else
            EXPECT_EQ(chosen, nullptr) << c.answer;
        delete[] chosen;
    }
    Host_SetFileChooser(nullptr);
}

// The system's chooser runs the zenity found on the PATH: here a stand-in
// script that prints the file named in the environment, or cancels.
TEST(GameDialog, ZenityOnThePath)
{
    TempFolder dir;
    dir.Write("chosen file.win", std::string("FORM"));
    dir.Write("zenity", std::string("#!/bin/sh\n"
                                    "echo \"$@\" > \"$ZENITY_TEST_ARGS\"\n"
                                    "[ -n \"$ZENITY_TEST_ANSWER\" ] || exit 1\n"
                                    "printf '%s\\n' \"$ZENITY_TEST_ANSWER\"\n"));
    ASSERT_EQ(chmod((dir / "zenity").c_str(), 0755), 0);
    PathVariable path(dir.path);
    setenv("ZENITY_TEST_ARGS", (dir / "args.txt").c_str(), 1);

    setenv("ZENITY_TEST_ANSWER", (dir / "chosen file.win").c_str(), 1);
    std::string chosen;
    ASSERT_TRUE(Host_ChooseFileToOpen("Open game", &chosen));
    EXPECT_EQ(chosen, dir / "chosen file.win");
    std::ifstream args(dir / "args.txt");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "--file-selection --title=Open game --file-filter=All Files (*.*) | *");

    setenv("ZENITY_TEST_ANSWER", "", 1);  // cancelled
    EXPECT_FALSE(Host_ChooseFileToOpen("Open game", &chosen));
    unsetenv("ZENITY_TEST_ANSWER");
    unsetenv("ZENITY_TEST_ARGS");
}

TEST(GameDialog, NoZenityMeansNoChoice)
{
    TempFolder dir;
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", dir.path.c_str(), 1);  // nothing to run here
    std::string chosen = "unchanged";
    EXPECT_FALSE(Host_ChooseFileToOpen("Open game", &chosen));
    EXPECT_EQ(chosen, "unchanged");
    setenv("PATH", saved.c_str(), 1);
}
} // namespace
