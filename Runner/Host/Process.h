#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Processes, the memory and pipes they share, and the environment. A new
// process is started from an argument vector with posix_spawn: nothing is
// ever handed to a shell, so blanks, quotes and shell characters in an
// argument reach the child as they stand.

struct HostSpawnRequest
{
    std::string program;                // full path of the executable
    std::vector<std::string> arguments; // argv, the program's name first
    std::string folder;                 // the child's current folder; empty: ours
    // Descriptors the child keeps under the same numbers. Everything else the
    // engine opens is close-on-exec, so nothing else leaks into the child.
    std::vector<int> inherit;
};

// Starts the process; its id, or -1 with the system error in *error.
int32_t Host_SpawnProcess(const HostSpawnRequest& request, int* error);

enum class HostProcessState
{
    Running,
    Exited, // *exitCode holds the exit code (128 + n after signal n)
    Failed, // not a child of ours (or already waited for)
};
// Tests once, without blocking, whether a child process has ended; an ended
// child is reaped.
HostProcessState Host_PollProcess(int32_t pid, int32_t* exitCode);
// Waits until the child has ended; its exit code, or -1 when it is not ours.
int32_t Host_WaitProcess(int32_t pid);

// Orphaned descendants become this process's children, so that a process
// started by a child of ours can still be waited for after that child ended.
bool Host_AdoptOrphans();

// This program's full path; empty when the system does not say.
std::string Host_GetExecutablePath();

// ---------------------------------------------------------------------------
// Shared memory: an anonymous, zero-filled object that a child inherits as a
// descriptor. Create returns the descriptor (close-on-exec) or -1; the
// object's size is sealed.
int Host_CreateSharedMemory(size_t size, int* error);
// Maps the object read-write; null with *error on failure, and for any
// descriptor that is not an object made above of exactly size bytes.
void* Host_MapSharedMemory(int fd, size_t size, int* error);
void Host_UnmapSharedMemory(void* address, size_t size);

// A pipe, both ends close-on-exec; the write end does not block (a full pipe
// refuses the write instead of stalling the writer).
bool Host_CreatePipe(int* readEnd, int* writeEnd);
// Writes all of a record of at most 512 bytes in one piece (pipes keep such
// writes whole); false when it cannot be written now.
bool Host_WritePipe(int fd, const void* bytes, size_t count);
// Reads exactly count bytes, blocking; false at the end of the pipe or on error.
bool Host_ReadPipe(int fd, void* bytes, size_t count);
// Marks an inherited descriptor close-on-exec; false when it is not open.
bool Host_KeepDescriptorPrivate(int fd);
void Host_CloseDescriptor(int fd);

// ---------------------------------------------------------------------------
// Environment.
bool Host_GetEnvironment(const char* name, std::string* value);
void Host_SetEnvironment(const char* name, const char* value);
void Host_UnsetEnvironment(const char* name);
