// The simulator on its own: scenarios, synthetic documents, the film-read
// stream, and the simulated QX31 through its C interface.
#include "QxSim.h"
#include "QxWin.h"
#include "SimDocument.h"
#include "SimScenario.h"
#include "SimTestStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qxsim;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- scenarios ------------------------------------------------------------

TEST(SimScenario, ParsesDirectivesAndOptions) {
    Scenario s;
    std::string err;
    ASSERT_TRUE(parseScenario("# feeder\nseed 7\nunit colour winusb-only\n"
                              "documents 2 cmc7\n"
                              "document codeline=\"<12< :34:\" skew=-1.5 noise=4 background busy=3 stall=data "
                              "not-ready=2\n"
                              "document jam\ndocument double-feed unplug=250 garbage\ndocument unplug stall=status "
                              "reject=4\n"
                              "empty\n",
                              s, err))
        << err;
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.kind, UnitKind::Colour);
    EXPECT_FALSE(s.kernelDriver);
    EXPECT_TRUE(s.winUsb);
    // "documents 2 cmc7" gives entries 0 and 1 and the four document directives entries 2 to 5,
    // whether or not they share a physical line in the source; "empty" adds no entry, so the count
    // stays at six.
    ASSERT_EQ(s.documents.size(), 6u);
    EXPECT_EQ(s.documents[0].font, qxmicr::MicrFont::CMC7);
    // The two documents of one "documents" line share their options but not their seed, so they
    // don't come out as copies of each other.
    EXPECT_NE(s.documents[0].seed, s.documents[1].seed);
    const auto &d = s.documents[2];
    EXPECT_EQ(d.codeline, "<12< :34:");
    EXPECT_DOUBLE_EQ(d.skewDegrees, -1.5);
    EXPECT_EQ(d.noise, 4);
    EXPECT_TRUE(d.background);
    EXPECT_EQ(d.busyPolls, 3);
    EXPECT_EQ(d.notReadyPolls, 2);
    // stall=data is stored as 2, and stall=status, checked on the last document, as 1.
    EXPECT_EQ(d.stall, 2);
    EXPECT_TRUE(s.documents[3].jam);
    EXPECT_TRUE(s.documents[4].doubleFeed);
    EXPECT_EQ(s.documents[4].unplugMs, 250);
    EXPECT_TRUE(s.documents[4].garbage);
    // A bare unplug stores 0, where unplug=250 stores 250; the number is optional for this option.
    EXPECT_EQ(s.documents[5].unplugMs, 0);
    EXPECT_EQ(s.documents[5].stall, 1);
    EXPECT_EQ(s.documents[5].rejectAt, 4);
    // A document without the option has 0 here. That value can't come from the text, because
    // reject=0 is refused as a bad option in the next test.
    EXPECT_EQ(s.documents[4].rejectAt, 0);
}

