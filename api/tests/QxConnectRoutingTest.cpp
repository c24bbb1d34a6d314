// The connect, identify and status exports against recording doubles of
// every model's operation table: which stored model reaches which entry of
// its connect table, and each driver operation reached with its exact
// arguments, as the unit families' routing tables give them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "QxApi.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "QxFrame.h"
#include "QxServiceDispatch.h"
#include "QxRouting.h"
#include "QxServiceRecorders.h"
#include "services/QxConnectOps.h"
#include "services/QxModels.h"

namespace {

using rec::kWnd;

// ---- the tables ------------------------------------------------------------------

using Presence = std::function<bool(const QxConnectOps &)>;

// An entry wrapped in QxServiceOp fits this template too, but the overload below is more
// specialised and wins, so the null comparison here is made on the entry itself only when it is
// not wrapped.
template <class Fn>
Presence Has(Fn QxConnectOps::*op) {
    return [op](const QxConnectOps &o) { return o.*op != nullptr; };
}
// A wrapped entry is an object and cannot be null itself; it counts as present when its call
// pointer is set.
template <class Fn>
Presence Has(QxServiceOp<Fn> QxConnectOps::*op) {
    return [op](const QxConnectOps &o) { return (o.*op).call != nullptr; };
}
// Reads the apiReply flag instead of presence. The table below expects it on 999 alone, and the
// later tests expect that model's replies to come back untranslated.
template <class Fn>
Presence InApiTerms(QxServiceOp<Fn> QxConnectOps::*op) {
    return [op](const QxConnectOps &o) { return (o.*op).apiReply; };
}
Presence NotFound(QxNotFound what) {
    return [what](const QxConnectOps &o) { return o.notFound == what; };
}

// 650 is not here: the connects accept that code but open the 602 driver with it, as
// OpensByAcceptedCode shows.
const std::set<uint16_t> kEveryStoredModel = {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999};

// Which stored models each connect-family export reaches through its
// record's table.
TEST(ConnectTables, WhichStoredModelsReachWhichEntry) {
    struct Case {
        const char *name;
        Presence has;
        std::set<uint16_t> models;
    };
    using C = QxConnectOps;
    // 999 is in none of the open rows yet in those of close, identify and status, so its open
    // entries must be null while the other three must be set.
    const Case cases[] = {
        // The NetPod codes go to the single-pass client with their own code.
        {"QXConnect", Has(&C::open), {31, 120, 121, 130, 170, 171, 221, 600, 602, 901}},
        {"QXConnectDiagnostica", Has(&C::openDiagnostica), {31, 120, 121, 130, 170, 171, 221, 600, 602, 901}},
        // 171 answers 0 at once, nothing opened.
        {"QXConnectDownload", Has(&C::openDownload), {31, 120, 121, 130, 170, 221, 600, 602, 901}},
        {"QXConnectWithIPAddress", Has(&C::openAt), {130, 171}},
        {"QXSetIPAddress's driver call", Has(&C::setIPAddress), {130}},
        {"QXDisconnect", Has(&C::close), kEveryStoredModel},
        {"QXSetPassword", Has(&C::setPassword), {170}},
        {"QXUnitIdentify", Has(&C::identify), kEveryStoredModel},
        {"QXPeripheralStatus", Has(&C::peripheralStatus), kEveryStoredModel},
        {"QXUnitIdentify untranslated", InApiTerms(&C::identify), {999}},
        {"QXPeripheralStatus untranslated", InApiTerms(&C::peripheralStatus), {999}},
        {"a QX31 or QX170 standing in when not found", NotFound(QxNotFound::StandIns), {120}},
        {"the NetPod at the IP unit's address when not found", NotFound(QxNotFound::NetPodAtIpAddress), {130}},
    };
    // Fatal, because the loops below dereference connect for each record.
    for (const QxModelRecord &m : QxModels())
        ASSERT_NE(m.connect, nullptr) << m.code;
    // The equality works both ways. For openAt, 130 must have the entry and 170, which is not in
    // the set, must not, so an entry added to a table fails here until its row lists the model.
    for (const Case &c : cases)
        for (const QxModelRecord &m : QxModels())
            EXPECT_EQ(c.has(*m.connect), c.models.count(m.code) == 1) << c.name << " on " << m.code;
}

// An absent driver's -1000 reaches the frame as a driver reply, where a
// service call makes it the frame's own -1000.
TEST(ConnectTables, AbsentDriverIsHandedToTheFrame) {
    // With a recorder still registered the calls would reach a double instead of finding the
    // driver absent.
    rec::UnregisterAll();
    char *const S[14] = {};
    BYTE key = 0, status[32] = {};
    for (const QxModelRecord &m : QxModels()) {
        if (m.embeddedIndex >= 0)
            continue;
        const QxAnswer identify = QxHandedCall(m.connect->identify, -1, &QxSharingConnection, kWnd, S);
        const QxAnswer state = QxHandedCall(m.connect->peripheralStatus, -1, &QxSharingConnection, kWnd, &key, status);
        // 999 differs because its entries have apiReply set: its -1000 is already in the export's
        // terms and therefore final, while the other models' is still marked as a driver reply.
        const QxAnswerKind kind = m.code == 999 ? QxAnswerKind::Final : QxAnswerKind::Driver;
        for (const QxAnswer &a : {identify, state}) {
            EXPECT_EQ(a.kind, kind) << m.code;
            EXPECT_EQ(a.reply, -1000) << m.code;
        }
    }
}

// ---- routing -----------------------------------------------------------------------

using routing::Connect;
using routing::HandleOf;
using routing::kEth130;
using routing::kModels;
// Translation changes this value on several models, 13 becoming 19 on 120 for instance, so a reply
// that skipped translation there is told apart from the right one.
constexpr int32_t kDriverReply = 13;

char g_s[14][16];
BYTE g_key;
BYTE g_status[32];
char g_text[8] = "pass";
char g_address[16] = "10.4.4.4";
int g_inst;
HINSTANCE const kInst = reinterpret_cast<HINSTANCE>(&g_inst);

// Ties each buffer's address to the short name used in the expected lines, so an argument passed
// in the wrong place shows up as a wrong name. A buffer added to a row needs its name here too.
void NameBuffers() {
    rec::ClearNames();
    for (int i = 1; i <= 13; ++i)
        rec::Name(g_s[i], ("s" + std::to_string(i)).c_str());
    rec::Name(&g_key, "key");
    rec::Name(g_status, "st");
    rec::Name(g_text, "text");
    rec::Name(g_address, "addr");
    rec::Name(&g_inst, "inst");
}

// Per model the recorded line, '=' in front when the reply comes back
// untranslated; a model left out answers 0 without a call.
using Expect = std::map<int, std::string>;
// One export with its expected driver call per model. kEth130 is a key beside 130 because that
// unit is reached through other driver operations when it is connected over Ethernet.
struct Row {
    const char *name;
    std::function<int32_t(SHORT)> call;
    Expect expect;
};

// Built when the test runs, since 171's lines contain the value that QxSharingConnection()
// returns.
std::vector<Row> Rows() {
    const std::string share = std::to_string(QxSharingConnection());
    return {
        {"QXUnitIdentify",
         [](SHORT h) {
             // The thirteen buffers all differ, so each line pins down which of them a driver gets
             // and in what order. The QX31 receives s1 to s6, then s8 and s10; on 170, s6 is
             // followed by s9, s8, s5 and s7.
             return QXUnitIdentify(h, kWnd, g_s[1], g_s[2], g_s[3], g_s[4], g_s[5], g_s[6], g_s[7], g_s[8], g_s[9],
                                   g_s[10], g_s[11], g_s[12], g_s[13]);
         },
         {{31, "31.Identify(w,s1,s2,s3,s4,s5,s6,s8,s10)"},
          {120, "120.Identify(w,'S',s1,s2,s4,s7,s8,s5,s6)"},
          {121, "121.Identify(w,'S',s1,s2,s4,s7,s8)"},
          {130, "120.IpIdentify(w,s1,s2,s4,s7,s8,s5,s6)"},
          {kEth130, "120.EthIdentify(4,w,s1,s2,s4,s7,s8,s5,s6,0)"},
          {170, "170.Identify(w,s1,s2,s3,s4,s6,s9,s8,s5,s7)"},
          {171, "171.Identify(" + share + ",s1,s2,s3,s4,s9,s5,s7)"},
          {221, "221.Identify(w,'S',s1,s2,s3,s7,s8)"},
          {600, "600.Identify(w,'S',s1,s2,s3,s7,s8)"},
          {602, "602.IdentifyEx(w,'S',s1,s2,s3,s7,s8,s5,s4,s6,s12)"},
          {901, "901.IdentifyEx(w,s1,s2,s9,s10,s11,s8,s7,s5,s12)"},
          {999, "=999.Identify(2,w,s1,s2,s3,s4,s5,s6,s7,s8,s9,s12)"}}},
        {"QXPeripheralStatus", [](SHORT h) { return QXPeripheralStatus(h, kWnd, &g_key, g_status); },
         {{31, "31.PeripheralStatus(w,key,st)"},
          {120, "120.PeripheralStatus(w,key,st)"},
          {121, "121.PeripheralStatus(w,'S',key,st)"},
          {130, "120.IpPeripheralStatus(w,key,st)"},
          {kEth130, "120.EthPeripheralStatus(4,w,key,st)"},
          {170, "170.PeripheralStatus(w,key,st)"},
          {171, "171.PeripheralStatus(" + share + ",key,st)"},
          {221, "221.PeripheralStatus(w,'S',key,st)"},
          {600, "600.PeripheralStatus(w,'S',key,st)"},
          {602, "602.PeriphStatus(w,key,st)"},
          {901, "901.PeripheralStatus(w,key,st)"},
          {999, "=999.PeripheralStatus(2,w,key,st)"}}},
        {"QXDisconnect", [](SHORT h) { return QXDisconnect(h, kWnd); },
         {{31, "31.Close(w)"},
          {120, "120.Close(w,'S')"},
          {121, "121.Close(w,'S')"},
          {130, "120.IpClose(w)"},
          {kEth130, "120.EthClose(4,w)"},
          {170, "170.Close(w)"},
          {171, "171.Close(" + share + ")"},
          {221, "221.Close(w,'S')"},
          {600, "600.Close(w,'S')"},
          {602, "602.Close(w,'S')"},
          {901, "901.Close(w,0)"},
          {999, "=999.Close(2,w)"}}},
        {"QXSetPassword", [](SHORT h) { return QXSetPassword(h, kWnd, 1, 2, g_text, 4); },
         {{170, "170.SetPassword(w,1,2,text,4)"}}},
    };
}

class ConnectRouting : public ::testing::Test {
protected:
    void SetUp() override {
        rec::RegisterAll();
        NameBuffers();
        rec::calls.clear();
        rec::reply = kDriverReply;
    }
    void TearDown() override {
        rec::UnregisterAll();
        // Connections made by a test live in this global table; left there, they would still be
        // open when the next test begins.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
    }
};

TEST_F(ConnectRouting, EveryRowOnEveryStoredModel) {
    for (const Row &row : Rows()) {
        for (int model : kModels) {
            SCOPED_TRACE(std::string(row.name) + " on model " + std::to_string(model));
            Connect(model);
            // Whatever connecting recorded is dropped, so the count below covers the export alone.
            rec::calls.clear();
            const int32_t reply = row.call(HandleOf(model));
            auto it = row.expect.find(model);
            // No line for this model means the export must answer 0 and leave the driver alone.
            // The message reads calls[0] only when the check fails, and then the list is not
            // empty.
            if (it == row.expect.end()) {
                EXPECT_EQ(reply, 0);
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            std::string line = it->second;
            const bool untranslated = line[0] == '=';
            if (untranslated)
                line.erase(0, 1);
            // Fatal, because the next line reads calls[0]. It also rejects an export that reaches
            // the driver twice.
            ASSERT_EQ(rec::calls.size(), 1u);
            EXPECT_EQ(rec::calls[0], line);
            // 13 through the QX120 and QX900 tables is 19, through the
            // QX220 and QX6xx tables 7.
            const int stored = model == kEth130 ? 130 : model;
            // kEth130 is not a stored model's code, so its translation goes by 130. The expected
            // reply is 19 for 120 and the plain 13 for 999.
            EXPECT_EQ(reply, untranslated ? kDriverReply : QxTranslateForModel(stored, kDriverReply));
        }
    }
}

// The opens of the three connects by accepted code; a code left out of a
// kind opens nothing (171's download answers 0).
TEST_F(ConnectRouting, OpensByAcceptedCode) {
    using ConnectFn = QX_Reply (*)(HWND, HINSTANCE, SHORT, SHORT *);
    // The keys are the codes a host passes, not stored models, so 650 has its own entry holding
    // the 602 driver's line. Only 31 and 170 have an OpenDownload line; the other downloads that
    // open anything use OpenDiagnostica, or IpOpenDiagnostica on 130.
    const struct {
        const char *name;
        ConnectFn connect;
        std::map<int, std::string> opens;
    } kinds[] = {
        {"QXConnect",
         &QXConnect,
         {{31, "31.Open(w,inst)"},
          {120, "120.Open(w,inst,'S')"},
          {121, "121.Open(w,inst,'S')"},
          {130, "120.IpOpen(w,inst,'S')"},
          {170, "170.Open(w,inst)"},
          {171, "171.Open(p,4000,0,p)"},
          {221, "221.Open(w,inst,'S')"},
          {600, "600.Open(w,inst,'S')"},
          {602, "602.Open(w,inst,'S')"},
          {650, "602.Open(w,inst,'S')"},
          {901, "901.Open(w,inst,'S')"}}},
        {"QXConnectDiagnostica",
         &QXConnectDiagnostica,
         {{31, "31.OpenDiagnostica(w,inst)"},
          {120, "120.OpenDiagnostica(w,inst,'S')"},
          {121, "121.OpenDiagnostica(w,inst,'S')"},
          {130, "120.IpOpenDiagnostica(w,inst,'S')"},
          {170, "170.OpenDiagnostica(w,inst)"},
          {171, "171.Open(p,4000,0,p)"},
          {221, "221.OpenDiagnostica(w,inst,'S')"},
          {600, "600.OpenDiagnostica(w,inst,'S')"},
          {602, "602.OpenDiagnostica(w,inst,'S')"},
          {650, "602.OpenDiagnostica(w,inst,'S')"},
          {901, "901.OpenDiagnostica(w,inst,'S')"}}},
        {"QXConnectDownload",
         &QXConnectDownload,
         {{31, "31.OpenDownload(w,inst)"},
          {120, "120.OpenDiagnostica(w,inst,'S')"},
          {121, "121.OpenDiagnostica(w,inst,'S')"},
          {130, "120.IpOpenDiagnostica(w,inst,'S')"},
          {170, "170.OpenDownload(w,inst)"},
          {221, "221.OpenDiagnostica(w,inst,'S')"},
          {600, "600.OpenDiagnostica(w,inst,'S')"},
          {602, "602.OpenDiagnostica(w,inst,'S')"},
          {650, "602.OpenDiagnostica(w,inst,'S')"},
          {901, "901.OpenDiagnostica(w,inst,'S')"}}},
    };
    for (const auto &kind : kinds) {
        for (int code : {31, 120, 121, 130, 170, 171, 221, 600, 602, 650, 901}) {
            SCOPED_TRACE(std::string(kind.name) + " with " + std::to_string(code));
            memset(ConnectionTable, 0, sizeof ConnectionTable);
            rec::calls.clear();
            // A start value that no check expects, so the -1000 tested at the end must have been
            // written by the connect.
            SHORT h = 77;
            const int32_t reply = kind.connect(kWnd, kInst, static_cast<SHORT>(code), &h);
            auto it = kind.opens.find(code);
            if (it == kind.opens.end()) {
                EXPECT_EQ(reply, 0);
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            ASSERT_EQ(rec::calls.size(), 1u);
            EXPECT_EQ(rec::calls[0], it->second);
            EXPECT_EQ(reply, QxTranslateForModel(QxStoredModel(code), kDriverReply));
            // The recorder's 13 is not 0, so the open counts as failed and the host's handle
            // becomes -1000 instead of a usable index.
            EXPECT_EQ(h, -1000);
        }
    }
}

// The address exports' driver calls: the IP unit's Ethernet open and
// address, the sharing client's open on its fixed port with 171.
TEST_F(ConnectRouting, AddressCalls) {
    SHORT h = 5;
    EXPECT_EQ(QXConnectWithIPAddress(kWnd, kInst, 130, g_address, 4002, &h), 19);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"120.EthOpen(w,inst,addr,4002,p)"});
    rec::calls.clear();
    // The 4002 given here does not reach the driver, which is opened on 4000. Its third argument
    // is 171 where QXConnect records 0, and the 13 comes back unchanged.
    EXPECT_EQ(QXConnectWithIPAddress(kWnd, kInst, 171, g_address, 4002, &h), kDriverReply);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"171.Open(addr,4000,171,p)"});
    rec::calls.clear();
    // Takes neither a window nor a handle: the code 130 alone selects the driver call, and this
    // time the port is passed through.
    EXPECT_EQ(QXSetIPAddress(130, g_address, 4002), 19);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"120.SetIPAddress(addr,4002)"});
}

} // namespace
