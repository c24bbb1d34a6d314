// QX640 and QX650 runs under unit faults, through the public C API: each
// scenario fault at the first, middle and last of ten documents.  Every
// document the unit fed reaches the host once, in order, with its images
// or with the reply that says why not and its name (codeline or number);
// each run ends; the next run on the same connection works.  The host
// drains while the loop files the run's last records: the ThreadSanitizer
// build runs these across that edge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxApiService.h"
#include "Qx6xxFront.h"
#include "Qx6xxRun.h"
#include "Qx6xxRunExports.h"
#include "Qx6xxSim.h"
#include "QxSimPresent.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

constexpr int kDocuments = 6;
constexpr int kAfter = 2;  // clean documents for the run after the fault
// Replies that hand out a document and let the run go on.
bool Goes(int32_t r)
{
    return r == 0 || r == 5 || r == 6 || r == 7 || r == 13;
}

struct Taken {
    int32_t reply = 0;
    bool images = false;
    int32_t nr = 0;
    std::string codeline;
};

struct FaultCase {
    const char *model;
    const char *fault;
    int at;  // 1-based position among the ten documents
};

std::string Name(const testing::TestParamInfo<FaultCase> &p)
{
    std::string n = std::string(p.param.model) + "_" + p.param.fault + "_" + std::to_string(p.param.at);
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

class Qx6xxFaults : public Qx6xxRunFixture, public testing::WithParamInterface<FaultCase> {
protected:
    Qx6xxFaults() : Qx6xxRunFixture("qx6xx_fault") {}
    void SetUp() override
    {
        Qx6xxRunFixture::SetUp();
        VirtualSleeps();
    }
    int32_t Start()
    {
        return QXAutoDocHandle(h_, nullptr, 0, 0, 1, 5, 0, 1, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                               10, 60, 0, 0, 'G', 0, nullptr, nullptr, nullptr);
    }
    // Records until the run is over and the ring is empty: the call after
    // the last record answers from the feeder (1 or 10).  Bounded.
    std::vector<Taken> TakeRun()
    {
        std::vector<Taken> all;
        bool ended = false;
        for (int guard = 0; guard < 3 * kDocuments; ++guard) {
            Taken t;
            char codeline[256] = {};
            HANDLE fi = nullptr, bi = nullptr;
            int32_t nr = 0;
            t.reply = QXGetDocData(h_, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &fi, &bi, nullptr, nullptr,
                                   nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            t.images = fi != nullptr && bi != nullptr;
            for (HANDLE i : {fi, bi})
                if (i != nullptr)
                    GlobalFree(i);
            t.codeline = NoBlanks(codeline);
            t.nr = nr;
            if (ended && (t.reply == 1 || t.reply == 10) && !t.images && t.codeline.empty()) {
                // The record that only says the feeder ran empty stands for
                // no document.
                if (!all.empty() && all.back().reply == 1 && !all.back().images && all.back().codeline.empty())
                    all.pop_back();
                return all;
            }
            ended = ended || !Goes(t.reply);
            all.push_back(t);
        }
        ADD_FAILURE() << "the run did not end";
        return all;
    }
};

TEST_P(Qx6xxFaults, EveryFedDocumentReachesTheHostAndTheNextRunWorks)
{
    const FaultCase c = GetParam();
    std::string scenario;
    if (c.at > 1)
        scenario += "documents " + std::to_string(c.at - 1) + " lines=300\n";
    scenario += std::string("document lines=300 ") + c.fault + "\n";
    if (c.at < kDocuments)
        scenario += "documents " + std::to_string(kDocuments - c.at) + " lines=300\n";
    scenario += "documents " + std::to_string(kAfter) + " lines=300\n";
    Connect(c.model, scenario);

    ASSERT_EQ(Start(), 0);
    const std::vector<Taken> first = TakeRun();
    std::vector<std::string> m = Manifest();
    ASSERT_FALSE(first.empty());
    // One record per document fed, in the order fed.
    std::string replies;
    for (const Taken &t : first)
        replies += std::to_string(t.reply) + (t.images ? "i " : " ");
    EXPECT_EQ(first.size(), m.size()) << replies;
    for (size_t i = 0; i < first.size() && i < m.size(); ++i) {
        SCOPED_TRACE("document " + std::to_string(i + 1) + " reply " + std::to_string(first[i].reply));
        if (first[i].images) {
            EXPECT_TRUE(Goes(first[i].reply));
            EXPECT_EQ(first[i].codeline, m[i]);
        } else {
            EXPECT_FALSE(Goes(first[i].reply)) << "a document without images carries why";
            // ... and says which it was: its codeline where the unit read
            // it, else its number in the run.
            if (first[i].codeline.empty()) {
                EXPECT_EQ(first[i].nr, static_cast<int32_t>(i + 1)) << replies;
            } else {
                EXPECT_EQ(first[i].codeline, m[i]);
            }
        }
    }
    // Documents before the faulted one are sound.
    for (int i = 0; i + 1 < c.at && i < static_cast<int>(first.size()); ++i)
        EXPECT_TRUE(first[i].images) << "document " << i + 1;
    int32_t wait = 0;
    Wait_Qx6xx(nullptr, &wait);

    // An unplugged unit back on the bus, reset, runs again on the same
    // connection.
    ASSERT_TRUE(QxSimWaitPresent(Qx6xxSim::Entry<INT (*)(INT, QxSimUnitInfo *)>("QxSimGetUnitInfo"), 0));
    // The next run on the real clock: its faults are over, and on a loaded
    // machine the driver's virtual polls could pass its 30 s no-data limit
    // before the simulated unit's thread is scheduled to answer.
    QxClockSetVirtual(FALSE);
    EXPECT_EQ(QXReset(h_, nullptr, 0), 0);
    const size_t before = m.size();
    ASSERT_EQ(Start(), 0);
    const std::vector<Taken> second = TakeRun();
    m = Manifest();
    if (before < static_cast<size_t>(kDocuments + kAfter)) {
        ASSERT_GE(m.size(), before + 1) << "the second run fed";
    }
    std::string seen;
    for (const Taken &t : second)
        seen += std::to_string(t.reply) + (t.images ? "i " : " ") + t.codeline + "; ";
    ASSERT_EQ(second.size(), m.size() - before) << "first run: " << replies << "second run: " << seen;
    for (size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(second[i].codeline, m[before + i]) << "second run document " << i + 1;
        EXPECT_TRUE(second[i].images || !Goes(second[i].reply));
    }
    if (!second.empty()) {
        EXPECT_TRUE(second.back().images || !Goes(second.back().reply));
    }
}

std::vector<FaultCase> Cases()
{
    std::vector<FaultCase> all;
    for (const char *model : {"QX640", "QX650"})
        for (const char *fault : {"garbage", "stall=status", "lost", "unplug=200", "jam", "double-feed", "stall=data",
                                  "busy=3"})
            for (int at : {1, kDocuments / 2 + 1, kDocuments})
                all.push_back({model, fault, at});
    return all;
}

// Arguments a host should not pass, answered without touching memory the
// host did not give (the table runs under the address sanitizer).
class Qx6xxHostile : public Qx6xxFaults {};

TEST_F(Qx6xxHostile, ArgumentsAnsweredCleanly)
{
    for (const char *model : {"QX640", "QX650"}) {
        SCOPED_TRACE(model);
        sim_.Select(model, "documents 2\n");
        ASSERT_EQ(QXConnect(nullptr, nullptr, 602, &h_), 0);
        // A single document, so that a reload has something to reload.
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
        std::vector<uint8_t> small(16, 0xA5);
        char badge[8] = {};
        int16_t badgeLength = 0;
        const struct {
            const char *name;
            std::function<int32_t(int32_t *)> call;
            int32_t reply;
            int32_t length;  // the length handed back, where one is
        } cases[] = {
            {"belt, negative length", [&](int32_t *l) { *l = -1; return QXTestCinghia(h_, nullptr, small.data(), l); },
             0, 0},
            {"belt, lowest length",
             [&](int32_t *l) { *l = INT32_MIN; return QXTestCinghia(h_, nullptr, small.data(), l); }, 0, 0},
            {"badge, no buffer", [&](int32_t *) { return QXReadBadge(h_, nullptr, 0x40, 100, nullptr, &badgeLength); },
             -68, -1},
            {"badge, no room", [&](int32_t *) { return QXReadBadge(h_, nullptr, 0x40, 0, badge, &badgeLength); }, -68,
             -1},
            {"badge, negative room",
             [&](int32_t *) { return QXReadBadge(h_, nullptr, 0x40, -5, badge, &badgeLength); }, -68, -1},
            {"reload, no outputs",
             [&](int32_t *) { return QXReloadImage(h_, nullptr, 0, 'X', 0, 100000, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr); }, 0, -1},
        };
        for (const auto &c : cases) {
            int32_t length = 77;
            const int32_t reply = c.call(&length);
            EXPECT_EQ(reply, c.reply) << c.name;
            if (c.length >= 0) {
                EXPECT_EQ(length, c.length) << c.name;
            }
            EXPECT_EQ(small, std::vector<uint8_t>(16, 0xA5)) << c.name << ": nothing written";
            EXPECT_EQ(Qx6xx().busy.load(), 0) << c.name;
        }
        QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Qx6xxFaults, testing::ValuesIn(Cases()), Name);

} // namespace
