/*
 * Starts and reaps child processes and provides the sealed memory blocks and pipes they share with
 * their parent. The parent creates a block or pipe and lists its descriptor in the request's
 * inherit list, which keeps it open across the spawn. The child maps the block with the same size,
 * and Host_KeepDescriptorPrivate can then stop its own children from inheriting the descriptor. A
 * child's exit status can be collected once, by Host_PollProcess or Host_WaitProcess.
 */
#include "Host/Process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// exit(3) gives 3 and death by signal 9 gives 137, the same value as a plain exit(137).
int ExitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

int32_t Host_SpawnProcess(const HostSpawnRequest& request, int* error)
{
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (request.program.empty() || request.arguments.empty())
    {
        *error = EINVAL;
        return -1;
    }
    // The pointers borrow the request's strings, which must stay unchanged until posix_spawn
    // returns. The closing null marks the end of the vector.
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 1);
    for (const std::string& a : request.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if ((*error = posix_spawn_file_actions_init(&actions)) != 0) return -1;
    int rc = 0;
    // dup2 onto itself clears close-on-exec in the child only.
    for (int fd : request.inherit)
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, fd, fd);
    // The folder change happens in the child before the program is started, so a relative program
    // path would be looked up from the new folder.
    if (rc == 0 && !request.folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, request.program.c_str(), &actions, nullptr, argv.data(), environ);
    // Reached whether or not a step failed: rc keeps the first error and skips the later steps, so
    // the actions are released on each path.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        *error = rc;
        return -1;
    }
    return int32_t(pid);
}

// After Exited the child has been reaped and its id may be reused, so the caller must stop polling
// that id.
HostProcessState Host_PollProcess(int32_t pid, int32_t* exitCode)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid_t(pid), &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return HostProcessState::Running;
    if (r < 0) return HostProcessState::Failed;
    if (exitCode) *exitCode = ExitCodeOf(status);
    return HostProcessState::Exited;
}

int32_t Host_WaitProcess(int32_t pid)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid_t(pid), &status, 0);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : ExitCodeOf(status);
}

// The setting is not passed on to forked children. Adopted processes must be waited for by their
// id, or they stay as zombies once they end.
bool Host_AdoptOrphans()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::string Host_GetExecutablePath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length comes from its result.
    return std::string(path, size_t(n));
}

namespace
{
constexpr char kSharedName[] = "orvane-shared";
// The seals a shared block carries: its size can no longer change, and no
// file opened by name can carry them (only memory objects take seals).
constexpr int kSharedSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// True when fd is a memory object made by Host_CreateSharedMemory, of size bytes.
bool IsSharedBlock(int fd, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != uint64_t(size)) return false;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSharedSeals) != kSharedSeals) return false;
    char link[64], target[128];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    // "/memfd:<name> (deleted)"
    const std::string expected = std::string("/memfd:") + kSharedName + " ";
    // The space after the name makes the match exact: a longer name that merely starts with the
    // same text fails.
    return std::strncmp(target, expected.c_str(), expected.size()) == 0;
}
} // namespace

int Host_CreateSharedMemory(size_t size, int* error)
{
    int fd = memfd_create(kSharedName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The size must be set before the seals go on, because a block sealed against growing refuses
    // ftruncate.
    if (fd >= 0 && (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, kSharedSeals) != 0))
    {
        // close may change errno, so the first error is saved across it.
        const int e = errno;
        close(fd);
        errno = e;
        fd = -1;
    }
    if (fd < 0 && error) *error = errno;
    return fd;
}

void* Host_MapSharedMemory(int fd, size_t size, int* error)
{
    // Only a block this host made, of exactly the size asked for: a
    // descriptor named in the environment may be any file (mapping a shorter
    // one would also fault on first touch).
    if (fd < 0 || !IsSharedBlock(fd, size))
    {
        if (error) *error = fd < 0 ? EBADF : EINVAL;
        return nullptr;
    }
    // The mapping outlives the descriptor, which may be closed afterwards; unmapping needs the
    // same size again.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
    {
        if (error) *error = errno;
        return nullptr;
    }
    return p;
}

void Host_UnmapSharedMemory(void* address, size_t size)
{
    if (address) munmap(address, size);
}

bool Host_CreatePipe(int* readEnd, int* writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Set on the write end alone, since Host_ReadPipe relies on a read end that blocks.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    *readEnd = fds[0];
    *writeEnd = fds[1];
    return true;
}

bool Host_WritePipe(int fd, const void* bytes, size_t count)
{
    // 512 is the smallest atomic pipe write POSIX guarantees, so records from several writers do
    // not mix.
    if (fd < 0 || count > 512) return false;
    ssize_t w;
    do
        w = write(fd, bytes, count);
    while (w < 0 && errno == EINTR);
    return w == ssize_t(count);
}

bool Host_ReadPipe(int fd, void* bytes, size_t count)
{
    auto* p = static_cast<uint8_t*>(bytes);
    size_t got = 0;
    while (got < count)
    {
        ssize_t r = read(fd, p + got, count - got);
        if (r < 0 && errno == EINTR) continue;
        // End of pipe is seen only when every copy of the write end is closed, including one the
        // reader still holds. Bytes read before that are already consumed.
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool Host_KeepDescriptorPrivate(int fd)
{
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void Host_CloseDescriptor(int fd)
{
    if (fd >= 0) close(fd);
}

// The value is copied because a later environment change can invalidate getenv's pointer. An empty
// variable still returns true, and a null value pointer just tests for presence.
bool Host_GetEnvironment(const char* name, std::string* value)
{
    const char* v = std::getenv(name);
    if (!v) return false;
    if (value) *value = v;
    return true;
}

// Replaces an existing value. Children spawned later receive it, since Host_SpawnProcess passes on
// environ.
void Host_SetEnvironment(const char* name, const char* value)
{
    setenv(name, value, 1);
}

void Host_UnsetEnvironment(const char* name)
{
    unsetenv(name);
}