TEST(SimScenario, RefusesBadLinesNamingThem) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"documents\n", "line 1: documents wants a count"},
        {"\ndocuments -1\n", "line 2: documents wants a count"},
        {"document busy=0\n", "line 1: bad option 'busy=0'"},
        {"document not-ready\n", "line 1: bad option 'not-ready'"},
        {"document skew=45\n", "line 1: bad option 'skew=45'"},
        {"document stall=both\n", "line 1: bad option 'stall=both'"},
        {"document reject=0\n", "line 1: bad option 'reject=0'"},
        {"document codeline=\"12\n", "line 1: unclosed quote"},
        {"document codeline=ABC\n", "line 1: codeline has characters outside the font"},
        {"feed 3\n", "line 1: unknown directive 'feed'"},
        {"seed x\n", "line 1: seed wants one number"},
        {"unit purple\n", "line 1: bad unit option 'purple'"},
        {"documents 100001\n", "line 1: documents wants a count"},
    };
    for (const auto &c : cases) {
        Scenario s;
        std::string err;
        EXPECT_FALSE(parseScenario(c.text, s, err)) << c.text;
        // The message is looked for inside the error, so the parser may add text around it, but
        // the line number and the quoted option have to match exactly.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// ---- documents --------------------------------------------------------------

TEST(SimDocument, SeededDocumentsAreReproducible) {
    // Noise and background are both switched on, so the comparison also covers what the painters
    // draw from the seed and not just the plain page.
    DocumentSpec a;
    a.seed = 42;
    a.lines = 400;
    a.noise = 5;
    a.background = true;
    DocumentImage x = renderDocument(a), y = renderDocument(a);
    EXPECT_EQ(x.front, y.front);
    EXPECT_EQ(x.ultraviolet, y.ultraviolet);
    EXPECT_EQ(x.codeline, y.codeline);
    EXPECT_EQ(x.front.size(), 400u * kLinePixels);
    a.seed = 43;
    // The seed alone was changed, so this shows that the codeline text is derived from it too when
    // the spec gives none.
    EXPECT_NE(renderDocument(a).codeline, x.codeline);
    EXPECT_TRUE(qxmicr::IsValidCodeline(qxmicr::MicrFont::E13B, x.codeline));
    EXPECT_TRUE(qxmicr::IsValidCodeline(qxmicr::MicrFont::CMC7, makeCodeline(qxmicr::MicrFont::CMC7, 9)));
}

TEST(SimDocument, CodelineIsPrintedNearTheBottomRightOfTheFront) {
    DocumentSpec a;
    a.seed = 3;
    DocumentImage d = renderDocument(a);
    // Dark ink in the codeline band (rows 40..100 from the bottom) near the
    // right end, none on the rear there.
    int dark = 0, rearDark = 0;
    // A scan line is one run of kLinePixels bytes, so j moves along the document and k up from its
    // bottom edge. The window is the 500 lines that end 100 before the last, by 44 pixels, 22000
    // in all. The document needs at least 600 lines, or j would start below zero and the cast to
    // size_t would wrap.
    for (int j = d.lines - 600; j < d.lines - 100; ++j)
        for (int k = 56; k < 100; ++k) {
            // The comparison counts as 0 or 1, so each pixel darker than grey 100 adds one.
            dark += d.front[size_t(j) * kLinePixels + k] < 100;
            rearDark += d.rear[size_t(j) * kLinePixels + k] < 100;
        }
    EXPECT_GT(dark, 1000);
    EXPECT_EQ(rearDark, 0);
}

// ---- film-read stream ---------------------------------------------------------

// A document whose every pixel of a plane has one grey.
DocumentImage flatDocument(int lines, uint8_t front, uint8_t rear, uint8_t uv) {
    // Giving each plane its own grey lets a test tell from a single stream byte which plane it
    // came from. The colour planes stay empty; a colour stream of such a document is then filled
    // from the grey ones.
    DocumentImage d;
    d.lines = lines;
    d.front.assign(size_t(lines) * kLinePixels, front);
    d.rear.assign(size_t(lines) * kLinePixels, rear);
    d.ultraviolet.assign(size_t(lines) * kLinePixels, uv);
    return d;
}

// The stream ends with the document's last pixel byte: 10 lines are 12960
// bytes per plane, 51 whole blocks of 254 pairs and 6 pairs (4 + 12 bytes),
// 77 blocks of 168 triples and 24 triples (4 + 72), or 153 blocks of pairs
// and 18 pairs of colour lines (4 + 36).
TEST(SimStream, StreamEndsWithTheLastPixelByte) {
    // Front is 1, rear 2 and ultraviolet 3 here, and the checks below rely on these values to
    // recognise the planes.
    DocumentImage d = flatDocument(10, 1, 2, 3);
    struct Case {
        Layout layout;
        size_t bytes;
    } cases[] = {{Layout::GreyPairs, 51 * 512 + 16}, {Layout::Triples, 77 * 512 + 76}, {Layout::ColourPairs, 153 * 512 + 40}};
    for (const auto &c : cases) {
        StreamRequest r;
        r.layout = c.layout;
        Bytes s = buildFilmStream(d, r);
        EXPECT_EQ(s.size(), c.bytes);
        // planeBytesOf goes the other way, from a stream's length back to the bytes of one plane.
        // A colour plane has three bytes for each pixel: 10 lines x 1296 x 3 = 38880, which is 153
        // x 254 + 18 pairs.
        EXPECT_EQ(planeBytesOf(c.layout, s.size()), c.layout == Layout::ColourPairs ? 3 * 12960u : 12960u);
        // Pairs end with a rear byte and triples with an ultraviolet one, so the last byte also
        // shows that no padding follows a short last block.
        EXPECT_EQ(s[s.size() - 1], c.layout == Layout::Triples ? 3 : 2) << "the last byte is a pixel";
        if (c.layout == Layout::Triples) {
            // 168 triples take 504 bytes after the 4 byte header, which leaves bytes 508 to 511 of
            // a whole block unused, and they must be zero. The loop condition leaves out the short
            // last block, which has no such tail.
            for (size_t b = 0; b + 512 <= s.size(); b += 512)
                for (int i = 508; i < 512; ++i) ASSERT_EQ(s[b + i], 0);
            EXPECT_EQ(s[4], 1);
            EXPECT_EQ(s[5], 2);
            EXPECT_EQ(s[6], 3);
        }
    }
    // 127 lines fill whole blocks of pairs.
    EXPECT_EQ(buildFilmStream(flatDocument(127, 1, 2, 3), StreamRequest{}).size(), 648u * 512);
}

// The scanner data as the unit lays them out: 1296 words per plane, offset in
// bits 0..6, gain in bits 7..15; each plane its own.
TEST(SimShading, TablesDifferPerPlaneAndWords) {
    // Five planes of 1296 words of two bytes make the 12960 bytes checked below; one plane takes
    // 2592.
    Shading sh = unitShading(5);
    Bytes t = sh.tableBytes();
    ASSERT_EQ(t.size(), 12960u);
    // Words are stored low byte first. The shift binds tighter than the |, so only the second byte
    // is moved up.
    auto word = [&](size_t plane, size_t k) { return t[plane * 2592 + 2 * k] | t[plane * 2592 + 2 * k + 1] << 8; };
    // Position 0: offsets 1, 3, 5, 7, 9; plane 0's gain 1.06 x 128 = 136.
    EXPECT_EQ(word(0, 0) & 0x7F, 1);
    EXPECT_EQ(word(1, 0) & 0x7F, 3);
    EXPECT_EQ(word(4, 0) & 0x7F, 9);
    EXPECT_EQ(word(0, 0) >> 7, 136);
    EXPECT_EQ(word(3, 0) >> 7, sh.planes[3].gain[0]);
    EXPECT_EQ(sh.planes[3].divisor, 64);
    EXPECT_EQ(sh.planes[2].divisor, 128);
    for (size_t a = 0; a < 5; ++a)
        for (size_t b = a + 1; b < 5; ++b) {
            // Counts the positions at which two planes differ. More than 1000 of 1296 must, so a
            // stream or table that used the wrong plane would show in the other tests instead of
            // passing by chance.
            int differ = 0;
            for (size_t k = 0; k < 1296; ++k) differ += word(a, k) != word(b, k);
            EXPECT_GT(differ, 1000) << a << " / " << b;
        }
    // The same index has divisor 128 in a set of five planes and 64 in a set of eight. A plane's
    // meaning depends on the size of its set, so planes of one set can't stand in for those of
    // another.
    EXPECT_EQ(unitShading(8).planes[2].divisor, 64);
}

// What the sensor gives back compensates to the document's grey (within the
// integer gain's rounding): d = v - offset (0 when below), d x gain / divisor,
// 255 above 255.
TEST(SimShading, RawValuesCompensateBackToTheDocument) {
    for (size_t planes : {size_t(2), size_t(5), size_t(8)}) {
        Shading sh = unitShading(planes);
        for (const ShadingPlane &p : sh.planes)
            for (int k = 0; k < 1296; k += 7)
                for (int t = 0; t < 256; ++t) {
                    // p.raw is the value the sensor reports for a document grey, and the next two
                    // lines undo it. For position 0 of plane 0 in the five plane set (offset 1,
                    // gain 136, divisor 128) a raw value of 190 gives 189 x 136 / 128 = 200.
                    int v = p.raw(k, uint8_t(t));
                    int d = std::max(0, v - p.offset[size_t(k)]);
                    int q = std::min(255, d * p.gain[size_t(k)] / p.divisor);
                    // One grey too many is allowed because a gain above the divisor skips values.
                    // With 136 / 128, d = 15 gives 15 and d = 16 gives 17, so a document grey of
                    // 16 can only come back as 17.
                    ASSERT_TRUE(q == t || q == t + 1) << planes << " k " << k << " t " << t << " q " << q;
                }
    }
}

TEST(SimStream, RawLinesPassThroughTheSensorOfTheirPlane) {
    // All planes have the same grey, so any difference between neighbouring stream bytes comes
    // from the shading and not from the document.
    DocumentImage d = flatDocument(2, 200, 200, 200);
    Shading sh = unitShading(5);
    StreamRequest r;
    r.shading = &sh;
    Bytes s = buildFilmStream(d, r);
    // In pairs the front goes through plane 0 and the rear through plane 1. Byte 6 is the front
    // again, one pixel further, so it uses the table entry of position 1.
    EXPECT_EQ(s[4], sh.planes[0].raw(0, 200));
    EXPECT_EQ(s[5], sh.planes[1].raw(0, 200));
    EXPECT_EQ(s[6], sh.planes[0].raw(1, 200));
    r.layout = Layout::Triples;
    s = buildFilmStream(d, r);
    // In triples the front moves to plane 2 while the rear stays on plane 1, and the ultraviolet
    // byte uses plane 3. Code that compensates a stream has to choose its tables by the layout.
    EXPECT_EQ(s[4], sh.planes[2].raw(0, 200));
    EXPECT_EQ(s[5], sh.planes[1].raw(0, 200));
    EXPECT_EQ(s[6], sh.planes[3].raw(0, 200));
    EXPECT_NE(s[4], s[6]);
}

TEST(SimStream, SideNotAskedIsSentAsZeros) {
    // The ultraviolet plane can stay empty because the default request asks for pairs, which don't
    // carry it.
    DocumentImage d;
    d.lines = 2;
    d.front.assign(2 * kLinePixels, 9);
    d.rear.assign(2 * kLinePixels, 8);
    StreamRequest r;
    r.rear = false;
    Bytes s = buildFilmStream(d, r);
    EXPECT_EQ(s[4], 9);
    // The rear keeps its place in each pair and only its value becomes zero, so the front bytes
    // stay where a reader expects them.
    EXPECT_EQ(s[5], 0);
}

TEST(SimStream, BeltTestSignalHasFiftyMinima) {
    DocumentSpec spec;
    spec.seed = 5;
    DocumentImage d = renderDocument(spec);
    StreamRequest r;
    r.beltTest = true;
    Bytes s = buildFilmStream(d, r);
    // The belt signal is carried in the first two of the four header bytes of each block. Zero
    // bytes are taken as no sample and left out, otherwise they would count as dark.
    Bytes sig;
    for (size_t b = 0; b < s.size(); b += 512)
        for (int i = 0; i < 2; ++i)
            if (s[b + i]) sig.push_back(s[b + i]);
    // Minima: runs below 80 between runs above 176.
    int minima = 0;
    // Two thresholds keep a wobble around one level from counting twice: a minimum starts below 80
    // and ends only above 176. The samples 200, 70, 90, 70, 180, 60 make two minima, since 90
    // doesn't end the first.
    bool low = false;
    for (uint8_t v : sig) {
        if (!low && v < 80) {
            low = true;
            ++minima;
        } else if (low && v > 176) {
            low = false;
        }
    }
    EXPECT_EQ(minima, 50);
}

// ---- the QX31 through the C interface ------------------------------------------

class SimQx31 : public ::testing::Test {
protected:
    // The environment has to be settled before QxSimStart, which picks the feeder from it. The
    // scenario variable is removed because it would win over the document count.
    void SetUp() override {
        QxClockSetVirtual(TRUE);
        unsetenv("QX_SIMULATOR_SCENARIO");
        unsetenv("QX_SIMULATOR_MANIFEST");
        setenv("QX_SIMULATOR_DOCUMENTS", "2", 1);
        ASSERT_EQ(QxSimStart("QX31"), 1);
        QxSimUnitInfo info{};
        ASSERT_EQ(QxSimGetUnitInfo(0, &info), 0);
        DWORD err = 0;
        conn_ = QxSimOpen(info.path, &err);
        ASSERT_NE(conn_, nullptr);
    }
    // The connection is closed before the simulator that serves it is stopped. The variable is
    // removed so that the count of two doesn't reach tests that run later in the same process.
    void TearDown() override {
        QxSimClose(conn_);
        QxSimStop();
        unsetenv("QX_SIMULATOR_DOCUMENTS");
    }
    // Sends one block on the command pipe. A failed ASSERT leaves only this helper, and the
    // calling test goes on to its next statement.
    void write(const Bytes &b) {
        DWORD n = 0;
        ASSERT_EQ(QxSimWrite(conn_, 0x02, b.data(), DWORD(b.size()), &n), 0u);
    }
    // Endpoint 0x81 carries answers and status data, 0x83 the film data. The result is cut to the
    // bytes that arrived, so a caller sees a short or missing answer in its size.
    Bytes read(uint8_t ep, DWORD len, DWORD *err = nullptr) {
        Bytes a(len);
        DWORD n = 0, e = QxSimRead(conn_, ep, a.data(), len, &n, 5000);
        if (err) *err = e;
        a.resize(n);
        return a;
    }
    // Answers are 16 byte blocks with the reply in byte 1: the tests here see 0 for accepted, 2
    // for busy, 5 for a command or type not served and 11 for bad parameters or nothing to read.
    // Data blocks and firmware records are answered by a single byte instead, 0x06 or 0x15.
    Bytes exchange(const Bytes &b, DWORD len) {
        write(b);
        return read(0x81, len);
    }
    // Read data of a status-pipe type: the answer block, then the data.
    Bytes readData(uint8_t type, uint8_t p2, uint32_t p4, uint32_t length, uint8_t *reply = nullptr) {
        // Both numbers go low byte first, p4 into bytes 4 to 7 and the length into bytes 12 to 15.
        // A length of 12960 (0x32A0) is sent as A0 32 00 00.
        Bytes blk = {0x28, type, p2, 0, uint8_t(p4), uint8_t(p4 >> 8), uint8_t(p4 >> 16), uint8_t(p4 >> 24),
                     0, 0, 0, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
        Bytes a = exchange(blk, 16);
        EXPECT_EQ(a.size(), 16u);
        if (reply) *reply = a.size() > 1 ? a[1] : 0xFF;
        Bytes data;
        // The data may arrive in several reads, so this collects them until the length is reached
        // or a read brings nothing. It does so after a refusal too, because the unit sends the
        // asked length even then and the bytes must be taken off the pipe.
        while (data.size() < length) {
            Bytes part = read(0x81, length - DWORD(data.size()));
            if (part.empty()) break;
            data.insert(data.end(), part.begin(), part.end());
        }
        return data;
    }
    // A test that closes this handle and opens another must store the new one here, because
    // TearDown closes whatever it holds.
    void *conn_ = nullptr;
};

TEST_F(SimQx31, FirmwareRecordsAnsweredAckOrNak) {
    // Builds a record as STX, text, ETX and a checksum, the XOR of everything before it, STX and
    // ETX included. A spoil of 0 keeps the checksum right; any other value flips those bits of it.
    auto framed = [](const std::string &text, int spoil) {
        Bytes r = {0x02};
        r.insert(r.end(), text.begin(), text.end());
        r.push_back(0x03);
        uint8_t x = 0;
        for (uint8_t c : r) x ^= c;
        r.push_back(uint8_t(x ^ spoil));
        return r;
    };
    EXPECT_EQ(exchange(framed("WD0000123456", 0), 1), Bytes{0x06});
    EXPECT_EQ(exchange(framed("WD0000123456", 1), 1), Bytes{0x15});
    // This is the Intel HEX end record, sent as plain text without the STX and ETX frame.
    EXPECT_EQ(exchange({':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F'}, 1), Bytes{0x06});
    EXPECT_EQ(exchange({0x99, 0x01}, 1), Bytes{0x15});
    // STX 'A' 'B' ETX: checksum 0, which the host does not send.
    EXPECT_EQ(exchange({0x02, 0x41, 0x42, 0x03}, 1), Bytes{0x15});
    // 0x02 ^ 0x40 ^ 0x41 ^ 0x03 is 0, and a record whose checksum is 0 passes without the checksum
    // byte. With 0x41 and 0x42 the XOR is 2, so leaving it out is refused.
    EXPECT_EQ(exchange({0x02, 0x40, 0x41, 0x03}, 1), Bytes{0x06});
}

TEST_F(SimQx31, CertificateUploadIsAcknowledgedAndReadBack) {
    Bytes cert(40);
    // The step of 7 gives forty different byte values, so a lost, repeated or swapped block can't
    // read back as the same certificate.
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = uint8_t(i * 7 + 1);
    // The length follows the function low byte first. After the answer block the unit expects the
    // data in blocks of 32 bytes and confirms each with 0x06.
    EXPECT_EQ(exchange({0x24, 0x20, 0x09, 40, 0}, 16)[1], 0);
    Bytes b1(cert.begin(), cert.begin() + 32), b2(cert.begin() + 32, cert.end());
    // The second block holds the last 8 bytes and 24 zeros, since the transfer goes in whole
    // blocks. The announced length of 40 makes the unit drop the filling, as the reads below show.
    b2.resize(32, 0);
    EXPECT_EQ(exchange(b1, 1), Bytes{0x06});
    EXPECT_EQ(exchange(b2, 1), Bytes{0x06});
    // Selector 0 returns the stored length in two bytes and selector 1 the certificate itself.
    EXPECT_EQ(readData(251, 0, 0, 2), (Bytes{40, 0}));
    EXPECT_EQ(readData(251, 1, 0, 40), cert);
    EXPECT_EQ(exchange({0x24, 0x20, 0x09, 0, 0}, 16)[1], 11);
}

TEST_F(SimQx31, ScannerDataDefaultsUploadAndBadLength) {
    Bytes tables = readData(249, 0, 0, 12960);
    ASSERT_EQ(tables.size(), 12960u);
    EXPECT_EQ(tables, unitShading(5).tableBytes());
    // Word 0 of plane 0: gain 136, offset 1.
    EXPECT_EQ(tables[0] | tables[1] << 8, 136 << 7 | 1);
    // A length that is no whole plane: refused, blocks still taken.
    EXPECT_EQ(exchange({0x24, 0x80, 0x03, 0x07, 100, 0}, 16)[1], 11);
    // 100 bytes need four blocks of 32, the last partly filled. The unit confirms them although it
    // refused the upload, and the tables read afterwards are unchanged.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(exchange(Bytes(32, 0xAB), 1), Bytes{0x06});
    EXPECT_EQ(readData(249, 0, 0, 12960), tables);
    // Two planes of new tables.
    EXPECT_EQ(exchange({0x24, 0x80, 0x03, 0x07, 0x40, 0x14}, 16)[1], 0);  // 5184
    // 5184 bytes are exactly 162 blocks. Each is filled with its own number, so the first byte
    // read back is 0 and the last 161 when the order was kept.
    for (int i = 0; i < 162; ++i) EXPECT_EQ(exchange(Bytes(32, uint8_t(i)), 1), Bytes{0x06});
    Bytes got = readData(249, 0, 0, 5184);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[5183], 161);
}

TEST_F(SimQx31, AdRecordReadAndWrite) {
    // With p4 at 0 the unit returns the record's length as four bytes, low byte first; with p4 at
    // 1 it returns the record.
    EXPECT_EQ(readData(16, 3, 0, 4), (Bytes{64, 0, 0, 0}));
    Bytes ad = readData(16, 3, 1, 64);
    ASSERT_EQ(ad.size(), 64u);
    EXPECT_EQ(ad[0], 0x40);
    EXPECT_EQ(ad[56], 6) << "the UV level";
    EXPECT_EQ(ad[63], 0);
    Bytes w = {0x24, 0x80, 0x03, 0x0B, 0x77};
    for (int i = 0; i < 59; ++i) w.push_back(uint8_t(200 - i));
    // 80 03 0B, value and 59 bytes make 63: the unit wants the 64th too.
    EXPECT_EQ(exchange(w, 16)[1], 11);
    EXPECT_EQ(readData(16, 3, 1, 64), ad);
    w.push_back(0);
    ASSERT_EQ(w.size(), 65u);
    EXPECT_EQ(exchange(w, 16)[1], 0);
    ad = readData(16, 3, 1, 64);
    // The 59 bytes fill the record from its start as 200 - i, so byte 56 is 144 and byte 58 is
    // 142. The value sent ahead of them, 0x77, is stored behind them at byte 59, so the order on
    // the wire is not the order in the record.
    EXPECT_EQ(ad[0], 200);
    EXPECT_EQ(ad[56], 144);
    EXPECT_EQ(ad[58], 142);
    EXPECT_EQ(ad[59], 0x77);
}

TEST_F(SimQx31, SensorChannelsAnswerStatusAndVersion) {
    EXPECT_EQ(exchange({0x24, 0x20, 0x0E, 1, 0, 'T'}, 16)[1], 0);
    EXPECT_EQ(readData(254, 0, 0, 1), Bytes{64});
    EXPECT_EQ(exchange({0x24, 0x20, 0x0D, 1, 0, '?'}, 16)[1], 0);
    Bytes v = readData(248, 0, 0, 32);
    // The 32 characters are all text with no closing zero, and from position 13 on no blank
    // divides them, so a reader must go by position.
    EXPECT_EQ(std::string(v.begin(), v.end()), "ULTRAS01 1.0 2.120260115SN000002");
    EXPECT_EQ(v[8], ' ');
    EXPECT_EQ(v[12], ' ');
    // A count past the payload is refused, also by one byte (a fuzzer's
    // find: the unit read one byte past the block).
    EXPECT_EQ(exchange({0x24, 0x20, 0x0E, 9, 0, 'T'}, 16)[1], 11);
    EXPECT_EQ(exchange({0x24, 0x20, 0x0E, 2, 0, 0}, 16)[1], 11);
    EXPECT_EQ(exchange({0x24, 0x20, 0x0D, 2, 0, '?'}, 16)[1], 11);
    // A count of 2 is accepted here because two payload bytes follow it; the same count with one
    // byte was refused just before.
    EXPECT_EQ(exchange({0x24, 0x20, 0x0D, 2, 0, '?', 'V'}, 16)[1], 0);
}

TEST_F(SimQx31, BadgeReadAfterTheBadgeFlagWord) {
    // Bytes 1 to 4 are read as one flag word, low byte first: 00 00 20 00 is 0x200000. The
    // document tests send 00 00 03 00, which is 0x30000.
    EXPECT_EQ(exchange({0x24, 0x00, 0x00, 0x20, 0x00, 0x00}, 16)[1], 0);
    Bytes t = readData(1, 0, 0, 256);
    ASSERT_EQ(t.size(), 256u);
    // The string ends at the first zero, so this relies on the text being followed by zeros within
    // the 256 bytes.
    std::string text(reinterpret_cast<const char *>(t.data()));
    EXPECT_EQ(text, "%B4000123456789010^SIM/TEST^2912?;4000123456789010=2912?");
}

TEST_F(SimQx31, HistoryCountsAndClears) {
    EXPECT_EQ(exchange({0x24, 0x00, 0x00, 0x03, 0x00, 0x00}, 16)[1], 0);
    EXPECT_EQ(exchange({0x30, 1, 0, 1, 0}, 16)[1], 0);
    Bytes h = readData(245, 0, 0, 36);
    ASSERT_EQ(h.size(), 36u);
    EXPECT_EQ(h[0], 1);   // processed
    EXPECT_EQ(h[20], 1);  // MICR errors
    EXPECT_EQ(h[28], 1);  // power-ons
    EXPECT_EQ(exchange({0x24, 0x30, 0, 0, 0, 0}, 16)[1], 0);
    // Clearing resets every counter, the power-on count included, although the unit was not
    // restarted.
    EXPECT_EQ(readData(245, 0, 0, 36), Bytes(36, 0));
}

TEST_F(SimQx31, UnknownReadTypeRefusedButLengthSent) {
    uint8_t reply = 0;
    // Ten zeros have to arrive although the type is unknown. Had the unit sent nothing, readData
    // would have returned fewer bytes and the comparison would fail.
    EXPECT_EQ(readData(7, 0, 0, 10, &reply), Bytes(10, 0));
    EXPECT_EQ(reply, 5);
    EXPECT_EQ(exchange({0x24, 0x77, 0, 0, 0, 0}, 16)[1], 5);
}

TEST_F(SimQx31, FilmReadWithoutDocumentIsRefusedButItsLengthSent) {
    EXPECT_EQ(exchange({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}, 16)[1], 11);
    // The refusal travels on the status pipe while the 1024 bytes, sent as zeros, come on the film
    // pipe. A host that skipped them would find them ahead of its next film data.
    EXPECT_EQ(read(0x83, 1024), Bytes(1024, 0));
}

TEST_F(SimQx31, FilmReadInPiecesThenClosing) {
    EXPECT_EQ(exchange({0x24, 0x00, 0x00, 0x03, 0x00, 0x00}, 16)[1], 0);
    Bytes t = exchange({0x03, 0x03}, 16);
    // The stream's length is in bytes 8 to 11 of the test unit answer, low byte first. The top
    // byte is widened before the shift because 0x80 or more moved up by 24 bits doesn't fit an
    // int.
    uint32_t len = t[8] | t[9] << 8 | t[10] << 16 | uint32_t(t[11]) << 24;
    ASSERT_GT(len, 1024u);
    Bytes whole;
    for (int piece = 0; piece < 2; ++piece) {
        // Byte 2 is 0 for a read from the start, 1 for the next piece and 2 for closing. Byte 3 is
        // 1 on the first of several pieces and 0 on a read that takes everything at once. The 2 in
        // byte 13 asks for 0x200 = 512 bytes.
        Bytes blk = {0x28, 0, uint8_t(piece ? 1 : 0), uint8_t(piece ? 0 : 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
        // Busy while the document still moves; the data follow all the same.
        EXPECT_EQ(exchange(blk, 16)[1], 2);
        Bytes d = read(0x83, 512);
        EXPECT_EQ(d.size(), 512u);
        whole.insert(whole.end(), d.begin(), d.end());
    }
    // Closing asks for no data. Its reply is 0 and no longer busy, and the stream can still be
    // read again from the start afterwards.
    EXPECT_EQ(exchange({0x28, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16)[1], 0);
    // A single read from the start gives the same first bytes.
    EXPECT_EQ(exchange({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}, 16)[1], 0);
    EXPECT_EQ(read(0x83, 1024), whole);
}

TEST_F(SimQx31, BeltTestKeepsItsDocumentUntilTheDataWereRead) {
    EXPECT_EQ(exchange({0x24, 0x00, 0x00, 0x08, 0x00, 0x00}, 16)[1], 0);  // 0x80000
    // Feeding for the belt test doesn't lower the count yet; it falls from 2 to 1 once the whole
    // stream has been read.
    EXPECT_EQ(QxSimFeederCount(0), 2);
    Bytes t = exchange({0x03, 0x03}, 16);
    EXPECT_EQ(t[2] & 0x01, 0x01);  // the one photo sensor sees the document
    EXPECT_EQ(t[3], 0);
    uint32_t len = t[8] | t[9] << 8 | t[10] << 16 | uint32_t(t[11]) << 24;
    ASSERT_GT(len, 0u);
    Bytes blk = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                 uint8_t(len >> 24)};
    EXPECT_EQ(exchange(blk, 16)[1], 2);
    EXPECT_EQ(read(0x83, len).size(), len);
    EXPECT_EQ(QxSimFeederCount(0), 1);
}

TEST_F(SimQx31, InquiryTellsReadinessRetryAndOnePhotoSensor) {
    Bytes a = exchange({0x12, 0x12}, 64);
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a[0], 0x1D);
    EXPECT_EQ(a[1], 0x13);
    EXPECT_EQ(a[2], 0x05);
    // Ready (bit 6) and a document in the feeder (bit 0).
    Bytes t = exchange({0x03, 0x03}, 16);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], 0x41);
    // A unit set to both photo sensors reports them in StatusByte1.
    EXPECT_EQ(exchange({0x24, 0x10, 0x08, 0x1D, 0x33, 0x05, 0x00}, 16)[1], 0);
    // The command sends the inquiry's three bytes back with 0x33 in place of 0x13. The added bit
    // 0x20 stands for the second photo sensor, after which both show in byte 3.
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[3], 0x03);
}

