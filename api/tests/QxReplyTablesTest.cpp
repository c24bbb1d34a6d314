/*
 * Checks the functions that turn driver replies into API replies, one table per unit family. Each
 * test hands a converter and its expected rows to a shared checker, which tries the rows and then
 * sweeps a range of codes for changes no row lists. The last test runs codes that must pass
 * unchanged through the six converters.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "services/QxReplyTables.h"

namespace {

// Conversion is not repeatable: on the QX220 driver reply 16 becomes 15, and converting that again
// would give 14.
struct Row {
    int32_t driver;
    int32_t api;
};

// QX220 driver replies, every row.
const std::vector<Row> kQx220Rows = {
    {13, 7},    {14, -85},  {15, 14},   {16, 15},   {-76, -27}, {-75, -55}, {-72, -66}, {-58, -32}, {-54, -33},
    {-50, -44}, {-47, -73}, {-46, -76}, {-45, -72}, {-44, -52}, {-43, -29}, {-38, -31}, {-37, -22}, {-36, -74},
    {-35, -75}, {-34, -30}, {-33, -54}, {-32, -31}, {-31, -50}, {-30, -51}, {-29, -49}, {-28, -47}, {-27, -37},
    {-26, -36}, {-25, -35}, {-24, -34}, {-23, -19}, {-22, -18}, {-21, -25}, {-20, -42}, {-19, -46}, {-18, -45},
    {-15, -21},
};

// QX6xx (and QX600) driver replies, every row.
const std::vector<Row> kQx6xxRows = {
    {5, 35},     {-62, -56},  {-46, -27}, {-31, -36}, {6, 36},    {-59, -74},  {-45, -1},   {-30, -35},
    {7, 37},     {-58, -558}, {-44, -54}, {-29, -34}, {13, 7},    {-57, -65},  {-43, -55},  {-28, -19},
    {16, 5},     {-56, -32},  {-40, -48}, {-27, -18}, {17, 39},   {-55, -45},  {-39, -41},  {-26, -526},
    {18, -85},   {-54, -40},  {-38, -57}, {-25, -57}, {20, 40},   {-53, -47},  {-37, -30},  {-24, -33},
    {21, 10},    {-52, -44},  {-36, -31}, {-23, -523}, {22, 6},   {-51, -42},  {-35, -51},  {-22, -522},
    {-100, -599}, {-50, -46}, {-34, -50}, {-21, -521}, {-65, -52}, {-48, -39}, {-33, -30},  {-19, -22},
    {-64, -29},  {-47, -39},  {-32, -37}, {-18, -25},
};

void CheckTable(int32_t (*convert)(int32_t), const std::vector<Row> &rows) {
    std::set<int32_t> listed;
    for (const Row &row : rows) {
        EXPECT_EQ(convert(row.driver), row.api) << row.driver;
        listed.insert(row.driver);
    }
    // Everything else passes unchanged.
    for (int32_t code = -1400; code <= 200; ++code) {
        // Listed codes were compared above and would fail an identity check. A conversion added
        // without its row fails here, provided its code lies between -1400 and 200.
        if (listed.count(code) == 0) {
            EXPECT_EQ(convert(code), code) << code;
        }
    }
}

// The size check also catches a duplicated row, which the set in CheckTable would silently absorb.
TEST(ReplyTables, Qx220HasItsThirtySevenRows) {
    ASSERT_EQ(kQx220Rows.size(), 37u);
    CheckTable(&ConvertiReply_Qx220, kQx220Rows);
}

TEST(ReplyTables, Qx6xxHasItsFiftyTwoRows) {
    ASSERT_EQ(kQx6xxRows.size(), 52u);
    CheckTable(&ConvertiReply_Qx6xx, kQx6xxRows);
}

TEST(ReplyTables, Qx120RenumbersOnly13) { CheckTable(&ConvertiReply_Qx120, {{13, 19}}); }

TEST(ReplyTables, Qx900Renumbers13AndTheRange101To121) {
    std::vector<Row> rows = {{13, 19}};
    // The range is inclusive and shifts down by 50, so 101 becomes 51 and 121 becomes 71.
    for (int32_t code = 101; code <= 121; ++code)
        rows.push_back({code, code - 50});
    CheckTable(&ConvertiReply_Qx900, rows);
    EXPECT_EQ(ConvertiReply_Qx900(100), 100);
    EXPECT_EQ(ConvertiReply_Qx900(122), 122);
}

// With no rows listed, the sweep demands that every code in its range comes back unchanged.
TEST(ReplyTables, Qx31AndQx170AreIdentity) {
    CheckTable(&ConvertiReply_Qx31, {});
    CheckTable(&ConvertiReply_Qx170, {});
}

TEST(ReplyTables, ZeroAndDecoderRangesPassEveryTable) {
    for (auto convert : {&ConvertiReply_Qx31, &ConvertiReply_Qx120, &ConvertiReply_Qx170, &ConvertiReply_Qx220,
                         &ConvertiReply_Qx6xx, &ConvertiReply_Qx900}) {
        EXPECT_EQ(convert(0), 0);
        // 1000000 lies outside the range CheckTable sweeps, so only this list covers it.
        for (int32_t code : {-1001, -1003, -1101, -1105, -1108, -1201, -1207, -1301, -1309, -1000, 1000000})
            EXPECT_EQ(convert(code), code);
    }
}

} // namespace
