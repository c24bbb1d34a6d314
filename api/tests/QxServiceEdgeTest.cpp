// The work the settings and service exports do themselves: sensitivity
// levels, the QX6xx's muted double feed, the cartridge step, empty print
// strings, clear-black thresholds, the common history record, the plain
// USB connect and the calls through the calibration service library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "QxServiceCalls.h"
#include "QxServiceRecorders.h"
#include "services/QxLibraries.h"
#include "services/QxModels.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

namespace {

using rec::kWnd;

// Writes a connected record straight into the table, with no driver call. A negative h takes the
// model's fixed slot; network units need theirs passed, as 18 with model 999. Other fields keep
// what they had, and records of earlier calls stay, so loops that need a single record clear the
// table first.
SHORT Connect(uint16_t model, SHORT h = -1, uint16_t netModel = 0) {
    if (h < 0)
        h = QxFixedSlot(model);
    ConnectionRecord &r = ConnectionTable[h];
    r.Connected = kRecordConnected;
    r.OpenCount = 1;
    r.Model = model;
    r.NetModel = netModel;
    return h;
}

// Lines pile up here over the whole program, so a test clears the list before the part it looks
// at.
std::vector<std::string> g_trace;
void Capture(const char *line) { g_trace.emplace_back(line); }

// Common ground of the tests: recording drivers registered, an empty connection table and a driver
// reply of 0. Thresholds, cartridge settings and the two flags belong to the whole process, so
// they are put back after each test; otherwise one test's settings would reach the next.
class ServiceEdges : public ::testing::Test {
protected:
    void SetUp() override {
        rec::RegisterAll();
        rec::ClearNames();
        rec::calls.clear();
        rec::reply = 0;
        rec::qx170Firmware = "1.38";
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        // Held by value, since the tests change the settings in place through the same accessors.
        saved_ = QxThresholds();
        cartridge_ = QxCartridge();
    }
    void TearDown() override {
        rec::UnregisterAll();
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        QxThresholds() = saved_;
        QxCartridge() = cartridge_;
        // A muted double feed or a pending empty print string would change the replies and
        // arguments of QXDocHandle in a later test.
        QxIgnoreDoubleLeafing().store(0);
        QxEmptyPrintString().store(0);
    }
    QxImageThresholds saved_{};
    QxCartridgeSettings cartridge_{};
};

// ---- sensitivity levels ------------------------------------------------------------------

struct LevelCase {
    uint16_t model;
    SHORT type;
    SHORT value;
    // The exact driver lines in order; a missing, additional or swapped call fails the case.
    std::vector<std::string> calls;
};

// The host's value is turned into each driver's own level, and the cases sit on the edges: on the
// QX900 17 gives 1 and 18 gives 2, 67 gives 5 and 68 gives 6; on the QX120 33 gives 2 and 34 gives
// 3, 50 gives 4 and 51 gives 5. Type 7 ignores these steps: level 7 on the QX900, QX120 and QX220,
// level 1 on the QX600.
TEST_F(ServiceEdges, LevelsOfTheDriversThatTakeALevel) {
    const LevelCase cases[] = {
        {901, 1, 50, {"901.DoubleLeafingSensibility(w,4)"}},
        {901, 1, 17, {"901.DoubleLeafingSensibility(w,1)"}},
        {901, 1, 18, {"901.DoubleLeafingSensibility(w,2)"}},
        {901, 1, 67, {"901.DoubleLeafingSensibility(w,5)"}},
        {901, 1, 68, {"901.DoubleLeafingSensibility(w,6)"}},
        {901, 7, 50, {"901.DoubleLeafingSensibility(w,7)"}},
        {121, 1, 34, {"121.Qx120ConfigDoubleLeafing(w,1,3,0)"}},
        {121, 1, 51, {"121.Qx120ConfigDoubleLeafing(w,1,5,0)"}},
        {121, 1, 50, {"121.Qx120ConfigDoubleLeafing(w,1,4,0)"}},
        {121, 1, 33, {"121.Qx120ConfigDoubleLeafing(w,1,2,0)"}},
        {121, 7, 20, {"121.Qx120ConfigDoubleLeafing(w,0,7,0)"}},
        {221, 1, 40, {"221.ConfigDoubleLeafing(w,1)", "221.DoubleLeafingSensibility(w,11,3)"}},
        {221, 7, 40, {"221.ConfigDoubleLeafing(w,0)", "221.DoubleLeafingSensibility(w,11,7)"}},
        {600, 7, 40, {"600.ConfigDoubleLeafing(w,0)", "600.DoubleLeafingSensibility(w,11,1)"}},
    };
    for (const LevelCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.model) + " type " + std::to_string(k.type) + " value " +
                     std::to_string(k.value));
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        SHORT h = Connect(k.model);
        rec::calls.clear();
        // The document lengths 100 and 200 show up in none of the expected lines: on these models
        // only the double-feed part reaches the driver.
        EXPECT_EQ(QXConfigDoubleLeafingAndDocLengthEx(h, kWnd, k.type, k.value, 100, 200, 0), 0);
        EXPECT_EQ(rec::calls, k.calls);
    }
}