TEST_F(SimQx31, NotReadyBeforeTheNextDocumentThenReady) {
    // This replaces the unit SetUp started: the old handle is closed first, since the helper
    // starts the simulator anew with its own scenario.
    QxSimClose(conn_);
    conn_ = OpenQx31WithScenario("document not-ready=2\n", "sim_not_ready.txt");
    ASSERT_NE(conn_, nullptr);
    // Readiness is counted in polls and not in time: with not-ready=2 the first two test unit
    // commands see bit 6 clear and the third sees it set.
    for (int i = 0; i < 2; ++i) {
        Bytes t = exchange({0x03, 0x03}, 16);
        EXPECT_EQ(t[1], 0);
        EXPECT_EQ(t[2], 0x01) << "a document, not ready";
        EXPECT_LT(t[7], 0x99);
    }
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[2], 0x41);
}

TEST_F(SimQx31, StreamLengthIsNotWholeBlocks) {
    EXPECT_EQ(exchange({0x24, 0x00, 0x00, 0x03, 0x00, 0x00}, 16)[1], 0);
    Bytes t = exchange({0x03, 0x03}, 16);
    uint32_t len = t[8] | t[9] << 8 | t[10] << 16 | uint32_t(t[11]) << 24;
    // Bytes 12 to 15 give the pixel bytes of one plane, without block headers, where bytes 8 to 11
    // give the whole stream.
    uint32_t rear = t[12] | t[13] << 8 | t[14] << 16 | uint32_t(t[15]) << 24;
    // 1800 lines of 1296 pixels: 9184 blocks of 254 pairs and 64 pairs.
    EXPECT_EQ(len, 9184u * 512 + 4 + 128);
    EXPECT_EQ(rear, 1800u * 1296);
}

