#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

TEST(GlobalMemory, AllocLockSizeFree)
{
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(QxGlobalIsLive(h));
    EXPECT_EQ(GlobalSize(h), 100u);
    auto *p = static_cast<unsigned char *>(GlobalLock(h));
    ASSERT_EQ(p, h);  // fixed blocks: the handle is the pointer
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_FALSE(QxGlobalIsLive(h));
}

TEST(GlobalMemory, ZeroSizedBlockIsStillABlock)
{
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, FreeOfForeignPointerIsRefused)
{
    int onStack = 0;
    void *fromMalloc = std::malloc(16);
    char *block = static_cast<char *>(GlobalAlloc(GPTR, 32));
    for (void *foreign : {static_cast<void *>(&onStack), fromMalloc, static_cast<void *>(block + 8)}) {
        SetLastError(0);
        EXPECT_EQ(GlobalFree(foreign), foreign);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GlobalSize(foreign), 0u);
        EXPECT_EQ(GlobalLock(foreign), nullptr);
    }
    std::free(fromMalloc);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, SecondFreeIsRefused)
{
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, 64);
    ASSERT_EQ(GlobalFree(h), nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, ReAllocKeepsContentAndZeroesGrowth)
{
    auto *p = static_cast<char *>(GlobalAlloc(GMEM_FIXED, 4));
    std::memcpy(p, "abcd", 4);
    auto *q = static_cast<char *>(GlobalReAlloc(p, 4096, GMEM_ZEROINIT));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    for (int i = 4; i < 4096; ++i)
        ASSERT_EQ(q[i], 0) << i;
    EXPECT_EQ(GlobalSize(q), 4096u);
    if (q != p) {
        EXPECT_FALSE(QxGlobalIsLive(p));
    }
    int foreign = 0;
    EXPECT_EQ(GlobalReAlloc(&foreign, 8, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalFree(q), nullptr);
}

TEST(GlobalMemory, RegistryIsThreadSafe)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL h = GlobalAlloc(GMEM_FIXED, SIZE_T(i % 97 + 1));
                ASSERT_NE(h, nullptr);
                ASSERT_EQ(GlobalFree(h), nullptr);
            }
        });
    }
    for (auto &t : threads)
        t.join();
}

// A large block given back is kept for the next ask of about its size: the
// same memory comes back cleared when asked so, and is no live block while
// kept.
TEST(GlobalMemory, LargeBlocksAreKeptForTheNextOfAboutTheirSize)
{
    constexpr SIZE_T kMiB = SIZE_T(1) << 20;
    auto *a = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, 4 * kMiB));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 4 * kMiB);
    EXPECT_EQ(GlobalFree(a), nullptr);
    EXPECT_FALSE(QxGlobalIsLive(a));
    EXPECT_EQ(GlobalFree(a), a);  // kept is not live: a second free is refused
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // far smaller: a fresh block, the kept one left for a better fit
    HGLOBAL small = GlobalAlloc(GMEM_FIXED, kMiB);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, a);

    auto *b = static_cast<unsigned char *>(GlobalAlloc(GPTR, 3 * kMiB));
    ASSERT_EQ(b, a);
    EXPECT_EQ(GlobalSize(b), 3 * kMiB);
    EXPECT_TRUE(QxGlobalIsLive(b));
    for (SIZE_T i = 0; i < 3 * kMiB; ++i)
        ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(GlobalFree(b), nullptr);
    EXPECT_EQ(GlobalFree(small), nullptr);
}

// A 200-dpi grey cheque side (1200 x 550, its palette and the spare a
// received image carries) is kept too: the next document's side takes its
// memory instead of faulting in fresh pages.
TEST(GlobalMemory, AChequeSideIsKeptForTheNextDocument)
{
    constexpr SIZE_T kSide = 1200 * 550 + 1064 + 2000;
    void *a = GlobalAlloc(GMEM_FIXED, kSide);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GlobalFree(a), nullptr);
    EXPECT_FALSE(QxGlobalIsLive(a));
    void *b = GlobalAlloc(GMEM_FIXED, kSide);
    EXPECT_EQ(b, a);
    EXPECT_EQ(GlobalFree(b), nullptr);
}

// Threads making and dropping large blocks at once never share one.
TEST(GlobalMemory, KeptBlocksAcrossThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                const SIZE_T bytes = (SIZE_T(1) << 20) + SIZE_T(i % 5) * 65536;
                auto *p = static_cast<unsigned char *>(GlobalAlloc(i % 2 ? GPTR : GMEM_FIXED, bytes));
                ASSERT_NE(p, nullptr);
                std::memset(p, t + 1, bytes);
                std::this_thread::yield();
                for (SIZE_T k = 0; k < bytes; k += 4093)
                    ASSERT_EQ(p[k], t + 1);
                ASSERT_EQ(GlobalFree(p), nullptr);
            }
        });
    }
    for (auto &t : threads)
        t.join();
}
