// The sharing client against a scripted server: what it sends, what it
// takes of each answer, and the faults of a server that misbehaves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "QxWin.h"
#include "ShareClient.h"
#include "ShareLink.h"
#include "ShareScript.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxNetSlots.h"
#include "services/QxSharingState.h"
#include "services/QxStartup.h"

using namespace qxshare;

namespace {

Bytes Identity60() { return Bytes(60, 0x11); }

Step OpenStep(int16_t reply = 0) {
    Step s{4, Reply(reply)};
    if (reply == 0 || reply == 5 || reply == 14)
        s.answer = Cat({Reply(reply), Identity60()});
    return s;
}

// Opens a connection to the script; the script's first step is the open.
uint16_t Open(const ScriptServer &server, int16_t value = 0) {
    uint16_t c = 0xFFFF;
    EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), value, &c), 0);
    return c;
}

Bytes Codeline(const std::string &text) {
    Bytes b = Reply(static_cast<int16_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

bool IsImage(HANDLE h, int32_t width) {
    if (h == nullptr || !QxGlobalIsLive(h))
        return false;
    int32_t w;
    std::memcpy(&w, static_cast<uint8_t *>(GlobalLock(h)) + 4, 4);
    return w == width;
}

// 'G' for the front alone, handed out.
int16_t FrontOf(uint16_t conn, HANDLE *front) {
    return ETH_GetDocData(conn, 'F', 5, 5, 11, nullptr, 0, 0, 1, nullptr, front, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
}

void Free(std::initializer_list<HANDLE> hs) {
    for (HANDLE h : hs)
        if (h != nullptr)
            GlobalFree(h);
}

} // namespace

TEST(ShareClient, OpenRepliesAndTheBlockSent) {
    struct Case {
        int16_t reply, value, answer;
        const char *sent;
    } cases[] = {
        {0, 0, 0, "43 31 00 00"},
        {5, 171, 0, "43 31 AB 00"},
        {14, 0, 0, "43 31 00 00"},
        {3, 0, 3, "43 31 00 00"},
    };
    for (const Case &c : cases) {
        const bool opens = c.answer == 0;
        ScriptServer server(opens ? std::vector<Step>{OpenStep(c.reply), Step{1, Reply(0)}}
                                  : std::vector<Step>{OpenStep(c.reply)});
        uint16_t conn = 0xFFFF;
        EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), c.value, &conn), c.answer) << c.reply;
        // A refused open leaves no connection behind.
        EXPECT_EQ(ETH_Close(conn), opens ? 0 : kNoRecord);
        const std::vector<Bytes> got = server.Received();
        ASSERT_EQ(got.size(), opens ? 2u : 1u);
        EXPECT_EQ(HexOf(got[0]), c.sent);
        if (opens) {
            EXPECT_EQ(HexOf(got[1]), "44");
        }
    }
}

TEST(ShareClient, OpenFailures) {
    {
        // The identity cut short.
        Step s = OpenStep(0);
        s.pauseAfter = 12;
        s.hangUp = true;
        ScriptServer server({s});
        uint16_t conn = 0xFFFF;
        EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), kExchangeFailed);
        EXPECT_EQ(ETH_Close(conn), kNoRecord);
    }
    {
        // Nobody listens.
        uint16_t port;
        {
            ScriptServer gone({});
            port = gone.port();
            uint16_t c = 0xFFFF;
            ASSERT_EQ(ETH_Open("127.0.0.1", port, 0, &c), kExchangeFailed);
        }
        uint16_t conn = 0xFFFF;
        EXPECT_EQ(ETH_Open("127.0.0.1", port, 0, &conn), kClosed);
    }
    {
        // A name wins over the address; one that does not resolve reaches nothing.
        ScriptServer server({});
        QxSetSharingServerName("no-such-host.invalid");
        uint16_t conn = 0xFFFF;
        EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), kClosed);
        QxSetSharingServerName("");
        uint16_t c = 0xFFFF;
        EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &c), kExchangeFailed);
    }
}