TEST_F(SimQx31, PrintStringLostAfterReplug) {
    EXPECT_EQ(exchange({0x24, 0x02, '0', 'A', 'B', 0}, 16)[1], 0);
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[2] & 0x80, 0);
    ASSERT_EQ(QxSimUnplug(0), 0);
    DWORD n = 0;
    Bytes cmd = {0x03, 0x03};
    EXPECT_EQ(QxSimWrite(conn_, 0x02, cmd.data(), 2, &n), DWORD(ERROR_BAD_COMMAND));
    ASSERT_EQ(QxSimReplug(0), 0);
    // The old handle stays dead after the unit is back. A host has to close it, ask for the unit's
    // path again and open that.
    EXPECT_EQ(QxSimWrite(conn_, 0x02, cmd.data(), 2, &n), DWORD(ERROR_BAD_COMMAND));
    QxSimClose(conn_);
    QxSimUnitInfo info{};
    QxSimGetUnitInfo(0, &info);
    EXPECT_EQ(info.generation, 2u);
    conn_ = QxSimOpen(info.path, nullptr);
    ASSERT_NE(conn_, nullptr);
    // Bit 0x80 says that the unit holds no print string. It is set after the replug and goes once
    // the string is sent again.
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[2] & 0x80, 0x80);
    EXPECT_EQ(exchange({0x24, 0x02, '0', 'A', 'B', 0}, 16)[1], 0);
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[2] & 0x80, 0);
}

