#include "Files/Base/Console.h"
#include "Files/Option/CommandLine.h"
#include "Win32/Win32.h"
#include "Files/IO/SaveArea.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A name part that may become a folder or file name: not empty and not one
// that walks the tree.
bool PartAllowed(std::string_view part)
{
    return !part.empty() && part != "." && part != "..";
}

// Moves the file `name` of the folder `dir` to the path its "@" describe.
// Every step stays below `dir`: folders are opened without following links
// and the file never replaces one that exists.
bool RestoreOne(int dir, const std::string& name)
{
    std::vector<std::string_view> parts;
    std::string_view rest(name);
    for (size_t at; (at = rest.find('@')) != std::string_view::npos; rest.remove_prefix(at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    for (std::string_view p : parts)
        if (!PartAllowed(p))
        {
            g_pDebugConsole->Output("Not restoring \"%s\": empty, \".\" or \"..\" part\n", name.c_str());
            return false;
        }

    int at = dup(dir);
    if (at < 0) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        const std::string part(parts[i]);
        // A folder that cannot be made leaves the file where it is: moving
        // it into the last folder reached would put it in the wrong place.
        if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST)
        {
            g_pDebugConsole->Output("Not restoring \"%s\": cannot create folder \"%s\"\n", name.c_str(),
                                    part.c_str());
            close(at);
            return false;
        }
        const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        at = next;
        if (at < 0)
        {
            g_pDebugConsole->Output("Not restoring \"%s\": \"%s\" is not a folder\n", name.c_str(),
                                    part.c_str());
            return false;
        }
    }
    const std::string leaf(parts.back());
    bool moved = false;
    if (renameat2(dir, name.c_str(), at, leaf.c_str(), RENAME_NOREPLACE) == 0)
        moved = true;
    else if (errno == EINVAL || errno == ENOSYS)
    {
        // File systems without no-replace renames: a hard link fails on an
        // existing name just the same.
        moved = linkat(dir, name.c_str(), at, leaf.c_str(), 0) == 0 && unlinkat(dir, name.c_str(), 0) == 0;
    }
    if (!moved)
        g_pDebugConsole->Output("Not restoring \"%s\": %s\n", name.c_str(),
                                errno == EEXIST ? "the target exists" : "move failed");
    close(at);
    return moved;
}
} // namespace

std::string Win32_GetProgramFolder()
{
    const std::string path = File_GetProgramPath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int Win32_RestoreFolders(const char* folder)
{
    if (!folder || !*folder) return 0;
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    // Names first: the folder changes while files are moved.
    std::vector<std::string> names;
    const int listing = dup(dir);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d && listing >= 0) close(listing);
    if (d)
    {
        while (const dirent* e = readdir(d))
        {
            const std::string_view n(e->d_name);
            // Plain, writable, visible files only (a hidden name starts
            // with "."); never links.
            if (n.find('@') == std::string_view::npos || n.front() == '.' || n.size() > 2048) continue;
            struct stat st;
            if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                !(st.st_mode & S_IWUSR))
                continue;
            names.emplace_back(n);
        }
        closedir(d);
    }
    int moved = 0;
    for (const std::string& n : names)
        moved += RestoreOne(dir, n) ? 1 : 0;
    close(dir);
    return moved;
}