TEST(ShareClient, ASecondOpenOfTheSameVariableAnswers5) {
    ScriptServer server({OpenStep(), Step{1, Reply(0)}});
    uint16_t conn = Open(server);
    const uint16_t first = conn;
    EXPECT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), 5);
    EXPECT_EQ(conn, first);
    EXPECT_EQ(ETH_Close(conn), 0);
}

// The sharing client's connections are slots of the process's one network
// table: a slot another client holds is neither taken nor reachable.
TEST(ShareClient, ConnectionsShareTheProcessNetworkTable) {
    auto other = std::make_shared<int>(7);
    const int32_t held = QxNetSlotAlloc(QxNetSlotKind::SinglePass, other);
    ASSERT_GE(held, 0);
    ScriptServer server({OpenStep(), Step{1, Reply(0)}});
    const uint16_t conn = Open(server);
    EXPECT_NE(conn, held);
    EXPECT_EQ(QxNetSlotLookup(conn, QxNetSlotKind::Sharing) != nullptr, true);
    EXPECT_EQ(EthSocketTable(static_cast<uint16_t>(held)), nullptr);
    EXPECT_EQ(EthSlotTake(static_cast<uint16_t>(held)), nullptr);  // not the sharing client's to take
    EXPECT_EQ(QxNetSlotGet<int>(held, QxNetSlotKind::SinglePass), other);
    EXPECT_EQ(ETH_Close(conn), 0);
    EXPECT_EQ(QxNetSlotLookup(conn, QxNetSlotKind::Sharing), nullptr);
    QxNetSlotFree(held);
}

// 'G' answers: which replies carry a document, what is read of it, what
// the host gets, and the file counter.
TEST(ShareClient, DocumentReplies) {
    const Bytes front = GreyDib(64, 20, 200), rear = GreyDib(48, 20, 100);
    struct Case {
        const char *what;
        int16_t reply;
        int16_t saveImage;
        Bytes data;        // after the reply
        int16_t answer;
        bool images;       // front and rear handed out
        uint16_t counterAfter;
    } cases[] = {
        {"0 delivers", 0, 5, Cat({Codeline("<123<"), front, rear}), 0, true, 7},
        {"7 delivers like 0", 7, 5, Cat({Codeline("<123<"), front, rear}), 7, true, 7},
        {"35 reads nothing, counts under 4", 35, 4, {}, 35, false, 8},
        {"35 reads nothing, counts under 6", 35, 6, {}, 35, false, 8},
        {"35 under 5 does not count", 35, 5, {}, 35, false, 7},
        {"10 ends the run", 10, 4, {}, 10, false, 7},
    };
    for (const Case &c : cases) {
        ScriptServer server({OpenStep(), Step{6, Cat({Reply(c.reply), c.data})}, Step{2, Reply(5)}});
        const uint16_t conn = Open(server);
        QxSharingSaveCounter().store(7);
        char codeline[256] = "untouched";
        HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = reinterpret_cast<HANDLE>(0x1);
        char names[4][260] = {"x", "x", "x", "x"};
        int32_t flag = 99;
        EXPECT_EQ(ETH_GetDocData(conn, 'X', 5, c.saveImage, 11, "/nonexistent/doc", 0, 0, 1, codeline, &f, &b, &f2,
                                 &b2, names[0], names[1], names[2], names[3], &flag),
                  c.answer)
            << c.what;
        EXPECT_EQ(IsImage(f, 64) && IsImage(b, 48), c.images) << c.what;
        EXPECT_EQ(f2, nullptr);
        EXPECT_EQ(b2, reinterpret_cast<HANDLE>(0x1)) << "an output the call never touches";
        EXPECT_STREQ(codeline, c.images ? "<123<" : "untouched") << c.what;
        EXPECT_EQ(flag, c.reply == 10 ? 99 : 0) << c.what;
        EXPECT_EQ(QxSharingSaveCounter().load(), c.counterAfter) << c.what;
        // The link is still in step: the next command reads its own reply.
        EXPECT_EQ(ETH_Reset(conn, '0'), 5) << c.what;
        Free({f, b});
        ETH_Close(conn);
        EXPECT_EQ(HexOf(server.Received()[1]), "47 00 00 00 00 00");
    }
}

