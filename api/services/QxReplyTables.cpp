// Driver replies to API replies, one table per model.  The older drivers
// (QX220, QX600, QX6xx, QX900) keep their own numbering.
#include "services/QxReplyTables.h"

#include <iterator>

namespace {

// A driver reply and the API reply it stands for. Several driver replies may share one API reply,
// as -38 and -32 both give -31 for the QX220, so a table can't be read backwards.
struct ReplyRow {
    int32_t driver;
    int32_t api;
};

constexpr ReplyRow kQx220[] = {
    {13, 7},     {14, -85},   {15, 14},    {16, 15},    {-76, -27},  {-75, -55},  {-72, -66},  {-58, -32},
    {-54, -33},  {-50, -44},  {-47, -73},  {-46, -76},  {-45, -72},  {-44, -52},  {-43, -29},  {-38, -31},
    {-37, -22},  {-36, -74},  {-35, -75},  {-34, -30},  {-33, -54},  {-32, -31},  {-31, -50},  {-30, -51},
    {-29, -49},  {-28, -47},  {-27, -37},  {-26, -36},  {-25, -35},  {-24, -34},  {-23, -19},  {-22, -18},
    {-21, -25},  {-20, -42},  {-19, -46},  {-18, -45},  {-15, -21},
};
// Adding or dropping a row stops the build until the count is changed with it.
static_assert(std::size(kQx220) == 37, "QX220 table has 37 rows");

constexpr ReplyRow kQx6xx[] = {
    {5, 35},     {6, 36},     {7, 37},     {13, 7},     {16, 5},     {17, 39},    {18, -85},   {20, 40},
    {21, 10},    {22, 6},     {-100, -599}, {-65, -52}, {-64, -29},  {-62, -56},  {-59, -74},  {-58, -558},
    {-57, -65},  {-56, -32},  {-55, -45},  {-54, -40},  {-53, -47},  {-52, -44},  {-51, -42},  {-50, -46},
    {-48, -39},  {-47, -39},  {-46, -27},  {-45, -1},   {-44, -54},  {-43, -55},  {-40, -48},  {-39, -41},
    {-38, -57},  {-37, -30},  {-36, -31},  {-35, -51},  {-34, -50},  {-33, -30},  {-32, -37},  {-31, -36},
    {-30, -35},  {-29, -34},  {-28, -19},  {-27, -18},  {-26, -526}, {-25, -57},  {-24, -33},  {-23, -523},
    {-22, -522}, {-21, -521}, {-19, -22},  {-18, -25},
};
static_assert(std::size(kQx6xx) == 52, "QX6xx table has 52 rows");

// The first matching row wins, and a reply without a row, such as 0, comes back unchanged. Convert
// a reply once only: by the QX6xx table 13 gives 7, and a second pass would turn that 7 into 37.
template <size_t N>
int32_t Lookup(const ReplyRow (&table)[N], int32_t reply) {
    for (const ReplyRow &row : table) {
        if (row.driver == reply)
            return row.api;
    }
    return reply;
}

} // namespace

extern "C" {

int32_t ConvertiReply_Qx31(int32_t reply) { return reply; }

int32_t ConvertiReply_Qx170(int32_t reply) { return reply; }

int32_t ConvertiReply_Qx120(int32_t reply) { return reply == 13 ? 19 : reply; }

int32_t ConvertiReply_Qx900(int32_t reply) {
    if (reply == 13)
        return 19;
    // 101 to 121 become 51 to 71; 100 and 122 fall outside and stay as they are.
    if (reply >= 101 && reply <= 121)
        return reply - 50;
    return reply;
}

int32_t ConvertiReply_Qx220(int32_t reply) { return Lookup(kQx220, reply); }

int32_t ConvertiReply_Qx6xx(int32_t reply) {
    // Tested ahead of the table, so the cartridge warning gives 16 whatever rows the table holds.
    return reply == kQx6xxCartridgeWarning ? 16 : Lookup(kQx6xx, reply);
}

} // extern "C"