// The mute lives in the API, not in the unit: the driver still reports 13, which maps to 7, and
// QXDocHandle answers 0 in its place. The next double-feed set-up lifts the mute even though that
// call itself gets the reply 13 here and answers 7.
TEST_F(ServiceEdges, Qx6xxTypeZeroValueSevenMutesDoubleFeedsUntilTheNextCall) {
    SHORT h = Connect(602);
    EXPECT_EQ(QXConfigDoubleLeafingEx(h, kWnd, 0, 7, 0), 0);
    EXPECT_EQ(rec::calls,
              (std::vector<std::string>{"602.ConfigDoubleLeafing(w,0)", "602.DoubleLeafingSensibility(w,11,1)"}));
    rec::reply = 13;  // the QX6xx's double feed: 7
    EXPECT_EQ(QXDocHandle(h, kWnd, 0, 0, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(QXConfigDoubleLeafingAndDocLengthEx(h, kWnd, 1, 50, 100, 200, 0), 7);
    EXPECT_EQ(QXDocHandle(h, kWnd, 0, 0, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr), 7);
}

TEST_F(ServiceEdges, ATypeTheLegacyDriverRefusesIsAnsweredWithoutTheSensitivity) {
    SHORT h = Connect(600);
    // The refusal comes from the first of the two calls a QX600 set-up makes, so the second,
    // DoubleLeafingSensibility, must not appear in the record.
    rec::reply = -30;  // QX6xx numbering: -35
    EXPECT_EQ(QXConfigDoubleLeafingEx(h, kWnd, 1, 40, 0), -35);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"600.ConfigDoubleLeafing(w,1)"});
}

// Which host calls give up the settings file's double-feed set-up; the
// QX170's sensitivity gives it up only on firmware before 1.25.
TEST_F(ServiceEdges, TheHostsDoubleFeedSetUpReplacesTheSettingsFilesWhereItReachesTheUnit) {
    // One host call on one model. before125 is what the QX170 double says about its firmware, and
    // replaced tells whether the settings file's state must fall from 1 to 0.
    struct Case {
        const char *name;
        QX_Reply (*call)(SHORT h);
        uint16_t model;
        int32_t before125;
        bool replaced;
    };
    const auto sensibility = [](SHORT h) { return QXDoubleLeafingSensibility(h, kWnd, 3, 40); };
    const auto configEx = [](SHORT h) { return QXConfigDoubleLeafingEx(h, kWnd, 1, 40, 0); };
    const auto config = [](SHORT h) { return QXConfigDoubleLeafing(h, kWnd, 40); };
    const Case cases[] = {
        {"QXDoubleLeafingSensibility", sensibility, 170, 1, true},
        {"QXDoubleLeafingSensibility", sensibility, 170, 0, false},
        {"QXDoubleLeafingSensibility", sensibility, 120, 0, true},
        {"QXDoubleLeafingSensibility", sensibility, 602, 0, true},
        {"QXDoubleLeafingSensibility", sensibility, 901, 0, true},
        {"QXConfigDoubleLeafingEx", configEx, 170, 0, true},
        {"QXConfigDoubleLeafingEx", configEx, 120, 0, true},
        {"QXConfigDoubleLeafingEx", configEx, 602, 0, true},
        {"QXConfigDoubleLeafingEx", configEx, 901, 0, true},
        {"QXConfigDoubleLeafing", config, 602, 0, true},
        {"QXConfigDoubleLeafing", config, 170, 0, false},
        {"QXConfigDoubleLeafing", config, 120, 0, false},
    };
    for (const Case &k : cases) {
        rec::qx170Before125 = k.before125;
        // The state is found by the model's settings section and outlives the test, so each case
        // sets it to 1, makes the call, and then puts the old value back.
        std::atomic<int32_t> *state = QxDoubleLeafingIniState(QxModelFor(k.model)->section);
        ASSERT_NE(state, nullptr) << k.model;
        const int32_t kept = state->load();
        state->store(1);
        EXPECT_EQ(k.call(Connect(k.model)), 0) << k.name << " on " << k.model;
        EXPECT_EQ(state->load(), k.replaced ? 0 : 1) << k.name << " on " << k.model << ", " << k.before125;
        state->store(kept);
    }
    // SetUp does not reset this flag, so it is cleared here for the tests that follow.
    rec::qx170Before125 = 0;
}

// ---- API state ----------------------------------------------------------------------------

TEST_F(ServiceEdges, CartridgeWarningModes) {
    QxCartridge() = {0, 500};
    EXPECT_EQ(DVKSetCartridgeWarning(3, 100), -120);
    EXPECT_EQ(QxCartridge().mode, 0);
    EXPECT_EQ(QxCartridge().thresholdInkDrops, 500);
    EXPECT_EQ(DVKSetCartridgeWarning(0xFFFFFFFFu, 100), -120);
    EXPECT_EQ(DVKSetCartridgeWarning(1, 0), 0);
    EXPECT_EQ(QxCartridge().mode, 1);
    EXPECT_EQ(QxCartridge().thresholdInkDrops, 500);
    EXPECT_EQ(DVKSetCartridgeWarning(2, 900), 0);
    EXPECT_EQ(QxCartridge().mode, 2);
    EXPECT_EQ(QxCartridge().thresholdInkDrops, 900);
}