// Blocks a broken host might send: every one is answered, none harms the
// unit (the build's sanitizers watch the buffers).
TEST_F(SimQx31, EveryBlockIsAnswered) {
    // The fixed seed makes every run send the same 600 blocks, so a failure can be repeated and
    // the printed index finds the block.
    std::mt19937 rng(11);
    const uint8_t firsts[] = {0x12, 0x03, 0x24, 0x28, 0x04, 0x30, 0x02, 0x41, 0xFF, 0x00};
    Bytes sink(1 << 16);
    for (int i = 0; i < 600; ++i) {
        Bytes b(rng() % 70);
        for (auto &c : b) c = uint8_t(rng());
        if (!b.empty()) b[0] = firsts[rng() % sizeof firsts];
        // Keep read lengths small so that nothing large is asked for.
        if (b.size() == 16 && b[0] == 0x28) b[13] = b[14] = b[15] = 0;
        write(b);
        DWORD n = 0;
        ASSERT_EQ(QxSimRead(conn_, 0x81, sink.data(), DWORD(sink.size()), &n, 5000), 0u) << i;
        // Empties both pipes with a timeout of 0 until a read fails. Without this a leftover
        // answer could satisfy the read of the next round and hide a block that got none.
        while (QxSimRead(conn_, 0x81, sink.data(), DWORD(sink.size()), &n, 0) == 0) {
        }
        while (QxSimRead(conn_, 0x83, sink.data(), DWORD(sink.size()), &n, 0) == 0) {
        }
    }
}

