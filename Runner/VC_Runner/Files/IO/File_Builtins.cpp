// The file built-ins: binary and text files in slots, file and directory
// tests, finds, file names, the command line and the environment.
#include "Files/Base/CSV.h"
#include "Files/Base/IniFile.h"
#include "Libs/NumberText.h"
#include "Files/Base/Console.h"
#include "Files/Base/Support.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Platform/Mutex.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Slot numbers handed to scripts run from 1 to 31. Index 0 exists in the arrays but FreeSlot
// starts at 1, so 31 binary and 31 text files can be open at once.
constexpr int32_t kSlots = 32;

// The slot owns both pointers: the path is a duplicate freed with VM_MemFree, the stream is given
// back through LoadSave_FClose. Whether the slot counts as open is kept apart, in g_BinaryInUse.
struct BinaryFileSlot
{
    // Kept for the whole life of the open file because file_bin_rewrite reopens the file by it.
    char* path = nullptr;
    // As the script gave it: 0 reads, 1 writes, 2 does both. The byte built-ins test it before
    // touching the stream, and a rewrite sets it to 1.
    int32_t mode = 0;
    LoadSaveFile* stream = nullptr;
};
// No mode here: g_TextMode holds it and doubles as the mark that the slot is taken.
struct TextFileSlot
{
    char* path = nullptr;
    LoadSaveFile* stream = nullptr;
};

BinaryFileSlot g_BinaryFiles[kSlots];
// FreeSlot looks at this flag alone, while BinarySlot wants the flag and a stream. Set it only
// after the stream is stored, and clear it whenever the stream is given up.
uint8_t g_BinaryInUse[kSlots];
TextFileSlot g_TextFiles[kSlots];
int32_t g_TextMode[kSlots]; // 0 closed, 1 reading, 2 writing

// The folder scan of file_find_first.
std::vector<std::string> g_FindNames;
// The place in g_FindNames of the name handed out last, not of the next one, so file_find_next
// steps it before reading.
size_t g_FindIndex = 0;
bool g_FindActive = false;

// Frees the old text first, because a slot that is not in use can still hold a path: file_bin_open
// stores the path before it knows whether the open succeeds.
void ReplacePath(char*& slot, const std::string& path)
{
    VM_MemFree(slot);
    slot = String_Duplicate(path.c_str());
}

// The string stays empty unless LoadSave_MakeSavePath fills it. Callers that write or create test
// for empty before they go to the disk.
std::string SavePath(const char* name)
{
    std::string path;
    LoadSave_MakeSavePath(name, path);
    return path;
}

std::string BundlePath(const char* name)
{
    std::string path;
    LoadSave_MakeBundlePath(name, path);
    return path;
}

// The save path when the save area has the name, else the bundle path when
// the bundle has it, else empty.
std::string FoundPath(const char* name)
{
    if (LoadSave_SaveFileExists(name)) return SavePath(name);
    if (LoadSave_BundleFileExists(name)) return BundlePath(name);
    return std::string();
}

// Makes the parent folder too, so that writing "a/b.txt" does not fail just because "a" is not
// there yet. An empty path is handed back untouched.
std::string PreparedSavePath(const char* name)
{
    std::string path = SavePath(name);
    if (!path.empty()) File_CreateParentDirectory(path.c_str());
    return path;
}

// Gives the lowest free number but does not reserve it: the slot stays free until the caller sets
// its flag or mode. When all 31 are taken it raises the error itself, so callers just return on a
// negative number.
int32_t FreeSlot(bool binary)
{
    for (int32_t i = 1; i < kSlots; ++i)
        if (binary ? !g_BinaryInUse[i] : g_TextMode[i] == 0) return i;
    Error_Raise("Cannot open another file (maximum exceeded).");
    return -1;
}

// The open binary slot a number names, or null after the error.
BinaryFileSlot* BinarySlot(RValue* args, const char* message)
{
    const int32_t n = Arg_GetInt32(args, 0);
    // The range test has to come first, since n is a script's number and the tests after it use it
    // as an index.
    if (n < 1 || n >= kSlots || !g_BinaryInUse[n] || !g_BinaryFiles[n].stream)
    {
        Error_Raise("%s", message);
        return nullptr;
    }
    return &g_BinaryFiles[n];
}