// No driver line is made; one host value yields several thresholds. 0x5A is 90: on the 16-level
// scale 90 / 16 gives 5, and the second deskew threshold 63 is seven tenths of 90. The small value
// 12 is kept as 12 on the 16-level scale, and seven tenths of it, 8.4, is cut to 8.
TEST_F(ServiceEdges, ClearBlackThresholdsStayInTheApi) {
    SHORT h = Connect(31);
    EXPECT_EQ(QXSetThresholdClearBlack(h, kWnd, 0x5A), 0);
    EXPECT_TRUE(rec::calls.empty());
    EXPECT_EQ(QxThresholds().clearBlack16, 5);
    EXPECT_EQ(QxThresholds().clearBlack256, 0x5A);
    EXPECT_EQ(QxThresholds().deskewSecond, 63);
    EXPECT_EQ(QxThresholds().deskewBackground, 90);
    EXPECT_EQ(QXSetThresholdClearBlack(h, kWnd, 12), 0);
    EXPECT_EQ(QxThresholds().clearBlack16, 12);
    EXPECT_EQ(QxThresholds().deskewSecond, 8);
}

TEST_F(ServiceEdges, AnEmptyPrintStringMakesTheNextDocumentUnprinted) {
    SHORT h = Connect(31);
    // With mode 0 the cartridge step stays out of the load, so only the print string itself
    // matters here.
    QxCartridge().mode = 0;
    EXPECT_EQ(QXLoadString(h, kWnd, 'N', 0, ""), 0);
    EXPECT_EQ(QxEmptyPrintString().load(), 1);
    rec::calls.clear();
    // The host asks for printing with the 1 after the stamp value 0. The expected line starts with
    // two zeros after the window: the pending empty string has turned that 1 into 0.
    QXDocHandle(h, kWnd, 0, 1, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr);
    ASSERT_EQ(rec::calls.size(), 1u);
    // A search that may only match at position 0 is a prefix test; the remaining arguments are
    // left open.
    EXPECT_EQ(rec::calls[0].rfind("31.DocHandle(w,0,0,", 0), 0u) << rec::calls[0];
    // Loading a real string takes the flag back, so later documents print again.
    EXPECT_EQ(QXLoadString(h, kWnd, 'N', 3, "ABC"), 0);
    EXPECT_EQ(QxEmptyPrintString().load(), 0);
}

TEST_F(ServiceEdges, SorterCriteriaTraceTenByteTextsAndOnlyWhatTheDriverTakes) {
    SHORT h = Connect(602);
    QX_SORTER_CRITERIA k[6];
    memset(k, 'Z', sizeof k);  // texts without any terminator
    k[0].TypeCriteria = 1;
    k[0].Bin = 2;
    ASSERT_EQ(QXEnableRangerTrace(&Capture), 0);
    // Drops whatever switching the trace on has written, leaving the lines of the two criteria
    // calls.
    g_trace.clear();
    QXSetSorterCriteria(h, kWnd, k, 1);
    QXSetSorterCriteria(h, kWnd, k, 6);  // more than the units take: none traced
    QXEnableRangerTrace(&Capture);
    std::string all;
    for (const std::string &line : g_trace)
        all += line + "|";
    // The line break directly after ten Z's is the point: the texts have no terminator, so a trace
    // that read them as C strings would run on into the neighbouring fields.
    EXPECT_NE(all.find("String1 = ZZZZZZZZZZ\n"), std::string::npos) << all;
    EXPECT_NE(all.find("String2 = ZZZZZZZZZZ\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Criteria = 1\n"), std::string::npos) << all;
    // Both calls reach the driver, also the one with six criteria; the limit applies to the trace
    // alone.
    EXPECT_EQ(rec::calls.size(), 2u);
}

// ---- cartridge step ------------------------------------------------------------------------

uint32_t g_inkDrops;
// One entry per SetCartridgeCounters call, as network index, drops and drops per document, joined
// by colons.
std::vector<std::string> g_counters;

// Stands in for a network unit's history read. The caller must have put the record's size into its
// first two bytes; the drop counter then goes into the last four, for example at offset 56 of a
// 60-byte record.
int32_t HistoryWithDrops(int16_t, int16_t, uint8_t *record) {
    int16_t size;
    memcpy(&size, record, 2);
    memcpy(record + size - 4, &g_inkDrops, 4);  // the counter sits in the last word
    return 0;
}