// The unit wakes the host's reads once it is done with a block, and the
// host's writes wake the unit once they let go of it: a read already
// waiting on another thread gets every answer, none is lost.
TEST_F(SimQx31, ReadsWaitingOnAnotherThreadGetEveryAnswer) {
    constexpr int kRounds = 300;
    // asked tells the writer that the reader is about to read round i, answered that it has the
    // answer, so just one command is under way at a time. failed ends the loops on both sides,
    // which lets the join return after an error.
    std::atomic<int> asked{0}, answered{0};
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        Bytes a(16);
        for (int i = 0; i < kRounds; ++i) {
            asked = i + 1;
            DWORD n = 0;
            if (QxSimRead(conn_, 0x81, a.data(), 16, &n, 5000) != 0 || n != 16) {
                failed = true;
                return;
            }
            answered = i + 1;
        }
    });
    // each command written once the read for its answer has started
    for (int i = 0; i < kRounds && !failed; ++i) {
        while (asked.load() <= i && !failed) std::this_thread::yield();
        write({0x03, 0x03});
        while (answered.load() <= i && !failed) std::this_thread::yield();
    }
    reader.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(answered.load(), kRounds);
}

TEST_F(SimQx31, AbortEndsAWaitingRead) {
    // Zero means that the read is still waiting; the thread stores its result only when QxSimRead
    // has returned.
    std::atomic<DWORD> err{0};
    std::thread t([&] {
        DWORD e = 0;
        Bytes a(16);
        DWORD n = 0;
        e = QxSimRead(conn_, 0x83, a.data(), 16, &n, INFINITE);
        err = e;
    });
    // The read waits (nothing is sent); an abort ends it.  An abort that
    // comes before the read waits is missed, so it is repeated.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The limit uses the real clock, because the simulator's own clock was set to virtual in
    // SetUp.
    while (err == 0 && std::chrono::steady_clock::now() < giveUp) {
        QxSimAbort(conn_, 0x83);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (err == 0) QxSimStop();  // never leave the thread hanging
    t.join();
    EXPECT_EQ(err.load(), DWORD(ERROR_OPERATION_ABORTED));
}

TEST(SimStart, EnvironmentChoosesTheFeeder) {
    unsetenv("QX_SIMULATOR_SCENARIO");
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    // Unit names are separated by commas, and neither blanks nor upper and lower case matter, so
    // this starts two units of the same kind.
    ASSERT_EQ(QxSimStart("QX31, qx31"), 2);
    EXPECT_EQ(QxSimFeederCount(0), 10);
    QxSimUnitInfo a{}, b{};
    QxSimGetUnitInfo(0, &a);
    QxSimGetUnitInfo(1, &b);
    EXPECT_STRNE(a.path, b.path);
    EXPECT_NE(std::string(a.path).find("vid_7d3a&pid_3531"), std::string::npos);
    setenv("QX_SIMULATOR_DOCUMENTS", "3", 1);
    // A new start replaces the running units without a stop in between: one unit is left, with the
    // new document count.
    ASSERT_EQ(QxSimStart("QX31"), 1);
    EXPECT_EQ(QxSimFeederCount(0), 3);
    setenv("QX_SIMULATOR_DOCUMENTS", "three", 1);
    EXPECT_EQ(QxSimStart("QX31"), -1);
    EXPECT_NE(std::string(QxSimLastError()).find("QX_SIMULATOR_DOCUMENTS"), std::string::npos);
    // The document count is still the unusable "three", yet the error is about the file, which
    // shows that the scenario is looked at first.
    setenv("QX_SIMULATOR_SCENARIO", "/nonexistent/scenario.txt", 1);
    EXPECT_EQ(QxSimStart("QX31"), -1);
    EXPECT_NE(std::string(QxSimLastError()).find("cannot be read"), std::string::npos);
    unsetenv("QX_SIMULATOR_SCENARIO");
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    // An unknown unit name counts as no unit started and gives 0, whereas bad settings give -1.
    EXPECT_EQ(QxSimStart("QX999"), 0);
    QxSimStop();
    EXPECT_EQ(QxSimOpen("sim-0#vid_7d3a&pid_3531#QX31", nullptr), nullptr);
}

}  // namespace

