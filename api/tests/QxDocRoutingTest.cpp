// The single-document exports against every stored model: the driver entry
// reached with its exact arguments, its reply mapped with the model's
// table; models without the operation answer 0 without a call; a record of
// an unknown model code answers -1000.  The lines are written out from the
// exports' per-model rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "QxFrame.h"
#include "QxRouting.h"
#include "QxServiceRecorders.h"
#include "services/QxApiState.h"

namespace {

using namespace std::string_literals;
using rec::kWnd;

using routing::Connect;
using routing::HandleOf;
using routing::kEth130;
using routing::Row;

// The sharing client's image read takes the record's scan mode.
constexpr int16_t kRecordScanMode = 5;

// Buffers the exports pass on; named in the recorded lines.
char g_text[32], g_bar[32], g_opt[32], g_dir[8], g_base[8], g_names[4][8], g_codes[4][8];
// One length per text buffer, each a separate object, so the recorded line shows which one the
// driver got. The QX120 codeline row, for example, expects slen and slen3 and no slen2, because
// the barcode pair is not passed on there.
SHORT g_slen = 16, g_slen2 = 16, g_slen3 = 16;
int32_t g_nr, g_res5;
// Image slots are named by their own address, not by the handle stored in them. A line with img0
// means the caller's slot went straight to the driver, while p stands for a pointer that has no
// name here.
HANDLE g_img[4];
// The exports get the addresses of these bytes. The overlapped feed passes all three, so its lines
// show cb0, cb1 and cb2. OneDocument passes the array, which is the address of its first byte, so
// its lines can show cb0 alone, even three times in one call.
BYTE g_cb[3], g_res6;

// Gives each buffer's address the name the expected lines use, so that a line compares as fixed
// text although addresses differ from run to run. A buffer added to a row needs its name here too.
void NameBuffers() {
    // Clearing has to come first, since done later it would drop the names just given.
    rec::ClearNames();
    rec::Name(g_text, "text");
    rec::Name(g_bar, "bar");
    rec::Name(g_opt, "opt");
    rec::Name(g_dir, "dir");
    rec::Name(g_base, "base");
    rec::Name(&g_slen, "slen");
    rec::Name(&g_slen2, "slen2");
    rec::Name(&g_slen3, "slen3");
    rec::Name(&g_nr, "nr");
    rec::Name(&g_res5, "res5");
    rec::Name(&g_res6, "res6");
    for (int i = 0; i < 4; ++i) {
        rec::Name(&g_img[i], ("img" + std::to_string(i)).c_str());
        rec::Name(g_names[i], ("name" + std::to_string(i)).c_str());
        rec::Name(g_codes[i], ("code" + std::to_string(i)).c_str());
    }
    for (int i = 0; i < 3; ++i)
        rec::Name(&g_cb[i], ("cb" + std::to_string(i)).c_str());
}

// Varies the stamp and the sorter, the two values that models convert or refuse, and keeps the
// rest fixed. Stamp 3 stays 3 on the QX31, becomes 1 on the QX120, and becomes the pair 1,2 on
// model 602, where stamp 1 gives 1,0. Sorter 3 becomes 1 on the QX120 and stays 3 on model 602.
// Model 221 answers -39 to stamp 3, with no driver call in its line.
int32_t DocHandle(SHORT h, SHORT stamp, SHORT sorter) {
    return QXDocHandle(h, kWnd, stamp, 1, 2, 'X', 4, 1, sorter, 5, 1, &g_nr, 6, g_text);
}

// The same two variables for the export that does a whole document in one call. Where the start
// succeeds, the expected text is three driver calls joined by bars: the start with 'T', the fetch
// of the data with 'W', then the wait. The order of arguments is not that of DocHandle: here the
// sorter comes before the scan mode and the side after it.
int32_t OneDocument(SHORT h, SHORT stamp, SHORT sorter) {
    return QXDocHandleAndGetData(h, kWnd, stamp, 1, 2, 1, sorter, 4, 1, 'X', 3, 1, g_dir, g_base, 10, 20, 30, 40, 7,
                                 80, 2, 5, 1, 8, 9, 0, g_cb, &g_nr, g_names[0], g_names[1], g_names[2], g_names[3],
                                 &g_img[0], &g_img[1], &g_img[2], &g_img[3], g_codes[0], g_codes[1], g_codes[2],
                                 g_codes[3], &g_res5, &g_res6);
}

// Each row holds a name, a call that needs nothing but a handle, and the expected line per model.
// The calls capture nothing and work on the file's own buffers, so one table, built on first use,
// serves both table tests.
const std::vector<Row> &Rows() {
    // A row marked true covers just some of the models that have the operation. Without the mark
    // the row is complete, and a model missing from it must answer 0 without a call. The reset
    // line of model 600 contains a zero character, so it is written as a std::string literal; a
    // plain C string would end at that character and lose the closing bracket.
    static const std::vector<Row> rows = {
        // Stamp 3, Validate 1, CodeLine 2, Side 'X', ScanMode 4, Feeder 1,
        // Sorter 3, WaitTimeout 5, Beep 1, NrDoc, ScanDocType 6, Reserved2.
        {"QXDocHandle", [](SHORT h) { return DocHandle(h, 3, 3); },
         {{31, "31.DocHandle(w,3,1,2,'X',4,1,3,5,1,6,text,0)"},
          {120, "120.DocHandle(w,1,1,2,'X',4,1,1,5,1,nr,0,text,0)"},
          {121, "121.Qx120DocHandle(w,'S',1,1,2,'X',4,1,1,5,1,nr,0,0)"},
          {130, "120.IpDocHandle(w,1,1,2,'X',4,1,1,5,1,nr,0,0)"},
          {kEth130, "120.EthDocHandle(4,w,1,1,2,'X',4,1,1,5,1,0,0)"},
          {170, "170.DocHandle(w,1,1,2,'X',4,1,1,5,1,6,0)"},
          {171, "171.DocHandle(0,3,1,2,'X',4,1,3,5,1,6)"},
          {221, "!-39"},
          {600, "600.Qx600DocHandle(w,'S',1,1,1,1,2,'X',6,3,5,1,0,0)"},
          {602, "602.DocHandle(w,'S',1,2,1,1,2,'X',4,3,5,1,6,0)"},
          {999, "=999.DocHandle(2,w,1,1,2,'X',4,1,3,5,1,6,0)"}}},
        {"QXDocHandle, front stamp, pocket 2", [](SHORT h) { return DocHandle(h, 1, 2); },
         {{221, "221.Qx220DocHandle(w,'S',1,1,2,'X',6,2,5,1,1)"},
          {600, "600.Qx600DocHandle(w,'S',1,0,1,1,2,'X',6,2,5,1,0,0)"},
          {602, "602.DocHandle(w,'S',1,0,1,1,2,'X',4,2,5,1,6,0)"}},
         true},
        {"QXDocHandle, pocket 5", [](SHORT h) { return DocHandle(h, 0, 5); },
         {{221, "!-47"}, {600, "!-47"}, {602, "!-47"}, {999, "=999.DocHandle(2,w,0,1,2,'X',4,1,5,5,1,6,0)"}},
         true},
        {"QXReadCodeline",
         [](SHORT h) { return QXReadCodeline(h, kWnd, g_text, &g_slen, g_bar, &g_slen2, g_opt, &g_slen3); },
         {{31, "31.ReadCodeline(w,text,slen)"},
          {120, "120.ReadCodeline(w,'S',text,slen,opt,slen3)"},
          {121, "121.ReadCodeline(w,'S',text,slen,opt,slen3,0,0)"},
          {130, "120.IpReadCodeline(w,text,slen,opt,slen3)"},
          {kEth130, "120.EthReadCodeline(4,w,text,slen,opt,slen3)"},
          {170, "170.ReadCodeline(w,text,slen)"},
          {171, "171.ReadCodeline(0,text,slen)"},
          {221, "221.ReadCodeline(w,'S',text,slen,bar,slen2,opt,slen3)"},
          {600, "600.ReadCodeline(w,'S',text,slen,bar,slen2,opt,slen3)"},
          {602, "602.ReadCodeline(w,'S',text,slen,bar,slen2,opt,slen3)"},
          // The client writes into a buffer of the kit's, then the host's.
          {999, "=999.ReadCodeline(2,w,p,p,opt,slen3)"}}},
        // ClearBlack 1, Side 'X', ImageFormat 0, Quality 80, Method 4,
        // Threshold 350, NrDoc 9.
        {"QXReadImageEx",
         [](SHORT h) {
             // The null arguments are the size pointers, visible as the zeros between the slots in
             // the 999 line. That line is also the one that carries quality 80, method 4 and
             // threshold 350. ClearBlack 1 is passed as 1 to most models but becomes 2 on model
             // 221 and 12 on model 600. The 5 in the 171 line is not an argument of this call; it
             // comes from the connection record.
             return QXReadImageEx(h, kWnd, 1, 'X', 0, 80, 4, 350, 9, &g_img[0], nullptr, &g_img[1], nullptr,
                                  &g_img[2], nullptr, &g_img[3], nullptr);
         },
         {{31, "31.ReadImage(w,1,'X',p,p,p,0)"},
          {120, "120.ReadImage(w,'S',1,'X',9,p,p,0,0)"},
          {121, "121.Qx120ReadImage(w,'S',1,'X',9,p,p,0,0)"},
          {130, "120.IpReadImage(w,1,'X',9,p,p,0,0)"},
          {kEth130, "120.EthReadImage(4,w,1,'X',p,p)"},
          {170, "170.ReadImage(w,1,'X',p,p,p,p)"},
          {171, "171.ReadImage(0,1,'X',5,p,p,p,p)"},
          {221, "221.Qx220ReadImage(w,'S',2,'X',p,p,0,0)"},
          {600, "600.Qx600ReadImage(w,'S',12,'X',0,p,p,p,p)"},
          {602, "602.ReadImage(w,'S',1,'X',0,p,p,p,p)"},
          {999, "=999.ReadImageFormat(2,w,1,'X',0,80,4,350,img0,0,img1,0,img2,0,img3,0)"}}},
        {"QXReadImageEx, no borders cut",
         [](SHORT h) {
             // The counterpart for ClearBlack 0: model 221 now gets 0 instead of 2, and model 600
             // gets 10 instead of 12. The side 'F' goes through unchanged.
             return QXReadImageEx(h, kWnd, 0, 'F', 0, 80, 4, 350, 9, &g_img[0], nullptr, &g_img[1], nullptr,
                                  &g_img[2], nullptr, &g_img[3], nullptr);
         },
         {{221, "221.Qx220ReadImage(w,'S',0,'F',p,p,0,0)"}, {600, "600.Qx600ReadImage(w,'S',10,'F',0,p,p,p,p)"}},
         true},
        // Format 0x40 (track 2): the QX220 names it 'A'.
        {"QXReadBadge", [](SHORT h) { return QXReadBadge(h, kWnd, 0x40, 20, g_text, &g_slen); },
         {{31, "31.ReadBadge(w,'@',20,text,slen)"},
          {120, "120.ReadBadge(w,'S','@',20,text,slen)"},
          {121, "121.ReadBadge(w,'S','@',20,text,slen)"},
          {130, "120.IpReadBadge(w,'@',20,text,slen)"},
          {kEth130, "120.EthReadBadge(4,w,'@',20,text,slen)"},
          {170, "170.ReadBadge(w,'@',20,text,slen)"},
          {221, "221.ReadBadge(w,'S','A',20,text,slen)"},
          {600, "600.ReadBadge(w,'S','@',20,text,slen)"},
          {602, "602.ReadBadge(w,'S','@',20,text,slen)"},
          {999, "=999.ReadBadge(2,w,'@',20,text,slen)"}}},
        {"QXReadBadge, track 1 alone (0x160)", [](SHORT h) { return QXReadBadge(h, kWnd, 0x160, 20, g_text, &g_slen); },
         {{31, "31.ReadBadge(w,'`',20,text,slen)"}, {221, "!-48"}, {600, "!-48"}, {602, "!-48"}},
         true},
        {"QXReadBadge, tracks 2 and 3", [](SHORT h) { return QXReadBadge(h, kWnd, 0xC0, 20, g_text, &g_slen); },
         {{221, "221.ReadBadge(w,'S','B',20,text,slen)"}},
         true},
        {"QXReadBadgeWithTimeout",
         [](SHORT h) { return QXReadBadgeWithTimeout(h, kWnd, 0x40, 20, g_text, &g_slen, 500); },
         {{31, "31.ReadBadgeWithTimeout(w,'@',20,text,slen,500)"},
          {120, "120.ReadBadgeWithTimeout(w,'S','@',20,text,slen,500)"},
          {121, "121.Qx120ReadBadgeWithTimeout(w,'S','@',20,text,slen,500)"},
          {130, "120.IpReadBadgeWithTimeout(w,'@',20,text,slen,500)"},
          {kEth130, "120.EthReadBadgeWithTimeout(4,w,'@',20,text,slen,500)"},
          {170, "170.ReadBadgeWithTimeout(w,'@',20,text,slen,500)"},
          {999, "=999.ReadBadgeWithTimeout(2,w,'@',20,text,slen,500)"}}},
        {"QXReset", [](SHORT h) { return QXReset(h, kWnd, 'R'); },
         {{31, "31.Reset(w,'R')"},
          {120, "120.ResetEx(w,'S','R')"},
          {121, "121.Qx120Reset(w,'S')"},
          {130, "120.IpReset(w,'R')"},
          {kEth130, "120.EthReset(4,w,'R')"},
          {170, "170.Reset(w,'R')"},
          {171, "171.Reset(0,'R')"},
          {221, "221.Qx220Reset(w,'S')"},
          {600, "600.Qx600Reset(w,'S','\0')"s},
          {602, "602.Reset(w,'S','R')"},
          {901, "901.Reset(w,'R')"},
          {999, "=999.Reset(2,w,'R')"}}},
        {"QXReset, type 0", [](SHORT h) { return QXReset(h, kWnd, 0); },
         {{31, "31.Reset(w,'0')"},
          {120, "120.ResetEx(w,'S','0')"},
          {130, "120.IpReset(w,'0')"},
          {kEth130, "120.EthReset(4,w,'0')"},
          {170, "170.Reset(w,'0')"},
          {999, "=999.Reset(2,w,'0')"}},
         true},
        {"QXDocHandleAndReadImage",
         [](SHORT h) {
             // Stamp 3 and pocket 3 both become 1 on the QX170, while model 602 gets the stamp
             // pair 1,2 and keeps pocket 3. The values 6 and 8 reach the QX170 as given but do not
             // appear in the 602 line, which repeats the side 'X' for the image part instead.
             return QXDocHandleAndReadImage(h, kWnd, 3, 1, 2, 'X', 4, 1, 3, 5, 1, 6, 8, 1, &g_img[0], &g_img[1],
                                            &g_img[2], &g_img[3]);
         },
         {{170, "170.DocHandleAndReadImage(w,1,1,2,'X',4,1,1,5,1,6,8,1,img0,img1,img2,img3)"},
          {602, "602.DocHandleAndReadImage(w,'S',1,2,1,1,2,'X',4,3,5,1,0,0,1,'X',0,img0,img1,img2,img3)"}}},
        {"QXDocHandleAndReadImage, pocket 5",
         [](SHORT h) {
             // Pocket 5 separates the two models: the QX170 gets it unchanged, although it turned
             // pocket 3 into 1, and model 602 answers -47 before any driver call.
             return QXDocHandleAndReadImage(h, kWnd, 0, 1, 2, 'X', 4, 1, 5, 5, 1, 6, 8, 1, &g_img[0], &g_img[1],
                                            &g_img[2], &g_img[3]);
         },
         {{170, "170.DocHandleAndReadImage(w,0,1,2,'X',4,1,5,5,1,6,8,1,img0,img1,img2,img3)"}, {602, "!-47"}}},
        {"QXDocHandleOverlapped",
         [](SHORT h) {
             // The numbers 11 to 14 and the three byte addresses all differ, so two exchanged
             // arguments would change the recorded line. Stamp 3 arrives as 1 on both models.
             return QXDocHandleOverlapped(h, kWnd, 3, 1, 2, 'X', 4, 1, 'W', 1, 11, 12, 13, &g_cb[0], &g_cb[1],
                                          &g_cb[2], 14);
         },
         {{120, "120.DocHandleOverlapped(w,'S',1,1,2,'X',4,1,'W',1,11,12,13,cb0,cb1,cb2,14)"},
          // The library takes the wait mode widened as its 16-bit arguments.
          {121, "121.Qx120DocHandleOverlapped(w,'S',1,1,2,'X',4,1,87,1,11,12,13,cb0,cb1,cb2,14)"}}},
        {"QXReadImagePiece", [](SHORT h) { return QXReadImagePiece(h, kWnd, 'F', 9, 10, 20, 30, 40, &g_img[0]); },
         {{120, "120.ReadImagePiece(w,'S','F',9,10,20,30,40,img0)"},
          {121, "121.Qx120ReadImagePiece(w,'S','F',9,10,20,30,40,img0)"},
          {130, "120.IpReadImagePiece(w,'F',9,10,20,30,40,img0)"},
          {kEth130, "120.IpReadImagePiece(w,'F',9,10,20,30,40,img0)"}}},
        // Stamp 3, Validate 1, CodeLine 2, Sorter 3, ScanMode 4, ClearBlack 1,
        // Side 'X', ReadMode 3, SaveImage 1, the window 10, 20, 30, 40,
        // Reserved 7, Quality 80, FileFormat 2, WaitTimeout 5, Beep 1,
        // SaveMode 8, PageNumber 9.
        {"QXDocHandleAndGetData", [](SHORT h) { return OneDocument(h, 3, 3); },
         {{120, "120.AutoDocHandleEx(w,'T',1,1,2,4,1,1,'X',1,dir,base,10,20,30,40,80,2,5,1,8,9,0,cb0,cb0,cb0) | "
                "120.GetDocData(w,'W',nr,name0,name1,0,0,img0,img1,0,0,code0,code1,code2,code3,p,p,res5,res6) | "
                "120.Wait(w,'S')"},
          {121, "121.Qx120AutoDocHandleEx(w,'T',1,1,2,4,1,1,'X',1,dir,base,10,20,30,40,80,2,5,1,8,9,0,cb0,cb0,cb0) | "
                "121.Qx120GetDocData(w,'W',nr,name0,name1,0,0,img0,img1,0,0,code0,code1,code2,code3,p,p,res5,res6) | "
                "121.Wait(w,'S')"},
          {221, "!-39"},
          {600, "600.Qx600AutoDocHandle(w,'T',1,1,1,2,6,3,1,12,'X',1,3,1,dir,base,10,20,30,80,2,5,7,8,9,cb0) | "
                "600.Qx600GetDocData(w,'W',name0,name1,name2,name3,img0,img1,img2,img3,code0,code1,code2,code3,p,p,"
                "nr,0,0) | 600.Wait(w,'S')"},
          {602, "602.AutoDocHandle(w,'T',1,2,1,2,4,3,1,1,'X',1,3,1,dir,base,10,20,30,40,0,80,2,5,7,8,9,cb0,0,0) | "
                "602.GetDocData(w,'W',name0,name1,name2,name3,img0,img1,img2,img3,code0,code1,code2,code3,p,p,nr,0,"
                "0) | 602.Wait(w)"}},
         false, 0},
        {"QXDocHandleAndGetData, front stamp, pocket 2", [](SHORT h) { return OneDocument(h, 1, 2); },
         {{221, "221.Qx220AutoDocHandleEx(w,'T',1,1,2,2,6,1,2,'X',1,dir,base,10,20,30,40,80,2,5,1,8,9,0,0,cb0,cb0) | "
                "221.Qx220GetDocData(w,'W',name0,name1,name2,img0,img1,img2,code0,code1,code2,code3,p,p,0,0) | "
                "221.Wait(w,'S')"}},
         true, 0},
        {"QXDocHandleAndGetData, pocket 5", [](SHORT h) { return OneDocument(h, 0, 5); },
         {{221, "!-47"}, {600, "!-47"}, {602, "!-47"}}, true, 0},
        // A failed start is the reply: no data call, no wait.
        {"QXDocHandleAndGetData, start refused", [](SHORT h) { return OneDocument(h, 0, 3); },
         {{602, "602.AutoDocHandle(w,'T',0,0,1,2,4,3,1,1,'X',1,3,1,dir,base,10,20,30,40,0,80,2,5,7,8,9,cb0,0,0)"}},
         true},
    };
    return rows;
}

// The recorders, the connection table and the recorders' reply are shared by the whole process, so
// each test sets up its own and puts them back afterwards.
class DocRouting : public ::testing::Test {
protected:
    void SetUp() override {
        rec::RegisterAll();
        NameBuffers();
    }
    void TearDown() override {
        rec::UnregisterAll();
        // The whole table is zeroed, because each model is connected under a handle of its own.
        // This also clears the stored feed replies.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        // A test may end with a failing reply still set, as the quiet-reply test does with -85,
        // and the next test's drivers would then answer it.
        rec::reply = 0;
    }
};

// The scan mode is handed over apart from the rows because it belongs to the connection record and
// not to the arguments of an export.
TEST_F(DocRouting, EveryRowOnEveryStoredModel) { routing::ExpectRows(Rows(), kRecordScanMode); }

// Runs over the same table, so an export added there is covered by the refusal check as well.
TEST_F(DocRouting, UnknownModelCodeAndClosedHandleAnswerMinus1000WithoutACall) {
    routing::ExpectUnknownModelAndClosedHandleRefused(Rows());
}

// A feed's reply that a process-wide word quiets: the QX170 opened for a
// QX120 answers 35 as 0 and stamps as the settings file says; the QX6xx
// answers a double feed as 0 on request.  The QX31 keeps its feed's reply.
TEST_F(DocRouting, QuietRepliesAndTheQx31sStoredReply) {
    // One model, the process-wide word that quiets it, and the driver reply which that word turns
    // into 0. The word is held as the function that returns a reference to it, so the test changes
    // the very object the exports read.
    struct Case {
        int model;
        std::atomic<int32_t> &(*word)();
        int32_t driverReply;
    };
    for (const Case &c : {Case{170, QxQx170AsQx120, 35}, Case{602, QxIgnoreDoubleLeafing, 13}}) {
        SCOPED_TRACE(c.model);
        // The expected reply with the word off comes from the model's own translation. It must not
        // be 0, or the quiet and the ordinary answer would look alike and the loop would prove
        // nothing.
        const int32_t translated = QxTranslateForModel(static_cast<uint16_t>(c.model), c.driverReply);
        ASSERT_NE(translated, 0);
        for (int32_t word : {0, 1}) {
            c.word().store(word);
            rec::reply = c.driverReply;
            Connect(c.model);
            // With the word at 0 the translated reply comes back, with 1 the answer is 0.
            EXPECT_EQ(DocHandle(HandleOf(c.model), 0, 0), word != 0 ? 0 : translated);
            // The combined feed and image read must follow the word in the same way as the plain
            // feed.
            EXPECT_EQ(QXDocHandleAndReadImage(HandleOf(c.model), kWnd, 0, 1, 2, 'X', 4, 1, 0, 5, 1, 6, 8, 1,
                                              &g_img[0], &g_img[1], &g_img[2], &g_img[3]),
                      word != 0 ? 0 : translated);
        }
        // The loop leaves the word at 1 and TearDown does not touch it, so without this reset
        // later tests in the process would still get quieted replies.
        c.word().store(0);
    }
    // A failing feed on the QX31 comes back as it is and is also kept in the connection record,
    // where the next read finds it.
    rec::reply = -85;
    Connect(31);
    EXPECT_EQ(DocHandle(HandleOf(31), 0, 0), -85);
    EXPECT_EQ(ConnectionTable[HandleOf(31)].LastDocReply, -85);
    // Forgets the feed's own calls, so that the check for an empty list below speaks of the
    // codeline read alone.
    rec::calls.clear();
    EXPECT_EQ(QXReadCodeline(HandleOf(31), kWnd, g_text, &g_slen, g_bar, &g_slen2, g_opt, &g_slen3), -85);
    // The reply alone would not show where it came from, since the recorder is still set to answer
    // -85 too. The empty list proves that the stored reply was used and no driver was called.
    EXPECT_TRUE(rec::calls.empty());
    // Another model's feed leaves the field alone.
    Connect(170);
    EXPECT_EQ(DocHandle(HandleOf(170), 0, 0), -85);
    // The QX170 feed fails with the same -85, yet its record still holds 0, so a later read on
    // that model has no stored failure to answer with.
    EXPECT_EQ(ConnectionTable[HandleOf(170)].LastDocReply, 0);
}

}  // namespace
