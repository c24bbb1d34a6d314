// The bytes the simulated units produce, pinned: checksums of rendered
// planes and of film-read streams, taken both from the document functions
// and through a QX31 over its pipes.  Any change of the rendering or the
// stream's assembly that moves one byte shows here.
#include "QxSim.h"
#include "QxWin.h"
#include "SimDocument.h"
#include "SimScenario.h"
#include "SimTestStart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace qxsim;
using Bytes = std::vector<uint8_t>;

namespace {

// FNV-1a, 64 bits.
uint64_t Fnv(const Bytes &b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t v : b) {
        h ^= v;
        h *= 0x100000001b3ull;
    }
    return h;
}

DocumentSpec SpecOf(const std::string &line) {
    Scenario s;
    std::string err;
    EXPECT_TRUE(parseScenario("seed 5\n" + line + "\n", s, err)) << err;
    EXPECT_EQ(s.documents.size(), 1u);
    return s.documents.empty() ? DocumentSpec{} : s.documents[0];
}

struct PlaneCase {
    const char *document;
    uint64_t front, rear, uv;
};

// Every way a document is drawn: plain, with the painters that work on
// the whole page (skew, noise, background), with other codeline fonts,
// and with micro-perforations.
TEST(SimPin, RenderedPlanes) {
    const PlaneCase cases[] = {
        {"document", 0x186bbfe8490b1208ull, 0xc4e1c08a2f8586a5ull, 0xbff65b47553bf415ull},
        {"document lines=400 cmc7 background", 0x7ff7ba77625e420eull, 0xae00a847faef81a5ull, 0x7e8cc9e70a0950e5ull},
        {"document lines=400 skew=1.5 noise=6", 0x3989999270117fa9ull, 0xd1c6718ba77ee7cfull, 0xafdfb4971713d395ull},
        {"document lines=400 skew=-2.25 background noise=3", 0x2b6ec78eb4b17b94ull, 0x0900fa53a59cfa0dull, 0x06f51baeca39be61ull},
        {"document lines=400 ocr-a", 0xf76248be876b0400ull, 0xae00a847faef81a5ull, 0x7e8cc9e70a0950e5ull},
        {"document lines=400 ocr-b noise=2", 0xf2b12a79d9d17820ull, 0xdeec1bdf3acce905ull, 0x6b8308ff4c96f00cull},
        {"document lines=400 mixed", 0x736342fefcc38836ull, 0xae00a847faef81a5ull, 0x7e8cc9e70a0950e5ull},
        {"document lines=700 microholes=M0124", 0xd901b239c9c4681eull, 0x5dd2c64a47fc37a5ull, 0xb35553c8c17e3295ull},
    };
    DocumentImage reused;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        const DocumentSpec spec = SpecOf(c.document);
        const DocumentImage d = renderDocument(spec);
        EXPECT_EQ(Fnv(d.front), c.front);
        EXPECT_EQ(Fnv(d.rear), c.rear);
        EXPECT_EQ(Fnv(d.ultraviolet), c.uv);
        // A unit's document whose planes are reused comes out the same.
        renderDocument(spec, reused);
        EXPECT_EQ(reused.front, d.front);
        EXPECT_EQ(reused.rear, d.rear);
        EXPECT_EQ(reused.ultraviolet, d.ultraviolet);
    }
}

struct StreamCase {
    const char *name;
    Layout layout;
    size_t planes;  // unit shading planes, 0 an ideal sensor
    bool front, rear, belt, sensor;
    uint64_t sum;
    size_t bytes;
};

