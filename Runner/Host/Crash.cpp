/*
 * Turns a fatal signal into a crash report and makes sure a registered folder is deleted before
 * the process dies. Setup calls copy the folders and hooks into fixed globals, because the
 * handlers read only those and never allocate for them. Handler writes a summary to standard
 * output, then the same facts and a backtrace to a new file named by MakeId, deletes the
 * registered folder and exits with 1. LeavingHandler serves other terminating signals: it writes
 * no report, deletes the folder and lets the signal end the process. Both reach the deletion
 * through RemoveRegisteredFolder.
 */
#include "Host/Crash.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

char g_folder[4096];
bool g_full = false;
// Tells a repeated install that g_previous already holds the actions to restore.
bool g_installed = false;
HostCrashHooks g_hooks;
struct sigaction g_previous[kSignalCount];
// With SA_ONSTACK the handler runs here, so it can still run when the fault is an exhausted thread
// stack.
alignas(16) char g_altStack[256 * 1024];
volatile sig_atomic_t g_entered = 0;

// Small buffered writer over a file descriptor; no allocation, no stdio.
struct Writer
{
    int fd;
    bool failed = false;
    size_t used = 0;
    char buffer[512];

    explicit Writer(int f) : fd(f) {}
    ~Writer() { Flush(); }

    // Retries interrupted and partial writes. On a real error the rest of the buffer is dropped
    // and failed stays set, so later text can still be tried while the caller learns that the
    // output is incomplete.
    void Flush()
    {
        size_t done = 0;
        while (done < used)
        {
            const ssize_t n = write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                failed = true;
                break;
            }
            done += size_t(n);
        }
        used = 0;
    }
    Writer& Put(const char* s)
    {
        for (; s && *s; ++s)
        {
            if (used == sizeof buffer) Flush();
            buffer[used++] = *s;
        }
        return *this;
    }
    Writer& Dec(long long v)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic also works for the lowest value: -9223372036854775808
        // becomes 9223372036854775808, which no signed long long can hold.
        unsigned long long u =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        // Digits come out lowest first and are reversed below. The do loop runs at least once, so
        // 0 prints as "0".
        do
            digits[n++] = char('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0) Put("-");
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = digits[n - 1 - i];
        out[n] = 0;
        return Put(out);
    }
    Writer& Hex(uint64_t v, int width)
    {
        char out[17];
        int n = 0;
        for (int shift = 60; shift >= 0; shift -= 4)
        {
            const int d = int((v >> shift) & 0xF);
            // A digit is written once a nonzero one has been seen or when it lies within the
            // minimum width: 0x1f with width 4 gives "001f", and 0 with width 1 gives "0". At most
            // 16 digits and the terminator fill out.
            if (n || d || shift < width * 4) out[n++] = "0123456789abcdef"[d];
        }
        out[n] = 0;
        return Put(out);
    }
};

const char* SignalName(int sig)
{
    switch (sig)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// A fresh random (version 4) id in its usual text form.
void MakeId(char out[37])
{
    uint8_t b[16] = {};
    // GRND_NONBLOCK keeps a crashing process from waiting for the random pool. If the bytes can't
    // be had, time and process id are mixed instead.
    if (getrandom(b, sizeof b, GRND_NONBLOCK) != ssize_t(sizeof b))
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t mix[2] = {uint64_t(ts.tv_sec) * 1000000007ull ^ uint64_t(ts.tv_nsec),
                           uint64_t(getpid()) * 0x9E3779B97F4A7C15ull};
        std::memcpy(b, mix, sizeof b);
    }
    // Sets the version and variant bits and leaves the others as drawn: 0xAB in byte 6 becomes
    // 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    int n = 0;
    for (int i = 0; i < 16; ++i)
    {
        // Gives groups of 8-4-4-4-12 digits: 32 digits, 4 hyphens and the terminator fill the 37
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = '-';
        out[n++] = "0123456789abcdef"[b[i] >> 4];
        out[n++] = "0123456789abcdef"[b[i] & 0xF];
    }
    out[n] = 0;
}

// The hook's emit function takes only text, so the target descriptor reaches Emit through this
// global, set just before the hook runs.
int g_emitFd = 1;
void Emit(const char* text)
{
    // The temporary Writer flushes at the end of the statement, so each frame is out before the
    // hook goes on to the next.
    Writer(g_emitFd).Put(text).Put("\n");
}

void WriteScriptState(int fd)
{
    if (g_hooks.scriptCallStack)
    {
        g_emitFd = fd;
        g_hooks.scriptCallStack(&Emit);
    }
}