// The stream of a text slot opened in the wanted mode, or null after the error. One comparison
// covers a closed slot as well as a wrong mode: mode 0 matches neither 1 nor 2. Slot 3 opened for
// writing and asked for with mode 1 raises "File is not opened for reading."
LoadSaveFile* TextSlot(RValue* args, int32_t mode)
{
    const int32_t n = Arg_GetInt32(args, 0);
    if (n < 1 || n >= kSlots || g_TextMode[n] != mode || !g_TextFiles[n].stream)
    {
        Error_Raise(mode == 1 ? "File is not opened for reading." : "File not opened for writing.");
        return nullptr;
    }
    return g_TextFiles[n].stream;
}

// Attribute bits: 1 read-only, 2 hidden, 0x10 folder, 0x20 archive. Every
// regular file is archived: the system games are made for marks each file
// written so, and scripts scan for saves with that bit.
int32_t Attributes(const std::string& path, const std::string& name)
{
    struct stat st;
    // lstat describes a link itself and not its target, so a symlink gets neither the folder nor
    // the archive bit. A path that is empty or names nothing gives 0.
    if (path.empty() || lstat(path.c_str(), &st) != 0) return 0;
    int32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= 0x10;
    if (S_ISREG(st.st_mode)) a |= 0x20;
    // Read-only is judged by whether this process may write the entry, not by its permission bits.
    // A regular file ".cfg" that cannot be written comes out as 0x20 + 1 + 2 = 0x23.
    if (access(path.c_str(), W_OK) != 0) a |= 1;
    if (!name.empty() && name[0] == '.') a |= 2;
    return a;
}

// Does nothing to a slot that is already closed beyond setting its mode to 0 again, so closing
// twice is silent. The pointers are nulled because TextSlot takes a stream that is set as part of
// the proof that a slot is open.
void CloseText(int32_t n)
{
    if (g_TextMode[n] == 1 || g_TextMode[n] == 2)
    {
        VM_MemFree(g_TextFiles[n].path);
        g_TextFiles[n].path = nullptr;
        LoadSave_FClose(g_TextFiles[n].stream);
        g_TextFiles[n].stream = nullptr;
    }
    g_TextMode[n] = 0;
}

// ---------------------------------------------------------------------------
// Binary files

BUILTIN(F_FileBinOpen)
{
    // Set before anything can fail, so each early return below leaves the script with -1.
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    const int32_t mode = Arg_GetInt32(args, 1);
    // An existing save copy wins over a bundle copy. When there is neither, the save path is used,
    // so that a new file is made in the save area.
    std::string path = FoundPath(name);
    if (path.empty()) path = SavePath(name);
    // Opening for reading leaves the disk alone; only the other modes may need a folder that does
    // not exist yet.
    if (mode != 0 && !path.empty()) File_CreateParentDirectory(path.c_str());
    const int32_t slot = FreeSlot(true);
    if (slot < 0) return;
    ReplacePath(g_BinaryFiles[slot].path, path);
    LoadSaveFile* stream = path.empty() ? nullptr
                                        : LoadSave_FOpen(path.c_str(), mode == 0   ? "rb"
                                                                       : mode == 1 ? "wb"
                                                                                   : "rw");
    if (!stream)
    {
        g_pDebugConsole->Output("Error opening binary file %s\n", name ? name : "");
        return;
    }
    // The slot is claimed only here, with the stream in hand. After a failed open it stays free
    // and the next open can have it.
    g_BinaryFiles[slot].stream = stream;
    g_BinaryFiles[slot].mode = mode;
    g_BinaryInUse[slot] = 1;
    SetReal(result, slot);
}