// Before a string is loaded the step reads the unit's history and hands the driver the drops used
// so far and the drops one document will take. That second number is 18 per character: 4000
// characters make 72000, which would not fit in 16 bits.
TEST_F(ServiceEdges, CartridgeStepReadsTheDropCounterOfEveryUnitThatHasOne) {
    QxCartridge().mode = 1;
    // A copy of the recorder's table, with two entries replaced, so that the string load itself
    // still goes through the recorder.
    QxSinglePassOps sp = *QxDriver<QxSinglePassOps>();
    sp.HistoryCommand = &HistoryWithDrops;
    sp.SetCartridgeCounters = [](int16_t index, uint32_t drops, uint32_t perDocument) {
        g_counters.push_back(std::to_string(index) + ":" + std::to_string(drops) + ":" +
                             std::to_string(perDocument));
        return 0;
    };
    QxRegisterDriver(&sp);
    struct Case {
        uint16_t netModel;
        std::string counters;
    } cases[] = {
        {601, "2:123456789:72000"},  // drops at 56; 4000 characters take more than 16 bits
        {169, "2:0:72000"},          // drops at 48, the 56-byte record's last word is not it
        {30, "2:0:72000"},
        {129, "2:0:72000"},
    };
    static char text[4001];
    memset(text, 'A', 4000);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.netModel);
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        // Slot 18 is network index 2, the number each expected counter text begins with.
        SHORT h = Connect(999, 18, k.netModel);
        g_inkDrops = 123456789;
        g_counters.clear();
        EXPECT_EQ(QXLoadString(h, kWnd, 'N', 4000, text), 0);
        ASSERT_EQ(g_counters.size(), 1u);
        EXPECT_EQ(g_counters[0], k.counters);
    }
    // A NetPod model without a history record: -1000, nothing loaded.
    memset(ConnectionTable, 0, sizeof ConnectionTable);
    // 31 is a USB model code, while the NetPod code for that family is 30. The history step finds
    // no record layout and ends the export before the string is loaded.
    SHORT h = Connect(999, 18, 31);
    rec::calls.clear();
    EXPECT_EQ(QXLoadString(h, kWnd, 'N', 3, "ABC"), -1000);
    EXPECT_TRUE(rec::calls.empty());
    // The limit form reads nothing on a network unit.
    h = Connect(999, 18, 601);
    g_counters.clear();
    // The cartridge mode is still 1 here, so an empty counter list shows that this form skips the
    // step, not that the step is off.
    EXPECT_EQ(QXLoadStringWithCounterLimit(h, kWnd, 'N', "ABC", 3, 1, 1, 9, 0), 0);
    EXPECT_TRUE(g_counters.empty());
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

// Order matters: history read, counters, then the string. The double leaves the record's drops at
// 0, and three characters at 18 drops each give 54.
TEST_F(ServiceEdges, CartridgeStepOnTheUsbUnitsAndAFailedHistoryRead) {
    QxCartridge().mode = 2;
    SHORT h = Connect(170);
    rec::calls.clear();
    EXPECT_EQ(QXLoadString(h, kWnd, 'N', 3, "ABC"), 0);
    EXPECT_EQ(rec::calls, (std::vector<std::string>{"170.HistoryCommand(w,1,p)", "170.SetCartridgeCounters(0,54)",
                                                    "170.LoadString(w,'N',3,p)"}));
    rec::calls.clear();
    rec::reply = -5;  // the history read fails: the string is loaded all the same
    // The reply is not checked, because the double answers -5 to the load as well; what counts is
    // that the counters are skipped and the load is still made.
    QXLoadString(h, kWnd, 'N', 3, "ABC");
    EXPECT_EQ(rec::calls, (std::vector<std::string>{"170.HistoryCommand(w,1,p)", "170.LoadString(w,'N',3,p)"}));
    QxCartridge().mode = 0;
    rec::calls.clear();
    QXLoadString(h, kWnd, 'N', 3, "ABC");
    EXPECT_EQ(rec::calls, std::vector<std::string>{"170.LoadString(w,'N',3,p)"});
}

// ---- common history record ----------------------------------------------------------------

bool g_dated = false;

// A record whose counter at offset f holds f.
int32_t NumberedHistory(HWND, int16_t, uint8_t *record) {
    // The size comes from the caller's record and bounds the loop, so nothing is written past its
    // end. The counter value equals its offset, which lets an expected number name the place it
    // was read from.
    int16_t size;
    memcpy(&size, record, 2);
    for (int32_t f = 4; f + 4 <= size; f += 4)
        memcpy(record + f, &f, 4);
    if (g_dated) {  // the QX170's and NetPod 169's records carry a date in place of f24
        record[24] = 13;
        record[25] = 7;
        const int16_t year = 2019;
        memcpy(record + 26, &year, 2);
    }
    return 0;
}