TEST(SimPin, FilmStreams) {
    const StreamCase cases[] = {
        {"grey pairs", Layout::GreyPairs, 2, true, true, false, false, 0x7cda766d4ccbb34full, 869936},
        {"grey pairs, ideal sensor", Layout::GreyPairs, 0, true, true, false, false, 0x7790c7c5073cfd11ull, 869936},
        {"grey pairs of a UV unit", Layout::GreyPairs, 5, true, true, false, false, 0x7cda766d4ccbb34full, 869936},
        {"triples", Layout::Triples, 5, true, true, false, false, 0xc792b4ebc6532b2bull, 1315252},
        {"triples, rear only", Layout::Triples, 5, false, true, false, false, 0x0d7f1fc46fe76cc0ull, 1315252},
        {"colour pairs", Layout::ColourPairs, 8, true, true, false, false, 0x2a9424542421b11dull, 2609800},
        {"colour pairs of a grey unit", Layout::ColourPairs, 2, true, true, false, false, 0x6dfc29cdb73acf30ull, 2609800},
        {"colour pairs, front only", Layout::ColourPairs, 8, true, false, false, false, 0x63ae135b82f51a82ull, 2609800},
        {"belt test", Layout::GreyPairs, 2, true, true, true, false, 0xd1820aae73942375ull, 869936},
        {"a sensor model for the grey planes", Layout::GreyPairs, 2, true, true, false, true, 0x40d1fcc69f5dcf09ull, 869936},
    };
    const DocumentImage d = renderDocument(SpecOf("document lines=333 noise=4"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Shading sh = unitShading(c.planes);
        StreamRequest r;
        r.layout = c.layout;
        r.shading = c.planes ? &sh : nullptr;
        r.front = c.front;
        r.rear = c.rear;
        r.beltTest = c.belt;
        if (c.sensor)
            r.sensor = [](size_t p, int k, uint8_t t) { return p > 1 ? -1 : (t * 3 + k + static_cast<int>(p)) % 256; };
        const Bytes s = buildFilmStream(d, r);
        EXPECT_EQ(s.size(), c.bytes);
        EXPECT_EQ(Fnv(s), c.sum);
    }
    // The colour planes a test gives are sent as they are.
    DocumentImage given = d;
    given.frontColour.resize(d.front.size() * 3);
    given.rearColour.resize(d.rear.size() * 3);
    for (size_t i = 0; i < given.frontColour.size(); ++i) {
        given.frontColour[i] = static_cast<uint8_t>(i * 7 + i / 5);
        given.rearColour[i] = static_cast<uint8_t>(i * 13 + i / 3);
    }
    const Shading eight = unitShading(8);
    StreamRequest r;
    r.layout = Layout::ColourPairs;
    r.shading = &eight;
    const Bytes s = buildFilmStream(given, r);
    EXPECT_EQ(Fnv(s), 0xe38d607d49266041ull);
}

// Through the unit: the stream of each layout, read in pieces of a size
// that cuts blocks, with the zeros past its end.
class SimPinUnit : public ::testing::Test {
protected:
    void Start(const std::string &scenario) {
        QxClockSetVirtual(TRUE);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        unsetenv("QX_SIMULATOR_MANIFEST");
        conn_ = OpenQx31WithScenario(scenario, "sim_pin_scenario.txt");
        ASSERT_NE(conn_, nullptr);
    }
    void TearDown() override {
        if (conn_) QxSimClose(conn_);
        QxSimStop();
    }
    Bytes Exchange(const Bytes &b, DWORD len, uint8_t ep = 0x81) {
        DWORD n = 0;
        EXPECT_EQ(QxSimWrite(conn_, 0x02, b.data(), DWORD(b.size()), &n), 0u);
        return Read(ep, len);
    }
    Bytes Read(uint8_t ep, DWORD len) {
        Bytes a(len);
        DWORD n = 0;
        EXPECT_EQ(QxSimRead(conn_, ep, a.data(), len, &n, 5000), 0u);
        a.resize(n);
        return a;
    }
    // Feeds one document with the flag word; the test unit then tells its
    // stream's length.
    uint32_t Feed(uint32_t flags) {
        // Set window 00: the flag word little-endian from the function byte on
        // (its low byte is the function, 0).
        EXPECT_EQ(Exchange({0x24, 0x00, uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24), 0}, 16)[1], 0);
        const Bytes t = Exchange({0x03, 0x03}, 16);
        return t[8] | t[9] << 8 | t[10] << 16 | uint32_t(t[11]) << 24;
    }
    // Reads the stream in pieces of `piece` bytes (the last one past the end).
    Bytes ReadStream(uint32_t length, uint32_t piece) {
        Bytes whole;
        for (uint8_t p2 = 0; whole.size() < length; p2 = 1) {
            const Bytes blk = {0x28, 0, p2, uint8_t(p2 ? 0 : 1), 0, 0, 0, 0, 0, 0, 0, 0,
                               uint8_t(piece), uint8_t(piece >> 8), uint8_t(piece >> 16), uint8_t(piece >> 24)};
            EXPECT_EQ(Exchange(blk, 16).size(), 16u);
            Bytes got;
            while (got.size() < piece) {
                const Bytes part = Read(0x83, piece - DWORD(got.size()));
                if (part.empty()) break;
                got.insert(got.end(), part.begin(), part.end());
            }
            EXPECT_EQ(got.size(), piece);
            if (got.size() != piece) break;
            whole.insert(whole.end(), got.begin(), got.end());
        }
        EXPECT_EQ(Exchange({0x28, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16)[1], 0);
        return whole;
    }
    Bytes Stream(uint32_t flags, uint32_t piece, uint32_t *length) {
        *length = Feed(flags);
        return ReadStream(*length, piece);
    }
    void *conn_ = nullptr;
};

TEST_F(SimPinUnit, StreamsOfEveryLayout) {
    struct Case {
        const char *scenario;
        uint32_t flags, piece;
        uint64_t sum;
        uint32_t length;
    } cases[] = {
        {"unit grey\ndocuments 1 lines=500\n", 0x30000, 65536, 0x51b8ac7f05b1d191ull, 1306208u},
        {"unit uv\ndocuments 1 lines=500\n", 0x32000, 100000, 0x95d8fe9e130546d2ull, 1974860u},
        {"unit colour\ndocuments 1 lines=500\n", 0x100000, 65536, 0xa554695eedb9af91ull, 3918616u},
        {"unit colour\ndocuments 1 lines=400\n", 0x110000, 30001, 0xb0c84059d82235b6ull, 3134892u},
        {"unit grey\ncis documents\ndocuments 1 lines=400 skew=1\n", 0x30000, 65536, 0x24ea430f073bfad6ull, 1044964u},
        {"unit uv\ndocuments 1\n", 0x30000, 262144, 0x7aadecac7b70358dull, 4702340u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        Start(c.scenario);
        uint32_t length = 0;
        const Bytes s = Stream(c.flags, c.piece, &length);
        ASSERT_GE(s.size(), length);
        for (size_t i = length; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "past the stream: zeros";
        const Bytes stream(s.begin(), s.begin() + length);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(Fnv(stream), c.sum);
        QxSimClose(conn_);
        conn_ = nullptr;
        QxSimStop();
    }
}

// A film read hands out the stream itself; the next documents must not
// change the bytes of a piece the host has not read yet.  The host reads
// the rest on a thread of its own while the unit renders a third document.
TEST_F(SimPinUnit, UnreadPieceKeepsItsDocumentWhileOthersAreRendered) {
    const std::string scenario = "unit grey\ndocuments 3 lines=400\n";
    Start(scenario);
    uint32_t length[3] = {};
    Bytes streams[3];
    for (int i = 0; i < 3; ++i) streams[i] = Stream(0x30000, 65536, &length[i]);
    ASSERT_GT(length[0], 4096u);
    ASSERT_NE(streams[0], streams[1]);
    QxSimClose(conn_);
    conn_ = nullptr;
    QxSimStop();

    Start(scenario);
    ASSERT_EQ(Feed(0x30000), length[0]);
    const uint32_t whole = uint32_t(streams[0].size());
    const Bytes read = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        uint8_t(whole), uint8_t(whole >> 8), uint8_t(whole >> 16), uint8_t(whole >> 24)};
    ASSERT_EQ(Exchange(read, 16)[1], 2);  // busy: the document still moves
    Bytes got = Read(0x83, 1000);
    EXPECT_EQ(Feed(0x30000), length[1]);  // rendered while the piece waits
    std::thread host([&] {
        while (got.size() < whole) {
            Bytes part(std::min<size_t>(4096, whole - got.size()));
            DWORD n = 0;
            if (QxSimRead(conn_, 0x83, part.data(), DWORD(part.size()), &n, 5000) != 0 || n == 0) break;
            got.insert(got.end(), part.begin(), part.begin() + n);
        }
    });
    EXPECT_EQ(Feed(0x30000), length[2]);  // rendered while the host reads
    host.join();
    EXPECT_TRUE(got == streams[0]) << "the first document's piece changed under the host";
    EXPECT_TRUE(ReadStream(length[2], 65536) == streams[2]);
}

}  // namespace