// Empties the file by closing it and opening the stored path again with "wb+". The slot number
// stays the same for the script, but the mode is now 1, so file_bin_read_byte raises its error
// from here on.
BUILTIN(F_FileBinRewrite)
{
    BinaryFileSlot* s = BinarySlot(args, "Trying to rewrite unopened file.");
    if (!s) return;
    LoadSave_FClose(s->stream);
    s->stream = LoadSave_FOpen(s->path ? s->path : "", "wb+");
    if (!s->stream)
    {
        // The name now holds something that is no file (a folder made since
        // the open): the slot is given up rather than left without a stream.
        g_pDebugConsole->Output("Error opening binary file %s\n", s->path ? s->path : "");
        VM_MemFree(s->path);
        s->path = nullptr;
        // The distance of the pointer from the start of the array is the slot number.
        g_BinaryInUse[s - g_BinaryFiles] = 0;
        return;
    }
    LoadSave_FSeek(s->stream, 0, 0);
    s->mode = 1;
}

// The stream is closed before the path is freed and the flag cleared last; afterwards BinarySlot
// refuses the number until an open hands it out again.
BUILTIN(F_FileBinClose)
{
    BinaryFileSlot* s = BinarySlot(args, "Trying to close unopened file.");
    if (!s) return;
    LoadSave_FClose(s->stream);
    s->stream = nullptr;
    VM_MemFree(s->path);
    s->path = nullptr;
    g_BinaryInUse[s - g_BinaryFiles] = 0;
}

BUILTIN(F_FileBinPosition)
{
    if (BinaryFileSlot* s = BinarySlot(args, "File is not opened."))
        SetReal(result, LoadSave_FTell(s->stream));
}

BUILTIN(F_FileBinSize)
{
    BinaryFileSlot* s = BinarySlot(args, "File is not opened.");
    if (!s) return;
    // The size is found by moving to the end, so the position is saved and put back. With the
    // position at 10 in a file of 100 bytes, the seeks go to 100 and back to 10, and the result is
    // 100.
    const int32_t saved = LoadSave_FTell(s->stream);
    LoadSave_FSeek(s->stream, 0, 2);
    const int32_t size = LoadSave_FTell(s->stream);
    LoadSave_FSeek(s->stream, saved, 0);
    SetReal(result, size);
}

BUILTIN(F_FileBinSeek)
{
    BinaryFileSlot* s = BinarySlot(args, "File is not opened.");
    if (!s) return;
    // A negative position counts as 0. The last argument 0 measures from the start, as in fseek.
    LoadSave_FSeek(s->stream, std::max(Arg_GetInt32(args, 1), 0), 0);
}

BUILTIN(F_FileBinReadByte)
{
    SetReal(result, 0);
    BinaryFileSlot* s = BinarySlot(args, "File is not opened.");
    if (!s) return;
    uint8_t byte = 0;
    // Both a slot opened only for writing and a read that yields no byte, as at the end of the
    // file, fall through to the error; the result is then the 0 set above.
    if ((s->mode == 0 || s->mode == 2) && LoadSave_FRead(&byte, 1, 1, s->stream) == 1)
    {
        SetReal(result, byte);
        return;
    }
    Error_Raise("Error reading byte.");
}

BUILTIN(F_FileBinWriteByte)
{
    BinaryFileSlot* s = BinarySlot(args, "File is not opened.");
    if (!s) return;
    // Keeps the low eight bits only: 256 is written as 0 and 300 as 44.
    const uint8_t byte = uint8_t(Arg_GetInt32(args, 1));
    // Writing to a slot opened for reading is passed over without an error, unlike reading from
    // one opened for writing.
    if (s->mode == 1 || s->mode == 2) LoadSave_FWrite(&byte, 1, 1, s->stream);
}

// ---------------------------------------------------------------------------
// Text files

int32_t OpenText(const std::string& path, LoadSaveFile* stream, int32_t mode)
{
    // OpenText takes over the stream: it ends up in a slot or is closed here. A null stream gives
    // -1, which lets callers pass the result of an open straight in.
    if (!stream) return -1;
    const int32_t slot = FreeSlot(false);
    if (slot < 0)
    {
        // Nobody else holds the stream at this point, so it would be lost if it were not closed.
        LoadSave_FClose(stream);
        return -1;
    }
    ReplacePath(g_TextFiles[slot].path, path);
    g_TextFiles[slot].stream = stream;
    g_TextMode[slot] = mode;
    return slot;
}

