#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "DrvPipes.h"
#include "QxWin.h"

namespace {

HANDLE Fake(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

TEST(DrvPipeHandle, EachPipeItsField)
{
    QxUsbPipeBlock p{};
    p.Read1 = Fake(0x81);
    p.Write = Fake(0x02);
    p.Read2 = Fake(0x83);
    const struct {
        DrvPipe pipe;
        HANDLE expected;
    } cases[] = {{kDrvPipeStatus, Fake(0x81)}, {kDrvPipeCommand, Fake(0x02)}, {kDrvPipeData, Fake(0x83)}};
    for (const auto &c : cases)
        EXPECT_EQ(DrvPipeHandle(p, c.pipe), c.expected) << c.pipe;
}

// A closed unit: every field holds the value the driver closes with, and
// every transfer fails with ERROR_INVALID_HANDLE, which is what makes an
// exchange reconnect.
TEST(DrvPipes, ClosedPipesFailWithInvalidHandle)
{
    for (HANDLE closed : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        for (bool winUsb : {false, true}) {
            SCOPED_TRACE(testing::Message() << "closed " << closed << " winUsb " << winUsb);
            QxUsbPipeBlock p{};
            DrvClosePipes(p, winUsb, closed);
            EXPECT_EQ(p.Read1, closed);
            EXPECT_EQ(p.Write, closed);
            EXPECT_EQ(p.Read2, closed);
            if (winUsb) {
                EXPECT_EQ(p.WinUsbHandle, closed);
                EXPECT_EQ(p.WinUsbFile, closed);
            }
            const uint8_t block[6] = {0x24, 0x01, 0, 0, 0, 0};
            uint8_t answer[16] = {};
            uint32_t n = 99, err = 0;
            EXPECT_FALSE(DrvPipeWrite(p, winUsb, block, sizeof block, &n, &err));
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(err, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
            err = 0;
            EXPECT_FALSE(DrvPipeWriteWhole(p, winUsb, block, sizeof block, &err));
            EXPECT_EQ(err, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
            n = 99;
            err = 0;
            EXPECT_FALSE(DrvPipeRead(p, winUsb, p.Read1, answer, sizeof answer, &n, &err));
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(err, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
            DrvPostedRead r;
            err = 0;
            EXPECT_FALSE(DrvPipePost(r, p, winUsb, answer, sizeof answer, &err));
            EXPECT_EQ(err, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
            EXPECT_FALSE(DrvPipeCancel(p, winUsb, p.Read2));
            // A read that never started leaves nothing to wait for.
            DrvPipeSettle(r);
            // Closing again is harmless.
            DrvClosePipes(p, winUsb, closed);
            EXPECT_EQ(p.Write, closed);
        }
    }
}

std::atomic<int> g_pumped{0};

void CountPump(void *) { g_pumped.fetch_add(1); }

// The event is taken when free, refused while held (the wait ends at its
// limit, pumping the caller's messages when asked), and free again once
// released, by the holder's scope at the latest.
TEST(DrvEventHold, TakesAFreeEventAndGivesUpOnAHeldOne)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    QxSetMessagePump(CountPump, nullptr);
    {
        DrvEventHold first;
        ASSERT_TRUE(first.Take(event, 5, 20, false, "QXTEST"));
        for (bool pump : {false, true}) {
            g_pumped.store(0);
            DrvEventHold second;
            EXPECT_FALSE(second.Take(event, 5, 20, pump, "QXTEST"));
            if (pump)
                EXPECT_GT(g_pumped.load(), 0);
            else
                EXPECT_EQ(g_pumped.load(), 0);
        }
        first.Release();
        DrvEventHold third;
        EXPECT_TRUE(third.Take(event, 5, 20, false, "QXTEST"));
    }
    DrvEventHold again;
    EXPECT_TRUE(again.Take(event, 5, 20, false, "QXTEST"));
    again.Release();
    QxSetMessagePump(nullptr, nullptr);
    DrvEventHold none;
    EXPECT_FALSE(none.Take(nullptr, 5, 20, false, "QXTEST"));
    CloseHandle(event);
}

// Threads that exchange with one unit take turns: never two inside at
// once, and every one gets its turn (the wait is long enough for all).
TEST(DrvEventHold, ThreadsTakeTurns)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> turns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                DrvEventHold hold;
                if (!hold.Take(event, 1, 60000, false, "QXTEST"))
                    continue;
                const int now = inside.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                turns.fetch_add(1);
                inside.fetch_sub(1);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(turns.load(), 200);
    CloseHandle(event);
}

} // namespace