// On firmware 1.37 the word at 24 is taken as a counter; from 1.38 on the word at 28 serves for
// both error counts. The date is filled in only on the later firmware, and only when the caller's
// record is 124 bytes long: with 120 it stays untouched.
TEST_F(ServiceEdges, Qx170HistoryByFirmwareAndRecordSize) {
    Qx170DriverOps ops = *QxDriver<Qx170DriverOps>();
    ops.HistoryCommand = &NumberedHistory;
    QxRegisterDriver(&ops);
    g_dated = true;
    SHORT h = Connect(170);
    struct Case {
        const char *firmware;
        int32_t size;
        bool dated;
    } cases[] = {{"1.37", 124, false}, {"1.38", 124, false}, {"1.58", 124, true}, {"1.58", 120, false},
                 {"3.01", 124, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.firmware) + " size " + std::to_string(k.size));
        rec::qx170Firmware = k.firmware;
        QX_UNIT_HISTORY u;
        // Every byte is 0x55, so a field the export does not write reads 0x55555555 afterwards.
        memset(&u, 0x55, sizeof u);
        u.size = k.size;
        ASSERT_EQ(QXUnitHistory(h, kWnd, &u), 0);
        int32_t f24v, f28 = 28;
        // The four bytes of the date as one little-endian counter: day 13, month 7 and 2019 as
        // 0xE3 0x07 make 132318989. Firmware 1.37 must report just that, and 28 more in micr_err.
        uint8_t raw[4] = {13, 7, 0xE3, 0x07};
        memcpy(&f24v, raw, 4);
        EXPECT_EQ(u.doc_processed, 4);
        EXPECT_EQ(u.doc_retained, 8);
        EXPECT_EQ(u.misc_count_1, 12);
        EXPECT_EQ(u.jam_total, 16 + 20);
        EXPECT_EQ(u.doc_e13b_err, 28);
        if (std::string(k.firmware) == "1.37") {
            EXPECT_EQ(u.doc_cmc7_err, f24v);
            EXPECT_EQ(u.micr_err, f24v + f28);
        } else {
            EXPECT_EQ(u.doc_cmc7_err, 28);
            EXPECT_EQ(u.micr_err, 28);
        }
        EXPECT_EQ(u.misc_count_5, 48);
        if (k.dated) {
            EXPECT_EQ(u.first_power_on_day, 13);
            EXPECT_EQ(u.first_power_on_month, 7);
            EXPECT_EQ(u.first_power_on_year, 2019);
        } else {
            EXPECT_EQ(u.first_power_on_day, 0x55555555);
            EXPECT_EQ(u.first_power_on_year, 0x55555555);
        }
    }
    g_dated = false;
    QxRegisterDriver<Qx170DriverOps>(nullptr);
}

// The network driver passes a unit index where the USB drivers pass a window; NumberedHistory uses
// neither, so a null window does.
int32_t NumberedNetHistory(int16_t, int16_t type, uint8_t *record) { return NumberedHistory(nullptr, type, record); }

// A stored model, its network model where it has one, and the fields to compare after one
// QXUnitHistory call.
struct HistoryCase {
    uint16_t model;
    uint16_t netModel;
    bool dated;
    std::vector<std::pair<size_t, int32_t>> fields;  // offset in QX_UNIT_HISTORY, value
};

// Fields are named by offset so that one plain table can serve every model; undefined again after
// the test because the name is so short.
#define F(field) offsetof(QX_UNIT_HISTORY, field)