// Save mode 4 writes the files and keeps no image; the second front of a
// mode that makes one is saved and freed too; names keep '/'.
TEST(ShareClient, SaveModeFourWritesAndFreesEveryImage) {
    const std::string dir = testing::TempDir() + "share_save_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const Bytes front = GreyDib(64, 20, 200), uv = GreyDib(64, 20, 30), rear = GreyDib(48, 20, 100);
    ScriptServer server({OpenStep(), Step{6, Cat({Reply(0), Codeline("<1<"), front, uv, rear})},
                         Step{6, Cat({Reply(0), Codeline("<2<"), front, uv, rear})}});
    const uint16_t conn = Open(server);
    QxSharingSaveCounter().store(0);
    char names[4][260] = {};
    HANDLE f = nullptr, b = nullptr, f2 = nullptr;
    EXPECT_EQ(ETH_GetDocData(conn, 'X', 41, 4, 11, (dir + "/doc").c_str(), 0, 0, 1, nullptr, &f, &b, &f2, nullptr,
                             names[0], names[1], names[2], names[3], nullptr),
              0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(f2, nullptr);
    EXPECT_EQ(std::string(names[0]), dir + "/doc0000FF.BMP");
    EXPECT_EQ(std::string(names[1]), dir + "/doc0000BB.BMP");
    EXPECT_EQ(std::string(names[2]), dir + "/doc0000FN.BMP");
    EXPECT_STREQ(names[3], "");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::filesystem::exists(names[i])) << names[i];
    // A second run starts its counter again: it replaces the files of the
    // first one, as the NetPod client does.
    QxSharingSaveCounter().store(0);
    const auto before = std::filesystem::file_size(dir + "/doc0000FF.BMP");
    std::ofstream(dir + "/doc0000FF.BMP", std::ios::app) << "old";
    EXPECT_EQ(ETH_GetDocData(conn, 'X', 41, 4, 11, (dir + "/doc").c_str(), 0, 0, 1, nullptr, &f, &b, &f2, nullptr,
                             names[0], names[1], names[2], names[3], nullptr),
              0);
    EXPECT_EQ(std::filesystem::file_size(dir + "/doc0000FF.BMP"), before);
    EXPECT_EQ(std::string(names[1]), dir + "/doc0000BB.BMP");
    EXPECT_EQ(QxSharingSaveCounter().load(), 1);
    ETH_Close(conn);
    std::filesystem::remove_all(dir);
}