TEST(SimScenario, Qx31FirmwareOptions) {
    Scenario s;
    std::string err;
    // The options of several qx31 lines add up in one record, so the second line leaves the
    // firmware and refuse values of the first in place.
    ASSERT_TRUE(parseScenario("qx31 firmware=3.50 inkjet=INKJET000002 refuse=3\n"
                              "qx31 restart=2500 new-firmware=3.60 new-inkjet=INKJET000003\n",
                              s, err))
        << err;
    EXPECT_EQ(s.qx31.firmware, "3.50");
    EXPECT_EQ(s.qx31.inkJet, "INKJET000002");
    EXPECT_EQ(s.qx31.refuseRecord, 3);
    EXPECT_EQ(s.qx31.restartMs, 2500);
    EXPECT_FALSE(s.qx31.restartNever);
    EXPECT_EQ(s.qx31.newFirmware, "3.60");
    EXPECT_EQ(s.qx31.newInkJet, "INKJET000003");
    ASSERT_TRUE(parseScenario("qx31 restart=never\n", s, err)) << err;
    EXPECT_TRUE(s.qx31.restartNever);
    // Never restarting is stored both as the flag and as -1 ms. The text restart=-1 is refused
    // below, so "never" is the way to ask for it.
    EXPECT_EQ(s.qx31.restartMs, -1);
    for (const char *bad : {"qx31 refuse=0\n", "qx31 restart=-1\n", "qx31 firmware=123456789\n", "qx31 reboot\n"}) {
        EXPECT_FALSE(parseScenario(bad, s, err)) << bad;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

// A download cut by an unplug leaves the loader: it identifies, refuses
// documents and the unit's other commands, and a whole file brings the
// firmware back; a finished download leaves no loader behind.
TEST_F(SimQx31, ACutDownloadLeavesTheLoaderUntilAWholeFile) {
    auto text = [](const char *t) { return Bytes(t, t + std::strlen(t)); };
    // The version is bytes 12 to 19 of the inquiry, eight characters filled up with blanks, which
    // is why the expected strings end in blanks.
    auto version = [&] {
        Bytes a = exchange({0x12, 0x12}, 64);
        return a.size() == 64 ? std::string(a.begin() + 12, a.begin() + 20) : std::string();
    };
    // Cuts the power and reconnects. The path is asked for again after the replug because the
    // earlier handle no longer works.
    auto replug = [&] {
        ASSERT_EQ(QxSimUnplug(0), 0);
        ASSERT_EQ(QxSimReplug(0), 0);
        QxSimClose(conn_);
        QxSimUnitInfo info{};
        QxSimGetUnitInfo(0, &info);
        conn_ = QxSimOpen(info.path, nullptr);
        ASSERT_NE(conn_, nullptr);
    };
    const Bytes handle = {0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(version(), "3.50    ");
    EXPECT_EQ(exchange(text("WD00"), 1), Bytes{0x06});
    // An Intel HEX address record: its bytes 02, 00, 00, 04, 00 and 03 add up to 9, and F7 brings
    // the sum to 0 modulo 256. The download has begun but has no end record yet when the unit is
    // unplugged.
    EXPECT_EQ(exchange(text(":020000040003F7"), 1), Bytes{0x06});
    replug();
    EXPECT_EQ(version(), "1.00-BT ");
    // The loader still answers the test unit command as usual, so a host has to tell it from the
    // firmware by the version.
    EXPECT_EQ(exchange({0x03, 0x03}, 16)[1], 0);
    const Bytes refused[] = {handle, {0x24, 0x02, '0', 'A', 'B', 0}, {0x04, 0x00, 'X'}, {0x30, 0, 0, 0, 0},
                             {0x28, 0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0}};
    for (const Bytes &b : refused) EXPECT_EQ(exchange(b, 16)[1], 5) << int(b[0]);
    // Cut again: still the loader.
    EXPECT_EQ(exchange(text("WD00"), 1), Bytes{0x06});
    replug();
    EXPECT_EQ(version(), "1.00-BT ");
    EXPECT_EQ(exchange(text("WD00"), 1), Bytes{0x06});
    EXPECT_EQ(exchange(text(":020000040003F7"), 1), Bytes{0x06});
    // The end record completes the file. The firmware is back at once, without a replug, and the
    // last replug of the test shows that it stays.
    EXPECT_EQ(exchange(text(":00000001FF"), 1), Bytes{0x06});
    EXPECT_EQ(version(), "3.50    ");
    EXPECT_EQ(exchange(handle, 16)[1], 0);
    replug();
    EXPECT_EQ(version(), "3.50    ");
}

// ---- the QX120 IP unit's CA file ----------------------------------------------

// A host trusts what the file holds: it lives in a folder of its own that
// nobody else can reach, is never written through a link planted at a
// name someone could guess, and goes at stop.
TEST(SimQx120IpCa, WrittenInAPrivateFolderAndRemovedAtStop) {
    // Port 0 leaves the choice to the simulator, which returns the port it took; the second unit's
    // port is derived from it.
    INT port = 0;
    const INT first = QxSimQx120IpStart(0, "", 0, &port);
    ASSERT_GE(first, 0);
    // What an older unit would have used for the next unit's port: a link
    // to a file of the victim's.
    const std::string victim = testing::TempDir() + "qxsim-ca-victim-" + std::to_string(getpid());
    std::ofstream(victim) << "untouched";
    const std::string guessed =
        "/tmp/qxsim-qx120ip-ca-" + std::to_string(getpid()) + "-" + std::to_string(port + 2) + ".pem";
    ::unlink(guessed.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), guessed.c_str()), 0);
    // This start may fail, for instance when the port is taken, so the code below skips a negative
    // id and compares the folders only when there are two files.
    const INT second = QxSimQx120IpStart(port + 2, "", 0, nullptr);

    std::vector<std::string> files;
    for (INT id : {first, second}) {
        if (id < 0)
            continue;
        char path[512] = {};
        ASSERT_EQ(QxSimQx120IpCaFile(id, path, sizeof path), 0);
        files.push_back(path);
        const std::string folder = files.back().substr(0, files.back().rfind('/'));
        struct stat st {};
        // lstat looks at the entry itself and doesn't follow links, so a link in place of the
        // folder or the file would fail the type checks.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        std::string pem;
        std::getline(std::ifstream(path), pem);
        EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----");
    }
    ASSERT_FALSE(files.empty());
    if (files.size() == 2)
        EXPECT_NE(files[0].substr(0, files[0].rfind('/')), files[1].substr(0, files[1].rfind('/')));
    std::string text;
    std::getline(std::ifstream(victim), text);
    // Writing through the link would have replaced this text, and merely opening the file for
    // writing would have emptied it.
    EXPECT_EQ(text, "untouched");

    QxSimQx120IpStop(first);
    if (second >= 0)
        QxSimQx120IpStop(second);
    for (const std::string &f : files) {
        struct stat st {};
        // Both the file and its folder must be gone; removing only the file would leave an empty
        // folder behind for each unit.
        EXPECT_NE(::lstat(f.c_str(), &st), 0) << f;
        EXPECT_NE(::lstat(f.substr(0, f.rfind('/')).c_str(), &st), 0) << f;
    }
    ::unlink(guessed.c_str());
    ::unlink(victim.c_str());
}