// Each value is an offset in the driver's record or a sum of offsets. On the QX6xx jam_total 80 is
// 8 + 20 + 24 + 28 and micr_err 68 is 32 + 36; on the QX900 jam_total 108 is 8 + 12 + 16 + 20 + 24
// + 28. 0x55555555 marks a field the model must leave alone. USB units and their network
// counterparts share a list.
TEST_F(ServiceEdges, CommonHistoryRecordOfEveryModel) {
    const std::vector<std::pair<size_t, int32_t>> qx31 = {
        {F(doc_processed), 4}, {F(doc_retained), 16}, {F(doc_printed), 8}, {F(doc_stamped), 12},
        {F(jam_total), 20},    {F(micr_err), 24},     {F(power_on_count), 32}, {F(work_time), 36},
        {F(jam_1), 0x55555555}, {F(doc_cmc7_err), 0x55555555}};
    const std::vector<std::pair<size_t, int32_t>> qx120 = {
        {F(doc_processed), 4}, {F(doc_retained), 16}, {F(doc_printed), 40}, {F(doc_stamped), 44},
        {F(jam_total), 40},    {F(jam_1), 8},         {F(jam_2), 12},       {F(jam_5), 20},
        {F(micr_err), 52},     {F(doc_cmc7_err), 24}, {F(doc_e13b_err), 28}, {F(power_on_count), 36},
        {F(work_time), 32},    {F(jam_3), 0x55555555}};
    const std::vector<std::pair<size_t, int32_t>> qx6xx = {
        {F(doc_processed), 4}, {F(doc_retained), 28}, {F(doc_retained_1), 12}, {F(doc_retained_2), 16},
        {F(jam_total), 80},    {F(jam_1), 8},         {F(jam_2), 28},          {F(jam_3), 24},
        {F(jam_4), 20},        {F(micr_err), 68},     {F(doc_cmc7_err), 32},   {F(doc_e13b_err), 36},
        {F(misc_count_3), 40}, {F(misc_count_4), 44}, {F(power_on_count), 52}, {F(work_time), 48},
        {F(misc_count_5), 56}, {F(doc_printed), 0x55555555}};
    const HistoryCase cases[] = {
        {31, 0, false, qx31},
        {999, 30, false, qx31},
        {120, 0, false, qx120},
        {999, 129, false, qx120},
        {602, 0, false, qx6xx},
        {999, 601, false, qx6xx},
        {999, 169, true,
         {{F(doc_processed), 4}, {F(doc_printed), 40}, {F(doc_stamped), 44}, {F(jam_total), 36}, {F(jam_2), 16},
          {F(jam_3), 20}, {F(misc_count_1), 12}, {F(micr_err), 28}, {F(doc_e13b_err), 28},
          {F(power_on_count), 36}, {F(work_time), 32}, {F(misc_count_5), 48}, {F(first_power_on_day), 13},
          {F(first_power_on_month), 7}, {F(first_power_on_year), 2019}, {F(doc_retained), 0x55555555},
          {F(doc_cmc7_err), 0x55555555}}},
        {901, 0, false,
         {{F(doc_processed), 4}, {F(doc_printed), 40}, {F(jam_total), 108}, {F(jam_1), 8}, {F(jam_6), 12},
          {F(jam_7), 16}, {F(jam_8), 20}, {F(jam_9), 24}, {F(jam_10), 28}, {F(misc_count_2), 52},
          {F(micr_err), 68}, {F(doc_cmc7_err), 32}, {F(doc_e13b_err), 36}, {F(power_on_count), 48},
          {F(work_time), 44}, {F(doc_stamped), 0x55555555}}},
    };
    Qx31DriverOps o31 = *QxDriver<Qx31DriverOps>();
    Qx120DriverOps o120 = *QxDriver<Qx120DriverOps>();
    Qx6xxDriverOps o6xx = *QxDriver<Qx6xxDriverOps>();
    Qx900DriverOps o900 = *QxDriver<Qx900DriverOps>();
    QxSinglePassOps sp = *QxDriver<QxSinglePassOps>();
    // The USB drivers' entries have one common signature, so a single function serves all four.
    o31.HistoryCommand = o120.HistoryCommand = o6xx.HistoryCommand = o900.HistoryCommand = &NumberedHistory;
    sp.HistoryCommand = &NumberedNetHistory;
    QxRegisterDriver(&o31);
    QxRegisterDriver(&o120);
    QxRegisterDriver(&o6xx);
    QxRegisterDriver(&o900);
    QxRegisterDriver(&sp);
    for (const HistoryCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.model) + "/" + std::to_string(k.netModel));
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        SHORT h = k.model == 999 ? Connect(999, 18, k.netModel) : Connect(k.model);
        g_dated = k.dated;
        QX_UNIT_HISTORY u;
        memset(&u, 0x55, sizeof u);
        u.size = sizeof u;
        ASSERT_EQ(QXUnitHistory(h, kWnd, &u), 0);
        for (const auto &[offset, value] : k.fields) {
            int32_t got;
            memcpy(&got, reinterpret_cast<const uint8_t *>(&u) + offset, 4);
            EXPECT_EQ(got, value) << "field at " << offset;
        }
    }
    g_dated = false;
    // Done here and not left to TearDown, because the registered tables are locals of this test.
    rec::UnregisterAll();
}

#undef F

// The size the caller states decides how much is filled. With 40, jam_3 at offset 40 is the first
// field left alone; with the full size the same record is then filled to its end.
TEST_F(ServiceEdges, HistoryFieldsBeyondTheCallersSizeAreNeverWritten) {
    Qx6xxDriverOps ops = *QxDriver<Qx6xxDriverOps>();
    ops.HistoryCommand = [](HWND w, int16_t t, uint8_t *r) { return NumberedHistory(w, t, r); };
    QxRegisterDriver(&ops);
    SHORT h = Connect(602);
    QX_UNIT_HISTORY u;
    memset(&u, 0x55, sizeof u);
    u.size = 40;  // up to jam_2 (36..39)
    ASSERT_EQ(QXUnitHistory(h, kWnd, &u), 0);
    EXPECT_EQ(u.doc_retained, 12 + 16);
    EXPECT_EQ(u.jam_1, 8);
    EXPECT_EQ(u.jam_2, 28);
    EXPECT_EQ(u.jam_3, 0x55555555);
    EXPECT_EQ(u.micr_err, 0x55555555);
    EXPECT_EQ(u.misc_count_5, 0x55555555);
    u.size = sizeof u;
    ASSERT_EQ(QXUnitHistory(h, kWnd, &u), 0);
    EXPECT_EQ(u.misc_count_5, 56);
    EXPECT_EQ(u.power_on_count, 52);
    EXPECT_EQ(u.jam_total, 8 + 20 + 24 + 28);
    QxRegisterDriver<Qx6xxDriverOps>(nullptr);
}