// What a misbehaving server sends is refused, and the link is closed for
// every later call rather than read out of step.
TEST(ShareClient, AnswersThatBreakTheLink) {
    Bytes huge = GreyDib(8, 8, 0);
    huge[20] = 0xF0, huge[21] = 0xFF, huge[22] = 0xFF, huge[23] = 0x7F;
    Bytes longLine = Reply(300);
    longLine.resize(302, '1');
    const Bytes front = GreyDib(64, 20, 200);
    struct Case {
        const char *what;
        Step step;
    } cases[] = {
        {"codeline over 255", Step{6, Cat({Reply(0), longLine, front})}},
        {"huge biSizeImage", Step{6, Cat({Reply(0), Codeline("<1<"), huge})}},
        {"a drop mid-image", Step{6, Cat({Reply(0), Codeline("<1<"), front}), 1500, 0, true}},
        {"a short head", Step{6, Cat({Reply(0), Codeline("<1<"), Bytes(700, 0)}), 705, 0, true}},
    };
    for (const Case &c : cases) {
        ScriptServer server({OpenStep(), c.step});
        const uint16_t conn = Open(server);
        HANDLE f = nullptr;
        char codeline[256];
        EXPECT_EQ(ETH_GetDocData(conn, 'F', 5, 5, 11, nullptr, 0, 0, 1, codeline, &f, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                  kExchangeFailed)
            << c.what;
        EXPECT_EQ(f, nullptr) << c.what;
        EXPECT_EQ(ETH_Reset(conn, '0'), kClosed) << c.what;
        EXPECT_EQ(ETH_Close(conn), kClosed) << c.what;
    }
}

// The link carries no document numbers: each record of a run gets its
// place in the run (from 1, again after each run start), whatever its
// reply; the run's end (1, 10) gets none, and a record whose answer breaks
// off keeps the place it took.
TEST(ShareClient, TheRecordsOfARunAreNumberedByTheirPlace) {
    const Bytes document = Cat({Reply(0), Codeline("<1<"), GreyDib(64, 20, 200)});
    const Step start{36, Reply(0)};
    const struct {
        Step step;
        int16_t reply;
        int32_t nrDoc;
    } records[] = {
        {start, 0, -1},
        {Step{6, document}, 0, 1},
        {Step{6, Reply(35)}, 35, 2},
        {Step{6, Reply(-7)}, -7, 3},
        {Step{6, Cat({Reply(7), Codeline("<2<"), GreyDib(64, 20, 100)})}, 7, 4},
        {Step{6, Reply(1)}, 1, 0},
        {Step{6, Reply(10)}, 10, 0},
        {start, 0, -1},
        {Step{6, document}, 0, 1},
        {Step{6, Reply(-1)}, -1, 2},
        {Step{6, Cat({Reply(0), Codeline("<3<"), Bytes(700, 0)}), 705, 0, true}, kExchangeFailed, 3},
    };
    std::vector<Step> script = {OpenStep()};
    for (const auto &r : records)
        script.push_back(r.step);
    ScriptServer server(script);
    const uint16_t conn = Open(server);
    int i = 0;
    for (const auto &r : records) {
        SCOPED_TRACE(++i);
        if (r.nrDoc < 0) {
            EXPECT_EQ(ETH_AutoDocHandle(conn, 0, 0, 1, 2, 0, 1, 0, 0, 'F', 5, 0, 0, 0, 0, 0, 0, 0), r.reply);
            continue;
        }
        HANDLE f = nullptr;
        int32_t nrDoc = -5;
        // Both data calls number alike.
        const int16_t reply =
            i % 2 == 0 ? ETH_GetDocDataNumbered(conn, 'F', 5, 5, 11, nullptr, 0, 0, 1, nullptr, &f, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nrDoc)
                       : ETHShr_GetDocDataNumbered(conn, 'F', 5, nullptr, &nrDoc);
        EXPECT_EQ(reply, r.reply);
        EXPECT_EQ(nrDoc, r.nrDoc);
        Free({f});
    }
    // A call that takes no record has no number.
    int32_t nrDoc = -5;
    EXPECT_EQ(ETHShr_GetDocDataNumbered(conn, 'F', 5, nullptr, &nrDoc), kClosed);
    EXPECT_EQ(nrDoc, 0);
    ETH_Close(conn);
    const std::vector<Bytes> got = server.Received();
    ASSERT_EQ(got.size(), script.size());
    EXPECT_EQ(HexOf(got[2]), "47 00 00 00 00 00");
}

// The server answers with the kit's reply codes; a word outside them is no
// reply: the message ends as a broken link (-2), nothing after it is read
// (the codeline and image behind the word are not taken), later calls -3.
TEST(ShareClient, AReplyWordOutsideTheKitsCodesBreaksTheLink) {
    const Bytes front = GreyDib(64, 20, 200);
    const struct {
        int16_t word;
        int16_t answer;
    } cases[] = {
        {0, 0},      {7, 7},      {35, 35},    {-7, -7},    {-1000, -1000}, {-1517, -1517}, {400, 400},
        {-22737, kExchangeFailed}, {18135, kExchangeFailed}, {26323, kExchangeFailed}, {1000, kExchangeFailed},
        {-2000, kExchangeFailed},  {-32768, kExchangeFailed},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.word);
        const bool carries = k.word == 0 || k.word == 7;
        const bool garbage = k.answer == kExchangeFailed;
        // Behind a garbage word, what a reader going on would take for data.
        const Bytes answer = carries   ? Cat({Reply(k.word), Codeline("<1<"), front})
                             : garbage ? Cat({Reply(k.word), Codeline("<1<")})
                                       : Reply(k.word);
        ScriptServer server({OpenStep(), Step{6, answer}, Step{1, Cat({Reply(0), Bytes(5, 0)})}});
        const uint16_t conn = Open(server);
        HANDLE f = nullptr;
        char codeline[256] = {};
        EXPECT_EQ(ETH_GetDocData(conn, 'F', 5, 5, 11, nullptr, 0, 0, 1, codeline, &f, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                  k.answer);
        EXPECT_EQ(f != nullptr, carries);
        EXPECT_EQ(ETH_PeripheralStatus(conn, nullptr, nullptr), garbage ? kClosed : 0);
        Free({f});
        ETH_Close(conn);
    }
}

// The status answer's reply word is checked the same way.
TEST(ShareClient, AStatusWordOutsideTheKitsCodesBreaksTheLink) {
    ScriptServer server({OpenStep(), Step{1, Cat({Reply(-22737), Bytes(5, 0)})}});
    const uint16_t conn = Open(server);
    EXPECT_EQ(ETH_PeripheralStatus(conn, nullptr, nullptr), kExchangeFailed);
    EXPECT_EQ(ETH_Reset(conn, '0'), kClosed);
    ETH_Close(conn);
}

// A head held up longer than the follow-up wait: its late bytes would
// read as the next command's reply.  The server holds the rest until the
// client has hung up, so the pause outlasts the wait however late the
// client's thread runs.
TEST(ShareClient, AHeadCutByAPauseBreaksTheLink) {
    const Bytes front = GreyDib(64, 20, 200);
    ScriptServer server({OpenStep(), Step{6, Cat({Reply(0), Codeline("<1<"), front}), 600, 0, false, true}});
    const uint16_t conn = Open(server);
    HANDLE f = nullptr;
    EXPECT_EQ(FrontOf(conn, &f), kExchangeFailed);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ETH_PeripheralStatus(conn, nullptr, nullptr), kClosed);
    ETH_Close(conn);
}

