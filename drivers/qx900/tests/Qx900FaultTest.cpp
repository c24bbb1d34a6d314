// QX900 runs under unit faults through the export frame: each scenario
// fault at the first, middle and last of six documents.  Every document the
// unit fed reaches the host once, in order, with its images or with the
// reply that says why not; each run ends; after a reset the next run on the
// same connection works.
#include "Qx900Fixture.h"
#include "QxSimPresent.h"

#include <algorithm>

namespace {

constexpr int kDocuments = 6;
constexpr int kAfter = 2;

// Every document to pocket 1.
void ToPocketOne(infoCodeline *r) {
    r->Sorter = 1;
}

struct FaultCase {
    const char *fault;
    int at;
};

struct Taken {
    int32_t reply = 0;
    int images = 0;
    std::string codeline;
    int32_t nrDoc = 0;
};

class Qx900Faults : public Qx900Test, public testing::WithParamInterface<FaultCase> {
protected:
    QX_Reply StartRun(SHORT h) {
        return QX900AutoDocHandle(h, nullptr, 0, 1, 'X', 2, 2, 0, 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, reinterpret_cast<void *>(ToPocketOne), nullptr, nullptr, 0, 0, 0);
    }
    // Records up to the run's end (-13 after the last), bounded.
    std::vector<Taken> Drain(SHORT h) {
        std::vector<Taken> all;
        for (int i = 0; i < 4 * kDocuments; ++i) {
            Taken t;
            char hw[256] = {};
            HANDLE f = nullptr, b = nullptr;
            int32_t nr = 0;
            t.reply = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                   nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            t.codeline = hw;
            t.nrDoc = nr;
            for (HANDLE *x : {&f, &b})
                if (*x != nullptr) {
                    ++t.images;
                    QXFreeImage(nullptr, x);
                }
            if (t.reply == -13)
                return all;
            all.push_back(t);
        }
        ADD_FAILURE() << "the run did not end";
        return all;
    }
    // Document records: the last record, when it carries no document (the
    // feeder's end), does not count.
    static size_t Documents(const std::vector<Taken> &all) {
        size_t n = all.size();
        if (n > 0 && all.back().images == 0 && all.back().codeline.empty())
            --n;
        return n;
    }
};

TEST_P(Qx900Faults, EveryFedDocumentReachesTheHostAndTheNextRunWorks) {
    const FaultCase c = GetParam();
    std::string scenario;
    if (c.at > 1)
        scenario += "documents " + std::to_string(c.at - 1) + " lines=600\n";
    scenario += std::string("document lines=600 ") + c.fault + "\n";
    if (c.at < kDocuments)
        scenario += "documents " + std::to_string(kDocuments - c.at) + " lines=600\n";
    scenario += "documents " + std::to_string(kAfter) + " lines=600\n";
    SHORT h = -1;
    Connect(scenario, h);
    ASSERT_EQ(StartRun(h), 0);
    const std::vector<Taken> first = Drain(h);
    std::vector<std::string> m = Manifest();
    std::string replies;
    for (const Taken &t : first)
        replies += std::to_string(t.reply) + (t.images != 0 ? "i " : " ");
    // The unit feeds on its own: when the link fails, a document it took
    // after the last codeline it reported has a record all the same (with
    // no codeline: the one the run ends with, carrying the link's reply).
    const bool linkFault = std::string(c.fault).rfind("unplug", 0) == 0 || std::string(c.fault) == "stall=status";
    if (linkFault && first.size() == m.size() && !first.empty() && first.back().images == 0 &&
        first.back().codeline.empty()) {
        EXPECT_NE(first.back().reply, 0) << replies;
    } else {
        ASSERT_EQ(Documents(first), m.size()) << replies;
    }
    for (size_t i = 0; i < std::min(first.size(), m.size()); ++i) {
        SCOPED_TRACE(i + 1);
        // Each document's record names it by its own number in the run,
        // those the fault left without images too.
        if (i < Documents(first)) {
            EXPECT_EQ(first[i].nrDoc, static_cast<int32_t>(i + 1)) << replies;
        }
        if (first[i].images == 2) {
            EXPECT_EQ(first[i].codeline, m[i]);
        } else {
            EXPECT_NE(first[i].reply, 0) << "a document without images carries why";
        }
    }
    // An unplugged unit comes back on its own thread, which may run late.
    ASSERT_TRUE(QxSimWaitPresent(SimEntry<decltype(&QxSimGetUnitInfo)>("QxSimGetUnitInfo"), 0));
    // 1: the reset found the feeder empty.
    const QX_Reply reset = QXReset(h, nullptr, '0');
    EXPECT_TRUE(reset == 0 || reset == 1) << reset;
    const size_t before = m.size();
    ASSERT_EQ(StartRun(h), 0);
    const std::vector<Taken> second = Drain(h);
    m = Manifest();
    ASSERT_EQ(Documents(second), m.size() - before) << "second run";
    for (size_t i = 0; i < m.size() - before; ++i)
        EXPECT_EQ(second[i].codeline, m[before + i]) << "second run document " << i + 1;
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

std::vector<FaultCase> Cases() {
    std::vector<FaultCase> all;
    for (const char *fault : {"unplug=200", "stall=status", "garbage", "jam", "double-feed", "stall=data", "busy=3"})
        for (int at : {1, kDocuments / 2 + 1, kDocuments})
            all.push_back({fault, at});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Qx900Faults, testing::ValuesIn(Cases()), [](const auto &p) {
    std::string n = std::string(p.param.fault) + "_" + std::to_string(p.param.at);
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

} // namespace
