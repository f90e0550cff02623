#include "Host/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace
{
TEST(HostProcess, SpawnWaitAndErrors)
{
    int error = 0;
    EXPECT_EQ(Host_SpawnProcess({"/nonexistent/program", {"program"}, "", {}}, &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(Host_SpawnProcess({"", {}, "", {}}, &error), -1);
    EXPECT_EQ(Host_SpawnProcess({Host_GetExecutablePath(), {"x"}, "/nonexistent/folder", {}}, &error), -1);
    EXPECT_EQ(error, ENOENT);

    // This test program again, running no test.
    const int32_t pid =
        Host_SpawnProcess({Host_GetExecutablePath(), {"test", "--gtest_filter=None.None"}, "/", {}}, &error);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Host_WaitProcess(pid), 0);
    int32_t code = -1;
    EXPECT_EQ(Host_PollProcess(pid, &code), HostProcessState::Failed); // already reaped
}

TEST(HostProcess, SharedMemoryIsShared)
{
    int error = 0;
    const int fd = Host_CreateSharedMemory(56, &error);
    ASSERT_GE(fd, 0);
    auto* a = static_cast<uint8_t*>(Host_MapSharedMemory(fd, 56, &error));
    auto* b = static_cast<uint8_t*>(Host_MapSharedMemory(fd, 56, &error));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a[55], 0);
    a[55] = 7;
    EXPECT_EQ(b[55], 7);
    // More than the object holds would fault on first touch: refused; so is
    // a size other than the block's.
    EXPECT_EQ(Host_MapSharedMemory(fd, 4096 * 2, &error), nullptr);
    EXPECT_EQ(Host_MapSharedMemory(fd, 48, &error), nullptr);
    EXPECT_EQ(Host_MapSharedMemory(-1, 56, &error), nullptr);
    Host_UnmapSharedMemory(a, 56);
    Host_UnmapSharedMemory(b, 56);
    Host_CloseDescriptor(fd);
}

// A descriptor that is not a block this host made is never mapped, whatever
// its size: a plain file, an unsealed memory object, one of another name.
TEST(HostProcess, OnlySharedBlocksAreMapped)
{
    char templ[] = "/tmp/orvane-shm-XXXXXX";
    const int file = mkstemp(templ);
    ASSERT_GE(file, 0);
    unlink(templ);
    ASSERT_EQ(ftruncate(file, 56), 0);
    const int unsealed = memfd_create("orvane-shared", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(unsealed, 56), 0);
    const int other = memfd_create("other", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(other, 56), 0);
    ASSERT_EQ(fcntl(other, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
    for (int fd : {file, unsealed, other, 0, 1, 2})
    {
        int error = 0;
        EXPECT_EQ(Host_MapSharedMemory(fd, 56, &error), nullptr) << fd;
        EXPECT_EQ(error, EINVAL) << fd;
    }
    for (int fd : {file, unsealed, other})
        close(fd);
    // A block's size is fixed once made.
    const int block = Host_CreateSharedMemory(56, nullptr);
    ASSERT_GE(block, 0);
    EXPECT_NE(ftruncate(block, 4096), 0);
    close(block);
}

TEST(HostProcess, PipeRecordsAndAFullPipe)
{
    int r = -1, w = -1;
    ASSERT_TRUE(Host_CreatePipe(&r, &w));
    const char record[24] = "twenty-four byte record";
    ASSERT_TRUE(Host_WritePipe(w, record, sizeof record));
    char got[24] = {};
    ASSERT_TRUE(Host_ReadPipe(r, got, sizeof got));
    EXPECT_EQ(std::memcmp(got, record, sizeof got), 0);
    char big[513] = {};
    EXPECT_FALSE(Host_WritePipe(w, big, sizeof big));
    // Nobody reads: the writer is refused, never stalled.
    int written = 0;
    while (Host_WritePipe(w, record, sizeof record) && written < 1000000)
        ++written;
    EXPECT_LT(written, 1000000);
    Host_CloseDescriptor(w);
    for (int i = 0; i < written; ++i)
        ASSERT_TRUE(Host_ReadPipe(r, got, sizeof got));
    EXPECT_FALSE(Host_ReadPipe(r, got, sizeof got)); // end of the pipe
    Host_CloseDescriptor(r);
}
} // namespace
