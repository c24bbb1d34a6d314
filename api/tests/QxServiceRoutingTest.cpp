// Every settings, printing, diagnostics and service export against every
// stored model: the operation reached with its exact arguments, its reply
// mapped with the model's table; models without the operation answer 0
// without a call; a record of an unknown model code answers -1000.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxConnectionTable.h"
#include "QxFrame.h"
#include "QxServiceRecorders.h"
#include "services/QxSettings.h"

namespace {

using rec::kWnd;

using rec::Connect;
using rec::HandleOf;
using rec::kEth130;
using rec::kModels;

// Buffers the exports pass on; named in the recorded lines.
BYTE g_buf[64];
// A second byte array lets a line show which of two buffers went where. QXReadPhotosValue must
// yield "buf,buf2" in that order, and QXTestCinghiaEx takes buf2 and then buf, while its expected
// lines hold buf alone.
BYTE g_buf2[64];
// The rows pass only the address of this 32-bit cell, so the recorded line shows "len" and not 16.
int32_t g_len = 16;
// Most rows record this cell by address as "slen". Model 901 is the exception in
// QXImageCalibration: its line holds the value, "901.ImageCalibration(w,16)", so the 16 here is
// part of what is tested.
SHORT g_slen = 16;
// QXReadCodelineWhitOCR takes two 16-bit length cells. A second cell with its own name makes a
// swap visible, because the line must read "text,slen,ocr,slen2".
SHORT g_slen2 = 8;
// The content matters as well as the address: "ABC" has three characters, and the counter lines
// hold a 3 in that place. Anyone changing the text must check those lines again.
char g_text[32] = "ABC";
// Second text buffer, for exports that take two strings. QXUltrasonicCalibration, for one, must
// pass "text,ocr" in that order.
char g_ocr[32];
int32_t g_result;
// QXReloadImage gets the address of each element, so the four image arguments print as img0 to
// img3 and a mix-up of two of them fails the comparison.
HANDLE g_image[4];
// Five separate strings: the sensor version rows use all five, and the multi-string rows use the
// first four. Each is named on its own, so the order of the arguments is checked too.
char g_v[5][16];
// Two elements, to agree with the count of 2 that the QXSetSorterCriteria row passes with the
// array.
QX_SORTER_CRITERIA g_criteria[2];
// The body is empty because a recorder only notes the callback's address and never calls it. The
// download rows check that the same function pointer reaches the driver table.
void g_progress(const char *) {}

// Links the addresses of the buffers to the words used in the expected lines. It has to run before
// any row is called: a pointer without a name prints as "p", so "170.LoadLogoToPrint(w,buf)" would
// be recorded as "170.LoadLogoToPrint(w,p)" and fail. Old names are cleared first, so each test
// starts from the same set. A new buffer used in a row needs a line here.
void NameBuffers() {
    rec::ClearNames();
    rec::Name(g_buf, "buf");
    rec::Name(g_buf2, "buf2");
    rec::Name(&g_len, "len");
    rec::Name(&g_slen, "slen");
    rec::Name(&g_slen2, "slen2");
    rec::Name(g_text, "text");
    rec::Name(g_ocr, "ocr");
    rec::Name(&g_result, "result");
    // The digit is made by adding i to '0' and casting back to char, so i = 2 gives "img2". This
    // works for one digit only, which is enough for four elements.
    for (int i = 0; i < 4; ++i)
        rec::Name(&g_image[i], (std::string("img") + char('0' + i)).c_str());
    // Each g_v[i] is an array of 16 chars and decays to the address of its first char, the same
    // address that the rows pass.
    for (int i = 0; i < 5; ++i)
        rec::Name(g_v[i], (std::string("v") + char('0' + i)).c_str());
    rec::Name(g_criteria, "criteria");
    // A function pointer does not convert to const void * by itself, hence the cast. rec::Arg
    // casts pointer arguments in the same way, so both sides arrive at the same address and the
    // name is found.
    rec::Name(reinterpret_cast<const void *>(&g_progress), "progress");
}

// Per model what a row expects: the recorded line; a leading '=' when the
// reply comes back untranslated, '^' when in the QX120 table's terms; "!n"
// for an answer n without a call.
using Expect = std::map<int, std::string>;

// One export with fixed arguments, and what it must do on each model. Only the handle varies
// between calls, so a difference between two models' lines comes from the routing and not from the
// input. The name serves only to label failures.
struct Row {
    const char *name;
    // The lambdas capture nothing. They read the buffers above at the time of the call, and the
    // export's result is converted to int32_t so that exports of different shape fit one table.
    std::function<int32_t(SHORT)> call;
    // Keys are the entries of kModels, so 130 and kEth130 need an entry each although both stand
    // for model 130. A model left out is still tested: it must answer 0 with no call. A key that
    // is not in kModels would never be looked up, so a mistyped one checks nothing.
    Expect expect;
};

// The double's reply: a code several tables translate (QX120, QX900: 19;
// QX220, QX6xx: 7).
constexpr int32_t kDriverReply = 13;

// The counter string reaches the same operations in its short form.
Expect CounterExpect() {
    // Shared by the Ex form, which passes 3 itself, and the short form, which does not. The short
    // form must still record 3, the length of "ABC". Models 221 and 600 take no such argument, so
    // their lines go from text straight to 1000. Model 999 ends in 0,0,0 here, where the Limit row
    // expects 1,50,6.
    return {{31, "31.LoadStringWithCounter(w,'B',text,3,1000,2)"},
          {120, "120.LoadStringWithCounter(w,'S','B',text,3,1000,2)"},
          {170, "170.LoadStringWithCounter(w,'B',text,3,1000,2)"},
          {221, "221.LoadStringWithCounter(w,'S','B',text,1000,2)"},
          {600, "600.LoadStringWithCounter(w,'S','B',text,1000,2)"},
          {602, "602.LoadStringWithCounterEx(w,'S','B',text,3,1000,2)"},
          {999, "999.LoadStringWithCounter(2,w,'B',text,3,1000,2,0,0,0)"}};
}

// Photo calibration with Type t and Extra x.
Expect PhotosExpect(int t, int x) {
    // std::to_string writes plain decimal digits, just as rec::Arg does for integers, so the
    // pieces can be joined into a line and compared as text.
    const std::string tx = std::to_string(t), xx = std::to_string(x);
    // Only 120 and 170 receive the extra value. With t = 1 and x = 9 they expect
    // "120.PhotosCalibration(1,9,0)" and "170.PhotosCalibration(w,1,9)", while the others show the
    // type alone. QXPhotosCalibration has no extra argument, so its row calls this with x = 0.
    // Both forms of model 130 expect the same Ip operation; there is no Eth line in this row.
    return {{31, "31.PhotosCalibration(w," + tx + ")"},
            {120, "120.PhotosCalibration(" + tx + "," + xx + ",0)"},
            {121, "121.PhotosCalibration(w," + tx + ")"},
            {130, "120.IpPhotosCalibration(w," + tx + ")"},
            {kEth130, "120.IpPhotosCalibration(w," + tx + ")"},
            {170, "170.PhotosCalibration(w," + tx + "," + xx + ")"},
            {602, "602.PhotoCalibration(w," + tx + ")"},
            {999, "999.PhotosCalibration(w," + tx + ")"}};
}

// The table that drives both tests. An expected line may differ from the call in its row, and that
// difference is the point: the export adds 'S' for some models, drops arguments that a driver does
// not take, or puts a 0 where 171 has no window. Arguments may also be reordered: QXSetTrimmerMICR
// passes 2 and then 0x10009, but 31 expects "w,9,2". To support a new model, add it to kModels and
// give an entry to each row whose operation it has.
const std::vector<Row> &Rows() {
    // Many numbers are too wide on purpose, so that the line shows the width at which a value
    // reaches the driver. 0x10020 is 65568 and becomes 32 when cut to 16 bits, as
    // QXCalibrationMICR expects on 121 and 600 but not on 120. 0x15A is 346 and becomes 90 when
    // cut to 8 bits. 0x146 becomes 0x46, which prints as 'F'. Replacing such a value with a small
    // one would keep the test green but stop it from noticing a changed width.
    static const std::vector<Row> rows = {
        // ---- unit controls
        {"QXBeep", [](SHORT h) { return QXBeep(h, kWnd, 3, 100, 50); },
         {{31, "31.Beep(w,3,100,50)"}, {170, "170.Beep(w,3,100,50)"}, {602, "602.Beep(w,3,100,50)"}}},
        {"QXLED", [](SHORT h) { return QXLED(h, kWnd, 2, 7, 8); },
         {{31, "31.LED(w,1,7,8)"}, {170, "170.LED(w,2,7,8)"}, {602, "602.LED(w,2,7,8)"}}},
        {"QXChangeStampPosition", [](SHORT h) { return QXChangeStampPosition(h, kWnd, 0x10005, 'F'); },
         {{170, "170.ChangeStampPosition(w,5,'F')"},
          {600, "600.ChangeStampPosition(w,'S',5,'F')"},
          {602, "602.ChangeStampPosition(w,'S',5,'F')"},
          {999, "=999.ChangeStampPosition(2,w,5,'F')"}}},
        {"QXSetUnitSpeed", [](SHORT h) { return QXSetUnitSpeed(h, kWnd, 2); },
         {{170, "170.SetUnitSpeed(w,2)"}, {602, "602.SetUnitSpeed(w,2)"}, {999, "999.SetUnitSpeed(2,w,2)"}}},
        {"QXSetLeaferDeltaThrust", [](SHORT h) { return QXSetLeaferDeltaThrust(h, kWnd, 4); },
         {{170, "170.SetLeaferDeltaThrust(4)"}}},
        {"QXDisableWaitDocument", [](SHORT h) { return QXDisableWaitDocument(h, kWnd, 1); },
         {{120, "120.DisableWaitDocument(w,'S',1)"},
          {130, "120.IpDisableWaitDocument(w,1)"},
          {kEth130, "120.EthDisableWaitDocument(4,w,1)"},
          {170, "170.DisableWaitDocument(w,1)"},
          {602, "602.DisableWaitDocument(w,'S',1)"},
          {999, "999.DisableWaitDocument(2,w,1)"}}},
        {"QXSetLightIntensity", [](SHORT h) { return QXSetLightIntensity(h, kWnd, 12); },
         {{31, "31.SetLightIntensity(12,0,30)"}, {170, "170.SetLightIntensity(12)"}}},
        {"MIDELTestPWMScanner", [](SHORT h) { return MIDELTestPWMScanner(h, kWnd, 150); },
         {{31, "31.SetLightIntensity(50,-100,100)"}}},
        {"QXSetOpticalWindows", [](SHORT h) { return QXSetOpticalWindows(h, kWnd, g_buf, 0x10003); },
         {{120, "120.SetOpticalWindows(w,'S',buf,3)"}, {121, "121.SetOpticalWindows(w,'S',buf,3)"}}},
        {"QXSetSorterCriteria", [](SHORT h) { return QXSetSorterCriteria(h, kWnd, g_criteria, 2); },
         {{221, "221.SetSorterCriteria(w,'S',criteria,2)"},
          {600, "600.SetSorterCriteria(w,'S',criteria,2)"},
          {602, "602.SetSorterCriteria(w,'S',criteria,2)"}}},
        {"QXSetThresholdClearBlack", [](SHORT h) { return QXSetThresholdClearBlack(h, kWnd, 0x15A); },
         {{31, "!0"},
          {120, "!0"},
          {170, "!0"},
          {602, "!0"},
          {121, "121.SetThresholdClearBlack(w,'S',90)"},
          {221, "221.SetThresholdClearBlack(w,'S',90)"},
          {600, "600.SetThresholdClearBlack(w,'S',90)"},
          {130, "120.IpSetThresholdClearBlack(w,346)"},
          {kEth130, "120.EthSetThresholdClearBlack(4,w,346)"},
          {999, "999.SetThresholdClearBlack(2,w,346)"}}},
        {"QXReadWriteUnitMessage",
         [](SHORT h) { return QXReadWriteUnitMessage(h, kWnd, 1, 2, 3, g_text); },
         {{602, "602.ReadWriteUnitMessage(w,1,2,3,text)"}}},
        {"QXReadCertificate", [](SHORT h) { return QXReadCertificate(h, kWnd, g_buf, &g_slen); },
         {{31, "31.ReadCertificate(buf,slen)"}, {120, "120.ReadCertificate(buf,slen)"}}},
        {"QXWriteCertificate", [](SHORT h) { return QXWriteCertificate(h, kWnd, g_buf, 40); },
         {{31, "31.WriteCertificate(buf,40)"}, {120, "120.WriteCertificate(buf,40)"}}},
        // ---- sensors
        {"QXInkDetectorLoadCmds", [](SHORT h) { return QXInkDetectorLoadCmds(h, g_text); },
         {{31, "31.InkDetectorLoadCmds(text)"}, {120, "120.InkDetectorLoadCmds(text)"}}},
        {"QXInkDetectorStatus", [](SHORT h) { return QXInkDetectorStatus(h, g_buf, g_text); },
         {{31, "31.InkDetectorStatus(buf,text)"}, {120, "120.InkDetectorStatus(buf,text)"}}},
        {"QXInkDetectorVersion",
         [](SHORT h) { return QXInkDetectorVersion(h, g_v[0], g_v[1], g_v[2], g_v[3], g_v[4], nullptr); },
         {{31, "31.InkDetectorVersion(v0,v1,v2,v3,v4)"}, {120, "120.InkDetectorVersion(v0,v1,v2,v3,v4)"}}},
        {"QXUltrasonicLoadCmds", [](SHORT h) { return QXUltrasonicLoadCmds(h, g_text); },
         {{31, "31.UltrasonicLoadCmds(text)"}}},
        {"QXUltrasonicDLStatus", [](SHORT h) { return QXUltrasonicDLStatus(h, g_buf, g_text); },
         {{31, "31.UltrasonicDLStatus(buf,text)"}}},
        {"QXUltrasonicSensorVersion",
         [](SHORT h) { return QXUltrasonicSensorVersion(h, g_v[0], g_v[1], g_v[2], g_v[3], g_v[4], nullptr); },
         {{31, "31.UltrasonicVersion(v0,v1,v2,v3,v4)"}}},
        {"QXGetPresenceInkCartridge", [](SHORT h) { return QXGetPresenceInkCartridge(h, &g_len); },
         {{170, "170.GetPresenceInkCartridge(len)"}}},
        // ---- double feed
        {"QXConfigDoubleLeafing", [](SHORT h) { return QXConfigDoubleLeafing(h, kWnd, 40); },
         {{221, "221.ConfigDoubleLeafing(w,40)"},
          {600, "600.ConfigDoubleLeafing(w,40)"},
          {602, "602.ConfigDoubleLeafing(w,40)"}}},
        {"QXConfigDoubleLeafingEx", [](SHORT h) { return QXConfigDoubleLeafingEx(h, kWnd, 1, 1, 9); },
         {{120, "120.ConfigDoubleLeafing(w,1,1,9)"},
          {121, "121.Qx120ConfigDoubleLeafing(w,1,1,9)"},
          {130, "120.IpDoubleLeafingSensibility(w,1)"},
          {kEth130, "120.EthDoubleLeafingSensibility(4,w,1)"},
          {170, "170.ConfigDoubleLeafing(w,1,2,9)"},
          {221, "221.ConfigDoubleLeafing(w,1)"},
          {600, "600.ConfigDoubleLeafing(w,1)"},
          {602, "602.ConfigDoubleLeafing(w,1)"},
          {901, "901.DoubleLeafingSensibility(w,1)"},
          {999, "999.DoubleLeafingSensibility(2,w,1)"}}},
        {"QXConfigDoubleLeafingAndDocLengthEx",
         [](SHORT h) { return QXConfigDoubleLeafingAndDocLengthEx(h, kWnd, 1, 60, 100, 200, 80); },
         {{31, "31.ConfigDoubleLeafingAndDocLength(w,1,60,100,200)"},
          {120, "120.ConfigDoubleLeafingAndDocLength(w,1,60,100,200)"},
          {121, "121.Qx120ConfigDoubleLeafing(w,1,5,0)"},
          {130, "120.IpConfigDoubleLeafingAndDocLength(w,1,60,100,200)"},
          {kEth130, "120.EthConfigDoubleLeafingAndDocLength(4,w,1,60,100,200)"},
          {170, "170.ConfigDoubleLeafingAndDocLength(w,1,60,100,200,80)"},
          {171, "171.ConfigDoubleLeafingAndDocLength(0,1,60,100,200)"},
          {221, "221.ConfigDoubleLeafing(w,1)"},
          {600, "600.ConfigDoubleLeafing(w,1)"},
          {602, "602.ConfigDoubleLeafingAndDocLength(w,1,60,100,200)"},
          {901, "901.DoubleLeafingSensibility(w,5)"},
          {999, "999.ConfigDoubleLeafingAndDocLength(2,w,1,60,100,200)"}}},
        {"QXDoubleLeafingSensibility", [](SHORT h) { return QXDoubleLeafingSensibility(h, kWnd, 1, 0x120); },
         {{120, "120.DoubleLeafingSensibility(w,288)"},
          {121, "121.Qx120DoubleLeafingSensibility(w,32)"},
          {130, "120.IpDoubleLeafingSensibility(w,288)"},
          {kEth130, "120.EthDoubleLeafingSensibility(4,w,288)"},
          {170, "170.DoubleLeafingSensibility(w,288)"},
          {221, "221.DoubleLeafingSensibility(w,11,32)"},
          {600, "600.DoubleLeafingSensibility(w,11,32)"},
          {602, "602.DoubleLeafingSensibility(w,11,288)"},
          {901, "901.DoubleLeafingSensibility(w,288)"},
          {999, "999.DoubleLeafingSensibility(2,w,288)"}}},
        // ---- print strings
        {"QXLoadString", [](SHORT h) { return QXLoadString(h, kWnd, 'N', 3, g_text); },
         {{31, "31.LoadString(w,'N',3,text)"},
          {120, "120.LoadString(w,'S','N',3,text)"},
          {121, "121.LoadString(w,'S','N',3,text)"},
          {221, "221.LoadString(w,'S','N',3,text)"},
          {600, "600.LoadString(w,'S','N',3,text)"},
          {130, "120.IpLoadString(w,'N',3,text)"},
          {kEth130, "120.EthLoadString(4,w,'N',3,text)"},
          {170, "170.LoadString(w,'N',3,text)"},
          {171, "171.LoadString(0,'N',3,text)"},
          {602, "602.LoadString(w,'S','N',3,text)"},
          {999, "999.LoadString(2,w,'N',3,text)"}}},
        {"QXLoadStringWithCounterEx",
         [](SHORT h) { return QXLoadStringWithCounterEx(h, kWnd, 'B', g_text, 3, 1000, 2); },
         CounterExpect()},
        {"QXLoadStringWithCounter",
         [](SHORT h) { return QXLoadStringWithCounter(h, kWnd, 'B', g_text, 1000, 2); },
         CounterExpect()},
        {"QXLoadStringWithCounterLimit",
         [](SHORT h) { return QXLoadStringWithCounterLimit(h, kWnd, 'B', g_text, 3, 1000, 2, 50, 6); },
         {{31, "31.LoadStringWithCounter(w,'B',text,3,1000,2)"},
          {120, "120.LoadStringWithCounterLimit(w,'B',text,3,1000,2,50,6)"},
          {170, "170.LoadStringWithCounterLimit(w,'B',text,3,1000,2,50,6)"},
          {221, "221.LoadStringWithCounter(w,'S','B',text,1000,2)"},
          {600, "600.LoadStringWithCounter(w,'S','B',text,1000,2)"},
          {602, "602.LoadStringWithCounterEx(w,'S','B',text,3,1000,2)"},
          {999, "999.LoadStringWithCounter(2,w,'B',text,3,1000,2,1,50,6)"}}},
        {"QXLoadDigitalStringWithCounter",
         [](SHORT h) {
             // Four models must receive the whole list unchanged. 1.5 and 2.5 are exact in binary,
             // so "%g" prints them without rounding digits. 255 also checks the width: through a
             // signed 8-bit parameter it would print as -1.
             return QXLoadDigitalStringWithCounter(h, kWnd, 'F', g_text, 3, 7, 1, g_ocr, 12, 1, 0, 1, 255, 2, 1.5f,
                                                   2.5f);
         },
         {{31, "31.LoadDigitalStringWithCounter(w,'F',text,3,7,1,ocr,12,1,0,1,255,2,1.5,2.5)"},
          {120, "120.LoadDigitalStringWithCounter(w,'F',text,3,7,1,ocr,12,1,0,1,255,2,1.5,2.5)"},
          {170, "170.LoadDigitalStringWithCounter(w,'F',text,3,7,1,ocr,12,1,0,1,255,2,1.5,2.5)"},
          {602, "602.LoadDigitalStringWithCounter(w,'F',text,3,7,1,ocr,12,1,0,1,255,2,1.5,2.5)"}}},
        {"QXLoadMultiStrings",
         [](SHORT h) {
             // Every letter, string and number differs from the others, so a swap between two of
             // the four groups, or within one, changes the recorded line.
             return QXLoadMultiStrings(h, kWnd, 'a', g_v[0], 1, 'b', g_v[1], 2, 'c', g_v[2], 3, 'd', g_v[3], 4);
         },
         {{170, "170.LoadMultiStrings(w,'a',v0,1,'b',v1,2,'c',v2,3,'d',v3,4)"},
          {602, "602.LoadMultiStrings(w,'a',v0,1,'b',v1,2,'c',v2,3,'d',v3,4)"}}},
        {"QXLoadMixedString",
         [](SHORT h) {
             // The 8 and 9 after the window have no counterpart in the expected line: the
             // operation of 170 begins with the first group, 'a',v0,1.
             return QXLoadMixedString(h, kWnd, 8, 9, 'a', g_v[0], 1, 'b', g_v[1], 2, 'c', g_v[2], 3, 'd', g_v[3],
                                      4);
         },
         {{170, "170.LoadMixedString(w,'a',v0,1,'b',v1,2,'c',v2,3,'d',v3,4)"}}},
        {"QXLoadLogoToPrint", [](SHORT h) { return QXLoadLogoToPrint(h, kWnd, g_buf); },
         {{170, "170.LoadLogoToPrint(w,buf)"}, {602, "602.LoadLogoToPrint(w,buf)"}}},
        // ---- diagnostics
        {"MIDELPinchRoller", [](SHORT h) { return MIDELPinchRoller(h, 1); }, {{31, "31.PinchRoller(1,0)"}}},
        {"DVK_F1", [](SHORT h) { return DVK_F1(h, 5, &g_result); },
         {{121, "121.SetConfiguration(5,result)"},
          {130, "120.IpSetConfiguration(5,result)"},
          {kEth130, "120.IpSetConfiguration(5,result)"},
          {999, "^999.SetConfiguration(5,result)"}}},
        {"QXBuilderSetting", [](SHORT h) { return QXBuilderSetting(h, kWnd, g_buf); },
         {{31, "31.BuilderSetting(w,buf)"},
          {120, "120.BuilderSetting(w,buf)"},
          {121, "121.BuilderSetting(w,buf)"},
          {130, "120.IpBuilderSetting(w,buf)"},
          {kEth130, "120.IpBuilderSetting(w,buf)"},
          {170, "170.BuilderSetting(w,buf)"},
          {602, "602.BuilderSetting(w,buf)"}}},
        {"QXCalibrationMICR", [](SHORT h) { return QXCalibrationMICR(h, kWnd, g_buf, 0x10020); },
         {{120, "120.CalibrationMICR(w,buf,65568)"},
          {121, "121.CalibrationMICR(w,buf,32)"},
          {130, "120.IpCalibrationMICR(w,buf,65568)"},
          {kEth130, "120.IpCalibrationMICR(w,buf,65568)"},
          {600, "600.CalibrationMICR(w,buf,32)"},
          {602, "602.CalibrationMICR(w,buf,65568)"},
          {901, "901.CalibrationMICR(w,buf,65568)"}}},
        {"QXDumpPeripheralMemory", [](SHORT h) { return QXDumpPeripheralMemory(h, kWnd, g_buf, 1, 2, 3); },
         {{120, "120.DumpPeripheralMemory(w,buf,1,2)"},
          {130, "120.IpDumpPeripheralMemory(w,buf,1,2)"},
          {kEth130, "120.IpDumpPeripheralMemory(w,buf,1,2)"},
          {170, "170.DumpPeripheralMemory(w,buf,1,2,3)"},
          {602, "602.DumpPeripheralMemory(w,buf,1,3)"},
          {901, "901.DumpPeripheralMemory(w,buf,1,2)"}}},
        {"QXGetPWMValues", [](SHORT h) { return QXGetPWMValues(h, 0x105, 6, 7, g_buf); },
         {{31, "31.GetPWMValues(5,6,7,buf)"}, {170, "170.GetPWMValues(5,6,7,buf)"},
          {602, "602.GetPWMValues(5,6,7,buf)"}}},
        {"QXImageCalibration",
         [](SHORT h) {
             // Set again before every call, since the export receives the address of this cell and
             // 901 must record its value, 16. That way the expected line does not depend on what
             // earlier rows or models left in it.
             g_slen = 16;
             // The same call takes three shapes: most models get the window, the 1 and the cell's
             // address, 901 gets the window and the value 16, and 999 gets the 1 and the address
             // without a window.
             return QXImageCalibration(h, kWnd, 1, &g_slen);
         },
         {{31, "31.ImageCalibration(w,1,slen)"},
          {120, "120.ImageCalibration(w,1,slen)"},
          {121, "121.ImageCalibration(w,1,slen)"},
          {130, "120.IpImageCalibration(w,1,slen)"},
          {kEth130, "120.IpImageCalibration(w,1,slen)"},
          {170, "170.ImageCalibration(w,1,slen)"},
          {602, "602.ImageCalibration(w,1,slen)"},
          {901, "901.ImageCalibration(w,16)"},
          {999, "999.ImageCalibration(1,slen)"}}},
        {"QXInkDetectionReadBytes", [](SHORT h) { return QXInkDetectionReadBytes(h, g_buf, 8, 3000); },
         {{31, "31.GhostReactorReadValue(buf,8,3000)"}, {120, "120.GhostReactorReadValue(buf,8,3000)"}}},
        {"QXInkDetectionSendCmd", [](SHORT h) { return QXInkDetectionSendCmd(h, g_buf, 8); },
         {{31, "31.GhostReactorSendCmd(buf,8,0)"}, {120, "120.GhostReactorSendCmd(buf,8,0)"}}},
        {"QXInkDetectorCalibration", [](SHORT h) { return QXInkDetectorCalibration(h, 2, 70, g_text); },
         {{31, "31.InkDetectorCalibration(2,70,text)"}, {120, "120.InkDetectorCalibration(2,70,text)"}}},
        {"QXModifyPWMUltraViolet", [](SHORT h) { return QXModifyPWMUltraViolet(h, kWnd, 80, 1, 4); },
         {{170, "170.ModifyPWMUltraViolet(w,80,1,4)"},
          {602, "602.ModifyPWMUltraViolet(w,80,1,4)"},
          {999, "999.SetPWMContrastUV(2,80,1)"}}},
        {"QXMoveMotor", [](SHORT h) { return QXMoveMotor(h, 0x101, 200, 1); }, {{31, "31.MoveMotor(1,200,1,0)"}}},
        {"QXPhotosCalibrationEx", [](SHORT h) { return QXPhotosCalibrationEx(h, kWnd, 0x10001, 9); },
         PhotosExpect(1, 9)},
        {"QXPhotosCalibration", [](SHORT h) { return QXPhotosCalibration(h, kWnd, 3); },
         PhotosExpect(3, 0)},
        {"QXReadAD", [](SHORT h) { return QXReadAD(h, g_buf); }, {{31, "31.ReadAD(buf)"}}},
        {"QXWriteAD", [](SHORT h) { return QXWriteAD(h, 0x1FE, g_buf); }, {{31, "31.WriteAD(254,buf)"}}},
        // The driver's shape: window, selector, a 16-bit length, the buffer.
        {"QXReadBytesDoubleleafing", [](SHORT h) { return QXReadBytesDoubleleafing(h, kWnd, 0x10003, 0x10020, g_buf); },
         {{170, "170.ReadBytesDoubleLeafing(w,3,32,buf)"}}},
        {"QXReadCMC7Signal", [](SHORT h) { return QXReadCMC7Signal(h, kWnd, g_buf, &g_len); },
         {{31, "31.ReadCMC7Signal(w,buf,len)"},
          {120, "120.ReadCMC7Signal(w,buf,len)"},
          {130, "120.IpReadCMC7Signal(w,buf,len)"},
          {kEth130, "120.IpReadCMC7Signal(w,buf,len)"},
          {170, "170.ReadCMC7Signal(w,buf,len)"},
          {602, "602.ReadCMC7Signal(w,buf,len)"},
          {901, "901.ReadCMC7Signal(w,buf,len)"},
          {999, "999.ReadCMC7Signal(w,buf,len)"}}},
        {"QXReadE13BSignal", [](SHORT h) { return QXReadE13BSignal(h, kWnd, g_buf, &g_len); },
         {{31, "31.ReadE13BSignal(w,buf,len)"},
          {120, "120.ReadE13BSignal(w,buf,len)"},
          {130, "120.IpReadE13BSignal(w,buf,len)"},
          {kEth130, "120.IpReadE13BSignal(w,buf,len)"},
          {170, "170.ReadE13BSignal(w,buf,len)"},
          {602, "602.ReadE13BSignal(w,buf,len)"},
          {901, "901.ReadE13BSignal(w,buf,len)"},
          {999, "999.ReadE13BSignal(w,buf,len)"}}},
        {"QXReadCodelineWhitOCR",
         [](SHORT h) { return QXReadCodelineWhitOCR(h, kWnd, g_text, &g_slen, g_ocr, &g_slen2); },
         {{31, "31.ReadCodelineWhitOCR(w,text,slen,ocr,slen2)"},
          {120, "120.ReadCodelineWhitOCR(w,'S',text,slen,ocr,slen2)"},
          {170, "170.ReadCodelineWhitOCR(w,text,slen,ocr,slen2)"},
          {602, "602.ReadCodelineWhitOCR(w,'S',text,slen,ocr,slen2)"}}},
        {"QXReadFeederMotorAD", [](SHORT h) { return QXReadFeederMotorAD(h, kWnd, &g_len); },
         {{170, "170.ReadFeederMotorAD(w,len)"}}},
        {"QXReadImageOCR", [](SHORT h) { return QXReadImageOCR(h, kWnd, &g_image[0]); },
         {{170, "170.ReadImageOCR(w,img0)"}, {602, "602.ReadImageOCR(w,img0)"}}},
        {"QXReadPhotosValue", [](SHORT h) { return QXReadPhotosValue(h, kWnd, g_buf, g_buf2); },
         {{31, "31.ReadPhotosValue(w,buf,buf2)"},
          {170, "170.ReadPhotosValue(w,buf,buf2)"},
          {602, "602.ReadPhotosValue(w,buf,buf2)"}}},
        {"QXReadScannerData", [](SHORT h) { return QXReadScannerData(h, 0x146, 4, 1, 100, g_buf); },
         {{31, "31.ReadScannerData('F',4,1,100,buf)"},
          {170, "170.ReadScannerData('F',4,1,100,buf)"},
          {602, "602.ReadScannerData('F',4,1,100,buf)"}}},
        {"QXReadTimeSampleMICR", [](SHORT h) { return QXReadTimeSampleMICR(h, kWnd, 2, g_buf, 0x10010); },
         {{31, "31.ReadTimeSampleMICR(w,2,buf,65552)"},
          {120, "120.ReadTimeSampleMICR(w,2,buf,65552)"},
          {121, "121.ReadTimeSampleMICR(w,2,buf,16)"},
          {130, "120.IpReadTimeSampleMICR(w,2,buf,65552)"},
          {kEth130, "120.IpReadTimeSampleMICR(w,2,buf,65552)"},
          {170, "170.ReadTimeSampleMICR(w,2,buf,65552)"},
          {602, "602.ReadTimeSampleMICR(w,2,buf,65552)"},
          {999, "999.ReadTimeSampleMICR(2,buf,65552)"}}},
        {"QXReadTrimmerMICR", [](SHORT h) { return QXReadTrimmerMICR(h, kWnd, 2, g_buf, 0x10010); },
         {{31, "31.ReadTrimmerMICR(w,2,buf,65552)"},
          {120, "120.ReadTrimmerMICR(w,buf,65552)"},
          {121, "121.ReadTrimmerMICR(w,buf,16)"},
          {130, "120.IpReadTrimmerMICR(w,buf,65552)"},
          {kEth130, "120.IpReadTrimmerMICR(w,buf,65552)"},
          {170, "170.ReadTrimmerMICR(w,2,buf,65552)"},
          {602, "602.ReadTrimmerMICR(w,2,buf,65552)"},
          {999, "999.ReadTrimmerMICR(2,buf,65552)"}}},
        {"QXReceiveBytes", [](SHORT h) { return QXReceiveBytes(h, g_buf, 12, 700); },
         {{31, "31.UltrasonicReceiveBytes(buf,12,700,0)"}}},
        {"QXSendBytes", [](SHORT h) { return QXSendBytes(h, g_buf, 12); },
         {{31, "31.UltrasonicSendBytes(buf,12,0)"}}},
        {"QXReloadImage",
         [](SHORT h) {
             // Tells apart which arguments each family takes. The two forms of 130 get the 1 but
             // not 5000; 170 and 602 get 5000 but not the 1. The null pointer shows up in no line.
             // On 602 the reply must come back as 13, without translation, which is what the '='
             // mark says.
             return QXReloadImage(h, kWnd, 1, 'B', 3, 5000, nullptr, &g_image[0], &g_image[1], &g_image[2],
                                  &g_image[3]);
         },
         {{130, "120.IpReloadImage(w,1,'B',3,img0,img1,img2,img3)"},
          {kEth130, "120.IpReloadImage(w,1,'B',3,img0,img1,img2,img3)"},
          {170, "170.ReloadImage(w,'B',3,5000,img0,img1,img2,img3)"},
          {602, "=602.ReloadImage(w,'B',3,5000,img0,img1,img2,img3)"}}},
        {"QXScannerCalibrationOld", [](SHORT h) { return QXScannerCalibrationOld(h, kWnd, 2); },
         {{31, "31.ScannerCalibration(w,2)"},
          {120, "120.ScannerCalibration(w,2)"},
          {121, "121.ScannerCalibration(w,2)"},
          {130, "120.IpScannerCalibration(w,2)"},
          {kEth130, "120.IpScannerCalibration(w,2)"},
          {170, "170.ScannerCalibration(w,2)"},
          {602, "602.ScannerCalibration(2)"},
          {901, "901.ScannerCalibration(w,2)"},
          {999, "999.ScannerCalibration(w,2)"}}},
        {"QXSetDiagnosticMode", [](SHORT h) { return QXSetDiagnosticMode(h, 1, 6); },
         {{120, "120.SetDiagnosticMode(1,6)"},
          {121, "121.SetDiagnosticMode(1,6)"},
          {130, "120.IpSetDiagnosticMode(1,6)"},
          {kEth130, "120.IpSetDiagnosticMode(1,6)"},
          {170, "170.SetDiagnosticMode(1,6)"},
          {999, "999.SetDiagnosticMode(6)"}}},
        {"QXSetInImageCalibration", [](SHORT h) { return QXSetInImageCalibration(h, 6); },
         {{120, "120.SetInImageCalibration(6)"},
          {121, "121.SetInImageCalibration(6)"},
          {130, "=120.IpSetInImageCalibration(6)"},
          {kEth130, "=120.IpSetInImageCalibration(6)"}}},
        // The second buffer of the older interface is the data's length.
        {"QXSetPWMValues", [](SHORT h) { return QXSetPWMValues(h, 3, g_buf, 0x10009); },
         {{170, "170.SetPWMValues(3,buf,9)"}, {602, "!-1000"}}},
        {"QXSetScannerLight", [](SHORT h) { return QXSetScannerLight(h, kWnd, 9); },
         {{120, "120.SetScannerLight(w,9)"}, {170, "170.SetScannerLight(w,9)"}}},
        {"QXSetSerialNumber", [](SHORT h) { return QXSetSerialNumber(h, kWnd, g_text, 0x120EB); },
         {{31, "31.SetSerialNumber(w,text,8427)"},
          {120, "120.SetSerialNumber(w,text,8427)"},
          {121, "121.SetSerialNumber(w,text,8427)"},
          {130, "120.IpSetSerialNumber(w,text,8427)"},
          {kEth130, "120.IpSetSerialNumber(w,text,8427)"},
          {170, "170.SetSerialNumber(w,text,8427)"},
          {602, "602.SetSerialNumber(w,text,8427)"},
          {901, "901.SetSerialNumber(w,text,8427)"},
          {999, "999.SetSerialNumber(text,8427)"}}},
        {"QXSetTimeSampleMICR", [](SHORT h) { return QXSetTimeSampleMICR(h, kWnd, 2, 0x10009); },
         {{31, "31.SetTimeSampleMICR(w,9,2)"},
          {120, "120.SetTimeSampleMICR(w,2,65545)"},
          {121, "121.SetTimeSampleMICR(w,2,9)"},
          {130, "120.IpSetTimeSampleMICR(w,2,65545)"},
          {kEth130, "120.IpSetTimeSampleMICR(w,2,65545)"},
          {170, "170.SetTimeSampleMICR(w,2,65545)"},
          {602, "602.SetTimeSampleMICR(w,2,65545)"},
          {999, "999.SetTimeSampleMICR(2,65545)"}}},
        {"QXSetTrimmerMICR", [](SHORT h) { return QXSetTrimmerMICR(h, kWnd, 2, 0x10009); },
         {{31, "31.SetTrimmerMICR(w,9,2)"},
          {120, "120.SetTrimmerMICR(w,65545)"},
          {121, "121.SetTrimmerMICR(w,9)"},
          {130, "120.IpSetTrimmerMICR(w,65545)"},
          {kEth130, "120.IpSetTrimmerMICR(w,65545)"},
          {170, "170.SetTrimmerMICR(w,2,65545)"},
          {602, "602.SetTrimmerMICR(w,65545,2)"},
          {901, "901.SetTrimmerMICR(w,65545,2)"},
          {999, "999.SetTrimmerMICR(2,65545)"}}},
        {"QXTestCinghia", [](SHORT h) { return QXTestCinghia(h, kWnd, g_buf, &g_len); },
         {{31, "31.TestCinghia(w,buf,len)"},
          {120, "120.TestCinghia(w,buf,len)"},
          {170, "170.TestCinghia(0,buf,len)"},
          {602, "602.TestCinghia(w,buf,len)"}}},
        {"QXTestCinghiaEx", [](SHORT h) { return QXTestCinghiaEx(h, g_buf2, g_buf); },
         {{31, "31.TestCinghiaEx(buf,0,0)"}, {170, "170.TestCinghia(buf,0,0)"}}},
        {"QXTestElectromagnet2", [](SHORT h) { return QXTestElectromagnet2(h, 77, 3, 4); },
         {{170, "170.TestElectromagnet(3)"}, {602, "602.TestElectromagnet(3,4)"}}},
        {"QXTestElectromagnet", [](SHORT h) { return QXTestElectromagnet(h, 77, 3); },
         {{170, "170.TestElectromagnet(3)"}, {602, "602.TestElectromagnet(3,0)"}}},
        {"QXTestMotor", [](SHORT h) { return QXTestMotor(h, 1, 2, 3); }, {{170, "170.TestMotors(1,2,3)"}}},
        {"QXMoveMotorFeeder", [](SHORT h) { return QXMoveMotorFeeder(h, 77, 5); },
         {{170, "170.TestMotors(0,5,0)"}}},
        {"QXUltrasonicCalibration", [](SHORT h) { return QXUltrasonicCalibration(h, 1, g_text, g_ocr); },
         {{31, "31.UltrasonicCalibration(1,text,ocr)"}}},
        // ---- downloads and counters
        {"QXDownloadFirmware", [](SHORT h) { return QXDownloadFirmware(h, kWnd, g_text, g_progress); },
         {{31, "31.DownloadFirmware(w,text,progress)"},
          {120, "120.DownloadFirmware(w,text,progress)"},
          {121, "121.DownloadFirmware(w,text,progress)"},
          {130, "120.IpDownloadFirmware(w,text,progress)"},
          {kEth130, "120.EthDownloadFirmware(4,w,text,progress)"},
          {170, "170.DownloadFirmware(w,text,progress)"},
          {221, "221.DownloadFirmware(w,text,progress)"},
          {600, "600.DownloadFirmware(w,text,progress)"},
          {602, "602.DownloadFirmware(w,text,progress)"},
          {901, "901.DownloadFirmware(w,text,progress)"},
          {999, "999.DownloadFirmware(2,text,progress)"}}},
        {"QXDownloadDVKModule", [](SHORT h) { return QXDownloadDVKModule(h, g_text, 4, g_ocr, g_progress); },
         {{999, "999.DownloadDVKmodule(2,text,4,ocr,progress)"}}},
        {"QXHistoryCommand", [](SHORT h) { return QXHistoryCommand(h, kWnd, 0x10002, g_buf); },
         {{31, "31.HistoryCommand(w,2,buf)"},
          {120, "120.HistoryCommand(w,2,buf)"},
          {121, "121.HistoryCommand(w,2,buf)"},
          {130, "120.IpHistoryCommand(w,2,buf)"},
          {kEth130, "120.EthHistoryCommand(4,w,2,buf)"},
          {170, "170.HistoryCommand(w,2,buf)"},
          {171, "171.ClearHistory(0)"},
          {221, "221.HistoryCommand(w,2,buf)"},
          {600, "600.HistoryCommand(w,2,buf)"},
          {602, "602.HistoryCommand(w,2,buf)"},
          {901, "901.HistoryCommand(w,2,buf)"},
          {999, "999.HistoryCommand(2,2,buf)"}}},
        {"QXScannerCalibration2 (without the service library)",
         [](SHORT h) { return QXScannerCalibration2(h, kWnd, 0x10002, 5); },
         {{31, "!-17"},
          {170, "!-17"},
          {120, "120.ScannerCalibration(w,2)"},
          {121, "121.ScannerCalibration(w,2)"},
          {130, "120.IpScannerCalibration(w,2)"},
          {kEth130, "120.IpScannerCalibration(w,2)"},
          {602, "602.ScannerCalibration(2)"},
          {901, "901.ScannerCalibration(w,2)"},
          {999, "^999.ScannerCalibration(w,2)"}}},
        {"QXCISCompensationEx (without the service library)",
         [](SHORT h) { return QXCISCompensationEx(h, kWnd, 1, g_buf, g_buf2, 3); }, {{31, "!-17"}, {170, "!-17"}}},
        {"QXReadFlashScannerData (without the service library)",
         [](SHORT h) { return QXReadFlashScannerData(h, 1, 2, g_buf, g_buf2); }, {{170, "!-17"}, {602, "!-1000"}}},
        {"QXWriteFlashScannerData (without the service library)",
         [](SHORT h) { return QXWriteFlashScannerData(h, 1, 2, g_buf, g_buf2, 3); }, {{170, "!-17"}}},
        {"QXSendTestCommand (without the service library)",
         [](SHORT h) { return QXSendTestCommand(h, 1, &g_slen, 2); }, {{170, "!-17"}}},
        {"QXReadDataTestCommand (without the service library)",
         [](SHORT h) { return QXReadDataTestCommand(h, 1, g_buf, &g_slen); }, {{170, "!-17"}}},
        {"QXEnableImageCorrection", [](SHORT h) { return QXEnableImageCorrection(h, 1, 2); }, {}},
    };
    // The table is a function-local static, built once on the first call, so the reference stays
    // good for both tests. The last row has an empty map, which means that each model in kModels
    // must answer 0 without a call.
    return rows;
}

// Both tests change state that belongs to the whole process: the driver tables, the pointer names,
// the connection table and the image thresholds. The fixture puts known values in before each test
// and takes them out afterwards, so that the tests can run in any order and beside others in the
// same program.
class ServiceRouting : public ::testing::Test {
protected:
    // The recorders and the names must both be in place before a row runs: without the first
    // nothing is recorded, and without the second the pointers print as "p".
    void SetUp() override {
        rec::RegisterAll();
        NameBuffers();
        // Restores the text in case an earlier call wrote into the buffer, since the counter rows
        // depend on its length of three. The copy takes four bytes with the terminator, well
        // within the 32 of the array.
        strcpy(g_text, "ABC");
        // Given the same zeros before each test, so that an earlier test's setting does not carry
        // over into this one.
        DVKSetCartridgeWarning(0, 0);
        // Kept by value and taken before any row runs, because the rows call threshold exports
        // such as QXSetThresholdClearBlack.
        saved_ = QxThresholds();
    }
    // GoogleTest runs this even when an ASSERT has ended the test body early, so a failed row
    // leaves no recorders or connected records behind for the next test.
    void TearDown() override {
        rec::UnregisterAll();
        // ConnectionTable is a true array here, so sizeof covers all its records and not just one.
        // This also clears the record that the last Connect, or the test on slot 12, left behind.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        // QxThresholds() gives access to the live object, so this assignment writes the saved
        // values back into it.
        QxThresholds() = saved_;
    }
    // One copy per test: GoogleTest builds a new fixture object for each TEST_F.
    QxImageThresholds saved_{};
};

// Runs each row against all twelve entries of kModels, with just that model connected, and then
// checks two things: what reached the driver table and what came back to the caller. The marks on
// the expected line choose between the four outcomes: no call with a fixed answer, a raw reply, a
// reply in the QX120 table's terms, or a reply translated for the model.
TEST_F(ServiceRouting, EveryRowOnEveryStoredModel) {
    // These guards keep the reply checks meaningful. If a table mapped 13 to itself, a translated
    // reply could not be told from a raw one, and a row marked '=' on 602 would pass either way.
    // Whoever changes kDriverReply must pick a code that both tables alter.
    ASSERT_NE(QxTranslateForModel(602, kDriverReply), kDriverReply);
    ASSERT_NE(QxTranslateForModel(120, kDriverReply), kDriverReply);
    for (const Row &row : Rows()) {
        for (int model : kModels) {
            // Adds the row and the model to every failure reported in this pass of the loop, and
            // goes away at its end. The network form of 130 appears as model 1300.
            SCOPED_TRACE(std::string(row.name) + " on model " + std::to_string(model));
            // Empties the table first, so no record from the previous model can be found by
            // mistake.
            Connect(model);
            // Cleared after Connect and just before the export, so that what is counted below
            // comes from the export alone.
            rec::calls.clear();
            rec::reply = kDriverReply;
            const int32_t reply = row.call(HandleOf(model));
            auto it = row.expect.find(model);
            // 1300 is a key of this test only. The record holds 130, and the translation has to be
            // looked up under that code.
            const int stored = model == kEth130 ? 130 : model;
            // No entry means that the model lacks the operation. An answer of 0 is not enough by
            // itself; the list must be empty as well, to show that no driver was reached.
            if (it == row.expect.end()) {
                EXPECT_EQ(reply, 0);
                // The streamed part is evaluated only when the check fails, and then the list has
                // at least one element, so reading calls[0] is valid there.
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            // A copy, because the mark is erased from it below and the table itself is const and
            // shared.
            std::string line = it->second;
            // The number after the mark is the whole answer: "!-17" is read as -17. "!0" tests the
            // same as leaving the model out of the map, and only makes the case explicit.
            if (line[0] == '!') {
                EXPECT_EQ(reply, std::stoi(line.substr(1)));
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            const bool untranslated = line[0] == '=', inQx120Terms = line[0] == '^';
            // Without its mark the text is the plain recorded form, so
            // "^999.SetConfiguration(5,result)" can be compared as
            // "999.SetConfiguration(5,result)".
            if (untranslated || inQx120Terms)
                line.erase(0, 1);
            // Must be fatal, since the next line reads calls[0]. It also catches an export that
            // reaches two operations. On failure the whole test ends, so later rows are not
            // reported.
            ASSERT_EQ(rec::calls.size(), 1u);
            EXPECT_EQ(rec::calls[0], line);
            // kDriverReply is 13, which the QX120 table makes 19.
            EXPECT_EQ(reply, inQx120Terms ? 19 : untranslated ? kDriverReply : QxTranslateForModel(stored, kDriverReply));
        }
    }
}

// Separates the two reasons for refusing a handle and tries both on every row. Rows whose models
// all lack the operation, such as QXEnableImageCorrection, must give -1000 here too and not the 0
// of the other test, so the check of the record takes precedence over the missing operation.
TEST_F(ServiceRouting, UnknownModelCodeAndClosedHandleAnswerMinus1000WithoutACall) {
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        // Slot 12 is filled by hand instead of through Connect, and all other slots are emptied,
        // so the handle 12 can lead to this record only.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        // First case: the record is connected, so only its model code can be the reason for -1000.
        ConnectionTable[12].Connected = kRecordConnected;
        ConnectionTable[12].Model = 650;  // accepted from hosts, never stored
        rec::calls.clear();
        // The recorders are registered during this call, so an export that went on to a driver in
        // spite of the code would leave a line in the list.
        EXPECT_EQ(row.call(12), -1000);
        // Second case, the other way round: 31 is a known model with many operations, so only the
        // closed state can be the reason now.
        ConnectionTable[12].Connected = kRecordClosed;
        ConnectionTable[12].Model = 31;
        EXPECT_EQ(row.call(12), -1000);
        // One check covers both calls, because the list was last cleared before the first of them.
        EXPECT_TRUE(rec::calls.empty());
    }
}

}  // namespace