// A server that drips the rest of an image a byte at a time, each byte
// well inside the wait between two pieces: the message's deadline (with a
// reply wait of 200 ms, the follow-up wait and the length at the slowest
// rate: some 2.2 s, far below the drip's 11 s) ends the read, the block is
// freed, the link broken.
TEST(ShareClient, AnImageThatDripsPastItsDeadlineBreaksTheLink) {
    const std::string dir = testing::TempDir() + "share_drip_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/QxApi.ini") << "[QxSharing]\nReplyWaitMs=200\n";
    QxProcessAttach(dir.c_str());
    const Bytes front = GreyDib(64, 20, 200);
    const Bytes answer = Cat({Reply(0), Codeline("<1<"), front});
    Step dripping{6, answer};
    dripping.pauseAfter = answer.size() - front.size() + 1200 + 10;
    dripping.dripMs = 10;
    ScriptServer server({OpenStep(), dripping});
    const uint16_t conn = Open(server);
    HANDLE f = nullptr;
    EXPECT_EQ(FrontOf(conn, &f), kExchangeFailed);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ETH_Reset(conn, '0'), kClosed);
    ETH_Close(conn);
    QxProcessAttach(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(ShareClient, HistoryAndPrintStringLengths) {
    Bytes counters(512);
    for (size_t i = 0; i < counters.size(); ++i)
        counters[i] = static_cast<uint8_t>(i);
    std::string text(156, 'T');
    ScriptServer server({OpenStep(), Step{2, Cat({Reply(0), counters})}, Step{160, Reply(0)}, Step{2, Reply(0)}});
    const uint16_t conn = Open(server);
    uint8_t record[600];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(ETH_ReadHistory(conn, record, 56), 0);
    EXPECT_EQ(record[55], 55);
    EXPECT_EQ(record[56], 0xEE) << "56 bytes copied, no more";
    // Lengths past the client's buffers are refused before anything is sent.
    EXPECT_EQ(ETH_ReadHistory(conn, record, 513), kBadArgument);
    EXPECT_EQ(ETH_LoadString(conn, 'N', 157, std::string(200, 'x').c_str()), kBadArgument);
    EXPECT_EQ(ETH_LoadString(conn, 'N', -1, "x"), kBadArgument);
    EXPECT_EQ(ETH_LoadString(conn, 'N', 156, text.c_str()), 0);
    EXPECT_EQ(ETH_ClearHistory(conn), 0);
    ETH_Close(conn);
    const std::vector<Bytes> got = server.Received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(HexOf(got[1]), "68 31");
    EXPECT_EQ(HexOf(Bytes(got[2].begin(), got[2].begin() + 5)), "4C 4E 9C 00 54");
    EXPECT_EQ(HexOf(got[3]), "68 32");
}

TEST(ShareClient, IdentityStatusAndReserve) {
    Bytes id(84, 0);
    id[0] = 0x08, id[1] = 0x00, id[2] = 0x11, id[3] = 0x00;
    auto text = [&](size_t at, size_t size, const std::string &t) {
        std::memcpy(id.data() + at, t.data(), std::min(size, t.size()));
    };
    text(4, 16, "QX170");
    text(20, 12, "1.40");
    text(32, 12, "2026-01-15");
    text(44, 16, "SERIAL0123456789");  // the whole field, no NUL
    text(60, 12, "text5");
    text(72, 12, "text6");
    ScriptServer server({OpenStep(), Step{1, Cat({Reply(0), id})}, Step{1, Hex("00 00 03 81 02 00 00")},
                         Step{9, Reply(0)}, Step{5, Reply(-73)}});
    const uint16_t conn = Open(server);
    BYTE cfg[4] = {};
    char t[6][256];
    EXPECT_EQ(ETH_Identify(conn, cfg, t[0], t[1], t[2], t[5], t[3], t[4]), 0);
    EXPECT_EQ(HexOf(Bytes(cfg, cfg + 4)), "08 00 11 00");
    EXPECT_STREQ(t[0], "QX170");
    EXPECT_STREQ(t[1], "1.40");
    EXPECT_STREQ(t[2], "2026-01-15");
    EXPECT_STREQ(t[3], "SERIAL0123456789");
    EXPECT_STREQ(t[4], "text5");
    EXPECT_STREQ(t[5], "text6");
    BYTE sense = 0, status[4] = {};
    EXPECT_EQ(ETH_PeripheralStatus(conn, &sense, status), 0);
    EXPECT_EQ(sense, 3);
    EXPECT_EQ(HexOf(Bytes(status, status + 4)), "81 02 00 00");
    EXPECT_EQ(ETH_Reserve(conn, -1), 0);
    EXPECT_EQ(ETH_Release(conn), -73);
    ETH_Close(conn);
    EXPECT_EQ(HexOf(server.Received()[3]), "73 65 74 52 31 FF FF FF FF");
}

// 'i': one head always; a rear-only read skips it and reads the rear's.
TEST(ShareClient, ReadImageBySide) {
    const Bytes front = GreyDib(64, 20, 200), uv = GreyDib(64, 20, 30), rear = GreyDib(48, 20, 100);
    const Bytes rearHead(rear.begin(), rear.begin() + 1200);
    ScriptServer server({OpenStep(), Step{24, Cat({Reply(0), front, uv, rear})},
                         Step{24, Cat({Reply(0), rearHead, rear})}, Step{24, Reply(10)}});
    const uint16_t conn = Open(server);
    HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
    EXPECT_EQ(ETH_ReadImage(conn, 1, 'X', 41, &f, &b, &f2, &b2), 0);
    EXPECT_TRUE(IsImage(f, 64) && IsImage(b, 48) && IsImage(f2, 64));
    EXPECT_EQ(b2, nullptr);
    Free({f, b, f2});
    f = b = f2 = nullptr;
    EXPECT_EQ(ETH_ReadImage(conn, 0, 'B', 5, &f, &b, &f2, &b2), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_TRUE(IsImage(b, 48));
    Free({b});
    b = nullptr;
    EXPECT_EQ(ETH_ReadImage(conn, 0, 'F', 5, &f, &b, &f2, &b2), 10);
    EXPECT_EQ(f, nullptr);
    ETH_Close(conn);
    EXPECT_EQ(HexOf(server.Received()[1]),
              "69 72 61 77 01 00 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// The export layer reaches the client through the tables it fills at load.
TEST(ShareClient, TheTablesAreFilledAtLoad) {
    const QxSharingOps *ops = QxDriver<QxSharingOps>();
    const QxSharingRunOps *run = QxDriver<QxSharingRunOps>();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(run, nullptr);
    for (const void *op : {(const void *)ops->Open, (const void *)ops->Close, (const void *)ops->Identify,
                           (const void *)ops->PeripheralStatus, (const void *)ops->Reserve, (const void *)ops->Release,
                           (const void *)ops->DocHandle, (const void *)ops->ReadCodeline, (const void *)ops->ReadImage,
                           (const void *)ops->Reset, (const void *)ops->LoadString,
                           (const void *)ops->ConfigDoubleLeafingAndDocLength, (const void *)ops->ReadHistory,
                           (const void *)ops->ClearHistory, (const void *)run->AutoDocHandle,
                           (const void *)run->GetDocData, (const void *)run->ShrGetDocData})
        EXPECT_NE(op, nullptr);
    Bytes counters(512, 0x42);
    ScriptServer server({OpenStep(), Step{2, Cat({Reply(0), counters})}, Step{15, Reply(0)}});
    uint16_t conn = 0xFFFF;
    ASSERT_EQ(ops->Open("127.0.0.1", server.port(), 0, &conn), 0);
    uint8_t record[56] = {};
    EXPECT_EQ(ops->ReadHistory(conn, record, 56), 0);
    EXPECT_EQ(record[55], 0x42);
    EXPECT_EQ(ops->ConfigDoubleLeafingAndDocLength(conn, 1, 50, 100, 200), 0);
    ops->Close(conn);
    EXPECT_EQ(HexOf(server.Received()[2]), "64 01 00 00 00 32 00 64 00 00 00 C8 00 00 00");
}

// [QxSharing] ReplyWaitMs sets how long a reply is awaited; a reservation
// without limit waits past it.
TEST(ShareClient, TheReplyWaitIsASetting) {
    const std::string dir = testing::TempDir() + "share_ini_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/QxApi.ini") << "[QxSharing]\nReplyWaitMs=100\n";
    QxProcessAttach(dir.c_str());
    // Servers that answer only once the client has hung up.
    Step late{1, Hex("00 00 00 00 00 00 00"), 0, 0, false, true};
    ScriptServer server({OpenStep(), late});
    const uint16_t conn = Open(server);
    EXPECT_EQ(ETH_PeripheralStatus(conn, nullptr, nullptr), kExchangeFailed);
    ETH_Close(conn);
    // A reservation without limit waits past any reply wait; one of 0 ms
    // only the reply wait.
    Step lateReserve{9, Reply(0), 0, 1000};
    ScriptServer reserving({OpenStep(), lateReserve, Step{9, Reply(0), 0, 0, false, true}});
    const uint16_t r = Open(reserving);
    EXPECT_EQ(ETH_Reserve(r, -1), 0);
    EXPECT_EQ(ETH_Reserve(r, 0), kExchangeFailed);
    ETH_Close(r);
    QxProcessAttach(nullptr);
    std::filesystem::remove_all(dir);
}
