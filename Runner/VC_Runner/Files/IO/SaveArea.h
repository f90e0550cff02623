#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Where the game's files live and which paths a game may touch.
//  - bundle: the read-only folder of the game data file (by default the
//    program's own folder);
//  - save area: $XDG_DATA_HOME/<project>/ ($XDG_CONFIG_HOME with the header's
//    roaming flag), falling back to ~/.local/share and ~/.config;
//  - temporary folder (mkdtemp, mode 0700) and cache folder
//    ($XDG_CACHE_HOME/<project>/), both open to the game once created.
// Folder texts end in "/". Every file name from a script or the data file is
// mapped by LoadSave_MakeSavePath or LoadSave_MakeBundlePath: separators are
// normalised, "." and ".." resolved, containment is tested on whole path
// components, and a mapped path may not leave its folder through a symlink.

// ---------------------------------------------------------------------------
// Path pieces (pure text; "\" is read as "/").

// "/"-separated, no empty or "." components, ".." applied ("/.." stays "/").
std::string Path_Normalise(std::string_view path);
// name made absolute against base (when relative), then normalised.
std::string Path_Absolute(std::string_view name, std::string_view base);
// True when path is folder itself or lies below it (whole components).
bool Path_IsInside(std::string_view path, std::string_view folder);
// True when path, with the symlinks of its existing part resolved, still lies
// inside folder (resolved likewise). A dangling symlink on the way fails.
bool Path_StaysInside(const std::string& path, const std::string& folder);

// ---------------------------------------------------------------------------
// Folders

const std::string& Win32_GetSavePrefix();  // empty while the project name is empty
const std::string& Win32_GetBundleFolder();
std::string File_GetProgramPath();
// The game file's full path (the bundle is its folder).
void SaveArea_SetGameFilePath(const std::string& path);
// The working directory (the game file's folder), as working_directory reports it.
void SaveArea_SetWorkingDirectory(const std::string& folder);
const std::string& SaveArea_GetWorkingDirectory();
// Derives the working directory from the game file (the text up to and
// including its last separator; empty for none) and logs it on the debug
// console. Only the first call of a run has an effect.
void Variable_InitWorkingDirectory(const std::string& gameFile);
// Forgets the save prefix, bundle folder, working directory and cache folder (restart).
void SaveArea_Reset();
// A project name made safe as one folder name.
std::string SaveArea_FolderName(std::string_view projectName);

// ---------------------------------------------------------------------------
// Sandbox

void IO_SetSandboxOff(bool off);
bool IO_GetSandboxOff();

enum IOAllowList
{
    IO_READ_LIST,
    IO_WRITE_LIST,
};
void IO_AllowListAdd(IOAllowList list, const char* path, bool isDirectory);
bool IO_AllowListHasDirectory(IOAllowList list, const char* path);
bool IO_AllowListContains(IOAllowList list, const char* path);
// Empties both lists (tests; the engine only ever adds).
void IO_AllowListClear();

// Mapping: 0 with out = the mapped path, or empty when the sandbox refuses
// the name; -1 (out empty) for a null name, or an empty one for saving.
int LoadSave_MakeSavePath(const char* name, std::string& out);
int LoadSave_MakeBundlePath(const char* name, std::string& out);

// ---------------------------------------------------------------------------
// Files. Whole-file reads return a new[] buffer of size + 1 bytes whose last
// byte is 0 (the caller delete[]s it), or null; *size is untouched on failure.

bool LoadSave_SaveFileExists(const char* name);
// True when the name's save-area path holds something other than a regular
// file (a FIFO, device or folder), which no stream may read or replace.
bool LoadSave_SaveNameIsSpecial(const char* name);
bool LoadSave_BundleFileExists(const char* name);
uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size);
uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size);
// Reads a bundle file on a worker of the job system: the name is resolved
// now, and the completion gets the bytes (new[]; the completion owns them) or
// null, the size and the user value, on the worker thread. False (nothing
// queued) for a null name or completion, or when no job could be queued.
using BundleReadCompletion = void (*)(uint8_t* data, uint32_t size, void* userValue);
bool LoadSave_ReadBundleFileAsync(const char* name, BundleReadCompletion completion, void* userValue);
// Creates the missing folders, then writes the whole file.
bool LoadSave_WriteSaveFile(const char* name, const void* bytes, uint32_t count);
// The same for a path LoadSave_MakeSavePath gave (empty: refused). It reads
// no sandbox state, so a worker thread may write with it.
bool LoadSave_WriteMappedFile(const std::string& path, const void* bytes, size_t count);
bool LoadSave_DeleteSaveFile(const char* name);
// Opens a file without waiting on it: only a regular file opens (a FIFO,
// device or folder gives -1), and the descriptor blocks again once open.
// Every file a script or the data file names is opened through it.
int LoadSave_OpenRegular(const char* path, int flags, unsigned mode = 0);
bool LoadSave_FileExists(const char* path);
// fopen's modes over LoadSave_OpenRegular.
FILE* LoadSave_WFOpen(const char* path, const char* mode);
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size);
// Writes to a temporary file beside path and renames it over the old one, so
// a failed write never leaves a half-written file.
bool LoadSave_WriteWholeFile(const char* path, const void* bytes, size_t count);

bool File_Exists(const char* path);
bool File_DirectoryExists(const char* path);
bool File_CreateSingleDirectory(const char* path);
bool File_CreateDirectory(const char* path);
// Deletes the folder and everything in it; symlinks are removed, not followed.
bool File_DeleteDirectory(const char* path);
int File_Rename(const char* oldPath, const char* newPath);
std::string File_GetDrive(const char* name);
std::string File_GetExtension(const char* name);
std::string File_GetName(const char* name);
std::string File_GetCurrentDirectory();

bool File_CreateTempDirectory();
const char* File_GetTempDirectory();  // null when not created
void File_DeleteTempDirectory();      // shutdown
const char* File_CreateCacheDirectory();  // null when it cannot be made

void Win32_ShowMessage(const char* text);
// Asks for a game file; a new[] text or null when cancelled.
char* File_OpenGameDialog();