// Copies a file (the memory map) into the report.
void CopyFile(const char* path, Writer& w)
{
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    // The copy below bypasses the Writer's buffer, so text already buffered has to go out first to
    // keep its place.
    w.Flush();
    char buffer[4096];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && write(w.fd, buffer, size_t(n)) != n)
        {
            w.failed = true;
            break;
        }
    close(in);
}

constexpr int kLeavingSignals[] = {SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,   SIGVTALRM,
                                   SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS};
char g_leaveFolder[4096];
volatile pid_t g_leaveOwner = 0;
bool g_leaveInstalled = false;

// Removes name (below the open folder parent) and what it holds, with
// async-signal-safe calls only; links are removed, never followed.
void RemoveTree(int parent, const char* name, int depth)
{
    // O_NOFOLLOW and O_DIRECTORY make the open fail for a link or a plain file, so only a real
    // folder is emptied. Working from its descriptor means no path has to be built for the
    // entries.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
    {
        alignas(8) char buffer[4096];
        // Entries removed while the folder is read may hide others: read it
        // again until a pass finds nothing more to remove.
        for (int pass = 0; pass < 16 && depth < 64; ++pass)
        {
            bool removed = false;
            lseek(fd, 0, SEEK_SET);
            for (;;)
            {
                const ssize_t n = getdents64(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;)
                {
                    const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
                    at += d->d_reclen;
                    if (d->d_name[0] == '.' &&
                        (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
                        continue;
                    // Tries to unlink every entry as a file first. A folder answers EISDIR and is
                    // then emptied and removed by the recursive call.
                    if (unlinkat(fd, d->d_name, 0) != 0 && errno == EISDIR)
                        RemoveTree(fd, d->d_name, depth + 1);
                    // Set even when an entry could not be deleted, so the limit of 16 passes is
                    // what ends the loop for a stubborn one.
                    removed = true;
                }
            }
            if (!removed) break;
        }
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// The folder registered for removal, when this process registered it.
void RemoveRegisteredFolder()
{
    if (g_leaveFolder[0] && g_leaveOwner == getpid()) RemoveTree(AT_FDCWD, g_leaveFolder, 0);
}

void Handler(int sig, siginfo_t* info, void*)
{
    if (!g_entered)
    {
        // A different fatal signal raised while reporting finds this set, skips the report and
        // goes straight to the folder removal and exit.
        g_entered = 1;
        const void* address = info ? info->si_addr : nullptr;
        {
            // The enclosing block matters: its end runs the destructor that flushes this Writer,
            // and _exit runs no destructors.
            Writer out(STDOUT_FILENO);
            out.Put("\nException detected during headless!\nTSL stack frame is!\n");
            // The script state goes through its own Writer on the same descriptor, so the heading
            // must be flushed first.
            out.Flush();
            WriteScriptState(STDOUT_FILENO);
            const char* failing = g_hooks.failingFunction ? g_hooks.failingFunction() : nullptr;
            if (failing && *failing) out.Put("Failing function is ").Put(failing).Put("\n");

            char id[37];
            MakeId(id);
            out.Put("CreateMiniDump called...\n").Put("minidump - ").Put(id).Put("\n");
            // Large enough for the longest folder: 4095 bytes, a separator, 36 for the id, 4 for
            // the extension and the terminator make 4137 of 4144.
            char path[4096 + 48];
            if (Host_CrashReportPath(path, sizeof path, g_folder, id) == 0) path[0] = 0;
            // The result is ignored because the folder usually exists; if it can't be used, the
            // open below fails and is reported.
            if (g_folder[0]) mkdir(g_folder, 0777);
            const int fd =
                path[0] ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
            if (fd < 0)
                out.Put("CreateFile ").Put(path).Put(" failed. Error: ").Dec(errno).Put(" \n");
            else
            {
                bool failed;
                {
                    Writer r(fd);
                    r.Put("Orvane crash report\nSignal: ").Dec(sig).Put(" (").Put(SignalName(sig)).Put(")\n");
                    r.Put("Code: ").Dec(info ? info->si_code : 0).Put("\n");
                    r.Put("Address: 0x").Hex(uint64_t(uintptr_t(address)), 1).Put("\n");
                    r.Put("Process: ")
                        .Dec(getpid())
                        .Put("\nThread: ")
                        .Dec(long(syscall(SYS_gettid)))
                        .Put("\n");
                    r.Put("Script call stack:\n");
                    r.Flush();
                    WriteScriptState(fd);
                    if (failing && *failing) r.Put("Failing function: ").Put(failing).Put("\n");
                    r.Put("Backtrace:\n");
                    // backtrace_symbols_fd writes straight to the descriptor without allocating,
                    // so the heading must be flushed before it.
                    r.Flush();
                    void* frames[128];
                    const int count = backtrace(frames, 128);
                    backtrace_symbols_fd(frames, count, fd);
                    if (g_full)
                    {
                        r.Put("Memory map:\n");
                        CopyFile("/proc/self/maps", r);
                    }
                    // Flushed here rather than by the destructor so that failed also covers the
                    // last buffered text.
                    r.Flush();
                    failed = r.failed;
                }
                close(fd);
                if (failed)
                    out.Put("MiniDumpWriteDump failed. Error: ").Dec(errno).Put(" \n");
                else
                    out.Put("Minidump created.\n");
                out.Put("Minidump filepath is ").Put(path).Put(".\n");
            }
            // The signal number is padded to eight digits: 11 prints as 0000000b.
            out.Put("Exception happened code=")
                .Hex(uint32_t(sig), 8)
                .Put(" address=0x")
                .Hex(uint64_t(uintptr_t(address)), 1)
                .Put("\n");
        }
    }
    // The temporary folder goes once the report is out; the process then
    // ends with exit code 1, as the engine's crash handler promises its
    // launcher (a nested fault too).
    RemoveRegisteredFolder();
    // _exit skips exit handlers and stdio flushing, which could touch state the fault has damaged.
    _exit(1);
}
} // namespace

size_t Host_CrashReportPath(char* out, size_t size, const char* folder, const char* id)
{
    if (!out || size == 0 || !id) return 0;
    const size_t f = folder ? std::strlen(folder) : 0;
    const size_t i = std::strlen(id);
    // An empty folder means the working folder, never the file-system root.
    const bool separator = f > 0 && folder[f - 1] != '/' && folder[f - 1] != '\\';
    // For the folder "/tmp/r" and a 36-character id this is 6 + 1 + 36 + 4 = 47, so size must be
    // at least 48. When it doesn't fit, out is left untouched.
    const size_t total = f + (separator ? 1 : 0) + i + 4;
    if (total + 1 > size) return 0;
    size_t n = 0;
    std::memcpy(out + n, folder, f);
    n += f;
    if (separator) out[n++] = '/';
    std::memcpy(out + n, id, i);
    n += i;
    // Five bytes: the extension and its terminator.
    std::memcpy(out + n, ".dmp", 5);
    return total;
}

void Host_SetCrashReportFolder(const char* folder)
{
    const size_t n = folder ? strnlen(folder, sizeof g_folder - 1) : 0;
    std::memcpy(g_folder, folder ? folder : "", n);
    g_folder[n] = 0;
}

void Host_SetCrashHooks(const HostCrashHooks& hooks)
{
    g_hooks = hooks;
}

bool Host_InstallCrashHandler(bool fullReport)
{
    g_full = fullReport;
    g_entered = 0;
    // The first backtrace loads the unwinder; do that now, not in the handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    if (sigaltstack(&stack, nullptr) != 0) return false;

    struct sigaction action
    {
    };
    action.sa_sigaction = &Handler;
    // SA_SIGINFO supplies the fault address, SA_ONSTACK selects the alternate stack, and
    // SA_RESETHAND restores the default action on entry.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // A repeated install passes null for the old action; otherwise it would save Handler itself as
    // the one to restore.
    for (size_t i = 0; i < kSignalCount; ++i)
        if (sigaction(kSignals[i], &action, g_installed ? nullptr : &g_previous[i]) != 0) return false;
    g_installed = true;
    return true;
}

void Host_RemoveCrashHandler()
{
    if (!g_installed) return;
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

namespace
{
void LeavingHandler(int sig)
{
    const int savedErrno = errno;
    RemoveRegisteredFolder();
    // The handler was reset on entry: the signal, raised again, ends the
    // process as it would have (it is delivered when the handler returns).
    raise(sig);
    errno = savedErrno;
}
} // namespace

void Host_RemoveFolderOnSignal(const char* folder)
{
    // Zero matches no process id, so a signal arriving while the path is being replaced removes
    // nothing. The owner is set again only once the new path is complete.
    g_leaveOwner = 0;
    const size_t n = folder ? strnlen(folder, sizeof g_leaveFolder - 1) : 0;
    std::memcpy(g_leaveFolder, folder ? folder : "", n);
    g_leaveFolder[n] = 0;
    g_leaveOwner = getpid();
    // The handlers are installed once; later calls change only the folder. After null they stay in
    // place, but the empty path makes them remove nothing.
    if (!folder || g_leaveInstalled) return;
    g_leaveInstalled = true;
    struct sigaction action
    {
    };
    action.sa_handler = &LeavingHandler;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kLeavingSignals)
    {
        // A signal someone already handles (or ignores) keeps its handler.
        struct sigaction current
        {
        };
        // With SA_SIGINFO set the handler is held in sa_sigaction, so sa_handler alone would not
        // show that the signal is free.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            sigaction(sig, &action, nullptr);
    }
}
