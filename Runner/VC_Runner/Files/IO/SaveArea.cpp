/*
 * Turns the names a game uses into real paths, either in its writable save area or in the bundle
 * folder beside the game file, and does the reading, writing, renaming and deleting on such paths.
 * A name is made absolute and normalised as text, moved under the save prefix or the bundle when
 * it lies in the current or working folder, and then checked again with symlinks resolved. The
 * mapping functions report a refusal as an empty string, which the helpers built on them take as
 * failure. The process shares one g_state with the folders, the sandbox switch and the two allow
 * lists. Folders are worked out on first use and kept, so the header and game file must be set
 * before the first mapping, and SaveArea_Reset makes the next use work them out again.
 */
#include "Files/IO/SaveArea.h"
#include "Files/IO/WholeFileWriter.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Header.h"
#include "Host/Crash.h"
#include "Host/Dialogs.h"
#include "Platform/JobManager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Path pieces

std::string Path_Normalise(std::string_view path)
{
    // Both slashes separate parts and either one at the front makes the path absolute.
    // "\a\..\b/./c" splits into "", "a", "..", "b", ".", "c" and comes out as "/b/c".
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The bound includes size() so that the last part is handled too; j is then the end of the
    // path and i = j + 1 ends the loop.
    while (i <= path.size())
    {
        size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..")
        {
            // A ".." removes the part before it. With nothing left to remove, an absolute path
            // drops it ("/../a" gives "/a") and a relative one keeps it ("a/../../b" gives
            // "../b").
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k)
    {
        if (k)
            out += '/';
        out += parts[k];
    }
    // Apart from the root "/", the result has no trailing slash. A relative path that cancels out,
    // such as "a/..", gives an empty string.
    return out;
}

std::string Path_Absolute(std::string_view name, std::string_view base)
{
    // An absolute name ignores the base. A relative one with an empty base lands at the root:
    // "a.txt" with "" gives "/a.txt", so callers must know what an empty base means to them.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return Path_Normalise(name);
    std::string joined(base);
    joined += '/';
    joined += name;
    return Path_Normalise(joined);
}

// Compares text alone, so both sides must be normalised already; links are the business of
// Path_StaysInside. A folder counts as inside itself, and an empty folder contains nothing.
bool Path_IsInside(std::string_view path, std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder.empty())
        return false;
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    // The character after the match must be a separator, or "/save/game2" would count as inside
    // "/save/game".
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

namespace
{
// The path with the symlinks of its existing part resolved and the missing
// components appended. False for a dangling symlink or an unreadable folder.
bool ResolveExisting(const std::string& path, std::string& out)
{
    // Cuts missing components off the end of p and collects them in tail until realpath succeeds.
    // If "/save" is a link to "/data" and holds no "a", "/save/a/b.txt" goes through "/save/a" to
    // "/save", with tail "/a/b.txt", and gives "/data/a/b.txt".
    std::string p = Path_Normalise(path), tail;
    for (;;)
    {
        char buf[PATH_MAX];
        if (realpath(p.c_str(), buf))
        {
            // For the root, buf is "/" and tail starts with a slash too; normalising removes the
            // doubled one.
            out = Path_Normalise(std::string(buf) + tail);
            return true;
        }
        // Only a missing component may be cut off. Denied access, a loop of links or a file used
        // as a folder ends the search, since the real place of the path is then unknown.
        if (errno != ENOENT)
            return false;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0)
            return false;  // it exists, yet cannot be resolved: a dangling link
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || p == "/")
            return false;
        tail = p.substr(slash) + tail;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

// An empty folder would become "/", which contains every absolute path, so a caller whose folder
// may be empty has to test it first.
std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Rest of path after folder, without the separator.
std::string After(const std::string& path, std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    // Expects a path inside the folder. "/a/b/c" after "/a/b/" has n = 4 + 1 = 5 and gives "c";
    // the folder itself gives an empty string, which maps to the root of the target area.
    size_t n = folder == "/" ? 1 : folder.size() + 1;
    return n >= path.size() ? std::string() : path.substr(n);
}

// A relative value in the variable is ignored. The home folder comes from HOME if that is
// absolute, else from the password database, else "/tmp" stands in, so the result is always
// absolute.
std::string EnvFolder(const char* variable, const char* homeRelative)
{
    const char* v = std::getenv(variable);
    if (v && v[0] == '/')
        return Path_Normalise(v);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
    {
        struct passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return Path_Normalise(std::string(home) + "/" + homeRelative);
}

// The folder strings double as flags: an empty savePrefix or bundleFolder means not worked out
// yet, and an empty workingDirectory means the mappings skip that test.
struct State
{
    std::string savePrefix;
    std::string bundleFolder;
    // Normalised. While it is empty, the bundle folder is taken from the running program's own
    // path.
    std::string gameFile;
    std::string workingDirectory;
    bool workingDirectoryKnown = false;  // set from the game file once per run
    std::string tempFolder;
    bool tempCreated = false;
    pid_t tempOwner = 0;
    std::string cacheFolder;
    bool cacheCreated = false;
    bool sandboxOff = false;
    struct Entry
    {
        std::string path;  // normalised; directories end in "/"
        bool directory;
    };
    // Indexed by IOAllowList, so a value of that type must stay below 2.
    std::vector<Entry> lists[2];  // newest first
};
State g_state;
} // namespace

// Both sides are resolved, since the folder may itself be reached through a link: comparing a
// resolved path with an unresolved folder would refuse everything in it. Neither has to exist yet,
// but a side that cannot be resolved makes the answer false.
bool Path_StaysInside(const std::string& path, const std::string& folder)
{
    std::string p, f;
    return ResolveExisting(path, p) && ResolveExisting(folder, f) && Path_IsInside(p, f);
}

// ---------------------------------------------------------------------------
// Folders

std::string SaveArea_FolderName(std::string_view projectName)
{
    std::string name(projectName);
    // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there,
    // count as below 32 and turn into underscores.
    for (char& c : name)
        if (c == '/' || c == '\\' || (unsigned char)c < 32)
            c = '_';
    // Either name would make the save folder the base folder or its parent, shared with other
    // programs.
    if (name == "." || name == "..")
        name = "_";
    return name;
}

// Stays empty, and is tried again at each call, while the project name is unknown. The reference
// is to g_state's own string, so SaveArea_Reset empties what a caller still holds.
const std::string& Win32_GetSavePrefix()
{
    State& s = g_state;
    if (s.savePrefix.empty() && !g_Header.projectName.empty())
    {
        bool roaming = g_Header.flags & HEADER_ROAMING_SAVE;
        // For project "Demo" without the roaming flag, with HOME at "/home/user" and no
        // XDG_DATA_HOME, the prefix becomes "/home/user/.local/share/Demo/".
        std::string base = roaming ? EnvFolder("XDG_CONFIG_HOME", ".config") : EnvFolder("XDG_DATA_HOME", ".local/share");
        s.savePrefix = WithSlash(base) + SaveArea_FolderName(g_Header.projectName) + "/";
        g_pStartupConsole->Output("SavePrePend = %s\n", s.savePrefix.c_str());
    }
    return s.savePrefix;
}

std::string File_GetProgramPath()
{
    char buf[PATH_MAX];
    // readlink does not end the text with a zero, so one byte of the buffer is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    buf[n] = 0;
    return buf;
}

const std::string& Win32_GetBundleFolder()
{
    State& s = g_state;
    if (s.bundleFolder.empty())
    {
        // The file name is cut off and the slash kept: "/games/demo/data.bin" gives
        // "/games/demo/". A name without a slash falls back to the current folder.
        std::string file = s.gameFile.empty() ? File_GetProgramPath() : s.gameFile;
        size_t slash = file.find_last_of('/');
        const std::string cwd = File_GetCurrentDirectory();
        // With no current folder known the bundle stays unknown (empty):
        // nothing is inside it.
        if (slash != std::string::npos)
            s.bundleFolder = file.substr(0, slash + 1);
        else if (!cwd.empty())
            s.bundleFolder = WithSlash(cwd);
    }
    return s.bundleFolder;
}

void SaveArea_SetGameFilePath(const std::string& path)
{
    g_state.gameFile = Path_Normalise(path);
    // The cached folder was derived from the previous game file; clearing it makes
    // Win32_GetBundleFolder derive it anew.
    g_state.bundleFolder.clear();
}

void SaveArea_SetWorkingDirectory(const std::string& folder)
{
    g_state.workingDirectory = folder.empty() ? std::string() : WithSlash(Path_Normalise(folder));
}

const std::string& SaveArea_GetWorkingDirectory() { return g_state.workingDirectory; }

void Variable_InitWorkingDirectory(const std::string& gameFile)
{
    State& s = g_state;
    // The first call wins until SaveArea_Reset clears the flag; later calls leave the folder
    // alone, even for another game file.
    if (s.workingDirectoryKnown)
        return;
    s.workingDirectoryKnown = true;
    // A backslash is looked for only when there is no forward slash. With neither, the folder is
    // empty and counts as unknown.
    size_t separator = gameFile.find_last_of('/');
    if (separator == std::string::npos)
        separator = gameFile.find_last_of('\\');
    const std::string folder = separator == std::string::npos ? std::string() : gameFile.substr(0, separator + 1);
    SaveArea_SetWorkingDirectory(folder);
    static const char kRule[] = "#########################################################################\n";
    g_pDebugConsole->Output("%s", kRule);
    g_pDebugConsole->Output("####!!!!$$$$$$ pwd - %s\n", folder.c_str());
    g_pDebugConsole->Output("%s", kRule);
}

void SaveArea_Reset()
{
    // The sandbox switch, the allow lists and the temporary folder outlive a reset; the lists have
    // IO_AllowListClear.
    g_state.savePrefix.clear();
    g_state.bundleFolder.clear();
    g_state.gameFile.clear();
    g_state.workingDirectory.clear();
    g_state.workingDirectoryKnown = false;
    // The cache folder is named after the game, which a restart may change.
    g_state.cacheFolder.clear();
    g_state.cacheCreated = false;
}

// ---------------------------------------------------------------------------
// Sandbox

void IO_SetSandboxOff(bool off) { g_state.sandboxOff = off; }
bool IO_GetSandboxOff() { return g_state.sandboxOff; }

namespace
{
// The path as an allow-list entry holds it.
std::string EntryPath(std::string_view path, bool isDirectory, const std::string& cwd)
{
    // The trailing slash on directories is part of the stored form. File_DeleteTempDirectory
    // builds its key through this function as well, so that the exact comparison finds the entry.
    std::string p = Path_Absolute(path, cwd);
    return isDirectory ? WithSlash(p) : p;
}
} // namespace

void IO_AllowListAdd(IOAllowList list, const char* path, bool isDirectory)
{
    if (!path || !*path)
        return;
    const std::string cwd = File_GetCurrentDirectory();
    // A relative entry means nothing without a current folder.
    if (cwd.empty() && path[0] != '/')
        return;
    auto& entries = g_state.lists[list];
    // Duplicates are kept, and the newest entry goes to the front, where FindDirectory meets it
    // first.
    entries.insert(entries.begin(), {EntryPath(path, isDirectory, cwd), isDirectory});
}

namespace
{
// The directory entry that covers path, or null.
const State::Entry* FindDirectory(IOAllowList list, const std::string& path)
{
    // A match on text alone, links not considered. The pointer is into the vector, so it holds
    // only until that list changes.
    for (const State::Entry& e : g_state.lists[list])
        if (e.directory && Path_IsInside(path, e.path))
            return &e;
    return nullptr;
}

// Allowed by a list: a file entry of exactly that name (names differing in
// letter case are other files here) or a directory entry the path does not
// leave through a symlink.
bool Allowed(IOAllowList list, const std::string& path)
{
    for (const State::Entry& e : g_state.lists[list])
        if (!e.directory && e.path == path)
            return true;
    // The newest covering directory decides alone; an older entry is not tried when the link check
    // fails on this one.
    const State::Entry* dir = FindDirectory(list, path);
    return dir && Path_StaysInside(path, dir->path);
}
} // namespace

bool IO_AllowListHasDirectory(IOAllowList list, const char* path)
{
    // The path is normalised but not joined to the current folder. Entries are absolute, so a
    // relative path matches none.
    return path && FindDirectory(list, Path_Normalise(path)) != nullptr;
}

bool IO_AllowListContains(IOAllowList list, const char* path)
{
    return path && Allowed(list, Path_Normalise(path));
}

void IO_AllowListClear()
{
    g_state.lists[0].clear();
    g_state.lists[1].clear();
}

// Returns -1 only for a null or empty name. A refused name returns 0 with out empty, so callers
// have to look at the string and not at the result.
int LoadSave_MakeSavePath(const char* name, std::string& out)
{
    out.clear();
    if (!name || !*name)
        return -1;
    const std::string& prefix = Win32_GetSavePrefix();
    const std::string cwd = File_GetCurrentDirectory();
    // A relative name starts from the save prefix, so "a.txt" is in the save area at once. Until
    // the prefix is known, it starts from the current folder.
    const std::string full = Path_Absolute(name, prefix.empty() ? cwd : prefix);
    const bool allowed = Allowed(IO_WRITE_LIST, full);
    const std::string& work = g_state.workingDirectory;

    // With the sandbox off, or no prefix known, nothing is redirected and the path is used where
    // it stands, subject to the test further down.
    if (!g_state.sandboxOff && !prefix.empty())
    {
        // A path already in the save area is itself (tested first: the save
        // area may lie inside the current folder).
        std::string mapped;
        bool matched = true;
        // With the current folder at "/games/demo", the absolute name "/games/demo/x/b.txt" leaves
        // "x/b.txt", which is appended to the prefix.
        if (Path_IsInside(full, prefix))
            mapped = full;
        else if (Path_IsInside(full, cwd))
            mapped = prefix + After(full, cwd);
        else if (!work.empty() && Path_IsInside(full, work))
            mapped = prefix + After(full, work);
        else
            matched = false;
        if (matched)
        {
            mapped = Path_Normalise(mapped);
            // The text lies under the prefix by now, but a link within the save area could still
            // lead out. This also works before the save folder exists, because missing components
            // are allowed for.
            if (!Path_StaysInside(mapped, prefix))
            {
                g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
                return 0;
            }
            // Being on the write list does not stop the redirection; it only causes this message.
            if (allowed)
                g_pDebugConsole->Output("Warning! Save location - redirected to: '%s'\n", mapped.c_str());
            out = mapped;
            return 0;
        }
    }
    // Reached for paths outside the known folders, such as the temporary and cache folders, which
    // get through by their write list entries.
    if (!g_state.sandboxOff && !allowed)
    {
        g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
        return 0;
    }
    out = full;
    return 0;
}

// Unlike the save mapping, relative names start from the current folder, an empty name means the
// bundle folder itself, and the redirection happens with the sandbox off too. With the current
// folder at "/work" and the bundle at "/games/demo/", "img/a.png" becomes "/work/img/a.png" and
// then "/games/demo/img/a.png".
int LoadSave_MakeBundlePath(const char* name, std::string& out)
{
    out.clear();
    if (!name)
        return -1;
    const std::string& bundle = Win32_GetBundleFolder();
    const std::string cwd = File_GetCurrentDirectory();
    const std::string full = Path_Absolute(name, cwd);
    const std::string& work = g_state.workingDirectory;

    std::string mapped;
    // The bundle is tested first because it may lie inside the current folder. With that at
    // "/games", the file "/games/demo/a" would otherwise be mapped to "/games/demo/demo/a".
    if (Path_IsInside(full, bundle))
        mapped = full;
    else if (Path_IsInside(full, cwd))
        mapped = Path_Normalise(bundle + After(full, cwd));
    else if (!work.empty() && Path_IsInside(full, work))
        mapped = Path_Normalise(bundle + After(full, work));
    else
    {
        if (g_state.sandboxOff || Allowed(IO_READ_LIST, full))
            out = full;
        return 0;
    }
    // With the sandbox off, links that lead out of the bundle are followed; otherwise they leave
    // out empty.
    if (g_state.sandboxOff || Path_StaysInside(mapped, bundle))
        out = mapped;
    return 0;
}

// ---------------------------------------------------------------------------
// Files

int LoadSave_OpenRegular(const char* path, int flags, unsigned mode)
{
    if (!path || !*path)
        return -1;
    // Opening a FIFO blocks until its other end opens, and a device may never
    // answer: the open itself must not wait, and only a regular file is kept.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return -1;
    struct stat st;
    // The test is on the open descriptor, so it concerns the very file that will be used, even if
    // the name changes hands meanwhile. O_NONBLOCK was for the open alone and is taken off again.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The caller owns the bytes and frees them with delete[]. One zero byte follows them, not counted
// in size, so text can be used as a C string. An empty file gives a non-null buffer and size 0; on
// failure size is left untouched.
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size)
{
    int fd = LoadSave_OpenRegular(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The limit keeps the length within the 32-bit size handed back.
    if (fstat(fd, &st) != 0 || uint64_t(st.st_size) >= UINT32_MAX)
    {
        close(fd);
        return nullptr;
    }
    size_t n = size_t(st.st_size);
    std::unique_ptr<uint8_t[]> data(new uint8_t[n + 1]);
    size_t got = 0;
    while (got < n)
    {
        ssize_t r = read(fd, data.get() + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    close(fd);
    // A file that shrank while being read counts as failed; bytes added beyond the first n are
    // ignored.
    if (got != n)
        return nullptr;
    data[n] = 0;
    if (size)
        *size = uint32_t(n);
    return data.release();
}

namespace
{
// Six letters and digits for a temporary name, different on every call.
std::string TempSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static uint64_t counter = 0;
    // The counter separates calls within one process; the time and process id separate processes.
    // A clash with an existing file remains possible, and WholeFileWriter::Open then tries another
    // name.
    uint64_t v = uint64_t(std::time(nullptr)) * 6364136223846793005ull + uint64_t(getpid()) * 1442695040888963407ull +
                 (++counter) * 0x9E3779B97F4A7C15ull;
    std::string suffix;
    for (int i = 0; i < 6; ++i)
    {
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ull;
        // The array's size includes its ending zero, hence 63 - 1 = 62 letters and digits to
        // choose from.
        suffix += kLetters[v % (sizeof kLetters - 1)];
    }
    return suffix;
}
} // namespace

WholeFileWriter::~WholeFileWriter()
{
    // A descriptor still open means no Commit took place: the unfinished temporary file goes and
    // the target keeps its old content.
    if (m_fd >= 0)
    {
        close(m_fd);
        unlink(m_temp.c_str());
    }
}

bool WholeFileWriter::Open(const char* path)
{
    if (!path || !*path || m_fd >= 0)
        return false;
    m_path = path;
    // The temporary file is made with 0666 less the umask, as any new file.
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt)
    {
        // The temporary file stands beside its target, as in "save.dat.k3Xw9a", because rename can
        // replace a file in one step only within one file system.
        m_temp = m_path + "." + TempSuffix();
        m_fd = open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; a missing folder or denied access would
        // fail a hundred times over.
        if (m_fd < 0 && errno != EEXIST)
            return false;
    }
    if (m_fd < 0)
        return false;
    // A rewrite keeps the permission bits of the regular file it replaces,
    // never its set-id bits nor write access for everyone; a link is
    // replaced, never followed for its target's mode.
    struct stat old;
    // An old mode of 04757 gives 0757 after the 0777 mask and 0755 without write access for
    // others.
    if (lstat(path, &old) == 0 && S_ISREG(old.st_mode))
        fchmod(m_fd, old.st_mode & 0777 & ~mode_t(S_IWOTH));
    m_ok = true;
    return true;
}

bool WholeFileWriter::Write(const void* bytes, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    // write may take fewer bytes than asked: 10 bytes may go as 4 and then 6. After one failure
    // m_ok stays false, so later writes do nothing and Commit refuses.
    while (m_ok && done < count)
    {
        ssize_t w = write(m_fd, p + done, count - done);
        if (w < 0 && errno == EINTR)
            continue;
        m_ok = w > 0;
        if (m_ok)
            done += size_t(w);
    }
    return m_ok;
}

bool WholeFileWriter::Commit()
{
    if (m_fd < 0)
        return false;
    // The data must be on the disk before the rename gives it the target's name; otherwise a power
    // cut could leave that name on an incomplete file.
    bool ok = m_ok && fsync(m_fd) == 0;
    // close stands first in the condition so that it runs even when the sync failed. Clearing m_fd
    // then keeps the destructor from closing it again.
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    ok = ok && rename(m_temp.c_str(), m_path.c_str()) == 0;
    if (!ok)
        unlink(m_temp.c_str());
    return ok;
}

bool LoadSave_WriteWholeFile(const char* path, const void* bytes, size_t count)
{
    // Null bytes are accepted with a count of 0, which writes an empty file.
    if (!path || !*path || (!bytes && count))
        return false;
    WholeFileWriter file;
    return file.Open(path) && file.Write(bytes, count) && file.Commit();
}

bool LoadSave_FileExists(const char* path)
{
    // Opening the file means it must be readable as well, where File_Exists asks only whether a
    // regular file is there.
    int fd = LoadSave_OpenRegular(path, O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

FILE* LoadSave_WFOpen(const char* path, const char* mode)
{
    if (!path || !mode || !*path)
        return nullptr;
    // The plus counts anywhere, so "r+b" and "rb+" are the same, but the first character must be
    // r, w or a.
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0])
    {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return nullptr;
    }
    const int fd = LoadSave_OpenRegular(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    // fdopen neither creates nor truncates, so the flags above have to do that. On success the
    // FILE owns the descriptor, and fclose closes it.
    FILE* f = fdopen(fd, mode);
    if (!f)
        close(fd);
    return f;
}

bool LoadSave_SaveFileExists(const char* name)
{
    std::string path;
    // The result can be ignored: a refused name leaves the path empty, and File_Exists answers
    // false for that.
    LoadSave_MakeSavePath(name, path);
    return File_Exists(path.c_str());
}

bool LoadSave_SaveNameIsSpecial(const char* name)
{
    std::string path;
    LoadSave_MakeSavePath(name, path);
    struct stat st;
    // True for a folder, a FIFO or a device. stat follows links, so a link to a regular file is
    // not special, and a missing name is not either.
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool LoadSave_BundleFileExists(const char* name)
{
    std::string path;
    LoadSave_MakeBundlePath(name, path);
    return File_Exists(path.c_str());
}

uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size)
{
    std::string path;
    LoadSave_MakeSavePath(name, path);
    return LoadSave_ReadWholeFile(path.c_str(), size);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size)
{
    std::string path;
    LoadSave_MakeBundlePath(name, path);
    return LoadSave_ReadWholeFile(path.c_str(), size);
}

namespace
{
struct BundleRead
{
    std::string path;  // resolved on the caller's thread (empty: refused)
    BundleReadCompletion completion;
    void* userValue;
};

void RunBundleRead(void* value)
{
    // The job belongs to this function from here on and is deleted when it returns, after the
    // completion has run.
    std::unique_ptr<BundleRead> job(static_cast<BundleRead*>(value));
    uint32_t size = 0;
    uint8_t* data = job->path.empty() ? nullptr : LoadSave_ReadWholeFile(job->path.c_str(), &size);
    // Nothing here frees the bytes, so they pass to the completion, which runs on the thread that
    // runs the job. A refused name or failed read arrives as null with size 0.
    job->completion(data, data ? size : 0, job->userValue);
}
} // namespace

bool LoadSave_ReadBundleFileAsync(const char* name, BundleReadCompletion completion, void* userValue)
{
    if (!name || !completion)
        return false;
    JobManager* jobs = g_pJobManager ? g_pJobManager : JobManager_Startup();
    auto* job = new BundleRead{std::string(), completion, userValue};
    LoadSave_MakeBundlePath(name, job->path);
    // Once the job is accepted it may already have run and been deleted, so it must not be touched
    // afterwards. If it is not accepted, the completion is not called and false is returned; a
    // refused name still returns true.
    if (jobs->AddJob(RunBundleRead, job, -1, nullptr, 0, false) < 0)
    {
        delete job;
        return false;
    }
    return true;
}

bool LoadSave_WriteSaveFile(const char* name, const void* bytes, uint32_t count)
{
    std::string path;
    LoadSave_MakeSavePath(name, path);
    return LoadSave_WriteMappedFile(path, bytes, count);
}

bool LoadSave_WriteMappedFile(const std::string& path, const void* bytes, size_t count)
{
    if (path.empty())
        return false;
    // Takes a path that is mapped already. Failure to make the folder is not tested here, because
    // opening the temporary file in it then fails.
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        File_CreateDirectory(path.substr(0, slash).c_str());
    return LoadSave_WriteWholeFile(path.c_str(), bytes, count);
}

bool LoadSave_DeleteSaveFile(const char* name)
{
    std::string path;
    LoadSave_MakeSavePath(name, path);
    // unlink removes a link itself and not its target, and it fails on a folder.
    return !path.empty() && unlink(path.c_str()) == 0;
}

bool File_Exists(const char* path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool File_DirectoryExists(const char* path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool File_CreateSingleDirectory(const char* path)
{
    // Makes the last component only, and a folder that exists already gives false, unlike
    // File_CreateDirectory.
    return path && *path && mkdir(path, 0777) == 0;
}

bool File_CreateDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    if (File_DirectoryExists(path))
        return true;
    std::string p = path;
    // Without this, the parent of "/a/b/" would come out as "/a/b" and not "/a".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.find_last_of('/');
    // Parents are made first, by recursion: for "/a/b/c" with only "/a" present, the inner call
    // makes "/a/b" and this one then adds "c".
    if (slash != std::string::npos && slash > 0 && !File_CreateDirectory(p.substr(0, slash).c_str()))
        return false;
    if (File_DirectoryExists(p.c_str()))
        return true;
    // EEXIST is success only when what exists is a folder (one made by
    // another thread meanwhile), never a file of that name.
    if (mkdir(p.c_str(), 0777) != 0 && (errno != EEXIST || !File_DirectoryExists(p.c_str())))
    {
        g_pDebugConsole->Output("Error creating directory %s\n", p.c_str());
        return false;
    }
    return true;
}

namespace
{
// Deletes the folder name of the open folder parent with everything in it.
// Every step goes through descriptors and never follows a link: a folder
// swapped for a link between the check and the use is not entered.
bool DeleteTreeAt(int parent, const char* name)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A folder without write permission could not lose its entries.
    struct stat self;
    // The owner's write and search bits are added and the rest kept: 0555 becomes 0755.
    if (fstat(fd, &self) == 0 && (self.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
        fchmod(fd, (self.st_mode & 07777) | S_IWUSR | S_IXUSR);
    // From here the descriptor belongs to dir and closedir closes it; only when fdopendir fails
    // must it be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir)
    {
        close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* e = readdir(dir))
    {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            ok = false;
            break;
        }
        // A link to a folder is not a folder to this test, so the link is unlinked and its target
        // left alone. The first failure stops the deletion, and what is gone by then stays gone.
        ok = S_ISDIR(st.st_mode) ? DeleteTreeAt(fd, e->d_name) : unlinkat(fd, e->d_name, 0) == 0;
        if (!ok)
            break;
    }
    closedir(dir);
    return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}
} // namespace

bool File_DeleteDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.find_last_of('/');
    // Splits into an existing parent to open and a name within it: "/a" gives "/" and "a", and a
    // bare "b" gives "." and "b".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    // The root leaves an empty name, and "." or ".." would stand for a folder other than the one
    // the path ends in.
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/")
        return false;
    const int at = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return false;
    const bool ok = DeleteTreeAt(at, leaf.c_str());
    close(at);
    return ok;
}

int File_Rename(const char* oldPath, const char* newPath)
{
    if (!oldPath || !newPath)
        return -1;
    // A file already at the new name is kept and the rename fails, as it fails
    // on the system games are written for; a plain rename would replace it.
    if (Path_Normalise(oldPath) == Path_Normalise(newPath))
        return File_Exists(oldPath) ? 0 : -1;
    // Check and rename are one step in the kernel here, so no file can appear at the new name in
    // between.
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: the check comes first.
    struct stat st;
    // lstat counts a dangling link as a name in use, where stat would report nothing there.
    if (lstat(newPath, &st) == 0)
    {
        errno = EEXIST;
        return -1;
    }
    return rename(oldPath, newPath);
}

std::string File_GetDrive(const char*) { return std::string(); }  // no drives here

std::string File_GetExtension(const char* name)
{
    if (!name)
        return std::string();
    // The dot is part of the result, and the last one counts: "a.tar.gz" gives ".gz".
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

std::string File_GetName(const char* name)
{
    if (!name)
        return std::string();
    std::string_view n(name);
    // Either slash ends the folder part, so "a\b/c.txt" gives "c.txt"; a name ending in a slash
    // gives an empty string.
    size_t slash = n.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? n : n.substr(slash + 1));
}

std::string File_GetCurrentDirectory()
{
    // Empty when the system cannot say (the folder was removed, or its path
    // is too long): every containment check against it then fails, where
    // "/" would contain everything.
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

namespace
{
std::string SystemTempFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string folder = t && t[0] == '/' ? Path_Normalise(t) : "/tmp";
    return folder;
}
} // namespace

bool File_CreateTempDirectory()
{
    State& s = g_state;
    std::string name = SaveArea_FolderName(g_Header.projectName);
    if (name.empty())
        name = "Orvane";
    std::string templ = SystemTempFolder() + "/" + name + "." + std::to_string((long long)std::time(nullptr)) + ".XXXXXX";
    // mkdtemp writes the unique letters over the X's in the string itself, so afterwards templ is
    // the real name: "/tmp/Demo.1000.XXXXXX" may become "/tmp/Demo.1000.k3Xw9a".
    if (!mkdtemp(templ.data()))
    {
        g_pDebugConsole->Output("Unable to create temporary directory %s (%u)\n", templ.c_str(), unsigned(errno));
        return false;
    }
    s.tempFolder = templ + "/";
    s.tempCreated = true;
    s.tempOwner = getpid();
    // Every way the engine ends itself (std::exit from a failed load, an
    // unresolved name, either side of a game change) removes it too; a forked
    // copy of this process never removes its parent's.
    static bool registered = false;
    // One exit handler serves every later temporary folder, since it reads g_state when it runs.
    // If registering fails the flag stays false and the next call tries again.
    if (!registered)
        registered = std::atexit([] {
            if (g_state.tempCreated && g_state.tempOwner == getpid())
                File_DeleteTempDirectory();
        }) == 0;
    // ... and so does a signal that ends the process (a closed terminal).
    Host_RemoveFolderOnSignal(templ.c_str());
    // The folder normally lies outside both the save area and the bundle, so without these entries
    // the mappings would refuse it while the sandbox is on.
    IO_AllowListAdd(IO_READ_LIST, s.tempFolder.c_str(), true);
    IO_AllowListAdd(IO_WRITE_LIST, s.tempFolder.c_str(), true);
    return true;
}

// Points into g_state, so the text is good only until the folder is deleted or another one is
// made.
const char* File_GetTempDirectory() { return g_state.tempCreated ? g_state.tempFolder.c_str() : nullptr; }

void File_DeleteTempDirectory()
{
    if (g_state.tempCreated)
    {
        // The signal handling is told to forget the folder before it goes, so a later signal does
        // not act on a name that is no longer ours.
        Host_RemoveFolderOnSignal(nullptr);
        File_DeleteDirectory(g_state.tempFolder.c_str());
        // A folder that is gone is no longer the game's to read or write: a
        // later one of that name belongs to somebody else.
        const std::string entry = EntryPath(g_state.tempFolder, true, File_GetCurrentDirectory());
        for (auto& entries : g_state.lists)
            std::erase_if(entries, [&](const State::Entry& e) { return e.directory && e.path == entry; });
    }
    g_state.tempCreated = false;
    g_state.tempFolder.clear();
}

const char* File_CreateCacheDirectory()
{
    State& s = g_state;
    // The folder is made once, and the pointer stays good until SaveArea_Reset. Null means that
    // the project name is unknown or the folder could not be made; a later call tries again.
    if (s.cacheCreated)
        return s.cacheFolder.c_str();
    if (g_Header.projectName.empty())
        return nullptr;
    std::string folder =
        WithSlash(EnvFolder("XDG_CACHE_HOME", ".cache")) + SaveArea_FolderName(g_Header.projectName) + "/";
    if (!File_CreateDirectory(folder.c_str()))
    {
        g_pDebugConsole->Output("Unable to create cache directory %s (%u)\n", folder.c_str(), unsigned(errno));
        return nullptr;
    }
    s.cacheFolder = folder;
    s.cacheCreated = true;
    IO_AllowListAdd(IO_READ_LIST, folder.c_str(), true);
    IO_AllowListAdd(IO_WRITE_LIST, folder.c_str(), true);
    return s.cacheFolder.c_str();
}

void Win32_ShowMessage(const char* text)
{
    Graphics_PrepareModalDialog();
    // Someone who started the game from a desktop sees a box; a headless run,
    // or one without a display, has only standard error to say it on.
    if (!g_RunnerOptions.headless && Host_ShowMessageBox(Window_GetCaption(), text) != HOST_DIALOG_FAILED)
        return;
    std::fprintf(stderr, "%s\n", text ? text : "");
}

char* File_OpenGameDialog()
{
    std::string chosen;
    if (!Host_ChooseFileToOpen("Open game", &chosen))
        return nullptr;
    // The caller frees the text with delete[]; the extra byte holds the ending zero. Null means no
    // file was chosen.
    char* text = new char[chosen.size() + 1];
    std::memcpy(text, chosen.c_str(), chosen.size() + 1);
    return text;
}