// The failed read answers the translated code and leaves the filler in place. In the loop the
// doubles' reply is still 110, so an answer of 0 also shows that no driver was asked.
TEST_F(ServiceEdges, AFailedHistoryReadLeavesTheRecordAndModelsWithoutOneAnswerZero) {
    SHORT h = Connect(901);
    rec::reply = 110;  // QX900 numbering: 60
    QX_UNIT_HISTORY u;
    memset(&u, 0x55, sizeof u);
    u.size = sizeof u;
    EXPECT_EQ(QXUnitHistory(h, kWnd, &u), 60);
    EXPECT_EQ(u.doc_processed, 0x55555555);
    for (uint16_t model : {121, 130, 171, 221, 600}) {
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        rec::calls.clear();
        EXPECT_EQ(QXUnitHistory(Connect(model), kWnd, &u), 0);
        EXPECT_TRUE(rec::calls.empty());
    }
    EXPECT_EQ(u.doc_processed, 0x55555555);
}

// Type 3 is refused before the driver is reached. For type 1 the driver is told 56 bytes, whatever
// the caller has, so the buffer must hold at least that much.
TEST_F(ServiceEdges, SharedQx170HistoryTypes) {
    SHORT h = Connect(171);
    uint8_t record[56];
    EXPECT_EQ(QXHistoryCommand(h, kWnd, 3, record), -60);
    EXPECT_TRUE(rec::calls.empty());
    EXPECT_EQ(QXHistoryCommand(h, kWnd, 1, record), 0);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"171.ReadHistory(0,p,56)"});
}

// ---- connects ---------------------------------------------------------------------------------

TEST_F(ServiceEdges, UsbConnect) {
    // 77 is no answer these connects give, so it shows whether the handle was written.
    SHORT h = 77;
    EXPECT_EQ(QXUSBConnect(31, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordConnected);
    EXPECT_EQ(ConnectionTable[0].Model, 31);
    EXPECT_EQ(ConnectionTable[0].OpenCount, 1);
    EXPECT_EQ(rec::calls, std::vector<std::string>{"31.OpenUSB()"});
    rec::calls.clear();
    h = 77;
    // Success without a connection: the reply is 0, but the handle is -1000 and no driver was
    // opened. A caller has to look at the handle too.
    EXPECT_EQ(QXUSBConnect(170, &h), 0);
    EXPECT_EQ(h, -1000);
    EXPECT_TRUE(rec::calls.empty());
    h = 77;
    EXPECT_EQ(QXUSBConnect(32, &h), -1000);
    rec::reply = -3;
    // Empties slot 0, which the first connect filled; only then can the record show that a failed
    // open leaves it unused.
    memset(ConnectionTable, 0, sizeof ConnectionTable);
    EXPECT_EQ(QXUSBConnect(31, &h), -3);
    EXPECT_EQ(h, -1000);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordUnused);
}

TEST_F(ServiceEdges, DownloadConnectOfASharedQx170AnswersZeroWithoutAHandle) {
    SHORT h = 77;
    EXPECT_EQ(QXConnectDownload(nullptr, nullptr, 171, &h), 0);
    EXPECT_EQ(h, -1000);
    EXPECT_TRUE(rec::calls.empty());
}

TEST_F(ServiceEdges, PlainAnswers) {
    EXPECT_EQ(QXSetConfiguration(1, 2, 3), 0);
    EXPECT_EQ(QXEnableImageCorrection(-5, 0, 0), -1000);
    EXPECT_EQ(QXSetSampldoc309Values(1, 2, 3, 4), 0);
    EXPECT_EQ(QxSampldoc309Values().v[3].load(), 4);
}

// ---- calibration service library ---------------------------------------------------------

std::string TestLib(const std::string &variant) {
    return std::string(QX_API_TESTLIB_DIR) + "/" + variant + "/libDvkService.so";
}

// The library writes into the same list as the recording drivers, so the order of close, library
// call and reopen can be checked in one comparison.
void ServiceHook(const char *line) { rec::calls.emplace_back(line); }

// Adds a real shared library to the fixture, a test build that reports its calls and answers a
// chosen reply. Tests call Bind first, naming the variant, which decides the entries it exports.
class ServiceLibrary : public ServiceEdges {
protected:
    void Bind(const std::string &variant, int32_t reply) {
        QxLibrariesUnloadAll();
        RestartLibraryIn(dir.path());
        // The variant is copied under the library's ordinary name before the loader runs, since
        // the loader looks for that name.
        CopyFile(TestLib(variant), dir / "libDvkService.so");
        CaricamentoLibrerie();
        using HookFn = void (*)(void (*)(const char *), int32_t);
        // The hook is an export of the loaded module, so it can be fetched only after loading, and
        // must be fetched anew after each unload.
        auto hook = reinterpret_cast<HookFn>(GetProcAddress(QxLibraryModule(QxLib::DvkService), "TestServiceHook"));
        ASSERT_NE(hook, nullptr);
        hook(&ServiceHook, reply);
        rec::calls.clear();
    }
    void TearDown() override {
        // Unloading comes first, while the temporary folder still exists: the member dir is
        // destroyed only after TearDown. Detach and attach then give the next test a freshly
        // started API.
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(nullptr);
        ServiceEdges::TearDown();
    }
    TempFolder dir;
};

