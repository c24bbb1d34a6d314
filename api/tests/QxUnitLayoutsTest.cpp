// The unit layouts each model record points to, pinned per model code with
// the families' configuration, status and history layouts written out as
// the units define them; the status decoding checked bit by bit against
// the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "QxApiService.h"
#include "QxIdentify.h"
#include "services/QxApiState.h"
#include "services/QxModels.h"

namespace {

// A unit: its stored code and, behind a NetPod, its NetModel.
struct Unit {
    uint16_t model;
    uint16_t netModel;
};

std::string Name(Unit u) { return std::to_string(u.model) + "/" + std::to_string(u.netModel); }

// ---- status rows ----
// Offset -> "sB.b" (bit b of status byte B), "!sB.b" (its inverse), with
// " if sB.b" / " if !sB.b" when another bit must read set / clear, and
// " >=N" when the record's Size must be at least N.
using StatusRows = std::map<int, std::string>;

// Offsets first, first + 4, ...: bits 0 to count - 1 of status byte `byte`.
void Run(StatusRows &rows, int first, int byte, int count) {
    for (int i = 0; i < count; ++i)
        rows[first + 4 * i] = "s" + std::to_string(byte) + "." + std::to_string(i);
}

const StatusRows kQx31Status = {
    {8, "s0.0"},
    {28, "s0.7"},
    {256, "s0.1 >=264"},
    {260, "s0.6 >=264"},
    {268, "s1.0 >=288"},
    {272, "s1.1 >=288"},
    {276, "s1.2 >=288"},
    {280, "s0.0 if !s1.5 >=288"},
    {284, "!s0.0 if s1.5 >=288"},
};
const StatusRows kQx120Status = {
    {8, "s0.0 if s0.1"}, {12, "s0.2 if s0.3"}, {16, "s0.4"}, {20, "s0.5"},
    {24, "s0.6"},        {28, "s0.7"},         {32, "s1.4"}, {40, "s1.5"},
};
const StatusRows kQx170Status = {
    {8, "s0.0"},  {16, "s0.1"}, {24, "s0.3"}, {28, "s0.7"}, {32, "s1.4"},
    {36, "s1.5"}, {40, "s1.6"}, {44, "s0.3"}, {48, "s0.4"}, {264, "s0.5 >=268"},
};
const StatusRows kQx6xxStatus = {
    {8, "s0.0"},  {16, "s0.1"}, {24, "s0.3"}, {28, "s0.7"}, {32, "s1.3"},  {36, "s1.4"},
    {40, "s1.5"}, {52, "s0.2"}, {56, "s1.0"}, {60, "s1.1"}, {64, "s1.2"},
};
StatusRows Qx900Status() {
    StatusRows rows = {{8, "!s7.0"},  {32, "s6.3"}, {36, "s6.4"}, {40, "s6.5"}, {68, "s6.2"},
                       {72, "s7.1"},  {76, "s7.2"}, {80, "s7.3"}, {84, "s7.4"}};
    Run(rows, 88, 0, 6);
    Run(rows, 112, 1, 6);
    Run(rows, 136, 2, 6);
    Run(rows, 160, 3, 6);
    Run(rows, 184, 4, 6);
    Run(rows, 208, 9, 6);
    Run(rows, 232, 10, 6);
    return rows;
}
const StatusRows kSenseKeyOnly = {};

std::string BitText(int byte, int bit) { return "s" + std::to_string(byte) + "." + std::to_string(bit); }

// The record's status entries in the rows' words.
StatusRows RowsOf(const QxUnitLayout &layout) {
    StatusRows rows;
    for (const QxStatusBits &e : layout.status)
        for (int i = 0; i < e.count; ++i) {
            std::string text = (e.invert ? "!" : "") + BitText(e.byte, e.bit + i);
            if (e.ifByte != QxStatusBits::kAlways)
                text += std::string(" if ") + (e.ifSet ? "" : "!") + BitText(e.ifByte, e.ifBit);
            if (e.minSize != 0)
                text += " >=" + std::to_string(e.minSize);
            EXPECT_EQ(rows.count(e.field + 4 * i), 0u) << "field written twice: " << e.field + 4 * i;
            rows[e.field + 4 * i] = text;
        }
    return rows;
}

// ---- history rows ----
// Field of QX_UNIT_HISTORY -> "fN" or "fN+fM..." (counters of the unit's
// record, summed), with " if >52" when the record's size word after the
// read must be above 52.
using HistoryRows = std::map<size_t, std::string>;
#define F(field) offsetof(QX_UNIT_HISTORY, field)

const HistoryRows kQx31History = {
    {F(doc_processed), "f4"}, {F(doc_retained), "f16"}, {F(doc_printed), "f8"},    {F(doc_stamped), "f12"},
    {F(jam_total), "f20"},    {F(micr_err), "f24"},     {F(power_on_count), "f32"}, {F(work_time), "f36"},
};
const HistoryRows kQx120History = {
    {F(doc_processed), "f4"},       {F(doc_retained), "f16"}, {F(doc_printed), "f40"},     {F(doc_stamped), "f44"},
    {F(jam_total), "f8+f12+f20"},   {F(jam_1), "f8"},         {F(jam_2), "f12"},           {F(jam_5), "f20"},
    {F(micr_err), "f24+f28"},       {F(doc_cmc7_err), "f24"}, {F(doc_e13b_err), "f28"},    {F(power_on_count), "f36"},
    {F(work_time), "f32"},
};
// The QX170's MICR counters and date follow its firmware: not rows.
const HistoryRows kQx170History = {
    {F(doc_processed), "f4"}, {F(doc_retained), "f8"}, {F(doc_printed), "f40"},     {F(doc_stamped), "f44"},
    {F(jam_total), "f16+f20"}, {F(jam_2), "f16"},      {F(jam_3), "f20"},            {F(misc_count_1), "f12"},
    {F(doc_e13b_err), "f28"}, {F(power_on_count), "f36"}, {F(work_time), "f32"},     {F(misc_count_5), "f48"},
};
const HistoryRows kNetPod169History = {
    {F(doc_processed), "f4"}, {F(doc_printed), "f40"},   {F(doc_stamped), "f44"},      {F(jam_total), "f16+f20"},
    {F(jam_2), "f16"},        {F(jam_3), "f20"},         {F(misc_count_1), "f12"},     {F(micr_err), "f28"},
    {F(doc_e13b_err), "f28"}, {F(power_on_count), "f36"}, {F(work_time), "f32"},       {F(misc_count_5), "f48"},
};
const HistoryRows kQx6xxHistory = {
    {F(doc_processed), "f4"},          {F(doc_retained), "f12+f16"}, {F(doc_retained_1), "f12"},
    {F(doc_retained_2), "f16"},        {F(jam_total), "f8+f20+f24+f28"}, {F(jam_1), "f8"},
    {F(jam_2), "f28"},                 {F(jam_3), "f24"},            {F(jam_4), "f20"},
    {F(micr_err), "f32+f36"},          {F(doc_cmc7_err), "f32"},     {F(doc_e13b_err), "f36"},
    {F(misc_count_3), "f40"},          {F(misc_count_4), "f44"},     {F(power_on_count), "f52"},
    {F(work_time), "f48"},             {F(misc_count_5), "f56 if >52"},
};
const HistoryRows kQx900History = {
    {F(doc_processed), "f4"},  {F(doc_printed), "f40"}, {F(jam_total), "f8+f12+f16+f20+f24+f28"},
    {F(jam_1), "f8"},          {F(jam_6), "f12"},       {F(jam_7), "f16"},
    {F(jam_8), "f20"},         {F(jam_9), "f24"},       {F(jam_10), "f28"},
    {F(misc_count_2), "f52"},  {F(micr_err), "f32+f36"}, {F(doc_cmc7_err), "f32"},
    {F(doc_e13b_err), "f36"},  {F(power_on_count), "f48"}, {F(work_time), "f44"},
};
#undef F

HistoryRows RowsOf(const QxHistoryLayout &layout) {
    HistoryRows rows;
    for (const QxHistoryMove &m : layout.moves) {
        std::string text;
        for (int i = 0; i < 6 && m.from[i] != 0; ++i)
            text += (i != 0 ? "+f" : "f") + std::to_string(m.from[i]);
        if (m.deliveredAbove != 0)
            text += " if >" + std::to_string(m.deliveredAbove);
        EXPECT_EQ(rows.count(m.field), 0u) << "field written twice: " << int(m.field);
        rows[m.field] = text;
    }
    return rows;
}

using StandIn = std::atomic<int32_t> &(*)();

struct Case {
    Unit unit;
    // Where the four configuration bytes sit in the identify answer.
    int configOffset;
    // The decoder; null behind a NetPod, where the unit's name picks it.
    QxConfigDecoder configure;
    // The setting that makes the unit a QX120 stand-in, shifting its bytes.
    StandIn standIn;
    const StatusRows *status;
    // Null: the unit has no history record (QXUnitHistory writes nothing).
    const HistoryRows *history;
    bool dated;
    bool firmwareRules;
    // Offset of the ink-drop counter the print strings read, 0 for a record
    // without one; -1: the print strings read no history.
    int inkDrops;
};

const StatusRows kQx900Rows = Qx900Status();

// clang-format off
const Case kCases[] = {
    {{31, 0},    0, &SetConfiguration_Qx31,  &QxQx31AsQx120,  &kQx31Status,   &kQx31History,      false, false, -1},
    {{120, 0},   1, &SetConfiguration_Qx120, nullptr,         &kQx120Status,  &kQx120History,     false, false, -1},
    {{121, 0},   1, &SetConfiguration_Qx120, nullptr,         &kQx120Status,  nullptr,            false, false, -1},
    {{130, 0},   1, &SetConfiguration_Qx120, nullptr,         &kQx120Status,  nullptr,            false, false, -1},
    {{170, 0},   0, &SetConfiguration_Qx170, &QxQx170AsQx120, &kQx170Status,  &kQx170History,     false, true,  48},
    {{171, 0},   0, &SetConfiguration_Qx170, nullptr,         &kQx170Status,  nullptr,            false, false, -1},
    {{221, 0},   1, &SetConfiguration_Qx220, nullptr,         &kSenseKeyOnly, nullptr,            false, false, -1},
    {{600, 0},   1, &QxConfigureQx6xxUnit,   nullptr,         &kQx6xxStatus,  nullptr,            false, false, -1},
    {{602, 0},   1, &QxConfigureQx6xxUnit,   nullptr,         &kQx6xxStatus,  &kQx6xxHistory,     false, false, 56},
    {{901, 0},   0, &SetConfiguration_Qx900, nullptr,         &kQx900Rows,    &kQx900History,     false, false, -1},
    {{999, 30},  0, nullptr,                 nullptr,         &kQx31Status,   &kQx31History,      false, false, 0},
    {{999, 129}, 1, nullptr,                 nullptr,         &kQx120Status,  &kQx120History,     false, false, 0},
    {{999, 169}, 0, nullptr,                 nullptr,         &kQx170Status,  &kNetPod169History, true,  false, 48},
    {{999, 601}, 1, nullptr,                 nullptr,         &kQx6xxStatus,  &kQx6xxHistory,     false, false, 56},
    {{999, 31},  0, nullptr,                 nullptr,         &kSenseKeyOnly, nullptr,            false, false, 0},
};
// clang-format on

TEST(UnitLayouts, EveryModelCodeReadsItsFamilysBytes) {
    for (const Case &k : kCases) {
        SCOPED_TRACE(Name(k.unit));
        const QxModelRecord *own = QxModelFor(k.unit.model);
        ASSERT_NE(own, nullptr);
        const QxUnitLayout &layout = QxUnitLayoutOf(k.unit.model, k.unit.netModel);
        const bool netPod = own->link == QxLink::NetPod;
        if (!netPod) {
            EXPECT_EQ(&layout, own->layout);
            EXPECT_EQ(layout.configure, k.configure);
        }
        EXPECT_EQ(layout.configOffset, k.configOffset);
        // Only a directly connected unit is a stand-in.
        const StandIn standIn = own->link == QxLink::Local ? layout.standIn : nullptr;
        EXPECT_EQ(standIn, k.standIn);
        EXPECT_EQ(RowsOf(layout), *k.status);

        const QxModelRecord *unit = QxUnitRecord(k.unit.model, k.unit.netModel);
        const size_t historySize = unit != nullptr ? unit->historySize : 0;
        EXPECT_EQ(historySize != 0, k.history != nullptr);
        if (k.history != nullptr) {
            const QxHistoryLayout *history = netPod ? layout.historyBehindNetPod : layout.history;
            ASSERT_NE(history, nullptr);
            EXPECT_EQ(RowsOf(*history), *k.history);
            EXPECT_EQ(history->dated, k.dated);
            EXPECT_EQ(history->firmwareVersion != nullptr, k.firmwareRules);
        }
        EXPECT_EQ(own->Has(kModelInkCartridge) || netPod, k.inkDrops >= 0);
        if (k.inkDrops >= 0) {
            EXPECT_EQ(layout.inkDropOffset, k.inkDrops);
        }
    }
}

// Behind a NetPod the unit's name (its first identify text) picks the
// decoder: QX31, QX120 and QX640 their own, anything else the QX170's.
TEST(UnitLayouts, NetPodUnitsDecodeByTheirName) {
    const struct {
        const char *name;
        QxConfigDecoder configure;
    } cases[] = {
        {"QX31", &SetConfiguration_Qx31},       {"QX31-2", &SetConfiguration_Qx31},
        {"QX120", &SetConfiguration_Qx120},     {"QX120 IP", &SetConfiguration_Qx120},
        {"QX640", &QxConfigureQx6xxUnit},       {"QX6406", &QxConfigureQx6xxUnit},
        {"QX170", &SetConfiguration_Qx170},     {"QX650", &SetConfiguration_Qx170},
        {"QX900", &SetConfiguration_Qx170},     {"QX3", &SetConfiguration_Qx170},
        {"qx31", &SetConfiguration_Qx170},      {"", &SetConfiguration_Qx170},
        {nullptr, &SetConfiguration_Qx170},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QxNetPodLayoutByName(c.name).configure, c.configure) << (c.name != nullptr ? c.name : "(null)");
}

// ---- the status decoding against the rows ----

bool Bit(const uint8_t *s, const std::string &text, size_t &at) {
    bool invert = text[at] == '!';
    if (invert)
        ++at;
    // "sB.b"
    size_t dot = text.find('.', at);
    const int byte = std::stoi(text.substr(at + 1, dot - at - 1));
    const int bit = text[dot + 1] - '0';
    at = dot + 2;
    return (((s[byte] >> bit) & 1) != 0) != invert;
}

// What a row writes for the status bytes s into a record of size bytes;
// false when it writes nothing.
bool Expected(const std::string &row, int field, const uint8_t *s, int32_t size, int32_t &value) {
    size_t at = 0;
    const bool v = Bit(s, row, at);
    if (row.compare(at, 4, " if ") == 0) {
        at += 4;
        if (!Bit(s, row, at))
            return false;
    }
    int32_t need = field + 4;
    if (row.compare(at, 3, " >=") == 0)
        need = std::max(need, std::stoi(row.substr(at + 3)));
    if (size < need)
        return false;
    value = v ? 1 : 0;
    return true;
}

TEST(UnitLayouts, StatusDecodesAsTheRowsSay) {
    constexpr int32_t kSentinel = 0x5A5A5A5A;
    constexpr int kRecordWords = 72;
    for (const Case &k : kCases) {
        SCOPED_TRACE(Name(k.unit));
        for (int32_t size : {288, 287, 268, 267, 264, 263, 132, 12}) {
            // One status bit at a time, then none and all.
            for (int pattern = -2; pattern < 11 * 8; ++pattern) {
                uint8_t s[32] = {};
                if (pattern == -1)
                    memset(s, 0xFF, sizeof s);
                else if (pattern >= 0)
                    s[pattern / 8] = static_cast<uint8_t>(1u << (pattern % 8));
                int32_t record[kRecordWords];
                for (int32_t &w : record)
                    w = kSentinel;
                record[0] = size;
                QxDecodeUnitStatus(k.unit.model, k.unit.netModel, 0x42, s, record, size);
                for (int word = 0; word < kRecordWords; ++word) {
                    const int field = 4 * word;
                    int32_t want = kSentinel;
                    if (field == 0)
                        want = size;
                    else if (field == 4)
                        want = size >= 8 ? 0x42 : kSentinel;
                    else if (auto row = k.status->find(field); row != k.status->end())
                        Expected(row->second, field, s, size, want);
                    ASSERT_EQ(record[word], want) << "size " << size << " pattern " << pattern << " field " << field;
                }
            }
        }
    }
}

} // namespace
