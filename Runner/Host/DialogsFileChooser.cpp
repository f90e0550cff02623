#include "Host/Dialogs.h"

#include <sys/stat.h>

namespace
{
// The longest path a chooser may hand back, in bytes.
constexpr size_t kMaxChosen = 4096;

// zenity's file selection of any file.
bool ZenityChooser(const char* title, std::string* chosen)
{
    std::string text;
    if (!Host_RunZenity({"--file-selection", std::string("--title=") + (title ? title : ""),
                         "--file-filter=All Files (*.*) | *"},
                        true, &text) ||
        text.size() > kMaxChosen)
        return false;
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