TEST_F(ServiceLibrary, WithoutTheLibraryTheUnitStaysOpen) {
    QxLibrariesUnloadAll();
    SHORT h = Connect(31);
    // The library is looked up before the unit is closed, so -17 leaves the connection as it was.
    EXPECT_EQ(QXScannerCalibration2(h, kWnd, 1, 2), -17);
    EXPECT_TRUE(rec::calls.empty());
    EXPECT_EQ(ConnectionTable[h].Connected, kRecordConnected);
}

// The library needs the unit for itself, so the API closes it, makes the call and opens it again;
// after a success the compensation tables are read anew. 0x10003 is cut to 16 bits and arrives as
// 3, and the plain form passes -1 for the value it does not take.
TEST_F(ServiceLibrary, Qx31CloseCallReopenThenTheTablesAreReadAgain) {
    Bind("service_full", 0);
    SHORT h = Connect(31);
    EXPECT_EQ(QXScannerCalibration(h, kWnd, 0x10003), 0);
    EXPECT_EQ(rec::calls, (std::vector<std::string>{"31.WmClose()", "DvkScannerCalibration2(31,w,3,-1)",
                                                    "31.WmOpen(1,0,1,0)", "31.ReadCompensationTables()"}));
    rec::calls.clear();
    EXPECT_EQ(QXCISCompensation(h, kWnd, 5, &h, nullptr), 0);
    // Entry 0 is the close, so the library's line is entry 1. In these lines b1 and b2 stand for a
    // first and second buffer that was given and 0 for a null one; &h merely serves as a non-null
    // address.
    EXPECT_EQ(rec::calls[1], "QxCISCompensation(31,w,5,b1,0,-1)");
}

// The unit is opened again after a failed call too, but no reading of the tables follows. The four
// values set beforehand are appended to the library call in their order.
TEST_F(ServiceLibrary, AFailedCallIsTranslatedAndTheTablesStay) {
    Bind("service_full", 13);
    SHORT h = Connect(170);
    QXSetSampldoc309Values(11, 22, 33, 44);
    EXPECT_EQ(QXCISCompensationEx(h, kWnd, 0x10002, nullptr, &h, 7), 13);
    EXPECT_EQ(rec::calls, (std::vector<std::string>{"170.WmClose()", "QxCISCompensationEx(170,w,2,0,b2,7,11,22,33,44)",
                                                    "170.WmOpen(1,0,0,0)"}));
}

TEST_F(ServiceLibrary, AUnitThatDoesNotOpenAgainIsNoLongerConnected) {
    Bind("service_full", 0);
    SHORT h = Connect(31);
    Qx31DriverOps ops = *QxDriver<Qx31DriverOps>();
    // The library call succeeds here and only the reopen fails, so the export's answer is the
    // open's -3. The record is closed with it, and the next call is refused with -1000 before it
    // gets to the library.
    ops.WmOpen = [](int32_t, int32_t, int32_t, int32_t) { return -3; };
    QxRegisterDriver(&ops);
    EXPECT_EQ(QXScannerCalibration2(h, kWnd, 1, 0), -3);
    EXPECT_EQ(ConnectionTable[h].Connected, kRecordClosed);
    EXPECT_EQ(QXScannerCalibration2(h, kWnd, 1, 0), -1000);
    QxRegisterDriver<Qx31DriverOps>(nullptr);
}

// This variant lacks the send entry but has the read. Each export checks just the entry it uses:
// the send answers -17 with the unit untouched, while the read runs the full close, call and
// reopen.
TEST_F(ServiceLibrary, TheReadOfATestCommandNeedsOnlyItsOwnEntry) {
    Bind("service_nosend", 0);
    SHORT h = Connect(170);
    SHORT words[2] = {1, 2};
    EXPECT_EQ(QXSendTestCommand(h, 0x109, words, 2), -17);
    EXPECT_TRUE(rec::calls.empty());
    BYTE buffer[8] = {};
    SHORT size = 8;
    // The command is cut to its low byte, 0x109 to 9. size goes in as the room in the buffer, 8,
    // and comes back as the number the library set, 2.
    EXPECT_EQ(QXReadDataTestCommand(h, 0x109, buffer, &size), 0);
    EXPECT_EQ(rec::calls,
              (std::vector<std::string>{"170.WmClose()", "QXReadDataTestCommand(170,9,buf,8)", "170.WmOpen(1,0,0,0)"}));
    EXPECT_EQ(size, 2);
    EXPECT_EQ(buffer[0], 0xAB);
}

TEST_F(ServiceLibrary, FlashEntriesOnTheQx170) {
    Bind("service_full", 0);
    SHORT h = Connect(170);
    // The first number is cut to 8 bits and the second to 16: 0x1FF becomes 255, 0x10005 becomes
    // 5.
    EXPECT_EQ(QXReadFlashScannerData(h, 0x1FF, 0x10005, &h, &h), 0);
    EXPECT_EQ(rec::calls[1], "QXReadFlashScannerData(170,255,5,b1,b2)");
    rec::calls.clear();
    EXPECT_EQ(QXWriteFlashScannerData(h, 1, 2, &h, nullptr, 9), 0);
    EXPECT_EQ(rec::calls[1], "QXWriteFlashScannerData(170,1,2,b1,0,9)");
}

}  // namespace