BUILTIN(F_FileTextOpenRead)
{
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    const std::string path = FoundPath(name);
    if (path.empty())
    {
        g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // Asked before the open, so that with all slots taken no stream is made. OpenText asks again
    // and finds the same slot, as nothing claims one in between.
    if (FreeSlot(false) < 0) return;
    LoadSaveFile* stream = LoadSave_FOpen(path.c_str(), "rt");
    if (!stream)
    {
        g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    SetReal(result, OpenText(path, stream, 1));
}

BUILTIN(F_FileTextOpenWrite)
{
    SetReal(result, -1);
    const std::string path = PreparedSavePath(Arg_GetString(args, 0));
    // The slot test stands before the open for writing, so a script that has run out of slots gets
    // its error without the target being touched.
    if (path.empty() || FreeSlot(false) < 0) return;
    SetReal(result, OpenText(path, LoadSave_FOpen(path.c_str(), "w"), 2));
}

BUILTIN(F_FileTextOpenAppend)
{
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    const std::string path = SavePath(name);
    if (path.empty() || FreeSlot(false) < 0) return;
    // Only when the save area has no copy yet. A save copy already holds what earlier appends
    // added, and copying the bundle's file over it would lose that.
    if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
    {
        // The bundle's copy becomes the save area's before text is added.
        const std::string from = BundlePath(name);
        if (LoadSaveFile* in = LoadSave_FOpen(from.c_str(), "rb"))
        {
            File_CreateParentDirectory(path.c_str());
            // No stream when the save area holds a folder of that name; the
            // open below then fails too.
            if (LoadSaveFile* out = LoadSave_FOpen(path.c_str(), "wb"))
            {
                // The buffer of the opened bundle file holds its contents, so they go across in
                // one write instead of a read loop.
                LoadSave_FWrite(in->buffer->Data(), 1, in->buffer->Size(), out);
                LoadSave_FClose(out);
            }
            LoadSave_FClose(in);
        }
    }
    // Repeated outside the branch above, because a name that neither area knows also needs its
    // folder.
    File_CreateParentDirectory(path.c_str());
    SetReal(result, OpenText(path, LoadSave_FOpen(path.c_str(), "a+"), 2));
}

BUILTIN(F_FileTextOpenFromString)
{
    SetReal(result, -1);
    // A number is refused here and not turned into text: it gives -1 and a console line, without
    // raising an error.
    if (args[0].Kind() != VALUE_STRING)
    {
        g_pDebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = Arg_GetString(args, 0);
    if (FreeSlot(false) < 0) return;
    // "FileFromString" only fills the path of the slot. The text is cut at its first zero byte by
    // strlen, and the slot is an ordinary one in mode 1, so the read built-ins and file_text_close
    // work on it as on a file.
    SetReal(result, OpenText("FileFromString",
                             LoadSave_FOpenFromBytes(text, text ? int32_t(std::strlen(text)) : 0), 1));
}

BUILTIN(F_FileTextClose)
{
    const int32_t n = Arg_GetInt32(args, 0);
    // Only the range is checked. A number in range whose slot is closed goes to CloseText, which
    // takes it quietly.
    if (n < 1 || n >= kSlots)
    {
        Error_Raise("Trying to close text file that has not been opened.");
        return;
    }
    CloseText(n);
}

// Reads up to the end of the line but leaves the line end in the stream. From "ab\ncd" it gives
// "ab" and stops at position 2, on the newline; calling it again gives empty text until
// file_text_readln has moved past the newline.
BUILTIN(F_FileTextReadString)
{
    LoadSaveFile* f = TextSlot(args, 1);
    if (!f) return;
    std::string line;
    int c = 0;
    while (!LoadSave_FEof(f))
    {
        c = LoadSave_FGetC(f);
        if (c == '\r' || c == '\n')
        {
            // Steps back over the line end just read, so that file_text_eoln and file_text_readln
            // still find it.
            LoadSave_FSeek(f, LoadSave_FTell(f) - 1, 0);
            break;
        }
        if (c != 255) line += char(c);
    }
    SetText(result, line);
}

// Gives the rest of the line together with its line end. Only '\n' stops it: a '\r' before it is
// kept in the text, so "ab\r\n" comes back whole.
BUILTIN(F_FileTextReadln)
{
    LoadSaveFile* f = TextSlot(args, 1);
    if (!f) return;
    std::string line;
    while (!LoadSave_FEof(f))
    {
        const int c = LoadSave_FGetC(f);
        line += char(c);
        if (c == '\n') break;
    }
    SetText(result, line);
}

BUILTIN(F_FileTextReadReal)
{
    SetReal(result, 0);
    LoadSaveFile* f = TextSlot(args, 1);
    if (!f) return;
    // Stays 0 when the scan finds no number to store, so the script gets 0 and no error.
    double value = 0;
    LoadSave_FScanReal(f, &value);
    SetReal(result, value);
}

BUILTIN(F_FileTextEof)
{
    if (LoadSaveFile* f = TextSlot(args, 1)) SetReal(result, LoadSave_FEof(f) ? 1 : 0);
}

BUILTIN(F_FileTextEoln)
{
    if (LoadSaveFile* f = TextSlot(args, 1)) SetReal(result, LoadSave_FEoln(f) ? 1 : 0);
}

BUILTIN(F_FileTextWriteString)
{
    LoadSaveFile* f = TextSlot(args, 2);
    if (!f) return;
    LoadSave_FPuts(f, Arg_GetString(args, 1));
}

BUILTIN(F_FileTextWriteReal)
{
    LoadSaveFile* f = TextSlot(args, 2);
    if (!f) return;
    char text[400];
    // "%g" keeps six significant digits, so 1234567 is written as "1.23457e+06 " and 0.5 as "0.5
    // ". The trailing space keeps numbers written one after another apart.
    std::snprintf(text, sizeof text, "%g ", Arg_GetReal(args, 1));
    LoadSave_FPuts(f, text);
}

BUILTIN(F_FileTextWriteln)
{
    if (LoadSaveFile* f = TextSlot(args, 2)) LoadSave_FPuts(f, "\n");
}

// ---------------------------------------------------------------------------
// Files and folders

BUILTIN(F_FileExists)
{
    const char* name = Arg_GetString(args, 0);
    SetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

BUILTIN(F_FileDelete)
{
    const char* name = Arg_GetString(args, 0);
    // Only the save area is touched. When the bundle holds a file of the same name, file_exists
    // still gives 1 after a delete that worked, and the next open reads the bundle's copy.
    SetReal(result, LoadSave_SaveFileExists(name) && LoadSave_DeleteSaveFile(name) ? 1 : 0);
}

BUILTIN(F_FileRename)
{
    const char* from = Arg_GetString(args, 0);
    const char* to = Arg_GetString(args, 1);
    if (!LoadSave_SaveFileExists(from)) return;
    const std::string target = SavePath(to);
    // File_Rename reports success as 0, which is turned into 1 for the script. Both names are
    // taken in the save area, so a file of the bundle cannot be renamed.
    SetReal(result, !target.empty() && File_Rename(SavePath(from).c_str(), target.c_str()) == 0 ? 1 : 0);
}

// The source is read whole and closed before the target is opened, so copying a file onto itself
// does not empty it first. The result is 0 on success and -1 otherwise.
BUILTIN(F_FileCopy)
{
    SetReal(result, -1);
    const char* source = Arg_GetString(args, 0);
    const char* target = Arg_GetString(args, 1);
    const std::string from = FoundPath(source);
    std::vector<uint8_t> bytes;
    // Kept apart from the bytes, because an empty source file is a valid one and gives an empty
    // copy.
    bool have = false;
    if (FILE* in = LoadSave_WFOpen(from.c_str(), "rb"))
    {
        uint8_t block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        // A read that broke off counts as no source at all, so half a file is not written to the
        // target.
        have = !std::ferror(in);
        std::fclose(in);
    }
    else
    {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> data(LoadSave_ReadBundleFile(source, &length));
        if (data)
        {
            bytes.assign(data.get(), data.get() + length);
            have = true;
        }
    }
    if (!have)
    {
        g_pDebugConsole->Output("Unable to open source file %s\n",
                                from.empty() ? (source ? source : "") : from.c_str());
        return;
    }
    const std::string to = PreparedSavePath(target);
    LoadSaveFile* out = to.empty() ? nullptr : LoadSave_FOpen(to.c_str(), "wb");
    if (!out)
    {
        g_pDebugConsole->Output("Unable to open destination file %s\n", target ? target : "");
        return;
    }
    // Writes in pieces of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808. An empty
    // source skips the loop and leaves an empty target.
    for (size_t done = 0; done < bytes.size(); done += 4096)
        LoadSave_FWrite(bytes.data() + done, 1, int32_t(std::min<size_t>(4096, bytes.size() - done)), out);
    LoadSave_FClose(out);
    SetReal(result, 0);
}

BUILTIN(F_DirectoryExists)
{
    const char* name = Arg_GetString(args, 0);
    SetReal(result,
            File_DirectoryExists(SavePath(name).c_str()) || File_DirectoryExists(BundlePath(name).c_str())
                ? 1
                : 0);
}

BUILTIN(F_DirectoryCreate)
{
    const std::string path = SavePath(Arg_GetString(args, 0));
    SetReal(result, !path.empty() && File_CreateDirectory(path.c_str()) ? 1 : 0);
}

// True when path names the save area itself or the temporary folder itself.
bool IsAreaRoot(const std::string& path)
{
    // Both sides go through the same normalising, so the roots are compared as paths and not as
    // the script happened to spell them. A save prefix that is empty or a temporary folder that is
    // null is left out of the comparison.
    const std::string p = Path_Normalise(path);
    const std::string& save = Win32_GetSavePrefix();
    const char* temp = File_GetTempDirectory();
    return (!save.empty() && p == Path_Normalise(save)) || (temp && p == Path_Normalise(temp));
}

BUILTIN(F_DirectoryDestroy)
{
    const std::string path = SavePath(Arg_GetString(args, 0));
    if (path.empty()) return;
    // The save area itself is never removed, and a symlink named as the
    // folder is never followed to delete what it points at.
    struct stat st;
    // A missing folder, a plain file and a link all end here: lstat fails for the first and
    // reports the other two as something other than a folder. The delete below takes the path only
    // after every one of these tests.
    if (IsAreaRoot(path) || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        g_pDebugConsole->Output("directory_destroy: not removing '%s'\n", path.c_str());
        return;
    }
    File_DeleteDirectory(path.c_str());
}

BUILTIN(F_FileAttributes)
{
    const char* name = Arg_GetString(args, 0);
    const int32_t wanted = Arg_GetInt32(args, 1);
    const std::string file = File_GetName(name);
    std::string path = SavePath(name);
    struct stat st;
    // The save area's entry hides the bundle's, as when opening. lstat counts a link as present
    // even when its target is gone.
    if (path.empty() || lstat(path.c_str(), &st) != 0) path = BundlePath(name);
    // Only the bits asked for come back: a read-only regular file has 0x21, which gives 1 for a
    // wanted value of 1 and 0 for 0x10.
    SetReal(result, Attributes(path, file) & wanted);
}

// The fnmatch pattern of a mask's file part. "*.*" names every entry, dotted
// or not, as game scripts expect. A mask knows only "*" and "?": any other
// character fnmatch would read as syntax ("[" opens a set, a backslash
// escapes) stands for itself.
std::string MaskPattern(const std::string& given)
{
    std::string pattern;
    if (given == "*.*") return std::string(1, '*');
    for (char c : given)
    {
        // The mask "save[1]*.dat" becomes "save\[1\]*.dat", which matches "save[1]a.dat" but not
        // "save1.dat".
        if (c == '[' || c == ']' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// Adds to g_FindNames without clearing it, so that file_find_first can run it over two folders and
// hand out one list. Names come in the order readdir gives them.
void FindScan(const std::string& maskPath, int32_t wanted)
{
    if (maskPath.empty()) return;
    const size_t slash = maskPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : maskPath.substr(0, slash + 1);
    const std::string given = slash == std::string::npos ? maskPath : maskPath.substr(slash + 1);
    const std::string pattern = MaskPattern(given);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir))
    {
        const std::string name = e->d_name;
        // With flags 0 fnmatch lets "*" match a leading dot, so hidden files reach the attribute
        // test below and are not lost here.
        if (name == "." || name == ".." || fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        const int32_t a = Attributes(folder + name, name) & 0x37;
        // Folders are listed only when 0x10 is asked for. Other entries are listed when nothing
        // besides 0x10 is asked for, or when they have one of the wanted bits: 0 lists the files,
        // 0x10 files and folders, and 2 only hidden files.
        const bool listed = (a & 0x10) ? (wanted & 0x10) != 0 : ((wanted & ~0x10) == 0 || (wanted & a) != 0);
        if (!listed || name.size() > 8191) continue;
        bool seen = false;
        // A file that both areas hold is listed once. The save area is scanned first, so its
        // attributes decide first whether the name gets in.
        for (const std::string& n : g_FindNames)
            seen = seen || n == name;
        if (!seen) g_FindNames.push_back(name);
    }
    closedir(dir);
}

BUILTIN(F_FileFindFirst)
{
    // There is one scan for the whole program: starting a new one drops the names of the last,
    // even if that was not closed.
    g_FindNames.clear();
    g_FindActive = false;
    g_FindIndex = 0;
    const char* mask = Arg_GetString(args, 0);
    const int32_t wanted = NumberText_TruncInt32(Arg_GetReal(args, 1));
    FindScan(SavePath(mask), wanted);
    FindScan(BundlePath(mask), wanted);
    g_FindActive = !g_FindNames.empty();
    SetText(result, g_FindActive ? g_FindNames[0] : std::string());
}

BUILTIN(F_FileFindNext)
{
    // With three names file_find_first gives index 0 and the calls here give 1 and 2. The next one
    // finds 3 < 3 false and gives empty text.
    if (g_FindActive && g_FindIndex + 1 < g_FindNames.size())
    {
        SetText(result, g_FindNames[++g_FindIndex]);
        return;
    }
    // Puts the index past the end, so that later calls keep giving empty text until a new scan
    // starts.
    if (g_FindActive) g_FindIndex = g_FindNames.size();
    SetText(result, "");
}

BUILTIN(F_FileFindClose)
{
    if (g_FindActive) g_FindNames.clear();
    g_FindActive = false;
}

// ---------------------------------------------------------------------------
// File names

BUILTIN(F_FilenameName)
{
    SetText(result, File_GetName(Arg_GetString(args, 0)));
}

// The folder written in the name itself. Only when there is none is the file looked up, save area
// first, and the folder it was found in given; a bare name found nowhere gives empty text.
std::string FolderOf(const char* name)
{
    std::string dir = IO_ExtractFilePath(name, false);
    if (dir.empty())
    {
        if (LoadSave_SaveFileExists(name))
            dir = IO_ExtractFilePath(SavePath(name), false);
        else if (LoadSave_BundleFileExists(name))
            dir = IO_ExtractFilePath(BundlePath(name), false);
    }
    return dir;
}

BUILTIN(F_FilenamePath)
{
    const char* name = Arg_GetString(args, 0);
    if (!name)
    {
        Error_Raise("null string passed to filename_path");
        return;
    }
    if (!*name)
    {
        SetText(result, "");
        return;
    }
    std::string path = IO_ExtractFilePath(name, true);
    if (path.empty()) path = FolderOf(name);
    // A path that is not empty ends in a separator, so a script can append a file name directly.
    // Either kind of slash already there is kept.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
    SetText(result, path);
}

BUILTIN(F_FilenameDir)
{
    const char* name = Arg_GetString(args, 0);
    if (!name)
    {
        Error_Raise("null string passed to filename_dir");
        return;
    }
    std::string dir = FolderOf(name);
    // "saves/" becomes "saves", but a single "/" is left alone, as cutting it would turn the root
    // into no folder at all.
    if (dir.size() >= 2 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    SetText(result, dir);
}

BUILTIN(F_FilenameDrive)
{
    SetText(result, File_GetDrive(Arg_GetString(args, 0)));
}

BUILTIN(F_FilenameExt)
{
    SetText(result, File_GetExtension(Arg_GetString(args, 0)));
}

BUILTIN(F_FilenameChangeExt)
{
    const char* name = Arg_GetString(args, 0);
    const char* ext = Arg_GetString(args, 1);
    const std::string n = name ? name : "";
    const std::string e = ext ? ext : "";
    // The last dot counts: "a.b.txt" with ".dat" gives "a.b.dat". A name without a dot gets one
    // when the extension lacks it, so "save" with "txt" gives "save.txt".
    const size_t dot = n.find_last_of('.');
    if (dot != std::string::npos)
        SetText(result, n.substr(0, dot) + e);
    else if (e.empty() || e[0] == '.')
        SetText(result, n + e);
    else
        SetText(result, n + "." + e);
}

// ---------------------------------------------------------------------------
// Others

BUILTIN(F_ParameterCount)
{
    SetReal(result, Runner_GetParameterCount());
}

BUILTIN(F_ParameterString)
{
    // A number that names no parameter comes back as null here and reaches the script as empty
    // text.
    const char* p = Runner_GetParameter(Arg_GetInt32(args, 0));
    SetText(result, p ? p : "");
}

BUILTIN(F_EnvironmentGetVariable)
{
    const std::optional<std::string> value = Platform_GetEnvironmentVariable(Arg_GetString(args, 0));
    SetText(result, value ? *value : std::string());
}

// Each row is the script name, the function and its number of arguments. The functions read args
// by index without counting them, so the number must cover the highest index used.
const BuiltinFunctionEntry kFileFunctions[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_attributes", F_FileAttributes, 2},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"load_csv", F_LoadCsv, 1},
};
// Stops the build when a row is added or lost without the number being changed on purpose.
static_assert(sizeof(kFileFunctions) / sizeof(kFileFunctions[0]) == 42);

} // namespace

// Empties the slots without freeing what they hold, so File_CloseAll has to run before a second
// registration in the same process.
void File_RegisterBuiltins()
{
    for (int32_t i = 0; i < kSlots; ++i)
    {
        g_BinaryFiles[i] = BinaryFileSlot();
        g_BinaryInUse[i] = 0;
        g_TextFiles[i] = TextFileSlot();
        g_TextMode[i] = 0;
    }
    Function_AddTable(kFileFunctions);
}

void File_CloseAll()
{
    for (int32_t i = 0; i < kSlots; ++i)
    {
        // Binary files are closed in the ordinary way, with their writeBack setting left as it is;
        // only the text files below have it turned off.
        if (g_BinaryFiles[i].stream) LoadSave_FClose(g_BinaryFiles[i].stream);
        g_BinaryFiles[i].stream = nullptr;
        VM_MemFree(g_BinaryFiles[i].path);
        g_BinaryFiles[i].path = nullptr;
        g_BinaryInUse[i] = 0;
        // Text files the game left open are not written back, but what they
        // hold is freed: the next run's registration empties the slots, and
        // their streams would be lost with every run.
        if (LoadSaveFile* stream = g_TextFiles[i].stream)
        {
            stream->writeBack = false;
            LoadSave_FClose(stream);
        }
        g_TextFiles[i].stream = nullptr;
        VM_MemFree(g_TextFiles[i].path);
        g_TextFiles[i].path = nullptr;
        g_TextMode[i] = 0;
    }
    // The INI a game left open goes as its text files go, unwritten: a next
    // run in this process would read it as its own and write it into its
    // own save area at its first ini_open. So does a folder scan left open,
    // whose names file_find_next would hand to the next run.
    Ini_Discard();
    g_FindNames.clear();
    g_FindIndex = 0;
    g_FindActive = false;
}
