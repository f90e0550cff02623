#include "Host/Dialogs.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The longest path a chooser may hand back, in bytes.
constexpr size_t kMaxChosen = 4096;

// zenity's file selection, run with an argument vector (never a shell); its
// standard output is the chosen path and a line break.
bool ZenityChooser(const char* title, std::string* chosen)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string titleArgument = std::string("--title=") + (title ? title : "");
    const char* argv[] = {"zenity", "--file-selection", titleArgument.c_str(),
                          "--file-filter=All Files (*.*) | *", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0)
    {
        close(out[0]);
        return false;
    }
    std::string text;
    char buffer[512];
    for (;;)
    {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (text.size() <= kMaxChosen) text.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Exit status 1: cancelled; anything else but 0: it could not ask.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty() || text.size() > kMaxChosen) return false;
    *chosen = text;
    return true;
}

HostFileChooser g_chooser = nullptr;
} // namespace

void Host_SetFileChooser(HostFileChooser chooser)
{
    g_chooser = chooser;
}

bool Host_ChooseFileToOpen(const char* title, std::string* chosen)
{
    if (!chosen) return false;
    std::string path;
    if (!(g_chooser ? g_chooser : ZenityChooser)(title, &path)) return false;
    // The file must exist (a chooser may hand back a name typed by hand).
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *chosen = path;
    return true;
}
